// The dns-sd text reader with a stand-in dns-sd that answers the look-ups the way the tool prints them.
#include <net/if.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsnics_impl.h"
#include "os_coslnk.h"
#include "os_costhread.h"
#include "os_cosdnsmonitor_fixture.h"

namespace {

using vtxdnstest::MonitorTest;
using vtxdnstest::Reports;

// TXT data as the tool shows it: each string after its length byte, in hexadecimal.
std::string TxtBytes(const std::vector<std::string>& a_strings, size_t a_sizetLying = SIZE_MAX, int a_iClaimed = 0)
{
    std::string hex;
    char octet[4];
    for (size_t i = 0; i < a_strings.size(); ++i) {
        // a_sizetLying picks one string whose length byte is written as a_iClaimed instead of its
        // real size; the default SIZE_MAX matches no index, so every length is true. A length has
        // to stay below 256, because a third digit would push the separating space out of the
        // 4-byte buffer.
        const int length = i == a_sizetLying ? a_iClaimed : int(a_strings[i].size());
        std::snprintf(octet, sizeof octet, "%02X ", length);
        hex += octet;
        // Read as unsigned char, a byte above 0x7F prints as two digits instead of being
        // sign-extended. "sn=A1" comes out as "05 73 6E 3D 41 31 ".
        for (const unsigned char c : a_strings[i]) {
            std::snprintf(octet, sizeof octet, "%02X ", c);
            hex += octet;
        }
    }
    return hex + "00";
}

// Runs the dns-sd reader alone: SetUp fills the monitor's state by hand instead of calling
// MonitorStart, Tool writes the look-up answers, Start runs the reader thread and Browse plays the
// browser by queueing a line. Tool has to come before Browse, since the look-ups that a line sets
// off need the scripted tool.
class DnsSdTest : public MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // interface.
        ASSERT_TRUE(m_link.Ok());
        // The index is known only at run time, so the tool's answers and the browse lines are
        // built from it.
        m_index = if_nametoindex("vtxsd0");
        // Adapter scans are 5 s apart in a process; each test scans afresh.
        osdnsnics::LastScan().store(0);
        OsDnsMonitorState& s = *m_monitor.GetState();
        s.posdnsnics = new COsDnsNics(nullptr);
        // The item size is that of the buffers the tests pass to Add.
        s.poslnkLines = new COsLnk(OS_DNSMONITOR_LINE_ITEM, 32, nullptr);
        s.pfnCallback = &Reports::Callback;
        s.pvCallbackArg = &m_reports;
    }
    void TearDown() override
    {
        // The reader works on the monitor's state, so it has to end before the line queue is
        // deleted.
        m_reader.Stop(false, 10000);
        delete m_monitor.GetState()->poslnkLines;
        // Cleared so that MonitorStop and the monitor's destructor do not find a deleted queue.
        m_monitor.GetState()->poslnkLines = nullptr;
        m_monitor.MonitorStop();
        MonitorTest::TearDown();
    }
    // The look-up answers for one instance on the link, and its TXT data.
    void Tool(const std::string& a_name, const std::string& a_txt)
    {
        const std::string index = std::to_string(m_index);
        const std::string full = a_name + "._scanner._tcp.local";
        const std::string script =
            "@@ -L " + a_name + " _scanner._tcp\n"
            "Lookup " + full + "\n"
            " 3:10:20.789  ...STARTING...\n"
            " 3:10:20.900  " + full + ". can be reached at vtxhost.local.:5000 (interface " + index + ")\n"
            "!stay\n"
            "@@ -Q vtxhost.local A\n"
            "Timestamp     A/R Flags if Name                          Type  Class   Rdata\n"
            " 3:10:21.000  Add     2 " + std::to_string(m_index + 50) + " vtxhost.local. Addr IN 10.9.9.9\n"
            " 3:10:21.001  Add     2 " + index + " vtxhost.local. Addr IN 169.254.220.2\n"
            "!stay\n"
            "@@ -Q " + full + " TXT\n"
            " 3:10:21.100  Add     2 " + index + " " + full + ". TXT IN bytes: " + a_txt + "\n"
            "!stay\n";
        m_strTool = vtxdnstest::StandIn("dns-sd", script);
        std::strcpy(m_monitor.GetState()->szBrowserPath, m_strTool.c_str());
    }
    // An ASSERT in this helper or in Browse returns from the helper only; the test body runs on
    // after it.
    void Start() { ASSERT_EQ(m_reader.Start("dnssdreader", &PopenDataWindowsLaunchpad, &m_monitor), OS_STS_SUCCESS); }
    void Browse(const std::string& a_word, const std::string& a_name)
    {
        char item[OS_DNSMONITOR_LINE_ITEM] = {};
        std::snprintf(item, sizeof item, " 3:10:20.456  %s        3  %u local.               _scanner._tcp.       %s\n",
                      a_word.c_str(), m_index, a_name.c_str());
        ASSERT_TRUE(m_monitor.GetState()->poslnkLines->Add(item, nullptr, false));
        // The event follows Add, so the line is already queued when the reader wakes.
        m_reader.SetEvent(1);
    }

    // Members are destroyed from the last to the first: the reader goes before the monitor it was
    // given, the monitor before the reports its callback argument points to, and the link last.
    vtxdnstest::VethLink m_link{"vtxsd0", "169.254.220.1"};
    unsigned m_index = 0;
    std::string m_strTool;
    Reports m_reports;
    COsDnsMonitor m_monitor{nullptr, nullptr};
    COsThread m_reader;
};

