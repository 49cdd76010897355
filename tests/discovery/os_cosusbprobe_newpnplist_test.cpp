// The service-list probe: the scanner service's list of the model, bound to the registered devices, with the
// flatbed that belongs to the scanner.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/os_cosusbprobe_bus.h"
#include "os_cosusb.h"
#include "os_cosusbprobe.h"
#include "os_cosusbprobe_fixture.h"
#include "os_test_process.h"
#include "os_test_sandbox.h"

namespace {

using vtxprobetest::DeviceList;
using vtxprobetest::PathOf;
using vtxprobetest::WriteFile;

// A listed or registered device with its wire's own elements.
std::string Listed(const std::string& wire, const std::string& pid, const std::string& model, const std::string& inner,
                   const std::string& type = "adf", const std::string& group = "models", const std::string& extra = "")
{
    // The wire name becomes the element around the ids, with inner placed inside it, while extra
    // goes on the device level, where serial number limits belong.
    return "<device><group>" + group + "</group><devicetype>" + type + "</devicetype><model>" + model +
           "</model><devicefriendlyname>" + model + "</devicefriendlyname><folder>vtx_alpha</folder>" + extra + "<" +
           wire + "><vid>0x1209</vid><pid>" + pid + "</pid>" + inner + "</" + wire + "></device>";
}

// The serial number is also part of the mDNS name, 150 giving alpha150.local, so entries with
// different serials differ in their network name too.
std::string Ether(const std::string& serial, const std::string& address)
{
    return "<serialnumber>" + serial + "</serialnumber><ipv4>" + address + "</ipv4><mdnsname>alpha" + serial +
           ".local</mdnsname>";
}

// The two registrations behave differently: the Ethernet one accepts serial numbers from 100 to
// 200 only, while the USB one has no limits and is marked as the default for simulation. The
// serials used in the tests below are chosen around these limits.
const std::string kRegistered =
    DeviceList(Listed("ether", "0x1", "Vantrel Alpha", "", "adf", "models",
                      "<minimumserialnumber>100</minimumserialnumber><maximumserialnumber>200</maximumserialnumber>") +
               Listed("usb", "0x1", "Vantrel Alpha", "", "adf", "models", "<simdefault>true</simdefault>"));

// The ADF model's configuration: its kind, and the accessory flatbeds it names, the integrated one first.
const std::string kAdfConfig =
    "<deviceconfig><devicetype>adf</devicetype><accessories>"
    "<item><group>flatbed</group><devicetype>flatbedintegrated</devicetype><model>Inside</model></item>"
    "<item><group>flatbed</group><devicetype>flatbedaccessory</devicetype><model>Vantrel Flatbed</model></item>"
    "</accessories><folders>[Inside]<modeldir>vtx_inside</modeldir>"
    "[Vantrel Flatbed]<modeldir>vtx_flatbed</modeldir></folders></deviceconfig>";

// Plays the scanner service's part by writing its list files, then checks what COsUsbProbe makes
// of them. The usual order is WriteList, MakeProbe, Probe and then Online or GetFirst to see the
// outcome. Rewriting the list between calls stands for scanners that come, go or change address.
// InstallLibrary supplies the model configuration from which accessory flatbeds are found.
class ServiceListProbe : public vtxprobetest::ProbeTest
{
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        // Kept small because a probe that finds nothing uses up its attempts before it gives up.
        g_poscfg->Set(1, 125, "10", false); // ForceProbeSleep
        g_poscfg->Set(1, 124, "2", false);  // ForceProbeRetries
        list = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        // Needs the paths and configuration that the base set-up has prepared.
        InstallLibrary("vtx_alpha", kAdfConfig);
    }
    // A device library carrying the configuration in its resource block.
    void InstallLibrary(const char* folder, const std::string& config)
    {
        const std::string library = PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, folder);
        const std::string work = std::string("/tmp/lib-") + folder;
        ASSERT_EQ(std::system(("mkdir -p " + work).c_str()), 0);
        WriteFile(work + "/DEVICECONFIG", config);
        // Writing an empty file creates the library's folder; the copy further down then replaces
        // the file.
        WriteFile(library, "");
        const std::string pack = "python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + work +
                                 "/block DEVICECONFIG=" + work + "/DEVICECONFIG";
        // Any valid executable will do as the carrier, since objcopy only needs a file it can add
        // the section to.
        const std::string add = "cp /bin/true " + library + " && objcopy --add-section .vtxvtxvtx=" + work +
                                "/block --set-section-flags .vtxvtxvtx=contents,readonly " + library;
        // Packing comes first because objcopy reads the block file it produces.
        ASSERT_EQ(std::system(pack.c_str()), 0);
        ASSERT_EQ(std::system(add.c_str()), 0);
    }
    // Replaces the whole list, so devices of an earlier call are gone unless they are named again.
    void WriteList(const std::string& devices) { WriteFile(list, DeviceList(devices)); }
    // Registers the two devices of kRegistered. The arguments can switch the probe to simulation;
    // null leaves it reading the service's list.
    std::unique_ptr<COsUsbProbe> MakeProbe(const char* arguments = nullptr)
    {
        auto probe = std::make_unique<COsUsbProbe>(nullptr, nullptr, true);
        EXPECT_EQ(probe->RegisterDevicesForProbe(kRegistered.c_str(), arguments), OS_STS_SUCCESS);
        return probe;
    }
    // Walks the online table from its start to the closing null and gives each entry as model,
    // group and serial number, for example Vantrel Alpha|models|150, so that content and order are
    // compared in one step.
    static std::vector<std::string> Online(COsUsbProbe& probe)
    {
        std::vector<std::string> rows;
        for (OsUsbInfo* info = probe.GetFirstOnline(); info != nullptr; info = probe.GetNextOnline())
            rows.push_back(std::string(info->osusbfind.szModelName) + "|" + info->osusbfind.szGroup + "|" +
                           info->osusbfind.szSerialNumber);
        return rows;
    }
    std::string list;
};

