// Small text steps that several modules take on fixed buffers and hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// The value of a hexadecimal digit, or -1.
constexpr int OsHexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A bounded copy: when the text and its terminator do not fit, the target stays as it was and the copy fails.
inline bool OsCopyText(char* target, size_t size, std::string_view text)
{
    if (target == nullptr || size == 0 || text.size() >= size)
        return false;
    if (!text.empty())
        std::memmove(target, text.data(), text.size());
    target[text.size()] = '\0';
    return true;
}
