// The discovery monitor's life: construction, start and stop, the service names, the found list's snapshot and
// dump, and the adapter pass-throughs.
#include "network/mdns/os_cosdnsmonitor.h"

#include <cstring>

#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsrecordmgr.h"
#include "network/os_cossocket_impl.h"
#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdnsresolver.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Waits for a flag that another thread sets on every path it takes.
template <class Flag> void WaitForFlag(const Flag& flag)
{
    // There is no time limit: a thread that ended without setting the flag would keep the caller
    // here for good.
    while (flag.load() == 0)
        COsTime::Sleep(0, __FILE__, __LINE__);
}

// The comma-separated names into the service entries, empty pieces skipped; false when none was stored.
bool TakeServices(COsDnsMonitor& monitor, const char* a_szServices)
{
    char services[256];
    // Refused before ServiceClear, so a list that is too long leaves the earlier names in place.
    if (std::strlen(a_szServices) >= sizeof services)
        return false;
    // strtok_r writes NULs into the text it splits, hence the local copy.
    COsString::SStrCpy(services, sizeof services, a_szServices);
    monitor.ServiceClear();
    bool any = false;
    char* save = nullptr;
    for (char* piece = strtok_r(services, ",", &save); piece != nullptr; piece = strtok_r(nullptr, ",", &save))
        any = monitor.ServiceAdd(piece) || any;
    // One stored name is enough. In "a,,b" the empty piece is skipped by strtok_r, and a name that
    // ServiceAdd refuses is dropped without failing the start.
    return any;
}

