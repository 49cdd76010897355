// The HTTP transport's USB route against the simulated USB scanner: raw HTTP frames over the interrupt pipes, the
// registration and long poll, and the hand-over of the scanner to the program a button starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_rest.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosusbhttp.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_devicemanager.h"
#include "os_test_usbscanner.h"
#include "os_test_usbscanner_http.h"
#include "os_test_wait.h"
#include "os_usbvm_rig.h"

namespace {

// Drives a COsUsbHttp object through whole sessions and judges it by the requests that the
// simulated scanner records. The fixture prepares configuration, device library, scanner and
// buttons file, creates the transport last and takes things down in the reverse order.
// StartPolling brings a test to the point where one registration and one long poll are out; from
// there the test pushes an event or a poll answer and waits for the next request. Request counts
// run on through a test, so a wait names a total, or a count taken before plus the expected
// increase.
constexpr char kUsbList[] = "<devicelist><qescannerservice>true</qescannerservice><device><group>models</group>"
                            "<devicetype>adf</devicetype><folder>vtx_alpha</folder><usb><vid>0x1209</vid>"
                            "<pid>0x0001</pid><serialnumber>US000001</serialnumber></usb></device></devicelist>";

// The registration's target is the same path without a query, so the PCID parameter tells a long
// poll from it. The DELETE that removes the registration carries the parameter too, which is why
// callers pass the method along with this text.
constexpr char kPoll[] = "/api/scanner/event?PCID=";

// The pipes of the simulated scanner: its bulk-interrupt pair is endpoints 6 and 7.
constexpr char kConfig[] =
    "<devosusbopen><osusbopen><configuration>1</configuration><interface>0</interface><alternate>0</alternate>"
    "<pipe><eosusbpipe>OS_USBPIPE_LOCKIN</eosusbpipe><endpoint>1</endpoint></pipe>"
    "<pipe><eosusbpipe>OS_USBPIPE_LOCKOUT</eosusbpipe><endpoint>1</endpoint></pipe>"
    "<pipe><eosusbpipe>OS_USBPIPE_BULKIN</eosusbpipe><endpoint>2</endpoint></pipe>"
    "<pipe><eosusbpipe>OS_USBPIPE_BULKOUT</eosusbpipe><endpoint>2</endpoint></pipe>"
    "<pipe><eosusbpipe>OS_USBPIPE_BULKINTERRUPT</eosusbpipe><endpoint>6</endpoint>"
    "<flag>OS_USBPIPEFLAGS_BULKINTERRUPT</flag><flag>OS_USBPIPEFLAGS_MONITORBUTTONEVENTS</flag></pipe>"
    "<pipe><eosusbpipe>OS_USBPIPE_BULKOUTINTERRUPT</eosusbpipe><endpoint>7</endpoint>"
    "<flag>OS_USBPIPEFLAGS_MONITORBUTTONEVENTS</flag></pipe>"
    "</osusbopen></devosusbopen>";

// A file that cannot be opened gives an empty string, so a missing log shows in the callers as
// text that is not found.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The build's device configuration with the bulk-interrupt pair on the simulated scanner's endpoints 6 and 7.
std::string WithScannerEndpoints(std::string config)
{
    // The trailing < is the start of the closing tag: it ties the match to the complete pipe name,
    // so that a longer name with the same beginning is left alone.
    for (const auto& [pipe, endpoint] :
         {std::pair{"OS_USBPIPE_BULKINTERRUPT<", "6"}, {"OS_USBPIPE_BULKOUTINTERRUPT<", "7"}}) {
        // The replacement happens behind the match, so the position stays good and the search can
        // go on one character further, to the next entry for the same pipe.
        for (size_t at = config.find(pipe); at != std::string::npos; at = config.find(pipe, at + 1)) {
            // The first endpoint element after the name belongs to this pipe as long as the name
            // stands before the endpoint in the pipe element, the order that kConfig uses as well.
            const size_t value = config.find("<endpoint>", at);
            // The 10 is the length of the opening tag. With the tag at 100 and a one-digit
            // endpoint, the digit is at 110 and the closing tag at 111, so one character is
            // replaced.
            if (value != std::string::npos)
                config.replace(value + 10, config.find("</endpoint>", value) - value - 10, endpoint);
        }
    }
    return config;
}

using vtxtest::WaitFor;

// What the transport's trace callback was given, in order.
std::mutex g_traceMutex;
// Guarded by g_traceMutex, because the transport's threads append while the test thread reads. It
// is not emptied between objects.
std::vector<std::string> g_trace;

EOSSTS RecordTrace(void* text)
{
    // The text is copied into the vector under the lock, so the pointer has to stay good just for
    // the length of the call.
    const std::lock_guard guard(g_traceMutex);
    g_trace.emplace_back(static_cast<const char*>(text));
    return OS_STS_SUCCESS;
}

// Gives a test a fresh scanner, a buttons folder and a transport that has not started monitoring
// yet. A test that needs another transport assigns a new one to m_http.
class UsbHttpRoute : public testing::Test
{
protected:
    void SetUp() override
    {
        // Logging goes to level 9 before the services start. The log is what TearDown prints after
        // a failure, and one test searches it for a reply.
        OsServicesProcessInterfaceOpen("<task><interfaceopen><callername>usbhttproute</callername><logging>on</logging>"
                                       "<logginglevel>9</logginglevel></interfaceopen></task>",
                                       false);
        OsServicesStart(nullptr, false, nullptr);
        Set(OS_CFG_TAG_FORCEUSELIBUSB, "1");
        // The model's device library, with the build's device configuration, where the open looks for it.
        const std::string module = vtxtest::InstallDeviceConfig(WithScannerEndpoints(vtxtest::DeviceConfigText()));
        ASSERT_FALSE(module.empty());
        char library[512] = {};
        COsCfg::GetPath(library, sizeof library, OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL);
        // The folder may not exist yet, so it is made first; the && keeps a failed mkdir from
        // being hidden by the copy.
        ASSERT_TRUE(
            vtxtest::Sh(std::string("mkdir -p \"$(dirname ") + library + ")\" && cp " + module + " " + library));
        Set(OS_CFG_TAG_APPLICATION, "qescannerservice"); // the scanner service starts the buttons' programs
        // Transfers wait the default 30 s: every poll a test sees comes from what it checks, never a time-out.
        Set(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTGETEVENT, "35000");
        Set(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTPOSTCOOLDOWN, "500");
        Set(OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0");
        // The process id keeps the folders of test processes that run side by side apart.
        m_folder = "/tmp/usbhttproute" + std::to_string(getpid());
        ::mkdir(m_folder.c_str(), 0777);
        // Product id and serial number must agree with kUsbList, which is how the transport is
        // told which device to use.
        ASSERT_TRUE(m_scanner.Start({.pid = 0x0001, .serial = "US000001"}));
        // The transport opens the device through libusb, so udev must have finished with the new
        // device before a test starts to monitor.
        ASSERT_TRUE(vtxtest::UdevSettle());
        // The HTTP side is attached before the transport exists, so the first request already
        // finds something that answers.
        m_http_scanner = std::make_unique<vtxtest::UsbHttpScanner>(m_scanner);
        // Button 1 starts a program that marks that it ran and ends a moment later.
        m_program = m_folder + "/button1.sh";
        // The marker is written first and the sleep then keeps the program alive for three
        // seconds, the time in which a test can look at the suspended state. The temporary stream
        // closes at the end of the statement; Linux refuses to execute a file that is still open
        // for writing.
        std::ofstream(m_program) << "#!/bin/sh\ntouch " << m_folder << "/ran\nsleep 3\n";
        ::chmod(m_program.c_str(), 0755);
        // Button 2 has no entry here, and the test of a button without a program relies on that.
        std::ofstream(m_folder + "/test.buttons")
            << "<ocpbuttons><displaystring>Desk</displaystring><button><buttonnumber>1</buttonnumber>"
               "<text>Scan</text><program>"
            << m_program << "</program></button></ocpbuttons>";
        // Created after the settings, the device library, the scanner and the buttons file, so it
        // meets a finished environment.
        m_http = std::make_unique<COsUsbHttp>(9, m_folder.c_str(), nullptr, true, nullptr, 0, false);
    }
    void TearDown() override
    {
        // The path of the log comes from the configuration, so the log is read before the services
        // stop.
        if (HasFailure())
            std::fprintf(stderr, "%s\n",
                         ReadText(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG)).c_str());
        // The transport goes first because its threads talk to the scanner, then the HTTP side,
        // which was built on m_scanner, and then the scanner itself. TearDown also runs when an
        // ASSERT has ended SetUp early; the pointers are null then and reset does nothing.
        m_http.reset();
        m_http_scanner.reset();
        m_scanner.Stop();
        OsServicesStop();
    }

