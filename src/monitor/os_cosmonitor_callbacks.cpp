// What the watchers report: a USB or network scanner added or removed, matched against the filters and cached.
#include <cstdio>
#include <cstring>
#include <memory>

#include "discovery/os_cosdevicelist_entry.h"
#include "discovery/os_cosusbprobe_static.h"
#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "os_cosstring.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_log.h"

namespace {

constexpr char kConnectedHead[] = "<callback>\n\t<event>connected</event>\n";
constexpr char kDisconnectedHead[] = "<callback>\n\t<event>disconnected</event>\n\t";
constexpr size_t kEntrySize = 65536;

std::string PnpEntry(const OsUsbFind& a_record)
{
    std::unique_ptr<char[]> entry(new (std::nothrow) char[kEntrySize]);
    if (entry == nullptr || !BuildPnpListEntry(entry.get(), kEntrySize, &a_record, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr))
        return std::string();
    return std::string(entry.get());
}

} // namespace

void COsMonitor::CallbackUsbLaunchpad(OsUsbFind* a_posusbfind, void* a_pvMonitor)
{
    if (a_pvMonitor != nullptr)
        static_cast<COsMonitor*>(a_pvMonitor)->CallbackUsb(a_posusbfind);
}

void COsMonitor::CallbackDnsLaunchpad(OsUsbFind* a_posusbfind, void* a_pvMonitor)
{
    if (a_pvMonitor != nullptr)
        static_cast<COsMonitor*>(a_pvMonitor)->CallbackDns(a_posusbfind);
}

void COsMonitor::SendCallback(const char* a_szText, bool a_blRedact)
{
    const OsMonitorClient& client = m_pstate->client;
    if (client.pfnCallback == nullptr || a_szText == nullptr || a_szText[0] == '\0')
        return;
    OS_LOG_DEBUG("event>>> %s", a_blRedact ? COsString::StrRedactFilterFile(a_szText) : a_szText);
    client.pfnCallback(a_szText, client.pvCallbackArg);
}

// A known model without a filter entry gets button monitoring of its own.
void COsMonitor::StartUnfiltered(OsUsbFind& a_posusbfind)
{
    OsMonitorState& state = *m_pstate;
    a_posusbfind.bDeviceConfig = true;
    const OsUsbFind copy = a_posusbfind;
    const std::string entry = PnpEntry(copy);
    const OsMonitorUserTexts user = OsMonitorUserOf(state.user);
    if (state.posmonitorcachemgr == nullptr || entry.empty() ||
        state.posmonitorcachemgr->New(true, true, entry.c_str(), user.strLoggedIn.c_str(), user.strSessionId.c_str(),
                                      user.strUserName.c_str(), nullptr, nullptr) == nullptr)
        OS_LOG_ERROR("usbpnp>>> New failed...");
}

void COsMonitor::EndUnfiltered(const OsUsbFind& a_posusbfind)
{
    COsMonitorCacheMgr* const mgr = m_pstate->posmonitorcachemgr;
    if (mgr == nullptr)
        return;
    const std::string entry = PnpEntry(a_posusbfind);
    if (entry.empty())
        return;
    COsMonitorCache* cache = OsMonitorFindCache(mgr, entry.c_str());
    if (cache != nullptr)
        mgr->Delete(&cache);
}

// A USB arrival: cached and announced when a filter entry takes it, else a known model's own monitoring.
void COsMonitor::CallbackUsbAdded(OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindScratch)
{
    OsMonitorState& state = *m_pstate;
    if (state.lists.posdevicelistFilter->LinkIsEmpty() || GetForceProbe(a_posusbfind->szFolder) == 0)
        return;
    bool already = false;
    const bool added = CacheAdd(a_posusbfind, a_posusbfindScratch, &already);
    if (already)
        return;
    if (added && state.eosusbmonitormode != OS_USBMONITORMODE_CONFIGURE) {
        const std::string entry = PnpEntry(*a_posusbfindScratch);
        if (state.client.pfnCallback != nullptr)
            SendCallback(OsMonitorCallbackText(kConnectedHead, entry.c_str()).c_str(), false);
        PrintEvent("USB Add", a_posusbfindScratch);
        return;
    }
    if (added || state.eosusbmonitormode != OS_USBMONITORMODE_MONITOR ||
        state.lists.posdevicelistDeviceConfig == nullptr)
        return;
    COsDeviceList& models = *state.lists.posdevicelistDeviceConfig;
    const OsUsbFind* const model = models.FindAndLock(__func__, __FILE__, __LINE__, a_posusbfind, false, false);
    OS_LOG_DEBUG("usbpnp>>> DeviceConfig finding=%p", static_cast<const void*>(model));
    models.LinkUnlock();
    if (model != nullptr)
        StartUnfiltered(*a_posusbfind);
}

