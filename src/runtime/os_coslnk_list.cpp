// The pooled list: slots, pools, linking, finding, removing and sorting.
#include <algorithm>
#include <cstring>
#include <new>

#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_coslnk_impl.h"
#include "runtime/os_cosmem_thread.h"

namespace {

// Each pool starts with its count of slots in use, so that reclaiming needs no scan of the slots.
constexpr size_t kPoolHeader = 16;

// With no memory manager in place this gives null, so callers handle that case just like a failed
// allocation.
void* TrackedAlloc(size_t size, const char* file, int line)
{
    COsMem* const mem = g_posmem;
    return mem != nullptr ? mem->Alloc(size, file, line, OS_LOG_FLAG_MEM, true, "COsLnk") : nullptr;
}

// Blocks go back to the manager they came from. A null block is accepted, which lets the failure
// path in GrowByOnePool hand over a table it never got.
void TrackedFree(void* block)
{
    if (COsMem* const mem = g_posmem; mem != nullptr && block != nullptr)
        mem->Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
}

} // namespace

// Allocates no pool; the first one comes with the first add. The sum is made in 64 bits so that it
// can't wrap before it is rounded: an item of 20 bytes gives 20 + 16 + 7 = 43, rounded down to a
// slot of 40.
COsLnkImpl::COsLnkImpl(uint32_t itemSize, uint32_t itemsPerPool, OsLnkCompareFunction compare) noexcept
    : m_u32ItemSize(itemSize), m_u32SlotSize(uint32_t((uint64_t(itemSize) + sizeof(OsLnkSlot) + 7) & ~uint64_t(7))),
      m_u32ItemsPerPool(itemsPerPool), m_pfnCompare(compare != nullptr ? compare : OsLnkCompareCallback)
{
    // A slot size that does not fit 32 bits makes the list as unusable as a zero size.
    if (uint64_t(itemSize) + sizeof(OsLnkSlot) + 7 > UINT32_MAX)
        m_u32ItemSize = 0;
    // The object stays valid but refuses each add, so it never gets a pool and reads as empty.
    if (!IsUsable())
        OS_LOG_ALWAYS("size is == 0, or chunk is < 32, or we didn't get a compare function...");
}

COsLnkImpl::~COsLnkImpl()
{
    // Taken so that the pools are not freed under a thread that still holds the list. The guard
    // ends with this body, before the member m_lock goes away.
    OsSpinGuard guard(m_lock);
    for (uint32_t i = 0; i < m_u32PoolCount; ++i)
        TrackedFree(m_ppu8Pools[i]);
    FreeTable(m_ppu8Pools);
    m_ppu8Pools = nullptr;
    m_u32PoolCount = 0;
    m_u32PoolCapacity = 0;
}

// The one-entry table is a member of the list, not an allocated block, and must never reach the
// allocator.
void COsLnkImpl::FreeTable(uint8_t** table)
{
    if (table != m_apu8FirstPool)
        TrackedFree(table);
}

// The count is the first four bytes of the pool's header. It must equal the number of slots in
// that pool whose u64InUse is 1.
uint32_t& COsLnkImpl::UsedOf(uint32_t pool) const
{
    return *reinterpret_cast<uint32_t*>(Pool(pool));
}

// Finds the pool by address range, at a cost that grows with the number of pools. A slot in none
// of them gives m_u32PoolCount, which callers must test before using the result as an index.
uint32_t COsLnkImpl::PoolOf(const OsLnkSlot* slot) const
{
    const auto* at = reinterpret_cast<const uint8_t*>(slot);
    const size_t span = kPoolHeader + size_t(m_u32ItemsPerPool) * m_u32SlotSize;
    for (uint32_t i = 0; i < m_u32PoolCount; ++i)
        if (at >= Pool(i) && at < Pool(i) + span)
            return i;
    return m_u32PoolCount;
}

// Keeps the three counts in step: the pool's own, the empty pools and the free slots. Going from 0
// to 1 used is what ends a pool's time as empty. The caller still has to set u64InUse.
void COsLnkImpl::TakeSlotOf(uint32_t pool)
{
    if (UsedOf(pool)++ == 0)
        --m_u32EmptyPools;
    --m_u64FreeSlots;
}

// The reverse of TakeSlotOf, to be called once for each slot freed: the step from 1 to 0 makes the
// pool count as empty again.
void COsLnkImpl::GiveSlotOf(uint32_t pool)
{
    if (--UsedOf(pool) == 0)
        ++m_u32EmptyPools;
    ++m_u64FreeSlots;
}

