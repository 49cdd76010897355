// The implementation block of a monitor cache and what its files share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "monitor/os_cosmonitorcache.h"
#include "os_coscfg_paths.h"
#include "os_cossync.h"

class COsFile;
class COsUsbPnpList;

inline constexpr size_t OS_MONITORCACHE_ENTRY_SIZE = 65536;
inline constexpr size_t OS_MONITORCACHE_LIBRARY_SIZE = 512;
inline constexpr int OS_MONITORCACHE_ATTEMPTS = 5;
inline constexpr int OS_MONITORCACHE_SLEEP_MS = 1000;

// A library's DeviceEventHttp or DeviceEventLegacy: one task text in, one reply text out.
using OsMonitorCacheEntryPoint = const char* (*)(const char*);

struct OsMonitorCacheBlock
{
    // Grouped by alignment to keep the block small; it is only ever value-initialised, so order is free.
    std::string strEntry;
    // The button-file text the scanner holds, as last pushed or written back; unknown until then.
    std::string strButtonsPushed;
    COsFile* posfileLibrary;
    std::atomic<COsFile*> posfileButtons;
    const char* szEntryPointName; // "DeviceEventHttp" or "DeviceEventLegacy", or null
    OsMonitorCacheEntryPoint pfnEntryPoint;
    OsSpinWord spinCleanup;
    OsSpinWord spinReconnection;
    COsUsbPnpList* posusbpnplist;
    COsThread* posthreadReconnection;
    OsMonitorCacheCallback pfnCallback;
    void* pvCallbackArgument;
    std::mutex mutexInitialize;
    std::mutex mutexPanel;
    std::mutex mutexUser;
    // Calls into the entry point: the cleanup clears the entry point, then waits for the running ones.
    std::mutex mutexCalls;
    std::condition_variable cvCalls;
    std::atomic<uint32_t> u32TaskCounter;
    std::atomic<uint32_t> u32EventSequence;
    EOSUSBWIRE eosusbwire;
    uint32_t u32Vid;
    uint32_t u32Pid;
    uint32_t u32CallsRunning;
    char szLibrary[OS_MONITORCACHE_LIBRARY_SIZE];
    char szLoggedIn[16];
    char szSessionId[16];
    char szUserName[256];
    char szSerialNumber[256];
    bool blSpawn;
    bool blButtonsPushed;
    std::atomic<bool> blInterfaceOpen;
    std::atomic<bool> blMonitoringBegun;
    std::atomic<bool> blThreadStarted;
};

// The wire of an entry: <usb> 1, <ether> 2, <wifi> 4, <staticip> 16, else 0.
EOSUSBWIRE OsMonitorCacheWireOf(std::string_view a_svEntry);
// A path of the path table for a model folder, empty on failure.
std::string OsMonitorCachePath(EOSPATH a_eospath, const std::string& a_strFolder);
// A setting of section 1 as a number, the fallback when it is unset or not a number.
long OsMonitorCacheSetting(uint32_t a_u32Tag, long a_lFallback);
// The first <tag> content of a text, cut to size - 1 characters.
std::string OsMonitorCacheElement(std::string_view a_svText, std::string_view a_svTag, size_t a_sizetSize);
// Whether a library reply reports the status given ("success", "busy").
bool OsMonitorCacheReplyIs(const char* a_szReply, const char* a_szStatus);
// A task envelope with zero fields around a body.
std::string OsMonitorCacheTask(std::string_view a_svBody);
// The cache that a library callback names in <userargumentptr>, when its <callbackname> is the one expected.
COsMonitorCache* OsMonitorCacheCallbackTarget(const char* a_szXml, const char* a_szExpected);
