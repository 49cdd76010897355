// The device entry of a model that is present now: driver paths, the simulated scanner, and the network scanner
// of the model's list, which must answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_echoport.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace {

// Asks COsUsb::DeviceConfigOnline for the device entry that belongs to a driver path and checks
// the text it returns. The fixture starts the services and places a device library carrying
// kConfig beside this driver path, so the lookup reads real files. The tests with a model name get
// the simulated scanner; the network test writes a model list and lets an echo port answer for the
// listed address. Returned texts belong to the caller and go through Take, which frees them.
constexpr const char* kDriver = "/opt/vantrel/vtx_online/lib/driver.so";

// Online One stands here twice, first as a USB and then as a network entry, so a test can tell
// which one was chosen. The network entry writes its product id with a capital X, which a match
// has to accept.
const std::string kConfig = "<deviceconfig><common><reportinquiry><devdevicelist><devicelist>"
                            "<device><group>models</group><devicetype>adf</devicetype>"
                            "<model><![CDATA[Online One]]></model><usb><vid>0x1209</vid><pid>0x0004</pid></usb>"
                            "</device>"
                            "<device><group>flatbed</group><devicetype>flatbedaccessory</devicetype>"
                            "<model><![CDATA[Online Flat]]></model><usb><vid>0x1209</vid><pid>0x0005</pid></usb>"
                            "</device>"
                            "<device><group>models</group><devicetype>adf</devicetype>"
                            "<model><![CDATA[Online One]]></model><ether><vid>0x1209</vid><pid>0X0004</pid>"
                            "</ether></device>"
                            "</devicelist></devdevicelist></reportinquiry></common></deviceconfig>";

// The model's device library beside the driver path: a copy of an ELF program carrying the configuration.
bool InstallDeviceLibrary()
{
    const std::string folder = "/opt/vantrel/vtx_online/lib";
    const std::string work = "/tmp/online-lib";
    // The library is copied anew on each call, so the section below is added to a file that does
    // not carry it yet, however often the setup runs.
    if (std::system(("mkdir -p " + folder + " " + work + " && cp /bin/true " + folder + "/device.so").c_str()) != 0)
        return false;
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the packer reads it.
    std::ofstream(work + "/DEVICECONFIG") << kConfig;
    const std::string pack = "python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + work +
                             "/block DEVICECONFIG=" + work + "/DEVICECONFIG";
    const std::string add = "objcopy --add-section .vtxvtxvtx=" + work +
                            "/block --set-section-flags .vtxvtxvtx=contents,readonly " + folder + "/device.so";
    // The packer writes the block that objcopy then adds, so it has to run first, and a failure
    // there skips the second command.
    return std::system(pack.c_str()) == 0 && std::system(add.c_str()) == 0;
}

// Takes over a text allocated by g_posmem: copies it, frees it and returns the copy. Null becomes
// "(null)", so a missing entry can be compared like any other. The pointer passed in must not be
// used afterwards.
std::string Take(char* text)
{
    std::string copy = text != nullptr ? text : "(null)";
    if (text != nullptr)
        g_posmem->Free(text, __FILE__, __LINE__);
    return copy;
}

std::string ModelListPath()
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XBRANDX_XMODELDIRX_PNPLIST, "XBRANDX",
                    "vantrel", "XMODELDIRX", "vtx_online");
    return path;
}

class UsbDeviceConfigOnline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // If this fails, the test body is skipped but TearDown still runs, so the services are
        // stopped in either case.
        ASSERT_TRUE(InstallDeviceLibrary());
    }
    void TearDown() override { OsServicesStop(); }
};

TEST_F(UsbDeviceConfigOnline, DriverPathsThatNameNoModelGiveNothing)
{
    // One path has no folder, one has bin where lib is expected, and one has no model folder above
    // lib.
    for (const char* path : {"driver.so", "/opt/vantrel/vtx_online/bin/driver.so", "/lib/driver.so"})
        EXPECT_EQ(COsUsb::DeviceConfigOnline(path, nullptr, nullptr, true, true), nullptr) << path;
}

TEST_F(UsbDeviceConfigOnline, TheSimulatedScannerPicksItsEntryByType)
{
    // The model name is matched without regard to case: "online one" finds "Online One".
    const std::string adf = Take(COsUsb::DeviceConfigOnline(kDriver, nullptr, "online one", true, true));
    EXPECT_EQ(adf.rfind("<device>", 0), 0u) << adf;
    // One leading zero of each number goes, no more.
    EXPECT_NE(adf.find("<pid>0x004</pid>"), std::string::npos) << adf;
    EXPECT_EQ(adf.find("<ether>"), std::string::npos) << adf;
    const std::string flatbed = Take(COsUsb::DeviceConfigOnline(kDriver, nullptr, "Online Flat", false, true));
    EXPECT_NE(flatbed.find("flatbedaccessory"), std::string::npos) << flatbed;
    // The flag asks for the other type here, so the flatbed's entry is not returned although its
    // name matches.
    EXPECT_EQ(Take(COsUsb::DeviceConfigOnline(kDriver, nullptr, "Online Flat", true, true)), "(null)");
}

TEST_F(UsbDeviceConfigOnline, AListedNetworkScannerCountsOnlyWhileItAnswers)
{
    // The service lists the scanner with an id written without padding; the configuration pads it, in capitals.
    const std::string list = "<devicelist>\n<device>\n<ether>\n<vid>0x1209</vid>\n<pid>0x4</pid>\n"
                             "<ipdns><![CDATA[127.0.0.5]]></ipdns>\n<tls>off</tls>\n</ether>\n</device>\n"
                             "</devicelist>\n";
    vtxtest::WriteText(ModelListPath(), list);
    // A short time-out, so that the attempt on the silent address further down ends soon.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO, "300", false);
    {
        // The port lives as long as this block. After the block the list still names the scanner,
        // but nobody answers at its address.
        vtxtest::EchoPort scanner("127.0.0.5");
        ASSERT_TRUE(scanner.Ok());
        char* extra = nullptr;
        const std::string entry = Take(COsUsb::DeviceConfigOnline(kDriver, &extra, nullptr, true, false));
        EXPECT_NE(entry.find("<ether>"), std::string::npos) << entry;
        EXPECT_NE(entry.find("Online One"), std::string::npos) << entry;
        // The list is handed back unchanged through the second argument, as a text of its own that
        // the caller frees.
        EXPECT_EQ(Take(extra), list);
        EXPECT_GE(scanner.Served(), 1);
    }
    // Gone from the network: nothing, not even a USB entry.
    char* extra = nullptr;
    EXPECT_EQ(COsUsb::DeviceConfigOnline(kDriver, &extra, nullptr, true, false), nullptr);
    EXPECT_EQ(extra, nullptr);
    // Without the list no network scanner is considered, and no USB scanner is attached here.
    EXPECT_EQ(COsUsb::DeviceConfigOnline(kDriver, nullptr, nullptr, true, true), nullptr);
}

} // namespace
