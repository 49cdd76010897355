// How the monitor's pieces meet: the client roles start each watcher once, the service's own callbacks start and
// end button monitoring (also for a known model without a filter), the user reaches every entry, and the
// connection hands its calls on to the monitor.
#include "os_cosmonitor_fixture.h"

#include <algorithm>
#include <chrono>

#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_test_deviceevent.h"
#include "os_test_wait.h"
#include "transport/os_cosusb_impl.h"

namespace {

using vtxmonitor::FilterText;
using vtxtest::WaitFor;

size_t Entries(COsMonitor& monitor)
{
    COsMonitorCacheMgr* const mgr = monitor.GetState()->posmonitorcachemgr;
    if (mgr == nullptr)
        return 0;
    size_t count = 0;
    for (COsMonitorCache* cache = mgr->GetFirstAndLock(__func__, __FILE__, __LINE__); cache != nullptr;
         cache = mgr->GetNext())
        ++count;
    mgr->Unlock();
    return count;
}

OsUsbFind UsbRecord(const char* serial, EOSUSBMONITORACTION action, int32_t pid, const char* folder)
{
    OsUsbFind record{};
    record.eosusbwire = OS_USBWIRE_USB;
    record.lVid = 0x1209;
    record.lPid = pid;
    COsString::SStrCpy(record.szSerialNumber, sizeof record.szSerialNumber, serial);
    COsString::SStrCpy(record.szFolder, sizeof record.szFolder, folder);
    // As the hot-plug watcher reports them: merged with the model's entry, complete.
    COsString::SStrCpy(record.szGroup, sizeof record.szGroup, "models");
    record.bComplete = true;
    record.eosusbmonitoraction = action;
    return record;
}

int Ignore(const char*, void*)
{
    return 0;
}

EOSSTS Connection(OsUsbCallback*)
{
    return OS_STS_SUCCESS;
}

using Wiring = vtxmonitor::MonitorTest;

TEST_F(Wiring, ClientRolesStartEachWatcherOnceAndAfreshAfterAStop)
{
    struct Case
    {
        EOSUSBMONITORMODE mode;
        bool newList;
    } const cases[] = {{OS_USBMONITORMODE_REGISTERCALLBACK, false},
                       {OS_USBMONITORMODE_REGISTERCALLBACK, true},
                       {OS_USBMONITORMODE_DRIVER, true},
                       {OS_USBMONITORMODE_DRIVER, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.newList);
        COsMonitor monitor(c.mode, nullptr, "test", Ignore, nullptr, false, nullptr, 0, c.newList, false);
        const OsMonitorClient& client = monitor.GetState()->client;
        auto watcher = [&]() -> const void* {
            return c.newList ? static_cast<const void*>(client.posusbnewpnplist)
                             : static_cast<const void*>(client.posusbpnplist);
        };
        ASSERT_TRUE(monitor.MonitorStart(false));
        const void* const first = watcher();
        // A driver's connection on the old list has nothing to watch.
        const bool watches = c.newList || c.mode == OS_USBMONITORMODE_REGISTERCALLBACK;
        EXPECT_EQ(first != nullptr, watches);
        ASSERT_TRUE(monitor.MonitorStart(false));
        EXPECT_EQ(watcher(), first);
        // Not the service's process: no program starts from the event files.
        EXPECT_EQ(client.posfileEvents, nullptr);
        monitor.MonitorStop();
        EXPECT_EQ(watcher(), nullptr);
        ASSERT_TRUE(monitor.MonitorStart(false));
        EXPECT_EQ(watcher() != nullptr, watches);
        monitor.MonitorStop();
    }
}

class ServiceWiring : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        setenv("VTX_FORCEPROBE", "1", 1);
        OsServicesProcessInterfaceOpen("<task><interfaceopen><callername>wiring</callername><logging>on</logging>"
                                       "<logginglevel>255</logginglevel></interfaceopen></task>",
                                       false);
        MonitorTest::SetUp();
        // With its monitoring library the model is one the service knows.
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig(), true);
        vtxmonitor::InstallModel("vtx_beta", vtxmonitor::NetworkConfig(), true);
        vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "A1"));
        setenv("VTX_MONITORMASK", "8", 1); // no watchers: the test plays them
        char reply[256] = {};
        m_monitor = std::make_unique<COsMonitor>(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false,
                                                 reply, sizeof reply, false, false);
        ASSERT_TRUE(m_monitor->MonitorStart(false));
    }
    void TearDown() override
    {
        m_monitor->MonitorStop();
        m_monitor.reset();
        MonitorTest::TearDown();
        unsetenv("VTX_FORCEPROBE");
        unsetenv("VTX_MONITORMASK");
    }
    void Usb(const char* serial, EOSUSBMONITORACTION action, int32_t pid = 1, const char* folder = "vtx_alpha")
    {
        OsUsbFind record = UsbRecord(serial, action, pid, folder);
        COsMonitor::CallbackUsbLaunchpad(&record, m_monitor.get());
    }
    std::unique_ptr<COsMonitor> m_monitor;
};

