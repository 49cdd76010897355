// DNS messages of the built-in multicast DNS engine: the query buffer, the record form in which the engine keeps
// what it learns, the table one received message is captured into, and the TXT keys of a scanner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "network/mdns/os_cosdnsnics.h"
#include "os_cosusbfind.h"

// A DNS message as bytes in network order: the 12-byte header, then its sections.
struct DnsPacket
{
    uint8_t au8Header[12];
};
static_assert(sizeof(DnsPacket) == 12 && alignof(DnsPacket) == 1);

inline constexpr size_t OS_DNS_HEADER_SIZE = 12;
inline constexpr size_t OS_DNS_QUERY_SIZE = 512;      // a query buffer
inline constexpr size_t OS_DNS_NAME_SIZE = 256;       // names in dotted text, with their NUL
inline constexpr uint32_t OS_DNS_TXT_TEXTS = 256;     // TXT texts kept per record
inline constexpr size_t OS_DNS_TXT_TEXT_SIZE = 256;   // one TXT text, with its NUL
inline constexpr uint32_t OS_DNS_CAPTURE_SLOTS = 256; // records taken from one message
inline constexpr size_t OS_DNS_TXT_EXPAND_SIZE = 1024;

// Record types and classes the engine knows by name.
enum EOSDNSTYPE : uint16_t
{
    OS_DNSTYPE_A = 1,
    OS_DNSTYPE_PTR = 12,
    OS_DNSTYPE_TXT = 16,
    OS_DNSTYPE_AAAA = 28,
    OS_DNSTYPE_SRV = 33,
    OS_DNSTYPE_DROPPED = 0xFFFF, // dropped by the address filter
};
inline constexpr uint16_t OS_DNSCLASS_IN = 1;
inline constexpr uint16_t OS_DNSCLASS_UNICAST = 0x8000; // the question asks for a unicast reply

// What the last update of the record manager did to an entry.
enum EOSDNSRECORDSTATE : uint32_t
{
    OS_DNSRECORDSTATE_UNCHANGED = 0,
    OS_DNSRECORDSTATE_NEW = 1,
    OS_DNSRECORDSTATE_EXPIRED = 2,
    OS_DNSRECORDSTATE_UPDATED = 3,
};

struct DnsSrvData
{
    char szTarget[OS_DNS_NAME_SIZE];
    uint16_t u16Port; // host order, as the priority and weight
    uint16_t u16Priority;
    uint16_t u16Weight;
};

struct DnsTxtData
{
    uint32_t u32Count;
    char aszText[OS_DNS_TXT_TEXTS][OS_DNS_TXT_TEXT_SIZE]; // each key=value
};

union DnsRecordData {
    uint8_t au8Ipv4[4]; // network order
    uint8_t au8Ipv6[16];
    char szPtr[OS_DNS_NAME_SIZE];
    DnsSrvData srv;
    DnsTxtData txt;
};
static_assert(sizeof(DnsRecordData) == 65540);

// One resource record as the engine keeps it.
struct DnsRecord
{
    uint16_t u16Type; // EOSDNSTYPE
    uint32_t u32Ttl;  // seconds, as received
    char szName[OS_DNS_NAME_SIZE];
    DnsRecordData data;
    SocketInfo socketinfo; // the receiving adapter
    int64_t llTime;        // seconds since 1970 of the last update (record manager)
    uint32_t u32State;     // EOSDNSRECORDSTATE (record manager)
};

// The records taken from the message being handled; u32Count slots are in use, from the first. The slots grow
// with the largest message seen, up to OS_DNS_CAPTURE_SLOTS, so a message costs the records it carries.
struct DnsCaptureTable
{
    uint16_t u16Id; // host order
    uint32_t u32Count;
    uint32_t u32Capacity;
    DnsRecord* pdnsrecord; // COsMem block of u32Capacity slots
};

namespace osdnsmessage {

// The next free slot of the table, grown when needed; null when it is full or memory is short.
DnsRecord* CaptureSlot(DnsCaptureTable* a_ptable);
// Frees the slots of a table.
void CaptureFree(DnsCaptureTable* a_ptable);

// A message's header word at a byte offset, big-endian.
uint16_t HeaderWord(const DnsPacket* a_pdnspacket, size_t a_sizetOffset);

// Reads the TXT data of one record (length-prefixed strings within its data length) into the record's texts:
// every string that contains '=' in order, at most OS_DNS_TXT_TEXTS of them, each cut to 255 characters.
void ReadTxt(const uint8_t* a_pu8Data, size_t a_sizetLength, DnsTxtData* a_pdnstxtdata);

// The TXT-to-record mapping: places the texts in the record's text block and sets the fields of the known keys.
void TxtToRecord(const DnsTxtData& a_dnstxtdata, OsUsbFind* a_posusbfind);
// The same over a_u32Count texts kept elsewhere.
void TxtToRecord(const char (*a_paszText)[OS_DNS_TXT_TEXT_SIZE], uint32_t a_u32Count, OsUsbFind* a_posusbfind);

// The adapter fields of a scanner record, from the receiving adapter.
void AdapterToRecord(const SocketInfo& a_socketinfo, OsUsbFind* a_posusbfind);

} // namespace osdnsmessage
