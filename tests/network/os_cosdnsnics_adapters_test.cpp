// The adapter list on veth links in the sandbox: scans, removals, the index filter, sending and reading.
#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsnics_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_coslnk.h"
#include "os_cosmem.h"
#include "os_cosdnsmonitor_fixture.h"
#include "os_test_avahi.h"

namespace {

using vtxdnstest::MonitorTest;
using vtxdnstest::VethLink;

class NicsTest : public MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        osdnsnics::LastScan().store(0);
    }
    // The adapters listed, by index: how many nodes each has.
    static std::map<unsigned, int> Listed(COsDnsNics& a_nics)
    {
        std::map<unsigned, int> listed;
        for (SocketInfoList* node = a_nics.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
             node = a_nics.GetNext(node))
            ++listed[node->socketinfo.u32AdapterIndex];
        a_nics.Unlock();
        return listed;
    }
    static bool Scan(COsDnsNics& a_nics, std::vector<unsigned>* a_pvRemoved = nullptr)
    {
        osdnsnics::LastScan().store(0);
        bool changed = false;
        (void)a_nics.UpdateList(&changed, &NicsTest::Removed, a_pvRemoved);
        return changed;
    }
    static void Removed(void* a_pvArg, SocketInfoList* a_psocketinfolist)
    {
        if (a_pvArg != nullptr)
            static_cast<std::vector<unsigned>*>(a_pvArg)->push_back(a_psocketinfolist->socketinfo.u32AdapterIndex);
    }
    // Everything the adapters receive within the wait, by receiving index.
    static std::map<unsigned, std::vector<SocketDataList>> ReadAll(COsDnsNics& a_nics, size_t a_sizetExpected)
    {
        std::map<unsigned, std::vector<SocketDataList>> got;
        COsLnk datagrams(sizeof(SocketDataList), 64, nullptr);
        size_t count = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Once the expected number came, one short read more shows that nothing else follows.
        while (std::chrono::steady_clock::now() < end) {
            const bool done = count >= a_sizetExpected;
            (void)a_nics.Read(&datagrams, done ? 300 : 1000);
            size_t fresh = 0;
            for (void* item = datagrams.GetFirstAndLock(__func__, __FILE__, __LINE__, true, false); item != nullptr;
                 item = datagrams.GetNext(item)) {
                auto* const datagram = static_cast<SocketDataList*>(item);
                got[datagram->socketinfo.u32AdapterIndex].push_back(*datagram);
                ++fresh;
            }
            datagrams.Remove(nullptr, true, false);
            datagrams.Unlock();
            count += fresh;
            if (done && fresh == 0)
                break;
        }
        return got;
    }
    static void FreeBlocks(std::map<unsigned, std::vector<SocketDataList>>& a_got)
    {
        for (auto& [index, list] : a_got)
            for (SocketDataList& datagram : list)
                if (datagram.pvBlock != nullptr)
                    g_posmem->Free(datagram.pvBlock, __FILE__, __LINE__);
    }
};

TEST(NicsWire, EthernetByNameAndWifiOtherwise)
{
    EXPECT_EQ(osdnsnics::WireOfInterface("ENP3S0"), OS_USBWIRE_ETHER);
    EXPECT_EQ(osdnsnics::WireOfInterface("enp0s31f6"), OS_USBWIRE_ETHER);
    EXPECT_EQ(osdnsnics::WireOfInterface("eth0"), OS_USBWIRE_ETHER);
    EXPECT_EQ(osdnsnics::WireOfInterface("wlan0"), OS_USBWIRE_WIFI);
    EXPECT_EQ(osdnsnics::WireOfInterface("wlp2s0"), OS_USBWIRE_WIFI);
}

