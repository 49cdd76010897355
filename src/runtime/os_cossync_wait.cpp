// Waiting and signalling on a sync object. Waiters sleep on a futex counter that every set and release advances;
// the flags themselves are read and written under the file's mutex.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cossync_impl.h"

namespace {

// Named waits wake at least this often: a peer may have died without a word.
constexpr uint32_t kNamedSliceMs = 1000;

// Sleeps while *word is expected, at most timeoutMs. The sleep is a cancellation point: a thread cancelled here
// unwinds with the file's mutex released. Returns 0 when woken, ETIMEDOUT, or another errno.
// Cancellation is asynchronous only inside this frame, which has nothing to clean up; kept out of line and
// opaque, so that its callers' unwind tables cover the call however the optimiser judges the system calls.
#if defined(__clang__)
#define OS_OPAQUE_CALL [[gnu::noinline]]
#else
#define OS_OPAQUE_CALL [[gnu::noipa]]
#endif
OS_OPAQUE_CALL int FutexWait(uint32_t* word, uint32_t expected, uint32_t timeoutMs, bool shared)
{
    timespec relative{};
    timespec* timeout = nullptr;
    if (timeoutMs != OS_WAIT_FOREVER) {
        relative.tv_sec = time_t(timeoutMs / 1000);
        relative.tv_nsec = long(timeoutMs % 1000) * 1'000'000;
        timeout = &relative;
    }
    const int op = shared ? FUTEX_WAIT : (FUTEX_WAIT | FUTEX_PRIVATE_FLAG);
    int previous = 0;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &previous);
    const long rc = ::syscall(SYS_futex, word, op, expected, timeout, nullptr, 0);
    const int error = rc == 0 ? 0 : errno;
    pthread_setcanceltype(previous, nullptr);
    if (error == EAGAIN || error == EINTR)
        return 0;
    return error;
}

int FutexWakeAll(uint32_t* word, bool shared)
{
    const int op = shared ? FUTEX_WAKE : (FUTEX_WAKE | FUTEX_PRIVATE_FLAG);
    return ::syscall(SYS_futex, word, op, INT_MAX, nullptr, nullptr, 0) < 0 ? errno : 0;
}

// Milliseconds until the next whole second of the realtime clock, at least 1.
uint32_t MsToNextSecond()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint32_t(std::max<long>(1, (1'000'000'000L - now.tv_nsec + 999'999L) / 1'000'000L));
}

void CopyName(const OsSyncFlag& flag, char* name, size_t size)
{
    if (name != nullptr && size > 0)
        (void)std::snprintf(name, size, "%.*s", int(kOsSyncNameSize - 1), flag.szName);
}

} // namespace

uint32_t* COsSyncImpl::FutexWord() const
{
    return reinterpret_cast<uint32_t*>(m_possyncgroup->ossyncprivate.pthreadcondt.bytes + kOsSyncFutexOffset);
}

void COsSyncImpl::Broadcast()
{
    if (m_possyncgroup == nullptr)
        return;
    uint32_t* word = FutexWord();
    std::atomic_ref<uint32_t>(*word).fetch_add(1, std::memory_order_release);
    if (FutexWakeAll(word, m_u32Struct != OS_SYNCSTRUCT_UNNAMED) != 0)
        OS_LOG_ERROR("sync>>> pthread_cond_broadcast failed...");
}

void COsSyncImpl::WakeOwnWaiters()
{
    // Everyone on the word wakes; the others find nothing for them and sleep again.
    Broadcast();
}

int COsSyncImpl::LockedOwnFlag(const OsSyncFileLock& lock) const
{
    const int own = OwnFlag();
    if (!lock.Held() || own < 0) {
        OS_LOG_ERROR("sync>>> Lock failed...");
        return -1;
    }
    return own;
}

bool COsSyncImpl::IsPolled() const
{
    if (m_u64WatchedPid.load() != 0)
        return true;
    const OsSyncPublic& table = m_possyncgroup->ossyncpublic;
    const int own = OwnFlag();
    if (own >= 0 && table.aossyncflag[own].u64OsSyncType == OS_SYNCTYPE_MUTEX)
        return true;
    if (m_u8CreatedFile == 0)
        return false;
    return std::any_of(std::begin(table.aossyncflag), std::end(table.aossyncflag),
                       [](const OsSyncFlag& flag) { return flag.u64OsSyncType == OS_SYNCTYPE_MUTEX; });
}

