// Byte-range locks and whole-file reads and writes between threads and processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "os_cosfile_fixture.h"
#include "os_costhread.h"

namespace {

using vtxfiletest::ReadAll;
using vtxfiletest::WriteAll;

class FileLock : public vtxfiletest::FileTest
{
protected:
    // A second process that holds {0, 1} through an object opened with the given access until told to go.
    pid_t HoldInChild(const std::string& path, EOSFILEACCESS access, int (&toChild)[2])
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(toChild) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            COsFile file;
            char byte = file.Open(path.c_str(), OS_FILEOPEN_EXISTING, access, OS_FILESHARE_READWRITE) == 0 &&
                                file.Lock(0, 1, 0) == 0
                            ? 'y'
                            : 'n';
            (void)!write(ready[1], &byte, 1);
            (void)!read(toChild[0], &byte, 1);
            _exit(0);
        }
        char byte = 0;
        close(ready[1]);
        if (read(ready[0], &byte, 1) != 1 || byte != 'y')
            ADD_FAILURE() << "the child could not lock";
        close(ready[0]);
        return child;
    }
    static void Release(pid_t child, int (&toChild)[2])
    {
        (void)!write(toChild[1], "x", 1);
        int status = 0;
        waitpid(child, &status, 0);
        close(toChild[0]);
        close(toChild[1]);
    }
};

TEST_F(FileLock, SlotsAreCountedOncePerRangeAndRunOut)
{
    const std::string path = Path("slots");
    WriteAll(path, "x");
    COsFile file;
    ASSERT_EQ(file.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    for (uint64_t offset = 0; offset < 64; ++offset)
        ASSERT_EQ(file.Lock(offset * 2, 1, 0), OS_STS_SUCCESS) << offset;
    EXPECT_EQ(file.Lock(0, 1, 0), OS_STS_SUCCESS); // held already: no second slot
    EXPECT_EQ(file.Lock(500, 1, 0), OS_STS_FAIL);
    EXPECT_EQ(file.Lock(1, 0, 0), OS_STS_FAIL);
    EXPECT_EQ(file.Unlock(0, 1), OS_STS_SUCCESS);
    EXPECT_EQ(file.Lock(500, 1, 0), OS_STS_SUCCESS);
    EXPECT_EQ(file.Unlock(900, 1), OS_STS_SUCCESS); // not held: left alone
    file.Close();
    EXPECT_EQ(file.Lock(0, 1, 0), OS_STS_FAIL);
    EXPECT_EQ(file.Unlock(0, 1), OS_STS_FAIL);
}

TEST_F(FileLock, ReadersShareAndAWriterExcludes)
{
    const std::string path = Path("shared");
    WriteAll(path, "content");
    int toChild[2];
    const pid_t reader = HoldInChild(path, OS_FILEACCESS_READ, toChild);
    ASSERT_GT(reader, 0);
    COsFile mine;
    ASSERT_EQ(mine.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    EXPECT_EQ(mine.Lock(0, 1, 0), OS_STS_SUCCESS); // two read locks
    mine.Unlock(0, 1);
    size_t length = 0;
    char buffer[32];
    EXPECT_EQ(COsFile::ReadFile(path.c_str(), buffer, true, sizeof buffer, &length, 0), OS_STS_SUCCESS);
    Release(reader, toChild);

    const pid_t writer = HoldInChild(path, OS_FILEACCESS_READWRITE, toChild);
    ASSERT_GT(writer, 0);
    EXPECT_EQ(mine.Lock(0, 1, 0), OS_STS_BUSY);
    EXPECT_EQ(mine.TestLock(0, 1), OS_STS_BUSY);
    // The time-out is waited for, and expiry reports busy.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mine.Lock(0, 1, 150), OS_STS_BUSY);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(COsFile::ReadFile(path.c_str(), buffer, true, sizeof buffer, &length, 0), OS_STS_BUSY);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "new", true, false, 0), OS_STS_BUSY);
    Release(writer, toChild);
    EXPECT_EQ(mine.TestLock(0, 1), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(path), "content");
}

TEST_F(FileLock, ADeadHolderLeavesNoLockBehind)
{
    const std::string path = Path("dead");
    WriteAll(path, "content");
    int toChild[2];
    const pid_t holder = HoldInChild(path, OS_FILEACCESS_READWRITE, toChild);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "new", true, false, 0), OS_STS_BUSY);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(toChild[0]);
    close(toChild[1]);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "new", true, false, 0), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(path), "new");
}

