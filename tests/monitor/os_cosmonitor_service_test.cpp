// The scanner service's monitor: its mask of watchers, the cache in wire order with the family list files, and a
// start after a stop.
#include "os_cosmonitor_fixture.h"

#include <atomic>
#include <vector>

#include "monitor/os_cosmonitor_impl.h"
#include "os_cosdnsresolver.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "os_cosusbprobe.h"

namespace {

using vtxmonitor::FilterText;

// The scanner of the filters, as a watcher reports it.
OsUsbFind Found(EOSUSBWIRE wire, int32_t pid, const char* serial, EOSUSBMONITORACTION action)
{
    OsUsbFind record{};
    record.eosusbwire = wire;
    record.lVid = 0x1209;
    record.lPid = pid;
    std::snprintf(record.szSerialNumber, sizeof record.szSerialNumber, "%s", serial);
    std::snprintf(record.szFolder, sizeof record.szFolder, "vtx_alpha");
    record.eosusbmonitoraction = action;
    record.bComplete = true;
    return record;
}

std::vector<EOSUSBWIRE> Wires(COsDeviceList* list)
{
    std::vector<EOSUSBWIRE> wires;
    for (OsUsbFind* record = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = list->LinkGetNext(record))
        wires.push_back(record->eosusbwire);
    list->LinkUnlock();
    return wires;
}

class Service : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
    }
    void TearDown() override
    {
        m_monitor.reset();
        MonitorTest::TearDown();
    }
    // A service monitor over the filter given; the mask from VTX_MONITORMASK when set.
    COsMonitor& Start(const std::string& filter, const char* mask)
    {
        vtxtest::WriteText(Filter("vtx_alpha.filter"), filter);
        if (mask != nullptr)
            setenv("VTX_MONITORMASK", mask, 1);
        else
            unsetenv("VTX_MONITORMASK");
        m_monitor.reset();
        m_monitor = std::make_unique<COsMonitor>(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false,
                                                 m_reply, sizeof m_reply, false, false);
        return *m_monitor;
    }

    char m_reply[256] = {};
    std::unique_ptr<COsMonitor> m_monitor;
};

TEST_F(Service, TheMaskFollowsTheVariableTheSettingAndTheFilters)
{
    const std::string ether = FilterText("vtx_alpha", "ether", "0x0001", "E1");
    const std::string usb = FilterText("vtx_alpha", "usb", "0x0001", "U1");
    // "9": the forced bit goes and USB alone stays, whatever the filters hold.
    EXPECT_EQ(Start(ether, "9").GetMonitorMask(), 1u);
    EXPECT_EQ(s_u32ForceMonitorMask, 1u);
    // "0x9" is no decimal number: the setting decides, "-1" on a desktop being 7; without a network filter the
    // discovery bit goes, and without a static entry there is no poller.
    EXPECT_EQ(Start(usb, "0x9").GetMonitorMask(), 5u);
    EXPECT_EQ(m_monitor->GetState()->watchers.posthreadStaticip, nullptr);
    EXPECT_EQ(Start(ether, nullptr).GetMonitorMask(), 7u);
    // A static entry and an ether entry that needs no discovery: the poller, no discovery.
    const std::string both = vtxmonitor::Together(
        {FilterText("vtx_alpha", "staticip", "0x0001", "", "\t\t\t<ipdns>127.0.0.9</ipdns>\n"),
         FilterText("vtx_alpha", "ether", "0x0001", "E1", "\t\t\t<mdnsneeded>false</mdnsneeded>\n")});
    EXPECT_EQ(Start(both, nullptr).GetMonitorMask(), 5u);
    EXPECT_NE(m_monitor->GetState()->watchers.posthreadStaticip, nullptr);
    // No installed model can use the network: USB only.
    vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::UsbOnlyConfig());
    EXPECT_EQ(Start(ether, "7").GetMonitorMask(), 1u);
}

