// The HTTP button monitor's entry: first tasks, refusals before interfaceopen, a second open, the button count.
#include "dev_cdevdeviceevent_fixture.h"

#include "device/dev_cdevdeviceeventhttp.h"
#include "device/deviceentry_internal.h"

namespace {

using namespace vtxeventtest;

class DevEventHttp : public DeviceEventTest
{
protected:
    void TearDown() override
    {
        if (DevGetDeviceEventHttp() != nullptr)
            DeviceEventHttp(Task("<interfaceclose/>", 999).c_str());
        DeviceEventTest::TearDown();
    }
    std::string Http(const std::string& body) { return DeviceEventHttp(Task(body, ++m_id).c_str()); }
};

TEST_F(DevEventHttp, FirstTasksThatCreateNoObject)
{
    EXPECT_EQ(Status(Http("<monitorend/>")), "success");
    EXPECT_EQ(Status(Http("<interfaceclose></interfaceclose>")), "success");
    EXPECT_EQ(DevGetDeviceEventHttp(), nullptr);
    EXPECT_EQ(Status(Http("<monitorbegin/>")), "fail");
    EXPECT_EQ(DevGetDeviceEventHttp(), nullptr);
}

TEST_F(DevEventHttp, CommandsBeforeAndAfterTheTransport)
{
    g_poscfg->Set(uint32_t(kDevCfgSection), uint32_t(DEV_CFG_FORCEMAXBUTTONS), "6", false);
    ASSERT_EQ(DevEventHttpMaxButtons(), 6u);
    ASSERT_EQ(Status(Http("<userchanged><username>u</username></userchanged>")), "fail") << "no object yet";
    ASSERT_EQ(Status(Http("<interfaceopen/>")), "success");
    ASSERT_NE(DevGetDeviceEventHttp(), nullptr);
    EXPECT_EQ(Status(Http("<userchanged><username>u</username></userchanged>")), "success");
    EXPECT_EQ(Status(Http("<nosuchcommand/>")), "fail");
    EXPECT_EQ(Status(Http("<monitorend/>")), "success");
    // A second open is refused and ends the object, as the device-event entry does.
    EXPECT_EQ(Status(Http("<interfaceopen/>")), "fail");
    EXPECT_EQ(DevGetDeviceEventHttp(), nullptr);
}

TEST_F(DevEventHttp, TheSettingMinusOneFallsBackToTheTransportDefault)
{
    g_poscfg->Set(uint32_t(kDevCfgSection), uint32_t(DEV_CFG_FORCEMAXBUTTONS), "-1", false);
    // No model configuration here: the all-ones value, which the transport turns into 9.
    EXPECT_EQ(DevEventHttpMaxButtons(), 0xFFFFFFFFu);
}

} // namespace
