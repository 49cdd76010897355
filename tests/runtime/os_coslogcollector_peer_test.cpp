// Who registers with a collector, and where an unprivileged peer may have it write: the connection table's
// entries that tell a user and those that do not, and the walk that makes a peer's folders without following
// links or climbing out with "..".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/os_coslogcollector_impl.h"
#include "os_test_sandbox.h"

namespace {

OsTcpEnd V4(const char* address, uint16_t port)
{
    OsTcpEnd end;
    end.family = AF_INET;
    in_addr in{};
    inet_pton(AF_INET, address, &in);
    end.au32Address[0] = in.s_addr;
    end.u16Port = port;
    return end;
}

const char kHeading[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
                        "inode\n";

TEST(CollectorPeerTest, OnlyAHeldSocketOfThePeerTellsItsUser)
{
    // The collector listens on 127.0.0.1:41114 (A09A); the peer's end is 127.0.0.1:40000 (9C40).
    const OsTcpEnd ours = V4("127.0.0.1", 41114);
    const OsTcpEnd peer = V4("127.0.0.1", 40000);
    const std::string collectorSide = "   1: 0100007F:A09A 0100007F:9C40 01 00000000:00000000 00:00000000 00000000"
                                      "     0        0 7001 1 0000000000000000 20 4 30 10 -1\n";
    const std::string held = "   2: 0100007F:9C40 0100007F:A09A 01 00000000:00000000 00:00000000 00000000"
                             "  1000        0 7002 1 0000000000000000 20 4 30 10 -1\n";
    // A peer that sent its registration and closed at once: a time-wait entry shows user 0 and no inode.
    const std::string closed = "   3: 0100007F:9C40 0100007F:A09A 06 00000000:00000000 03:00001770 00000000"
                               "     0        0 0 3 0000000000000000\n";
    const std::string finWait = "   4: 0100007F:9C40 0100007F:A09A 05 00000000:00000000 03:00001770 00000000"
                                "     0        0 0 3 0000000000000000\n";
    const std::string other = "   5: 0100007F:9C41 0100007F:A09A 01 00000000:00000000 00:00000000 00000000"
                              "  2000        0 7003 1 0000000000000000 20 4 30 10 -1\n";
    struct Case
    {
        std::string rows;
        bool known;
        uid_t uid;
    };
    for (const Case& row : {Case{collectorSide + held, true, 1000}, Case{collectorSide + closed, false, 0},
                            Case{finWait + collectorSide, false, 0}, Case{other + collectorSide, false, 0},
                            Case{"garbage\n" + other + held, true, 1000}}) {
        SCOPED_TRACE(row.rows);
        std::istringstream table(kHeading + row.rows);
        uid_t uid = 4242;
        EXPECT_EQ(OsLogCollectorOwnerInTable(table, ours, peer, uid), row.known);
        if (row.known) {
            EXPECT_EQ(uid, row.uid);
        }
    }
}

TEST(CollectorPeerTest, AnIpv6EntryIsReadWordByWord)
{
    OsTcpEnd ours;
    ours.family = AF_INET6;
    in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    std::memcpy(ours.au32Address, &loopback, sizeof loopback);
    ours.u16Port = 41114;
    OsTcpEnd peer = ours;
    peer.u16Port = 40000;
    std::istringstream table(std::string(kHeading) +
                             "   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:A09A 01 "
                             "00000000:00000000 00:00000000 00000000  1001        0 9001 1 0000000000000000\n");
    uid_t uid = 0;
    ASSERT_TRUE(OsLogCollectorOwnerInTable(table, ours, peer, uid));
    EXPECT_EQ(uid, 1001u);
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

bool Opens(const OsLogPeer& peer, const std::string& path)
{
    OsLogFile file;
    return OsLogCollectorOpenForPeer(peer, path, file) && file.fdFile && file.fdFolder;
}

OsLogPeer User(uid_t uid, std::vector<gid_t> groups = {})
{
    OsLogPeer peer;
    peer.blKnown = true;
    peer.uid = uid;
    peer.vecGroups = std::move(groups);
    return peer;
}

TEST(CollectorPeerTest, TheClassesAreOwnerThenGroupThenOthers)
{
    struct stat info
    {
    };
    info.st_uid = 1000;
    info.st_gid = 2000;
    const OsLogPeer owner = User(1000, {3000});
    const OsLogPeer member = User(1001, {1001, 2000});
    const OsLogPeer other = User(1002, {1002});
    const OsLogPeer unknown;
    struct Case
    {
        mode_t mode;
        bool owner, member, other, unknown;
    };
    for (const Case& row : {
             Case{0200, true, false, false, false},
             Case{0466, false, true, true, true}, // the owner's bits deny the owner
             Case{0646, true, false, true, true}, // and the group's deny a member
             Case{0020, false, true, false, false},
             Case{0002, false, false, true, true},
         }) {
        SCOPED_TRACE(row.mode);
        info.st_mode = S_IFREG | row.mode;
        EXPECT_EQ(OsLogCollectorPeerMay(owner, info, 2), row.owner);
        EXPECT_EQ(OsLogCollectorPeerMay(member, info, 2), row.member);
        EXPECT_EQ(OsLogCollectorPeerMay(other, info, 2), row.other);
        EXPECT_EQ(OsLogCollectorPeerMay(unknown, info, 2), row.unknown);
    }
    // Searching and writing are asked together of a folder.
    info.st_mode = S_IFDIR | 0772;
    EXPECT_FALSE(OsLogCollectorPeerMay(other, info, 3));
    EXPECT_TRUE(OsLogCollectorPeerMay(member, info, 3));
    // An unknown user that happens to have the owner's id is still nobody's owner.
    OsLogPeer zero;
    info.st_uid = 0;
    info.st_mode = S_IFREG | 0600;
    EXPECT_FALSE(OsLogCollectorPeerMay(zero, info, 2));
    EXPECT_FALSE(OsLogCollectorPeerIsPrivileged(zero));
    EXPECT_TRUE(OsLogCollectorPeerIsPrivileged(User(0)));
}

class PeerWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("rm -rf /tmp/walk && mkdir -p /tmp/walk/own /tmp/walk/elsewhere /tmp/walk/shared && "
                              "chmod 0755 /tmp/walk/own /tmp/walk/elsewhere && chmod 0777 /tmp/walk/shared"),
                  0);
    }
    const OsLogPeer m_self = User(::geteuid()); // the owner of everything made here
    const OsLogPeer m_stranger = User(65534, {65534});
};

