// Queries, name expansion and the capture of received messages: the service and address filters, TXT data,
// records that lie about their lengths and compression pointers that loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "os_cosdnsresolver.h"
#include "os_cosmem.h"
#include "os_services.h"
#include "os_test_dnswire.h"

namespace {
using vtxtest::DnsWire;

// Builds DNS messages byte by byte with DnsWire, hands them to the osdnsmessage functions and
// checks the table of captured records. Capture wraps a message in a datagram as if it had arrived
// on a given adapter, and passes the resolver, the configured services and the devices already
// found. Its result tells whether a service record was captured, while Types and Record show what
// the table holds. A filtered address keeps its place as a dropped entry, so indexes follow the
// order of the captured records. The table is reused between captures of one test and freed in
// TearDown, before the services stop.
class DnsMessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        bool loaded = false;
        m_resolver = new COsDnsResolver(&loaded);
        ASSERT_TRUE(loaded);
        std::strcpy(m_services[0], "_scanner._tcp");
        m_found = new COsDeviceList();
    }
    void TearDown() override
    {
        osdnsmessage::CaptureFree(&m_table);
        delete m_found;
        delete m_resolver;
        OsServicesStop();
    }
    bool Capture(DnsWire& wire, uint32_t adapter = 3)
    {
        SocketDataList datagram{};
        datagram.socketinfo.u32AdapterIndex = adapter;
        datagram.u64Length = wire.Size();
        return osdnsmessage::FilterResourceRecords({m_resolver, &m_services, m_found}, &m_table, &datagram,
                                                   reinterpret_cast<DnsPacket*>(wire.Data()), int(wire.Size()));
    }
    // Types of the captured records, in order.
    std::vector<int> Types() const
    {
        std::vector<int> types;
        for (uint32_t i = 0; i < m_table.u32Count; ++i)
            types.push_back(m_table.pdnsrecord[i].u16Type);
        return types;
    }
    const DnsRecord& Record(uint32_t i) const { return m_table.pdnsrecord[i]; }

    COsDnsResolver* m_resolver = nullptr;
    OsDnsServices m_services = {};
    COsDeviceList* m_found = nullptr;
    DnsCaptureTable m_table = {};
};

// Plain int copies of the type constants, so that they compare directly with the vector that Types
// returns.
constexpr int kA = OS_DNSTYPE_A, kPtr = OS_DNSTYPE_PTR, kSrv = OS_DNSTYPE_SRV, kTxt = OS_DNSTYPE_TXT,
              kDropped = OS_DNSTYPE_DROPPED;

TEST_F(DnsMessageTest, QueriesCarryTheirQuestionsAndRefuseWhatDoesNotFit)
{
    DnsPacket* cursor = nullptr;
    uint16_t id = 0x1234;
    DnsPacket* query = osdnsmessage::QueryCreate(&cursor, &id, true);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(id, 0x1234);
    // The doubled dot must not produce an empty label, since a zero length byte would end the name
    // early. Class 0x8001 is class 1, Internet, with the top bit asking for a unicast reply.
    ASSERT_TRUE(osdnsmessage::QueryAdd(query, &cursor, "_scanner._tcp..local", OS_DNSTYPE_PTR, 0x8001));
    const auto* bytes = query->au8Header;
    // The header takes 12 bytes with a question count of 1, the name 9 + 5 + 6 + 1 = 21, and type
    // and class 4, which makes 37.
    const std::vector<uint8_t> expected = {0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 8, '_', 's', 'c', 'a', 'n',
                                           'n', 'e', 'r', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
                                           0, 12, 0x80, 0x01};
    const size_t length = size_t(reinterpret_cast<uint8_t*>(cursor) - bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), expected);

    // A label over 63, a name over 255 and a question past the 512 bytes add nothing.
    const std::string label(64, 'x');
    EXPECT_FALSE(osdnsmessage::QueryAdd(query, &cursor, label.c_str(), 12, 1));
    // 64 labels of three letters take 64 * 4 + 1 = 257 bytes on the wire, over the limit of 255
    // although each label is short.
    std::string longName;
    for (int i = 0; i < 64; ++i)
        longName += "abc.";
    EXPECT_FALSE(osdnsmessage::QueryAdd(query, &cursor, longName.c_str(), 12, 1));
    // A question with this name takes 1 + 60 + 1 bytes for the name and 4 for type and class.
    // Seven of them end at 37 + 7 * 66 = 499; an eighth would reach 565.
    const std::string fits(60, 'y');
    int added = 0;
    while (osdnsmessage::QueryAdd(query, &cursor, fits.c_str(), 12, 1))
        ++added;
    EXPECT_EQ(added, 7); // 66 bytes each after the 37 above
    EXPECT_LE(reinterpret_cast<uint8_t*>(cursor) - bytes, 512);
    // The word at offset 4 is the question count. The refused questions must not have raised it,
    // or a receiver would look for questions that are not there.
    EXPECT_EQ(osdnsmessage::HeaderWord(query, 4), 1 + added);
    osdnsmessage::QueryDestroy(&query);
    EXPECT_EQ(query, nullptr);
    osdnsmessage::QueryDestroy(&query); // nothing for a cleared pointer

    // Without keeping, the identifier comes from the clock and is stored back.
    id = 0;
    query = osdnsmessage::QueryCreate(&cursor, &id, false);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(osdnsmessage::HeaderWord(query, 0), id);
    osdnsmessage::QueryDestroy(&query);
}

