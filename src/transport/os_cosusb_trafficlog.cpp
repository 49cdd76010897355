// The traffic log: one argument line and a hexadecimal dump of the command and the data of every call.
#include "transport/os_cosusb_trafficlog.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "network/os_cosusb_tables.h"
#include "os_coslog.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"

namespace {

// Turns one I/O control call into log lines built in a single character buffer. OsUsbTrafficLog
// leaves early when there is nothing to log, then sizes the buffer and finds the call's direction
// from its code. The style decides whether the arguments, the data or both are written, and the
// direction and style together choose the data prefix or suppress the data line. The append
// helpers share the buffer, the fill position and the limit, and they shorten or drop what does
// not fit instead of failing.
constexpr size_t kLineSize = 4096;
constexpr size_t kShortLine = 128;
constexpr uint32_t kShortLineLevel = 2048;
constexpr size_t kLargeData = 12297;
constexpr size_t kBytePrinted = 3; // " %02x"
constexpr size_t kCommandCountStart = 14;

enum class Direction
{
    None,
    In,
    Out
};

Direction DirectionOf(int32_t code, const uint8_t* command, size_t commandLength)
{
    switch (code) {
    case OS_USBIOCTL_BULKIN:
    case OS_USBIOCTL_IMAGEFRONT:
    case OS_USBIOCTL_IMAGEREAR:
    case OS_USBIOCTL_INTERRUPT:
    case OS_USBIOCTL_LOCKIN:
    case OS_USBIOCTL_MGRIN:
        return Direction::In;
    case OS_USBIOCTL_BULKOUT:
    case OS_USBIOCTL_LOCKOUT:
    case OS_USBIOCTL_MGROUT:
        return Direction::Out;
    case OS_USBIOCTL_CONTROL:
        // The request type's top bit tells a control transfer's direction.
        if (command == nullptr || commandLength == 0)
            return Direction::None;
        return (command[0] & 0x80) != 0 ? Direction::In : Direction::Out;
    default:
        // Both tests go by the numeric order of the codes. A cancel code counts as outgoing, so
        // DataPrefix gives it no data line in the result style.
        if ((code >= OS_USBIOCTL_CANCELIOBULKIN && code <= OS_USBIOCTL_CANCELIOINTERRUPT) ||
            (code >= OS_USBIOCTL_CANCELIOLOCKIN && code <= OS_USBIOCTL_CANCELIOBULKOUTINTERRUPT))
            return Direction::Out;
        return Direction::None;
    }
}

bool ShowsPipeTimeout(int32_t code)
{
    return code == OS_USBIOCTL_BULKIN || code == OS_USBIOCTL_BULKOUT || code == OS_USBIOCTL_IMAGEFRONT ||
           code == OS_USBIOCTL_IMAGEREAR || (code >= OS_USBIOCTL_LOCKIN && code <= OS_USBIOCTL_MGROUT);
}

// The data prefix; null where the style shows no data line.
const char* DataPrefix(EOSUSBSTYLE style, int32_t code, Direction direction)
{
    const bool result = style == OS_USBSTYLE_RESULT;
    // Control transfers are settled before the general directions because they have prefixes of
    // their own. One without a direction would be taken as outgoing here, but the caller does not
    // ask for a prefix when the command is empty.
    if (code == OS_USBIOCTL_CONTROL)
        return direction == Direction::In ? "USBCIN:" : (result ? nullptr : "USBCOU:");
    if (direction == Direction::In)
        return "USBGET:";
    if (direction == Direction::Out)
        return result ? nullptr : "USBPUT:";
    // Only codes for which DirectionOf found no direction come this far.
    switch (code) {
    case OS_USBIOCTL_RESETALL:
        return "USBRST:";
    case OS_USBIOCTL_SCSIIN:
        return "SCSIIN:";
    case OS_USBIOCTL_SCSIOUT:
        return "SCSIOU:";
    case OS_USBIOCTL_SETMINIMUMDATAXFER:
        return "USBMDX:";
    case OS_USBIOCTL_BULKINVARIABLE:
    case OS_USBIOCTL_IMAGEFRONTVARIABLE:
    case OS_USBIOCTL_IMAGEREARVARIABLE:
        return "USBXET:";
    default:
        return "USB???:";
    }
}

// Appends " %02x" per byte while the line stays within its limit and the byte count within the display length.
void AppendBytes(std::vector<char>& line, size_t& used, size_t limit, const uint8_t* bytes, size_t count,
                 size_t maxBytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t at = 0; at < count && at < maxBytes; ++at) {
        // The strict limit keeps one place for the terminator. With a limit of 128, a byte is
        // still added at position 124 and moves it to 127, where the terminator goes.
        if (used + kBytePrinted >= limit)
            break;
        line[used++] = ' ';
        line[used++] = kHex[bytes[at] >> 4];
        line[used++] = kHex[bytes[at] & 0xf];
    }
    line[used] = '\0';
}

