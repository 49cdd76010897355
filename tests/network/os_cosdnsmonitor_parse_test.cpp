// The parser of avahi-browse's parsable lines, line by line against the slot table.
#include <cstring>
#include <memory>
#include <string>

#include "os_cosdnsmonitor_fixture.h"

namespace {

using vtxdnstest::MonitorTest;

// These three lines name the same instance on eth0 and share the fields interface, protocol, name,
// type and domain. The first character tells the event: + announced, = resolved, - withdrawn.
constexpr const char* kAnnounce = "+;eth0;IPv4;Scanner A;_scanner._tcp;local";
// A resolution adds host, address, port and the TXT strings, each in quotes.
constexpr const char* kResolve = "=;eth0;IPv4;Scanner A;_scanner._tcp;local;scannera.local;192.168.1.20;80;"
                                 "\"vid=1234\" \"pid=10\" \"lockportin=1\" \"sn=123\"";
constexpr const char* kWithdraw = "-;eth0;IPv4;Scanner A;_scanner._tcp;local";

// Feeds single lines straight to ParseLineAvahi, with no browser process or reader thread. The
// monitor remembers instances between lines, so the order of the Parse calls is part of each test.
class ParseTest : public MonitorTest
{
protected:
    // The monitor goes before the services it allocated from.
    void TearDown() override
    {
        m_monitor.reset();
        MonitorTest::TearDown();
    }
    // Parses one line; the record when it is reported, an empty one otherwise.
    bool Parse(const std::string& a_line, OsUsbFind* a_posusbfind = nullptr)
    {
        // Each line starts from a zeroed record, so a test that reuses its own OsUsbFind does not
        // see values of an earlier line.
        OsUsbFind record{};
        const bool reported = m_monitor->ParseLineAvahi(&record, a_line.c_str());
        if (a_posusbfind != nullptr)
            *a_posusbfind = record;
        return reported;
    }
    // Held by pointer because a plain member would live on until after TearDown, when the services
    // are already stopped.
    std::unique_ptr<COsDnsMonitor> m_monitor = std::make_unique<COsDnsMonitor>(nullptr, nullptr);
};

TEST_F(ParseTest, AnnouncementAndResolutionGiveOneScannerRecord)
{
    // An announcement reports nothing by itself, but without it the resolution below would be
    // ignored.
    EXPECT_FALSE(Parse(kAnnounce));
    OsUsbFind record{};
    ASSERT_TRUE(Parse(kResolve, &record));
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
    // The host name field holds the instance name, not the resolved host scannera.local.
    EXPECT_STREQ(record.szHostName, "Scanner A");
    EXPECT_STREQ(record.szIpv4, "192.168.1.20");
    // Ids are hexadecimal without a prefix: "1234" is 0x1234 and "10" is 16.
    EXPECT_EQ(record.lVid, 0x1234);
    EXPECT_EQ(record.lPid, 0x10);
    EXPECT_STREQ(record.szSerialNumber, "123");
    EXPECT_STREQ(record.szMdnsName, "Scanner A._scanner._tcp.local");
    // The lock ports are fixed whatever the TXT record says.
    EXPECT_STREQ(record.szLockPortOut, "5000");
    // The port field of the line says 80 and its lockportin says 1; neither reaches the record.
    EXPECT_STREQ(record.szLockPortIn, "5001");
    EXPECT_EQ(record.eosusbwire, OS_USBWIRE_ETHER);

    // A withdrawal has no address or TXT data, yet the name, type and domain it carries are enough
    // to build the full mDNS name that identifies the scanner.
    ASSERT_TRUE(Parse(kWithdraw, &record));
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_REMOVED);
    EXPECT_STREQ(record.szMdnsName, "Scanner A._scanner._tcp.local");
    EXPECT_FALSE(Parse(kWithdraw)) << "a second withdrawal reports nothing";
}

