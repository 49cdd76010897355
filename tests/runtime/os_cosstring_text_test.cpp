// Text utilities: GUIDs, the digest, replacing, trimming, versions, command lines, duplicates and the console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "os_cosstring.h"
#include "runtime/os_cosstring_impl.h"

namespace {

// The helpers are judged by their result, their status and what is left in the target after a
// refusal. GUIDs travel from text to struct and back, and digests are compared with known values
// and with sha256sum. Ownership differs by call: word tables go back through
// StrParseCommandLineFree, while duplicates made with a last argument of true go to std::free.
// Some tests reach outside the process's memory, to files in /tmp, the environment and standard
// input, and the console test must put standard input back for whatever runs after it.
TEST(StringGuid, TextRoundTripKeepsSignExtension)
{
    GUID guid{};
    ASSERT_TRUE(COsString::StrToGuid(&guid, "80000000-1234-abcd-EF01-23456789abcd", false));
    // The first group is read as a signed 32-bit number and then widened. Its top bit is set, so
    // the upper half fills with ones; a group such as 12345678 would stay as it is.
    EXPECT_EQ(guid.Data1, 0xFFFFFFFF80000000u);
    EXPECT_EQ(guid.Data2, 0x1234);
    EXPECT_EQ(guid.Data3, 0xabcd);
    // The last 16 digits are stored byte by byte in the order of the text, with the dash between
    // EF01 and 23456789abcd left out.
    const uint8_t data4[8] = {0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd};
    EXPECT_EQ(std::memcmp(guid.Data4, data4, 8), 0);

    char text[40];
    ASSERT_TRUE(COsString::StrFromGuid(text, sizeof text, &guid, false));
    // Only the low eight digits of the widened Data1 are printed, and the EF01 of the input comes
    // back in lower case.
    EXPECT_STREQ(text, "80000000-1234-abcd-ef01-23456789abcd");
    ASSERT_TRUE(COsString::StrFromGuid(text, sizeof text, &guid, true));
    EXPECT_STREQ(text, "{80000000-1234-abcd-ef01-23456789abcd}");
    // The text has 36 characters and needs a 37th byte for its terminator.
    EXPECT_FALSE(COsString::StrFromGuid(text, 36, &guid, false));
    EXPECT_FALSE(COsString::StrFromGuid(text, sizeof text, nullptr, false));

    GUID braced{};
    EXPECT_TRUE(COsString::StrToGuid(&braced, "{80000000-1234-abcd-EF01-23456789abcd}", true));
    EXPECT_EQ(std::memcmp(&braced, &guid, sizeof guid), 0);
}

TEST(StringGuid, MalformedTextsLeaveTheGuidZero)
{
    const char* const bad[] = {
        "12345678-1234-1234-1234-123456789abc", // braces asked for
        "{12345678-1234-1234-1234-123456789abc",
        "12345678-1234-1234-1234-123456789ab",
        "12345678+1234-1234-1234-123456789abc",
    };
    for (const char* text : bad) {
        GUID guid;
        // Filling the struct with 0xAA first means that zeros found afterwards were written by the
        // refused call. A struct that started as zeros would prove nothing.
        std::memset(&guid, 0xAA, sizeof guid);
        EXPECT_FALSE(COsString::StrToGuid(&guid, text, true)) << text;
        const GUID zero{};
        EXPECT_EQ(std::memcmp(&guid, &zero, sizeof guid), 0) << text;
    }
    GUID guid;
    // The letter g is not a hexadecimal digit, so the right length and dashes are not enough.
    EXPECT_FALSE(COsString::StrToGuid(&guid, "123g5678-1234-1234-1234-123456789abc", false));
    EXPECT_FALSE(COsString::StrToGuid(nullptr, "x", false));
}

TEST(StringGuid, CreatedIdsAreLowerCaseAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        char text[40];
        GUID guid{};
        ASSERT_TRUE(COsString::StrCreateGuid(text, sizeof text, &guid, false));
        // 32 digits and four dashes.
        EXPECT_EQ(std::strlen(text), 36u) << text;
        EXPECT_EQ(std::strpbrk(text, "ABCDEF\n{}"), nullptr) << text;
        char back[40];
        // One call filled both the text and the struct, so turning the struct back into text must
        // give the same id.
        ASSERT_TRUE(COsString::StrFromGuid(back, sizeof back, &guid, false));
        EXPECT_STREQ(back, text);
        seen.insert(text);
    }
    // A set drops duplicates, so three entries mean that no two ids were equal.
    EXPECT_EQ(seen.size(), 3u);
    char braced[40];
    ASSERT_TRUE(COsString::StrCreateGuid(braced, sizeof braced, nullptr, true));
    EXPECT_EQ(braced[0], '{');
    EXPECT_EQ(std::strlen(braced), 38u);
    // Both outputs may be left out, and the call still succeeds.
    EXPECT_TRUE(COsString::StrCreateGuid(nullptr, 0, nullptr, false));
}