    static void Set(uint32_t tag, const char* value) { g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, tag, value, false); }

    // Monitoring over USB with a user logged in, up to the first long poll.
    void StartPolling()
    {
        ASSERT_TRUE(m_http->MonitorStart(kUsbList, true, kConfig));
        // The buttons file is root's, so its program runs as the desktop user: an account, then.
        m_http->MonitorUserChanged("true", "1", "root");
        // The registration comes before the first poll. When both have arrived, the monitor thread
        // is waiting for the poll's answer, the state from which the tests go on.
        ASSERT_TRUE(m_http_scanner->WaitRequests("POST", "/api/scanner/event", 1));
        ASSERT_TRUE(m_http_scanner->WaitRequests("GET", kPoll, 1));
    }

    // Each match overwrites the one before, so the newest poll is what remains; the result is
    // empty if there was no poll.
    std::string LastPoll() const
    {
        std::string target;
        for (const auto& request : m_http_scanner->Requests())
            if (request.method == "GET" && request.target.find(kPoll) != std::string::npos)
                target = request.target;
        return target;
    }

    std::string m_folder;
    std::string m_program;
    // The HTTP side refers to this scanner and the transport talks to both, so the three are
    // declared in this order and destroyed in the opposite one.
    vtxtest::UsbScanner m_scanner;
    std::unique_ptr<vtxtest::UsbHttpScanner> m_http_scanner;
    std::unique_ptr<COsUsbHttp> m_http;
};

