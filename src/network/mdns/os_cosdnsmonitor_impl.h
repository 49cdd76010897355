// The state block of COsDnsMonitor, shared by the files of the discovery methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "network/mdns/os_cosdnsmonitor.h"
#include "runtime/os_base_deadline.h"

class COsDnsNics;
class COsDnsRecordMgr;
class COsDnsResolver;
class COsLnk;
class COsSync;
class COsThread;

inline constexpr uint32_t OS_DNSMONITOR_SERVICES = 8;
inline constexpr uint32_t OS_DNSMONITOR_SERVICE_SIZE = 32;
inline constexpr uint32_t OS_DNSMONITOR_SLOTS = 64;
inline constexpr uint32_t OS_DNSMONITOR_LINKS = 64;       // interfaces told apart in a slot's links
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
    COsDnsNics* posdnsnics;           // MonitorStart .. MonitorStop
    COsDnsResolver* posdnsresolver;   // constructor .. destructor
    COsDnsRecordMgr* posdnsrecordmgr; // MonitorStart .. MonitorStop
    COsThread* posthreadDiscovery;    // "dnsmonitor"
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

    COsThread* posthreadChild;  // holds the avahi-browse child
    COsThread* posthreadReader; // "popendata"
    COsLnk* poslnkLines;        // OS_DNSMONITOR_LINE_ITEM items, 32 a pool
    COsSync* possyncLine;       // set for every queued line
    std::atomic<bool> blStop;
    std::atomic<bool> blBrowserRunning; // a child was spawned and is read
    char szBrowserPath[512];
    char szStdbufPath[512];
    char* pszToolOutput; // OS_DNSMONITOR_TOOL_OUTPUT characters, made by the dns-sd reader when it runs
    bool blForceUseDnsSd;
    uint32_t u32Slots;
    OsUsbFind* posusbfindSlots;
    // avahi-browse: the links each slot's instance is announced on, and the interfaces behind the bits
    uint64_t au64SlotLinks[OS_DNSMONITOR_SLOTS];
    char aszLinks[OS_DNSMONITOR_LINKS][32];
    // After the browser started again: the listed scanners the new one has not announced yet, until the deadline
    bool blReconciling;
    std::vector<std::string> unconfirmed;
    OsDeadline reconcileDeadline = OsDeadline::Forever();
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

// The full service instance name of an instance, cut to its 256-character field.
inline void OsDnsFullName(char (&a_szTarget)[256], const char* a_szInstance)
{
    char full[512];
    (void)std::snprintf(full, sizeof full, "%s._scanner._tcp.local", a_szInstance);
    OsDnsCopyCut(a_szTarget, sizeof a_szTarget, full);
}

// The pieces of dns-sd's text output the reader takes; each works on any text.
namespace osdnssd {

struct BrowseLine
{
    int iIndex = -1;  // the interface index, -1 when the line ends before it
    std::string name; // the instance name: the rest of the line, blanks included
};
BrowseLine ReadBrowseLine(std::string_view a_line);
bool IsHostLine(std::string_view a_line, const std::string& a_name, int a_iIndex);
void ReadHostAndPort(const std::string& a_line, OsUsbFind* a_posusbfind);
bool IsAddressLine(std::string_view a_line, const std::string& a_host, int a_iIndex);
std::string ReadAddress(std::string_view a_line);
bool IsTxtLine(std::string_view a_line, const std::string& a_full, int a_iIndex);
// The bytes after "bytes:" into the record's text block; returns how many were stored.
size_t ReadTxtBytes(const std::string& a_line, OsUsbFind* a_posusbfind);
// The record's TXT fields from the first a_sizetStored bytes of its text block.
void ReadTxtStrings(size_t a_sizetStored, OsUsbFind* a_posusbfind);

} // namespace osdnssd
