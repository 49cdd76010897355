// The address a static entry built from a scanner's web data is written with: a name that the scanner answers
// at, found by the reverse look-up of the transport, else its raw address.
#include <gtest/gtest.h>

#include <string>

#include "os_cosdevicelist_fixture.h"
#include "os_cosmem.h"
#include "os_test_echoport.h"
#include "os_test_peer.h"

namespace {

using vtxlisttest::Net;
using vtxlisttest::Put;

class DeviceListAddressChoice : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO, "300", false);
        ASSERT_TRUE(vtxtest::UseNameServer("127.0.0.1"));
        ASSERT_TRUE(
            vtxtest::StartNameServer(m_peer, {"--host-record=scanner.test,127.0.0.9"}, "/tmp/dnsmasq.choice.log"));
    }
    void TearDown() override
    {
        m_peer.Stop();
        ServicesTest::TearDown();
    }

    // A static entry from web data: a host name of its own and the address it was seen at.
    static std::string Write(const char* ipv4)
    {
        COsDeviceList list;
        OsUsbFind fixed = Net(OS_USBWIRE_STATICIP, 0x1209, 1, "S3");
        Put(fixed.szHostName, "frontdesk");
        Put(fixed.szIpv4, ipv4);
        fixed.eossockettls = OS_SOCKETTLS_OFF;
        EXPECT_TRUE(list.LinkCreate(&fixed));
        return vtxlisttest::Taken(COsDeviceList::CreateDeviceList(&list, false, nullptr, nullptr, 0, nullptr, false,
                                                                  true, nullptr, false, false, false));
    }

    vtxtest::Peer m_peer;
};

TEST_F(DeviceListAddressChoice, TheNameIsUsedOnlyWhileTheScannerAnswersAtIt)
{
    {
        vtxtest::EchoPort scanner("127.0.0.9");
        ASSERT_TRUE(scanner.Ok());
        const std::string text = Write("127.0.0.9");
        EXPECT_NE(text.find("<comment>use hostname (lookup worked)</comment>"), std::string::npos) << text;
        EXPECT_NE(text.find("<ipdns><![CDATA[scanner.test]]></ipdns>"), std::string::npos) << text;
        EXPECT_NE(text.find("<ipv4><![CDATA[127.0.0.9]]></ipv4>"), std::string::npos) << text;
        EXPECT_GE(scanner.Served(), 1);
    }
    // Not answering: the raw address, then the plain reverse name of the host.
    std::string text = Write("127.0.0.9");
    EXPECT_EQ(text.find("lookup worked"), std::string::npos) << text;
    EXPECT_NE(text.find("<comment>use reverse dns lookup</comment>"), std::string::npos) << text;
    // Without any name: the raw address stands.
    text = Write("127.0.0.8");
    EXPECT_NE(text.find("<comment>use raw ip</comment>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ipdns><![CDATA[127.0.0.8]]></ipdns>"), std::string::npos) << text;
}

} // namespace