TEST_F(DnsMessageTest, NamesExpandThroughPointersAndEndOnLoopsAndShortMessages)
{
    DnsWire wire;
    // Compression pointers count from the start of the message, so the size before a name is
    // written is the offset that points to it.
    const size_t first = wire.Size();
    wire.Name("scanner.local");
    const size_t second = wire.Size();
    wire.Byte(5).Bytes("front").Pointer(uint16_t(first));
    const size_t loop = wire.Size();
    wire.Byte(1).Bytes("a").Pointer(uint16_t(loop)); // points at itself
    const size_t cut = wire.Size();
    wire.Byte(9).Bytes("abc"); // label runs off the end
    const auto* packet = reinterpret_cast<const DnsPacket*>(wire.Data());
    char text[256];
    const uint8_t* cursor = wire.Data() + second;
    ASSERT_TRUE(osdnsmessage::ExpandDnsName(text, sizeof text, packet, wire.Size(), &cursor, 0));
    EXPECT_STREQ(text, "front.scanner.local");
    // The cursor moves past the name as it stands in the record, not to where the pointer led; the
    // fields after the name are read from there.
    EXPECT_EQ(cursor, wire.Data() + loop); // past the pointer
    cursor = wire.Data() + loop;
    EXPECT_FALSE(osdnsmessage::ExpandDnsName(text, sizeof text, packet, wire.Size(), &cursor, 0));
    cursor = wire.Data() + cut;
    EXPECT_FALSE(osdnsmessage::ExpandDnsName(text, sizeof text, packet, wire.Size(), &cursor, 0));
    // The expanded name has 19 characters and cannot fit. The call has to fail and still leave a
    // terminated string within the 8 bytes.
    char small[8];
    cursor = wire.Data() + second;
    EXPECT_FALSE(osdnsmessage::ExpandDnsName(small, sizeof small, packet, wire.Size(), &cursor, 0));
    EXPECT_LT(std::strlen(small), sizeof small);
}

TEST_F(DnsMessageTest, ClassAndTypeNames)
{
    // The top bit selects QU or QM and the rest is the class: 33023 is 0x80ff, so QU with class
    // 255. A class without a name is shown in hexadecimal.
    const std::vector<std::pair<uint16_t, std::string>> classes = {
        {1, "INTERNET/QM"}, {0x8001, "INTERNET/QU"}, {254, "NONE/QM"}, {33023, "ALL/QU"}, {7, "0x7"}};
    for (const auto& [value, name] : classes)
        EXPECT_EQ(osdnsmessage::LookupDnsClass(value), name) << value;
    // The numbers 42 and 44 stand for types that the table does not name and come back as 0x2a and
    // 0x2c.
    const std::vector<std::pair<uint16_t, std::string>> types = {
        {1, "A"},       {12, "PTR"},   {23, "NSAPPTR"}, {33, "SRV"},    {41, "OPT"},   {42, "0x2a"},
        {49, "DHCID"},  {103, "UNSPEC"}, {248, "ADDRS"}, {254, "MAILA"}, {255, "ALL"}, {65281, "WINS"},
        {65282, "WINSR"}, {44, "0x2c"}};
    for (const auto& [value, name] : types)
        EXPECT_EQ(osdnsmessage::LookupDnsType(value), name) << value;
}

