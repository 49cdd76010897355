// The shared pnp-list probe behind the probe's face: what pnp.list holds becomes the online table, and a change of
// the file tells whether the scanner is still there.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/os_cosusbprobe_bus.h"
#include "os_cosusb.h"
#include "os_cosusbpnplist.h"
#include "os_cosusbprobe.h"
#include "os_cosusbprobe_fixture.h"

namespace {

using vtxprobetest::Device;
using vtxprobetest::DeviceList;

// A pnp.list entry as another process publishes it.
std::string Entry(const std::string& wire, const std::string& pid, const std::string& names,
                  const std::string& serial = "S1")
{
    const std::string wired =
        wire.empty() ? "" : "<" + wire + "><vid>0x1209</vid><pid>" + pid + "</pid></" + wire + ">";
    const std::string ids = wire.empty() ? "<vid>0x1209</vid><pid>" + pid + "</pid>" : "";
    return "<device><model>Vantrel Alpha</model><devicefriendlyname>Vantrel Alpha</devicefriendlyname>"
           "<group>models</group><devicetype>adf</devicetype><folder>vtx_alpha</folder>" +
           names + "<serialnumber>" + serial + "</serialnumber><directory>/var/vantrel</directory>" + ids + wired +
           "</device>";
}

const std::string kRegistered =
    DeviceList(Device("usb", "0x1", "Vantrel Alpha", "models", "<simdefault>true</simdefault>") +
               Device("ether", "0x1", "Vantrel Alpha") + Device("ether", "0x2", "Vantrel Beta") +
               Device("usb", "0x3", "Vantrel Flatbed", "flatbed"));

class PnpListProbe : public vtxprobetest::ProbeTest
{
protected:
    // Each entry stands while its object lives, as a process's entry stands while it runs.
    COsUsbPnpList* Publish(const std::string& entry)
    {
        COsUsbPnpList* list = COsUsbPnpList::Create(nullptr, entry.c_str());
        EXPECT_NE(list, nullptr);
        published.emplace_back(list);
        return list;
    }
    void Withdraw(COsUsbPnpList* list)
    {
        for (auto& owned : published)
            if (owned.get() == list)
                owned.reset();
    }
    std::unique_ptr<COsUsbProbe> MakeProbe(const char* arguments = nullptr)
    {
        auto probe = std::make_unique<COsUsbProbe>(nullptr, nullptr, false);
        EXPECT_EQ(probe->RegisterDevicesForProbe(kRegistered.c_str(), arguments), OS_STS_SUCCESS);
        return probe;
    }
    static std::vector<std::string> Online(COsUsbProbe& probe)
    {
        std::vector<std::string> names;
        for (OsUsbInfo* info = probe.GetFirstOnline(); info != nullptr; info = probe.GetNextOnline())
            names.push_back(std::string(info->osusbfind.szDeviceFileName) + "|" + info->osusbfind.szGroup + "|" +
                            info->osusbfind.szAddress);
        return names;
    }
    void TearDown() override
    {
        published.clear();
        ProbeTest::TearDown();
    }
    std::vector<std::unique_ptr<COsUsbPnpList>> published;
};

TEST_F(PnpListProbe, ProbeTakesEveryEntryPresentNowOnEveryProbe)
{
    COsUsbPnpList* scanner = Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    Publish(Entry("usb", "0x2", "")); // a usb entry needs its device file
    Publish(Entry("", "0x1", "<devicefilename>005</devicefilename>"));
    Publish(Entry("staticip", "0x2", "<ipdns>beta.example.com</ipdns><ipv4>127.0.0.5</ipv4>"));
    auto probe = MakeProbe();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS) << round;
        const std::vector<std::string> expected = {"001|models|", "005|models|", "||127.0.0.5"};
        EXPECT_EQ(Online(*probe), expected) << "the walk leaves the count alone, round " << round;
        OsUsbInfo* first = probe->GetFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->osusbfind.szDeviceFileName, "001");
        EXPECT_STREQ(first->osusbfind.szFolder, "vtx_alpha") << "merged from the registered entry";
        EXPECT_EQ(first->osusbfind.eosusbwire, OS_USBWIRE_USB);
        EXPECT_EQ(probe->GetFirst(), first) << "the selected device is one stable copy";
        EXPECT_STREQ(probe->GetNext()->osusbfind.szDeviceFileName, "005");
    }
    Withdraw(scanner);
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    const std::vector<std::string> later = {"005|models|", "||127.0.0.5"};
    EXPECT_EQ(Online(*probe), later) << "a scanner that left is not online";
    EXPECT_STREQ(probe->GetFirst()->osusbfind.szDeviceFileName, "005");
}

TEST_F(PnpListProbe, ProbeAfterAnEarlyChangeStillTakesEveryEntry)
{
    Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    auto probe = MakeProbe();
    // A watcher's change before the first probe polls the same reader.
    EXPECT_FALSE(probe->Online(nullptr, nullptr)) << "nothing selected yet";
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    ASSERT_NE(probe->GetFirst(), nullptr);
    EXPECT_STREQ(probe->GetFirst()->osusbfind.szDeviceFileName, "001");
}

TEST_F(PnpListProbe, ScannerGoneBeforeTheFirstProbeIsNotOnline)
{
    COsUsbPnpList* scanner = Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    auto probe = MakeProbe();
    Withdraw(scanner);
    EXPECT_EQ(probe->Probe(), OS_STS_ENDOFLIST) << "its removal is no entry";
    EXPECT_EQ(probe->GetFirstOnline(), nullptr);
}

