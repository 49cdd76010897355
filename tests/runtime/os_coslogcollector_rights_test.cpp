// The collector may run with more rights than the processes that register with it: peers of other users, a peer
// that has gone before it is looked up, the write check's classes, removing empty logs and the log-folder clean-up.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os_coslogcollector.h"
#include "os_coslogcollector_test.h"
#include "os_services.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"
#include "runtime/os_base_fd.h"

namespace {

using vtxlogtest::Exists;
using vtxlogtest::Read;
using vtxlogtest::Registration;
using vtxlogtest::WaitFor;

constexpr int kPort = 41114;
constexpr uid_t kOther = 65534; // in the passwd file, with its own group 65534

// Runs a peer as another user in a child: it sends text, then waits up to waitMs for the collector to end the
// connection. True when the collector ended it.
bool RefusedFromUser(uid_t uid, const std::string& text, int waitMs)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        vtxlogtest::Peer peer(kPort);
        if (!peer.Connected())
            ::_exit(3);
        peer.Send(text);
        ::_exit(peer.ClosedWithin(waitMs) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Refused(const std::string& file)
{
    return RefusedFromUser(kOther, Registration(file) + "data", 20000);
}

// Accepted: the connection stays open, and the data arrives.
bool Served(const std::string& file, const std::string& before)
{
    return !RefusedFromUser(kOther, Registration(file) + "data", 1500) &&
           WaitFor([&] { return Read(file) == before + "data"; });
}

void Shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

uid_t OwnerOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
}

class CollectorRightsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!vtxtest::RealRoot())
            GTEST_SKIP() << "needs root to act as another user";
        OsServicesStart(nullptr, false, nullptr);
        m_collector = std::make_unique<COsLogCollector>(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
        ASSERT_EQ(m_collector->Start("", true), OS_STS_SUCCESS);
    }
    void TearDown() override
    {
        m_collector.reset();
        OsServicesStop();
    }
    std::unique_ptr<COsLogCollector> m_collector;
};

TEST_F(CollectorRightsTest, APeerOfAnotherUserWritesOnlyWhereItCouldItself)
{
    // Root's folder: a new run folder in it, and a log already there.
    Shell(
        "mkdir -p /tmp/rootlogs/log.1 && chmod 755 /tmp/rootlogs && echo -n \"root's\" > /tmp/rootlogs/log.1/kept.log");
    EXPECT_TRUE(Refused("/tmp/rootlogs/log.2/a.log"));
    EXPECT_TRUE(Refused("/tmp/rootlogs/log.1/kept.log"));
    EXPECT_FALSE(Exists("/tmp/rootlogs/log.2"));
    EXPECT_EQ(Read("/tmp/rootlogs/log.1/kept.log"), "root's");
    // An open folder below one that the peer may not search is out of its reach.
    Shell("mkdir -p /tmp/rootlogs/closed/open && chmod 0700 /tmp/rootlogs/closed && "
          "chmod 0777 /tmp/rootlogs/closed/open");
    EXPECT_TRUE(Refused("/tmp/rootlogs/closed/open/c.log"));
    EXPECT_FALSE(Exists("/tmp/rootlogs/closed/open/c.log"));

    // Its own folder: the run folder is made for it, as its own, and the data arrives. The clean-up, which
    // deletes by path with the collector's rights, is not started for it: an empty old run folder stays.
    Shell("mkdir -p /tmp/userlogs/log.202001010000 && chown -R 65534 /tmp/userlogs");
    EXPECT_TRUE(Served("/tmp/userlogs/log.7/b.log", ""));
    EXPECT_EQ(OwnerOf("/tmp/userlogs/log.7"), kOther);
    EXPECT_EQ(OwnerOf("/tmp/userlogs/log.7/b.log"), kOther);
    char managed[512] = "unchanged";
    m_collector->Stop(managed, sizeof managed);
    EXPECT_STREQ(managed, "");
    EXPECT_TRUE(Exists("/tmp/userlogs/log.202001010000"));
}

TEST_F(CollectorRightsTest, APrivilegedPeerStillStartsTheCleanUp)
{
    // This process is root: its log folder's empty old runs are cleaned up as before.
    Shell("mkdir -p /tmp/rootruns/log.202001010000 /tmp/rootruns/log.202612290300");
    vtxlogtest::Peer peer(kPort);
    peer.Send(Registration("/tmp/rootruns/log.202612290300/a.log") + "x");
    EXPECT_TRUE(WaitFor([] { return !Exists("/tmp/rootruns/log.202001010000"); }));
    EXPECT_EQ(Read("/tmp/rootruns/log.202612290300/a.log"), "x");
}

TEST_F(CollectorRightsTest, TheWriteCheckTakesOwnerThenGroupThenOthers)
{
    Shell("mkdir -p /tmp/classes && chmod 0777 /tmp/classes");
    struct Case
    {
        const char* name;
        const char* owner; // user:group
        const char* mode;
        bool served;
    };
    for (const Case& row : {
             // The owner's bits hold for the owner, even where the others' would let it write.
             Case{"owner.log", "65534:1234", "0466", false},
             // A member of the group gets the group's bits, not the others'.
             Case{"group.log", "1234:65534", "0606", false},
             Case{"groupok.log", "1234:65534", "0660", true},
             Case{"others.log", "1234:1234", "0602", true},
         }) {
        SCOPED_TRACE(row.name);
        const std::string file = std::string("/tmp/classes/") + row.name;
        Shell("echo -n old > " + file + " && chown " + row.owner + " " + file + " && chmod " + row.mode + " " + file);
        if (row.served) {
            EXPECT_TRUE(Served(file, "old"));
        } else {
            EXPECT_TRUE(Refused(file));
            EXPECT_EQ(Read(file), "old");
        }
    }
}

