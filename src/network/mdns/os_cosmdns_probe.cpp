// "dnsmonitor" with the built-in engine: the configured static-address scanners, then the loop that reads every
// adapter, captures and applies each message, and rescans the adapters about every 5 seconds.
#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosmdns.h"
#include "network/os_cossocket_impl.h"
#include "os_coscfg.h"
#include "os_coslnk.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
constexpr uint32_t kDatagramsPerPool = 64;
constexpr int64_t kAdapterScanSeconds = 5;
// A read waits no longer than this, so that a stop or a due adapter scan is seen in time.
constexpr unsigned long kReadWaitMs = 1000;
constexpr uint32_t kStaticTtl = 0x7fffffff;

bool Running(const COsThread* thread)
{
    return thread == nullptr || thread->GetCommand() == OS_THREADCMD_NONE;
}

void LogExit()
{
    OS_LOG_DEBUG("usbpnp>>> Probe: OSDNS_CANCEL_EXIT detected...");
}

// The static-address scanners of the configuration join the found list for the engine's life.
void AddStaticScanners(OsDnsMonitorState* state)
{
    COsDeviceList* const config = state->posdevicelistConfig;
    COsDeviceList* const found = state->posdevicelistFound;
    if (config == nullptr || found == nullptr)
        return;
    bool added = false;
    for (OsUsbFind* entry = config->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = config->LinkGetNext(entry)) {
        if (entry->eosusbwire != OS_USBWIRE_STATICIP)
            continue;
        OsUsbFind copy = *entry;
        if (COsDeviceList* const filter = state->posdevicelistFilter) {
            OsUsbFind key{};
            key.eosusbwire = OS_USBWIRE_STATICIP;
            key.lVid = entry->lVid;
            key.lPid = entry->lPid;
            if (const OsUsbFind* const match = filter->FindAndLock(__func__, __FILE__, __LINE__, &key, false, false))
                COsDeviceList::Update(&copy, match);
            filter->LinkUnlock();
        }
        copy.bComplete = true;
        copy.bFound = true;
        copy.u32Ttl = kStaticTtl;
        if (found->LinkCreate(&copy))
            added = true;
        else
            OS_LOG_ERROR("COsDeviceList::LinkCreate failed...");
    }
    config->LinkUnlock();
    if (added)
        COsDeviceList::UpdateFile(OS_DNSMONITOR_NETLIST, found, nullptr, state->posdnsresolver, nullptr, false, false,
                                  __func__, __LINE__);
}

// Frees the separate blocks of the queued datagrams and empties the list, which the caller holds.
void DropDatagrams(COsLnk* datagrams)
{
    for (auto* datagram =
             static_cast<SocketDataList*>(datagrams->GetFirstAndLock(__func__, __FILE__, __LINE__, false, false));
         datagram != nullptr; datagram = static_cast<SocketDataList*>(datagrams->GetNext(datagram)))
        osdnsmessage::FreeBlock(&datagram->pvBlock);
    datagrams->Remove(nullptr, true, false);
}

// Captures and applies the queued datagrams in arrival order and empties the list; false on an exit request.
bool HandleDatagrams(COsDnsMonitor* monitor, OsDnsMonitorState* state, COsLnk* a_poslnk)
{
    COsDnsNics* const nics = state->posdnsnics;
    bool go = true;
    for (auto* datagram =
             static_cast<SocketDataList*>(a_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
         datagram != nullptr && go; datagram = static_cast<SocketDataList*>(a_poslnk->GetNext(datagram))) {
        if (nics->CancelReason(nullptr) == OSDNS_CANCEL_EXIT) {
            go = false;
            break;
        }
        auto* const data = static_cast<DnsPacket*>(
            datagram->pvBlock != nullptr ? datagram->pvBlock : static_cast<void*>(datagram->au8Data));
        if (monitor->FilterResourceRecords(datagram, data, int(datagram->u64Length))) {
            if (nics->CancelReason(nullptr) == OSDNS_CANCEL_EXIT)
                go = false;
            else
                monitor->LogRecordResources(datagram, data);
        }
        osdnsmessage::FreeBlock(&datagram->pvBlock);
    }
    DropDatagrams(a_poslnk);
    a_poslnk->Unlock();
    return go;
}

// Rescans the adapters and, when they changed, asks the new ones for scanners. With the gate, at most every 5 s.
void RefreshAdapters(COsDnsMonitor* monitor, OsDnsMonitorState* state, bool a_blGate)
{
    OsDnsEngineState* const engine = state->posdnsengine;
    COsDnsNics* const nics = state->posdnsnics;
    if (engine == nullptr || nics == nullptr)
        return;
    const int64_t now = osdnsmessage::Now();
    if (a_blGate && engine->llLastAdapterUpdate != 0 && now <= engine->llLastAdapterUpdate + kAdapterScanSeconds)
        return;
    bool changed = false;
    nics->UpdateList(&changed, AdapterCallbackLaunchpad, monitor);
    if (changed) {
        monitor->MonitorServiceQuery(2, 1, 0);
        if (monitor->MonitorServiceQuery(int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEQUERYNEWNIC, 0)),
                                         int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEQUERYREPEAT, 0)),
                                         int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEQUERYREPEATDELAY, 0))) ==
            OS_STS_OFFLINE)
            OS_LOG_ERROR("usbpnp>>> MonitorServiceQuery lost a socket...");
    }
    if (a_blGate)
        engine->llLastAdapterUpdate = now;
}

