// The device list: the pooled list of records, its lock discipline, look-ups, snapshots and the discovery sweep.
#include "os_cosdevicelist.h"

#include <cstring>
#include <strings.h>

#include "config/os_coscfg_number.h"
#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
constexpr uint32_t kItemsPerPool = 64;

bool WireMatches(EOSUSBWIRE key, EOSUSBWIRE record)
{
    return key == OS_USBWIRE_UNDEFINED || key == record;
}

bool AdapterMatches(uint32_t key, uint32_t record)
{
    return key == 0 || record == 0 || key == record;
}

// Record look-up rules of discovery, the presence monitor and the probes.
bool RecordMatches(const OsUsbFind& record, const OsUsbFind& key)
{
    if (record.lVid != key.lVid || record.lPid != key.lPid)
        return false;
    if (!WireMatches(key.eosusbwire, record.eosusbwire) || !AdapterMatches(key.u32AdapterIndex, record.u32AdapterIndex))
        return false;
    if (record.szSerialNumber[0] != '\0' && key.szSerialNumber[0] != '\0' &&
        std::strcmp(record.szSerialNumber, key.szSerialNumber) != 0)
        return false;
    if (key.szSsidAdhoc[0] != '\0') {
        if (std::strcmp(key.szSsidAdhoc, "true") != 0)
            return false;
        if (strcasecmp(record.szNicGuid, key.szNicGuid) != 0 ||
            std::strcmp(record.osusbssidname.hex, key.osusbssidname.hex) != 0)
            return false;
    }
    if (record.eosusbwire == OS_USBWIRE_USB && record.szDeviceFileName[0] != '\0' &&
        strcasecmp(record.szDeviceFileName, key.szDeviceFileName) != 0)
        return false;
    if (key.szSerialNumber[0] == '\0')
        return true;
    const uint64_t serial = COsDeviceList::SerialNumberToNumber(key.szSerialNumber);
    const bool hasMin = record.szMinimumSerialNumber[0] != '\0';
    const bool hasMax = record.szMaximumSerialNumber[0] != '\0';
    if (hasMin && serial < COsDeviceList::SerialNumberToNumber(record.szMinimumSerialNumber))
        return false;
    if (hasMax && serial > COsDeviceList::SerialNumberToNumber(record.szMaximumSerialNumber))
        return false;
    return true;
}

// Cache look-up: serials must agree unless skipped by setting, absent or not numeric.
bool CacheMatches(const OsUsbFind& record, const OsUsbFind& key)
{
    if (record.lVid != key.lVid || record.lPid != key.lPid)
        return false;
    if (OsCfgNumber(OS_CFG_TAG_FORCEUSBSKIPSERIALNUMBERLOCK, 0) != 0)
        return true;
    if (record.szSerialNumber[0] == '\0' || key.szSerialNumber[0] == '\0')
        return true;
    if (COsDeviceList::SerialNumberToNumber(record.szSerialNumber) == 0 ||
        COsDeviceList::SerialNumberToNumber(key.szSerialNumber) == 0)
        return true;
    return std::strcmp(record.szSerialNumber, key.szSerialNumber) == 0;
}

// An empty name never matches: two records without names are not the same scanner.
bool NameMatches(const char* record, const char* key)
{
    return key[0] != '\0' && std::strcmp(record, key) == 0;
}
} // namespace

COsDeviceListImpl::COsDeviceListImpl()
{
    m_poslnk = OS_NEW(COsLnk, static_cast<uint32_t>(sizeof(OsUsbFind)), kItemsPerPool, nullptr);
    if (m_poslnk == nullptr)
        OS_LOG_ALWAYS("OsMemNew failed...");
}

COsDeviceListImpl::~COsDeviceListImpl()
{
    OS_DELETE(m_poslnk);
}

COsDeviceList::COsDeviceList()
{
    m_posdevicelistimpl = OS_NEW(COsDeviceListImpl);
}

COsDeviceList::~COsDeviceList()
{
    OS_DELETE(m_posdevicelistimpl);
}

