// The tables of an object file: registration, removal of registrants that died, and ownership of mutexes.
// Every function here runs under the file's mutex, except the stale check that create makes before it.
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cossync_impl.h"
#include "runtime/os_costhread_procfs.h"

namespace {

// An entry counts as registered only with process, thread and object all set, as RegisterObject
// leaves it. A partly filled entry is skipped by name lookup and reference counting, and the full
// sweep in RemoveStaleObjectsAndFlags clears it.
bool IsUsed(const OsSyncObject& entry)
{
    return entry.u64Pid != 0 && entry.u64Tid != 0 && entry.u64Object != 0;
}

// Goes by the mode alone, so a slot that still carries a mode is not handed out even if IsUsed
// rejects it; it has to be cleared first.
int FreeObjectSlot(const OsSyncPublic& table)
{
    for (int i = 0; i < kOsSyncObjects; ++i)
        if (table.aossyncobject[i].u64OsSyncMode == OS_SYNCMODE_UNDEFINED)
            return i;
    return -1;
}

// A flag of that type and name in the first unreferenced slot; -1 when all are in use.
int NewFlag(OsSyncPublic& table, EOSSYNCTYPE type, const char* name)
{
    for (int f = 0; f < kOsSyncFlags; ++f) {
        if (table.aossyncflag[f].u64ReferenceCount != 0)
            continue;
        OsSyncFlag& created = table.aossyncflag[f];
        std::memset(&created, 0, sizeof created);
        created.u64OsSyncType = type;
        // The terminator is copied too, and no length is checked here: the name has to fit szName
        // with its terminator before it gets this far.
        std::memcpy(created.szName, name, std::strlen(name) + 1);
        return f;
    }
    return -1;
}

} // namespace

// With tid 0 the question is about the process alone, which is how the stale check and the watched
// process use it. Pid 0 is an error and counts as not running.
bool COsSyncImpl::IsPidThreadRunning(uint64_t pid, uint64_t tid)
{
    if (pid == 0) {
        OS_LOG_ALWAYS("sync>>> bad pid arguments...");
        return false;
    }
    if (!OsIsProcessIdValid(pid))
        return false;
    if (pid != uint64_t(::getpid())) {
        // Looked at without reaping, so that the child's exit code stays for its owner.
        int code = 0;
        bool failed = false;
        if (OsProcIsEndedChild(pid, &code, &failed)) {
            OS_LOG_DEBUG("sync>>> process has exited...%llu 0x%x", static_cast<unsigned long long>(pid), code);
            return false;
        }
        if (failed) {
            OS_LOG_ERROR("sync>>> waitpid failed...%llu", static_cast<unsigned long long>(pid));
            return false;
        }
    }
    // A zombie still has its process entry although it will never run again, so existence alone
    // does not prove life.
    if (!OsProcExists(pid) || OsProcIsZombie(pid)) {
        OS_LOG_DEBUG("sync>>> process has exited...%llu", static_cast<unsigned long long>(pid));
        return false;
    }
    if (tid == 0)
        return true;
    if (OsProcThreadExists(pid, tid))
        return true;
    OS_LOG_DEBUG("sync>>> thread has exited...%llu", static_cast<unsigned long long>(tid));
    return false;
}

// Gives the index of the flag this object is registered on, or -1 when it has no valid entry.
// Callers must treat -1 as no longer registered and leave the flags alone.
int COsSyncImpl::OwnFlag() const
{
    if (m_possyncgroup == nullptr || m_iObject < 0 || m_iObject >= kOsSyncObjects)
        return -1;
    // Another process may have rewritten the table: the entry must still be ours, and its index in range.
    const OsSyncObject& entry = m_possyncgroup->ossyncpublic.aossyncobject[m_iObject];
    // An object address is unique only within one process, so the pid is compared as well; two
    // processes may hold objects at equal addresses.
    if (entry.u64Object != uint64_t(reinterpret_cast<uintptr_t>(this)) || entry.u64Pid != uint64_t(::getpid()) ||
        entry.u64FlagIndex >= uint64_t(kOsSyncFlags))
        return -1;
    return int(entry.u64FlagIndex);
}

bool COsSyncImpl::FlagNameIs(int flag, EOSSYNCTYPE type, const char* name) const
{
    const OsSyncFlag& entry = m_possyncgroup->ossyncpublic.aossyncflag[flag];
    const size_t length = std::strlen(name);
    // The length test comes first so that the comparison stays within the stored name. Comparing
    // length + 1 bytes includes the terminator, so "ab" does not match a stored "abc".
    return entry.u64OsSyncType == type && length < kOsSyncNameSize && std::memcmp(entry.szName, name, length + 1) == 0;
}

void COsSyncImpl::ClearObject(int index)
{
    OsSyncPublic& table = m_possyncgroup->ossyncpublic;
    // A mutex that the entry owned is free again; the claimant that removed the entry takes it next.
    for (OsSyncFlag& flag : table.aossyncflag) {
        // The mutex word holds the owner's slot index plus one, which leaves 0 to mean free: the
        // owner in slot 3 is stored as 4.
        if (flag.vu64Mutex == uint64_t(index) + 1) {
            flag.vu64Mutex = 0;
            // TakeFlag passes over a flag whose condition is 0, so a freed mutex has to be marked
            // for waiters to try it.
            flag.vi64Condition = 1;
        }
    }
    std::memset(&table.aossyncobject[index], 0, sizeof(OsSyncObject));
}

