// A button press end to end, with the stand-in scanner service and an application's client as separate processes:
// a USB scanner of the filters gets legacy button monitoring in the service through the model's library, the
// library reports a press, and that gives one event record, one program start and one
// "button" callback in the client.
#include "os_cosmonitor_fixture.h"

#include <chrono>
#include <thread>

#include "os_test_deviceevent.h"
#include "os_test_wait.h"

namespace {

using vtxmonitor::FilterText;
using vtxmonitor::Occurrences;
using vtxtest::WaitFor;

class Press : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        setenv("VTX_FORCEPROBE", "1", 1);
        // The stand-in service reports root as the desktop user: the root-owned buttons files' programs run so.
        setenv("VTX_TEST_QESDESKTOPUSER", "root", 1);
        MonitorTest::SetUp();
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig(), true);
        // Legacy button monitoring: the library's configuration names no HTTP events.
        ASSERT_FALSE(vtxtest::InstallDeviceEvent("vtx_alpha", false).empty());
        vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "4711"));
        m_program = vtxmonitor::PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + m_program + ")\" && cp " + vtxtest::BuildDir() +
                                "/tests/qescannerservice " + m_program));
        m_events = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, "vtx_alpha");
        const std::string buttons =
            vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, "vtx_alpha");
        vtxtest::WriteText("/tmp/press.sh", "#!/bin/sh\nid -un >> /tmp/press.count\n");
        ASSERT_TRUE(vtxtest::Sh("chmod 755 /tmp/press.sh && rm -f /tmp/press.count /tmp/qesstate.txt && mkdir -p "
                                "\"$(dirname " +
                                buttons + ")\""));
        vtxtest::WriteText(buttons, "<buttons>\n<button>\n<buttonnumber>3</buttonnumber>\n<program>/tmp/press.sh"
                                    "</program>\n<owner>any</owner>\n<papersource>adf</papersource>\n</button>\n"
                                    "</buttons>\n");
    }
    void TearDown() override
    {
        MonitorTest::TearDown();
        for (const char* name : {"VTX_FORCEPROBE", "VTX_MONITORMASK", "VTX_TEST_QESUSB", "VTX_TEST_QESPRESS",
                                 "VTX_TEST_QESSTATE", "VTX_TEST_QESDESKTOPUSER"})
            unsetenv(name);
    }
    std::string m_program;
    std::string m_events;
    vtxmonitor::Callbacks m_callbacks;
};

TEST_F(Press, OnePressGivesOneRecordOneProgramStartAndOneClientCallback)
{
    setenv("VTX_MONITORMASK", "8", 1); // the stand-in plays the USB watcher
    setenv("VTX_TEST_QESUSB", "1209:0001:4711:vtx_alpha", 1);
    setenv("VTX_TEST_QESPRESS", "/tmp/press.request", 1);
    setenv("VTX_TEST_QESSTATE", "/tmp/qesstate.txt", 1);
    vtxtest::Peer service;
    ASSERT_TRUE(service.Start({"/usr/bin/env", "VTX_LEXTSTASQESCANNERSERVICE=1", m_program}));
    ASSERT_TRUE(WaitFor([&] { return vtxmonitor::Exists(List("online")); }));

    COsMonitor client(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test", vtxmonitor::Callbacks::Record, &m_callbacks,
                      false, nullptr, 0, true, false);
    ASSERT_TRUE(client.MonitorStart(false));
    const auto registered = [] {
        for (const std::string& record : vtxtest::DeviceEventRequests("vtx_alpha"))
            if (record.find("<callbackname>connectionchange</callbackname>") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(registered)) << testing::PrintToString(vtxtest::DeviceEventCommands("vtx_alpha"));
    // Monitoring runs: the service's marker reaches the client.
    ASSERT_TRUE(WaitFor([&] { return m_callbacks.Count("<event>monitoring</event>") >= 1; })) << m_callbacks.All();

    vtxtest::WriteText("/tmp/press.request.new", "buttonevent\n\t<button>3</button>\n");
    ASSERT_TRUE(vtxtest::Sh("mv /tmp/press.request.new /tmp/press.request"));
    ASSERT_TRUE(WaitFor([] { return vtxtest::ReadText("/tmp/qesstate.txt").find("press") != std::string::npos; }));
    ASSERT_NE(vtxtest::ReadText("/tmp/qesstate.txt").find("pressed"), std::string::npos)
        << vtxtest::ReadText("/tmp/qesstate.txt");

    const std::string record = vtxtest::ReadText(m_events);
    EXPECT_NE(record.find("\"Event\":\"3\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"EventSeqNum\":\"1\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"program\":\"/tmp/press.sh\""), std::string::npos) << record;
    ASSERT_TRUE(WaitFor([] { return !vtxtest::ReadText("/tmp/press.count").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return m_callbacks.Count("<event>button</event>") >= 1; })) << m_callbacks.All();
    // A second start or a second callback would show up within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Occurrences(vtxtest::ReadText("/tmp/press.count"), "\n"), 1u) << vtxtest::ReadText("/tmp/press.count");
    EXPECT_EQ(m_callbacks.Count("<event>button</event>"), 1u) << m_callbacks.All();
    client.MonitorStop();
}

} // namespace
