// The stand-in scanner service and a client as separate processes, with discovery through the real avahi daemon:
// an announced scanner of the filters reaches the client as "connected" and, once withdrawn, as "disconnected";
// an unfiltered one never does; a killed service is noticed by the client within about a second.
#include "os_cosmonitor_fixture.h"

#include <signal.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "os_test_avahi.h"

namespace {

using Clock = std::chrono::steady_clock;
using vtxmonitor::FilterText;

bool WaitFor(const std::function<bool()>& condition, int ms = 30000)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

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
    static int Record(const char* xml, void* arg)
    {
        auto* const self = static_cast<EndToEnd*>(arg);
        const std::lock_guard<std::mutex> guard(self->m_mutex);
        self->m_texts.emplace_back(xml);
        return 0;
    }
    size_t Count(const std::string& needle, const std::string& also)
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        size_t count = 0;
        for (const std::string& text : m_texts)
            count += text.find(needle) != std::string::npos && text.find(also) != std::string::npos ? 1 : 0;
        return count;
    }
    std::string Texts()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        std::string all;
        for (const std::string& text : m_texts)
            all += text + "\n";
        return all;
    }

    std::string m_program;
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

TEST_F(EndToEnd, AnAnnouncedFilteredScannerReachesTheClientAndAKilledServiceIsNoticed)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "ether", "0x0001", "4711"));
    setenv("VTX_MONITORMASK", "10", 1); // the service discovers, nothing else
    vtxtest::Peer service;
    ASSERT_TRUE(service.Start({m_program}));
    ASSERT_TRUE(WaitFor([&] { return vtxmonitor::Exists(List("online")); }));

    COsMonitor client(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test", Record, this, false, nullptr, 0, true,
                      false);
    ASSERT_TRUE(client.MonitorStart(false));
    ASSERT_NE(client.GetOnline(), nullptr);
    EXPECT_TRUE(client.GetOnline()->IsOnline());

    const int other = avahi.Publish("Back office", 80, {"vid=1209", "pid=1", "lockportin=5001", "sn=9999"});
    const int front = avahi.Publish("Front desk", 80, {"vid=1209", "pid=1", "lockportin=5001", "sn=4711"});
    ASSERT_GT(other, 0);
    ASSERT_GT(front, 0);
    ASSERT_TRUE(WaitFor([&] { return Count("<event>connected</event>", "4711") == 1; })) << Texts();
    ASSERT_TRUE(avahi.Withdraw(front));
    ASSERT_TRUE(WaitFor([&] { return Count("<event>disconnected</event>", "4711") == 1; })) << Texts();
    EXPECT_EQ(Count("<event>connected</event>", "4711"), 1u) << Texts();
    EXPECT_EQ(Count("", "9999"), 0u) << Texts();

    // Killed: no clean-up runs, yet the client's monitor knows within about a second.
    ASSERT_EQ(::kill(service.Pid(), SIGKILL), 0);
    const auto start = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return !client.GetOnline()->IsOnline(); }, 5000));
    const auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(noticed, 1500) << noticed << " ms";
    client.MonitorStop();
}

} // namespace
