// The memory tracker: records, sizes, kinds, host blocks and the table beyond 2,048 blocks.
#include <sys/mman.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "os_cosmem.h"
#include "os_coslog_fixture.h"
#include "runtime/os_cosmem_block.h"

namespace {

// Holds the tracker for one test. Tests declare it first, so it outlives whatever else they
// create.
struct Tracker
{
    COsMem mem{OS_MEMMETHOD_GLOBALALLOC, 1};
    ~Tracker() = default;
};

// Counts calls into the host allocator, so a test can show that it was not used.
int g_hostAllocs = 0;
int g_hostFrees = 0;
void* HostAlloc(uint32_t size)
{
    ++g_hostAllocs;
    return std::malloc(size);
}
void HostFree(void* block)
{
    ++g_hostFrees;
    std::free(block);
}
// Returns an address one past the handle, so a lock that went through this function differs from
// one that handed the handle straight back.
void* HostLock(void* handle)
{
    return static_cast<char*>(handle) + 1;
}
void HostUnlock(void*) {}

} // namespace

TEST(MemTracker, ConstructorSetsAndDestructorClearsTheGlobal)
{
    {
        // The inner scope ends the tracker's life before the second check.
        COsMem mem(OS_MEMMETHOD_MALLOC, 1);
        EXPECT_EQ(g_posmem, &mem);
    }
    EXPECT_EQ(g_posmem, nullptr);
}

TEST(MemTracker, HeapBlockIsZeroedAlignedAndRecordedGrown)
{
    Tracker t;
    auto* block = static_cast<uint8_t*>(t.mem.Alloc(100, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true, "hundred"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    // Reads all 164 bytes, not just the 100 asked for: the extra 64 are part of the block and must
    // be zeroed too.
    for (int i = 0; i < 164; ++i)
        ASSERT_EQ(block[i], 0) << i;
    OsMemSettings settings{};
    ASSERT_EQ(t.mem.GetSettings(static_cast<const void*>(block), &settings, false), OS_STS_SUCCESS);
    EXPECT_EQ(settings.u64Size, 164u);
    EXPECT_EQ(settings.u64View, 164u);
    EXPECT_EQ(settings.eosmemtype, OS_MEMTYPE_GLOBALALLOC);
    EXPECT_EQ(settings.pvAddress, block);
    t.mem.Free(block, __FILE__, __LINE__);
    EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(block), &settings, true), OS_STS_FAIL);
}

TEST(MemTracker, LinesAtTheCallersPlace)
{
    Tracker t; // first: creating the log file may look up the user, which needs a tracker
    vtxtest::LogFile log(1);
    // File and line are passed by hand, so the log lines can be found by a caller name that
    // nothing else uses.
    void* zero = t.mem.Alloc(0, "os_caller.cpp", 77, OS_LOG_FLAG_MEM, true, "empty");
    ASSERT_NE(zero, nullptr);
    OsMemSettings settings{};
    t.mem.GetSettings(static_cast<const void*>(zero), &settings, false);
    // A request of 0 still gets the 64 extra bytes, so the caller receives a real block.
    EXPECT_EQ(settings.u64Size, 64u);
    t.mem.Free(zero, "os_caller.cpp", 78);
    // The first free removed the record, so this address is now unknown: it is logged, and it must
    // not reach the heap a second time.
    t.mem.Free(zero, "os_caller.cpp", 79); // twice
    t.mem.Free(nullptr, "os_caller.cpp", 80);
    EXPECT_TRUE(log.Contains("mem>>> a_sizetBytes is 0..."));
    EXPECT_TRUE(log.Contains("mem>>> Error occurred here (we're going to keep going)..."));
    EXPECT_TRUE(log.Contains("mem>>> Can't find managed item..."));
    EXPECT_TRUE(log.Contains("mem>>> Attempt to free a NULL value..."));
    bool allocLine = false;
    bool freeLine = false;
    for (const auto& line : log.Lines()) {
        if (line.find("os_caller") == std::string::npos)
            continue;
        // All pieces must stand in one line. The space after 64 keeps a size such as 640 from
        // matching.
        allocLine |= line.find("mem>>> g+   AD:") != std::string::npos && line.find("FN:empty") != std::string::npos &&
                     line.find("SZ:64 ") != std::string::npos;
        freeLine |= line.find("mem>>> g-   AD:") != std::string::npos && line.find("SZ:64 ") != std::string::npos;
    }
    EXPECT_TRUE(allocLine);
    EXPECT_TRUE(freeLine);
}

