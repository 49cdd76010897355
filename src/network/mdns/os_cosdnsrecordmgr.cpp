// The record cache: merging records over the ones they renew and expiring those whose lifetime has run out.
#include "network/mdns/os_cosdnsrecordmgr.h"

#include <algorithm>
#include <cstring>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "os_coslnk.h"
#include "os_cosmem.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
// Pools grow one at a time, so a small one keeps a cache of a few scanners small.
constexpr uint32_t kRecordsPerPool = 16;

// The record types that SameRecord can match and that Expired lets run out.
bool Cached(uint16_t type)
{
    return type == OS_DNSTYPE_A || type == OS_DNSTYPE_PTR || type == OS_DNSTYPE_TXT || type == OS_DNSTYPE_AAAA ||
           type == OS_DNSTYPE_SRV;
}

// Two pointer records of one service type name two instances: they are the same record only with the same target.
bool SameRecord(const DnsCacheEntry& entry, const DnsRecord& record)
{
    // The adapter is part of the identity: the same name heard on two adapters gives two entries,
    // each with a lifetime of its own.
    if (entry.socketinfo.u32AdapterIndex != record.socketinfo.u32AdapterIndex || entry.u16Type != record.u16Type ||
        !Cached(record.u16Type) || std::strcmp(entry.szName, record.szName) != 0)
        return false;
    return record.u16Type != OS_DNSTYPE_PTR || std::strcmp(entry.data.szPtr, record.data.szPtr) == 0;
}

// A lifetime of 0 ends at once, which is how mDNS announces that a record is going away. Otherwise
// the last moment still counts: stored at 1000 with a lifetime of 120, an entry is kept at 1120
// and expired at 1121.
bool Expired(const DnsCacheEntry& entry, int64_t now)
{
    return Cached(entry.u16Type) && (entry.u32Ttl == 0 || entry.llTime + int64_t(entry.u32Ttl) < now);
}

DnsCacheEntry* Next(COsLnk* list, DnsCacheEntry* entry)
{
    return static_cast<DnsCacheEntry*>(list->GetNext(entry));
}

// Pass false for lock when the list is already held, as on a second walk within one update.
DnsCacheEntry* First(COsLnk* list, const char* caller, bool lock)
{
    return static_cast<DnsCacheEntry*>(list->GetFirstAndLock(caller, __FILE__, __LINE__, lock, false));
}

void FreeTexts(DnsCacheEntry& entry)
{
    osdnsmessage::FreeBlock(reinterpret_cast<void**>(&entry.paszText));
    entry.u32TextCount = 0;
}

// The entry of a record, its texts in a block of their own; false when that block cannot be had.
bool ToEntry(const DnsRecord& record, int64_t now, EOSDNSRECORDSTATE state, DnsCacheEntry& entry)
{
    entry = DnsCacheEntry{};
    entry.u16Type = record.u16Type;
    entry.u32Ttl = record.u32Ttl;
    std::memcpy(entry.szName, record.szName, sizeof entry.szName);
    std::memcpy(&entry.data, &record.data, sizeof entry.data);
    entry.socketinfo = record.socketinfo;
    entry.llTime = now;
    entry.u32State = state;
    // The cap bounds the block and the copy alike, whatever count the record claims. Types other
    // than TXT have no texts.
    const uint32_t count = record.u16Type == OS_DNSTYPE_TXT ? std::min(record.data.txt.u32Count, OS_DNS_TXT_TEXTS) : 0;
    if (count == 0)
        return true;
    COsMem* const mem = g_posmem;
    const size_t size = size_t(count) * OS_DNS_TXT_TEXT_SIZE;
    entry.paszText =
        mem != nullptr ? static_cast<char(*)[OS_DNS_TXT_TEXT_SIZE]>(mem->Alloc(size, __FILE__, __LINE__)) : nullptr;
    // The count is still 0 at this point, so a failed entry holds nothing that needs freeing.
    if (entry.paszText == nullptr)
        return false;
    std::memcpy(entry.paszText, record.data.txt.aszText, size);
    entry.u32TextCount = count;
    return true;
}

