// The scanner service's own callbacks: a connected scanner gets button monitoring, a disconnected one loses it,
// and a model set to be ignored gets none.
#include "os_cosmonitor_fixture.h"

#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "runtime/os_base_object.h"

namespace {

constexpr char kDevice[] =
    "<device>\n\t\t<usb>\n\t\t</usb>\n\t\t<wire>usb</wire>\n\t\t<vid>1209</vid>\n\t\t<pid>0001"
    "</pid>\n\t\t<serialnumber>SN0001</serialnumber>\n\t\t<folder>vtx_alpha</folder>\n\t</device>";

class ServiceRouting : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        m_monitor = std::make_unique<COsMonitor>(OS_USBMONITORMODE_DRIVER, nullptr, nullptr, nullptr, nullptr, false,
                                                 nullptr, 0, false, false);
        // The monitor keeps its button-monitoring entries from construction on.
        ASSERT_NE(m_monitor->GetState()->posmonitorcachemgr, nullptr);
    }
    void TearDown() override
    {
        m_monitor.reset();
        MonitorTest::TearDown();
        unsetenv("VTX_FORCEPROBE");
    }
    size_t Caches()
    {
        COsMonitorCacheMgr& mgr = *m_monitor->GetState()->posmonitorcachemgr;
        size_t count = 0;
        for (COsMonitorCache* cache = mgr.GetFirstAndLock(__func__, __FILE__, __LINE__); cache != nullptr;
             cache = mgr.GetNext())
            ++count;
        mgr.Unlock();
        return count;
    }
    int Send(const char* event, const std::string& device = kDevice)
    {
        const std::string text = std::string("<callback>\n\t<event>") + event + "</event>\n" + device + "\n</callback>";
        return COsMonitor::MonitorCallbackLaunchpad(text.c_str(), m_monitor.get());
    }
    std::unique_ptr<COsMonitor> m_monitor;
};

TEST_F(ServiceRouting, ConnectedAndDisconnectedStartAndEndButtonMonitoring)
{
    setenv("VTX_FORCEPROBE", "1", 1);
    EXPECT_EQ(Send("connected"), 0);
    EXPECT_EQ(Caches(), 1u);
    // Events that are not the service's own change nothing.
    EXPECT_EQ(Send("button"), 0);
    EXPECT_EQ(Send("pnpchange"), 0);
    EXPECT_EQ(Caches(), 1u);
    EXPECT_EQ(Send("disconnected"), 0);
    EXPECT_EQ(Caches(), 0u);
}

TEST_F(ServiceRouting, AnIgnoredModelGetsNoButtonMonitoring)
{
    setenv("VTX_FORCEPROBE", "0", 1);
    EXPECT_EQ(Send("connected"), 0);
    EXPECT_EQ(Caches(), 0u);
}

// The level comes from the model's constant ini, named by the folder as the device-list writer wraps it.
TEST_F(ServiceRouting, AModelIgnoredInItsIniGetsNoButtonMonitoring)
{
    unsetenv("VTX_FORCEPROBE");
    const std::string dir = std::string(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, 10)) + "/vtx_alpha/device";
    ASSERT_TRUE(vtxtest::Sh("mkdir -p " + dir));
    vtxtest::WriteText(dir + "/const.ini", "[dsidentity]\nForceProbe=0\n");
    std::string wrapped = kDevice;
    const std::string plain = "<folder>vtx_alpha</folder>";
    wrapped.replace(wrapped.find(plain), plain.size(), "<folder><![CDATA[vtx_alpha]]></folder>");
    for (const std::string& device : {std::string(kDevice), wrapped}) {
        EXPECT_EQ(Send("connected", device), 0);
        EXPECT_EQ(Caches(), 0u) << device;
    }
}

} // namespace