TEST_F(ServiceWiring, AFilteredScannerGetsButtonMonitoringThatEndsWithItAndWithARestart)
{
    ASSERT_NE(m_monitor->GetState()->posmonitorcachemgr, nullptr);
    Usb("A1", OS_USBMONITORACTION_ADDED);
    EXPECT_EQ(Entries(*m_monitor), 1u);
    // Seen again: already cached, no second entry.
    Usb("A1", OS_USBMONITORACTION_ADDED);
    EXPECT_EQ(Entries(*m_monitor), 1u);

    // The user reaches every entry, which records it for the clients.
    m_monitor->MonitorUserChanged("true", "7", "alice");
    EXPECT_EQ(vtxtest::ReadText(vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_USERLIST)),
              "true\n7\nalice");

    Usb("A1", OS_USBMONITORACTION_REMOVED);
    EXPECT_EQ(Entries(*m_monitor), 0u);

    // A start after a stop begins afresh: what was cached and its button monitoring go.
    Usb("A1", OS_USBMONITORACTION_ADDED);
    ASSERT_EQ(Entries(*m_monitor), 1u);
    m_monitor->MonitorStop();
    ASSERT_TRUE(m_monitor->MonitorStart(false));
    EXPECT_EQ(Entries(*m_monitor), 0u);
    EXPECT_EQ(m_monitor->GetCacheList()->LinkIsEmpty(), true);
}

TEST_F(ServiceWiring, AKnownModelWithoutAFilterIsMonitoredUntilItsRemovalWhichCarriesNoMark)
{
    // A model that is installed but has no filter entry (the service primes filters for installed models).
    m_monitor->GetFilterList()->LinkRemoveAll();
    ASSERT_TRUE(m_monitor->FilterAdd(FilterText("vtx_alpha", "usb", "0x0001", "A1").c_str()));
    Usb("B2", OS_USBMONITORACTION_ADDED, 2, "vtx_beta");
    EXPECT_TRUE(m_monitor->GetCacheList()->LinkIsEmpty());
    EXPECT_EQ(Entries(*m_monitor), 1u);
    // Another model's removal leaves it alone.
    Usb("C3", OS_USBMONITORACTION_REMOVED, 3, "vtx_gamma");
    EXPECT_EQ(Entries(*m_monitor), 1u);
    // The watcher reports the removal with a fresh record: no unfiltered mark on it.
    Usb("B2", OS_USBMONITORACTION_REMOVED, 2, "vtx_beta");
    EXPECT_EQ(Entries(*m_monitor), 0u);
}