TEST_F(PnpListProbe, ScannersComeBeforeFlatbeds)
{
    Publish(Entry("usb", "0x3", "<devicefilename>009</devicefilename>"));
    Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    EXPECT_STREQ(probe->GetFirst()->osusbfind.szDeviceFileName, "001");
    OsUsbInfo* next = probe->GetNext();
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->osusbfind.szGroup, "flatbed");
    EXPECT_EQ(probe->GetNext(), nullptr);
}

TEST_F(PnpListProbe, NothingListedIsEndOfList)
{
    auto probe = MakeProbe();
    EXPECT_EQ(probe->Probe(), OS_STS_ENDOFLIST);
    EXPECT_EQ(probe->GetFirst(), nullptr);
    Publish(Entry("usb", "0x3", "<devicefilename>009</devicefilename>"));
    EXPECT_EQ(probe->Probe(), OS_STS_ENDOFLIST) << "a flatbed alone is no scanner";
}

TEST_F(PnpListProbe, OnlineFollowsRemovalsToTheRemainingWire)
{
    g_poscfg->Set(1, 95, "1", false); // ForceOnlineIgnoreWire
    COsUsbPnpList* usb = Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    COsUsbPnpList* ether = Publish(Entry("ether", "0x1", "<mdnsname>alpha.local</mdnsname><ipv4>127.0.0.7</ipv4>"));
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    ASSERT_EQ(probe->GetFirst()->osusbfind.eosusbwire, OS_USBWIRE_USB);
    EXPECT_EQ(Online(*probe).size(), 2u) << "a walk of the online table";
    ASSERT_NE(probe->GetFirstOnline(), nullptr) << "a query that looks at the first entry only";

    OsUsbFind record{};
    EXPECT_TRUE(probe->Online(&record, nullptr)) << "no news leaves a present scanner present";
    EXPECT_STREQ(record.szDeviceFileName, "001");

    Withdraw(usb);
    record = OsUsbFind{};
    EXPECT_TRUE(probe->Online(&record, nullptr)) << "the Ethernet entry still stands";
    EXPECT_EQ(record.eosusbwire, OS_USBWIRE_ETHER);
    EXPECT_STREQ(record.szMdnsName, "alpha.local");

    Withdraw(ether);
    EXPECT_FALSE(probe->Online(&record, nullptr));
    EXPECT_FALSE(probe->Online(&record, nullptr)) << "no news leaves an absent scanner absent";
}

TEST_F(PnpListProbe, OnlineWithoutIgnoringTheWireLosesAUsbScannerToEthernet)
{
    COsUsbPnpList* usb = Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    Publish(Entry("ether", "0x1", "<mdnsname>alpha.local</mdnsname><ipv4>127.0.0.7</ipv4>"));
    auto probe = MakeProbe();
    ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS);
    Withdraw(usb);
    OsUsbFind record{};
    EXPECT_FALSE(probe->Online(&record, nullptr));
}

TEST_F(PnpListProbe, SimulationTakesANamedModelOnAnyWireElseTheDefault)
{
    struct Case
    {
        const char* arguments;
        const char* model;
        EOSUSBWIRE wire;
    };
    const Case cases[] = {
        {"<simulation>true</simulation><mdl>Vantrel Beta</mdl>", "Vantrel Beta", OS_USBWIRE_ETHER},
        {"<simulation>true</simulation><mdl>Vantrel Gamma</mdl>", "Vantrel Alpha", OS_USBWIRE_USB},
        {"<simulation>once</simulation>", "Vantrel Alpha", OS_USBWIRE_USB},
    };
    for (const Case& c : cases) {
        auto probe = MakeProbe(c.arguments);
        EXPECT_TRUE(probe->IsSimulation());
        ASSERT_EQ(probe->Probe(), OS_STS_SUCCESS) << c.arguments;
        OsUsbInfo* first = probe->GetFirst();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->osusbfind.szModelName, c.model) << c.arguments;
        EXPECT_EQ(first->osusbfind.eosusbwire, c.wire) << c.arguments;
        EXPECT_STREQ(first->osusbfind.szSerialNumber, "0000000000000000");
        EXPECT_EQ(first->osusbfind.eosusbversion, OS_USBVERSION_20);
        EXPECT_EQ(first->osusbfind.eosusbconnection, OS_USBCONNECTION_CONNECTED);
    }
}

TEST_F(PnpListProbe, FilterTableHoldsAtMost128Entries)
{
    std::string devices;
    for (int i = 0; i < 130; ++i)
        devices += Device("usb", "0x1", "Model " + std::to_string(i));
    COsUsbProbe probe(nullptr, nullptr, false);
    ASSERT_EQ(probe.RegisterDevicesForProbe(DeviceList(devices).c_str(), nullptr), OS_STS_SUCCESS);
    int count = 0;
    for (OsUsbInfo* info = probe.GetFirstFilter(); info != nullptr; info = probe.GetNextFilter()) {
        EXPECT_EQ(info->u32ProbeState, uint32_t(OS_USBPROBESTATE_LISTED));
        EXPECT_EQ(info->osusbfind.eosusbconnection, OS_USBCONNECTION_DISCONNECTED);
        ++count;
    }
    EXPECT_EQ(count, 128);
}

TEST_F(PnpListProbe, WatchStartsOnceAndAChangeProbesAgain)
{
    {
        COsUsbProbe watched(nullptr, nullptr, false);
        EXPECT_TRUE(watched.MonitorStart());
        EXPECT_TRUE(watched.MonitorStart());
    }
    // What the watch's callback runs, here on this thread.
    auto probe = MakeProbe();
    Publish(Entry("usb", "0x1", "<devicefilename>001</devicefilename>"));
    EXPECT_EQ(probe->MonitorStartCallback(nullptr), OS_STS_SUCCESS);
    ASSERT_NE(probe->GetFirst(), nullptr);
    EXPECT_STREQ(probe->GetFirst()->osusbfind.szDeviceFileName, "001");
}

} // namespace