TEST(StringGuid, FallbackIdsOfOneSecondDiffer)
{
    // Without uuidgen the random parts come from the system's source, so ids made together still differ.
    char first[40];
    char second[40];
    // The two calls follow each other at once, so a clock counting in seconds would usually give
    // both the same value.
    osstring::GuidFallbackText(first, sizeof first);
    osstring::GuidFallbackText(second, sizeof second);
    EXPECT_STRNE(first, second);
    GUID guid{};
    // The fallback text must also have the form that StrToGuid accepts without braces.
    EXPECT_TRUE(COsString::StrToGuid(&guid, first, false)) << first;
}

std::string Sha256Of(const std::string& data)
{
    // 64 hexadecimal digits and the terminator.
    char digest[65];
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. The length is passed explicitly, so the empty message needs
    // no special case.
    EXPECT_EQ(COsString::EncryptSHA256(digest, sizeof digest, data.data(), data.size()), OS_STS_SUCCESS);
    return digest;
}

TEST(StringDigest, PublishedVectors)
{
    EXPECT_EQ(Sha256Of("abc"), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(Sha256Of(""), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    // This message has 56 bytes. SHA-256 adds one marker byte and eight length bytes, 65 in all,
    // so the padding spills into a second 64-byte block.
    EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
    // A million bytes fill exactly 15625 blocks, so the padding takes a block of its own.
    EXPECT_EQ(Sha256Of(std::string(1000000, 'a')), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
    char small[64];
    // One byte short of the 65 that the digest and its terminator need.
    EXPECT_EQ(COsString::EncryptSHA256(small, sizeof small, "abc", 3), OS_STS_BADARG);
}

TEST(StringDigest, MatchesCoreutilsOnAnOddLength)
{
    std::string data;
    // 1000 bytes are 15 full blocks and a tail of 40, which leaves room for the padding in the
    // last block.
    for (int i = 0; i < 1000; ++i)
        data += char('a' + i % 26);
    const std::string path = "/tmp/sha-input";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(data.data(), 1, data.size(), file);
    // Closing the file flushes the buffered bytes; sha256sum would otherwise read an incomplete
    // file.
    std::fclose(file);
    FILE* tool = popen(("sha256sum " + path).c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, tool), nullptr);
    pclose(tool);
    // The tool prints 64 lower-case digits and then the file name. The digits are cut out and
    // raised to capitals, since EncryptSHA256 writes capitals.
    std::string expected(line, 64);
    for (char& c : expected)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Sha256Of(data), expected);
}

TEST(StringReplace, NarrowKeepsOneSpareByteAndPartialWork)
{
    char text[8] = "aaa";
    // The result "bbbbbb" and its terminator take seven bytes. Eight are accepted here and seven
    // are refused below, so one byte always has to stay free.
    EXPECT_EQ(COsString::SStrReplace(text, 8, "a", "bb", true), OS_STS_SUCCESS);
    EXPECT_STREQ(text, "bbbbbb");

    char tight[7] = "aaa";
    EXPECT_EQ(COsString::SStrReplace(tight, 7, "a", "bb", true), OS_STS_FAIL);
    EXPECT_STREQ(tight, "bbbba"); // the replacements made before the overflow stay

    char once[16] = "one two one";
    // With false as the last argument only the first match is replaced, and the final "one" stays.
    EXPECT_EQ(COsString::SStrReplace(once, sizeof once, "one", "1", false), OS_STS_SUCCESS);
    EXPECT_STREQ(once, "1 two one");
    EXPECT_EQ(COsString::SStrReplace(once, sizeof once, "o", "oo", true), OS_STS_SUCCESS);
    EXPECT_STREQ(once, "1 twoo oone"); // a replacement is never searched again

    char abc[4] = "abc";
    EXPECT_EQ(COsString::SStrReplace(abc, 4, "x", "y", true), OS_STS_NODATA);
    // An empty search text or a size of 0 counts as nothing to do and succeeds. A search without a
    // match gives OS_STS_NODATA, and a null argument fails.
    EXPECT_EQ(COsString::SStrReplace(abc, 4, "", "y", true), OS_STS_SUCCESS);
    EXPECT_EQ(COsString::SStrReplace(abc, 0, "a", "y", true), OS_STS_SUCCESS);
    EXPECT_EQ(COsString::SStrReplace(abc, 4, nullptr, "y", true), OS_STS_FAIL);
    EXPECT_STREQ(abc, "abc");
}

TEST(StringReplace, WideHasNoSpareElement)
{
    wchar_t text[7] = L"aaa";
    // Six letters and the terminator fill all seven elements, which the wide form accepts.
    EXPECT_EQ(COsString::SWcsReplace(text, 7, L"a", L"bb", true), OS_STS_SUCCESS);
    EXPECT_STREQ(text, L"bbbbbb");
    // Replacing the first "bb" would make seven letters and need eight elements.
    EXPECT_EQ(COsString::SWcsReplace(text, 7, L"bb", L"ccc", false), OS_STS_FAIL);
    // A size of 0 fails here, while the narrow form reports success for it.
    EXPECT_EQ(COsString::SWcsReplace(text, 0, L"a", L"b", true), OS_STS_FAIL);
    EXPECT_EQ(COsString::SWcsReplace(text, 7, L"x", L"y", true), OS_STS_NODATA);
}

TEST(StringTrim, TrimsIntoTheTargetOrLeavesIt)
{
    char target[8] = "keep";
    COsString::SStrTrim(target, sizeof target, "  ab\t");
    EXPECT_STREQ(target, "ab");
    char small[2] = "k";
    // The trimmed "ab" needs three bytes and the target has two, so the old text stays.
    COsString::SStrTrim(small, sizeof small, "  ab\t");
    EXPECT_STREQ(small, "k");
    // A text of blanks alone trims to an empty one. That is a result and not a refusal, so the
    // target does change.
    COsString::SStrTrim(target, sizeof target, "   ");
    EXPECT_STREQ(target, "");
    char same[16] = " \r\n in place \v\f";
    // Source and target are the same buffer, so the text moves left over itself, and the copy must
    // cope with the overlap.
    COsString::SStrTrim(same, sizeof same, same);
    EXPECT_STREQ(same, "in place");
    COsString::SStrTrim(nullptr, 4, "x");

    wchar_t wide[8] = L"";
    COsString::SWcsTrim(wide, 8, L"\t x y \n");
    EXPECT_STREQ(wide, L"x y");
    // The size passed is 3 although the array has eight elements; "abc" needs four, so the earlier
    // text stays.
    COsString::SWcsTrim(wide, 3, L"abc");
    EXPECT_STREQ(wide, L"x y");

    const char* text = "  word rest";
    EXPECT_EQ(COsString::StrFirstNonWhitespace(text), text + 2);
    EXPECT_EQ(COsString::StrFirstWhitespace(text + 2), text + 6);
    // Without whitespace the result points at the terminator and is not null, so it can be
    // dereferenced here.
    EXPECT_EQ(*COsString::StrFirstWhitespace("none"), '\0');
    EXPECT_EQ(COsString::StrFirstNonWhitespace(static_cast<const char*>(nullptr)), nullptr);
}

TEST(StringVersion, ReadingFields)
{
    struct Case
    {
        // Either eight digits, two for each field, or up to four fields parted by dots. Fields
        // that are left out read as 0.
        const char* text;
        EOSSTS status;
        int32_t fields[4];
    } const cases[] = {
        {"01020304", OS_STS_SUCCESS, {1, 2, 3, 4}},      {"1.2.3.4", OS_STS_SUCCESS, {1, 2, 3, 4}},
        {"1.2", OS_STS_SUCCESS, {1, 2, 0, 0}},           {"", OS_STS_SUCCESS, {0, 0, 0, 0}},
        {"1.2.3.4.5", OS_STS_BADARG, {0, 0, 0, 0}},      {"1.2a", OS_STS_BADARG, {0, 0, 0, 0}},
        {"19.16.0.12", OS_STS_SUCCESS, {19, 16, 0, 12}},
    };
    for (const Case& c : cases) {
        // Starting from 9 shows that the zeros for missing fields are written by the call.
        int32_t f[4] = {9, 9, 9, 9};
        EXPECT_EQ(COsString::StrConvertVersionToFields(c.text, &f[0], &f[1], &f[2], &f[3]), c.status) << c.text;
        // The fields are compared only after a success; the zeros in the failing rows are
        // placeholders.
        if (c.status == OS_STS_SUCCESS) {
            EXPECT_EQ(std::memcmp(f, c.fields, sizeof f), 0) << c.text;
        }
    }
    int32_t f = 0;
    // One null output pointer is enough to refuse the call.
    EXPECT_EQ(COsString::StrConvertVersionToFields("1", &f, &f, nullptr, &f), OS_STS_FAIL);
    EXPECT_EQ(COsString::StrConvertVersionToFields(nullptr, &f, &f, &f, &f), OS_STS_FAIL);
}

TEST(StringVersion, WritingAndConverting)
{
    char target[16];
    // The dotted form drops the zero fields at the end, and the result is the length of the text:
    // "1.2" has three characters.
    EXPECT_EQ(COsString::StrConvertVersionFromFields(target, sizeof target, true, 1, 2, 0, 0), 3);
    EXPECT_STREQ(target, "1.2");
    // Zeros before a later field that is not zero must stay, or the 4 would move to another place.
    COsString::StrConvertVersionFromFields(target, sizeof target, true, 1, 0, 0, 4);
    EXPECT_STREQ(target, "1.0.0.4");
    COsString::StrConvertVersionFromFields(target, sizeof target, true, 1, 0, 3, 0);
    EXPECT_STREQ(target, "1.0.3");
    COsString::StrConvertVersionFromFields(target, sizeof target, false, 1, 2, 3, 4);
    EXPECT_STREQ(target, "01020304");

    COsString::StrConvertVersion(target, sizeof target, true, "01020304");
    EXPECT_STREQ(target, "1.2.3.4");
    COsString::StrConvertVersion(target, sizeof target, false, "1.2.3");
    EXPECT_STREQ(target, "01020300");
    // A text that is not a version is copied unchanged in the dotted form, while the eight-digit
    // form below turns it into zeros.
    COsString::StrConvertVersion(target, sizeof target, true, "v1.x");
    EXPECT_STREQ(target, "v1.x");
    COsString::StrConvertVersion(target, sizeof target, false, "v1.x");
    EXPECT_STREQ(target, "00000000");
}

TEST(StringCommandLine, SplitsByTheShellRulesWithoutRunningCommands)
{
    // The start value -1 makes sure that the count checked below comes from the call.
    int32_t count = -1;
    char** words = nullptr;
    ASSERT_EQ(COsString::StrParseCommandLine("prog \"a b\" c", &count, &words), OS_STS_SUCCESS);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(words[0], "prog");
    EXPECT_STREQ(words[1], "a b");
    EXPECT_STREQ(words[2], "c");
    // The words follow the 64-pointer table in the same block, in order.
    EXPECT_EQ(words[0], reinterpret_cast<char*>(words) + 512);
    // "prog" and its terminator take five bytes, and the next word follows without a gap.
    EXPECT_EQ(words[1], words[0] + 5);
    COsString::StrParseCommandLineFree(&words);
    EXPECT_EQ(words, nullptr);
    // The first release set the pointer to null, so releasing it again must be harmless.
    COsString::StrParseCommandLineFree(&words);

    // The leading @!@ is not counted as a word; with nothing after it, as tested below, the line
    // has no words at all.
    ASSERT_EQ(COsString::StrParseCommandLine("@!@one 'two three'", &count, &words), OS_STS_SUCCESS);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(words[1], "two three");
    COsString::StrParseCommandLineFree(&words);

    EXPECT_EQ(COsString::StrParseCommandLine("    ", &count, &words), OS_STS_NODATA);
    // The count was 2 before, so the failed call must have reset it. The table is null as well,
    // which leaves nothing to release.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(COsString::StrParseCommandLine("@!@", &count, &words), OS_STS_NODATA);
    EXPECT_EQ(COsString::StrParseCommandLine(nullptr, &count, &words), OS_STS_BADARG);
    EXPECT_EQ(COsString::StrParseCommandLine("x", nullptr, &words), OS_STS_BADARG);

    const std::string marker = "/tmp/substituted";
    // Both spellings of command substitution must refuse the whole line, not just drop that word.
    for (const std::string& line : {"prog $(touch " + marker + ")", "prog `touch " + marker + "`"}) {
        EXPECT_EQ(COsString::StrParseCommandLine(line.c_str(), &count, &words), OS_STS_NODATA) << line;
        // The file would exist only if touch had run. One left in /tmp from elsewhere would fail
        // this check too.
        EXPECT_NE(access(marker.c_str(), F_OK), 0) << line;
    }
}

TEST(StringCommandLine, VariablesExpandAndLongLinesStayInTheirBlock)
{
    // The line has 13 characters and the value far more, so a block sized by the line alone would
    // be too small.
    setenv("VTXTEST_WORD", "expanded-value-that-is-much-longer-than-the-line", 1);
    int32_t count = 0;
    char** words = nullptr;
    ASSERT_EQ(COsString::StrParseCommandLine("$VTXTEST_WORD", &count, &words), OS_STS_SUCCESS);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(words[0], "expanded-value-that-is-much-longer-than-the-line");
    COsString::StrParseCommandLineFree(&words);

    std::string many;
    // 65 words are more than the table's 64 pointers can take. The line is refused as a whole and
    // not cut short.
    for (int i = 0; i < 65; ++i)
        many += "w ";
    EXPECT_EQ(COsString::StrParseCommandLine(many.c_str(), &count, &words), OS_STS_NODATA);
    EXPECT_EQ(words, nullptr);
}

TEST(StringDuplicate, PlainCopies)
{
    // The 4 asks for extra bytes behind the text, and a limit of 0 copies the whole text.
    char* copy = COsString::StrDuplicate("abcdef", __FILE__, __LINE__, 4, 0, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abcdef");
    std::strcat(copy, "wxyz"); // the extra bytes are there
    std::free(copy);
    copy = COsString::StrDuplicate("abcdef", __FILE__, __LINE__, 0, 3, true);
    EXPECT_STREQ(copy, "abc");
    std::free(copy);
    copy = COsString::StrDuplicate("ab", __FILE__, __LINE__, 0, 8, true);
    // A limit of 8 beyond the end of the text still gives a block of nine bytes: "ab", zeros up to
    // the limit, and the terminator.
    EXPECT_EQ(std::memcmp(copy, "ab\0\0\0\0\0\0\0", 9), 0);
    std::free(copy);
    EXPECT_EQ(COsString::StrDuplicate(nullptr, __FILE__, __LINE__, 0, 0, true), nullptr);
}

TEST(StringConsole, ReadsLinesAndPeeksWithoutConsuming)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Keeps the real standard input, which is put back at the end of the test.
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    std::clearerr(stdin);
    // The pipe is empty but its write end is still open, so the answer must be no, without waiting
    // for input.
    EXPECT_FALSE(COsString::SStrIsPendingStdin(nullptr, false));
    const char input[] = "yes\nabcdefgh\r";
    ASSERT_EQ(write(ends[1], input, sizeof input - 1), ssize_t(sizeof input - 1));
    // This was the last write end. Closing it lets the reader see the end of input; the final
    // SStrGet would otherwise wait forever.
    close(ends[1]);
    EXPECT_TRUE(COsString::SStrIsPendingStdin(nullptr, false));
    // The first argument lists the accepted next characters. A 'y' is waiting, so "nN" does not
    // match, and "yes" is still read in full afterwards.
    EXPECT_FALSE(COsString::SStrIsPendingStdin("nN", false));
    EXPECT_TRUE(COsString::SStrIsPendingStdin("yY", false));
    char line[5];
    EXPECT_STREQ(COsString::SStrGet(line, sizeof line), "yes");
    EXPECT_STREQ(COsString::SStrGet(line, sizeof line), "abcd"); // size-1 bytes, the rest stays
    EXPECT_STREQ(COsString::SStrGet(line, sizeof line), "efgh");
    // A size of 1 has room only for the terminator, so nothing is taken from the input and the
    // carriage return is still there for the next call.
    EXPECT_STREQ(COsString::SStrGet(line, 1), "");
    EXPECT_STREQ(COsString::SStrGet(line, sizeof line), "");   // the carriage return ends an empty line
    EXPECT_EQ(COsString::SStrGet(line, sizeof line), nullptr); // end of input
    EXPECT_EQ(COsString::SStrGet(nullptr, 4), nullptr);
    dup2(saved, STDIN_FILENO);
    close(saved);
    // The test read to the end of input, and that mark on stdin would outlast the switch back.
    std::clearerr(stdin);
}

} // namespace
