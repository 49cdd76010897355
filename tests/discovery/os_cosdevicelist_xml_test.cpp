// The device-list XML: reading entries, the exact written forms, a round trip through a real XML parser, and
// texts from scanners that try to forge markup.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/os_cosdevicelist_entry.h"
#include "os_cosdevicelist_fixture.h"
#include "os_cosmem.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace {

using vtxlisttest::Net;
using vtxlisttest::Put;
using vtxlisttest::Usb;

// Write turns a list or one record into text, Load turns a text into a list, and Records copies
// the entries out for checking. Tests of the exact form look at the text alone, tests of reading
// start from a text written by hand, and the round trips send a list through both directions.
class DeviceListXml : public vtxlisttest::ServicesTest
{
protected:
    // Either a list or a single record is written; with a record the list may be null. No buffer
    // is given, so the writer allocates the text, and Taken copies and frees it.
    static std::string Write(COsDeviceList* list, bool pnp, const OsUsbFind* one = nullptr, bool pid = false)
    {
        return vtxlisttest::Taken(COsDeviceList::CreateDeviceList(list, pnp, one, nullptr, 0, nullptr, false, false,
                                                                  nullptr, false, pid, false));
    }
    // Copies are made while the lock is held, so the result stays usable after the list changes or
    // is destroyed. The unlock follows the loop even when the list had no entry.
    static std::vector<OsUsbFind> Records(COsDeviceList& list)
    {
        std::vector<OsUsbFind> out;
        for (OsUsbFind* r = list.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = list.LinkGetNext(r))
            out.push_back(*r);
        list.LinkUnlock();
        return out;
    }
};

// Well formed and complete except for the element that marks an entry for the scanner service,
// which is what the first test turns on.
constexpr char kOneUsb[] = "<devicelist><device><group>models</group><devicetype>adf</devicetype>"
                           "<usb><vid>0x29</vid><pid>0x1</pid></usb></device></devicelist>";

TEST_F(DeviceListXml, OnlyScannerServiceTextsYieldEntries)
{
    COsDeviceList list;
    // A text without the mark is no error: loading succeeds and yields nothing.
    EXPECT_EQ(list.Load(false, kOneUsb), OS_STS_SUCCESS);
    EXPECT_TRUE(list.LinkIsEmpty());

    // The size of the literal includes its closing zero, so one is taken off to skip exactly the
    // 20 characters of the two opening tags. What follows is joined behind the mark, which then
    // stands inside the device.
    const std::string text = std::string("<devicelist><device><qescannerservice>true</qescannerservice>") +
                             (kOneUsb + sizeof("<devicelist><device>") - 1);
    EXPECT_EQ(list.Load(false, text.c_str()), OS_STS_SUCCESS);
    const auto records = Records(list);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eosusbwire, OS_USBWIRE_USB);
    EXPECT_EQ(records[0].lVid, 0x29);
    EXPECT_TRUE(records[0].bComplete);

    // The list still holds the entry of the load before, so this also shows that a load replaces
    // the old contents.
    EXPECT_EQ(list.Load(false, ""), OS_STS_SUCCESS); // an empty text is an empty list
    EXPECT_TRUE(list.LinkIsEmpty());
}

TEST_F(DeviceListXml, IncompleteOrMisspelledEntriesAreDropped)
{
    COsDeviceList list;
    // Here the mark stands once at list level and serves all the devices below it. The first
    // device has no device type and the second spells its group with a capital letter, so only the
    // third remains.
    const char* const text = "<devicelist><qescannerservice>true</qescannerservice>"
                             "<device><group>models</group><usb><vid>1</vid></usb></device>"
                             "<device><group>Models</group><devicetype>adf</devicetype><usb/></device>"
                             "<device><group>flatbed</group><devicetype>flatbedaccessory</devicetype>"
                             "<staticip><tls>on</tls><mdnsneeded>true</mdnsneeded></staticip></device>"
                             "</devicelist>";
    ASSERT_EQ(list.Load(false, text), OS_STS_SUCCESS);
    const auto records = Records(list);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].szGroup, "flatbed");
    EXPECT_EQ(records[0].eossockettls, OS_SOCKETTLS_ON);
    EXPECT_EQ(records[0].eosmdnsneeded, OS_MDNSNEEDED_UNDEFINED); // not an element of staticip
}

