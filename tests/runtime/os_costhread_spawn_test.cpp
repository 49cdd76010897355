// Child processes: piped and detached starts, reading lines, cancelling, writing, waiting, stopping and exit
// codes, respawns without leaked descriptors, and the terminal stand-in.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os_costhread.h"
#include "os_test_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr int32_t kPiped = OS_SPAWNFLAGS_STDIO | 0x201;

int OpenDescriptors()
{
    int count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(folder);
    return count - 1; // the folder's own
}

std::string WriteScript(const std::string& name, const std::string& body, mode_t mode = 0755)
{
    const std::string path = "/tmp/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
}

std::string Line(COsThread& child, uint32_t timeoutMs, EOSSTS* status = nullptr)
{
    char buffer[256];
    size_t read = 0;
    const EOSSTS got = child.SpawnReadLine(buffer, sizeof buffer, &read, timeoutMs);
    if (status != nullptr)
        *status = got;
    return got == OS_STS_SUCCESS ? std::string(buffer, read) : std::string();
}

TEST(ThreadSpawn, LinesArriveWholeAndTheRestIsKept)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(kPiped, "/bin/sh", "/bin/sh", "-c",
                          "printf 'a\\nb\\n'; sleep 0.2; printf 'sp'; sleep 0.2; "
                          "printf 'lit\\ntail'",
                          nullptr),
              OS_STS_SUCCESS);
    EXPECT_EQ(Line(child, 5000), "a\n");
    EXPECT_EQ(Line(child, 5000), "b\n");
    EXPECT_EQ(Line(child, 5000), "split\n");
    // "tail" has no line feed: it stays buffered, and the end of the output ends the read.
    EOSSTS status = OS_STS_SUCCESS;
    EXPECT_EQ(Line(child, OS_WAIT_FOREVER, &status), "");
    EXPECT_EQ(status, OS_STS_PROCESSEXITED);
    EXPECT_EQ(child.SpawnWait(5000), OS_STS_SUCCESS);
    EXPECT_EQ(child.SpawnExitCode(), 0);
}

TEST(ThreadSpawn, LongLineNeedsABiggerBufferAndStaysBuffered)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(kPiped, "/bin/sh", "/bin/sh", "-c", "printf '%0300d\\n' 7", nullptr), OS_STS_SUCCESS);
    char small[100];
    size_t read = 0;
    for (int i = 0; i < 50; ++i) {
        const EOSSTS status = child.SpawnReadLine(small, sizeof small, &read, 5000);
        if (status == OS_STS_FAIL)
            break;
        ASSERT_EQ(status, OS_STS_TIMEOUT); // only while the line is incomplete
    }
    EXPECT_EQ(child.SpawnReadLine(small, sizeof small, &read, 0), OS_STS_FAIL);
    char big[400];
    ASSERT_EQ(child.SpawnReadLine(big, sizeof big, &read, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(read, 301u);
    EXPECT_EQ(big[299], '7');
}

TEST(ThreadSpawn, CancelEndsPendingAndLaterReads)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(kPiped, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS);
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(50));
        child.SpawnReadCancel();
    });
    char buffer[64];
    size_t read = 0;
    EXPECT_EQ(child.SpawnReadLine(buffer, sizeof buffer, &read, OS_WAIT_FOREVER), OS_STS_CANCEL);
    canceller.join();
    EXPECT_EQ(child.SpawnRead(buffer, sizeof buffer, &read, OS_WAIT_FOREVER), OS_STS_CANCEL);
    EXPECT_EQ(child.SpawnReadLine(buffer, sizeof buffer, &read, 0), OS_STS_CANCEL);

    // SIGTERM first: the child ends at once, long before the time-out.
    const auto begun = Clock::now();
    EXPECT_EQ(child.SpawnStop(10000), OS_STS_SUCCESS);
    EXPECT_LT(Clock::now() - begun, milliseconds(2000));
    EXPECT_EQ(child.SpawnExitCode(), 128 + SIGTERM);
    EXPECT_FALSE(child.SpawnIsRunning());
    EXPECT_EQ(child.SpawnProcessId(false), 0u);
}

