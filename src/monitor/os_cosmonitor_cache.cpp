// The cache of found and matched scanners in wire order, the per-family list files and the snapshots.
#include <cstring>
#include <memory>
#include <new>
#include <ctime>
#include <strings.h>

#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "network/mdns/os_cosdnsmonitor.h"
#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdnsresolver.h"
#include "os_cosfile.h"
#include "runtime/os_cosmem_block.h"
#include "os_cosstring.h"
#include "os_qesfile.h"
#include "runtime/os_base_object.h"

namespace {

// The record before which a scanner of this wire goes; null for the end.
bool GoesBefore(EOSUSBWIRE a_eosusbwireNew, EOSUSBWIRE a_eosusbwireListed)
{
    switch (a_eosusbwireNew) {
    case OS_USBWIRE_ETHER:
        return a_eosusbwireListed == OS_USBWIRE_WIFI || a_eosusbwireListed == OS_USBWIRE_STATICIP;
    case OS_USBWIRE_WIFI:
        return a_eosusbwireListed == OS_USBWIRE_STATICIP;
    default:
        return false;
    }
}

bool InsertByWire(COsDeviceList& a_cache, const OsUsbFind& a_record)
{
    if (a_record.eosusbwire == OS_USBWIRE_USB) {
        a_cache.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
        return a_cache.LinkCreate(&a_record, nullptr, true);
    }
    OsUsbFind* previous = nullptr;
    OsUsbFind* listed = a_cache.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    for (; listed != nullptr; previous = listed, listed = a_cache.LinkGetNext(listed)) {
        if (GoesBefore(a_record.eosusbwire, listed->eosusbwire))
            break;
    }
    if (listed == nullptr) {
        a_cache.LinkUnlock();
        return a_cache.LinkCreate(&a_record);
    }
    // Both forms release the lock as they insert.
    return previous != nullptr ? a_cache.LinkCreate(&a_record, previous) : a_cache.LinkCreate(&a_record, nullptr, true);
}

void LogCacheChange(bool a_blAdd, const OsUsbFind& a_record)
{
    const char* const wire = OsUsbWireFriendlyName(int32_t(a_record.eosusbwire));
    const char* const address = COsString::StrRedactIpDns(a_record.szIpv4);
    if (a_blAdd)
        OS_LOG_DEBUG("usbpnp>>> mdns add %s index=%u desc=%s %04x/%04x sn=%s %s ip=%s", wire, a_record.u32AdapterIndex,
                     a_record.szNicDescription, unsigned(a_record.lVid), unsigned(a_record.lPid),
                     a_record.szNetSerialNumber, a_record.szDeviceFriendlyName, address);
    else
        OS_LOG_DEBUG("usbpnp>>> mdns remove %s index=%u desc=%s %04x/%04x sn=%s %s ip=%s", wire,
                     a_record.u32AdapterIndex, a_record.szNicDescription, unsigned(a_record.lVid),
                     unsigned(a_record.lPid), a_record.szNetSerialNumber, a_record.szDeviceFriendlyName, address);
}

// Touches the filter entry that matches the scanner: its last-seen time becomes now. False without a match.
bool TouchFilterEntry(COsDeviceList& a_filters, const OsUsbFind& a_found, OsUsbFind* a_posusbfindCopy)
{
    OsUsbFind* const entry = a_filters.FindAndLock(__func__, __FILE__, __LINE__, &a_found, false, false);
    if (entry != nullptr) {
        if (a_posusbfindCopy != nullptr)
            *a_posusbfindCopy = *entry;
        entry->llTimeRemoved = int64_t(std::time(nullptr));
    }
    a_filters.LinkUnlock();
    return entry != nullptr;
}

// Every button-monitoring entry is asked to close the monitoring of that record; the entries of other scanners
// refuse.
void CloseButtonsOf(COsMonitorCacheMgr* a_pmgr, const OsUsbFind& a_record)
{
    if (a_pmgr == nullptr)
        return;
    for (COsMonitorCache* entry = a_pmgr->GetFirstAndLock(__func__, __FILE__, __LINE__); entry != nullptr;
         entry = a_pmgr->GetNext())
        entry->CleanupButtonMonitoring(&a_record);
    a_pmgr->Unlock();
}

} // namespace