TEST_F(DeviceListXml, SsidIsCompletedFromItsHexOrText)
{
    COsDeviceList list;
    // In the first entry the hex form wins over the text: 41 and 42 are the codes of A and B. The
    // second entry gives only the text, and the hex is worked out from it. Both end with the same
    // two bytes and all three fields filled.
    const char* const text = "<devicelist><qescannerservice>true</qescannerservice>"
                             "<device><group>models</group><devicetype>adf</devicetype>"
                             "<wifi><ssidname>ignored</ssidname><ssidnamehex>4142</ssidnamehex></wifi></device>"
                             "<device><group>models</group><devicetype>adf</devicetype>"
                             "<wifi><ssidname>AB</ssidname></wifi></device></devicelist>";
    ASSERT_EQ(list.Load(false, text), OS_STS_SUCCESS);
    const auto records = Records(list);
    ASSERT_EQ(records.size(), 2u);
    for (const OsUsbFind& r : records) {
        EXPECT_EQ(r.osusbssidname.count, 2u);
        EXPECT_STREQ(r.osusbssidname.text, "AB");
        EXPECT_STREQ(r.osusbssidname.hex, "4142");
    }
}

// The constant gives the outgoing port first and the incoming one after the comma. With 6000,6001
// both elements are replaced; with 7000 only the outgoing one is and the incoming stays 2; with an
// empty value both elements stand, as 1 and 2.
TEST_F(DeviceListXml, LockPortConstantOverridesTheElements)
{
    const char* const text = "<devicelist><device><qescannerservice>true</qescannerservice><group>models</group>"
                             "<devicetype>adf</devicetype><ether><lockportout>1</lockportout>"
                             "<lockportin>2</lockportin></ether></device></devicelist>";
    struct Case
    {
        const char* constant;
        const char* out;
        const char* in;
    };
    char path[512] = {};
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_COMMON_CONSTINI), OS_STS_SUCCESS);
    const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
    // A stream does not create folders, so the folder of the constants file is made first.
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    for (const Case& c : {Case{"6000,6001", "6000", "6001"}, Case{"7000", "7000", "2"}, Case{"", "1", "2"}}) {
        std::ofstream(path) << "LockPortOutIn=" << c.constant << "\n";
        // The constants are fetched again after each rewrite and before the load, so that each
        // case sees its own value and not the one before.
        COsCfg::SysConstGetAll(true);
        COsDeviceList list;
        ASSERT_EQ(list.Load(false, text), OS_STS_SUCCESS);
        const auto records = Records(list);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_STREQ(records[0].szLockPortOut, c.out) << c.constant;
        EXPECT_STREQ(records[0].szLockPortIn, c.in) << c.constant;
    }
}

TEST_F(DeviceListXml, WrittenFormsAreExact)
{
    COsDeviceList list;
    // Even an empty list has its opening and closing tag on separate lines, with no line break
    // after the last.
    EXPECT_EQ(Write(&list, false), "<devicelist>\n</devicelist>");

    OsUsbFind wifi = Net(OS_USBWIRE_WIFI, 0x1209, 2, "S1");
    Put(wifi.szModelName, "Vantrel Beta");
    Put(wifi.szFolder, "vtx_beta");
    Put(wifi.szIpv4, "10.0.0.5");
    // An ad hoc value that was never set is written as false in the pnp form and as an empty
    // element in the other.
    EXPECT_NE(Write(nullptr, true, &wifi).find("\t\t\t<ssidadhoc>false</ssidadhoc>\n"), std::string::npos);
    EXPECT_NE(Write(nullptr, false, &wifi).find("\t\t\t<ssidadhoc></ssidadhoc>\n"), std::string::npos);

    OsUsbFind usb = Usb(0x1209, 1, "SN1", "002");
    usb.eosusbversion = OS_USBVERSION_20;
    ASSERT_TRUE(list.LinkCreate(&usb));
    // Compared in full, so any change of order, indent or quoting shows up here. The ids are
    // hexadecimal without leading zeros, empty maker and model texts still get their elements, and
    // the USB version comes out as the speed 0x200.
    const std::string expected = "<devicelist>\n"
                                 "\t<device>\n"
                                 "\t\t<group>models</group>\n"
                                 "\t\t<devicetype>adf</devicetype>\n"
                                 "\t\t<model><![CDATA[Vantrel Alpha]]></model>\n"
                                 "\t\t<devicefriendlyname><![CDATA[Vantrel Alpha]]></devicefriendlyname>\n"
                                 "\t\t<folder><![CDATA[vtx_alpha]]></folder>\n"
                                 "\t\t<deviceapi></deviceapi>\n"
                                 "\t\t<qescannerservice>true</qescannerservice>\n"
                                 "\t\t<usb>\n"
                                 "\t\t\t<vid>0x1209</vid>\n"
                                 "\t\t\t<pid>0x1</pid>\n"
                                 "\t\t\t<mfg><![CDATA[]]></mfg>\n"
                                 "\t\t\t<mdl><![CDATA[]]></mdl>\n"
                                 "\t\t\t<serialnumber><![CDATA[SN1]]></serialnumber>\n"
                                 "\t\t\t<devicefilename><![CDATA[002]]></devicefilename>\n"
                                 "\t\t\t<speed><![CDATA[0x200]]></speed>\n"
                                 "\t\t</usb>\n"
                                 "\t</device>\n"
                                 "</devicelist>";
    EXPECT_EQ(Write(&list, false), expected);
}

