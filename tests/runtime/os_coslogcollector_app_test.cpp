// The collector an application starts: the stand-in program spawned at start-up with the log's client attached,
// its end when the last client goes, and the flush requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_coslogcollector.h"
#include "os_services.h"
#include "os_coslogcollector_test.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

using vtxlogtest::Read;
using vtxlogtest::WaitFor;

// Returns a descriptor the caller must close. A failed connect is only recorded as a test failure,
// so the descriptor comes back even then, unconnected.
int Connect(const char* port)
{
    // Close-on-exec keeps the socket out of programs this process spawns; an inherited copy would
    // hold the connection open after the test closes its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::string FlushPath()
{
    char path[1024] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_LOGCOLLECTORFLUSH), OS_STS_SUCCESS);
    return path;
}

TEST(ApplicationCollectorTest, StartUpSpawnsItAndItEndsWithItsLastClient)
{
    ::setenv("VTX_LOGCOLLECTORXMLOVERRIDE", "enabled", 1);
    OsServicesStart(nullptr, true, nullptr);
    char logFile[512] = {};
    ASSERT_EQ(g_poslog->GetLogFile(logFile, sizeof logFile), OS_STS_SUCCESS);
    ASSERT_NE(logFile[0], '\0');
    int32_t port = 0;
    int64_t application = 0;
    int64_t collector = 0;
    COsCfg::GetLogCollectorSettings(&port, &application, &collector);
    EXPECT_NE(port, 0);
    // 41114 is the port the central collector listens on by default, so an application's collector
    // has to be on a different one.
    EXPECT_NE(port, 41114);
    EXPECT_EQ(application, int64_t(getpid()));
    ASSERT_GT(collector, 0);
    char portText[16] = {};
    int64_t id = 0;
    EXPECT_TRUE(COsLogCollector::SpawnLogCollectorDataGet(portText, sizeof portText, &id));
    EXPECT_EQ(std::atoi(portText), port);
    EXPECT_EQ(COsLogCollector::SpawnLogCollector(), 1); // already known: no second program

    // This process's log registered its file: the collector holds it open.
    const std::string fds = "/proc/" + std::to_string(collector) + "/fd";
    // Each entry under fd is a link to what the collector has open. A descriptor may vanish
    // between listing and reading; the error code then leaves an empty path, which cannot equal
    // the log file's name, checked above to be non-empty.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string() == logFile)
                return true;
        }
        return false;
    })) << logFile;
    // The collector takes connections; it is still up while this process's log holds one.
    const int peer = Connect(portText);
    ::close(peer);
    // With WNOHANG, 0 means a child that exists and has not ended; an id that is not a child of
    // this process would give -1. A connection that closes without registering therefore does not
    // end the collector.
    EXPECT_EQ(::waitpid(pid_t(collector), nullptr, WNOHANG), 0);
    OsServicesStop();
    // The child may be reaped here or may already have been reaped elsewhere in the process, which
    // shows as ECHILD. Both count as ended, while 0 keeps the wait going.
    EXPECT_TRUE(WaitFor([&] {
        const pid_t reaped = ::waitpid(pid_t(collector), nullptr, WNOHANG);
        return reaped == pid_t(collector) || (reaped < 0 && errno == ECHILD);
    }));
}

class CollectorRoleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // The flag is static, so a value left by an earlier collector in this process would carry
        // over into the next test.
        COsLogCollectorImpl::s_blExit = false;
    }
    void TearDown() override { OsServicesStop(); }
};

