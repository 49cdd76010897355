// Who registers with a collector, and where an unprivileged peer may have it write: the connection table's
// entries that tell a user and those that do not, and the walk that makes a peer's folders without following
// links or climbing out with "..".
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "runtime/os_coslogcollector_impl.h"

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

class PeerWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("rm -rf /tmp/walk && mkdir -p /tmp/walk/own /tmp/walk/elsewhere /tmp/walk/shared && "
                              "chmod 0755 /tmp/walk/own /tmp/walk/elsewhere && chmod 0777 /tmp/walk/shared"),
                  0);
        m_connection.blPeerKnown = true;
        m_connection.uidPeer = ::geteuid(); // the owner of everything made here
    }
    OsLogConnection m_connection;
};

TEST_F(PeerWalkTest, MissingFoldersAreMadeBelowTheOwnedOne)
{
    OsFd fd = OsLogCollectorOpenForPeer(m_connection, "/tmp/walk/own/log.1/sub/a.log");
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.Get(), "x", 1), 1);
    EXPECT_TRUE(Exists("/tmp/walk/own/log.1/sub/a.log"));
    struct stat info
    {
    };
    ASSERT_EQ(::stat("/tmp/walk/own/log.1", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
}

TEST_F(PeerWalkTest, AnotherUsersFolderLinksAndParentStepsAreRefused)
{
    ASSERT_EQ(::symlink("/tmp/walk/elsewhere", "/tmp/walk/own/link"), 0);
    OsLogConnection stranger;
    stranger.blPeerKnown = true;
    stranger.uidPeer = ::geteuid() + 4321;
    OsLogConnection unknown;
    struct Case
    {
        const OsLogConnection* connection;
        const char* path;
        const char* absent; // what must not have been made
    };
    for (const Case& row : {
             Case{&stranger, "/tmp/walk/own/new/a.log", "/tmp/walk/own/new"},
             Case{&unknown, "/tmp/walk/own/new/a.log", "/tmp/walk/own/new"},
             // Climbing out of a folder that does not exist yet would land wherever the peer likes.
             Case{&m_connection, "/tmp/walk/own/new/../../elsewhere/a.log", "/tmp/walk/own/new"},
             Case{&m_connection, "/tmp/walk/own/../elsewhere/b.log", "/tmp/walk/elsewhere/b.log"},
             // A link below the starting folder is not followed, nor is one as the file.
             Case{&m_connection, "/tmp/walk/own/new2/../link/c.log", "/tmp/walk/elsewhere/c.log"},
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_FALSE(OsLogCollectorOpenForPeer(*row.connection, row.path));
        EXPECT_FALSE(Exists(row.absent));
    }
    ASSERT_EQ(::symlink("/tmp/walk/elsewhere/d.log", "/tmp/walk/own/d.log"), 0);
    EXPECT_FALSE(OsLogCollectorOpenForPeer(m_connection, "/tmp/walk/own/d.log"));
    EXPECT_FALSE(Exists("/tmp/walk/elsewhere/d.log"));
    EXPECT_FALSE(OsLogCollectorPeerMayWrite(stranger, "/tmp/walk/own"));
    EXPECT_TRUE(OsLogCollectorPeerMayWrite(stranger, "/tmp/walk/shared"));
    EXPECT_FALSE(OsLogCollectorPeerMayWrite(stranger, "/tmp/walk/shared/x/../../own"));
}

TEST_F(PeerWalkTest, AWorldWriteableFolderAndFileServeAnyUser)
{
    // The shared log folders are open to every user: a peer of any user logs there, as it could itself.
    ASSERT_EQ(std::system("echo kept > /tmp/walk/shared/mine.log && chmod 0644 /tmp/walk/shared/mine.log && "
                          "echo open > /tmp/walk/shared/open.log && chmod 0666 /tmp/walk/shared/open.log && "
                          "mkdir -p /tmp/walk/sticky && chmod 1777 /tmp/walk/sticky"),
              0);
    OsLogConnection stranger;
    stranger.blPeerKnown = true;
    stranger.uidPeer = 65534;
    EXPECT_TRUE(OsLogCollectorOpenForPeer(stranger, "/tmp/walk/shared/log.3/f.log"));
    // A file made for the peer is the peer's, so that it may append to it again.
    struct stat info
    {
    };
    ASSERT_EQ(::stat("/tmp/walk/shared/log.3/f.log", &info), 0);
    if (::geteuid() == 0) { // only root can give a file away
        EXPECT_EQ(info.st_uid, 65534u);
    }
    EXPECT_TRUE(OsLogCollectorOpenForPeer(stranger, "/tmp/walk/shared/log.3/f.log"));
    EXPECT_TRUE(OsLogCollectorOpenForPeer(stranger, "/tmp/walk/shared/open.log"));
    EXPECT_FALSE(OsLogCollectorOpenForPeer(stranger, "/tmp/walk/shared/mine.log"));
    // Its clean-up may delete in the open folder, but not among other users' entries of a sticky one.
    EXPECT_TRUE(OsLogCollectorPeerMayWrite(stranger, "/tmp/walk/shared"));
    EXPECT_FALSE(OsLogCollectorPeerMayWrite(stranger, "/tmp/walk/sticky"));
    EXPECT_TRUE(OsLogCollectorPeerMayWrite(m_connection, "/tmp/walk/sticky"));
}

} // namespace