TEST_F(DeviceListXml, StaticAddressesAreSettledOrLeftOut)
{
    COsDeviceList list;
    OsUsbFind fixed = Net(OS_USBWIRE_STATICIP, 0x1209, 1, "S2");
    // The field for the name holds a plain address here, so it is written as both the name and the
    // address.
    Put(fixed.szIpdns, "10.1.2.3");
    // An unset TLS choice is settled as off when a static entry is written, and the entry then
    // reads back as off and no longer as unset.
    fixed.eossockettls = OS_SOCKETTLS_UNSET;
    ASSERT_TRUE(list.LinkCreate(&fixed));
    const std::string text = Write(&list, false);
    EXPECT_NE(text.find("<comment>refreshed the ip</comment>"), std::string::npos);
    EXPECT_NE(text.find("<ipdns><![CDATA[10.1.2.3]]></ipdns>"), std::string::npos);
    EXPECT_NE(text.find("<ipv4><![CDATA[10.1.2.3]]></ipv4>"), std::string::npos);
    EXPECT_NE(text.find("<tls>off</tls>"), std::string::npos);

    COsDeviceList back;
    ASSERT_EQ(back.Load(false, text.c_str()), OS_STS_SUCCESS);
    const auto records = Records(back);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eossockettls, OS_SOCKETTLS_OFF);
    // On reading, the address from the text is also kept in a field of its own, next to the one
    // that a look-up may change.
    EXPECT_STREQ(records[0].szAddress, "10.1.2.3");

    list.LinkRemoveAll();
    // With neither a name nor an address there is nothing to reach the scanner at, so the entry is
    // left out and the list is written as an empty one.
    fixed.szIpdns[0] = '\0';
    ASSERT_TRUE(list.LinkCreate(&fixed));
    EXPECT_EQ(Write(&list, false), "<devicelist>\n</devicelist>");
}

// Addresses are settled apart from the walk that writes; the records still come out in list order, and one
// left out takes none of the others with it.
TEST_F(DeviceListXml, StaticRecordsKeepTheirPlaceAmongTheOthers)
{
    COsDeviceList list;
    OsUsbFind fixed = Net(OS_USBWIRE_STATICIP, 0x1209, 1, "S2");
    Put(fixed.szIpdns, "10.1.2.3");
    OsUsbFind unnamed = Net(OS_USBWIRE_STATICIP, 0x1209, 1, "S3");
    // The twin shares its address with the second record and differs only in its serial number, so
    // a result that was settled once and then lost for the second user would show.
    OsUsbFind twin = fixed;
    Put(twin.szSerialNumber, "S5");
    for (const OsUsbFind& r : {Usb(0x1209, 1, "S1"), fixed, unnamed, Usb(0x1209, 2, "S4"), twin})
        ASSERT_TRUE(list.LinkCreate(&r));
    const std::string text = Write(&list, false);
    size_t at = 0;
    // Each search starts where the last one ended, so the serial numbers must appear in this
    // order. USB entries quote theirs as character data, which puts brackets around them, while
    // static entries write plain text between the tags.
    for (const char* serial : {"[S1]", ">S2<", "[S4]", ">S5<"}) {
        const size_t found = text.find(serial, at);
        ASSERT_NE(found, std::string::npos) << serial << " in " << text;
        at = found;
    }
    EXPECT_EQ(text.find("S3"), std::string::npos) << text;
    // Counts the settled addresses: one for S2 and one for S5. S3 has none and must not appear at
    // all.
    size_t settled = 0;
    for (size_t i = text.find("<ipv4><![CDATA[10.1.2.3]]></ipv4>"); i != std::string::npos;
         i = text.find("<ipv4><![CDATA[10.1.2.3]]></ipv4>", i + 1))
        ++settled;
    EXPECT_EQ(settled, 2u) << text;
}