// With stopAtFirstLiving the table is only read, and the answer is whether a living registrant
// exists. Without it the dead entries are cleared and the flags recounted, which changes the table
// for every process that maps it.
bool COsSyncImpl::RemoveStaleObjectsAndFlags(bool stopAtFirstLiving)
{
    OsSyncPublic& table = m_possyncgroup->ossyncpublic;
    const uint64_t self = uint64_t(::getpid());
    bool alive[kOsSyncObjects] = {};
    bool anyAlive = false;
    for (int i = 0; i < kOsSyncObjects; ++i) {
        const OsSyncObject& entry = table.aossyncobject[i];
        if (!IsUsed(entry) || entry.u64FlagIndex >= uint64_t(kOsSyncFlags)) {
            if (!stopAtFirstLiving && (entry.u64OsSyncMode != 0 || entry.u64Pid != 0 || entry.u64Object != 0))
                ClearObject(i);
            continue;
        }
        // A living process and thread found in an earlier slot lends its answer, which saves
        // another look at the process. During a full sweep dead entries are already zeroed, so
        // they no longer match here and a later entry of the same process is checked afresh.
        int earlier = -1;
        for (int j = 0; j < i && earlier < 0; ++j)
            if (IsUsed(table.aossyncobject[j]) && table.aossyncobject[j].u64Pid == entry.u64Pid &&
                table.aossyncobject[j].u64Tid == entry.u64Tid)
                earlier = j;
        // A registration lives as long as its process: an object outlives the thread that made it, and objects
        // unregister when they close.
        alive[i] = earlier >= 0 ? alive[earlier] : entry.u64Pid == self || IsPidThreadRunning(entry.u64Pid, 0);
        if (alive[i]) {
            anyAlive = true;
            if (stopAtFirstLiving)
                return true;
        } else if (!stopAtFirstLiving) {
            ClearObject(i);
        }
    }
    if (stopAtFirstLiving)
        return anyAlive;

    // Counts are rebuilt from the surviving entries rather than decremented, so the references of
    // dead registrants vanish. With two survivors on flag 0 its count becomes 2; a flag with none
    // is wiped and its name can be created again.
    for (int f = 0; f < kOsSyncFlags; ++f) {
        uint64_t count = 0;
        for (const OsSyncObject& entry : table.aossyncobject)
            if (IsUsed(entry) && entry.u64FlagIndex == uint64_t(f))
                ++count;
        OsSyncFlag& flag = table.aossyncflag[f];
        flag.u64ReferenceCount = count;
        if (count == 0 && flag.u64OsSyncType != OS_SYNCTYPE_UNDEFINED)
            std::memset(&flag, 0, sizeof flag);
    }
    return anyAlive;
}

// Create demands that no registered entry uses this type and name, open demands that one does.
// Nothing is written to the tables until both checks and the slot search have passed, apart from
// the sweep at the start.
EOSSTS COsSyncImpl::RegisterObject(EOSSYNCMODE mode, EOSSYNCTYPE type, const char* name, bool loud)
{
    if (m_u32Struct != OS_SYNCSTRUCT_UNNAMED)
        RemoveStaleObjectsAndFlags(false);
    OsSyncPublic& table = m_possyncgroup->ossyncpublic;

    int flag = -1;
    for (const OsSyncObject& entry : table.aossyncobject) {
        if (IsUsed(entry) && entry.u64FlagIndex < uint64_t(kOsSyncFlags) &&
            FlagNameIs(int(entry.u64FlagIndex), type, name)) {
            flag = int(entry.u64FlagIndex);
            break;
        }
    }
    if (mode == OS_SYNCMODE_CREATE) {
        if (flag >= 0) {
            OS_LOG_ERROR("sync>>> <%s> already exists...", name);
            return OS_STS_FILE_ALREADYEXISTS;
        }
    } else if (mode == OS_SYNCMODE_OPEN) {
        if (flag < 0) {
            if (loud)
                OS_LOG_ERROR("sync>>> <%s> not found...", name);
            else
                OS_LOG_DEBUG("sync>>> <%s> not found...", name);
            return OS_STS_FILE_NOTFOUND;
        }
    } else {
        OS_LOG_ERROR("sync>>> unrecognized a_eossyncmode...%d", int(mode));
        return OS_STS_FAIL;
    }

    // The object slot is sought before a flag is made, so a full object table leaves no
    // unreferenced flag behind.
    const int object = FreeObjectSlot(table);
    if (object < 0) {
        OS_LOG_ERROR("sync>>> no room for a new object...<%s>", name);
        return OS_STS_LOWMEMORY;
    }
    if (mode == OS_SYNCMODE_CREATE) {
        flag = NewFlag(table, type, name);
        if (flag < 0) {
            OS_LOG_ERROR("sync>>> no room for a new flag...<%s>", name);
            return OS_STS_LOWMEMORY;
        }
    }
    OsSyncObject& entry = table.aossyncobject[object];
    entry.u64OsSyncMode = mode;
    entry.u64Pid = uint64_t(::getpid());
    entry.u64Tid = uint64_t(::syscall(SYS_gettid));
    entry.u64Object = uint64_t(reinterpret_cast<uintptr_t>(this));
    entry.u64FlagIndex = uint64_t(flag);
    ++table.aossyncflag[flag].u64ReferenceCount;
    m_iObject = object;
    OS_LOG_DEBUG("sync>>> RegisterObject(%d,%d,%s)", int(mode), int(type), name);
    OS_LOG_DEBUG("sync>>> iObject=%d", object);
    OS_LOG_DEBUG("sync>>> iFlagIndex=%d", flag);
    return OS_STS_SUCCESS;
}