TEST_F(CollectorRoleTest, AnApplicationsCollectorEndsWhenItsOnlyClientSendsTheMarker)
{
    COsLogCollectorImpl collector(OS_LOGCOLLECTORMODE_APPCOLLECTOR, "", "", "0");
    ASSERT_EQ(collector.Start("", false), OS_STS_SUCCESS);
    // Port "0" lets the system choose; after Start the member holds the port really bound, which
    // Connect needs.
    ASSERT_STRNE(collector.m_szPort, "0");
    ::mkdir("/tmp/appcollected", 0777);
    const int peer = Connect(collector.m_szPort);
    // Registration and first data travel in one send: what follows the closing log tag belongs to
    // the file, so it must contain just "data".
    const std::string text = "<log><logfile><![CDATA[/tmp/appcollected/one.log]]></logfile></log>data";
    ASSERT_EQ(::send(peer, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    // Waiting for the data proves the client is registered before the exit flag is checked and the
    // marker sent.
    ASSERT_TRUE(WaitFor([] { return Read("/tmp/appcollected/one.log") == "data"; }));
    EXPECT_FALSE(COsLogCollector::IsExiting());
    ASSERT_EQ(::send(peer, "|||EEXXIITT|||", 14, MSG_NOSIGNAL), 14);
    EXPECT_TRUE(WaitFor([] { return COsLogCollector::IsExiting(); }));
    ::close(peer);
    collector.Stop(nullptr, 0);
}

TEST_F(CollectorRoleTest, FlushRequestsEndOnlyTheCollectorTheyAreMeantFor)
{
    // An "exit" request must match both this port and this process's id: 4322 with the right id is
    // ignored, as is 4321 with id 1. "exitall" needs neither.
    COsCfg::SetLogCollectorSettings(4321, 77);
    COsLogCollectorImpl collector(OS_LOGCOLLECTORMODE_APPCOLLECTOR, "", "", "0");
    const std::string path = FlushPath();
    const std::string self = std::to_string(getpid());
    struct Case
    {
        std::string request;
        bool exits;
    };
    for (const Case& c :
         {Case{"<flush><cmd>flush</cmd></flush>", false},
          Case{"<flush><cmd>exit</cmd><lcport>4322</lcport><lcpidapp>" + self + "</lcpidapp></flush>", false},
          Case{"<flush><cmd>exit</cmd><lcport>4321</lcport><lcpidapp>1</lcpidapp></flush>", false},
          Case{"<flush><cmd>other</cmd></flush>", false},
          Case{"<flush><cmd>exit</cmd><lcport>4321</lcport><lcpidapp>" + self + "</lcpidapp></flush>", true},
          Case{"<flush><cmd>exitall</cmd></flush>", true}}) {
        SCOPED_TRACE(c.request);
        // Without this reset the last case would pass on the flag left by the one before it.
        COsLogCollectorImpl::s_blExit = false;
        ASSERT_EQ(COsFile::WriteFile(path.c_str(), c.request.c_str(), true, true, -1), OS_STS_SUCCESS);
        // The collector is never started here; calling the callback directly makes the result
        // available at once, with no wait.
        collector.MonitorFlushCallback(path.c_str());
        EXPECT_EQ(COsLogCollector::IsExiting(), c.exits);
    }
}

TEST_F(CollectorRoleTest, ARunningCollectorSeesARequestWrittenToTheFlushFile)
{
    COsLogCollectorImpl collector(OS_LOGCOLLECTORMODE_APPCOLLECTOR, "", "", "0");
    ASSERT_EQ(collector.Start("", false), OS_STS_SUCCESS);
    // Cleared after Start and before the write, so a flag raised earlier cannot satisfy the wait
    // below. Here the collector's own monitoring must notice the file.
    COsLogCollectorImpl::s_blExit = false;
    const std::string request = "<flush><cmd>exitall</cmd></flush>";
    ASSERT_EQ(COsFile::WriteFile(FlushPath().c_str(), request.c_str(), true, true, -1), OS_STS_SUCCESS);
    EXPECT_TRUE(WaitFor([] { return COsLogCollector::IsExiting(); }));
    collector.Stop(nullptr, 0);
}

TEST_F(CollectorRoleTest, FlushWritesOnlyWhatThisProcessMayAskFor)
{
    const std::string path = FlushPath();
    // A request left from before would hide whether the disabled call wrote anything.
    std::remove(path.c_str());
    COsLogCollector::Flush("flush"); // the collector is disabled
    EXPECT_FALSE(COsFile::Exists(path.c_str()));

    ::setenv("VTX_LOGCOLLECTORXMLOVERRIDE", "central", 1);
    COsLogCollector::Flush("flush");
    EXPECT_EQ(Read(path), "<flush><cmd>flush</cmd></flush>");
    // A refused request leaves the file alone, so the earlier "flush" text is still there to be
    // read.
    COsLogCollector::Flush("exitall");
    // Only the top-most application may end the collectors.
    EXPECT_EQ(Read(path),
              COsCfg::IsTopmostApplication() ? "<flush><cmd>exitall</cmd></flush>" : "<flush><cmd>flush</cmd></flush>");
    ::unsetenv("VTX_LOGCOLLECTORXMLOVERRIDE");
}

} // namespace