// Follows one button press through the hand-over: the event answers the poll, the program starts,
// polling pauses, and the program's end brings the next poll.
TEST_F(UsbHttpRoute, PollingResumesAfterTheStartedProgramEnds)
{
    StartPolling();
    m_http_scanner->PushEvent("{\"EventSeqNum\":\"1\",\"Event\":\"1\"}");
    // The scanner is the program's while it runs: no poll goes out until it has ended.
    ASSERT_TRUE(WaitFor([&] { return ::access((m_folder + "/ran").c_str(), F_OK) == 0; }));
    // The marker is written before the program's three-second sleep, so at this point the program
    // is still running and the scanner must still be handed over.
    EXPECT_TRUE(m_http->GetImpl()->usb.suspended.load());
    EXPECT_EQ(m_http_scanner->Count("GET", kPoll), 1u);
    ASSERT_TRUE(m_http_scanner->WaitRequests("GET", kPoll, 2));
    EXPECT_FALSE(m_http->GetImpl()->usb.suspended.load());
    // The next poll reports the number of the last event, 1 here, where the first poll carried 0.
    // The & closes the number, so that 10 would not pass for 1.
    EXPECT_NE(LastPoll().find("EventSeqNum=1&"), std::string::npos) << LastPoll();
    m_http->MonitorStop(true);
}

TEST_F(UsbHttpRoute, PollingResumesAfterAButtonWithNoProgram)
{
    StartPolling();
    // The event itself is as good as the one for button 1, but the buttons file has no program for
    // button 2.
    m_http_scanner->PushEvent("{\"EventSeqNum\":\"1\",\"Event\":\"2\"}");
    ASSERT_TRUE(m_http_scanner->WaitRequests("GET", kPoll, 2));
    EXPECT_FALSE(m_http->GetImpl()->usb.suspended.load());
    // Checked after the second poll: by then the event has been dealt with, so a program would
    // have been started before this line.
    EXPECT_NE(::access((m_folder + "/ran").c_str(), F_OK), 0) << "no program was started";
    m_http->MonitorStop(true);
}