TEST_F(DnsSdTest, AnArrivalIsLookedUpOnItsOwnInterfaceAndReportedOnce)
{
    Tool("Front desk", TxtBytes({"DisplayName=Front desk", "VID=1209", "pid=3", "sn=A1", "lockportin=6001", "mfg=Vantrel"}));
    Start();
    Browse("Add", "Front desk");
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return r.size() == 1; }));
    const OsUsbFind record = m_reports.Records()[0];
    EXPECT_EQ(record.eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
    EXPECT_EQ(record.u32AdapterIndex, m_index);
    // The answer says "vtxhost.local."; the closing dot is dropped.
    EXPECT_STREQ(record.szHostName, "vtxhost.local");
    // This port comes from the -L answer, while szLockPortIn below comes from the TXT key
    // lockportin.
    EXPECT_STREQ(record.szLockPortOut, "5000");
    EXPECT_STREQ(record.szIpv4, "169.254.220.2") << "the answer for the other interface is skipped";
    EXPECT_STREQ(record.szAddress, "169.254.220.2");
    EXPECT_EQ(record.au8Ipv4[0], 169);
    EXPECT_STREQ(record.szDeviceFriendlyName, "Front desk") << "keys match without regard to case";
    // The ids are read as hexadecimal without a prefix: "1209" is 0x1209, which is 4617.
    EXPECT_EQ(record.lVid, 0x1209);
    EXPECT_EQ(record.lPid, 3);
    // The one TXT key sn fills three serial number fields.
    EXPECT_STREQ(record.szSerialNumber, "A1");
    EXPECT_STREQ(record.szNetSerialNumber, "A1");
    EXPECT_STREQ(record.szUsbSerialNumber, "A1");
    EXPECT_STREQ(record.szLockPortIn, "6001");
    EXPECT_STREQ(record.szMfg, "Vantrel");
    EXPECT_STREQ(record.szMdnsName, "Front desk._scanner._tcp.local");
    EXPECT_STREQ(record.szServiceName, "_scanner._tcp.local");
    EXPECT_EQ(record.u32Ttl, OS_DNSMONITOR_TTL);
    EXPECT_EQ(record.eosusbwire, OS_USBWIRE_WIFI) << "a veth is no Ethernet by its name";

    // The same scanner on the same interface again: not appended twice.
    Browse("Add", "Front desk");
    // The removal doubles as a marker: queued behind the second Add, it is reported after that
    // line was handled. Had the second Add been reported too, records[1] would be an arrival and
    // the count 3.
    Browse("Rmv", "Front desk");
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return r.size() >= 2; }));
    const std::vector<OsUsbFind> records = m_reports.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].eosusbmonitoraction, OS_USBMONITORACTION_REMOVED);
    EXPECT_EQ(records[1].u32Ttl, 0u);
    // The removal also empties the cache.
    EXPECT_EQ(m_monitor.CacheGetSnapshot(), nullptr);
}

TEST_F(DnsSdTest, TxtLengthsFromTheNetworkStayWithinTheStoredBytes)
{
    // The third string claims more bytes than are stored after it; trusted, it would swallow the next one.
    Tool("Short", TxtBytes({"vid=1209", "sn=S1", "mdl=cut here", "pid=7"}, 2, 30));
    Start();
    Browse("Add", "Short");
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return r.size() == 1; }));
    const OsUsbFind record = m_reports.Records()[0];
    EXPECT_EQ(record.lVid, 0x1209);
    EXPECT_STREQ(record.szSerialNumber, "S1");
    EXPECT_STREQ(record.szMdl, "") << "the string that runs past the data is not read";
    // After the claimed length of 30 only 19 bytes remain: 12 of "mdl=cut here", a length byte, 5
    // of "pid=7" and the closing 00. Without a usable length the start of the next string is
    // unknown, so pid is lost as well.
    EXPECT_EQ(record.lPid, 0);
}

TEST_F(DnsSdTest, ATxtRecordLargerThanTheTextFieldIsCut)
{
    // "vid=1209" takes 9 bytes with its length byte and each filler 1 + 3 + 200 = 204. Six fillers
    // end at byte 1,233, so "sn=LATE" begins past the 1,024 that are kept; the fifth filler,
    // ending at 1,029, is already cut.
    std::vector<std::string> strings = {"vid=1209"};
    for (int i = 0; i < 6; ++i)
        strings.push_back("k" + std::to_string(i) + "=" + std::string(200, 'v'));
    strings.push_back("sn=LATE");
    Tool("Large", TxtBytes(strings));
    Start();
    Browse("Add", "Large");
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return r.size() == 1; }));
    const OsUsbFind record = m_reports.Records()[0];
    EXPECT_EQ(record.lVid, 0x1209);
    EXPECT_STREQ(record.szSerialNumber, "") << "beyond the 1,024 stored bytes";
}

TEST_F(DnsSdTest, AnArrivalOnAnUnknownInterfaceIsDropped)
{
    Tool("Elsewhere", TxtBytes({"vid=1209"}));
    Start();
    // Built here because Browse writes the real index into its line.
    char item[OS_DNSMONITOR_LINE_ITEM] = {};
    std::snprintf(item, sizeof item, " 3:10:20.456  Add        3  %u local.  _scanner._tcp.  Elsewhere\n", m_index + 77);
    ASSERT_TRUE(m_monitor.GetState()->poslnkLines->Add(item, nullptr, false));
    m_reader.SetEvent(1);
    // The reader has handled the line once the tool ran its three look-ups.
    ASSERT_TRUE(vtxdnstest::Eventually([] {
        const std::string calls = vtxdnstest::Calls("dns-sd");
        return std::count(calls.begin(), calls.end(), '\n') >= 3;
    }));
    // The third call can be logged while the reader still works on its answer. Stopping the reader
    // first makes the check for no reports final. TearDown then calls Stop a second time.
    m_reader.Stop(false, 10000);
    EXPECT_TRUE(m_reports.Records().empty());
}

} // namespace