// The free slot of lowest global index, or null when every slot is in use. The hint is kept as pool and slot, so
// that an append finds its slot without a division.
OsLnkSlot* COsLnkImpl::TakeFreeSlot()
{
    // The slot part of the hint applies to the first pool looked at; later pools are searched from
    // slot 0.
    for (uint32_t pool = m_u32HintPool; pool < m_u32PoolCount; ++pool, m_u32HintSlot = 0) {
        // The header count lets a full pool be passed over without touching its slots.
        if (UsedOf(pool) == m_u32ItemsPerPool)
            continue;
        uint8_t* const slots = Pool(pool) + kPoolHeader;
        for (uint32_t at = m_u32HintSlot; at < m_u32ItemsPerPool; ++at) {
            auto* slot = reinterpret_cast<OsLnkSlot*>(slots + size_t(at) * m_u32SlotSize);
            if (slot->u64InUse == 0) {
                m_u32HintPool = pool;
                // May equal m_u32ItemsPerPool after the last slot is taken. With 4 slots per pool,
                // taking slot 3 leaves 4 here, and the next search moves on to the following pool.
                m_u32HintSlot = at + 1;
                TakeSlotOf(pool);
                return slot;
            }
        }
    }
    // Points just past the last pool, which is the index the next pool gets, so the search after
    // GrowByOnePool starts right in it.
    m_u32HintPool = m_u32PoolCount;
    m_u32HintSlot = 0;
    return nullptr;
}

// Adds one empty pool at the end of the table. Both allocations are made before any member
// changes, so a failure leaves the list as it was. The new block is not cleared here: its used
// count and its u64InUse fields must come from Alloc as zero.
bool COsLnkImpl::GrowByOnePool()
{
    size_t poolBytes = 0;
    if (m_u32PoolCount == UINT32_MAX ||
        __builtin_mul_overflow(size_t(m_u32ItemsPerPool), size_t(m_u32SlotSize), &poolBytes) ||
        __builtin_add_overflow(poolBytes, kPoolHeader, &poolBytes)) {
        OS_LOG_ALWAYS("OsMemAlloc failed...");
        return false;
    }
    // The table doubles when full: growing it by one pool each time copied it once per pool. The first pool's
    // entry is inside the list.
    uint8_t** table = m_ppu8Pools;
    uint32_t capacity = m_u32PoolCapacity;
    // The table pointer is null just until the first pool arrives, as ReclaimOnePool never gives
    // back the last one.
    if (m_u32PoolCount == 0 && m_ppu8Pools == nullptr) {
        table = m_apu8FirstPool;
        capacity = 1;
    } else if (m_u32PoolCount == m_u32PoolCapacity) {
        // Capacity runs 1, 4, 8, 16 and so on, and stops at UINT32_MAX instead of wrapping.
        capacity = m_u32PoolCapacity < 4 ? 4 : m_u32PoolCapacity <= UINT32_MAX / 2 ? m_u32PoolCapacity * 2 : UINT32_MAX;
        table = static_cast<uint8_t**>(TrackedAlloc(size_t(capacity) * sizeof(uint8_t*), __FILE__, __LINE__));
    }
    auto* pool = table != nullptr ? static_cast<uint8_t*>(TrackedAlloc(poolBytes, __FILE__, __LINE__)) : nullptr;
    if (pool == nullptr) {
        // Drops a table made for this call; the one in use is left alone.
        if (table != m_ppu8Pools)
            FreeTable(table);
        OS_LOG_ALWAYS("OsMemAlloc failed...");
        return false;
    }
    if (table != m_ppu8Pools) {
        if (m_u32PoolCount != 0)
            std::memcpy(table, m_ppu8Pools, m_u32PoolCount * sizeof(uint8_t*));
        // Must come after the copy. Null or the built-in table passes through without a free.
        FreeTable(m_ppu8Pools);
        m_ppu8Pools = table;
        m_u32PoolCapacity = capacity;
    }
    m_ppu8Pools[m_u32PoolCount] = pool;
    ++m_u32PoolCount;
    ++m_u32EmptyPools;
    m_u64FreeSlots += m_u32ItemsPerPool;
    return true;
}

