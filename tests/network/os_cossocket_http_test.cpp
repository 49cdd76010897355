// The HTTP client against Python's http.server: verbs, headers, bodies, statuses, the reply limit, cancels from
// another thread, one request per object, and loading libcurl again after the services restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_peer.h"

namespace {

// Each test talks to a fresh Python server whose script is held here: the path of a request picks
// the answer, and an unlisted path echoes verb, Content-Type, Accept and body joined by '|'. SetUp
// starts the services, then the server, and keeps its base URL; Request sends one call through a
// COsSocket and copies and frees the reply. Tests with a second thread use the slow and delayed
// paths to keep an object busy. The library is loaded by a request, so the libcurl setting is
// changed after a restart of the services and before the next request.
const char* const kServer = R"(
import http.server, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/missing":
            return self.reply(404, b"not here")
        if self.path == "/empty":
            return self.reply(200, b"")
        if self.path == "/slow":
            time.sleep(60)
            return self.reply(200, b"late")
        if self.path.startswith("/delay/"):
            time.sleep(float(self.path[7:]))
            return self.reply(200, b"waited")
        if self.path.startswith("/size/"):
            return self.reply(200, b"z" * int(self.path[6:]))
        seen = "%s|%s|%s|%s" % (self.command, self.headers.get("Content-Type"), self.headers.get("Accept"),
                                body.decode())
        self.reply(200, seen.encode())
    do_GET = do_POST = do_DELETE = do_PUT = answer
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)";

class HttpTest : public testing::Test
{
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        const int port = vtxtest::FreePort();
        ASSERT_TRUE(m_peer.Start(vtxtest::PythonArgs("http_peer", kServer, {std::to_string(port)}), "/tmp/http.log"));
        // Python needs a moment to start, so no test may send before the port accepts connections.
        ASSERT_TRUE(m_peer.WaitTcp("127.0.0.1", port));
        m_base = "http://127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override
    {
        m_peer.Stop();
        OsServicesStop();
    }

    // The outcome of one call: `status` tells whether the exchange worked, `http` what the server
    // answered.
    struct Result
    {
        EOSSTS status;
        int http;
        std::string body;
        // The length as the client reported it, kept apart from `body` so that tests can compare
        // the two.
        unsigned long length;
    };

    // Without `wantReply` both reply pointers are null, and the result has an empty body and
    // length 0.
    Result Request(COsSocket& socket, const std::string& path, const char* verb, const std::string& body = "",
                   bool wantReply = true, unsigned int timeout = 10000)
    {
        void* reply = nullptr;
        unsigned long length = 0;
        // Starts at -1, which is no HTTP status, so a test can see whether the call wrote it.
        int http = -1;
        const EOSSTS status = socket.HttpRequest((m_base + path).c_str(), verb, body.empty() ? nullptr : body.data(),
                                                 body.size(), wantReply ? &reply : nullptr,
                                                 wantReply ? &length : nullptr, timeout, nullptr, nullptr, &http);
        // The reply is read as a C string, so this relies on the client's terminating zero. A body
        // with a zero byte inside would be cut here, while `length` would still count all of it.
        Result result{status, http, reply != nullptr ? std::string(static_cast<char*>(reply)) : "", length};
        // The reply belongs to the caller and goes back through the services' allocator, so it is
        // freed before TearDown stops them.
        if (reply != nullptr)
            g_posmem->Free(reply, __FILE__, __LINE__);
        return result;
    }

    vtxtest::Peer m_peer;
    // Has no trailing slash: the paths passed to Request begin with one.
    std::string m_base;
};

TEST_F(HttpTest, VerbsHeadersAndBodiesAsTheScannerSeesThem)
{
    COsSocket socket;
    // `seen` is the server's echo. A lower-case "post" arrives as POST, and a PUT arrives as GET.
    // The missing Content-Type of a request without a body shows as Python's "None".
    const struct
    {
        const char* verb;
        const char* body;
        const char* seen;
    } cases[] = {
        {"GET", "", "GET|None|*/*|"},
        {"post", "{\"a\":1}", "POST|application/json|*/*|{\"a\":1}"},
        {"DELETE", "", "DELETE|None|text / html, */*; q=0.01|"},
        {"PUT", "", "GET|None|*/*|"},
        // A body with GET is still sent, typed as a form by libcurl.
        {"GET", "payload", "GET|application/x-www-form-urlencoded|*/*|payload"},
    };
    // One object serves all the cases, so this also shows that nothing lingers: the special Accept
    // of DELETE is gone again in the request after it.
    for (const auto& entry : cases) {
        const Result result = Request(socket, "/echo", entry.verb, entry.body);
        EXPECT_EQ(result.status, OS_STS_SUCCESS) << entry.verb;
        EXPECT_EQ(result.http, 200) << entry.verb;
        EXPECT_EQ(result.body, entry.seen) << entry.verb;
        EXPECT_EQ(result.length, std::strlen(entry.seen)) << entry.verb;
    }
}

