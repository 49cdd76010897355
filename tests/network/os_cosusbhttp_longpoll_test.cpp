// The network route against the simulated scanner's REST side: the requests of log-in, poll and log-out, events
// reaching the events file, the statuses that end, repeat or renew the registration, TLS, and how fast a stop cuts
// an outstanding poll.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "os_cosusbhttp_fixture.h"
#include "os_test_netscanner_rest.h"

namespace {

using vtxusbhttptest::ReadText;
using vtxusbhttptest::WaitUntil;
using vtxusbhttptest::WriteText;

constexpr const char* kAddress = "127.0.0.21";
// Long enough that no time, address or count of a log line holds it by chance, as a short one may.
constexpr const char* kPin = "86429753";

std::string DeviceList(const char* tls)
{
    return std::string("<devicelist><qescannerservice>true</qescannerservice><device><group>models</"
                       "group><devicetype>adf</devicetype>"
                       "<folder>vtx_beta</folder><ether><vid>0x1209</vid><pid>0x0002</pid>"
                       "<serialnumber>NS000001</serialnumber><ipv4>") +
           kAddress + "</ipv4><tls>" + tls + "</tls></ether></device></devicelist>";
}

// What jq makes of a file.
std::string Jq(const std::string& filter, const std::string& path)
{
    const std::string command = "jq -c '" + filter + "' " + path + " 2>&1";
    std::string out;
    if (FILE* const pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

class UsbHttpLongPoll : public vtxusbhttptest::UsbHttpTest
{
protected:
    void SetUp() override
    {
        UsbHttpTest::SetUp();
        Set(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTSETTLING, "0");
        Set(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTWAITING, "100");
        Set(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTPOSTCOOLDOWN, "200");
        ASSERT_TRUE(m_rest.Start(kAddress));
    }
    void TearDown() override
    {
        m_http.reset();
        m_rest.Stop();
        UsbHttpTest::TearDown();
    }

    // Starts monitoring the simulated scanner with a user logged in.
    void StartLoggedIn(const char* tls = "off")
    {
        MakeWithButtons();
        Impl().face->MonitorUserChanged("true", "7", "ann");
        ASSERT_TRUE(m_http->MonitorStart(DeviceList(tls).c_str(), true, nullptr));
    }

    // The panel has one button, so the registration is sent.
    void MakeWithButtons()
    {
        Make();
        WriteText(Impl().paths.buttonsPath,
                  std::string("<ocpbuttons><displaystring>Desk</displaystring><securitypin>") + kPin +
                      "</securitypin><button><buttonnumber>1</buttonnumber><text>Scan</text>"
                      "<program>/bin/true</program></button></ocpbuttons>");
    }

    size_t Polls() const { return m_rest.Requests("GET", "api/scanner/event").size(); }
    bool WaitPolls(size_t count) const { return m_rest.WaitRequests("GET", "api/scanner/event", count); }

    vtxtest::NetScannerRest m_rest;
};

TEST_F(UsbHttpLongPoll, LogInRegistersThenPollsAndLogOutDeletes)
{
    MakeWithButtons();
    ASSERT_TRUE(m_http->MonitorStart(DeviceList("off").c_str(), true, nullptr));
    ASSERT_TRUE(m_rest.WaitRequests("GET", "api/config/settings", 1));
    // Without a user nobody is registered and nothing polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(m_rest.Requests("POST", "api/scanner/event").empty());
    EXPECT_EQ(Polls(), 0u);

    m_http->MonitorUserChanged("true", "7", "ann");
    ASSERT_TRUE(WaitPolls(1));
    const auto all = m_rest.Requests();
    std::vector<std::string> order;
    for (const auto& r : all)
        order.push_back(r.method + " " + r.path);
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(order.end() - 3, order.end()),
        (std::vector<std::string>{"DELETE api/scanner/event", "POST api/scanner/event", "GET api/scanner/event"}));
    const auto posts = m_rest.Requests("POST", "api/scanner/event");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Jq(".EventType", posts[0].bodyFile), "\"SetOcpButtons\"");
    EXPECT_EQ(Jq(".PCID", posts[0].bodyFile), std::string("\"") + Impl().pcid + "\"");
    const auto poll = m_rest.Requests("GET", "api/scanner/event")[0];
    EXPECT_EQ(poll.Query("PCID"), Impl().pcid);
    EXPECT_EQ(poll.Query("EventSeqNum"), "0");
    EXPECT_EQ(poll.Query("Timeout"), "30");
    EXPECT_TRUE(poll.HasKey("LP"));
    EXPECT_EQ(poll.port, 80);

    // A press answers the poll; the next poll carries its number and the event reaches the events file.
    ASSERT_TRUE(m_rest.PushEvent(1));
    ASSERT_TRUE(WaitPolls(2));
    EXPECT_EQ(m_rest.Requests("GET", "api/scanner/event")[1].Query("EventSeqNum"), "1");
    const std::string events = Path("test.events");
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(events).empty(); }));
    EXPECT_EQ(Jq("[.username,.Event,.EventSeqNum]", events), "[\"ann\",\"1\",\"1\"]");
    EXPECT_NE(Jq(".timestamp", events), "null");

    // Logging out cuts the poll and deletes the registration.
    const size_t deletes = m_rest.Requests("DELETE", "api/scanner/event").size();
    m_http->MonitorUserChanged("false", "", "");
    ASSERT_TRUE(m_rest.WaitRequests("DELETE", "api/scanner/event", deletes + 1));
    const auto deleted = m_rest.Requests("DELETE", "api/scanner/event").back();
    EXPECT_EQ(deleted.Query("PCID"), Impl().pcid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Polls(), 2u);
}