TEST(ThreadSpawn, WriteReportsTheTrueCountAndAClosedPipe)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(kPiped, "/bin/sh", "/bin/sh", "-c", "read line; echo \"got $line\"", nullptr),
              OS_STS_SUCCESS);
    size_t written = 0;
    EXPECT_EQ(child.SpawnWrite("hello\n", 6, &written, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(Line(child, 5000), "got hello\n");
    ASSERT_EQ(child.SpawnWait(5000), OS_STS_SUCCESS);
    // The reader is gone: no SIGPIPE ends this process, and the write says so.
    const std::string block(100000, 'x');
    EXPECT_EQ(child.SpawnWrite(block.data(), block.size(), &written, 1000), OS_STS_CANCEL);

    COsThread plain;
    EXPECT_EQ(plain.SpawnWrite("x", 1, &written, 0), OS_STS_FAIL);
    EXPECT_EQ(plain.SpawnRead(&written, 1, &written, 0), OS_STS_FAIL);
}

TEST(ThreadSpawn, ExitCodesOfQuickAndSignalledChildrenSurviveTheirChecks)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(0x201, "/bin/sh", "/bin/sh", "-c", "exit 3", nullptr), OS_STS_SUCCESS);
    const uint64_t pid = child.SpawnGetProcessId();
    for (int i = 0; i < 2000 && COsThread::IsProcessRunning(pid, false, false); ++i)
        ::usleep(5'000);
    // The looks above did not reap it, so its code is still there.
    EXPECT_TRUE(COsThread::IsProcessRunning(pid, true, false));
    EXPECT_FALSE(COsThread::IsProcessRunning(pid, false, false));
    EXPECT_EQ(child.SpawnWait(1000), OS_STS_SUCCESS);
    EXPECT_EQ(child.SpawnExitCode(), 3);

    ASSERT_EQ(child.Spawn(0x201, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(child.Spawn(0x201, "/bin/true", "/bin/true", nullptr), OS_STS_FAIL); // one child at a time
    EXPECT_TRUE(COsThread::KillProcess(child.SpawnGetProcessId(), 0, SIGKILL));
    EXPECT_EQ(child.SpawnWait(5000), OS_STS_SUCCESS);
    EXPECT_EQ(child.SpawnExitCode(), 128 + SIGKILL);
}

TEST(ThreadSpawn, WaitWakesWhenTheChildEnds)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(0x201, "/bin/sleep", "/bin/sleep", "0.35", nullptr), OS_STS_SUCCESS);
    const auto begun = Clock::now();
    EXPECT_EQ(child.SpawnWait(0), OS_STS_TIMEOUT);
    EXPECT_EQ(child.SpawnWait(10000), OS_STS_SUCCESS);
    // It waited for the end; how soon it woke is measured in the benchmarks, not here.
    const auto took = Clock::now() - begun;
    EXPECT_GE(took, milliseconds(340));
    EXPECT_LT(took, milliseconds(5000));
}

TEST(ThreadSpawn, ProgramChecksAndArguments)
{
    COsThread child;
    EXPECT_EQ(child.Spawn(0x201, "", "x", nullptr), OS_STS_FAIL);
    EXPECT_EQ(child.Spawn(0x201, "/bin/true", nullptr), OS_STS_FAIL);
    EXPECT_EQ(child.Spawn(0x201, "/tmp/missing", "/tmp/missing", nullptr), OS_STS_FAIL);

    // No permission bits at all: refused, and the mode is left as it was. Write-only: refused.
    const std::string bare = WriteScript("bare", "exit 4", 0000);
    EXPECT_EQ(child.Spawn(0x201, bare.c_str(), bare.c_str(), nullptr), OS_STS_FAIL);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(bare.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0u);
    const std::string writeOnly = WriteScript("writeonly", "exit 0", 0200);
    EXPECT_EQ(child.Spawn(0x201, writeOnly.c_str(), writeOnly.c_str(), nullptr), OS_STS_FAIL);

    // Every argument reaches the child, the sixteenth and later too.
    ASSERT_EQ(child.Spawn(kPiped, "/bin/sh", "/bin/sh", "-c", "echo $# $20", "sh", "1", "2", "3", "4", "5", "6", "7",
                          "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", nullptr),
              OS_STS_SUCCESS);
    EXPECT_EQ(Line(child, 5000), "20 20\n");
    child.SpawnWait(5000);
}

TEST(ThreadSpawn, LibrarySearchIsSetOnlyForTheChild)
{
    const std::string longValue(3000, 'L');
    ::setenv("LD_LIBRARY_PATH", longValue.c_str(), 1);
    const std::string script = WriteScript("showpath", "echo \"$LD_LIBRARY_PATH\"");
    COsThread child;
    ASSERT_EQ(child.Spawn(kPiped | OS_SPAWNFLAGS_ALTSEARCH, script.c_str(), script.c_str(), nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(Line(child, 5000), "/tmp\n");
    EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), longValue);
    child.SpawnWait(5000);
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST(ThreadSpawn, HundredRespawnsLeakNoDescriptorAndChildrenInheritNone)
{
    COsThread child;
    ASSERT_EQ(child.Spawn(kPiped, "/bin/true", "/bin/true", nullptr), OS_STS_SUCCESS);
    child.SpawnWait(5000);
    const int before = OpenDescriptors();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(child.Spawn(kPiped, "/bin/true", "/bin/true", nullptr), OS_STS_SUCCESS) << i;
        if (i % 10 == 0)
            child.SpawnReadCancel();
        ASSERT_EQ(child.SpawnWait(5000), OS_STS_SUCCESS);
    }
    EXPECT_EQ(OpenDescriptors(), before);

    // Whatever the child holds beyond its standard three was handed on by our host on purpose (no close-on-exec);
    // none of our pipes is among them.
    ASSERT_EQ(child.Spawn(kPiped, "/bin/sh", "/bin/sh", "-c", "ls /proc/$$/fd", nullptr), OS_STS_SUCCESS);
    int listed = 0;
    for (std::string line; !(line = Line(child, 5000)).empty(); ++listed) {
        const int fd = std::atoi(line.c_str());
        if (fd <= 2)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) == 0) << "descriptor " << fd << " leaked";
    }
    EXPECT_GE(listed, 3);
    child.SpawnWait(5000);
}