TEST_F(HttpTest, StatusesEmptyRepliesAndRequestsWithoutReplyPointers)
{
    COsSocket socket;
    const Result missing = Request(socket, "/missing", "GET");
    // A 404 is still a success of the call; only `http` carries the server's refusal.
    EXPECT_EQ(missing.status, OS_STS_SUCCESS);
    EXPECT_EQ(missing.http, 404);
    EXPECT_EQ(missing.body, "not here");
    const Result empty = Request(socket, "/empty", "GET");
    EXPECT_EQ(empty.status, OS_STS_SUCCESS);
    EXPECT_EQ(empty.length, 0u);
    // The body is taken and dropped: success, with the status.
    const Result dropped = Request(socket, "/echo", "GET", "", false);
    EXPECT_EQ(dropped.status, OS_STS_SUCCESS);
    EXPECT_EQ(dropped.http, 200);
    COsSocket refused;
    void* reply = nullptr;
    unsigned long length = 0;
    int http = -1;
    EXPECT_EQ(
        refused.HttpRequest("http://127.0.0.1:1/", "GET", nullptr, 0, &reply, &length, 0, nullptr, nullptr, &http),
        OS_STS_FAIL);
    // It was -1 before the call, so 0 shows that a failed connection also writes the status.
    EXPECT_EQ(http, 0);
    EXPECT_EQ(reply, nullptr);
}

TEST_F(HttpTest, ARepliesLimitKeepsItTerminated)
{
    COsSocket socket;
    // 2,097,151 is 2 * 1024 * 1024 - 1, which leaves one byte of two MiB for the terminating zero.
    // As Request measures the body up to that zero, the size check proves that it stands right
    // behind the data.
    const Result fits = Request(socket, "/size/2097151", "GET");
    EXPECT_EQ(fits.status, OS_STS_SUCCESS);
    EXPECT_EQ(fits.length, 2097151u);
    EXPECT_EQ(fits.body.size(), 2097151u);
    // One byte more fails the whole request; the reply is not cut to fit.
    EXPECT_EQ(Request(socket, "/size/2097152", "GET").status, OS_STS_FAIL);
}

