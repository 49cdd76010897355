// Shared pieces of the string functions: character tests that do not depend on the process locale, and
// the length helpers of narrow and wide text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "os_cosstring.h"

namespace osstring {

// Bytes are lowered as ASCII: the host's locale must not change what a search or a pattern matches.
inline char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
inline wchar_t Lower(wchar_t c)
{
    return wchar_t(std::towlower(wint_t(c)));
}

inline bool IsWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool IsWhite(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

inline size_t Length(const char* text, size_t limit)
{
    return strnlen(text, limit);
}
inline size_t Length(const wchar_t* text, size_t limit)
{
    return wcsnlen(text, limit);
}
inline size_t Length(const char* text)
{
    return std::strlen(text);
}
inline size_t Length(const wchar_t* text)
{
    return std::wcslen(text);
}

// The value of a hexadecimal digit, or -1.
inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A narrow copy of a wide text for a log line, cut to the buffer.
void WideForLog(const wchar_t* text, char* buffer, size_t size);

// Settles a redaction switch from "VTX_REDACT" on first use: 1 on, 0 off.
int RedactSwitch(std::atomic<int>& cached);

// The text of a GUID made without uuidgen, from the system's random source and the UTC time.
void GuidFallbackText(char* buffer, size_t size);

} // namespace osstring