// Safe to reach without a valid entry: the tables are then left alone, but the index and the paths
// are still reset.
void COsSyncImpl::UnregisterObject()
{
    if (m_u32Struct != OS_SYNCSTRUCT_UNNAMED)
        RemoveStaleObjectsAndFlags(false);
    OsSyncPublic& table = m_possyncgroup->ossyncpublic;
    const int flag = OwnFlag();
    if (flag >= 0) {
        OsSyncFlag& own = table.aossyncflag[flag];
        // The count is unsigned, and decrementing 0 would wrap to a huge value that keeps the flag
        // occupied.
        if (own.u64ReferenceCount > 0)
            --own.u64ReferenceCount;
        if (own.u64ReferenceCount == 0)
            std::memset(&own, 0, sizeof own);
        std::memset(&table.aossyncobject[m_iObject], 0, sizeof(OsSyncObject));
    }
    m_iObject = -1;
    if (m_szLinkPath[0] != '\0' && PathNamesMappedFile(m_szLinkPath))
        vtxwalk::Unlink(m_szLinkPath);
    m_szLinkPath[0] = '\0';
    if (m_u32Struct == OS_SYNCSTRUCT_UNNAMED)
        return;
    // One remaining entry, from whichever process, keeps the file in place.
    for (const OsSyncObject& entry : table.aossyncobject)
        if (entry.u64OsSyncMode != OS_SYNCMODE_UNDEFINED)
            return;
    // Whoever holds the file lock has opened the file and is about to register in it: then it stays.
    if (m_iFd >= 0 && ::flock(m_iFd, LOCK_EX | LOCK_NB) == 0) {
        if (PathNamesMappedFile(m_szPath))
            vtxwalk::Unlink(m_szPath);
        ::flock(m_iFd, LOCK_UN);
    }
    m_szPath[0] = '\0';
}

// Never blocks: a mutex with a living owner gives OS_STS_BUSY and the caller decides whether to
// wait. Unlocking wakes nobody; MutexRelease sets the condition and broadcasts afterwards.
EOSSTS COsSyncImpl::LockManager(EOSSYNCLOCKMANAGER operation, int flagIndex)
{
    if (flagIndex < 0 || flagIndex >= kOsSyncFlags) {
        OS_LOG_ERROR("sync>>> a_iFlagIndex out of range...%d", flagIndex);
        return OS_STS_FAIL;
    }
    OsSyncFlag& flag = m_possyncgroup->ossyncpublic.aossyncflag[flagIndex];
    if (operation == OS_SYNCLOCKMANAGER_UNLOCK) {
        // Only an object that recorded the mutex as held may clear the word, so an unlock by
        // anyone else succeeds without taking it from its owner.
        if (m_au8Held[flagIndex] != 0) {
            flag.vu64Mutex = 0;
            m_au8Held[flagIndex] = 0;
        }
        return OS_STS_SUCCESS;
    }
    if (operation != OS_SYNCLOCKMANAGER_LOCK) {
        OS_LOG_ERROR("sync>>> unrecognized a_eossynclockmanager...%d", int(operation));
        return OS_STS_FAIL;
    }
    // Locking is not counted: a second lock by the holder succeeds at once, and a single unlock
    // frees the mutex.
    if (m_au8Held[flagIndex] != 0)
        return OS_STS_SUCCESS;
    const auto take = [&] {
        flag.vu64Mutex = uint64_t(m_iObject) + 1;
        m_au8Held[flagIndex] = 1;
        return OS_STS_SUCCESS;
    };
    if (flag.vu64Mutex == 0)
        return take();
    RemoveStaleObjectsAndFlags(false);
    // Read only after the sweep, which sets the word to 0 if the owner had died.
    const uint64_t owner = flag.vu64Mutex;
    if (owner == 0)
        return take();
    // The range test guards the index owner - 1. An emptied slot can still be named as owner,
    // because UnregisterObject zeroes its entry without touching the mutex word; such a mutex is
    // taken over.
    if (owner <= uint64_t(kOsSyncObjects) &&
        m_possyncgroup->ossyncpublic.aossyncobject[owner - 1].u64OsSyncMode == OS_SYNCMODE_UNDEFINED)
        return take();
    return OS_STS_BUSY;
}
