// CPU affinity of one thread, of the whole process, and the process-wide mask that new threads take.
#include <sched.h>
#include <unistd.h>

#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_impl.h"

std::atomic<uint64_t> COsThreadImpl::s_llGlobalAffinityMask{0};

namespace {

constexpr int kMaskCpus = 32;

int32_t CpuTotal()
{
    if (g_poscfg != nullptr)
        return COsCfg::InfoGetLong(OS_CFGINFO_CPU_TOTAL, 0, false);
    return int32_t(::sysconf(_SC_NPROCESSORS_ONLN));
}

uint64_t MaskFromSet(const cpu_set_t& set)
{
    uint64_t mask = 0;
    for (int cpu = 0; cpu < kMaskCpus; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= uint64_t{1} << cpu;
    return mask;
}

cpu_set_t SetFromMask(uint64_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < kMaskCpus; ++cpu)
        if ((mask & (uint64_t{1} << cpu)) != 0)
            CPU_SET(cpu, &set);
    return set;
}

} // namespace

uint64_t COsThreadImpl::AffinityGetMask()
{
    if (CpuTotal() <= 1)
        return 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(pid_t(m_u64Tid.load()), sizeof set, &set) != 0) {
        OS_LOG_ALWAYS("sched_getaffinity failed...");
        return 0;
    }
    m_u64AffinityMask = MaskFromSet(set);
    return m_u64AffinityMask;
}

EOSSTS COsThreadImpl::AffinitySetMask(uint64_t mask)
{
    if (CpuTotal() <= 1)
        return OS_STS_SUCCESS;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (mask == 0) {
        if (sched_getaffinity(pid_t(m_u64Tid.load()), sizeof set, &set) != 0) {
            OS_LOG_ALWAYS("sched_getaffinity failed...");
            return OS_STS_FAIL;
        }
        mask = MaskFromSet(set);
    } else {
        set = SetFromMask(mask);
    }
    if (sched_setaffinity(pid_t(m_u64Tid.load()), sizeof set, &set) != 0) {
        OS_LOG_ALWAYS("sched_setaffinity failed...%d", int(mask));
        return OS_STS_FAIL;
    }
    m_u64AffinityMask = mask;
    sched_yield();
    return OS_STS_SUCCESS;
}

void COsThread::AffinitySetGlobalMask(uint64_t mask)
{
    COsThreadImpl::s_llGlobalAffinityMask.store(mask);
}

EOSSTS COsThread::AffinitySetMaskCurrentThread(uint64_t mask)
{
    COsThreadImpl::s_llGlobalAffinityMask.store(mask);
    if (CpuTotal() <= 1)
        return OS_STS_SUCCESS;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (mask == 0) {
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            OS_LOG_ALWAYS("sched_getaffinity failed...");
            return OS_STS_FAIL;
        }
    } else {
        set = SetFromMask(mask);
    }
    // Start-up calls this before other threads exist; the threads made later inherit the mask.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        OS_LOG_ALWAYS("sched_setaffinity failed...%d", int(mask));
        return OS_STS_FAIL;
    }
    sched_yield();
    return OS_STS_SUCCESS;
}