bool COsMonitor::CacheAdd(const OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindOut, bool* a_pblAlreadyCached)
{
    if (a_posusbfindOut != nullptr)
        *a_posusbfindOut = OsUsbFind{};
    if (a_pblAlreadyCached != nullptr)
        *a_pblAlreadyCached = false;
    if (m_pstate == nullptr || a_posusbfind == nullptr || m_pstate->lists.posdevicelistCache == nullptr)
        return false;
    COsDeviceList& cache = *m_pstate->lists.posdevicelistCache;
    COsDeviceList& filters = *m_pstate->lists.posdevicelistFilter;

    if (OsUsbFind* const cached = cache.FindAndLock(__func__, __FILE__, __LINE__, a_posusbfind, false, false)) {
        if (a_posusbfindOut != nullptr)
            *a_posusbfindOut = *cached;
        if (a_pblAlreadyCached != nullptr)
            *a_pblAlreadyCached = true;
        COsDeviceList::SetSurpriseRemoval(cached, false);
        cache.LinkUnlock();
        return true;
    }
    cache.LinkUnlock();

    const bool idsOnly = OsMonitorCfgNumber(OS_CFG_TAG_FORCEUSBSKIPSERIALNUMBERLOCK, 0) != 0;
    std::unique_ptr<OsUsbFind> worse;
    if (const OsUsbFind* const other = cache.FindAndLock(__func__, __FILE__, __LINE__, a_posusbfind, true, idsOnly);
        other != nullptr && int32_t(other->eosusbwire) > int32_t(a_posusbfind->eosusbwire)) {
        OS_LOG_DEBUG("usbpnp>>> closing buttons for a better wire: (%d < %d) (%x/%x == %x/%x) (%s == %s)",
                     int(a_posusbfind->eosusbwire), int(other->eosusbwire), unsigned(a_posusbfind->lVid),
                     unsigned(a_posusbfind->lPid), unsigned(other->lVid), unsigned(other->lPid),
                     a_posusbfind->szSerialNumber, other->szSerialNumber);
        worse.reset(new (std::nothrow) OsUsbFind(*other));
    }
    cache.LinkUnlock();
    // The worse record stays cached as the fallback; only its button monitoring closes. The cache list is let
    // go first: the library calls of a clean-up take their time.
    if (worse != nullptr)
        CloseButtonsOf(m_pstate->posmonitorcachemgr, *worse);

    OsUsbFind record{};
    if (!filters.LinkIsEmpty() && !TouchFilterEntry(filters, *a_posusbfind, &record)) {
        OS_LOG_DEBUG("usbpnp>>> no match for: %04x/%04x/%s", unsigned(a_posusbfind->lVid), unsigned(a_posusbfind->lPid),
                     a_posusbfind->szSerialNumber);
        return false;
    }
    if (!COsDeviceList::Update(&record, a_posusbfind)) {
        OS_LOG_ERROR("usbpnp>>> Update failed...");
        return false;
    }
    if (!InsertByWire(cache, record)) {
        OS_LOG_ERROR("usbpnp>>> LinkCreate failed...");
        return false;
    }
    UpdatePnpListFiles(&record);
    LogCacheChange(true, record);
    if (a_posusbfindOut != nullptr)
        *a_posusbfindOut = record;
    return true;
}

void COsMonitor::CacheRemove(const OsUsbFind* a_posusbfind)
{
    if (m_pstate == nullptr || m_pstate->lists.posdevicelistCache == nullptr)
        return;
    if (a_posusbfind == nullptr) {
        UpdatePnpListFiles(nullptr);
        return;
    }
    LogCacheChange(false, *a_posusbfind);
    COsDeviceList& filters = *m_pstate->lists.posdevicelistFilter;
    if (!filters.LinkIsEmpty())
        TouchFilterEntry(filters, *a_posusbfind, nullptr);
    m_pstate->lists.posdevicelistCache->LinkRemove(a_posusbfind, true);
    if (!a_posusbfind->bDeviceConfig)
        UpdatePnpListFiles(nullptr);
}