TEST_F(DnsMessageTest, ServiceFilterMatchesAnyConfiguredNameInside)
{
    // With no service configured, the filter lets every name through.
    OsDnsServices none = {};
    EXPECT_TRUE(osdnsmessage::PassesFilter(none, "_printer._tcp.local"));
    EXPECT_TRUE(osdnsmessage::PassesFilter(m_services, "Front._scanner._tcp.local"));
    // The comparison is case-sensitive.
    EXPECT_FALSE(osdnsmessage::PassesFilter(m_services, "Front._SCANNER._tcp.local"));
    std::strcpy(m_services[2], "_uscan._tcp"); // entries after an empty one are not read
    EXPECT_FALSE(osdnsmessage::PassesFilter(m_services, "x._uscan._tcp.local"));
}

TEST_F(DnsMessageTest, QuestionsOnlyAndForeignServicesCaptureNoService)
{
    DnsWire questions;
    questions.Question("_scanner._tcp.local", 12, 1);
    EXPECT_FALSE(Capture(questions));
    EXPECT_EQ(m_table.u32Count, 0u);

    DnsWire printer;
    printer.Ptr(0, "_printer._tcp.local", 120, "P._printer._tcp.local").A(2, "p.local", 120, {10, 0, 0, 7});
    // The pointer record of the foreign service is not captured. The address record is, but an
    // address alone does not make the capture a success.
    EXPECT_FALSE(Capture(printer));
    EXPECT_EQ(Types(), std::vector<int>{kA});
    // The counts were turned into host order for the print.
    uint16_t answers = 0;
    // Bytes 6 and 7 hold the answer count. Copied as they stand they read 1 in host order; in
    // network order a little-endian machine would read 256.
    std::memcpy(&answers, printer.Data() + 6, 2);
    EXPECT_EQ(answers, 1);
}

TEST_F(DnsMessageTest, AScannerReplyKeepsTheAddressOfItsHostOnly)
{
    DnsWire wire(0x4242);
    // Scanner writes a PTR, an SRV, a TXT and an A record. The SRV target front.local is what
    // makes that host's addresses worth keeping.
    wire.Scanner("Front desk", "front.local", {169, 254, 1, 9}).A(2, "other.local", 120, {10, 0, 0, 1});
    wire.A(2, "front.local", 0, {169, 254, 1, 9}); // a goodbye of a named host stays
    wire.A(2, "gone.local", 0, {10, 0, 0, 2});
    ASSERT_TRUE(Capture(wire));
    EXPECT_EQ(m_table.u16Id, 0x4242);
    // In order: the scanner's four records, the address of other.local dropped, the goodbye of
    // front.local kept, and that of gone.local dropped.
    EXPECT_EQ(Types(), (std::vector<int>{kPtr, kSrv, kTxt, kA, kDropped, kA, kDropped}));
    // A space inside an instance name is written as a backslash and its three-digit decimal code,
    // 032.
    EXPECT_STREQ(Record(0).data.szPtr, "Front\\032desk._scanner._tcp.local");
    EXPECT_EQ(Record(1).data.srv.u16Port, 80);
    EXPECT_EQ(Record(1).data.srv.u16Priority, 1);
    EXPECT_EQ(Record(1).data.srv.u16Weight, 2);
    EXPECT_STREQ(Record(1).data.srv.szTarget, "front.local");
    ASSERT_EQ(Record(2).data.txt.u32Count, 4u);
    EXPECT_STREQ(Record(2).data.txt.aszText[3], "sn=Front desk");
    EXPECT_EQ(std::memcmp(Record(3).data.au8Ipv4, "\xa9\xfe\x01\x09", 4), 0);
}