// Configured names of fixed-address scanners against a real name server.
class DeviceListNames : public DeviceListXml
{
protected:
    void SetUp() override
    {
        DeviceListXml::SetUp();
        // The process is pointed at the local name server before that server starts. It knows a
        // single host, so any other name gets no answer.
        ASSERT_TRUE(vtxtest::UseNameServer("127.0.0.1"));
        ASSERT_TRUE(vtxtest::StartNameServer(m_peer, {"--host-record=scanner.test,127.0.0.9"}, "/tmp/dnsmasq.log"));
    }
    void TearDown() override
    {
        // The name server is stopped before the base class stops the services.
        m_peer.Stop();
        DeviceListXml::TearDown();
    }
    // The record has both a name and a stored address that differs from what the name server
    // answers, so the written address tells which of the two was used.
    static std::string WriteStatic(const char* ipdns, bool storedAddress)
    {
        COsDeviceList list;
        OsUsbFind fixed = Net(OS_USBWIRE_STATICIP, 0x1209, 1, "S2");
        Put(fixed.szIpdns, ipdns);
        Put(fixed.szIpv4, "10.0.0.5");
        EXPECT_TRUE(list.LinkCreate(&fixed));
        return vtxlisttest::Taken(COsDeviceList::CreateDeviceList(&list, false, nullptr, nullptr, 0, nullptr, false,
                                                                  false, nullptr, storedAddress, false, false));
    }
    vtxtest::Peer m_peer;
};

TEST_F(DeviceListNames, NamesAreResolvedOnWritingAndReading)
{
    std::string text = WriteStatic("scanner.test", false);
    EXPECT_NE(text.find("<ipdns><![CDATA[scanner.test]]></ipdns>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ipv4><![CDATA[127.0.0.9]]></ipv4>"), std::string::npos) << text;
    // With the stored address asked for, the name element is written empty.
    text = WriteStatic("scanner.test", true); // the stored address, without a look-up
    EXPECT_NE(text.find("<ipdns><![CDATA[]]></ipdns>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ipv4><![CDATA[10.0.0.5]]></ipv4>"), std::string::npos) << text;
    text = WriteStatic("nothing.test", false); // no answer: the stored address stands
    EXPECT_NE(text.find("<ipv4><![CDATA[10.0.0.5]]></ipv4>"), std::string::npos) << text;

    // The checks inside do not stop the function, since the fatal kind works only where nothing is
    // returned. An empty record stands in when nothing was read, so the index below stays in
    // range.
    const auto read = [](const char* ipdns) {
        const std::string entry = std::string("<devicelist><device><group>models</group><devicetype>adf</devicetype>"
                                              "<qescannerservice>true</qescannerservice><staticip><ipdns>") +
                                  ipdns + "</ipdns><ipv4>10.0.0.5</ipv4></staticip></device></devicelist>";
        COsDeviceList list;
        EXPECT_EQ(list.Load(false, entry.c_str()), OS_STS_SUCCESS);
        auto records = Records(list);
        EXPECT_EQ(records.size(), 1u);
        return records.empty() ? OsUsbFind{} : records[0];
    };
    OsUsbFind named = read("scanner.test");
    // The look-up replaces the address in use, while the one from the text is kept beside it.
    EXPECT_STREQ(named.szIpv4, "127.0.0.9");
    EXPECT_STREQ(named.szAddress, "10.0.0.5");
    // A name without an answer keeps the address the list was written with.
    named = read("nothing.test");
    EXPECT_STREQ(named.szIpv4, "10.0.0.5");
    EXPECT_STREQ(named.szAddress, "10.0.0.5");
}