void AppendText(std::vector<char>& line, size_t& used, size_t limit, const char* text)
{
    const size_t length = std::strlen(text);
    // Text is appended whole or not at all. The copy includes the terminator, so the line is a
    // valid string after each append.
    if (used + length >= limit)
        return;
    std::memcpy(line.data() + used, text, length + 1);
    used += length;
}

} // namespace

void OsUsbTrafficLog(EOSUSBSTYLE style, int32_t code, const void* command, size_t commandLength, const void* data,
                     size_t dataLength, const size_t* returned, int32_t pipeTimeoutMs, int32_t timeoutMs)
{
    COsLog* const log = g_poslog;
    if (log == nullptr || log->GetDebugLevel() == 0)
        return;
    if (commandLength == 0 && dataLength == 0)
        return;
    try {
        const auto* const commandBytes = static_cast<const uint8_t*>(command);
        const auto* const dataBytes = static_cast<const uint8_t*>(data);
        size_t shown = dataLength;
        // The result style dumps only what came back: a 512-byte buffer with 64 bytes returned
        // shows 64. Without a returned count, the whole length is used.
        if (style == OS_USBSTYLE_RESULT && returned != nullptr && *returned < shown)
            shown = *returned;

        const int32_t display = log->DisplayLength();
        // A display length of 0 or less means no limit on the number of bytes shown.
        const size_t displayBytes = display > 0 ? size_t(display) : SIZE_MAX;
        size_t size = kLineSize;
        // Up to this length the standard buffer is kept and the dump is cut to fit: a result line
        // with a seven-character prefix holds 1362 bytes. Above it the buffer grows with what is
        // to be shown. 20000 bytes without a display limit give 3 * 20064 + 64 = 60256 characters.
        if (dataLength > kLargeData) {
            const size_t bytes = display > 0 && size_t(display) <= dataLength ? size_t(display) : dataLength + 64;
            size = kBytePrinted * bytes + 64;
        }
        std::vector<char> line;
        try {
            line.assign(size, '\0');
        } catch (const std::bad_alloc&) {
            // Short of memory, the dump is cut to the standard line size instead of being lost. If
            // that allocation fails too, the outer handler takes over.
            size = kLineSize;
            line.assign(size, '\0');
        }
        // Only this exact debug level shortens the lines; a higher one gets the full size again.
        const size_t limit = log->GetDebugLevel() == kShortLineLevel ? kShortLine : size;
        size_t used = 0;

        const Direction direction = DirectionOf(code, commandBytes, commandLength);
        if (style == OS_USBSTYLE_ARGS || style == OS_USBSTYLE_ARGSDATA) {
            OS_LOG_DEBUG("%s", "");
            OS_LOG_PROGRESS("USBARG: ioctl:%s cmd:%p/%d data:%p/%d timeout:%d/%d", OsUsbIoctlName(code), command,
                            int(commandLength), data, int(dataLength), ShowsPipeTimeout(code) ? pipeTimeoutMs : -1,
                            timeoutMs);
            if (commandBytes != nullptr && commandLength > 0) {
                AppendText(line, used, limit, OsUsbIoctlPrefix(code));
                // The command's count starts at 14 characters and grows by 3 a byte while below the limit.
                const size_t commandBytesShown = limit > kCommandCountStart ? (limit - kCommandCountStart + 2) / 3 : 0;
                // A limit of 128 allows (128 - 14 + 2) / 3 = 38 command bytes. AppendBytes can
                // stop sooner, since the prefix uses up part of the same limit.
                AppendBytes(line, used, limit, commandBytes, commandLength, commandBytesShown);
                OS_LOG_PROGRESS("%s", line.data());
            }
        }
        if (style == OS_USBSTYLE_RESULT || style == OS_USBSTYLE_ARGSDATA) {
            // Without its command a control transfer has no known direction, so no prefix could be
            // chosen for its data.
            if (code == OS_USBIOCTL_CONTROL && (commandBytes == nullptr || commandLength == 0)) {
                OS_LOG_ERROR("usb>>> posusbcontrol is null...");
            } else if (dataBytes != nullptr && shown > 0) {
                if (const char* const prefix = DataPrefix(style, code, direction)) {
                    AppendText(line, used, limit, prefix);
                    AppendBytes(line, used, limit, dataBytes, shown, displayBytes);
                    OS_LOG_PROGRESS("%s", line.data());
                }
            }
        }
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usb>>> exception thrown during logging...");
    }
}
