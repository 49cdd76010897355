// "dnssurpriseremovalmonitor": asks again, with a growing pause, for the scanners already found, so that those still
// there answer and clear the mark each pass sets.
#include <algorithm>

#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosmdns.h"
#include "network/os_cossocket_impl.h"
#include "os_coscfg.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"

namespace {
// Runs a thread that checks whether found scanners are still there. Each pass waits, marks the
// listed scanners, sends the service queries and pauses for answers; the record handling clears a
// scanner's mark when any record of it arrives, so a mark that stays means silence. The wait is a
// fixed setting or climbs through this table and then stays at its last value. A stop command is
// checked after each wait and pause.
constexpr int32_t kBackOffMs[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 96000};

struct SurpriseSettings
{
    long lWaitMs = 0;
    long lPauses = 10;
    long lPauseMs = 0;
};

SurpriseSettings ReadSettings()
{
    SurpriseSettings settings;
    if (g_poscfg == nullptr)
        return settings;
    // These settings are read once per thread run; the query settings in SurpriseRemoval are read
    // anew on each pass.
    settings.lWaitMs = OsSocketCfgNumber(OS_CFG_TAG_FORCENETSURPRISEREMOVALWAIT, 0);
    settings.lPauses = OsSocketCfgNumber(OS_CFG_TAG_FORCENETSURPRISEREMOVALRETRY, 0);
    settings.lPauseMs = OsSocketCfgNumber(OS_CFG_TAG_FORCENETSURPRISEREMOVALTIMEOUT, 0);
    // Read for its setting's sake; nothing uses it yet.
    (void)OsSocketCfgNumber(OS_CFG_TAG_FORCENETSURPRISECOUNTDOWNWAIT, 0);
    if (settings.lPauses == 0)
        settings.lPauses = 1;
    // A pause of 9 ms or less overrides the retry count: retry 3 with timeout 5 gives ten pauses
    // of 5 ms.
    if (settings.lPauseMs <= 9)
        settings.lPauses = 10;
    return settings;
}

bool Running(const COsThread* thread)
{
    return thread->GetCommand() == OS_THREADCMD_NONE;
}

bool MdnsTracing()
{
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsMdns();
}

// Marks every record that a discovery pass may lose; false when the thread was asked to stop meanwhile.
bool MarkRecords(COsDeviceList* found, const COsThread* thread, bool& marked)
{
    marked = false;
    if (found == nullptr)
        return true;
    // Static-address entries are left unmarked. A stop in mid-walk leaves the marks set so far,
    // but must release the lock first.
    for (OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = found->LinkGetNext(record)) {
        if (!Running(thread)) {
            found->LinkUnlock();
            return false;
        }
        if (record->eosusbwire == OS_USBWIRE_STATICIP)
            continue;
        COsDeviceList::SetSurpriseRemoval(record, true);
        marked = true;
    }
    found->LinkUnlock();
    return true;
}
} // namespace

void* COsDnsMonitor::SurpriseRemovalLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        // The monitor travels as the thread's argument; without one the thread ends at once.
        if (auto* const monitor = static_cast<COsDnsMonitor*>(thread.GetArg()))
            monitor->SurpriseRemoval(&thread);
    });
}

void COsDnsMonitor::SurpriseRemoval(COsThread* a_posthread)
{
    if (m_pstate == nullptr || a_posthread == nullptr)
        return;
    const SurpriseSettings settings = ReadSettings();
    m_pstate->u8SurpriseStarted.store(1);
    // Kind 2 is unicast: one question before the first wait, with nothing marked yet.
    if (MonitorServiceQuery(2, 1, 0) == OS_STS_OFFLINE)
        OS_LOG_ERROR("usbpnp>>> MonitorServiceQuery lost a socket...");
    size_t step = 0;
    while (m_pstate->posdnsnics != nullptr && Running(a_posthread)) {
        int32_t waitMs = 0;
        if (settings.lWaitMs != 0) {
            waitMs = int32_t(settings.lWaitMs);
            step = 0;
        } else {
            waitMs = kBackOffMs[step];
            // Advances even when the pass then finds nothing to mark. At step 7 the minimum of 8
            // and 7 keeps it at 96000 ms.
            step = std::min(step + 1, std::size(kBackOffMs) - 1);
        }
        if (MdnsTracing()) {
            OS_LOG_DEBUG("usbpbp>>> ***************************");
            OS_LOG_DEBUG("usbpbp>>> wait %d", waitMs);
        }
        a_posthread->WaitForEvent(uint32_t(waitMs), __FILE__, __LINE__);
        if (!Running(a_posthread))
            return;
        bool marked = false;
        if (!MarkRecords(m_pstate->posdevicelistFound, a_posthread, marked))
            return;
        if (!marked)
            continue;
        // Kinds are bits, so 3 sends unicast, then multicast. A kind or repeat of 0 sends nothing.
        if (MonitorServiceQuery(int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEQUERYPING, 0)),
                                int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEQUERYREPEAT, 0)),
                                int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEQUERYREPEATDELAY, 0))) ==
            OS_STS_OFFLINE)
            OS_LOG_ERROR("usbpnp>>> MonitorServiceQuery lost a socket...");
        // The time for answers is cut into pauses so that a stop takes effect within one: 10
        // pauses of 200 ms make 2 seconds.
        for (long pause = 0; pause < settings.lPauses; ++pause) {
            COsTime::Sleep(int(settings.lPauseMs), __FILE__, __LINE__);
            if (!Running(a_posthread))
                return;
        }
    }
}
