// The fault-injection point of the tracker and the object factory.
#include "runtime/os_cosmem_faults.h"

#ifdef VTX_FAULT_INJECTION

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint64_t> s_u64Countdown{0};
// Set only under the mutex; read first without it, so that allocations without a filter never wait.
std::atomic<OsMemFaultFilter> s_pfnFilter{nullptr};
void* s_pvFilterArgument = nullptr;
// Held across each call of the filter: once a replacement returns, no call with the old argument still runs.
std::mutex s_mutexFilter;

} // namespace

void OsMemFaultFailNth(uint64_t n)
{
    s_u64Countdown.store(n, std::memory_order_release);
}

void OsMemFaultSetFilter(OsMemFaultFilter filter, void* argument)
{
    const std::lock_guard guard(s_mutexFilter);
    s_pvFilterArgument = argument;
    s_pfnFilter.store(filter, std::memory_order_release);
}

bool OsMemFaultDue(const char* file, int line) noexcept
{
    bool due = false;
    uint64_t left = s_u64Countdown.load(std::memory_order_acquire);
    // Exactly one caller takes the count from 1 to 0, also when threads allocate at once.
    while (left != 0 && !s_u64Countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
    }
    if (left == 1)
        due = true;
    if (s_pfnFilter.load(std::memory_order_acquire) == nullptr)
        return due;
    const std::lock_guard guard(s_mutexFilter);
    const OsMemFaultFilter filter = s_pfnFilter.load(std::memory_order_relaxed);
    if (filter != nullptr && filter(file, line, s_pvFilterArgument))
        due = true;
    return due;
}

#endif
