// File-backed shared memory and per-thread blocks.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "os_cosmem.h"
#include "os_coslog_fixture.h"

namespace {

// Each test gets a fresh tracker and a folder of its own. The tracker is a member, so it is built
// before SetUp and destroyed only after the test body has ended.
struct Shared : testing::Test
{
    COsMem mem{OS_MEMMETHOD_GLOBALALLOC, 1};
    std::string folder;
    void SetUp() override
    {
        // The process id keeps parallel runs apart and the test name keeps the tests of one run
        // apart, so file names as plain as "missing" cannot meet.
        folder = "/tmp/shared" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(folder.c_str(), 0777);
    }
    std::string Path(const char* name) const { return folder + "/" + name; }
    // Gives -1 when the path cannot be examined, so a test can tell a file that is gone from an
    // empty one, which gives 0.
    static off_t FileSize(const std::string& path)
    {
        // A variable, not a new type: the word struct is needed because stat is also a function,
        // and the empty braces zero the fields.
        struct stat info
        {
        };
        return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
    }
    static void WriteFile(const std::string& path, const std::string& data)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test maps it.
        std::ofstream(path, std::ios::binary) << data;
    }
};

} // namespace

TEST_F(Shared, OpenOfMissingAndEmptyFiles)
{
    // Starts as success, so the failure read below can only have been written by the call.
    EOSSTS status = OS_STS_SUCCESS;
    EXPECT_EQ(mem.SharedAlloc(OS_SHAREDALLOC_OPEN, Path("missing").c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE,
                              OS_SHAREDFLAG_QUIET, __FILE__, __LINE__, &status),
              nullptr);
    EXPECT_EQ(status, OS_STS_FAIL);
    WriteFile(Path("empty"), "");
    // An existing file of zero bytes leaves nothing to map. It gets a status of its own, so a
    // caller can tell it from a missing file.
    EXPECT_EQ(mem.SharedAlloc(OS_SHAREDALLOC_OPEN, Path("empty").c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE,
                              OS_SHAREDFLAG_QUIET, __FILE__, __LINE__, &status),
              nullptr);
    EXPECT_EQ(status, OS_STS_NODATA);
    // Creating needs both a path and a size: a null path fails here, and a size of 0 fails in the
    // next call.
    EXPECT_EQ(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, nullptr, 10, 0, 0, OS_SHAREDLOCK_NONE, OS_SHAREDFLAG_QUIET,
                              __FILE__, __LINE__, &status),
              nullptr);
    EXPECT_EQ(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, Path("zero").c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE,
                              OS_SHAREDFLAG_QUIET, __FILE__, __LINE__, &status),
              nullptr);
}

TEST_F(Shared, MissingFileWithoutQuietWritesTheSystemDump)
{
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The dump goes to the working folder, so the test moves into its own folder and returns after
    // the call.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // The flags are 0, without OS_SHAREDFLAG_QUIET, and that alone brings the dump. The null
    // status pointer shows that the status is optional.
    EXPECT_EQ(mem.SharedAlloc(OS_SHAREDALLOC_OPEN, Path("missing").c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE, 0, __FILE__,
                              __LINE__, nullptr),
              nullptr);
    (void)!chdir(cwd);
    FILE* listing = popen(("ls " + folder).c_str(), "r");
    char name[256];
    bool found = false;
    // Only the first 12 characters, the length of the prefix, are compared, so neither the rest of
    // the name nor the newline kept by fgets matters. The |= holds an earlier hit.
    while (listing != nullptr && fgets(name, sizeof name, listing) != nullptr)
        found |= std::strncmp(name, "VtxMemCrash_", 12) == 0;
    if (listing != nullptr)
        pclose(listing);
    EXPECT_TRUE(found);
}

