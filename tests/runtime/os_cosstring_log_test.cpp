// What refused calls of the strings, the list and the ring buffer write to the program log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os_coslnk.h"
#include "os_coslog_fixture.h"
#include "os_cosmem.h"
#include "os_cosringbuffer.h"
#include "os_cosstring.h"

namespace {

// The first two tests make calls that must be refused while a LogFile is open, then search the
// lines it collected. HasLine wants the module name and the text in one and the same line, so a
// message logged by another module does not count. It matches substrings and stops at the first
// hit, so it says nothing about how often a line was written. The third test reads no log and asks
// COsMem about a copy before and after its release.
bool HasLine(const vtxtest::LogFile& log, const std::string& module, const std::string& kindAndText)
{
    for (const std::string& line : log.Lines())
        if (line.find(module) != std::string::npos && line.find(kindAndText) != std::string::npos)
            return true;
    return false;
}

TEST(StringLog, RefusedCallsLogOneLineEach)
{
    vtxtest::LogFile log(1);
    char target[4] = "xy";
    // Four characters and the terminator need five bytes. The target has four, so it must stay
    // "xy", and adding "zz" below needs five as well.
    COsString::SStrCpy(target, 4, "abcd");
    COsString::SStrCat(target, 4, "zz");
    EXPECT_STREQ(target, "xy");
    // The log shows the format, not the finished text: "<%s>" inside the log's own angle brackets
    // gives <<%s>>.
    EXPECT_EQ(COsString::SStrPrintf(target, 4, "<%s>", "long"), -1);
    COsString::SStrCpy(nullptr, 4, "abcd");
    const char unterminated[3] = {'q', 'r', 's'};
    EXPECT_EQ(COsString::SStrLen(unterminated, 3), -1);
    char small[3];
    COsString::SStrTrim(small, sizeof small, "  abc ");

    EXPECT_TRUE(HasLine(log, "os_cosstring", "VA SStrCpy failed...<abcd>"));
    EXPECT_TRUE(HasLine(log, "os_cosstring", "VA SStrCat failed...<zz>"));
    EXPECT_TRUE(HasLine(log, "os_cosstring", "VA SStrPrintf failed...<<%s>>"));
    EXPECT_TRUE(HasLine(log, "os_cosstring", "VA SStrCpy failed...(nil) 4 "));
    EXPECT_TRUE(HasLine(log, "os_cosstring", "VA SStrLen failed...<             qrs>"));
    EXPECT_TRUE(HasLine(log, "os_cosstring", "VA SStrTrim failed...<  abc >"));
}

TEST(StringLog, ListAndRingFailuresAreLogged)
{
    vtxtest::LogFile log(1);
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    {
        COsLnk list(0, 4, nullptr);
        // The null first argument appears in the log as the empty <>, followed by the file and
        // line passed here.
        EXPECT_EQ(list.GetFirstAndLock(nullptr, "file", 1, true, true), nullptr);
        COsLnk good(8, 4, nullptr);
        EXPECT_EQ(good.GetFirstAndLock(__func__, __FILE__, __LINE__, false, true), nullptr);
    }
    EXPECT_TRUE(HasLine(log, "os_coslnk", "VA size is == 0, or chunk is < 32, or we didn't get a compare function..."));
    EXPECT_TRUE(HasLine(log, "os_coslnk", "VE null argument...<> <file> 1"));
    EXPECT_TRUE(HasLine(log, "os_coslnk", "VE somebody forgot to lock...<"));

    COsRingBuffer writer;
    COsRingBuffer second;
    ASSERT_EQ(writer.Create("/tmp/ring-log.shm", true, 64), OS_STS_SUCCESS);
    EXPECT_EQ(second.Connect("/tmp/ring-log.shm", true), OS_STS_FAIL);
    char byte = 0;
    // This object was created as the writer, so reading through it must fail.
    EXPECT_EQ(writer.Read(&byte, 0, 1, nullptr, nullptr), OS_STS_FAIL);
    EXPECT_TRUE(HasLine(log, "os_cosringbuffer", "VE writer process is already in use"));
    EXPECT_TRUE(HasLine(log, "os_cosringbuffer", "VE memory not created/connected OR not setup as reader"));
}

TEST(StringLog, TrackedDuplicatesGoBackToTheTracker)
{
    COsMem mem(OS_MEMMETHOD_GLOBALALLOC, 1);
    // With false as the last argument the copy is known to COsMem, so it goes back through
    // mem.Free and not std::free.
    char* copy = COsString::StrDuplicate("tracked", __FILE__, __LINE__, 2, 0, false);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "tracked");
    OsMemSettings settings{};
    EXPECT_EQ(mem.GetSettings(static_cast<const void*>(copy), &settings, true), OS_STS_SUCCESS);
    mem.Free(copy, __FILE__, __LINE__);
    // The freed pointer serves only as an address to look up; its bytes are not read.
    EXPECT_NE(mem.GetSettings(static_cast<const void*>(copy), &settings, true), OS_STS_SUCCESS);

    int32_t count = 0;
    char** words = nullptr;
    ASSERT_EQ(COsString::StrParseCommandLine("a b", &count, &words), OS_STS_SUCCESS);
    COsString::StrParseCommandLineFree(&words);
}

} // namespace