// True once the folder has seen each of the events, by file name, within 30 s.
bool Seen(int watch, std::vector<std::pair<uint32_t, std::string>> wanted)
{
    alignas(inotify_event) char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!wanted.empty() && std::chrono::steady_clock::now() < end) {
        pollfd entry{watch, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1)
            continue;
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            std::erase_if(wanted, [&](const auto& item) {
                return (event->mask & item.first) != 0 && event->len > 0 && item.second == event->name;
            });
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return wanted.empty();
}

TEST_F(CollectorRightsTest, AnEmptyLogGoesOnlyWhereThePeerCouldRemoveIt)
{
    // In a sticky folder another user's empty log may be written by the peer, but not removed by it.
    Shell("mkdir -p /tmp/sticky && chmod 1777 /tmp/sticky && touch /tmp/sticky/other.log && "
          "chown 1234 /tmp/sticky/other.log && chmod 0666 /tmp/sticky/other.log");
    const OsFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_GE(::inotify_add_watch(watch.Get(), "/tmp/sticky", IN_OPEN | IN_CREATE), 0);
    EXPECT_FALSE(RefusedFromUser(kOther, Registration("/tmp/sticky/other.log"), 1000));
    // One the collector made for the peer goes when it stays empty.
    EXPECT_FALSE(RefusedFromUser(kOther, Registration("/tmp/sticky/mine.log"), 1000));
    // Both were taken on before the connections end with the collector.
    ASSERT_TRUE(Seen(watch.Get(), {{IN_OPEN, "other.log"}, {IN_CREATE, "mine.log"}}));
    m_collector->Stop();
    EXPECT_TRUE(Exists("/tmp/sticky/other.log"));
    EXPECT_FALSE(Exists("/tmp/sticky/mine.log"));
}

// A peer that registers and closes at once, before the collector has looked it up, cannot be told: it counts as
// any user, and its log still arrives where any user may write. The collector is held stopped meanwhile.
TEST(CollectorEarlyCloseTest, APeerGoneBeforeItIsLookedUpLogsWhereAnyoneMay)
{
    ASSERT_EQ(std::system("mkdir -p /tmp/open && chmod 0777 /tmp/open"), 0);
    vtxtest::Peer program;
    const std::string output = "/tmp/collector.out";
    ASSERT_TRUE(program.Start({vtxtest::BuildDir() + "/tests/logcollector", "--central"}, output));
    ASSERT_TRUE(WaitFor([&] { return Read(output) == "ready\n"; }));
    ASSERT_EQ(::kill(program.Pid(), SIGSTOP), 0);
    {
        vtxlogtest::Peer peer(kPort);
        ASSERT_TRUE(peer.Connected());
        peer.Send(Registration("/tmp/open/log.9/early.log") + "early data");
    }
    ASSERT_EQ(::kill(program.Pid(), SIGCONT), 0);
    EXPECT_TRUE(WaitFor([] { return Read("/tmp/open/log.9/early.log") == "early data"; }));
    program.Stop();
}

// The library's own clients keep their end until the collector has taken their lines, so that even a client
// that closes right after its last line is told by its user: root's logs land in a folder only root may write.
TEST(CollectorEarlyCloseTest, OurClientsAreToldByTheirUserThoughTheyCloseAtOnce)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs root for a folder that only root may write";
    ASSERT_EQ(std::system("mkdir -p /tmp/rootonly && chown 0:0 /tmp/rootonly && chmod 0700 /tmp/rootonly"), 0);
    vtxtest::Peer program;
    const std::string output = "/tmp/collector.out";
    ASSERT_TRUE(program.Start({vtxtest::BuildDir() + "/tests/logcollector", "--central"}, output));
    ASSERT_TRUE(WaitFor([&] { return Read(output) == "ready\n"; }));
    OsServicesStart(nullptr, false, nullptr);
    // Held stopped, the collector takes the client only after its close.
    ASSERT_EQ(::kill(program.Pid(), SIGSTOP), 0);
    const std::string file = "/tmp/rootonly/log.9/brief.log";
    std::atomic<bool> sent{false};
    std::thread client([&] {
        COsLogCollector brief(OS_LOGCOLLECTORMODE_CLIENT, file.c_str(), "", "");
        sent = brief.Start(file.c_str(), false) == OS_STS_SUCCESS && brief.Send("line", 4);
        brief.Stop();
    });
    const bool wasSent = WaitFor([&] { return sent.load(); });
    ASSERT_EQ(::kill(program.Pid(), SIGCONT), 0);
    client.join();
    ASSERT_TRUE(wasSent);
    EXPECT_TRUE(WaitFor([&] { return Read(file) == "line"; }));
    OsServicesStop();
    program.Stop();
}

} // namespace