TEST_F(Shared, CreateOffsetAndModes)
{
    const std::string path = Path("one");
    // Size 4096 with offset 0 and view 0: a view of 0 takes the whole file, which is why the
    // record below shows a view of 4096.
    auto* block = static_cast<char*>(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 4096, 0, 0,
                                                     OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__, nullptr));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(FileSize(path), 4096);
    OsMemSettings settings{};
    ASSERT_EQ(mem.GetSettings(path.c_str(), &settings, false), OS_STS_SUCCESS);
    EXPECT_EQ(settings.eosmemtype, OS_MEMTYPE_MEMORYMAP);
    EXPECT_EQ(settings.u64View, 4096u);
    std::memcpy(block + 100, "shared", 6);
    // The block is freed before the file is opened again, so the text found at byte 100 below must
    // have come through the file.
    mem.Free(block, __FILE__, __LINE__);

    // Offset 100, view 4,096: mapped from 0 over 4,196 bytes, the pointer at byte 100.
    auto* at = static_cast<char*>(mem.SharedAlloc(OS_SHAREDALLOC_OPEN, path.c_str(), 0, 100, 4096, OS_SHAREDLOCK_NONE,
                                                  0, __FILE__, __LINE__, nullptr));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(std::memcmp(at, "shared", 6), 0);
    // The cast picks the lookup by address. A plain char pointer would choose the overload taking
    // a name, as the call with the path does above.
    ASSERT_EQ(mem.GetSettings(static_cast<const void*>(at), &settings, false), OS_STS_SUCCESS);
    // The record keeps the offset the caller asked for, not the 0 at which the mapping really
    // starts.
    EXPECT_EQ(settings.u64Offset, 100u);
    mem.Free(at, __FILE__, __LINE__);

    // Mode 4 never sizes the file.
    const std::string small = Path("small");
    WriteFile(small, "0123456789");
    // Size 4096 is asked for with a view of 10 on a file of ten bytes. The old content is kept,
    // and the length is still 10 after the free.
    void* appended = mem.SharedAlloc(OS_SHAREDALLOC_OPENORCREATE, small.c_str(), 4096, 0, 10, OS_SHAREDLOCK_NONE, 0,
                                     __FILE__, __LINE__, nullptr);
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(std::memcmp(appended, "0123", 4), 0);
    mem.Free(appended, __FILE__, __LINE__);
    EXPECT_EQ(FileSize(small), 10);
}

TEST_F(Shared, ReadOnlyOpenChangesNeitherOwnerNorRights)
{
    const std::string path = Path("private");
    WriteFile(path, "data");
    // Set explicitly, because the mode of a newly written file depends on the umask of the run.
    chmod(path.c_str(), 0600);
    void* view = mem.SharedAlloc(OS_SHAREDALLOC_OPEN, path.c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE, OS_SHAREDFLAG_READONLY,
                                 __FILE__, __LINE__, nullptr);
    ASSERT_NE(view, nullptr);
    mem.Free(view, __FILE__, __LINE__);
    struct stat info
    {
    };
    stat(path.c_str(), &info);
    // The mask drops the file type bits of st_mode and leaves the nine permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    void* shared =
        mem.SharedAlloc(OS_SHAREDALLOC_OPEN, path.c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__, nullptr);
    ASSERT_NE(shared, nullptr);
    mem.Free(shared, __FILE__, __LINE__);
    stat(path.c_str(), &info);
    // The same open without the read-only flag widens the rights. The file existed already, so a
    // mode given at opening would have no effect; 0666 must have been set on it.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST_F(Shared, PlantedLinkIsNotWrittenThrough)
{
    const std::string victim = Path("victim");
    WriteFile(victim, "precious");
    const std::string link = Path("link");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Creating sizes the file, so following the link would stretch the victim from 8 bytes to
    // 4096. The call has to fail before that.
    EXPECT_EQ(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, link.c_str(), 4096, 0, 0, OS_SHAREDLOCK_NONE, OS_SHAREDFLAG_QUIET,
                              __FILE__, __LINE__, nullptr),
              nullptr);
    EXPECT_EQ(FileSize(victim), 8);
    // Reading through a link stays allowed.
    void* view = mem.SharedAlloc(OS_SHAREDALLOC_OPEN, link.c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE, OS_SHAREDFLAG_READONLY,
                                 __FILE__, __LINE__, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, "precious", 8), 0);
    mem.Free(view, __FILE__, __LINE__);
}

