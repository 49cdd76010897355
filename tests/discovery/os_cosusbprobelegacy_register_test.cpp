// The bus probe without a bus: registration from a device list, the simulated selection, and a probe without a
// back end. Its walks of a real bus run in the USB rig.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "os_cosdevicelist_fixture.h"
#include "os_cosusb.h"
#include "os_cosusbprobe.h"

namespace {

std::string Device(const std::string& inside)
{
    return "<device>" + inside + "</device>";
}

std::string UsbDevice(const std::string& model, const std::string& ids, const std::string& more = "")
{
    return Device("<group>models</group><devicetype>adf</devicetype><model><![CDATA[" + model + "]]></model>" + more +
                  "<usb>" + ids + "</usb>");
}

class BusProbeRegistration : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ::setenv("VTX_FORCEPROBE", "0", 1); // no scanner service: the bus probe is chosen
        ServicesTest::SetUp();
    }

    static std::vector<const OsUsbInfo*> Filters(COsUsbProbe& probe)
    {
        std::vector<const OsUsbInfo*> entries;
        for (OsUsbInfo* entry = probe.GetFirstFilter(); entry != nullptr; entry = probe.GetNextFilter())
            entries.push_back(entry);
        return entries;
    }
};

TEST_F(BusProbeRegistration, EntriesComeFromTheUsbElementsOfEachDevice)
{
    COsUsbProbe probe(nullptr, nullptr, false);
    const std::string list =
        "<devicelist>" +
        UsbDevice("Vantrel Alpha",
                  "<vid>0x1209</vid><vid>0x9999</vid><pid>0X0001</pid><mfg>First</mfg><mfg>Second</mfg>",
                  "<minimumserialnumber>100</minimumserialnumber><simdefault>yes</simdefault>"
                  "<devicefilename>a</devicefilename><devicefilename>b</devicefilename>") +
        // A network entry has no wire here: it is skipped, and does not hide the model after it.
        Device("<group>models</group><model>Vantrel Alpha</model><ether><vid>0x1209</vid></ether>") +
        UsbDevice("Vantrel Beta", "<vid>1209</vid><pid>2</pid>", "<simdefault>true</simdefault>") + "</devicelist>";
    ASSERT_EQ(probe.RegisterDevicesForProbe(list.c_str(), nullptr), OS_STS_SUCCESS);
    const std::vector<const OsUsbInfo*> entries = Filters(probe);
    ASSERT_EQ(entries.size(), 2u);
    const OsUsbFind& alpha = entries[0]->osusbfind;
    EXPECT_EQ(alpha.eosusbwire, OS_USBWIRE_USB);
    EXPECT_EQ(alpha.lVid, 0x1209) << "a second vid does not replace the first";
    EXPECT_EQ(alpha.lPid, 0x0001);
    EXPECT_STREQ(alpha.szMfg, "First");
    EXPECT_STREQ(alpha.szDeviceFileName, "a");
    EXPECT_STREQ(alpha.szMinimumSerialNumber, "100");
    EXPECT_FALSE(alpha.bSimDefault);
    EXPECT_EQ(alpha.eosusbconnection, OS_USBCONNECTION_DISCONNECTED);
    EXPECT_EQ(entries[0]->u32ProbeState, OS_USBPROBESTATE_LISTED);
    EXPECT_EQ(entries[1]->osusbfind.lVid, 0x1209) << "with and without 0x the same id";
    EXPECT_EQ(entries[1]->osusbfind.lPid, 0x0002);
    EXPECT_TRUE(entries[1]->osusbfind.bSimDefault);
}

TEST_F(BusProbeRegistration, AnUnknownGroupOrDeviceTypeStopsTheListThere)
{
    for (const char* bad : {"<group>scanners</group>", "<devicetype>sheetfed</devicetype>"}) {
        COsUsbProbe probe(nullptr, nullptr, false);
        const std::string list = "<devicelist>" + UsbDevice("Vantrel Alpha", "<vid>0x1209</vid><pid>1</pid>") +
                                 Device(bad) + UsbDevice("Vantrel Beta", "<vid>0x1209</vid><pid>2</pid>") +
                                 "</devicelist>";
        EXPECT_EQ(probe.RegisterDevicesForProbe(list.c_str(), nullptr), OS_STS_FAIL) << bad;
        const std::vector<const OsUsbInfo*> entries = Filters(probe);
        ASSERT_EQ(entries.size(), 1u) << bad;
        EXPECT_STREQ(entries[0]->osusbfind.szModelName, "Vantrel Alpha");
    }
    COsUsbProbe probe(nullptr, nullptr, false);
    EXPECT_EQ(probe.RegisterDevicesForProbe("<devicelist><device>", nullptr), OS_STS_BADXML);
}

