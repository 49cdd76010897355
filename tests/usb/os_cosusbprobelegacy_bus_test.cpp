// The bus probe over the real libusb: units of a model told apart by their serial-number range, the selected one
// opened, scanners before flatbeds, unplugged units forgotten and late ones found.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/os_cosusbprobe_legacy.h"
#include "discovery/os_libusb.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_usbscanner.h"
#include "os_usbvm_rig.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Runs the probe against simulated units on two bus controllers and compares its table with the
// bus numbers that the units report. A test composes device entries with Device, hands them over
// with Register, which replaces the earlier list, then calls Probe and walks the table. Units of
// one model have the same ids, so the bus number is what tells them apart. The probe works on the
// COsUsb object and its libusb wrapper, so the fixture creates those first and destroys them last.
std::string Device(const char* group, const char* type, const char* model, int pid, const std::string& more = "")
{
    char ids[64];
    std::snprintf(ids, sizeof ids, "<vid>0x%04x</vid><pid>0x%04x</pid>", unsigned(OS_BUILD_USB_VENDOR_ID), pid);
    return std::string("<device><group>") + group + "</group><devicetype>" + type + "</devicetype><model>" + model +
           "</model>" + more + "<usb>" + ids + "</usb></device>";
}

const std::string kAlpha = Device("models", "adf", "Vantrel Alpha", 1);
// Registered in a group of its own; a later test registers the same product among the scanners
// instead.
const std::string kFlatbed = Device("flatbed", "flatbedaccessory", "Vantrel Flatbed", 3);

class BusProbe : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // Set before COsUsb is initialised, because the tests need the libusb wrapper that
        // Libusb() takes from its state.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELIBUSB, "1", false);
        m_usb = std::make_unique<COsUsb>();
        ASSERT_EQ(m_usb->Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
        ASSERT_NE(Libusb(), nullptr);
        m_probe = std::make_unique<COsUsbProbeLegacy>(m_usb.get());
        m_probe->SetLibusb(Libusb());
    }

    void TearDown() override
    {
        // The probe holds pointers to m_usb and its libusb wrapper, so it goes first.
        m_probe.reset();
        m_usb.reset();
        OsServicesStop();
    }

    // The wrapper belongs to the state inside m_usb, so the pointer is good just as long as that
    // object, and just after Init.
    CLibusb* Libusb() { return m_usb->GetImpl()->State()->usb.plibusb; }

    void Register(const std::string& devices)
    {
        ASSERT_EQ(m_probe->RegisterDevicesForProbe(("<devicelist>" + devices + "</devicelist>").c_str(), nullptr),
                  OS_STS_SUCCESS);
    }

    // The bus numbers of the online entries, in table order.
    std::vector<int> OnlineBuses()
    {
        std::vector<int> buses;
        // The position of the walk is kept in the probe, since GetNextOnline takes no argument; a
        // walk must therefore start with GetFirstOnline.
        for (OsUsbInfo* entry = m_probe->GetFirstOnline(); entry != nullptr; entry = m_probe->GetNextOnline())
            buses.push_back(libusb_get_bus_number(static_cast<libusb_device*>(entry->pvLibusbDevice)));
        return buses;
    }

    static int BusOf(const OsUsbInfo& entry)
    {
        return libusb_get_bus_number(static_cast<libusb_device*>(entry.pvLibusbDevice));
    }

    std::unique_ptr<COsUsb> m_usb;
    std::unique_ptr<COsUsbProbeLegacy> m_probe;
};

