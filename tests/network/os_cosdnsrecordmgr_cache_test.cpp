// The record cache: merging, expiry with the records an expired pointer takes along, assembly of scanner records,
// and a received message through the cache into the found list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsrecordmgr.h"
#include "os_cosdnsresolver.h"
#include "os_services.h"
#include "os_test_dnswire.h"

namespace {
int64_t s_llNow = 1'000'000;
int64_t TestNow()
{
    return s_llNow;
}

class DnsRecordMgrTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        osdnsmessage::SetClock(TestNow);
        s_llNow = 1'000'000;
    }
    void TearDown() override
    {
        // The lists' pools go back to the memory tracker, which the services' stop takes away.
        m_owned.reset();
        osdnsmessage::SetClock(nullptr);
        OsServicesStop();
    }
    // One record on adapter 2; its data is filled by the caller.
    static DnsRecord* Make(std::vector<std::unique_ptr<DnsRecord>>& keep, uint16_t type, const char* name,
                           uint32_t ttl = 120)
    {
        keep.push_back(std::make_unique<DnsRecord>());
        DnsRecord* record = keep.back().get();
        record->u16Type = type;
        record->u32Ttl = ttl;
        std::strcpy(record->szName, name);
        record->socketinfo.u32AdapterIndex = 2;
        record->socketinfo.eosusbwire = OS_USBWIRE_ETHER;
        return record;
    }
    // Feeds one scanner's four records.
    void Service(std::vector<std::unique_ptr<DnsRecord>>& keep, const char* instance, const char* host,
                 uint32_t ttls[4])
    {
        DnsRecord* ptr = Make(keep, OS_DNSTYPE_PTR, "_scanner._tcp.local", ttls[0]);
        std::strcpy(ptr->data.szPtr, instance);
        DnsRecord* srv = Make(keep, OS_DNSTYPE_SRV, instance, ttls[1]);
        std::strcpy(srv->data.srv.szTarget, host);
        srv->data.srv.u16Port = 8080;
        DnsRecord* txt = Make(keep, OS_DNSTYPE_TXT, instance, ttls[2]);
        txt->data.txt.u32Count = 2;
        std::strcpy(txt->data.txt.aszText[0], "vid=1209");
        std::strcpy(txt->data.txt.aszText[1], "sn=S1");
        DnsRecord* a = Make(keep, OS_DNSTYPE_A, host, ttls[3]);
        std::memcpy(a->data.au8Ipv4, "\x0a\x00\x00\x05", 4);
        for (DnsRecord* record : {ptr, srv, txt, a}) {
            m_cache.UpdateAndLock(record, true, true);
            m_cache.Unlock();
        }
    }
    // The assembled records of all complete services.
    std::vector<OsUsbFind> Assembled()
    {
        std::vector<OsUsbFind> out;
        OsUsbFind record{};
        for (DnsCacheEntry* entry = m_cache.GetFirstAndLock(__func__, __FILE__, __LINE__, &record, true);
             entry != nullptr; entry = m_cache.GetNext(entry, &record))
            out.push_back(record);
        m_cache.Unlock();
        return out;
    }
    void Expire()
    {
        m_cache.UpdateAndLock(nullptr, true, false);
        m_cache.UpdateAndUnlock();
    }

    std::unique_ptr<COsDnsRecordMgr> m_owned = std::make_unique<COsDnsRecordMgr>();
    COsDnsRecordMgr& m_cache = *m_owned;
};

TEST_F(DnsRecordMgrTest, AnUpdateWithoutARecordMakesTheListAndHoldsTheLock)
{
    EXPECT_TRUE(m_cache.IsEmpty());
    m_cache.UpdateAndLock(nullptr, true, false);
    // The lock is held: the assembly without taking it sees the empty list.
    EXPECT_EQ(m_cache.GetFirstAndLock(__func__, __FILE__, __LINE__, nullptr, false), nullptr);
    m_cache.Unlock();
    EXPECT_TRUE(m_cache.IsEmpty());
}

