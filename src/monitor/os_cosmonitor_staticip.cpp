// The static-address poller: scanners named by a fixed address are probed each pass, identified over their REST
// interface and announced to the cache as network discovery would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosjson.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr size_t kRemovals = 16;
constexpr uint32_t kToolIntervalMs = 5000;
constexpr int64_t kRetryAfterSeconds = 60;
constexpr char kTwoRequestFamily[] = "vtx_m40xxwn";

struct OsStaticipWork
{
    COsSocket http;
    COsJson json;
    OsUsbFind removals[kRemovals];
    size_t removalCount = 0;
    char szFamily[128] = {};
};

bool Running(const COsThread& a_thread)
{
    return a_thread.GetCommand() == OS_THREADCMD_NONE;
}

// What the scanner at an address says it is.
struct OsStaticipIdentity
{
    int32_t lVid = 0;
    int32_t lPid = 0;
    std::string serial;
};

bool Request(OsStaticipWork& a_work, const char* a_szUrl, uint32_t a_u32TimeoutMs)
{
    void* reply = nullptr;
    unsigned long length = 0;
    int status = 0;
    const EOSSTS sts =
        a_work.http.HttpRequest(a_szUrl, "GET", nullptr, 0, &reply, &length, a_u32TimeoutMs, nullptr, nullptr, &status);
    const bool ok =
        sts == OS_STS_SUCCESS && status == 200 && reply != nullptr && a_work.json.Load(static_cast<const char*>(reply));
    OS_MEM_FREE(reply);
    return ok;
}

int32_t HexValue(COsJson& a_json, const char* a_szKey)
{
    char text[64] = {};
    return a_json.Get(a_szKey, text, sizeof text) ? int32_t(COsString::StrToFastHex(text)) : 0;
}

std::string TextValue(COsJson& a_json, const char* a_szKey)
{
    char text[257] = {};
    return a_json.Get(a_szKey, text, sizeof text) ? std::string(text) : std::string();
}

OsStaticipIdentity Identify(OsStaticipWork& a_work, const OsUsbFind& a_entry, const char* a_szAddress)
{
    OsStaticipIdentity identity;
    const int level = COsCfg::TlsSecurityLevel();
    const bool twoRequests = std::strcmp(a_entry.szFolder, kTwoRequestFamily) == 0;
    const bool secure = level == 2 || (level != 0 && a_entry.eossockettls == OS_SOCKETTLS_ON);
    const char* settingsScheme = secure ? "https" : "http";
    if (twoRequests)
        settingsScheme = (level == 0 || a_entry.eossockettls == OS_SOCKETTLS_OFF) ? "http" : "https";
    char url[512];
    (void)std::snprintf(url, sizeof url, "%s://%s/api/config/settings", settingsScheme, a_szAddress);
    if (Request(a_work, url, 1000)) {
        identity.lVid = HexValue(a_work.json, "SystemStatus.Vid");
        identity.lPid = HexValue(a_work.json, "SystemStatus.Pid");
        if (!twoRequests)
            identity.serial = TextValue(a_work.json, "SystemStatus.SerialNum");
    }
    if (!twoRequests)
        return identity;
    const uint32_t statusMs = uint32_t(OsMonitorCfgNumber(OS_CFG_TAG_FORCEAPISCANNERSTATUSTIMEOUT, 30000));
    (void)std::snprintf(url, sizeof url, "%s://%s/api/scanner/status", secure ? "https" : "http", a_szAddress);
    if (Request(a_work, url, statusMs)) {
        if (identity.lVid == 0)
            identity.lVid = HexValue(a_work.json, "Status.Vid");
        if (identity.lPid == 0)
            identity.lPid = HexValue(a_work.json, "Status.Pid");
        identity.serial = TextValue(a_work.json, "Status.SerialNum");
    }
    return identity;
}

// The next record of the family after the cursor that is a present static one, or null at another family.
OsUsbFind* FindPresentStatic(COsDeviceList& a_cache, OsUsbFind*& a_cursor, const char* a_szFamily)
{
    for (a_cursor = a_cache.LinkGetNext(a_cursor); a_cursor != nullptr; a_cursor = a_cache.LinkGetNext(a_cursor)) {
        if (std::strcmp(a_cursor->szFolder, a_szFamily) != 0)
            return nullptr;
        if (a_cursor->eosusbwire == OS_USBWIRE_STATICIP && a_cursor->bStaticipOnline)
            return a_cursor;
    }
    return nullptr;
}

} // namespace

void* COsMonitor::StaticipLaunchpad(void* a_pvThread)
{
    auto* const thread = static_cast<COsThread*>(a_pvThread);
    if (thread == nullptr)
        return nullptr;
    if (auto* const monitor = static_cast<COsMonitor*>(thread->GetArg()))
        monitor->Staticip(thread);
    thread->Exit();
    return nullptr;
}

