// The presence monitor's state block, grouped by concern, and what its files share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "os_cosdevicelist.h"
#include "os_cosmonitor.h"
#include "os_coscfg_paths.h"
#include "os_cossync.h"

class COsDnsMonitor;
class COsDnsResolver;
class COsFile;
class COsMonitorCacheMgr;
class COsThread;
class COsUsbMonitor;
class COsUsbNewPnpList;
class COsUsbPnpList;
class COsWebApi;

inline constexpr uint32_t OS_MONITOR_FAMILY_COUNT = 128;
inline constexpr size_t OS_MONITOR_FAMILY_SIZE = 64;
inline constexpr size_t OS_MONITOR_FILTERGET_SIZE = 16384;

// The service's watchers (role 2).
struct OsMonitorWatchers
{
    COsUsbMonitor* posusbmonitor;
    COsThread* posthreadStaticip;
    std::atomic<uint32_t> u32StaticipStarted;
    COsDnsMonitor* posdnsmonitor;
    uint32_t u32Mask;
};

// The lists and the helpers that work on them.
struct OsMonitorLists
{
    COsDeviceList* posdevicelistFilter;
    COsDeviceList* posdevicelistDeviceConfig;
    COsDeviceList* posdevicelistCache;
    COsDnsResolver* posdnsresolver;
    std::mutex mutexResolver;
    COsWebApi* poswebapi;
    // Serialises the network callbacks of discovery and the static-address poller.
    std::mutex mutexCallbackDns;
};

// The filter files: folders, families and texts.
struct OsMonitorFilters
{
    char szFiltersFolder[512];
    char szLegacyFiltersFolder[512];
    char aszFamily[OS_MONITOR_FAMILY_COUNT][OS_MONITOR_FAMILY_SIZE];
    char* pszLastFilter; // a private copy of the last filter text added
    char* pszFilterGet;  // FilterGet's buffer
};

// The caller and the client watchers (roles 3 and 4).
struct OsMonitorClient
{
    char szClientName[64];
    OsUsbMonitorCallback pfnCallback;
    void* pvCallbackArg;
    bool blButtonProgram;
    bool blUseNewPnpList;
    OsMonitorConnectionCallback pfnConnection;
    void* pvConnectionArg;
    COsUsb* posusbConnection;
    COsUsbPnpList* posusbpnplist;
    COsUsbNewPnpList* posusbnewpnplist;
    COsFile* posfileEvents;
    OsSpinWord spinCallback;
    std::atomic<bool> blClosing;
    std::atomic<bool> blMonitoringSent;
    std::atomic<bool> blUnregisterSent;
    std::atomic<bool> blNotOwner;
};

// The logged-in user, as MonitorUserChanged keeps it; the service's watcher threads read it while the user changes.
struct OsMonitorUser
{
    mutable std::mutex mutex;
    char szLoggedIn[16];
    char szSessionId[16];
    char szUserName[256];
};

// A consistent copy of the user texts, taken under their lock.
struct OsMonitorUserTexts
{
    std::string strLoggedIn;
    std::string strSessionId;
    std::string strUserName;
};

struct OsMonitorState
{
    EOSUSBMONITORMODE eosusbmonitormode;
    OsMonitorWatchers watchers;
    OsMonitorLists lists;
    OsMonitorFilters filters;
    OsMonitorClient client;
    OsMonitorUser user;
    COsMonitorCacheMgr* posmonitorcachemgr;
    COsMonitorOnline* posmonitoronline;
    bool blStarted; // MonitorStart ran in role 2, so a later start first resets
};

OsMonitorUserTexts OsMonitorUserOf(const OsMonitorUser& a_user);
// The user name alone, taken and set under the same lock.
std::string OsMonitorUserName(const OsMonitorUser& a_user);
void OsMonitorUserSetName(OsMonitorUser& a_user, std::string_view a_svName);
// Settings of section 1 as numbers (base prefixes allowed); the fallback without a configuration.
int64_t OsMonitorCfgNumber(uint32_t a_u32Tag, int64_t a_i64Fallback);
// A configuration text of section 1, never null.
const char* OsMonitorCfgText(uint32_t a_u32Tag);
// Whether this process is the scanner service, or a test tool standing in for it.
bool OsMonitorIsServiceProcess();
// A path of the configuration's path table, empty on failure.
std::string OsMonitorPath(EOSPATH a_eospath, const char* a_szModel = nullptr);
// The lists folder's list files of these names deleted (wildcards allowed).
void OsMonitorDeleteListFiles(const char* const* a_apszNames, size_t a_sizetCount);
// Callback texts: the head and a plug-and-play entry, or empty when they do not fit the 4096-byte limit.
std::string OsMonitorCallbackText(const char* a_szHead, const char* a_szEntry);
