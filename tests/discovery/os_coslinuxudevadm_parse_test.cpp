// The udev monitor's reader of udevadm's property blocks, line by line as the monitor thread feeds them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os_cosdevicelist.h"
#include "os_cosdevicelist_fixture.h"
#include "os_coslinuxudevadm.h"

namespace {

using vtxlisttest::Usb;

// What the reader made of a block of lines: whether the last line completed a known scanner, and the record.
struct Parsed
{
    int completed = 0;
    OsUsbFind record{};
};

Parsed Feed(COsLinuxUdevadm& monitor, const std::string& lines, bool nic = false)
{
    Parsed parsed;
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        line += '\n';
        if (nic ? monitor.ParseLineNic(&parsed.record, line.c_str())
                : monitor.ParseLineUsb(&parsed.record, line.c_str()))
            ++parsed.completed;
    }
    return parsed;
}

std::string Block(const std::string& action, const std::string& properties, const std::string& path = "1-1")
{
    return "UDEV  [1234.567890] " + action + "    /devices/platform/dummy_hcd.0/usb1/" + path + " (usb)\n" +
           "ACTION=" + action + "\nDEVPATH=/devices/platform/dummy_hcd.0/usb1/" + path + "\nSUBSYSTEM=usb\n" +
           properties + "\n";
}

const std::string kScanner = "DEVTYPE=usb_device\nPRODUCT=1209/1/100\nID_VENDOR_ID=1209\nID_MODEL_ID=0001\n"
                             "ID_REVISION=0100\nID_SERIAL_SHORT=US000001\n";

class UdevadmParse : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        m_owned = std::make_unique<COsDeviceList>();
        OsUsbFind alpha = Usb(0x1209, 0x0001, "");
        vtxlisttest::Put(alpha.szDeviceFriendlyName, "Vantrel Alpha (config)");
        m_owned->LinkCreate(&alpha);
        OsUsbFind ether = alpha;
        ether.eosusbwire = OS_USBWIRE_ETHER;
        ether.lPid = 0x0007;
        m_owned->LinkCreate(&ether);
    }

    // The list's memory is tracked: it goes before the services stop.
    void TearDown() override
    {
        m_owned.reset();
        ServicesTest::TearDown();
    }

    std::unique_ptr<COsDeviceList> m_owned;
};