TEST(MemTracker, VirtualBlockIsAPageAndTakesAccess)
{
    Tracker t;
    // OS_LOG_FLAG_MEMSHARED selects page memory rather than the heap, so a request of 1 byte is
    // recorded as a whole page.
    void* block = t.mem.Alloc(1, __FILE__, __LINE__, OS_LOG_FLAG_MEMSHARED);
    ASSERT_NE(block, nullptr);
    OsMemSettings settings{};
    t.mem.GetSettings(static_cast<const void*>(block), &settings, false);
    EXPECT_EQ(settings.eosmemtype, OS_MEMTYPE_VIRTUAL);
    EXPECT_EQ(settings.u64Size, t.mem.GetPageSize());
    EXPECT_EQ(t.mem.SetAccess(block, OS_MEMACCESS_READONLY), OS_STS_SUCCESS);
    EXPECT_EQ(t.mem.SetAccess(block, EOSMEMACCESS(7)), OS_STS_FAIL);
    // Write access must be back before the next line stores a byte; on a read-only page that store
    // would end the process.
    EXPECT_EQ(t.mem.SetAccess(block, OS_MEMACCESS_READWRITE), OS_STS_SUCCESS);
    static_cast<char*>(block)[10] = 1;
    void* heap = t.mem.Alloc(8, __FILE__, __LINE__);
    // Protection works on whole pages, which a heap block may share with its neighbours, so only
    // the virtual block takes it.
    EXPECT_EQ(t.mem.SetAccess(heap, OS_MEMACCESS_READONLY), OS_STS_FAIL);
    int local = 0;
    EXPECT_EQ(t.mem.SetAccess(&local, OS_MEMACCESS_READONLY), OS_STS_FAIL);
    t.mem.Free(heap, __FILE__, __LINE__);
    t.mem.Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEMSHARED);
}

TEST(MemTracker, BeyondTwoThousandBlocksEveryBlockIsRecordedAndFreed)
{
    Tracker t;
    vtxtest::LogFile log(0x80);
    std::vector<void*> blocks;
    for (int i = 0; i < 5000; ++i) {
        blocks.push_back(t.mem.Alloc(16, __FILE__, __LINE__));
        ASSERT_NE(blocks.back(), nullptr);
    }
    OsMemSettings settings{};
    ASSERT_EQ(t.mem.GetSettings(static_cast<const void*>(blocks[4999]), &settings, false), OS_STS_SUCCESS);
    // Slots are given out from 0 upwards, so block number 5000 sits in slot 4999, well past the
    // first 2,048.
    EXPECT_EQ(settings.u32Slot, 4999u);
    for (void* block : blocks)
        t.mem.Free(block, __FILE__, __LINE__);
    // Every free must have found its record, and no growth of the table may have failed.
    EXPECT_FALSE(log.Contains("Can't find managed item"));
    EXPECT_FALSE(log.Contains("memory manager failed to allocate"));
    // Freed records are reused from the lowest.
    void* again = t.mem.Alloc(16, __FILE__, __LINE__);
    t.mem.GetSettings(static_cast<const void*>(again), &settings, false);
    EXPECT_EQ(settings.u32Slot, 0u);
    t.mem.Free(again, __FILE__, __LINE__);
}

