// The state block of COsDnsMonitor, shared by the files of the discovery methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "network/mdns/os_cosdnsmonitor.h"

class COsDnsNics;
class COsDnsRecordMgr;
class COsDnsResolver;
class COsLnk;
class COsSync;
class COsThread;

inline constexpr uint32_t OS_DNSMONITOR_SERVICES = 8;
inline constexpr uint32_t OS_DNSMONITOR_SERVICE_SIZE = 32;
inline constexpr uint32_t OS_DNSMONITOR_SLOTS = 64;
inline constexpr uint32_t OS_DNSMONITOR_LINE_ITEM = 1024; // one queued output line, with its NUL
inline constexpr uint32_t OS_DNSMONITOR_LINE_READ = 65536;
inline constexpr uint32_t OS_DNSMONITOR_TOOL_OUTPUT = 65536;
inline constexpr uint32_t OS_DNSMONITOR_TTL = 120000;
inline constexpr const char* OS_DNSMONITOR_BROWSER = "/usr/bin/avahi-browse";
inline constexpr const char* OS_DNSMONITOR_STDBUF = "/usr/bin/stdbuf";
inline constexpr const char* OS_DNSMONITOR_NETLIST = "net.list";

// The built-in engine's own tables (capture table and the like); made only while the engine runs. Whoever makes it
// sets the release function, which the monitor calls when it is destroyed.
struct OsDnsEngineState;
using OsDnsEngineRelease = void (*)(OsDnsEngineState* a_posdnsengine);

struct OsDnsMonitorState
{
    COsDnsNics* posdnsnics;         // MonitorStart .. MonitorStop
    COsDnsResolver* posdnsresolver; // constructor .. destructor
    COsDnsRecordMgr* posdnsrecordmgr; // MonitorStart .. MonitorStop
    COsThread* posthreadDiscovery;  // "dnsmonitor"
    std::atomic<uint32_t> u32DiscoveryStarted;
    COsThread* posthreadSurprise; // "dnssurpriseremovalmonitor"; only without ForceDisableSurpriseRemovals
    std::atomic<uint8_t> u8SurpriseStarted;
    char aszService[OS_DNSMONITOR_SERVICES][OS_DNSMONITOR_SERVICE_SIZE]; // free when the first character is NUL

    OsDnsEngineState* posdnsengine;
    OsDnsEngineRelease pfnEngineRelease;

    OsDeviceListCallback pfnCallback;
    void* pvCallbackArg;
    COsDeviceList* posdevicelistFound;  // owned
    COsDeviceList* posdevicelistConfig; // not owned
    COsDeviceList* posdevicelistFilter; // not owned

    COsThread* posthreadChild; // holds the avahi-browse child
    COsThread* posthreadReader; // "popendata"
    COsLnk* poslnkLines;       // OS_DNSMONITOR_LINE_ITEM items, 32 a pool
    COsSync* possyncLine;      // set for every queued line
    std::atomic<bool> blStop;
    std::atomic<bool> blBrowserRunning; // a child was spawned and is read
    char szBrowserPath[512];
    char szStdbufPath[512];
    char* pszToolOutput; // OS_DNSMONITOR_TOOL_OUTPUT characters, made by the dns-sd reader when it runs
    bool blForceUseDnsSd;
    uint32_t u32Slots;
    OsUsbFind* posusbfindSlots;
};

// Copies as much of the text as fits, always terminated: outside texts are cut to their fields, not refused.
inline void OsDnsCopyCut(char* a_szTarget, size_t a_sizetTarget, std::string_view a_text)
{
    if (a_szTarget == nullptr || a_sizetTarget == 0)
        return;
    const size_t length = a_text.size() < a_sizetTarget ? a_text.size() : a_sizetTarget - 1;
    if (length != 0)
        std::memmove(a_szTarget, a_text.data(), length);
    a_szTarget[length] = '\0';
}
