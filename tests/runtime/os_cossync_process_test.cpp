// Named objects between processes, and registrants that die: a killed mutex holder, a killed waiter, a process
// killed inside the file's own mutex, and a file whose registrants are all dead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "os_cossync.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kFolder = "/var/vantrel/common/";

// A child process that runs body, reports a byte through a pipe when ready, and exits with body's result.
struct Child
{
    pid_t pid = -1;
    int ready = -1;

    explicit Child(const std::function<int(int)>& body)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            std::abort();
        pid = ::fork();
        if (pid == 0) {
            ::close(ends[0]);
            ::_exit(body(ends[1]));
        }
        ::close(ends[1]);
        ready = ends[0];
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(ready);
    }
    bool WaitReady() const
    {
        char byte = 0;
        return ::read(ready, &byte, 1) == 1;
    }
    void Kill()
    {
        ::kill(pid, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
    int Join()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
};

void Signal(int fd)
{
    const char byte = 1;
    (void)::write(fd, &byte, 1);
}

// A registration lives as long as its process, not as long as the thread that made it.
TEST(SyncProcess, ObjectsMadeOnAnEndedThreadStayForOtherProcesses)
{
    COsSync mutex;
    COsSync event;
    std::thread maker([&] {
        EXPECT_EQ(mutex.MutexCreate("orphan", nullptr, true), OS_STS_SUCCESS);
        EXPECT_EQ(event.EventCreate("orphanevent", nullptr, true, true), OS_STS_SUCCESS);
    });
    maker.join();
    ASSERT_EQ(mutex.MutexClaim(0, nullptr, 0), OS_STS_SUCCESS);
    Child peer([](int) {
        COsSync opened;
        if (opened.MutexOpen("orphan", true) != OS_STS_SUCCESS)
            return 1;
        if (opened.MutexClaim(0, nullptr, 0) != OS_STS_TIMEOUT)
            return 2; // two processes would hold one mutex
        COsSync signalled;
        return signalled.EventOpen("orphanevent", true) == OS_STS_SUCCESS ? 0 : 3;
    });
    EXPECT_EQ(peer.Join(), 0);
    mutex.MutexRelease(nullptr);
}

TEST(SyncProcess, MutexOfAKilledHolderPassesOnWithinASlice)
{
    COsSync claimant;
    ASSERT_EQ(claimant.MutexCreate("held", nullptr, true), OS_STS_SUCCESS);
    Child holder([](int ready) {
        COsSync mutex;
        if (mutex.MutexOpen("held", true) != OS_STS_SUCCESS || mutex.MutexClaim(0, nullptr, 0) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_EQ(claimant.MutexClaim(0, nullptr, 0), OS_STS_TIMEOUT);
    holder.Kill();
    const auto begun = Clock::now();
    EXPECT_EQ(claimant.MutexClaim(5000, nullptr, 0), OS_STS_SUCCESS);
    EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(2500));
}

TEST(SyncProcess, KilledHolderIsFoundWhileSetsOfAnotherFlagKeepWakingTheClaim)
{
    COsSync busy;
    ASSERT_EQ(busy.EventCreate("chatter", "shared", true, true), OS_STS_SUCCESS);
    COsSync claimant;
    ASSERT_EQ(claimant.MutexCreate("guarded", "shared", false), OS_STS_SUCCESS);
    Child holder([](int ready) {
        COsSync mutex;
        if (mutex.MutexOpen("guarded", true) != OS_STS_SUCCESS || mutex.MutexClaim(0, nullptr, 0) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(holder.WaitReady());
    // The group's other event is set so often that every sleep of the claim is cut short by a set.
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop.load()) {
            busy.EventSet();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> claimed{-1};
    std::thread claim([&] { claimed = int(claimant.MutexClaim(6000, nullptr, 0)); });
    holder.Kill();
    const auto begun = Clock::now();
    claim.join();
    stop = true;
    chatter.join();
    EXPECT_EQ(claimed.load(), int(OS_STS_SUCCESS));
    EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(4000));
}

TEST(SyncProcess, KilledHolderInTheLastEntryAlsoPassesOn)
{
    // Fill entries 0 to 14 so that the holder registers in entry 15.
    COsSync claimant;
    ASSERT_EQ(claimant.MutexCreate("last", nullptr, true), OS_STS_SUCCESS);
    COsSync openers[14];
    for (COsSync& opener : openers)
        ASSERT_EQ(opener.MutexOpen("last", true), OS_STS_SUCCESS);
    Child holder([](int ready) {
        COsSync mutex;
        if (mutex.MutexOpen("last", true) != OS_STS_SUCCESS || mutex.MutexClaim(0, nullptr, 0) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(holder.WaitReady());
    holder.Kill();
    EXPECT_EQ(claimant.MutexClaim(5000, nullptr, 0), OS_STS_SUCCESS);
    // The dead holder's entry is free again for a new registrant.
    COsSync late;
    EXPECT_EQ(late.MutexOpen("last", true), OS_STS_SUCCESS);
}

TEST(SyncProcess, KilledWaiterLeavesTheEventWorking)
{
    COsSync event;
    ASSERT_EQ(event.EventCreate("waited", nullptr, true, true), OS_STS_SUCCESS);
    Child waiter([](int ready) {
        COsSync opened;
        if (opened.EventOpen("waited", true) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        return opened.EventWait(OS_WAIT_FOREVER, nullptr, 0) == OS_STS_SUCCESS ? 0 : 2;
    });
    ASSERT_TRUE(waiter.WaitReady());
    usleep(100'000);
    waiter.Kill();

    Child second([](int ready) {
        COsSync opened;
        if (opened.EventOpen("waited", true) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        return opened.EventWait(10000, nullptr, 0) == OS_STS_SUCCESS ? 0 : 2;
    });
    ASSERT_TRUE(second.WaitReady());
    usleep(100'000);
    ASSERT_EQ(event.EventSet(), OS_STS_SUCCESS);
    EXPECT_EQ(second.Join(), 0);
}

TEST(SyncProcess, ProcessKilledInsideTheFileMutexHangsNobody)
{
    COsSync event;
    ASSERT_EQ(event.EventCreate("robust", nullptr, true, true), OS_STS_SUCCESS);
    Child locker([](int ready) {
        const int fd = ::open((kFolder + "event_robust").c_str(), O_RDWR);
        void* map = ::mmap(nullptr, 5328, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd < 0 || map == MAP_FAILED)
            return 1;
        auto* mutex = reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(map) + 5072);
        if (pthread_mutex_lock(mutex) != 0)
            return 2;
        Signal(ready);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(locker.WaitReady());
    locker.Kill();
    EXPECT_EQ(event.EventSet(), OS_STS_SUCCESS);
    EXPECT_EQ(event.EventWait(1000, nullptr, 0), OS_STS_SUCCESS);
}

TEST(SyncProcess, OneSetReleasesExactlyOneOfTwoWaitingProcesses)
{
    COsSync event;
    ASSERT_EQ(event.EventCreate("one", nullptr, true, true), OS_STS_SUCCESS);
    const auto body = [](int ready) {
        COsSync opened;
        if (opened.EventOpen("one", true) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        const EOSSTS status = opened.EventWait(1500, nullptr, 0);
        return status == OS_STS_SUCCESS ? 0 : status == OS_STS_TIMEOUT ? 5 : 2;
    };
    Child first(body);
    Child second(body);
    ASSERT_TRUE(first.WaitReady());
    ASSERT_TRUE(second.WaitReady());
    usleep(100'000);
    ASSERT_EQ(event.EventSet(), OS_STS_SUCCESS);
    const int a = first.Join();
    const int b = second.Join();
    EXPECT_TRUE((a == 0 && b == 5) || (a == 5 && b == 0)) << a << " " << b;
}

TEST(SyncProcess, WatchedProcessThatExitsEndsTheWait)
{
    COsSync event;
    ASSERT_EQ(event.EventCreate("watch", nullptr, true, true), OS_STS_SUCCESS);
    // It ends when it is told to, once it is watched.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    Child watched([&go](int ready) {
        ::close(go[1]);
        Signal(ready);
        char byte = 0;
        (void)::read(go[0], &byte, 1);
        return 0;
    });
    ::close(go[0]);
    ASSERT_TRUE(watched.WaitReady());
    ASSERT_EQ(event.EventIncludeProcessId(uint64_t(watched.pid), 0), OS_STS_SUCCESS);
    ::close(go[1]);
    const auto begun = Clock::now();
    EXPECT_EQ(event.EventWait(10000, nullptr, 0), OS_STS_PROCESSEXITED);
    EXPECT_LT(Clock::now() - begun, std::chrono::milliseconds(2500));
    // The look did not reap it: its exit code stays for its parent.
    EXPECT_EQ(watched.Join(), 0);
    // Still watched and gone: a slice that ends at the deadline is a time-out, for the deadline is tested first.
    // The slice runs to the next whole second, so the wait starts early in a second and ends well before its end.
    const auto fraction = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_nsec / 1'000'000;
    };
    while (fraction() < 100 || fraction() > 600)
        std::this_thread::yield();
    EXPECT_EQ(event.EventWait(200, nullptr, 0), OS_STS_TIMEOUT);
    EXPECT_EQ(event.EventIncludeProcessId(999999, 0), OS_STS_FAIL);
}

TEST(SyncProcess, FileOfDeadRegistrantsIsRecreatedAndTheKillIsCleared)
{
    Child creator([](int ready) {
        COsSync event;
        if (event.EventCreate("orphan", nullptr, true, true) != OS_STS_SUCCESS)
            return 1;
        COsSync group;
        if (group.EventCreate("gone", "leftover", true, true) != OS_STS_SUCCESS)
            return 1;
        Signal(ready);
        ::pause();
        return 0;
    });
    ASSERT_TRUE(creator.WaitReady());
    struct stat before
    {
    };
    ASSERT_EQ(::stat((kFolder + "event_orphan").c_str(), &before), 0);
    creator.Kill();

    COsSync event;
    ASSERT_EQ(event.EventCreate("orphan", nullptr, false, true), OS_STS_SUCCESS);
    struct stat after
    {
    };
    ASSERT_EQ(::stat((kFolder + "event_orphan").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    event.EventSet();
    EXPECT_EQ(event.EventWait(0, nullptr, 0), OS_STS_SUCCESS);

    // In the group, the dead member's name is free again.
    COsSync member;
    EXPECT_EQ(member.EventCreate("gone", "leftover", false, true), OS_STS_SUCCESS);
}

} // namespace
