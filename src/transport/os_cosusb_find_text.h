// Element contents of the device-configuration, list and lock texts, read as text without a document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The content between the first <tag> from `from` on and the next </tag>, CDATA unwrapped; empty when either is
// missing. end, when given, receives the offset after the end tag.
inline std::string OsUsbElement(std::string_view text, std::string_view tag, size_t from = 0, size_t* end = nullptr)
{
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t start = text.find(open, from);
    if (start == std::string_view::npos)
        return {};
    const size_t body = start + open.size();
    const size_t stop = text.find(close, body);
    if (stop == std::string_view::npos)
        return {};
    if (end != nullptr)
        *end = stop + close.size();
    std::string_view value = text.substr(body, stop - body);
    if (value.starts_with("<![CDATA[") && value.ends_with("]]>") && value.size() >= 12)
        value = value.substr(9, value.size() - 12);
    return std::string(value);
}
