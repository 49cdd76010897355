// Scanner records from the cache: a service record with the address, pointer and text records that complete it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "network/mdns/os_cosdnsrecordmgr.h"
#include "os_coslnk.h"

namespace {
struct ServiceSet
{
    const DnsCacheEntry* pService = nullptr;
    const DnsCacheEntry* pAddress = nullptr;
    const DnsCacheEntry* pPointer = nullptr;
    const DnsCacheEntry* pText = nullptr;

    bool Complete() const { return pAddress != nullptr && pPointer != nullptr && pText != nullptr; }
};

// Notes the latest match of each kind until all three are there.
bool CompleteSet(COsLnk* list, const DnsCacheEntry& service, ServiceSet& set)
{
    set = ServiceSet{&service};
    const uint32_t adapter = service.socketinfo.u32AdapterIndex;
    for (auto* entry =
             static_cast<const DnsCacheEntry*>(list->GetFirstAndLock(__func__, __FILE__, __LINE__, false, false));
         entry != nullptr && !set.Complete(); entry = static_cast<const DnsCacheEntry*>(list->GetNext(entry))) {
        if (entry->socketinfo.u32AdapterIndex != adapter)
            continue;
        if (entry->u16Type == OS_DNSTYPE_A && std::strcmp(entry->szName, service.data.srv.szTarget) == 0)
            set.pAddress = entry;
        else if (entry->u16Type == OS_DNSTYPE_PTR && std::strcmp(entry->data.szPtr, service.szName) == 0)
            set.pPointer = entry;
        else if (entry->u16Type == OS_DNSTYPE_TXT && std::strcmp(entry->szName, service.szName) == 0)
            set.pText = entry;
    }
    return set.Complete();
}

void Assemble(const ServiceSet& set, OsUsbFind* out)
{
    const DnsCacheEntry& service = *set.pService;
    osdnsmessage::AdapterToRecord(service.socketinfo, out);
    out->u32Mtu = 0;
    std::memcpy(out->au8Ipv4, set.pAddress->data.au8Ipv4, sizeof out->au8Ipv4);
    std::strcpy(out->szServiceName, set.pPointer->szName);
    std::strcpy(out->szMdnsName, service.szName);
    std::strcpy(out->szHostName, service.data.srv.szTarget);
    (void)std::snprintf(out->szLockPortOut, sizeof out->szLockPortOut, "%d", int(service.data.srv.u16Port));
    out->u16Priority = service.data.srv.u16Priority;
    out->u16Weight = service.data.srv.u16Weight;
    osdnsmessage::TxtToRecord(set.pText->paszText, set.pText->u32TextCount, out);
    out->u32Ttl =
        std::min({uint32_t(0x7fffffff), set.pAddress->u32Ttl, set.pPointer->u32Ttl, service.u32Ttl, set.pText->u32Ttl});
}
} // namespace

DnsCacheEntry* COsDnsRecordMgr::GetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                                OsUsbFind* a_posusbfind, bool a_blLock)
{
    return GetFirstNextHelper(a_szCaller, a_szFile, a_iLine, nullptr, a_posusbfind, a_blLock);
}

DnsCacheEntry* COsDnsRecordMgr::GetNext(DnsCacheEntry* a_pdnscacheentry, OsUsbFind* a_posusbfind)
{
    if (a_pdnscacheentry == nullptr) {
        if (a_posusbfind != nullptr)
            *a_posusbfind = OsUsbFind{};
        return nullptr;
    }
    return GetFirstNextHelper(__func__, __FILE__, __LINE__, a_pdnscacheentry, a_posusbfind, false);
}

DnsCacheEntry* COsDnsRecordMgr::GetFirstNextHelper(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                                   const DnsCacheEntry* a_pdnscacheentryPrevious,
                                                   OsUsbFind* a_posusbfind, bool a_blLock)
{
    if (a_posusbfind != nullptr)
        *a_posusbfind = OsUsbFind{};
    if (m_poslnk == nullptr)
        return nullptr;
    auto* entry =
        a_pdnscacheentryPrevious != nullptr
            ? static_cast<DnsCacheEntry*>(m_poslnk->GetNext(a_pdnscacheentryPrevious))
            : static_cast<DnsCacheEntry*>(m_poslnk->GetFirstAndLock(a_szCaller, a_szFile, a_iLine, a_blLock, false));
    ServiceSet set;
    for (; entry != nullptr; entry = static_cast<DnsCacheEntry*>(m_poslnk->GetNext(entry))) {
        if (entry->u16Type != OS_DNSTYPE_SRV || !CompleteSet(m_poslnk, *entry, set))
            continue;
        if (a_posusbfind != nullptr)
            Assemble(set, a_posusbfind);
        return entry;
    }
    return nullptr;
}