TEST_F(Service, TheCacheKeepsWireOrderAndWritesTheFamilyList)
{
    const std::string filter = vtxmonitor::Together({FilterText("vtx_alpha", "usb", "0x0001", ""),
                                                     FilterText("vtx_alpha", "ether", "0x0001", ""),
                                                     FilterText("vtx_alpha", "staticip", "0x0001", "")});
    COsMonitor& monitor = Start(filter, "8"); // forced to no watchers: the test is the watcher
    ASSERT_TRUE(monitor.MonitorStart(false));
    EXPECT_TRUE(COsFile::Exists(List("online").c_str()));

    OsUsbFind ether = Found(OS_USBWIRE_ETHER, 1, "S9", OS_USBMONITORACTION_ADDED);
    std::snprintf(ether.szIpv4, sizeof ether.szIpv4, "127.0.0.7");
    monitor.CallbackDns(&ether);
    OsUsbFind staticip = Found(OS_USBWIRE_STATICIP, 1, "S9", OS_USBMONITORACTION_ADDED);
    monitor.CallbackDns(&staticip);
    OsUsbFind usb = Found(OS_USBWIRE_USB, 1, "S9", OS_USBMONITORACTION_ADDED);
    monitor.CallbackUsb(&usb);
    EXPECT_EQ(Wires(monitor.GetCacheList()),
              (std::vector<EOSUSBWIRE>{OS_USBWIRE_USB, OS_USBWIRE_ETHER, OS_USBWIRE_STATICIP}));
    const std::string list = vtxtest::ReadText(List("vtx_alpha.pnp.list"));
    EXPECT_NE(list.find("S9"), std::string::npos) << list;
    EXPECT_GT(list.size(), 50u);

    // Seen again: nothing new. Another model's scanner matches no filter and is not cached.
    monitor.CallbackDns(&ether);
    OsUsbFind other = Found(OS_USBWIRE_ETHER, 2, "S8", OS_USBMONITORACTION_ADDED);
    monitor.CallbackDns(&other);
    EXPECT_EQ(Wires(monitor.GetCacheList()).size(), 3u);
    // A removed network scanner that is not cached changes nothing; a cached one goes.
    other.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    monitor.CallbackDns(&other);
    ether.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    monitor.CallbackDns(&ether);
    usb.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    monitor.CallbackUsb(&usb);
    EXPECT_EQ(Wires(monitor.GetCacheList()), (std::vector<EOSUSBWIRE>{OS_USBWIRE_STATICIP}));
    // The service's own view of the filters over USB is the filter list.
    COsDeviceList* snapshot = monitor.MonitorGetSnapshot(true, false, OS_USBWIRE_USB);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(Wires(snapshot).size(), 3u);
    delete snapshot;
    monitor.CacheRefresh();
    EXPECT_EQ(Wires(monitor.GetCacheList()), (std::vector<EOSUSBWIRE>{OS_USBWIRE_STATICIP}));

    monitor.MonitorStop();
    EXPECT_FALSE(COsFile::Exists(List("online").c_str()));
    EXPECT_FALSE(COsFile::Exists(List("vtx_alpha.pnp.list").c_str()));
}

TEST_F(Service, AStartAfterAStopBeginsAfresh)
{
    // Probing off: each poller marks its entries present and ends.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETSTATICIPPROBE, "0", false);
    COsMonitor& monitor =
        Start(FilterText("vtx_alpha", "staticip", "0x0001", "", "\t\t\t<ipdns>127.0.0.9</ipdns>\n"), "12");
    ASSERT_EQ(monitor.GetMonitorMask(), 4u);
    ASSERT_TRUE(monitor.MonitorStart(false));
    OsUsbFind staticip = Found(OS_USBWIRE_STATICIP, 1, "S9", OS_USBMONITORACTION_ADDED);
    monitor.CallbackDns(&staticip);
    EXPECT_EQ(Wires(monitor.GetCacheList()).size(), 1u);
    COsThread* const first = monitor.GetState()->watchers.posthreadStaticip;
    ASSERT_NE(first, nullptr);
    monitor.MonitorStop();
    EXPECT_FALSE(COsFile::Exists(List("online").c_str()));
    // The second start has a new poller running and nothing cached from before, and is online again.
    ASSERT_TRUE(monitor.MonitorStart(false));
    EXPECT_NE(monitor.GetState()->watchers.posthreadStaticip, nullptr);
    EXPECT_EQ(monitor.GetState()->watchers.u32StaticipStarted.load(), 1u);
    EXPECT_TRUE(Wires(monitor.GetCacheList()).empty());
    EXPECT_TRUE(COsFile::Exists(List("online").c_str()));
    monitor.MonitorStop();
}

