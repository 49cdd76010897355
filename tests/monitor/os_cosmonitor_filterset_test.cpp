// The filter configuration against a stand-in scanner service in its own process, which answers each filter it
// sees as the service does: an empty list empties the model's list file, a list with devices fills it. Pairing
// by the caller's list, by pairing id over HTTP, over USB, the service's refusal, and an unconfigure.
#include "os_cosmonitor_fixture.h"

#include <sys/mount.h>

#include <fstream>
#include <sstream>

#include "os_cosmem.h"
#include "os_test_netscanner_rest.h"

namespace {

// The stand-in service: it records every filter text it answers, and writes the pairing status it is given.
constexpr char kService[] = R"PY(
import os, sys, time
filt, pnplist, pistatus, word, inquiry, inquiry_text, log = sys.argv[1:8]
seen = None
while True:
    try:
        text = open(filt, newline='').read()
    except OSError:
        text = None
    if text is not None and text != seen:
        seen = text
        with open(log, 'a') as out:
            out.write(text + '\n----\n')
        if '<device>' not in text:
            if os.path.exists(pnplist):
                os.remove(pnplist)
        else:
            if inquiry_text and '<usb>' in text and not os.path.exists(inquiry):
                open(inquiry, 'w').write(open(inquiry_text).read())
            else:
                open(pnplist, 'w').write('<devicelist>\n\t<device>\n\t\t<answer>from the service</answer>\n'
                                         '\t</device>\n' + text + '</devicelist>\n')
                if word:
                    open(pistatus, 'w').write(word)
    time.sleep(0.05)
)PY";

class FilterSet : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
        // Name look-ups stay on this machine.
        vtxtest::WriteText("/tmp/resolv.conf.filterset", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
        ASSERT_EQ(::mount("/tmp/resolv.conf.filterset", "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
        m_filter = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER);
        m_pnplist = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        m_pistatus = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PISTATUS, "vtx_alpha");
        m_pi = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PI, "vtx_alpha");
        m_pifilterset = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET, "vtx_alpha");
        m_inquiry = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY);
        m_log = "/tmp/monc_service.log";
        for (const std::string* path : {&m_log, &m_filter, &m_inquiry, &m_pistatus})
            ::unlink(path->c_str());
        // The list of an earlier configuration: the first bounce must wait until the service has dropped it.
        vtxtest::WriteText(m_pnplist, "<devicelist>\n\t<device>\n\t\t<answer>an earlier one</answer>\n\t</device>\n"
                                      "</devicelist>\n");
        m_monitor = std::make_unique<COsMonitor>(OS_USBMONITORMODE_CONFIGURE, "<devicelist></devicelist>", nullptr,
                                                 nullptr, nullptr, false, nullptr, 0, false, false);
    }
    void TearDown() override
    {
        m_service.Stop();
        m_monitor.reset();
        ::umount("/etc/resolv.conf");
        MonitorTest::TearDown();
    }
    void StartService(const char* word, const std::string& inquiryText = "")
    {
        std::string inquiryFile;
        if (!inquiryText.empty()) {
            inquiryFile = "/tmp/monc_inquiry.json";
            vtxtest::WriteText(inquiryFile, inquiryText);
        }
        ASSERT_TRUE(m_service.Start(vtxtest::PythonArgs(
            "monc_service", kService, {m_filter, m_pnplist, m_pistatus, word, m_inquiry, inquiryFile, m_log})));
    }
    // The filters the service saw, in order.
    std::vector<std::string> Seen() const
    {
        std::vector<std::string> texts;
        const std::string log = vtxtest::ReadText(m_log);
        for (size_t pos = 0, end; (end = log.find("\n----\n", pos)) != std::string::npos; pos = end + 6)
            texts.push_back(log.substr(pos, end - pos));
        return texts;
    }
    void ExpectHandshakeGone() const
    {
        for (const std::string* path : {&m_pi, &m_pifilterset, &m_pistatus})
            EXPECT_FALSE(vtxmonitor::Exists(*path)) << *path;
    }
    static std::string Take(char* reply)
    {
        const std::string text = reply != nullptr ? reply : "";
        if (reply != nullptr)
            g_posmem->Free(reply, __FILE__, __LINE__);
        return text;
    }

    std::unique_ptr<COsMonitor> m_monitor;
    vtxtest::Peer m_service;
    std::string m_filter, m_pnplist, m_pistatus, m_pi, m_pifilterset, m_inquiry, m_log;
};