TEST_F(NicsTest, ScansAreFiveSecondsApartAndAnAdapterGetsItsGraceTime)
{
    COsDnsNics nics(nullptr);
    VethLink first("eth7", "169.254.230.1");
    ASSERT_TRUE(first.Ok());
    const unsigned index = if_nametoindex("eth7");
    EXPECT_TRUE(Scan(nics));
    ASSERT_EQ(Listed(nics)[index], 1);
    SocketInfo adapter{};
    ASSERT_TRUE(nics.FindSocketInfo(index, &adapter));
    EXPECT_EQ(adapter.eosusbwire, OS_USBWIRE_ETHER);
    EXPECT_EQ(adapter.u32Family, uint32_t(AF_INET));

    // Four seconds after the last scan nothing is looked at, not even a new interface.
    VethLink second("wlan7", "169.254.231.1");
    ASSERT_TRUE(second.Ok());
    osdnsnics::LastScan().store(std::time(nullptr) - 4);
    bool changed = true;
    (void)nics.UpdateList(&changed, nullptr, nullptr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Listed(nics).count(if_nametoindex("wlan7")), 0u);
    EXPECT_TRUE(Scan(nics));
    EXPECT_EQ(Listed(nics)[if_nametoindex("wlan7")], 1);

    // Gone two seconds after it was added: kept by the next scan, removed by the first one 5 s after its addition.
    first.Remove();
    for (SocketInfoList* node = nics.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = nics.GetNext(node))
        node->llTimeAdded = std::time(nullptr) - 2;
    nics.Unlock();
    std::vector<unsigned> removed;
    EXPECT_FALSE(Scan(nics, &removed));
    EXPECT_EQ(Listed(nics).count(index), 1u);
    for (SocketInfoList* node = nics.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = nics.GetNext(node))
        node->llTimeAdded = std::time(nullptr) - 5;
    nics.Unlock();
    EXPECT_TRUE(Scan(nics, &removed));
    EXPECT_EQ(Listed(nics).count(index), 0u);
    EXPECT_EQ(removed, std::vector<unsigned>{index});
    EXPECT_EQ(Listed(nics)[if_nametoindex("wlan7")], 1);
}

TEST_F(NicsTest, AVanishedAddressTakesOnlyItsOwnNode)
{
    COsDnsNics nics(nullptr);
    VethLink link("eth8", "169.254.232.1");
    ASSERT_TRUE(link.Ok());
    ASSERT_EQ(std::system("ip addr add 169.254.233.1/24 dev eth8"), 0);
    const unsigned index = if_nametoindex("eth8");
    EXPECT_TRUE(Scan(nics));
    ASSERT_EQ(Listed(nics)[index], 2) << "one adapter per address";
    ASSERT_EQ(std::system("ip addr del 169.254.232.1/24 dev eth8"), 0);
    for (SocketInfoList* node = nics.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = nics.GetNext(node))
        node->llTimeAdded -= 10;
    nics.Unlock();
    EXPECT_TRUE(Scan(nics));
    ASSERT_EQ(Listed(nics)[index], 1);
    SocketInfo key{};
    key.u32Family = AF_INET;
    inet_pton(AF_INET, "169.254.233.1", &key.sockaddrin.sin_addr);
    EXPECT_TRUE(nics.Find(&key, nullptr)) << "the live address stays";
}

TEST_F(NicsTest, TheIndexFilterSkipsOtherAdapters)
{
    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETADAPTERINDEX, "3,,0,7", false),
              OS_STS_SUCCESS);
    COsDnsNics nics(nullptr);
    SocketInfo adapter{};
    adapter.u32Family = AF_INET;
    adapter.u32AdapterIndex = 5;
    bool added = true;
    EXPECT_TRUE(nics.AddAdapter(&adapter, &added));
    EXPECT_FALSE(added);
    EXPECT_TRUE(Listed(nics).empty());
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETADAPTERINDEX, "", false);
}

