// The engine's service queries: the query buffer, its header and the questions written into it.
#include <atomic>
#include <cstring>
#include <ctime>
#include <string_view>

#include "network/mdns/os_cosdnsmessage.h"
#include "network/mdns/os_cosdnsmessage_impl.h"
#include "os_cosmem.h"
#include "runtime/os_base_log.h"

namespace osdnsmessage {
namespace {
// Null means the system clock.
std::atomic<int64_t (*)()> s_pfnNow{nullptr};

constexpr size_t kLabelMax = 63;
constexpr size_t kNameMax = 255;
constexpr size_t kQuestionTail = 4; // type and class

// Network byte order, written bytewise so that the target needs no alignment: 0x1234 becomes 12
// 34.
void PutWord(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}
} // namespace

int64_t Now()
{
    // The pointer is loaded once into a local, so a SetClock(nullptr) from another thread cannot
    // turn it null between the test and the call.
    if (int64_t (*const now)() = s_pfnNow.load(std::memory_order_relaxed))
        return now();
    return int64_t(std::time(nullptr));
}

// Passing null brings std::time back. Relaxed order is enough to publish the pointer itself, but
// it publishes no other data the new clock might read.
void SetClock(int64_t (*a_pfnNow)())
{
    s_pfnNow.store(a_pfnNow, std::memory_order_relaxed);
}

// Reads the big-endian form that PutWord writes. The offset is not checked here, so the caller
// must keep both bytes within the header.
uint16_t HeaderWord(const DnsPacket* a_pdnspacket, size_t a_sizetOffset)
{
    const uint8_t* const at = a_pdnspacket->au8Header + a_sizetOffset;
    return uint16_t((at[0] << 8) | at[1]);
}

// Returns a zeroed block of OS_DNS_QUERY_SIZE bytes that the caller gives back through
// QueryDestroy, and sets the cursor just past the header, where QueryAdd writes the first
// question. On failure the cursor and the id stay as they were.
DnsPacket* QueryCreate(DnsPacket** a_ppdnspacketCursor, uint16_t* a_pu16Id, bool a_blKeepId)
{
    COsMem* const mem = g_posmem;
    if (mem == nullptr || a_ppdnspacketCursor == nullptr || a_pu16Id == nullptr)
        return nullptr;
    auto* const block = static_cast<uint8_t*>(mem->Alloc(OS_DNS_QUERY_SIZE, __FILE__, __LINE__));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, OS_DNS_QUERY_SIZE);
    // The new id is the low 16 bits of the time in seconds, so two queries made within one second
    // share it. It comes from std::time directly; a clock set with SetClock does not change it.
    if (!a_blKeepId)
        *a_pu16Id = uint16_t(std::time(nullptr));
    auto* const packet = reinterpret_cast<DnsPacket*>(block);
    PutWord(packet->au8Header + kOffsetId, *a_pu16Id);
    // Multicast DNS queries carry no recursion-desired bit; every other header byte stays 0.
    packet->au8Header[kOffsetFlags] &= uint8_t(~0x01);
    *a_ppdnspacketCursor = reinterpret_cast<DnsPacket*>(block + OS_DNS_HEADER_SIZE);
    return packet;
}

// Appends one question at the cursor. All checks come before the first write, so a false result
// leaves packet, cursor and question count untouched.
bool QueryAdd(DnsPacket* a_pdnspacket, DnsPacket** a_ppdnspacketCursor, const char* a_szName, uint16_t a_u16Type,
              uint16_t a_u16Class)
{
    if (a_pdnspacket == nullptr || a_ppdnspacketCursor == nullptr || *a_ppdnspacketCursor == nullptr ||
        a_szName == nullptr)
        return false;
    auto* const start = reinterpret_cast<uint8_t*>(a_pdnspacket);
    auto* cursor = reinterpret_cast<uint8_t*>(*a_ppdnspacketCursor);
    // A cursor exactly at the end of the block is accepted here and then fails the space check, as
    // even an empty name needs 5 bytes.
    if (cursor < start + OS_DNS_HEADER_SIZE || cursor > start + OS_DNS_QUERY_SIZE)
        return false;
    // Reading stops after 256 characters, which is enough to tell a name that is too long from one
    // that fits.
    const std::string_view name(a_szName, strnlen(a_szName, kNameMax + 1));
    if (name.size() > kNameMax)
        return false;

    // Measure first, so that a question that does not fit adds nothing.
    size_t needed = 1 + kQuestionTail;
    // When no dot is left, min turns npos into the name's size, so at becomes size + 1 and the
    // loop ends. "_http._tcp" needs 5 + (1 + 5) + (1 + 4) = 16 bytes.
    for (size_t at = 0; at <= name.size();) {
        const size_t dot = std::min(name.find('.', at), name.size());
        const size_t length = dot - at;
        if (length > kLabelMax)
            return false;
        // Empty labels, as from a trailing or doubled dot, count for nothing; written out, their
        // zero length would end the name early.
        if (length != 0)
            needed += 1 + length;
        at = dot + 1;
    }
    if (needed > size_t(start + OS_DNS_QUERY_SIZE - cursor))
        return false;

    // This walk must split the name just as the measuring one does, because it writes without any
    // bounds check of its own.
    for (size_t at = 0; at <= name.size();) {
        const size_t dot = std::min(name.find('.', at), name.size());
        const size_t length = dot - at;
        if (length != 0) {
            *cursor++ = uint8_t(length);
            std::memcpy(cursor, name.data() + at, length);
            cursor += length;
        }
        at = dot + 1;
    }
    *cursor++ = 0;
    PutWord(cursor, a_u16Type);
    PutWord(cursor + 2, a_u16Class);
    cursor += kQuestionTail;
    // The count goes up only once the question is complete, so the header does not announce one
    // that was refused.
    PutWord(a_pdnspacket->au8Header + kOffsetQuestions, uint16_t(HeaderWord(a_pdnspacket, kOffsetQuestions) + 1));
    *a_ppdnspacketCursor = reinterpret_cast<DnsPacket*>(cursor);
    return true;
}

void QueryDestroy(DnsPacket** a_ppdnspacket)
{
    FreeBlock(reinterpret_cast<void**>(a_ppdnspacket));
}

// Also clears the caller's pointer, so a second call with the same variable does nothing.
void FreeBlock(void** a_ppv)
{
    if (a_ppv == nullptr || *a_ppv == nullptr)
        return;
    if (COsMem* const mem = g_posmem)
        mem->Free(*a_ppv, __FILE__, __LINE__);
    *a_ppv = nullptr;
}

// An empty first entry means no filter at all, and then even a null name passes.
bool PassesFilter(const OsDnsServices& a_services, const char* a_szName)
{
    if (a_services[0][0] == '\0')
        return true;
    if (a_szName == nullptr)
        return false;
    for (const auto& service : a_services) {
        // The list ends at its first empty entry; names stored after a gap are not looked at.
        if (service[0] == '\0')
            break;
        // A plain substring match, sensitive to case: the service may stand anywhere in the name.
        if (std::strstr(a_szName, service) != nullptr)
            return true;
    }
    return false;
}

} // namespace osdnsmessage
