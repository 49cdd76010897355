// The fault-injection point: a chosen allocation fails as a real shortage would, and only that one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "os_cosmem.h"
#include "os_coslog_fixture.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_faults.h"

#ifdef VTX_FAULT_INJECTION

namespace {

// Checks that an allocation failure made on purpose looks like a true shortage in result, log
// messages and counters, and that it strikes only the chosen allocation. RunFailing makes one
// failing call with a fresh COsMem, log and folder, and ExpectSame compares the record of a real
// failure with that of an injected one. The other tests choose the allocation by count or by a
// filter, and the last one removes a filter while a second thread allocates. The injection
// settings are not tied to one COsMem, so a test must not leave any armed for the next.
struct Counted
{
    int value = 7;
};

// A type whose every creation fails as the heap's would.
struct NoRoom
{
    // As this operator new is noexcept, a null from it makes the new expression skip the
    // constructor and yield null.
    static void* operator new(size_t, const std::nothrow_t&) noexcept { return nullptr; }
    static void operator delete(void* block) noexcept { ::operator delete(block); }
};

// Chooses by line number alone. The argument points to the wanted line and has to stay valid as
// long as the filter is set.
bool FailLine(const char* /*file*/, int line, void* argument)
{
    return line == *static_cast<int*>(argument);
}

// Runs in a folder of its own: each failure leaves the memory map dump in the current folder.
class InFolder
{
public:
    InFolder()
    {
        // The process id and a counter keep the folders apart, as one test makes several in a row.
        m_folder = "/tmp/memfaults" + std::to_string(getpid()) + "_" + std::to_string(s_count++);
        mkdir(m_folder.c_str(), 0777);
        // An empty m_back records that the change of folder did not succeed, so the destructor
        // does not try to go back.
        if (getcwd(m_back, sizeof m_back) == nullptr || chdir(m_folder.c_str()) != 0)
            m_back[0] = '\0';
    }
    ~InFolder()
    {
        // The process leaves the folder before it is deleted, so that it does not stay in a folder
        // that is gone.
        if (m_back[0] != '\0')
            (void)!chdir(m_back);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    static inline int s_count = 0;
    std::string m_folder;
    char m_back[4096] = {};
};

// The message of each line, with numbers and addresses masked: what a failure says, not where it lies in memory.
std::vector<std::string> Messages(const vtxtest::LogFile& log)
{
    std::vector<std::string> messages;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find(" V");
        if (at == std::string::npos || line.find("mem>>>", at) == std::string::npos)
            continue;
        static const std::regex kAddress("0x[0-9a-fA-F]+");
        static const std::regex kNumber("-?[0-9]+");
        // Addresses are masked before plain numbers. In the other order 0x1f would turn into #x#f,
        // and its hexadecimal letters would still differ between runs.
        const std::string text = std::regex_replace(line.substr(at + 4), kAddress, "0x#");
        messages.push_back(std::regex_replace(text, kNumber, "#"));
    }
    return messages;
}

// What a failing call gives in a fresh tracker: its result, its log, and the counters it leaves, as the next
// allocation's line shows them.
struct Failure
{
    bool null = false;
    EOSSTS status = OS_STS_SUCCESS;
    std::vector<std::string> messages;
    std::string after;
};

Failure RunFailing(const std::function<bool(COsMem&, EOSSTS&)>& fail)
{
    const InFolder here;
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    vtxtest::LogFile log(1);
    Failure failure;
    failure.null = fail(mem, failure.status);
    // Both kinds of injection are switched off here, because the allocation that follows has to
    // succeed.
    OsMemFaultFailNth(0);
    OsMemFaultSetFilter(nullptr, nullptr);
    failure.messages = Messages(log);
    // This allocation is a probe: its log line, found by the name next, shows from AC: on the
    // counters that the failure left behind.
    void* const next = mem.Alloc(10, "os_caller.cpp", 99, OS_LOG_FLAG_MEM, true, "next");
    for (const std::string& line : log.Lines()) {
        if (const size_t at = line.find("AC:"); at != std::string::npos && line.find("FN:next") != std::string::npos)
            failure.after = line.substr(at);
    }
    mem.Free(next, __FILE__, __LINE__);
    return failure;
}

void ExpectSame(const Failure& real, const Failure& injected)
{
    // The real failure is also checked by itself, since two calls that both succeeded, or two
    // empty logs, would compare as equal.
    EXPECT_TRUE(real.null);
    EXPECT_EQ(real.null, injected.null);
    EXPECT_EQ(real.status, injected.status);
    EXPECT_FALSE(real.messages.empty());
    EXPECT_EQ(real.messages, injected.messages);
    EXPECT_FALSE(real.after.empty());
    EXPECT_EQ(real.after, injected.after);
}

} // namespace

