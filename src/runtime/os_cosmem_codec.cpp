// Base64 (standard and URL-safe), percent-encoding and the three checksums. Stateless; no tracker, no lock.
#include <array>
#include <cstring>

#include "os_cosmem.h"
#include "runtime/os_base_log.h"

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Both alphabets decode; -1 marks a character of neither, -2 the pad.
constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    // Zero is the value of 'A', so the other characters need a mark that differs from the array's
    // zero fill.
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i) {
        // The alphabets differ in their last two characters only, so '+' and '-' both give 62, '/'
        // and '_' both 63.
        table[uint8_t(kBase64[i])] = int8_t(i);
        table[uint8_t(kBase64Url[i])] = int8_t(i);
    }
    table[uint8_t('=')] = -2;
    return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        // Each entry is the CRC step for one byte value with its eight bits done ahead, so
        // Checksum32Fast needs one lookup per byte. The constant is the CRC-32 polynomial with its
        // bits reversed, hence the shifts to the right.
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Plain ASCII ranges, unlike std::isalnum, which follows the locale.
bool IsAlnum(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

EOSSTS COsMem::ConvertToBase64(void* destination, int destinationSize, int* count, const void* source, int sourceLength,
                               bool urlSafe)
{
    if (destination == nullptr || destinationSize <= 0 || count == nullptr || source == nullptr || sourceLength < 0) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    auto* const out = static_cast<char*>(destination);
    // The clearing also ends the text with a null. It comes before the size check, so a
    // destination that is too small is left empty.
    std::memset(out, 0, size_t(destinationSize));
    *count = 0;
    if (sourceLength == 0)
        return OS_STS_SUCCESS;
    // Four characters for each started group of three bytes, plus the null: 4 bytes need (4 + 2) /
    // 3 * 4 + 1 = 9. Done in 64 bits, since an int would overflow for very long input.
    const int64_t needed = (int64_t(sourceLength) + 2) / 3 * 4 + 1;
    if (int64_t(destinationSize) < needed) {
        OS_LOG_ERROR("destination overflow...%d %d", destinationSize, sourceLength);
        return OS_STS_FAIL;
    }
    const char* const alphabet = urlSafe ? kBase64Url : kBase64;
    const auto* const in = static_cast<const uint8_t*>(source);
    int written = 0;
    int i = 0;
    for (; i + 3 <= sourceLength; i += 3) {
        // Three bytes make 24 bits, cut into four indexes: "Man" is 0x4D616E, which gives 19, 22,
        // 5 and 46, so "TWFu".
        const uint32_t group = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out[written++] = alphabet[group >> 18 & 63];
        out[written++] = alphabet[group >> 12 & 63];
        out[written++] = alphabet[group >> 6 & 63];
        out[written++] = alphabet[group & 63];
    }
    if (const int rest = sourceLength - i; rest > 0) {
        // Missing bytes count as zero bits and are shown by pads: a lone 'M' gives 0x4D0000,
        // indexes 19 and 16, so "TQ==".
        const uint32_t group = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        out[written++] = alphabet[group >> 18 & 63];
        out[written++] = alphabet[group >> 12 & 63];
        out[written++] = rest == 2 ? alphabet[group >> 6 & 63] : '=';
        out[written++] = '=';
    }
    *count = written;
    return OS_STS_SUCCESS;
}

EOSSTS COsMem::ConvertFromBase64(void* destination, int destinationSize, int* count, const void* source,
                                 int sourceLength)
{
    if (destination == nullptr || destinationSize <= 0 || count == nullptr || source == nullptr || sourceLength < 0) {
        OS_LOG_ERROR("bad argument...%p %d %p %p", destination, destinationSize, static_cast<void*>(count), source);
        return OS_STS_FAIL;
    }
    // Pads are required, so text stripped of them is refused unless its length happens to be a
    // multiple of four.
    if (sourceLength % 4 != 0) {
        OS_LOG_ERROR("a_iSrc is not a multiple of 3...%d", sourceLength);
        return OS_STS_FAIL;
    }
    auto* const out = static_cast<uint8_t*>(destination);
    std::memset(out, 0, size_t(destinationSize));
    *count = 0;
    const auto* const in = static_cast<const uint8_t*>(source);
    int written = 0;
    for (int i = 0; i < sourceLength; i += 4) {
        int values[4];
        int valid = 4;
        for (int k = 0; k < 4; ++k) {
            const int value = kDecode[in[i + k]];
            // The first pad ends the data: what follows it, in this group or later, is not
            // examined.
            if (value == -2) {
                valid = k;
                break;
            }
            if (value < 0) {
                OS_LOG_ERROR("illegal character...Base64-%d", int(in[i + k]));
                return OS_STS_FAIL;
            }
            values[k] = value;
        }
        // Whole bytes only: two characters give one, three give two.
        const int bytes = valid == 4 ? 3 : (valid >= 2 ? valid - 1 : 0);
        // Checked before each group is written, so on failure the earlier groups stay in the
        // destination and in count. No terminator is reserved: "TWFu" fits into 3 bytes.
        if (written + bytes > destinationSize) {
            OS_LOG_ERROR("destination overflow...%d %d", destinationSize, sourceLength);
            return OS_STS_FAIL;
        }
        uint32_t group = 0;
        // "TQ==" has two values: 19 << 18 | 16 << 12 is 0x4D0000, whose top byte is the 'M'.
        for (int k = 0; k < valid; ++k)
            group |= uint32_t(values[k]) << (18 - 6 * k);
        for (int k = 0; k < bytes; ++k)
            out[written++] = uint8_t(group >> (16 - 8 * k));
        *count = written;
        if (valid < 4)
            break;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsMem::ConvertToUri(void* destination, int destinationSize, int* count, const void* source, int sourceLength)
{
    // Room is asked for the worst case, three characters for every byte and a null: 10 bytes need
    // 31, even if all are letters.
    if (destination == nullptr || source == nullptr || sourceLength < 0 ||
        int64_t(destinationSize) < int64_t(sourceLength) * 3 + 1) {
        OS_LOG_ERROR("destination is too small...%d %d", destinationSize, sourceLength);
        return OS_STS_LOWMEMORY;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    auto* const out = static_cast<char*>(destination);
    std::memset(out, 0, size_t(destinationSize));
    const auto* const in = static_cast<const uint8_t*>(source);
    int written = 0;
    for (int i = 0; i < sourceLength; ++i) {
        // Letters and digits alone pass, so '-', '.', '_' and '~' are escaped too, and '/' becomes
        // %2F.
        if (IsAlnum(in[i])) {
            out[written++] = char(in[i]);
        } else {
            out[written++] = '%';
            out[written++] = hex[in[i] >> 4];
            out[written++] = hex[in[i] & 15];
        }
    }
    if (count != nullptr)
        *count += written;
    return OS_STS_SUCCESS;
}

EOSSTS COsMem::ConvertFromUri(void* destination, int destinationSize, int* count, const void* source, int sourceLength)
{
    // Decoding never lengthens the text, so the source length is room enough; a null follows the
    // result only if a byte is left over.
    if (destination == nullptr || source == nullptr || sourceLength < 0 || destinationSize < sourceLength) {
        OS_LOG_ERROR("destination is too small...%d %d", destinationSize, sourceLength);
        return OS_STS_LOWMEMORY;
    }
    auto* const out = static_cast<uint8_t*>(destination);
    std::memset(out, 0, size_t(destinationSize));
    const auto* const in = static_cast<const uint8_t*>(source);
    int written = 0;
    for (int i = 0; i < sourceLength; ++i) {
        // An escape needs two hex digits within the source: "%41" becomes 'A', while "100%" and
        // "%zz" are copied as they stand. A plus stays a plus.
        if (in[i] == '%' && i + 2 < sourceLength) {
            const int high = HexValue(in[i + 1]);
            const int low = HexValue(in[i + 2]);
            if (high >= 0 && low >= 0) {
                out[written++] = uint8_t(high << 4 | low);
                i += 2;
                continue;
            }
        }
        out[written++] = in[i];
    }
    if (count != nullptr)
        *count = written;
    return OS_STS_SUCCESS;
}

uint32_t COsMem::Checksum32Fast(const void* data, uint64_t length, bool resume, uint32_t previous)
{
    if (length == 0 || data == nullptr)
        return resume ? previous : 0;
    // Inverting the previous result undoes the inversion at the end, so data fed in pieces gives
    // the same CRC as in one call.
    uint32_t crc = resume ? ~previous : 0xFFFFFFFFu;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t COsMem::Checksum32(const void* data, uint64_t length, int* runningSum)
{
    int local = 0;
    int& sum = runningSum != nullptr ? *runningSum : local;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Added as unsigned, because signed overflow is undefined. The caller's running sum stays
    // unfolded, so that the next piece can go on from it.
    for (uint64_t i = 0; bytes != nullptr && i < length; ++i)
        sum = int(uint32_t(sum) + bytes[i]);
    int folded = sum;
    // The first fold can carry again and the second takes that in: 0x1FFFF gives 0x10000, then 1.
    folded = (folded >> 16) + (folded & 0xFFFF);
    folded = (folded >> 16) + (folded & 0xFFFF);
    return uint32_t(folded) & 0xFFFF;
}

uint16_t COsMem::ChecksumInternet(const void* data, int length)
{
    if (data == nullptr || length < 1)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        // Copied with memcpy because the data may not be aligned for 16-bit reads. Words are taken
        // in the machine's byte order, so the result is stored as it is, without swapping.
        uint16_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        sum += word;
    }
    // An odd last byte counts as the low half of a word, which on a little-endian machine equals
    // padding with a zero byte.
    if (i < length)
        sum += bytes[i];
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum = (sum >> 16) + (sum & 0xFFFF);
    return uint16_t(~sum & 0xFFFF);
}
