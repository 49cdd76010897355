// Bounded copy, append and printing: nothing is written past a size, and a refused call leaves the target.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "os_cosstring.h"

namespace {

// Checks the bounded string functions by giving each a size just large enough and one just too
// small, then comparing the whole target. Copies and appends are all or nothing: a refused call
// leaves the old text, which is why targets start with known content. The print functions differ,
// as they write what fits and report the cut in their result. The last tests turn text into
// numbers, and numbers, pointers and status codes into text.
TEST(StringCopy, CopiesOnlyWhatFitsWithItsNul)
{
    char target[8] = "keep";
    COsString::SStrCpy(target, 4, "abc");
    EXPECT_STREQ(target, "abc");
    COsString::SStrCpy(target, 4, "abcd");
    EXPECT_STREQ(target, "abc");
    COsString::SStrCpy(target, 4, target); // same pointer: nothing happens
    EXPECT_STREQ(target, "abc");
    COsString::SStrCpy(nullptr, 4, "x");
    COsString::SStrCpy(target, 0, "x");
    COsString::SStrCpy(target, 4, nullptr);
    EXPECT_STREQ(target, "abc");
}

TEST(StringCopy, AppendIsAllOrNothing)
{
    char target[8] = "abc";
    // "abcde" needs 6 bytes with its NUL, so a size of 5 is refused and a size of 6 is enough.
    COsString::SStrCat(target, 5, "de");
    EXPECT_STREQ(target, "abc");
    COsString::SStrCat(target, 6, "de");
    EXPECT_STREQ(target, "abcde");
    // A target with no NUL within its size is never extended.
    char full[4] = {'w', 'x', 'y', 'z'};
    // Even an empty source is refused, because there is no NUL to append at. The check compares
    // bytes, since this array is not a string.
    COsString::SStrCat(full, 4, "");
    EXPECT_EQ(std::memcmp(full, "wxyz", 4), 0);
}

TEST(StringCopy, CountedCopyFollowsTheStandardRule)
{
    char target[8];
    // The filler shows which bytes a call wrote, including NULs that a string comparison would not
    // see.
    std::memset(target, '#', sizeof target);
    COsString::SStrNcpy(target, 8, "2024", 2);
    EXPECT_EQ(std::memcmp(target, "20######", 8), 0); // exactly two characters and no NUL

    std::memset(target, '#', sizeof target);
    COsString::SStrNcpy(target, 8, "ab", 5);
    EXPECT_EQ(std::memcmp(target, "ab\0\0\0###", 8), 0); // NUL padding up to the count

    // A count beyond the size with a short source pads only up to the size.
    std::memset(target, '#', sizeof target);
    // The pad stops at 4, the size, and not at the count of 100. The two characters and a NUL fit,
    // so the call is accepted.
    COsString::SStrNcpy(target, 4, "ab", 100);
    EXPECT_EQ(std::memcmp(target, "ab\0\0####", 8), 0);

    // Neither the count nor the source fits: refused.
    std::memset(target, '#', sizeof target);
    // A count equal to the size does not fit, although the four characters alone would.
    COsString::SStrNcpy(target, 4, "abcdef", 4);
    EXPECT_EQ(target[0], '#');
    COsString::SStrNcpy(target, 4, "ab", 0);
    EXPECT_EQ(target[0], '#');
}

// The room needed is the old length, the smaller of count and source length, and 1 for the NUL.
// The first call needs 2 + 3 + 1 = 6 of 8, and the last needs 5 + 2 + 1, exactly 8.
TEST(StringCopy, CountedAppend)
{
    char target[8] = "ab";
    COsString::SStrNcat(target, 8, "cdefgh", 3);
    EXPECT_STREQ(target, "abcde");
    COsString::SStrNcat(target, 8, "xyz", 0); // a count of 0 appends nothing, and is no error
    EXPECT_STREQ(target, "abcde");
    COsString::SStrNcat(target, 8, "xyz", 3); // 5 + 3 does not fit 8
    EXPECT_STREQ(target, "abcde");
    COsString::SStrNcat(target, 8, "xy", 5); // the whole short source fits
    EXPECT_STREQ(target, "abcdexy");
}

// Sizes and counts are in wchar_t, so an array of 6 is passed as 6 and not as its sizeof, which
// would allow writes past the end.
TEST(StringCopy, WideFormsCountWideCharacters)
{
    wchar_t target[6] = L"ab";
    COsString::SWcsCat(target, 6, L"cde");
    EXPECT_STREQ(target, L"abcde");
    // The five characters and the NUL already fill the array.
    COsString::SWcsCat(target, 6, L"f");
    EXPECT_STREQ(target, L"abcde");
    COsString::SWcsCpy(target, 3, L"xyz");
    EXPECT_STREQ(target, L"abcde");
    COsString::SWcsCpy(target, 4, L"xyz");
    EXPECT_STREQ(target, L"xyz");
    COsString::SWcsNcat(target, 6, L"q", 0); // the wide append refuses a count of 0
    EXPECT_STREQ(target, L"xyz");
    // 3 + 2 + 1 = 6 fits exactly, with the count cutting the source to "qr".
    COsString::SWcsNcat(target, 6, L"qrs", 2);
    EXPECT_STREQ(target, L"xyzqr");
    wchar_t counted[4] = {L'#', L'#', L'#', L'#'};
    COsString::SWcsNcpy(counted, 4, L"2024", 2);
    EXPECT_EQ(counted[0], L'2');
    EXPECT_EQ(counted[1], L'0');
    EXPECT_EQ(counted[2], L'#');
}

// Sizes are bytes, not characters: the accented letter takes two, so the text with its "!" and NUL
// uses 5 of 6. Two more marks would need 7.
TEST(StringCopy, MultibyteNamesAreTheNarrowFunctions)
{
    char target[6] = "";
    COsString::SMbsCpy(target, 6, "h\xC3\xA9");
    COsString::SMbsCat(target, 6, "!");
    EXPECT_STREQ(target, "h\xC3\xA9!");
    COsString::SMbsCat(target, 6, "!!");
    EXPECT_STREQ(target, "h\xC3\xA9!");
}

TEST(StringPrint, PrintfCutsAndReportsMinusOne)
{
    char target[8];
    // Unlike a refused copy, a cut print changes the target: it holds the first size - 1
    // characters and a NUL, and -1 is the sign that text is missing.
    EXPECT_EQ(COsString::SStrPrintf(target, 5, "%s", "hello"), -1);
    EXPECT_STREQ(target, "hell");
    EXPECT_EQ(COsString::SStrPrintf(target, 6, "%s", "hello"), 5);
    EXPECT_STREQ(target, "hello");
    EXPECT_EQ(COsString::SMbsPrintf(target, 3, "%d", 1234), -1);
    EXPECT_STREQ(target, "12");
    // With no place for even a NUL, the result is the same -1 as for a cut.
    EXPECT_EQ(COsString::SStrPrintf(nullptr, 5, "%d", 1), -1);
    EXPECT_EQ(COsString::SStrPrintf(target, 0, "%d", 1), -1);
}

// Turns a plain argument list into the va_list that the tested function takes. The numbers in
// OS_PRINTF are the positions of the format and of the first argument after it, so they must
// follow any change of the parameters.
OS_PRINTF(3, 4) int32_t Vprint(char* target, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Kept in a variable because va_end must run before the return.
    const int32_t result = COsString::SStrVprintf(target, size, format, args);
    va_end(args);
    return result;
}

OS_PRINTF(1, 2) int32_t Vcount(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int32_t result = COsString::StrVcprintf(format, args);
    va_end(args);
    return result;
}

// The same cut that makes SStrPrintf return -1 gives 5 here, the length the whole text needs. A
// caller finds the cut by comparing the result with the size.
TEST(StringPrint, VprintfGivesTheUncutLength)
{
    char target[8];
    EXPECT_EQ(Vprint(target, 5, "%s", "hello"), 5);
    EXPECT_STREQ(target, "hell");
    EXPECT_EQ(Vcount("%s-%d", "abc", 42), 6);
    EXPECT_EQ(Vcount(nullptr), -1);
}

// The result counts the old text too: 3 + 2 = 5, then 5 + 4 = 9, which with the NUL fills the 10
// bytes. After that nothing fits, and the text stays.
TEST(StringPrint, CatfGivesTheNewTotalLength)
{
    char target[10] = "abc";
    EXPECT_EQ(COsString::SStrCatf(target, sizeof target, "%d", 12), 5);
    EXPECT_STREQ(target, "abc12");
    EXPECT_EQ(COsString::SStrCatf(target, sizeof target, "%s", "wxyz"), 9);
    EXPECT_EQ(COsString::SStrCatf(target, sizeof target, "%s", "more"), -1);
    EXPECT_STREQ(target, "abc12wxyz");
}

TEST(StringPrint, WidePrintf)
{
    wchar_t target[6];
    EXPECT_EQ(COsString::SWcsPrintf(target, 6, L"%ls", L"hello"), 5);
    EXPECT_STREQ(target, L"hello");
    EXPECT_EQ(COsString::SWcsPrintf(target, 6, L"%ls", L"hello!"), -1);
    EXPECT_STREQ(target, L"hello"); // the first size-1 characters and a NUL
}

// Reading stops at the first character that is not a hexadecimal digit, and no digits give 0. Too
// many digits push the highest ones out: nine digits leave the last eight in 32 bits.
TEST(StringNumbers, HexadecimalReading)
{
    struct Case
    {
        const char* text;
        uint32_t value;
    } const cases[] = {{"0x1fG", 0x1F}, {"G1", 0}, {"", 0}, {"0x", 0}, {"0XAbC", 0xABC}, {"123456789", 0x23456789}};
    for (const Case& c : cases)
        EXPECT_EQ(COsString::StrToFastHex(c.text), c.value) << c.text;
    EXPECT_EQ(COsString::StrToFastHex64("0xFFFFFFFFFFFFFFFF1"), 0xFFFFFFFFFFFFFFF1u);
    EXPECT_EQ(COsString::StrToFastHexIntPtr("dead"), uintptr_t(0xdead));
    // The second argument limits the number of digits read. A "0x" before them is not counted, so
    // "0x12345" with 3 gives 0x123.
    EXPECT_EQ(COsString::StrToHex("12345", 2), 0x12u);
    EXPECT_EQ(COsString::StrToHex("0x12345", 3), 0x123u);
    EXPECT_EQ(COsString::StrToHex("12345", 0), 0u);
    EXPECT_EQ(COsString::StrToHexIntPtr("ff", 8), uintptr_t(0xff));
}

TEST(StringNumbers, NumbersAndPointersAsText)
{
    char target[24];
    // Base 16 shows the 32 bits of the value, without a sign, while base 10 below prints a minus.
    EXPECT_STREQ(COsString::SStrFromNum(-1, target, sizeof target, 16), "ffffffff");
    EXPECT_STREQ(COsString::SStrFromNum(-42, target, sizeof target, 10), "-42");
    // Base 8 yields this marker and not the digit 7.
    EXPECT_STREQ(COsString::SStrFromNum(7, target, sizeof target, 8), "@@@");
    // The magnitude of INT64_MIN does not fit an int64_t, so simply negating the value would
    // overflow.
    EXPECT_STREQ(COsString::SStrFromNum64(INT64_MIN, target, sizeof target, 10), "-9223372036854775808");
    EXPECT_STREQ(COsString::SStrFromNum64(-1, target, sizeof target, 16), "ffffffffffffffff");
    EXPECT_STREQ(COsString::SMbsFromNum(255, target, sizeof target, 16), "ff");
    EXPECT_EQ(COsString::SStrFromNum(1, nullptr, 4, 10), nullptr);
    EXPECT_EQ(COsString::SStrFromNum(1, target, 0, 10), nullptr);
    EXPECT_STREQ(COsString::SStrFromNum(12345, target, 4, 10), "123"); // cut, never past the size

    // 16 digits with leading zeros, and a NUL, need 17 bytes. One byte less gives 0 and an empty
    // string, not a cut address that could be taken for a real one.
    EXPECT_EQ(COsString::PtrToStr(target, 17, reinterpret_cast<void*>(0x1F)), 16);
    EXPECT_STREQ(target, "000000000000001f");
    EXPECT_EQ(COsString::PtrToStr(target, 16, reinterpret_cast<void*>(0x1F)), 0);
    EXPECT_STREQ(target, "");
}

TEST(StringNumbers, StatusNames)
{
    EXPECT_STREQ(COsString::StrFromOsSts(OS_STS_SUCCESS), "OS_STS_SUCCESS");
    EXPECT_STREQ(COsString::StrFromOsSts(OS_STS_FILE_INUSE), "OS_STS_FILE_INUSE");
    EXPECT_STREQ(COsString::StrFromOsSts(OS_STS_CALLBACK_STOP), "OS_STS_CALLBACK_STOP");
    // Values without a name are given with their number, negative ones included.
    EXPECT_STREQ(COsString::StrFromOsSts(EOSSTS(20)), "unrecognized error...20");
    EXPECT_STREQ(COsString::StrFromOsSts(EOSSTS(-3)), "unrecognized error...-3");
}

TEST(StringNumbers, PlaceholdersDoNothing)
{
    char text[4] = "abc";
    COsString::StrConvertCToPascal(text, sizeof text);
    COsString::StrConvertPascalToC(text, sizeof text);
    EXPECT_STREQ(text, "abc");
}

} // namespace
