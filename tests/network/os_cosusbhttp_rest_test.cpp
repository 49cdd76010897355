// The REST calls against the simulated scanner: a request and its trace, the outcomes of removing the
// registration on both paths, a DELETE that cuts the long poll, and the test request a file describes.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/os_coslog_fixture.h"
#include "os_cosmem.h"
#include "os_cosusbhttp_rest_fixture.h"

namespace {

using vtxtest::RestAnswer;

// Checks the REST calls of the transport by comparing what the caller gets back with what the
// simulated scanner recorded. Call wraps WriteRead for the plain requests, while the other tests
// use DeleteApiScannerEvent and UsbHttpTest directly. Request counts add up until ClearRecords.
// The list declared here collects the trace lines; it is outside the fixture because the callback
// receives nothing but the text, so a test clears it before tracing.
std::vector<std::string> s_trace;

EOSSTS Trace(void* text)
{
    // Copies the text, so the list does not depend on the caller's buffer.
    s_trace.emplace_back(static_cast<const char*>(text));
    return OS_STS_SUCCESS;
}

class RestCallsTest : public vtxtest::RestTransportTest
{
protected:
    struct Result
    {
        EOSSTS sts;
        int status;
        std::string reply;
        unsigned long length;
    };

    // Makes one request and returns everything it yielded. The reply is copied and then freed, so
    // tests never own transport memory. An empty body is passed as null with length 0.
    Result Call(const char* method, const char* path, const std::string& body = "", int timeoutMs = 5000)
    {
        char* reply = nullptr;
        unsigned long length = 0;
        // No HTTP status is negative, so a -1 in the result means that none was filled in.
        int status = -1;
        const EOSSTS sts = m_http->WriteRead(method, path, body.empty() ? nullptr : body.c_str(), body.size(), &reply,
                                             &length, timeoutMs, false, &status, false);
        // A null reply becomes an empty string. The length is kept as reported, so a test can
        // compare it with the size of the text.
        Result result{sts, status, reply != nullptr ? reply : "", length};
        if (reply != nullptr)
            g_posmem->Free(reply, __FILE__, __LINE__);
        return result;
    }
};

TEST_F(RestCallsTest, ARequestIsSentAsGivenTracedAndLoggedWithoutThePin)
{
    {
        vtxtest::LogFile log(1); // debug lines on
        s_trace.clear();
        // Set by hand, and reset to null at the end of the block so that the later calls add
        // nothing to the trace.
        m_impl->traceCallback = Trace;
        const std::string body = R"({"EventType":"SetOcpButtons","SecurityPin":"47110358","PCID":"p"})";
        const Result posted = Call("POST", "api/scanner/event", body);
        EXPECT_EQ(posted.sts, OS_STS_SUCCESS);
        EXPECT_EQ(posted.status, 200);
        EXPECT_EQ(posted.reply, "{\"Status\":\"OK\"}");
        EXPECT_EQ(posted.length, posted.reply.size());
        const auto requests = m_rest->Requests("POST", "api/scanner/event");
        ASSERT_EQ(requests.size(), 1u);
        // The scanner receives the body unchanged; masking the PIN concerns the log.
        EXPECT_EQ(requests[0].body, body);
        EXPECT_EQ(requests[0].target, "/api/scanner/event");
        EXPECT_FALSE(log.Contains("47110358")); // a short PIN turns up in times and addresses
        EXPECT_TRUE(log.Contains("(redacted)"));
        // The callback gets one call per element, in this order: the method, the full URL and the
        // body between the request markers, then the reply between its own.
        const std::vector<std::string> expected = {"\n>>> REQUEST BEGIN",
                                                   "POST",
                                                   "http://127.0.0.11/api/scanner/event",
                                                   body,
                                                   ">>> REQUEST END",
                                                   "\n>>> RESPONSE BEGIN",
                                                   "{\"Status\":\"OK\"}",
                                                   ">>> RESPONSE END"};
        EXPECT_EQ(s_trace, expected);
        m_impl->traceCallback = nullptr;
    }

    // A status is no failure of the transport; the caller reads it.
    const Result missing = Call("GET", "api/nothing");
    EXPECT_EQ(missing.sts, OS_STS_SUCCESS);
    EXPECT_EQ(missing.status, 404);
    // A caller that wants no reply still gets the status.
    int status = 0;
    // Reply and length may both be null, as this call shows.
    EXPECT_EQ(
        m_http->WriteRead("GET", "api/config/settings", nullptr, 0, nullptr, nullptr, 5000, false, &status, false),
        OS_STS_SUCCESS);
    EXPECT_EQ(status, 200);
    // Nothing listens at this address: the transport's failure comes back.
    OsUsbHttpCopy(m_impl->network.serverUrl, sizeof m_impl->network.serverUrl, "http://127.0.0.12");
    // Only the absence of success is checked, not a particular failure code; the shorter timeout
    // limits the wait.
    EXPECT_NE(Call("GET", "api/config/settings", "", 2000).sts, OS_STS_SUCCESS);
}

TEST_F(RestCallsTest, RemovingTheRegistrationOnBothPaths)
{
    // On both paths 404 counts as success and 403 becomes OS_STS_NOTOWNER. The retrying path also
    // accepts a 302.
    const struct
    {
        int status;
        bool retrying;
        EOSSTS result;
    } cases[] = {
        {200, false, OS_STS_SUCCESS}, {404, false, OS_STS_SUCCESS},  {405, false, OS_STS_SUCCESS},
        {500, false, OS_STS_FAIL},    {403, false, OS_STS_NOTOWNER}, {200, true, OS_STS_SUCCESS},
        {404, true, OS_STS_SUCCESS},  {500, true, OS_STS_FAIL},      {400, true, OS_STS_FAIL},
        {403, true, OS_STS_NOTOWNER}, {302, true, OS_STS_SUCCESS},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_rest->SetAnswer("DELETE", "api/scanner/event", RestAnswer{c.status, "{}"}));
        // The last three flags choose the path: true, true, false asks again while the scanner is
        // busy, and false, false, true asks once.
        const EOSSTS result = c.retrying ? m_http->DeleteApiScannerEvent(false, true, true, false)
                                         : m_http->DeleteApiScannerEvent(false, false, false, true);
        EXPECT_EQ(result, c.result) << c.status << (c.retrying ? " retrying" : " once");
    }
    const auto deletes = m_rest->Requests("DELETE", "api/scanner/event");
    // One DELETE per row: even the retrying path does not repeat a 500 or a 400, only a busy
    // answer.
    ASSERT_EQ(deletes.size(), std::size(cases));
    EXPECT_EQ(deletes[0].Query("PCID"), m_impl->pcid);
    EXPECT_EQ(std::string(m_impl->pcid).size(), 36u);