TEST_F(NicsTest, EachAdapterHearsItsOwnLinkOnlyAndGetsOneUnicastQuery)
{
    VethLink first("vtxnic0", "169.254.234.1");
    VethLink second("vtxnic1", "169.254.235.1");
    ASSERT_TRUE(first.Ok() && second.Ok());
    const unsigned a = if_nametoindex("vtxnic0");
    const unsigned b = if_nametoindex("vtxnic1");
    COsDnsNics nics(nullptr);
    ASSERT_TRUE(Scan(nics));
    const size_t adapters = Listed(nics).size();

    const unsigned char query[] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 12, 0x80, 1};
    EXPECT_EQ(nics.Write(query, sizeof query, true), OS_STS_SUCCESS);
    auto got = ReadAll(nics, adapters);
    // Looped back to the sender's own adapter only: with every socket hearing every link it would be two each.
    EXPECT_EQ(got[a].size(), 1u);
    EXPECT_EQ(got[b].size(), 1u);
    FreeBlocks(got);

    EXPECT_EQ(nics.Write(query, sizeof query, true), OS_STS_SUCCESS);
    got = ReadAll(nics, 0);
    EXPECT_EQ(got[a].size(), 0u) << "a second unicast query is not sent";
    EXPECT_EQ(nics.Write(query, sizeof query, false), OS_STS_SUCCESS);
    got = ReadAll(nics, adapters);
    EXPECT_EQ(got[a].size(), 1u) << "a multicast query always is";
    FreeBlocks(got);

    ASSERT_EQ(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETSENDTORETRIES, "0", false), OS_STS_SUCCESS);
    EXPECT_EQ(nics.Write(query, sizeof query, false), OS_STS_OFFLINE);
    got = ReadAll(nics, 0);
    EXPECT_TRUE(got.empty());
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETSENDTORETRIES, "50", false);
}

TEST_F(NicsTest, DatagramsAreKeptInlineUpTo512BytesAndClassifiedByTheirClassWord)
{
    VethLink link("vtxnic2", "169.254.236.1");
    ASSERT_TRUE(link.Ok());
    const unsigned index = if_nametoindex("vtxnic2");
    COsDnsNics nics(nullptr);
    ASSERT_TRUE(Scan(nics));

    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr local{};
    inet_pton(AF_INET, "169.254.236.1", &local);
    ASSERT_EQ(setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    const auto send = [&](std::vector<unsigned char> a_data) {
        ASSERT_EQ(sendto(sender, a_data.data(), a_data.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
                  ssize_t(a_data.size()));
    };
    send(std::vector<unsigned char>(12, 0));
    std::vector<unsigned char> unicast(512, 0);
    const unsigned char question[] = {1, 'x', 0, 0, 12, 0x80, 1};
    std::memcpy(unicast.data() + 12, question, sizeof question);
    send(unicast);
    send(std::vector<unsigned char>(513, 0));
    auto got = ReadAll(nics, 3);
    close(sender);
    ASSERT_EQ(got[index].size(), 3u);
    std::map<uint64_t, const SocketDataList*> bySize;
    for (const SocketDataList& datagram : got[index])
        bySize[datagram.u64Length] = &datagram;
    ASSERT_EQ(bySize.size(), 3u);
    EXPECT_EQ(bySize[512]->pvBlock, nullptr);
    EXPECT_EQ(bySize[512]->au8Data[17], 0x80);
    ASSERT_NE(bySize[513]->pvBlock, nullptr);
    FreeBlocks(got);
    EOSUSBCAST cast = OS_USBCAST_NONE;
    for (SocketInfoList* node = nics.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = nics.GetNext(node))
        if (node->socketinfo.u32AdapterIndex == index)
            cast = node->eosusbcast;
    nics.Unlock();
    EXPECT_EQ(cast, OS_USBCAST_BOTH) << "the 12-byte one counts as multicast, the question with 0x8001 as unicast";
}

TEST_F(NicsTest, OnlySendersOnTheLinkAreHeard)
{
    // A host beyond the link: its end of the pair in a namespace of its own, with an address of another subnet too.
    (void)std::system("ip netns del vtxoff 2>/dev/null");
    ASSERT_EQ(std::system("ip netns add vtxoff && ip link add vtxnic5 type veth peer name vtxnic5p netns vtxoff && "
                          "ip addr add 169.254.240.1/24 dev vtxnic5 && ip link set vtxnic5 up && "
                          "ip -n vtxoff addr add 169.254.240.2/24 dev vtxnic5p && "
                          "ip -n vtxoff addr add 10.99.0.2/24 dev vtxnic5p && ip -n vtxoff link set vtxnic5p up"),
              0);
    const unsigned index = if_nametoindex("vtxnic5");
    COsDnsNics nics(nullptr);
    ASSERT_TRUE(Scan(nics));
    // Each datagram carries its length, which tells them apart: 20 bytes from the subnet, 30 from beyond it with
    // a TTL of 1 (a router's work), 40 from beyond it with the 255 of a sender on the link.
    const char* const send = R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(sys.argv[1]))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, int(sys.argv[2]))
s.sendto(bytes(int(sys.argv[3])), ("224.0.0.251", 5353)))";
    for (const char* args : {"169.254.240.2 1 20", "10.99.0.2 1 30", "10.99.0.2 255 40"})
        ASSERT_EQ(std::system(("ip netns exec vtxoff python3 -c '" + std::string(send) + "' " + args).c_str()), 0)
            << args;
    auto got = ReadAll(nics, 2);
    (void)std::system("ip netns del vtxoff");
    (void)std::system("ip link del vtxnic5 2>/dev/null");
    std::vector<uint64_t> lengths;
    for (const SocketDataList& datagram : got[index])
        lengths.push_back(datagram.u64Length);
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, (std::vector<uint64_t>{20, 40}));
    FreeBlocks(got);
}