TEST_F(PeerWalkTest, MissingFoldersAreMadeBelowTheOwnedOne)
{
    OsLogFile file;
    ASSERT_TRUE(OsLogCollectorOpenForPeer(m_self, "/tmp/walk/own/log.1/sub/a.log", file));
    ASSERT_EQ(::write(file.fdFile.Get(), "x", 1), 1);
    EXPECT_TRUE(file.blMade);
    EXPECT_EQ(file.strLeaf, "a.log");
    EXPECT_TRUE(Exists("/tmp/walk/own/log.1/sub/a.log"));
    struct stat info
    {
    };
    ASSERT_EQ(::stat("/tmp/walk/own/log.1", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    OsLogFile again;
    ASSERT_TRUE(OsLogCollectorOpenForPeer(m_self, "/tmp/walk/own/log.1/sub/a.log", again));
    EXPECT_FALSE(again.blMade);
}

TEST_F(PeerWalkTest, AnotherUsersFolderLinksAndParentStepsAreRefused)
{
    ASSERT_EQ(::symlink("/tmp/walk/elsewhere", "/tmp/walk/own/link"), 0);
    const OsLogPeer unknown;
    struct Case
    {
        const OsLogPeer* peer;
        const char* path;
        const char* absent; // what must not have been made
    };
    for (const Case& row : {
             Case{&m_stranger, "/tmp/walk/own/new/a.log", "/tmp/walk/own/new"},
             // Unknown: any user, whom this folder does not let write.
             Case{&unknown, "/tmp/walk/own/new/a.log", "/tmp/walk/own/new"},
             // Climbing out of a folder that does not exist yet would land wherever the peer likes.
             Case{&m_self, "/tmp/walk/own/new/../../elsewhere/a.log", "/tmp/walk/own/new"},
             Case{&m_self, "/tmp/walk/own/../elsewhere/b.log", "/tmp/walk/elsewhere/b.log"},
             // A link below the starting folder is not followed, nor is one as the file.
             Case{&m_self, "/tmp/walk/own/new2/../link/c.log", "/tmp/walk/elsewhere/c.log"},
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_FALSE(Opens(*row.peer, row.path));
        EXPECT_FALSE(Exists(row.absent));
    }
    ASSERT_EQ(::symlink("/tmp/walk/elsewhere/d.log", "/tmp/walk/own/d.log"), 0);
    EXPECT_FALSE(Opens(m_self, "/tmp/walk/own/d.log"));
    EXPECT_FALSE(Exists("/tmp/walk/elsewhere/d.log"));
}

TEST_F(PeerWalkTest, AWorldWriteableFolderAndFileServeAnyUser)
{
    // The shared log folders are open to every user: a peer of any user logs there, as it could itself.
    ASSERT_EQ(std::system("echo kept > /tmp/walk/shared/mine.log && chmod 0644 /tmp/walk/shared/mine.log && "
                          "echo open > /tmp/walk/shared/open.log && chmod 0666 /tmp/walk/shared/open.log"),
              0);
    EXPECT_TRUE(Opens(m_stranger, "/tmp/walk/shared/log.3/f.log"));
    // What is made for the peer is the peer's, so that it may append to it again.
    struct stat info
    {
    };
    ASSERT_EQ(::stat("/tmp/walk/shared/log.3/f.log", &info), 0);
    if (vtxtest::RealRoot()) { // only root can give a file away
        EXPECT_EQ(info.st_uid, 65534u);
        ASSERT_EQ(::stat("/tmp/walk/shared/log.3", &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_mode & 0777, 0777u);
    }
    EXPECT_TRUE(Opens(m_stranger, "/tmp/walk/shared/log.3/f.log"));
    EXPECT_TRUE(Opens(m_stranger, "/tmp/walk/shared/open.log"));
    EXPECT_FALSE(Opens(m_stranger, "/tmp/walk/shared/mine.log"));
    // A peer whose user is unknown is served as any user would be.
    EXPECT_TRUE(Opens(OsLogPeer(), "/tmp/walk/shared/log.4/g.log"));
    EXPECT_TRUE(Opens(OsLogPeer(), "/tmp/walk/shared/open.log"));
    EXPECT_FALSE(Opens(OsLogPeer(), "/tmp/walk/shared/mine.log"));
}

// A level that already exists when the walk steps into it, as when another process made it meanwhile, is checked
// as the peer would meet it.
TEST_F(PeerWalkTest, AnExistingLevelIsCheckedAsThePeer)
{
    ASSERT_EQ(std::system("mkdir -p /tmp/walk/shared/closed /tmp/walk/shared/open && "
                          "chmod 0700 /tmp/walk/shared/closed && chmod 0777 /tmp/walk/shared/open && "
                          "ln -s /tmp/walk/own /tmp/walk/shared/link"),
              0);
    const OsFd shared(::open("/tmp/walk/shared", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(shared);
    EXPECT_FALSE(OsLogCollectorStepInto(m_stranger, shared, "closed"));
    EXPECT_TRUE(OsLogCollectorStepInto(m_self, shared, "closed"));
    EXPECT_TRUE(OsLogCollectorStepInto(m_stranger, shared, "open"));
    EXPECT_FALSE(OsLogCollectorStepInto(m_self, shared, "link"));
    // Nothing is made where the peer may not write.
    const OsFd own(::open("/tmp/walk/own", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(OsLogCollectorStepInto(m_stranger, own, "made"));
    EXPECT_FALSE(Exists("/tmp/walk/own/made"));
    EXPECT_TRUE(OsLogCollectorStepInto(m_self, own, "made"));
}

// The folders above the nearest existing one are passed as the peer would pass them: each must let it search,
// and a link is followed from where the peer stands.
TEST_F(PeerWalkTest, EveryFolderPassedMustLetThePeerSearchIt)
{
    ASSERT_EQ(std::system("mkdir -p /tmp/walk/locked/open /tmp/walk/shared/inner && chmod 0700 /tmp/walk/locked && "
                          "chmod 0777 /tmp/walk/locked/open /tmp/walk/shared/inner && "
                          "ln -s /tmp/walk/locked/open /tmp/walk/shared/door && ln -s inner /tmp/walk/shared/rel && "
                          "ln -s /tmp/walk/shared/inner /tmp/walk/shared/abs && ln -s loop /tmp/walk/shared/loop"),
              0);
    struct Case
    {
        const char* path;
        bool served;
        const char* made; // where the file is then, or what must not have been made
    };
    for (const Case& row : {
             Case{"/tmp/walk/locked/open/a.log", false, "/tmp/walk/locked/open/a.log"},
             Case{"/tmp/walk/locked/open/new/b.log", false, "/tmp/walk/locked/open/new"},
             Case{"/tmp/walk/shared/door/c.log", false, "/tmp/walk/locked/open/c.log"},
             Case{"/tmp/walk/shared/loop/d.log", false, "/tmp/walk/shared/loop/d.log"},
             Case{"/tmp/walk/shared/rel/e.log", true, "/tmp/walk/shared/inner/e.log"},
             Case{"/tmp/walk/shared/abs/new/f.log", true, "/tmp/walk/shared/inner/new/f.log"},
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Opens(m_stranger, row.path), row.served);
        EXPECT_EQ(Exists(row.made), row.served);
    }
    // The owner of the closed folder passes it.
    EXPECT_TRUE(Opens(m_self, "/tmp/walk/shared/door/g.log"));
}

// A level is made, then opened by name: what is found there then is given to the peer only when it is still an
// empty folder of the collector's own, not one that another user moved in meanwhile.
TEST_F(PeerWalkTest, OnlyTheFolderJustMadeIsGivenAway)
{
    if (!vtxtest::RealRoot())
        GTEST_SKIP() << "needs root to give folders away";
    ASSERT_EQ(std::system("mkdir -p /tmp/walk/shared/full /tmp/walk/shared/foreign /tmp/walk/shared/fresh && "
                          "touch /tmp/walk/shared/full/kept && chmod 0755 /tmp/walk/shared/full && "
                          "chown 1234 /tmp/walk/shared/foreign && ln -s fresh /tmp/walk/shared/link"),
              0);
    const OsFd shared(::open("/tmp/walk/shared", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(shared);
    struct stat info
    {
    };
    for (const char* name : {"full", "foreign", "link", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(OsLogCollectorAdoptMade(m_stranger, shared, name));
    }
    ASSERT_EQ(::stat("/tmp/walk/shared/full", &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat("/tmp/walk/shared/foreign", &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_TRUE(OsLogCollectorAdoptMade(m_stranger, shared, "fresh"));
    ASSERT_EQ(::stat("/tmp/walk/shared/fresh", &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
}

} // namespace