TEST_F(BusProbe, TheUnitInTheSerialRangeIsSelectedAndOpened)
{
    vtxtest::UsbScanner low;
    vtxtest::UsbScanner high;
    ASSERT_TRUE(low.Start({.pid = 1, .serial = "150"}));
    // The same product id as the first unit, so the two differ in serial number and bus alone.
    ASSERT_TRUE(high.Start({.udc = "dummy_udc.1", .pid = 1, .serial = "250"}));

    // Both units of the model, until a range leaves one out; a range that neither meets finds nothing.
    Register(kAlpha);
    ASSERT_EQ(m_probe->Probe(), OS_STS_SUCCESS);
    EXPECT_EQ(OnlineBuses().size(), 2u);
    // Both 150 and 250 lie above the maximum of 99, so the new list finds nothing, although the
    // probe before it found two units.
    Register(Device("models", "adf", "Vantrel Alpha", 1, "<maximumserialnumber>99</maximumserialnumber>"));
    EXPECT_EQ(m_probe->Probe(), OS_STS_ENDOFLIST);
    EXPECT_EQ(m_probe->GetFirst(), nullptr);

    // With a minimum of 200 the unit 150 drops out and 250 stays.
    Register(Device("models", "adf", "Vantrel Alpha", 1, "<minimumserialnumber>200</minimumserialnumber>"));
    ASSERT_EQ(m_probe->Probe(), OS_STS_SUCCESS);
    EXPECT_EQ(OnlineBuses(), std::vector<int>{high.BusNumber()});
    OsUsbInfo* const selected = m_probe->GetFirst();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(BusOf(*selected), high.BusNumber());
    EXPECT_STREQ(selected->osusbfind.szSerialNumber, "0000000000000000") << "the open fills in the real one";
    EXPECT_EQ(selected->osusbfind.eosusbversion, OS_USBVERSION_20);
    EXPECT_EQ(selected->u32ProbeState, OS_USBPROBESTATE_ONLINE);

    // The connection opens the selected unit: what it writes reaches that scanner and no other.
    OsUsbInfo record = *selected;
    // The state points at a local copy of the table entry, and the open writes the real serial
    // number into that copy. The record has to outlive the connection, so Close comes before the
    // end of the test.
    m_usb->GetImpl()->State()->posusbinfo = &record;
    OsUsbOpen open{};
    open.pvHandle = &record;
    open.osusbfind = record.osusbfind;
    open.u8Configuration = 1;
    const EOSUSBPIPE kinds[] = {OS_USBPIPE_LOCKIN, OS_USBPIPE_LOCKOUT, OS_USBPIPE_BULKIN, OS_USBPIPE_BULKOUT};
    const uint8_t endpoints[] = {1, 1, 2, 2};
    // The two arrays run in parallel: index 2, for example, pairs the bulk-in pipe with endpoint
    // 2.
    for (size_t i = 0; i < std::size(kinds); ++i) {
        open.aosusbopenpipe[i].eosusbpipe = kinds[i];
        open.aosusbopenpipe[i].u8Endpoint = endpoints[i];
    }
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    EXPECT_STREQ(record.osusbfind.szSerialNumber, "250");
    std::vector<uint8_t> data(100, 0x42);
    uint64_t count = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, data.data(), data.size(), &count, 0), OS_STS_SUCCESS);
    // The data is first awaited at the chosen unit; after that, an empty buffer at the other one
    // shows that it did not go astray.
    EXPECT_TRUE(high.WaitReceived(vtxtest::kUsbBulkOut, data.size()));
    EXPECT_TRUE(low.Received(vtxtest::kUsbBulkOut).empty());
    m_usb->Close();
}