TEST_F(DnsMessageTest, AKnownHostOnTheSameAdapterKeepsItsAddress)
{
    OsUsbFind known{};
    std::strcpy(known.szHostName, "known.local");
    // The adapter is part of the match: the same host name heard on adapter 4 does not count as
    // this device.
    known.u32AdapterIndex = 3;
    known.u32Ttl = 120;
    ASSERT_TRUE(m_found->LinkCreate(&known));
    auto wire = [] {
        // The reply has no SRV record, so nothing in the message names known.local as a scanner's
        // host. Only the list of found devices can save its address.
        DnsWire reply;
        reply.Ptr(0, "_scanner._tcp.local", 120, "K._scanner._tcp.local").A(2, "known.local", 120, {10, 1, 1, 1});
        return reply;
    };
    DnsWire first = wire();
    ASSERT_TRUE(Capture(first, 3));
    EXPECT_EQ(Types(), (std::vector<int>{kPtr, kA}));
    // A successful capture turns the header counts into host order, so the same bytes cannot be
    // parsed twice; each capture gets a fresh message.
    DnsWire second = wire();
    ASSERT_TRUE(Capture(second, 4)); // another adapter
    EXPECT_EQ(Types(), (std::vector<int>{kPtr, kDropped}));
}

TEST_F(DnsMessageTest, TxtStringsAreReadByTheirLengthsWithinTheRecord)
{
    DnsWire wire;
    wire.Ptr(0, "_scanner._tcp.local", 120, "T._scanner._tcp.local");
    wire.Txt(2, "T._scanner._tcp.local", 120, {"ty=A.B", "", "noequals", "mdl=X 1\nY"});
    // A string that claims more than the record holds ends the texts.
    wire.Record(2, "U._scanner._tcp.local", 16, 120).Data({5, 'a', '=', 'b', 'c', 'd', 9, 'k', '=', 'v'});
    ASSERT_TRUE(Capture(wire));
    ASSERT_EQ(Types(), (std::vector<int>{kPtr, kTxt, kTxt}));
    // Four strings were sent, but the empty one and the one without an equals sign are not kept.
    // The line break inside the last value survives because lengths, not separators, mark the
    // ends.
    ASSERT_EQ(Record(1).data.txt.u32Count, 2u);
    EXPECT_STREQ(Record(1).data.txt.aszText[0], "ty=A.B");
    EXPECT_STREQ(Record(1).data.txt.aszText[1], "mdl=X 1\nY");
    // The first length of 5 covers a=bcd. The next claims 9 bytes where 3 are left, so reading
    // stops there and keeps what came before.
    ASSERT_EQ(Record(2).data.txt.u32Count, 1u);
    EXPECT_STREQ(Record(2).data.txt.aszText[0], "a=bcd");
}

TEST_F(DnsMessageTest, RecordsTooShortForTheirTypeAreSkipped)
{
    DnsWire wire;
    wire.Ptr(0, "_scanner._tcp.local", 120, "S._scanner._tcp.local");
    wire.Record(2, "S._scanner._tcp.local", 33, 120).Data({0, 1, 0, 2, 0}); // SRV without port and target
    wire.Record(2, "s.local", 1, 120).Data({10, 0, 0});                    // A of three bytes
    wire.Record(2, "s.local", 28, 120).Data({1, 2, 3, 4});                 // AAAA of four
    wire.Record(0, "_scanner._tcp.local", 12, 120).Data({});               // PTR without a target
    // The damaged records are passed over by their stated data length, so the good pointer record
    // still makes the capture succeed.
    ASSERT_TRUE(Capture(wire));
    EXPECT_EQ(Types(), std::vector<int>{kPtr});
}

