// The udev monitor against the real udevadm: simulated scanners attached at start and plugged in and out later
// reach the callback and "usb.list".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_coslinuxudevadm.h"
#include "os_services.h"
#include "os_test_process.h"
#include "os_test_usbscanner.h"
#include "os_usbvm_rig.h"

namespace {

// Both configured models carry this vendor id, so only the product id tells them apart.
constexpr int32_t kVid = OS_BUILD_USB_VENDOR_ID;

// One callback report, copied into strings of its own so that a test can look at it after the
// callback has returned.
struct Event
{
    EOSUSBMONITORACTION action;
    int32_t pid;
    std::string serial;
    std::string folder;
};

// The folder stays out of the comparison: an expected {ADDED, 1, "US100", ""} equals a report
// whose folder is "vtx_alpha". Tests that care about the folder check it on its own.
bool operator==(const Event& a, const Event& b)
{
    return a.action == b.action && a.pid == b.pid && a.serial == b.serial;
}

// Gives readable failure messages through PrintToString and the EXPECT macros: an added unit of
// product 1 prints as "+1:US100", a removed one as "-1:US100".
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << (e.action == OS_USBMONITORACTION_ADDED     ? "+"
                   : e.action == OS_USBMONITORACTION_REMOVED ? "-"
                                                             : "?")
               << e.pid << ":" << e.serial;
}

// The test thread plugs units in and out while the monitor calls Callback, which appends to
// m_events under m_mutex and wakes WaitEvents. Three views are then compared: the events, the
// found list and the text of "usb.list". The configuration list is only input and decides which
// units are known.
class UdevadmMonitor : public testing::Test
{
protected:
    void SetUp() override
    {
        // Services come up before the lists are made, the reverse of the order in TearDown.
        OsServicesStart(nullptr, false, nullptr);
        m_configList = std::make_unique<COsDeviceList>();
        m_foundList = std::make_unique<COsDeviceList>();
        // A static flag that outlives the fixture's lists, so TearDown clears it again for the
        // next test.
        COsDeviceList::s_blOsDeviceListUpdateFileArmed = true;
        for (int32_t pid : {1, 2}) {
            OsUsbFind entry{};
            entry.eosusbwire = OS_USBWIRE_USB;
            entry.lVid = kVid;
            entry.lPid = pid;
            entry.bComplete = true;
            std::strcpy(entry.szGroup, "models");
            std::strcpy(entry.szModelName, pid == 1 ? "Vantrel Alpha" : "Vantrel Beta");
            std::strcpy(entry.szFolder, pid == 1 ? "vtx_alpha" : "vtx_beta");
            m_configList->LinkCreate(&entry);
            // Each model is linked once for USB and once for the network wire, four LinkCreate
            // calls in all, so a start on either wire has entries to look at.
            entry.eosusbwire = OS_USBWIRE_ETHER;
            m_configList->LinkCreate(&entry);
        }
    }

    void TearDown() override
    {
        // The monitor holds plain pointers to both lists and to this fixture, so it has to go
        // while they still exist.
        m_monitor.reset();
        // The lists' memory is tracked: they go before the services stop.
        m_configList.reset();
        m_foundList.reset();
        COsDeviceList::s_blOsDeviceListUpdateFileArmed = false;
        OsServicesStop();
    }

    // The presence monitor's callback looks into the device configuration too: it must not be called with that
    // list locked.
    static void Callback(OsUsbFind* record, void* argument)
    {
        auto* const self = static_cast<UdevadmMonitor*>(argument);
        // The result is not used. The call is here to take the configuration list's lock from
        // inside the callback, and the unlock below gives it back.
        self->m_configList->FindAndLock("test", __FILE__, __LINE__, record, false, false);
        self->m_configList->LinkUnlock();
        // Later reports arrive while the test thread sleeps in WaitEvents, so they come from
        // another thread and the vector needs the mutex.
        std::lock_guard guard(self->m_mutex);
        self->m_events.push_back({record->eosusbmonitoraction, record->lPid, record->szSerialNumber, record->szFolder});
        self->m_changed.notify_all();
    }

    bool Start(EOSUSBWIRE wire = OS_USBWIRE_USB)
    {
        m_monitor = std::make_unique<COsLinuxUdevadm>(m_configList.get());
        return m_monitor->MonitorStart(wire, m_foundList.get(), Callback, this);
    }