TEST_F(Shared, TemporaryFileGoesWithTheBlock)
{
    const std::string path = Path("temp");
    // OS_SHAREDFLAG_KEEPFILE is passed on purpose: the file must still vanish with the block, so
    // the temporary mode outranks the flag.
    void* block = mem.SharedAlloc(OS_SHAREDALLOC_CREATETEMP, path.c_str(), 100, 0, 0, OS_SHAREDLOCK_NONE,
                                  OS_SHAREDFLAG_KEEPFILE, __FILE__, __LINE__, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(FileSize(path), 100);
    mem.Free(block, __FILE__, __LINE__);
    EXPECT_EQ(FileSize(path), -1);
}

TEST_F(Shared, LockByteBetweenProcesses)
{
    const std::string path = Path("locked");
    void* block = mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 4096, 0, 0, OS_SHAREDLOCK_NONE, 0, __FILE__,
                                  __LINE__, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mem.SharedTestLock(block, __FILE__, __LINE__), OS_STS_UNLOCKED);
    EXPECT_EQ(mem.SharedLock(block, __FILE__, __LINE__), OS_STS_LOCKED);
    // Locking again from the same holder succeeds and does not block.
    EXPECT_EQ(mem.SharedLock(block, __FILE__, __LINE__), OS_STS_LOCKED);
    // Runs a second process that tries the lock and returns what it got. The child opens the file
    // through a tracker of its own, so its block is not the one inherited from the parent.
    const auto childSees = [&] {
        const pid_t child = fork();
        if (child == 0) {
            COsMem other(OS_MEMMETHOD_GLOBALALLOC, 1);
            void* mine = other.SharedAlloc(OS_SHAREDALLOC_OPEN, path.c_str(), 0, 0, 0, OS_SHAREDLOCK_NONE,
                                           OS_SHAREDFLAG_QUIET, __FILE__, __LINE__, nullptr);
            // The result travels as the exit status, which has only 8 bits; 99 stands for a failed
            // open. _exit skips the destructors and exit handlers copied from the parent.
            _exit(mine == nullptr ? 99 : other.SharedLock(mine, __FILE__, __LINE__));
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal gives -1 rather than a lock status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // While the parent holds the lock, the child's SharedLock returns at once with the unlocked
    // status, meaning it did not get it. Waiting instead would hang the test in waitpid.
    EXPECT_EQ(childSees(), OS_STS_UNLOCKED);
    EXPECT_EQ(mem.SharedUnlock(block, __FILE__, __LINE__), OS_STS_UNLOCKED);
    EXPECT_EQ(childSees(), OS_STS_LOCKED);
    int local = 0;
    // An address the tracker does not know cannot be locked and reports unlocked.
    EXPECT_EQ(mem.SharedLock(&local, __FILE__, __LINE__), OS_STS_UNLOCKED);
    mem.Free(block, __FILE__, __LINE__);
}

TEST_F(Shared, RemapMovesTheWindowAndCutsTheFile)
{
    const std::string path = Path("big");
    auto* block = static_cast<uint8_t*>(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 200000, 0, 4096,
                                                        OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__, nullptr));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    // 100000 is no multiple of the page size (24 * 4096 + 1696), so the window has to start lower
    // and the pointer be moved up. From here on only the returned pointer is valid.
    auto* moved = static_cast<uint8_t*>(mem.SharedRemap(block, 100000, 1000, __FILE__, __LINE__, true));
    ASSERT_NE(moved, nullptr);
    moved[0] = 0x5A;
    // The last argument is a new size. 70000 is rounded up to the next multiple of 65536, so the
    // file is cut from 200000 to 131072 bytes, while the record keeps 70000.
    auto* cut = static_cast<uint8_t*>(mem.SharedRemap(moved, 65536, 100, __FILE__, __LINE__, true, 70000));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(FileSize(path), 131072);
    OsMemSettings settings{};
    ASSERT_EQ(mem.GetSettings(static_cast<const void*>(cut), &settings, false), OS_STS_SUCCESS);
    EXPECT_EQ(settings.u64Size, 70000u);
    // An offset past the recorded size fails and leaves the window as it was.
    EXPECT_EQ(mem.SharedRemap(cut, 80000, 10, __FILE__, __LINE__, true), nullptr);
    auto* back = static_cast<uint8_t*>(mem.SharedRemap(cut, 0, 10, __FILE__, __LINE__, true));
    ASSERT_NE(back, nullptr);
    // The byte written through the very first window is still there after two moves and the cut.
    EXPECT_EQ(back[0], 1);
    mem.Free(back, __FILE__, __LINE__);
}

TEST_F(Shared, FailedRemapKeepsTheOldWindowUntilFree)
{
    // A sparse file larger than the longest window: mapping all of it must fail.
    const std::string path = Path("huge");
    // 3,221,225,472 bytes. The ull suffix matters, since 3 << 30 does not fit in an int.
    const uint64_t size = 3ull << 30;
    auto* block = static_cast<uint8_t*>(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), size, 0, 4096,
                                                        OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__, nullptr));
    ASSERT_NE(block, nullptr);
    block[10] = 0x42;
    EXPECT_EQ(mem.SharedRemap(block, 0, int64_t(size), __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(block[10], 0x42); // still mapped
    OsMemSettings settings{};
    ASSERT_EQ(mem.GetSettings(static_cast<const void*>(block), &settings, false), OS_STS_SUCCESS);
    // A failed remap must leave the record as untouched as the mapping, because Free relies on the
    // block still being known.
    EXPECT_EQ(settings.u64View, 4096u);
    mem.Free(block, __FILE__, __LINE__);
    EXPECT_EQ(mem.GetSettings(static_cast<const void*>(block), &settings, true), OS_STS_FAIL);
}

TEST_F(Shared, FlushWritesTheWindow)
{
    const std::string path = Path("flushed");
    auto* block = static_cast<char*>(mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 8192, 0, 0,
                                                     OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__, nullptr));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "flushed!", 8);
    EXPECT_EQ(mem.SharedFlush(block), OS_STS_SUCCESS);
    // Read through an ordinary stream, not the mapping, so the check sees what other readers of
    // the file see.
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, 8);
    EXPECT_EQ(std::memcmp(head, "flushed!", 8), 0);
    int local = 0;
    // Flushing an address the tracker does not know counts as success, with nothing to write.
    EXPECT_EQ(mem.SharedFlush(&local), OS_STS_SUCCESS);
    mem.Free(block, __FILE__, __LINE__);
}

