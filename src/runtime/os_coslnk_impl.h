// The pooled list behind COsLnk: slots carved from pools that grow one at a time and are given back when one
// falls wholly free while others still have room.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "os_coslnk.h"
#include "os_cossync.h"

// The 16 bytes before every item.
struct OsLnkSlot
{
    OsLnkSlot* pNext;
    uint64_t u64InUse; // 1 holds an item, 0 free
};
static_assert(sizeof(OsLnkSlot) == 16);

class COsLnkImpl
{
public:
    COsLnkImpl(uint32_t itemSize, uint32_t itemsPerPool, OsLnkCompareFunction compare) noexcept;
    ~COsLnkImpl();
    COsLnkImpl(const COsLnkImpl&) = delete;
    COsLnkImpl& operator=(const COsLnkImpl&) = delete;

    void* AddAndLock(const void* item, const void* afterItem, bool lock, bool newHead, bool warn);
    bool Add(const void* item, const void* afterItem, bool newHead);
    void* GetFirstAndLock(const char* function, const char* file, int line, bool lock, bool warn);
    void* GetNext(const void* item);
    void* FindAndLock(const char* function, const char* file, int line, const void* key);
    void Remove(const void* key, bool all, bool lock);
    void Unlock();
    bool IsEmpty();
    int32_t GetCount(bool lock);
    void Sort(OsLnkSortFunction compare, bool lock);

    // For diagnosis and tests.
    uint32_t GetPoolCount() const { return m_u32PoolCount; }
    uint32_t GetPoolTableCapacity() const { return m_u32PoolCapacity; }
    const char* GetHolderFunction() const { return m_pholder != nullptr ? m_pholder->szFunction : ""; }
    bool IsLocked() const { return m_lock.load() != 0; }

private:
    struct Holder
    {
        char szFunction[256];
        char szFile[512];
        int32_t lLine;
        uint64_t u64ThreadId;
    };

    bool IsUsable() const { return m_u32ItemSize != 0 && m_u32ItemsPerPool != 0; }
    uint8_t* Pool(uint32_t index) const { return m_ppu8Pools[index]; }
    static void* ItemOf(OsLnkSlot* slot) { return reinterpret_cast<uint8_t*>(slot) + sizeof(OsLnkSlot); }
    static OsLnkSlot* SlotOf(const void* item)
    {
        return reinterpret_cast<OsLnkSlot*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(item)) -
                                            sizeof(OsLnkSlot));
    }
    uint32_t& UsedOf(uint32_t pool) const;
    uint32_t PoolOf(const OsLnkSlot* slot) const;
    OsLnkSlot* TakeFreeSlot();
    bool GrowByOnePool();
    void Link(OsLnkSlot* slot, const void* afterItem, bool newHead);
    void ReclaimOnePool();
    void TakeSlotOf(uint32_t pool);
    void FreeTable(uint8_t** table);
    void GiveSlotOf(uint32_t pool);
    void SetHolder(const char* function, const char* file, int line);

    uint32_t m_u32ItemSize;
    uint32_t m_u32SlotSize; // item size + 16, rounded up to 8 so that every slot is aligned
    uint32_t m_u32ItemsPerPool;
    OsLnkSlot* m_pHead = nullptr;
    OsLnkSlot* m_pTail = nullptr;
    uint32_t m_u32PoolCount = 0;
    // Room in the pool table, which grows geometrically so that a long list copies it only a few times.
    uint32_t m_u32PoolCapacity = 0;
    // Pools with no slot in use, and free slots over all pools: reclaiming needs no count over the pools.
    uint32_t m_u32EmptyPools = 0;
    uint64_t m_u64FreeSlots = 0;
    // Read without the lock by GetCount(false), so kept atomic; changed only under the lock.
    std::atomic<int32_t> m_lItemCount{0};
    uint8_t** m_ppu8Pools = nullptr;
    // The table of a list of one pool, which most lists are: no block of its own.
    uint8_t* m_apu8FirstPool[1] = {nullptr};
    OsLnkCompareFunction m_pfnCompare;
    OsSpinWord m_lock{0};
    // Made on the first walk or find that records its taker: most lists are never walked until they are cleared,
    // and a holder in each made a list of a few items a kilobyte.
    std::unique_ptr<Holder> m_pholder;
    // Every slot below this global index is in use: appends find their slot without a scan.
    uint32_t m_u32HintPool = 0;
    uint32_t m_u32HintSlot = 0;
};