TEST_F(Service, AKnownScannerWithoutAFilterAtStartIsNotCached)
{
    // The filters name another scanner: the known model's arrival is marked as filterless, and neither cached
    // nor written to a list; its removal changes nothing either.
    COsMonitor& monitor = Start(FilterText("vtx_alpha", "usb", "0x0001", "ONLY"), "9");
    ASSERT_TRUE(monitor.MonitorStart(false));
    OsUsbFind usb = Found(OS_USBWIRE_USB, 1, "OTHER", OS_USBMONITORACTION_ADDED);
    monitor.CallbackUsb(&usb);
    EXPECT_TRUE(usb.bDeviceConfig);
    EXPECT_TRUE(Wires(monitor.GetCacheList()).empty());
    usb.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    monitor.CallbackUsb(&usb);
    EXPECT_TRUE(Wires(monitor.GetCacheList()).empty());
    const std::string list = vtxtest::ReadText(List("vtx_alpha.pnp.list"));
    EXPECT_EQ(list.find("OTHER"), std::string::npos) << list;
    monitor.MonitorStop();
}

TEST_F(Service, WithNoFilterAtAllTheServiceRunsAndIgnoresEveryScanner)
{
    setenv("VTX_MONITORMASK", "9", 1);
    m_monitor = std::make_unique<COsMonitor>(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false,
                                             m_reply, sizeof m_reply, false, false);
    EXPECT_NE(std::string(m_reply).find("<status>notconfigured</status>"), std::string::npos) << m_reply;
    ASSERT_TRUE(m_monitor->MonitorStart(false));
    EXPECT_TRUE(COsFile::Exists(List("online").c_str()));
    for (EOSUSBWIRE wire : {OS_USBWIRE_USB, OS_USBWIRE_ETHER}) {
        OsUsbFind found = Found(wire, 1, "S9", OS_USBMONITORACTION_ADDED);
        if (wire == OS_USBWIRE_USB)
            m_monitor->CallbackUsb(&found);
        else
            m_monitor->CallbackDns(&found);
    }
    EXPECT_TRUE(Wires(m_monitor->GetCacheList()).empty());
    EXPECT_FALSE(COsFile::Exists(List("vtx_alpha.pnp.list").c_str()));
    m_monitor->MonitorStop();
}

// A client's view: the application's callback gets the connected and disconnected texts.
TEST_F(Service, AClientsCallbackGetsConnectedAndDisconnectedTexts)
{
    vtxmonitor::Callbacks received;
    COsMonitor client(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "app", vtxmonitor::Callbacks::Record, &received,
                      false, nullptr, 0, false, false);
    OsUsbFind ether = Found(OS_USBWIRE_ETHER, 1, "S9", OS_USBMONITORACTION_ADDED);
    client.CallbackDns(&ether);
    ether.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    client.CallbackDns(&ether);
    const std::vector<std::string> texts = received.Take();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("<callback>\n\t<event>connected</event>\n", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("<callback>\n\t<event>disconnected</event>\n\t", 0), 0u) << texts[1];
    for (const std::string& text : texts) {
        EXPECT_NE(text.find("S9"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 12), "\n</callback>");
    }
}

} // namespace
