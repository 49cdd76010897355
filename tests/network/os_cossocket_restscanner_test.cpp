// The HTTP client against the simulated scanner's REST side: its built-in answers on ports 80 and 443, the
// record of each request with a body that jq reads, set and queued answers, and long polls that answer events in
// order and leave an event queued when the client cuts them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_netscanner.h"
#include "os_test_netscanner_rest.h"
#include "os_test_process.h"

namespace {

class RestScannerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        vtxtest::NetScannerOptions options;
        options.address = "127.0.0.7";
        options.rest = true;
        options.serial = "RS000007";
        ASSERT_TRUE(m_scanner.Start(options));
        // Borrowed from the scanner and never freed here.
        m_rest = m_scanner.Rest();
        ASSERT_NE(m_rest, nullptr);
    }
    void TearDown() override
    {
        m_scanner.Stop();
        OsServicesStop();
    }

    struct Result
    {
        EOSSTS status;
        int http;
        std::string body;
    };

    // Takes the whole URL, because the tests use both http and https.
    static Result Request(COsSocket& socket, const std::string& url, const char* verb, const std::string& body = "",
                          unsigned int timeout = 10000)
    {
        void* reply = nullptr;
        unsigned long length = 0;
        int http = -1;
        const EOSSTS status = socket.HttpRequest(url.c_str(), verb, body.empty() ? nullptr : body.data(), body.size(),
                                                 &reply, &length, timeout, nullptr, nullptr, &http);
        // Copied by length, so a zero byte in the reply would not shorten the body.
        Result result{status, http, reply != nullptr ? std::string(static_cast<char*>(reply), length) : ""};
        if (reply != nullptr)
            g_posmem->Free(reply, __FILE__, __LINE__);
        return result;
    }

    vtxtest::NetScanner m_scanner;
    vtxtest::NetScannerRest* m_rest = nullptr;
};

TEST_F(RestScannerTest, BuiltInAnswersOnBothPortsAndTheRecord)
{
    COsSocket socket;
    const Result plain = Request(socket, "http://127.0.0.7/api/config/settings", "GET");
    EXPECT_EQ(plain.status, OS_STS_SUCCESS);
    EXPECT_EQ(plain.http, 200);
    EXPECT_NE(plain.body.find("\"SerialNum\":\"RS000007\""), std::string::npos) << plain.body;
    EXPECT_NE(plain.body.find("\"ETH0_IP_ADDRESS\":\"127.0.0.7\""), std::string::npos) << plain.body;
    COsSocket secure;
    const Result status = Request(secure, "https://127.0.0.7/api/scanner/status", "GET");
    EXPECT_EQ(status.http, 200);
    // A search from the end limited to position 0 finds the text only at the very start, so this
    // tests a prefix.
    EXPECT_EQ(status.body.rfind("{\"Status\":{\"Vid\":\"0x1209\"", 0), 0u) << status.body;
    const std::string body = R"({"EventType":"SetOcpButtons","PCID":"p","EventButtons":[{"ButtonNumber":"1"}]})";
    const Result posted = Request(socket, "http://127.0.0.7/api/scanner/event", "POST", body);
    EXPECT_EQ(posted.http, 200);
    const Result removed = Request(socket, "http://127.0.0.7/api/scanner/event?PCID=p", "DELETE");
    EXPECT_EQ(removed.http, 200);
    EXPECT_EQ(Request(socket, "http://127.0.0.7/api/nothing", "GET").http, 404);

    const auto requests = m_rest->Requests();
    // The record holds the requests in the order sent, whichever object or port they used, and the
    // one answered with 404 counts too: two GETs, a POST, a DELETE and the unknown path.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].port, 80);
    EXPECT_FALSE(requests[0].tls);
    EXPECT_EQ(requests[1].port, 443);
    EXPECT_TRUE(requests[1].tls);
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, body);
    EXPECT_NE(requests[2].Header("content-type").find("json"), std::string::npos);
    // The scanner also keeps the body in a file. With -r, jq prints the string without its quotes,
    // so "1" comes out as 1 and a newline.
    EXPECT_EQ(vtxtest::Output("jq -r '.EventButtons[0].ButtonNumber' " + requests[2].bodyFile), "1\n");
    EXPECT_EQ(requests[3].target, "/api/scanner/event?PCID=p");
    EXPECT_EQ(requests[3].Query("PCID"), "p");
    EXPECT_FALSE(requests[3].HasKey("LP"));
}

