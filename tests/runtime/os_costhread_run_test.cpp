// Worker threads: the start and stop handshake, threads that return early, never stop, or are cancelled in a
// wait, stops from inside, commands, restarts and the launchpad template.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <mutex>
#include <future>
#include <thread>

#include "os_costhread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void* ReturnAtOnce(void*)
{
    return nullptr;
}

// Waits on its event until asked to stop: the usual worker.
void* Worker(void* arg)
{
    auto* thread = static_cast<COsThread*>(arg);
    auto* wakes = static_cast<std::atomic<int>*>(thread->GetArg());
    while (thread->GetCommand() != OS_THREADCMD_STOP) {
        if (thread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__) == OS_STS_SUCCESS && wakes != nullptr)
            ++*wakes;
    }
    thread->Exit();
    return nullptr;
}

// Never reads its command, and sleeps where it can be cancelled.
void* Stubborn(void*)
{
    for (;;)
        ::usleep(10'000);
}

// Waits on its event and ignores the command: it can only be cancelled inside the wait.
void* DeafWaiter(void* arg)
{
    auto* thread = static_cast<COsThread*>(arg);
    for (;;)
        thread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
}

void* StopsItself(void* arg)
{
    auto* thread = static_cast<COsThread*>(arg);
    auto* reached = static_cast<std::atomic<int>*>(thread->GetArg());
    thread->Stop(true, 70000); // ignored: a thread may not stop itself this way
    *reached = 1;
    thread->Stop(false, 70000); // cleans up and ends the thread
    *reached = 2;
    return nullptr;
}

TEST(ThreadRun, WorkerStartsWakesAndStops)
{
    std::atomic<int> wakes{0};
    COsThread thread;
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
    ASSERT_EQ(thread.Start("worker", Worker, &wakes), OS_STS_SUCCESS);
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_RUNNING);
    EXPECT_EQ(thread.GetStatus(), OS_THREADSTATUS_EXISTS);
    EXPECT_NE(thread.GetId(), 0u);
    EXPECT_EQ(thread.GetArg(), &wakes);
    EXPECT_EQ(thread.Start("again", Worker, &wakes), OS_STS_FAIL);
    EXPECT_EQ(thread.Start("null", nullptr, nullptr), OS_STS_BADARG);

    thread.SetEvent(1);
    for (int i = 0; i < 2000 && wakes.load() == 0; ++i)
        ::usleep(5'000);
    EXPECT_EQ(wakes.load(), 1);

    const auto begun = Clock::now();
    EXPECT_EQ(thread.Stop(false, 70000), OS_STS_SUCCESS);
    EXPECT_LT(Clock::now() - begun, milliseconds(1000));
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
    EXPECT_EQ(thread.GetStatus(), OS_THREADSTATUS_GONE);
    EXPECT_EQ(thread.GetCommand(), OS_THREADCMD_NONE);
}

TEST(ThreadRun, ProcedureThatReturnsWithoutExitIsSeenGoneAndJoinedAtOnce)
{
    COsThread thread;
    ASSERT_EQ(thread.Start("early", ReturnAtOnce, nullptr), OS_STS_SUCCESS);
    for (int i = 0; i < 2000 && thread.GetStatus() != OS_THREADSTATUS_GONE; ++i)
        ::usleep(5'000);
    EXPECT_EQ(thread.GetStatus(), OS_THREADSTATUS_GONE);
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_RUNNING); // until Stop or ThreadWait
    const auto begun = Clock::now();
    thread.Stop(false, 70000);
    EXPECT_LT(Clock::now() - begun, milliseconds(1000));
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);

    ASSERT_EQ(thread.Start("early", ReturnAtOnce, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(thread.ThreadWait(0), OS_STS_TIMEOUT);
    EXPECT_EQ(thread.ThreadWait(5000), OS_STS_SUCCESS);
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
}

TEST(ThreadRun, ThreadThatNeverStopsIsCancelledAndCanStartAgain)
{
    COsThread thread;
    ASSERT_EQ(thread.Start("stubborn", Stubborn, nullptr), OS_STS_SUCCESS);
    const auto begun = Clock::now();
    thread.Stop(false, 200);
    const auto took = Clock::now() - begun;
    EXPECT_GE(took, milliseconds(190));
    EXPECT_LT(took, milliseconds(2000));
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);

    ASSERT_EQ(thread.Start("stubborn", Stubborn, nullptr), OS_STS_SUCCESS);
    thread.Stop(false, 0); // at once
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
}

// Cancellation off, it waits for a lock the stopping thread holds, then reads its thread object and ends.
struct Stuck
{
    std::mutex lock;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> readCommand{false};
};

void* StuckOnALock(void* arg)
{
    auto* thread = static_cast<COsThread*>(arg);
    auto* stuck = static_cast<Stuck*>(thread->GetArg());
    int previous = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    stuck->tid = static_cast<pid_t>(::gettid());
    {
        const std::lock_guard guard(stuck->lock);
    }
    // The object given to the procedure is still whole, although its owner has gone on.
    stuck->readCommand = thread->GetCommand() == OS_THREADCMD_STOP;
    pthread_setcancelstate(previous, nullptr);
    return nullptr;
}

bool TaskGone(pid_t a_tid)
{
    return ::access(("/proc/self/task/" + std::to_string(a_tid)).c_str(), F_OK) != 0;
}

TEST(ThreadRun, AStopNeverWaitsBeyondItsTimeOutForAThreadThatCannotEnd)
{
    for (const bool restart : {true, false}) {
        Stuck stuck;
        std::unique_lock held(stuck.lock);
        auto thread = std::make_unique<COsThread>();
        ASSERT_EQ(thread->Start("stuck", StuckOnALock, &stuck), OS_STS_SUCCESS);
        while (stuck.tid.load() == 0)
            std::this_thread::yield();
        // The time-out for the request and the same again for the cancelled thread to end.
        auto stop = std::async(std::launch::async, [&] {
            const auto begun = Clock::now();
            thread->Stop(false, 200);
            return Clock::now() - begun;
        });
        if (stop.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the stop waits for a thread that waits for the stopping thread's lock";
            std::_Exit(1);
        }
        EXPECT_LT(stop.get(), milliseconds(3000)) << restart;
        EXPECT_EQ(thread->GetState(), OS_THREADSTATE_STOPPED);
        if (restart) {
            // The object goes on with a new thread while the old one still waits.
            std::atomic<int> wakes{0};
            ASSERT_EQ(thread->Start("worker", Worker, &wakes), OS_STS_SUCCESS);
            EXPECT_EQ(thread->Stop(false, 70000), OS_STS_SUCCESS);
        }
        // The owner deletes its object before the old thread has ended: that thread's own object stays.
        thread.reset();
        held.unlock();
        const pid_t tid = stuck.tid.load();
        for (int i = 0; i < 4000 && !TaskGone(tid); ++i)
            ::usleep(5'000);
        EXPECT_TRUE(TaskGone(tid)) << restart;
        EXPECT_TRUE(stuck.readCommand.load()) << restart;
    }
}

TEST(ThreadRun, ThreadCancelledInAWaitGivesTheEventBack)
{
    COsThread thread;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(thread.Start("deaf", DeafWaiter, nullptr), OS_STS_SUCCESS) << round;
        ::usleep(20'000);
        // The stop sets the event: the waiter wakes, ignores the command and waits again, until cancelled.
        const auto begun = Clock::now();
        thread.Stop(false, 100);
        EXPECT_LT(Clock::now() - begun, milliseconds(2000));
        EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
    }
}

TEST(ThreadRun, StopFromInsideAndRestartAfterExit)
{
    std::atomic<int> reached{0};
    COsThread thread;
    ASSERT_EQ(thread.Start("self", StopsItself, &reached), OS_STS_SUCCESS);
    for (int i = 0; i < 2000 && thread.GetState() != OS_THREADSTATE_STOPPED; ++i)
        ::usleep(5'000);
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
    EXPECT_EQ(reached.load(), 1);

    // A thread that ended by Exit can be started again on the same object.
    std::atomic<int> wakes{0};
    ASSERT_EQ(thread.Start("worker", Worker, &wakes), OS_STS_SUCCESS);
    thread.SetCommand(OS_THREADCMD_STOP, true);
    for (int i = 0; i < 2000 && thread.GetState() != OS_THREADSTATE_STOPPED; ++i)
        ::usleep(5'000);
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
    ASSERT_EQ(thread.Start("worker", Worker, &wakes), OS_STS_SUCCESS);
    thread.Stop(false, 70000);
}

TEST(ThreadRun, ObjectDeletedRightAfterItsThreadStoppedItself)
{
    // The stopped thread is detached and still on its way out: deleting its object must wait for it.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> reached{0};
        auto thread = std::make_unique<COsThread>();
        ASSERT_EQ(thread->Start("self", StopsItself, &reached), OS_STS_SUCCESS);
        while (thread->GetState() != OS_THREADSTATE_STOPPED)
            std::this_thread::yield();
        thread.reset();
        EXPECT_EQ(reached.load(), 1) << round;
    }
}

TEST(ThreadRun, CommandsAndBadCalls)
{
    COsThread thread;
    EXPECT_EQ(thread.SetCommand(5, true), OS_STS_FAIL); // stopped
    ASSERT_EQ(thread.Start("cmd", Stubborn, nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(thread.SetCommand(OS_THREADCMD_STOP, false), OS_STS_SUCCESS);
    EXPECT_EQ(thread.SetCommand(5, true), OS_STS_BUSY);
    EXPECT_EQ(thread.GetCommand(), OS_THREADCMD_STOP);
    thread.Exit(); // not this thread's: ignored
    thread.SetCommand(OS_THREADCMD_NONE, false);
    thread.Stop(false, 50);
    EXPECT_EQ(thread.GetState(), OS_THREADSTATE_STOPPED);
    EXPECT_EQ(thread.WaitForEvent(0, __FILE__, __LINE__), OS_STS_FAIL); // no event without a thread
}

struct Owner
{
    std::atomic<int> plain{0};
    std::atomic<uint64_t> seenId{0};
    std::atomic<void*> seenArg{nullptr};
    void Body() { ++plain; }
    void BodyWithThread(COsThread* thread)
    {
        seenId = thread->GetId();
        seenArg = thread->GetArg();
    }
};

TEST(ThreadRun, LaunchpadRunsTheOwnersMember)
{
    Owner owner;
    COsThread first;
    COsThread second;
    ASSERT_EQ(first.Start("plain", OsThreadLaunchpad<&Owner::Body>, &owner), OS_STS_SUCCESS);
    ASSERT_EQ(second.Start("with", OsThreadLaunchpad<&Owner::BodyWithThread>, &owner), OS_STS_SUCCESS);
    EXPECT_EQ(first.ThreadWait(5000), OS_STS_SUCCESS);
    EXPECT_EQ(second.ThreadWait(5000), OS_STS_SUCCESS);
    EXPECT_EQ(owner.plain.load(), 1);
    // The member is given the thread object of its own thread.
    EXPECT_EQ(owner.seenId.load(), second.GetId());
    EXPECT_EQ(owner.seenArg.load(), &owner);
    EXPECT_EQ(OsThreadLaunchpad<&Owner::Body>(nullptr), nullptr);
}

TEST(ThreadRun, AffinityAndIds)
{
    COsThread thread;
    ASSERT_EQ(thread.Start("affinity", Stubborn, nullptr), OS_STS_SUCCESS);
    if (::sysconf(_SC_NPROCESSORS_ONLN) > 1) {
        const uint64_t mask = thread.AffinityGetMask();
        EXPECT_NE(mask, 0u);
        EXPECT_EQ(thread.AffinitySetMask(0), OS_STS_SUCCESS);
        EXPECT_EQ(thread.AffinityGetMask(), mask);
        EXPECT_EQ(thread.AffinitySetMask(1), OS_STS_SUCCESS);
        EXPECT_EQ(thread.AffinityGetMask(), 1u);
    }
    EXPECT_TRUE(COsThread::IsThreadRunning(thread.GetId()));
    EXPECT_TRUE(COsThread::IsThreadRunning(COsThread::GetThreadId()));
    EXPECT_EQ(COsThread::GetProcessId(), uint64_t(::getpid()));
    const uint64_t id = thread.GetId();
    thread.Stop(false, 0);
    // The kernel lets the thread go just after the join returns.
    for (int i = 0; i < 2000 && COsThread::IsThreadRunning(id); ++i)
        ::usleep(5'000);
    EXPECT_FALSE(COsThread::IsThreadRunning(id));
}

} // namespace
