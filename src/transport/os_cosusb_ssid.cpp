// The Wi-Fi network-name record: text, octets and hexadecimal text kept in step.
#include <cstring>

#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosstring_impl.h"

namespace {

// Keeps a network name in one record as raw octets, as the same bytes read as text, and as
// hexadecimal digits. The setters check their input first, so a refused call leaves the record as
// it was. An accepted one zeroes the whole record before filling it, which clears what a longer
// earlier name left behind.
constexpr size_t kMaxOctets = sizeof(OsUsbSsidName::octets);
constexpr char kHex[] = "0123456789abcdef";

void Store(OsUsbSsidName& record, size_t at, uint8_t octet)
{
    record.octets[at] = octet;
    record.text[at] = char(octet);
}

// The caller has checked that count is at most kMaxOctets. The bytes must not lie inside the
// record, which is zeroed before they are read.
bool FromBytes(OsUsbSsidName& record, const uint8_t* bytes, size_t count)
{
    std::memset(&record, 0, sizeof record);
    record.count = uint8_t(count);
    for (size_t at = 0; at < count; ++at) {
        Store(record, at, bytes[at]);
        // Octet 0x4a at index 1 becomes '4' in hex[2] and 'a' in hex[3].
        record.hex[2 * at] = kHex[bytes[at] >> 4];
        record.hex[2 * at + 1] = kHex[bytes[at] & 0xf];
    }
    return true;
}

} // namespace

bool COsUsb::SsidNameClear(OsUsbSsidName* record)
{
    if (record == nullptr)
        return false;
    std::memset(record, 0, sizeof *record);
    return true;
}

bool COsUsb::SsidNameCopy(OsUsbSsidName* target, const OsUsbSsidName* source)
{
    if (target == nullptr || source == nullptr)
        return false;
    // memmove allows target and source to be the same record.
    std::memmove(target, source, sizeof *target);
    return true;
}

bool COsUsb::SsidNameSetFromOctet(OsUsbSsidName* record, const uint8_t* octets, uint32_t count)
{
    if (record == nullptr || octets == nullptr || count == 0)
        return false;
    if (count > kMaxOctets) {
        OS_LOG_ERROR("usb>>> ssid is too big...<%u>", count);
        return false;
    }
    return FromBytes(*record, octets, count);
}

bool COsUsb::SsidNameSetFromName(OsUsbSsidName* record, const char* name)
{
    if (record == nullptr || name == nullptr)
        return false;
    // Looking one past the limit is enough to tell a name that is too long. An empty name is
    // accepted and gives a count of 0, whereas SsidNameSetFromOctet refuses a count of 0.
    const size_t length = strnlen(name, kMaxOctets + 1);
    if (length > kMaxOctets) {
        OS_LOG_ERROR("usb>>> ssid is too big...<%.*s>", int(kMaxOctets), name);
        return false;
    }
    return FromBytes(*record, reinterpret_cast<const uint8_t*>(name), length);
}

bool COsUsb::SsidNameSetFromHex(OsUsbSsidName* record, const char* hex)
{
    if (record == nullptr || hex == nullptr)
        return false;
    const size_t digits = strnlen(hex, 2 * kMaxOctets + 1);
    if (digits > 2 * kMaxOctets) {
        OS_LOG_ERROR("usb>>> ssid is too big...<%.*s>", int(2 * kMaxOctets), hex);
        return false;
    }
    if (digits % 2 != 0) {
        OS_LOG_ERROR("usb>>> odd number of hexits, that can't be right...<%s> %d", hex, int(digits));
        return false;
    }
    // Refused before anything is touched: a non-digit would store a wrong octet.
    for (size_t at = 0; at < digits; ++at) {
        if (osstring::HexDigit(hex[at]) < 0) {
            OS_LOG_ERROR("usb>>> not a hexit...<%s> %d", hex, int(at));
            return false;
        }
    }
    std::memset(record, 0, sizeof *record);
    record->count = uint8_t(digits / 2);
    // The digits are kept as the caller wrote them: "4a6F" gives a count of 2, the text "Jo" and
    // the hexadecimal text "4a6F", while FromBytes writes lower case.
    std::memcpy(record->hex, hex, digits);
    for (size_t at = 0; at < digits / 2; ++at)
        Store(*record, at, uint8_t(osstring::HexDigit(hex[2 * at]) << 4 | osstring::HexDigit(hex[2 * at + 1])));
    return true;
}
