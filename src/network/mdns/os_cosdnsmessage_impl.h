// The engine's message operations as plain functions over what they need; the discovery monitor's members of the
// same names hand them its state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/mdns/os_cosdnsmessage.h"
#include "os_cosdevicelist.h"

class COsDnsResolver;
class COsDnsRecordMgr;

inline constexpr uint32_t OS_DNS_SERVICES = 8;
inline constexpr size_t OS_DNS_SERVICE_SIZE = 32;
using OsDnsServices = char[OS_DNS_SERVICES][OS_DNS_SERVICE_SIZE];

namespace osdnsmessage {

// Header offsets.
inline constexpr size_t kOffsetId = 0;
inline constexpr size_t kOffsetFlags = 2;
inline constexpr size_t kOffsetQuestions = 4;
inline constexpr size_t kOffsetAnswers = 6;
inline constexpr size_t kOffsetAuthority = 8;
inline constexpr size_t kOffsetAdditional = 10;

DnsPacket* QueryCreate(DnsPacket** a_ppdnspacketCursor, uint16_t* a_pu16Id, bool a_blKeepId);
// False, adding nothing, when the name is over 255 characters, a label over 63 or the buffer would overflow.
bool QueryAdd(DnsPacket* a_pdnspacket, DnsPacket** a_ppdnspacketCursor, const char* a_szName, uint16_t a_u16Type,
              uint16_t a_u16Class);
void QueryDestroy(DnsPacket** a_ppdnspacket);
void FreeBlock(void** a_ppv);
bool PassesFilter(const OsDnsServices& a_services, const char* a_szName);

// Expands one name at the cursor, never reading outside the message's a_sizetLength bytes; false when the text
// does not fit, the name runs off the message or its compression pointers loop.
bool ExpandDnsName(char* a_szText, size_t a_sizetSize, const DnsPacket* a_pdnspacket, size_t a_sizetLength,
                   const uint8_t** a_ppu8Cursor, int a_iDepth);
const char* LookupDnsClass(uint16_t a_u16Class);
const char* LookupDnsType(uint16_t a_u16Type);

// What a capture reads besides the message.
struct CaptureSources
{
    COsDnsResolver* posdnsresolver;
    const OsDnsServices* pservices;
    COsDeviceList* posdevicelistFound;
};

// The capture of one message into the table (the message filter and the address filter).
bool FilterResourceRecords(const CaptureSources& a_sources, DnsCaptureTable* a_ptable,
                           const SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket, int a_iLength);

// One record of a parsed message into a work record; what was taken.
enum class RecordTaken
{
    None,    // another type, filtered out or too short
    Address, // A or AAAA
    Service, // PTR, SRV or TXT
};
// The message is already checked by the resolver's parser; a_pvRr is its __ns_rr.
RecordTaken ReadRecord(COsDnsResolver* a_posdnsresolver, const OsDnsServices& a_services, const DnsPacket* a_pdnspacket,
                       size_t a_sizetLength, const void* a_pvRr, DnsRecord* a_pdnsrecord);

// Seconds since 1970; tests may put a clock of their own in place (null restores the system's).
int64_t Now();
void SetClock(int64_t (*a_pfnNow)());

// The TXT texts and the adapter into a scanner record (see os_cosdnsmessage.h); the record manager's capture.
bool CaptureResourceRecords(const CaptureSources& a_sources, COsDnsRecordMgr* a_posdnsrecordmgr,
                            OsDeviceListCallback a_pfnCallback, void* a_pvArg, const SocketDataList* a_psocketdatalist,
                            DnsPacket* a_pdnspacket, int a_iLength);

// Turns the message's id and four counts into host order in place.
void HeaderToHostOrder(DnsPacket* a_pdnspacket);

} // namespace osdnsmessage
