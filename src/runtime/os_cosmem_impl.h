// The memory tracker's private state: records of held blocks, found by address through a hash index.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os_cosmem.h"
#include "os_cossync.h"
#include "runtime/os_cosmem_thread.h"

// One tracker record.
struct OsMemInfo
{
    uint32_t eosmemtype;
    void* pvAddress;
    uint64_t u64Size;
    uint64_t u64Offset;
    uint64_t u64View;
    char szName[512];
    uint32_t u32Flags;
    FILE* pfile;
};

// Mapping flags of a memorymap record.
inline constexpr uint32_t OS_MEMMAP_LOCKHELD = 0x01;
inline constexpr uint32_t OS_MEMMAP_ALLMODE = 0x02;
inline constexpr uint32_t OS_MEMMAP_READONLY = 0x04;
inline constexpr uint32_t OS_MEMMAP_PRIVATE = 0x08;
inline constexpr uint32_t OS_MEMMAP_TEMPORARY = 0x10;
inline constexpr uint32_t OS_MEMMAP_CUTBACK = 0x80;

// Address -> slot, open addressing with linear probing.
class OsMemAddressIndex
{
public:
    bool Insert(uintptr_t key, uint32_t slot); // true when the key was there already
    int64_t Find(uintptr_t key) const;
    void Erase(uintptr_t key);

private:
    static size_t Hash(uintptr_t key) noexcept
    {
        uint64_t h = key;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return size_t(h);
    }
    void Grow();

    std::vector<uintptr_t> m_keys;
    std::vector<uint32_t> m_slots;
    size_t m_count = 0;
};

// A text prepared under the tracker lock and logged after it is released.
struct OsMemPendingLine
{
    uint32_t flag = 0;
    const char* file = nullptr;
    int line = 0;
    char text[768] = {};
};

class COsMemImpl
{
public:
    static constexpr uint32_t kSlotsPerChunk = 2048;

    COsMemImpl(EOSMEMMETHOD method, int owning);
    bool Valid() const { return !m_chunks.empty(); }

    // Tracker operations; the caller holds the lock. pu32Cursor is for FINDBYNAMEPART.
    OsMemInfo* Manage(EOSMEMTRACKER operation, const void* address, OsMemInfo* record, const char* name,
                      uint32_t* pu32Cursor, const void* newAddress, OsMemPendingLine* failure);
    uint32_t SlotOf(const OsMemInfo* record) const;
    uint32_t SlotCount() const { return m_u32Slots; }
    OsMemInfo* Record(uint32_t slot) const { return &m_chunks[slot / kSlotsPerChunk][slot % kSlotsPerChunk]; }
    uintptr_t Key(uint32_t slot) const { return m_keys[slot]; }

    void* Alloc(size_t size, const char* file, int line, uint32_t kind, bool lock, const char* name);
    void Free(const void* pointer, const char* file, int line, uint32_t kind, bool lock);
    void FreeNotOwner(const void* pointer, const char* file, int line, uint32_t kind, bool lock);
    EOSSTS RegisterNotOwnerFunctions(OsMemHostAllocFunction allocate, OsMemHostFreeFunction free,
                                     OsMemHostLockFunction lock, OsMemHostUnlockFunction unlock);
    void* Lock(void* handle);
    void Unlock(void* handle);
    EOSSTS AddExternal(const void* pointer, uint64_t size);
    EOSSTS GetSettings(const char* name, const void* pointer, OsMemSettings* settings, bool quiet);
    EOSSTS SetAccess(const void* pointer, EOSMEMACCESS access);
    void Dump(const void* address);
    void DumpSystem(const char* name);
    size_t GetPageSize();

    // Shared memory and per-thread blocks (os_cosmem_shared.cpp, os_cosmem_thread.cpp).
    void* SharedAlloc(EOSSHAREDALLOC mode, const char* name, uint64_t bytes, uint64_t offset, int64_t view,
                      EOSSHAREDLOCK lock, int flags, const char* file, int line, EOSSTS* status);
    void* SharedRemap(const void* pointer, uint64_t offset, int64_t view, const char* file, int line, bool lock,
                      int64_t newSize);
    EOSSTS SharedLockOp(int operation, const void* pointer, const char* file, int line);
    EOSSTS SharedFlush(const void* pointer, bool sync);
    EOSSTS SharedCopy(const char* source, const char* destination, bool temporary, uint8_t** out);
    EOSSHAREDMODE SetSharedMode(EOSSHAREDMODE mode);
    void* ThreadSafeAlloc(const char* name, uint64_t bytes, const char* file, int line, uint32_t kind);
    void ThreadSafeFree(const char* name, const char* file, int line, uint32_t kind);
    // The thread's block of a name through the index, else by searching the records (which formats recordName).
    OsMemInfo* FindThreadBlock(uint64_t threadId, const char* name, size_t nameLength, char* recordName,
                               size_t recordSize);
    void IndexThreadBlock(uint64_t threadId, const char* name, size_t nameLength, void* address);
    void PruneThreadIndex();

