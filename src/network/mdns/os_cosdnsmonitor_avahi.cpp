// avahi-browse as the discovery method: the "dnsmonitor" thread keeps the browser running and queues its lines,
// the "popendata" thread parses them and keeps the found list and "net.list".
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "network/mdns/os_cosdnsmonitor.h"
#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "os_cosdevicelist.h"
#include "os_coslnk.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr uint32_t kLinesPerPool = 32;
constexpr int32_t kReaderStopMs = 70000;
constexpr int32_t kRestartMs = 1000;

// Spawn: output (and error output) piped back for line reading.
constexpr int32_t kSpawnPiped = 0x601;

// Queued before the lines of a browser started again; no line of avahi-browse starts with this byte.
constexpr char kRestartMarker[] = "\x01restart";
// A browser started again announces what is there at once, or, after the daemon started again, as the scanners
// answer the daemon's first queries: a listed scanner not announced within this time has gone meanwhile.
constexpr uint32_t kReconcileSettleMs = 10000;

} // namespace

void* PopenDataLinuxLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpad<&COsDnsMonitor::PopenDataLinux>(a_pvThread);
}

void COsDnsMonitor::ProbeDnssd(COsThread* a_posthread)
{
    (void)a_posthread;
    OsDnsMonitorState& s = *m_pstate;
    if (s.posthreadChild == nullptr)
        s.posthreadChild = OS_NEW(COsThread);
    s.possyncLine = OS_NEW(COsSync);
    s.poslnkLines = OS_NEW(COsLnk, OS_DNSMONITOR_LINE_ITEM, kLinesPerPool, nullptr);
    s.posthreadReader = OS_NEW(COsThread);
    if (s.posthreadChild == nullptr || s.possyncLine == nullptr || s.poslnkLines == nullptr ||
        s.posthreadReader == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        OS_DELETE(s.posthreadReader);
        OS_DELETE(s.poslnkLines);
        OS_DELETE(s.possyncLine);
        s.u32DiscoveryStarted.store(1);
        return;
    }
    (void)s.possyncLine->SimpleEventOpen(nullptr, true);
    (void)s.posthreadReader->Start("popendata", &PopenDataLinuxLaunchpad, this);

    // A whole line of any length the pipe reader holds; what does not fit a queue item is skipped, so that one
    // long announcement cannot restart the browser again and again.
    std::vector<char> line(OS_DNSMONITOR_LINE_READ, '\0');
    bool first = true;
    while (!s.blStop.load()) {
        // Spawn checks only stdbuf: a missing browser would be started again every second.
        const bool spawned =
            ::access(s.szBrowserPath, X_OK) == 0 &&
            s.posthreadChild->Spawn(kSpawnPiped, s.szStdbufPath, s.szStdbufPath, "-oL", "-eL", s.szBrowserPath, "-v",
                                    "--resolve", "--parsable", "-d", "local", "_scanner._tcp",
                                    static_cast<const char*>(nullptr)) == OS_STS_SUCCESS;
        if (!spawned) {
            OS_LOG_ERROR("Spawn failed...");
            break;
        }
        if (first) {
            s.blBrowserRunning.store(true);
            s.u32DiscoveryStarted.store(1);
            first = false;
        } else {
            // The new browser's view replaces what the old one left: scanners may have gone meanwhile. The queue
            // copies whole items.
            char marker[OS_DNSMONITOR_LINE_ITEM] = {};
            std::memcpy(marker, kRestartMarker, sizeof kRestartMarker);
            if (s.poslnkLines->Add(marker, nullptr, false))
                s.possyncLine->SimpleEventSet();
        }
        if (s.blStop.load())
            break;
        if (!ReadBrowserLines(line.data(), line.size()))
            break;
        (void)s.posthreadChild->SpawnStop(kRestartMs);
        COsTime::Sleep(kRestartMs, __FILE__, __LINE__);
    }
    EndBrowserLoop();
    // Set on every path, so that the start never waits for a loop that failed.
    s.u32DiscoveryStarted.store(1);
}