COsSyncImpl::Take COsSyncImpl::TakeFlag(int index, char* name, size_t size)
{
    OsSyncFlag& flag = m_possyncgroup->ossyncpublic.aossyncflag[index];
    if (flag.vi64Condition == 0)
        return Take::none;
    if (flag.u64OsSyncType == OS_SYNCTYPE_EVENT) {
        flag.vi64Condition = 0;
        CopyName(flag, name, size);
        return Take::taken;
    }
    if (flag.u64OsSyncType == OS_SYNCTYPE_MUTEX) {
        flag.vi64Condition = 0;
        const EOSSTS status = LockManager(OS_SYNCLOCKMANAGER_LOCK, index);
        if (status == OS_STS_SUCCESS) {
            CopyName(flag, name, size);
            return Take::taken;
        }
        return status == OS_STS_BUSY ? Take::none : Take::failed;
    }
    return Take::none;
}

COsSyncImpl::Take COsSyncImpl::TryTake(bool polled, bool fromLowest, char* name, size_t size)
{
    if (m_u8CreatedFile == 0) {
        const int own = OwnFlag();
        if (own < 0)
            return Take::failed;
        return TakeFlag(own, name, size);
    }
    // The creator of a file takes whichever of its flags is set.
    for (int step = 0; step < kOsSyncFlags; ++step) {
        const int index = fromLowest ? step : kOsSyncFlags - 1 - step;
        const OsSyncFlag& flag = m_possyncgroup->ossyncpublic.aossyncflag[index];
        if (flag.u64OsSyncType == OS_SYNCTYPE_MUTEX && !polled)
            continue;
        const Take take = TakeFlag(index, name, size);
        if (take != Take::none)
            return take;
    }
    return Take::none;
}

// What the steps of one wait share.
struct COsSyncImpl::WaitState
{
    uint32_t timeoutMs = 0;
    OsDeadline deadline;
    bool polled = false;
    bool shared = false;
    int own = -1;
    bool sliceEnded = false;
};

// The first look at the own flag, before any sleep. Empty when the wait goes on.
std::optional<EOSSTS> COsSyncImpl::FirstLook(int own, char* name, size_t size)
{
    OsSyncFlag& ownFlag = m_possyncgroup->ossyncpublic.aossyncflag[own];
    switch (ownFlag.u64OsSyncType) {
    case OS_SYNCTYPE_EVENT:
        if (TakeFlag(own, name, size) == Take::taken)
            return OS_STS_SUCCESS;
        return std::nullopt;
    case OS_SYNCTYPE_MUTEX: {
        const EOSSTS status = LockManager(OS_SYNCLOCKMANAGER_LOCK, own);
        ownFlag.vi64Condition = 0;
        if (status == OS_STS_SUCCESS) {
            CopyName(ownFlag, name, size);
            return OS_STS_SUCCESS;
        }
        if (status != OS_STS_BUSY)
            return OS_STS_FAIL;
        return std::nullopt;
    }
    case OS_SYNCTYPE_UNDEFINED:
        OS_LOG_DEBUG("sync>>> undefined aeosynctype (can happen on shutdown)...");
        return OS_STS_FAIL;
    default:
        OS_LOG_ERROR("sync>>> unrecognized aeosynctype...%d", int(ownFlag.u64OsSyncType));
        return OS_STS_FAIL;
    }
}

