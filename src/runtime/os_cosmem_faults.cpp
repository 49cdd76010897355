// The fault-injection point of the tracker and the object factory.
#include "runtime/os_cosmem_faults.h"

#ifdef VTX_FAULT_INJECTION

#include <atomic>

namespace {

std::atomic<uint64_t> s_u64Countdown{0};
std::atomic<OsMemFaultFilter> s_pfnFilter{nullptr};
std::atomic<void*> s_pvFilterArgument{nullptr};

} // namespace

void OsMemFaultFailNth(uint64_t n)
{
    s_u64Countdown.store(n, std::memory_order_release);
}

void OsMemFaultSetFilter(OsMemFaultFilter filter, void* argument)
{
    // The argument first: a filter must never be seen with the argument of another.
    s_pfnFilter.store(nullptr, std::memory_order_release);
    s_pvFilterArgument.store(argument, std::memory_order_release);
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
    const OsMemFaultFilter filter = s_pfnFilter.load(std::memory_order_acquire);
    if (filter != nullptr && filter(file, line, s_pvFilterArgument.load(std::memory_order_acquire)))
        due = true;
    return due;
}

#endif
