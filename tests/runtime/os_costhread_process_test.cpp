// Process lookup: finding processes by program, signalling them, start times and the power state.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "os_build.h"
#include "os_costhread.h"
#include "os_test_recorder.h"

namespace {

// Starts real child processes, or puts a program of its own in place of a system one, and compares
// what the static COsThread calls report with what is known about them. Most lookups go through
// FindProcessByName, which fills an array of ids and returns the caller's chosen status when
// nothing matches. The other tests cover ids that must be refused, start times, the command line
// built for the power state, and the rights of this process. Children sleep for 30 seconds or wait
// for input, so they are still alive when they are looked up.
TEST(ThreadProcess, FindByBaseNameOrExactPathAndByUser)
{
    COsThread sleeper;
    COsThread reader;
    ASSERT_EQ(sleeper.Spawn(0x201, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS);
    ASSERT_EQ(reader.Spawn(0x601, "/bin/cat", "/bin/cat", nullptr), OS_STS_SUCCESS);
    uint64_t ids[4] = {};
    // The name is a list separated by '|' and case does not matter: "SLEEP" has to find
    // /bin/sleep.
    ASSERT_EQ(COsThread::FindProcessByName("SLEEP|cat", false, ids, 4, nullptr, true, OS_STS_FILE_NOTFOUND),
              OS_STS_SUCCESS);
    // Either order of the two ids is accepted; the slot after the last match must be 0.
    EXPECT_TRUE((ids[0] == sleeper.SpawnGetProcessId() && ids[1] == reader.SpawnGetProcessId()) ||
                (ids[1] == sleeper.SpawnGetProcessId() && ids[0] == reader.SpawnGetProcessId()));
    EXPECT_EQ(ids[2], 0u);

    // A full path matches only that path.
    EXPECT_EQ(COsThread::FindProcessByName("/bin/sleep", false, ids, 4, nullptr, true, OS_STS_FILE_NOTFOUND),
              OS_STS_SUCCESS);
    EXPECT_EQ(ids[0], sleeper.SpawnGetProcessId());
    EXPECT_EQ(COsThread::FindProcessByName("/usr/local/sleep", false, ids, 4, nullptr, true, OS_STS_FILE_NOTFOUND),
              OS_STS_FILE_NOTFOUND);
    // The slot still held the sleeper's id from the call before, so 0 shows that a failed lookup
    // clears the array.
    EXPECT_EQ(ids[0], 0u);

    // With a user, only that user's processes count; the name is never given to a shell.
    EXPECT_EQ(COsThread::FindProcessByName("sleep", false, nullptr, 0, "root", true, OS_STS_FAIL), OS_STS_SUCCESS);
    EXPECT_EQ(COsThread::FindProcessByName("sleep", false, nullptr, 0, "nobody", true, OS_STS_FAIL), OS_STS_FAIL);
    EXPECT_EQ(COsThread::FindProcessByName("sleep", false, nullptr, 0, "x;touch /tmp/owned", true, OS_STS_FAIL),
              OS_STS_FAIL);
    // A shell would end its command at the ';' and run the touch, which would leave this file
    // behind.
    EXPECT_NE(::access("/tmp/owned", F_OK), 0);
    EXPECT_EQ(COsThread::FindProcessByName("", false, nullptr, 0, nullptr, true, OS_STS_FAIL), OS_STS_FAIL);

    sleeper.SpawnStop(5000);
    reader.SpawnStop(5000);
}

TEST(ThreadProcess, TheCompanysScannerNameFindsTheScannerService)
{
    // The service runs under its own program name; callers may ask for it by the company's name.
    ::mkdir("/tmp/service", 0755);
    // A copy of sleep under the service's file name gives the lookup a live process to find,
    // without the real service.
    const std::string program = "/tmp/service/qescannerservice";
    ASSERT_EQ(std::system(("cp /bin/sleep " + program).c_str()), 0);
    COsThread service;
    ASSERT_EQ(service.Spawn(0x201, program.c_str(), program.c_str(), "30", nullptr), OS_STS_SUCCESS);
    const std::string asked = std::string(OS_BUILD_BRAND_COMPANYPREFIX) + "scanner";
    uint64_t ids[2] = {};
    EXPECT_EQ(COsThread::FindProcessByName(("avahi-browse|" + asked).c_str(), false, ids, 2, nullptr, true,
                                           OS_STS_FILE_NOTFOUND),
              OS_STS_SUCCESS);
    EXPECT_EQ(ids[0], service.SpawnGetProcessId());
    // The other name must also work as the last part of a full path, not just as a bare entry in a
    // list.
    EXPECT_EQ(COsThread::FindProcessByName(("/tmp/service/" + asked).c_str(), false, ids, 2, nullptr, true,
                                           OS_STS_FILE_NOTFOUND),
              OS_STS_SUCCESS);
    EXPECT_EQ(ids[0], service.SpawnGetProcessId());
    service.SpawnStop(5000);
}

TEST(ThreadProcess, KillAndRunningRefuseIdsThatAddressGroups)
{
    // To kill(), 0 means the caller's own process group, -1 every process it may signal, and -2
    // group 2. INT_MAX + 1 is positive as 64 bits but turns negative once cut down to a 32-bit
    // pid, so the range has to be checked before the conversion.
    for (const uint64_t id : {uint64_t{0}, uint64_t(-1), uint64_t(INT_MAX) + 1, uint64_t(-2)}) {
        EXPECT_FALSE(COsThread::KillProcess(id, 0, 0)) << id;
        EXPECT_FALSE(COsThread::IsProcessRunning(id, true, false)) << id;
    }
    EXPECT_TRUE(COsThread::IsProcessRunning(uint64_t(::getpid()), false, false));

    COsThread child;
    ASSERT_EQ(child.Spawn(0x201, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS);
    const uint64_t pid = child.SpawnGetProcessId();
    EXPECT_TRUE(COsThread::KillProcess(pid, 5000, SIGTERM));
    EXPECT_FALSE(COsThread::IsProcessRunning(pid, false, false));
    // The child's end status must outlive both the kill and the check above, because it is
    // collected only here: SIGTERM is 15, so the code is 143.
    EXPECT_EQ(child.SpawnWait(1000), OS_STS_SUCCESS);
    EXPECT_EQ(child.SpawnExitCode(), 128 + SIGTERM);
}

TEST(ThreadProcess, StartTimeOfThisProcessAndOfNone)
{
    // Id 0 asks for this process, and the result is in seconds since the epoch, like time(). With
    // now at 1000000, a start from 999401 to 1000000 passes, so the test program may have been
    // running for just under ten minutes.
    const uint64_t started = COsThread::GetProcessStartTime(0, nullptr);
    const uint64_t now = uint64_t(std::time(nullptr));
    EXPECT_LE(started, now);
    EXPECT_GT(started + 600, now);
    // Starts at 7 so that the 0 below proves the call writes its output even when it finds no
    // process. The test relies on no process having id 999999.
    int32_t unused = 7;
    EXPECT_EQ(COsThread::GetProcessStartTime(999999, &unused), 0u);
    EXPECT_EQ(unused, 0);
}

TEST(ThreadProcess, PowerStateRunsRtcwakeAndReportsItsFailure)
{
    struct Case
    {
        bool hibernate;
        int exitCode;
        EOSSTS expected;
        const char* recorded;
    };
    for (const Case& test :
         {Case{false, 0, OS_STS_SUCCESS, "-m standby -s 30\n"}, Case{true, 1, OS_STS_FAIL, "-m disk -s 30\n"}}) {
        // Installed anew for each case because the exit code differs. In the second case rtcwake
        // ends with 1: the arguments are still recorded, but the call must return OS_STS_FAIL.
        ASSERT_TRUE(vtxtest::InstallRecorder("/usr/sbin/rtcwake", test.exitCode));
        EXPECT_EQ(COsThread::SetPowerState(test.hibernate, 30, false, false), test.expected);
        EXPECT_EQ(vtxtest::ReadRecord("/usr/sbin/rtcwake"), test.recorded);
    }
}

TEST(ThreadProcess, Rights)
{
    EXPECT_EQ(COsThread::IsProcessElevated(), ::geteuid() == 0);
    EXPECT_EQ(COsThread::GetProcessIntegrity(),
              ::geteuid() == 0 ? OS_PROCESSINTEGRITY_HIGH : OS_PROCESSINTEGRITY_MEDIUM);
}

} // namespace
