// Per-thread named blocks: a tracked heap block whose record name carries the owner thread's id.
#include <sys/syscall.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_impl.h"

namespace {

bool ThreadAlive(uint64_t threadId)
{
    return syscall(SYS_tgkill, getpid(), pid_t(threadId), 0) == 0;
}

bool RefusedName(const char* name, const char* file, int line)
{
    if (name != nullptr && std::strchr(name, ':') != nullptr) {
        OS_LOG_ALWAYS("mem>>> thread-safe names can't have colons in them...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        return true;
    }
    return false;
}

} // namespace

void* COsMemImpl::ThreadSafeAlloc(const char* name, uint64_t bytes, const char* file, int line, uint32_t kind)
{
    const char* refusal = nullptr;
    if (name == nullptr || name[0] == '\0')
        refusal = "mem>>> a_szName is null or an empty string...";
    else if (bytes == 0)
        refusal = "mem>>> a_u64Bytes is 0...";
    else if (kind != OS_LOG_FLAG_MEM && kind != OS_LOG_FLAG_MEMSHARED)
        refusal = "mem>>> a_eoslogflag must be normal or virtual...";
    else if (std::strchr(name, ':') != nullptr)
        refusal = "mem>>> thread-safe names can't have colons in them...";
    char recordName[512];
    // The whole name is kept: a cut one would lose the thread id and let threads share a block.
    if (refusal == nullptr && size_t(std::snprintf(recordName, sizeof recordName, ":%s:%llx:", name,
                                                   (unsigned long long)gettid())) >= sizeof recordName)
        refusal = "mem>>> thread-safe name is too long...";
    if (refusal != nullptr) {
        OS_LOG_ALWAYS("%s", refusal);
        OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        return nullptr;
    }
    std::vector<OsMemPendingLine> lines;
    void* block = nullptr;
    void* oldHeap = nullptr;
    bool failed = false;
    bool unnamed = false;
    {
        OsMemLockScope guard(*this, true);
        OsMemInfo* const existing =
            Manage(OS_MEMTRACKER_FINDBYNAMEPART, nullptr, nullptr, recordName, nullptr, nullptr, nullptr);
        if (existing != nullptr && existing->u64Size >= bytes + 64)
            return existing->pvAddress;
        block = AllocCore(size_t(bytes + 64), file, line, kind, recordName, lines, failed);
        if (block != nullptr) {
            if (existing != nullptr) {
                std::memcpy(block, existing->pvAddress, size_t(existing->u64Size));
                FreeCore(existing->pvAddress, file, line, kind, lines, oldHeap);
            }
            OsMemInfo* const record =
                Manage(OS_MEMTRACKER_FINDBYADDRESS, block, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (record != nullptr)
                std::memcpy(record->szName, recordName, sizeof recordName);
            else
                unnamed = true;
        }
    }
    std::free(oldHeap);
    if (unnamed)
        OS_LOG_ALWAYS("Manage failed while trying to grow thread-safe memory...");
    if (failed)
        OS_LOG_ALWAYS("Alloc failed...");
    FinishAlloc(lines, failed);
    return block;
}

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
            const std::string part = std::string(":") + name + ":";
            uint32_t cursor = 0;
            while (OsMemInfo* const record = Manage(OS_MEMTRACKER_FINDBYNAMEPART, nullptr, nullptr, part.c_str(),
                                                    &cursor, nullptr, nullptr)) {
                // A per-thread name starts with the part; other names merely containing it are not ours.
                if (std::strncmp(record->szName, part.c_str(), part.size()) == 0)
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
            const uint64_t threadId = std::strtoull(second + 1, nullptr, 16);
            if (threadId != 0 && !ThreadAlive(threadId)) {
                record->pvAddress = reinterpret_cast<void*>(Key(slot));
                release(record);
            }
        }
    }
    for (void* heap : heapBlocks)
        std::free(heap);
    OsMemFlushLines(lines);
}
