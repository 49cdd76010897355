// The caches of a monitor: what a cache reads from its entry, which cache of a scanner seen on several wires
// runs the reconnection thread, and how it is handed on.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os_cosmonitorcache_fixture.h"

namespace {

using namespace vtxcachetest;

class MonitorCacheManager : public MonitorCacheTest
{
protected:
    COsMonitorCache* New(const std::string& entry)
    {
        return m_manager->New(false, true, entry.c_str(), "false", "", "", nullptr, nullptr);
    }
    void TearDown() override
    {
        m_manager.reset();
        MonitorCacheTest::TearDown();
    }
    std::unique_ptr<COsMonitorCacheMgr> m_manager = std::make_unique<COsMonitorCacheMgr>();
};

TEST_F(MonitorCacheManager, ACacheTakesWireIdsAndSerialNumberFromItsEntry)
{
    const struct
    {
        const char* wire;
        EOSUSBWIRE expected;
    } cases[] = {{"usb", OS_USBWIRE_USB},
                 {"ether", OS_USBWIRE_ETHER},
                 {"wifi", OS_USBWIRE_WIFI},
                 {"staticip", OS_USBWIRE_STATICIP},
                 {"", OS_USBWIRE_UNDEFINED}};
    for (const auto& c : cases) {
        const COsMonitorCache cache(false, Entry(c.wire, "AB12", "00f3").c_str(), "", "", "", nullptr, nullptr);
        EXPECT_EQ(cache.GetWire(), c.expected) << c.wire;
        EXPECT_EQ(cache.GetVid(), 0x1209u);
        EXPECT_EQ(cache.GetPid(), 0xf3u);
        EXPECT_STREQ(cache.GetSerialnumber(), "AB12");
    }
}

TEST_F(MonitorCacheManager, TheLowestWireRunsTheThreadAndItsDeletionHandsItToTheBestOfTheRest)
{
    COsMonitorCache* wifi = New(Entry("wifi"));
    COsMonitorCache* usb = New(Entry("usb"));
    COsMonitorCache* ether = New(Entry("ether"));
    COsMonitorCache* other = New(Entry("ether", "SN0001", "0002"));
    ASSERT_TRUE(wifi && usb && ether && other);
    // The walk sees them in the order they came.
    std::vector<COsMonitorCache*> walked;
    for (COsMonitorCache* c = m_manager->GetFirstAndLock(__func__, __FILE__, __LINE__); c != nullptr;
         c = m_manager->GetNext())
        walked.push_back(c);
    m_manager->Unlock();
    EXPECT_EQ(walked, (std::vector<COsMonitorCache*>{wifi, usb, ether, other}));

    m_manager->Delete(&usb);
    EXPECT_EQ(usb, nullptr);
    // ether, listed after wifi, is the better wire and takes the thread.
    EXPECT_FALSE(wifi->ReconnectionStop());
    EXPECT_TRUE(ether->ReconnectionStop());
    EXPECT_TRUE(other->ReconnectionStop());
}

TEST_F(MonitorCacheManager, CachesOfOneScannerAddedAtOnceGetExactlyOneThread)
{
    for (int round = 0; round < 20; ++round) {
        COsMonitorCache* usb = nullptr;
        COsMonitorCache* ether = nullptr;
        std::thread a([&] { usb = New(Entry("usb")); });
        std::thread b([&] { ether = New(Entry("ether")); });
        a.join();
        b.join();
        ASSERT_TRUE(usb && ether);
        EXPECT_FALSE(ether->ReconnectionStop()) << round;
        EXPECT_TRUE(usb->ReconnectionStop()) << round;
        m_manager->Delete(&usb);
        m_manager->Delete(&ether);
    }
}

TEST_F(MonitorCacheManager, NoThreadWhenReconnectionIsSwitchedOff)
{
    Set(OS_CFG_TAG_FORCERECONENCTIONSTART, "0");
    COsMonitorCache* usb = New(Entry("usb"));
    ASSERT_NE(usb, nullptr);
    EXPECT_FALSE(usb->ReconnectionStop());
}

// Two callbacks that found the same cache may both ask to delete it: it goes once, and the second asks for a
// cache that is no longer listed.
TEST_F(MonitorCacheManager, ACacheDeletedTwiceGoesOnceAndTheRestStay)
{
    COsMonitorCache* usb = New(Entry("usb"));
    COsMonitorCache* ether = New(Entry("ether"));
    ASSERT_TRUE(usb && ether);
    COsMonitorCache* stale = usb;
    m_manager->Delete(&usb);
    m_manager->Delete(&stale);
    EXPECT_EQ(stale, nullptr);
    std::vector<COsMonitorCache*> walked;
    for (COsMonitorCache* c = m_manager->GetFirstAndLock(__func__, __FILE__, __LINE__); c != nullptr;
         c = m_manager->GetNext())
        walked.push_back(c);
    m_manager->Unlock();
    EXPECT_EQ(walked, (std::vector<COsMonitorCache*>{ether}));
}

// A walk that holds the list is not cut short by another thread that waits to begin its own.
TEST_F(MonitorCacheManager, AWaitingWalkerLeavesTheRunningWalkWhole)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(m_manager->New(false, false, Entry("usb", ("SN" + std::to_string(i)).c_str()).c_str(), "false", "",
                                 "", nullptr, nullptr),
                  nullptr);
    COsMonitorCache* c = m_manager->GetFirstAndLock(__func__, __FILE__, __LINE__);
    ASSERT_NE(c, nullptr);
    std::atomic<bool> begun{false};
    std::thread other([&] {
        begun.store(true);
        (void)m_manager->GetFirstAndLock(__func__, __FILE__, __LINE__);
        m_manager->Unlock();
    });
    while (!begun.load())
        std::this_thread::yield();
    // Give the other walker time to reach the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t count = 1;
    while ((c = m_manager->GetNext()) != nullptr)
        ++count;
    m_manager->Unlock();
    other.join();
    EXPECT_EQ(count, 3u);
}

} // namespace