TEST_F(ServiceListProbe, BindsListedScannersOfRegisteredDevices)
{
    WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether("150", "127.0.0.2")) +
              Listed("ether", "0x2", "Vantrel Beta", Ether("150", "127.0.0.3")) +  // not registered
              Listed("ether", "0x1", "Vantrel Alpha", Ether("250", "127.0.0.4")) + // out of the registered range
              Listed("ether", "0x1", "Vantrel Alpha", Ether("160", "127.0.0.5"), "adf", "flatbed"));
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    // The last listed device says group flatbed, yet its row reads models: the result carries the
    // group of the registered device.
    const std::vector<std::string> expected = {"Vantrel Alpha|models|150", "Vantrel Alpha|models|160"};
    EXPECT_EQ(Online(*probe), expected) << "a flatbed-group list is read as the model's scanners";
    OsUsbInfo* first = probe->GetFirst();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->osusbfind.szIpv4, "127.0.0.2");
    EXPECT_EQ(first->u32ProbeState, uint32_t(OS_USBPROBESTATE_ONLINE));
    // Each GetNext moves on by one, so this call and the next depend on the GetFirst above and on
    // their own order.
    EXPECT_STREQ(probe->GetNext()->osusbfind.szSerialNumber, "160");
    EXPECT_EQ(probe->GetNext(), nullptr);

    // Serial 150 is left out this time, so a result kept from the first probe would show.
    WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether("160", "127.0.0.5")));
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    const std::vector<std::string> later = {"Vantrel Alpha|models|160"};
    EXPECT_EQ(Online(*probe), later) << "what the last probe did not write is gone";
}

// The model's list names its accessory flatbed among its scanners, here before the scanner itself: an ADF driver
// still opens the ADF scanner, over USB (where the bus binding runs) as over the network.
TEST_F(ServiceListProbe, AnAdfDriverSelectsItsScannerThoughTheFlatbedIsListedFirst)
{
    // The flatbed comes first among the registered devices as well, so neither order helps the ADF
    // scanner.
    const std::string registered = DeviceList(Listed("usb", "0x3", "Vantrel Flatbed", "", "flatbedaccessory") +
                                              Listed("usb", "0x1", "Vantrel Alpha", "") +
                                              Listed("ether", "0x3", "Vantrel Flatbed", "", "flatbedaccessory") +
                                              Listed("ether", "0x1", "Vantrel Alpha", ""));
    for (const char* wire : {"usb", "ether"}) {
        WriteList(Listed(wire, "0x3", "Vantrel Flatbed",
                         std::string(wire) == "usb" ? "<serialnumber>F1</serialnumber>" : Ether("F1", "127.0.0.7"),
                         "flatbedaccessory") +
                  Listed(wire, "0x1", "Vantrel Alpha",
                         std::string(wire) == "usb" ? "<serialnumber>A1</serialnumber>" : Ether("A1", "127.0.0.8")));
        // Built by hand because MakeProbe's registrations do not contain the flatbed.
        auto probe = std::make_unique<COsUsbProbe>(nullptr, nullptr, true);
        ASSERT_EQ(probe->RegisterDevicesForProbe(registered.c_str(), nullptr), OS_STS_SUCCESS);
        ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS) << wire;
        // The configuration installed for vtx_alpha gives its kind as adf, so the selection has to
        // pass over the flatbed at the head of the list.
        OsUsbInfo* const first = probe->GetFirst();
        ASSERT_NE(first, nullptr) << wire;
        EXPECT_STREQ(first->osusbfind.szModelName, "Vantrel Alpha") << wire;
        EXPECT_STREQ(first->osusbfind.szSerialNumber, "A1") << wire;
    }
}