TEST(MemFaults, AnInjectedFailureIsARealOneInResultLogAndCounts)
{
    std::string folder = "/tmp/memfaults" + std::to_string(getpid());
    mkdir(folder.c_str(), 0777);
    const std::string path = folder + "/window";
    struct Case
    {
        const char* what;
        std::function<bool(COsMem&, EOSSTS&)> real;
        std::function<bool(COsMem&, EOSSTS&)> injected;
    };
    // Each pair passes the same file name and line, so that the messages can match. The real
    // variant asks for something that cannot be had, the injected one for something ordinary.
    const Case cases[] = {
        {"heap block", [](COsMem& mem, EOSSTS&) { return mem.Alloc(SIZE_MAX, "os_caller.cpp", 12) == nullptr; },
         [](COsMem& mem, EOSSTS&) {
             OsMemFaultFailNth(1);
             return mem.Alloc(10, "os_caller.cpp", 12) == nullptr;
         }},
        {"shared pages",
         [](COsMem& mem, EOSSTS&) {
             return mem.Alloc(SIZE_MAX, "os_caller.cpp", 12, OS_LOG_FLAG_MEMSHARED) == nullptr;
         },
         [](COsMem& mem, EOSSTS&) {
             OsMemFaultFailNth(1);
             return mem.Alloc(10, "os_caller.cpp", 12, OS_LOG_FLAG_MEMSHARED) == nullptr;
         }},
        // A window beyond what one mapping may span fails as the mapping does.
        {"file mapping",
         [&](COsMem& mem, EOSSTS& status) {
             // Both variants start without the file, so that each of them has to create it.
             unlink(path.c_str());
             return mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 3ull << 30, 0, 0, OS_SHAREDLOCK_LOCK, 0,
                                    "os_caller.cpp", 12, &status) == nullptr;
         },
         [&](COsMem& mem, EOSSTS& status) {
             unlink(path.c_str());
             OsMemFaultFailNth(1);
             return mem.SharedAlloc(OS_SHAREDALLOC_CREATE, path.c_str(), 4096, 0, 0, OS_SHAREDLOCK_LOCK, 0,
                                    "os_caller.cpp", 12, &status) == nullptr;
         }},
        {"object", [](COsMem&, EOSSTS&) { return OsNewObject<NoRoom>("os_caller.cpp", 12, "NoRoom") == nullptr; },
         [](COsMem&, EOSSTS&) {
             OsMemFaultFailNth(1);
             // The name passed is NoRoom although a Counted is made, because it has to match the
             // real variant's.
             return OsNewObject<Counted>("os_caller.cpp", 12, "NoRoom") == nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two arguments may be evaluated in either order. That does no harm, as each run has
        // its own tracker and ends with the injection off.
        ExpectSame(RunFailing(c.real), RunFailing(c.injected));
    }
    // The failed mapping left its file created, as a real one does.
    struct stat info
    {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

TEST(MemFaults, OnlyTheNthAllocationFails)
{
    const InFolder here;
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    vtxtest::LogFile log(1);
    // The count starts with the next allocation, so the first succeeds and the second fails.
    OsMemFaultFailNth(2);
    void* const first = mem.Alloc(10, "os_caller.cpp", 11, OS_LOG_FLAG_MEM, true, "first");
    void* const second = mem.Alloc(10, "os_caller.cpp", 12, OS_LOG_FLAG_MEM, true, "second");
    void* const third = mem.Alloc(10, "os_caller.cpp", 13, OS_LOG_FLAG_MEM, true, "third");
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    bool failureAtCaller = false;
    for (const std::string& line : log.Lines())
        failureAtCaller |= line.find("os_caller") != std::string::npos && line.find(" 12 ") != std::string::npos &&
                           line.find("mem>>> Error occurred here...") != std::string::npos;
    EXPECT_TRUE(failureAtCaller);
    mem.Free(first, __FILE__, __LINE__);
    mem.Free(third, __FILE__, __LINE__);
    // Both blocks found and released: the failed one left no record behind.
    EXPECT_FALSE(log.Contains("mem>>> Can't find managed item..."));
    void* const after = mem.Alloc(10, __FILE__, __LINE__);
    EXPECT_NE(after, nullptr) << "the count ran out";
    mem.Free(after, __FILE__, __LINE__);
}

TEST(MemFaults, AFilterFailsObjectCreationsAtTheChosenPlace)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    vtxtest::LogFile log(1);
    // The 2 is the distance to the first OS_NEW below. A line added or removed in between would
    // make the filter miss it.
    int line = __LINE__ + 2;
    OsMemFaultSetFilter(&FailLine, &line);
    Counted* failed = OS_NEW(Counted);
    Counted* made = OS_NEW(Counted);
    OsMemFaultSetFilter(nullptr, nullptr);
    EXPECT_EQ(failed, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->value, 7);
    OS_DELETE(made);
    EXPECT_TRUE(log.Contains("mem>>> new failed...Counted"));
}

namespace {

// One round's filter argument: calls shows that the filter has run, and gone is set once its
// removal has returned.
struct Watched
{
    std::atomic<int> calls{0};
    std::atomic<bool> gone{false};
};

// This stands outside Watched because a late call may come with a null argument and would have
// nowhere to count.
std::atomic<int> g_lateCalls{0};

bool CountCall(const char*, int, void* argument)
{
    auto* const watched = static_cast<Watched*>(argument);
    // A call after the removal, or with another filter's argument, could use what its owner has freed.
    if (watched == nullptr || watched->gone.load()) {
        g_lateCalls.fetch_add(1);
        return false;
    }
    watched->calls.fetch_add(1);
    // Yielding keeps the call unfinished for longer, which makes it likelier that the removal
    // meets a call still running.
    std::this_thread::yield();
    return false;
}

} // namespace

TEST(MemFaults, AFilterRemovedWhileOthersAllocateIsNeverCalledAgain)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    std::atomic<bool> stop{false};
    std::thread allocator([&] {
        while (!stop.load()) {
            Counted* made = OS_NEW(Counted);
            OS_DELETE(made);
        }
    });
    // Each round's argument outlives the test, so that a late call is counted and not a crash.
    std::vector<std::unique_ptr<Watched>> rounds;
    for (int round = 0; round < 100000; ++round) {
        // The vector may move its pointers as it grows, but the Watched objects stay where they
        // are, so the filter's argument remains valid.
        Watched* const watched = rounds.emplace_back(std::make_unique<Watched>()).get();
        OsMemFaultSetFilter(&CountCall, watched);
        // Waiting for a first call proves that the other thread is using this round's filter
        // before it is taken away.
        while (watched->calls.load() == 0)
            std::this_thread::yield();
        OsMemFaultSetFilter(nullptr, nullptr);
        // From here on a call with this argument counts as late. The removal above must therefore
        // not return while another thread is still entering the filter.
        watched->gone = true;
    }
    // The thread is stopped and joined before the count is read, so no call can come after the
    // check.
    stop = true;
    allocator.join();
    EXPECT_EQ(g_lateCalls.load(), 0);
}

#endif
