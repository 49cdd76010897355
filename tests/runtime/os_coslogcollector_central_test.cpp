// The central log collector with clients that share no code with it: the announcement file, split registrations,
// the exit marker joined to data, refused paths, empty logs, and its own client role.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "os_coscfg.h"
#include "os_coslogcollector.h"
#include "os_services.h"
#include "os_test_process.h"
#include "runtime/os_coslogcollector_impl.h"
#include "os_test_sandbox.h"
#include "os_coslogcollector_test.h"

namespace {

using namespace vtxlogtest;

class CentralCollectorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_NE(g_poscfg, nullptr);
        m_announce = std::string(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY));
        if (!m_announce.ends_with("/"))
            m_announce += "/";
        m_announce += "logcollector.txt";
        m_folder = "/tmp/collected/log.202612290100";
        ASSERT_EQ(std::system(("mkdir -p " + m_folder).c_str()), 0);
    }
    void TearDown() override { OsServicesStop(); }

    std::string m_announce;
    std::string m_folder;
};

TEST_F(CentralCollectorTest, AnnouncesItselfLockedOnlyOnceItListensAndWithdrawsOnStop)
{
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    EXPECT_EQ(Read(m_announce), " <log><ip>127.0.0.1</ip><port>41114</port><log>");
    Peer peer(41114);
    EXPECT_TRUE(peer.Connected());
    // Another process finds byte 0 locked.
    const std::string probe = "python3 -c \"import fcntl,sys; f=open(sys.argv[1],'rb'); "
                              "fcntl.lockf(f, fcntl.LOCK_SH|fcntl.LOCK_NB, 1, 0)\" '" +
                              m_announce + "' 2>/dev/null; echo $?";
    EXPECT_EQ(vtxtest::Output(probe), "1\n");

    COsLogCollector second(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    EXPECT_EQ(second.Start("", true), OS_STS_BUSY);
    COsLogCollector client(OS_LOGCOLLECTORMODE_CLIENT, "", "", "");
    EXPECT_TRUE(client.LockTest());
    EXPECT_STREQ(client.Show(true), "notowner");
    EXPECT_STREQ(collector.Show(true), "success");

    collector.Stop();
    EXPECT_FALSE(Exists(m_announce));
    EXPECT_FALSE(client.LockTest());
}

TEST_F(CentralCollectorTest, StartFailsAndAnnouncesNothingWhenThePortIsTaken)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(41114);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    EXPECT_EQ(collector.Start("", true), OS_STS_FAIL);
    EXPECT_FALSE(Exists(m_announce));
    ::close(holder);
}

