// The presence monitor's roles: the service's monitor mask, starting and stopping the watchers of each role.
#include <cstring>
#include <string>

#include "monitor/os_cosmonitor_delivery_program.h"
#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "monitor/os_cosusbmonitor.h"
#include "network/mdns/os_cosdnsmonitor.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdnsresolver.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusbnewpnplist.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_object.h"

// Set by each MonitorStart that has a state, before the role is even looked at.
extern std::atomic<bool> g_blPrintf;

namespace {

// The configuration's fallback of -1 turns into this value when cast to 32 bits, which is how a
// missing setting is told from a real mask.
constexpr uint32_t kMaskUnset = 0xFFFFFFFFu;
// A server system gets no DNS discovery by default; a desktop does.
constexpr uint32_t kMaskServer = OS_MONITORMASK_USB | OS_MONITORMASK_STATICIP;
constexpr uint32_t kMaskDesktop = OS_MONITORMASK_USB | OS_MONITORMASK_DNS | OS_MONITORMASK_STATICIP;

// A start leaves the *.pnp.list files in place; only the stop list below names them.
const char* const kStartListFiles[] = {"usb.list", "net.list", "nic.list", "*.flatbed", "*.adf", "*.events"};
const char* const kStopListFiles[] = {"usb.list",  "net.list", "nic.list", "*.pnp.list",
                                      "*.flatbed", "*.adf",    "*.events"};

} // namespace

// Takes the mask from the environment, then from the configuration, then from the kind of system,
// and finally narrows it to USB when no network scanner is needed. ApplyFilterRules may take away
// more once the filter is loaded.
uint32_t COsMonitor::SettleMonitorMask()
{
    // Zero stands for not set, so the environment cannot be used to ask for an empty mask.
    uint32_t mask = uint32_t(COsCfg::GetEnvLong("VTX_MONITORMASK", 0));
    if (mask == 0)
        mask = uint32_t(OsMonitorCfgNumber(OS_CFG_TAG_FORCEMONITORMASK, -1));
    if (mask == kMaskUnset) {
        mask = COsCfg::PcIsServerSystem() ? kMaskServer : kMaskDesktop;
        OS_LOG_DEBUG("usbpnp>>> ForceMonitorMask defaults to 0x%x...", mask);
    }
    // The flag selects no watcher of its own; it is cleared so that the stored mask holds only the
    // remaining bits.
    if ((mask & OS_MONITORMASK_FORCED) != 0) {
        mask &= ~OS_MONITORMASK_FORCED;
        OS_LOG_DEBUG("usbpnp>>> ForceMonitorMask forced to 0x%x...", mask);
    }
    // The whole mask is replaced, so USB is watched afterwards even if its bit was not set before.
    if (mask > OS_MONITORMASK_USB && !IsNetworkNeeded()) {
        mask = OS_MONITORMASK_USB;
        OS_LOG_DEBUG("usbpnp>>> USB only (we didn't detect any network capable scanners)...");
    }
    return mask;
}

