// Reachability of a network scanner: the connect, the echo and its retries, the per-address ping lock, and the
// reverse name that must answer.
#include <sys/mount.h>

#include <gtest/gtest.h>


#include <cstdlib>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_echoport.h"
#include "os_test_netscanner.h"
#include "os_test_peer.h"
#include "transport/os_cosusb_ping.h"

namespace {

constexpr const char* kModel = "vtx_alpha";

class UsbPing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // Short echo waits keep the failing passes quick.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO, "300", false);
        ASSERT_TRUE(m_scanner.Start());
        m_port = uint32_t(m_scanner.Port(vtxtest::kNetLockOut));
    }
    void TearDown() override
    {
        m_scanner.Stop();
        OsServicesStop();
    }

    bool Ping(const char* model = kModel, EOSSOCKETTLS* tls = nullptr, char* address = nullptr, size_t size = 0)
    {
        return COsUsb::Ping(m_scanner.Address().c_str(), m_port, 0, 1, 2000, tls, address, size, true,
                            OS_SOCKETTLS_OFF, model);
    }

    vtxtest::NetScanner m_scanner;
    uint32_t m_port = 0;
};

TEST_F(UsbPing, NoTriesOrNoTimeoutIsReachableWithoutTraffic)
{
    EXPECT_TRUE(COsUsb::Ping("127.0.0.99", m_port, 0, 0, 1000, nullptr, nullptr, 0, false, OS_SOCKETTLS_OFF, kModel));
    EXPECT_TRUE(COsUsb::Ping("127.0.0.99", m_port, 0, 1, 0, nullptr, nullptr, 0, false, OS_SOCKETTLS_OFF, kModel));
    EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetLockOut), 0);
}

TEST_F(UsbPing, AnsweringScannerTakesOnePassAndReportsItsAddressAndTls)
{
    EOSSOCKETTLS tls = OS_SOCKETTLS_TRY;
    char address[64] = "stale";
    ASSERT_TRUE(Ping(kModel, &tls, address, sizeof address));
    EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetLockOut), 1);
    ASSERT_EQ(m_scanner.Tokens().size(), 1u);
    EXPECT_EQ(m_scanner.Tokens()[0], "ping");
    EXPECT_EQ(std::string(address), m_scanner.Address());
    EXPECT_EQ(tls, OS_SOCKETTLS_OFF);
    // Pings of one scanner from several processes are kept apart by a lock file of its address.
    char folder[512] = {};
    COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA, "XMODELDIRX", kModel);
    std::string common = folder;
    common.replace(common.rfind("data"), 4, "common");
    char name[64];
    OsUsbPingLockName(m_scanner.Address().c_str(), name, sizeof name);
    EXPECT_TRUE(COsFile::Exists((common + "/" + name).c_str())) << common << "/" << name;
}

TEST_F(UsbPing, AFailingEchoStillCountsAsReachableAfterFourPasses)
{
    for (const bool bad : {true, false}) {
        m_scanner.ClearRecords();
        const int before = m_scanner.Accepted(vtxtest::kNetLockOut);
        m_scanner.SetBadEcho(bad);
        m_scanner.SetNoEcho(!bad);
        EXPECT_TRUE(Ping()) << bad;
        EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetLockOut) - before, 4) << bad;
    }
}

TEST_F(UsbPing, TheModelWithoutEchoNeverWritesOne)
{
    EXPECT_TRUE(Ping("vtx_m40xxwn"));
    EXPECT_TRUE(m_scanner.Tokens().empty());
}

TEST_F(UsbPing, EchoSwitchedOffByTheEnvironmentWritesNone)
{
    setenv("VTX_NETCONNECTECHO", "0", 1);
    EXPECT_TRUE(Ping());
    EXPECT_TRUE(m_scanner.Tokens().empty());
}

