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

// Every member may be called from any thread: the tracker's table is under its spin lock. Callers pass lock true;
// false is for the tracker's own work, which holds the lock already. A member that finds no implementation logs and
// returns null, OS_STS_FAIL or 0.
class OS_EXPORT COsMem
{
public:
    // Sets g_posmem to this object; the destructor clears it. OsServicesStart makes the process's one tracker.
    COsMem(EOSMEMMETHOD method, int owning);
    ~COsMem();
    COsMem(const COsMem&) = delete;
    COsMem& operator=(const COsMem&) = delete;

    // --- tracked blocks ------------------------------------------------------------------------------------------
    // A zero-filled block recorded with the caller's file and line, or null when memory runs out (the table and the
    // process map are then logged). The caller owns it and gives it back with Free; a kind with OS_MEMKIND_HOST
    // comes from the host's allocator and belongs to whoever it is handed to.
    void* Alloc(size_t size, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM, bool lock = true,
                const char* name = nullptr);
    void* AllocNotOwner(size_t size, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM, bool lock = true,
                        const char* name = nullptr);
    // Releases a tracked block; null or an unknown pointer is logged and left alone.
    void Free(const void* pointer, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM, bool lock = true);
    // Releases a block that the host allocated, through its registered free function or free().
    void FreeNotOwner(const void* pointer, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM,
                      bool lock = true);
    // The host's allocator for OS_MEMKIND_HOST blocks; OS_STS_FAIL when any function is null.
    EOSSTS RegisterNotOwnerFunctions(OsMemHostAllocFunction allocate, OsMemHostFreeFunction free,
                                     OsMemHostLockFunction lock, OsMemHostUnlockFunction unlock);
    // The host's lock and unlock of a handle; without host functions the handle itself, null for null.
    void* Lock(void* handle);
    void Unlock(void* handle);
    // Records memory that someone else owns, so that lookups find it; Free later drops only the record.
    EOSSTS AddExternal(const void* pointer, uint64_t size);
    // A copy of the record of a block by name or address: OS_STS_SUCCESS, or OS_STS_FAIL when none is tracked.
    EOSSTS GetSettings(const char* name, OsMemSettings* settings, bool quiet);
    EOSSTS GetSettings(const void* pointer, OsMemSettings* settings, bool quiet);
    // Page protection of a tracked page block: OS_STS_SUCCESS, or OS_STS_FAIL for any other block or access.
    EOSSTS SetAccess(const void* pointer, EOSMEMACCESS access);
    // Dump logs the records (of one block, or all for null); DumpSystem writes the process memory map to the log
    // folder, under the name given with a time stamp added.
    void Dump(const void* address);
    void DumpSystem(const char* name);
    // No checks exist here: always 1. CleanRam does nothing.
    int Validate(const char* file, int line);
    void CleanRam();
    // Nothing is reserved on this platform: a tracked token (null for size 0) to hand to ReleaseVirtualMemory.
    void* ReserveVirtualMemory(uint64_t size);
    void ReleaseVirtualMemory(void* token);
    // One free range of 1 GiB, as a hint; OS_STS_FAIL for null.
    EOSSTS GetFreeContiguousList(OsMemList* list);
    size_t GetPageSize();
    // The image block size from the system constants, at least 16384; read once per process.
    int32_t ReportimageSize();

