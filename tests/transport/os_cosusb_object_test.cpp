// The connection object without a scanner: what each role holds, Init's checks and defaults, the callback table,
// device information and the reset rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "transport/os_cosusb_impl.h"

namespace {

class UsbObject : public ::testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override { OsServicesStop(); }
};

EOSSTS Ignore(OsUsbCallback*)
{
    return OS_STS_SUCCESS;
}

TEST_F(UsbObject, DeviceAccessRoleHoldsLockFilesAndAProbeButNoListOrMonitor)
{
    COsUsb usb;
    ASSERT_NE(usb.GetImpl(), nullptr);
    const OsUsbState& state = *usb.GetImpl()->State();
    EXPECT_NE(state.lock.posfileLock, nullptr);
    EXPECT_NE(state.lock.posfilePing, nullptr);
    EXPECT_NE(state.posusbprobe, nullptr);
    EXPECT_EQ(state.posusbpnplist, nullptr);
    EXPECT_EQ(state.posmonitor, nullptr);
    EXPECT_EQ(state.watch.posfileWatch, nullptr);
    EXPECT_EQ(state.framing.u16Version, 1);
    // The computer's id is a GUID shared through the service's file.
    EXPECT_EQ(std::strlen(state.lock.szPcid), 36u);
}

TEST_F(UsbObject, DriverRoleOfTheServiceHasOneLockFileAProbeAndTheListWatcher)
{
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
    ASSERT_NE(usb.GetImpl(), nullptr);
    const OsUsbState& state = *usb.GetImpl()->State();
    EXPECT_NE(state.lock.posfileLock, nullptr);
    EXPECT_EQ(state.lock.posfilePing, nullptr);
    EXPECT_NE(state.posusbprobe, nullptr);
    EXPECT_NE(state.watch.posfileWatch, nullptr);
}

TEST_F(UsbObject, InitChecksWiresAndSetsTheTimeoutsOnce)
{
    // A monitor role has no probe and keeps a record of its own.
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_CONFIGURE);
    // Before Init nothing is changed.
    EXPECT_EQ(usb.SetTimeout(OS_USBPIPE_BULKIN, 5), 0u);
    EXPECT_EQ(usb.SetTimeout(OS_USBPIPE_BULKIN, 5), 0u);
    for (const uint32_t wires : {0u, 18u})
        EXPECT_EQ(usb.Init(wires, nullptr, nullptr, nullptr), OS_STS_FAIL) << wires;
    ASSERT_EQ(usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
    ASSERT_NE(usb.GetOsUsbFind(), nullptr);
    for (int pipe = OS_USBPIPE_UNDEFINED; pipe < OS_USBPIPE_LAST; ++pipe)
        EXPECT_EQ(usb.GetImpl()->State()->pipes.au32Timeout[pipe], pipe == OS_USBPIPE_BULKINTERRUPT ? 1000u : 120000u)
            << pipe;
    EXPECT_EQ(usb.SetTimeout(OS_USBPIPE_BULKIN, 777), 120000u);
    ASSERT_EQ(usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(usb.SetTimeout(OS_USBPIPE_BULKIN, 120000), 777u);
    usb.GetImpl()->State()->lIsOpen = 1;
    EXPECT_EQ(usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_FAIL);
    usb.GetImpl()->State()->lIsOpen = 0;
    // A probe may hand in its device before there is any record; nothing is stored then, nothing breaks.
    COsUsb early;
    early.SetOpenusbdevidt(5);
    early.SetLibusbDevice(&early);
    EXPECT_EQ(early.GetOsUsbFind(), nullptr);
}

TEST_F(UsbObject, CallbackKindsGoToTheirRows)
{
    COsUsb usb;
    const OsUsbCallbacks& table = usb.GetImpl()->State()->callbacks;
    int argument = 0;
    EXPECT_EQ(usb.RegisterCallback(OS_USBPIPE_UNDEFINED, OS_USBCALLBACK_DATA, Ignore, &argument), OS_STS_SUCCESS);
    for (int pipe = OS_USBPIPE_BULKIN; pipe < OS_USBPIPE_LAST; ++pipe)
        EXPECT_EQ(table.apvArg[pipe][OS_USBCALLBACK_DATA].load(), &argument) << pipe;
    EXPECT_EQ(table.apvArg[OS_USBPIPE_LAST][OS_USBCALLBACK_DATA].load(), nullptr);
    EXPECT_EQ(usb.RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_CONNECTIONCHANGED, Ignore, &argument),
              OS_STS_SUCCESS);
    EXPECT_EQ(table.apvArg[OS_USBPIPE_LAST][OS_USBCALLBACK_CONNECTIONCHANGED].load(), &argument);
    EXPECT_EQ(table.apvArg[OS_USBPIPE_INTERRUPT][OS_USBCALLBACK_CONNECTIONCHANGED].load(), nullptr);
    for (const EOSUSBCALLBACK kind : {OS_USBCALLBACK_UNDEFINED, OS_USBCALLBACK_LAST})
        EXPECT_EQ(usb.RegisterCallback(OS_USBPIPE_BULKIN, kind, Ignore, nullptr), OS_STS_FAIL) << kind;
    EXPECT_EQ(usb.SetDeviceConnection(EOSUSBCONNECTION(3)), OS_STS_FAIL);
    EXPECT_EQ(usb.SetDeviceConnection(OS_USBCONNECTION_DISCONNECTED), OS_STS_SUCCESS);
    // Without a presence monitor there is nothing to start, and that is no failure.
    EXPECT_EQ(usb.MonitorStart(true), OS_STS_SUCCESS);
}

