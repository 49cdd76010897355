// The capture of one received message: its records by type, the service filter, and the address filter that keeps
// only the addresses of hosts the message or the found list names.
#include <arpa/nameser.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "os_cosdnsresolver.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace osdnsmessage {
namespace {
constexpr size_t kSrvFixed = 6; // priority, weight, port
constexpr size_t kSrvTargets = 127;

// The resolver writes names in master-file form; a blank in an instance name comes as "\032". Printable bytes
// are decoded; control bytes, '.' and '\' keep their escapes, so that no NUL or line end gets into a name and
// label boundaries stay as they were.
void DecodeName(char* name)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    char* out = name;
    for (const char* in = name; *in != '\0';) {
        if (in[0] == '\\' && digit(in[1]) && digit(in[2]) && digit(in[3])) {
            const int value = (in[1] - '0') * 100 + (in[2] - '0') * 10 + (in[3] - '0');
            if (value >= 0x20 && value != 0x7f && value <= 0xff && value != '.' && value != '\\') {
                *out++ = char(value);
                in += 4;
                continue;
            }
        }
        if (in[0] == '\\' && in[1] != '\0' && in[1] != '.' && in[1] != '\\' && !digit(in[1])) {
            *out++ = in[1];
            in += 2;
            continue;
        }
        if (in[0] == '\\' && in[1] != '\0') {
            *out++ = *in++;
            *out++ = *in++;
            continue;
        }
        *out++ = *in++;
    }
    *out = '\0';
}

template <size_t N> bool CopyName(char (&field)[N], const char* name)
{
    if (strnlen(name, N) >= N)
        return false;
    std::strcpy(field, name);
    DecodeName(field);
    return true;
}

bool NameAt(COsDnsResolver* resolver, const DnsPacket* packet, size_t length, const uint8_t* source, char* name,
            size_t size)
{
    const auto* const message = reinterpret_cast<const uint8_t*>(packet);
    if (resolver->NsNameUncompress(message, message + length, source, name, size) < 0)
        return false;
    DecodeName(name);
    return true;
}

void SetHostWord(uint8_t* at, uint16_t value)
{
    std::memcpy(at, &value, sizeof value);
}

bool KnownHost(COsDeviceList* found, uint32_t adapterIndex, const char* name)
{
    if (found == nullptr)
        return false;
    bool known = false;
    for (OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = found->LinkGetNext(record)) {
        if (record->u32AdapterIndex == adapterIndex && record->u32Ttl != 0 &&
            std::strcmp(record->szHostName, name) == 0) {
            known = true;
            break;
        }
    }
    found->LinkUnlock();
    return known;
}

// Keeps the address records whose host the found list knows on this adapter, or that a service record of the
// message names; drops the others.
void FilterAddresses(const CaptureSources& sources, DnsCaptureTable* table, uint32_t adapterIndex)
{
    // The targets stay in the table's slots while this runs.
    std::array<const char*, kSrvTargets> targets{};
    size_t used = 0;
    for (uint32_t i = 0; i < table->u32Count; ++i) {
        const DnsRecord& record = table->pdnsrecord[i];
        if (record.u16Type != OS_DNSTYPE_SRV)
            continue;
        if (used == targets.size()) {
            OS_LOG_ALWAYS("overflow");
            continue;
        }
        targets[used++] = record.data.srv.szTarget;
    }
    for (uint32_t i = 0; i < table->u32Count; ++i) {
        DnsRecord& record = table->pdnsrecord[i];
        if (record.u16Type != OS_DNSTYPE_A && record.u16Type != OS_DNSTYPE_AAAA)
            continue;
        // A name of the message is kept without the found list's lock.
        bool named = false;
        for (size_t t = 0; t < used && !named; ++t)
            named = std::strcmp(targets[t], record.szName) == 0;
        if (named || (record.u32Ttl != 0 && KnownHost(sources.posdevicelistFound, adapterIndex, record.szName)))
            continue;
        record.u16Type = OS_DNSTYPE_DROPPED;
    }
}
} // namespace

