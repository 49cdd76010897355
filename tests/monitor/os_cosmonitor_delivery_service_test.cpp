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
    int Send(const char* event)
    {
        const std::string text =
            std::string("<callback>\n\t<event>") + event + "</event>\n" + kDevice + "\n</callback>";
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

} // namespace
