// The engine's handling of captured messages, without a network: arrivals once complete, goodbyes, the 130-second
// rule, several scanners of one host, adapters that go away, and the service queries it sends.
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosmdns.h"
#include "os_coscfg.h"
#include "os_costhread.h"
#include "os_cosdnsmonitor_fixture.h"
#include "os_test_dnswire.h"

namespace {
using vtxdnstest::MonitorTest;
using vtxdnstest::Reports;
using vtxtest::DnsWire;

// One clock for all tests here. They only move it forward and nothing resets it between tests, so
// the checks compare with offsets or with the current value, not with this start value.
std::atomic<int64_t> s_llNow{1'800'000'000};
// Installed through SetClock in place of the system time, so a test can let 130 seconds pass
// without waiting.
int64_t TestNow()
{
    return s_llNow.load();
}

// Returns the current text of the list file, so a test can check that arrivals and goodbyes reach
// it. It uses EXPECT_EQ because the ASSERT macros return without a value and would not compile in
// a function that returns a string.
std::string NetList()
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST), OS_STS_SUCCESS);
    return vtxtest::ReadText(path);
}

// Runs the engine's message handling on the test's own thread. MonitorStart is not called, so the
// state it would need is filled in by hand, and Receive stands in for the sockets. Reports can
// therefore be checked right after Receive, without waiting.
class EngineRecordsTest : public MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        osdnsmessage::SetClock(TestNow);
        m_monitor = std::make_unique<COsDnsMonitor>(&m_config, nullptr);
        OsDnsMonitorState* const state = m_monitor->GetState();
        ASSERT_NE(state, nullptr);
        // The service is named without ".local" here, while the records on the wire and the
        // reports carry "_scanner._tcp.local". Without a name in slot 0 the monitor has no service
        // to ask for, as the last test shows.
        std::strcpy(state->aszService[0], "_scanner._tcp");
        state->pfnCallback = &Reports::Callback;
        state->pvCallbackArg = &m_reports;
    }
    void TearDown() override
    {
        // The order matters: the monitor was given a pointer to the configuration list, so it goes
        // before the list does. After the next line m_config refers to a deleted object and must
        // not be used.
        m_monitor.reset();
        m_configOwned.reset(); // its pool goes back to the memory tracker before the services stop
        osdnsmessage::SetClock(nullptr);
        MonitorTest::TearDown();
    }
    // One received message, as the discovery loop hands it on.
    void Receive(DnsWire wire, uint32_t adapter = 2)
    {
        SocketDataList datagram{};
        datagram.socketinfo.u32AdapterIndex = adapter;
        datagram.socketinfo.eosusbwire = OS_USBWIRE_ETHER;
        std::strcpy(datagram.socketinfo.szAdapterId, "nic-guid");
        datagram.u64Length = wire.Size();
        auto* const packet = reinterpret_cast<DnsPacket*>(wire.Data());
        // The filter does the merging and reporting and decides whether the second step runs at
        // all. The message was taken by value, so callers can pass a temporary and the engine gets
        // a writable buffer of its own.
        if (m_monitor->FilterResourceRecords(&datagram, packet, int(wire.Size())))
            m_monitor->LogRecordResources(&datagram, packet);
    }
    size_t Reported(const std::string& instance, EOSUSBMONITORACTION action)
    {
        // Callers pass only the instance, such as "Quiet"; the reports carry the full name.
        // Comparing the count with 1 catches a report that came twice as well as one that is
        // missing.
        const std::string name = instance + "._scanner._tcp.local";
        size_t count = 0;
        for (const OsUsbFind& record : m_reports.Records())
            count += name == record.szMdnsName && record.eosusbmonitoraction == action ? 1 : 0;
        return count;
    }
    std::vector<OsUsbFind> Found()
    {
        std::vector<OsUsbFind> records;
        COsDeviceList* const found = m_monitor->GetState()->posdevicelistFound;
        // Copies the records while the list is locked, so a test can look at them after the
        // unlock. The unlock follows even when the list is empty and the first call returned null.
        // Each call takes a new snapshot, so Found()[0] after another Receive shows the new state.
        for (OsUsbFind* r = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = found->LinkGetNext(r))
            records.push_back(*r);
        found->LinkUnlock();
        return records;
    }

    // Held by pointer so that TearDown can delete the list before the fixture itself is destroyed.
    // The reference below binds to it and must stay declared after it.
    std::unique_ptr<COsDeviceList> m_configOwned = std::make_unique<COsDeviceList>();
    COsDeviceList& m_config = *m_configOwned;
    std::unique_ptr<COsDnsMonitor> m_monitor;
    Reports m_reports;
};

