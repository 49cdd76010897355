// Spin-lock words: one compare-and-swap when free; a waiter yields, and after a while sleeps, so that a holder
// that was preempted gets the processor back.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "os_cossync.h"

namespace {

constexpr int kYieldsBeforeSleep = 64;

bool TryTake(OsSpinWord* word)
{
    uintptr_t expected = 0;
    return word->compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

} // namespace

EOSSTS COsSync::SpinLock(OsSpinWord* word)
{
    if (word == nullptr)
        return OS_STS_BADARG;
    long sleepNs = 1000;
    for (int attempt = 0; !TryTake(word); ++attempt) {
        if (attempt < kYieldsBeforeSleep) {
            sched_yield();
            continue;
        }
        // Taking a spin lock is no cancellation point: callers hold it in scopes that must not unwind.
        const timespec pause{0, sleepNs};
        int previous = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
        nanosleep(&pause, nullptr);
        pthread_setcancelstate(previous, nullptr);
        if (sleepNs < 1'000'000)
            sleepNs *= 2;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsSync::SpinLockNoWait(OsSpinWord* word)
{
    if (word == nullptr)
        return OS_STS_BADARG;
    return TryTake(word) ? OS_STS_SUCCESS : OS_STS_BUSY;
}

void COsSync::SpinUnlock(OsSpinWord* word)
{
    if (word != nullptr)
        word->store(0, std::memory_order_release);
}
