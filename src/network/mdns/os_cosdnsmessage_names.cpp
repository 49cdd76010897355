// Names in DNS messages: expansion of a possibly compressed name into dotted text, and the texts of classes and
// record types for the console print.
#include <cstdio>
#include <cstring>

#include "network/mdns/os_cosdnsmessage_impl.h"

namespace osdnsmessage {
namespace {
// A length byte of 0xC0 or more has its two top bits set and begins a two-byte compression pointer
// instead of a label; its low six bits are the high part of the target offset.
constexpr uint8_t kPointerMark = 0xC0;
// More jumps than a name can have labels means the pointers loop.
constexpr int kMaxDepth = 128;

// Appends bytes, keeping room for the NUL; false when they do not fit.
bool Append(char* text, size_t size, size_t& used, const void* bytes, size_t length)
{
    // ExpandDnsName makes sure that used starts below size, and this test keeps it there, so the
    // subtraction cannot wrap. Equality is refused because the NUL needs a byte: with size 8 and
    // used 5, at most 2 bytes go in.
    if (length >= size - used)
        return false;
    std::memcpy(text + used, bytes, length);
    used += length;
    text[used] = '\0';
    return true;
}

// Walks the labels from at and follows a pointer by calling itself. Since at is a reference, it
// ends just past the name as stored at this place, not past the target of a pointer. A false
// result can leave the labels read so far in text.
bool ExpandAt(char* text, size_t size, size_t& used, const uint8_t* message, size_t length, size_t& at, int depth)
{
    if (depth > kMaxDepth)
        return false;
    while (true) {
        if (at >= length)
            return false;
        const uint8_t byte = message[at];
        if (byte == 0) {
            // The zero byte belongs to the name, so it is consumed too; a name made of this byte
            // alone succeeds and adds no text.
            ++at;
            return true;
        }
        if (byte >= kPointerMark) {
            if (at + 1 >= length)
                return false;
            // The offset counts from the start of the message: bytes C0 0C give (0 << 8) | 12, so
            // reading goes on at byte 12.
            size_t target = (size_t(byte & 0x3F) << 8) | message[at + 1];
            // The two pointer bytes are stepped over here, while the nested call moves only
            // target; the caller thus finds what follows the pointer.
            at += 2;
            // A pointer ends the name, so the nested result is final. A pointer that leads back to
            // itself raises depth on each jump until the test at the top refuses it.
            return ExpandAt(text, size, used, message, length, target, depth + 1);
        }
        // A label may end exactly at the end of the message, but the next round then fails because
        // no zero byte closes the name.
        if (at + 1 + byte > length)
            return false;
        // Matters for text that was already in the buffer on entry, which a nonzero starting depth
        // allows; within one walk the dot is added after the previous label.
        if (used != 0 && text[used - 1] != '.' && !Append(text, size, used, ".", 1))
            return false;
        if (!Append(text, size, used, message + at + 1, byte))
            return false;
        at += 1 + byte;
        // The dot goes in only when another label follows, so the name has no trailing dot.
        if (at < length && message[at] != 0 && !Append(text, size, used, ".", 1))
            return false;
    }
}

// The result is the caller's buffer, so it lives only as long as that does. "0x", eight hex digits
// and the NUL take 11 of the 16 bytes.
const char* Unknown(char (&buffer)[16], unsigned value)
{
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}
} // namespace

// A call with depth 0 starts a fresh text and moves the cursor on success. Any other depth
// continues the text already in the buffer and leaves the cursor alone.
bool ExpandDnsName(char* a_szText, size_t a_sizetSize, const DnsPacket* a_pdnspacket, size_t a_sizetLength,
                   const uint8_t** a_ppu8Cursor, int a_iDepth)
{
    if (a_szText == nullptr || a_sizetSize == 0 || a_pdnspacket == nullptr || a_ppu8Cursor == nullptr ||
        *a_ppu8Cursor == nullptr)
        return false;
    const auto* const message = reinterpret_cast<const uint8_t*>(a_pdnspacket);
    if (*a_ppu8Cursor < message || *a_ppu8Cursor >= message + a_sizetLength)
        return false;
    if (a_iDepth == 0)
        std::memset(a_szText, 0, a_sizetSize);
    // Without a NUL inside the buffer strnlen returns the full size; that is refused because
    // Append needs used to be below size.
    size_t used = strnlen(a_szText, a_sizetSize);
    if (used == a_sizetSize)
        return false;
    size_t at = size_t(*a_ppu8Cursor - message);
    const bool expanded = ExpandAt(a_szText, a_sizetSize, used, message, a_sizetLength, at, a_iDepth);
    // Only the outermost call moves the caller's cursor past the name.
    if (expanded && a_iDepth == 0)
        *a_ppu8Cursor = message + at;
    return expanded;
}

const char* LookupDnsClass(uint16_t a_u16Class)
{
    // One buffer per thread: the text of an unknown class lasts until the same thread looks up
    // another unknown one.
    static thread_local char s_szUnknown[16];
    const bool unicast = (a_u16Class & OS_DNSCLASS_UNICAST) != 0;
    const char* name = nullptr;
    // The unicast bit is masked out for the choice and picks between the QU and QM texts; an
    // unknown class is printed with the bit still in it.
    switch (a_u16Class & ~OS_DNSCLASS_UNICAST) {
    case 1:
        name = unicast ? "INTERNET/QU" : "INTERNET/QM";
        break;
    case 2:
        name = unicast ? "CSNET/QU" : "CSNET/QM";
        break;
    case 3:
        name = unicast ? "CHAOS/QU" : "CHAOS/QM";
        break;
    case 4:
        name = unicast ? "HESIOD/QU" : "HESIOD/QM";
        break;
    case 254:
        name = unicast ? "NONE/QU" : "NONE/QM";
        break;
    case 255:
        name = unicast ? "ALL/QU" : "ALL/QM";
        break;
    default:
        break;
    }
    return name != nullptr ? name : Unknown(s_szUnknown, a_u16Class);
}

const char* LookupDnsType(uint16_t a_u16Type)
{
    // Separate from the buffer in LookupDnsClass, so one print can show an unknown class and an
    // unknown type together.
    static thread_local char s_szUnknown[16];
    // The position is the type number: 1 is A, 12 is PTR, 16 is TXT, 33 is SRV and 41 is OPT. An
    // entry added or dropped in the middle would shift all the names after it.
    static constexpr const char* kLow[] = {
        nullptr, "A",    "NS",   "MD",     "MF",    "CNAME", "SOA",  "MB",   "MG",    "MR",   "NULL",
        "WKS",   "PTR",  "HINFO", "MINFO", "MX",    "TXT",   "RP",   "AFSDB", "X25",  "ISDN", "RT",
        "NSAP",  "NSAPPTR", "SIG", "KEY",  "PX",    "GPOS",  "AAAA", "LOC",  "NXT",   "EID",  "NIMLOC",
        "SRV",   "ATMA", "NAPTR", "KX",    "CERT",  "A6",    "DNAME", "SINK", "OPT",
    };
    // Type 0 has a null entry and goes on to the switch, which prints it as "0x0"; so do types
    // from 42 up, where the numbers have gaps.
    if (a_u16Type < std::size(kLow) && kLow[a_u16Type] != nullptr)
        return kLow[a_u16Type];
    switch (a_u16Type) {
    case 43:
        return "DS";
    case 46:
        return "RRSIG";
    case 47:
        return "NSEC";
    case 48:
        return "DNSKEY";
    case 49:
        return "DHCID";
    case 100:
        return "UINFO";
    case 101:
        return "UID";
    case 102:
        return "GID";
    case 103:
        return "UNSPEC";
    case 248:
        return "ADDRS";
    case 249:
        return "TKEY";
    case 250:
        return "TSIG";
    case 251:
        return "IXFR";
    case 252:
        return "AXFR";
    case 253:
        return "MAILB";
    case 254:
        return "MAILA";
    case 255:
        return "ALL";
    case 65281:
        return "WINS";
    case 65282:
        return "WINSR";
    default:
        return Unknown(s_szUnknown, a_u16Type);
    }
}

} // namespace osdnsmessage
