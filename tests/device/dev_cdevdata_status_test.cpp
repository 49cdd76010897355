// The device data: loading the model's library and configuration, the status words, and the release.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dev_cdevdevice_fixture.h"
#include "device/dev_cdevdata.h"
#include "device/deviceentry_internal.h"
#include "dc_cdeviceconfig.h"
#include "os_cosxmltask.h"

namespace {

TEST(DevDataStatus, WordsAndCodes)
{
    EXPECT_EQ(CDevData::GetDeviceStatus("success"), DEV_STS_SUCCESS);
    EXPECT_EQ(CDevData::GetDeviceStatus("notowner"), DEV_STS_NOTOWNER);
    EXPECT_EQ(CDevData::GetDeviceStatus("paperjam"), DEV_STS_PAPERJAM);
    EXPECT_EQ(CDevData::GetDeviceStatus("Success"), DEV_STS_FAIL);
    EXPECT_EQ(CDevData::GetDeviceStatus(""), DEV_STS_FAIL);
    EXPECT_EQ(CDevData::GetDeviceStatus(nullptr), DEV_STS_FAIL);
    const struct
    {
        EDEVSTS code;
        const char* word;
    } words[] = {{DEV_STS_SUCCESS, "success"},      {DEV_STS_ENDOFOUTPUT, "endofoutput"},
                 {DEV_STS_ENDOFSHEET, "fail"},      {DEV_STS_ENDOFMESSAGES, "fail"},
                 {DEV_STS_LASTCAMERAIMAGE, "fail"}, {DEV_STS_INVALIDSTATE, "invalidstate"},
                 {DEV_STS_NOTOWNER, "notowner"},    {EDEVSTS(24), "fail"}};
    for (const auto& row : words) {
        char word[32] = "x";
        CDevData::GetLexiconStatus(row.code, word, sizeof word);
        EXPECT_STREQ(word, row.word) << row.code;
    }
}

TEST(DevDataStatus, ReportStatusCarriesTheCurrentIds)
{
    COsXmlTask builder("", 65536);
    CDevData data(&builder);
    data.SetTaskId(7);
    data.SetReplyId(42);
    data.CreateReportStatus("disconnected");
    const std::string reply = builder.GetTaskBuffer();
    EXPECT_NE(reply.find("id='00000000000000000007'"), std::string::npos) << reply;
    EXPECT_NE(reply.find("reply='00000000000000000042'"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<status>disconnected</status>"), std::string::npos) << reply;
    // The counter shared with the producers advances in one step.
    data.SetDeviceManagerTaskId(5);
    EXPECT_EQ(data.NextDeviceManagerTaskId(), 5u);
    EXPECT_EQ(data.GetDeviceManagerTaskId(), 6u);
}

using DevDataInit = vtxdevtest::DeviceServicesTest;

TEST_F(DevDataInit, LoadsTheManagerAndTheConfiguration)
{
    COsXmlTask builder("", 65536);
    CDevData data(&builder);
    ASSERT_EQ(data.Init("<task><interfaceopen/></task>"), OS_STS_SUCCESS);
    EXPECT_NE(data.GetDeviceManagerEntry(), nullptr);
    EXPECT_NE(data.GetDeviceManagerProcess(), nullptr);
    ASSERT_NE(data.GetDeviceConfig(), nullptr);
    EXPECT_STREQ(data.GetDeviceConfig()->DeviceConfigGetString("devsingleimageendpoint"), "true");
    data.CleanUp();
    EXPECT_EQ(data.GetDeviceManagerEntry(), nullptr);
    EXPECT_EQ(data.GetDeviceConfig(), nullptr);
}

TEST_F(DevDataInit, AMissingManagerFailsAndLeavesNothingLoaded)
{
    ASSERT_EQ(::unlink(m_managerPath.c_str()), 0);
    COsXmlTask builder("", 65536);
    CDevData data(&builder);
    EXPECT_EQ(data.Init("<task><interfaceopen/></task>"), OS_STS_FAIL);
    EXPECT_EQ(data.GetDeviceManagerEntry(), nullptr);
    EXPECT_EQ(data.GetDeviceConfig(), nullptr);
}

TEST_F(DevDataInit, CleanupDelayHoldsTheLibrary)
{
    // The services were started without the device layer's table here; start it nested to hand it over.
    OsServicesStop();
    DevOsServicesStart();
    ASSERT_NE(g_poscfg, nullptr);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH, s_driverPath.c_str(), false);
    ASSERT_EQ(g_poscfg->Set(kDevCfgSection, DEV_CFG_FORCECLEANUPDELAY, "250", false), OS_STS_SUCCESS);
    COsXmlTask builder("", 65536);
    CDevData data(&builder);
    ASSERT_EQ(data.Init("<task><interfaceopen/></task>"), OS_STS_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    data.CleanUp();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    const auto again = std::chrono::steady_clock::now();
    data.CleanUp(); // once only
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(250));
}

} // namespace

namespace {

std::string s_drvletText;

const char* DrvletRefuses(const char* text)
{
    s_drvletText = text;
    return "<status>fail</status>";
}

const char* DrvletAgrees(const char* text)
{
    s_drvletText = text;
    return "<status>success</status>";
}

std::string DrvletTask(const void* flatbed)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", flatbed);
    return std::string("<task><interfaceopen><cfgmgrdata><drvletdevicemanager><drvletentryadf>0</drvletentryadf>"
                       "<drvletentryflatbed>") +
           address + "</drvletentryflatbed></drvletdevicemanager></cfgmgrdata></interfaceopen></task>";
}

TEST_F(DevDataInit, ADrvletReplacesTheEntryOnlyWhenItAgrees)
{
    COsXmlTask builder("", 65536);
    CDevData refused(&builder);
    ASSERT_EQ(refused.Init(DrvletTask(reinterpret_cast<const void*>(&DrvletRefuses)).c_str()), OS_STS_SUCCESS);
    EXPECT_NE(refused.GetDeviceManagerEntry(), &DrvletRefuses);
    EXPECT_NE(s_drvletText.find("<devicemanagerentryflatbed>0x"), std::string::npos) << s_drvletText;
    EXPECT_NE(s_drvletText.find("<devicecontrolwithtimeoutflatbed>0x"), std::string::npos) << s_drvletText;
    CDevData agreed(&builder);
    ASSERT_EQ(agreed.Init(DrvletTask(reinterpret_cast<const void*>(&DrvletAgrees)).c_str()), OS_STS_SUCCESS);
    EXPECT_EQ(agreed.GetDeviceManagerEntry(), &DrvletAgrees);
}

} // namespace
