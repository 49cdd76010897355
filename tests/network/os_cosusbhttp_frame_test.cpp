// The frames of raw HTTP over USB: request texts, tags and size limits, and the reply parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network/rest/os_cosusbhttp_frame.h"

namespace {

std::string TextOf(const std::vector<uint8_t>& frame)
{
    return {reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER,
            frame.size() - OS_USBHTTP_FRAME_HEADER};
}

uint32_t LengthOf(const std::vector<uint8_t>& frame)
{
    return frame[0] | (frame[1] << 8) | (frame[2] << 16) | (uint32_t(frame[3]) << 24);
}

// A reply frame as the scanner sends it, in a zero-filled read buffer.
std::vector<uint8_t> Reply(uint8_t tag, const std::string& text, size_t buffer = 4096)
{
    std::vector<uint8_t> frame(buffer, 0);
    const uint32_t length = uint32_t(text.size() + 8);
    frame[0] = uint8_t(length);
    frame[1] = uint8_t(length >> 8);
    frame[4] = tag;
    std::memcpy(frame.data() + 8, text.data(), text.size());
    return frame;
}

TEST(UsbHttpFrame, RequestTextsHeadersAndTags)
{
    const auto get = OsUsbHttpBuildFrame(OsUsbHttpMethod::Get, "http://usb/api/config/settings", {},
                                         OsUsbHttpTagOf(OsUsbHttpMethod::Get));
    EXPECT_EQ(TextOf(get), "GET http://usb/api/config/settings HTTP/1.1\r\nHost: USB\r\n\r\n");
    EXPECT_EQ(LengthOf(get), get.size());
    EXPECT_EQ(get[4], '9');
    EXPECT_EQ(get[5] | get[6] | get[7], 0);

    const auto del = OsUsbHttpBuildFrame(OsUsbHttpMethod::Delete, "http://usb/api/scanner/event?PCID=x", {},
                                         OsUsbHttpTagOf(OsUsbHttpMethod::Delete));
    EXPECT_EQ(TextOf(del), "DELETE http://usb/api/scanner/event?PCID=x HTTP/1.1\r\nHost: USB\r\n"
                           "Accept: text/html, */*; q=0.01\r\n\r\n");
    EXPECT_EQ(del[4], '8');

    const auto post = OsUsbHttpBuildFrame(OsUsbHttpMethod::Post, "http://usb/api/scanner/event", "{\"a\":1}",
                                          OsUsbHttpTagOf(OsUsbHttpMethod::Post));
    EXPECT_EQ(TextOf(post), "POST http://usb/api/scanner/event HTTP/1.1\r\nHost: USB\r\nContent-Length: 7\r\n"
                            "Content-Type: application/json; charset=UTF-8\r\n\r\n{\"a\":1}");
    EXPECT_EQ(post[4], '9');

    // RAW sends the caller's text; only a POST carries the body after it.
    EXPECT_EQ(TextOf(OsUsbHttpBuildFrame(OsUsbHttpMethod::Raw, "POST x\r\n\r\n", "B", '9')), "POST x\r\n\r\nB");
    EXPECT_EQ(TextOf(OsUsbHttpBuildFrame(OsUsbHttpMethod::Raw, "GET x\r\n\r\n", "B", '9')), "GET x\r\n\r\n");

    const auto poll = OsUsbHttpBuildFrame(OsUsbHttpMethod::Get, "http://usb/api/scanner/event?LP", {},
                                          OS_USBHTTP_TAG_EVENT);
    EXPECT_EQ(poll[4], 'E');
    EXPECT_TRUE(OsUsbHttpBuildFrame(OsUsbHttpMethod::Unknown, "x", {}, '9').empty());
    EXPECT_EQ(OsUsbHttpMethodOf("PUT"), OsUsbHttpMethod::Unknown);
    EXPECT_EQ(OsUsbHttpMethodOf("get"), OsUsbHttpMethod::Unknown);
}

TEST(UsbHttpFrame, FramesKeepTheirFixedSizes)
{
    // A GET frame is 512 bytes at most: 504 of text.
    const std::string fixed = "GET  HTTP/1.1\r\nHost: USB\r\n\r\n";
    const std::string fits(504 - fixed.size(), 'u');
    EXPECT_EQ(OsUsbHttpBuildFrame(OsUsbHttpMethod::Get, fits, {}, '9').size(), 512u);
    EXPECT_TRUE(OsUsbHttpBuildFrame(OsUsbHttpMethod::Get, fits + "u", {}, '9').empty());
    // A POST has 512 spare bytes beyond its body, however long the body is.
    const std::string body(100000, 'b');
    EXPECT_FALSE(OsUsbHttpBuildFrame(OsUsbHttpMethod::Post, "http://usb/p", body, '9').empty());
}

TEST(UsbHttpFrame, ParserReadsStatusHeadersAndBody)
{
    const struct
    {
        const char* name;
        std::string text;
        int status;
        const char* body;
    } cases[] = {
        {"crlf", "HTTP/1.1 200 OK\r\nStatus: 200\r\nContent-Type: x\r\n\r\n{\"a\":1}", 200, "{\"a\":1}"},
        {"lf only", "HTTP/1.1 200 OK\nStatus: 403\n\nno", 403, "no"},
        {"carriage returns between", "Status: 429\n\r\r\nbody", 429, "body"},
        {"no status line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, "ok"},
        // Only a line that begins with the name is the status.
        {"other header", "Status: 200\r\nX-Status: 500\r\n\r\nb", 200, "b"},
        {"status line is not read", "HTTP/1.1 500 Oops\r\nStatus: 200\r\n\r\nb", 200, "b"},
        {"no empty line", "Status: 200\r\nContent-Type: x\r\n", 200, ""},
        {"empty body", "Status: 408\r\n\r\n", 408, ""},
        {"digits end the number", "Status: 20x0\r\n\r\nb", 20, "b"},
    };
    for (const auto& c : cases) {
        const auto frame = Reply('7', c.text);
        const OsUsbHttpReply reply = OsUsbHttpParseReply(frame);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        EXPECT_EQ(reply.tag, '7') << c.name;
        EXPECT_EQ(reply.text, c.text) << c.name;
    }
}

TEST(UsbHttpFrame, ParserStopsAtTheFirstNulAndShortFrames)
{
    std::string text = "Status: 200\r\n\r\nabc";
    text += '\0';
    text += "Status: 500\r\n\r\nhidden";
    const auto frame = Reply('E', text); // the parts are views into it
    const OsUsbHttpReply reply = OsUsbHttpParseReply(frame);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "abc");

    const std::vector<uint8_t> shortFrame = {1, 2, 3};
    const OsUsbHttpReply none = OsUsbHttpParseReply(shortFrame);
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(none.text.empty());

    // A frame filled to the last byte has no terminator: the view ends with the frame.
    std::vector<uint8_t> full = Reply('9', std::string(100, 'x'), 108);
    EXPECT_EQ(OsUsbHttpParseReply(full).text.size(), 100u);
}

TEST(UsbHttpFrame, HeaderLinesComeWithoutLineEnds)
{
    std::vector<std::string> lines;
    OsUsbHttpForEachHeader("A: 1\r\nB: 2\nC", [&lines](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "B: 2", "C"}));
    EXPECT_EQ(OsUsbHttpStatusOfLine("Status: 404"), 404);
    EXPECT_EQ(OsUsbHttpStatusOfLine(" Status: 404"), -1);
}

} // namespace