TEST_F(RestScannerTest, QueuedAnswersComeFirstThenTheLastingOne)
{
    // Each queued answer serves one request, in the order queued. The lasting answer, though set
    // before any request, waits behind both: 429, 500, then 403 as often as asked.
    ASSERT_TRUE(m_rest->QueueAnswer("GET", "api/config/settings", {429, "{}"}));
    ASSERT_TRUE(m_rest->QueueAnswer("GET", "api/config/settings", {500, "<html>no</html>", "text/html"}));
    ASSERT_TRUE(m_rest->SetAnswer("GET", "api/config/settings", {403, "{\"Status\":\"NotOwner\"}"}));
    COsSocket socket;
    const std::string url = "http://127.0.0.7/api/config/settings";
    EXPECT_EQ(Request(socket, url, "GET").http, 429);
    const Result page = Request(socket, url, "GET");
    EXPECT_EQ(page.http, 500);
    EXPECT_EQ(page.body, "<html>no</html>");
    EXPECT_EQ(Request(socket, url, "GET").http, 403);
    EXPECT_EQ(Request(socket, url, "GET").http, 403);
    // Forgetting leaves the path with no answer at all: the built-in settings do not come back,
    // and the client sees 404.
    ASSERT_TRUE(m_rest->Forget("GET", "api/config/settings"));
    EXPECT_EQ(Request(socket, url, "GET").http, 404);
}

TEST_F(RestScannerTest, LongPollsAnswerEventsInOrderAndExpire)
{
    // The query stays the same in every poll, EventSeqNum=0 included, so it is the scanner's queue
    // that moves on to the next event.
    const std::string poll = "http://127.0.0.7/api/scanner/event?PCID=p&EventSeqNum=0&Timeout=30&LP";
    ASSERT_TRUE(m_rest->PushEvent(2));
    ASSERT_TRUE(m_rest->PushEvent(5));
    COsSocket socket;
    // PushEvent numbers the events itself: the first one, event 2, gets 1, and event 5 gets 2.
    EXPECT_EQ(Request(socket, poll, "GET").body, R"({"EventSeqNum":"1","Event":"2"})");
    EXPECT_EQ(Request(socket, poll, "GET").body, R"({"EventSeqNum":"2","Event":"5"})");
    // An event pushed while a poll waits answers it.
    std::thread later([this] {
        // The two polls above are already on record, so a count of three means that the poll below
        // has arrived and is waiting.
        m_rest->WaitRequests("GET", "api/scanner/event", 3);
        // The body is sent as given, without a number from the scanner.
        m_rest->PushEventBody("{\"EventSeqNum\":\"skip\",\"Event\":\"7\"}");
    });
    EXPECT_EQ(Request(socket, poll, "GET").body, "{\"EventSeqNum\":\"skip\",\"Event\":\"7\"}");
    later.join();
    // The hold is set only now, so that it cannot end the waiting poll above before its event
    // comes.
    ASSERT_TRUE(m_rest->SetPollHold(100));
    const Result expired = Request(socket, poll, "GET");
    EXPECT_EQ(expired.http, 408);
    const auto polls = m_rest->Requests("GET", "api/scanner/event");
    // Two polls found an event ready, one was answered while waiting and one expired.
    ASSERT_EQ(polls.size(), 4u);
    // LP stands in the query without a value, so its presence is tested and not its text.
    EXPECT_TRUE(polls[0].HasKey("LP"));
    EXPECT_EQ(polls[0].Query("Timeout"), "30");
}

TEST_F(RestScannerTest, ACutPollLeavesTheNextEventForTheNextPoll)
{
    const std::string poll = "http://127.0.0.7/api/scanner/event?PCID=p&EventSeqNum=0&Timeout=30&LP";
    COsSocket socket;
    std::atomic<bool> done{false};
    Result cut{};
    std::thread waiter([&] {
        cut = Request(socket, poll, "GET");
        done = true;
    });
    // The poll must have reached the scanner first: a cut sent before the request takes the object
    // would be lost, and only one is sent here.
    ASSERT_TRUE(m_rest->WaitRequests("GET", "api/scanner/event", 1));
    socket.HttpCancel(false);
    waiter.join();
    // `cut` is written by the other thread and may be read only after the join.
    EXPECT_NE(cut.http, 200);
    // Pushed after the cut, so the scanner must not spend the event on the poll whose client has
    // gone. The next poll gets it, with number 1 as the first event pushed.
    ASSERT_TRUE(m_rest->PushEvent(3));
    COsSocket again;
    EXPECT_EQ(Request(again, poll, "GET").body, R"({"EventSeqNum":"1","Event":"3"})");
}

} // namespace