TEST_F(UsbHttpRoute, RequestsGoOutAsFramedHttpWithTheirTags)
{
    StartPolling();
    // The scanner holds the poll: the stop cuts the pending read instead of waiting out its transfer.
    const auto start = std::chrono::steady_clock::now();
    // Nothing has answered the poll, so the monitor thread is in a read that could last 30 s.
    m_http->MonitorStop(true);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("stop with an outstanding USB long poll took %lld ms\n", static_cast<long long>(ms));
    // The limit lies well between a read that is cut at once and one that runs its full 30 s, so a
    // slow machine does not fail the test but a waiting stop does.
    EXPECT_LT(ms, 10000) << "a transfer waits 30000 ms";
    // A copy, taken after the stop. The pointers that find returns point into it and stay good to
    // the end of the test.
    const auto requests = m_http_scanner->Requests();
    const std::string pcid = m_http->GetImpl()->pcid;
    // The length of a GUID in text form without braces: 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(pcid.size(), 36u);
    // Returns the first request that begins with the text, or null, so a later request of the same
    // kind is not looked at.
    auto find = [&](const std::string& head) -> const vtxtest::UsbHttpRequest* {
        for (const auto& request : requests)
            if (request.text.starts_with(head))
                return &request;
        return nullptr;
    };
    const auto* const removal = find("DELETE ");
    ASSERT_NE(removal, nullptr);
    EXPECT_EQ(removal->tag, '8');
    EXPECT_EQ(removal->text, "DELETE http://usb/api/scanner/event?PCID=" + pcid +
                                 " HTTP/1.1\r\nHost: USB\r\nAccept: text/html, */*; q=0.01\r\n\r\n");
    // The length in the frame counts 8 bytes more than the HTTP text: a text of 100 bytes is
    // announced as 108.
    EXPECT_EQ(removal->length, removal->text.size() + 8);
    const auto* const settings = find("GET http://usb/api/config/settings ");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->tag, '9');
    EXPECT_EQ(settings->text, "GET http://usb/api/config/settings HTTP/1.1\r\nHost: USB\r\n\r\n");
    const auto* const registration = find("POST ");
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->tag, '9');
    // The expected Content-Length is worked out from the body that arrived, so the header is
    // checked against the real size, whatever the body holds.
    EXPECT_EQ(registration->text, "POST http://usb/api/scanner/event HTTP/1.1\r\nHost: USB\r\nContent-Length: " +
                                      std::to_string(registration->body.size()) +
                                      "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + registration->body);
    // The body must name the same PCID as the polls and the removal. What follows it is left open
    // here.
    EXPECT_TRUE(registration->body.starts_with("{\"EventType\":\"SetOcpButtons\",\"PCID\":\"" + pcid + "\""))
        << registration->body;
    const auto* const poll = find("GET http://usb/api/scanner/event?");
    ASSERT_NE(poll, nullptr);
    // The poll has a tag of its own, while the settings read and the registration share one.
    EXPECT_EQ(poll->tag, 'E');
    // The hold time is the transfer time-out, 35000 less 5000 ms, in seconds.
    EXPECT_EQ(poll->text, "GET http://usb/api/scanner/event?PCID=" + pcid +
                              "&EventSeqNum=0&Timeout=30&LP HTTP/1.1\r\nHost: USB\r\n\r\n");
}

