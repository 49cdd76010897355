// The UTF-8 coders behind COsLocale's conversions, with a result that tells a complete conversion from one that
// stopped, for readers that must never cut a text and call it a success.
#pragma once

#include <cstddef>
#include <cstdint>

struct OsUtf8Result
{
    size_t written = 0;  // destination units written
    size_t consumed = 0; // source units taken
    bool complete = false;
};

// Decodes UTF-8 up to its terminator into 32-bit (wide) or 16-bit units. The destination is cleared first.
OsUtf8Result OsUtf8ToWide(wchar_t* destination, size_t capacity, const char* source);
OsUtf8Result OsUtf8ToUnicode2(unsigned short* destination, size_t capacity, const char* source);

// Encodes count wide characters (OS_LOCALE_ALL: up to the terminator) as UTF-8, up to U+10FFFF.
OsUtf8Result OsUtf8FromWide(char* destination, size_t capacity, const wchar_t* source, size_t count);

// UTF-8 bytes that one wide character needs, or 0 for one that cannot be encoded.
inline size_t OsUtf8WideLength(uint32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0;
    if (c <= 0xFFFF)
        return 3;
    return c <= 0x10FFFF ? 4 : 0;
}
