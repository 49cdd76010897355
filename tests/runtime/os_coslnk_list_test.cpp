// The pooled list: where items go, when pools come and go, locking, finding, removing and sorting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "os_coslnk.h"
#include "os_cosmem.h"
#include "runtime/os_coslnk_impl.h"

namespace {

// Each test gets its own m_mem, built before the test body and destroyed after it, so the lists,
// which are locals of the bodies, are gone before it is.
class ListTest : public testing::Test
{
protected:
    COsMem m_mem{OS_MEMMETHOD_GLOBALALLOC, 1};
};

using Item = uint64_t;

// Copies the values out in list order under one hold, so the result stays usable after the
// release. Unlock runs after an empty walk too, because GetFirstAndLock takes the lock even when
// it returns null.
std::vector<Item> Items(COsLnkImpl& list)
{
    std::vector<Item> items;
    for (void* item = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true); item != nullptr;
         item = list.GetNext(item))
        items.push_back(*static_cast<Item*>(item));
    list.Unlock();
    return items;
}

// Hands over the address of its own parameter, which dies on return, so the list has to copy the
// bytes. With no after item the value goes to the tail.
bool Add(COsLnkImpl& list, Item value)
{
    return list.Add(&value, nullptr, false);
}

TEST_F(ListTest, PoolsGrowOneAtATimeAndAreReclaimedWithRoomElsewhere)
{
    COsLnkImpl list(sizeof(Item), 4, nullptr);
    for (Item i = 1; i <= 4; ++i)
        ASSERT_TRUE(Add(list, i));
    EXPECT_EQ(list.GetPoolCount(), 1u);
    ASSERT_TRUE(Add(list, 5));
    EXPECT_EQ(list.GetPoolCount(), 2u);

    // The only wholly free pool stays while the other has no free slot.
    Item key = 5;
    // Pool 1 is now wholly free, but pool 0 holds 1 to 4 in its four slots, so dropping pool 1
    // would make the next add allocate again.
    list.Remove(&key, false, true);
    EXPECT_EQ(list.GetPoolCount(), 2u);
    ASSERT_TRUE(Add(list, 5));
    for (key = 1; key <= 3; ++key) {
        list.Remove(&key, false, true);
        EXPECT_EQ(list.GetPoolCount(), 2u);
    }
    // Pool 0 falls free while pool 1 keeps 3 free slots: it goes.
    key = 4;
    list.Remove(&key, false, true);
    EXPECT_EQ(list.GetPoolCount(), 1u);
    EXPECT_EQ(Items(list), std::vector<Item>{5});
    EXPECT_EQ(list.GetCount(true), 1);
    // The survivors are still usable after the pools moved.
    for (Item i = 6; i <= 10; ++i)
        ASSERT_TRUE(Add(list, i));
    // The remaining pool holds 5 and takes 6, 7 and 8; 9 and 10 need a new one.
    EXPECT_EQ(Items(list), (std::vector<Item>{5, 6, 7, 8, 9, 10}));
}

// The pool table doubles when full instead of growing (and being copied) by one pool each time; reclaiming a pool
// keeps its room and the others' order.
TEST_F(ListTest, ThePoolTableGrowsGeometrically)
{
    // One item per pool makes the number of pools equal the number of adds, which puts the load on
    // the table rather than on the slots.
    COsLnkImpl list(sizeof(Item), 1, nullptr);
    for (Item i = 0; i < 1000; ++i)
        ASSERT_TRUE(Add(list, i));
    EXPECT_EQ(list.GetPoolCount(), 1000u);
    // Doubling passes 512 and stops at 1024, the first such size that takes 1000 pools.
    EXPECT_EQ(list.GetPoolTableCapacity(), 1024u);
    for (Item key = 0; key < 500; ++key)
        list.Remove(&key, false, true);
    // Three wholly free pools stay, so that the others have room for three items.
    EXPECT_EQ(list.GetPoolCount(), 503u);
    // The first three removals each find fewer than three free slots elsewhere and keep their
    // pool. From the fourth on a pool goes each time, 497 in all, which leaves 503. The table
    // itself does not shrink.
    EXPECT_EQ(list.GetPoolTableCapacity(), 1024u);
    std::vector<Item> expected;
    for (Item i = 500; i < 1000; ++i)
        expected.push_back(i);
    EXPECT_EQ(Items(list), expected);
    // Of these 600 adds three fill the free pools and 597 open new ones. That makes 1100 pools,
    // more than 1024, so the table doubles once more to 2048.
    for (Item i = 1000; i < 1600; ++i) {
        ASSERT_TRUE(Add(list, i));
        expected.push_back(i);
    }
    EXPECT_EQ(Items(list), expected);
    EXPECT_EQ(list.GetCount(true), 1100);
    EXPECT_EQ(list.GetPoolTableCapacity(), 2048u);
}

