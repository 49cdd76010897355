// A scanner's web status: the settings and status replies read into the record, the device records built from
// it (names, multicast-DNS needs, the static slot, the plain-HTTP rule) and the devicelist text written from them.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <memory>
#include <string>

#include "network/rest/os_coswebapi.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdevicelist.h"
#include "os_cosmem.h"
#include "os_services.h"
#include "os_test_echoport.h"
#include "os_test_netscanner_rest.h"
#include "os_test_peer.h"

namespace {

// Device configuration the tests match against: vtx_beta has one record for each of USB, Ethernet,
// Wi-Fi and static address, all with pid 0x0002, while vtx_other has a USB record with pid 0x0009.
// The second model is there so that a choice by wire alone, ignoring the model, would show up. No
// record has a host name or an address, so those found in the results come from the scanner's
// reply.
const char* const kConfig = "<devicelist>"
                            "<device><group>models</group><devicetype>adf</devicetype>"
                            "<model><![CDATA[Vantrel Beta]]></model><folder><![CDATA[vtx_beta]]></folder>"
                            "<qescannerservice>true</qescannerservice><simdefault>true</simdefault>"
                            "<usb><vid>0x1209</vid><pid>0x0002</pid><mdl><![CDATA[Vantrel Beta]]></mdl></usb></device>"
                            "<device><group>models</group><devicetype>flatbed</devicetype>"
                            "<model><![CDATA[Vantrel Other]]></model><folder><![CDATA[vtx_other]]></folder>"
                            "<qescannerservice>true</qescannerservice>"
                            "<usb><vid>0x1209</vid><pid>0x0009</pid></usb></device>"
                            "<device><group>models</group><devicetype>adf</devicetype>"
                            "<model><![CDATA[Vantrel Beta]]></model><folder><![CDATA[vtx_beta]]></folder>"
                            "<qescannerservice>true</qescannerservice>"
                            "<ether><vid>0x1209</vid><pid>0x0002</pid></ether></device>"
                            "<device><group>models</group><devicetype>adf</devicetype>"
                            "<model><![CDATA[Vantrel Beta]]></model><folder><![CDATA[vtx_beta]]></folder>"
                            "<qescannerservice>true</qescannerservice>"
                            "<wifi><vid>0x1209</vid><pid>0x0002</pid></wifi></device>"
                            "<device><group>models</group><devicetype>adf</devicetype>"
                            "<model><![CDATA[Vantrel Beta]]></model><folder><![CDATA[vtx_beta]]></folder>"
                            "<qescannerservice>true</qescannerservice>"
                            "<staticip><vid>0x1209</vid><pid>0x0002</pid></staticip></device>"
                            "</devicelist>";

// Each test follows the same path: Read parses a settings reply into a WebApiData, Build turns
// that record and the loaded configuration into an array of OsUsbFind slots, and List writes the
// devicelist text from both. The services must run before the first of these steps and until the
// last array, text and device list has been released.
class WebApiTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // Makes vtx_beta the current model before any slot is built. The tests expect this folder
        // in the USB slot and pid 0x2, not 0x9, in the written list.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_beta", false);
        // Name look-ups stay on this machine: a name server only the tests start.
        vtxtest::WriteText("/tmp/resolv.conf.webapi", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
        // The bind mount lays the file over /etc/resolv.conf without changing what is beneath. It
        // needs the right to mount, and TearDown has to undo it, or later look-ups would still go
        // to the tests' name server.
        ASSERT_EQ(::mount("/tmp/resolv.conf.webapi", "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
        // Held by pointer so that TearDown can destroy the list while the services still run. A
        // plain member would live until the fixture's destructor, which runs after OsServicesStop.
        m_owned = std::make_unique<COsDeviceList>();
        ASSERT_EQ(Config().Load(false, kConfig), OS_STS_SUCCESS);
    }
    void TearDown() override
    {
        ::umount("/etc/resolv.conf");
        // The list's records belong to the memory tracker, which stops with the services.
        m_owned.reset();
        OsServicesStop();
    }

    // Keys not named in the overrides keep the values SettingsJson gives for the identity, so a
    // test names just what it changes. The clear flag is on. The check is an EXPECT because an
    // ASSERT cannot be used in a function that returns a value.
    static WebApiData Read(const std::map<std::string, std::string>& overrides)
    {
        vtxtest::RestIdentity identity;
        // The tests rely on this loopback address: it is the Ethernet address of the record, the
        // one the name server maps to scan01.test and the one the echo port listens on.
        identity.address = "127.0.0.9";
        WebApiData data{};
        EXPECT_TRUE(
            COsWebApi().GetWebApiData(vtxtest::NetScannerRest::SettingsJson(identity, overrides).c_str(), &data, true));
        return data;
    }

    // Owns the array and gives it back to the tracker that g_posmem stands for, so it must go out
    // of scope before TearDown. It is only built in place as a return value. A copy would hold the
    // same pointer and free the array a second time.
    struct Slots
    {
        OsUsbFind* slots;
        ~Slots() { g_posmem->Free(slots, __FILE__, __LINE__); }
        OsUsbFind& operator[](size_t wire) { return slots[wire]; }
    };

    // The text in fixed ends up as szIpdns of the static slot, as the printer.example case shows.
    // The default is an empty string, not null.
    Slots Build(WebApiData& data, const char* fixed = "")
    {
        OsUsbFind* const slots = COsWebApi().BuildOsUsbFindArray(&data, &Config(), fixed);
        EXPECT_NE(slots, nullptr);
        return Slots{slots};
    }

    // Takes plain pointers so that a test can pass a null slot array or another configuration. The
    // text is copied into a string before its buffer is freed, and a null result fails the check
    // but still gives an empty string.
    std::string List(WebApiData& data, OsUsbFind* slots, COsDeviceList* config)
    {
        char* const text = COsWebApi().CreateDeviceList(&data, slots, config);
        EXPECT_NE(text, nullptr);
        const std::string result = text != nullptr ? text : "";
        g_posmem->Free(text, __FILE__, __LINE__);
        return result;
    }

    std::unique_ptr<COsDeviceList> m_owned;
    COsDeviceList& Config() { return *m_owned; }
};

TEST_F(WebApiTest, ASettingsReplyFillsEveryField)
{
    const WebApiData data = Read({{"USB_HOST_CONNECTED", "1"},
                                  {"WIFI_SIGNAL_STRENGTH", "-42"},
                                  {"WIFI_ESSID", "Front%20desk"},
                                  {"UserMode", "MULTI"},
                                  {"LockPortIn", "5001"},
                                  {"OCPGraphicHeight", "120"}});
    EXPECT_EQ(data.iUsbHostConnected, 1);
    EXPECT_EQ(data.iEth0CarrierDetected, 1);
    EXPECT_STREQ(data.szEth0IpAddress, "127.0.0.9");
    EXPECT_EQ(data.iWifiSignalStrength, -42);
    // Values arrive percent-encoded: the %20 of the reply has become a space.
    EXPECT_STREQ(data.szWifiEssid, "Front desk");
    // Not among the overrides, so this and the ids, host name and serial number below show the
    // defaults of the reply.
    EXPECT_STREQ(data.szEth0IpMode, "DHCP");
    EXPECT_STREQ(data.szUserMode, "MULTI");
    EXPECT_STREQ(data.szLockPortIn, "5001");
    EXPECT_EQ(data.u32Vid, 0x1209u);
    EXPECT_EQ(data.u32Pid, 0x0002u);
    EXPECT_STREQ(data.szHostName, "scan01");
    EXPECT_STREQ(data.szSerialNum, "NS000001");
    EXPECT_STREQ(data.szOcpGraphicHeight, "120");
}

TEST_F(WebApiTest, IdsAreHexadecimalAndTextsThatDoNotFitAreLeftAlone)
{
    // The prefix is optional and digits are hexadecimal either way: "1209" gives 0x1209, which is
    // 4617, not 1209. Text without hexadecimal digits and empty text both give 0.
    const struct
    {
        const char* text;
        uint32_t id;
    } ids[] = {{"0x0A12", 0xA12}, {"zz", 0}, {"1209", 0x1209}, {"", 0}};
    for (const auto& id : ids)
        EXPECT_EQ(Read({{"Vid", id.text}}).u32Vid, id.id) << id.text;
    WebApiData data = Read({});
    // 63 characters is the longest serial number that is stored.
    const std::string fits(63, 'S');
    ASSERT_TRUE(COsWebApi().GetWebApiData(("{\"Status\":{\"SerialNum\":\"" + fits + "\"}}").c_str(), &data, false));
    EXPECT_EQ(data.szSerialNum, fits);
    // One character more, 64 in all, is not cut to fit. The call still succeeds and the field
    // keeps the 63 characters from before.
    ASSERT_TRUE(COsWebApi().GetWebApiData(("{\"Status\":{\"SerialNum\":\"" + fits + "T\"}}").c_str(), &data, false));
    EXPECT_EQ(data.szSerialNum, fits);
    // Decoding comes before the fit is judged: 66 bytes of escapes make 22 characters.
    std::string escaped;
    for (int i = 0; i < 22; ++i)
        escaped += "%41";
    ASSERT_TRUE(COsWebApi().GetWebApiData(("{\"Status\":{\"SerialNum\":\"" + escaped + "\"}}").c_str(), &data, false));
    EXPECT_EQ(data.szSerialNum, std::string(22, 'A'));
}

TEST_F(WebApiTest, AStatusReplyChangesOnlyTheFieldsBothRepliesCarry)
{
    // STA is not the point of the status reply: it is set here so that its survival can be checked
    // below.
    WebApiData data = Read({{"WIFI_MODE", "STA"}});
    vtxtest::RestIdentity other;
    other.serial = "NS000099";
    other.hostName = "scan99";
    // No DisplayName: an absent key resets its field even with the clear flag off.
    std::string status = vtxtest::NetScannerRest::StatusJson(other);
    // Removes the key, its value and the comma after it, so the rest stays valid JSON. With
    // "DisplayName":"x", at position 0 the comma is at 17, and 17 - 0 + 1 erases all 18
    // characters. This needs a member after DisplayName and no comma within its value.
    const size_t at = status.find("\"DisplayName\"");
    status.erase(at, status.find(',', at) - at + 1);
    ASSERT_TRUE(COsWebApi().GetWebApiData(status.c_str(), &data, false));
    EXPECT_STREQ(data.szSerialNum, "NS000099");
    EXPECT_STREQ(data.szHostName, "scan99");
    EXPECT_STREQ(data.szDisplayName, "");
    // The address, the Wi-Fi mode and the graphic format come from the settings alone, so a status
    // reply must leave them as they were.
    EXPECT_STREQ(data.szEth0IpAddress, "127.0.0.9");
    EXPECT_STREQ(data.szWifiMode, "STA");
    EXPECT_STREQ(data.szOcpGraphicFormat, "png");
}

TEST_F(WebApiTest, EmptyInvalidAndForeignTexts)
{
    COsWebApi api;
    WebApiData data = Read({});
    // Null and empty text count as nothing to read: the call succeeds and, even with the clear
    // flag on, the record keeps its serial number.
    EXPECT_TRUE(api.GetWebApiData(nullptr, &data, true));
    EXPECT_TRUE(api.GetWebApiData("", &data, true));
    EXPECT_STREQ(data.szSerialNum, "NS000001");
    // Broken text fails, and with the clear flag off the record is untouched.
    EXPECT_FALSE(api.GetWebApiData("{\"SystemStatus\":{", &data, false));
    EXPECT_STREQ(data.szSerialNum, "NS000001");
    // The same kind of failure with the clear flag on does empty the record, so a caller cannot
    // count on the old values after a false result.
    EXPECT_FALSE(api.GetWebApiData("<html>busy</html>", &data, true));
    EXPECT_STREQ(data.szSerialNum, "");
    data = Read({});
    // Valid JSON without the expected objects is a success. The fields a status reply carries are
    // reset as absent keys, while the Ethernet address, which it does not carry, stays.
    EXPECT_TRUE(api.GetWebApiData("{\"Other\":{\"SerialNum\":\"X\"}}", &data, false));
    EXPECT_STREQ(data.szSerialNum, "");
    EXPECT_EQ(data.u32Vid, 0u);
    EXPECT_STREQ(data.szEth0IpAddress, "127.0.0.9");
}

TEST_F(WebApiTest, TheSlotsOfAScannerOnEthernet)
{
    WebApiData data = Read({});
    Slots slots = Build(data);
    // The array is indexed by the wire value itself, and a filled slot repeats that value in
    // eosusbwire.
    EXPECT_EQ(slots[OS_USBWIRE_USB].eosusbwire, OS_USBWIRE_USB);
    EXPECT_STREQ(slots[OS_USBWIRE_USB].szFolder, "vtx_beta");
    const OsUsbFind& ether = slots[OS_USBWIRE_ETHER];
    EXPECT_EQ(ether.eosusbwire, OS_USBWIRE_ETHER);
    EXPECT_STREQ(ether.szMdnsName, "scan01._scanner._tcp.local");
    EXPECT_STREQ(ether.szHostName, "scan01");
    EXPECT_STREQ(ether.szSerialNumber, "NS000001");
    EXPECT_STREQ(ether.szNetSerialNumber, "NS000001");
    EXPECT_EQ(ether.eosmdnsneeded, OS_MDNSNEEDED_TRUE);
    // This test starts no name server, so the address yields no name and multicast DNS stays
    // needed.
    EXPECT_STREQ(ether.szIpdns, "");
    EXPECT_STREQ(ether.szGroup, "models");
    // A Wi-Fi slot exists without an address; the static slot follows Ethernet.
    EXPECT_EQ(slots[OS_USBWIRE_WIFI].eosusbwire, OS_USBWIRE_WIFI);
    EXPECT_EQ(slots[OS_USBWIRE_STATICIP].eosusbwire, OS_USBWIRE_STATICIP);
    EXPECT_STREQ(slots[OS_USBWIRE_STATICIP].szHostName, "scan01");
    // Indexes between and beyond the filled wires must be readable and marked undefined, which
    // means the array has at least 16 entries.
    for (size_t wire : {0u, 3u, 5u, 8u, 15u})
        EXPECT_EQ(slots[wire].eosusbwire, OS_USBWIRE_UNDEFINED) << wire;

    // A fixed address or a port switched off needs no multicast DNS. An empty mode is treated like
    // DHCP.
    const struct
    {
        const char* mode;
        EOSMDNSNEEDED needed;
    } modes[] = {{"", OS_MDNSNEEDED_TRUE},
                 {"static", OS_MDNSNEEDED_FALSE},
                 {"OFF", OS_MDNSNEEDED_FALSE},
                 {"DHCP", OS_MDNSNEEDED_TRUE}};
    for (const auto& mode : modes) {
        WebApiData moded = Read({{"ETH0_IP_MODE", mode.mode}});
        // The temporary Slots lives until the end of the whole statement, so the array is still
        // there when the value is compared.
        EXPECT_EQ(Build(moded)[OS_USBWIRE_ETHER].eosmdnsneeded, mode.needed) << mode.mode;
    }
    // Without a host name only the USB slot is made.
    WebApiData nameless = Read({{"HostName", ""}});
    Slots only = Build(nameless);
    EXPECT_EQ(only[OS_USBWIRE_USB].eosusbwire, OS_USBWIRE_USB);
    EXPECT_EQ(only[OS_USBWIRE_ETHER].eosusbwire, OS_USBWIRE_UNDEFINED);
    EXPECT_EQ(only[OS_USBWIRE_STATICIP].eosusbwire, OS_USBWIRE_UNDEFINED);
}

TEST_F(WebApiTest, WifiNeedsMulticastDnsUnlessItIsItsOwnAccessPoint)
{
    const struct
    {
        const char* mode;
        const char* essid;
        const char* address;
        EOSMDNSNEEDED needed;
    } cases[] = {
        {"", "office", "192.168.0.1", OS_MDNSNEEDED_FALSE}, {"", "office", "192.168.0.10", OS_MDNSNEEDED_TRUE},
        {"", "office", "10.0.0.1", OS_MDNSNEEDED_FALSE},    {"", "", "", OS_MDNSNEEDED_FALSE},
        {"ap", "office", "", OS_MDNSNEEDED_FALSE},          {"STA", "", "", OS_MDNSNEEDED_TRUE},
    };
    for (const auto& c : cases) {
        WebApiData data = Read({{"WIFI_MODE", c.mode}, {"WIFI_ESSID", c.essid}, {"WIFI_IP_ADDRESS", c.address}});
        EXPECT_EQ(Build(data)[OS_USBWIRE_WIFI].eosmdnsneeded, c.needed) << c.mode << "/" << c.address;
    }
    // With no Ethernet address the static slot follows Wi-Fi.
    WebApiData wifi = Read({{"ETH0_IP_ADDRESS", ""}, {"WIFI_IP_ADDRESS", "127.0.0.10"}});
    Slots slots = Build(wifi, "printer.example");
    EXPECT_EQ(slots[OS_USBWIRE_STATICIP].eosusbwire, OS_USBWIRE_STATICIP);
    EXPECT_STREQ(slots[OS_USBWIRE_STATICIP].szIpdns, "printer.example");
    // With neither address there is nothing for a static slot to point at, so it stays undefined.
    WebApiData none = Read({{"ETH0_IP_ADDRESS", ""}});
    EXPECT_EQ(Build(none)[OS_USBWIRE_STATICIP].eosusbwire, OS_USBWIRE_UNDEFINED);
}

TEST_F(WebApiTest, OlderFirmwareIsReachedInPlainHttpUnlessTlsIsDemanded)
{
    // The security level of the system constants, 1 here, is read once a process.
    ASSERT_EQ(COsCfg::TlsSecurityLevel(), 1);
    // Vendor and product must both match. 0x1209 with 0x1011 or 0x1012 turns TLS off, while
    // another product of that vendor, or 0x1011 under another vendor, leaves it unset.
    const struct
    {
        const char* vid;
        const char* pid;
        EOSSOCKETTLS tls;
    } cases[] = {{"0x1209", "0x1011", OS_SOCKETTLS_OFF},
                 {"0x1209", "0x1012", OS_SOCKETTLS_OFF},
                 {"0x1209", "0x0002", OS_SOCKETTLS_UNSET},
                 {"0x04b8", "0x1011", OS_SOCKETTLS_UNSET}};
    for (const auto& c : cases) {
        WebApiData data = Read({{"Vid", c.vid}, {"Pid", c.pid}});
        EXPECT_EQ(Build(data)[OS_USBWIRE_ETHER].eossockettls, c.tls) << c.vid << " " << c.pid;
    }
}

TEST_F(WebApiTest, AReverseNameIsUsedOnlyWhenTheScannerAnswersAtIt)
{
    // The name server and the echo port must both be up before Build, because the reverse look-up
    // and the try at the found name happen inside it.
    vtxtest::Peer dns;
    ASSERT_TRUE(vtxtest::StartNameServer(dns, {"--host-record=scan01.test,127.0.0.9"}, "/tmp/dnsmasq.webapi.log"));
    vtxtest::EchoPort scanner("127.0.0.9");
    ASSERT_TRUE(scanner.Ok());
    WebApiData data = Read({});
    Slots slots = Build(data);
    EXPECT_STREQ(slots[OS_USBWIRE_ETHER].szIpdns, "scan01.test");
    // The same settings without a name server need multicast DNS. A name that works replaces it.
    EXPECT_EQ(slots[OS_USBWIRE_ETHER].eosmdnsneeded, OS_MDNSNEEDED_FALSE);
    dns.Stop();
}

TEST_F(WebApiTest, TheDeviceListOfTheSlots)
{
    WebApiData data = Read({{"HCC_ENABLE_SSL", "ON"}});
    Slots slots = Build(data);
    const std::string text = List(data, slots.slots, &Config());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It also pins the line ends: a carriage return after the first tag, a bare line feed
    // after the next.
    EXPECT_EQ(text.rfind("<devicelist>\r\n\t<device>\n", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("\n\t</device>\n</devicelist>")) << text;
    // The model's own USB entry, not the other model's.
    EXPECT_NE(text.find("<pid>0x2</pid>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<pid>0x9</pid>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<speed>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<simdefault>"), std::string::npos) << text;
    EXPECT_NE(text.find("<tls>on</tls>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<tls>off</tls>"), std::string::npos) << text;
    EXPECT_NE(text.find("<mdnsname><![CDATA[scan01._scanner._tcp.local]]></mdnsname>"), std::string::npos) << text;
    // The static entry carries the Ethernet address both ways.
    EXPECT_NE(text.find("<ipdns><![CDATA[127.0.0.9]]></ipdns>\n\t\t\t<ipv4><![CDATA[127.0.0.9]]></ipv4>"),
              std::string::npos)
        << text;
    // Loading the text again proves that the product's own parser accepts it and lets the records
    // be counted.
    COsDeviceList reread;
    ASSERT_EQ(reread.Load(false, text.c_str()), OS_STS_SUCCESS) << text;
    int records = 0;
    // The first call takes the list's lock, so the walk must end with LinkUnlock, also when there
    // are no records.
    for (OsUsbFind* r = reread.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = reread.LinkGetNext(r))
        ++records;
    reread.LinkUnlock();
    EXPECT_EQ(records, 4) << text; // usb, ether, wifi, staticip

    // Only the other spelling, ON, gave TLS above: "true" is written as off.
    WebApiData truthy = Read({{"HCC_ENABLE_SSL", "true"}});
    Slots plain = Build(truthy);
    const std::string off = List(truthy, plain.slots, &Config());
    EXPECT_NE(off.find("<tls>off</tls>"), std::string::npos) << off;
    EXPECT_EQ(off.find("<tls>on</tls>"), std::string::npos) << off;
}

TEST_F(WebApiTest, AnAddressCannotAddMarkupToTheList)
{
    WebApiData data = Read({{"ETH0_IP_ADDRESS", "1]]></ipv4></staticip></device><device><x>"}});
    Slots slots = Build(data);
    const std::string text = List(data, slots.slots, &Config());
    EXPECT_EQ(text.find("<x>"), std::string::npos) << text;
    // Each angle bracket of the address becomes an underscore, while slashes and square brackets
    // stay. So "]]></ipv4>" turns into "]]__/ipv4_", and the section ends only at the closing mark
    // the writer adds itself.
    EXPECT_NE(text.find("<ipv4><![CDATA[1]]__/ipv4__/staticip__/device__device__x_]]></ipv4>"), std::string::npos)
        << text;
    COsDeviceList reread;
    ASSERT_EQ(reread.Load(false, text.c_str()), OS_STS_SUCCESS) << text;
}

TEST_F(WebApiTest, AccessPointWifiAndEmptyLists)
{
    WebApiData data = Read({{"ETH0_IP_ADDRESS", ""}, {"HostName", "scan01"}, {"WIFI_MODE", "AP"}});
    Slots slots = Build(data);
    const std::string text = List(data, slots.slots, &Config());
    const size_t from = text.find("<wifi>");
    ASSERT_NE(from, std::string::npos) << text;
    // Cuts out the Wi-Fi entry, so that a match in another device's entry cannot satisfy the
    // checks.
    const std::string wifi = text.substr(from, text.find("</wifi>") - from);
    EXPECT_NE(wifi.find("<ssidadhoc>true</ssidadhoc>"), std::string::npos) << wifi;
    // An access point needs no multicast DNS. Its element is still written, but empty.
    EXPECT_NE(wifi.find("<mdnsname><![CDATA[]]></mdnsname>"), std::string::npos) << wifi;

    WebApiData nameless = Read({{"HostName", ""}});
    Slots only = Build(nameless);
    COsDeviceList empty;
    // A slot alone writes nothing: the USB slot is filled, but the empty configuration has no
    // record for it.
    EXPECT_EQ(List(nameless, only.slots, &empty), "<devicelist>\r\n</devicelist>");
    // Null slots and a null configuration give the same empty list, not a null text.
    EXPECT_EQ(List(nameless, nullptr, nullptr), "<devicelist>\r\n</devicelist>");
}

} // namespace