TEST_F(UsbHttpLongPoll, TheScannerIsTakenUpOnceTheListFileNamesIt)
{
    MakeWithButtons();
    m_http->MonitorUserChanged("true", "7", "ann");
    WriteText(Impl().paths.pnpListPath, "<devicelist></devicelist>"); // 31 characters or fewer
    ASSERT_TRUE(m_http->MonitorStart(nullptr, false, nullptr));
    WriteText(Impl().paths.pnpListPath, "<devicelist><qescannerservice>true</qescannerservice></devicelist>");
    m_http->MonitorUserChanged("true", "7", "ann"); // wakes the thread's wait for the list
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(m_rest.Requests().empty());
    WriteText(Impl().paths.pnpListPath, DeviceList("off"));
    m_http->MonitorUserChanged("true", "7", "ann");
    EXPECT_TRUE(WaitPolls(1));
}

TEST_F(UsbHttpLongPoll, StopCutsAnOutstandingPollAtOnce)
{
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the poll is held by the scanner
    const auto start = std::chrono::steady_clock::now();
    m_http->MonitorStop(true);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("stop with an outstanding long poll took %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 2000);
    EXPECT_FALSE(Impl().monitor.started.load());
    // A second stop does nothing; a new start monitors again.
    m_http->MonitorStop(true);
    ASSERT_TRUE(m_http->MonitorStart(DeviceList("off").c_str(), true, nullptr));
    EXPECT_TRUE(WaitPolls(2));
}

TEST_F(UsbHttpLongPoll, UserChangesMayOverlapStopsAndStarts)
{
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(1));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i)
            m_http->MonitorUserChanged(i % 2 == 0 ? "false" : "true", "7", "ann");
    });
    for (int round = 0; round < 5; ++round) {
        m_http->MonitorStop(true);
        EXPECT_TRUE(m_http->MonitorStart(DeviceList("off").c_str(), true, nullptr));
    }
    done = true;
    changer.join();
    m_http->MonitorUserChanged("true", "7", "ann");
    const size_t polls = Polls();
    EXPECT_TRUE(WaitPolls(polls + 1)); // still monitoring
}

TEST_F(UsbHttpLongPoll, StatusesRepeatRenewOrEndTheRoute)
{
    vtxtest::RestAnswer timeout;
    timeout.status = 408;
    timeout.body = "{}";
    vtxtest::RestAnswer failure;
    failure.status = 500;
    failure.body = "{\"Status\":\"Error\"}";
    vtxtest::RestAnswer busy = failure;
    busy.status = 429;
    ASSERT_TRUE(m_rest.QueueAnswer("GET", "api/scanner/event", timeout));
    ASSERT_TRUE(m_rest.QueueAnswer("GET", "api/scanner/event", failure));
    ASSERT_TRUE(m_rest.QueueAnswer("GET", "api/scanner/event", busy));
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(4));
    // 408 polls again at once; 500 and 429 register again first.
    std::vector<std::string> order;
    for (const auto& r : m_rest.Requests())
        if (r.path == "api/scanner/event")
            order.push_back(r.method);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 9),
              (std::vector<std::string>{"DELETE", "POST", "GET", "GET", "DELETE", "POST", "GET", "DELETE", "POST"}));

    // 403 ends the route: the registration is deleted and nothing polls any more.
    vtxtest::RestAnswer forbidden = failure;
    forbidden.status = 403;
    ASSERT_TRUE(m_rest.SetAnswer("GET", "api/scanner/event", forbidden));
    m_http->UpdateOcp(true); // cuts the held poll; the next one gets 403
    ASSERT_TRUE(WaitUntil([&] { return Impl().monitor.monitorThread->GetStatus() == OS_THREADSTATUS_GONE; }));
    const size_t polls = Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Polls(), polls);
}