TEST_F(EngineRecordsTest, AReplyReportsItsScannerOnceAndAPointerGoodbyeRemovesIt)
{
    // Has the ids that the scanner's TXT record announces: the text "vid=1209" is read as
    // hexadecimal, 0x1209. The arrival is expected to take the model name from this entry but
    // leave the friendly name empty.
    OsUsbFind model{};
    model.eosusbwire = OS_USBWIRE_ETHER;
    model.lVid = 0x1209;
    model.lPid = 1;
    std::strcpy(model.szModelName, "vtx_alpha");
    std::strcpy(model.szGroup, "vantrel"); // what makes the record a listed one
    std::strcpy(model.szDeviceFriendlyName, "from the configuration");
    ASSERT_TRUE(m_config.LinkCreate(&model));

    Receive(DnsWire().Scanner("Front desk", "front.local", {10, 0, 0, 5}, 120, 8080));
    ASSERT_EQ(m_reports.Records().size(), 1u);
    const OsUsbFind arrival = m_reports.Records()[0];
    EXPECT_EQ(arrival.eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
    EXPECT_STREQ(arrival.szMdnsName, "Front desk._scanner._tcp.local");
    EXPECT_STREQ(arrival.szServiceName, "_scanner._tcp.local");
    EXPECT_STREQ(arrival.szHostName, "front.local");
    EXPECT_STREQ(arrival.szLockPortOut, "8080");
    EXPECT_STREQ(arrival.szIpv4, "10.0.0.5");
    EXPECT_STREQ(arrival.szSerialNumber, "Front desk");
    EXPECT_STREQ(arrival.szNicGuid, "nic-guid");
    EXPECT_STREQ(arrival.szModelName, "vtx_alpha"); // from the configuration
    EXPECT_STREQ(arrival.szDeviceFriendlyName, ""); // but not its names
    EXPECT_EQ(arrival.u32AdapterIndex, 2u);
    EXPECT_TRUE(arrival.bComplete);
    EXPECT_NE(NetList().find("Front desk._scanner._tcp.local"), std::string::npos) << NetList();

    // The step makes the two times differ: a repeated answer brings no second report, yet it must
    // renew the time the scanner was last seen, which the 130-second rule counts from.
    s_llNow += 10;
    Receive(DnsWire().Scanner("Front desk", "front.local", {10, 0, 0, 5}, 120, 8080));
    EXPECT_EQ(m_reports.Records().size(), 1u); // nothing new
    ASSERT_EQ(Found().size(), 1u);
    EXPECT_EQ(Found()[0].llTimeSeen, s_llNow.load());

    // A time to live of 0 is the goodbye. The pointer record alone is enough; the service, text
    // and address records need not be withdrawn too.
    Receive(DnsWire().Ptr(0, "_scanner._tcp.local", 0, "Front desk._scanner._tcp.local"));
    EXPECT_EQ(Reported("Front desk", OS_USBMONITORACTION_REMOVED), 1u);
    EXPECT_EQ(m_reports.Records().back().u32Ttl, 0u);
    EXPECT_TRUE(Found().empty());
    EXPECT_EQ(NetList().find("Front desk"), std::string::npos) << NetList();
}

TEST_F(EngineRecordsTest, AScannerNotHeardOfFor130SecondsLeavesWithTheNextMessage)
{
    Receive(DnsWire().Scanner("Quiet", "quiet.local", {10, 0, 0, 6}));
    ASSERT_EQ(Reported("Quiet", OS_USBMONITORACTION_ADDED), 1u);
    // Quiet is now exactly 130 s old, and the limit is passed only at 131.
    s_llNow += 130;
    Receive(DnsWire().Scanner("Other", "other.local", {10, 0, 0, 7}));
    EXPECT_EQ(Reported("Quiet", OS_USBMONITORACTION_REMOVED), 0u); // 130 s is not yet too long
    s_llNow += 1;
    // A message without a service record for us is not looked at.
    Receive(DnsWire().Ptr(0, "_printer._tcp.local", 120, "P._printer._tcp.local"));
    EXPECT_EQ(Reported("Quiet", OS_USBMONITORACTION_REMOVED), 0u);
    // Time alone removes nothing; the check runs when a message for our service comes in. Quiet is
    // 131 s old and leaves, while Other, last heard 1 s ago, stays.
    Receive(DnsWire().Scanner("Other", "other.local", {10, 0, 0, 7}));
    EXPECT_EQ(Reported("Quiet", OS_USBMONITORACTION_REMOVED), 1u);
    EXPECT_EQ(Reported("Other", OS_USBMONITORACTION_REMOVED), 0u);
}

TEST_F(EngineRecordsTest, AnAddressRecordBeforeTheServiceRecordsStillMakesOneScanner)
{
    const std::string full = "Early._scanner._tcp.local";
    DnsWire wire;
    // The address comes while no scanner is known for early.local; only the SRV record further on
    // ties that host to the instance. The address must still end up in the one record, with no
    // second entry left over for the bare host.
    wire.A(0, "early.local", 120, {10, 0, 0, 9}).Ptr(0, "_scanner._tcp.local", 120, full);
    wire.Srv(0, full, 120, 80, "early.local").Txt(0, full, 120, {"vid=1209", "pid=1", "lockportin=5001"});
    Receive(wire);
    ASSERT_EQ(Reported("Early", OS_USBMONITORACTION_ADDED), 1u);
    EXPECT_STREQ(m_reports.Records()[0].szIpv4, "10.0.0.9");
    EXPECT_EQ(Found().size(), 1u);
    // It leaves once, as it arrived.
    s_llNow += 131;
    Receive(DnsWire().Scanner("Other", "other.local", {10, 0, 0, 7}));
    EXPECT_EQ(Reported("Early", OS_USBMONITORACTION_REMOVED), 1u);
    // Counts departures under whatever name, because a leftover entry made from the address alone
    // would have no instance name and Reported would miss it.
    size_t departures = 0;
    for (const OsUsbFind& record : m_reports.Records())
        departures += record.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED ? 1 : 0;
    EXPECT_EQ(departures, 1u) << "a record never reported arriving is not reported leaving";
}

TEST_F(EngineRecordsTest, OnlyAStandardResponseCountsAsAnAnswer)
{
    Receive(DnsWire().Scanner("Quiet", "quiet.local", {10, 0, 0, 6}));
    ASSERT_EQ(Reported("Quiet", OS_USBMONITORACTION_ADDED), 1u);
    // Another host's query carries the answers it knows; a message of another operation is no answer either.
    for (const uint16_t flags : {uint16_t(0x0000), uint16_t(0x8400 | (1u << 11))}) {
        s_llNow += 60;
        DnsWire other(0, flags);
        other.Question("_scanner._tcp.local", 12, 1);
        other.Scanner("Quiet", "quiet.local", {10, 0, 0, 6});
        Receive(other);
    }
    EXPECT_EQ(Reported("Quiet", OS_USBMONITORACTION_ADDED), 1u);
    // The steps add up to 60 + 60 + 11 = 131. Had either message counted as an answer, Quiet would
    // be only 71 or 11 s old here and would stay.
    s_llNow += 11; // 131 s after the scanner's own answer
    Receive(DnsWire().Scanner("Other", "other.local", {10, 0, 0, 7}));
    EXPECT_EQ(Reported("Quiet", OS_USBMONITORACTION_REMOVED), 1u);
}

TEST_F(EngineRecordsTest, ScannersOfOneHostEachGetItsAddressAndOnlyIPv6IsNeverComplete)
{
    DnsWire both;
    both.Scanner("One", "shared.local", {10, 0, 0, 8}, 120, 81);
    both.Scanner("Two", "shared.local", {10, 0, 0, 8}, 120, 82);
    Receive(both);
    EXPECT_EQ(Reported("One", OS_USBMONITORACTION_ADDED), 1u);
    EXPECT_EQ(Reported("Two", OS_USBMONITORACTION_ADDED), 1u);
    ASSERT_EQ(Found().size(), 2u);
    // Both scanners share host and address, so the port shows that the second kept its own service
    // record. The index relies on the list keeping the order of arrival.
    EXPECT_STREQ(Found()[1].szLockPortOut, "82");

    DnsWire six;
    const std::string full = "Six._scanner._tcp.local";
    six.Ptr(0, "_scanner._tcp.local", 120, full).Srv(2, full, 120, 80, "six.local");
    six.Txt(2, full, 120, {"vid=1209", "pid=1", "lockportin=5001"});
    // Type 28 is an IPv6 address record, here fe80::1, and no IPv4 address follows. The scanner is
    // stored with this address but is not reported as added.
    six.Record(2, "six.local", 28, 120).Data({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    Receive(six);
    EXPECT_EQ(Reported("Six", OS_USBMONITORACTION_ADDED), 0u);
    bool listed = false;
    for (const OsUsbFind& record : Found())
        listed = listed || (full == record.szMdnsName && std::string(record.szIpv6) == "fe80::1");
    EXPECT_TRUE(listed);
}

TEST_F(EngineRecordsTest, AnAddressRecordAfterAGoodbyeInOneMessageDoesNotKeepTheScanner)
{
    DnsWire both;
    both.Scanner("One", "shared.local", {10, 0, 0, 8}, 120, 81);
    both.Scanner("Two", "shared.local", {10, 0, 0, 8}, 120, 82);
    Receive(both);
    ASSERT_EQ(Reported("One", OS_USBMONITORACTION_ADDED), 1u);
    // A responder sends the goodbye first and fills the datagram with the answers it had pending, such as the
    // address of the host that still offers Two.
    DnsWire goodbye;
    // The address belongs to the host of both scanners. It must not give One, just withdrawn, a
    // new time to live of 120, and the goodbye must not spread to Two through the shared host
    // name.
    goodbye.Ptr(0, "_scanner._tcp.local", 0, "One._scanner._tcp.local").A(0, "shared.local", 120, {10, 0, 0, 8});
    Receive(goodbye);
    EXPECT_EQ(Reported("One", OS_USBMONITORACTION_REMOVED), 1u);
    EXPECT_EQ(Reported("Two", OS_USBMONITORACTION_REMOVED), 0u);
    ASSERT_EQ(Found().size(), 1u);
    EXPECT_STREQ(Found()[0].szMdnsName, "Two._scanner._tcp.local");
    EXPECT_EQ(Found()[0].u32Ttl, 120u);
}

TEST_F(EngineRecordsTest, AnAdapterThatGoesAwayTakesExactlyItsScanners)
{
    // Same ids and no serial numbers: only the adapter tells the two apart.
    const auto scanner = [](const std::string& name) {
        DnsWire wire;
        const std::string full = name + "._scanner._tcp.local";
        wire.Ptr(0, "_scanner._tcp.local", 120, full).Srv(2, full, 120, 80, name + ".local");
        // There is no "sn=" string, and both scanners get the same address, so a match by ids,
        // serial number or address would take the wrong one as well.
        wire.Txt(2, full, 120, {"vid=1209", "pid=1"}).A(2, name + ".local", 120, {10, 0, 0, 9});
        return wire;
    };
    Receive(scanner("Left"), 2);
    Receive(scanner("Right"), 3);
    ASSERT_EQ(Found().size(), 2u);
    // Only the index is filled in; adapter 3 is the one Right was heard on.
    SocketInfoList gone{};
    gone.socketinfo.u32AdapterIndex = 3;
    AdapterCallbackLaunchpad(m_monitor.get(), &gone);
    EXPECT_EQ(Reported("Right", OS_USBMONITORACTION_REMOVED), 1u);
    EXPECT_EQ(Reported("Left", OS_USBMONITORACTION_REMOVED), 0u);
    ASSERT_EQ(Found().size(), 1u);
    EXPECT_STREQ(Found()[0].szMdnsName, "Left._scanner._tcp.local");
}

TEST_F(EngineRecordsTest, AnAnswerClearsTheSurpriseRemovalMark)
{
    Receive(DnsWire().Scanner("Marked", "marked.local", {10, 0, 0, 4}));
    COsDeviceList* const found = m_monitor->GetState()->posdevicelistFound;
    OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    ASSERT_NE(record, nullptr);
    // Set by hand under the list's lock, as a surprise removal pass would leave it. The countdown
    // is put to 0 so that the 3 expected below can only come from a reset.
    COsDeviceList::SetSurpriseRemoval(record, true);
    record->lSurpriseCountdown = 0;
    found->LinkUnlock();
    // A pointer record alone, without service, text or address, is enough of a sign of life to
    // clear the mark.
    Receive(DnsWire().Ptr(0, "_scanner._tcp.local", 120, "Marked._scanner._tcp.local"));
    ASSERT_EQ(Found().size(), 1u);
    EXPECT_FALSE(Found()[0].bSurpriseRemoval);
    EXPECT_EQ(Found()[0].lSurpriseCountdown, 3); // ForceNetSurpriseCountdown
}

TEST_F(EngineRecordsTest, ARecordWithoutNamesOrAFirstGoodbyeIsNotStored)
{
    OsUsbFind nameless{};
    nameless.u32Ttl = 120;
    EXPECT_FALSE(m_monitor->AddServiceRecord(OS_DNSTYPE_A, &nameless));
    OsUsbFind goodbye{};
    // The time to live is still 0 from the initialisation, so this is a goodbye for a scanner the
    // list does not hold. With 120, set further down, the same record is accepted.
    std::strcpy(goodbye.szMdnsName, "G._scanner._tcp.local");
    EXPECT_FALSE(m_monitor->AddServiceRecord(OS_DNSTYPE_PTR, &goodbye));
    EXPECT_FALSE(m_monitor->AddServiceRecord(OS_DNSTYPE_PTR, nullptr));
    goodbye.u32Ttl = 120;
    EXPECT_TRUE(m_monitor->AddServiceRecord(OS_DNSTYPE_PTR, &goodbye));
    // Known now, but a type the engine does not merge.
    EXPECT_FALSE(m_monitor->AddServiceRecord(99, &goodbye));
    EXPECT_TRUE(Found().at(0).eosusbmonitoraction == OS_USBMONITORACTION_ADDED);
}

TEST_F(EngineRecordsTest, AMessageThatChangedSomethingIsPrintedWhenPrintingIsOn)
{
    // A process-wide switch. It is turned off again before the checks, and no ASSERT stands in
    // between, so a failure cannot leave printing on for later tests.
    g_blPrintf.store(true);
    testing::internal::CaptureStdout();
    DnsWire wire(0x1234);
    // Class 0x8001 is class IN (1) with the top bit set, which asks for a unicast reply; it is
    // printed as "INTERNET/QU".
    wire.Question("_scanner._tcp.local", 12, 0x8001);
    wire.Scanner("Front", "front.local", {10, 0, 0, 5});
    Receive(wire);
    Receive(DnsWire().Scanner("Front", "front.local", {10, 0, 0, 5})); // nothing new: not printed
    const std::string out = testing::internal::GetCapturedStdout();
    g_blPrintf.store(false);
    EXPECT_NE(out.find(" id=0x1234 rd=0 tc=0 aa=1 op=0 qr=1 rcode=0 ra=0 qd=1 an=1 ns=0 ar=3\t\n"), std::string::npos)
        << out;
    for (const char* line :
         {"  Q: name=_scanner._tcp.local type=PTR class=INTERNET/QU\r\n",
          "  PTR: name=_scanner._tcp.local ttl=120 host=Front._scanner._tcp.local\r\n",
          "  SRV: name=Front._scanner._tcp.local ttl=120 target=front.local port=80 priority=1 "
          "weight=2\r\n",
          "  TXT: name=Front._scanner._tcp.local ttl=120 vid=1209 pid=1 lockportin=5001 sn=Front \r\n",
          "  A: name=front.local ttl=120 ipv4=10.0.0.5\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Looks for a second header after the first, which would mean that the repeated message was
    // printed too. If there were no header at all, this search would also find nothing; the check
    // of the full header line above covers that case.
    EXPECT_EQ(out.find(" id=", out.find(" id=") + 1), std::string::npos) << out;
}

TEST_F(EngineRecordsTest, SurpriseRemovalPassesMarkEveryScannerButStaticAddressOnes)
{
    g_poscfg->Set(1, OS_CFG_TAG_FORCENETSURPRISEREMOVALWAIT, "20", false);
    g_poscfg->Set(1, OS_CFG_TAG_FORCENETSURPRISEREMOVALTIMEOUT, "5", false);
    Receive(DnsWire().Scanner("Net", "net.local", {10, 0, 0, 3}));
    OsDnsMonitorState* const state = m_monitor->GetState();
    // Put straight into the found list, since a scanner with a static address does not come in
    // through a message. It has no instance name, so the checks below tell the records apart by
    // host name and wire.
    OsUsbFind fixed{};
    fixed.eosusbwire = OS_USBWIRE_STATICIP;
    std::strcpy(fixed.szHostName, "fixed.local");
    ASSERT_TRUE(state->posdevicelistFound->LinkCreate(&fixed));
    // The monitor deletes its adapter list when it stops.
    state->posdnsnics = new COsDnsNics(nullptr);
    COsThread thread;
    ASSERT_EQ(thread.Start("dnssurpriseremovalmonitor", &COsDnsMonitor::SurpriseRemovalLaunchpad, m_monitor.get()),
              OS_STS_SUCCESS);
    // The marking happens on the other thread at its own pace, so the test polls; Found takes the
    // list's lock each time.
    EXPECT_TRUE(vtxdnstest::Eventually([&] {
        for (const OsUsbFind& record : Found())
            if (std::string(record.szHostName) == "net.local" && record.bSurpriseRemoval)
                return true;
        return false;
    }));
    EXPECT_EQ(state->u8SurpriseStarted.load(), 1);
    // Stopped before the last look at the records and before TearDown, which deletes the monitor
    // that the thread was given.
    thread.Stop(false, 10000);
    for (const OsUsbFind& record : Found()) {
        if (record.eosusbwire == OS_USBWIRE_STATICIP) {
            EXPECT_FALSE(record.bSurpriseRemoval);
        }
    }
}

TEST_F(EngineRecordsTest, NoServiceNameMeansNoQuery)
{
    // An empty first slot means there is no service to ask for, and that is a failure. With the
    // name back, having no adapter to send on still counts as success.
    m_monitor->GetState()->aszService[0][0] = '\0';
    EXPECT_EQ(m_monitor->MonitorServiceQuery(3, 1, 0), OS_STS_FAIL);
    std::strcpy(m_monitor->GetState()->aszService[0], "_scanner._tcp");
    // Without adapters there is nobody to miss.
    EXPECT_EQ(m_monitor->MonitorServiceQuery(3, 1, 0), OS_STS_SUCCESS);
}

} // namespace
