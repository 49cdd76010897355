// List changes delivered to a client while a stand-in scanner service runs: a network scanner that another PC
// owns silences the client until another scanner is added; an owned one is announced with its panel defaults
// and reaches the scanning driver's connection callback.
#include "os_cosmonitor_fixture.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "monitor/os_cosmonitor_impl.h"
#include "os_cosusb.h"
#include "os_cosusbnewpnplist.h"
#include "os_test_netscanner_rest.h"
#include "runtime/os_base_object.h"

namespace {

std::string ScannerList(const char* serial)
{
    return std::string("<devicelist>\n\t<device>\n\t\t<folder>vtx_alpha</folder>\n\t\t<group>models</group>\n"
                       "\t\t<devicetype>adf</devicetype>\n\t\t<qescannerservice>true</"
                       "qescannerservice>\n\t\t<ether>\n\t\t\t<vid>0x1209</vid>\n\t\t\t<pid>0x0001"
                       "</pid>\n\t\t\t<serialnumber>") +
           serial + "</serialnumber>\n\t\t\t<ipv4>127.0.0.6</ipv4>\n\t\t</ether>\n\t</device>\n</devicelist>\n";
}

class ListChanges : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        setenv("VTX_FORCEPROBE", "1", 1);
        MonitorTest::SetUp();
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
        vtxtest::WriteText("/tmp/resolv.conf.lists", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
        ASSERT_EQ(::mount("/tmp/resolv.conf.lists", "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
        const std::string program = vtxmonitor::PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + program + ")\" && cp " + vtxtest::BuildDir() +
                                "/tests/usb_qes_standin " + program + " && chmod 755 " + program));
        ASSERT_TRUE(m_service.Start({program, "-d"}));
        bool running = false;
        for (int i = 0; i < 400 && !running; ++i) {
            running = COsUsb::IsQeScannerServiceRunning(nullptr);
            if (!running)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(running);
        vtxtest::WriteText(COsUsb::GetPcidFilePath(), "0f4c3a1e-5b2d-4c8e-9a7f-3d2e1b0c9a8f\n");
        vtxtest::RestIdentity identity;
        identity.address = "127.0.0.6";
        ASSERT_TRUE(m_scanner.Start("127.0.0.6", identity));
        m_monitor =
            std::make_unique<COsMonitor>(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test",
                                         vtxmonitor::Callbacks::Record, &m_callbacks, false, nullptr, 0, true, false);
        // The watcher as the client's start creates it; its changes are polled by the callback itself.
        m_monitor->GetState()->client.posusbnewpnplist = OS_NEW(COsUsbNewPnpList, m_monitor.get());
        m_monitor->MonitorNewPnpListSetCallback(Connection, this, nullptr);
        m_pnplist = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        ::unlink(vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY).c_str());
        ::unlink(m_pnplist.c_str());
    }
    void TearDown() override
    {
        m_monitor.reset();
        m_scanner.Stop();
        m_service.Stop();
        ::umount("/etc/resolv.conf");
        MonitorTest::TearDown();
        unsetenv("VTX_FORCEPROBE");
    }
    static EOSSTS Connection(void* record)
    {
        auto* const callback = static_cast<OsUsbCallback*>(record);
        auto* const self = static_cast<ListChanges*>(callback->pvArg);
        const std::lock_guard<std::mutex> guard(self->m_mutex);
        EXPECT_EQ(callback->u32Size, 400u);
        EXPECT_EQ(callback->eosusbcallback, OS_USBCALLBACK_CONNECTIONCHANGED);
        self->m_connections.push_back(int(callback->eosusbconnectionevent));
        return OS_STS_SUCCESS;
    }
    std::vector<std::string> Texts() { return m_callbacks.Take(); }
    std::vector<int> Connections()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_connections;
    }

    vtxtest::Peer m_service;
    vtxtest::NetScannerRest m_scanner;
    std::unique_ptr<COsMonitor> m_monitor;
    std::string m_pnplist;
    std::mutex m_mutex;
    vtxmonitor::Callbacks m_callbacks;
    std::vector<int> m_connections;
};

