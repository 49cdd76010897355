// Reading a scanner's lock reply and the texts derived from requests and replies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "transport/os_cosusb_resourcelock.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kShortText = 15;

uint32_t Decimal(const std::string& text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    return digits == 0 ? 0 : uint32_t(std::strtoul(text.substr(0, digits).c_str(), nullptr, 10));
}

uint32_t Hexadecimal(const std::string& text)
{
    return uint32_t(std::strtoul(text.c_str(), nullptr, 16));
}

constexpr uint32_t kLargestPort = 65535;

struct PortElement
{
    const char* tag;
    EOSUSBPIPE kind;     // where the reply's port goes
    EOSUSBPIPE position; // the kind its position in the reply stands for
};

// The interrupt pipe is known by two names; both place the one interrupt connection.
constexpr PortElement kPorts[] = {
    {"bulkin", OS_USBPIPE_BULKIN, OS_USBPIPE_BULKIN},
    {"bulkinterrupt", OS_USBPIPE_BULKINTERRUPT, OS_USBPIPE_BULKINTERRUPT},
    {"bulkout", OS_USBPIPE_BULKOUT, OS_USBPIPE_BULKOUT},
    {"control", OS_USBPIPE_CONTROL, OS_USBPIPE_CONTROL},
    {"imagefront", OS_USBPIPE_IMAGEFRONT, OS_USBPIPE_IMAGEFRONT},
    {"imagerear", OS_USBPIPE_IMAGEREAR, OS_USBPIPE_IMAGEREAR},
    {"interrupt", OS_USBPIPE_INTERRUPT, OS_USBPIPE_INTERRUPT},
    {"mgrin", OS_USBPIPE_MGRIN, OS_USBPIPE_MGRIN},
    {"mgrout", OS_USBPIPE_MGROUT, OS_USBPIPE_MGROUT},
};

void ReadInquiry(std::string_view reply, OsUsbLockReply& out)
{
    std::vector<std::pair<size_t, EOSUSBPIPE>> positions;
    for (const PortElement& element : kPorts) {
        const uint32_t port = OsUsbPortNumber(OsUsbLockElement(reply, element.tag));
        out.au32Ports[element.kind] = port;
        if (port == 0)
            continue;
        const size_t at = reply.find(std::string("<") + element.tag + ">");
        if (at != std::string_view::npos)
            positions.emplace_back(at, element.position);
    }
    // No port comes for this pipe, yet its place in the order is kept.
    if (const size_t at = reply.find("<bulkoutinterrupt>"); at != std::string_view::npos)
        positions.emplace_back(at, OS_USBPIPE_BULKOUTINTERRUPT);
    std::sort(positions.begin(), positions.end());
    size_t slot = 0;
    for (const auto& [at, kind] : positions) {
        if (slot + 1 < std::size(out.aeosusbpipeOrder))
            out.aeosusbpipeOrder[slot++] = kind;
    }
    out.u32ReadTimeoutFloorMs = Decimal(OsUsbLockElement(reply, "readtimeout")) * 1000u;
    out.strLockMode = OsUsbLockElement(reply, "lockmode").substr(0, kShortText);
}

} // namespace

uint32_t OsUsbPortNumber(std::string_view text)
{
    // Kept just above the largest port, so that no number of digits can overflow.
    uint32_t port = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        port = std::min(port * 10 + uint32_t(text[at] - '0'), kLargestPort + 1);
    return port <= kLargestPort ? port : 0;
}

std::string OsUsbLockElement(std::string_view reply, const char* tag)
{
    return OsXmlElement(reply, tag);
}

OsUsbLockReply OsUsbParseLockReply(std::string_view reply)
{
    OsUsbLockReply out;
    if (reply.find("<vid>") != std::string_view::npos) {
        out.blHasVid = true;
        out.u32Vid = Hexadecimal(OsUsbLockElement(reply, "vid"));
        out.u32Pid = Hexadecimal(OsUsbLockElement(reply, "pid"));
    }
    out.strStatus = OsUsbLockElement(reply, "status");
    out.strWakingCount = OsUsbLockElement(reply, "wakingcount").substr(0, kShortText);
    out.strWakingMax = OsUsbLockElement(reply, "wakingmax").substr(0, kShortText);
    out.u32LockId = Decimal(OsUsbLockElement(reply, "lockid"));
    out.blInquiry = reply.find("<reportinquiry>") != std::string_view::npos;
    if (out.blInquiry)
        ReadInquiry(reply, out);
    return out;
}

std::string OsUsbLockSavedReply(std::string_view reply)
{
    std::string saved(reply);
    const size_t start = saved.find("<reportinquiry>");
    if (start == std::string::npos)
        return saved;
    const size_t stop = saved.find("</reportinquiry>", start);
    if (stop == std::string::npos)
        return saved;
    saved.erase(start, stop + std::string_view("</reportinquiry>").size() - start);
    return saved;
}

std::string OsUsbLockWithoutInquiry(std::string_view request)
{
    std::string text(request);
    const size_t start = text.find("<getinquiry>");
    if (start == std::string::npos)
        return text;
    size_t lineStart = text.rfind('\n', start);
    lineStart = lineStart == std::string::npos ? start : lineStart + 1;
    const size_t close = text.find("</getinquiry>", start);
    if (close == std::string::npos)
        return text;
    size_t lineEnd = text.find('\n', close);
    lineEnd = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    // Only white space may stand before it on its line; otherwise cut the element alone.
    if (text.find_first_not_of(" \t", lineStart) != start)
        lineStart = start, lineEnd = close + std::string_view("</getinquiry>").size();
    text.erase(lineStart, lineEnd - lineStart);
    return text;
}

std::string OsUsbLockFileName(int32_t vid, int32_t pid, const char* serialNumber)
{
    std::string serial = serialNumber != nullptr ? serialNumber : "";
    // Outside text in a path: no separator may lead out of the lock folder.
    std::replace(serial.begin(), serial.end(), '/', '_');
    std::replace(serial.begin(), serial.end(), '\\', '_');
    char ids[24];
    (void)std::snprintf(ids, sizeof ids, "%04x%04x", unsigned(vid), unsigned(pid));
    return std::string("usb") + ids + serial + ".lock";
}