    // Busy: asked again until it is settled.
    ASSERT_TRUE(m_rest->ClearRecords());
    ASSERT_TRUE(m_rest->SetAnswer("DELETE", "api/scanner/event", RestAnswer{200, ""}));
    ASSERT_TRUE(m_rest->QueueAnswer("DELETE", "api/scanner/event", RestAnswer{429, "{}"}));
    ASSERT_TRUE(m_rest->QueueAnswer("DELETE", "api/scanner/event", RestAnswer{429, "{}"}));
    // Two queued 429 replies and then the standing 200 make three requests.
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, true, true, false), OS_STS_SUCCESS);
    EXPECT_EQ(m_rest->Requests("DELETE", "api/scanner/event").size(), 3u);
    // Once asks once, busy or not.
    ASSERT_TRUE(m_rest->QueueAnswer("DELETE", "api/scanner/event", RestAnswer{429, "{}"}));
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, false, false, true), OS_STS_FAIL);
    // The records were not cleared, so 4 is the three requests from above and a single new one.
    EXPECT_EQ(m_rest->Requests("DELETE", "api/scanner/event").size(), 4u);
    // A stop in progress ends the retrying path before it asks.
    m_impl->monitor.stopping = true;
    // Success is returned although nothing was sent; the count stays at 4.
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, true, true, false), OS_STS_SUCCESS);
    EXPECT_EQ(m_rest->Requests("DELETE", "api/scanner/event").size(), 4u);
    m_impl->monitor.stopping = false;
}

