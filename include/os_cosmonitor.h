// The scanner presence monitor. One class in four roles: a configuration tool's single filter, the scanner
// service's watchers with their cache and list files, an application's client of the service's lists, and the
// scanning driver's own watch of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosdevicelist.h"
#include "os_cosmonitoronline.h"
#include "os_cosusb.h"
#include "os_cosusbfind.h"
#include "os_types.h"

class COsFile;
class COsThread;
struct OsFileInfo;
struct OsMonitorState;

// Bits of the monitor mask of the scanner service.
inline constexpr uint32_t OS_MONITORMASK_USB = 0x1;
inline constexpr uint32_t OS_MONITORMASK_STATICIP = 0x4;
inline constexpr uint32_t OS_MONITORMASK_FORCED = 0x8;

// The connection callback of the scanning driver, as COsUsb::RegisterCallback hands it on; called on the new
// list's watcher threads.
using OsMonitorConnectionCallback = EOSSTS (*)(void* a_pvRecord);

// Construction, MonitorStart, MonitorStop and destruction run on the creator's thread; the watchers call the
// callbacks below on their own threads. Every operation answers its failure value when construction failed early.
class OS_EXPORT COsMonitor
{
public:
    // A failed step leaves a partly built object: the later members stay null and the operations skip them.
    COsMonitor(EOSUSBMONITORMODE a_eosusbmonitormode, const char* a_szFilter, const char* a_szClientName,
               OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg, bool a_blButtonProgram, char* a_szReply,
               size_t a_sizetReply, bool a_blUseNewPnpList, bool a_blFilterLoad);
    ~COsMonitor();
    COsMonitor(const COsMonitor&) = delete;
    COsMonitor& operator=(const COsMonitor&) = delete;

    // --- roles: start and stop ---
    // Starts the watchers of the role and, in the service, goes online: true (always for configure), false for an
    // unknown role, a watcher that could not be made or a static-address thread that did not start.
    bool MonitorStart(bool a_blPrintf);
    // Stops every watcher; the service goes offline and withdraws its list files. The object may then be deleted.
    void MonitorStop();

    // --- cache and the watchers' callbacks ---
    // The watchers' reports of an added or removed scanner, on the watcher's thread; the record is the watcher's
    // copy. The launchpads take the monitor from their argument.
    static void CallbackUsbLaunchpad(OsUsbFind* a_posusbfind, void* a_pvMonitor);
    void CallbackUsb(OsUsbFind* a_posusbfind);
    static void CallbackDnsLaunchpad(OsUsbFind* a_posusbfind, void* a_pvMonitor);
    void CallbackDns(OsUsbFind* a_posusbfind);
    // True when the scanner is cached, now or before; the cached record goes to the output when given.
    bool CacheAdd(const OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindOut, bool* a_pblAlreadyCached);
    // Removes the scanner from the cache and rewrites the list files; a null record only rewrites them.
    void CacheRemove(const OsUsbFind* a_posusbfind);
    // Matches the cache against the filters of now, in wire order. Always true.
    bool CacheRefresh();
    // Rewrites the list files of the record's model family, or of every family for a null record. Always true.
    bool UpdatePnpListFiles(const OsUsbFind* a_posusbfind);
    // A new list of copies that the caller deletes, or null when there is nothing or a step failed.
    COsDeviceList* MonitorGetSnapshot(bool a_blServiceList, bool a_blCache, EOSUSBWIRE a_eosusbwire);
    // Whether an installed model can be reached over the network.
    bool IsNetworkNeeded();
    // Logs the record under the title; any thread.
    static void PrintEvent(const char* a_szTitle, const OsUsbFind* a_posusbfind);

    // --- static-address poller ---
    // The thread procedure of "staticipmonitor" and its body; started by the service's MonitorStart only.
    static void* StaticipLaunchpad(void* a_pvThread);
    void Staticip(COsThread* a_posthread);