TEST_F(DnsRecordMgrTest, AServiceWithItsThreeRecordsAssemblesOnce)
{
    std::vector<std::unique_ptr<DnsRecord>> keep;
    uint32_t ttls[4] = {4500, 120, 4000, 90};
    Service(keep, "Front._scanner._tcp.local", "front.local", ttls);
    const std::vector<OsUsbFind> records = Assembled();
    ASSERT_EQ(records.size(), 1u);
    const OsUsbFind& r = records[0];
    EXPECT_STREQ(r.szMdnsName, "Front._scanner._tcp.local");
    EXPECT_STREQ(r.szServiceName, "_scanner._tcp.local");
    EXPECT_STREQ(r.szHostName, "front.local");
    EXPECT_STREQ(r.szLockPortOut, "8080");
    EXPECT_EQ(std::memcmp(r.au8Ipv4, "\x0a\x00\x00\x05", 4), 0);
    EXPECT_EQ(r.lVid, 0x1209);
    EXPECT_STREQ(r.szSerialNumber, "S1");
    EXPECT_EQ(r.u32AdapterIndex, 2u);
    EXPECT_EQ(r.eosusbwire, OS_USBWIRE_ETHER);
    EXPECT_EQ(r.u32Ttl, 90u); // the smallest of the four
}

TEST_F(DnsRecordMgrTest, AServiceWithoutItsTextRecordAssemblesNothing)
{
    std::vector<std::unique_ptr<DnsRecord>> keep;
    DnsRecord* ptr = Make(keep, OS_DNSTYPE_PTR, "_scanner._tcp.local");
    std::strcpy(ptr->data.szPtr, "X._scanner._tcp.local");
    DnsRecord* srv = Make(keep, OS_DNSTYPE_SRV, "X._scanner._tcp.local");
    std::strcpy(srv->data.srv.szTarget, "x.local");
    DnsRecord* a = Make(keep, OS_DNSTYPE_A, "x.local");
    for (DnsRecord* record : {ptr, srv, a}) {
        m_cache.UpdateAndLock(record, true, true);
        m_cache.Unlock();
    }
    EXPECT_TRUE(Assembled().empty());
}

TEST_F(DnsRecordMgrTest, TheSameRecordAgainReplacesTheCachedOneAndPointersToTwoInstancesStay)
{
    std::vector<std::unique_ptr<DnsRecord>> keep;
    uint32_t ttls[4] = {120, 120, 120, 120};
    Service(keep, "One._scanner._tcp.local", "one.local", ttls);
    Service(keep, "Two._scanner._tcp.local", "two.local", ttls);
    // Both instances have their pointer record: two scanners.
    EXPECT_EQ(Assembled().size(), 2u);

    DnsRecord* renewed = Make(keep, OS_DNSTYPE_SRV, "One._scanner._tcp.local", 60);
    std::strcpy(renewed->data.srv.szTarget, "one.local");
    renewed->data.srv.u16Port = 9090;
    s_llNow += 10;
    m_cache.UpdateAndLock(renewed, true, true);
    // The state of the replaced entry tells the update; the assembly returns the service entry itself.
    DnsCacheEntry* entry = m_cache.GetFirstAndLock(__func__, __FILE__, __LINE__, nullptr, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->u32State, uint32_t(OS_DNSRECORDSTATE_UPDATED));
    EXPECT_EQ(entry->llTime, s_llNow);
    EXPECT_EQ(entry->data.srv.u16Port, 9090);
    m_cache.UpdateAndUnlock();
    // A text record renewed with other texts: the new ones replace the old, however many.
    DnsRecord* texts = Make(keep, OS_DNSTYPE_TXT, "One._scanner._tcp.local");
    texts->data.txt.u32Count = 3;
    std::strcpy(texts->data.txt.aszText[0], "vid=1209");
    std::strcpy(texts->data.txt.aszText[1], "pid=2");
    std::strcpy(texts->data.txt.aszText[2], "sn=S2");
    m_cache.UpdateAndLock(texts, true, true);
    m_cache.Unlock();
    const std::vector<OsUsbFind> records = Assembled();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].szLockPortOut, "9090");
    EXPECT_EQ(records[0].u32Ttl, 60u);
    EXPECT_STREQ(records[0].szSerialNumber, "S2");
    EXPECT_EQ(records[0].lPid, 2);
    EXPECT_STREQ(records[1].szSerialNumber, "S1");
}

