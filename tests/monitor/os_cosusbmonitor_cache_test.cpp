// The hot-plug watcher's reconciliation with an enumeration: arrivals, removals and the usb.list file.
#include "os_cosmonitor_fixture.h"

#include <vector>

#include "monitor/os_cosusbmonitor.h"

namespace {

struct Calls
{
    std::vector<std::pair<EOSUSBMONITORACTION, std::string>> seen;
};

void Record(OsUsbFind* record, void* argument)
{
    static_cast<Calls*>(argument)->seen.emplace_back(record->eosusbmonitoraction, record->szSerialNumber);
}

OsUsbFind Attached(const char* serial)
{
    OsUsbFind record{};
    record.eosusbwire = OS_USBWIRE_USB;
    record.lVid = 0x1209;
    record.lPid = 0x0001;
    std::snprintf(record.szSerialNumber, sizeof record.szSerialNumber, "%s", serial);
    std::snprintf(record.szDeviceFileName, sizeof record.szDeviceFileName, "/dev/bus/usb/001/%s", serial);
    std::snprintf(record.szGroup, sizeof record.szGroup, "models");
    std::snprintf(record.szDeviceType, sizeof record.szDeviceType, "adf");
    return record;
}

using UsbWatcher = vtxmonitor::MonitorTest;

TEST_F(UsbWatcher, ReconcilesTheListWithEachEnumeration)
{
    COsDeviceList::s_blOsDeviceListUpdateFileArmed.store(true);
    COsUsbMonitor watcher(nullptr);
    Calls calls;
    // Not started: the callback is given as MonitorStart would keep it, without udevadm.
    ASSERT_EQ(watcher.CacheGetSnapshot(), nullptr);
    COsDeviceList enumerated;
    const OsUsbFind one = Attached("001");
    enumerated.LinkCreate(&one);

    // The watcher's callback is set through a start whose udevadm may be missing here; its status does not matter.
    watcher.MonitorStart(Record, &calls);
    watcher.MonitorStop();
    calls.seen.clear();

    ASSERT_EQ(watcher.UpdateCache(&enumerated), OS_STS_SUCCESS);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0].first, OS_USBMONITORACTION_ADDED);
    EXPECT_EQ(calls.seen[0].second, "001");
    EXPECT_NE(vtxtest::ReadText(List("usb.list")).find("001"), std::string::npos);
    COsDeviceList* snapshot = watcher.CacheGetSnapshot();
    ASSERT_NE(snapshot, nullptr);
    const OsUsbFind* copy = snapshot->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->eosusbmonitoraction, OS_USBMONITORACTION_NONE);
    EXPECT_TRUE(copy->bComplete);
    snapshot->LinkUnlock();
    delete snapshot;

    // The same enumeration again: no call.
    ASSERT_EQ(watcher.UpdateCache(&enumerated), OS_STS_SUCCESS);
    EXPECT_EQ(calls.seen.size(), 1u);
    // Gone from the enumeration: one removal, and the list is empty again.
    COsDeviceList none;
    ASSERT_EQ(watcher.UpdateCache(&none), OS_STS_SUCCESS);
    ASSERT_EQ(calls.seen.size(), 2u);
    EXPECT_EQ(calls.seen[1].first, OS_USBMONITORACTION_REMOVED);
    EXPECT_EQ(watcher.CacheGetSnapshot(), nullptr);
    EXPECT_EQ(vtxtest::ReadText(List("usb.list")).find("001"), std::string::npos);
}

} // namespace
