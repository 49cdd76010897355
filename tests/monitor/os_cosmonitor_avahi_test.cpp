// The service monitor with discovery through the real avahi daemon: an announced scanner of the filters is cached
// and listed for its family, an unfiltered one is not, and a withdrawal takes it out again.
#include "os_cosmonitor_fixture.h"

#include "os_test_avahi.h"
#include "os_test_wait.h"

namespace {

using vtxmonitor::FilterText;
using vtxtest::WaitFor;

// Discovery through the daemon takes longer than the usual wait.
constexpr int kWaitMs = 30000;

size_t Cached(COsMonitor& monitor)
{
    size_t count = 0;
    COsDeviceList* const cache = monitor.GetCacheList();
    for (OsUsbFind* record = cache->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = cache->LinkGetNext(record))
        ++count;
    cache->LinkUnlock();
    return count;
}

using ServiceDiscovery = vtxmonitor::MonitorTest;

TEST_F(ServiceDiscovery, AnAnnouncedFilteredScannerIsCachedAndListedUntilWithdrawn)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "ether", "0x0001", "4711"));
    setenv("VTX_MONITORMASK", "10", 1); // discovery alone
    char reply[256] = {};
    COsMonitor monitor(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false, reply, sizeof reply, false,
                       false);
    ASSERT_EQ(monitor.GetMonitorMask(), 2u);
    ASSERT_TRUE(monitor.MonitorStart(false));

    const int other = avahi.Publish("Back office", 80, {"vid=1209", "pid=1", "lockportin=5001", "sn=9999"});
    const int front = avahi.Publish("Front desk", 80, {"vid=1209", "pid=1", "lockportin=5001", "sn=4711"});
    ASSERT_GT(other, 0);
    ASSERT_GT(front, 0);
    const std::string list = List("vtx_alpha.pnp.list");
    ASSERT_TRUE(WaitFor([&] { return vtxtest::ReadText(list).find("4711") != std::string::npos; }, kWaitMs))
        << vtxtest::ReadText(list);
    EXPECT_EQ(Cached(monitor), 1u);
    EXPECT_EQ(vtxtest::ReadText(list).find("9999"), std::string::npos);

    ASSERT_TRUE(avahi.Withdraw(front));
    ASSERT_TRUE(WaitFor([&] { return Cached(monitor) == 0; }, kWaitMs));
    EXPECT_TRUE(WaitFor([&] { return vtxtest::ReadText(list).find("4711") == std::string::npos; }, kWaitMs))
        << vtxtest::ReadText(list);
    monitor.MonitorStop();
}

} // namespace
