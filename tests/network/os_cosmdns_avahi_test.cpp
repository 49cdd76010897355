// The built-in multicast DNS engine against the real avahi daemon on a veth link in the sandbox: two scanners
// found, a goodbye, and a scanner that stops answering without one.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosmdns.h"
#include "os_coscfg.h"
#include "os_cosdnsmonitor_fixture.h"
#include "os_test_avahi.h"
#include "os_test_dnswire.h"

namespace {
using vtxdnstest::MonitorTest;
using vtxdnstest::Reports;

std::atomic<int64_t> s_llOffset{0};
int64_t ShiftedNow()
{
    return int64_t(std::time(nullptr)) + s_llOffset.load();
}

size_t Count(const std::vector<OsUsbFind>& records, const std::string& instance, EOSUSBMONITORACTION action)
{
    const std::string name = instance + "._scanner._tcp.local";
    size_t count = 0;
    for (const OsUsbFind& record : records)
        count += name == record.szMdnsName && record.eosusbmonitoraction == action ? 1 : 0;
    return count;
}

const OsUsbFind* Find(const std::vector<OsUsbFind>& records, const std::string& instance)
{
    const std::string name = instance + "._scanner._tcp.local";
    for (const OsUsbFind& record : records)
        if (name == record.szMdnsName)
            return &record;
    return nullptr;
}

// An announcement as a scanner on the link would multicast it; our own sockets hear it through the loop.
void Announce(vtxtest::DnsWire& wire, const std::string& from)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    in_addr local{};
    inet_pton(AF_INET, from.c_str(), &local);
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local), 0);
    const unsigned char loop = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    EXPECT_EQ(sendto(fd, wire.Data(), wire.Size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
              ssize_t(wire.Size()));
    close(fd);
}

class EngineTest : public MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        s_llOffset.store(0);
        osdnsmessage::SetClock(ShiftedNow);
    }
    void TearDown() override
    {
        osdnsmessage::SetClock(nullptr);
        MonitorTest::TearDown();
    }
    // The monitor with the built-in engine in place of the system's browser.
    bool Start(COsDnsMonitor& monitor)
    {
        if (monitor.GetState() == nullptr)
            return false;
        monitor.GetState()->blForceUseDnsSd = false;
        return monitor.MonitorStart("_scanner._tcp.local", &Reports::Callback, &m_reports);
    }
    Reports m_reports;
};

const std::vector<std::string> kTxt = {"vid=1209", "pid=1", "lockportin=5001", "sn=4711"};

TEST_F(EngineTest, FindsTwoScannersAndSeesAGoodbyeAndAScannerThatWentSilent)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    // One scanner is there before the engine asks, the other announces itself later.
    const int alpha = avahi.Publish("Alpha desk", 8080, kTxt);
    ASSERT_GT(alpha, 0);
    // Only the link to the daemon: what the loopback adapter hears is not this test's business.
    const std::string link = std::to_string(if_nametoindex(vtxtest::TestAvahi::Interface(0).c_str()));
    g_poscfg->Set(1, OS_CFG_TAG_FORCENETADAPTERINDEX, link.c_str(), false);
    COsDnsMonitor monitor(nullptr, nullptr);
    ASSERT_TRUE(Start(monitor));
    EXPECT_NE(monitor.GetState()->posdnsengine, nullptr);
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Alpha desk", OS_USBMONITORACTION_ADDED) == 1; }));
    const int beta = avahi.Publish("Beta", 8081, {"vid=1209", "pid=2", "lockportin=5001", "sn=4712"});
    ASSERT_GT(beta, 0);
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Beta", OS_USBMONITORACTION_ADDED) == 1; }));

    std::vector<OsUsbFind> records = m_reports.Records();
    const OsUsbFind* found = Find(records, "Alpha desk");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found->szIpv4), vtxtest::TestAvahi::PeerAddress(0));
    EXPECT_STREQ(found->szHostName, vtxtest::TestAvahi::HostName().c_str());
    EXPECT_STREQ(found->szServiceName, "_scanner._tcp.local");
    EXPECT_STREQ(found->szLockPortOut, "8080");
    EXPECT_STREQ(found->szLockPortIn, "5001");
    EXPECT_EQ(found->lVid, 0x1209);
    EXPECT_EQ(found->lPid, 1);
    EXPECT_STREQ(found->szSerialNumber, "4711");
    EXPECT_NE(found->u32AdapterIndex, 0u);
    found = Find(records, "Beta");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->szLockPortOut, "8081");
    EXPECT_EQ(found->lPid, 2);
    EXPECT_EQ(std::string(found->szIpv4), vtxtest::TestAvahi::PeerAddress(0));

    // Withdrawn: the daemon's goodbye reports Alpha removed; Beta stays.
    ASSERT_TRUE(avahi.Withdraw(alpha));
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Alpha desk", OS_USBMONITORACTION_REMOVED) == 1; }));
    EXPECT_EQ(Count(m_reports.Records(), "Beta", OS_USBMONITORACTION_REMOVED), 0u);

    // The daemon dies without goodbyes. More than 130 s later another scanner is heard: Beta, silent since,
    // is reported removed, and the newcomer found.
    avahi.Kill();
    // What the daemon sent before it died is handled before the clock moves on, or it would stamp Beta with the
    // later time. A marker sent now is read after it; a second one, sent once the first was reported, is read
    // after everything the first one's read took in, from both sockets of the adapter.
    for (const std::string marker : {"Mark one", "Mark two"}) {
        vtxtest::DnsWire wire;
        wire.Scanner(marker, marker == "Mark one" ? "mark1.local" : "mark2.local", {169, 254, 213, 7});
        Announce(wire, vtxtest::TestAvahi::Address(0));
        ASSERT_TRUE(m_reports.WaitFor([&](auto& r) { return Count(r, marker, OS_USBMONITORACTION_ADDED) == 1; }));
    }
    s_llOffset.store(131);
    vtxtest::DnsWire wire;
    wire.Scanner("Gamma", "gamma.local", {169, 254, 213, 9});
    Announce(wire, vtxtest::TestAvahi::Address(0));
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Beta", OS_USBMONITORACTION_REMOVED) == 1; }));
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Gamma", OS_USBMONITORACTION_ADDED) == 1; }));
    EXPECT_EQ(Count(m_reports.Records(), "Gamma", OS_USBMONITORACTION_REMOVED), 0u);
    EXPECT_EQ(Count(m_reports.Records(), "Alpha desk", OS_USBMONITORACTION_ADDED), 1u);
    monitor.MonitorStop();
    // Stopped, the monitor carries no engine tables any more.
    EXPECT_EQ(monitor.GetState()->posdnsengine, nullptr);
}