TEST_F(UsbPing, UnreachableUnresolvableOrNoFolderIsFalse)
{
    char address[64] = "stale";
    const uint32_t closed = uint32_t(vtxtest::FreePort("127.0.0.3"));
    EXPECT_FALSE(COsUsb::Ping("127.0.0.3", closed, 0, 2, 500, nullptr, address, sizeof address, true,
                              OS_SOCKETTLS_OFF, kModel));
    EXPECT_STREQ(address, "");
    EXPECT_FALSE(COsUsb::Ping("no-such-scanner.invalid", m_port, 0, 1, 500, nullptr, nullptr, 0, false,
                              OS_SOCKETTLS_OFF, kModel));
    EOSSOCKETTLS tls = OS_SOCKETTLS_ON;
    EXPECT_FALSE(COsUsb::Ping(m_scanner.Address().c_str(), m_port, 0, 1, 500, &tls, nullptr, 0, false,
                              OS_SOCKETTLS_OFF, ""));
    EXPECT_EQ(tls, OS_SOCKETTLS_UNSET);
    EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetLockOut), 0);
}

TEST(UsbPingLock, NameIsTheAddressReadAsANumber)
{
    struct Case
    {
        const char* address;
        const char* name;
    };
    for (const Case& c : {Case{"192.168.1.5", "ping_4788262e9.lock"}, Case{"", "ping_0.lock"},
                          Case{"10.0.0.1", "ping_989681.lock"}}) {
        char name[64];
        OsUsbPingLockName(c.address, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.address;
    }
}

TEST(UsbDnsName, AnAddressWithoutAReverseNameGivesNothing)
{
    OsServicesStart(nullptr, false, nullptr);
    char name[256] = "stale";
    EXPECT_EQ(COsUsb::GetDnsName("model", OS_USBWIRE_STATICIP, "127.0.0.77", name, sizeof name, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(COsUsb::GetDnsName(nullptr, OS_USBWIRE_STATICIP, "127.0.0.77", name, sizeof name, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    OsServicesStop();
}

TEST(UsbDnsName, ANameIsKeptOnlyWhenTheScannerAnswersAtIt)
{
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, kModel, false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO, "300", false);
    // A real name server that knows the scanner both ways.
    const std::string resolv = "/tmp/resolv.conf.ping";
    vtxtest::WriteText(resolv, "nameserver 127.0.0.1\noptions attempts:1 timeout:2\n");
    ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    vtxtest::Peer dns;
    ASSERT_TRUE(dns.Start({"dnsmasq", "-d", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                           "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53",
                           "--host-record=scanner.test,127.0.0.9", "--user=root", "--group=root", "--pid-file="},
                          "/tmp/dnsmasq.ping.log"));
    ASSERT_TRUE(dns.WaitTcp("127.0.0.1", 53));

    char name[256] = "stale";
    // Nothing answers at the name yet: no name.
    EXPECT_EQ(COsUsb::GetDnsName("model", OS_USBWIRE_STATICIP, "127.0.0.9", name, sizeof name, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    EXPECT_STREQ(name, "");
    {
        vtxtest::EchoPort scanner("127.0.0.9");
        ASSERT_TRUE(scanner.Ok());
        EXPECT_EQ(COsUsb::GetDnsName("model", OS_USBWIRE_STATICIP, "127.0.0.9", name, sizeof name, OS_SOCKETTLS_OFF),
                  OS_STS_SUCCESS);
        EXPECT_STREQ(name, "scanner.test");
        EXPECT_EQ(scanner.Served(), 1);
        // Too small for the name: nothing rather than a part.
        char small[5] = "xxxx";
        EXPECT_EQ(COsUsb::GetDnsName("model", OS_USBWIRE_STATICIP, "127.0.0.9", small, sizeof small,
                                     OS_SOCKETTLS_OFF),
                  OS_STS_FAIL);
        EXPECT_STREQ(small, "");
    }
    dns.Stop();
    OsServicesStop();
}

} // namespace