TEST_F(DeviceListXml, RoundTripIsEqualAndWellFormed)
{
    COsDeviceList list;
    OsUsbFind usb = Usb(0x1209, 1, "A1", "003");
    Put(usb.szMfg, "Vantrel");
    Put(usb.szMdl, "Alpha 1");
    usb.eosusbversion = OS_USBVERSION_30;
    OsUsbFind ether = Net(OS_USBWIRE_ETHER, 0x1209, 2, "B2");
    Put(ether.szIpv4, "10.0.1.2");
    Put(ether.szMdnsName, "beta._scanner._tcp.local");
    Put(ether.szLockPortIn, "5001");
    Put(ether.szLockPortOut, "5000");
    ether.u32AdapterIndex = 3;
    ether.eossockettls = OS_SOCKETTLS_TRY;
    ether.eosmdnsneeded = OS_MDNSNEEDED_FALSE;
    // The minimum serial number, the maker and the lock ports are not compared one by one below;
    // the comparison of the two texts covers them.
    Put(ether.szMinimumSerialNumber, "100");
    Put(ether.szMaximumSerialNumber, "200");
    ASSERT_TRUE(list.LinkCreate(&usb));
    ASSERT_TRUE(list.LinkCreate(&ether));
    // The last argument adds the pid line that stands at device level, two tabs deep and apart
    // from the pid inside the wire element.
    const std::string text = Write(&list, false, nullptr, true);
    EXPECT_NE(text.find("\t\t<pid>"), std::string::npos);

    COsDeviceList back;
    ASSERT_EQ(back.Load(false, text.c_str()), OS_STS_SUCCESS);
    const auto records = Records(back);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lVid, 0x1209);
    EXPECT_STREQ(records[0].szDeviceFileName, "003");
    EXPECT_STREQ(records[0].szMdl, "Alpha 1");
    EXPECT_EQ(records[0].eosusbversion, OS_USBVERSION_30);
    EXPECT_STREQ(records[1].szIpv4, "10.0.1.2");
    EXPECT_STREQ(records[1].szMdnsName, "beta._scanner._tcp.local");
    EXPECT_EQ(records[1].u32AdapterIndex, 3u);
    EXPECT_EQ(records[1].eossockettls, OS_SOCKETTLS_TRY);
    EXPECT_EQ(records[1].eosmdnsneeded, OS_MDNSNEEDED_FALSE);
    EXPECT_STREQ(records[1].szMaximumSerialNumber, "200");
    // Written again, the list read back gives the same text.
    EXPECT_EQ(Write(&back, false, nullptr, true), text);

    std::ofstream("/tmp/list.xml") << text;
    // A separate XML parser judges the form, because the list's own reader could accept what its
    // own writer got wrong. The result is 0 only when the tool ran and found no error.
    EXPECT_EQ(std::system("xmllint --noout /tmp/list.xml"), 0);
}

TEST_F(DeviceListXml, ScannerTextsCannotForgeMarkup)
{
    COsDeviceList list;
    // The serial number tries to close its character data and the elements around it, then to open
    // a second device with a folder of its own. The maker text below tries the same in a simpler
    // way, with an address element.
    OsUsbFind evil = Usb(0x1209, 1, "x]]></serialnumber></usb></device><device><folder>../../x</folder>");
    Put(evil.szMfg, "</mfg><ipv4>6.6.6.6</ipv4>");
    ASSERT_TRUE(list.LinkCreate(&evil));
    const std::string text = Write(&list, false);
    std::ofstream("/tmp/evil.xml") << text;
    EXPECT_EQ(std::system("xmllint --noout /tmp/evil.xml"), 0);
    COsDeviceList back;
    ASSERT_EQ(back.Load(false, text.c_str()), OS_STS_SUCCESS);
    const auto records = Records(back);
    // One entry with its own folder and no address means that neither text broke out of its
    // element.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].szFolder, "vtx_alpha");
    EXPECT_STREQ(records[0].szIpv4, "");
    EXPECT_EQ(std::string(records[0].szSerialNumber).find('<'), std::string::npos);
    // The writer works on a copy of the text, so the caller's record can be used again as it was.
    EXPECT_STREQ(evil.szMfg, "</mfg><ipv4>6.6.6.6</ipv4>"); // the record itself is unchanged
}

