// thread-cycle: Start and Stop of a thread that waits on its event, against a bare thread that waits on a
// condition variable and is created, signalled and joined.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "os_bench.h"
#include "os_costhread.h"

namespace {

// Times 200 thread lifetimes per round: COsThread started and stopped, against a pthread created,
// signalled and joined. Each thread counts itself and then sleeps until told to stop, and a round
// passes if exactly 200 ran.
constexpr int kCycles = 200;

std::atomic<long> s_lOursRan{0};

void* Waiter(void* arg)
{
    auto* thread = static_cast<COsThread*>(arg);
    ++s_lOursRan;
    // The command is checked again after each wake, so a wake for another reason does not end the
    // thread.
    while (thread->GetCommand() != OS_THREADCMD_STOP)
        thread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
    thread->Exit();
    return nullptr;
}

struct PeerThread
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    long ran = 0;
};

void* PeerWaiter(void* arg)
{
    auto* peer = static_cast<PeerThread*>(arg);
    std::unique_lock lock(peer->mutex);
    ++peer->ran;
    // The predicate covers a stop set before this thread gets the mutex: the wait then returns at
    // once and no signal is lost.
    peer->wake.wait(lock, [&] { return peer->stop; });
    return nullptr;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    COsThread thread;
    const vtxbench::Side ours{[&] {
        const long before = s_lOursRan.load();
        for (int i = 0; i < kCycles; ++i) {
            if (thread.Start("cycle", Waiter, nullptr) != OS_STS_SUCCESS)
                return false;
            thread.Stop(false, 70000);
            if (thread.GetState() != OS_THREADSTATE_STOPPED)
                return false;
        }
        // The counter runs on across rounds, so the difference is compared: 200 before and 400
        // after gives 200.
        return s_lOursRan.load() - before == kCycles;
    }};
    const vtxbench::Side peer{[&] {
        PeerThread state;
        for (int i = 0; i < kCycles; ++i) {
            // No lock is needed here, as the previous thread has been joined and the next does not
            // exist yet.
            state.stop = false;
            pthread_t handle;
            if (pthread_create(&handle, nullptr, PeerWaiter, &state) != 0)
                return false;
            {
                std::lock_guard lock(state.mutex);
                state.stop = true;
            }
            state.wake.notify_one();
            pthread_join(handle, nullptr);
        }
        return state.ran == kCycles;
    }};
    return vtxbench::Row("thread-cycle", 15, ours, peer);
}