// A monitor that does not start is a failure the caller hears of: here a file stands where the folder of the
// scanner service's lists belongs.
TEST_F(UsbObject, AMonitorThatDoesNotStartIsAFailure)
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    const std::string lists = path;
    COsFile::Create(lists.substr(0, lists.rfind('/')).c_str());
    ::rmdir(lists.c_str());
    const int fd = ::open(lists.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << lists;
    ::close(fd);
    {
        COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_REGISTERCALLBACK);
        ASSERT_NE(usb.GetImpl()->State()->posmonitor, nullptr);
        EXPECT_EQ(usb.MonitorStart(false), OS_STS_FAIL);
    }
    ASSERT_EQ(::unlink(lists.c_str()), 0);
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_REGISTERCALLBACK);
    EXPECT_EQ(usb.MonitorStart(false), OS_STS_SUCCESS);
}

// The lock request carries its task id as the unsigned 32-bit count it is, also from 2^31 on.
TEST_F(UsbObject, TheLockRequestCarriesEvery32BitTaskId)
{
    COsUsb usb;
    for (const uint32_t id : {1u, 2147483648u, 4294967295u}) {
        char request[4096] = {};
        uint64_t length = 0;
        ASSERT_GT(usb.GetTaskLock(request, sizeof request, &length, id), 0u);
        char field[32];
        std::snprintf(field, sizeof field, "id='%020u'", id);
        EXPECT_NE(std::strstr(request, field), nullptr) << request;
    }
}

TEST_F(UsbObject, StringDescriptorsConvertWholeCodeUnits)
{
    struct Case
    {
        std::vector<uint8_t> descriptor;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {{8, 3, 0x41, 0, 0xE9, 0, 0xA9, 0x03}, 16, "A\xE9?"},
        {{2, 3}, 16, ""},
        {{8, 3, 0x41, 0, 0x42, 0, 0x43, 0}, 1, ""},
        {{10, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0}, 4, "abc"},
        // An odd length: the last unit would lie half beyond the descriptor.
        {{7, 3, 'x', 0, 'y', 0, 'z'}, 16, "xy"},
    };
    for (const Case& test : cases) {
        char text[16];
        std::memset(text, 'Q', sizeof text);
        EXPECT_EQ(GnuConvertString(text, test.size, test.descriptor.data()), OS_STS_SUCCESS);
        EXPECT_STREQ(text, test.expected);
    }
    char text[4];
    EXPECT_EQ(GnuConvertString(nullptr, 4, cases[0].descriptor.data()), OS_STS_BADARG);
    EXPECT_EQ(GnuConvertString(text, 0, cases[0].descriptor.data()), OS_STS_BADARG);
    EXPECT_EQ(GnuConvertString(text, 4, nullptr), OS_STS_BADARG);
}

