// Per-thread named blocks: a tracked heap block whose record name carries the owner thread's id.
#include <sys/syscall.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_impl.h"

namespace {

// Moves on when a block is released, a tracker is built or a fork lands in the child. A caller
// that keeps a block pointer can store the epoch beside it and treat the pointer as stale once the
// two differ.
std::atomic<uint64_t> g_u64Epoch{1};
// Zero means not fetched yet, which works as a marker because no thread has id 0.
thread_local uint64_t t_u64ThreadId = 0;

// A forked child runs on with the forking thread's cache under a new id, and with copies of blocks that no longer
// belong to it.
void AfterForkInChild()
{
    t_u64ThreadId = 0;
    g_u64Epoch.fetch_add(1, std::memory_order_acq_rel);
}

bool ThreadAlive(uint64_t threadId)
{
    // Signal 0 delivers nothing and only tests that the target exists. Giving the process id as
    // well limits the test to this process, so an id now used by a thread of another process
    // counts as gone.
    return syscall(SYS_tgkill, getpid(), pid_t(threadId), 0) == 0;
}

// Null passes here, since ThreadSafeFree accepts a missing name; only a colon is refused, because
// colons delimit the fields of a record name.
bool RefusedName(const char* name, const char* file, int line)
{
    if (name != nullptr && std::strchr(name, ':') != nullptr) {
        OS_LOG_ALWAYS("mem>>> thread-safe names can't have colons in them...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        return true;
    }
    return false;
}

// Counts digits as %llx prints them, without leading zeros: 0x1a2b takes three shifts to reach its
// top digit and gives 4, and 0 gives 1.
size_t HexDigits(uint64_t value)
{
    size_t digits = 1;
    while ((value >>= 4) != 0)
        ++digits;
    return digits;
}

// Returns the message to log, or null when the request is acceptable. nameLength is written only
// once the earlier checks have passed, so it is meaningful only on a null return or for the length
// refusal.
const char* RefusalOf(const char* name, uint64_t bytes, uint32_t kind, size_t& nameLength)
{
    if (name == nullptr || name[0] == '\0')
        return "mem>>> a_szName is null or an empty string...";
    if (bytes == 0)
        return "mem>>> a_u64Bytes is 0...";
    if (kind != OS_LOG_FLAG_MEM && kind != OS_LOG_FLAG_MEMSHARED)
        return "mem>>> a_eoslogflag must be normal or virtual...";
    if (std::strchr(name, ':') != nullptr)
        return "mem>>> thread-safe names can't have colons in them...";
    nameLength = std::strlen(name);
    // The whole name is kept: a cut one would lose the thread id and let threads share a block.
    if (nameLength + HexDigits(OsMemThreadId()) + 3 >= sizeof(OsMemInfo::szName))
        return "mem>>> thread-safe name is too long...";
    return nullptr;
}

} // namespace

uint64_t OsMemThreadId() noexcept
{
    if (t_u64ThreadId == 0) [[unlikely]] {
        // The static initializer registers the fork handler once per process, before the first id
        // is cached, so no cached id can outlive a fork unnoticed.
        static const bool registered = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;
        (void)registered;
        t_u64ThreadId = uint64_t(gettid());
    }
    return t_u64ThreadId;
}

uint64_t OsMemThreadBlockEpoch() noexcept
{
    return g_u64Epoch.load(std::memory_order_acquire);
}

void OsMemThreadBlockReleased() noexcept
{
    g_u64Epoch.fetch_add(1, std::memory_order_acq_rel);
}

// Matches ":name:id:" in place, without formatting a second string. A shorter record name is
// handled too: strncmp stops at its terminator, so the later reads stay inside the string.
bool OsMemThreadBlockNamed(const char* recordName, const char* name, size_t nameLength, uint64_t threadId) noexcept
{
    if (recordName[0] != ':' || std::strncmp(recordName + 1, name, nameLength) != 0 ||
        recordName[nameLength + 1] != ':')
        return false;
    const char* id = recordName + nameLength + 2;
    // Goes from the highest digit down, in lowercase like %llx. For 0x1a2b the shifts are 12, 8, 4
    // and 0, giving 1, a, 2, b.
    for (size_t digit = HexDigits(threadId); digit-- > 0;) {
        const unsigned nibble = unsigned(threadId >> (4 * digit)) & 0xF;
        if (*id == '\0' || *id != "0123456789abcdef"[nibble])
            return false;
        ++id;
    }
    // The closing colon must end the string, otherwise id 1a would also match a record of thread
    // 1a2b.
    return id[0] == ':' && id[1] == '\0';
}

// A new tracker holds none of the blocks that callers kept from an earlier one.
OsMemThreadIndex::OsMemThreadIndex() noexcept
{
    OsMemThreadBlockReleased();
}

void* OsMemThreadIndex::Find(uint64_t threadId, const char* name, size_t nameLength) const
{
    const auto thread = m_threads.find(threadId);
    if (thread == m_threads.end())
        return nullptr;
    for (const Entry& entry : thread->second) {
        if (entry.name.size() == nameLength && std::memcmp(entry.name.data(), name, nameLength) == 0)
            return entry.address;
    }
    return nullptr;
}

// Keeps one entry per thread and name: a block that was replaced overwrites its address, and the
// count grows only for a new pair.
void OsMemThreadIndex::Set(uint64_t threadId, const char* name, size_t nameLength, void* address)
{
    std::vector<Entry>& entries = m_threads[threadId];
    for (Entry& entry : entries) {
        if (entry.name.size() == nameLength && std::memcmp(entry.name.data(), name, nameLength) == 0) {
            entry.address = address;
            return;
        }
    }
    entries.push_back(Entry{std::string(name, nameLength), address});
    ++m_count;
}

void OsMemThreadIndex::Erase(uint64_t threadId, const char* name, size_t nameLength)
{
    const auto thread = m_threads.find(threadId);
    if (thread == m_threads.end())
        return;
    std::vector<Entry>& entries = thread->second;
    for (size_t at = 0; at < entries.size(); ++at) {
        if (entries[at].name.size() == nameLength && std::memcmp(entries[at].name.data(), name, nameLength) == 0) {
            // The last entry fills the gap, so removal shifts nothing; the order of entries
            // carries no meaning.
            entries[at] = std::move(entries.back());
            entries.pop_back();
            --m_count;
            break;
        }
    }
    // A thread without entries leaves the map, so threads that have ended don't pile up as empty
    // lists.
    if (entries.empty())
        m_threads.erase(thread);
}

// Tries the index first, then the records. recordName is filled only when the index gives no valid
// answer; on a null return it therefore holds the name for a new block, while after an index hit
// it is untouched.
OsMemInfo* COsMemImpl::FindThreadBlock(uint64_t threadId, const char* name, size_t nameLength, char* recordName,
                                       size_t recordSize)
{
    if (void* const address = m_threadIndex.Find(threadId, name, nameLength)) {
        OsMemInfo* const record =
            Manage(OS_MEMTRACKER_FINDBYADDRESS, address, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The address may since have been given to a different block, so the record's name is
        // checked before the entry is believed.
        if (record != nullptr && OsMemThreadBlockNamed(record->szName, name, nameLength, threadId))
            return record;
        m_threadIndex.Erase(threadId, name, nameLength);
    }
    // Not indexed yet, or freed behind the index's back: the records are searched. Only a record of exactly that
    // name is the block; another whose name merely holds the text (a mapping's path) is passed over.
    (void)std::snprintf(recordName, recordSize, ":%s:%llx:", name, (unsigned long long)threadId);
    uint32_t cursor = 0;
    while (OsMemInfo* const found =
               Manage(OS_MEMTRACKER_FINDBYNAMEPART, nullptr, nullptr, recordName, &cursor, nullptr, nullptr)) {
        if (found->eosmemtype != OS_MEMTYPE_MEMORYMAP &&
            OsMemThreadBlockNamed(found->szName, name, nameLength, threadId)) {
            IndexThreadBlock(threadId, name, nameLength, found->pvAddress);
            return found;
        }
        // Steps past the rejected record; without it the search would return the same one again.
        ++cursor;
    }
    return nullptr;
}

void COsMemImpl::IndexThreadBlock(uint64_t threadId, const char* name, size_t nameLength, void* address)
{
    try {
        m_threadIndex.Set(threadId, name, nameLength, address);
    }
    OS_CATCH_ALL
    {
        return; // unindexed blocks are still found by searching
    }
    // Pruning waits until the count passes a threshold that is then reset to twice what survived,
    // at least 64. With 100 entries left the next prune comes after 200, with 10 left after 64, so
    // the cost is spread over many insertions.
    if (m_threadIndex.Count() <= m_sizetThreadPruneAt)
        return;
    // Entries of blocks freed by other means are dropped now and then, so the index stays as small as the blocks.
    PruneThreadIndex();
    m_sizetThreadPruneAt = std::max<size_t>(64, 2 * m_threadIndex.Count());
}

void COsMemImpl::PruneThreadIndex()
{
    m_threadIndex.Prune([this](void* block, uint64_t tid, const std::string& blockName) {
        const OsMemInfo* const record =
            Manage(OS_MEMTRACKER_FINDBYADDRESS, block, nullptr, nullptr, nullptr, nullptr, nullptr);
        // An entry stays only while its address still has a record under that very thread and
        // name.
        return record != nullptr && OsMemThreadBlockNamed(record->szName, blockName.c_str(), blockName.size(), tid);
    });
}

// Returns the calling thread's block of this name, reusing it when large enough and otherwise
// moving its contents to a bigger one. When the new allocation fails the result is null and the
// old block stays as it was.
void* COsMemImpl::ThreadSafeAlloc(const char* name, uint64_t bytes, const char* file, int line, uint32_t kind)
{
    size_t nameLength = 0;
    if (const char* const refusal = RefusalOf(name, bytes, kind, nameLength)) {
        OS_LOG_ALWAYS("%s", refusal);
        OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        return nullptr;
    }
    const uint64_t threadId = OsMemThreadId();
    char recordName[sizeof(OsMemInfo::szName)];
    std::vector<OsMemPendingLine> lines;
    void* block = nullptr;
    void* oldHeap = nullptr;
    bool failed = false;
    bool unnamed = false;
    {
        OsMemLockScope guard(*this, true);
        OsMemInfo* const existing = FindThreadBlock(threadId, name, nameLength, recordName, sizeof recordName);
        // Requests are padded by 64 bytes, and the padding is part of the test. A block made for
        // 100 bytes has 164 and serves requests up to 100; asking for 120 needs 184 and makes it
        // grow.
        if (existing != nullptr && existing->u64Size >= bytes + 64)
            return existing->pvAddress;
        // An index hit left recordName unset, and the old record is about to be released, so its
        // name is copied out first.
        if (existing != nullptr)
            (void)std::snprintf(recordName, sizeof recordName, "%s", existing->szName);
        block = AllocCore(size_t(bytes + 64), file, line, kind, recordName, lines, failed);
        if (block != nullptr) {
            if (existing != nullptr) {
                // The old size is below bytes + 64 at this point, so the whole old block fits in
                // the new one. The copy has to come before FreeCore.
                std::memcpy(block, existing->pvAddress, size_t(existing->u64Size));
                FreeCore(existing->pvAddress, file, line, kind, lines, oldHeap);
            }
            OsMemInfo* const record =
                Manage(OS_MEMTRACKER_FINDBYADDRESS, block, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (record != nullptr) {
                std::memcpy(record->szName, recordName, sizeof recordName);
                IndexThreadBlock(threadId, name, nameLength, block);
            } else {
                unnamed = true;
            }
        }
    }
    // Heap memory is returned and messages are written after the lock scope ends, which keeps the
    // locked section short. With no old block this is free(nullptr), which does nothing.
    std::free(oldHeap);
    if (unnamed)
        OS_LOG_ALWAYS("Manage failed while trying to grow thread-safe memory...");
    if (failed)
        OS_LOG_ALWAYS("Alloc failed...");
    FinishAlloc(lines, failed);
    return block;
}

// Frees the named block of every thread, not just the caller's, then the blocks of threads that no
// longer exist. A null or empty name skips the first step and does only the sweep.
void COsMemImpl::ThreadSafeFree(const char* name, const char* file, int line, uint32_t kind)
{
    if (RefusedName(name, file, line))
        return;
    std::vector<OsMemPendingLine> lines;
    std::vector<void*> heapBlocks;
    const auto release = [&](OsMemInfo* record) {
        void* heap = nullptr;
        FreeCore(record->pvAddress, file, line, kind, lines, heap);
        if (heap != nullptr)
            heapBlocks.push_back(heap);
    };
    {
        OsMemLockScope guard(*this, true);
        if (name != nullptr && name[0] != '\0') {
            // The colon on both sides makes the match exact: ":buf:" begins ":buf:1a2b:" but not
            // ":buffer:1a2b:".
            const std::string part = std::string(":") + name + ":";
            uint32_t cursor = 0;
            while (OsMemInfo* const record = Manage(OS_MEMTRACKER_FINDBYNAMEPART, nullptr, nullptr, part.c_str(),
                                                    &cursor, nullptr, nullptr)) {
                // A per-thread name starts with the part; other names merely containing it are not ours.
                if (std::strncmp(record->szName, part.c_str(), part.size()) == 0 &&
                    record->eosmemtype != OS_MEMTYPE_MEMORYMAP)
                    release(record);
                ++cursor;
            }
        }
        for (uint32_t slot = 0; slot < SlotCount(); ++slot) {
            OsMemInfo* const record = Record(slot);
            if (Key(slot) == 0 || record->szName[0] != ':' || record->eosmemtype == OS_MEMTYPE_MEMORYMAP)
                continue;
            const char* const second = std::strchr(record->szName + 1, ':');
            if (second == nullptr)
                continue;
            // Parsing stops at the closing colon. Text without hex digits yields 0, which is no
            // thread id, so such a record is left alone.
            const uint64_t threadId = std::strtoull(second + 1, nullptr, 16);
            if (threadId != 0 && !ThreadAlive(threadId)) {
                // The slot's key supplies the address, since release hands pvAddress to FreeCore.
                record->pvAddress = reinterpret_cast<void*>(Key(slot));
                release(record);
            }
        }
        // Runs after both passes and still under the lock, so index entries for the blocks just
        // freed go as well.
        PruneThreadIndex();
    }
    for (void* heap : heapBlocks)
        std::free(heap);
    OsMemFlushLines(lines);
}
