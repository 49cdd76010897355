// Element contents of small XML texts (device configurations, lists, lock replies, services arguments), read as
// text without loading a document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The content between the first <tag> from `from` on and the next </tag>, as it stands; empty when either is
// missing. end, when given, receives the offset after the end tag. The view points into text, also when the element
// is present and empty.
inline std::string_view OsXmlElementRaw(std::string_view text, std::string_view tag, size_t from = 0,
                                        size_t* end = nullptr)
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
    return text.substr(body, stop - body);
}

// The same content with a CDATA section around all of it unwrapped.
inline std::string_view OsXmlElementView(std::string_view text, std::string_view tag, size_t from = 0,
                                         size_t* end = nullptr)
{
    std::string_view value = OsXmlElementRaw(text, tag, from, end);
    constexpr std::string_view kCdataOpen = "<![CDATA[";
    constexpr std::string_view kCdataClose = "]]>";
    if (value.size() >= kCdataOpen.size() + kCdataClose.size() && value.starts_with(kCdataOpen) &&
        value.ends_with(kCdataClose))
        value = value.substr(kCdataOpen.size(), value.size() - kCdataOpen.size() - kCdataClose.size());
    return value;
}

// The same content as a copy of its own.
inline std::string OsXmlElement(std::string_view text, std::string_view tag, size_t from = 0, size_t* end = nullptr)
{
    return std::string(OsXmlElementView(text, tag, from, end));
}