TEST_F(DnsRecordMgrTest, AnExpiredPointerTakesItsInstanceAndHostAlong)
{
    std::vector<std::unique_ptr<DnsRecord>> keep;
    uint32_t ttls[4] = {120, 3600, 3600, 3600};
    Service(keep, "One._scanner._tcp.local", "one.local", ttls);
    uint32_t others[4] = {3600, 3600, 3600, 3600};
    Service(keep, "Two._scanner._tcp.local", "two.local", others);
    s_llNow += 100;
    Expire();
    EXPECT_EQ(Assembled().size(), 2u);
    s_llNow += 21; // 121 s after the pointer of One
    Expire();
    const std::vector<OsUsbFind> records = Assembled();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].szMdnsName, "Two._scanner._tcp.local");

    // A goodbye (time-to-live 0) expires at the next pass.
    DnsRecord* goodbye = Make(keep, OS_DNSTYPE_PTR, "_scanner._tcp.local", 0);
    std::strcpy(goodbye->data.szPtr, "Two._scanner._tcp.local");
    m_cache.UpdateAndLock(goodbye, true, false);
    m_cache.UpdateAndUnlock();
    EXPECT_TRUE(Assembled().empty());
    EXPECT_TRUE(m_cache.IsEmpty());
}

// More services than a pool holds, each with texts of its own: removals in the middle of the list free pools
// and text blocks, and what stays keeps its own texts.
TEST_F(DnsRecordMgrTest, ServicesAcrossPoolsKeepTheirOwnTextsThroughRemovals)
{
    constexpr int kServices = 12; // 48 records, three pools
    std::vector<std::unique_ptr<DnsRecord>> keep;
    for (int i = 0; i < kServices; ++i) {
        const std::string instance = "S" + std::to_string(i) + "._scanner._tcp.local";
        const std::string host = "h" + std::to_string(i) + ".local";
        DnsRecord* ptr = Make(keep, OS_DNSTYPE_PTR, "_scanner._tcp.local", i % 2 == 0 ? 120 : 3600);
        std::strcpy(ptr->data.szPtr, instance.c_str());
        DnsRecord* srv = Make(keep, OS_DNSTYPE_SRV, instance.c_str(), 3600);
        std::strcpy(srv->data.srv.szTarget, host.c_str());
        srv->data.srv.u16Port = uint16_t(9000 + i);
        DnsRecord* txt = Make(keep, OS_DNSTYPE_TXT, instance.c_str(), 3600);
        txt->data.txt.u32Count = uint32_t(1 + i % 3);
        for (uint32_t t = 0; t < txt->data.txt.u32Count; ++t)
            std::snprintf(txt->data.txt.aszText[t], sizeof txt->data.txt.aszText[t], "k%u=v", t);
        std::snprintf(txt->data.txt.aszText[txt->data.txt.u32Count - 1], sizeof txt->data.txt.aszText[0], "sn=N%d", i);
        DnsRecord* a = Make(keep, OS_DNSTYPE_A, host.c_str(), 3600);
        std::memcpy(a->data.au8Ipv4, "\x0a\x00\x01", 3);
        a->data.au8Ipv4[3] = uint8_t(i + 1);
        for (DnsRecord* record : {ptr, srv, txt, a}) {
            m_cache.UpdateAndLock(record, true, true);
            m_cache.Unlock();
        }
    }
    ASSERT_EQ(Assembled().size(), size_t(kServices));
    s_llNow += 121; // the even services' pointers run out and take their instances and hosts along
    Expire();
    const std::vector<OsUsbFind> records = Assembled();
    ASSERT_EQ(records.size(), size_t(kServices / 2));
    for (const OsUsbFind& r : records) {
        const int i = std::atoi(r.szMdnsName + 1);
        EXPECT_EQ(i % 2, 1) << r.szMdnsName;
        EXPECT_EQ(r.szSerialNumber, "N" + std::to_string(i));
        EXPECT_EQ(r.szLockPortOut, std::to_string(9000 + i));
        EXPECT_EQ(r.au8Ipv4[3], uint8_t(i + 1));
    }
    // The cache going away with entries still in it gives their text blocks back (the leak check sees it).
}