namespace {

// Static scanners also seen over another wire: their removal is collected, to be announced after the walk.
void CollectDuplicates(COsDeviceList& a_cache, OsStaticipWork& a_work)
{
    a_work.szFamily[0] = '\0';
    a_work.removalCount = 0;
    OsUsbFind* record = a_cache.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr) {
        if (record->eosusbwire == OS_USBWIRE_STATICIP) {
            COsString::SStrCpy(a_work.szFamily, sizeof a_work.szFamily, record->szFolder);
            record = a_cache.LinkGetNext(record);
            continue;
        }
        if (std::strcmp(record->szFolder, a_work.szFamily) == 0) {
            record = a_cache.LinkGetNext(record);
            continue;
        }
        COsString::SStrCpy(a_work.szFamily, sizeof a_work.szFamily, record->szFolder);
        OsUsbFind* cursor = record;
        OsUsbFind* const duplicate = FindPresentStatic(a_cache, cursor, a_work.szFamily);
        if (duplicate == nullptr) {
            record = cursor;
            continue;
        }
        OS_LOG_DEBUG("staticip>>> remove static device...<%s>", COsString::StrRedactIpDns(duplicate->szIpdns));
        duplicate->bStaticipOnline = false;
        if (a_work.removalCount < kRemovals) {
            OsUsbFind& removal = a_work.removals[a_work.removalCount++];
            removal = *duplicate;
            removal.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
        }
        record = a_cache.LinkGetNext(duplicate);
    }
    a_cache.LinkUnlock();
}

// A port outside 1 to 65535 is none, as a missing one: taken modulo 65536 it would ping another port.
uint32_t PortOf(const char* a_szPort)
{
    constexpr unsigned long kLargestPort = 65535;
    const unsigned long port = a_szPort[0] >= '0' && a_szPort[0] <= '9' ? std::strtoul(a_szPort, nullptr, 10) : 0;
    return port <= kLargestPort ? uint32_t(port) : 0;
}

void AnnounceRemovals(COsMonitor& a_monitor, OsStaticipWork& a_work, COsDeviceList& a_private)
{
    for (size_t index = 0; index < a_work.removalCount; ++index) {
        OsUsbFind& removal = a_work.removals[index];
        a_monitor.CallbackDns(&removal);
        for (OsUsbFind* entry = a_private.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
             entry = a_private.LinkGetNext(entry))
            if (entry->eosusbwire == OS_USBWIRE_STATICIP && std::strcmp(entry->szFolder, removal.szFolder) == 0)
                entry->bStaticipOnline = false;
        a_private.LinkUnlock();
    }
}

void AnnounceAdded(COsMonitor& a_monitor, OsUsbFind& a_entry, const char* a_szAddress, const std::string& a_serial)
{
    OS_LOG_DEBUG("staticip>>> add device...<%s> <%s>", COsString::StrRedactIpDns(a_entry.szIpdns),
                 COsString::StrRedactIpDns(a_szAddress));
    std::unique_ptr<OsUsbFind> copy(new (std::nothrow) OsUsbFind(a_entry));
    if (copy == nullptr)
        return;
    COsString::SStrNcpy(copy->szIpv4, sizeof copy->szIpv4, a_szAddress, sizeof copy->szIpv4 - 1);
    if (COsCfg::TlsSecurityLevel() == 0)
        COsString::SStrNcpy(copy->szIpdns, sizeof copy->szIpdns, a_szAddress, sizeof copy->szIpdns - 1);
    copy->eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    // The cache's record carries the flag too: the duplicate check looks for it there.
    copy->bStaticipOnline = true;
    // An entry without a serial number takes the scanner's own, so the cache and the lists name it.
    if (a_entry.szSerialNumber[0] == '\0')
        COsString::SStrNcpy(copy->szSerialNumber, sizeof copy->szSerialNumber, a_serial.c_str(),
                            sizeof copy->szSerialNumber - 1);
    a_monitor.CallbackDns(copy.get());
    a_entry.bStaticipOnline = true;
}

// Whether the cache holds a scanner of the family over a wire other than a static address.
bool SeenOverAnotherWire(COsDeviceList& a_cache, const char* a_szFamily)
{
    bool seen = false;
    for (OsUsbFind* record = a_cache.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
         record != nullptr && !seen; record = a_cache.LinkGetNext(record))
        seen = record->eosusbwire != OS_USBWIRE_STATICIP && std::strcmp(record->szFolder, a_szFamily) == 0;
    a_cache.LinkUnlock();
    return seen;
}