TEST_F(UsbHttpLongPoll, AScannerThatKeepsFailingIsPolledEverMoreSlowly)
{
    vtxtest::RestAnswer failure;
    failure.status = 500;
    failure.body = "{\"Status\":\"Error\"}";
    ASSERT_TRUE(m_rest.SetAnswer("GET", "api/scanner/event", failure));
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(6));
    const auto polls = m_rest.Requests("GET", "api/scanner/event");
    // The first retry goes out at once, the later ones wait 100, 200, 400 and 800 ms; without a pause a failing
    // scanner is asked about a hundred times a second.
    EXPECT_GE(polls[2].time - polls[1].time, 0.1);
    EXPECT_GE(polls[3].time - polls[2].time, 0.2);
    EXPECT_GE(polls[5].time - polls[1].time, 1.5);
    EXPECT_LT(polls[1].time - polls[0].time, polls[3].time - polls[2].time);
}

TEST_F(UsbHttpLongPoll, AnEditedPanelIsPostedAgain)
{
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(1));
    WriteText(Impl().paths.buttonsPath, "<ocpbuttons><button><buttonnumber>2</buttonnumber><text>Copy</text>"
                                        "<program>/bin/true</program></button></ocpbuttons>");
    ASSERT_TRUE(m_rest.WaitRequests("POST", "api/scanner/event", 2));
    EXPECT_EQ(Jq(".EventButtons[0].ButtonNumber", m_rest.Requests("POST", "api/scanner/event")[1].bodyFile), "\"2\"");
    EXPECT_TRUE(WaitPolls(2));
}

TEST_F(UsbHttpLongPoll, TlsRequiredNeverUsesPortEighty)
{
    StartLoggedIn("on");
    ASSERT_TRUE(WaitPolls(1));
    ASSERT_TRUE(m_rest.PushEvent(2));
    ASSERT_TRUE(WaitPolls(2));
    m_http->MonitorStop(true);
    for (const auto& r : m_rest.Requests()) {
        EXPECT_EQ(r.port, 443) << r.method << " " << r.target;
        EXPECT_TRUE(r.tls);
    }
}

TEST_F(UsbHttpLongPoll, SequenceNumbersSkipAndRegistered)
{
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(1));
    ASSERT_TRUE(m_rest.PushEventBody("{\"EventSeqNum\":\"41\",\"Event\":\"1\"}"));
    ASSERT_TRUE(WaitPolls(2));
    ASSERT_TRUE(m_rest.PushEventBody("{\"EventSeqNum\":\"skip\",\"Event\":\"monitoring\"}"));
    ASSERT_TRUE(WaitPolls(3));
    ASSERT_TRUE(m_rest.PushEventBody("{\"Registered\":{\"EventSeqNum\":\"77\"},\"EventSeqNum\":\"5\"}"));
    ASSERT_TRUE(WaitPolls(4));
    // A reply without a number keeps the last one.
    ASSERT_TRUE(m_rest.PushEventBody("{\"Event\":\"1\"}"));
    ASSERT_TRUE(WaitPolls(5));
    ASSERT_TRUE(m_rest.PushEventBody("{\"EventSeqNum\":\"0\",\"Event\":\"2\"}"));
    ASSERT_TRUE(WaitPolls(6));
    const auto polls = m_rest.Requests("GET", "api/scanner/event");
    EXPECT_EQ(polls[1].Query("EventSeqNum"), "41");
    EXPECT_EQ(polls[2].Query("EventSeqNum"), "41");
    EXPECT_EQ(polls[3].Query("EventSeqNum"), "77");
    EXPECT_EQ(polls[4].Query("EventSeqNum"), "77");
    EXPECT_EQ(polls[5].Query("EventSeqNum"), "0");
}

class UsbHttpLongPollLogged : public UsbHttpLongPoll
{
protected:
    void SetUp() override
    {
        m_logging = true;
        UsbHttpLongPoll::SetUp();
    }
};

TEST_F(UsbHttpLongPollLogged, ThePanelPinReachesTheScannerButNoLog)
{
    StartLoggedIn();
    ASSERT_TRUE(WaitPolls(1));
    ASSERT_TRUE(m_rest.PushEvent(1));
    ASSERT_TRUE(WaitPolls(2));
    m_http->MonitorStop(true);
    const auto posts = m_rest.Requests("POST", "api/scanner/event");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(Jq(".SecurityPin", posts[0].bodyFile), "\"" + std::string(kPin) + "\"");
    // The registration is logged before it reaches the scanner, and the object's threads have ended with the stop.
    const std::string log = LogText();
    EXPECT_NE(log.find("event>>> req <POST>"), std::string::npos) << "the registration is logged";
    EXPECT_NE(log.find("\"SecurityPin\":\"(redacted)\""), std::string::npos);
    EXPECT_EQ(log.find(kPin), std::string::npos);
}

} // namespace