TEST_F(FileLock, WholeFileReadsIntoNewAndCallerBuffers)
{
    const std::string empty = Path("empty");
    WriteAll(empty, "");
    char* content = nullptr;
    size_t length = 99;
    ASSERT_EQ(COsFile::ReadFile(empty.c_str(), &content, true, 0, &length, 100), OS_STS_SUCCESS);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(content[0], '\0');
    g_posmem->Free(content, __FILE__, __LINE__);
    // With the caller's buffer an empty file allocates nothing.
    char own[8] = "xxxxxxx";
    ASSERT_EQ(COsFile::ReadFile(empty.c_str(), own, true, sizeof own, &length, 100), OS_STS_SUCCESS);
    EXPECT_EQ(own[0], '\0');

    const std::string hundred = Path("hundred");
    WriteAll(hundred, std::string(100, 'h'));
    char ten[10];
    ASSERT_EQ(COsFile::ReadFile(hundred.c_str(), ten, true, sizeof ten, &length, -1), OS_STS_SUCCESS);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(std::string(ten), std::string(9, 'h'));
    EXPECT_EQ(COsFile::ReadFile(Path("missing").c_str(), &content, true, 0, &length, 100), OS_STS_FILE_NOTFOUND);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(COsFile::ReadFile(nullptr, &content, true, 0, &length, 100), OS_STS_FAIL);
}

TEST_F(FileLock, WriteOnlyIfChangedAndAppend)
{
    const std::string path = Path("changed");
    ASSERT_EQ(COsFile::WriteFile(path.c_str(), "same", true, true, 100), OS_STS_SUCCESS);
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old, 0);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "same", true, false, 100, 0, false, OS_FILEREDIRECTION_NORMAL, true),
              OS_STS_SUCCESS);
    struct stat status
    {
    };
    stat(path.c_str(), &status);
    EXPECT_EQ(status.st_mtim.tv_sec, 1000);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "other", true, false, 100, 0, false, OS_FILEREDIRECTION_NORMAL, true),
              OS_STS_UPDATE);
    EXPECT_EQ(ReadAll(path), "other");
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "+tail", true, false, -1, 0, true), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(path), "other+tail");
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "ab\0cd", true, false, 100, 5), OS_STS_SUCCESS);
    EXPECT_EQ(ReadAll(path), std::string("ab\0cd", 5));

    // Devices and pipes take the text as it is; they cannot be positioned or cut.
    EXPECT_EQ(COsFile::WriteFile("/dev/null", "gone", true, false, -1), OS_STS_SUCCESS);
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(COsFile::WriteFile(fifo.c_str(), "piped", true, false, -1), OS_STS_SUCCESS);
    char piped[8] = {};
    EXPECT_EQ(read(reader, piped, sizeof piped - 1), 5);
    EXPECT_STREQ(piped, "piped");
    close(reader);
}