TEST_F(ListTest, FreedSlotsAreReusedLowestFirstWhileListOrderStays)
{
    COsLnkImpl list(sizeof(Item), 8, nullptr);
    std::vector<Item*> slots;
    for (Item i = 1; i <= 4; ++i) {
        // AddAndLock returns the address of the stored item with the list still held, so each call
        // is paired with an Unlock.
        slots.push_back(static_cast<Item*>(list.AddAndLock(&i, nullptr, true, false, true)));
        list.Unlock();
    }
    Item key = 2;
    list.Remove(&key, false, true);
    key = 1;
    list.Remove(&key, false, true);
    Item value = 9;
    Item* reused = static_cast<Item*>(list.AddAndLock(&value, nullptr, true, false, true));
    list.Unlock();
    // Slots 0 and 1 are free again beside the unused 4 to 7, and 9 gets slot 0. It is still listed
    // last, since list order does not depend on where an item lies in its pool.
    EXPECT_EQ(reused, slots[0]);
    EXPECT_EQ(Items(list), (std::vector<Item>{3, 4, 9}));
}

TEST_F(ListTest, InsertAfterAnItemOrAtTheHead)
{
    COsLnkImpl list(sizeof(Item), 4, nullptr);
    for (Item i : {1, 2, 3})
        ASSERT_TRUE(Add(list, i));
    void* first = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true);
    Item value = 10;
    ASSERT_TRUE(list.Add(&value, first, false)); // made while held; Add releases the list
    EXPECT_FALSE(list.IsLocked());
    EXPECT_EQ(Items(list), (std::vector<Item>{1, 10, 2, 3}));

    // An after item that is not in the list appends at the tail.
    Item stranger = 0;
    // Called only for the hold: the add below passes false for its lock flag, which relies on the
    // caller already holding the list.
    list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true);
    value = 11;
    ASSERT_NE(list.AddAndLock(&value, &stranger, false, false, true), nullptr);
    list.Unlock();
    EXPECT_EQ(Items(list), (std::vector<Item>{1, 10, 2, 3, 11}));

    // The new-head flag wins over an after item.
    first = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true);
    value = 12;
    ASSERT_NE(list.AddAndLock(&value, first, false, true, true), nullptr);
    list.Unlock();
    EXPECT_EQ(Items(list), (std::vector<Item>{12, 1, 10, 2, 3, 11}));

    // Appending after the last item keeps the tail right for later appends.
    void* last = nullptr;
    for (void* item = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true); item != nullptr;
         item = list.GetNext(item))
        last = item;
    // The walk ended without a release, so last, the item 11, is still valid as the after item
    // under the same hold.
    value = 13;
    list.AddAndLock(&value, last, false, false, true);
    list.Unlock();
    ASSERT_TRUE(Add(list, 14));
    // 14 comes after 13 only if inserting behind the last item also moved the tail; a tail left at
    // 11 would put 14 in the wrong place.
    EXPECT_EQ(Items(list), (std::vector<Item>{12, 1, 10, 2, 3, 11, 13, 14}));
    EXPECT_EQ(list.GetCount(false), 8);
}