TEST_F(FilterSet, AnEmptySetUpRemovesOnlyTheModelsFiles)
{
    for (const char* name : {"vtx_alpha.filter", "vtx_alpha.inquiry", "vtx_alpha.buttons", "vtx_beta.filter"})
        vtxtest::WriteText(Filter(name), "x");
    EXPECT_EQ(m_monitor->FilterSet("", "", nullptr, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
    for (const char* name : {"vtx_alpha.filter", "vtx_alpha.inquiry", "vtx_alpha.buttons"})
        EXPECT_FALSE(vtxmonitor::Exists(Filter(name))) << name;
    EXPECT_TRUE(vtxmonitor::Exists(Filter("vtx_beta.filter")));
    ExpectHandshakeGone();
}

TEST_F(FilterSet, TheCallersListIsSetInTwoBounces)
{
    StartService("");
    const std::string task = "<devicelist>\n\t<device>\n\t\t<usb>\n\t\t\t<vid>0x1209</vid>\n\t\t\t<pid>0x0001</pid>\n"
                             "\t\t\t<devicefilename>/dev/bus/usb/001/004</devicefilename>\n"
                             "\t\t\t<ipv4>10.0.0.7</ipv4>\n\t\t</usb>\n\t</device>\n</devicelist>";
    EXPECT_EQ(m_monitor->FilterSet(("<pairingid></pairingid>" + task).c_str(), "", nullptr, nullptr, nullptr, nullptr),
              OS_STS_SUCCESS);
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "<devicelist></devicelist>");
    // Only the list element, without what names this computer's device file and address.
    EXPECT_EQ(seen[1].rfind("<devicelist>", 0), 0u);
    EXPECT_NE(seen[1].find("<devicefilename></devicefilename>"), std::string::npos);
    EXPECT_NE(seen[1].find("<ipv4></ipv4>"), std::string::npos);
    EXPECT_EQ(seen[1].find("pairingid"), std::string::npos);
    ExpectHandshakeGone();
}

TEST_F(FilterSet, FailuresWithoutAStatusOfTheirOwnAreFailures)
{
    // No <devicelist> in the caller's text: nothing is written, and the call fails.
    EXPECT_EQ(
        m_monitor->FilterSet("<useedresdataonly>false</useedresdataonly>", "", nullptr, nullptr, nullptr, nullptr),
        OS_STS_FAIL);
    EXPECT_FALSE(vtxmonitor::Exists(m_filter));
    ExpectHandshakeGone();
}

TEST_F(FilterSet, OverUsbTheServiceReadsTheScannersSettings)
{
    vtxtest::RestIdentity identity;
    identity.serial = "US777";
    StartService("success", vtxtest::NetScannerRest::SettingsJson(identity));
    char* reply = nullptr;
    EXPECT_EQ(m_monitor->FilterSet("<useedresdataonly>false</useedresdataonly>", "", "false", &reply, nullptr, nullptr),
              OS_STS_SUCCESS);
    const std::string text = Take(reply);
    EXPECT_NE(text.find("from the service"), std::string::npos) << text;
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "<devicelist></devicelist>");
    // The model's ADF entries on USB, without the settings that never belong in a filter.
    EXPECT_NE(seen[1].find("<usb>"), std::string::npos);
    EXPECT_EQ(seen[1].find("<ether>"), std::string::npos);
    EXPECT_EQ(seen[1].find("flatbedaccessory"), std::string::npos);
    EXPECT_EQ(seen[1].find("simdefault"), std::string::npos);
    // Then the scanner's own list, built from what it reported.
    EXPECT_NE(seen[2].find("US777"), std::string::npos) << seen[2];
    ExpectHandshakeGone();
}

TEST_F(FilterSet, OnlyTheModelsDataNeedsNoService)
{
    char* reply = nullptr;
    EXPECT_EQ(m_monitor->FilterSet("<useedresdataonly>true</useedresdataonly>", "", "true", &reply, nullptr, nullptr),
              OS_STS_SUCCESS);
    const std::string text = Take(reply);
    EXPECT_NE(text.find("<pid>0x0001</pid>"), std::string::npos) << text;
    EXPECT_EQ(vtxtest::ReadText(m_filter), text);
    ExpectHandshakeGone();
}

class Pairing : public FilterSet
{
protected:
    void SetUp() override
    {
        FilterSet::SetUp();
        vtxtest::RestIdentity identity;
        identity.address = "127.0.0.5";
        identity.serial = "NS424242";
        ASSERT_TRUE(m_scanner.Start("127.0.0.5", identity));
    }
    void TearDown() override
    {
        m_scanner.Stop();
        FilterSet::TearDown();
    }
    vtxtest::NetScannerRest m_scanner;
};

TEST_F(Pairing, AnIdFindsItsScannerAndTheServicesListIsTheReply)
{
    StartService("success");
    char* reply = nullptr;
    // No scanner at the first address; the second is the scanner's address in hexadecimal, an "o" for a zero.
    EXPECT_EQ(m_monitor->FilterSet("", "127.0.0.9 bad/host?x 7f0oo005", "", &reply, nullptr, nullptr), OS_STS_SUCCESS);
    const std::string text = Take(reply);
    EXPECT_NE(text.find("from the service"), std::string::npos) << text;
    EXPECT_TRUE(m_scanner.WaitRequests("GET", "api/config/settings", 1, 1000));
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "<devicelist></devicelist>");
    EXPECT_NE(seen[1].find("NS424242"), std::string::npos) << seen[1];
    ExpectHandshakeGone();
}

TEST_F(Pairing, TheServicesRefusalReachesTheCaller)
{
    StartService("busy");
    char* reply = nullptr;
    EXPECT_EQ(m_monitor->FilterSet("", "127.0.0.5", "", &reply, nullptr, nullptr), OS_STS_BUSY);
    EXPECT_EQ(reply, nullptr);
    ExpectHandshakeGone();
}

TEST_F(Pairing, NoMatchSetsAnEmptyList)
{
    StartService("");
    m_scanner.Stop();
    char* reply = nullptr;
    // The service keeps its list file below 50 bytes for an empty list, so the wait runs out.
    setenv("VTX_CONNECTIONDELAY", "1", 1);
    const EOSSTS status = m_monitor->FilterSet("", "127.0.0.5", "", &reply, nullptr, nullptr);
    unsetenv("VTX_CONNECTIONDELAY");
    Take(reply);
    EXPECT_EQ(status, OS_STS_FILE_NOTFOUND);
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "<devicelist>\r\n</devicelist>");
    ExpectHandshakeGone();
}

} // namespace