TEST_F(Shared, CopyWalksTheSourceInWindows)
{
    const std::string source = Path("source");
    // 5,243,003 bytes: several megabytes, with 123 odd bytes so that the last piece is not a full
    // page.
    std::string data(5 * 1024 * 1024 + 123, '\0');
    // The page number is added to the pattern, so neighbouring pages differ: byte 0 is 0 and byte
    // 4096 is 1. A piece copied to the next page would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 4096);
    WriteFile(source, data);
    const std::string target = Path("target");
    uint8_t* first = nullptr;
    // On success the last argument receives a tracked block that starts with the copied data, and
    // the caller has to free it.
    ASSERT_EQ(mem.SharedCopy(source.c_str(), target.c_str(), false, &first), OS_STS_SUCCESS);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::memcmp(first, data.data(), 16), 0);
    mem.Free(first, __FILE__, __LINE__);
    std::ifstream in(target, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration; the empty braces
    // are the end iterator.
    const std::string copied((std::istreambuf_iterator<char>(in)), {});
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of five megabytes.
    EXPECT_TRUE(copied == data);
    EXPECT_EQ(mem.SharedCopy(Path("nothing").c_str(), target.c_str(), false, nullptr), OS_STS_FAIL);
}

TEST_F(Shared, SharedModeSwitch)
{
    // SetSharedMode returns the mode it replaces, so each call checks the one before it; a new
    // tracker starts undefined.
    EXPECT_EQ(mem.SetSharedMode(OS_SHAREDMODE_MAPFILEALL), OS_SHAREDMODE_UNDEFINED);
    EXPECT_EQ(mem.SetSharedMode(OS_SHAREDMODE_MAPFILEASNEEDED), OS_SHAREDMODE_MAPFILEALL);
    // This variant returns a status instead of the old mode, so the next call is what proves the
    // change.
    EXPECT_EQ(mem.SharedSetMode(OS_SHAREDMODE_MAPPAGEFILEALL, __FILE__, __LINE__), OS_STS_SUCCESS);
    EXPECT_EQ(mem.SetSharedMode(OS_SHAREDMODE_UNDEFINED), OS_SHAREDMODE_MAPPAGEFILEALL);
}