TEST_F(RestCallsTest, NotOwnerIsReportedToTheConnectionToolDuringAConfiguration)
{
    const std::string filterSet = PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET);
    const std::string status = PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS);
    // The file's presence, even when empty, stands for a configuration in progress.
    ASSERT_EQ(QesWriteFile(filterSet.c_str(), "", true, true, 1000), OS_STS_SUCCESS);
    ASSERT_TRUE(m_rest->SetAnswer("DELETE", "api/scanner/event", RestAnswer{403, "{}"}));
    // Without the tool nobody waits for the word.
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, false, false, true), OS_STS_NOTOWNER);
    EXPECT_FALSE(COsFile::Exists(status.c_str()));
    // Started only now, because it runs to the end of the test and the check above needs it
    // absent.
    vtxtest::ConnectionTool tool;
    ASSERT_TRUE(tool.Running());
    // The retrying path writes the word here, and the call after it takes the other path, so both
    // are covered.
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, true, true, false), OS_STS_NOTOWNER);
    EXPECT_EQ(ReadQes(status), "notowner");
    // A word already there is the application's answer and stays.
    ASSERT_EQ(QesWriteFile(status.c_str(), "success", true, true, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, false, false, true), OS_STS_NOTOWNER);
    EXPECT_EQ(ReadQes(status), "success");
}

TEST_F(RestCallsTest, ADeleteCutsTheOutstandingLongPoll)
{
    // Atomic because the polling thread sets it while this thread is running.
    std::atomic<bool> returned{false};
    std::thread poll = vtxtest::HoldLongPoll(m_impl->network.requestSocket, &returned);
    // The poll must have reached the scanner first; otherwise the DELETE could overtake it and
    // there would be nothing to cut.
    ASSERT_TRUE(m_rest->WaitRequests("GET", "api/scanner/event", 1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_http->DeleteApiScannerEvent(false, false, false, true), OS_STS_SUCCESS);
    poll.join();
    EXPECT_TRUE(returned);
    // The poll asks for 60 seconds and its call allows 65, so returning within 20 means it was cut
    // and did not simply run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The DELETE went on its own socket while the poll held the other.
    EXPECT_EQ(m_rest->Requests("DELETE", "api/scanner/event").size(), 1u);
}

TEST_F(RestCallsTest, TheTestRequestOfAFile)
{
    // Relies on VTX_USBHTTPTEST being unset: without a file to describe the request the call
    // fails.
    EXPECT_EQ(m_http->UsbHttpTest(), OS_STS_FAIL);
    const std::string file = "/tmp/usbhttptest.json";
    // The timeout is given as a string, like the other members.
    vtxtest::WriteText(file, R"({"method":"POST","uri":"api/test","timeout":"3000","body":"hello"})");
    ASSERT_EQ(setenv("VTX_USBHTTPTEST", file.c_str(), 1), 0);
    ASSERT_TRUE(m_rest->SetAnswer("POST", "api/test", RestAnswer{200, "fine"}));
    EXPECT_EQ(m_http->UsbHttpTest(), OS_STS_SUCCESS);
    const auto requests = m_rest->Requests("POST", "api/test");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "hello");
    vtxtest::WriteText(file, "{not json");
    EXPECT_EQ(m_http->UsbHttpTest(), OS_STS_FAIL);
    // The variable now names a file that is not there, which fails like the broken JSON before it.
    ASSERT_EQ(setenv("VTX_USBHTTPTEST", "/tmp/none.json", 1), 0);
    EXPECT_EQ(m_http->UsbHttpTest(), OS_STS_FAIL);
    // The environment belongs to the whole process, so the variable must not remain for other
    // tests.
    unsetenv("VTX_USBHTTPTEST");
}

} // namespace