TEST_F(ListChanges, AScannerOwnedElsewhereSilencesTheClientUntilAnotherIsAdded)
{
    vtxtest::RestAnswer forbidden;
    forbidden.status = 403;
    ASSERT_TRUE(m_scanner.SetAnswer("DELETE", "api/scanner/event", forbidden));
    vtxtest::WriteText(m_pnplist, ScannerList("E1"));
    EXPECT_EQ(m_monitor->MonitorNewPnpListRegistercallback(nullptr), OS_STS_SUCCESS);
    EXPECT_TRUE(Texts().empty());
    EXPECT_TRUE(Connections().empty());
    // The registration asked about is this PC's.
    const std::vector<vtxtest::RestRequest> deletes = m_scanner.Requests("DELETE", "api/scanner/event");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].Query("PCID"), "0f4c3a1e-5b2d-4c8e-9a7f-3d2e1b0c9a8f");
    // Event records are not delivered either.
    m_monitor->MonitorNewPnpListRegistercallback(R"({"timestamp":"99999999999","username":"u","Event":"1"})");
    EXPECT_TRUE(Texts().empty());

    // Another scanner, this PC's: announced, with the panel defaults, and the driver is told.
    ASSERT_TRUE(m_scanner.Forget("DELETE", "api/scanner/event"));
    vtxtest::WriteText(m_pnplist, ScannerList("E2"));
    m_monitor->MonitorNewPnpListRegistercallback(nullptr);
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("<callback><event>connected</event><username><![CDATA[", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("<ocpgraphicformat><![CDATA[png]]></ocpgraphicformat><ocpgraphicwidth>64"
                            "</ocpgraphicwidth><ocpgraphicheight>64</ocpgraphicheight><device>"),
              std::string::npos)
        << texts[0];
    EXPECT_NE(texts[0].find("E2"), std::string::npos);
    EXPECT_EQ(Connections(), std::vector<int>{int(OS_USBCONNECTIONEVENT_CONNECTED)});

    // Its removal: "disconnected", and the driver is told.
    vtxtest::WriteText(m_pnplist, "<devicelist>\n</devicelist>\n");
    m_monitor->MonitorNewPnpListRegistercallback(nullptr);
    const std::vector<std::string> removed = Texts();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].rfind("<callback><event>disconnected</event>", 0), 0u) << removed[0];
    EXPECT_EQ(Connections(),
              (std::vector<int>{int(OS_USBCONNECTIONEVENT_CONNECTED), int(OS_USBCONNECTIONEVENT_REMOVED)}));
}

} // namespace

namespace {

TEST_F(ListChanges, PanelValuesOfTheInquiryCannotLeaveTheirElements)
{
    vtxtest::WriteText(vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_INQUIRY),
                       R"({"SystemStatus":{"OCPGraphicFormat":"png]]><x>","OCPGraphicWidth":"<1>"}})");
    vtxtest::WriteText(m_pnplist, ScannerList("E3"));
    m_monitor->MonitorNewPnpListRegistercallback(nullptr);
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("<ocpgraphicformat><![CDATA[png]]__x_]]></ocpgraphicformat><ocpgraphicwidth>_1_"
                            "</ocpgraphicwidth><ocpgraphicheight>64</ocpgraphicheight>"),
              std::string::npos)
        << texts[0];
}

} // namespace

namespace {

TEST_F(ListChanges, ASetUpToolWithoutTheServiceGivesOneUnregister)
{
    // The service has no online file; the scanner-connection tool runs.
    ::unlink(vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE).c_str());
    ASSERT_TRUE(vtxtest::Sh("cp " + vtxtest::BuildDir() + "/tests/usb_qes_standin /tmp/primerkit"));
    vtxtest::Peer tool;
    ASSERT_TRUE(tool.Start({"/tmp/primerkit"}));
    bool running = false;
    for (int i = 0; i < 400 && !running; ++i) {
        running = COsUsb::IsInstallerRunning(1, nullptr);
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(running);
    m_monitor->MonitorNewPnpListRegistercallback(nullptr);
    std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "<callback><event>unregister</event><username><![CDATA[]]></username><reason>install</reason>"
                        "<pid>" +
                            std::to_string(tool.Pid()) + "</pid></callback>");
    m_monitor->MonitorNewPnpListRegistercallback(nullptr);
    EXPECT_TRUE(Texts().empty());
}

} // namespace