TEST(MemThreadSafe, BlocksGrowPerThreadAndAreFreedByName)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    auto* first = static_cast<char*>(mem.ThreadSafeAlloc("task", 100, __FILE__, __LINE__));
    ASSERT_NE(first, nullptr);
    std::memcpy(first, "kept", 4);
    EXPECT_EQ(mem.ThreadSafeAlloc("task", 100, __FILE__, __LINE__), first);
    // A larger request gives a new block with the old content copied in and frees the old one, so
    // callers must drop the earlier pointer.
    auto* grown = static_cast<char*>(mem.ThreadSafeAlloc("task", 200, __FILE__, __LINE__));
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, first);
    EXPECT_EQ(std::memcmp(grown, "kept", 4), 0);
    OsMemSettings settings{};
    EXPECT_EQ(mem.GetSettings(static_cast<const void*>(first), &settings, true), OS_STS_FAIL);
    void* other = nullptr;
    // The join makes the pointer readable here and also ends the thread, which the nameless free
    // further down depends on.
    std::thread([&] { other = mem.ThreadSafeAlloc("task", 100, __FILE__, __LINE__); }).join();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, grown);
    // A long name keeps the thread id: two threads never share it.
    const std::string longName(300, 'n');
    void* mineLong = mem.ThreadSafeAlloc(longName.c_str(), 10, __FILE__, __LINE__);
    void* theirsLong = nullptr;
    std::thread([&] { theirsLong = mem.ThreadSafeAlloc(longName.c_str(), 10, __FILE__, __LINE__); }).join();
    EXPECT_NE(mineLong, theirsLong);
    // 300 characters are accepted but 600 are refused rather than cut short, as two long names
    // could otherwise become one.
    EXPECT_EQ(mem.ThreadSafeAlloc(std::string(600, 'n').c_str(), 10, __FILE__, __LINE__), nullptr);
    // A colon is refused because the record name uses colons to separate name and thread id.
    EXPECT_EQ(mem.ThreadSafeAlloc("a:b", 10, __FILE__, __LINE__), nullptr);
    // Unlike Alloc, which takes 0 bytes, a named block needs a size, even when the name already
    // has one.
    EXPECT_EQ(mem.ThreadSafeAlloc("task", 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(mem.ThreadSafeAlloc("task", 10, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG), nullptr);
    // Without a name only blocks of ended threads go; with one, that name's blocks of every thread.
    mem.ThreadSafeFree(nullptr, __FILE__, __LINE__);
    EXPECT_EQ(mem.GetSettings(other, &settings, true), OS_STS_FAIL);
    // This block survives the nameless free because its thread, the one running the test, is still
    // alive.
    EXPECT_EQ(mem.GetSettings(static_cast<const void*>(grown), &settings, true), OS_STS_SUCCESS);
    mem.ThreadSafeFree("task", __FILE__, __LINE__);
    EXPECT_EQ(mem.GetSettings(static_cast<const void*>(grown), &settings, true), OS_STS_FAIL);
    // Freeing "task" must leave blocks of other names alone.
    EXPECT_EQ(mem.GetSettings(mineLong, &settings, true), OS_STS_SUCCESS);
    mem.ThreadSafeFree(longName.c_str(), __FILE__, __LINE__);
    EXPECT_EQ(mem.GetSettings(mineLong, &settings, true), OS_STS_FAIL);
}
