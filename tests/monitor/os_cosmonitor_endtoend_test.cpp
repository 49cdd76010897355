// The stand-in scanner service and a client as separate processes, with discovery through the real avahi daemon:
// an announced scanner of the filters reaches the client as "connected" and, once withdrawn, as "disconnected";
// an unfiltered one never does; a killed service is noticed by the client within about a second.
#include "os_cosmonitor_fixture.h"

#include <signal.h>

#include <chrono>

#include "os_test_avahi.h"
#include "os_test_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using vtxmonitor::FilterText;
using vtxtest::WaitFor;

// Discovery through the daemon takes longer than the usual wait.
constexpr int kWaitMs = 30000;

class EndToEnd : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        setenv("VTX_FORCEPROBE", "1", 1);
        MonitorTest::SetUp();
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig(), true);
        m_program = vtxmonitor::PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + m_program + ")\" && cp " + vtxtest::BuildDir() +
                                "/tests/qescannerservice " + m_program));
        setenv("VTX_TEST_QESSTATE", "/tmp/qesstate.txt", 1);
        // The client is a driver of the model.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
    }
    void TearDown() override
    {
        MonitorTest::TearDown();
        unsetenv("VTX_MONITORMASK");
        unsetenv("VTX_FORCEPROBE");
    }

    std::string m_program;
    vtxmonitor::Callbacks m_callbacks;
};

TEST_F(EndToEnd, AnAnnouncedFilteredScannerReachesTheClientAndAKilledServiceIsNoticed)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "ether", "0x0001", "4711"));
    setenv("VTX_MONITORMASK", "10", 1); // the service discovers, nothing else
    vtxtest::Peer service;
    ASSERT_TRUE(service.Start({m_program}));
    ASSERT_TRUE(WaitFor([&] { return vtxmonitor::Exists(List("online")); }, kWaitMs));

    COsMonitor client(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test", vtxmonitor::Callbacks::Record, &m_callbacks,
                      false, nullptr, 0, true, false);
    ASSERT_TRUE(client.MonitorStart(false));
    ASSERT_NE(client.GetOnline(), nullptr);
    EXPECT_TRUE(client.GetOnline()->IsOnline());

    const int other = avahi.Publish("Back office", 80, {"vid=1209", "pid=1", "lockportin=5001", "sn=9999"});
    const int front = avahi.Publish("Front desk", 80, {"vid=1209", "pid=1", "lockportin=5001", "sn=4711"});
    ASSERT_GT(other, 0);
    ASSERT_GT(front, 0);
    ASSERT_TRUE(WaitFor([&] { return m_callbacks.Count("<event>connected</event>", "4711") == 1; }, kWaitMs))
        << m_callbacks.All();
    ASSERT_TRUE(avahi.Withdraw(front));
    ASSERT_TRUE(WaitFor([&] { return m_callbacks.Count("<event>disconnected</event>", "4711") == 1; }, kWaitMs))
        << m_callbacks.All();
    EXPECT_EQ(m_callbacks.Count("<event>connected</event>", "4711"), 1u) << m_callbacks.All();
    EXPECT_EQ(m_callbacks.Count("", "9999"), 0u) << m_callbacks.All();

    // Killed: no clean-up runs, yet the client's monitor knows within about a second.
    ASSERT_EQ(::kill(service.Pid(), SIGKILL), 0);
    const auto start = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return !client.GetOnline()->IsOnline(); }, 5000));
    const auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(noticed, 1500) << noticed << " ms";
    client.MonitorStop();
}

} // namespace
