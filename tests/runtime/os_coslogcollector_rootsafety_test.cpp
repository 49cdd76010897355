// The collector's announcement beside another user: root's may be changed by no one else, and a root client
// follows none that another user wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_coslogcollector.h"
#include "os_coslogcollector_test.h"
#include "os_services.h"
#include "os_test_otheruser.h"
#include "os_test_sandbox.h"

namespace {

using namespace vtxlogtest;
using vtxtest::AsNobody;
using vtxtest::kNobody;

// Runs the collector as root beside a second user and checks three boundaries: the user cannot
// change root's announcement, a root client does not start from an announcement the user wrote,
// and a root peer's log does not pass through a link the user planted. The fixture starts the
// services, takes the announcement's folder from the configuration and removes any old file, so
// each test begins without one. One test forks a child that plays the user's own collector on this
// port, which differs from the real collector's 41114; TearDown kills and reaps that child before
// it stops the services.
constexpr int kUsersPort = 41999;

class CollectorRootSafety : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!vtxtest::RealRoot())
            GTEST_SKIP() << "needs the machine's real root beside another user";
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        m_folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY);
        m_announce = m_folder + "/logcollector.txt";
        // Mode 1777 lets any user create files in the folder, while the sticky bit keeps them from
        // renaming or deleting those of others. The tests need both halves.
        ASSERT_EQ(std::system(("mkdir -p " + m_folder + " && chmod 1777 " + m_folder + " && rm -f " + m_announce +
                               " && mkdir -p /tmp/collected && chmod 1777 /tmp/collected")
                                  .c_str()),
                  0);
    }
    void TearDown() override
    {
        // Without a child m_user is -1, and kill with -1 would signal every process that root may
        // reach.
        if (m_user > 0) {
            kill(m_user, SIGKILL);
            waitpid(m_user, nullptr, 0);
        }
        if (g_poscfg != nullptr)
            OsServicesStop();
    }
    // Nobody's own collector: its announcement, locked as the real one is, and a listener behind it.
    void StartUsersCollector()
    {
        // The pipe carries one byte, so that the parent goes on only when the file is locked and
        // the port listens.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        m_user = fork();
        if (m_user == 0) {
            const std::string text = " <log><ip>127.0.0.1</ip><port>" + std::to_string(kUsersPort) + "</port><log>";
            // The group goes first: once the user id is given up, the process may no longer change
            // its groups.
            bool ok = setresgid(kNobody, kNobody, kNobody) == 0 && setresuid(kNobody, kNobody, kNobody) == 0;
            const int file = ok ? open(m_announce.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666) : -1;
            // The zeroed rest matters: the one-byte lock starts at offset 0, and F_OFD_SETLK
            // demands an l_pid of 0.
            struct flock range
            {
            };
            range.l_type = F_WRLCK;
            range.l_len = 1;
            ok = file >= 0 && fchmod(file, 0666) == 0 &&
                 write(file, text.data(), text.size()) == ssize_t(text.size()) && fcntl(file, F_OFD_SETLK, &range) == 0;
            const int listener = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kUsersPort);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = ok && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener, 4) == 0;
            const char byte = ok ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            // The child has to stay alive, since its exit would drop the lock and the listener.
            for (;;)
                pause();
        }
        // With the parent's write end closed, read returns 0 if the child dies before it reports,
        // instead of blocking.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        ASSERT_EQ(byte, 'y');
    }
    std::string m_folder;
    std::string m_announce;
    pid_t m_user = -1;
};

TEST_F(CollectorRootSafety, RootsAnnouncementIsTheCollectorsAlone)
{
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    const std::string announced = Read(m_announce);
    ASSERT_NE(announced.find("<port>41114</port>"), std::string::npos);
    EXPECT_EQ(vtxtest::OwnerOf(m_announce), 0u);
    // While the real collector holds its lock, the user can neither rewrite, nor replace, nor remove it.
    EXPECT_FALSE(AsNobody([&] {
        std::ofstream out(m_announce, std::ios::trunc);
        return bool(out << " <log><ip>127.0.0.1</ip><port>41999</port><log>") && bool(out.flush());
    }));
    EXPECT_FALSE(AsNobody([&] {
        // Renaming over a file and unlinking it depend on the folder's rights, not on the file's
        // mode, so the sticky bit decides here.
        const std::string mine = m_folder + "/mine.txt";
        std::ofstream(mine) << " <log><ip>127.0.0.1</ip><port>41999</port><log>";
        return rename(mine.c_str(), m_announce.c_str()) == 0 || unlink(m_announce.c_str()) == 0;
    }));
    EXPECT_EQ(Read(m_announce), announced);
    collector.Stop();
}

TEST_F(CollectorRootSafety, ARootClientFollowsNoOtherUsersAnnouncement)
{
    StartUsersCollector();
    const std::string file = "/tmp/collected/root.log";
    COsLogCollector client(OS_LOGCOLLECTORMODE_CLIENT, file.c_str(), "", "");
    EXPECT_NE(client.Start(file.c_str(), false), OS_STS_SUCCESS);
    EXPECT_FALSE(client.Send("root's line", 11));
}

// A root peer's log goes where root names it, but never through a folder that a user swapped for a link.
TEST_F(CollectorRootSafety, ARootPeersLogIsNotWrittenThroughASwappedFolder)
{
    const std::string shared = m_folder + "/rootpeer";
    ASSERT_EQ(std::system(("rm -rf " + shared + " /var/private && mkdir -p " + shared + " /var/private && chmod 1777 " +
                           shared + " && chmod 0700 /var/private")
                              .c_str()),
              0);
    // The user may move log.1 away despite the sticky bit, because it made that folder itself. The
    // link then leads the same path into root's private folder.
    ASSERT_TRUE(vtxtest::ShellAsNobody("mkdir " + shared + "/log.1 && mv " + shared + "/log.1 " + shared +
                                       "/old && ln -s /var/private " + shared + "/log.1"));
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    {
        Peer peer(41114);
        ASSERT_TRUE(peer.Connected());
        peer.Send(Registration(shared + "/log.1/app.log") + "a line\r\n");
        EXPECT_TRUE(peer.ClosedByCollector());
    }
    collector.Stop();
    EXPECT_FALSE(Exists("/var/private/app.log"));
}

} // namespace
