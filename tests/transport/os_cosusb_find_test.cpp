// Finding through the connection: the order of calls, roles without a probe, the check before an open, the open
// settings, the device information and the simulated serial numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Exercises the finding side of COsUsb without a scanner attached: the order of the calls, roles
// that cannot find, the check before an open, the parsing of open settings and the texts made from
// a record. The fixture keeps the services running around each test. What the public methods do
// not show is read or set through GetImpl()->State().
class UsbFind : public ::testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override { OsServicesStop(); }
};

TEST_F(UsbFind, NextBeforeFirstAndRolesWithoutAProbe)
{
    COsUsb usb;
    OsUsbFind found{};
    EXPECT_EQ(usb.FindNextConnected(&found), OS_STS_FAIL);
    EXPECT_EQ(usb.FindFirstConnected(nullptr), OS_STS_FAIL);
    // The configure role has no probe: finding fails instead of reaching for one.
    COsUsb configure(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_CONFIGURE);
    EXPECT_EQ(configure.FindFirstConnected(&found), OS_STS_FAIL);
    EXPECT_EQ(configure.FindNextConnected(&found), OS_STS_FAIL);
    // The same role answers the constraint search with the end of the list, not with a failure, so
    // a caller's loop simply ends.
    EXPECT_EQ(configure.FindFirstConstraint(&found), OS_STS_ENDOFLIST);
    EXPECT_EQ(configure.FindFirstDeviceSelection(nullptr), OS_STS_FAIL);
}

TEST_F(UsbFind, AScannerInNoEntryOfTheListMayBeOpened)
{
    COsUsb usb;
    OsUsbFind found{};
    // Ids that stand in no device entry. An unknown scanner passes the check; a null record does
    // not.
    found.lVid = 0x0bad;
    found.lPid = 0x0bad;
    EXPECT_TRUE(usb.GetImpl()->Validate(&found));
    EXPECT_FALSE(usb.GetImpl()->Validate(nullptr));
}

TEST_F(UsbFind, OpenSettingsAreReadAndTheFirstTextIsKept)
{
    COsUsb usb;
    OsUsbOpen open{};
    const char* const text = "<osusbopen><configuration>1</configuration><interface>0</interface>"
                             "<pipe><eosusbpipe>OS_USBPIPE_LOCKIN</eosusbpipe><endpoint>1</endpoint>"
                             "<socketport>5001</socketport></pipe></osusbopen>";
    ASSERT_EQ(usb.LoadOsUsbOpen(text, &open), OS_STS_SUCCESS);
    EXPECT_EQ(open.u8Configuration, 1);
    // The pipe lands in slot 0 because it is the first in the text; the slot does not follow from
    // the pipe's number.
    EXPECT_EQ(open.aosusbopenpipe[0].eosusbpipe, OS_USBPIPE_LOCKIN);
    EXPECT_STREQ(open.aosusbopenpipe[0].szSocketPort, "5001");
    // The second text is parsed with success as well, but the kept text must stay the first one.
    EXPECT_EQ(usb.LoadOsUsbOpen("<osusbopen/>", &open), OS_STS_SUCCESS);
    EXPECT_EQ(usb.GetImpl()->State()->kept.strOsUsbOpen, text);
    EXPECT_EQ(usb.LoadOsUsbOpen(nullptr, &open), OS_STS_FAIL);
    EXPECT_EQ(usb.LoadOsUsbOpen(text, nullptr), OS_STS_FAIL);
}

TEST_F(UsbFind, DeviceInformationOfTheRecordMovedOneTabLeft)
{
    COsUsb usb;
    uint64_t length = 0;
    // Without a buffer the call succeeds and reports the size to provide, the 8192 bytes used
    // below.
    EXPECT_EQ(usb.GetImpl()->GetDeviceInfo(nullptr, 0, &length), OS_STS_SUCCESS);
    EXPECT_EQ(length, 8192u);
    OsUsbInfo record{};
    record.osusbfind.eosusbwire = OS_USBWIRE_USB;
    std::strcpy(record.osusbfind.szGroup, "models");
    std::strcpy(record.osusbfind.szDeviceType, "adf");
    record.osusbfind.lVid = 0x1209;
    usb.GetImpl()->State()->posusbinfo = &record;
    char text[8192];
    ASSERT_EQ(usb.GetImpl()->GetDeviceInfo(text, sizeof text, &length), OS_STS_SUCCESS);
    // The length includes the closing zero byte.
    EXPECT_EQ(length, std::strlen(text) + 1);
    EXPECT_EQ(std::string(text).rfind("<device>\n\t<group>models</group>", 0), 0u) << text;
    EXPECT_NE(std::string(text).find("\n\t<usb>\n\t\t<vid>0x1209</vid>"), std::string::npos) << text;
    // The record was declared after the connection and is destroyed before it, so the borrowed
    // pointer has to be cleared while both still exist.
    usb.GetImpl()->State()->posusbinfo = nullptr;
}

TEST_F(UsbFind, SimulatedSerialNumbersOutsideTheMakersNetworkAreTheDefaults)
{
    // The variable is set to a number that differs from both defaults, so using it would show. The
    // first argument picks the default; the second changes nothing here.
    setenv("VTX_SIMNUM", "55555555", 1);
    EXPECT_STREQ(COsUsb::SimulateSerialNumber(true, false), "12345678");
    EXPECT_STREQ(COsUsb::SimulateSerialNumber(false, false), "87654321");
    EXPECT_STREQ(COsUsb::SimulateSerialNumber(true, true), "12345678");
    EXPECT_STREQ(COsUsb::SimulateSerialNumber(false, true), "87654321");
}

} // namespace