void ProbeEntry(COsMonitor& a_monitor, OsStaticipWork& a_work, COsDeviceList& a_cache, OsUsbFind& a_entry,
                int64_t a_i64Now)
{
    if (!a_entry.bStaticipOnline && a_entry.llTimeRemoved != 0 && a_i64Now - a_entry.llTimeRemoved < kRetryAfterSeconds)
        return;
    char address[256] = {};
    EOSSOCKETTLS tls = a_entry.eossockettls;
    const bool reachable = COsUsb::Ping(a_entry.szIpdns, PortOf(a_entry.szLockPortOut), PortOf(a_entry.szLockPortIn),
                                        int32_t(OsMonitorCfgNumber(OS_CFG_TAG_FORCENETSTATICIPRETRIES, 3)),
                                        int32_t(OsMonitorCfgNumber(OS_CFG_TAG_FORCENETSTATICIPRETRYTIMEOUT, 1000)),
                                        &tls, address, sizeof address, true, a_entry.eossockettls, a_entry.szFolder);
    if (!reachable) {
        if (!a_entry.bStaticipOnline)
            return;
        OS_LOG_DEBUG("staticip>>> remove device...<%s>", COsString::StrRedactIpDns(a_entry.szIpdns));
        a_entry.bStaticipOnline = false;
        std::unique_ptr<OsUsbFind> copy(new (std::nothrow) OsUsbFind(a_entry));
        if (copy == nullptr)
            return;
        copy->eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
        a_monitor.CallbackDns(copy.get());
        return;
    }
    if (a_entry.bStaticipOnline)
        return;
    // Still seen over another wire: announcing it again would only have the next pass remove it.
    if (SeenOverAnotherWire(a_cache, a_entry.szFolder))
        return;
    const OsStaticipIdentity identity = Identify(a_work, a_entry, address);
    if (identity.lVid == 0 || identity.lPid == 0 || identity.serial.empty()) {
        OS_LOG_ERROR("staticip>>> failed to collect data for...<%s> <%s>", a_entry.szFolder, a_entry.szSerialNumber);
        return;
    }
    // A configured entry may leave the serial number out; then any scanner of its model is the one.
    const bool serialMatches = a_entry.szSerialNumber[0] == '\0' || identity.serial == a_entry.szSerialNumber;
    if (identity.lVid == a_entry.lVid && identity.lPid == a_entry.lPid && serialMatches) {
        AnnounceAdded(a_monitor, a_entry, address, identity.serial);
        return;
    }
    OS_LOG_ERROR("staticip>>> rerun the connection tool for...<%s> <%s>", a_entry.szFolder, a_entry.szSerialNumber);
}

void StaticipPass(COsMonitor& a_monitor, OsMonitorState& a_state, OsStaticipWork& a_work, COsDeviceList& a_private)
{
    CollectDuplicates(*a_state.lists.posdevicelistCache, a_work);
    AnnounceRemovals(a_monitor, a_work, a_private);
    const int64_t now = int64_t(std::time(nullptr));
    for (OsUsbFind* entry = a_private.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = a_private.LinkGetNext(entry))
        if (entry->eosusbwire == OS_USBWIRE_STATICIP)
            ProbeEntry(a_monitor, a_work, *a_state.lists.posdevicelistCache, *entry, now);
    a_private.LinkUnlock();
    // With discovery running its monitor writes net.list.
    if (a_state.watchers.posdnsmonitor == nullptr)
        COsDeviceList::UpdateFile("net.list", a_state.lists.posdevicelistCache, nullptr, nullptr, nullptr, false, false,
                                  __func__, __LINE__);
}

} // namespace

void COsMonitor::Staticip(COsThread* a_posthread)
{
    if (a_posthread == nullptr || m_pstate == nullptr)
        return;
    OsMonitorState& state = *m_pstate;
    OS_LOG_DEBUG("staticip>>> started...");
    state.watchers.u32StaticipStarted.store(1);
    if (!Running(*a_posthread)) {
        OS_LOG_DEBUG("staticip>>> early shutdown...");
        return;
    }
    a_posthread->WaitForEvent(10000, __FILE__, __LINE__);
    if (!Running(*a_posthread)) {
        OS_LOG_DEBUG("staticip>>> early shutdown...");
        return;
    }
    std::unique_ptr<OsStaticipWork> work(new (std::nothrow) OsStaticipWork);
    COsDeviceList* privateList = OS_NEW(COsDeviceList);
    if (work == nullptr || privateList == nullptr) {
        OS_LOG_ERROR("staticip>>> OsMemNew failed...");
        OS_DELETE(privateList);
        return;
    }
    COsDeviceList& filters = *state.lists.posdevicelistFilter;
    if (g_poscfg == nullptr || OsMonitorCfgNumber(OS_CFG_TAG_FORCENETSTATICIPPROBE, 0) == 0) {
        OS_LOG_DEBUG("staticip>>> disabled...");
        for (OsUsbFind* entry = filters.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
             entry = filters.LinkGetNext(entry))
            if (entry->eosusbwire == OS_USBWIRE_STATICIP)
                entry->bStaticipOnline = true;
        filters.LinkUnlock();
        OS_DELETE(privateList);
        return;
    }
    OS_LOG_DEBUG("staticip>>> enabled...");
    for (OsUsbFind* entry = filters.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = filters.LinkGetNext(entry))
        privateList->LinkCreate(entry);
    filters.LinkUnlock();

    for (bool first = true; Running(*a_posthread); first = false) {
        const uint32_t interval = COsUsb::IsInstallerRunning(1)
                                      ? kToolIntervalMs
                                      : uint32_t(OsMonitorCfgNumber(OS_CFG_TAG_FORCENETSTATICIPPROBE, 15000));
        if (!first)
            a_posthread->WaitForEvent(interval, __FILE__, __LINE__);
        if (!Running(*a_posthread))
            break;
        StaticipPass(*this, state, *work, *privateList);
    }
    OS_LOG_DEBUG("staticip>>> exiting thread...");
    OS_DELETE(privateList);
}