TEST_F(ServiceListProbe, OnlineTableHoldsAtMost128Entries)
{
    std::string devices;
    // Serials run from 1000 to 1129. The USB registration has no range, so all 130 entries qualify
    // and only the table's limit can drop two of them.
    for (int i = 0; i < 130; ++i)
        devices +=
            Listed("usb", "0x1", "Vantrel Alpha", "<serialnumber>" + std::to_string(1000 + i) + "</serialnumber>");
    WriteList(devices);
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    EXPECT_EQ(Online(*probe).size(), 128u);
    g_poscfg->Set(1, 191, "1", false); // ForceUsbSkipSerialNumberLock: every listed serial is kept
    // Online reads the list again and fills the table a second time, so the limit has to hold on
    // this path too. Both arguments may be null.
    EXPECT_TRUE(probe->Online(nullptr, nullptr));
    EXPECT_EQ(Online(*probe).size(), 128u);
}

TEST_F(ServiceListProbe, EndsWithoutABoundScanner)
{
    // The serial number would be in range, but product 0x2 is not registered.
    WriteList(Listed("ether", "0x2", "Vantrel Beta", Ether("150", "127.0.0.3")));
    auto probe = MakeProbe();
    EXPECT_EQ(probe->Probe(), OS_STS_ENDOFLIST);
    EXPECT_EQ(probe->GetFirst(), nullptr);
    WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether("150", "127.0.0.2")));
    // The list now holds a scanner that would bind, so only the count of 0 can end this probe. The
    // change works on an existing object, which shows that the setting is read at each probe.
    g_poscfg->Set(1, 124, "0", false);
    EXPECT_EQ(probe->Probe(), OS_STS_ENDOFLIST) << "no attempt at all";
}

TEST_F(ServiceListProbe, OnlineFollowsTheProbedSerialNumberAndRange)
{
    WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether("150", "127.0.0.2")));
    auto probe = MakeProbe();
    // This probe selects serial 150, which is the one Online looks for afterwards.
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    struct Case
    {
        const char* serial;
        const char* skipSerialLock;
        bool present;
    };
    // Serial 160 is refused while the lock to 150 applies and accepted once it is skipped.
    // Skipping does not lift the registered range: 250 lies above 200 and 099 below 100, so both
    // stay absent.
    const Case cases[] = {
        {"150", "0", true}, {"160", "0", false}, {"160", "1", true}, {"250", "1", false}, {"099", "1", false},
    };
    for (const Case& c : cases) {
        g_poscfg->Set(1, 191, c.skipSerialLock, false);
        WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether(c.serial, "127.0.0.9")));
        OsUsbFind record{};
        EXPECT_EQ(probe->Online(&record, nullptr), c.present) << c.serial << " " << c.skipSerialLock;
        if (c.present) {
            EXPECT_STREQ(record.szSerialNumber, c.serial);
            EXPECT_STREQ(record.szIpv4, "127.0.0.9");
        }
    }
}

TEST_F(ServiceListProbe, FlatbedOfARunningProcessGoesAfterTheScanners)
{
    WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether("150", "127.0.0.2")) +
              Listed("ether", "0x1", "Vantrel Alpha", Ether("151", "127.0.0.3")));
    // The pairing names this test's own process id, which is certain to be running, and the model
    // folder whose list holds the flatbed.
    WriteFile(PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST_FLATBED, "vtx_alpha"),
              "<pairing><pid>" + std::to_string(getpid()) + "</pid><modeldir>vtx_flatbed</modeldir></pairing>");
    WriteFile(
        PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, "vtx_flatbed"),
        DeviceList(Listed("usb", "0x3", "Vantrel Flatbed", "<serialnumber>F1</serialnumber>", "flatbedaccessory")));
    auto probe = MakeProbe();
    // The second round shows that the flatbed is neither added twice nor lost when the same object
    // probes again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS) << round;
        // The flatbed's list text gives its group as models; the row reads flatbed because of how
        // it was reached.
        const std::vector<std::string> expected = {"Vantrel Alpha|models|150", "Vantrel Alpha|models|151",
                                                   "Vantrel Flatbed|flatbed|F1"};
        EXPECT_EQ(Online(*probe), expected) << round;
    }
}