// Expects slot->pNext to be null already. On an empty list both placement arguments are ignored,
// and newHead wins over afterItem.
void COsLnkImpl::Link(OsLnkSlot* slot, const void* afterItem, bool newHead)
{
    if (m_pHead == nullptr) {
        m_pHead = m_pTail = slot;
        return;
    }
    if (newHead) {
        slot->pNext = m_pHead;
        m_pHead = slot;
        return;
    }
    OsLnkSlot* after = m_pTail;
    if (afterItem != nullptr) {
        // An item that is not in the list puts the new one at the tail.
        const OsLnkSlot* wanted = SlotOf(afterItem);
        // The walk proves that afterItem is linked before its pNext is touched. A plain append
        // skips it and goes straight to the tail.
        for (OsLnkSlot* s = m_pHead; s != nullptr; s = s->pNext) {
            if (s == wanted) {
                after = s;
                break;
            }
        }
    }
    slot->pNext = after->pNext;
    after->pNext = slot;
    // Without this the next append would link after an inner slot. Adding C after B in A, B makes
    // C the tail; adding it after A does not.
    if (after == m_pTail)
        m_pTail = slot;
}

void* COsLnkImpl::AddAndLock(const void* item, const void* afterItem, bool lock, bool newHead, bool warn)
{
    // Placing an item relative to others means that the caller already holds the list, so lock is
    // ignored when afterItem or newHead is set. The warning can tell that nobody holds the lock,
    // not that somebody else does.
    const bool takeLock = lock && afterItem == nullptr && !newHead;
    if (takeLock)
        COsSync::SpinLock(&m_lock);
    else if (warn && m_lock.load(std::memory_order_relaxed) == 0)
        OS_LOG_ERROR("AddAndLock: a_pvAfterItem or a_blNewHead set on an unlocked list!!!");
    // Null returns from here on leave a lock taken above in place; Add relies on that and unlocks
    // whatever the result.
    if (!IsUsable())
        return nullptr;
    OsLnkSlot* slot = TakeFreeSlot();
    if (slot == nullptr) {
        if (!GrowByOnePool())
            return nullptr;
        slot = TakeFreeSlot();
        if (slot == nullptr) {
            OS_LOG_ALWAYS("poslnk is null...");
            return nullptr;
        }
    }
    void* const data = ItemOf(slot);
    // With a null item the data bytes stay as they are. Remove zeroes a slot as it frees it, so a
    // reused slot shows nothing of its former item.
    if (item != nullptr)
        std::memcpy(data, item, m_u32ItemSize);
    slot->pNext = nullptr;
    // Marks the slot as taken for TakeFreeSlot, to match the counts that TakeSlotOf has already
    // changed.
    slot->u64InUse = 1;
    Link(slot, afterItem, newHead);
    // Changed only under the lock: a plain store, no locked add, keeps the unlocked reader's view whole.
    m_lItemCount.store(m_lItemCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return data;
}

bool COsLnkImpl::Add(const void* item, const void* afterItem, bool newHead)
{
    const bool added = AddAndLock(item, afterItem, true, newHead, true) != nullptr;
    // Callers are written to this: the list is released whoever took it.
    Unlock();
    return added;
}

void COsLnkImpl::SetHolder(const char* function, const char* file, int line)
{
    // Only for diagnosis: without memory for it the list works on unrecorded.
    if (m_pholder == nullptr)
        m_pholder.reset(new (std::nothrow) Holder{});
    if (m_pholder == nullptr)
        return;
    Holder& holder = *m_pholder;
    // Longer names are cut to 255 characters here and to 511 for the file, which leaves the last
    // byte for the terminator.
    COsString::SStrNcpy(holder.szFunction, sizeof holder.szFunction, function, sizeof holder.szFunction - 1);
    holder.szFunction[sizeof holder.szFunction - 1] = '\0';
    COsString::SStrNcpy(holder.szFile, sizeof holder.szFile, file, sizeof holder.szFile - 1);
    holder.szFile[sizeof holder.szFile - 1] = '\0';
    holder.lLine = line;
    // Cached per thread: a list walked often would otherwise ask the kernel each time.
    holder.u64ThreadId = OsMemThreadId();
}

void* COsLnkImpl::GetFirstAndLock(const char* function, const char* file, int line, bool lock, bool warn)
{
    // Checked before the lock is taken, so this null return leaves the lock as it was.
    if (function == nullptr || function[0] == '\0' || file == nullptr || file[0] == '\0' || line == 0) {
        OS_LOG_ERROR("null argument...<%s> <%s> %d", function ? function : "", file ? file : "", line);
        return nullptr;
    }
    if (lock)
        COsSync::SpinLock(&m_lock);
    else if (warn && m_lock.load(std::memory_order_relaxed) == 0)
        OS_LOG_ERROR("somebody forgot to lock...<%s> <%s> %d", function, file, line);
    // An empty list also gives null, but here a lock taken above is still held and the caller has
    // to call Unlock.
    if (m_pHead == nullptr)
        return nullptr;
    SetHolder(function, file, line);
    return ItemOf(m_pHead);
}

// Takes no lock itself, so the walk must run under the one from GetFirstAndLock. The item must be
// a pointer this list handed out, since the link is read from the 16 bytes before it. Fetch the
// next item before removing the current one: Remove zeroes the slot and may free its pool.
void* COsLnkImpl::GetNext(const void* item)
{
    if (item == nullptr || m_pHead == nullptr)
        return nullptr;
    OsLnkSlot* next = SlotOf(item)->pNext;
    return next != nullptr ? ItemOf(next) : nullptr;
}

void* COsLnkImpl::FindAndLock(const char* function, const char* file, int line, const void* key)
{
    COsSync::SpinLock(&m_lock);
    if (key != nullptr && m_ppu8Pools != nullptr) {
        for (OsLnkSlot* s = m_pHead; s != nullptr; s = s->pNext) {
            // The item goes first and the key second, and the first match in list order wins.
            if (m_pfnCompare(ItemOf(s), key, m_u32ItemSize) == 0) {
                SetHolder(function != nullptr ? function : "", file != nullptr ? file : "", line);
                return ItemOf(s);
            }
        }
    }
    Unlock();
    return nullptr;
}

// Gives back at most one pool, and only if the others keep at least 3 free slots. With two pools
// of 4, one of them empty, 2 items in the other leave 6 - 4 = 2 and the pool stays; 1 item leaves
// 7 - 4 = 3 and it goes. The subtraction can't wrap, because an empty pool adds all its slots to
// the free count.
void COsLnkImpl::ReclaimOnePool()
{
    // Keep a pool while the others have too little room, so that add and remove at the edge do not thrash.
    if (m_u32PoolCount <= 1 || m_u32EmptyPools == 0 || m_u64FreeSlots - m_u32ItemsPerPool < 3)
        return;
    uint32_t empty = 0;
    while (empty < m_u32PoolCount && UsedOf(empty) != 0)
        ++empty;
    if (empty == m_u32PoolCount)
        return;
    // The others keep their order; the table keeps its room, so this needs no memory.
    TrackedFree(m_ppu8Pools[empty]);
    // Only table entries move. The pools stay at their addresses, so links and item pointers into
    // them remain valid.
    std::memmove(m_ppu8Pools + empty, m_ppu8Pools + empty + 1, (m_u32PoolCount - empty - 1) * sizeof(uint8_t*));
    --m_u32PoolCount;
    m_ppu8Pools[m_u32PoolCount] = nullptr;
    --m_u32EmptyPools;
    m_u64FreeSlots -= m_u32ItemsPerPool;
    // Global indices behind the freed pool moved down.
    if (m_u32HintPool > empty) {
        // A hint in the freed pool itself needs no change: every slot below the hint is in use and
        // that pool had none in use, so its slot part is already 0.
        m_u32HintPool = empty;
        m_u32HintSlot = 0;
    }
}

// Removes the first item that matches key, or everything if all is set, in which case key is not
// looked at. Pass lock as false when the caller already holds the list.
void COsLnkImpl::Remove(const void* key, bool all, bool lock)
{
    if (lock)
        COsSync::SpinLock(&m_lock);
    // Releases the lock on each return path, and only if this call took it. The holder record is
    // not touched.
    struct Release
    {
        COsLnkImpl* list;
        bool locked;
        ~Release()
        {
            if (locked)
                COsSync::SpinUnlock(&list->m_lock);
        }
    } release{this, lock};

    if (m_ppu8Pools == nullptr)
        return;
    if (all) {
        const size_t poolBytes = kPoolHeader + size_t(m_u32ItemsPerPool) * m_u32SlotSize;
        // Clears the headers along with the slots, so used counts and u64InUse return to 0
        // together. The pools are kept for later adds.
        for (uint32_t i = 0; i < m_u32PoolCount; ++i)
            std::memset(Pool(i), 0, poolBytes);
        m_pHead = m_pTail = nullptr;
        m_lItemCount = 0;
        m_u32HintPool = 0;
        m_u32HintSlot = 0;
        m_u32EmptyPools = m_u32PoolCount;
        // Every slot is free again: 3 pools of 4 give 12 free slots and 3 empty pools.
        m_u64FreeSlots = uint64_t(m_u32PoolCount) * m_u32ItemsPerPool;
        return;
    }
    if (key == nullptr || m_pHead == nullptr)
        return;
    OsLnkSlot* previous = nullptr;
    OsLnkSlot* slot = m_pHead;
    while (slot != nullptr && m_pfnCompare(ItemOf(slot), key, m_u32ItemSize) != 0) {
        previous = slot;
        slot = slot->pNext;
    }
    if (slot == nullptr)
        return;
    // Looked up before anything is unlinked, so the error return leaves the list whole.
    const uint32_t pool = PoolOf(slot);
    if (pool == m_u32PoolCount) {
        OS_LOG_ERROR("Failed to find parent...this shouldn't be happening...");
        return;
    }
    if (previous == nullptr)
        m_pHead = slot->pNext;
    else
        previous->pNext = slot->pNext;
    // When the only item goes, previous is null and the tail becomes null together with the head.
    if (m_pTail == slot)
        m_pTail = previous;
    // Marks the slot free by zeroing u64InUse, and must follow the unlinking, which still reads
    // pNext.
    std::memset(slot, 0, m_u32SlotSize);
    GiveSlotOf(pool);
    // Turns the address back into a slot index: with slots of 40 bytes, one that starts 80 bytes
    // after the pool header is slot 2.
    const auto at = uint32_t(size_t(reinterpret_cast<uint8_t*>(slot) - Pool(pool) - kPoolHeader) / m_u32SlotSize);
    // The hint moves down only, so that no free slot is ever left below it.
    if (pool < m_u32HintPool || (pool == m_u32HintPool && at < m_u32HintSlot)) {
        m_u32HintPool = pool;
        m_u32HintSlot = at;
    }
    // Comes last of the slot work, as it may free the pool that slot points into.
    ReclaimOnePool();
    const int32_t count = m_lItemCount.load(std::memory_order_relaxed) - 1;
    m_lItemCount.store(count, std::memory_order_relaxed);
    if (count < 0) {
        OS_LOG_ERROR("count went negative, that shouldn't be possible...");
        m_lItemCount = 0;
    }
}

void COsLnkImpl::Unlock()
{
    // Wiped while the lock is still held; after the release this could erase the record of the
    // next holder.
    if (m_pholder != nullptr) {
        m_pholder->szFunction[0] = '\0';
        m_pholder->szFile[0] = '\0';
        m_pholder->lLine = 0;
        m_pholder->u64ThreadId = 0;
    }
    COsSync::SpinUnlock(&m_lock);
}

bool COsLnkImpl::IsEmpty()
{
    OsSpinGuard guard(m_lock);
    return m_lItemCount == 0;
}

int32_t COsLnkImpl::GetCount(bool lock)
{
    // Doesn't wait for a holder, but the number may be out of date by the time the caller uses it.
    if (!lock)
        return m_lItemCount.load(std::memory_order_relaxed);
    OsSpinGuard guard(m_lock);
    return m_lItemCount.load(std::memory_order_relaxed);
}

// The time grows with the square of the item count in the worst case, all of it under the lock.
// The comparison must be consistent: if it gives a positive result for two items in both orders,
// the passes never end.
void COsLnkImpl::Sort(OsLnkSortFunction compare, bool lock)
{
    if (compare == nullptr) {
        OS_LOG_ERROR("Sort failed...null comparison");
        return;
    }
    if (lock)
        COsSync::SpinLock(&m_lock);
    // Fewer than two items need no work buffer, and the inner loop relies on a head that is not
    // null.
    if (m_pHead != nullptr && m_pHead->pNext != nullptr) {
        void* work = TrackedAlloc(m_u32ItemSize, __FILE__, __LINE__);
        if (work == nullptr) {
            // The items keep their present order and the lock is still released below.
            OS_LOG_ERROR("OsMemAlloc failed...");
        } else {
            // Bubble passes swap item bytes, never links, so item pointers keep their slots; equal items keep order.
            for (bool swapped = true; swapped;) {
                // A pass without a swap ends the sort: 3, 1, 2 becomes 1, 2, 3 in the first pass,
                // and the second finds nothing to do.
                swapped = false;
                for (OsLnkSlot* s = m_pHead; s->pNext != nullptr; s = s->pNext) {
                    if (compare(ItemOf(s), ItemOf(s->pNext)) > 0) {
                        std::memcpy(work, ItemOf(s), m_u32ItemSize);
                        std::memcpy(ItemOf(s), ItemOf(s->pNext), m_u32ItemSize);
                        std::memcpy(ItemOf(s->pNext), work, m_u32ItemSize);
                        swapped = true;
                    }
                }
            }
            TrackedFree(work);
        }
    }
    if (lock)
        COsSync::SpinUnlock(&m_lock);
}
