// A settings read against the simulated scanner: the ".inquiry" file it keeps, retries of busy and failed
// requests, the status read for a missing serial number, what carries over from the previous file, and when
// the model's filter file is rewritten.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>

#include "network/rest/os_coswebapi.h"
#include "os_cosdevicelist.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "os_cosusbhttp_rest_fixture.h"
#include "os_test_devicemanager.h"
#include "os_test_process.h"

namespace {

using vtxtest::RestAnswer;
using vtxtest::RestIdentity;

// Drives GetApiConfigSettings against answers prepared in the simulated scanner and checks what it
// leaves behind. A test sets the answer with Answer, makes the read, then looks at the returned
// status, the recorded requests, the inquiry file through Jq, or the filter file. Reads within a
// test build on each other, because the inquiry file of one read is input to the next. The filter
// tests first call InstallModel, which puts the process in the role that may rewrite the filter.
class SettingsTest : public vtxtest::RestTransportTest
{
protected:
    void SetUp() override
    {
        // The base goes first: it starts the services and the scanner, and m_rest is null until
        // then.
        RestTransportTest::SetUp();
        // The base opens the transport with kRestFolder, so its inquiry file is looked for there.
        m_inquiry = std::string(vtxtest::kRestFolder) + "/test.inquiry";
        m_filter = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER);
    }

    bool Answer(const std::map<std::string, std::string>& overrides)
    {
        RestIdentity identity;
        identity.address = "127.0.1.2";
        return m_rest->SetAnswer("GET", "api/config/settings",
                                 RestAnswer{200, vtxtest::NetScannerRest::SettingsJson(identity, overrides)});
    }

    std::string Jq(const std::string& key) const
    {
        // The key goes into the jq path as it is, so it must be a plain identifier. For a key that
        // is absent jq prints null, so a test that expects an empty text also requires the key to
        // be in the file.
        std::string value = vtxtest::Output("jq -r '.SystemStatus." + key + "' " + m_inquiry);
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }

    // A model installed with the build's device configuration, in a process that runs as the scanner service.
    void InstallModel()
    {
        const std::string module = vtxtest::InstallDeviceConfig(vtxtest::DeviceConfigText());
        ASSERT_FALSE(module.empty());
        char library[512] = {};
        COsCfg::GetPath(library, sizeof library, OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL);
        ASSERT_TRUE(
            vtxtest::Sh(std::string("mkdir -p \"$(dirname ") + library + ")\" && cp " + module + " " + library));
        // The role matters: under another application name a settings read leaves the filter file
        // alone, as a later test shows with "twain".
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "QeScannerService", false);
        // Read back at once, so an installation that did not take effect fails here and not in a
        // later filter check.
        char* const config = COsUsb::DeviceConfig(nullptr, false);
        ASSERT_NE(config, nullptr);
        EXPECT_NE(std::strstr(config, "<devdevicelist>"), nullptr);
        g_posmem->Free(config, __FILE__, __LINE__);
    }

    // The modification time in nanoseconds as one number, or 0 when the file cannot be examined; 2
    // seconds and 5 nanoseconds give 2000000005. Present-day values are near 1.7e18, which needs a
    // 64-bit time_t.
    static time_t Modified(const std::string& path)
    {
        // The keyword struct is required because stat is also the name of the function.
        struct stat info
        {
        };
        return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec : 0;
    }

    std::string m_inquiry;
    std::string m_filter;
};