    // The count is the total since the test began, not the number of new events: with two reports
    // from the start, WaitEvents(3) waits for one more. Events that came before the call count
    // too, so none is missed. False means the time ran out.
    bool WaitEvents(size_t count, int ms = 20000)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_events.size() >= count; });
    }

    // Returns a copy made under the lock, so a test can sort or index it while the callback goes
    // on appending.
    std::vector<Event> Events()
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

    // The list stays locked from the first record to the LinkUnlock after the loop, which also
    // runs when the list is empty. The serials are copied out before that.
    std::vector<std::string> FoundSerials()
    {
        std::vector<std::string> serials;
        for (OsUsbFind* r = m_foundList->LinkGetFirstAndLock("test", __FILE__, __LINE__, true); r != nullptr;
             r = m_foundList->LinkGetNext(r))
            serials.push_back(r->szSerialNumber);
        m_foundList->LinkUnlock();
        return serials;
    }

    // Reads the file afresh on each call, so a test sees its present state. A file that cannot be
    // opened gives an empty text.
    static std::string UsbList()
    {
        char folder[512] = {};
        COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
        std::ifstream file(std::string(folder) + "/usb.list");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::unique_ptr<COsDeviceList> m_configList;
    std::unique_ptr<COsDeviceList> m_foundList;
    std::unique_ptr<COsLinuxUdevadm> m_monitor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

TEST_F(UdevadmMonitor, EveryAttachedUnitIsReportedAndHotPlugFollows)
{
    vtxtest::UsbScanner first;
    vtxtest::UsbScanner second;
    ASSERT_TRUE(first.Start({.pid = 1, .serial = "US100"}));
    // Two units attached at the same time need a simulated controller each, hence the explicit one
    // here.
    ASSERT_TRUE(second.Start({.udc = "dummy_udc.1", .pid = 1, .serial = "US200"}));
    // With udev finished before the start, both units are there for the scan at start to find.
    ASSERT_TRUE(vtxtest::UdevSettle());

    ASSERT_TRUE(Start());
    // Both units of the model, on the caller's thread, before MonitorStart returned.
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 2u);
    // The scan may meet the units in either order, so they are sorted by serial before being
    // compared by index.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.serial < b.serial; });
    EXPECT_EQ(events[0], (Event{OS_USBMONITORACTION_ADDED, 1, "US100", ""}));
    EXPECT_EQ(events[1], (Event{OS_USBMONITORACTION_ADDED, 1, "US200", ""}));
    EXPECT_EQ(events[0].folder, "vtx_alpha");
    EXPECT_NE(UsbList().find("US100"), std::string::npos) << UsbList();
    EXPECT_NE(UsbList().find("US200"), std::string::npos);
    // The shared entry keeps no serial number, so that every unit still matches it.
    for (OsUsbFind* r = m_configList->LinkGetFirstAndLock("test", __FILE__, __LINE__, true); r != nullptr;
         r = m_configList->LinkGetNext(r))
        EXPECT_STREQ(r->szSerialNumber, "");
    m_configList->LinkUnlock();

    ASSERT_TRUE(second.Unplug());
    ASSERT_TRUE(WaitEvents(3));
    // Index 2 is the first event after the two from the start. The removal still has to carry the
    // product id and serial of the unit that is gone.
    EXPECT_EQ(Events()[2], (Event{OS_USBMONITORACTION_REMOVED, 1, "US200", ""}));
    EXPECT_EQ(FoundSerials(), std::vector<std::string>{"US100"});
    EXPECT_EQ(UsbList().find("US200"), std::string::npos) << UsbList();

    // A device that the configuration does not know passes unreported; the next known one arrives.
    second.Stop();
    vtxtest::UsbScanner unknown;
    // This takes over the controller that the second unit has just given up. Product 9 is in no
    // configuration entry.
    ASSERT_TRUE(unknown.Start({.udc = "dummy_udc.1", .pid = 9, .serial = "X9"}));
    unknown.Stop();
    vtxtest::UsbScanner beta;
    ASSERT_TRUE(beta.Start({.udc = "dummy_udc.1", .pid = 2, .serial = "US300"}));
    // The known unit serves as a marker: it is plugged in after the unknown one, so once it is
    // reported the count of exactly four shows that product 9 was passed over.
    ASSERT_TRUE(WaitEvents(4));
    events = Events();
    ASSERT_EQ(events.size(), 4u) << testing::PrintToString(events);
    EXPECT_EQ(events[3], (Event{OS_USBMONITORACTION_ADDED, 2, "US300", ""}));
    EXPECT_EQ(events[3].folder, "vtx_beta");
    EXPECT_NE(UsbList().find("US300"), std::string::npos);
}

