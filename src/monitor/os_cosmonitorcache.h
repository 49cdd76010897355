// The monitor cache of one scanner: its button monitoring through the model's driver library, its button
// events, and the manager that keeps the caches of one presence monitor.
#pragma once

#include <cstdint>
#include <mutex>

#include "os_cosusbfind.h"
#include "os_types.h"

class COsLnk;
class COsThread;
class COsUsbHttp;
struct OsMonitorCacheBlock;
struct OsNamer;

// The callback stored with a cache; no cache operation calls it.
using OsMonitorCacheCallback = EOSSTS (*)(void*);

class COsMonitorCache
{
public:
    // A failed allocation leaves an empty handle whose operations do nothing (IsValid is false).
    COsMonitorCache(bool a_blSpawn, const char* a_szEntry, const char* a_szLoggedIn, const char* a_szSessionId,
                    const char* a_szUserName, OsMonitorCacheCallback a_pfnCallback, void* a_pvArgument);
    ~COsMonitorCache();
    COsMonitorCache(const COsMonitorCache&) = delete;
    COsMonitorCache& operator=(const COsMonitorCache&) = delete;

    bool IsValid() const { return m_pblock != nullptr; }
    EOSUSBWIRE GetWire() const;
    uint32_t GetVid() const;
    uint32_t GetPid() const;
    const char* GetSerialnumber() const;

    // Sends one task to the library's entry point: the library's reply, or the canned failure reply. The task's
    // byte count and id are written over their zero fields in place.
    const char* DeviceEntry(char* a_szTask, unsigned long a_ulSize, int a_iAttempts, int a_iSleepMs);

    // --- button monitoring ---
    // True when the attempt is finished; false asks the reconnection thread to retry after *a_piDelay ms
    // (0: count a failure).
    bool InitializeButtonMonitoring(int* a_piDelay);
    // Null, or a scanner record whose ids must be the cache's; false when they are not.
    bool CleanupButtonMonitoring(const OsUsbFind* a_posusbfind);
    void MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName);

    // --- operator-panel button list ---
    // True when the scanner holds the current button list.
    bool UpdateOcp(bool a_blLock);

    // --- reconnection ---
    static void ConnectionChangeLaunchpad(void* a_pvXml, OsUsbFind* a_posusbfind);
    void ConnectionChange(const char* a_szXml);
    void ReconnectionStart();
    // True when a thread was running.
    bool ReconnectionStop();
    static void* ReconnectionThreadLaunchpad(void* a_pvThread);
    void ReconnectionThread(COsThread* a_posthread);

    // --- button events ---
    static void ButtonEventLaunchpad(void* a_pvXml, OsUsbFind* a_posusbfind);
    void ButtonEvent(const char* a_szXml, const OsUsbFind* a_posusbfind);
    // a_pnamer, when given, receives who owns the buttons file that the item came from.
    bool ButtonFind(const char* a_szXml, char* a_szItem, unsigned long a_ulSize, OsNamer* a_pnamer = nullptr);
    // Whether another plug-and-play entry names the same scanner.
    bool CheckPnpList(const char* a_szEntry);

    // Starts the program of a <button> item's content with its <argument> elements (at most 16, plain or CDATA).
    // A start within the debounce time of the last one starts nothing and counts as done. flags 0 gives the
    // spawn options 0x20209, any other value gets 0x20000 added. A transport, when given, is told the program's
    // process id, or -2 when it could not be started. False for a badly formed item or a failed start.
    // The item's program runs with the rights of the namer's file (the buttons file it came from) at most.
    static bool Spawn(const char* item, int flags, COsUsbHttp* transport, const OsNamer& namer);

private:
    bool InitializeButtonMonitoring(int* a_piDelay, COsThread* a_posthread);
    bool InitializeLocked(int* a_piDelay, COsThread* a_posthread, bool* a_pblCleanup);
    bool InitializeHttp(COsThread* a_posthread, bool* a_pblCleanup);
    bool InitializeLegacy(int* a_piDelay, bool* a_pblCleanup);
    bool SendInterfaceOpen();
    bool RegisterLegacyCallbacks();
    bool LoadLibrary(const char* a_szExport, bool a_blHttp);
    bool SendTask(const char* a_szBody, int a_iAttempts, int a_iSleepMs);
    void UnloadLibrary();
    bool PushButtons(const char* a_szPath);
    void WatchButtons(const char* a_szPath);
    OsMonitorCacheBlock* m_pblock;
};

// The button-file watch's callback: UpdateOcp(true) on the cache that is the watch's argument.
EOSSTS UpdateOcpLaunchpad(void* a_pvFileMonitor);

class COsMonitorCacheMgr
{
public:
    COsMonitorCacheMgr();
    ~COsMonitorCacheMgr();
    COsMonitorCacheMgr(const COsMonitorCacheMgr&) = delete;
    COsMonitorCacheMgr& operator=(const COsMonitorCacheMgr&) = delete;

    COsMonitorCache* New(bool a_blSpawn, bool a_blReconnect, const char* a_szEntry, const char* a_szLoggedIn,
                         const char* a_szSessionId, const char* a_szUserName, OsMonitorCacheCallback a_pfnCallback,
                         void* a_pvArgument);
    void Delete(COsMonitorCache** a_pposmonitorcache);
    // The caller calls Unlock whether or not a cache was returned.
    COsMonitorCache* GetFirstAndLock(const char* a_szFunction, const char* a_szFile, int a_iLine);
    COsMonitorCache* GetNext();
    void Unlock();

private:
    COsLnk* m_poslnk;
    void* m_pvCursor;
    // New and Delete choose and hand on reconnection threads; one at a time, or a scanner gets two or none.
    std::mutex m_mutexChange;
};