OsUsbFind* COsDeviceList::LinkGetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine, bool a_blLock)
{
    OS_REQUIRE_IMPL(m_posdevicelistimpl, nullptr);
    COsLnk* const lnk = m_posdevicelistimpl->m_poslnk;
    if (lnk == nullptr)
        return nullptr;
    return static_cast<OsUsbFind*>(lnk->GetFirstAndLock(a_szCaller, a_szFile, a_iLine, a_blLock, true));
}

OsUsbFind* COsDeviceList::LinkGetNext(OsUsbFind* a_posusbfind)
{
    if (m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr || a_posusbfind == nullptr)
        return nullptr;
    return static_cast<OsUsbFind*>(m_posdevicelistimpl->m_poslnk->GetNext(a_posusbfind));
}

void COsDeviceList::LinkUnlock()
{
    if (m_posdevicelistimpl != nullptr && m_posdevicelistimpl->m_poslnk != nullptr)
        m_posdevicelistimpl->m_poslnk->Unlock();
}

bool COsDeviceList::LinkCreate(const OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindAfter, bool a_blNewHead)
{
    if (m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr || a_posusbfind == nullptr) {
        if (a_posusbfindAfter != nullptr || a_blNewHead)
            LinkUnlock();
        return false;
    }
    return m_posdevicelistimpl->m_poslnk->Add(a_posusbfind, a_posusbfindAfter, a_blNewHead);
}

OsUsbFind* COsDeviceList::LinkCreateAndLock(const OsUsbFind* a_posusbfind)
{
    if (m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr || a_posusbfind == nullptr)
        return nullptr;
    return static_cast<OsUsbFind*>(m_posdevicelistimpl->m_poslnk->AddAndLock(a_posusbfind, nullptr, true, false, true));
}

bool COsDeviceList::LinkIsEmpty()
{
    if (m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr)
        return true;
    return m_posdevicelistimpl->m_poslnk->IsEmpty();
}

void COsDeviceList::LinkRemoveAll()
{
    if (m_posdevicelistimpl != nullptr && m_posdevicelistimpl->m_poslnk != nullptr)
        m_posdevicelistimpl->m_poslnk->Remove(nullptr, true, true);
}

void COsDeviceList::LinkRemove(const OsUsbFind* a_posusbfindKey, bool a_blLock)
{
    if (a_posusbfindKey == nullptr || m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr)
        return;
    COsLnk* const lnk = m_posdevicelistimpl->m_poslnk;
    auto* record = static_cast<OsUsbFind*>(lnk->GetFirstAndLock(__func__, __FILE__, __LINE__, a_blLock, !a_blLock));
    for (; record != nullptr; record = static_cast<OsUsbFind*>(lnk->GetNext(record))) {
        if (record->eosusbwire != a_posusbfindKey->eosusbwire || record->lVid != a_posusbfindKey->lVid ||
            record->lPid != a_posusbfindKey->lPid)
            continue;
        if (record->szSerialNumber[0] == '\0' || a_posusbfindKey->szSerialNumber[0] == '\0' ||
            std::strcmp(record->szSerialNumber, a_posusbfindKey->szSerialNumber) == 0)
            break;
    }
    if (record != nullptr) {
        // The pooled list compares whole items, and this item is its own exact key.
        OsUsbFind copy = *record;
        lnk->Remove(&copy, false, false);
    }
    if (a_blLock)
        lnk->Unlock();
}

void COsDeviceList::LinkRemoveRecord(const OsUsbFind* a_posusbfindRecord)
{
    if (a_posusbfindRecord == nullptr || m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr)
        return;
    // The pooled list compares whole items: a copy of the record is a key that only the record itself (or a
    // byte-equal twin) matches, and the first match is the record unless such a twin comes before it.
    const OsUsbFind copy = *a_posusbfindRecord;
    m_posdevicelistimpl->m_poslnk->Remove(&copy, false, false);
}

