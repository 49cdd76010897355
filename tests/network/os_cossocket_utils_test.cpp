// Look-ups, the echo test, adapter addresses, the maker's network, the side log.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace {

TEST(SocketUtils, AddressesAndNamesResolveThroughTheSystem)
{
    char address[64] = "stale";
    EXPECT_EQ(COsSocket::GetIPv4("127.0.0.1", address, sizeof address), OS_STS_SUCCESS);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(COsSocket::GetIPv4("localhost", address, sizeof address), OS_STS_SUCCESS);
    EXPECT_STREQ(address, "127.0.0.1");
    std::strcpy(address, "stale");
    EXPECT_EQ(COsSocket::GetIPv4("no-such-host.invalid", address, sizeof address), OS_STS_FAIL);
    EXPECT_STREQ(address, "");
    EXPECT_EQ(COsSocket::GetIPv4("127.0.0.1", address, 0), OS_STS_FAIL);
    EXPECT_EQ(COsSocket::GetIPv4("", address, sizeof address), OS_STS_FAIL);

    // A name with an IPv6 address listed first still gives its IPv4 address.
    vtxtest::WriteText("/tmp/hosts.dual", "127.0.0.1 localhost\n::1 dual.test\n127.0.0.5 dual.test\n");
    ASSERT_EQ(::mount("/tmp/hosts.dual", "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(COsSocket::GetIPv4("dual.test", address, sizeof address), OS_STS_SUCCESS);
    EXPECT_STREQ(address, "127.0.0.5");

    char name[256] = {};
    EXPECT_EQ(COsSocket::GetDnsName("127.0.0.1", name, sizeof name), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "localhost");
    EXPECT_EQ(COsSocket::GetDnsName("not an address", name, sizeof name), OS_STS_FAIL);
}

TEST(SocketUtils, PingCountsOnlyAnEchoReplyToItsOwnRequest)
{
    EXPECT_EQ(COsSocket::Ping("127.0.0.1", 2, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(COsSocket::Ping("127.0.0.1", 0, 1000), OS_STS_TIMEOUT);
    EXPECT_EQ(COsSocket::Ping("no-such-host.invalid", 1, 100), OS_STS_FAIL);
    // Without echo replies the raw socket still sees its own request on the loopback: that is no answer.
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1";
    std::ifstream check("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    std::string value;
    check >> value;
    ASSERT_EQ(value, "1");
    EXPECT_EQ(COsSocket::Ping("127.0.0.1", 2, 200), OS_STS_TIMEOUT);
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "0";
}

TEST(SocketUtils, LoopbackNeverMatchesAHardwarePrefix)
{
    EXPECT_FALSE(COsSocket::CheckMacAddressPrefix("00-00-00"));
    EXPECT_FALSE(COsSocket::CheckMacAddressPrefix(""));
    EXPECT_EQ(COsSocket::FirewallAddApplication(nullptr, nullptr, nullptr, nullptr, nullptr, false), OS_STS_SUCCESS);
}

TEST(SocketUtils, TheSideLogWritesOnlyWhatItsLevelOrErrnoAsksFor)
{
    OsServicesStart(nullptr, false, nullptr);
    const std::string path = std::string(g_poscfg->Get(1, OS_CFG_TAG_LOGDIRECTORY)) + "socketsidelog.txt";
    errno = 0;
    SideLog(0, "/src/quiet.cpp", 1, "nothing %d", 1);
    EXPECT_EQ(vtxtest::ReadText(path), "");
    errno = EPIPE;
    SideLog(0, "/src/loud.cpp", 42, "with errno %s", "set");
    EXPECT_EQ(errno, EPIPE);
    errno = 0;
    SideLog(2, "plain.cpp", 7, "always");
    const std::string text = vtxtest::ReadText(path);
    EXPECT_NE(text.find("loud.cpp             000042 00000032 with errno set\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("plain.cpp            000007 00000000 always\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("quiet"), std::string::npos);
    OsServicesStop();
}

// Runs the body in a child of its own, where the system constants hold the given text: the values under test are
// computed once per process, and this process never computes them.
int InChild(const std::string& constants, int (*body)())
{
    const pid_t child = fork();
    if (child == 0) {
        vtxtest::WriteText("/opt/vantrel/common/const.ini", constants);
        COsCfg::SysConstGetAll(true);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SocketUtils, TheSocketTypeConstantIsCheckedOnce)
{
    const auto type = [] { return static_cast<int>(COsSocket::GetPreferredSocketType()); };
    EXPECT_EQ(InChild("", type), 1);
    EXPECT_EQ(InChild("",
                      [] {
                          COsSocket local;
                          return local.Create("local", OS_SOCKETTYPE_NONE) == OS_STS_SUCCESS &&
                                         local.GetSocketListen() >= 0
                                     ? 0
                                     : 1;
                      }),
              0);
    EXPECT_EQ(InChild("SocketType=9\n", type), 1);
    EXPECT_EQ(InChild("SocketType=tcp\n", type), 1);
    EXPECT_EQ(InChild("SocketType=2\n", type), 2);
    // Kind 2 passes the check and is refused where a local server is made.
    EXPECT_EQ(InChild("SocketType=2\n",
                      [] {
                          COsSocket local;
                          return local.Create("local", OS_SOCKETTYPE_NONE) == OS_STS_FAIL ? 0 : 1;
                      }),
              0);
}

TEST(SocketUtils, TheMakersNetworkIsFoundThroughItsConfiguredHosts)
{
    const auto normal = [] { return COsSocket::IsVantrelCorvaneNetwork(false) ? 1 : 0; };
    const auto developer = [] { return COsSocket::IsVantrelCorvaneNetwork(true) ? 1 : 0; };
    // Nothing configured: false, without a look-up, on every call.
    EXPECT_EQ(InChild("",
                      [] {
                          return COsSocket::IsVantrelCorvaneNetwork(false) ||
                                         COsSocket::IsVantrelCorvaneNetwork(true) ||
                                         COsSocket::IsVantrelCorvaneNetwork(false)
                                     ? 1
                                     : 0;
                      }),
              0);
    EXPECT_EQ(InChild("InternalNetworkHosts=no-such-host.invalid;localhost\n", normal), 1);
    EXPECT_EQ(InChild("InternalNetworkHosts=no-such-host.invalid\n", normal), 0);
    const std::string developerHosts =
        "InternalNetworkHosts=localhost\nInternalDeveloperHost=localhost\nInternalDeveloperMarker=.vtxdev\n";
    EXPECT_EQ(InChild(developerHosts, developer), 0);
    vtxtest::WriteText(std::string(getenv("HOME")) + "/.vtxdev", "");
    EXPECT_EQ(InChild(developerHosts, developer), 1);
    EXPECT_EQ(InChild("InternalDeveloperHost=localhost\nInternalDeveloperMarker=.vtxdev\n", developer), 0);
}

} // namespace

namespace {

std::string RunRedirect(const std::string& environment, const std::string& path)
{
    const std::string command =
        environment + " " + vtxtest::BuildDir() + "/tests/socket_ini_redirect " + path + " Scanner Model 2>/dev/null";
    FILE* const pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "(no program)";
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string text = got ? line : "";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The developer's ini file stands in for a constant ini file only inside the maker's network.
TEST(SocketUtils, TheIniRedirectionFollowsTheMakersNetwork)
{
    const std::string folder = "/tmp/ini_redirect";
    vtxtest::WriteText(folder + "/mine_const.ini", "[Scanner]\nModel=developer\n");
    vtxtest::WriteText(folder + "/model_const.ini", "[Scanner]\nModel=shipped\n");
    const std::string environment = "VTX_CONSTINI=" + folder + "/mine_const.ini";
    const std::string constants = "/opt/vantrel/common/const.ini";
    vtxtest::WriteText(constants, "InternalNetworkHosts=no-such-host.invalid\n");
    const std::string outside = RunRedirect(environment, folder + "/model_const.ini");
    vtxtest::WriteText(constants, "InternalNetworkHosts=no-such-host.invalid;localhost\n");
    const std::string inside = RunRedirect(environment, folder + "/model_const.ini");
    const std::string unset = RunRedirect("", folder + "/model_const.ini");
    unlink(constants.c_str());
    COsCfg::SysConstGetAll(true);
    EXPECT_EQ(outside.substr(outside.find('|') + 1), "shipped") << outside;
    EXPECT_EQ(inside.substr(inside.find('|') + 1), "developer") << inside;
    EXPECT_EQ(unset.substr(unset.find('|') + 1), "shipped") << unset;
}

} // namespace
