// The udev monitor's thread against a stand-in udevadm that writes a few blocks and ends: its events reach the
// callback and the found list past an overlong line, and the end of the child ends the thread quietly. The real
// udevadm is met in the USB rig.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include <unistd.h>
#include "os_cosdevicelist_fixture.h"
#include "os_coslinuxudevadm.h"
#include "os_test_recorder.h"

namespace {

class UdevadmThread : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        m_config = std::make_unique<COsDeviceList>();
        m_found = std::make_unique<COsDeviceList>();
        OsUsbFind alpha = vtxlisttest::Usb(0x1209, 0x0001, "");
        m_config->LinkCreate(&alpha);
    }

    void TearDown() override
    {
        m_config.reset();
        m_found.reset();
        ServicesTest::TearDown();
    }

    static void Callback(OsUsbFind* record, void* argument)
    {
        auto* const self = static_cast<UdevadmThread*>(argument);
        std::lock_guard guard(self->m_mutex);
        self->m_events.push_back((record->eosusbmonitoraction == OS_USBMONITORACTION_ADDED ? "+" : "-") +
                                 std::string(record->szSerialNumber));
        // Lets a stand-in that waits for a removal go on.
        if (record->eosusbmonitoraction == OS_USBMONITORACTION_REMOVED)
            std::ofstream("/tmp/udev-removed").close();
    }

    std::vector<std::string> Events()
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

    std::unique_ptr<COsDeviceList> m_config;
    std::unique_ptr<COsDeviceList> m_found;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST_F(UdevadmThread, EventsPassAnOverlongLineAndTheChildsEndEndsTheThread)
{
    const std::string block = "UDEV  [1.0] %s /devices/platform/dummy_hcd.0/usb1/1-1 (usb)\\nDEVTYPE=usb_device\\n"
                              "PRODUCT=1209/1/100\\n%s\\n\\n";
    std::ofstream("/tmp/udevadm") << "#!/bin/sh\n"
                                  << "printf '" << block << "' bind ID_SERIAL_SHORT=S1\n"
                                  << "printf 'TAGS=:%s:\\n' " << std::string(5000, 'x') << "\n"
                                  << "printf '" << block << "' remove ACTION=remove\n";
    ::chmod("/tmp/udevadm", 0755);
    ASSERT_TRUE(vtxtest::InstallRecorder("/usr/bin/udevadm")); // makes sure the path exists to mount over
    ASSERT_EQ(::mount("/tmp/udevadm", "/usr/bin/udevadm", nullptr, MS_BIND, nullptr), 0) << errno;

    COsLinuxUdevadm monitor(m_config.get());
    ASSERT_TRUE(monitor.MonitorStart(OS_USBWIRE_USB, m_found.get(), Callback, this));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Events().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The removal carries no serial number: the listed unit that is no longer attached is the one that went.
    EXPECT_EQ(Events(), (std::vector<std::string>{"+S1", "-S1"}));
    EXPECT_TRUE(m_found->LinkIsEmpty());
    monitor.MonitorStop();
}

// udev reports a scanner while the scan at start still runs (the stand-in writes its block at once): however the
// two meet, "usb.list" names it once the start has returned and the event is in.
TEST_F(UdevadmThread, AScannerReportedDuringTheStartScanStaysInTheListFile)
{
    std::ofstream("/tmp/udevadm") << "#!/bin/sh\nprintf 'UDEV  [1.0] bind /devices/platform/dummy_hcd.0/usb1/1-1 "
                                     "(usb)\\nDEVTYPE=usb_device\\nPRODUCT=1209/1/100\\nID_SERIAL_SHORT=S1\\n\\n'\n"
                                     "exec sleep 30\n";
    ::chmod("/tmp/udevadm", 0755);
    ASSERT_TRUE(vtxtest::InstallRecorder("/usr/bin/udevadm"));
    ASSERT_EQ(::mount("/tmp/udevadm", "/usr/bin/udevadm", nullptr, MS_BIND, nullptr), 0) << errno;
    char lists[512] = {};
    COsCfg::GetPath(lists, sizeof lists, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    const std::string path = std::string(lists) + "/usb.list";
    // The service's monitor arms the list files; here the test does.
    COsDeviceList::s_blOsDeviceListUpdateFileArmed = true;
    for (int round = 0; round < 20; ++round) {
        m_found->LinkRemoveAll();
        {
            std::lock_guard guard(m_mutex);
            m_events.clear();
        }
        COsLinuxUdevadm monitor(m_config.get());
        ASSERT_TRUE(monitor.MonitorStart(OS_USBWIRE_USB, m_found.get(), Callback, this));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Events().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(Events(), std::vector<std::string>{"+S1"}) << "round " << round;
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("S1"), std::string::npos) << "round " << round << ": " << text;
        monitor.MonitorStop();
        ::unlink(path.c_str());
    }
    COsDeviceList::s_blOsDeviceListUpdateFileArmed = false;
}