TEST_F(NicsTest, SocketsAboveDescriptor1024AreWaitedOnAndClosedWithTheList)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "the hard limit of open files is below 1200";
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filler;
    while (filler.empty() || filler.back() < 1100)
        filler.push_back(dup(0));
    const auto openFiles = [] {
        int count = 0;
        DIR* const folder = opendir("/proc/self/fd");
        while (readdir(folder) != nullptr)
            ++count;
        closedir(folder);
        return count;
    };
    const int before = openFiles();
    VethLink link("vtxnic3", "169.254.237.1");
    ASSERT_TRUE(link.Ok());
    {
        COsDnsNics nics(nullptr);
        ASSERT_TRUE(Scan(nics));
        for (SocketInfoList* node = nics.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
             node = nics.GetNext(node))
            EXPECT_GT(node->iSocketMulticast, 1024);
        nics.Unlock();
        const unsigned char query[] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'y', 0, 0, 12, 0, 1};
        EXPECT_EQ(nics.Write(query, sizeof query, false), OS_STS_SUCCESS);
        auto got = ReadAll(nics, Listed(nics).size());
        EXPECT_EQ(got[if_nametoindex("vtxnic3")].size(), 1u);
        FreeBlocks(got);
    }
    EXPECT_EQ(openFiles(), before) << "the list's sockets are closed with it";
    for (const int fd : filler)
        close(fd);
}

TEST_F(NicsTest, AvahisAnnouncementsArriveOnTheirLinkOnly)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    const unsigned link = if_nametoindex(vtxtest::TestAvahi::Interface(0).c_str());
    COsDnsNics nics(nullptr);
    ASSERT_TRUE(Scan(nics));
    ASSERT_GT(avahi.Publish("Front desk", 80, {"vid=1209", "pid=1", "lockportin=5001"}), 0);
    // The daemon probes and announces its name a few times; everything it sends comes in on the link.
    auto got = ReadAll(nics, 3);
    EXPECT_GE(got[link].size(), 3u);
    for (const auto& [index, list] : got)
        EXPECT_EQ(index, link) << list.size() << " datagrams attributed to another adapter";
    FreeBlocks(got);
}

TEST_F(NicsTest, AnExitOnceRecordedStays)
{
    COsDnsNics nics(nullptr);
    EXPECT_EQ(nics.CancelReason(nullptr), OSDNS_CANCEL_NONE);
    nics.Cancel(OSDNS_CANCEL_UPDATE);
    EXPECT_EQ(nics.CancelReason(nullptr), OSDNS_CANCEL_UPDATE);
    nics.Cancel(OSDNS_CANCEL_EXIT);
    nics.Cancel(OSDNS_CANCEL_SCANSSID);
    EXPECT_EQ(nics.CancelReason(nullptr), OSDNS_CANCEL_EXIT);
    VethLink link("vtxnic4", "169.254.238.1");
    ASSERT_TRUE(link.Ok());
    osdnsnics::LastScan().store(0);
    bool changed = true;
    (void)nics.UpdateList(&changed, nullptr, nullptr);
    EXPECT_TRUE(Listed(nics).empty()) << "no scan after an exit";
    EXPECT_FALSE(nics.NicsSet("a", "b"));
    char text[16];
    EXPECT_FALSE(nics.NicsGet(text, sizeof text));
}

} // namespace