// Queries for our service that this process sends to the group on the link, as a listener there hears them.
class QueryListener
{
public:
    explicit QueryListener(const std::string& local)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        const int zero = 0;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5353);
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
        ip_mreq membership{};
        inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
        inet_pton(AF_INET, local.c_str(), &membership.imr_interface);
        m_ok = m_ok && setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    ~QueryListener() { close(m_fd); }
    bool Ok() const { return m_ok; }
    // Counts the queries for _scanner._tcp.local that arrive within the time: class IN with the unicast bit, and
    // without; the identifiers of the multicast ones.
    void Listen(int ms, int& unicast, int& multicast, std::vector<int>& ids)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const std::vector<uint8_t> question = vtxtest::DnsWire::Encoded("_scanner._tcp.local");
        while (std::chrono::steady_clock::now() < end) {
            timeval wait{0, 50'000};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            uint8_t buffer[1500];
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got < 12 || (buffer[2] & 0x80) != 0 || buffer[5] == 0)
                continue;
            if (size_t(got) < 12 + question.size() + 4 ||
                std::memcmp(buffer + 12, question.data(), question.size()) != 0)
                continue;
            const uint8_t* tail = buffer + 12 + question.size();
            const int dnsclass = tail[2] << 8 | tail[3];
            if (dnsclass == 0x8001) {
                ++unicast;
            } else if (dnsclass == 1) {
                ++multicast;
                ids.push_back(buffer[0] << 8 | buffer[1]);
            }
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

TEST_F(EngineTest, EachAdapterGetsOneUnicastReplyQueryAndMulticastQueriesAlways)
{
    // Only the link is needed here, not the daemon on its far side.
    vtxtest::TestAvahi avahi(1);
    QueryListener listener(vtxtest::TestAvahi::Address(0));
    ASSERT_TRUE(listener.Ok());
    const std::string link = std::to_string(if_nametoindex(vtxtest::TestAvahi::Interface(0).c_str()));
    g_poscfg->Set(1, OS_CFG_TAG_FORCENETADAPTERINDEX, link.c_str(), false);
    COsDnsMonitor monitor(nullptr, nullptr);
    ASSERT_TRUE(Start(monitor));
    // Adapter scans are at least 5 s apart in a process, so an earlier monitor's scan can delay this one's.
    COsDnsNics* const nics = monitor.GetState()->posdnsnics;
    ASSERT_TRUE(vtxdnstest::Eventually(
        [nics] {
            const bool listed = nics->GetFirstAndLock(__func__, __FILE__, __LINE__) != nullptr;
            nics->Unlock();
            return listed;
        },
        15000));
    // A new adapter is asked once for unicast replies, then three times (250 ms apart) for multicast ones.
    int unicast = 0;
    int multicast = 0;
    std::vector<int> ids;
    listener.Listen(2000, unicast, multicast, ids);
    EXPECT_EQ(unicast, 1);
    EXPECT_EQ(multicast, 3);
    unicast = multicast = 0;
    ids.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(monitor.MonitorServiceQuery(3, 2, 100), OS_STS_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    listener.Listen(500, unicast, multicast, ids);
    EXPECT_EQ(unicast, 0); // this adapter had its one
    EXPECT_EQ(multicast, 2);
    EXPECT_EQ(ids, (std::vector<int>{0, 0}));
    monitor.MonitorStop();
}

TEST_F(EngineTest, StaticAddressScannersAreListedForTheEnginesLife)
{
    COsDeviceList config;
    OsUsbFind fixed{};
    fixed.eosusbwire = OS_USBWIRE_STATICIP;
    fixed.lVid = 0x1209;
    fixed.lPid = 1;
    std::strcpy(fixed.szIpv4, "127.0.0.5");
    ASSERT_TRUE(config.LinkCreate(&fixed));
    COsDnsMonitor monitor(&config, nullptr);
    // The engine's tables come with the engine's run, not with the monitor.
    EXPECT_EQ(monitor.GetState()->posdnsengine, nullptr);
    ASSERT_TRUE(Start(monitor));
    COsDeviceList* snapshot = monitor.CacheGetSnapshot();
    ASSERT_NE(snapshot, nullptr);
    OsUsbFind* record = snapshot->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->eosusbwire, OS_USBWIRE_STATICIP);
    EXPECT_EQ(record->u32Ttl, 0x7fffffffu);
    EXPECT_TRUE(record->bComplete);
    EXPECT_TRUE(record->bFound);
    EXPECT_STREQ(record->szIpv4, "127.0.0.5");
    snapshot->LinkUnlock();
    delete snapshot;
    monitor.MonitorStop();
}

} // namespace