bool COsMonitor::CacheRefresh()
{
    if (m_pstate == nullptr || m_pstate->lists.posdevicelistCache == nullptr)
        return true;
    // The cache is built again from a copy of itself, in wire order and against the filters of now.
    COsDeviceList* snapshot = COsDeviceList::GetSnapshot(m_pstate->lists.posdevicelistCache, nullptr);
    m_pstate->lists.posdevicelistCache->LinkRemoveAll();
    if (snapshot == nullptr)
        return true;
    for (OsUsbFind* record = snapshot->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = snapshot->LinkGetNext(record))
        CacheAdd(record, nullptr, nullptr);
    snapshot->LinkUnlock();
    OS_DELETE(snapshot);
    return true;
}

bool COsMonitor::UpdatePnpListFiles(const OsUsbFind* a_posusbfind)
{
    if (m_pstate == nullptr)
        return true;
    OsMonitorState& state = *m_pstate;
    for (uint32_t index = 0; index < OS_MONITOR_FAMILY_COUNT && state.filters.aszFamily[index][0] != '\0'; ++index) {
        const char* const family = state.filters.aszFamily[index];
        if (a_posusbfind != nullptr && strcasecmp(family, a_posusbfind->szFolder) != 0)
            continue;
        const std::string name = std::string(family) + ".pnp.list";
        OS_LOG_DEBUG("usbpnp>>> UpdatePnpListFiles(%s,%s)", name.c_str(), family);
        OsUsbFind key{};
        COsString::SStrCpy(key.szFolder, sizeof key.szFolder, family);
        COsDeviceList::UpdateFile(name.c_str(), state.lists.posdevicelistCache, &key, nullptr,
                                  state.lists.posdevicelistFilter, false, true, __func__, __LINE__);
    }
    return true;
}

bool COsMonitor::IsNetworkNeeded()
{
    const char* const root = OsMonitorCfgText(OS_CFG_TAG_SYSTEMDIRECTORY);
    if (root[0] == '\0')
        return false;
    const std::string pattern = std::string(root) + "/*";
    OsFileInfo info{};
    bool needed = false;
    for (EOSSTS status = COsFile::FindFirst(pattern.c_str(), &info); status == OS_STS_SUCCESS && !needed;
         status = COsFile::FindNext(&info)) {
        if (info.eosfiletype != OS_FILETYPE_FOLDER || std::strcmp(info.szName, ".") == 0 ||
            std::strcmp(info.szName, "..") == 0 || strcasecmp(info.szName, "qescannerservice") == 0)
            continue;
        char library[512];
        COsString::SStrCpy(library, sizeof library, info.szFullPath);
        if (COsFile::PathAppend(library, sizeof library, "lib") != OS_STS_SUCCESS ||
            COsFile::PathAppend(library, sizeof library, "device") != OS_STS_SUCCESS ||
            COsFile::PathAppendDll(library, sizeof library) != OS_STS_SUCCESS || !COsFile::Exists(library))
            continue;
        bool network = false;
        needed = COsDeviceList::IsQeScannerServiceSupported(library, nullptr, &network, nullptr) && network;
    }
    COsFile::FindClose(&info);
    return needed;
}

namespace {

COsDeviceList* LoadListFile(EOSPATH a_eospath, const char* a_szWhat)
{
    const std::string path = OsMonitorPath(a_eospath);
    char* text = nullptr;
    unsigned long length = 0;
    const EOSSTS status = QesReadFile(path.c_str(), &text, true, 0, &length, 10000);
    if (status != OS_STS_SUCCESS || text == nullptr) {
        OS_LOG_DEBUG("usbpnp>>> OsFileReadFile failed...<%s> %d", path.c_str(), int(status));
        OS_MEM_FREE(text);
        return nullptr;
    }
    COsDeviceList* list = nullptr;
    if (text[0] != '\0') {
        list = OS_NEW(COsDeviceList);
        if (list != nullptr && list->Load(false, text) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> Load failed...<%s>", a_szWhat);
            OS_DELETE(list);
        }
    }
    OS_MEM_FREE(text);
    return list;
}

} // namespace