TEST_F(DeviceListXml, AnAmpersandInAPlainElementLeavesTheListReadable)
{
    COsDeviceList list;
    // For a network entry the serial number is a plain element and not character data, so a bare
    // ampersand would make the whole list unreadable for an XML parser.
    OsUsbFind ether = Net(OS_USBWIRE_ETHER, 0x1209, 2, "S&1");
    Put(ether.szMfg, "Vantrel & Co");
    Put(ether.szIpv4, "10.0.1.2");
    ASSERT_TRUE(list.LinkCreate(&ether));
    const std::string text = Write(&list, false);
    std::ofstream("/tmp/amp.xml") << text;
    EXPECT_EQ(std::system("xmllint --noout /tmp/amp.xml"), 0) << text;
    COsDeviceList back;
    ASSERT_EQ(back.Load(false, text.c_str()), OS_STS_SUCCESS);
    const auto records = Records(back);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].szIpv4, "10.0.1.2");
    // The ampersand is replaced by an underscore and not written as an entity, so it does not come
    // back on reading: S&1 returns as S_1.
    EXPECT_STREQ(records[0].szMfg, "Vantrel _ Co");
    EXPECT_STREQ(records[0].szSerialNumber, "S_1");
}

TEST_F(DeviceListXml, ATooSmallBufferGivesNullNotACutList)
{
    COsDeviceList list;
    ASSERT_TRUE(list.LinkCreate(&(const OsUsbFind&)Usb(0x1209, 1, "A1")));
    // Far too small for one entry. The caller gets null and so cannot take the start of a list for
    // the whole.
    char buffer[64];
    EXPECT_EQ(COsDeviceList::CreateDeviceList(&list, false, nullptr, buffer, sizeof buffer, nullptr, false, false,
                                              nullptr, false, false, false),
              nullptr);
    // When the text fits, the pointer returned is the given buffer itself, so there is nothing to
    // free.
    char big[4096];
    EXPECT_EQ(COsDeviceList::CreateDeviceList(&list, false, nullptr, big, sizeof big, nullptr, false, false, nullptr,
                                              false, false, false),
              big);
}

// A given buffer is cleared whole, not only up to the text, by the list writer and by the pnplist entry.
TEST_F(DeviceListXml, AGivenBufferIsClearedWhole)
{
    COsDeviceList list;
    const OsUsbFind usb = Usb(0x1209, 1, "A1");
    ASSERT_TRUE(list.LinkCreate(&usb));
    std::vector<char> buffer(8192);
    // The text must not be empty, and everything from its end to the end of the buffer must be
    // zero. One letter left over from the fill makes this false.
    const auto clearedAfterText = [&buffer] {
        const size_t end = std::strlen(buffer.data());
        return end > 0 && std::all_of(buffer.begin() + ptrdiff_t(end), buffer.end(), [](char c) { return c == 0; });
    };
    std::fill(buffer.begin(), buffer.end(), 'x');
    // The closing zero keeps the search for the text's end inside the buffer, whatever the writer
    // leaves behind.
    buffer.back() = '\0';
    ASSERT_EQ(COsDeviceList::CreateDeviceList(&list, false, nullptr, buffer.data(), buffer.size(), nullptr, false,
                                              false, nullptr, false, false, false),
              buffer.data());
    EXPECT_TRUE(clearedAfterText());
    std::fill(buffer.begin(), buffer.end(), 'x');
    buffer.back() = '\0';
    ASSERT_TRUE(BuildPnpListEntry(buffer.data(), buffer.size(), &usb, "", "", "", "", "", "", "", ""));
    EXPECT_TRUE(clearedAfterText());
}

TEST_F(DeviceListXml, ParsedArrayEndsWithAZeroRecordEvenWhenFull)
{
    std::string text = "<devicelist><qescannerservice>true</qescannerservice>";
    // More entries than the array takes. The vendor numbers are written as decimal digits without
    // a prefix, but the reader takes them as hexadecimal.
    for (int i = 0; i < 70; ++i)
        text += "<device><group>models</group><devicetype>adf</devicetype><usb><vid>" + std::to_string(i + 1) +
                "</vid></usb></device>";
    text += "</devicelist>";
    OsUsbFind* records = COsDeviceList::ParseDeviceList(nullptr, text.c_str());
    ASSERT_NE(records, nullptr);
    // The array holds 64 entries, so index 63 is the last one filled; its text 64 is 100 in
    // decimal. The zero record behind it is what tells a caller where to stop, as no count is
    // returned.
    EXPECT_EQ(records[63].lVid, 0x64); // the text "64" read as hexadecimal
    EXPECT_EQ(records[64].eosusbwire, OS_USBWIRE_UNDEFINED);
    g_posmem->Free(records, __FILE__, __LINE__);
}