    // --- shared memory and per-thread blocks ---------------------------------------------------------------------
    // Maps a window of a named file, shared with other processes; null on failure, with the reason in *status.
    // The caller owns the mapping and releases it with Free (a temporary file is then deleted).
    void* SharedAlloc(EOSSHAREDALLOC mode, const char* name, uint64_t bytes, uint64_t offset, int64_t view,
                      EOSSHAREDLOCK lock, int flags, const char* file, int line, EOSSTS* status = nullptr);
    // Moves the window of a mapping (and resizes the file with newSize); the new address, or null with the old window
    // still mapped. The old address is no longer valid after success.
    void* SharedRemap(const void* pointer, uint64_t offset, int64_t view, const char* file, int line, bool lock,
                      int64_t newSize = 0);
    // A record lock on the mapped file, between processes: OS_STS_LOCKED when this object holds it afterwards,
    // else OS_STS_UNLOCKED (also for a pointer that is no mapping). Lock does not wait.
    EOSSTS SharedLock(const void* pointer, const char* file, int line);
    EOSSTS SharedUnlock(const void* pointer, const char* file, int line);
    EOSSTS SharedTestLock(const void* pointer, const char* file, int line);
    // Writes the mapped window back (Sync also waits and rereads): OS_STS_SUCCESS or OS_STS_FAIL.
    EOSSTS SharedFlush(const void* pointer);
    EOSSTS SharedSync(const void* pointer);
    // Copies one file into a new one through mappings; with out, the copy stays mapped there for the caller to Free.
    EOSSTS SharedCopy(const char* source, const char* destination, bool temporary, uint8_t** out);
    // The process-wide shared mode; SetSharedMode returns the previous one.
    EOSSTS SharedSetMode(EOSSHAREDMODE mode, const char* file, int line);
    EOSSHAREDMODE SetSharedMode(EOSSHAREDMODE mode);
    // The calling thread's own block of this name, grown (content kept) when smaller than asked; null on failure.
    // The tracker owns it: the pointer is valid on this thread until ThreadSafeFree of the name.
    void* ThreadSafeAlloc(const char* name, uint64_t bytes, const char* file, int line,
                          uint32_t kind = OS_LOG_FLAG_MEM);
    // Frees the blocks of this name of every thread, and the blocks of threads that have ended.
    void ThreadSafeFree(const char* name, const char* file, int line, uint32_t kind = OS_LOG_FLAG_MEM);

    // --- codecs, checksums and byte operations (stateless, any thread, before start-up too) --------------------
    // The codecs write a terminated text into the caller's buffer and its length into *count. Base64: OS_STS_FAIL
    // for a bad argument, a destination too small or bad input. URI: OS_STS_LOWMEMORY for a destination too small.
    static EOSSTS ConvertToBase64(void* destination, int destinationSize, int* count, const void* source,
                                  int sourceLength, bool urlSafe);
    static EOSSTS ConvertFromBase64(void* destination, int destinationSize, int* count, const void* source,
                                    int sourceLength);
    static EOSSTS ConvertToUri(void* destination, int destinationSize, int* count, const void* source,
                               int sourceLength);
    static EOSSTS ConvertFromUri(void* destination, int destinationSize, int* count, const void* source,
                                 int sourceLength);
    // CRC-32; resume continues from previous. Checksum32: a 16-bit folded byte sum, kept going in *runningSum.
    static uint32_t Checksum32Fast(const void* data, uint64_t length, bool resume, uint32_t previous);
    static uint32_t Checksum32(const void* data, uint64_t length, int* runningSum);
    static uint16_t ChecksumInternet(const void* data, int length);
    static void Swab(void* destination, const void* source, int count);
    // The offset of the pattern in the buffer from start, or -1.
    static int64_t Find(const void* buffer, int64_t start, int64_t length, const void* pattern, int64_t patternLength);
    // Bit ranges: OS_STS_FAIL for a null buffer, a zero count or a range past the buffer's bytes.
    static EOSSTS CpyBits(void* destination, uint64_t destinationBytes, uint64_t destinationBit, const void* source,
                          uint64_t sourceBytes, uint64_t sourceBit, uint64_t count);
    static EOSSTS SetBits(void* buffer, uint64_t bytes, uint64_t startBit, uint64_t count, bool value);
    static EOSSTS DisplayBits(const void* buffer, uint64_t bytes, uint64_t startBit, uint64_t count, bool header);
    // Obscures a text in place with a key byte it lacks; the buffer needs 3 bytes beyond the text. Unhash undoes it.
    static void HashString(char* text);
    static void UnhashString(char* text);

private:
    COsMemImpl* m_posmemimpl;
};

// The process's tracker, set by OsServicesStart and cleared by OsServicesStop; test it before use.
extern "C" OS_EXPORT COsMem* g_posmem;