// Once a slice: ends the wait for a watched process that died, clears out the dead, and claims a mutex that a
// dead owner left behind. Empty when the wait goes on.
std::optional<EOSSTS> COsSyncImpl::LookForTheDead(const WaitState& wait, char* name, size_t size)
{
    const uint64_t watched = m_u64WatchedPid.load();
    if (watched != 0 && !IsPidThreadRunning(watched, 0)) {
        OS_LOG_DEBUG("sync>>> our process died...%llu %ld", static_cast<unsigned long long>(watched),
                     long(wait.timeoutMs));
        return OS_STS_PROCESSEXITED;
    }
    if (wait.shared)
        RemoveStaleObjectsAndFlags(false);
    for (int index = 0; index < kOsSyncFlags; ++index) {
        if (m_u8CreatedFile == 0 && index != wait.own)
            continue;
        OsSyncFlag& flag = m_possyncgroup->ossyncpublic.aossyncflag[index];
        if (flag.u64OsSyncType != OS_SYNCTYPE_MUTEX)
            continue;
        if (LockManager(OS_SYNCLOCKMANAGER_LOCK, index) == OS_STS_SUCCESS) {
            flag.vi64Condition = 0;
            CopyName(flag, name, size);
            return OS_STS_SUCCESS;
        }
    }
    return std::nullopt;
}

// Sleeps on the futex word with the file's mutex released, up to the deadline or the end of a slice, and takes
// the mutex again. Empty when the wait goes on; wait.sliceEnded tells whether the sleep ran out.
std::optional<EOSSTS> COsSyncImpl::SleepOnWord(WaitState& wait, OsSyncFileLock& lock)
{
    uint32_t sleepMs = wait.deadline.RemainingMs();
    if (wait.polled)
        sleepMs = std::min(sleepMs, MsToNextSecond());
    else if (wait.shared)
        sleepMs = std::min(sleepMs, kNamedSliceMs);
    uint32_t* word = FutexWord();
    const uint32_t seen = std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire);
    lock.Release();
    const int rc = FutexWait(word, seen, sleepMs, wait.shared);
    if (!lock.Retake()) {
        OS_LOG_ERROR("sync>>> Lock failed...");
        return OS_STS_FAIL;
    }
    if (m_blClosing.load()) {
        OS_LOG_ERROR("sync>>> NULL m_possyncgroup - it appears that the thread is dead...");
        return OS_STS_FAIL;
    }
    if (rc != 0 && rc != ETIMEDOUT) {
        OS_LOG_ERROR("sync>>> unexpected status, assuming the thread is dead...%d", rc);
        return OS_STS_FAIL;
    }
    wait.sliceEnded = rc == ETIMEDOUT;
    return std::nullopt;
}

EOSSTS COsSyncImpl::Wait(uint32_t timeoutMs, char* name, size_t size, EOSSYNCTYPE expected)
{
    (void)expected;
    if (name != nullptr && size == 0) {
        OS_LOG_ERROR("sync>>> a_sizetName is 0 with a non-null a_szName...");
        return OS_STS_FAIL;
    }
    OsSyncUse use(*this);
    if (!use.Ok()) {
        OS_LOG_ERROR("sync>>> must create/open first...");
        return OS_STS_FAIL;
    }
    WaitState wait{.timeoutMs = timeoutMs, .deadline = OsDeadline(timeoutMs)};
    OsSyncFileLock lock(*this);
    if (!lock.Held()) {
        OS_LOG_ERROR("sync>>> Lock failed...");
        return OS_STS_FAIL;
    }
    wait.polled = IsPolled();
    wait.shared = m_u32Struct != OS_SYNCSTRUCT_UNNAMED;
    wait.own = OwnFlag();
    if (wait.own < 0) {
        OS_LOG_DEBUG("sync>>> undefined aeosynctype (can happen on shutdown)...");
        return OS_STS_FAIL;
    }
    if (const auto status = FirstLook(wait.own, name, size))
        return *status;

    uint64_t lastLookNs = OsDeadline::NowNs();
    for (;;) {
        // Every flag that this object may take is looked at before each sleep and before a time-out.
        const Take take = TryTake(wait.polled, wait.polled, name, size);
        if (take == Take::taken)
            return OS_STS_SUCCESS;
        if (take == Take::failed)
            return OS_STS_FAIL;
        // The look for the dead is also due when sets of other flags keep waking this wait before a slice ends.
        const uint64_t now = OsDeadline::NowNs();
        if (wait.polled && (wait.sliceEnded || now - lastLookNs >= uint64_t(kNamedSliceMs) * 1'000'000u)) {
            // A wait past its deadline is a time-out, whatever became of a watched process.
            if (wait.deadline.Expired())
                return OS_STS_TIMEOUT;
            lastLookNs = now;
            if (const auto status = LookForTheDead(wait, name, size))
                return *status;
        }
        if (wait.deadline.Expired())
            return OS_STS_TIMEOUT;
        if (const auto status = SleepOnWord(wait, lock))
            return *status;
    }
}

