// The service stand-in and a client as separate processes: the client sees the service online, the service
// reopens when the filters change, and a killed service is noticed at once.
#include "os_cosmonitor_fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>

#include "os_cosmonitoronline.h"
#include "os_cosusb.h"
#include "os_test_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using vtxmonitor::FilterText;
using vtxtest::WaitFor;

class ServiceProcess : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // With its monitoring library the model is known to keep its files in the local folder.
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig(), true);
        m_program = vtxmonitor::PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + m_program + ")\" && cp " + vtxtest::BuildDir() +
                                "/tests/qescannerservice " + m_program));
        setenv("VTX_TEST_QESSTATE", m_state.c_str(), 1);
        setenv("VTX_MONITORMASK", "8", 1); // no watchers: the test is about the service's files
        setenv("VTX_FORCEPROBE", "1", 1);  // scanners through the service's lists
    }
    size_t Openings() const { return vtxmonitor::Occurrences(vtxtest::ReadText(m_state), "open "); }

    std::string m_program;
    std::string m_state = "/tmp/qesstate.txt";
};

TEST_F(ServiceProcess, ClientsSeeTheServiceAndItsRestartsAndNoticeItsDeath)
{
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "A1"));
    vtxtest::Peer service;
    ASSERT_TRUE(service.Start({m_program}));
    const std::string online = List("online");
    ASSERT_TRUE(WaitFor([&] { return vtxmonitor::Exists(online) && Openings() == 1; }));
    EXPECT_NE(vtxtest::ReadText(m_state).find("<status>success</status>"), std::string::npos)
        << vtxtest::ReadText(m_state);
    ASSERT_TRUE(WaitFor([] { return COsUsb::IsQeScannerServiceRunning(); }));
    // The service reported the user to its monitor; the lock test of the client passes too.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEQESTESTONLINE, "3", false);
    COsMonitorOnline client(OS_USBMONITORMODE_REGISTERCALLBACK);
    EXPECT_TRUE(client.IsOnline());

    // A new filter: the service goes down for a second and comes back with it.
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "A2"));
    ASSERT_TRUE(WaitFor([&] { return !vtxmonitor::Exists(online); }));
    ASSERT_TRUE(WaitFor([&] { return vtxmonitor::Exists(online) && Openings() == 2; }));
    EXPECT_TRUE(client.IsOnline());

    // Killed: no clean-up runs, the file stays, yet the client knows at once.
    ASSERT_EQ(::kill(service.Pid(), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return !COsUsb::IsQeScannerServiceRunning(); }));
    EXPECT_TRUE(vtxmonitor::Exists(online));
    const auto start = Clock::now();
    EXPECT_FALSE(client.IsOnline());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(ServiceProcess, AStoppedServiceCleansUpItsFiles)
{
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "A1"));
    vtxtest::Peer service;
    ASSERT_TRUE(service.Start({m_program}));
    ASSERT_TRUE(WaitFor([&] { return vtxmonitor::Exists(List("online")) && Openings() == 1; }));
    ASSERT_EQ(::kill(service.Pid(), SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return vtxtest::ReadText(m_state).find("closed") != std::string::npos; }));
    EXPECT_FALSE(vtxmonitor::Exists(List("online")));
    EXPECT_FALSE(vtxmonitor::Exists(List("vtx_alpha.pnp.list")));
}

} // namespace