// udev reports the attached unit too, as it does for one that arrives while the scan at start runs: the found list
// and "usb.list" hold it once, and its removal takes it out of both.
TEST_F(UdevadmMonitor, AUnitSeenByTheScanAndByUdevIsListedOnceUntilItsRemoval)
{
    vtxtest::UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.pid = 1, .serial = "US600"}));
    ASSERT_TRUE(vtxtest::UdevSettle());
    // The real udevadm, after a block of its own for the unit.
    ASSERT_EQ(std::system("cp /usr/bin/udevadm /tmp/udevadm.real"), 0);
    // The script prints one made-up event block for the attached unit, then becomes the real tool
    // with the same arguments. It runs the copy in /tmp because the mount below hides the original
    // path, where the script would only start itself again.
    std::ofstream("/tmp/udevadm.first")
        << "#!/bin/sh\nprintf 'UDEV  [1.0] bind /devices/platform/dummy_hcd.0/usb1/1-1 (usb)\\nDEVTYPE=usb_device\\n"
           "PRODUCT=1209/1/100\\nID_SERIAL_SHORT=US600\\n\\n'\nexec /tmp/udevadm.real \"$@\"\n";
    ::chmod("/tmp/udevadm.first", 0755);
    ASSERT_EQ(std::system("mount --bind /tmp/udevadm.first /usr/bin/udevadm"), 0);
    ASSERT_TRUE(Start());
    // One report comes from the scan and one from the script's block. The callback therefore runs
    // twice for the unit, while the found list must hold it once.
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(FoundSerials(), std::vector<std::string>{"US600"});
    ASSERT_TRUE(scanner.Unplug());
    ASSERT_TRUE(WaitEvents(3));
    EXPECT_EQ(Events().back(), (Event{OS_USBMONITORACTION_REMOVED, 1, "US600", ""}));
    EXPECT_TRUE(FoundSerials().empty()) << testing::PrintToString(FoundSerials());
    EXPECT_EQ(UsbList().find("US600"), std::string::npos) << UsbList();
    m_monitor.reset();
    (void)std::system("umount /usr/bin/udevadm");
}

TEST_F(UdevadmMonitor, AnOverlongLineDoesNotEndTheMonitoring)
{
    // A udev rule that tags every USB device six times with long names, so that its events carry a TAGS line of
    // more than 1,200 characters.
    ::mkdir("/run/udev/rules.d", 0755);
    std::string rule = "SUBSYSTEM==\"usb\"";
    // Six tags of 200 characters give 1,200 before the separators are counted.
    for (char c : std::string("abcdef"))
        rule += ", TAG+=\"" + std::string(200, c) + "\"";
    std::ofstream("/run/udev/rules.d/99-vtx-long.rules") << rule << "\n";
    ASSERT_EQ(std::system("udevadm control --reload"), 0);
    // The monitor starts before the unit is plugged in, so the unit is learned from udev's event
    // with the long line and not from the scan.
    ASSERT_TRUE(Start());
    vtxtest::UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.pid = 1, .serial = "US400"}));
    const std::string properties = vtxtest::Output("udevadm info --query=property --path=" + scanner.SysfsPath());
    // The leading line break ties the match to the start of a line, so a property whose name
    // merely ends in "TAGS" is not taken.
    const size_t tags = properties.find("\nTAGS=");
    ASSERT_NE(tags, std::string::npos) << properties;
    // Searching from tags + 1 skips the line break that was just matched. The difference is then
    // the length of the TAGS line plus one, at least 1,200 here if the rule was applied.
    ASSERT_GT(properties.find('\n', tags + 1) - tags, 1100u) << "the rule is in force";
    ASSERT_TRUE(WaitEvents(1));
    ASSERT_TRUE(scanner.Unplug());
    // The removal comes after the long line in the same stream, so its arrival shows that reading
    // went on.
    ASSERT_TRUE(WaitEvents(2));
    EXPECT_EQ(Events()[1], (Event{OS_USBMONITORACTION_REMOVED, 1, "US400", ""}));
}

TEST_F(UdevadmMonitor, AnotherWireStartsWatchingWithoutAReportAndStopsPromptly)
{
    vtxtest::UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.pid = 1, .serial = "US500"}));
    ASSERT_TRUE(vtxtest::UdevSettle());
    ASSERT_TRUE(Start(OS_USBWIRE_ETHER));
    // A USB unit is attached and configured, yet a start on the network wire must not report it.
    EXPECT_TRUE(Events().empty());
    const auto start = std::chrono::steady_clock::now();
    m_monitor->MonitorStop();
    // No device event comes to wake the watcher, so the stop has to end it by itself within the
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    m_monitor->MonitorStop(); // a second stop finds nothing to do

    COsLinuxUdevadm without(nullptr);
    EXPECT_FALSE(without.MonitorStart(OS_USBWIRE_USB, m_foundList.get(), Callback, this))
        << "no configuration to match";
}

} // namespace