TEST(MemTracker, ManyThreadsFreeTenThousandBlocks)
{
    Tracker t;
    constexpr int kBlocks = 10000;
    std::vector<void*> blocks(kBlocks);
    for (auto& block : blocks)
        block = t.mem.Alloc(32, __FILE__, __LINE__);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        // k is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, k] {
            // Thread k takes every eighth block from k on: thread 3 frees 3, 11 and so on up to
            // 9995. The eight sets do not overlap, so each block is freed exactly once.
            for (int i = k; i < kBlocks; i += 8) {
                // Allocating before each free mixes both operations across the threads, so slots
                // are taken and given back at the same time.
                void* fresh = t.mem.Alloc(24, __FILE__, __LINE__);
                t.mem.Free(blocks[size_t(i)], __FILE__, __LINE__);
                t.mem.Free(fresh, __FILE__, __LINE__);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    OsMemSettings settings{};
    for (void* block : blocks)
        ASSERT_EQ(t.mem.GetSettings(static_cast<const void*>(block), &settings, true), OS_STS_FAIL);
    // Nothing is left: the first record is free again, and an empty name finds it.
    EXPECT_EQ(t.mem.GetSettings("", &settings, false), OS_STS_SUCCESS);
    EXPECT_EQ(settings.u32Slot, 0u);
    EXPECT_EQ(settings.pvAddress, nullptr);
}

TEST(MemTracker, SizesThatWouldWrapFail)
{
    Tracker t;
    // Without a configuration the failure's memory map goes to the working folder: keep it out of the tree.
    const std::string folder = "/tmp/wrap" + std::to_string(getpid());
    mkdir(folder.c_str(), 0777);
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    // With the usual 64 bytes added, the sum would wrap to 53 on a 64-bit system, and a tiny block
    // would pass for a huge one.
    EXPECT_EQ(t.mem.Alloc(SIZE_MAX - 10, __FILE__, __LINE__), nullptr);
    // Page memory rounds up instead of adding 64, and that would wrap to 0.
    EXPECT_EQ(t.mem.Alloc(SIZE_MAX - 10, __FILE__, __LINE__, OS_LOG_FLAG_MEMSHARED), nullptr);
    ASSERT_EQ(chdir(cwd), 0);
    bool dumped = false;
    if (DIR* const listing = opendir(folder.c_str())) {
        while (const dirent* const entry = readdir(listing))
            dumped |= std::strncmp(entry->d_name, "VtxMemCrash_", 12) == 0;
        closedir(listing);
    }
    EXPECT_TRUE(dumped);
}

TEST(MemTracker, HostKindWithoutHostFunctionsIsAHeapBlock)
{
    Tracker t;
    void* block = t.mem.Alloc(4000, __FILE__, __LINE__, OS_LOG_FLAG_MEMSHARED | OS_MEMKIND_HOST);
    ASSERT_NE(block, nullptr);
    OsMemSettings settings{};
    // Handed over at once: not listed.
    EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(block), &settings, true), OS_STS_FAIL);
    // Writes every byte asked for, to show that the block really has that size.
    std::memset(block, 1, 4000);
    // With no record to tell the kind of block, the flags given here must name it again.
    t.mem.Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEMSHARED | OS_MEMKIND_HOST); // the system free
}

TEST(MemTracker, HostFunctionsNeedTheSetting)
{
    Tracker t;
    // The set is refused when the free function is missing, as blocks could be taken but not
    // returned.
    EXPECT_EQ(t.mem.RegisterNotOwnerFunctions(HostAlloc, nullptr, HostLock, HostUnlock), OS_STS_FAIL);
    // Without the configuration's ForceUseGlobalAlloc the functions are cleared.
    EXPECT_EQ(t.mem.RegisterNotOwnerFunctions(HostAlloc, HostFree, HostLock, HostUnlock), OS_STS_SUCCESS);
    char handle[4];
    // The handle comes back unchanged. HostLock would have returned the address after it, so it
    // was not called.
    EXPECT_EQ(t.mem.Lock(handle), handle);
    EXPECT_EQ(t.mem.Lock(nullptr), nullptr);
    void* block = t.mem.Alloc(10, __FILE__, __LINE__, OS_LOG_FLAG_MEM | OS_MEMKIND_HOST);
    // Still zero: the block came from elsewhere although host memory was asked for.
    EXPECT_EQ(g_hostAllocs, 0);
    t.mem.Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEM | OS_MEMKIND_HOST);
    void* foreign = std::malloc(5);
    t.mem.FreeNotOwner(foreign, __FILE__, __LINE__);
}

TEST(MemTracker, ExternalBlocksAreRecordedOnly)
{
    Tracker t;
    // Static storage, so Free may only drop the record; handing this address to the heap would be
    // an error.
    static char external[100];
    ASSERT_EQ(t.mem.AddExternal(external, sizeof external), OS_STS_SUCCESS);
    OsMemSettings settings{};
    ASSERT_EQ(t.mem.GetSettings(static_cast<const void*>(external), &settings, false), OS_STS_SUCCESS);
    EXPECT_EQ(settings.eosmemtype, OS_MEMTYPE_EXTERNAL);
    // Exactly 100: the memory already exists, so the 64 bytes added to heap blocks do not apply.
    EXPECT_EQ(settings.u64Size, 100u);
    t.mem.Free(external, __FILE__, __LINE__);
    EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(external), &settings, true), OS_STS_FAIL);
}