// Only creates the thread object; StartService starts it. A repeated call keeps the existing one.
// When memory runs out the pointer stays null and StartService leaves the poller out.
void COsMonitor::BuildStaticipThread()
{
    OsMonitorState& state = *m_pstate;
    if (state.watchers.posthreadStaticip != nullptr)
        return;
    state.watchers.posthreadStaticip = OS_NEW(COsThread);
    if (state.watchers.posthreadStaticip == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
}

// Fits the network watchers to the loaded filter: a static-address entry creates the poller
// thread, and DNS discovery is dropped when no entry needs it. It has to run after FilterLoad, as
// it reads that list.
void COsMonitor::ApplyFilterRules()
{
    OsMonitorState& state = *m_pstate;
    uint32_t& mask = state.watchers.u32Mask;
    if ((mask & (OS_MONITORMASK_DNS | OS_MONITORMASK_STATICIP)) == 0)
        return;
    bool dnsNeeded = false;
    bool staticEntry = false;
    COsDeviceList* const filters = state.lists.posdevicelistFilter;
    // The list stays locked from this call until LinkUnlock, which also runs when there are no
    // entries, so the loop must not be left early.
    for (OsUsbFind* entry = filters->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = filters->LinkGetNext(entry)) {
        if (entry->eosusbwire == OS_USBWIRE_STATICIP)
            staticEntry = true;
        else if ((entry->eosusbwire == OS_USBWIRE_ETHER || entry->eosusbwire == OS_USBWIRE_WIFI) &&
                 entry->eosmdnsneeded != OS_MDNSNEEDED_FALSE)
            dnsNeeded = true;
    }
    filters->LinkUnlock();
    if (staticEntry)
        BuildStaticipThread();
    // The mask is a reference into the state, so this changes what StartService will start. A
    // filter with only static or USB entries, or none, ends up without DNS.
    if (!dnsNeeded)
        mask &= ~OS_MONITORMASK_DNS;
}

// The order matters: the mask is settled first, then the device configuration and the filter are
// loaded, and only then can the rules cut the mask down. A false result leaves what was already
// built in the state.
bool COsMonitor::ConstructService(char* a_szReply, size_t a_sizetReply, bool a_blFilterLoad)
{
    OsMonitorState& state = *m_pstate;
    state.watchers.u32Mask = SettleMonitorMask();
    state.lists.posdevicelistDeviceConfig = OS_NEW(COsDeviceList);
    if (state.lists.posdevicelistDeviceConfig == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    if (state.lists.posdevicelistDeviceConfig->Load(true, nullptr) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        return false;
    }
    if (!FilterLoad(a_blFilterLoad, a_szReply, static_cast<unsigned long>(a_sizetReply))) {
        OS_LOG_ERROR("usbpnp>>> FilterLoad failed...<%s>", a_szReply != nullptr ? a_szReply : "");
        return false;
    }
    ApplyFilterRules();
    OS_LOG_DEBUG("usbpnp>>> monitoring for 0x%x...", state.watchers.u32Mask);
    // Published after the rules, so the static copy holds the mask that is really used.
    s_u32ForceMonitorMask = state.watchers.u32Mask;
    // The service's own connected and disconnected callbacks start and end its button monitoring.
    state.client.pfnCallback = MonitorCallbackLaunchpad;
    state.client.pvCallbackArg = this;
    return true;
}

// A start after a stop begins afresh: the watchers that were only stopped, the poller and what they cached go.
void COsMonitor::ResetService()
{
    OsMonitorState& state = *m_pstate;
    // Remembered before the delete, because ApplyFilterRules does not run again on a restart and
    // the need for a poller would be lost.
    const bool hadPoller = state.watchers.posthreadStaticip != nullptr;
    OS_DELETE(state.watchers.posthreadStaticip);
    // StartService waits for this to leave zero; an old value would end that wait before the new
    // thread has begun.
    state.watchers.u32StaticipStarted.store(0);
    if (state.watchers.posusbmonitor != nullptr)
        state.watchers.posusbmonitor->MonitorStop();
    OS_DELETE(state.watchers.posusbmonitor);
    if (state.watchers.posdnsmonitor != nullptr)
        state.watchers.posdnsmonitor->MonitorStop();
    OS_DELETE(state.watchers.posdnsmonitor);
    // The cache is emptied only after the watchers that feed it are gone, so they cannot add
    // entries again.
    state.lists.posdevicelistCache->LinkRemoveAll();
    // The button monitoring of what was cached ends with it.
    OS_DELETE(state.posmonitorcachemgr);
    state.posmonitorcachemgr = OS_NEW(COsMonitorCacheMgr);
    if (state.posmonitorcachemgr == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
    if (hadPoller)
        BuildStaticipThread();
}

// Clears old list files, starts the watchers the mask allows and announces the service last. A
// failure returns false and leaves the watchers already started running.
bool COsMonitor::StartService()
{
    OsMonitorState& state = *m_pstate;
    if (state.blStarted)
        ResetService();
    // Set before anything can fail, so the start after a failed one also goes through
    // ResetService.
    state.blStarted = true;
    OsMonitorDeleteListFiles(kStartListFiles, std::size(kStartListFiles));
    // List files may be written only from here on, after the old ones are deleted; an earlier
    // write could be deleted along with them.
    COsDeviceList::s_blOsDeviceListUpdateFileArmed.store(true);
    // Opening the shared list once creates it and checks it under its lock.
    COsUsbPnpList* baseline = OS_NEW(COsUsbPnpList, nullptr, nullptr);
    OS_DELETE(baseline);

    const uint32_t mask = state.watchers.u32Mask;
    if ((mask & OS_MONITORMASK_USB) != 0 && state.watchers.posusbmonitor == nullptr) {
        state.watchers.posusbmonitor = OS_NEW(COsUsbMonitor, state.lists.posdevicelistDeviceConfig);
        if (state.watchers.posusbmonitor == nullptr) {
            OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
            return false;
        }
        state.watchers.posusbmonitor->MonitorStart(CallbackUsbLaunchpad, this);
    }
    if ((mask & OS_MONITORMASK_DNS) != 0 && state.watchers.posdnsmonitor == nullptr) {
        state.watchers.posdnsmonitor =
            OS_NEW(COsDnsMonitor, state.lists.posdevicelistDeviceConfig, state.lists.posdevicelistFilter);
        if (state.watchers.posdnsmonitor == nullptr) {
            OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
            return false;
        }
        state.watchers.posdnsmonitor->MonitorStart("_scanner._tcp.local", CallbackDnsLaunchpad, this);
    }
    // The bit alone is not enough: the thread object exists only when the filter had a
    // static-address entry.
    if ((mask & OS_MONITORMASK_STATICIP) != 0 && state.watchers.posthreadStaticip != nullptr) {
        if (state.watchers.posthreadStaticip->Start("staticipmonitor", StaticipLaunchpad, this) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> Start failed...");
            return false;
        }
        // Holds the start back until the poller reports that it is running, giving up the
        // processor between checks.
        while (state.watchers.u32StaticipStarted.load() == 0)
            COsTime::Sleep(0);
    }
    // Configure clients ask IsOnline before they read the service's files, so the marker is set
    // only once the watchers are started.
    if (state.posmonitoronline != nullptr)
        state.posmonitoronline->SetOnline();
    return true;
}

// In the scanner-service process a client also starts the programs of the event files.
void COsMonitor::StartEventsWatcher()
{
    OsMonitorClient& client = m_pstate->client;
    if (client.posfileEvents != nullptr || !OsMonitorIsServiceProcess())
        return;
    client.posfileEvents = OS_NEW(COsFile);
    if (client.posfileEvents == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return;
    }
    const std::string folder = OsMonitorPath(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    // Not checked: the lists are still delivered without it.
    (void)client.posfileEvents->MonitorStart("events", folder.c_str(), "*.events", EventStartProgramLaunchpad, this, 9);
}

bool COsMonitor::StartNewPnpListWatcher()
{
    OsMonitorClient& client = m_pstate->client;
    // A second start keeps the running watcher: a replaced one would later call into a freed monitor.
    if (client.posusbnewpnplist != nullptr)
        return true;
    client.posusbnewpnplist = OS_NEW(COsUsbNewPnpList, this);
    if (client.posusbnewpnplist == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    // Cleared before the watcher starts, because its callback may run as soon as MonitorStart is
    // under way.
    client.blMonitoringSent.store(false);
    if (client.posusbnewpnplist->MonitorStart(MonitorNewPnpListRegistercallbackLaunchpad, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> MonitorStart failed...");
        // A watcher that failed to start is removed; kept, it would make the next call return true
        // without trying again.
        OS_DELETE(client.posusbnewpnplist);
        return false;
    }
    return true;
}

// Works like StartNewPnpListWatcher for the other kind of list: a second call keeps the running
// watcher, and a failed start removes the object so that a later call can try again.
bool COsMonitor::StartPnpListWatcher()
{
    OsMonitorClient& client = m_pstate->client;
    if (client.posusbpnplist != nullptr)
        return true;
    client.posusbpnplist = OS_NEW(COsUsbPnpList, nullptr, nullptr);
    if (client.posusbpnplist == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    if (client.posusbpnplist->MonitorStart(MonitorPnpListRegistercallbackLaunchpad, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> MonitorStart failed...");
        OS_DELETE(client.posusbpnplist);
        return false;
    }
    return true;
}

// The new list takes precedence over the role. A driver client without it starts no list watcher
// and still succeeds, and a missing events watcher does not count as a failure.
bool COsMonitor::StartClient()
{
    StartEventsWatcher();
    if (m_pstate->client.blUseNewPnpList)
        return StartNewPnpListWatcher();
    if (m_pstate->eosusbmonitormode == OS_USBMONITORMODE_REGISTERCALLBACK)
        return StartPnpListWatcher();
    return true;
}

bool COsMonitor::MonitorStart(bool a_blPrintf)
{
    OS_REQUIRE_IMPL(m_pstate, false);
    g_blPrintf.store(a_blPrintf);
    switch (m_pstate->eosusbmonitormode) {
    case OS_USBMONITORMODE_MONITOR:
        // ResetService and the filter walk use these lists without testing them, so the service
        // role does not start without both.
        if (m_pstate->lists.posdevicelistCache == nullptr || m_pstate->lists.posdevicelistFilter == nullptr)
            return false;
        return StartService();
    case OS_USBMONITORMODE_CONFIGURE:
        return true;
    case OS_USBMONITORMODE_REGISTERCALLBACK:
    case OS_USBMONITORMODE_DRIVER:
        return StartClient();
    default:
        OS_LOG_ERROR("usbpnp>>> unrecognized mode...%d", int(m_pstate->eosusbmonitormode));
        return false;
    }
}

// Client watchers are stopped and deleted here, so a later start creates new ones. The service's
// USB and DNS monitors are only stopped.
void COsMonitor::MonitorStop()
{
    OS_REQUIRE_IMPL(m_pstate);
    OsMonitorState& state = *m_pstate;
    OS_LOG_DEBUG("COsMonitor::MonitorStop...");
    if (state.eosusbmonitormode == OS_USBMONITORMODE_MONITOR) {
        // Disarming comes first, then the pause, then the deletion. In another order a late write
        // could bring back a list file that was just deleted.
        COsDeviceList::s_blOsDeviceListUpdateFileArmed.store(false);
        // A list write that tested the flag just before may still be running.
        COsTime::Sleep(100);
        if (state.posmonitoronline != nullptr)
            state.posmonitoronline->SetOffline();
        OsMonitorDeleteListFiles(kStopListFiles, std::size(kStopListFiles));
    }
    // Each watcher is stopped before its object goes, since its callback was registered with this
    // monitor as the argument.
    if (state.client.posusbpnplist != nullptr)
        state.client.posusbpnplist->MonitorStop();
    OS_DELETE(state.client.posusbpnplist);
    if (state.client.posusbnewpnplist != nullptr)
        state.client.posusbnewpnplist->MonitorStop();
    OS_DELETE(state.client.posusbnewpnplist);
    if (state.client.posfileEvents != nullptr)
        state.client.posfileEvents->MonitorStop();
    OS_DELETE(state.client.posfileEvents);
    // The objects stay in the state after the stop; the next StartService deletes them through
    // ResetService before it creates new ones.
    if (state.watchers.posusbmonitor != nullptr)
        state.watchers.posusbmonitor->MonitorStop();
    if (state.watchers.posdnsmonitor != nullptr)
        state.watchers.posdnsmonitor->MonitorStop();
}