// A collector that ended its connections first leaves them in time-wait on its port: the next one starts at once.
TEST_F(CentralCollectorTest, StartsAgainAtOnceAfterServingClients)
{
    const std::string file = m_folder + "/served.log";
    {
        COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
        ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
        Peer peer(41114);
        ASSERT_TRUE(peer.Connected());
        peer.Send(Registration(file) + "served");
        ASSERT_TRUE(WaitFor([&] { return Read(file) == "served"; }));
        collector.Stop();
    }
    COsLogCollector again(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    EXPECT_EQ(again.Start("", true), OS_STS_SUCCESS);
    again.Stop();
}

TEST_F(CentralCollectorTest, PortFollowsTheVariableOnlyAbove1024)
{
    for (const auto& [value, port] : {std::pair{"1024", "41114"}, std::pair{"abc", "41114"}, std::pair{"5000", "5000"},
                                      std::pair{"08000", "8000"}, std::pair{"0x1400", "41114"}}) {
        SCOPED_TRACE(value);
        ::setenv("VTX_LOGCOLLECTOR", value, 1);
        COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
        ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
        EXPECT_EQ(Read(m_announce), std::string(" <log><ip>127.0.0.1</ip><port>") + port + "</port><log>");
        collector.Stop();
    }
    ::unsetenv("VTX_LOGCOLLECTOR");
}

TEST_F(CentralCollectorTest, SplitRegistrationsAndAJoinedExitMarkerAreTakenApart)
{
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    const std::string split = m_folder + "/split.log";
    {
        Peer peer(41114);
        ASSERT_TRUE(peer.Connected());
        const std::string registration = Registration(split);
        peer.Send(registration.substr(0, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely a read of its own
        peer.Send(registration.substr(20));
        ASSERT_TRUE(WaitFor([&] { return Exists(split); }));
        peer.Send("line one\r\nline two|||eexxiitt|||");
        EXPECT_TRUE(peer.ClosedByCollector());
    }
    EXPECT_EQ(Read(split), "line one\r\nline two");

    // Text after the registration in the same packet is the first data.
    const std::string joined = m_folder + "/joined.log";
    {
        Peer peer(41114);
        peer.Send(Registration(joined) + "first ");
        ASSERT_TRUE(WaitFor([&] { return Read(joined) == "first "; }));
        peer.Send("second");
        ASSERT_TRUE(WaitFor([&] { return Read(joined) == "first second"; }));
    }
    // A client that goes away without the marker ends the same way, and its file stays.
    EXPECT_EQ(Read(joined), "first second");
    // Stop wakes the read of a client that stays connected and says nothing.
    Peer idle(41114);
    idle.Send(Registration(m_folder + "/idle.log") + "x");
    ASSERT_TRUE(WaitFor([&] { return Read(m_folder + "/idle.log") == "x"; }));
    const auto start = std::chrono::steady_clock::now();
    collector.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(idle.ClosedByCollector());
    char managed[512] = {};
    collector.Stop(managed, sizeof managed);
    EXPECT_EQ(std::string(managed), m_folder);
}

TEST_F(CentralCollectorTest, EmptyLogsGoAndOnlyPlainLogFilesAreAppendedTo)
{
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    const std::string empty = m_folder + "/empty.log";
    {
        Peer peer(41114);
        peer.Send(Registration(empty));
        ASSERT_TRUE(WaitFor([&] { return Exists(empty); }));
    }
    EXPECT_TRUE(WaitFor([&] { return !Exists(empty); }));

    // A link planted under a log name, and a file that is no log: the connection ends, nothing is touched.
    const std::string outside = "/tmp/collected/outside.txt";
    std::ofstream(outside) << "keep";
    const std::string link = m_folder + "/planted.log";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    // A NUL ahead of the ".log" names the plain file before it.
    for (const std::string& path : {link, m_folder + "/notalog.txt", outside + std::string("\0.log", 5)}) {
        SCOPED_TRACE(path.c_str());
        Peer peer(41114);
        peer.Send(Registration(path) + "data");
        EXPECT_TRUE(peer.ClosedByCollector());
    }
    EXPECT_EQ(Read(outside), "keep");
    EXPECT_TRUE(Exists(link));
    EXPECT_FALSE(Exists(m_folder + "/notalog.txt"));
}

TEST_F(CentralCollectorTest, ItsClientRegistersOrFindsNoCollector)
{
    const std::string file = m_folder + "/client.log";
    {
        COsLogCollector client(OS_LOGCOLLECTORMODE_CLIENT, file.c_str(), "", "");
        EXPECT_EQ(client.Start(file.c_str(), false), OS_STS_FAIL); // no announcement at all
        // An announcement nobody holds is stale: it goes.
        std::ofstream(m_announce) << " <log><ip>127.0.0.1</ip><port>41114</port><log>";
        EXPECT_EQ(client.Start(file.c_str(), false), OS_STS_BUSY);
        EXPECT_FALSE(Exists(m_announce));
        EXPECT_FALSE(client.IsRunning() && client.Send("x", 1));
    }
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    {
        COsLogCollector client(OS_LOGCOLLECTORMODE_CLIENT, file.c_str(), "", "");
        ASSERT_EQ(client.Start(file.c_str(), false), OS_STS_SUCCESS);
        EXPECT_TRUE(client.IsRunning());
        ASSERT_TRUE(client.Send("hello", 5));
        EXPECT_TRUE(WaitFor([&] { return Read(file) == "hello"; }));
    }
    collector.Stop();
}

// Connections are made to IPv4 addresses: a local announcement in another form is connected to in that form,
// and one that has none is refused at once.
TEST_F(CentralCollectorTest, TheClientFollowsTheIpv4FormOfALocalAnnouncement)
{
    COsLogCollector collector(OS_LOGCOLLECTORMODE_CENTRAL, "", "", "");
    ASSERT_EQ(collector.Start("", true), OS_STS_SUCCESS);
    const std::string file = m_folder + "/forms.log";
    for (const auto& [address, status] :
         {std::pair{"::ffff:127.0.0.1", OS_STS_SUCCESS}, std::pair{"localhost", OS_STS_SUCCESS},
          std::pair{"127.0.0.1", OS_STS_SUCCESS}, std::pair{"::1", OS_STS_FAIL}, std::pair{"192.0.2.7", OS_STS_FAIL}}) {
        SCOPED_TRACE(address);
        // Rewritten in place: the collector's lock on it stays.
        std::ofstream(m_announce, std::ios::trunc) << " <log><ip>" << address << "</ip><port>41114</port><log>";
        COsLogCollector client(OS_LOGCOLLECTORMODE_CLIENT, file.c_str(), "", "");
        EXPECT_EQ(client.Start(file.c_str(), false), status);
    }
    collector.Stop();
}

TEST(CollectorAnnouncementTest, OnlyAnAddressOfThisMachineIsFollowedInItsIpv4Form)
{
    // The announcement is writeable by everyone, so its address may lead only here; connections are IPv4.
    for (const auto& [address, dotted] :
         {std::pair{"127.0.0.1", "127.0.0.1"}, std::pair{"127.9.8.7", "127.9.8.7"}, std::pair{"localhost", "127.0.0.1"},
          std::pair{"LocalHost", "127.0.0.1"}, std::pair{"::ffff:127.0.0.1", "127.0.0.1"}, std::pair{"::1", ""},
          std::pair{"::ffff:192.0.2.7", ""}, std::pair{"192.0.2.7", ""}, std::pair{"2001:db8::1", ""},
          std::pair{"127.1", ""}, std::pair{"example.net", ""}, std::pair{"", ""}}) {
        SCOPED_TRACE(address);
        std::string got = "unchanged";
        EXPECT_EQ(OsLogCollectorAnnouncedAddress(address, got), dotted[0] != '\0');
        EXPECT_EQ(got, dotted[0] != '\0' ? std::string(dotted) : "unchanged");
    }
}

} // namespace