TEST_F(ServiceListProbe, UsbScannerGetsTheAccessoryFlatbedPassingTheIntegratedOne)
{
    // No pairing file is written here, so the flatbed has to come from the accessories named in
    // the model's configuration.
    WriteList(Listed("usb", "0x1", "Vantrel Alpha", "<serialnumber>150</serialnumber>"));
    // The integrated flatbed is named first in the configuration and has a list of its own, so
    // taking the first accessory with records would give I1 instead of F1.
    WriteFile(PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, "vtx_inside"),
              DeviceList(Listed("usb", "0x4", "Inside", "<serialnumber>I1</serialnumber>", "flatbedintegrated")));
    WriteFile(
        PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, "vtx_flatbed"),
        DeviceList(Listed("usb", "0x3", "Vantrel Flatbed", "<serialnumber>F1</serialnumber>", "flatbedaccessory")));
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS) << "no back end: nothing on the bus to bind";
    const std::vector<std::string> expected = {"Vantrel Alpha|models|150", "Vantrel Flatbed|flatbed|F1"};
    EXPECT_EQ(Online(*probe), expected);

    // Only the accessory's list goes; the one of the integrated flatbed is still there to be
    // picked by mistake.
    ASSERT_EQ(::unlink(PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, "vtx_flatbed").c_str()), 0);
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    const std::vector<std::string> alone = {"Vantrel Alpha|models|150"};
    EXPECT_EQ(Online(*probe), alone) << "the integrated flatbed's records do not stand in for the missing one";
}

} // namespace

namespace {

TEST_F(ServiceListProbe, SimulationFallsBackToTheDefaultEntry)
{
    struct Case
    {
        const char* arguments;
        const char* wire;
    };
    // The named model is registered only on Ethernet, and found there; an unknown one gives the default entry.
    const Case cases[] = {
        {"<simulation>true</simulation><mdl>Vantrel Alpha</mdl>", "ether"},
        {"<simulation>true</simulation><mdl>Vantrel Gamma</mdl>", "usb"},
        {"<simulation>once</simulation>", "usb"},
    };
    for (const Case& c : cases) {
        // No list is written in this test: a simulated probe succeeds from the registered devices
        // alone.
        auto probe = MakeProbe(c.arguments);
        ASSERT_TRUE(probe->IsSimulation());
        ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS) << c.arguments;
        OsUsbInfo* first = probe->GetFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->osusbfind.szModelName, "Vantrel Alpha");
        EXPECT_EQ(first->osusbfind.eosusbwire, std::string(c.wire) == "usb" ? OS_USBWIRE_USB : OS_USBWIRE_ETHER)
            << c.arguments;
        EXPECT_STREQ(first->osusbfind.szSerialNumber, COsUsb::SimulateSerialNumber(true, false));
        EXPECT_EQ(first->osusbfind.eosusbversion, OS_USBVERSION_20);
        EXPECT_EQ(first->osusbfind.eosusbconnection, OS_USBCONNECTION_CONNECTED);
        // A simulated scanner counts as present although there is no list to confirm it.
        EXPECT_TRUE(probe->Online(nullptr, nullptr));
    }
}

TEST_F(ServiceListProbe, WatchOfTheModelListProbesNothingItself)
{
    // The list holds a scanner that would bind, so a probe started by the watch would leave a
    // result behind.
    WriteList(Listed("ether", "0x1", "Vantrel Alpha", Ether("150", "127.0.0.2")));
    auto probe = MakeProbe();
    EXPECT_TRUE(probe->MonitorStart());
    // Starting a watch that is already running succeeds as well.
    EXPECT_TRUE(probe->MonitorStart());
    // Called directly, as a change of the list would do, so the test need not wait for a file
    // event.
    EXPECT_EQ(probe->MonitorStartCallback(nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(probe->GetFirst(), nullptr) << "only the shared-list strategy probes on a change";
}

} // namespace

namespace {

// The walk itself comes with the back ends; a program of its own stands one in.
TEST_F(ServiceListProbe, SelectedScannerGetsTheBusDeviceWithItsSerialNumber)
{
    // The registered device has no serial number, so the 150 in this list is what can tell the bus
    // devices apart.
    WriteList(Listed("usb", "0x1", "Vantrel Alpha", "<serialnumber>150</serialnumber>"));
    const std::string program = vtxtest::BuildDir() + "/tests/usbprobe_buswalk";
    const std::string registered = DeviceList(Listed("usb", "0x1", "Vantrel Alpha", ""));
    // Single quotes keep the shell from taking the angle brackets of the XML as redirections; the
    // text itself contains none.
    const std::string output = vtxtest::Output(program + " '" + registered + "'");
    // The listed scanner comes first and has taken device 0x22, followed by the three devices of
    // the bus walk in their order. The selection is 0x22 too, although 0x11 comes first on the
    // bus.
    EXPECT_EQ(output, "status=0\n"
                      "online=0x22\n" // the listed entry took the device with its serial number
                      "online=0x11\n"
                      "online=0x22\n"
                      "online=0x33\n"
                      "selected=0x22\n");
}

} // namespace
