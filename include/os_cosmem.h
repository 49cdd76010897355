// The memory tracker behind g_posmem: tracked heap and page blocks, file-backed shared memory, per-thread
// named blocks, and the small byte services (Base64, percent-encoding, checksums, bit strings).
#pragma once

#include "os_types.h"

class COsMemImpl;

// How heap blocks are recorded; both allocate the same way.
enum EOSMEMMETHOD : uint32_t
{
    OS_MEMMETHOD_MALLOC = 1,
    OS_MEMMETHOD_GLOBALALLOC = 2,
};

// The kind of block a tracker record holds.
enum EOSMEMTYPE : uint32_t
{
    OS_MEMTYPE_UNDEFINED = 0,
    OS_MEMTYPE_MALLOC = 1,
    OS_MEMTYPE_GLOBALALLOC = 2,
    OS_MEMTYPE_VIRTUAL = 3,
    OS_MEMTYPE_MEMORYMAP = 4,
    OS_MEMTYPE_EXTERNAL = 5,
    OS_MEMTYPE_DSM = 6,
    OS_MEMTYPE_LAST = 7,
};

enum EOSMEMACCESS : uint32_t
{
    OS_MEMACCESS_READONLY = 1,
    OS_MEMACCESS_READWRITE = 2,
};

// Operations on the tracker's table.
enum EOSMEMTRACKER : uint32_t
{
    OS_MEMTRACKER_ADD = 1,
    OS_MEMTRACKER_REMOVE = 2,
    OS_MEMTRACKER_FINDBYADDRESS = 3,
    OS_MEMTRACKER_FINDBYNAME = 4,
    OS_MEMTRACKER_FINDBYNAMEPART = 5,
    OS_MEMTRACKER_READDRESS = 6,
};

// The process-wide shared mode; 3 and 4 are the page-file modes, 2 and 4 the all modes.
enum EOSSHAREDMODE : uint32_t
{
    OS_SHAREDMODE_UNDEFINED = 0,
    OS_SHAREDMODE_MAPFILEASNEEDED = 1,
    OS_SHAREDMODE_MAPFILEALL = 2,
    OS_SHAREDMODE_MAPPAGEFILEASNEEDED = 3,
    OS_SHAREDMODE_MAPPAGEFILEALL = 4,
    OS_SHAREDMODE_LAST = 5,
};

// How SharedAlloc opens its file.
enum EOSSHAREDALLOC : uint32_t
{
    OS_SHAREDALLOC_CREATE = 1,           // "w+": create or empty, then size
    OS_SHAREDALLOC_CREATETEMP = 2,       // as 1, deleted when the block is freed
    OS_SHAREDALLOC_OPEN = 3,             // "r+" or "r": an existing, non-empty file
    OS_SHAREDALLOC_OPENORCREATE = 4,     // "a+": never sized
    OS_SHAREDALLOC_CREATETEMPHIDDEN = 5, // as 2; unlinked at once in the page-file modes
};

enum EOSSHAREDLOCK : uint32_t
{
    OS_SHAREDLOCK_NONE = 1,
    OS_SHAREDLOCK_LOCK = 2,
    OS_SHAREDLOCK_TEST = 3,
};

// Caller flags of SharedAlloc.
inline constexpr int OS_SHAREDFLAG_KEEPFILE = 0x04;
inline constexpr int OS_SHAREDFLAG_READONLY = 0x10;
inline constexpr int OS_SHAREDFLAG_SETSIZE = 0x20;
inline constexpr int OS_SHAREDFLAG_PRIVATE = 0x40;
inline constexpr int OS_SHAREDFLAG_CUTBACK = 0x80;
inline constexpr int OS_SHAREDFLAG_QUIET = 0x1000;

// Bit of an allocation kind that asks for the host allocator.
inline constexpr uint32_t OS_MEMKIND_HOST = 0x8000;

// A caller's copy of one tracker record.
struct OsMemSettings
{
    uint32_t u32Slot;
    void* pvAddress;
    uint32_t eosmemtype;
    uint64_t u64Size;
    uint64_t u64Offset;
    uint64_t u64View;
    char szName[512];
};

struct OsMemList
{
    uint32_t u32Count;
    uint64_t au64Size[16];
};

using OsMemHostAllocFunction = void* (*)(uint32_t size);
using OsMemHostFreeFunction = void (*)(void* block);
using OsMemHostLockFunction = void* (*)(void* handle);
using OsMemHostUnlockFunction = void (*)(void* handle);