TEST_F(ListTest, LockingForms)
{
    COsLnkImpl list(sizeof(Item), 4, nullptr);
    // An empty list still comes back locked.
    EXPECT_EQ(list.GetFirstAndLock("fn", "file.cpp", 7, true, true), nullptr);
    EXPECT_TRUE(list.IsLocked());
    list.Unlock();
    EXPECT_FALSE(list.IsLocked());
    // A missing caller name neither returns nor locks.
    EXPECT_EQ(list.GetFirstAndLock(nullptr, "file.cpp", 7, true, true), nullptr);
    // A line number of 0 is refused in the same way as a missing function name.
    EXPECT_EQ(list.GetFirstAndLock("fn", "file.cpp", 0, true, true), nullptr);
    EXPECT_FALSE(list.IsLocked());

    for (Item i : {1, 2, 3})
        ASSERT_TRUE(Add(list, i));
    Item key = 7;
    // Unlike GetFirstAndLock, a search that finds nothing, or is given no key, comes back
    // unlocked. Callers therefore release only after a non-null result.
    EXPECT_EQ(list.FindAndLock("fn", "file.cpp", 9, &key), nullptr);
    EXPECT_FALSE(list.IsLocked());
    EXPECT_EQ(list.FindAndLock("fn", "file.cpp", 9, nullptr), nullptr);
    EXPECT_FALSE(list.IsLocked());
    key = 2;
    Item* found = static_cast<Item*>(list.FindAndLock("finder", "file.cpp", 9, &key));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, 2u);
    EXPECT_TRUE(list.IsLocked());
    EXPECT_STREQ(list.GetHolderFunction(), "finder");
    // Inside the hold: remove without the lock flag, then release once.
    list.Remove(&key, false, false);
    list.Unlock();
    // The release also clears the recorded holder, to an empty string rather than null.
    EXPECT_STREQ(list.GetHolderFunction(), "");
    EXPECT_EQ(Items(list), (std::vector<Item>{1, 3}));
    EXPECT_FALSE(list.IsEmpty());
}

TEST_F(ListTest, RemoveAllKeepsThePools)
{
    COsLnkImpl list(sizeof(Item), 4, nullptr);
    Item value = 1;
    Item* first = static_cast<Item*>(list.AddAndLock(&value, nullptr, true, false, true));
    list.Unlock();
    for (Item i = 2; i <= 6; ++i)
        ASSERT_TRUE(Add(list, i));
    // A null item with the second flag set empties the list. Both pools stay, whereas removing
    // items one by one can give a pool back.
    list.Remove(nullptr, true, true);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetCount(true), 0);
    EXPECT_EQ(list.GetPoolCount(), 2u);
    EXPECT_EQ(list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true), nullptr);
    list.Unlock();
    value = 42;
    EXPECT_EQ(list.AddAndLock(&value, nullptr, true, false, true), first); // slot 0 of pool 0
    list.Unlock();
    EXPECT_EQ(Items(list), std::vector<Item>{42});
    // A null item leaves the new one zero.
    Item* zero = static_cast<Item*>(list.AddAndLock(nullptr, nullptr, true, false, true));
    list.Unlock();
    ASSERT_NE(zero, nullptr);
    // This slot, the next lowest after the one 42 took, held 2 before the list was emptied, so
    // none of its old bytes may show through.
    EXPECT_EQ(*zero, 0u);
}

TEST_F(ListTest, DefaultComparisonIsUnsignedBytes)
{
    const uint8_t a[2] = {0x01, 0x80};
    const uint8_t b[2] = {0x01, 0x7F};
    // As signed bytes 0x80 would be -128 and sort below 0x7F; unsigned it is 128 against 127. The
    // result is 1 or -1, not the difference.
    EXPECT_EQ(OsLnkCompareCallback(a, b, 2), 1);
    EXPECT_EQ(OsLnkCompareCallback(b, a, 2), -1);
    EXPECT_EQ(OsLnkCompareCallback(a, a, 2), 0);
    EXPECT_EQ(OsLnkCompareCallback(a, b, 0), 0);
    // A null operand gives a value of its own, so it cannot be mistaken for less, equal or
    // greater.
    EXPECT_EQ(OsLnkCompareCallback(a, nullptr, 2), -999);
}

// The order field records the position in the input. The comparison ignores it, so it shows
// whether items with equal keys kept their sequence.
struct Pair
{
    int32_t key;
    int32_t order;
};

// Only the sign of the result matters. The subtraction needs keys close enough not to overflow, as
// 1 to 3 are here.
int32_t ByKey(const void* first, const void* second)
{
    return static_cast<const Pair*>(first)->key - static_cast<const Pair*>(second)->key;
}

// The search key is a bare int32_t, not a whole Pair, so the size argument goes unused. Zero means
// a match, and the item comes first, the key second.
int32_t MatchKey(const void* item, const void* key, uint32_t)
{
    return static_cast<const Pair*>(item)->key == *static_cast<const int32_t*>(key) ? 0 : 1;
}