TEST_F(SettingsTest, TheInquiryFileKeepsTheSettingsInItsLayout)
{
    // DisplayName decodes to Front "desk"\2. In the file the space stays plain, while the quotes
    // and the backslash are written as %22 and %5C again; the tab of SW_UPDATE_STATUS likewise
    // stays %09.
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "1"},
                        {"ETH0_CARRIER_DETECTED", "0"},
                        {"DisplayName", "Front%20%22desk%22%5C2"},
                        {"SW_UPDATE_STATUS", "tab%09here"}}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    const std::string text = vtxtest::ReadText(m_inquiry);
    // Searching backwards from position 0 can match only at the start, so this tests how the file
    // begins. The scanner sends ETH0_CARRIER_DETECTED as 0, yet the file is expected to hold 1.
    EXPECT_EQ(
        text.rfind(
            "{\n\t\"SystemStatus\": {\n\t\t\"USB_HOST_CONNECTED\":\"1\",\n\t\t\"ETH0_CARRIER_DETECTED\":\"1\",\n", 0),
        0u)
        << text;
    // LockPortIn closes the object without a comma, so a member added after it breaks this check.
    EXPECT_TRUE(text.ends_with("\t\t\"LockPortIn\":\"\"\n\t}\n}")) << text;
    EXPECT_NE(text.find("\t\t\"Vid\":\"0x1209\",\n\t\t\"Pid\":\"0x0002\",\n"), std::string::npos) << text;
    // A decoded quote, backslash or tab cannot break the file; the reader decodes them again.
    EXPECT_EQ(Jq("DisplayName"), "Front %22desk%22%5C2");
    EXPECT_EQ(Jq("SW_UPDATE_STATUS"), "tab%09here");
    EXPECT_EQ(Jq("HostName"), "scan01");
    WebApiData reread{};
    ASSERT_TRUE(COsWebApi().GetWebApiData(text.c_str(), &reread, true));
    EXPECT_STREQ(reread.szDisplayName, "Front \"desk\"\\2");
    EXPECT_STREQ(reread.szSwUpdateStatus, "tab\there");
    // The object behind this pointer is read on the next line, so a null must end the test here.
    ASSERT_NE(m_impl->rest.scannerSettings, nullptr);
    EXPECT_STREQ(m_impl->rest.scannerSettings->szDisplayName, "Front \"desk\"\\2");
    // With the file just written a second read still succeeds, and a serial number makes no status request.
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(m_rest->Requests("GET", "api/scanner/status").size(), 0u);
    EXPECT_EQ(m_rest->Requests("GET", "api/config/settings").size(), 2u);
}