class OS_EXPORT COsMem
{
public:
    COsMem(EOSMEMMETHOD method, int owning);
    ~COsMem();
    COsMem(const COsMem&) = delete;
    COsMem& operator=(const COsMem&) = delete;

    // --- tracked blocks ------------------------------------------------------------------------------------------
    void* Alloc(size_t size, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM, bool lock = true,
                const char* name = nullptr);
    void* AllocNotOwner(size_t size, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM, bool lock = true,
                        const char* name = nullptr);
    void Free(const void* pointer, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM, bool lock = true);
    void FreeNotOwner(const void* pointer, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM,
                      bool lock = true);
    EOSSTS RegisterNotOwnerFunctions(OsMemHostAllocFunction allocate, OsMemHostFreeFunction free,
                                     OsMemHostLockFunction lock, OsMemHostUnlockFunction unlock);
    void* Lock(void* handle);
    void Unlock(void* handle);
    EOSSTS AddExternal(const void* pointer, uint64_t size);
    EOSSTS GetSettings(const char* name, OsMemSettings* settings, bool quiet);
    EOSSTS GetSettings(const void* pointer, OsMemSettings* settings, bool quiet);
    EOSSTS SetAccess(const void* pointer, EOSMEMACCESS access);
    void Dump(const void* address);
    void DumpSystem(const char* name);
    int Validate(const char* file, int line);
    void CleanRam();
    void* ReserveVirtualMemory(uint64_t size);
    void ReleaseVirtualMemory(void* token);
    EOSSTS GetFreeContiguousList(OsMemList* list);
    size_t GetPageSize();
    int32_t ReportimageSize();

    // --- shared memory and per-thread blocks ---------------------------------------------------------------------
    void* SharedAlloc(EOSSHAREDALLOC mode, const char* name, uint64_t bytes, uint64_t offset, int64_t view,
                      EOSSHAREDLOCK lock, int flags, const char* file, int line, EOSSTS* status = nullptr);
    void* SharedRemap(const void* pointer, uint64_t offset, int64_t view, const char* file, int line, bool lock,
                      int64_t newSize = 0);
    EOSSTS SharedLock(const void* pointer, const char* file, int line);
    EOSSTS SharedUnlock(const void* pointer, const char* file, int line);
    EOSSTS SharedTestLock(const void* pointer, const char* file, int line);
    EOSSTS SharedFlush(const void* pointer);
    EOSSTS SharedSync(const void* pointer);
    EOSSTS SharedCopy(const char* source, const char* destination, bool temporary, uint8_t** out);
    EOSSTS SharedSetMode(EOSSHAREDMODE mode, const char* file, int line);
    EOSSHAREDMODE SetSharedMode(EOSSHAREDMODE mode);
    void* ThreadSafeAlloc(const char* name, uint64_t bytes, const char* file, int line,
                          uint32_t kind = OS_LOG_FLAG_MEM);
    void ThreadSafeFree(const char* name, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM);

    // --- codecs, checksums and byte operations (stateless) --------------------------------------------------------
    static EOSSTS ConvertToBase64(void* destination, int destinationSize, int* count, const void* source,
                                  int sourceLength, bool urlSafe);
    static EOSSTS ConvertFromBase64(void* destination, int destinationSize, int* count, const void* source,
                                    int sourceLength);
    static EOSSTS ConvertToUri(void* destination, int destinationSize, int* count, const void* source,
                               int sourceLength);
    static EOSSTS ConvertFromUri(void* destination, int destinationSize, int* count, const void* source,
                                 int sourceLength);
    static uint32_t Checksum32Fast(const void* data, uint64_t length, bool resume, uint32_t previous);
    static uint32_t Checksum32(const void* data, uint64_t length, int* runningSum);
    static uint16_t ChecksumInternet(const void* data, int length);
    static void Swab(void* destination, const void* source, int count);
    static int64_t Find(const void* buffer, int64_t start, int64_t length, const void* pattern, int64_t patternLength);
    static EOSSTS CpyBits(void* destination, uint64_t destinationBytes, uint64_t destinationBit, const void* source,
                          uint64_t sourceBytes, uint64_t sourceBit, uint64_t count);
    static EOSSTS SetBits(void* buffer, uint64_t bytes, uint64_t startBit, uint64_t count, bool value);
    static EOSSTS DisplayBits(const void* buffer, uint64_t bytes, uint64_t startBit, uint64_t count, bool header);
    static void HashString(char* text);
    static void UnhashString(char* text);

private:
    COsMemImpl* m_posmemimpl;
};

extern "C" OS_EXPORT COsMem* g_posmem;