DnsRecord* CaptureSlot(DnsCaptureTable* a_ptable)
{
    if (a_ptable->u32Count < a_ptable->u32Capacity)
        return &a_ptable->pdnsrecord[a_ptable->u32Count];
    COsMem* const mem = g_posmem;
    if (a_ptable->u32Capacity == OS_DNS_CAPTURE_SLOTS || mem == nullptr)
        return nullptr;
    const uint32_t capacity = std::min(OS_DNS_CAPTURE_SLOTS, std::max(8u, a_ptable->u32Capacity * 2));
    auto* const slots = static_cast<DnsRecord*>(mem->Alloc(size_t(capacity) * sizeof(DnsRecord), __FILE__, __LINE__));
    if (slots == nullptr)
        return nullptr;
    // The slots in use move; the others are rewritten before they are read.
    if (a_ptable->pdnsrecord != nullptr)
        std::memcpy(slots, a_ptable->pdnsrecord, size_t(a_ptable->u32Count) * sizeof(DnsRecord));
    FreeBlock(reinterpret_cast<void**>(&a_ptable->pdnsrecord));
    a_ptable->pdnsrecord = slots;
    a_ptable->u32Capacity = capacity;
    return &slots[a_ptable->u32Count];
}

void CaptureFree(DnsCaptureTable* a_ptable)
{
    if (a_ptable == nullptr)
        return;
    FreeBlock(reinterpret_cast<void**>(&a_ptable->pdnsrecord));
    a_ptable->u32Capacity = 0;
    a_ptable->u32Count = 0;
}

void ReadTxt(const uint8_t* a_pu8Data, size_t a_sizetLength, DnsTxtData* a_pdnstxtdata)
{
    a_pdnstxtdata->u32Count = 0;
    for (size_t at = 0; at < a_sizetLength;) {
        const size_t length = a_pu8Data[at];
        // A string that runs past the record's data ends it.
        if (length > a_sizetLength - at - 1)
            break;
        const auto* const text = reinterpret_cast<const char*>(a_pu8Data + at + 1);
        at += 1 + length;
        if (length == 0 || std::memchr(text, '=', length) == nullptr)
            continue;
        if (a_pdnstxtdata->u32Count == OS_DNS_TXT_TEXTS)
            break;
        char* const slot = a_pdnstxtdata->aszText[a_pdnstxtdata->u32Count++];
        std::memcpy(slot, text, length);
        slot[length] = '\0';
    }
}

RecordTaken ReadRecord(COsDnsResolver* a_posdnsresolver, const OsDnsServices& a_services, const DnsPacket* a_pdnspacket,
                       size_t a_sizetLength, const void* a_pvRr, DnsRecord* a_pdnsrecord)
{
    const auto& rr = *static_cast<const ns_rr*>(a_pvRr);
    const uint16_t type = ns_rr_type(rr);
    const size_t dataLength = ns_rr_rdlen(rr);
    const uint8_t* const data = ns_rr_rdata(rr);
    DnsRecord& record = *a_pdnsrecord;
    const bool service = type == OS_DNSTYPE_PTR || type == OS_DNSTYPE_SRV || type == OS_DNSTYPE_TXT;
    if (service && !PassesFilter(a_services, ns_rr_name(rr)))
        return RecordTaken::None;
    if (!CopyName(record.szName, ns_rr_name(rr)))
        return RecordTaken::None;
    switch (type) {
    case OS_DNSTYPE_A:
        if (dataLength < sizeof record.data.au8Ipv4)
            return RecordTaken::None;
        std::memcpy(record.data.au8Ipv4, data, sizeof record.data.au8Ipv4);
        break;
    case OS_DNSTYPE_AAAA:
        if (dataLength < sizeof record.data.au8Ipv6)
            return RecordTaken::None;
        std::memcpy(record.data.au8Ipv6, data, sizeof record.data.au8Ipv6);
        break;
    case OS_DNSTYPE_PTR:
        if (dataLength == 0 ||
            !NameAt(a_posdnsresolver, a_pdnspacket, a_sizetLength, data, record.data.szPtr, OS_DNS_NAME_SIZE))
            return RecordTaken::None;
        break;
    case OS_DNSTYPE_SRV:
        if (dataLength <= kSrvFixed)
            return RecordTaken::None;
        record.data.srv.u16Priority = uint16_t(a_posdnsresolver->NsGet16(data));
        record.data.srv.u16Weight = uint16_t(a_posdnsresolver->NsGet16(data + 2));
        record.data.srv.u16Port = uint16_t(a_posdnsresolver->NsGet16(data + 4));
        if (!NameAt(a_posdnsresolver, a_pdnspacket, a_sizetLength, data + kSrvFixed, record.data.srv.szTarget,
                    OS_DNS_NAME_SIZE))
            return RecordTaken::None;
        break;
    case OS_DNSTYPE_TXT:
        ReadTxt(data, dataLength, &record.data.txt);
        break;
    default:
        return RecordTaken::None;
    }
    record.u16Type = type;
    record.u32Ttl = ns_rr_ttl(rr);
    return service ? RecordTaken::Service : RecordTaken::Address;
}