TEST_F(SettingsTest, BusyRequestsAreRepeatedAndOtherFailuresTriedThreeTimes)
{
    ASSERT_TRUE(Answer({}));
    // Queued answers are used up before the standing one: three busy replies and then the 200 make
    // four requests. That is more than the three tries a 500 gets below, so busy replies do not
    // count against that limit.
    for (int status : {429, 408, 429})
        ASSERT_TRUE(m_rest->QueueAnswer("GET", "api/config/settings", RestAnswer{status, "{}"}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(m_rest->Requests("GET", "api/config/settings").size(), 4u);

    // Clears the record of requests, so the counts that follow belong to the next read alone.
    ASSERT_TRUE(m_rest->ClearRecords());
    ASSERT_TRUE(m_rest->SetAnswer("GET", "api/config/settings", RestAnswer{500, "{}"}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_FAIL);
    EXPECT_EQ(m_rest->Requests("GET", "api/config/settings").size(), 3u);
    // An empty answer is no answer either; deleting first asks for a DELETE before each attempt.
    ASSERT_TRUE(m_rest->ClearRecords());
    ASSERT_TRUE(m_rest->SetAnswer("GET", "api/config/settings", RestAnswer{200, ""}));
    EXPECT_EQ(m_http->GetApiConfigSettings(true), OS_STS_FAIL);
    EXPECT_EQ(m_rest->Requests("GET", "api/config/settings").size(), 3u);
    EXPECT_EQ(m_rest->Requests("DELETE", "api/scanner/event").size(), 3u);
    // A stop ends the read at its first failure.
    ASSERT_TRUE(m_rest->ClearRecords());
    ASSERT_TRUE(m_rest->SetAnswer("GET", "api/config/settings", RestAnswer{429, "{}"}));
    // No monitor thread runs here, so the test sets the flag itself. The 429 would otherwise be
    // asked again; with the flag set, one request is all there is.
    m_impl->monitor.stopping = true;
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_FAIL);
    EXPECT_EQ(m_rest->Requests("GET", "api/config/settings").size(), 1u);
    m_impl->monitor.stopping = false;
}

TEST_F(SettingsTest, AMissingSerialNumberIsAskedOfTheStatus)
{
    ASSERT_TRUE(Answer({{"SerialNum", ""}}));
    RestIdentity status;
    // Differs from the default NS000001, so the serial number found in the file can only have come
    // from the status answer.
    status.serial = "NS000777";
    ASSERT_TRUE(
        m_rest->SetAnswer("GET", "api/scanner/status", RestAnswer{200, vtxtest::NetScannerRest::StatusJson(status)}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(m_rest->Requests("GET", "api/scanner/status").size(), 1u);
    EXPECT_EQ(Jq("SerialNum"), "NS000777");
    // The address is still the one from the settings answer; the status read fills in the serial
    // number without replacing it.
    EXPECT_EQ(Jq("ETH0_IP_ADDRESS"), "127.0.1.2");
}

TEST_F(SettingsTest, WhatTheScannerLeavesOutIsKeptFromTheLastFileOfTheSameScanner)
{
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "1"},
                        {"WIFI_IP_ADDRESS", "127.0.1.3"},
                        {"WIFI_ESSID", "office"},
                        {"WIFI_SIGNAL_STRENGTH", "-40"},
                        {"HCC_ENABLE_SSL", "on"}}));
    // This read writes the file from which the next one inherits.
    ASSERT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    // Empty texts count as left out. Even the explicit 0 for USB_HOST_CONNECTED gives way to the 1
    // kept from before, whereas DisplayName, which arrives with a value, replaces the old one.
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "0"},
                        {"ETH0_IP_ADDRESS", ""},
                        {"HostName", ""},
                        {"HCC_ENABLE_SSL", ""},
                        {"DisplayName", "renamed"}}));
    ASSERT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(Jq("USB_HOST_CONNECTED"), "1");
    EXPECT_EQ(Jq("ETH0_IP_ADDRESS"), "127.0.1.2");
    EXPECT_EQ(Jq("ETH0_IP_MODE"), "DHCP");
    EXPECT_EQ(Jq("WIFI_IP_ADDRESS"), "127.0.1.3");
    EXPECT_EQ(Jq("WIFI_SIGNAL_STRENGTH"), "-40");
    EXPECT_EQ(Jq("HostName"), "scan01");
    EXPECT_EQ(Jq("HCC_ENABLE_SSL"), "on");
    EXPECT_EQ(Jq("DisplayName"), "renamed");
    // The settings kept are those the scanner sent, not the merged ones.
    EXPECT_STREQ(m_impl->rest.scannerSettings->szHostName, "");
    // Another scanner on the same port inherits nothing.
    ASSERT_TRUE(Answer({{"Pid", "0x0001"}, {"ETH0_IP_ADDRESS", ""}, {"HostName", ""}}));
    // The Pid changes from 0x0002 to 0x0001 while the Vid stays, and that alone makes it another
    // scanner.
    ASSERT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(Jq("WIFI_IP_ADDRESS"), "");
    EXPECT_EQ(Jq("ETH0_IP_ADDRESS"), "");
    EXPECT_EQ(Jq("HostName"), "");
    EXPECT_EQ(Jq("USB_HOST_CONNECTED"), "0");
    EXPECT_EQ(Jq("ETH0_CARRIER_DETECTED"), "1");
}

