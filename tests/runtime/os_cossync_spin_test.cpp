// Spin-lock words and their scope guard.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "os_cossync.h"

namespace {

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

} // namespace