TEST_F(DeviceListXml, PnpListEntryWithoutARecord)
{
    char buffer[1024];
    // Without a record the entry is built from the texts alone, on a single line, with usb as its
    // wire and an empty usb element. The three resource texts are empty here, so no resource
    // elements follow.
    ASSERT_TRUE(BuildPnpListEntry(buffer, sizeof buffer, nullptr, "Flatbed", "Vantrel Flatbed", "flatbedaccessory",
                                  "004", "F1", "", "", ""));
    // The expected folder is read from the same setting and not fixed, so the comparison holds for
    // whatever the sandbox uses.
    const std::string directory = g_poscfg->Get(1, 14);
    EXPECT_EQ(std::string(buffer),
              "<device><wire>usb</wire><model><![CDATA[Flatbed]]></model><devicefriendlyname><![CDATA["
              "Vantrel Flatbed]]></devicefriendlyname><devicetype>flatbedaccessory</devicetype>"
              "<devicefilename><![CDATA[004]]></devicefilename><serialnumber><![CDATA[F1]]></serialnumber>"
              "<directory><![CDATA[" +
                  directory + "]]></directory><usb></usb></device>");

    // A flatbed that serves a scanner names that scanner's resource; the model there is plain text.
    ASSERT_TRUE(BuildPnpListEntry(buffer, sizeof buffer, nullptr, "Flatbed", "Vantrel Flatbed", "flatbedaccessory",
                                  "004", "F1", "Vantrel Alpha", "adf", "/dev/bus/usb/001/002"));
    const std::string text = buffer;
    EXPECT_TRUE(text.ends_with("<usb></usb><resourcemodelname>Vantrel Alpha</resourcemodelname>"
                               "<resourcedevicetype>adf</resourcedevicetype><resourcedevicefilename><![CDATA["
                               "/dev/bus/usb/001/002]]></resourcedevicefilename></device>"))
        << text;
    // One value missing: none of the three.
    ASSERT_TRUE(BuildPnpListEntry(buffer, sizeof buffer, nullptr, "Flatbed", "", "", "", "", "Vantrel Alpha", "", "x"));
    EXPECT_EQ(std::string(buffer).find("<resource"), std::string::npos) << buffer;
}

// In a written record the three resource lines stand unindented before the entry's end.
TEST_F(DeviceListXml, RecordWithAResourceWritesItsThreeLines)
{
    // All three resource texts have to be present. The model name is quoted as character data
    // here, unlike in the entry that is built for the pnp list.
    OsUsbFind usb = Usb(0x1209, 3, "F1");
    Put(usb.szResourceModelName, "Vantrel Alpha");
    Put(usb.szResourceDeviceType, "adf");
    Put(usb.szResourceDeviceFileName, "/dev/bus/usb/001/002");
    const std::string text = Write(nullptr, false, &usb);
    EXPECT_NE(text.find("\n<resourcemodelname><![CDATA[Vantrel Alpha]]></resourcemodelname>\n"
                        "<resourcedevicetype>adf</resourcedevicetype>\n"
                        "<resourcedevicefilename><![CDATA[/dev/bus/usb/001/002]]></resourcedevicefilename>\n"
                        "\t</device>"),
              std::string::npos)
        << text;
    // One of the three emptied is enough to drop all the lines, since half a resource would name
    // no device.
    usb.szResourceDeviceType[0] = '\0';
    EXPECT_EQ(Write(nullptr, false, &usb).find("<resource"), std::string::npos);
}

} // namespace