// A filter entry names one scanner by its serial number: another of the model is not cached and announced, though
// as a known model it still gets button monitoring of its own.
TEST_F(ServiceWiring, AFilterEntryWithASerialNumberAcceptsOnlyThatScanner)
{
    // Loading primes the model's filter with the USB entries of its configuration, which name no serial number:
    // the entry that names one is added afterwards, as a configuration tool sets it.
    const std::string primed = vtxtest::ReadText(Filter("vtx_alpha.filter"));
    EXPECT_EQ(primed.find("A1"), std::string::npos) << primed;
    m_monitor->GetFilterList()->LinkRemoveAll();
    ASSERT_TRUE(m_monitor->FilterAdd(FilterText("vtx_alpha", "usb", "0x0001", "A1").c_str()));
    Usb("B2", OS_USBMONITORACTION_ADDED);
    EXPECT_TRUE(m_monitor->GetCacheList()->LinkIsEmpty());
    EXPECT_EQ(Entries(*m_monitor), 1u);
    Usb("A1", OS_USBMONITORACTION_ADDED);
    OsUsbFind* head = m_monitor->GetCacheList()->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    const std::string serial = head != nullptr ? head->szSerialNumber : "";
    const bool single = head != nullptr && m_monitor->GetCacheList()->LinkGetNext(head) == nullptr;
    m_monitor->GetCacheList()->LinkUnlock();
    EXPECT_EQ(serial, "A1");
    EXPECT_TRUE(single);
    EXPECT_EQ(Entries(*m_monitor), 2u);
    Usb("B2", OS_USBMONITORACTION_REMOVED);
    Usb("A1", OS_USBMONITORACTION_REMOVED);
    EXPECT_EQ(Entries(*m_monitor), 0u);
}

// The same scanner first over Ethernet, then over USB: its button monitoring closes on the worse wire and runs
// again on the better one, through the model's library.
TEST_F(ServiceWiring, ButtonMonitoringMovesToTheBetterWire)
{
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETINITIALIZEBUTTONCHANGINGWIRES, "0", false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETINITIALIZEBUTTONMONITORINGDELAY, "50", false);
    ASSERT_FALSE(vtxtest::InstallDeviceEvent("vtx_alpha", true).empty());
    // Button monitoring waits for the model's button assignments.
    const std::string buttons =
        vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, "vtx_alpha");
    ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + buttons + ")\""));
    vtxtest::WriteText(buttons, "<buttons>\n</buttons>\n");
    m_monitor->GetFilterList()->LinkRemoveAll();
    ASSERT_TRUE(m_monitor->FilterAdd(vtxmonitor::Together({FilterText("vtx_alpha", "ether", "0x0001", "4711"),
                                                           FilterText("vtx_alpha", "usb", "0x0001", "4711")})
                                         .c_str()));
    auto monitorbegins = [](const char* wire) {
        size_t count = 0;
        for (const std::string& record : vtxtest::DeviceEventRequests("vtx_alpha"))
            count += record.find("<monitorbegin>") != std::string::npos &&
                             record.find(std::string("<") + wire + ">") != std::string::npos
                         ? 1
                         : 0;
        return count;
    };
    OsUsbFind ether = UsbRecord("4711", OS_USBMONITORACTION_ADDED, 1, "vtx_alpha");
    ether.eosusbwire = OS_USBWIRE_ETHER;
    COsString::SStrCpy(ether.szIpv4, sizeof ether.szIpv4, "127.0.0.9");
    COsMonitor::CallbackDnsLaunchpad(&ether, m_monitor.get());
    ASSERT_TRUE(WaitFor([&] { return monitorbegins("ether") == 1; }, 20000))
        << testing::PrintToString(vtxtest::DeviceEventCommands("vtx_alpha"));

    Usb("4711", OS_USBMONITORACTION_ADDED);
    ASSERT_TRUE(WaitFor([&] { return monitorbegins("usb") == 1; }, 20000))
        << testing::PrintToString(vtxtest::DeviceEventCommands("vtx_alpha"));
    // The Ethernet monitoring ended and its library copy went before the USB one began.
    const std::vector<std::string> commands = vtxtest::DeviceEventCommands("vtx_alpha");
    const auto at = [&](const std::string& name, size_t from) {
        return std::find(commands.begin() + long(from), commands.end(), name) - commands.begin();
    };
    const size_t first = size_t(at("monitorbegin", 0));
    const size_t end = size_t(at("monitorend", first));
    const size_t close = size_t(at("interfaceclose", end));
    const size_t unloaded = size_t(at("unloaded", close));
    const size_t second = size_t(at("monitorbegin", first + 1));
    EXPECT_LT(first, end);
    EXPECT_LT(unloaded, second) << testing::PrintToString(commands);
    EXPECT_LT(second, commands.size()) << testing::PrintToString(commands);
    // Both records stay cached, USB first: the Ethernet one is the fallback.
    OsUsbFind* head = m_monitor->GetCacheList()->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    const EOSUSBWIRE headWire = head != nullptr ? head->eosusbwire : OS_USBWIRE_UNDEFINED;
    const OsUsbFind* next = head != nullptr ? m_monitor->GetCacheList()->LinkGetNext(head) : nullptr;
    const EOSUSBWIRE nextWire = next != nullptr ? next->eosusbwire : OS_USBWIRE_UNDEFINED;
    m_monitor->GetCacheList()->LinkUnlock();
    EXPECT_EQ(headWire, OS_USBWIRE_USB);
    EXPECT_EQ(nextWire, OS_USBWIRE_ETHER);
}