class DnsCacheCaptureTest : public DnsRecordMgrTest
{
protected:
    void SetUp() override
    {
        DnsRecordMgrTest::SetUp();
        bool loaded = false;
        m_resolver = std::make_unique<COsDnsResolver>(&loaded);
        ASSERT_TRUE(loaded);
        std::strcpy(m_services[0], "_scanner._tcp");
    }
    bool Capture(vtxtest::DnsWire& wire)
    {
        SocketDataList datagram{};
        datagram.socketinfo.u32AdapterIndex = 7;
        datagram.socketinfo.eosusbwire = OS_USBWIRE_ETHER;
        datagram.u64Length = wire.Size();
        return osdnsmessage::CaptureResourceRecords({m_resolver.get(), &m_services, &m_found}, &m_cache, Removed, this,
                                                    &datagram, reinterpret_cast<DnsPacket*>(wire.Data()),
                                                    int(wire.Size()));
    }
    static void Removed(OsUsbFind* record, void* arg)
    {
        static_cast<DnsCacheCaptureTest*>(arg)->m_removed.emplace_back(record->szMdnsName);
    }
    void TearDown() override
    {
        m_foundOwned.reset();
        DnsRecordMgrTest::TearDown();
    }
    std::unique_ptr<COsDnsResolver> m_resolver;
    OsDnsServices m_services = {};
    std::unique_ptr<COsDeviceList> m_foundOwned = std::make_unique<COsDeviceList>();
    COsDeviceList& m_found = *m_foundOwned;
    std::vector<std::string> m_removed;
};

TEST_F(DnsCacheCaptureTest, AReplyGoesThroughTheCacheIntoTheFoundListAndStays)
{
    vtxtest::DnsWire wire;
    wire.Scanner("Front", "front.local", {10, 0, 0, 8});
    ASSERT_TRUE(Capture(wire));
    vtxtest::DnsWire again;
    again.Scanner("Front", "front.local", {10, 0, 0, 8});
    ASSERT_TRUE(Capture(again));
    EXPECT_TRUE(m_removed.empty());
    int records = 0;
    for (OsUsbFind* r = m_found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = m_found.LinkGetNext(r)) {
        ++records;
        EXPECT_STREQ(r->szMdnsName, "Front._scanner._tcp.local");
        EXPECT_EQ(r->u32AdapterIndex, 7u); // the receiving adapter is kept
        EXPECT_TRUE(r->bFound);
    }
    m_found.LinkUnlock();
    EXPECT_EQ(records, 1);

    // A question-only message stores nothing; a message without a service record reports false.
    vtxtest::DnsWire question;
    question.Question("_scanner._tcp.local", 12, 1);
    EXPECT_FALSE(Capture(question));
    vtxtest::DnsWire address;
    address.A(0, "front.local", 120, {10, 0, 0, 8});
    EXPECT_FALSE(Capture(address));
    EXPECT_TRUE(m_removed.empty());

    // The goodbye of its pointer is stored; the next expiry pass takes the instance out of the cache, and the next
    // capture reports it removed from the found list.
    vtxtest::DnsWire goodbye;
    goodbye.Ptr(0, "_scanner._tcp.local", 0, "Front._scanner._tcp.local");
    EXPECT_TRUE(Capture(goodbye));
    EXPECT_TRUE(m_removed.empty());
    Expire();
    vtxtest::DnsWire later;
    later.A(0, "other.local", 120, {10, 0, 0, 9});
    EXPECT_FALSE(Capture(later));
    EXPECT_EQ(m_removed, std::vector<std::string>{"Front._scanner._tcp.local"});
    EXPECT_TRUE(m_found.LinkIsEmpty());
}

} // namespace