TEST_F(ParseTest, LinesThatReportNothing)
{
    struct Case
    {
        const char* why;
        const char* announce;
        const char* resolve;
    };
    // Each case spoils one thing. In the case with the empty domain, the fields behind it move
    // forward by one place, so nothing is left where the TXT data is expected.
    const Case cases[] = {
        {"protocol IPv6", "+;eth0;IPv6;Scanner A;_scanner._tcp;local",
         "=;eth0;IPv6;Scanner A;_scanner._tcp;local;scannera.local;fe80::1;80;\"vid=1\" \"pid=2\" \"lockportin=1\""},
        {"no lockportin", kAnnounce,
         "=;eth0;IPv4;Scanner A;_scanner._tcp;local;scannera.local;192.168.1.20;80;\"vid=1234\" \"pid=10\""},
        {"keys are case-sensitive", kAnnounce,
         "=;eth0;IPv4;Scanner A;_scanner._tcp;local;scannera.local;192.168.1.20;80;"
         "\"VID=1234\" \"pid=10\" \"lockportin=1\""},
        {"an empty field shifts the others", kAnnounce,
         "=;eth0;IPv4;Scanner A;_scanner._tcp;;scannera.local;192.168.1.20;80;"
         "\"vid=1234\" \"pid=10\" \"lockportin=1\""},
        {"no TXT field", kAnnounce, "=;eth0;IPv4;Scanner A;_scanner._tcp;local;scannera.local;192.168.1.20;80"},
        {"never announced", "+;eth0;IPv4;Scanner B;_scanner._tcp;local", kResolve},
    };
    for (const Case& c : cases) {
        // A new monitor for each case: the last one needs Scanner A never to have been announced,
        // and earlier cases announce it.
        COsDnsMonitor monitor(nullptr, nullptr);
        OsUsbFind record{};
        EXPECT_FALSE(monitor.ParseLineAvahi(&record, c.announce)) << c.why;
        EXPECT_FALSE(monitor.ParseLineAvahi(&record, c.resolve)) << c.why;
        // A line that starts with none of the three event characters is passed over.
        EXPECT_FALSE(monitor.ParseLineAvahi(&record, "*;eth0;IPv4;Scanner A;_scanner._tcp;local")) << c.why;
        // A forgotten instance reports no departure either.
        EXPECT_FALSE(monitor.ParseLineAvahi(&record, kWithdraw)) << c.why;
    }
}

TEST_F(ParseTest, TheWordIpv6ElsewhereInTheLineCounts)
{
    // The protocol is judged by the third field alone. Here "IPv6" stands in the instance name and
    // in a TXT value, and the scanner is still reported, whereas the first case above has it in
    // the third field and is dropped.
    EXPECT_FALSE(Parse("+;eth0;IPv4;IPv6 desk;_scanner._tcp;local"));
    OsUsbFind record{};
    ASSERT_TRUE(Parse("=;eth0;IPv4;IPv6 desk;_scanner._tcp;local;h.local;192.168.1.21;80;"
                      "\"vid=1\" \"pid=2\" \"lockportin=1\" \"mdl=IPv6 ready\"",
                      &record));
    EXPECT_STREQ(record.szHostName, "IPv6 desk");
    EXPECT_STREQ(record.szMdl, "IPv6 ready");
}

TEST_F(ParseTest, EscapedNamesAreDecodedButControlBytesStayEscaped)
{
    struct Case
    {
        const char* announced;
        const char* name;
    };
    // A backslash with three digits is a decimal byte value: \032 is a space, and \195\169 are the
    // bytes C3 A9, one UTF-8 letter. \009 and \000 are control bytes and stay as text; a decoded
    // \000 would end the C string early.
    const Case cases[] = {
        {"Front\\032desk", "Front desk"}, {"Dot\\.ted", "Dot.ted"}, {"Back\\\\slash", "Back\\slash"},
        {"Tab\\009here", "Tab\\009here"}, {"Nul\\000", "Nul\\000"}, {"Caf\\195\\169", "Caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        COsDnsMonitor monitor(nullptr, nullptr);
        OsUsbFind record{};
        const std::string tail = std::string(";_scanner._tcp;local");
        ASSERT_FALSE(monitor.ParseLineAvahi(&record, ("+;eth0;IPv4;" + std::string(c.announced) + tail).c_str()));
        ASSERT_TRUE(monitor.ParseLineAvahi(&record, ("=;eth0;IPv4;" + std::string(c.announced) + tail +
                                                     ";h.local;10.1.1.1;80;\"vid=1\" \"pid=2\" \"lockportin=1\"")
                                                        .c_str()))
            << c.announced;
        EXPECT_STREQ(record.szHostName, c.name);
        // The mDNS name is built from the decoded name, so both fields show the same spelling.
        EXPECT_EQ(std::string(record.szMdnsName), std::string(c.name) + "._scanner._tcp.local");
    }
}

TEST_F(ParseTest, ASecondResolutionArrivesOnlyWhileTheScannerIsNotListed)
{
    // Two links: announced twice, resolved twice.
    EXPECT_FALSE(Parse(kAnnounce));
    EXPECT_FALSE(Parse("+;eth1;IPv4;Scanner A;_scanner._tcp;local"));
    OsUsbFind record{};
    ASSERT_TRUE(Parse(kResolve, &record));
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_ADDED) << "two announcements must not hide it";
    // Parsing a line does not put the scanner on the found list, so the test does it to create the
    // listed state.
    ASSERT_TRUE(m_monitor->GetState()->posdevicelistFound->LinkCreate(&record));
    // The parser still returns true for a listed scanner. A caller has to look at the action as
    // well, since NONE means that there is no new arrival.
    ASSERT_TRUE(Parse(kResolve, &record));
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_NONE) << "listed already";
}