// Reads the child's lines into the queue until its output ends (false when the monitor stops).
bool COsDnsMonitor::ReadBrowserLines(char* a_szLine, size_t a_sizetLine)
{
    OsDnsMonitorState& s = *m_pstate;
    for (;;) {
        size_t read = 0;
        // One byte less than the buffer: a line that fills it exactly would get no NUL.
        const EOSSTS status = s.posthreadChild->SpawnReadLine(a_szLine, a_sizetLine - 1, &read, OS_WAIT_FOREVER);
        if (s.blStop.load() || status == OS_STS_CANCEL)
            return false;
        if (status != OS_STS_SUCCESS)
            return true;
        const size_t length = std::strlen(a_szLine);
        if (length + 1 > OS_DNSMONITOR_LINE_ITEM) {
            OS_LOG_DEBUG("usbpnp>>> line too long, skipped...%u", unsigned(length));
            continue;
        }
        char item[OS_DNSMONITOR_LINE_ITEM] = {};
        std::memcpy(item, a_szLine, length + 1);
        if (!s.poslnkLines->Add(item, nullptr, false))
            OS_LOG_ERROR("usbpnp>>> line queue full...");
        s.possyncLine->SimpleEventSet();
        if (s.blStop.load())
            return false;
    }
}

// Ends the reader before its queue and event go: the stop flag and the event wake it whatever it waits for.
void COsDnsMonitor::EndBrowserLoop()
{
    OsDnsMonitorState& s = *m_pstate;
    s.blStop.store(true);
    if (s.possyncLine != nullptr)
        s.possyncLine->SimpleEventSet();
    COsTime::Sleep(0, __FILE__, __LINE__);
    if (s.posthreadReader != nullptr)
        (void)s.posthreadReader->Stop(false, kReaderStopMs);
    OS_DELETE(s.posthreadReader);
    OS_DELETE(s.possyncLine);
    OS_DELETE(s.poslnkLines);
}

void COsDnsMonitor::PopenDataLinux(COsThread* a_posthread)
{
    OsDnsMonitorState& s = *m_pstate;
    if (a_posthread->GetCommand() != OS_THREADCMD_NONE)
        return;
    char line[OS_DNSMONITOR_LINE_ITEM];
    while (a_posthread->GetCommand() == OS_THREADCMD_NONE) {
        (void)s.possyncLine->SimpleEventWait(s.blReconciling ? s.reconcileDeadline.RemainingMs() : OS_WAIT_FOREVER);
        if (s.blStop.load() || a_posthread->GetCommand() != OS_THREADCMD_NONE)
            return;
        // The queue is locked only while one line is copied out; parsing runs with it released.
        for (;;) {
            void* const item = s.poslnkLines->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false);
            if (item == nullptr) {
                s.poslnkLines->Unlock();
                break;
            }
            std::memcpy(line, item, sizeof line);
            s.poslnkLines->Remove(line, false, false);
            s.poslnkLines->Unlock();
            line[sizeof line - 1] = '\0';
            HandleLine(line);
        }
        if (s.blReconciling && s.reconcileDeadline.Expired())
            ReconcileEnd();
    }
}

void COsDnsMonitor::HandleLine(const char* a_szLine)
{
    if (std::strcmp(a_szLine, kRestartMarker) == 0) {
        ReconcileBegin();
        return;
    }
    OsUsbFind record{};
    if (!ParseLineAvahi(&record, a_szLine))
        return;
    if (record.eosusbmonitoraction == OS_USBMONITORACTION_ADDED)
        FoundListArrival(&record);
    else if (record.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED)
        FoundListDeparture(&record);
}

