// A cache of DNS resource records with a lifetime each. New records merge over old ones, an expired pointer record
// takes its service's records with it, and each service record with its address, pointer and text records makes
// one scanner record.
#pragma once

#include "network/mdns/os_cosdnsmessage.h"

class COsLnk;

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
    DnsRecord* GetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine, OsUsbFind* a_posusbfind,
                               bool a_blLock);
    // The next complete service entry after the one returned before; the caller holds the lock.
    DnsRecord* GetNext(DnsRecord* a_pdnsrecord, OsUsbFind* a_posusbfind);
    DnsRecord* GetFirstNextHelper(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                  const DnsRecord* a_pdnsrecordPrevious, OsUsbFind* a_posusbfind, bool a_blLock);

private:
    COsLnk* m_poslnk = nullptr; // created by the first update
};