TEST(ThreadSpawn, DetachedChildIsKnownByItsIdAndCanBeStopped)
{
    COsThread child;
    const std::string marker = "/tmp/detached.fds";
    const std::string script = WriteScript("detached", "ls -l /proc/$$/fd > " + marker + ".tmp; mv " + marker +
                                                           ".tmp " + marker + "; exec sleep 30");
    // A descriptor of ours that any direct child would inherit.
    const int inheritable = ::open("/tmp/leak-marker", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(inheritable, 0);
    ASSERT_EQ(child.Spawn(0x209, script.c_str(), script.c_str(), nullptr), OS_STS_SUCCESS);
    const uint64_t pid = child.SpawnGetProcessId();
    ASSERT_NE(pid, 0u);
    EXPECT_NE(pid, uint64_t(::getpid()));
    for (int i = 0; i < 2000 && ::access(marker.c_str(), F_OK) != 0; ++i)
        ::usleep(5'000);
    // Not our child, and it counts as running as long as its /proc entry is that process.
    EXPECT_TRUE(child.SpawnIsRunning());
    EXPECT_EQ(child.SpawnProcessId(false), pid);
    // It inherited nothing of ours: no marker, no pipe; its standard descriptors lead to /dev/null.
    std::ifstream fds(marker);
    int nulls = 0;
    for (std::string line; std::getline(fds, line);) {
        EXPECT_EQ(line.find("leak-marker"), std::string::npos) << line;
        EXPECT_EQ(line.find("pipe:"), std::string::npos) << line;
        nulls += line.find(" -> /dev/null") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(nulls, 3);
    ::close(inheritable);
    EXPECT_EQ(child.SpawnWait(100), OS_STS_TIMEOUT);
    EXPECT_EQ(child.SpawnStop(5000), OS_STS_SUCCESS);
    EXPECT_FALSE(child.SpawnIsRunning());
    EXPECT_EQ(child.SpawnGetProcessId(), 0u);

    // A program that cannot be executed is a failure, not a start with an unknown id.
    const std::string garbage = "/tmp/garbage";
    std::ofstream(garbage) << "\x7f"
                              "ELFnot really";
    ::chmod(garbage.c_str(), 0755);
    EXPECT_EQ(child.Spawn(0x209, garbage.c_str(), garbage.c_str(), nullptr), OS_STS_FAIL);
}

TEST(ThreadSpawn, DetachedStartsWhileOtherThreadsAllocateAndPrint)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    FILE* sink = std::fopen("/tmp/busy.log", "w");
    for (int t = 0; t < 4; ++t)
        busy.emplace_back([&] {
            while (!stop.load()) {
                std::vector<char> block(size_t(std::rand() % 4096 + 1));
                std::fprintf(sink, "%zu %s\n", block.size(), std::getenv("HOME"));
                std::fflush(sink);
            }
        });
    for (int i = 0; i < 20; ++i) {
        COsThread child;
        ASSERT_EQ(child.Spawn(0x209, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS) << i;
        EXPECT_TRUE(child.SpawnIsRunning()) << i;
        EXPECT_EQ(child.SpawnStop(5000), OS_STS_SUCCESS);
    }
    stop = true;
    for (std::thread& thread : busy)
        thread.join();
    std::fclose(sink);
}

TEST(ThreadSpawn, TerminalRunsTheProgramBehindMinusX)
{
    ASSERT_TRUE(vtxtest::InstallRecorder("/usr/bin/gnome-terminal"));
    COsThread child;
    ASSERT_EQ(child.Spawn(0x201 | OS_SPAWNFLAGS_TERMINAL, "tool", "tool", "one", "two", nullptr), OS_STS_SUCCESS);
    EXPECT_EQ(child.SpawnWait(5000), OS_STS_SUCCESS);
    EXPECT_EQ(vtxtest::ReadRecord("/usr/bin/gnome-terminal"), "-x ./tool one two\n");
}

} // namespace

// A child started on one thread and stopped from another, as a browser's thread starts it and the monitor's stop
// ends it: the stopping thread finds what the start wrote once it sees the child's id (the thread sanitizer tells).
TEST(ThreadSpawn, AChildStartedOnOneThreadIsStoppedFromAnother)
{
    for (const int32_t flags : {kPiped, 0x209}) {
        COsThread child;
        std::thread starter(
            [&] { EXPECT_EQ(child.Spawn(flags, "/bin/sleep", "/bin/sleep", "30", nullptr), OS_STS_SUCCESS) << flags; });
        for (int i = 0; i < 2000 && child.SpawnGetProcessId() == 0; ++i)
            ::usleep(1'000);
        ::usleep(100'000); // no join yet: the start's writes must be seen through the id alone
        EXPECT_TRUE(child.SpawnIsRunning()) << flags;
        EXPECT_EQ(child.SpawnStop(5000), OS_STS_SUCCESS) << flags;
        EXPECT_FALSE(child.SpawnIsRunning()) << flags;
        starter.join();
    }
}