// The start's scan sees a unit that udev then reports removed before the scan's result is listed: the unit that
// left must not be listed, nor reported as arrived after its removal.
TEST_F(UdevadmThread, AUnitRemovedWhileTheStartScanRunsIsNotListed)
{
    ::mkdir("/tmp/tree", 0755);
    ::mkdir("/tmp/tree/1-1", 0755);
    std::ofstream("/tmp/tree/1-1/idVendor") << "1209\n";
    std::ofstream("/tmp/tree/1-1/idProduct") << "0001\n";
    std::ofstream("/tmp/tree/1-1/serial") << "S1\n";
    ::unlink("/tmp/udev-removed");
    ::unlink("/tmp/find-ran");
    // The first walk of the device tree still sees the unit and ends only once its removal was reported; later
    // walks find it gone.
    std::ofstream("/tmp/find")
        << "#!/bin/sh\n[ -e /tmp/find-ran ] && exit 0\n: > /tmp/find-ran\n"
           "echo /tmp/tree/1-1/idProduct\n"
           "i=0; while [ ! -e /tmp/udev-removed ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); "
           "done\n";
    std::ofstream("/tmp/udevadm") << "#!/bin/sh\nwhile [ ! -e /tmp/find-ran ]; do sleep 0.01; done\n"
                                     "printf 'UDEV  [1.0] remove /devices/platform/dummy_hcd.0/usb1/1-1 (usb)\\n"
                                     "DEVTYPE=usb_device\\nPRODUCT=1209/1/100\\nID_SERIAL_SHORT=S1\\n\\n'\n"
                                     "exec sleep 30\n";
    ::chmod("/tmp/find", 0755);
    ::chmod("/tmp/udevadm", 0755);
    ASSERT_TRUE(vtxtest::InstallRecorder("/usr/bin/udevadm"));
    ASSERT_EQ(::mount("/tmp/udevadm", "/usr/bin/udevadm", nullptr, MS_BIND, nullptr), 0) << errno;
    ASSERT_EQ(::mount("/tmp/find", "/usr/bin/find", nullptr, MS_BIND, nullptr), 0) << errno;
    {
        COsLinuxUdevadm monitor(m_config.get());
        ASSERT_TRUE(monitor.MonitorStart(OS_USBWIRE_USB, m_found.get(), Callback, this));
        EXPECT_EQ(Events(), std::vector<std::string>{"-S1"});
        OsUsbFind unit = vtxlisttest::Usb(0x1209, 0x0001, "S1");
        EXPECT_EQ(m_found->FindAndLock(__func__, __FILE__, __LINE__, &unit, false, false), nullptr);
        m_found->LinkUnlock();
        monitor.MonitorStop();
    }
    (void)::umount("/usr/bin/find");
    (void)::umount("/usr/bin/udevadm");
}

// A serial number longer than the usual: the unit that the start's scan and udev both report is listed once.
TEST_F(UdevadmThread, AUnitWithALongSerialNumberSeenByTheScanAndUdevIsListedOnce)
{
    const std::string serial(80, 'L');
    ::mkdir("/tmp/tree", 0755);
    ::mkdir("/tmp/tree/1-1", 0755);
    std::ofstream("/tmp/tree/1-1/idVendor") << "1209\n";
    std::ofstream("/tmp/tree/1-1/idProduct") << "0001\n";
    std::ofstream("/tmp/tree/1-1/serial") << serial << "\n";
    std::ofstream("/tmp/find") << "#!/bin/sh\necho /tmp/tree/1-1/idProduct\n";
    std::ofstream("/tmp/udevadm") << "#!/bin/sh\nprintf 'UDEV  [1.0] bind /devices/platform/dummy_hcd.0/usb1/1-1 "
                                     "(usb)\\nDEVTYPE=usb_device\\nPRODUCT=1209/1/100\\nID_SERIAL_SHORT="
                                  << serial << "\\n\\n'\nexec sleep 30\n";
    ::chmod("/tmp/find", 0755);
    ::chmod("/tmp/udevadm", 0755);
    ASSERT_TRUE(vtxtest::InstallRecorder("/usr/bin/udevadm"));
    ASSERT_EQ(::mount("/tmp/udevadm", "/usr/bin/udevadm", nullptr, MS_BIND, nullptr), 0) << errno;
    ASSERT_EQ(::mount("/tmp/find", "/usr/bin/find", nullptr, MS_BIND, nullptr), 0) << errno;
    {
        COsLinuxUdevadm monitor(m_config.get());
        ASSERT_TRUE(monitor.MonitorStart(OS_USBWIRE_USB, m_found.get(), Callback, this));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Events().size() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(Events(), (std::vector<std::string>{"+" + serial, "+" + serial}));
        std::vector<std::string> listed;
        for (OsUsbFind* r = m_found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = m_found->LinkGetNext(r))
            listed.emplace_back(r->szSerialNumber);
        m_found->LinkUnlock();
        EXPECT_EQ(listed, std::vector<std::string>{serial});
        monitor.MonitorStop();
    }
    (void)::umount("/usr/bin/find");
    (void)::umount("/usr/bin/udevadm");
}

} // namespace