OsUsbFind* COsDeviceList::FindAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                      const OsUsbFind* a_posusbfindKey, bool a_blCache, bool a_blIdsOnly)
{
    OsUsbFind* record = LinkGetFirstAndLock(a_szCaller, a_szFile, a_iLine, true);
    if (a_posusbfindKey == nullptr)
        return nullptr;
    for (; record != nullptr; record = LinkGetNext(record)) {
        if (!a_blCache) {
            if (RecordMatches(*record, *a_posusbfindKey))
                return record;
        } else if (a_blIdsOnly) {
            if (record->lVid == a_posusbfindKey->lVid && record->lPid == a_posusbfindKey->lPid)
                return record;
        } else if (CacheMatches(*record, *a_posusbfindKey)) {
            return record;
        }
    }
    return nullptr;
}

OsUsbFind* COsDeviceList::FindDnsAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                         const OsUsbFind* a_posusbfindKey)
{
    OsUsbFind* record = LinkGetFirstAndLock(a_szCaller, a_szFile, a_iLine, true);
    if (a_posusbfindKey == nullptr)
        return nullptr;
    for (; record != nullptr; record = LinkGetNext(record)) {
        if (record->u32AdapterIndex != a_posusbfindKey->u32AdapterIndex)
            continue;
        if (NameMatches(record->szMdnsName, a_posusbfindKey->szMdnsName) ||
            NameMatches(record->szHostName, a_posusbfindKey->szHostName))
            return record;
    }
    return nullptr;
}

COsDeviceList* COsDeviceList::GetSnapshot(COsDeviceList* a_posdevicelist, const OsUsbFind* a_posusbfindFilter)
{
    if (a_posdevicelist == nullptr)
        return nullptr;
    COsDeviceList* snapshot = nullptr;
    for (OsUsbFind* record = a_posdevicelist->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
         record != nullptr; record = a_posdevicelist->LinkGetNext(record)) {
        if (a_posusbfindFilter != nullptr && !WireMatches(a_posusbfindFilter->eosusbwire, record->eosusbwire))
            continue;
        if (snapshot == nullptr) {
            snapshot = OS_NEW(COsDeviceList);
            if (snapshot == nullptr) {
                OS_LOG_ERROR("OsMemNew failed...");
                break;
            }
        }
        if (!snapshot->LinkCreate(record)) {
            OS_LOG_ALWAYS("LinkCreate failed...");
            OS_DELETE(snapshot);
            break;
        }
    }
    a_posdevicelist->LinkUnlock();
    return snapshot;
}

void COsDeviceList::DeviceFoundClearAll()
{
    for (OsUsbFind* record = LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = LinkGetNext(record)) {
        if (record->eosusbwire != OS_USBWIRE_STATICIP)
            record->bFound = false;
    }
    LinkUnlock();
}

void COsDeviceList::DeviceFoundRemoveIfNotFound(OsDeviceListCallback a_pfnCallback, void* a_pvArg)
{
    if (m_posdevicelistimpl == nullptr || m_posdevicelistimpl->m_poslnk == nullptr)
        return;
    COsLnk* const lnk = m_posdevicelistimpl->m_poslnk;
    OsUsbFind* record = LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr) {
        // Static addresses are kept by their poller, never by a discovery scan.
        if (record->bFound || record->eosusbwire == OS_USBWIRE_STATICIP) {
            record = LinkGetNext(record);
            continue;
        }
        OsUsbFind copy = *record;
        if (a_pfnCallback != nullptr) {
            OsUsbFind report = copy;
            report.bComplete = true;
            report.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
            a_pfnCallback(&report, a_pvArg);
        }
        OS_LOG_DEBUG("usbpnp>>> mdns remove usb %04x/%04x rev=%04x sn=%s %s %s", static_cast<unsigned>(copy.lVid),
                     static_cast<unsigned>(copy.lPid), static_cast<unsigned>(copy.lRev), copy.szUsbSerialNumber,
                     copy.szDeviceFriendlyName, copy.szDeviceFileName);
        lnk->Remove(&copy, false, false);
        record = static_cast<OsUsbFind*>(lnk->GetFirstAndLock(__func__, __FILE__, __LINE__, false, false));
    }
    LinkUnlock();
}