    // Releases a mapping's window and file; failure texts go to lines. Caller holds the lock.
    void ReleaseMapping(OsMemInfo& record, std::vector<OsMemPendingLine>& lines);

    OsSpinWord m_lock{0};

private:
    friend class OsMemLockScope;
    bool GrowTable();
    void ClearRecord(uint32_t slot);
    // The tracker operations behind Manage.
    OsMemInfo* AddRecord(const void* address, OsMemPendingLine* failure);
    uint32_t SlotOfRecordOrAddress(const OsMemInfo* record, const void* address) const;
    OsMemInfo* RemoveRecord(const void* address, const OsMemInfo* record, OsMemPendingLine* failure);
    OsMemInfo* FindByAddress(const void* address);
    OsMemInfo* FindByName(const char* name);
    OsMemInfo* FindByNamePart(const char* name, uint32_t* pu32Cursor);
    OsMemInfo* Readdress(const void* address, const OsMemInfo* record, const void* newAddress);
    void* AllocBlock(size_t size, uint32_t kind, bool host, uint64_t& grown, uint32_t& type, bool& methodBad,
                     bool& zeroed);

public:
    // The caller holds the lock; lines are logged, and freed heap blocks released, after it lets go.
    void* AllocCore(size_t size, const char* file, int line, uint32_t kind, const char* name,
                    std::vector<OsMemPendingLine>& lines, bool& failed);
    void FinishAlloc(std::vector<OsMemPendingLine>& lines, bool failed);
    void FreeCore(const void* pointer, const char* file, int line, uint32_t kind, std::vector<OsMemPendingLine>& lines,
                  void*& heapBlock);

public:
    uint32_t m_u32Method;
    uint32_t m_u32AllocCount = 0;
    uint32_t m_u32CurrentCount = 0;
    uint64_t m_u64CurrentBytes = 0;
    uint64_t m_u64PeakBytes = 0;
    uint32_t m_u32FreeCount = 0;
    uint32_t m_u32Owning;
    EOSSHAREDMODE m_eossharedmode = OS_SHAREDMODE_UNDEFINED;
    OsMemHostAllocFunction m_pfnHostAlloc = nullptr;
    OsMemHostFreeFunction m_pfnHostFree = nullptr;
    OsMemHostLockFunction m_pfnHostLock = nullptr;
    OsMemHostUnlockFunction m_pfnHostUnlock = nullptr;

private:
    std::vector<uintptr_t> m_keys;
    std::vector<std::unique_ptr<OsMemInfo[]>> m_chunks;
    std::vector<uint64_t> m_used; // one bit per slot
    uint32_t m_u32Slots = 0;
    uint32_t m_u32LowestFree = 0;
    uint64_t m_u64Duplicates = 0;
    OsMemAddressIndex m_index;

public:
    // Per-thread blocks by thread and name (os_cosmem_thread.cpp), under the tracker lock.
    OsMemThreadIndex m_threadIndex;
    size_t m_sizetThreadPruneAt = 64;
};

// Takes the tracker lock when asked; releases it on every path.
class OsMemLockScope
{
public:
    OsMemLockScope(COsMemImpl& impl, bool take) noexcept : m_pword(take ? &impl.m_lock : nullptr)
    {
        if (m_pword != nullptr)
            COsSync::SpinLock(m_pword);
    }
    ~OsMemLockScope() { Unlock(); }
    void Unlock() noexcept
    {
        if (m_pword != nullptr)
            COsSync::SpinUnlock(m_pword);
        m_pword = nullptr;
    }
    OsMemLockScope(const OsMemLockScope&) = delete;
    OsMemLockScope& operator=(const OsMemLockScope&) = delete;

private:
    OsSpinWord* m_pword;
};

// Lines prepared under the lock are written here, after it is released.
void OsMemFlushLines(std::vector<OsMemPendingLine>& lines);
void OsMemAddLine(std::vector<OsMemPendingLine>& lines, const char* file, int line, uint32_t flag, const char* format,
                  ...) OS_PRINTF(5, 6);

// Settings that the tracker reads from the configuration; defaults without one.
const char* OsMemCfgValue(uint32_t tag);
const char* OsMemSysConst(const char* name, const char* defaultValue);
bool OsMemUserIds(uid_t* uid, gid_t* gid);
int32_t OsMemSystemFact(int32_t id); // system facts 7 (platform) and 8 (Windows)

// Configuration tags read here.
inline constexpr uint32_t OS_MEMCFG_LOGDIRECTORY = 14;
inline constexpr uint32_t OS_MEMCFG_FORCEMEMORYMAP = 88;
inline constexpr uint32_t OS_MEMCFG_FORCEUSEGLOBALALLOC = 185;
