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

// The connection callback of the scanning driver, as COsUsb::RegisterCallback hands it on.
using OsMonitorConnectionCallback = EOSSTS (*)(void* a_pvRecord);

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
    bool MonitorStart(bool a_blPrintf);
    void MonitorStop();

    // --- cache and the watchers' callbacks ---
    static void CallbackUsbLaunchpad(OsUsbFind* a_posusbfind, void* a_pvMonitor);
    void CallbackUsb(OsUsbFind* a_posusbfind);
    static void CallbackDnsLaunchpad(OsUsbFind* a_posusbfind, void* a_pvMonitor);
    void CallbackDns(OsUsbFind* a_posusbfind);
    // True when the scanner is cached, now or before; the cached record goes to the output when given.
    bool CacheAdd(const OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindOut, bool* a_pblAlreadyCached);
    void CacheRemove(const OsUsbFind* a_posusbfind);
    bool CacheRefresh();
    bool UpdatePnpListFiles(const OsUsbFind* a_posusbfind);
    // A new list the caller deletes, or null.
    COsDeviceList* MonitorGetSnapshot(bool a_blServiceList, bool a_blCache, EOSUSBWIRE a_eosusbwire);
    bool IsNetworkNeeded();
    static void PrintEvent(const char* a_szTitle, const OsUsbFind* a_posusbfind);

    // --- static-address poller ---
    static void* StaticipLaunchpad(void* a_pvThread);
    void Staticip(COsThread* a_posthread);

    // --- button monitoring and the user ---
    void MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName);

    // --- event delivery: the service's own callbacks and the client watchers ---
    static int MonitorCallbackLaunchpad(const char* a_szXml, void* a_pvMonitor);
    int MonitorCallback(const char* a_szXml);
    int EventConnected(const char* a_szXml);
    int EventDisconnected(const char* a_szXml);
    int EventButton(const char* a_szXml);
    static EOSSTS MonitorPnpListRegistercallbackLaunchpad(void* a_pvFileMonitor);
    EOSSTS MonitorPnpListRegistercallback(COsFile* a_posfile);
    static EOSSTS MonitorNewPnpListRegistercallbackLaunchpad(void* a_pvMonitor, const char* a_szData);
    EOSSTS MonitorNewPnpListRegistercallback(const char* a_szData);
    void MonitorNewPnpListSetCallback(OsMonitorConnectionCallback a_pfnCallback, void* a_pvArg, COsUsb* a_posusb);
    int EventSendMonitoring();
    static EOSSTS EventSendMonitoringLaunchpad(void* a_pvMonitor);

    // --- filter files ---
    bool FilterLoad(bool a_blSkipScan, char* a_szReply, unsigned long a_ulReplySize);
    bool FilterAdd(const char* a_szFilter);
    void FilterRemove(const char* a_szFilter);
    // The monitor's own buffer: the caller neither frees nor keeps it.
    const char* FilterGet();
    void DeleteStaleFilterFiles(const OsFileInfo* a_posfileinfoFilter);
    // NicsGet: a new text the caller frees with COsMem::Free, or null.
    char* NicsGet();
    bool NicsSet(const char* a_szFile, const char* a_szText);
    bool NicsRevert(const char* a_szFile, const char* a_szText);
    EOSSTS FilterSet(const char* a_szDeviceList, const char* a_szPairingIds, const char* a_szUseEdresDataOnly,
                     char** a_ppszReply, const char* a_szDisplayImage, const char* a_szDisplayString);

    // --- state the other monitoring code reads ---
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
