// Search, comparison, tokenising and length tests of text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "os_cosstring.h"

namespace {

// Offset of a match, or -1.
long At(const char* text, const char* found)
{
    // An offset into the text is never negative, so -1 cannot be mistaken for a match. The
    // subtraction needs found to point into text.
    return found == nullptr ? -1 : found - text;
}

TEST(StringSearch, NstrFindsTheTrueFirstMatchWithinTheCount)
{
    struct Case
    {
        const char* text;
        const char* needle;
        // The whole match must lie within this many characters: "abc" in "xxabc" ends at 5, so a
        // count of 4 finds nothing and a count of 5 gives offset 2.
        size_t count;
        bool ignoreCase;
        long at;
    } const cases[] = {
        {"aab", "ab", 3, false, 1}, // the partial match 'a' must not hide the real one
        {"aaab", "aab", 4, false, 1},  {"xxabc", "abc", 4, false, -1}, // the only match ends beyond the count
        {"xxabc", "abc", 5, false, 2}, {"xxABC", "abc", 5, true, 2},   {"xxABC", "abc", 5, false, -1},
        {"ab", "abc", 10, false, -1},  {"", "", 1, false, 0}, // an empty needle is found only in an empty text
        {"a", "", 1, false, -1},       {"", "", 0, false, -1},
    };
    // The inputs are streamed into the message because all rows share one line number, and a
    // failure could not be told apart otherwise.
    for (const Case& c : cases)
        EXPECT_EQ(At(c.text, COsString::StrNstr(c.text, c.needle, c.count, c.ignoreCase)), c.at)
            << c.text << " / " << c.needle << " / " << c.count;
    // The cast picks the const char overload; a bare nullptr would fit the writable one just as
    // well.
    EXPECT_EQ(COsString::StrNstr(static_cast<const char*>(nullptr), "a", 3, false), nullptr);
    EXPECT_EQ(COsString::StrNstr("a", nullptr, 3, false), nullptr);
}

TEST(StringSearch, IstrIgnoresCase)
{
    struct Case
    {
        const char* text;
        const char* needle;
        long at;
    } const cases[] = {{"aAb", "AB", 1},   {"aaab", "AAB", 1}, {"Hello World", "WORLD", 6},
                       {"abc", "abd", -1}, {"", "", 0},        {"x", "", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(At(c.text, COsString::StrIstr(c.text, c.needle)), c.at) << c.text << " / " << c.needle;
    // An array and not a literal, because the test writes through the returned pointer.
    char writable[] = "xyzABC";
    char* found = COsString::StrIstr(writable, "abc");
    ASSERT_NE(found, nullptr);
    *found = 'q'; // the char overload hands back a writable pointer into the text
    EXPECT_STREQ(writable, "xyzqBC");
}

TEST(StringSearch, PrefixesAndSuffixes)
{
    EXPECT_TRUE(COsString::StrStartsWith("device.so", "dev", false));
    EXPECT_FALSE(COsString::StrStartsWith("device.so", "DEV", false));
    EXPECT_TRUE(COsString::StrStartsWith("device.so", "DEV", true));
    // The text is shorter than the prefix, so the comparison must stop at its end and report no
    // match.
    EXPECT_FALSE(COsString::StrStartsWith("de", "dev", false));
    EXPECT_TRUE(COsString::StrEndsWith("device.SO", ".so", true));
    EXPECT_FALSE(COsString::StrEndsWith("device.SO", ".so", false));
    EXPECT_FALSE(COsString::StrEndsWith("so", "x.so", false));
    EXPECT_TRUE(COsString::WcsEndsWith(L"file.TXT", L".txt", true));
    EXPECT_FALSE(COsString::WcsEndsWith(L"file.TXT", L".txt", false));
    // An empty prefix or suffix matches only an empty text.
    for (const char* text : {"", "a", "ab"}) {
        EXPECT_EQ(COsString::StrStartsWith(text, "", false), text[0] == '\0') << text;
        EXPECT_EQ(COsString::StrEndsWith(text, "", true), text[0] == '\0') << text;
    }
    EXPECT_TRUE(COsString::WcsEndsWith(L"", L"", false));
    EXPECT_FALSE(COsString::WcsEndsWith(L"ab", L"", false));
    EXPECT_FALSE(COsString::StrStartsWith(nullptr, "a", false));
    EXPECT_FALSE(COsString::StrEndsWith("a", nullptr, false));
}

TEST(StringSearch, WildcardPatterns)
{
    struct Case
    {
        const char* pattern;
        const char* text;
        bool ignoreCase;
        // Zero means a match. When the text runs out first, the result is the pattern character
        // still waiting: "abc*" against "ab" gives 'c'. A differing character gives 1 in these
        // rows.
        int32_t result;
    } const cases[] = {
        {"*.TXT", "a.txt", true, 0}, {"A*", "abc", true, 0},     {"A*", "abc", false, 1},
        {"a?c", "abd", false, 1},    {"abc*", "ab", false, 'c'}, {"a*b*c", "axxbyyc", false, 0},
        {"a*c", "abcbc", false, 0},  {"*", "", false, 0},        {"", "", false, 0},
        {"?", "", false, '?'},       {"*x*", "abc", false, 'x'}, {"log.*", "log.20240101", false, 0},
    };
    // The row "a*c" against "abcbc" needs the star to try again: stopping at the first 'c' would
    // leave "bc" unmatched, and only the last 'c' ends the text.
    for (const Case& c : cases)
        EXPECT_EQ(COsString::StrWildCmp(c.pattern, c.text, c.ignoreCase), c.result) << c.pattern << " / " << c.text;
    EXPECT_NE(COsString::StrWildCmp(nullptr, "a", false), 0);
    EXPECT_NE(COsString::StrWildCmp("*", nullptr, false), 0);
}

TEST(StringSearch, CaseInsensitiveComparisons)
{
    EXPECT_EQ(COsString::StrIcmpLocale("Hello", "hELLO"), 0);
    EXPECT_LT(COsString::StrIcmpLocale("abc", "abd"), 0);
    EXPECT_GT(COsString::StrIcmpLocale("abd", "ABC"), 0);
    // Non-ASCII texts go through their wide forms and still order.
    EXPECT_NE(COsString::StrIcmpLocale("caf\xC3\xA9", "cafe"), 0);
    EXPECT_EQ(COsString::StrIcmpLocale("caf\xC3\xA9", "caf\xC3\xA9"), 0);
    EXPECT_EQ(COsString::WcsIcmpLocale(L"ABC", L"abc"), 0);
    // Ignoring case puts a before B. By plain character codes 'B' (66) would come before 'a' (97).
    EXPECT_LT(COsString::WcsIcmpLocale(L"a", L"B"), 0);
    // A missing text is never equal to a present one.
    EXPECT_NE(COsString::StrIcmpLocale(nullptr, "a"), 0);
    EXPECT_NE(COsString::WcsIcmpLocale(L"a", nullptr), 0);
}

TEST(StringSearch, Tokenisers)
{
    char text[] = "a,b;;c";
    // The state carries the place in the text from call to call: the first call passes the text,
    // the later ones pass null and continue from here.
    char* state = nullptr;
    std::string words;
    for (char* word = COsString::SStrTok(text, ",;", &state); word != nullptr;
         word = COsString::SStrTok(nullptr, ",;", &state))
        words += std::string(word) + "|";
    // The two separators in ";;" count as one gap, so no empty word appears between b and c.
    EXPECT_EQ(words, "a|b|c|");
    EXPECT_EQ(COsString::SStrTok(text, nullptr, &state), nullptr);
    EXPECT_EQ(COsString::SStrTok(text, ",", nullptr), nullptr);
    char* fresh = nullptr;
    EXPECT_EQ(COsString::SStrTok(nullptr, ",", &fresh), nullptr); // a walk never started

    wchar_t wide[] = L"x y";
    wchar_t* wideState = nullptr;
    EXPECT_STREQ(COsString::SWcsTok(wide, L" ", &wideState), L"x");
    EXPECT_STREQ(COsString::SWcsTok(nullptr, L" ", &wideState), L"y");
    // After the last word the walk reports its end with null.
    EXPECT_EQ(COsString::SWcsTok(nullptr, L" ", &wideState), nullptr);
}

TEST(StringSearch, LengthsAndTests)
{
    const char four[4] = {'a', 'b', 'c', 'd'};
    // All four bytes are letters. With no terminator inside the count there is no length to give,
    // so the result is -1 and not 4.
    EXPECT_EQ(COsString::SStrLen(four, 4), -1);
    // The count is a limit and not the size of the text: the literal has four bytes, and the
    // search ends at its terminator.
    EXPECT_EQ(COsString::SStrLen("abc", 8), 3);
    EXPECT_EQ(COsString::SStrLen(nullptr, 8), -1);
    // A short unterminated buffer is not read past its count, also for the log line (the sanitizer watches).
    const char two[2] = {'x', 'y'};
    EXPECT_EQ(COsString::SStrLen(two, 2), -1);

    // Characters are counted, not bytes: the six bytes here hold five characters, and the four
    // bytes on the next line hold one.
    EXPECT_EQ(COsString::SUtf8Len("h\xC3\xA9llo"), 5u);
    EXPECT_EQ(COsString::SUtf8Len("\xF0\x9F\x98\x80"), 1u);
    EXPECT_EQ(COsString::SUtf8Len(""), 0u);
    // A lead byte without its continuation makes the whole text count as 0. An empty text gives 0
    // as well, so the result alone cannot tell the two apart.
    EXPECT_EQ(COsString::SUtf8Len("bad\xC3"), 0u);
    EXPECT_EQ(COsString::SUtf8Len("\xC0\xAF"), 0u); // overlong

    // An empty text has no character that is not a digit, so it passes. Callers that need at least
    // one digit must check for that themselves.
    EXPECT_TRUE(COsString::IsNum(""));
    EXPECT_TRUE(COsString::IsNum("0123"));
    EXPECT_FALSE(COsString::IsNum("12a"));
    EXPECT_FALSE(COsString::IsNum(nullptr));
}

TEST(StringSearch, UnknownStatusNamesBelongToTheirThread)
{
    // The text for an unknown status contains its number, so it is built for the call. The pointer
    // is held while another thread asks for 2000; with shared storage the text would then end in
    // 2000.
    const char* mine = COsString::StrFromOsSts(EOSSTS(1000));
    std::thread other([] { COsString::StrFromOsSts(EOSSTS(2000)); });
    other.join();
    EXPECT_STREQ(mine, "unrecognized error...1000");
}

} // namespace