TEST_F(SettingsTest, ADamagedInquiryFileCountsAsAbsent)
{
    // The bare quote inside the value ends the string early, which makes the text invalid JSON.
    // The read must still succeed and write a complete file in its place.
    vtxtest::WriteText(m_inquiry, "{\n\t\"SystemStatus\": {\n\t\t\"HostName\":\"a\"b\"\n\t}\n}");
    ASSERT_TRUE(Answer({}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(Jq("HostName"), "scan01");
}

TEST_F(SettingsTest, TheFilterFileIsRewrittenWhenTheScannerMoves)
{
    // Has to come before the reads, since the filter is updated only in the service's role.
    InstallModel();
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "1"}}));
    // No filter yet: nothing to update, and the missing file's status comes back.
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_FILE_NOTFOUND);
    // An empty list is enough to be updated; the read then adds the device and reports
    // OS_STS_UPDATE instead of OS_STS_SUCCESS.
    ASSERT_EQ(QesWriteFile(m_filter.c_str(), "<devicelist>\r\n</devicelist>", true, true, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_UPDATE);
    const std::string first = ReadQes(m_filter);
    COsDeviceList list;
    // The rewritten text must load as a device list before single elements are searched for in it.
    ASSERT_EQ(list.Load(false, first.c_str()), OS_STS_SUCCESS) << first;
    EXPECT_NE(first.find("<ipv4><![CDATA[127.0.1.2]]></ipv4>"), std::string::npos) << first;
    EXPECT_NE(first.find("<usb>"), std::string::npos) << first;
    EXPECT_EQ(first.find("<simdefault>"), std::string::npos) << first;

    // The same scanner at the same place: the file is left alone.
    const auto written = Modified(m_filter);
    // The status and the modification time are both checked: the call must not report an update,
    // and it must not rewrite the file with equal content either.
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(Modified(m_filter), written);
    // A move whose new text has the same 16-bit checksum is still a change.
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "1"}, {"ETH0_IP_ADDRESS", "127.0.2.1"}}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_UPDATE);
    const std::string moved = ReadQes(m_filter);
    EXPECT_NE(moved.find("<ipv4><![CDATA[127.0.2.1]]></ipv4>"), std::string::npos) << moved;
    // Guards the premise of this case. If the layout changed so that the two sums differed, the
    // move would no longer show that texts with equal checksums are told apart.
    EXPECT_EQ(COsMem::ChecksumInternet(first.data(), static_cast<int>(first.size())),
              COsMem::ChecksumInternet(moved.data(), static_cast<int>(moved.size())));
}

// Takes away one condition for a rewrite at a time: the tool is running, the setting is off, the
// application is another one, the scanner is not on USB. OS_STS_SUCCESS in place of OS_STS_UPDATE
// shows that the filter was left alone, and the last line confirms it for all the reads together.
TEST_F(SettingsTest, OnlyTheScannerServiceRewritesFiltersAndNeverWhileTheToolRuns)
{
    InstallModel();
    ASSERT_EQ(QesWriteFile(m_filter.c_str(), "<devicelist>\r\n</devicelist>", true, true, 1000), OS_STS_SUCCESS);
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "1"}}));
    {
        // Lives only in this block, so the reads after it are made without the tool.
        vtxtest::ConnectionTool tool;
        ASSERT_TRUE(tool.Running());
        EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
        // The tool holds back the filter only; the inquiry file is written all the same.
        EXPECT_EQ(Jq("SerialNum"), "NS000001");
    }
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBUPDATESFILTERFILE, "0", false);
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    // Back to 1, so that the application name is the only reason left for the next read to skip
    // the filter.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBUPDATESFILTERFILE, "1", false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "twain", false);
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    // A scanner that is not on USB leaves the filter to the application.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, "qescannerservice", false);
    // The other Pid is needed: for the same scanner the 1 in the last inquiry file would be
    // carried over the 0 sent here, and the scanner would still count as being on USB.
    ASSERT_TRUE(Answer({{"USB_HOST_CONNECTED", "0"}, {"Pid", "0x0001"}}));
    EXPECT_EQ(m_http->GetApiConfigSettings(false), OS_STS_SUCCESS);
    EXPECT_EQ(ReadQes(m_filter), "<devicelist>\r\n</devicelist>");
}

} // namespace