namespace {

// A device library: a copy of an ELF program carrying a resource block with the given device configuration.
std::string DeviceLibrary(const std::string& name, const std::string& deviceConfig)
{
    const std::string folder = "/tmp/lib-" + name;
    const std::string config = folder + "/DEVICECONFIG";
    const std::string block = folder + "/block";
    const std::string library = folder + "/device.so";
    // An empty path tells the caller that a step failed; the tests check for it before they use
    // the library.
    if (std::system(("mkdir -p " + folder + " && cp /bin/true " + library).c_str()) != 0)
        return {};
    // The temporary stream is closed at the end of this statement, so the packer reads a complete
    // file.
    std::ofstream(config) << deviceConfig;
    const std::string pack =
        "python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + block + " DEVICECONFIG=" + config;
    const std::string add =
        "objcopy --add-section .vtxvtxvtx=" + block + " --set-section-flags .vtxvtxvtx=contents,readonly " + library;
    // The order matters: the first command makes the block that the second one adds to the
    // library.
    if (std::system(pack.c_str()) != 0 || std::system(add.c_str()) != 0)
        return {};
    return library;
}

TEST_F(DeviceListXml, ScannerServiceSupportAndNetworkWiresOfALibrary)
{
    // The two expected values are separate. A library can support the service by USB alone and
    // then has no network wire, while an entry with a fixed address counts as network. An entry
    // without the mark is not supported, whatever its wire is.
    struct Case
    {
        const char* name;
        const char* list;
        bool supported;
        bool network;
    };
    const Case cases[] = {
        {"staticonly", "<qescannerservice>true</qescannerservice><device><staticip></staticip></device>", true, true},
        {"usbonly", "<qescannerservice>true</qescannerservice><device><usb></usb></device>", true, false},
        {"noservice", "<device><ether></ether></device>", false, false},
    };
    for (const Case& c : cases) {
        const std::string library =
            DeviceLibrary(c.name, std::string("<deviceconfig><common><devdevicelist><devicelist>") + c.list +
                                      "</devicelist></devdevicelist></common></deviceconfig>");
        ASSERT_FALSE(library.empty()) << c.name;
        char* text = nullptr;
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails
        // the check.
        bool network = !c.network;
        bool notSpecial = false;
        EXPECT_EQ(COsDeviceList::IsQeScannerServiceSupported(library.c_str(), &text, &network, &notSpecial),
                  c.supported)
            << c.name;
        // The list text is handed out for the unsupported library as well, so it is freed in every
        // case. The two flags are checked only where the service is supported.
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(std::string(text).rfind("<devicelist>", 0), 0u) << text; // cut down to the list
        g_posmem->Free(text, __FILE__, __LINE__);
        if (c.supported) {
            EXPECT_EQ(network, c.network) << c.name;
            EXPECT_TRUE(notSpecial);
        }
    }
    // A library that does not exist gives false, and all three results may be left out.
    EXPECT_FALSE(COsDeviceList::IsQeScannerServiceSupported("/tmp/none/device.so", nullptr, nullptr, nullptr));
}

TEST_F(DeviceListXml, AllModelsAreReadFromTheSystemFolder)
{
    // The placeholder is replaced by hand below, two characters for the number, so each library
    // gets a product id that tells which one was read.
    const std::string entry = "<device><group>models</group><devicetype>adf</devicetype><usb><vid>0x1209</vid>"
                              "<pid>0x%d</pid></usb></device>";
    auto config = [&](int pid) {
        std::string device = entry;
        device.replace(device.find("%d"), 2, std::to_string(pid));
        return "<deviceconfig><common><devdevicelist><devicelist><qescannerservice>true</qescannerservice>" + device +
               "</devicelist></devdevicelist></common></deviceconfig>";
    };
    const std::string alpha = DeviceLibrary("alpha", config(1));
    const std::string hidden = DeviceLibrary("hidden", config(9));
    ASSERT_FALSE(alpha.empty());
    ASSERT_FALSE(hidden.empty());
    // Three folders stand side by side: a normal one with a library, one whose name starts with a
    // dot and has a library that would work as well, and one with no library at all.
    ASSERT_EQ(
        std::system(("mkdir -p /tmp/sys/vtx_alpha/lib /tmp/sys/.vtx_hidden/lib /tmp/sys/vtx_empty && cp " + alpha +
                     " /tmp/sys/vtx_alpha/lib/device.so && cp " + hidden + " /tmp/sys/.vtx_hidden/lib/device.so")
                        .c_str()),
        0);
    // The setting must point to the new folder before the load, which gets no text and so reads
    // the models from there.
    g_poscfg->Set(1, 28, "/tmp/sys", false);
    COsDeviceList list;
    ASSERT_EQ(list.Load(true, nullptr), OS_STS_SUCCESS);
    const auto records = Records(list);
    // One entry with product id 1: the dotted folder, which would have given 9, was passed over,
    // and the folder without a library did not make the load fail.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].lPid, 1);
}

} // namespace