    // --- button monitoring and the user ---
    // Records the logged-in user and passes the change on to every scanner's button monitoring; any thread.
    void MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName);

    // --- event delivery: the service's own callbacks and the client watchers ---
    // The service's own routing of a callback text, on the watchers' threads; each returns 0.
    static int MonitorCallbackLaunchpad(const char* a_szXml, void* a_pvMonitor);
    int MonitorCallback(const char* a_szXml);
    int EventConnected(const char* a_szXml);
    int EventDisconnected(const char* a_szXml);
    int EventButton(const char* a_szXml);
    // The client's watch of the shared list file, on the file monitor's thread: OS_STS_SUCCESS, or OS_STS_FAIL
    // when memory or the poll fails.
    static EOSSTS MonitorPnpListRegistercallbackLaunchpad(void* a_pvFileMonitor);
    EOSSTS MonitorPnpListRegistercallback(COsFile* a_posfile);
    // The client's watch of the service's lists, on the list watcher's threads, one call at a time: OS_STS_FAIL
    // once the monitor is closing, else OS_STS_SUCCESS. The application's callback runs inside it.
    static EOSSTS MonitorNewPnpListRegistercallbackLaunchpad(void* a_pvMonitor, const char* a_szData);
    EOSSTS MonitorNewPnpListRegistercallback(const char* a_szData);
    // Stores the scanning driver's connection callback; set it before MonitorStart.
    void MonitorNewPnpListSetCallback(OsMonitorConnectionCallback a_pfnCallback, void* a_pvArg, COsUsb* a_posusb);
    // Tells the application once that monitoring runs; 0.
    int EventSendMonitoring();
    static EOSSTS EventSendMonitoringLaunchpad(void* a_pvMonitor);

    // --- filter files ---
    // The service's start-up work on the filters folder: true when a filter was loaded or an installed model uses
    // the service; the reply, when given, receives the <reportstatus> of success, "notconfigured" or "uninstall".
    bool FilterLoad(bool a_blSkipScan, char* a_szReply, unsigned long a_ulReplySize);
    // Adds the records of a filter text; false when it does not load or memory runs out. Only while the monitor
    // is being built, before its threads run.
    bool FilterAdd(const char* a_szFilter);
    // Removes the records of a filter text; a null text empties the filter list.
    void FilterRemove(const char* a_szFilter);
    // The configured model's filter file, empty when there is none; null only when memory runs out. The monitor's
    // own buffer, overwritten by the next call: the caller neither frees nor keeps it.
    const char* FilterGet();
    // Removes a filter and its companion files.
    void DeleteStaleFilterFiles(const OsFileInfo* a_posfileinfoFilter);
    // The network-interface requests of the configure and service roles. NicsGet: a new text the caller frees with
    // COsMem::Free, or null (offline, or another role). Set and revert: true when applied.
    char* NicsGet();
    bool NicsSet(const char* a_szFile, const char* a_szText);
    bool NicsRevert(const char* a_szFile, const char* a_szText);
    // Hands a configuration to the scanner service and waits for its answer, blocking for up to minutes. The status
    // of the failing step (OS_STS_BUSY and OS_STS_NOTOWNER from the service); on OS_STS_SUCCESS the reply, when
    // asked for, may receive a new text that the caller frees with COsMem::Free.
    EOSSTS FilterSet(const char* a_szDeviceList, const char* a_szPairingIds, const char* a_szUseEdresDataOnly,
                     char** a_ppszReply, const char* a_szDisplayImage, const char* a_szDisplayString);

    // --- state the other monitoring code reads ---
    // The monitor's own objects and texts, valid while it lives; null (or the empty text) when never built.
    EOSUSBMONITORMODE GetMode() const;
    uint32_t GetMonitorMask() const;
    COsDeviceList* GetFilterList() const;
    COsDeviceList* GetCacheList() const;
    COsDeviceList* GetDeviceConfigList() const;
    COsMonitorOnline* GetOnline() const;
    const char* GetFiltersFolder() const;
    const char* GetLegacyFiltersFolder() const;
    // The recorded model folders of the filters, in order; null past the last.
    const char* GetFamilyName(uint32_t a_u32Index) const;
    // True once the destructor has begun, or when construction failed.
    bool IsClosing() const;
    OsMonitorState* GetState() { return m_pstate; }

    // The role of the first presence monitor of the process.
    static EOSUSBMONITORMODE GetProcessMode();

private:
    bool ConstructRole(const char* a_szFilter, char* a_szReply, size_t a_sizetReply, bool a_blFilterLoad);
    bool ConstructService(char* a_szReply, size_t a_sizetReply, bool a_blFilterLoad);
    uint32_t SettleMonitorMask();
    void ApplyFilterRules();
    bool StartService();
    void ResetService();
    bool StartClient();
    void StartEventsWatcher();
    bool StartNewPnpListWatcher();
    bool StartPnpListWatcher();
    void SendCallback(const char* a_szText, bool a_blRedact);
    void CallbackUsbAdded(OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindScratch);
    void CallbackUsbRemoved(OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindScratch);
    void StartUnfiltered(OsUsbFind& a_posusbfind);
    void EndUnfiltered(const OsUsbFind& a_posusbfind);
    void BuildStaticipThread();
    void AddFamily(const char* a_szFolder);
    void MigrateLegacyFilters();
    void PrimeFilters();
    void CopyRoamingFilters();
    bool ScanFilters(COsFile& a_loader);
    bool ServiceModelInstalled(COsFile& a_loader);

    OsMonitorState* m_pstate;
};
