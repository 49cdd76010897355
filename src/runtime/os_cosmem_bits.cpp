// Byte-pair swap, byte-string search, bit strings and the reversible text transform.
#include <cstring>
#include <string>

#include "os_cosmem.h"
#include "runtime/os_base_log.h"

namespace {

// HashString writes its second NUL only within this many bytes.
constexpr size_t kHashBufferLength = 256;

bool RangeFits(uint64_t bytes, uint64_t startBit, uint64_t count)
{
    if (bytes > UINT64_MAX / 8)
        return true;
    return startBit <= bytes * 8 && count <= bytes * 8 - startBit;
}

bool GetBit(const uint8_t* data, uint64_t bit)
{
    return (data[bit / 8] >> (bit % 8) & 1) != 0;
}

void PutBit(uint8_t* data, uint64_t bit, bool value)
{
    const uint8_t mask = uint8_t(1u << (bit % 8));
    data[bit / 8] = value ? uint8_t(data[bit / 8] | mask) : uint8_t(data[bit / 8] & ~mask);
}

} // namespace

void COsMem::Swab(void* destination, const void* source, int count)
{
    if (destination == nullptr || source == nullptr || count <= 0)
        return;
    auto* const out = static_cast<uint8_t*>(destination);
    const auto* const in = static_cast<const uint8_t*>(source);
    int i = 0;
    for (; i + 1 < count; i += 2) {
        const uint8_t first = in[i];
        out[i] = in[i + 1];
        out[i + 1] = first;
    }
    if (i < count) // an odd last byte has no partner and is copied as it is
        out[i] = in[i];
}

int64_t COsMem::Find(const void* buffer, int64_t start, int64_t length, const void* pattern, int64_t patternLength)
{
    if (buffer == nullptr || pattern == nullptr || start < 0 || start >= length || length <= 0 || patternLength <= 0 ||
        patternLength > length - start)
        return -1;
    const auto* const base = static_cast<const uint8_t*>(buffer) + start;
    const void* const hit = memmem(base, size_t(length - start), pattern, size_t(patternLength));
    return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - base;
}

EOSSTS COsMem::CpyBits(void* destination, uint64_t destinationBytes, uint64_t destinationBit, const void* source,
                       uint64_t sourceBytes, uint64_t sourceBit, uint64_t count)
{
    if (destination == nullptr || source == nullptr || destinationBytes == 0 || sourceBytes == 0 || count == 0 ||
        !RangeFits(destinationBytes, destinationBit, count) || !RangeFits(sourceBytes, sourceBit, count)) {
        OS_LOG_ALWAYS("OsMemCpyBits failed...%p %d %d %p %d %d %d %d %d", destination, int(destinationBytes),
                      int(destinationBit), source, int(sourceBytes), int(sourceBit), int(count), 0, 0);
        return OS_STS_FAIL;
    }
    auto* const out = static_cast<uint8_t*>(destination);
    const auto* const in = static_cast<const uint8_t*>(source);
    if (destinationBit % 8 == 0 && sourceBit % 8 == 0 && count % 8 == 0) {
        std::memmove(out + destinationBit / 8, in + sourceBit / 8, count / 8);
        return OS_STS_SUCCESS;
    }
    for (uint64_t k = 0; k < count; ++k)
        PutBit(out, destinationBit + k, GetBit(in, sourceBit + k));
    return OS_STS_SUCCESS;
}

EOSSTS COsMem::SetBits(void* buffer, uint64_t bytes, uint64_t startBit, uint64_t count, bool value)
{
    if (buffer == nullptr || bytes == 0 || count == 0 || !RangeFits(bytes, startBit, count)) {
        OS_LOG_ALWAYS("OsMemCpyBits failed...%p %d %d %d %d", buffer, int(bytes), int(startBit), int(count),
                      int(value));
        return OS_STS_FAIL;
    }
    auto* const data = static_cast<uint8_t*>(buffer);
    if (startBit % 8 == 0 && count % 8 == 0) {
        std::memset(data + startBit / 8, value ? 0xFF : 0, count / 8);
        return OS_STS_SUCCESS;
    }
    for (uint64_t k = 0; k < count; ++k)
        PutBit(data, startBit + k, value);
    return OS_STS_SUCCESS;
}

EOSSTS COsMem::DisplayBits(const void* buffer, uint64_t bytes, uint64_t startBit, uint64_t count, bool header)
{
    if (count == 0 && buffer != nullptr && bytes != 0 && startBit < bytes * 8)
        count = bytes * 8 - startBit;
    if (buffer == nullptr || bytes == 0 || count == 0 || !RangeFits(bytes, startBit, count)) {
        OS_LOG_ALWAYS("OsMemCpyBits failed...%p %d %d %d %s %d", buffer, int(bytes), int(startBit), int(count),
                      header ? "true" : "false", 0);
        return OS_STS_FAIL;
    }
    const auto* const data = static_cast<const uint8_t*>(buffer);
    // Each row is cut at the end of a 1,024-byte line buffer.
    const auto row = [count](auto&& character) {
        std::string text = "dspbits>>> ";
        for (uint64_t k = 0; k < count && text.size() < 1023; ++k) {
            text += character(k);
            if (k % 8 == 7 && text.size() < 1023)
                text += ' ';
        }
        OS_LOG_ERROR("%s", text.c_str());
    };
    if (header) {
        if (count > 99)
            row([](uint64_t k) { return char('0' + k / 100 % 10); });
        if (count > 9)
            row([](uint64_t k) { return char('0' + k / 10 % 10); });
        row([](uint64_t k) { return char('0' + k % 10); });
        row([](uint64_t) { return '~'; });
    }
    row([&](uint64_t k) { return GetBit(data, startBit + k) ? '1' : '0'; });
    return OS_STS_SUCCESS;
}

void COsMem::HashString(char* text)
{
    if (text == nullptr)
        return;
    const size_t length = std::strlen(text);
    bool seen[256] = {};
    for (size_t i = 0; i < length; ++i)
        seen[uint8_t(text[i])] = true;
    int key = 1;
    while (key < 256 && seen[key])
        ++key;
    if (key == 256)
        return; // every byte value occurs: no key exists, and the text is left as it is
    std::memmove(text + 1, text, length);
    for (size_t i = 1; i <= length; ++i)
        text[i] = char(uint8_t(text[i]) ^ uint8_t(key));
    text[0] = char(key);
    text[length + 1] = char(key);
    text[length + 2] = '\0';
    if (length + 3 < kHashBufferLength)
        text[length + 3] = '\0';
}

void COsMem::UnhashString(char* text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    const uint8_t key = uint8_t(text[0]);
    size_t n = 1;
    for (; text[n] != '\0'; ++n)
        text[n] = char(uint8_t(text[n]) ^ key);
    // The stored trailing key is now 0 and becomes the terminator after the move.
    std::memmove(text, text + 1, n - 1);
    text[n - 1] = '\0';
    text[n] = '\0';
}