// Marks, on the pointer's adapter, the instance's records and those of the addresses of its host.
void ExpireInstance(COsLnk* list, DnsCacheEntry* first, const DnsCacheEntry& pointer)
{
    // Follows the chain from a pointer to its instance and on to the host. If the pointer names
    // "Scan._x._tcp.local" and that SRV record targets "scan.local", the TXT, SRV and address
    // entries are all marked. Entries are only marked, so both walks stay valid.
    const uint32_t adapter = pointer.socketinfo.u32AdapterIndex;
    for (DnsCacheEntry* entry = first; entry != nullptr; entry = Next(list, entry)) {
        if (entry->u32State == OS_DNSRECORDSTATE_EXPIRED || entry->socketinfo.u32AdapterIndex != adapter)
            continue;
        if ((entry->u16Type != OS_DNSTYPE_TXT && entry->u16Type != OS_DNSTYPE_SRV &&
             entry->u16Type != OS_DNSTYPE_PTR) ||
            std::strcmp(entry->szName, pointer.data.szPtr) != 0)
            continue;
        entry->u32State = OS_DNSRECORDSTATE_EXPIRED;
        if (entry->u16Type != OS_DNSTYPE_SRV)
            continue;
        // Only the SRV entry knows the host name, so the addresses have to be found from here,
        // starting again at the head.
        for (DnsCacheEntry* host = first; host != nullptr; host = Next(list, host)) {
            if (host->u32State != OS_DNSRECORDSTATE_EXPIRED && host->socketinfo.u32AdapterIndex == adapter &&
                (host->u16Type == OS_DNSTYPE_A || host->u16Type == OS_DNSTYPE_AAAA) &&
                std::strcmp(host->szName, entry->data.srv.szTarget) == 0)
                host->u32State = OS_DNSRECORDSTATE_EXPIRED;
        }
    }
}

void ExpiryPass(COsLnk* list, DnsCacheEntry* first, int64_t now)
{
    for (DnsCacheEntry* entry = first; entry != nullptr; entry = Next(list, entry)) {
        if (!Expired(*entry, now))
            continue;
        entry->u32State = OS_DNSRECORDSTATE_EXPIRED;
        // An expired pointer means the instance is gone, so its other records go with it even if
        // their own lifetimes still run. Other types expire alone.
        if (entry->u16Type == OS_DNSTYPE_PTR)
            ExpireInstance(list, first, *entry);
    }
}
} // namespace

COsDnsRecordMgr::COsDnsRecordMgr() = default;

COsDnsRecordMgr::~COsDnsRecordMgr()
{
    // The work record belongs to this object and is freed even if no list was ever created.
    osdnsmessage::FreeBlock(reinterpret_cast<void**>(&m_pdnsrecordWork));
    if (m_poslnk == nullptr)
        return;
    // No lock: nobody else uses a cache that goes, and a reader thread cancelled inside a capture may have left
    // it held.
    for (DnsCacheEntry* entry = First(m_poslnk, __func__, false); entry != nullptr; entry = Next(m_poslnk, entry))
        FreeTexts(*entry);
    OS_DELETE(m_poslnk);
}

// Leaves the list locked, so the caller can read which entries are new, updated or expired.
// UpdateAndUnlock or Unlock must follow. If the list can't be created no lock is taken, and both
// of those then do nothing. With a_blLock false the caller must hold the lock already.
void COsDnsRecordMgr::UpdateAndLock(const DnsRecord* a_pdnsrecord, bool a_blLock, bool a_blSkipExpiry)
{
    if (m_poslnk == nullptr) {
        m_poslnk = OS_NEW(COsLnk, uint32_t(sizeof(DnsCacheEntry)), kRecordsPerPool, nullptr);
        if (m_poslnk == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            return;
        }
    }
    DnsCacheEntry* const first = First(m_poslnk, "COsDnsRecordMgr::UpdateAndLock1", a_blLock);
    // States describe one update only, so those of the previous round are reset before anything is
    // marked.
    for (DnsCacheEntry* entry = first; entry != nullptr; entry = Next(m_poslnk, entry))
        entry->u32State = OS_DNSRECORDSTATE_UNCHANGED;
    // One reading of the clock serves storing and expiry, so a record stored now is judged by the
    // moment it was stamped.
    const int64_t now = osdnsmessage::Now();
    // Storing comes before expiry, so a renewed record gets its new time before it is judged. A
    // pointer renewed with lifetime 0 is expired in the same call, together with its instance.
    if (a_pdnsrecord != nullptr)
        Store(first, *a_pdnsrecord, now);
    // The head is fetched again, because storing into an empty list has given it a first entry
    // that the earlier pointer doesn't show.
    if (!a_blSkipExpiry)
        ExpiryPass(m_poslnk, First(m_poslnk, __func__, false), now);
}

