// A point in time on the monotonic clock that a wait may not pass. OS_WAIT_FOREVER means none.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>

#include "os_types.h"

class OsDeadline
{
public:
    explicit OsDeadline(uint32_t timeoutMs) noexcept : m_bForever(timeoutMs == OS_WAIT_FOREVER)
    {
        if (!m_bForever)
            m_u64EndNs = NowNs() + uint64_t{timeoutMs} * 1'000'000u;
    }

    static OsDeadline Forever() noexcept { return OsDeadline(OS_WAIT_FOREVER); }

    static uint64_t NowNs() noexcept
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
    }

    bool IsForever() const noexcept { return m_bForever; }
    bool Expired() const noexcept { return !m_bForever && NowNs() >= m_u64EndNs; }

    // Milliseconds left, rounded up so that a wait never ends early; OS_WAIT_FOREVER without a deadline.
    uint32_t RemainingMs() const noexcept
    {
        if (m_bForever)
            return OS_WAIT_FOREVER;
        const uint64_t now = NowNs();
        if (now >= m_u64EndNs)
            return 0;
        const uint64_t ms = (m_u64EndNs - now + 999'999u) / 1'000'000u;
        return uint32_t(std::min<uint64_t>(ms, OS_WAIT_FOREVER - 1));
    }

    // The remaining time capped at sliceMs, for waits that must look around now and then.
    uint32_t SliceMs(uint32_t sliceMs) const noexcept { return std::min(RemainingMs(), sliceMs); }

    // For pthread_cond_timedwait on a CLOCK_MONOTONIC condition, and for poll-style waits.
    timespec AbsoluteMonotonic() const noexcept
    {
        const uint64_t end = m_bForever ? UINT64_MAX / 2 : m_u64EndNs;
        return timespec{time_t(end / 1'000'000'000u), long(end % 1'000'000'000u)};
    }

    int PollTimeoutMs() const noexcept { return m_bForever ? -1 : int(std::min<uint32_t>(RemainingMs(), INT32_MAX)); }

private:
    bool m_bForever;
    uint64_t m_u64EndNs = 0;
};
