// Small text steps shared by the configuration store's files: case-blind comparisons, bounded copies, trimming and
// setting values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/os_base_text.h"

namespace oscfgtext {

inline char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

inline bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

inline bool EndsNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

inline size_t FindNoCase(std::string_view text, std::string_view part, size_t from = 0)
{
    if (part.empty())
        return from <= text.size() ? from : std::string_view::npos;
    for (size_t i = from; i + part.size() <= text.size(); ++i) {
        if (EqualNoCase(text.substr(i, part.size()), part))
            return i;
    }
    return std::string_view::npos;
}

inline bool ContainsNoCase(std::string_view text, std::string_view part)
{
    return FindNoCase(text, part) != std::string_view::npos;
}

inline std::string LowerCopy(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// A bounded copy: when the text and its terminator do not fit, the target stays as it was and the copy fails.
inline bool Copy(char* target, size_t size, std::string_view text)
{
    return OsCopyText(target, size, text);
}

// A copy that keeps what fits, for fixed fields whose width the format gives.
inline void CopyCut(char* target, size_t size, std::string_view text)
{
    if (target == nullptr || size == 0)
        return;
    const size_t n = text.size() < size ? text.size() : size - 1;
    // An empty view may carry no address at all.
    if (n != 0)
        std::memmove(target, text.data(), n);
    target[n] = '\0';
}

template <size_t N> inline bool Copy(char (&target)[N], std::string_view text)
{
    return Copy(target, N, text);
}
template <size_t N> inline void CopyCut(char (&target)[N], std::string_view text)
{
    CopyCut(target, N, text);
}

inline std::string_view View(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

inline std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A value written as _T("...") loses the wrapper; "0" and "NULL" (any case) mean none.
inline std::string_view UnwrapSetting(std::string_view value)
{
    if (value.size() >= 6 && value.starts_with("_T(\"") && value.ends_with("\")"))
        value = value.substr(4, value.size() - 6);
    if (value == "0" || EqualNoCase(value, "NULL"))
        return {};
    return value;
}

// A number with base auto-detection, as callers read configuration values.
inline long long ToNumber(std::string_view text)
{
    std::string copy(text);
    return std::strtoll(copy.c_str(), nullptr, 0);
}

// A decimal number: version fields such as "08" are written with leading zeros and are not octal.
inline long long ToDecimal(std::string_view text)
{
    std::string copy(text);
    return std::strtoll(copy.c_str(), nullptr, 10);
}

} // namespace oscfgtext
