// The periodic timer on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os_coslog_fixture.h"
#include "os_costhread.h"
#include "os_costime.h"

namespace {

struct Ticks
{
    std::atomic<int> count{0};
    std::atomic<uint64_t> thread{0};
    int stopAfter = 0;
};

EOSSTS Tick(void* argument)
{
    auto* ticks = static_cast<Ticks*>(argument);
    ticks->thread = COsThread::GetThreadId();
    const int now = ++ticks->count;
    return ticks->stopAfter != 0 && now >= ticks->stopAfter ? OS_STS_FAIL : OS_STS_SUCCESS;
}

template <class Condition> bool WaitFor(Condition condition)
{
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace

TEST(Timer, TicksOnItsOwnThreadUntilStopped)
{
    COsTime timer;
    Ticks ticks;
    EXPECT_EQ(timer.TimerStatus(), OS_THREADSTATUS_GONE);
    EXPECT_EQ(timer.TimerStart(0, Tick, &ticks), OS_STS_FAIL);
    EXPECT_EQ(timer.TimerStart(5, nullptr, &ticks), OS_STS_FAIL);
    ASSERT_EQ(timer.TimerStart(5, Tick, &ticks), OS_STS_SUCCESS);
    EXPECT_EQ(timer.TimerGetArg(), &ticks);
    EXPECT_EQ(timer.TimerGetCallBack(), &Tick);
    EXPECT_TRUE(WaitFor([&] { return ticks.count.load() >= 3; }));
    EXPECT_NE(ticks.thread.load(), COsThread::GetThreadId());
    EXPECT_EQ(timer.TimerStatus(), OS_THREADSTATUS_EXISTS);
    // A second start fails, but its interval, callback and argument apply.
    Ticks other;
    EXPECT_EQ(timer.TimerStart(2, Tick, &other), OS_STS_FAIL);
    EXPECT_TRUE(WaitFor([&] { return other.count.load() >= 2; }));
    EXPECT_EQ(timer.TimerStop(), OS_STS_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return timer.TimerStatus() == OS_THREADSTATUS_GONE; }));
    EXPECT_EQ(timer.TimerGetCallBack(), nullptr);
}

TEST(Timer, CallbackEndsItAndItStartsAgain)
{
    COsTime timer;
    Ticks ticks;
    ticks.stopAfter = 1;
    ASSERT_EQ(timer.TimerStart(2, Tick, &ticks), OS_STS_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return timer.TimerStatus() == OS_THREADSTATUS_GONE; }));
    EXPECT_EQ(ticks.count.load(), 1);
    // An ended timer starts again.
    Ticks again;
    ASSERT_EQ(timer.TimerStart(2, Tick, &again), OS_STS_SUCCESS);
    EXPECT_TRUE(WaitFor([&] { return again.count.load() >= 1; }));
}

TEST(Timer, DestroyingARunningTimerStopsIt)
{
    Ticks ticks;
    {
        COsTime timer;
        ASSERT_EQ(timer.TimerStart(1, Tick, &ticks), OS_STS_SUCCESS);
        EXPECT_TRUE(WaitFor([&] { return ticks.count.load() >= 1; }));
    }
    const int seen = ticks.count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ticks.count.load(), seen);
}

TEST(Timer, CreationAndDeletionAreLogged)
{
    vtxtest::LogFile log(1);
    {
        COsTime timer;
    }
    EXPECT_TRUE(log.Contains("size:     32  new COsTimeImpl")) << log.Text();
    EXPECT_TRUE(log.Contains(" delete-object"));
}