TEST(MemTracker, SmallServices)
{
    Tracker t;
    OsMemList list{};
    EXPECT_EQ(t.mem.GetFreeContiguousList(&list), OS_STS_SUCCESS);
    EXPECT_EQ(list.u32Count, 1u);
    // One entry of 1,073,741,824 bytes, which is 1 GiB.
    EXPECT_EQ(list.au64Size[0], 0x40000000u);
    EXPECT_EQ(t.mem.GetFreeContiguousList(nullptr), OS_STS_FAIL);
    EXPECT_EQ(t.mem.ReserveVirtualMemory(0), nullptr);
    void* token = t.mem.ReserveVirtualMemory(1 << 20);
    ASSERT_NE(token, nullptr);
    t.mem.ReleaseVirtualMemory(token);
    EXPECT_EQ(t.mem.Validate(__FILE__, __LINE__), 1);
    EXPECT_EQ(t.mem.ReportimageSize(), 32768);
    EXPECT_EQ(t.mem.GetPageSize(), size_t(sysconf(_SC_PAGESIZE)));
}

TEST(MemTracker, DumpListsHeldBlocks)
{
    Tracker t; // first: creating the log file may look up the user, which needs a tracker
    vtxtest::LogFile log(1);
    void* block = t.mem.Alloc(10, __FILE__, __LINE__);
    // Called while the block is still held, since a freed one would be missing from the list. A
    // null argument is accepted.
    t.mem.Dump(nullptr);
    t.mem.Free(block, __FILE__, __LINE__);
    EXPECT_TRUE(log.Contains("mem>>> OsMemDump begin..."));
    EXPECT_TRUE(log.Contains("mem>>> 0000  globalalloc "));
    EXPECT_TRUE(log.Contains("mem>>> OsMemDump end..."));
}

TEST(MemTracker, DumpSystemWritesTheMemoryMap)
{
    Tracker t;
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    // With this mask a new file asking for 0666 would get 0644, so the rights checked below show
    // that they are set explicitly. The old mask is put back right after.
    const mode_t mask = umask(022);
    t.mem.DumpSystem("VtxMemCrash.txt");
    umask(mask);
    (void)!chdir(cwd);
    bool found = false;
    FILE* listing = popen("ls /tmp", "r");
    char name[256];
    while (listing != nullptr && fgets(name, sizeof name, listing) != nullptr) {
        if (std::strncmp(name, "VtxMemCrash_", 12) == 0) {
            std::string path = std::string("/tmp/") + name;
            // Drops the newline that fgets leaves at the end of the name.
            path.pop_back();
            FILE* dump = fopen(path.c_str(), "r");
            char first[256] = {};
            struct stat info
            {
            };
            // Dumps of other processes may lie in the same folder, so the first line must contain
            // this process id. A null file is ruled out before it is read.
            found = dump != nullptr && fgets(first, sizeof first, dump) != nullptr &&
                    std::strstr(first, std::to_string(getpid()).c_str()) != nullptr && stat(path.c_str(), &info) == 0 &&
                    (info.st_mode & 0777) == 0666;
            if (dump != nullptr)
                fclose(dump);
        }
    }
    if (listing != nullptr)
        pclose(listing);
    EXPECT_TRUE(found);
}

TEST(MemTracker, ScopedBlockIsFreedOnEveryPath)
{
    Tracker t;
    void* seen = nullptr;
    {
        // The macro takes only a size, yet the block shows up in this tracker, which its
        // constructor made the global one.
        OsMemBlock block = OS_MEM_BLOCK(50);
        ASSERT_TRUE(block);
        // The address is kept outside the scope, to be looked up once the block object is gone.
        seen = block.Get();
        OsMemSettings settings{};
        EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(seen), &settings, false), OS_STS_SUCCESS);
    }
    OsMemSettings settings{};
    EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(seen), &settings, true), OS_STS_FAIL);
    OsMemBlock kept = OS_MEM_BLOCK(8);
    // Release passes ownership to the caller: the block stays recorded until OS_MEM_FREE, and the
    // destructor of kept no longer frees it.
    void* handed = kept.Release();
    EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(handed), &settings, false), OS_STS_SUCCESS);
    OS_MEM_FREE(handed);
    EXPECT_EQ(t.mem.GetSettings(static_cast<const void*>(handed), &settings, true), OS_STS_FAIL);
}