void COsDnsRecordMgr::Store(DnsCacheEntry* a_pdnscacheentryFirst, const DnsRecord& a_dnsrecord, int64_t a_llNow)
{
    DnsCacheEntry* same = a_pdnscacheentryFirst;
    while (same != nullptr && !SameRecord(*same, a_dnsrecord))
        same = Next(m_poslnk, same);
    DnsCacheEntry entry;
    // The new entry is built in full before the old one is touched, so a lack of memory leaves the
    // cached record as it was.
    if (!ToEntry(a_dnsrecord, a_llNow, same != nullptr ? OS_DNSRECORDSTATE_UPDATED : OS_DNSRECORDSTATE_NEW, entry)) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    if (same != nullptr) {
        // The old texts have to go before the assignment overwrites the only pointer to them. The
        // new block then belongs to the list's entry.
        FreeTexts(*same);
        *same = entry;
        return;
    }
    if (m_poslnk->AddAndLock(&entry, nullptr, false, false, false) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        // The list did not take the entry, so its text block has no other owner.
        FreeTexts(entry);
    }
}

// Second half of UpdateAndLock: removes what was marked expired once the caller has seen it, and
// releases the lock. The lock must be held on entry.
void COsDnsRecordMgr::UpdateAndUnlock()
{
    if (m_poslnk == nullptr)
        return;
    DnsCacheEntry* entry = First(m_poslnk, __func__, false);
    while (entry != nullptr) {
        if (entry->u32State == OS_DNSRECORDSTATE_EXPIRED) {
            // The pooled list compares whole items, and this entry is its own exact key.
            DnsCacheEntry key;
            // A byte copy takes any padding along, which a comparison of whole items would also
            // see.
            std::memcpy(&key, entry, sizeof key);
            m_poslnk->Remove(&key, false, false);
            // Freed through the copy, since the entry is gone from the list. This must come after
            // Remove, because FreeTexts alters the key.
            FreeTexts(key);
            // The walk restarts at the head, as the removed entry has no successor to offer. Each
            // restart has one entry fewer, so the loop ends.
            entry = First(m_poslnk, __func__, false);
            continue;
        }
        entry->u32State = OS_DNSRECORDSTATE_UNCHANGED;
        entry = Next(m_poslnk, entry);
    }
    m_poslnk->Unlock();
}

// Allocated at the first call and reused afterwards, so its content is that of the last use. The
// caller must not free it and must expect null when memory is short.
DnsRecord* COsDnsRecordMgr::WorkRecord()
{
    COsMem* const mem = g_posmem;
    if (m_pdnsrecordWork == nullptr && mem != nullptr)
        m_pdnsrecordWork = static_cast<DnsRecord*>(mem->Alloc(sizeof(DnsRecord), __FILE__, __LINE__));
    return m_pdnsrecordWork;
}

// Releases the lock without removing expired entries; they stay in the list until a later
// UpdateAndUnlock finds them marked.
void COsDnsRecordMgr::Unlock()
{
    if (m_poslnk != nullptr)
        m_poslnk->Unlock();
}

// A list that was never created counts as empty.
bool COsDnsRecordMgr::IsEmpty()
{
    return m_poslnk == nullptr || m_poslnk->IsEmpty();
}