TEST_F(BusProbe, ScannersComeBeforeFlatbedsAndTheScannerIsMadeCurrent)
{
    // Either bus order: the flatbed accepted last must not become the device that is opened, and a flatbed
    // accepted first moves behind the scanner.
    for (const char* flatbedUdc : {"dummy_udc.1", "dummy_udc.0"}) {
        // The scanner gets the controller that the flatbed does not use, so the two rounds cover
        // both bus orders.
        const std::string scannerUdc = std::string(flatbedUdc) == "dummy_udc.1" ? "dummy_udc.0" : "dummy_udc.1";
        vtxtest::UsbScanner scanner;
        vtxtest::UsbScanner flatbed;
        ASSERT_TRUE(scanner.Start({.udc = scannerUdc, .pid = 1, .serial = "A1"}));
        ASSERT_TRUE(flatbed.Start({.udc = flatbedUdc, .pid = 3, .serial = "F1", .product = "Vantrel Flatbed"}));
        // The flatbed is registered first, so the order of the list cannot be what puts the
        // scanner in front.
        Register(kFlatbed + kAlpha);
        ASSERT_EQ(m_probe->Probe(), OS_STS_SUCCESS) << flatbedUdc;
        EXPECT_EQ(OnlineBuses(), (std::vector<int>{scanner.BusNumber(), flatbed.BusNumber()})) << flatbedUdc;
        OsUsbInfo* const first = m_probe->GetFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->osusbfind.szModelName, "Vantrel Alpha");
        ASSERT_NE(m_probe->GetNext(), nullptr);
        // Two entries and then null: both units are in the table, once each.
        EXPECT_EQ(m_probe->GetNext(), nullptr);
        // The current device must be the first entry and not simply the last one that the probe
        // accepted.
        EXPECT_EQ(Libusb()->CurrentDevice(), first->pvLibusbDevice) << flatbedUdc;

        // Unplugged since: the flatbed is gone from the next probe's table.
        ASSERT_TRUE(flatbed.Unplug());
        // Probing again without a new registration rebuilds the table from what is plugged in now.
        ASSERT_EQ(m_probe->Probe(), OS_STS_SUCCESS);
        EXPECT_EQ(OnlineBuses(), std::vector<int>{scanner.BusNumber()}) << flatbedUdc;
    }
}

// The model's own device data registers its accessory flatbed among the scanners: the ADF model's driver still
// selects and opens the scanner, whichever comes first on the bus.
TEST_F(BusProbe, AnAdfModelSelectsItsScannerOverAnAccessoryRegisteredAmongTheScanners)
{
    for (const char* flatbedUdc : {"dummy_udc.0", "dummy_udc.1"}) {
        const std::string scannerUdc = std::string(flatbedUdc) == "dummy_udc.1" ? "dummy_udc.0" : "dummy_udc.1";
        vtxtest::UsbScanner scanner;
        vtxtest::UsbScanner flatbed;
        ASSERT_TRUE(scanner.Start({.udc = scannerUdc, .pid = 1, .serial = "A3"}));
        ASSERT_TRUE(flatbed.Start({.udc = flatbedUdc, .pid = 3, .serial = "F3", .product = "Vantrel Flatbed"}));
        // The flatbed shares the scanner's group here, so the group cannot separate them; the
        // device type still can. It is also listed first, which would favour it if the order of
        // the list decided.
        Register(Device("models", "flatbedaccessory", "Vantrel Flatbed", 3) + kAlpha);
        ASSERT_EQ(m_probe->Probe(), OS_STS_SUCCESS) << flatbedUdc;
        OsUsbInfo* const first = m_probe->GetFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->osusbfind.szModelName, "Vantrel Alpha") << flatbedUdc;
        EXPECT_EQ(BusOf(*first), scanner.BusNumber()) << flatbedUdc;
        EXPECT_EQ(Libusb()->CurrentDevice(), first->pvLibusbDevice) << flatbedUdc;
    }
}

TEST_F(BusProbe, AScannerPluggedInLateIsFound)
{
    Register(kAlpha + kFlatbed);
    // Nothing is plugged in yet. The same registration serves the three probes of this test.
    EXPECT_EQ(m_probe->Probe(), OS_STS_ENDOFLIST);
    vtxtest::UsbScanner flatbed;
    ASSERT_TRUE(flatbed.Start({.pid = 3, .serial = "F2"}));
    EXPECT_EQ(m_probe->Probe(), OS_STS_ENDOFLIST) << "a flatbed alone is no scanner";
    // The flatbed does have an online entry, yet the probe reports the end of the list: its result
    // depends on a scanner and not on the table being filled.
    EXPECT_EQ(OnlineBuses().size(), 1u);
    vtxtest::UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.udc = "dummy_udc.1", .pid = 1, .serial = "A2"}));
    ASSERT_EQ(m_probe->Probe(), OS_STS_SUCCESS);
    ASSERT_NE(m_probe->GetFirst(), nullptr);
    // The flatbed has been there longer, but the scanner takes the first place as soon as it
    // appears.
    EXPECT_EQ(BusOf(*m_probe->GetFirst()), scanner.BusNumber());
}

} // namespace