TEST_F(ListTest, SortIsStableAndMovesBytesNotSlots)
{
    // Five pairs in pools of four make the sort work across a pool boundary.
    COsLnkImpl list(sizeof(Pair), 4, MatchKey);
    const Pair input[] = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {3, 4}};
    std::vector<void*> slots;
    for (const Pair& p : input) {
        slots.push_back(list.AddAndLock(&p, nullptr, true, false, true));
        list.Unlock();
    }
    list.Sort(ByKey, true);
    std::vector<std::pair<int, int>> sorted;
    std::vector<void*> order;
    for (void* item = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true); item != nullptr;
         item = list.GetNext(item)) {
        sorted.emplace_back(static_cast<Pair*>(item)->key, static_cast<Pair*>(item)->order);
        order.push_back(item);
    }
    list.Unlock();
    EXPECT_EQ(sorted, (std::vector<std::pair<int, int>>{{1, 1}, {1, 3}, {2, 2}, {3, 0}, {3, 4}}));
    // The walk visits the same addresses as before the sort, but with other contents: the first
    // slot held {3, 0} and now holds {1, 1}. A pointer kept across a sort therefore refers to a
    // different item.
    EXPECT_EQ(order, slots);
    int32_t key = 2;
    Pair* found = static_cast<Pair*>(list.FindAndLock(__func__, __FILE__, __LINE__, &key));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->order, 2);
    list.Unlock();
    COsLnkImpl empty(sizeof(Pair), 4, nullptr);
    empty.Sort(ByKey, true);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(ListTest, ZeroSizesGiveAListThatHoldsNothing)
{
    // The first pair has items of no size, the second has pools of no slots.
    for (auto [size, count] : {std::pair<uint32_t, uint32_t>{0, 4}, {8, 0}}) {
        COsLnk list(size, count, nullptr);
        Item value = 1;
        EXPECT_FALSE(list.Add(&value, nullptr, false));
        EXPECT_EQ(list.AddAndLock(&value, nullptr, true, false, true), nullptr);
        list.Unlock();
        EXPECT_EQ(list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true), nullptr);
        list.Unlock();
        EXPECT_EQ(list.FindAndLock(__func__, __FILE__, __LINE__, &value), nullptr);
        list.Remove(&value, false, true);
        list.Remove(nullptr, true, true);
        // ByKey would read Pair fields, which these lists do not store, but with no items it has
        // nothing to compare.
        list.Sort(ByKey, true);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(list.GetCount(true), 0);
    }
}

TEST_F(ListTest, WithoutTheTrackerNothingIsAdded)
{
    // The checks below are EXPECTs, which carry on after a failure, so the global pointer is put
    // back whatever they find. The inner scope makes the list's destructor run without the tracker
    // as well.
    COsMem* const saved = g_posmem;
    g_posmem = nullptr;
    {
        COsLnk list(8, 4, nullptr);
        Item value = 1;
        EXPECT_FALSE(list.Add(&value, nullptr, false));
        EXPECT_TRUE(list.IsEmpty());
    }
    g_posmem = saved;
}

TEST_F(ListTest, ThreadsAddingAndRemovingKeepEveryItem)
{
    COsLnk list(sizeof(Item), 16, nullptr);
    constexpr int kThreads = 4;
    constexpr Item kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The list is shared by reference, while t is copied because the loop goes on changing it.
        threads.emplace_back([&list, t] {
            for (Item i = 0; i < kPerThread; ++i) {
                // The thread number fills the upper 32 bits, so no two threads add the same value
                // and a removal can match only the thread's own item. Thread 2 at i = 5 adds
                // 0x200000005.
                const Item value = Item(t) << 32 | i;
                list.Add(&value, nullptr, false);
                // Remove every other one again, so that pools come and go under contention.
                if (i % 2 == 1)
                    list.Remove(&value, false, true);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread leaves its 1000 even values, so four threads leave 4000.
    EXPECT_EQ(list.GetCount(true), int32_t(kThreads * kPerThread / 2));
    std::vector<int> seen(kThreads, 0);
    for (void* item = list.GetFirstAndLock(__func__, __FILE__, __LINE__, true, true); item != nullptr;
         item = list.GetNext(item)) {
        const Item value = *static_cast<Item*>(item);
        EXPECT_EQ(value % 2, 0u);
        // The upper half gives back the thread number, so a loss in one thread cannot be hidden by
        // a surplus in another.
        ++seen[value >> 32];
    }
    list.Unlock();
    for (int count : seen)
        EXPECT_EQ(count, int(kPerThread / 2));
}

} // namespace
