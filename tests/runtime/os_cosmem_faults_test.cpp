// The fault-injection point: a chosen allocation fails as a real shortage would, and only that one.
#include <gtest/gtest.h>

#include <string>

#include "os_cosmem.h"
#include "os_coslog_fixture.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_faults.h"

#ifdef VTX_FAULT_INJECTION

namespace {

struct Counted
{
    int value = 7;
};

bool FailLine(const char* /*file*/, int line, void* argument)
{
    return line == *static_cast<int*>(argument);
}

} // namespace

TEST(MemFaults, TheNthAllocationFailsWithTheTrackersOwnFailureAndTheCountsStayRight)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    vtxtest::LogFile log(1);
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

#endif
