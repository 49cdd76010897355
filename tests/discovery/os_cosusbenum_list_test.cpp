// The enumerator over a stand-in device tree, a slow find and a stand-in lsusb.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "os_coscfg.h"
#include "os_cosusbenum.h"
#include "os_cosusbfind.h"
#include "os_services.h"
#include "os_test_recorder.h"

namespace {

void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    for (size_t at = 1; at < path.size(); ++at) {
        if (path[at] == '/')
            ::mkdir(path.substr(0, at).c_str(), 0755);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// A null serial leaves the file out altogether, which is not the same as an empty one.
void Device(const std::string& folder, const char* vendor, const char* product, const char* serial)
{
    WriteFile(folder + "/idVendor", std::string(vendor) + "\n");
    WriteFile(folder + "/idProduct", std::string(product) + "\n");
    if (serial != nullptr)
        WriteFile(folder + "/serial", std::string(serial) + "\n");
}

// A private device tree: tmpfs over /sys/devices, inside the sandbox's own mount namespace.
void StandInTree()
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_EQ(::mount("tmpfs", "/sys/devices", "tmpfs", 0, "mode=0755"), 0) << errno;
    Device("/sys/devices/pci0/usb1", "1d6b", "0002", nullptr); // a hub: no serial number
    Device("/sys/devices/pci0/usb1/1-1", "1209", "0001", "A0001");
    Device("/sys/devices/pci0/usb1/1-2", "1209", "0002", "B0002");
    // Has a serial number but vendor id 0, and is missing from kScanners: a zero vendor must keep
    // a device out of the list.
    Device("/sys/devices/pci0/usb1/1-3", "0000", "0003", "Z0003");
    Device("/sys/devices/virtual/again/1-1", "1209", "0001", "A0001"); // the same device a second time
}

using Row = std::tuple<int32_t, int32_t, std::string>;

// Copies each record's values and sorts them, so the tests don't depend on the order in which
// devices are found. A device listed twice stays as two rows and fails the comparison.
std::vector<Row> Walk(COsUsbEnum& enumerator)
{
    std::vector<Row> rows;
    for (const OsUsbFind* record = enumerator.GetFirst(__func__, __FILE__, __LINE__); record != nullptr;
         record = enumerator.GetNext())
        rows.emplace_back(record->lVid, record->lPid, record->szSerialNumber);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Must stay in ascending tuple order, because it is compared with the sorted rows from Walk.
const std::vector<Row> kScanners = {{0x1209, 0x0001, "A0001"}, {0x1209, 0x0002, "B0002"}};

TEST(UsbEnum, DeviceTreeListsDevicesWithSerialNumbersOnce)
{
    StandInTree();
    {
        COsUsbEnum enumerator;
        // Before the first UpdateList the list is empty, and an empty list gives null.
        EXPECT_EQ(enumerator.GetFirst(__func__, __FILE__, __LINE__), nullptr);
        enumerator.UpdateList();
        EXPECT_EQ(Walk(enumerator), kScanners);
        // A second update replaces the list.
        ::unlink("/sys/devices/pci0/usb1/1-2/serial");
        enumerator.UpdateList();
        EXPECT_EQ(Walk(enumerator), std::vector<Row>({kScanners[0]}));
    }
    OsServicesStop();
}

TEST(UsbEnum, PausesInFindsOutputDoNotEndTheWalk)
{
    StandInTree();
    // The second path comes 0.4 s after the first, about 0.7 s into the run. A reader that took
    // the silence for the end of the output would lose B0002.
    WriteFile("/tmp/slowfind",
              "#!/bin/sh\n/bin/sleep 0.3\necho /sys/devices/pci0/usb1/1-1/idProduct\n/bin/sleep 0.4\n"
              "echo /sys/devices/pci0/usb1/1-2/idProduct\n",
              0755);
    ASSERT_EQ(::mount("/tmp/slowfind", "/usr/bin/find", nullptr, MS_BIND, nullptr), 0) << errno;
    {
        COsUsbEnum enumerator;
        enumerator.UpdateList();
        EXPECT_EQ(Walk(enumerator), kScanners);
    }
    OsServicesStop();
}

TEST(UsbEnum, LsusbWhenConfiguredAndPresent)
{
    StandInTree();
    ASSERT_NE(g_poscfg, nullptr);
    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELSUSB, "1", false), OS_STS_SUCCESS);
    {
        // Configured but missing: the device tree is walked. Where the machine has lsusb, /usr/bin is shown
        // without it: the real folder moves aside and a tmpfs of links to it takes its place.
        const bool present = ::access("/usr/bin/lsusb", F_OK) == 0;
        if (present) {
            ::mkdir("/tmp/realbin", 0755);
            // The bind has to come before the tmpfs: once that covers /usr/bin, the real programs
            // can be reached only through /tmp/realbin.
            ASSERT_EQ(::mount("/usr/bin", "/tmp/realbin", nullptr, MS_BIND, nullptr), 0) << errno;
            ASSERT_EQ(::mount("tmpfs", "/usr/bin", "tmpfs", 0, nullptr), 0) << errno;
            DIR* folder = ::opendir("/tmp/realbin");
            ASSERT_NE(folder, nullptr);
            while (const dirent* entry = ::readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != ".." && name != "lsusb")
                    ::symlink(("/tmp/realbin/" + name).c_str(), ("/usr/bin/" + name).c_str());
            }
            ::closedir(folder);
        }
        COsUsbEnum enumerator;
        enumerator.UpdateList();
        EXPECT_EQ(Walk(enumerator), kScanners);
        if (present) {
            // Takes off the topmost mount, the tmpfs, so the real folder shows at /usr/bin again.
            ASSERT_EQ(::umount("/usr/bin"), 0) << errno;
        }
    }
    ASSERT_TRUE(vtxtest::InstallRecorder("/usr/bin/lsusb"));
    // Four lines give three records. The first ends in a carriage return and line feed, the third
    // has a tab after "ID", and the fourth is dropped because its ids have two digits instead of
    // four.
    WriteFile("/tmp/lsusb",
              "#!/bin/sh\n"
              "echo 'Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub'\r\n"
              "echo 'Bus 001 Device 004: ID 1209:0001 Vantrel Alpha'\n"
              "echo 'Bus 002 Device 005: ID\t1209:0001 Vantrel Alpha'\n"
              "echo 'Bus 002 Device 006: ID 12:34 short'\n",
              0755);
    // A bind mount of a file needs an existing target.
    ASSERT_EQ(::mount("/tmp/lsusb", "/usr/bin/lsusb", nullptr, MS_BIND, nullptr), 0) << errno;
    {
        COsUsbEnum enumerator;
        enumerator.UpdateList();
        // No serial numbers on this path, and two identical devices give two records.
        const std::vector<Row> expected = {{0x1209, 0x0001, ""}, {0x1209, 0x0001, ""}, {0x1d6b, 0x0002, ""}};
        // The hub is expected here, though the tree walk leaves it out for want of a serial
        // number.
        EXPECT_EQ(Walk(enumerator), expected);
    }
    OsServicesStop();
}

} // namespace