void HeaderToHostOrder(DnsPacket* a_pdnspacket)
{
    for (const size_t offset : {kOffsetId, kOffsetQuestions, kOffsetAnswers, kOffsetAuthority, kOffsetAdditional})
        SetHostWord(a_pdnspacket->au8Header + offset, HeaderWord(a_pdnspacket, offset));
}

bool FilterResourceRecords(const CaptureSources& a_sources, DnsCaptureTable* a_ptable,
                           const SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket, int a_iLength)
{
    if (a_ptable == nullptr)
        return false;
    a_ptable->u16Id = 0;
    a_ptable->u32Count = 0;
    if (a_pdnspacket == nullptr || a_iLength < int(OS_DNS_HEADER_SIZE))
        return false;
    const uint16_t counts[] = {HeaderWord(a_pdnspacket, kOffsetAnswers), HeaderWord(a_pdnspacket, kOffsetAuthority),
                               HeaderWord(a_pdnspacket, kOffsetAdditional)};
    // Messages of questions only, the engine's own queries among them, say nothing.
    if (counts[0] == 0 && counts[1] == 0 && counts[2] == 0)
        return false;
    // Only a standard response answers: another host's query lists the answers it knows already, which may be
    // of a scanner that has long gone.
    const uint8_t flags = a_pdnspacket->au8Header[kOffsetFlags];
    const bool response = (flags & 0x80) != 0;
    const unsigned opcode = (flags >> 3) & 0x0f;
    if (!response || opcode != 0)
        return false;
    COsDnsResolver* const resolver = a_sources.posdnsresolver;
    if (resolver == nullptr || a_sources.pservices == nullptr)
        return false;
    a_ptable->u16Id = HeaderWord(a_pdnspacket, kOffsetId);

    const auto* const message = reinterpret_cast<const uint8_t*>(a_pdnspacket);
    ns_msg handle{};
    if (resolver->NsInitParse(message, a_iLength, &handle) < 0) {
        OS_LOG_ERROR("usbpnp>>> pfnnsinitparse failed...");
        return false;
    }
    bool service = false;
    const ns_sect sections[] = {ns_s_an, ns_s_ns, ns_s_ar};
    for (size_t s = 0; s < std::size(sections); ++s) {
        for (int index = 0; index < counts[s]; ++index) {
            // The parser walks on from the record it read last, so records are read in order at no extra cost.
            // Filled by the parse, which fails otherwise: clearing its kilobyte of name first cost more than the read.
            ns_rr rr;
            if (resolver->NsParserr(&handle, sections[s], index, &rr) < 0) {
                OS_LOG_ERROR("usbpnp>>> pfnnsparserr failed...");
                return false;
            }
            DnsRecord* const slot = CaptureSlot(a_ptable);
            if (slot == nullptr)
                continue;
            const RecordTaken taken =
                ReadRecord(resolver, *a_sources.pservices, a_pdnspacket, size_t(a_iLength), &rr, slot);
            if (taken == RecordTaken::None)
                continue;
            ++a_ptable->u32Count;
            service = service || taken == RecordTaken::Service;
        }
    }
    HeaderToHostOrder(a_pdnspacket);
    if (!service)
        return false;
    FilterAddresses(a_sources, a_ptable,
                    a_psocketdatalist != nullptr ? a_psocketdatalist->socketinfo.u32AdapterIndex : 0);
    return true;
}

} // namespace osdnsmessage
