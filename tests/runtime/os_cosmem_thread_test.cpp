// Per-thread named blocks found again by name: after frees behind the tracker's index, across threads and forks.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os_cosmem.h"

namespace {

// Builds the name the tracker is expected to record, with the thread id in hex: "relay" in thread
// 4660 gives ":relay:1234:".
std::string RecordName(const char* name, pid_t tid)
{
    char text[128];
    std::snprintf(text, sizeof text, ":%s:%llx:", name, (unsigned long long)tid);
    return text;
}

// The placeholder for an unknown block can never equal a record name, since those begin with a
// colon. The text is copied into the returned string before the settings go out of scope.
std::string NameOf(COsMem& mem, const void* block)
{
    OsMemSettings settings{};
    return mem.GetSettings(block, &settings, true) == OS_STS_SUCCESS ? settings.szName : "(untracked)";
}

} // namespace

// A mapping whose path holds a thread block's record name is not that block: only an exact name is.
TEST(MemThreadBlock, MappingWhosePathHoldsTheNameIsNotTheBlock)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    // The path becomes "/tmp/map:lookalike:", the thread id in hex and ":file", so a search for
    // part of a name would hit the mapping first.
    const std::string path = "/tmp/map" + RecordName("lookalike", gettid()) + "file";
    void* mapping =
        mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 4096, 0, 0, OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__);
    ASSERT_NE(mapping, nullptr);
    // Checks the setup: were the record name not inside the mapping's name, the rest of the test
    // would prove nothing.
    ASSERT_NE(NameOf(mem, mapping).find(RecordName("lookalike", gettid())), std::string::npos);
    void* block = mem.ThreadSafeAlloc("lookalike", 10, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, mapping);
    EXPECT_EQ(NameOf(mem, block), RecordName("lookalike", gettid()));
    // Freeing the name frees the block and leaves the mapping to its owner.
    mem.ThreadSafeFree("lookalike", __FILE__, __LINE__);
    OsMemSettings settings{};
    EXPECT_EQ(mem.GetSettings(mapping, &settings, true), OS_STS_SUCCESS);
    mem.Free(mapping, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
    ::unlink(path.c_str());
}

TEST(MemThreadBlock, FoundAgainUntilFreedByAnyRoute)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    // One way to free a block. The lambdas below capture nothing, so they convert to this plain
    // function pointer.
    struct Route
    {
        const char* what;
        void (*free)(COsMem&, void*);
    };
    // The first route frees by address, without the name being mentioned; the second ignores the
    // address. After either, the name must not lead back to the old block.
    const Route routes[] = {
        {"plain free", [](COsMem& m, void* block) { m.Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true); }},
        {"free by name", [](COsMem& m, void*) { m.ThreadSafeFree("relay", __FILE__, __LINE__); }},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.what);
        auto* block = static_cast<char*>(mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(NameOf(mem, block), RecordName("relay", gettid()));
        // Five bytes, with the terminator. The nonzero first byte is what gives the zero check on
        // the next block its meaning.
        std::memcpy(block, "kept", 5);
        EXPECT_EQ(mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__), block);
        route.free(mem, block);
        // A fresh, zeroed block under the same name, whatever address the heap hands out.
        auto* again = static_cast<char*>(mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(NameOf(mem, again), RecordName("relay", gettid()));
        EXPECT_EQ(again[0], '\0');
        // Leaves no block under the name, so the second route starts like the first.
        mem.ThreadSafeFree("relay", __FILE__, __LINE__);
    }
}

TEST(MemThreadBlock, ManyShortThreadsNeverGetAFreedBlock)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    // Enough ended threads, and blocks freed behind the index, to make it drop entries on its own.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        // One slot for each thread. No two threads write the same string and the vector is not
        // resized while they run, so no lock is needed.
        std::vector<std::string> failures(50);
        for (size_t at = 0; at < failures.size(); ++at)
            threads.emplace_back([&mem, &failures, at] {
                // "a" stays allocated when its thread ends and is left to the sweep after the
                // joins; "b" is freed by address in the thread itself.
                for (const char* name : {"a", "b"}) {
                    void* block = mem.ThreadSafeAlloc(name, 64, __FILE__, __LINE__);
                    // The system may give a new thread the id of an ended one. A stale entry would
                    // then return a block that is untracked or bears another name.
                    if (NameOf(mem, block) != RecordName(name, gettid()))
                        failures[at] = NameOf(mem, block);
                    if (mem.ThreadSafeAlloc(name, 64, __FILE__, __LINE__) != block)
                        failures[at] = "moved";
                    if (name[0] == 'b')
                        mem.Free(block, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (const std::string& failure : failures)
            EXPECT_EQ(failure, "");
        // All 50 threads have been joined, so their "a" blocks belong to ended threads and are
        // freed here.
        mem.ThreadSafeFree(nullptr, __FILE__, __LINE__);
    }
    void* mine = mem.ThreadSafeAlloc("a", 64, __FILE__, __LINE__);
    EXPECT_EQ(NameOf(mem, mine), RecordName("a", gettid()));
    mem.ThreadSafeFree("a", __FILE__, __LINE__);
}

TEST(MemThreadBlock, ForkedChildGetsItsOwnBlock)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    auto* parent = static_cast<char*>(mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__));
    ASSERT_NE(parent, nullptr);
    std::memcpy(parent, "parent", 7);
    // The child starts with a copy of the parent's memory, index included, but its thread id is
    // new, so the inherited entry must not match.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* own = static_cast<char*>(mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__));
        // The null test comes first because the later terms read the block. Asking twice shows the
        // child's block is found again too.
        const bool fresh = own != nullptr && own != parent && own[0] == '\0' &&
                           NameOf(mem, own) == RecordName("relay", gettid()) &&
                           mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__) == own;
        // A failed expectation in the child would not reach the parent's test result, so the
        // verdict goes out as the exit status.
        _exit(fresh ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mem.ThreadSafeAlloc("relay", 100, __FILE__, __LINE__), parent);
    EXPECT_STREQ(parent, "parent");
    mem.ThreadSafeFree("relay", __FILE__, __LINE__);
}
