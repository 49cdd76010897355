// DNS service discovery of network scanners: a found list of its own, one client callback for every arrival and
// departure, and the scanner service's "net.list" rewritten after each change. On this platform avahi-browse runs as
// a child process; the built-in multicast DNS engine and a reader of dns-sd text output share the same state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os_cosdevicelist.h"
#include "os_cosusbfind.h"
#include "os_types.h"

class COsThread;
struct DnsPacket;
struct SocketDataList;
struct SocketInfoList;
struct OsDnsMonitorState;

class COsDnsMonitor
{
public:
    // The device-configuration list (models the installed drivers support) and the filter list; neither is owned.
    COsDnsMonitor(COsDeviceList* a_posdevicelistConfig, COsDeviceList* a_posdevicelistFilter);
    ~COsDnsMonitor();
    COsDnsMonitor(const COsDnsMonitor&) = delete;
    COsDnsMonitor& operator=(const COsDnsMonitor&) = delete;

    // Comma-separated service names; true when discovery runs.
    bool MonitorStart(const char* a_szServices, OsDeviceListCallback a_pfnCallback, void* a_pvArg);
    void MonitorStop();
    COsDeviceList* CacheGetSnapshot(); // a copy of the found list that the caller deletes, or null when empty
    void Dump();
    bool ServiceAdd(const char* a_szService);
    void ServiceClear();
    bool ForceUseDnsSd();
    char* NicsGet(); // a 64 KiB text the caller frees with COsMem::Free, or null
    bool NicsSet(const char* a_sz1, const char* a_sz2);
    bool NicsRevert(const char* a_sz1, const char* a_sz2);

    // avahi-browse ("dnsmonitor" runs ProbeDnssd, "popendata" runs PopenDataLinux).
    static void* ProbeLaunchpad(void* a_pvThread);
    void ProbeDnssd(COsThread* a_posthread);
    void PopenDataLinux(COsThread* a_posthread);
    bool ParseLineAvahi(OsUsbFind* a_posusbfind, const char* a_szLine);
    // One output line through the parser and, when it reports, into the found list.
    void HandleLine(const char* a_szLine);

    // dns-sd text output.
    void PopenDataWindows(COsThread* a_posthread);

    // The built-in multicast DNS engine.
    void Probe(void* a_pvThread);
    int MonitorServiceQuery(int a_iKinds, int a_iRepeat, int a_iDelayMs);
    void SurpriseRemoval(COsThread* a_posthread);
    static void* SurpriseRemovalLaunchpad(void* a_pvThread);
    void LogRecordResources(SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket);
    bool AddServiceRecord(unsigned int a_uType, OsUsbFind* a_posusbfind);
    void AdapterCallback(SocketInfoList* a_psocketinfolist);
    void RemoveServiceRecordFromCache(bool a_blRewrite);

    // DNS messages of the engine.
    DnsPacket* QueryCreate(DnsPacket** a_ppdnspacketCursor, unsigned short* a_pu16Id, bool a_blKeepId);
    bool QueryAdd(DnsPacket* a_pdnspacket, DnsPacket** a_ppdnspacketCursor, const char* a_szName,
                  unsigned short a_u16Type, unsigned short a_u16Class);
    void QueryDestroy(DnsPacket** a_ppdnspacket);
    void FreeResourceRecords(void** a_ppv);
    bool PassesFilter(const char* a_szName);
    bool FilterResourceRecords(SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket, int a_iLength);
    // a_iLength: the bytes of the message from a_pdnspacket on; the name is read within them.
    bool ExpandDnsName(char* a_szText, unsigned long a_ulSize, DnsPacket* a_pdnspacket, int a_iLength,
                       unsigned char** a_ppu8Cursor, int a_iDepth);
    static const char* LookupDnsClass(unsigned short a_u16Class);
    static const char* LookupDnsType(unsigned short a_u16Type);
    bool CaptureResourceRecords(SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket, int a_iLength);

    // The state block, for this module's own files and its tests; null when the constructor could not make it.
    OsDnsMonitorState* GetState() { return m_pstate; }

private:
    bool ReadBrowserLines(char* a_szLine, size_t a_sizetLine);
    OsUsbFind* SlotTable();
    bool ParseResolution(OsUsbFind* a_posusbfind, OsUsbFind* a_posusbfindSlot, char** a_apszField, int a_iFields);
    bool InFoundList(const char* a_szMdnsName);
    uint64_t LinkBit(const char* a_szInterface);
    void ConfirmListed(const char* a_szInstance);
    void ReconcileBegin();
    void ReconcileEnd();
    void DnsSdArrival(COsThread& a_posthreadChild, const char* a_szLine);
    void DnsSdAppend(OsUsbFind* a_posusbfind, const std::string& a_szFullName);
    void DnsSdRemoval(const char* a_szLine);
    void FoundListArrival(const OsUsbFind* a_posusbfind);
    void FoundListDeparture(const OsUsbFind* a_posusbfind);
    // Reports the departure (time-to-live 0) and removes that listed record; the found list is locked.
    void ReportDeparture(OsUsbFind* a_posusbfindListed, OsUsbFind a_report);
    void RewriteNetList();
    void EndBrowserLoop();
    OsDnsMonitorState* m_pstate;
};

// Thread procedures of the line readers; the argument is the running COsThread, whose argument is the monitor.
void* PopenDataLinuxLaunchpad(void* a_pvThread);
void* PopenDataWindowsLaunchpad(void* a_pvThread);
// The removal callback the engine hands to COsDnsNics::UpdateList; a_pvArg is the monitor.
void AdapterCallbackLaunchpad(void* a_pvArg, SocketInfoList* a_psocketinfolist);
