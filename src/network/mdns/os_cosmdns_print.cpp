// The console print of a handled message: its header, the questions for our services and the records kept.
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosmdns.h"
#include "runtime/os_base_log.h"

namespace {
// Every line reaches the console at once.
__attribute__((format(printf, 1, 2))) void Line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

uint16_t HostWord(const DnsPacket* packet, size_t offset)
{
    uint16_t value = 0;
    std::memcpy(&value, packet->au8Header + offset, sizeof value);
    return value;
}

void PrintHeader(const std::tm& now, const DnsPacket* packet)
{
    const uint8_t flags = packet->au8Header[2];
    const uint8_t codes = packet->au8Header[3];
    using namespace osdnsmessage;
    Line("%02d:%02d:%02d id=0x%04x rd=%u tc=%u aa=%u op=%u qr=%u rcode=%u ra=%u qd=%u an=%u ns=%u ar=%u\t\n",
         now.tm_hour, now.tm_min, now.tm_sec, unsigned(HostWord(packet, kOffsetId)), unsigned(flags & 1),
         unsigned((flags >> 1) & 1), unsigned((flags >> 2) & 1), unsigned((flags >> 3) & 0xF),
         unsigned((flags >> 7) & 1), unsigned(codes & 0xF), unsigned((codes >> 7) & 1),
         unsigned(HostWord(packet, kOffsetQuestions)), unsigned(HostWord(packet, kOffsetAnswers)),
         unsigned(HostWord(packet, kOffsetAuthority)), unsigned(HostWord(packet, kOffsetAdditional)));
}

void PrintQuestions(const OsDnsMonitorState* state, const DnsPacket* packet, size_t length)
{
    const auto* const message = reinterpret_cast<const uint8_t*>(packet);
    const uint8_t* cursor = message + OS_DNS_HEADER_SIZE;
    const unsigned questions = HostWord(packet, osdnsmessage::kOffsetQuestions);
    for (unsigned i = 0; i < questions; ++i) {
        char name[OS_DNS_NAME_SIZE];
        if (!osdnsmessage::ExpandDnsName(name, sizeof name, packet, length, &cursor, 0) ||
            size_t(cursor - message) + 4 > length)
            return;
        const uint16_t type = uint16_t((cursor[0] << 8) | cursor[1]);
        const uint16_t dnsclass = uint16_t((cursor[2] << 8) | cursor[3]);
        cursor += 4;
        if (osdnsmessage::PassesFilter(state->aszService, name))
            Line("  Q: name=%s type=%s class=%s\r\n", name, osdnsmessage::LookupDnsType(type),
                 osdnsmessage::LookupDnsClass(dnsclass));
    }
}

void PrintRecord(const DnsRecord& record)
{
    char address[INET6_ADDRSTRLEN] = {};
    switch (record.u16Type) {
    case OS_DNSTYPE_A:
        inet_ntop(AF_INET, record.data.au8Ipv4, address, sizeof address);
        Line("  A: name=%s ttl=%u ipv4=%s\r\n", record.szName, record.u32Ttl, address);
        break;
    case OS_DNSTYPE_PTR:
        Line("  PTR: name=%s ttl=%u host=%s\r\n", record.szName, record.u32Ttl, record.data.szPtr);
        break;
    case OS_DNSTYPE_AAAA:
        inet_ntop(AF_INET6, record.data.au8Ipv6, address, sizeof address);
        Line("  AAAA: name=%s ttl=%u ipv6=%s\r\n", record.szName, record.u32Ttl, address);
        break;
    case OS_DNSTYPE_SRV:
        Line("  SRV: name=%s ttl=%u target=%s port=%u priority=%u weight=%u\r\n", record.szName, record.u32Ttl,
             record.data.srv.szTarget, unsigned(record.data.srv.u16Port), unsigned(record.data.srv.u16Priority),
             unsigned(record.data.srv.u16Weight));
        break;
    case OS_DNSTYPE_TXT:
        Line("  TXT: name=%s ttl=%u ", record.szName, record.u32Ttl);
        for (uint32_t t = 0; t < record.data.txt.u32Count; ++t)
            Line("%s ", record.data.txt.aszText[t]);
        Line("\r\n");
        break;
    default:
        break;
    }
}
} // namespace

namespace osmdns {

void PrintMessage(OsDnsMonitorState* a_pstate, DnsPacket* a_pdnspacket,
                  const SocketDataList* a_psocketdatalist)
{
    const std::time_t seconds = std::time(nullptr);
    std::tm now{};
    if (localtime_r(&seconds, &now) == nullptr) {
        OS_LOG_ERROR("usbpnp>>> localtime failed...");
        return;
    }
    if (!g_blPrintf.load(std::memory_order_relaxed) || a_pstate == nullptr)
        return;
    const size_t length = a_psocketdatalist != nullptr ? size_t(a_psocketdatalist->u64Length) : OS_DNS_HEADER_SIZE;
    PrintHeader(now, a_pdnspacket);
    PrintQuestions(a_pstate, a_pdnspacket, length);
    const OsDnsEngineState* const engine = a_pstate->posdnsengine;
    if (engine == nullptr || engine->pdnscapturetable == nullptr)
        return;
    const DnsCaptureTable& table = *engine->pdnscapturetable;
    for (uint32_t i = 0; i < table.u32Count; ++i)
        PrintRecord(table.pdnsrecord[i]);
}

} // namespace osmdns