// Acts on the reason for a read that brought nothing; false when the loop is to end.
bool ActOnWakeUp(COsDnsMonitor* monitor, OsDnsMonitorState* state, COsDnsNics* nics)
{
    const EOSDNSCANCEL reason = nics->CancelReason(nullptr);
    if (reason == OSDNS_CANCEL_EXIT) {
        LogExit();
        return false;
    }
    if (reason == OSDNS_CANCEL_UPDATE) {
        OS_LOG_DEBUG("usbpnp>>> Probe: OSDNS_CANCEL_UPDATE detected...");
        nics->CancelClear(nullptr);
        RefreshAdapters(monitor, state, true);
    } else if (reason == OSDNS_CANCEL_SCANSSID) {
        OS_LOG_DEBUG("usbpnp>>> Probe: OSDNS_CANCEL_SCANSSID detected...");
        nics->CancelClear(nullptr);
        // Read for its setting's sake; nothing uses it yet.
        (void)(OsSocketCfgNumber(OS_CFG_TAG_FORCENETSCANSSIDTRIGGER, 0) * 1000);
        RefreshAdapters(monitor, state, false);
    }
    // Nothing arrived and nothing asked for: read again.
    return true;
}

// The engine's tables and the datagram list go when the loop ends.
void EndEngine(OsDnsMonitorState* state, OsDnsEngineState* engine, COsLnk* datagrams)
{
    if (datagrams != nullptr) {
        datagrams->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false);
        DropDatagrams(datagrams);
        datagrams->Unlock();
        OS_DELETE(datagrams);
    }
    state->posdnsengine = nullptr;
    state->pfnEngineRelease(engine);
}
} // namespace

void COsDnsMonitor::Probe(void* a_pvThread)
{
    auto* const thread = static_cast<COsThread*>(a_pvThread);
    if (m_pstate == nullptr)
        return;
    OsDnsEngineState* const engine = osmdns::Engine(m_pstate);
    m_pstate->u32DiscoveryStarted.store(1);
    if (engine == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    AddStaticScanners(m_pstate);
    COsLnk* datagrams = OS_NEW(COsLnk, uint32_t(sizeof(SocketDataList)), kDatagramsPerPool, nullptr);
    if (datagrams == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        EndEngine(m_pstate, engine, nullptr);
        return;
    }
    engine->llLastAdapterUpdate = 0;
    RefreshAdapters(this, m_pstate, true);
    while (m_pstate->posdnsnics != nullptr && Running(thread)) {
        if (thread != nullptr && (g_poslog == nullptr || g_poslog->GetDebugLevel() == 0))
            thread->WaitForEvent(uint32_t(OsSocketCfgNumber(OS_CFG_TAG_FORCEQETHROTTLE, 0)), __FILE__, __LINE__);
        if (!Running(thread))
            break;
        if (osdnsmessage::Now() > engine->llLastAdapterUpdate + kAdapterScanSeconds)
            RefreshAdapters(this, m_pstate, true);
        COsDnsNics* const nics = m_pstate->posdnsnics;
        if (!nics->Read(datagrams, kReadWaitMs)) {
            if (!ActOnWakeUp(this, m_pstate, nics))
                break;
            continue;
        }
        if (nics->CancelReason(nullptr) == OSDNS_CANCEL_EXIT || !HandleDatagrams(this, m_pstate, datagrams)) {
            LogExit();
            break;
        }
    }
    EndEngine(m_pstate, engine, datagrams);
}