TEST_F(UsbObject, WireNamesAndTheFoundCopyOfARecord)
{
    COsUsb usb;
    EXPECT_STREQ(usb.GetWire(), "WIRE-???");
    OsUsbFind find{};
    const struct
    {
        EOSUSBWIRE wire;
        uint32_t version;
        const char* name;
    } names[] = {{OS_USBWIRE_USB, 0x100, "USBSCAN/1.0"},
                 {OS_USBWIRE_USB, 0x300, "USBSCAN/3.0"},
                 {OS_USBWIRE_USB, 0x210, "USBSCAN/UNKNOWN(528)"},
                 {OS_USBWIRE_ETHER, 0, "ETHER"},
                 {OS_USBWIRE_WIFI, 0, "WIFI"},
                 {OS_USBWIRE_STATICIP, 0, "STATICIP"},
                 {EOSUSBWIRE(32), 0, "UNKNOWN(32)"}};
    for (const auto& name : names) {
        find.eosusbwire = name.wire;
        find.eosusbversion = EOSUSBVERSION(name.version);
        EXPECT_STREQ(usb.GetWire(&find), name.name);
    }
    const struct
    {
        uint32_t version;
        uint32_t copied;
    } versions[] = {{0x210, 0x200}, {0x100, 0x101}, {0x320, 0x300}};
    for (const auto& version : versions) {
        OsUsbInfo info{};
        info.osusbfind.eosusbwire = OS_USBWIRE_USB;
        info.osusbfind.eosusbversion = EOSUSBVERSION(version.version);
        std::strcpy(info.osusbfind.szAddress, "10.0.0.1");
        info.u32ProbeState = 2;
        OsUsbFind copy{};
        ASSERT_EQ(usb.GetImpl()->CopyOsUsbFindFromOsUsbInfo(&copy, &info), OS_STS_SUCCESS);
        EXPECT_EQ(uint32_t(copy.eosusbversion), version.copied);
        EXPECT_STREQ(copy.szAddress, "");
        EXPECT_EQ(copy.eosusbconnection, OS_USBCONNECTION_CONNECTED);
        EXPECT_EQ(copy.pvHandle, &info);
    }
    OsUsbInfo net{};
    net.osusbfind.eosusbwire = OS_USBWIRE_ETHER;
    std::strcpy(net.osusbfind.szAddress, "10.0.0.2");
    OsUsbFind copy{};
    ASSERT_EQ(usb.GetImpl()->CopyOsUsbFindFromOsUsbInfo(&copy, &net), OS_STS_SUCCESS);
    EXPECT_STREQ(copy.szAddress, "10.0.0.2");
    EXPECT_EQ(copy.eosusbconnection, OS_USBCONNECTION_DISCONNECTED);
    EXPECT_EQ(usb.GetImpl()->CopyOsUsbFindFromOsUsbInfo(nullptr, &net), OS_STS_FAIL);
}

TEST_F(UsbObject, CloseOfANeverOpenedConnectionAndTheResetOverride)
{
    COsUsb usb;
    EXPECT_EQ(usb.GetImpl()->Close(false, "test", __LINE__), OS_STS_SUCCESS);
    ASSERT_EQ(usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(usb.GetImpl()->Close(false, "test", __LINE__), OS_STS_SUCCESS);
    EXPECT_EQ(usb.GetImpl()->Close(false, "test", __LINE__), OS_STS_SUCCESS);
    // Ten and more in the environment wins over every rule; below ten it is only the last word.
    setenv("VTX_FORCEUSBRESET", "13", 1);
    EXPECT_EQ(usb.GetImpl()->ForceUsbReset(), 3);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBRESET, "12", false);
    EXPECT_EQ(usb.GetImpl()->ForceUsbReset(), 3);
    unsetenv("VTX_FORCEUSBRESET");
    EXPECT_EQ(usb.GetImpl()->ForceUsbReset(), 2);
}

} // namespace

namespace {

// A scanner back on another wire rebuilds the connection: the new state is made as the old one was, so the
// watched list stays the service's new one and the probe looks there.
TEST_F(UsbObject, AReopenRebuildsTheConnectionInItsRoleWithItsDeviceConfiguration)
{
    const char* const config = "<deviceconfig><devicetype>adf</devicetype><usenewpnplist>true</usenewpnplist>"
                               "</deviceconfig>";
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER, config);
    ASSERT_NE(usb.GetImpl(), nullptr);
    ASSERT_TRUE(usb.GetImpl()->State()->watch.blUseNewPnpList);
    OsUsbInfo record{};
    usb.GetImpl()->State()->posusbinfo = &record;
    OsUsbFind found{};
    found.eosusbwire = OS_USBWIRE_STATICIP;
    // Nothing answers on the new wire, so the open fails; the rebuilt state is what counts here.
    (void)usb.GetImpl()->Reopen(&found);
    const OsUsbState& state = *usb.GetImpl()->State();
    EXPECT_EQ(state.eosusbmonitormode, OS_USBMONITORMODE_DRIVER);
    EXPECT_TRUE(state.watch.blUseNewPnpList);
    EXPECT_NE(state.posusbprobe, nullptr);
}

} // namespace