TEST_F(DnsMessageTest, MalformedMessagesEndTheCapture)
{
    // An owner name whose pointer loops, a count larger than the records, and a record cut short.
    DnsWire loop;
    loop.Record(0, "x", 1, 1);
    // Cuts the message back to its 12-byte header, which still claims one answer. The record
    // written next starts at offset 12 with a pointer to 12, that is, to itself.
    loop.Bytes().resize(12);
    loop.Pointer(12).Word(1).Word(1).Long(120).Data({1, 2, 3, 4});
    EXPECT_FALSE(Capture(loop));

    DnsWire counts;
    counts.Scanner("C", "c.local", {10, 0, 0, 3});
    // Byte 7 is the low byte of the answer count in network order. Parsing runs out of records
    // before nine answers are read.
    counts.Data()[7] = 9; // nine answers claimed
    EXPECT_FALSE(Capture(counts));

    DnsWire cut;
    cut.Scanner("D", "d.local", {10, 0, 0, 4});
    // Takes two of the four address bytes off the last record, so its stated data length reaches
    // past the end of the message.
    cut.Bytes().resize(cut.Size() - 2);
    EXPECT_FALSE(Capture(cut));
    // The header stays in network order when the parse fails.
    EXPECT_EQ(cut.Data()[7], 1);
}

TEST_F(DnsMessageTest, TheTableGrowsWithTheRecordsAMessageCarries)
{
    DnsWire small;
    small.Scanner("G", "g.local", {10, 0, 0, 5});
    ASSERT_TRUE(Capture(small));
    const uint32_t smallCapacity = m_table.u32Capacity;
    // Four records need only a small table; the capacity follows the message instead of starting
    // at the maximum.
    EXPECT_LE(smallCapacity, 8u);
    DnsWire many;
    for (int i = 0; i < 300; ++i)
        many.A(2, "h" + std::to_string(i) + ".local", 120, {10, 0, 1, uint8_t(i)});
    // Written last, the pointer record is read last, as the 301st record.
    many.Ptr(0, "_scanner._tcp.local", 120, "G._scanner._tcp.local");
    // The service record lies behind more addresses than the table has slots. It is never
    // captured, so the message counts as one without a service.
    EXPECT_FALSE(Capture(many));
    // Records beyond the table are skipped, the service record after them included.
    EXPECT_EQ(m_table.u32Count, OS_DNS_CAPTURE_SLOTS);
    EXPECT_EQ(m_table.u32Capacity, OS_DNS_CAPTURE_SLOTS);
}

TEST_F(DnsMessageTest, TxtKeysFillTheScannerRecord)
{
    DnsTxtData txt{};
    // Keys match in upper or lower case, and the ids are read as hexadecimal with or without 0x:
    // vid=1209 gives 0x1209.
    const std::vector<std::string> texts = {"DisplayName=Front desk", "LOCKPORTIN=5001", "eventportin=5002",
                                            "mdl=Alpha",    "mfg=Vantrel", "pid=0x1", "sn=ABC", "vid=1209",
                                            "lockportin=" + std::string(20, '9')};
    for (const std::string& text : texts)
        std::strcpy(txt.aszText[txt.u32Count++], text.c_str());
    OsUsbFind record{};
    osdnsmessage::TxtToRecord(txt, &record);
    EXPECT_STREQ(record.szDeviceFriendlyName, "Front desk");
    EXPECT_STREQ(record.szLockPortIn, "5001"); // the one too long for the field left it
    EXPECT_STREQ(record.szEventPortIn, "5002");
    EXPECT_STREQ(record.szMdl, "Alpha");
    EXPECT_STREQ(record.szMfg, "Vantrel");
    EXPECT_EQ(record.lPid, 1);
    EXPECT_EQ(record.lVid, 0x1209);
    EXPECT_STREQ(record.szSerialNumber, "ABC");
    EXPECT_STREQ(record.szNetSerialNumber, "ABC");
    // The text block holds the strings one after the other, each ended by a zero byte, so this
    // comparison sees only the first.
    EXPECT_STREQ(reinterpret_cast<const char*>(record.au8Text), "DisplayName=Front desk");

    // The block holds what fits; the rest is left out.
    DnsTxtData big{};
    for (int i = 0; i < 8; ++i)
        std::memset(big.aszText[big.u32Count++], 'a' + i, 200);
    // Puts a key behind three long strings, to show that a text block filling up does not keep
    // later keys from being read.
    std::strcpy(big.aszText[3], "sn=late");
    OsUsbFind full{};
    osdnsmessage::TxtToRecord(big, &full);
    EXPECT_STREQ(full.szSerialNumber, "late");
    // However much text arrives, the last byte stays zero and the block can be read as a string.
    EXPECT_EQ(full.au8Text[sizeof full.au8Text - 1], 0);
}

} // namespace
