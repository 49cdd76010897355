// The frames of raw HTTP over USB: an 8-byte header (u32 little-endian length, a tag byte, three zero bytes)
// followed by HTTP/1.1 text; the builders of request frames and the reply parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

inline constexpr size_t OS_USBHTTP_FRAME_HEADER = 8;
inline constexpr size_t OS_USBHTTP_READ_BUFFER = 262144; // a read takes one byte less, so the text ends with a NUL
inline constexpr size_t OS_USBHTTP_FRAME_SMALL = 512;    // GET, DELETE, the long poll
inline constexpr size_t OS_USBHTTP_FRAME_POST_SPARE = 512;
inline constexpr size_t OS_USBHTTP_FRAME_RAW_SPARE = 65536;

inline constexpr uint8_t OS_USBHTTP_TAG_DELETE = '8';
inline constexpr uint8_t OS_USBHTTP_TAG_REQUEST = '9'; // GET, POST and RAW
inline constexpr uint8_t OS_USBHTTP_TAG_EVENT = 'E';   // the long poll and its answer

// The kinds of request frame.
enum class OsUsbHttpMethod
{
    Get,
    Delete,
    Post,
    Raw,
    Unknown,
};

// "GET", "DELETE", "POST" or "RAW"; anything else is Unknown.
OsUsbHttpMethod OsUsbHttpMethodOf(std::string_view method);

// A whole request frame for url (the absolute target) or, for Raw, the caller's text. Empty when the text does not
// fit the method's frame (GET and DELETE 512 bytes, POST the body plus 512, RAW the body plus 65536).
std::vector<uint8_t> OsUsbHttpBuildFrame(OsUsbHttpMethod method, std::string_view url, std::string_view body,
                                         uint8_t tag);

// The tag a request of this method carries.
uint8_t OsUsbHttpTagOf(OsUsbHttpMethod method);

// One reply frame taken apart. Views point into the frame.
struct OsUsbHttpReply
{
    uint32_t length = 0; // header word, logged only
    uint8_t tag = 0;
    int status = 0;          // of the last line that begins with "Status: "; 0 when there is none
    std::string_view text;   // from byte 8 to the first NUL
    std::string_view header; // the header lines
    std::string_view body;   // after the empty line; empty when there is none
};

// Parses a frame as read; bytes past the first NUL of the text are not part of it.
OsUsbHttpReply OsUsbHttpParseReply(std::span<const uint8_t> frame);

// Calls line(view) for each header line, without its line end.
template <class Line> void OsUsbHttpForEachHeader(std::string_view header, Line&& line)
{
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view one = header.substr(at, end - at);
        if (!one.empty() && one.back() == '\r')
            one.remove_suffix(1);
        line(one);
        at = end + 1;
    }
}

// The status of one header line, or -1 when it is no status line.
int OsUsbHttpStatusOfLine(std::string_view line);