TEST_F(UdevadmParse, ABindBlockOfAKnownScannerCompletesWithTheConfigurationMerged)
{
    COsLinuxUdevadm monitor(m_owned.get());
    const Parsed parsed = Feed(monitor, Block("bind", kScanner));
    ASSERT_EQ(parsed.completed, 1);
    const OsUsbFind& r = parsed.record;
    EXPECT_EQ(r.eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
    EXPECT_EQ(r.eosusbwire, OS_USBWIRE_USB);
    EXPECT_EQ(r.lVid, 0x1209);
    EXPECT_EQ(r.lPid, 0x0001);
    EXPECT_EQ(r.lRev, 0x0100);
    EXPECT_STREQ(r.szSerialNumber, "US000001");
    EXPECT_STREQ(r.szUsbSerialNumber, "US000001");
    EXPECT_STREQ(r.szDeviceFriendlyName, "Vantrel Alpha (config)");
    EXPECT_STREQ(r.szFolder, "vtx_alpha");

    const Parsed removed = Feed(monitor, Block("remove", kScanner));
    ASSERT_EQ(removed.completed, 1);
    EXPECT_EQ(removed.record.eosusbmonitoraction, OS_USBMONITORACTION_REMOVED);
}

TEST_F(UdevadmParse, OnlyCompleteBlocksOfKnownUsbDevicesAnswer)
{
    struct Case
    {
        const char* name;
        std::string lines;
        int completed;
    };
    const Case cases[] = {
        {"an add block and then a bind block: one arrival, from the bind block",
         Block("add", kScanner) + Block("bind", kScanner), 1},
        {"an interface", Block("bind", "DEVTYPE=usb_interface\nPRODUCT=1209/1/100\n", "1-1:1.0"), 0},
        {"no product ids", Block("bind", "DEVTYPE=usb_device\n"), 0},
        {"a model the configuration does not hold", Block("bind", "DEVTYPE=usb_device\nPRODUCT=1209/9/100\n"), 0},
        {"known only on another wire", Block("bind", "DEVTYPE=usb_device\nPRODUCT=1209/7/100\n"), 0},
        {"another action word", Block("change", kScanner), 0},
        {"kernel events", "KERNEL[1.2] bind /devices/x (usb)\n" + kScanner + "\n", 0},
    };
    for (const Case& c : cases) {
        COsLinuxUdevadm monitor(m_owned.get());
        EXPECT_EQ(Feed(monitor, c.lines).completed, c.completed) << c.name;
    }
}

TEST_F(UdevadmParse, PropertyValuesAreReadAsUdevWritesThem)
{
    COsLinuxUdevadm monitor(m_owned.get());
    // PRODUCT has no leading zeros: split at the slashes, not read at fixed places.
    Parsed parsed = Feed(monitor, Block("bind", "DEVTYPE=usb_device\nPRODUCT=1209/1/100\n"));
    ASSERT_EQ(parsed.completed, 1);
    EXPECT_EQ(parsed.record.lPid, 0x0001);
    // A later ID_VENDOR_ID corrects a vendor id that PRODUCT gave with three digits.
    OsUsbFind short_vendor = Usb(0x0209, 0x0001, "");
    m_owned->LinkCreate(&short_vendor);
    parsed = Feed(monitor, Block("bind", "DEVTYPE=usb_device\nPRODUCT=209/1/0\nID_VENDOR_ID=1209\n"));
    ASSERT_EQ(parsed.completed, 1);
    EXPECT_EQ(parsed.record.lVid, 0x1209);
    // A carriage return ends the serial number.
    parsed = Feed(monitor, Block("bind", "DEVTYPE=usb_device\nPRODUCT=1209/1/0\nID_SERIAL_SHORT=AB12\r\n"));
    ASSERT_EQ(parsed.completed, 1);
    EXPECT_STREQ(parsed.record.szSerialNumber, "AB12");
}

TEST_F(UdevadmParse, WithoutAConfigurationEveryCompleteUsbDeviceAnswersUnchanged)
{
    COsLinuxUdevadm monitor(nullptr);
    const Parsed parsed = Feed(monitor, Block("bind", "DEVTYPE=usb_device\nPRODUCT=abcd/12/1\n"));
    ASSERT_EQ(parsed.completed, 1);
    EXPECT_EQ(parsed.record.lVid, 0xabcd);
    EXPECT_EQ(parsed.record.lPid, 0x12);
    EXPECT_STREQ(parsed.record.szFolder, "");
}

TEST_F(UdevadmParse, NetworkInterfaceBlocksNameTheirWire)
{
    COsLinuxUdevadm monitor(nullptr);
    const std::string eth = "UDEV  [1.2] add      /devices/virtual/net/eth0 (net)\nINTERFACE=Eth0\nIFINDEX=3\n"
                            "ID_OUI_FROM_DATABASE=Maker\nID_MODEL_FROM_DATABASE=Adapter 9\n"
                            "ID_NET_NAME_MAC=enx0011\r\n\n";
    Parsed parsed = Feed(monitor, eth, true);
    ASSERT_EQ(parsed.completed, 1);
    EXPECT_EQ(parsed.record.eosusbwire, OS_USBWIRE_ETHER);
    EXPECT_EQ(parsed.record.eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
    EXPECT_EQ(parsed.record.u32AdapterIndex, 3u);
    EXPECT_STREQ(parsed.record.szNicDescription, "Eth0");
    EXPECT_STREQ(parsed.record.szNicFriendlyName, "Adapter 9");
    EXPECT_STREQ(parsed.record.szNicGuid, "enx0011");

    parsed = Feed(monitor, "UDEV  [1.3] remove   /devices/virtual/net/wlan1 (net)\nINTERFACE=wlan1\n\n", true);
    ASSERT_EQ(parsed.completed, 1);
    EXPECT_EQ(parsed.record.eosusbwire, OS_USBWIRE_WIFI);
    EXPECT_EQ(parsed.record.eosusbmonitoraction, OS_USBMONITORACTION_REMOVED);

    EXPECT_EQ(Feed(monitor, "UDEV  [1.4] add      /devices/virtual/net/lo (net)\nINTERFACE=lo\n\n", true).completed, 0);
}

} // namespace