// A USB removal: announced when cached; one that is not cached may end a known model's own monitoring.
void COsMonitor::CallbackUsbRemoved(OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindScratch)
{
    OsMonitorState& state = *m_pstate;
    if (state.lists.posdevicelistFilter->LinkIsEmpty())
        return;
    COsDeviceList& cache = *state.lists.posdevicelistCache;
    const OsUsbFind* const cached = cache.FindAndLock(__func__, __FILE__, __LINE__, a_posusbfind, false, false);
    if (cached != nullptr)
        *a_posusbfindScratch = *cached;
    cache.LinkUnlock();
    // The unfiltered mark lives only on the arrival's record: a removal that is not cached may end
    // filterless button monitoring, whether or not it carries the mark.
    if (cached == nullptr && state.eosusbmonitormode == OS_USBMONITORMODE_MONITOR)
        EndUnfiltered(*a_posusbfind);
    if (a_posusbfind->bDeviceConfig && cached == nullptr)
        return;
    if (cached != nullptr) {
        const std::string entry = PnpEntry(*a_posusbfindScratch);
        if (state.client.pfnCallback != nullptr)
            SendCallback(OsMonitorCallbackText(kDisconnectedHead, entry.c_str()).c_str(), false);
        PrintEvent("USB Remove", a_posusbfindScratch);
    }
    CacheRemove(a_posusbfind);
}

void COsMonitor::CallbackUsb(OsUsbFind* a_posusbfind)
{
    if (m_pstate == nullptr || a_posusbfind == nullptr || m_pstate->lists.posdevicelistFilter == nullptr ||
        m_pstate->lists.posdevicelistCache == nullptr)
        return;
    std::unique_ptr<OsUsbFind> scratch(new (std::nothrow) OsUsbFind{});
    if (scratch == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemQuickAlloc failed...");
        return;
    }
    switch (a_posusbfind->eosusbmonitoraction) {
    case OS_USBMONITORACTION_ADDED:
        CallbackUsbAdded(a_posusbfind, scratch.get());
        return;
    case OS_USBMONITORACTION_REMOVED:
        CallbackUsbRemoved(a_posusbfind, scratch.get());
        return;
    default:
        OS_LOG_ERROR("usbpnp>>> unrecognized monitor action...%d", int(a_posusbfind->eosusbmonitoraction));
        return;
    }
}

void COsMonitor::CallbackDns(OsUsbFind* a_posusbfind)
{
    if (m_pstate == nullptr || a_posusbfind == nullptr || m_pstate->lists.posdevicelistFilter == nullptr ||
        m_pstate->lists.posdevicelistCache == nullptr)
        return;
    OsMonitorState& state = *m_pstate;
    const std::lock_guard<std::mutex> serialised(state.lists.mutexCallbackDns);
    std::unique_ptr<OsUsbFind> scratch(new (std::nothrow) OsUsbFind{});
    if (scratch == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemQuickAlloc failed...");
        return;
    }
    COsDeviceList& filters = *state.lists.posdevicelistFilter;
    switch (a_posusbfind->eosusbmonitoraction) {
    case OS_USBMONITORACTION_ADDED: {
        if (filters.LinkIsEmpty())
            return;
        bool already = false;
        if (!CacheAdd(a_posusbfind, scratch.get(), &already) || already ||
            state.eosusbmonitormode == OS_USBMONITORMODE_CONFIGURE)
            return;
        const std::string entry = PnpEntry(*scratch);
        if (state.client.pfnCallback != nullptr)
            SendCallback(OsMonitorCallbackText(kConnectedHead, entry.c_str()).c_str(), true);
        PrintEvent("NET Add", scratch.get());
        return;
    }
    case OS_USBMONITORACTION_REMOVED: {
        if (filters.LinkIsEmpty())
            return;
        COsDeviceList& cache = *state.lists.posdevicelistCache;
        const OsUsbFind* const cached = cache.FindAndLock(__func__, __FILE__, __LINE__, a_posusbfind, false, false);
        if (cached != nullptr)
            *scratch = *cached;
        cache.LinkUnlock();
        if (cached == nullptr)
            return;
        const std::string entry = PnpEntry(*scratch);
        if (state.client.pfnCallback != nullptr)
            SendCallback(OsMonitorCallbackText(kDisconnectedHead, entry.c_str()).c_str(), true);
        PrintEvent("NET Remove", scratch.get());
        CacheRemove(a_posusbfind);
        return;
    }
    default:
        std::printf("\r\n*** NET Event: %d\r\n", int(a_posusbfind->eosusbmonitoraction));
        (void)std::fflush(stdout);
        return;
    }
}
