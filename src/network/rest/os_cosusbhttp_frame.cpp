// Request frames of raw HTTP over USB and the parser of reply frames.
#include "network/rest/os_cosusbhttp_frame.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/os_base_bytes.h"

namespace {

constexpr std::string_view kStatus = "Status: ";

std::vector<uint8_t> Frame(std::string_view text, std::string_view tail, size_t capacity, uint8_t tag)
{
    const size_t length = OS_USBHTTP_FRAME_HEADER + text.size() + tail.size();
    if (length > capacity || length > UINT32_MAX)
        return {};
    std::vector<uint8_t> frame(length, 0);
    OsWriteLe(OsWritableBytes(frame.data(), frame.size()), 0, static_cast<uint32_t>(length));
    frame[4] = tag;
    std::memcpy(frame.data() + OS_USBHTTP_FRAME_HEADER, text.data(), text.size());
    if (!tail.empty())
        std::memcpy(frame.data() + OS_USBHTTP_FRAME_HEADER + text.size(), tail.data(), tail.size());
    return frame;
}

} // namespace

OsUsbHttpMethod OsUsbHttpMethodOf(std::string_view method)
{
    if (method == "GET")
        return OsUsbHttpMethod::Get;
    if (method == "DELETE")
        return OsUsbHttpMethod::Delete;
    if (method == "POST")
        return OsUsbHttpMethod::Post;
    if (method == "RAW")
        return OsUsbHttpMethod::Raw;
    return OsUsbHttpMethod::Unknown;
}

uint8_t OsUsbHttpTagOf(OsUsbHttpMethod method)
{
    return method == OsUsbHttpMethod::Delete ? OS_USBHTTP_TAG_DELETE : OS_USBHTTP_TAG_REQUEST;
}

std::vector<uint8_t> OsUsbHttpBuildFrame(OsUsbHttpMethod method, std::string_view url, std::string_view body,
                                         uint8_t tag)
{
    const std::string target(url);
    switch (method) {
    case OsUsbHttpMethod::Get:
        return Frame("GET " + target + " HTTP/1.1\r\nHost: USB\r\n\r\n", {}, OS_USBHTTP_FRAME_SMALL, tag);
    case OsUsbHttpMethod::Delete:
        return Frame("DELETE " + target + " HTTP/1.1\r\nHost: USB\r\nAccept: text/html, */*; q=0.01\r\n\r\n", {},
                     OS_USBHTTP_FRAME_SMALL, tag);
    case OsUsbHttpMethod::Post:
        return Frame("POST " + target + " HTTP/1.1\r\nHost: USB\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n",
                     body, body.size() + OS_USBHTTP_FRAME_POST_SPARE, tag);
    case OsUsbHttpMethod::Raw:
        // The caller's text as it stands; a POST carries its body right after it.
        return Frame(url, url.starts_with("POST") ? body : std::string_view{},
                     body.size() + OS_USBHTTP_FRAME_RAW_SPARE, tag);
    case OsUsbHttpMethod::Unknown:
        break;
    }
    return {};
}

int OsUsbHttpStatusOfLine(std::string_view line)
{
    // Only a line that begins with the name: "X-Status: " and the like are other headers.
    if (!line.starts_with(kStatus))
        return -1;
    int status = 0;
    for (size_t at = kStatus.size(); at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        status = status * 10 + (line[at] - '0');
        if (status > 99999)
            break;
    }
    return status;
}

OsUsbHttpReply OsUsbHttpParseReply(std::span<const uint8_t> frame)
{
    OsUsbHttpReply reply;
    if (frame.size() < OS_USBHTTP_FRAME_HEADER)
        return reply;
    OsReadLe(OsBytes(frame.data(), frame.size()), 0, reply.length);
    reply.tag = frame[4];
    const std::string_view all(reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER,
                               frame.size() - OS_USBHTTP_FRAME_HEADER);
    reply.text = all.substr(0, all.find('\0'));
    // The header block ends where a line feed is followed, after nothing but carriage returns, by another.
    size_t headerEnd = reply.text.size();
    size_t bodyAt = reply.text.size();
    for (size_t lf = reply.text.find('\n'); lf != std::string_view::npos; lf = reply.text.find('\n', lf + 1)) {
        size_t next = lf + 1;
        while (next < reply.text.size() && reply.text[next] == '\r')
            ++next;
        if (next < reply.text.size() && reply.text[next] == '\n') {
            headerEnd = lf + 1;
            bodyAt = next + 1;
            break;
        }
    }
    reply.header = reply.text.substr(0, headerEnd);
    reply.body = reply.text.substr(bodyAt);
    OsUsbHttpForEachHeader(reply.header, [&reply](std::string_view line) {
        if (const int status = OsUsbHttpStatusOfLine(line); status >= 0)
            reply.status = status;
    });
    return reply;
}