TEST_F(UsbHttpRoute, AStaleHandOverFileIsDroppedAndPollingGoesOn)
{
    char filters[512] = {};
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    // The folder is made before monitoring starts, so the hand-over file can be written as soon as
    // the first poll is out.
    ASSERT_TRUE(vtxtest::Sh(std::string("mkdir -p ") + filters));
    StartPolling();
    char buttons[512] = {};
    COsCfg::GetPath(buttons, sizeof buttons, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
    std::string handOver = buttons;
    ASSERT_NE(handOver.rfind(".buttons"), std::string::npos);
    // The hand-over file stands beside the buttons file with another ending: x.buttons becomes
    // x.programinfo. The 8 is the length of the old ending, and rfind takes the last one in case a
    // folder name contains it too.
    handOver.replace(handOver.rfind(".buttons"), 8, ".programinfo");
    // A program that announces itself cuts the pending read; this one does not run.
    std::ofstream(handOver) << "<programinfo><path><![CDATA[/usr/bin/sleep]]></path><pid>999999</pid></programinfo>";
    // No event and no poll answer has been pushed, so this second poll shows that the file ended
    // the pending read.
    ASSERT_TRUE(m_http_scanner->WaitRequests("GET", kPoll, 2));
    EXPECT_FALSE(m_http->GetImpl()->usb.suspended.load());
    EXPECT_NE(::access(handOver.c_str(), F_OK), 0) << "the file is deleted";
    m_http->MonitorStop(true);
}

// Starts monitoring once for each error status and takes the arrival of the registration as proof
// that the start got past the removal.
TEST_F(UsbHttpRoute, AnErrorAnswerToTheRemovalIsTakenAtOnce)
{
    // Nothing to delete (404, 405) or a failing scanner (500): the start goes on without waiting out a transfer.
    struct Case
    {
        const char* method;
        const char* target;
        int status;
    };
    for (const Case& c : {Case{"DELETE", "/api/scanner/event", 404}, Case{"DELETE", "/api/scanner/event", 405},
                          Case{"DELETE", "/api/scanner/event", 500}}) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
        // Puts the removal back to success before the case sets its own status, so nothing carries
        // over from the round before.
        m_http_scanner->SetStatus("DELETE", "/api/scanner/event", 200);
        m_http_scanner->SetStatus(c.method, c.target, c.status);
        // The scanner keeps its requests over the rounds, so the wait below is for one more than
        // this count.
        const size_t posts = m_http_scanner->Count("POST", "/api/scanner/event");
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(m_http->MonitorStart(kUsbList, true, kConfig));
        m_http->MonitorUserChanged("true", "1", "tester");
        ASSERT_TRUE(m_http_scanner->WaitRequests("POST", "/api/scanner/event", posts + 1, 25000));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, 15000) << "a transfer waits 30000 ms";
        m_http->MonitorStop(true);
        // The new object is constructed before the assignment destroys the old one, so monitoring
        // has to be stopped first.
        m_http = std::make_unique<COsUsbHttp>(9, m_folder.c_str(), nullptr, true, nullptr, 0, false);
    }
}

TEST_F(UsbHttpRoute, AFailingSettingsReadOrRegistrationIsAskedAgainAtOnce)
{
    struct Case
    {
        const char* method;
        const char* target;
        size_t attempts; // that come without waiting out a transfer
    };
    for (const Case& c : {Case{"GET", "/api/config/settings", 3}, Case{"POST", "/api/scanner/event", 2}}) {
        SCOPED_TRACE(c.method);
        // The first case leaves the settings read failing. The second needs it to succeed again,
        // so that the failure under test is the registration's alone.
        m_http_scanner->SetStatus("GET", "/api/config/settings", 200);
        m_http_scanner->SetStatus(c.method, c.target, 500);
        const size_t before = m_http_scanner->Count(c.method, c.target);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(m_http->MonitorStart(kUsbList, true, kConfig));
        m_http->MonitorUserChanged("true", "1", "tester");
        // Counts the first try as well: with 3 attempts and none before, the wait ends at the
        // third request, which means two repeats.
        ASSERT_TRUE(m_http_scanner->WaitRequests(c.method, c.target, before + c.attempts, 25000));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, 15000) << "a transfer waits 30000 ms";
        m_http->MonitorStop(true);
        m_http = std::make_unique<COsUsbHttp>(9, m_folder.c_str(), nullptr, true, nullptr, 0, false);
    }
}

