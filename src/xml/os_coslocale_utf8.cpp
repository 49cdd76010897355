// The library's own UTF-8 coders, with fixed room rules and error texts.
#include "xml/os_coslocale_utf8.h"

#include <cstring>
#include <cwchar>

#include "os_coslocale.h"
#include "runtime/os_base_log.h"

namespace {

// Sequence length by lead byte. The wide decoder knows the old 5- and 6-byte forms; the 16-bit one
// takes every lead from 0xE0 up as three bytes.
size_t LeadLengthWide(uint8_t lead)
{
    if (lead >= 0xFC)
        return 6;
    if (lead >= 0xF8)
        return 5;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

size_t LeadLength16(uint8_t lead)
{
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// The smallest value that needs a sequence of n bytes; anything below it is an overlong form.
constexpr uint32_t kSmallest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

template <class Unit>
OsUtf8Result Decode(Unit* destination, size_t capacity, const char* source, size_t (*leadLength)(uint8_t),
                    uint32_t mask)
{
    OsUtf8Result result;
    if (destination != nullptr && capacity > 0)
        std::memset(destination, 0, capacity * sizeof(Unit));
    if (source == nullptr || source[0] == '\0') {
        result.complete = true;
        return result;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(source);
    size_t s = 0;
    size_t d = 0;
    while (bytes[s] != 0) {
        const uint8_t lead = bytes[s];
        if (lead >= 0x80 && lead <= 0xBF) {
            OS_LOG_ERROR("Illegal character...s=%d@%d d=%d", int(int8_t(lead)), int(s), int(d));
            result.written = d;
            result.consumed = s;
            return result;
        }
        const size_t n = leadLength(lead);
        if (destination == nullptr || d + n >= capacity) {
            OS_LOG_ERROR("Buffer overflow...");
            result.written = d;
            result.consumed = s;
            return result;
        }
        uint32_t value = n == 1 ? lead : uint32_t(lead & (0x7F >> n));
        for (size_t k = 1; k < n; ++k) {
            // A following byte outside 0x80-0xBF (the terminator included) would swallow a quote.
            const uint8_t next = bytes[s + k];
            if ((next & 0xC0) != 0x80) {
                OS_LOG_ERROR("Illegal character...s=%d@%d d=%d", int(int8_t(next)), int(s + k), int(d));
                result.written = d;
                result.consumed = s;
                return result;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (value < kSmallest[n]) {
            OS_LOG_ERROR("Illegal character...s=%d@%d d=%d", int(int8_t(lead)), int(s), int(d));
            result.written = d;
            result.consumed = s;
            return result;
        }
        destination[d++] = Unit(value & mask);
        s += n;
    }
    result.written = d;
    result.consumed = s;
    result.complete = true;
    return result;
}

size_t UnitCount16(const unsigned short* source, size_t count)
{
    if (count != OS_LOCALE_ALL)
        return count;
    size_t n = 0;
    while (source[n] != 0)
        ++n;
    return n;
}

size_t UnitCountWide(const wchar_t* source, size_t count)
{
    return count != OS_LOCALE_ALL ? count : std::wcslen(source);
}

// A bounded narrow copy: all of it or nothing.
size_t BoundedCopy(char* destination, size_t capacity, const char* source, size_t emptyResult)
{
    if (destination != nullptr && capacity > 0)
        std::memset(destination, 0, capacity);
    if (source == nullptr || source[0] == '\0')
        return emptyResult;
    const size_t length = std::strlen(source);
    if (destination == nullptr || length + 1 > capacity) {
        OS_LOG_ERROR("Buffer overflow...");
        return 0;
    }
    std::memcpy(destination, source, length + 1);
    return length + 1;
}

} // namespace

OsUtf8Result OsUtf8ToWide(wchar_t* destination, size_t capacity, const char* source)
{
    return Decode(destination, capacity, source, LeadLengthWide, 0xFFFFFFFFu);
}

OsUtf8Result OsUtf8ToUnicode2(unsigned short* destination, size_t capacity, const char* source)
{
    return Decode(destination, capacity, source, LeadLength16, 0xFFFFu);
}

OsUtf8Result OsUtf8FromWide(char* destination, size_t capacity, const wchar_t* source, size_t count)
{
    OsUtf8Result result;
    if (destination != nullptr && capacity > 0)
        std::memset(destination, 0, capacity);
    if (source == nullptr || count == 0 || (count == OS_LOCALE_ALL && source[0] == 0)) {
        result.complete = true;
        return result;
    }
    const size_t units = UnitCountWide(source, count);
    auto* out = reinterpret_cast<uint8_t*>(destination);
    size_t d = 0;
    for (size_t s = 0; s < units; ++s) {
        const auto c = uint32_t(char32_t(source[s]));
        const size_t n = OsUtf8WideLength(c);
        if (n == 0) {
            OS_LOG_ERROR("Illegal character...");
            result.written = d;
            result.consumed = s;
            return result;
        }
        if (destination == nullptr || d + n >= capacity) {
            OS_LOG_ERROR("Buffer overflow...");
            result.written = d;
            result.consumed = s;
            return result;
        }
        switch (n) {
        case 1:
            out[d++] = uint8_t(c);
            break;
        case 2:
            out[d++] = uint8_t(0xC0 | (c >> 6));
            out[d++] = uint8_t(0x80 | (c & 0x3F));
            break;
        case 3:
            out[d++] = uint8_t(0xE0 | (c >> 12));
            out[d++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[d++] = uint8_t(0x80 | (c & 0x3F));
            break;
        default:
            out[d++] = uint8_t(0xF0 | (c >> 18));
            out[d++] = uint8_t(0x80 | ((c >> 12) & 0x3F));
            out[d++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[d++] = uint8_t(0x80 | (c & 0x3F));
            break;
        }
    }
    result.written = d;
    result.consumed = units;
    result.complete = true;
    return result;
}

size_t COsLocale::CopyUnicodeFromUtf8(wchar_t* destination, size_t capacity, const char* source)
{
    const OsUtf8Result result = OsUtf8ToWide(destination, capacity, source);
    return result.complete ? result.written : result.consumed;
}

size_t COsLocale::CopyUnicode2FromUtf8(unsigned short* destination, size_t capacity, const char* source)
{
    const OsUtf8Result result = OsUtf8ToUnicode2(destination, capacity, source);
    return result.complete ? result.written : result.consumed;
}

size_t COsLocale::CopyUtf8FromUnicode(char* destination, size_t capacity, const wchar_t* source, size_t count)
{
    if (destination == nullptr || capacity == 0)
        return GetUtf8LengthFromUnicode(source, count);
    const OsUtf8Result result = OsUtf8FromWide(destination, capacity, source, count);
    if (result.complete)
        return result.written;
    // An overflow gives 0; an illegal character the bytes written so far.
    const size_t units = UnitCountWide(source, count);
    if (result.consumed < units && OsUtf8WideLength(uint32_t(source[result.consumed])) == 0)
        return result.written;
    return 0;
}

size_t COsLocale::GetUtf8LengthFromUnicode(const wchar_t* source, size_t count)
{
    if (source == nullptr || count == 0)
        return 0;
    const size_t units = UnitCountWide(source, count);
    size_t length = 0;
    for (size_t s = 0; s < units; ++s) {
        const size_t n = OsUtf8WideLength(uint32_t(source[s]));
        if (n == 0) {
            OS_LOG_ERROR("Illegal character...");
            return length;
        }
        length += n;
    }
    return length;
}

size_t COsLocale::GetUtf8LengthFromUnicode2(const unsigned short* source, size_t count)
{
    if (source == nullptr || count == 0)
        return 0;
    const size_t units = UnitCount16(source, count);
    size_t length = 0;
    for (size_t s = 0; s < units; ++s) {
        const unsigned c = source[s];
        if (c >= 0xD800 && c <= 0xDFFF) {
            OS_LOG_ERROR("Illegal character...");
            return length;
        }
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    return length;
}

size_t COsLocale::CopyUtf8FromUnicode2(char* destination, size_t capacity, const unsigned short* source, size_t count)
{
    if (destination == nullptr || capacity == 0)
        return GetUtf8LengthFromUnicode2(source, count);
    std::memset(destination, 0, capacity);
    if (source == nullptr || count == 0 || (count == OS_LOCALE_ALL && source[0] == 0))
        return 0;
    // Up to the terminator means with it: it is written as one zero byte and counted.
    const size_t units = count == OS_LOCALE_ALL ? UnitCount16(source, count) + 1 : count;
    auto* out = reinterpret_cast<uint8_t*>(destination);
    size_t d = 0;
    size_t s = 0;
    for (; s < units; ++s) {
        const unsigned c = source[s];
        if (c >= 0xD800 && c <= 0xDFFF) {
            OS_LOG_ERROR("Illegal character...");
            return s;
        }
        const size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (d + n >= capacity) {
            OS_LOG_ERROR("Buffer overflow...");
            return s;
        }
        if (n == 1) {
            out[d++] = uint8_t(c);
        } else if (n == 2) {
            out[d++] = uint8_t(0xC0 | (c >> 6));
            out[d++] = uint8_t(0x80 | (c & 0x3F));
        } else {
            out[d++] = uint8_t(0xE0 | (c >> 12));
            out[d++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[d++] = uint8_t(0x80 | (c & 0x3F));
        }
    }
    return s;
}

size_t COsLocale::CopyUnicodeFromMultibyte(wchar_t* destination, size_t capacity, const char* source)
{
    if (destination == nullptr || capacity == 0 || source == nullptr)
        return 0;
    std::memset(destination, 0, capacity * sizeof(wchar_t));
    const size_t converted = std::mbstowcs(destination, source, capacity - 1);
    if (converted == size_t(-1)) {
        destination[0] = 0;
        OS_LOG_ERROR("mbstowcs failed <%s>", source);
        return 0;
    }
    destination[capacity - 1] = 0;
    return converted + 1;
}

size_t COsLocale::CopyUnicodeFromString(wchar_t* destination, size_t capacity, const char* source)
{
    if (source == nullptr || source[0] == '\0') {
        if (destination != nullptr && capacity > 0)
            std::memset(destination, 0, capacity * sizeof(wchar_t));
        return 0;
    }
    return CopyUnicodeFromMultibyte(destination, capacity, source);
}

size_t COsLocale::CopyMultibyteFromUnicode(char* destination, size_t capacity, const wchar_t* source)
{
    if (destination == nullptr || capacity == 0 || source == nullptr)
        return 0;
    std::memset(destination, 0, capacity);
    const size_t converted = std::wcstombs(destination, source, capacity - 1);
    if (converted == size_t(-1)) {
        destination[0] = '\0';
        OS_LOG_ERROR("wcstombs failed <%ls>", source);
        return 0;
    }
    destination[capacity - 1] = '\0';
    return converted + 1;
}

size_t COsLocale::CopyStringFromUnicode(char* destination, size_t capacity, const wchar_t* source)
{
    if (source == nullptr || source[0] == 0) {
        if (destination != nullptr && capacity > 0)
            std::memset(destination, 0, capacity);
        return 0;
    }
    return CopyMultibyteFromUnicode(destination, capacity, source);
}

size_t COsLocale::CopyStringFromUtf8(char* destination, size_t capacity, const char* source)
{
    return BoundedCopy(destination, capacity, source, 0);
}

size_t COsLocale::CopyUtf8FromString(char* destination, size_t capacity, const char* source)
{
    return BoundedCopy(destination, capacity, source, 0);
}

size_t COsLocale::CopyStringFromMultibyte(char* destination, size_t capacity, const char* source)
{
    return BoundedCopy(destination, capacity, source, 1);
}

size_t COsLocale::CopyMultibyteFromString(char* destination, size_t capacity, const char* source)
{
    return BoundedCopy(destination, capacity, source, 1);
}