EOSSTS COsSyncImpl::Set()
{
    OsSyncUse use(*this);
    if (!use.Ok()) {
        OS_LOG_ERROR("sync>>> must create/open first...");
        return OS_STS_FAIL;
    }
    if (m_u32Type != OS_SYNCTYPE_EVENT) {
        OS_LOG_ERROR("sync>>> sync type isn't an event...%d", int(m_u32Type));
        return OS_STS_FAIL;
    }
    {
        OsSyncFileLock lock(*this);
        const int own = LockedOwnFlag(lock);
        if (own < 0)
            return OS_STS_FAIL;
        m_possyncgroup->ossyncpublic.aossyncflag[own].vi64Condition = 1;
    }
    Broadcast();
    return OS_STS_SUCCESS;
}

void COsSyncImpl::Reset()
{
    OsSyncUse use(*this);
    if (!use.Ok()) {
        OS_LOG_ERROR("sync>>> must create/open first...");
        return;
    }
    if (m_u32Type != OS_SYNCTYPE_EVENT) {
        OS_LOG_ERROR("sync>>> sync type isn't an event...%d", int(m_u32Type));
        return;
    }
    OsSyncFileLock lock(*this);
    const int own = LockedOwnFlag(lock);
    if (own < 0)
        return;
    m_possyncgroup->ossyncpublic.aossyncflag[own].vi64Condition = 0;
}

void COsSyncImpl::MutexRelease(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        OS_LOG_ERROR("sync>>> a_szName is null...");
        return;
    }
    OsSyncUse use(*this);
    if (!use.Ok()) {
        OS_LOG_ERROR("sync>>> must create/open first...");
        return;
    }
    if (m_u32Struct == OS_SYNCSTRUCT_UNNAMED) {
        OS_LOG_ERROR("sync>>> must be a named or in a group...");
        return;
    }
    {
        OsSyncFileLock lock(*this);
        const int own = LockedOwnFlag(lock);
        if (own < 0)
            return;
        OsSyncFlag& flag = m_possyncgroup->ossyncpublic.aossyncflag[own];
        if (flag.u64OsSyncType != OS_SYNCTYPE_MUTEX) {
            OS_LOG_ERROR("sync>>> bad eossynctype...%d", int(flag.u64OsSyncType));
            return;
        }
        if (LockManager(OS_SYNCLOCKMANAGER_UNLOCK, own) != OS_STS_SUCCESS)
            OS_LOG_ERROR("sync>>> LockManager unlock failed...");
        flag.vi64Condition = 1;
    }
    Broadcast();
}

EOSSTS COsSyncImpl::IncludeProcessId(EOSSYNCTYPE expected, uint64_t processId)
{
    if (m_u32Type != expected) {
        if (expected == OS_SYNCTYPE_EVENT)
            OS_LOG_ERROR("sync>>> sync type isn't an event...%d", int(m_u32Type));
        else
            OS_LOG_ERROR("sync>>> sync type isn't a mutex...%d", int(m_u32Type));
        return OS_STS_FAIL;
    }
    if (processId == 0) {
        m_u64WatchedPid.store(0);
        return OS_STS_SUCCESS;
    }
    m_u64WatchedPid.store(processId);
    if (IsPidThreadRunning(processId, 0)) {
        OS_LOG_DEBUG("sync>>> watching pid %llu %ld", static_cast<unsigned long long>(processId), 0L);
        return OS_STS_SUCCESS;
    }
    OS_LOG_ERROR("sync>>> there is no process with that pid...%llu", static_cast<unsigned long long>(processId));
    m_u64WatchedPid.store(0);
    return OS_STS_FAIL;
}
