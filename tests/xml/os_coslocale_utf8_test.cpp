// The UTF-8 coders: room rules, results and what they refuse.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "os_coslocale.h"

namespace {

TEST(LocaleUtf8, DecodesWithFixedRoomRules)
{
    wchar_t wide[8];
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 3, "\xC3\xA9"), 1u);
    EXPECT_EQ(wide[0], L'\u00e9');
    EXPECT_EQ(wide[1], 0);
    // Index 0 plus two bytes is not below a capacity of 2: overflow at source index 0.
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 2, "\xC3\xA9"), 0u);
    EXPECT_EQ(wide[0], 0);
    unsigned short narrow16[8];
    EXPECT_EQ(COsLocale::CopyUnicode2FromUtf8(narrow16, 5, "a\xE2\x82\xAC"), 2u);
    EXPECT_EQ(narrow16[1], 0x20AC);
    // Three-byte sequences need room for three units although they give one.
    EXPECT_EQ(COsLocale::CopyUnicode2FromUtf8(narrow16, 4, "a\xE2\x82\xAC"), 1u);
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 8, ""), 0u);
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 8, "\xF0\x9F\x98\x80"), 1u);
    EXPECT_EQ(uint32_t(wide[0]), 0x1F600u);
}

TEST(LocaleUtf8, DecodersRefuseWhatWouldHideACharacter)
{
    struct Case
    {
        const char* text;
        size_t stoppedAt;
    };
    const Case cases[] = {
        {"\x80", 0},         // stray continuation byte
        {"ab\xBF", 2},       // the same later on
        {"\xC3\"}", 0},      // a bad lead would swallow the quote
        {"x\xC0\xA2", 1},    // overlong '"'
        {"\xC0\x80", 0},     // overlong NUL
        {"\xE0\x80\xA2", 0}, // overlong in three bytes
        {"\xE2\x82", 0},     // cut short by the end
    };
    for (const Case& c : cases) {
        wchar_t wide[8];
        unsigned short units[8];
        EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 8, c.text), c.stoppedAt) << c.text;
        EXPECT_EQ(COsLocale::CopyUnicode2FromUtf8(units, 8, c.text), c.stoppedAt) << c.text;
    }
    wchar_t wide[8];
    EXPECT_EQ(COsLocale::CopyUnicodeFromUtf8(wide, 8, "\xF0\x82\x82\xAC"), 0u);
}

TEST(LocaleUtf8, EncodesAndCounts)
{
    char out[16];
    const wchar_t euro[] = {0x20AC, 0};
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode(out, 4, euro, OS_LOCALE_ALL), 3u);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode(out, 3, euro, OS_LOCALE_ALL), 0u);
    const wchar_t mixed[] = {L'a', 0xE9, 0x20AC, 0};
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode(nullptr, 0, mixed, OS_LOCALE_ALL), 6u);
    EXPECT_EQ(COsLocale::GetUtf8LengthFromUnicode(mixed, 2), 3u);
    // Characters above U+FFFF that the decoder produces are written in four bytes.
    const wchar_t emoji[] = {L'x', 0x1F600, 0};
    EXPECT_EQ(COsLocale::GetUtf8LengthFromUnicode(emoji, OS_LOCALE_ALL), 5u);
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode(out, sizeof out, emoji, OS_LOCALE_ALL), 5u);
    EXPECT_STREQ(out, "x\xF0\x9F\x98\x80");
    // Surrogates and values beyond U+10FFFF stop with the bytes so far.
    const wchar_t surrogate[] = {L'a', 0xD800, L'b', 0};
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode(out, sizeof out, surrogate, OS_LOCALE_ALL), 1u);
    EXPECT_STREQ(out, "a");
    const wchar_t beyond[] = {wchar_t(0x110000), 0};
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode(out, sizeof out, beyond, OS_LOCALE_ALL), 0u);
}

TEST(LocaleUtf8, SixteenBitEncoderCountsUnitsAndTheTerminator)
{
    char out[16];
    const unsigned short text[] = {L'a', 0xE9, 0};
    // Up to the terminator includes it: three units, four bytes with the zero byte.
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode2(out, 5, text, OS_LOCALE_ALL), 3u);
    EXPECT_STREQ(out, "a\xC3\xA9");
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode2(out, 4, text, OS_LOCALE_ALL), 2u);
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode2(out, sizeof out, text, 1), 1u);
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode2(nullptr, 0, text, OS_LOCALE_ALL), 3u);
    const unsigned short surrogate[] = {L'a', 0xDC00, 0};
    EXPECT_EQ(COsLocale::CopyUtf8FromUnicode2(out, sizeof out, surrogate, OS_LOCALE_ALL), 1u);
    EXPECT_EQ(COsLocale::GetUtf8LengthFromUnicode2(surrogate, OS_LOCALE_ALL), 1u);
}

TEST(LocaleUtf8, NarrowAndMultibyteCopies)
{
    char out[8];
    EXPECT_EQ(COsLocale::CopyStringFromMultibyte(out, sizeof out, ""), 1u);
    EXPECT_EQ(COsLocale::CopyStringFromUtf8(out, sizeof out, ""), 0u);
    EXPECT_EQ(COsLocale::CopyStringFromUtf8(out, sizeof out, "abc"), 4u);
    EXPECT_STREQ(out, "abc");
    // A copy that does not fit is refused, not cut.
    EXPECT_EQ(COsLocale::CopyUtf8FromString(out, 4, "abcd"), 0u);
    EXPECT_STREQ(out, "");
    std::setlocale(LC_ALL, "C.UTF-8");
    wchar_t wide[8];
    EXPECT_EQ(COsLocale::CopyUnicodeFromMultibyte(wide, 8, "a\xC3\xA9"), 3u);
    EXPECT_EQ(wide[1], 0xE9);
    EXPECT_EQ(COsLocale::CopyUnicodeFromString(wide, 8, ""), 0u);
    EXPECT_EQ(COsLocale::CopyMultibyteFromUnicode(out, sizeof out, L"a\u00e9"), 4u);
    EXPECT_STREQ(out, "a\xC3\xA9");
    EXPECT_EQ(COsLocale::CopyUnicodeFromMultibyte(wide, 8, "\xFF"), 0u);
    EXPECT_EQ(COsLocale::CopyStringFromUnicode(out, sizeof out, L""), 0u);
    std::setlocale(LC_ALL, "C");
}

} // namespace