// Writers in this process and in a second one rewrite one file; readers in both never see it empty or mixed.
TEST_F(FileLock, RewritersAndReadersNeverSeeItEmptyOrMixed)
{
    const std::string path = Path("list");
    ASSERT_EQ(COsFile::WriteFile(path.c_str(), std::string(3000, 'a').c_str(), true, false, 1000), OS_STS_SUCCESS);
    // Each writer has its own letter and length, so a torn or mixed read shows.
    const auto text = [](int writer) { return std::string(size_t(3000 + 7919 * writer), char('a' + writer)); };
    const auto good = [&](const char* content, size_t length) {
        if (length == 0)
            return false;
        const int writer = content[0] - 'a';
        return writer >= 0 && writer < 8 && length == text(writer).size() &&
               std::memcmp(content, text(writer).data(), length) == 0;
    };
    const auto work = [&](int first, std::atomic<int>& bad) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, writer = first + i] {
                const std::string mine = text(writer);
                for (int round = 0; round < 150; ++round) {
                    if (COsFile::WriteFile(path.c_str(), mine.c_str(), true, false, 5000) != OS_STS_SUCCESS)
                        ++bad;
                    char* content = nullptr;
                    size_t length = 0;
                    if (COsFile::ReadFile(path.c_str(), &content, true, 0, &length, 5000) != OS_STS_SUCCESS ||
                        !good(content, length))
                        ++bad;
                    g_posmem->Free(content, __FILE__, __LINE__);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    };
    const pid_t child = fork();
    if (child == 0) {
        std::atomic<int> bad{0};
        work(4, bad);
        _exit(bad == 0 ? 0 : 1);
    }
    std::atomic<int> bad{0};
    work(0, bad);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(bad.load(), 0);
}

// Record locks belong to the process: its own hold on {0, 1} does not lock it out of the whole-file helpers,
// while another process's hold does.
TEST_F(FileLock, OwnHoldOnTheFirstByteDoesNotBlockTheHelpers)
{
    const std::string path = Path("held");
    WriteAll(path, "before");
    COsFile holder;
    ASSERT_EQ(holder.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    ASSERT_EQ(holder.Lock(0, 1, 0), OS_STS_SUCCESS);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "after", true, false, 100), OS_STS_SUCCESS);
    char buffer[16];
    size_t length = 0;
    EXPECT_EQ(COsFile::ReadFile(path.c_str(), buffer, true, sizeof buffer, &length, 100), OS_STS_SUCCESS);
    EXPECT_STREQ(buffer, "after");
    holder.Close();

    int toChild[2];
    const pid_t child = HoldInChild(path, OS_FILEACCESS_READWRITE, toChild);
    ASSERT_GT(child, 0);
    EXPECT_EQ(COsFile::WriteFile(path.c_str(), "blocked", true, false, 30), OS_STS_BUSY);
    EXPECT_EQ(COsFile::ReadFile(path.c_str(), buffer, true, sizeof buffer, &length, 30), OS_STS_BUSY);
    Release(child, toChild);
    EXPECT_EQ(ReadAll(path), "after");
}

TEST_F(FileLock, WaitForFileConditions)
{
    const std::string path = Path("awaited");
    char* content = nullptr;
    size_t length = 7;
    EXPECT_EQ(COsFile::WaitForFile(path.c_str(), 200, 20, &content, &length, "empty-or-notfound", 0), OS_STS_SUCCESS);
    EXPECT_EQ(content, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(COsFile::WaitForFile(path.c_str(), 200, 20, &content, &length, ">=", 1), OS_STS_FILE_NOTFOUND);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_EQ(COsFile::WaitForFile(path.c_str(), 200, 20, &content, &length, "~", 1), OS_STS_BADARG);
    EXPECT_EQ(COsFile::WaitForFile(path.c_str(), 0, 20, &content, &length, ">", 1), OS_STS_BADARG);

    COsThread stopping;
    stopping.SetCommand(OS_THREADCMD_STOP, false);
    EXPECT_EQ(COsFile::WaitForFile(path.c_str(), 5000, 20, &content, &length, ">=", 1, &stopping), OS_STS_CANCEL);

    // A short text first, so that the wait goes on until the long one is there.
    ASSERT_EQ(COsFile::WriteFile(path.c_str(), "ab", true, false, 100), OS_STS_SUCCESS);
    std::thread writer([&] { COsFile::WriteFile(path.c_str(), "arrived", true, false, 1000); });
    EXPECT_EQ(COsFile::WaitForFile(path.c_str(), 5000, 10, &content, &length, ">", 3), OS_STS_SUCCESS);
    writer.join();
    ASSERT_NE(content, nullptr);
    EXPECT_STREQ(content, "arrived");
    EXPECT_EQ(length, 7u);
    g_posmem->Free(content, __FILE__, __LINE__);
}

} // namespace