TEST_F(BusProbeRegistration, SimulationSelectsTheRequestedOrTheDefaultModel)
{
    const std::string network = Device("<group>models</group><model>Vantrel Net</model><ether/>");
    const std::string list = "<devicelist>" + network + UsbDevice("Vantrel Alpha", "<vid>0x1209</vid><pid>1</pid>") +
                             UsbDevice("Vantrel Beta", "<vid>0x1209</vid><pid>2</pid>") + "</devicelist>";
    const std::string marked =
        "<devicelist>" + UsbDevice("Vantrel Alpha", "<vid>0x1209</vid><pid>1</pid>") +
        UsbDevice("Vantrel Beta", "<vid>0x1209</vid><pid>2</pid>", "<simdefault>true</simdefault>") + "</devicelist>";
    struct Case
    {
        const std::string& list;
        const char* arguments;
        const char* model;
    };
    const Case cases[] = {
        // No default marked: the first registered entry that has a wire.
        {list, "<simulation>once</simulation>", "Vantrel Alpha"},
        {marked, "<simulation>once</simulation>", "Vantrel Beta"},
        {list, "<simulation>true</simulation><mdl>Vantrel Beta</mdl>", "Vantrel Beta"},
        {marked, "<simulation>true</simulation><mdl>Vantrel Gamma</mdl>", "Vantrel Beta"},
        {list, "<simulation>true</simulation><mdl>Vantrel Net</mdl>", "Vantrel Alpha"}, // not by name on a network
    };
    for (const Case& c : cases) {
        COsUsbProbe probe(nullptr, nullptr, false);
        ASSERT_EQ(probe.RegisterDevicesForProbe(c.list.c_str(), c.arguments), OS_STS_SUCCESS);
        ASSERT_TRUE(probe.IsSimulation());
        ASSERT_EQ(probe.Probe(), OS_STS_SUCCESS) << c.arguments;
        const OsUsbInfo* first = probe.GetFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->osusbfind.szModelName, c.model) << c.arguments;
        EXPECT_STREQ(first->osusbfind.szSerialNumber, "0000000000000000");
        EXPECT_EQ(first->osusbfind.eosusbversion, OS_USBVERSION_20);
        EXPECT_EQ(first->osusbfind.eosusbconnection, OS_USBCONNECTION_CONNECTED);
        EXPECT_EQ(first->u32ProbeState, OS_USBPROBESTATE_ONLINE);
        EXPECT_EQ(probe.GetNext(), nullptr);
        EXPECT_FALSE(probe.Online(nullptr, nullptr));
    }
    COsUsbProbe empty(nullptr, nullptr, false);
    ASSERT_EQ(empty.RegisterDevicesForProbe("<devicelist/>", "<simulation>once</simulation>"), OS_STS_SUCCESS);
    EXPECT_EQ(empty.Probe(), OS_STS_ENDOFLIST);
}

TEST_F(BusProbeRegistration, WithoutABackEndTheBusCannotBeListed)
{
    COsUsbProbe probe(nullptr, nullptr, false);
    const std::string list =
        "<devicelist>" + UsbDevice("Vantrel Alpha", "<vid>0x1209</vid><pid>1</pid>") + "</devicelist>";
    ASSERT_EQ(probe.RegisterDevicesForProbe(list.c_str(), nullptr), OS_STS_SUCCESS);
    EXPECT_FALSE(probe.IsSimulation());
    EXPECT_EQ(probe.Probe(), OS_STS_FAIL);
    EXPECT_EQ(probe.GetFirst(), nullptr);
    EXPECT_TRUE(probe.MonitorStart()) << "the bus probe watches nothing";
}

} // namespace
