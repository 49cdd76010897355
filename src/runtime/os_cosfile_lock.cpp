// Byte-range locks of the object's stream, kept in its table of 64 slots.
#include <errno.h>
#include <fcntl.h>
#include <time.h>

#include <cstring>

#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

namespace {

// About how often a held range is tried again while the time-out lasts.
constexpr uint32_t kRetryMs = 10;

// Splits the time for timespec: 1250 ms become 1 s and 250,000,000 ns.
void SleepMs(uint32_t ms)
{
    timespec pause{time_t(ms / 1000), long(ms % 1000) * 1'000'000L};
    // nanosleep writes the time still left back into pause, so after a signal the loop sleeps just
    // the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

} // namespace

// One F_SETLK try that does not wait. busy tells a range held by another process, worth a retry,
// from any other failure. These locks belong to the process, so a range locked through another
// object of the same process does not count as busy.
EOSSTS COsFileImpl::TryLockOnce(uint64_t offset, uint64_t size, short type, bool& busy)
{
    busy = false;
    struct flock range
    {
    };
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(offset);
    range.l_len = off_t(size);
    if (fcntl(Descriptor(), F_SETLK, &range) == 0)
        return OS_STS_SUCCESS;
    // The retry passes F_RDLCK, so this test cannot hold a second time and the recursion ends
    // after one step.
    if (errno == EBADF && type == F_WRLCK) {
        // A stream opened for reading can only hold a read lock.
        return TryLockOnce(offset, size, F_RDLCK, busy);
    }
    // POSIX lets a conflicting lock be reported with either error.
    busy = errno == EAGAIN || errno == EACCES;
    return OS_STS_FAIL;
}

void COsFileImpl::ReleaseRange(uint64_t offset, uint64_t size)
{
    struct flock range
    {
    };
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(offset);
    range.l_len = off_t(size);
    (void)fcntl(Descriptor(), F_SETLK, &range);
}

EOSSTS COsFileImpl::Lock(uint64_t offset, uint64_t size, int32_t timeout, const char* name, bool logWhenBusy,
                         bool releaseAtOnce)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_FAIL;
    }
    if (size == 0) {
        OS_LOG_ERROR("a_sizetRegion must be greater than zero...");
        return OS_STS_FAIL;
    }
    OsFileLockSlot* slot = nullptr;
    {
        OsSpinGuard guard(m_posstate->lockTableLock);
        for (OsFileLockSlot& candidate : m_posstate->aLocks) {
            // A range already in the table is success without a new entry. Nothing is counted, so
            // one Unlock gives it back however often it was locked.
            if (candidate.u64Size == size && candidate.u64Offset == offset)
                return OS_STS_SUCCESS;
        }
        for (OsFileLockSlot& candidate : m_posstate->aLocks) {
            if (candidate.u64Size == 0) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr) {
            OS_LOG_ERROR("lock slots are all full...");
            return OS_STS_FAIL;
        }
        // The slot is claimed before fcntl is tried, because the guard is let go while waiting and
        // a size of 0 would mark the slot as free to another call.
        slot->u64Offset = offset;
        slot->u64Size = size;
    }
    const auto freeSlot = [&] {
        OsSpinGuard guard(m_posstate->lockTableLock);
        *slot = {};
    };
    // The time-out is really waited for; 0 (or less) is a single try.
    const OsDeadline deadline(timeout > 0 ? uint32_t(timeout) : 0);
    for (;;) {
        bool busy = false;
        if (TryLockOnce(offset, size, F_WRLCK, busy) == OS_STS_SUCCESS) {
            if (releaseAtOnce) {
                ReleaseRange(offset, size);
                freeSlot();
            }
            return OS_STS_SUCCESS;
        }
        // A failure other than a conflict is not retried until the time-out; the slot is freed at
        // once.
        if (!busy) {
            OS_LOG_DEBUG("We have a problem...");
            freeSlot();
            return OS_STS_FAIL;
        }
        if (deadline.Expired())
            break;
        SleepMs(deadline.SliceMs(kRetryMs));
    }
    freeSlot();
    if (logWhenBusy)
        OS_LOG_DEBUG("File is already locked...<%s>", name != nullptr ? name : "(not specified)");
    return OS_STS_BUSY;
}

// Needs the exact pair given to Lock: after Lock(0, 100), Unlock(0, 50) finds no slot, releases
// nothing and still returns success.
EOSSTS COsFileImpl::Unlock(uint64_t offset, uint64_t size)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_DEBUG("Need to open a file first...");
        return OS_STS_FAIL;
    }
    if (size == 0) {
        OS_LOG_DEBUG("a_sizetRegion must be greater than zero...");
        return OS_STS_FAIL;
    }
    OsSpinGuard guard(m_posstate->lockTableLock);
    for (OsFileLockSlot& slot : m_posstate->aLocks) {
        if (slot.u64Size == size && slot.u64Offset == offset) {
            ReleaseRange(offset, size);
            slot = {};
            break;
        }
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::TestLock(uint64_t offset, uint64_t size)
{
    // Taken and given back at once; a range this object holds already stays held.
    return Lock(offset, size, 0, nullptr, true, true);
}
