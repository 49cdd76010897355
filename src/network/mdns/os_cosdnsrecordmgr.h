// A cache of DNS resource records with a lifetime each. New records merge over old ones, an expired pointer record
// takes its service's records with it, and each service record with its address, pointer and text records makes
// one scanner record.
#pragma once

#include "network/mdns/os_cosdnsmessage.h"

class COsLnk;

// One record of the cache. A record received costs what it carries: the room for texts is not part of the entry,
// and a TXT record's texts live in a block of their own with exactly its texts.
struct DnsCacheEntry
{
    uint16_t u16Type; // EOSDNSTYPE
    uint32_t u32Ttl;
    char szName[OS_DNS_NAME_SIZE];
    union {
        uint8_t au8Ipv4[4];
        uint8_t au8Ipv6[16];
        char szPtr[OS_DNS_NAME_SIZE];
        DnsSrvData srv;
    } data;
    uint32_t u32TextCount;
    char (*paszText)[OS_DNS_TXT_TEXT_SIZE]; // COsMem block of u32TextCount texts, or null
    SocketInfo socketinfo;
    int64_t llTime;    // seconds since 1970 of the last update
    uint32_t u32State; // EOSDNSRECORDSTATE
};
static_assert(sizeof(DnsCacheEntry) < 2048, "an entry holds no room for texts");

class COsDnsRecordMgr
{
public:
    COsDnsRecordMgr();
    ~COsDnsRecordMgr();
    COsDnsRecordMgr(const COsDnsRecordMgr&) = delete;
    COsDnsRecordMgr& operator=(const COsDnsRecordMgr&) = delete;

    // Merges the record (when given) and, unless skipped, runs the expiry pass. Returns with the lock held when it
    // was asked for and the list exists; the caller ends with Unlock or UpdateAndUnlock.
    void UpdateAndLock(const DnsRecord* a_pdnsrecord, bool a_blLock, bool a_blSkipExpiry);
    // Removes the expired entries, resets every state and releases the lock that the caller holds.
    void UpdateAndUnlock();
    void Unlock();
    bool IsEmpty();

    // The first complete service entry (or null), assembled into a_posusbfind when given; with a_blLock the list
    // stays locked either way, to be released with Unlock.
    DnsCacheEntry* GetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine, OsUsbFind* a_posusbfind,
                                   bool a_blLock);
    // The next complete service entry after the one returned before; the caller holds the lock.
    DnsCacheEntry* GetNext(DnsCacheEntry* a_pdnscacheentry, OsUsbFind* a_posusbfind);
    DnsCacheEntry* GetFirstNextHelper(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                      const DnsCacheEntry* a_pdnscacheentryPrevious, OsUsbFind* a_posusbfind,
                                      bool a_blLock);

    // The work record of a capture, made by the first and kept, so that a datagram costs no record of its own.
    DnsRecord* WorkRecord();

private:
    // Merges one record over the entry it renews, or appends it; the caller holds the lock.
    void Store(DnsCacheEntry* a_pdnscacheentryFirst, const DnsRecord& a_dnsrecord, int64_t a_llNow);
    COsLnk* m_poslnk = nullptr;            // created by the first update
    DnsRecord* m_pdnsrecordWork = nullptr; // COsMem block, made by the first capture
};
