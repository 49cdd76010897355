// The record cache: merging records over the ones they renew and expiring those whose lifetime has run out.
#include "network/mdns/os_cosdnsrecordmgr.h"

#include <cstring>
#include <memory>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "os_coslnk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
constexpr uint32_t kRecordsPerPool = 512;

bool Cached(uint16_t type)
{
    return type == OS_DNSTYPE_A || type == OS_DNSTYPE_PTR || type == OS_DNSTYPE_TXT || type == OS_DNSTYPE_AAAA ||
           type == OS_DNSTYPE_SRV;
}

// Two pointer records of one service type name two instances: they are the same record only with the same target.
bool SameRecord(const DnsRecord& entry, const DnsRecord& record)
{
    if (entry.socketinfo.u32AdapterIndex != record.socketinfo.u32AdapterIndex || entry.u16Type != record.u16Type ||
        !Cached(record.u16Type) || std::strcmp(entry.szName, record.szName) != 0)
        return false;
    return record.u16Type != OS_DNSTYPE_PTR || std::strcmp(entry.data.szPtr, record.data.szPtr) == 0;
}

bool Expired(const DnsRecord& entry, int64_t now)
{
    return Cached(entry.u16Type) && (entry.u32Ttl == 0 || entry.llTime + int64_t(entry.u32Ttl) < now);
}

DnsRecord* Next(COsLnk* list, DnsRecord* entry)
{
    return static_cast<DnsRecord*>(list->GetNext(entry));
}

// Marks, on the pointer's adapter, the instance's records and those of the addresses of its host.
void ExpireInstance(COsLnk* list, DnsRecord* first, const DnsRecord& pointer)
{
    const uint32_t adapter = pointer.socketinfo.u32AdapterIndex;
    for (DnsRecord* entry = first; entry != nullptr; entry = Next(list, entry)) {
        if (entry->u32State == OS_DNSRECORDSTATE_EXPIRED || entry->socketinfo.u32AdapterIndex != adapter)
            continue;
        if ((entry->u16Type != OS_DNSTYPE_TXT && entry->u16Type != OS_DNSTYPE_SRV &&
             entry->u16Type != OS_DNSTYPE_PTR) ||
            std::strcmp(entry->szName, pointer.data.szPtr) != 0)
            continue;
        entry->u32State = OS_DNSRECORDSTATE_EXPIRED;
        if (entry->u16Type != OS_DNSTYPE_SRV)
            continue;
        for (DnsRecord* host = first; host != nullptr; host = Next(list, host)) {
            if (host->u32State != OS_DNSRECORDSTATE_EXPIRED && host->socketinfo.u32AdapterIndex == adapter &&
                (host->u16Type == OS_DNSTYPE_A || host->u16Type == OS_DNSTYPE_AAAA) &&
                std::strcmp(host->szName, entry->data.srv.szTarget) == 0)
                host->u32State = OS_DNSRECORDSTATE_EXPIRED;
        }
    }
}

void ExpiryPass(COsLnk* list, DnsRecord* first, int64_t now)
{
    for (DnsRecord* entry = first; entry != nullptr; entry = Next(list, entry)) {
        if (!Expired(*entry, now))
            continue;
        entry->u32State = OS_DNSRECORDSTATE_EXPIRED;
        if (entry->u16Type == OS_DNSTYPE_PTR)
            ExpireInstance(list, first, *entry);
    }
}
} // namespace

COsDnsRecordMgr::COsDnsRecordMgr() = default;

COsDnsRecordMgr::~COsDnsRecordMgr()
{
    OS_DELETE(m_poslnk);
}

void COsDnsRecordMgr::UpdateAndLock(const DnsRecord* a_pdnsrecord, bool a_blLock, bool a_blSkipExpiry)
{
    if (m_poslnk == nullptr) {
        m_poslnk = OS_NEW(COsLnk, uint32_t(sizeof(DnsRecord)), kRecordsPerPool, nullptr);
        if (m_poslnk == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            return;
        }
    }
    auto* const first = static_cast<DnsRecord*>(
        m_poslnk->GetFirstAndLock("COsDnsRecordMgr::UpdateAndLock1", __FILE__, __LINE__, a_blLock, false));
    for (DnsRecord* entry = first; entry != nullptr; entry = Next(m_poslnk, entry))
        entry->u32State = OS_DNSRECORDSTATE_UNCHANGED;
    const int64_t now = osdnsmessage::Now();
    if (a_pdnsrecord != nullptr) {
        DnsRecord* same = first;
        while (same != nullptr && !SameRecord(*same, *a_pdnsrecord))
            same = Next(m_poslnk, same);
        if (same != nullptr) {
            *same = *a_pdnsrecord;
            same->u32State = OS_DNSRECORDSTATE_UPDATED;
            same->llTime = now;
        } else if (auto* const added =
                       static_cast<DnsRecord*>(m_poslnk->AddAndLock(a_pdnsrecord, nullptr, false, false, false))) {
            added->u32State = OS_DNSRECORDSTATE_NEW;
            added->llTime = now;
        } else {
            OS_LOG_ERROR("OsMemNew failed...");
        }
    }
    if (!a_blSkipExpiry)
        ExpiryPass(m_poslnk,
                   static_cast<DnsRecord*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, false, false)), now);
}

void COsDnsRecordMgr::UpdateAndUnlock()
{
    if (m_poslnk == nullptr)
        return;
    // Named outside the lambda, where __func__ would name the call operator instead.
    const char* const caller = __func__;
    auto first = [this, caller] {
        return static_cast<DnsRecord*>(m_poslnk->GetFirstAndLock(caller, __FILE__, __LINE__, false, false));
    };
    DnsRecord* entry = first();
    while (entry != nullptr) {
        if (entry->u32State == OS_DNSRECORDSTATE_EXPIRED) {
            // The pooled list compares whole items, and this entry is its own exact key.
            const auto copy = std::make_unique<DnsRecord>(*entry);
            m_poslnk->Remove(copy.get(), false, false);
            entry = first();
            continue;
        }
        entry->u32State = OS_DNSRECORDSTATE_UNCHANGED;
        entry = Next(m_poslnk, entry);
    }
    m_poslnk->Unlock();
}

void COsDnsRecordMgr::Unlock()
{
    if (m_poslnk != nullptr)
        m_poslnk->Unlock();
}

bool COsDnsRecordMgr::IsEmpty()
{
    return m_poslnk == nullptr || m_poslnk->IsEmpty();
}