TEST_F(UsbHttpRoute, RepliesTheMonitorThreadReadsAreTracedAndLogged)
{
    // Replaces the fixture's object by one with a trace callback, before monitoring has started.
    m_http = std::make_unique<COsUsbHttp>(9, m_folder.c_str(), RecordTrace, true, nullptr, 0, false);
    // The ids match the scanner on the USB side, and the address is there to be looked for in the
    // log below.
    m_http_scanner->SetSettings("{\"SystemStatus\":{\"USB_HOST_CONNECTED\":\"0\",\"Vid\":\"0x1209\",\"Pid\":"
                                "\"0x0001\",\"SerialNum\":\"US000001\",\"HostName\":\"\",\"UserMode\":\"SINGLE\","
                                "\"ETH0_IP_ADDRESS\":\"10.98.76.54\"}}");
    StartPolling();
    m_http->MonitorStop(true);
    std::vector<std::string> trace;
    {
        // The lock is taken although monitoring has stopped, as the callback may be called from
        // other threads.
        const std::lock_guard guard(g_traceMutex);
        trace = g_trace;
    }
    // The settings reply, read by the monitor thread itself, comes between the response markers.
    bool traced = false;
    // Looks for three entries in a row, so another entry between the markers would not count.
    // Writing i + 2 < size keeps the index in range and skips the loop when there are fewer than
    // three entries.
    for (size_t i = 0; i + 2 < trace.size(); ++i)
        traced |= trace[i] == "\n>>> RESPONSE BEGIN" && trace[i + 1].find("\"SystemStatus\"") != std::string::npos &&
                  trace[i + 2] == ">>> RESPONSE END";
    EXPECT_TRUE(traced);
    const std::string log = ReadText(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG));
    EXPECT_NE(log.find("event>>> rsp <0> <{\"SystemStatus\""), std::string::npos);
    // The log masks the scanner's address, as on the network.
    for (size_t at = log.find("10.98.76.54"); at != std::string::npos; at = log.find("10.98.76.54", at + 1))
        ADD_FAILURE() << log.substr(log.rfind('\n', at) + 1, 200);
}

TEST_F(UsbHttpRoute, AnotherThreadsRequestIsAnsweredWhileFailingPollsBackOff)
{
    StartPolling();
    // Polls answered with an error in a row: the pause before the next one grows past a request's time-out.
    for (size_t polls = 1; polls <= 7; ++polls) {
        // The first answer goes to the poll that StartPolling left open, so answer 1 brings poll 2
        // and answer 6 brings poll 7.
        m_http_scanner->PushPollAnswer(408, "Request Timeout", "{}");
        // After the seventh answer there is no wait: the pause that follows it is the state in
        // which the other request must get through.
        if (polls < 7) {
            ASSERT_TRUE(m_http_scanner->WaitRequests("GET", kPoll, polls + 1));
        }
    }
    // Only the monitor thread reads the pipe: a request of another thread must not wait out the pause.
    char* reply = nullptr;
    unsigned long length = 0;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    // Called from the test's thread with a time-out of 2000 ms. A reply that had to wait for the
    // end of the pause would come too late.
    const EOSSTS sts = m_http->GetImpl()->WriteRead("GET", "api/config/settings", nullptr, 0, &reply, &length, 2000,
                                                    true, &status, false);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("a request during the poll back-off took %lld ms\n", static_cast<long long>(ms));
    EXPECT_EQ(sts, OS_STS_SUCCESS);
    EXPECT_EQ(status, 200);
    ASSERT_NE(reply, nullptr);
    // The string is built with the returned length and so does not depend on a terminating zero.
    EXPECT_NE(std::string(reply, length).find("SystemStatus"), std::string::npos);
    // The reply buffer belongs to the caller and goes back through the library's own function.
    OsUsbHttpFreeReply(reply);
    m_http->MonitorStop(true);
}

// Two statuses with opposite effects: 429 leaves the registration in place and polling goes on,
// 420 ends the reader for good.
TEST_F(UsbHttpRoute, TooManyRequestsPollsAgainAndMethodFailureEndsTheRoute)
{
    StartPolling();
    m_http_scanner->PushPollAnswer(429, "Too Many Requests", "{}");
    ASSERT_TRUE(m_http_scanner->WaitRequests("GET", kPoll, 2));
    EXPECT_EQ(m_http_scanner->Count("POST", "/api/scanner/event"), 1u) << "polled again without registering";
    m_http_scanner->PushPollAnswer(420, "Method Failure", "{}");
    // The reader ends, and the object's USB route with it.
    ASSERT_TRUE(WaitFor([&] { return m_http->GetImpl()->usb.usbClosed.load(); }));
    // Once closed, the route stays closed for this object: an explicit open is refused as well.
    EXPECT_EQ(m_http->UsbOpen(), OS_STS_OFFLINE);
    m_http->MonitorStop(true);
}

} // namespace