TEST_F(Wiring, TheConnectionHandsItsMonitorCallsOn)
{
    // The scanning driver's connection on the new lists: its connection callback reaches the monitor.
    {
        COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
        COsMonitor* const monitor = usb.GetImpl()->Monitor();
        ASSERT_NE(monitor, nullptr);
        int argument = 0;
        ASSERT_EQ(usb.RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, Connection, &argument),
                  OS_STS_SUCCESS);
        const OsMonitorClient& client = monitor->GetState()->client;
        EXPECT_EQ(reinterpret_cast<void*>(client.pfnConnection), reinterpret_cast<void*>(Connection));
        EXPECT_EQ(client.pvConnectionArg, &argument);
        EXPECT_EQ(client.posusbConnection, &usb);
    }
    // A configuration tool's set-up reaches the filter code: an empty one removes the model's filter.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
    vtxtest::WriteText(Filter("vtx_alpha.filter"), FilterText("vtx_alpha", "usb", "0x0001", "A1"));
    {
        const std::string filter = FilterText("vtx_alpha", "usb", "0x0001", "A1");
        COsUsb tool(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_CONFIGURE, filter.c_str());
        EXPECT_EQ(tool.MonitorConfigureSet("", "", "", nullptr, nullptr, nullptr), OS_STS_SUCCESS);
        EXPECT_FALSE(vtxmonitor::Exists(Filter("vtx_alpha.filter")));
    }
    COsUsb plain;
    EXPECT_EQ(plain.MonitorConfigureSet("", "", "", nullptr, nullptr, nullptr), OS_STS_FAIL);
    // A snapshot is walked through the connection under its lock.
    COsDeviceList snapshot;
    const OsUsbFind record = UsbRecord("A1", OS_USBMONITORACTION_ADDED, 1, "vtx_alpha");
    ASSERT_TRUE(snapshot.LinkCreate(&record));
    OsUsbFind* const first = plain.MonitorLinkGetFirstAndLock(__func__, __FILE__, __LINE__, &snapshot);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->szSerialNumber, "A1");
    EXPECT_EQ(plain.MonitorLinkGetNext(&snapshot, first), nullptr);
    plain.MonitorLinkUnlock(&snapshot);
    EXPECT_EQ(plain.MonitorLinkGetFirstAndLock(__func__, __FILE__, __LINE__, nullptr), nullptr);
    EXPECT_EQ(plain.MonitorLinkGetNext(&snapshot, nullptr), nullptr);
}

} // namespace