// The adapter list and the record manager, and what an earlier stop released; false without an adapter list.
bool MakeRunningParts(OsDnsMonitorState& s)
{
    // Only parts that are null get made: a first start uses what the constructor made, a later one
    // replaces what MonitorStop deleted. A missing list, thread or record manager is just logged,
    // so their users have to test for null.
    if (s.posdevicelistFound == nullptr && (s.posdevicelistFound = OS_NEW(COsDeviceList)) == nullptr)
        OS_LOG_ALWAYS("OsMemNew failed...");
    if (s.posthreadDiscovery == nullptr && (s.posthreadDiscovery = OS_NEW(COsThread)) == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
    if (s.posdnsnics == nullptr && (s.posdnsnics = OS_NEW(COsDnsNics, s.posdevicelistFilter)) == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    if (s.posdnsrecordmgr == nullptr && (s.posdnsrecordmgr = OS_NEW(COsDnsRecordMgr)) == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMewNew failed...");
    return true;
}

} // namespace

// A constructor cannot return failure, so a state block that could not be made stays null, and the
// methods below test for that first. The parts that fail here are logged and left out.
COsDnsMonitor::COsDnsMonitor(COsDeviceList* a_posdevicelistConfig, COsDeviceList* a_posdevicelistFilter)
    : m_pstate(OS_NEW(OsDnsMonitorState))
{
    if (m_pstate == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    bool loaded = false;
    m_pstate->posdnsresolver = OS_NEW(COsDnsResolver, &loaded);
    // A resolver that was made but did not load is dropped as well, so a resolver that is kept has
    // loaded.
    if (m_pstate->posdnsresolver == nullptr || !loaded) {
        OS_LOG_ERROR("OsMemNew failed...");
        OS_DELETE(m_pstate->posdnsresolver);
    }
    // ForceUseDnsSd is read, and whatever it says the text-stream methods stay selected.
    if (g_poscfg != nullptr)
        (void)g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSEDNSSD);
    m_pstate->blForceUseDnsSd = true;
    COsString::SStrCpy(m_pstate->szBrowserPath, sizeof m_pstate->szBrowserPath, OS_DNSMONITOR_BROWSER);
    COsString::SStrCpy(m_pstate->szStdbufPath, sizeof m_pstate->szStdbufPath, OS_DNSMONITOR_STDBUF);
    // The slot table is made by the first line parsed.
    m_pstate->u32Slots = OS_DNSMONITOR_SLOTS;
    // Both lists are borrowed: the destructor does not delete them, and they must outlive the
    // monitor.
    m_pstate->posdevicelistConfig = a_posdevicelistConfig;
    m_pstate->posdevicelistFilter = a_posdevicelistFilter;
    m_pstate->posdevicelistFound = OS_NEW(COsDeviceList);
    if (m_pstate->posdevicelistFound == nullptr)
        OS_LOG_ALWAYS("OsMemNew failed...");
    m_pstate->posthreadDiscovery = OS_NEW(COsThread);
    if (m_pstate->posthreadDiscovery == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
    // With surprise removals disabled no thread object is made. MonitorStart reads the setting
    // again, since it may have to replace a thread that MonitorStop deleted.
    if (OsSocketCfgNumber(OS_CFG_TAG_FORCEDISABLESURPRISEREMOVALS, 0) != 0)
        return;
    m_pstate->posthreadSurprise = OS_NEW(COsThread);
    if (m_pstate->posthreadSurprise == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
}

COsDnsMonitor::~COsDnsMonitor()
{
    if (m_pstate == nullptr)
        return;
    // The threads work on the state block, so they have to end before the slots, the tool output
    // and the block itself are freed.
    MonitorStop();
    OS_DELETE(m_pstate->posdnsresolver);
    delete[] m_pstate->posusbfindSlots;
    delete[] m_pstate->pszToolOutput;
    // The engine is released through the function stored beside it; without that function it is
    // not touched.
    if (m_pstate->posdnsengine != nullptr && m_pstate->pfnEngineRelease != nullptr)
        m_pstate->pfnEngineRelease(m_pstate->posdnsengine);
    OS_DELETE(m_pstate);
}

// Returns once the discovery thread has reported its start, not when a scanner is found. After
// false, parts made on the way remain until MonitorStop or the destructor.
bool COsDnsMonitor::MonitorStart(const char* a_szServices, OsDeviceListCallback a_pfnCallback, void* a_pvArg)
{
    if (m_pstate == nullptr || a_szServices == nullptr || a_szServices[0] == '\0')
        return false;
    OsDnsMonitorState& s = *m_pstate;
    // Stored before any thread starts, so the first report already finds the callback and its
    // argument.
    s.pfnCallback = a_pfnCallback;
    s.pvCallbackArg = a_pvArg;

    if (!TakeServices(*this, a_szServices) || !MakeRunningParts(s))
        return false;
    (void)s.posdnsnics->NetworkMonitorStart();

    // The flags are reset before the start because the new thread sets them. A reset afterwards
    // could wipe out its signal, and WaitForFlag would never return.
    s.blStop.store(false);
    s.blBrowserRunning.store(false);
    s.u32DiscoveryStarted.store(0);
    if (s.posthreadDiscovery == nullptr ||
        s.posthreadDiscovery->Start("dnsmonitor", &COsDnsMonitor::ProbeLaunchpad, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Start failed...");
        return false;
    }
    // blBrowserRunning holds the answer only after this wait; read earlier, it could still be the
    // false stored above.
    WaitForFlag(s.u32DiscoveryStarted);
    // The constructor sets this flag to true, so unless it is changed the start ends here and the
    // surprise-removal thread below is not started.
    if (s.blForceUseDnsSd)
        // A browser that could not be started means no discovery: the caller hears so at once.
        return s.blBrowserRunning.load();

    if (s.posthreadSurprise == nullptr && OsSocketCfgNumber(OS_CFG_TAG_FORCEDISABLESURPRISEREMOVALS, 0) == 0 &&
        (s.posthreadSurprise = OS_NEW(COsThread)) == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
    if (s.posthreadSurprise == nullptr)
        return true;
    // Cleared before the start for the same reason as the discovery flag.
    s.u8SurpriseStarted.store(0);
    if (s.posthreadSurprise->Start("dnssurpriseremovalmonitor", &COsDnsMonitor::SurpriseRemovalLaunchpad, this) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Start failed...");
        return false;
    }
    WaitForFlag(s.u8SurpriseStarted);
    return true;
}

// The order matters: first the threads and the child that use the shared parts are brought to an
// end, then the parts are deleted. MonitorStart can be called again afterwards, as
// MakeRunningParts replaces what is gone.
void COsDnsMonitor::MonitorStop()
{
    if (m_pstate == nullptr)
        return;
    OsDnsMonitorState& s = *m_pstate;
    OS_LOG_DEBUG("COsDnsMonitor::MonitorStop begin...");
    OS_DELETE(s.posthreadSurprise);
    if (s.posthreadChild != nullptr) {
        // The blocked read returns at the cancel, and the child is gone before the thread is waited for.
        s.blStop.store(true);
        s.posthreadChild->SpawnReadCancel();
        (void)s.posthreadChild->SpawnStop(0);
        (void)s.posthreadChild->SpawnWait(100);
    }
    if (s.posdnsnics != nullptr)
        s.posdnsnics->NetworkMonitorStop(nullptr);
    // The child object is still there while the discovery thread ends, as that thread may be using
    // it; it is deleted only afterwards.
    OS_DELETE(s.posthreadDiscovery);
    if (s.posthreadChild != nullptr) {
        // A child that ignored the polite stop has had time to go; whatever is left is ended now.
        (void)s.posthreadChild->SpawnStop(1000);
    }
    OS_DELETE(s.posthreadChild);
    OS_DELETE(s.posdnsnics);
    // The found list goes with the stop, so a caller who still wants the results must take
    // CacheGetSnapshot before it.
    OS_DELETE(s.posdevicelistFound);
    OS_DELETE(s.posdnsrecordmgr);
    OS_LOG_DEBUG("COsDnsMonitor::MonitorStop end...");
}

// Takes the first free entry and does not look for duplicates, so the same name added twice fills
// two entries. False when the table is full or the name does not fit.
bool COsDnsMonitor::ServiceAdd(const char* a_szService)
{
    if (m_pstate == nullptr || a_szService == nullptr)
        return false;
    for (char* entry : m_pstate->aszService) {
        if (entry[0] != '\0')
            continue;
        // A name that does not fit leaves the entry free.
        if (std::strlen(a_szService) < OS_DNSMONITOR_SERVICE_SIZE)
            COsString::SStrCpy(entry, OS_DNSMONITOR_SERVICE_SIZE, a_szService);
        // The entry was empty before, so text in it now proves that the copy was made; an empty or
        // overlong name gives false.
        return entry[0] != '\0';
    }
    return false;
}

void COsDnsMonitor::ServiceClear()
{
    if (m_pstate != nullptr)
        std::memset(m_pstate->aszService, 0, sizeof m_pstate->aszService);
}

bool COsDnsMonitor::ForceUseDnsSd()
{
    return m_pstate != nullptr && m_pstate->blForceUseDnsSd;
}

// Static because a thread procedure has no object; the monitor comes back out of the thread's own
// argument, which MonitorStart passed as this.
void* COsDnsMonitor::ProbeLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        auto* const monitor = static_cast<COsDnsMonitor*>(thread.GetArg());
        if (monitor == nullptr || monitor->m_pstate == nullptr)
            return;
        // The flag alone is enough to choose ProbeDnssd; the platform is asked only when it is
        // off.
        if (monitor->m_pstate->blForceUseDnsSd || COsCfg::InfoGetLong(OS_CFGINFO_OS_PLATFORM, 0, false) == 2) {
            monitor->ProbeDnssd(&thread);
            return;
        }
        monitor->Probe(&thread);
    });
}

// Copies the records while the list is locked, so the caller can walk the result without holding
// up discovery. Null stands for an empty list as well as for a failed allocation or a stopped
// monitor.
COsDeviceList* COsDnsMonitor::CacheGetSnapshot()
{
    if (m_pstate == nullptr || m_pstate->posdevicelistFound == nullptr)
        return nullptr;
    COsDeviceList& found = *m_pstate->posdevicelistFound;
    OsUsbFind* record = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    if (record == nullptr) {
        // The lock is held even when no record came back, so this path has to release it too.
        found.LinkUnlock();
        return nullptr;
    }
    COsDeviceList* const copy = OS_NEW(COsDeviceList);
    if (copy == nullptr) {
        found.LinkUnlock();
        OS_LOG_ALWAYS("OsMemNew failed...");
        return nullptr;
    }
    for (; record != nullptr; record = found.LinkGetNext(record)) {
        if (!copy->LinkCreate(record)) {
            OS_LOG_ALWAYS("LinkCreate failed...");
            // A record that cannot be added ends the copying, and the caller gets the shorter list
            // with no sign beyond the log entry.
            break;
        }
    }
    found.LinkUnlock();
    return copy;
}

void COsDnsMonitor::Dump()
{
    // Asking the log first spares the lock and the walk when nothing would be printed.
    if (m_pstate == nullptr || m_pstate->posdevicelistFound == nullptr || !OsLogIsOn())
        return;
    OS_LOG_DEBUG("usbpnp>>> mdns dmp *****************");
    COsDeviceList& found = *m_pstate->posdevicelistFound;
    for (OsUsbFind* r = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = found.LinkGetNext(r))
        OS_LOG_DEBUG("usbpnp>>> mdns dmp %s index=%u desc=%s %04x/%04x sn=%s %s",
                     OsUsbWireFriendlyName(int32_t(r->eosusbwire)), r->u32AdapterIndex, r->szNicDescription,
                     unsigned(r->lVid), unsigned(r->lPid), r->szNetSerialNumber, r->szDeviceFriendlyName);
    // Reached after the last record and also for an empty list, since the lock is taken in both
    // cases.
    found.LinkUnlock();
}

// On success the buffer passes to the caller; when the adapter list cannot fill it, it is freed
// here and null is returned.
char* COsDnsMonitor::NicsGet()
{
    if (m_pstate == nullptr || m_pstate->posdnsnics == nullptr || g_posmem == nullptr)
        return nullptr;
    constexpr unsigned long kSize = 65536;
    auto* const text = static_cast<char*>(g_posmem->Alloc(kSize, __FILE__, __LINE__));
    if (text == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return nullptr;
    }
    if (!m_pstate->posdnsnics->NicsGet(text, kSize)) {
        OS_LOG_ERROR("NicsGet failed...");
        g_posmem->Free(text, __FILE__, __LINE__);
        return nullptr;
    }
    return text;
}

// The queries go out only after the adapter list accepted the change, and their results do not
// affect the return value.
bool COsDnsMonitor::NicsSet(const char* a_sz1, const char* a_sz2)
{
    if (m_pstate == nullptr || m_pstate->posdnsnics == nullptr || !m_pstate->posdnsnics->NicsSet(a_sz1, a_sz2))
        return false;
    (void)MonitorServiceQuery(2, 1, 0);
    (void)MonitorServiceQuery(1, 1, 0);
    return true;
}

// Passes the list's answer on and, unlike NicsSet, sends no query afterwards.
bool COsDnsMonitor::NicsRevert(const char* a_sz1, const char* a_sz2)
{
    if (m_pstate == nullptr || m_pstate->posdnsnics == nullptr)
        return false;
    return m_pstate->posdnsnics->NicsRevert(a_sz1, a_sz2);
}