// The static entries of this model's filter that name a host: the net list's records of that model take the name
// and the address it resolves to now.
static void ResolveStaticNames(OsMonitorLists& a_lists, COsDeviceList& a_netlist)
{
    COsDeviceList* filter = LoadListFile(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER, "filter");
    if (filter == nullptr)
        return;
    const std::lock_guard<std::mutex> resolverGuard(a_lists.mutexResolver);
    if (a_lists.posdnsresolver == nullptr) {
        bool loaded = false;
        a_lists.posdnsresolver = OS_NEW(COsDnsResolver, &loaded);
        if (a_lists.posdnsresolver != nullptr && !loaded)
            OS_DELETE(a_lists.posdnsresolver);
    }
    for (OsUsbFind* entry = filter->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = filter->LinkGetNext(entry)) {
        if (entry->eosusbwire != OS_USBWIRE_STATICIP || entry->szIpdns[0] == '\0')
            continue;
        for (OsUsbFind* record = a_netlist.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
             record = a_netlist.LinkGetNext(record)) {
            if (record->eosusbwire != OS_USBWIRE_STATICIP || record->lVid != entry->lVid || record->lPid != entry->lPid)
                continue;
            COsString::SStrCpy(record->szIpdns, sizeof record->szIpdns, entry->szIpdns);
            if (a_lists.posdnsresolver != nullptr)
                a_lists.posdnsresolver->QueryA(record->szIpdns, record->szIpv4, sizeof record->szIpv4);
        }
        a_netlist.LinkUnlock();
    }
    filter->LinkUnlock();
    OS_DELETE(filter);
}

static COsDeviceList* ServiceNetSnapshot(OsMonitorState& a_state, EOSUSBWIRE a_eosusbwire)
{
    // A monitor that never made its marker cannot vouch for the service: offline.
    if (a_state.posmonitoronline == nullptr || !a_state.posmonitoronline->IsOnline()) {
        OS_LOG_DEBUG("usbpnp>>> qescannerservice is offline...");
        return nullptr;
    }
    COsDeviceList* netlist = LoadListFile(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST, "net.list");
    if (netlist == nullptr)
        return nullptr;
    if (a_eosusbwire == OS_USBWIRE_STATICIP)
        ResolveStaticNames(a_state.lists, *netlist);
    COsDeviceList* result = nullptr;
    COsDeviceList* const models = a_state.lists.posdevicelistDeviceConfig;
    bool failed = false;
    for (OsUsbFind* record = netlist->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
         record != nullptr && !failed; record = netlist->LinkGetNext(record)) {
        if (record->eosusbwire != a_eosusbwire)
            continue;
        if (models != nullptr) {
            const bool known = models->FindAndLock(__func__, __FILE__, __LINE__, record, false, false) != nullptr;
            models->LinkUnlock();
            if (!known)
                continue;
        }
        if (result == nullptr && (result = OS_NEW(COsDeviceList)) == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            break;
        }
        if (!result->LinkCreate(record)) {
            OS_LOG_ERROR("usbpnp>>> LinkCreate failed...");
            failed = true;
        }
    }
    netlist->LinkUnlock();
    OS_DELETE(netlist);
    if (failed)
        OS_DELETE(result);
    return result;
}

COsDeviceList* COsMonitor::MonitorGetSnapshot(bool a_blServiceList, bool a_blCache, EOSUSBWIRE a_eosusbwire)
{
    OS_REQUIRE_IMPL(m_pstate, nullptr);
    OsMonitorState& state = *m_pstate;
    const bool network =
        a_eosusbwire == OS_USBWIRE_ETHER || a_eosusbwire == OS_USBWIRE_WIFI || a_eosusbwire == OS_USBWIRE_STATICIP;
    if (a_blServiceList && network)
        return ServiceNetSnapshot(state, a_eosusbwire);
    if (a_blCache && !a_blServiceList)
        return COsDeviceList::GetSnapshot(state.lists.posdevicelistCache, nullptr);
    if (a_eosusbwire == OS_USBWIRE_USB)
        return COsDeviceList::GetSnapshot(state.lists.posdevicelistFilter, nullptr);
    if (network)
        return state.watchers.posdnsmonitor != nullptr ? state.watchers.posdnsmonitor->CacheGetSnapshot() : nullptr;
    return nullptr;
}