TEST_F(ParseTest, AScannerOnTwoLinksLeavesWhenTheLastLinkWithdrawsIt)
{
    EXPECT_FALSE(Parse(kAnnounce));
    EXPECT_FALSE(Parse("+;eth1;IPv4;Scanner A;_scanner._tcp;local"));
    ASSERT_TRUE(Parse(kResolve));
    EXPECT_FALSE(Parse(kWithdraw)) << "still announced on eth1";
    // A plain counter of announcements would reach zero here and report a departure too early. The
    // parser has to remember which links announced the instance.
    EXPECT_FALSE(Parse(kWithdraw)) << "a second withdrawal on the same link changes nothing";
    OsUsbFind record{};
    ASSERT_TRUE(Parse("-;eth1;IPv4;Scanner A;_scanner._tcp;local", &record));
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_REMOVED);
    // Back on one link, it arrives again and leaves with that link.
    EXPECT_FALSE(Parse("+;eth1;IPv4;Scanner A;_scanner._tcp;local"));
    // kResolve names eth0 although only eth1 announces the scanner now: a resolution is matched to
    // the instance, not to the link.
    ASSERT_TRUE(Parse(kResolve, &record));
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
    EXPECT_TRUE(Parse("-;eth1;IPv4;Scanner A;_scanner._tcp;local"));
}

TEST_F(ParseTest, TheTxtFieldIsTheRestOfTheLine)
{
    EXPECT_FALSE(Parse(kAnnounce));
    OsUsbFind record{};
    // avahi-browse does not escape ';' inside a TXT string.
    ASSERT_TRUE(Parse("=;eth0;IPv4;Scanner A;_scanner._tcp;local;scannera.local;192.168.1.20;80;"
                      "\"note=floor 2;room 7\" \"vid=1234\" \"pid=10\" \"lockportin=1\" \"sn=12;34\"",
                      &record));
    // The note comes first and holds a semicolon, so a parser that split the TXT data there would
    // lose vid, pid and lockportin, and the line would not be reported.
    EXPECT_EQ(record.lVid, 0x1234);
    EXPECT_STREQ(record.szSerialNumber, "12;34");
}

TEST_F(ParseTest, SixtyFourInstancesAreTrackedAtOnce)
{
    // The number makes each name a different instance, S0 to S64, so each needs a slot of its own.
    const auto announce = [](int a_i) { return "+;eth0;IPv4;S" + std::to_string(a_i) + ";_scanner._tcp;local"; };
    const auto resolve = [](int a_i) {
        return "=;eth0;IPv4;S" + std::to_string(a_i) +
               ";_scanner._tcp;local;h.local;10.0.0.1;80;\"vid=1\" \"pid=2\" \"lockportin=1\"";
    };
    for (int i = 0; i < 65; ++i)
        EXPECT_FALSE(Parse(announce(i)));
    // The 65th announcement returned false like the others, so the full table shows only when its
    // resolution is refused.
    EXPECT_FALSE(Parse(resolve(64))) << "the 65th has no slot";
    EXPECT_TRUE(Parse(resolve(0)));
    EXPECT_TRUE(Parse("-;eth0;IPv4;S0;_scanner._tcp;local"));
    // The withdrawn slot is free for the next announcement.
    EXPECT_FALSE(Parse(announce(64)));
    // S64 had to be announced again after S0 left; its first announcement was not kept for later.
    EXPECT_TRUE(Parse(resolve(64)));
}

TEST_F(ParseTest, TheDeviceConfigurationFillsWhatTheScannerDoesNotSay)
{
    COsDeviceList config;
    OsUsbFind entry{};
    // Wire type and ids have to fit the scanner below, whose TXT data carries vid 1209 and pid 1
    // but no model name.
    entry.eosusbwire = OS_USBWIRE_ETHER;
    entry.lVid = 0x1209;
    entry.lPid = 0x1;
    std::strcpy(entry.szModelName, "vtx_alpha");
    std::strcpy(entry.szGroup, "vantrel");
    ASSERT_TRUE(config.LinkCreate(&entry));
    // The fixture's monitor was built without a configuration, so this test makes its own; config
    // is declared earlier and outlives it.
    COsDnsMonitor monitor(&config, nullptr);
    OsUsbFind record{};
    ASSERT_FALSE(monitor.ParseLineAvahi(&record, kAnnounce));
    ASSERT_TRUE(monitor.ParseLineAvahi(&record, "=;eth0;IPv4;Scanner A;_scanner._tcp;local;h.local;10.0.0.2;80;"
                                                "\"vid=1209\" \"pid=1\" \"lockportin=1\" \"sn=77\""));
    EXPECT_STREQ(record.szModelName, "vtx_alpha");
    // The entry sets no serial number, and the one the scanner sent is kept.
    EXPECT_STREQ(record.szSerialNumber, "77");
}

} // namespace