TEST_F(HttpTest, ALongPollIsCutFromAnotherThreadAndACancelHoldsUntilCleared)
{
    COsSocket socket;
    std::atomic<bool> done{false};
    // A cut before the request takes the object is lost, so keep cutting until it has returned.
    std::thread cutter([&] {
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            socket.HttpCancel(false);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Both the server's sleep and the time limit are 60 seconds, so a return within 20 can only
    // come from the cut.
    const Result cut = Request(socket, "/slow", "GET", "", true, 60000);
    done = true;
    // The join comes before the next requests, or a late cut could hit one of them or clear the
    // hold set below.
    cutter.join();
    EXPECT_EQ(cut.status, OS_STS_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // With true the cancel stays in force: requests are refused as offline, unlike the plain
    // failure of a cut one, until a call with false lifts it.
    socket.HttpCancel(true);
    EXPECT_EQ(Request(socket, "/echo", "GET").status, OS_STS_OFFLINE);
    socket.HttpCancel(false);
    EXPECT_EQ(Request(socket, "/echo", "GET").status, OS_STS_SUCCESS);
}

TEST_F(HttpTest, OneRequestAtATimePerObject)
{
    COsSocket socket;
    std::thread first([&] { Request(socket, "/slow", "GET", "", true, 60000); });
    // The second caller is refused while the first one runs.
    EOSSTS second = OS_STS_SUCCESS;
    // The first may take a while to start on a loaded machine; it then holds the object for a minute.
    for (int round = 0; round < 2000 && second != OS_STS_CANCEL; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A probe that comes before the first request has started simply succeeds, and the loop
        // asks again.
        second = Request(socket, "/echo", "GET").status;
    }
    EXPECT_EQ(second, OS_STS_CANCEL);
    // The refusal showed that the first request holds the object, so one cut reaches it and the
    // join need not wait out the minute.
    socket.HttpCancel(false);
    first.join();
    // Another object runs beside it.
    COsSocket other;
    EXPECT_EQ(Request(other, "/echo", "GET").status, OS_STS_SUCCESS);
}

TEST_F(HttpTest, ACloseOnAnotherThreadLeavesARunningRequestItsReply)
{
    COsSocket socket;
    Result result{};
    std::atomic<bool> done{false};
    std::thread request([&] {
        // A probe below may hold the object for a moment: then ask again.
        do
            result = Request(socket, "/delay/2", "GET");
        while (result.status == OS_STS_CANCEL);
        done = true;
    });
    // A busy answer shows that the slow request has taken the object.
    bool closed = false;
    // Also ends when the slow request finishes unseen; `closed` then stays false and the check
    // after the join reports it.
    while (!done.load() && !closed) {
        if (Request(socket, "/echo", "GET").status == OS_STS_CANCEL) {
            // Called only after a busy answer, so that the close falls into the two seconds in
            // which the server delays its reply.
            socket.Close(false);
            closed = true;
        }
    }
    request.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(result.status, OS_STS_SUCCESS);
    EXPECT_EQ(result.body, "waited");
}

TEST_F(HttpTest, RequestsWorkAgainAfterTheServicesRestartAndAMissingLibraryFailsClearly)
{
    COsSocket socket;
    EXPECT_EQ(Request(socket, "/echo", "GET").status, OS_STS_SUCCESS);
    OsServicesStop();
    OsServicesStart(nullptr, false, nullptr);
    // The same object is used across the restart: it must not depend on the library loaded before.
    EXPECT_EQ(Request(socket, "/echo", "GET").status, OS_STS_SUCCESS);
    // The stop forgot the library: the next request loads the one the settings name now.
    OsServicesStop();
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(1, OS_CFG_TAG_FORCELIBCURL, "/nowhere/libcurl.so.4", false);
    EXPECT_EQ(Request(socket, "/echo", "GET").status, OS_STS_FAIL);
    // No restart is needed here: a failed load is not remembered, and the next request tries again
    // with the cleared setting.
    g_poscfg->Set(1, OS_CFG_TAG_FORCELIBCURL, "", false);
    EXPECT_EQ(Request(socket, "/echo", "GET").status, OS_STS_SUCCESS);
}

// As real root: a forced libcurl that another user planted is not loaded; root's own copy in a guarded folder is.
TEST_F(HttpTest, AForcedLibraryOthersMayChangeIsNotLoaded)
{
    const std::string real = "/usr/lib/x86_64-linux-gnu/libcurl.so.4";
    const std::string dir = "/tmp/forced" + std::to_string(::getpid());
    // Two folders: `u` is writable by everyone, its parent only by its owner. With -L the copies
    // are real files and not links to the system's library.
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/u && chmod 755 " + dir + " && chmod 777 " + dir + "/u && cp -L " +
                           real + " " + dir + "/u/evil.so && cp -L " + real + " " + dir + "/curl.so")
                              .c_str()),
              0);
    // Giving a file to another user needs privilege, so a failure here means that the test cannot
    // set up its case.
    if (::chown((dir + "/u/evil.so").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs real root";
    COsSocket socket;
    const std::pair<std::string, EOSSTS> cases[] = {{dir + "/u/evil.so", OS_STS_FAIL},
                                                    {dir + "/curl.so", OS_STS_SUCCESS}};
    for (const auto& [library, status] : cases) {
        // A loaded library would be kept, so each case restarts the services to have its own path
        // tried.
        OsServicesStop();
        OsServicesStart(nullptr, false, nullptr);
        g_poscfg->Set(1, OS_CFG_TAG_FORCELIBCURL, library.c_str(), false);
        EXPECT_EQ(Request(socket, "/echo", "GET").status, status) << library;
    }
    g_poscfg->Set(1, OS_CFG_TAG_FORCELIBCURL, "", false);
}

TEST_F(HttpTest, TheTimeLimitIsWholeSecondsOfAtLeastFive)
{
    // Six seconds lie between the two limits, so the same path is too late for the first and in
    // time for the second.
    COsSocket socket;
    // 0 gives five seconds: a reply after six is too late.
    EXPECT_EQ(Request(socket, "/delay/6", "GET", "", true, 0).status, OS_STS_FAIL);
    // 7,500 ms gives seven.
    const Result waited = Request(socket, "/delay/6", "GET", "", true, 7500);
    EXPECT_EQ(waited.status, OS_STS_SUCCESS);
    EXPECT_EQ(waited.body, "waited");
}

} // namespace