// A new browser announces every instance afresh: the slots start over, and each listed scanner waits for its
// announcement for the settle time.
void COsDnsMonitor::ReconcileBegin()
{
    OsDnsMonitorState& s = *m_pstate;
    if (OsUsbFind* const slots = SlotTable(); slots != nullptr)
        for (uint32_t i = 0; i < s.u32Slots; ++i)
            slots[i] = OsUsbFind{};
    std::memset(s.au64SlotLinks, 0, sizeof s.au64SlotLinks);
    s.unconfirmed.clear();
    if (s.posdevicelistFound != nullptr) {
        COsDeviceList& found = *s.posdevicelistFound;
        for (OsUsbFind* r = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = found.LinkGetNext(r))
            s.unconfirmed.emplace_back(r->szMdnsName);
        found.LinkUnlock();
    }
    s.reconcileDeadline = OsDeadline(kReconcileSettleMs);
    s.blReconciling = true;
}

void COsDnsMonitor::ReconcileEnd()
{
    OsDnsMonitorState& s = *m_pstate;
    if (!s.blReconciling)
        return;
    s.blReconciling = false;
    if (s.unconfirmed.empty() || s.posdevicelistFound == nullptr)
        return;
    COsDeviceList& found = *s.posdevicelistFound;
    OsUsbFind* record = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr) {
        OsUsbFind* const next = found.LinkGetNext(record);
        if (std::find(s.unconfirmed.begin(), s.unconfirmed.end(), record->szMdnsName) != s.unconfirmed.end())
            ReportDeparture(record, *record);
        record = next;
    }
    found.LinkUnlock();
    s.unconfirmed.clear();
    Dump();
    RewriteNetList();
}

void COsDnsMonitor::FoundListArrival(const OsUsbFind* a_posusbfind)
{
    OsDnsMonitorState& s = *m_pstate;
    if (s.posdevicelistFound == nullptr)
        return;
    OsUsbFind* const record = s.posdevicelistFound->LinkCreateAndLock(a_posusbfind);
    if (record == nullptr) {
        s.posdevicelistFound->LinkUnlock();
        OS_LOG_ERROR("usbpnp>>> LinkCreateAndLock failed...");
        return;
    }
    record->u32Ttl = OS_DNSMONITOR_TTL;
    record->bComplete = true;
    record->bFound = true;
    record->eosusbfindflags = OS_USBFINDFLAGS_NONE;
    if (s.pfnCallback != nullptr) {
        OsUsbFind copy = *record;
        s.pfnCallback(&copy, s.pvCallbackArg);
    }
    s.posdevicelistFound->LinkUnlock();
    Dump();
    RewriteNetList();
}

void COsDnsMonitor::FoundListDeparture(const OsUsbFind* a_posusbfind)
{
    OsDnsMonitorState& s = *m_pstate;
    if (s.posdevicelistFound == nullptr || a_posusbfind->szMdnsName[0] == '\0')
        return;
    COsDeviceList& found = *s.posdevicelistFound;
    OsUsbFind* record = found.LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr && std::strcmp(record->szMdnsName, a_posusbfind->szMdnsName) != 0)
        record = found.LinkGetNext(record);
    if (record != nullptr)
        ReportDeparture(record, *a_posusbfind);
    found.LinkUnlock();
    Dump();
    RewriteNetList();
}

void COsDnsMonitor::ReportDeparture(OsUsbFind* a_posusbfindListed, OsUsbFind a_report)
{
    OsDnsMonitorState& s = *m_pstate;
    if (s.pfnCallback != nullptr) {
        a_report.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
        a_report.u32Ttl = 0;
        s.pfnCallback(&a_report, s.pvCallbackArg);
    }
    // Exactly this record: a match by ids and serial number could take another scanner.
    s.posdevicelistFound->LinkRemoveRecord(a_posusbfindListed);
}

void COsDnsMonitor::RewriteNetList()
{
    OsDnsMonitorState& s = *m_pstate;
    (void)COsDeviceList::UpdateFile(OS_DNSMONITOR_NETLIST, s.posdevicelistFound, nullptr, s.posdnsresolver, nullptr,
                                    false, false, __func__, __LINE__);
}
