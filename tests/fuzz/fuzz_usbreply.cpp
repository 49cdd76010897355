// The reply frames a USB scanner sends: the parser stays inside the frame, finds the parts in order, and the log
// copy never shows a PIN that the text carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/rest/os_cosusbhttp_frame.h"
#include "network/rest/os_cosusbhttp_redact.h"

namespace {

bool Inside(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    // Exactly the bytes received, so that a read past them is caught.
    const std::vector<uint8_t> frame(data, data + size);
    const OsUsbHttpReply reply = OsUsbHttpParseReply(frame);
    if (size < OS_USBHTTP_FRAME_HEADER) {
        if (!reply.text.empty() || reply.status != 0)
            std::abort();
        return 0;
    }
    const std::string_view all(reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER,
                               size - OS_USBHTTP_FRAME_HEADER);
    if (!Inside(reply.text, all) || reply.text.find('\0') != std::string_view::npos || !Inside(reply.header, reply.text) ||
        !Inside(reply.body, reply.text) || reply.status < 0 || reply.tag != frame[4])
        std::abort();
    if (!reply.header.empty() && !reply.body.empty() && reply.header.data() + reply.header.size() > reply.body.data())
        std::abort();
    size_t lines = 0;
    OsUsbHttpForEachHeader(reply.header, [&](std::string_view line) {
        if (!Inside(line, reply.header) || line.find('\n') != std::string_view::npos)
            std::abort();
        ++lines;
    });
    (void)lines;
    const std::string shown = OsUsbHttpRedactPin(reply.text);
    const size_t key = shown.find("\"SecurityPin\":\"");
    if (key != std::string::npos && shown.compare(key + 15, 10, "(redacted)") != 0)
        std::abort();
    return 0;
}
