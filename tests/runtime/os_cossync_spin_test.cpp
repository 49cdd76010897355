// Spin-lock words and their scope guard.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os_cossync.h"

namespace {

// Checks the one-word spin lock through the plain COsSync calls and through OsSpinGuard, reading
// the word itself as proof: 1 is held, 0 is free. The tests go from a single thread to eight
// contending ones and then to a waiter that is cancelled while it blocks. For that last case,
// Waiter carries the progress of the second thread back to the test, and StateOf tells from /proc
// when that thread has gone to sleep.
TEST(SyncSpin, NoWaitOnAHeldWordIsBusyAndLeavesItHeld)
{
    OsSpinWord word{0};
    EXPECT_EQ(COsSync::SpinLockNoWait(&word), OS_STS_SUCCESS);
    EXPECT_EQ(COsSync::SpinLockNoWait(&word), OS_STS_BUSY);
    EXPECT_EQ(word.load(), 1u);
    COsSync::SpinUnlock(&word);
    EXPECT_EQ(word.load(), 0u);
    EXPECT_EQ(COsSync::SpinLock(&word), OS_STS_SUCCESS);
    EXPECT_EQ(word.load(), 1u);
    COsSync::SpinUnlock(&word);
}

TEST(SyncSpin, GuardExcludesOtherThreadsAndReleasesEarly)
{
    OsSpinWord word{0};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                OsSpinGuard guard(word);
                // A plain long: if two threads were ever inside together, an update could be lost
                // and the total would fall short of 8 * 20000 = 160000.
                counter = counter + 1;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8 * 20000);

    {
        OsSpinGuard guard(word);
        EXPECT_EQ(COsSync::SpinLockNoWait(&word), OS_STS_BUSY);
        guard.Unlock();
        EXPECT_EQ(word.load(), 0u);
        EXPECT_EQ(COsSync::SpinLockNoWait(&word), OS_STS_SUCCESS);
    }
    // The guard gave the word up before: its end must not release the hold taken after.
    EXPECT_EQ(word.load(), 1u);
}

struct Waiter
{
    OsSpinWord* word;
    std::atomic<long> tid{0};
    std::atomic<bool> inside{false};
};

// The state letter of a thread of this process: 'S' while it sleeps.
char StateOf(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or ')', so the search runs from the end: in
    // "12 (a) b) S 1" the last ')' is followed by a space and then the state. A thread that is
    // gone leaves the text empty, which gives '?'.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST(SyncSpin, AWaiterThatIsCancelledGetsTheLockBeforeItUnwinds)
{
    // A guard's scope may not unwind: the cancellation waits for the next cancellation point after it.
    OsSpinWord word{0};
    ASSERT_EQ(COsSync::SpinLock(&word), OS_STS_SUCCESS);
    Waiter waiter{&word};
    pthread_t thread{};
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* arg) -> void* {
                      auto* self = static_cast<Waiter*>(arg);
                      self->tid = long(::syscall(SYS_gettid));
                      {
                          OsSpinGuard guard(*self->word);
                          self->inside = true;
                      }
                      // pause() is a cancellation point outside the guard's scope, so a
                      // cancellation still pending ends the thread here and the join can return.
                      for (;;)
                          ::pause();
                  },
                  &waiter),
              0);
    // The tid is set before the guard is reached, so it is not enough alone. The word is held
    // here, so the waiter cannot have got as far as pause().
    while (waiter.tid.load() == 0 || StateOf(waiter.tid.load()) != 'S')
        std::this_thread::yield();
    // Cancel first, unlock second: the other way round, the waiter could own the word before the
    // request arrives, and no cancelled wait would be tested.
    ASSERT_EQ(pthread_cancel(thread), 0);
    COsSync::SpinUnlock(&word);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_TRUE(waiter.inside.load());
    EXPECT_EQ(word.load(), 0u);
}

} // namespace
