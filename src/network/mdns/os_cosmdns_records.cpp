// The records of a captured message applied to the found list: merges, departures, arrivals, and the scanners of
// an adapter that went away.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "network/mdns/os_cosdnsmessage_impl.h"
#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsrecordmgr.h"
#include "network/mdns/os_cosmdns.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace {
// Folds the DNS records of a captured message into the list of found scanners and tells the
// registered callback which scanners came and went. LogRecordResources drives it: each record
// becomes a partly filled scanner record, AddServiceRecord merges it into the entries it names or
// adds one, then stale entries are dropped and newly complete ones reported. A scanner is pieced
// together from several record types, so bComplete marks those already announced, and only these
// are announced as leaving. AdapterCallback drops an adapter's scanners without waiting for them
// to age. The list is shared, and each step that walks it takes and releases its lock itself.
constexpr int64_t kStaleSeconds = 130;

bool MdnsTracing()
{
    // The global is read once into a local, so the null test and the call see the same pointer.
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsMdns();
}

bool IsMerged(unsigned type)
{
    // ToScannerRecord lets the same five types through. If only its switch were extended, a record
    // of the new type for a listed scanner would come back as Merged::Refused.
    return type == OS_DNSTYPE_A || type == OS_DNSTYPE_PTR || type == OS_DNSTYPE_TXT || type == OS_DNSTYPE_AAAA ||
           type == OS_DNSTYPE_SRV;
}

// One captured record as a scanner record of the receiving adapter; false for dropped and unknown records.
bool ToScannerRecord(const DnsRecord& record, const SocketInfo& adapter, int64_t now, OsUsbFind& out)
{
    // Starting from an empty record keeps every field empty that this DNS record says nothing
    // about. MergeIntoListed depends on that: an empty szMdnsName is how it recognises an address
    // record.
    out = OsUsbFind{};
    osdnsmessage::AdapterToRecord(adapter, &out);
    switch (record.u16Type) {
    case OS_DNSTYPE_A:
        // An address record knows its host but no instance. Bytes and text are both filled, since
        // AdoptHostAddress tests the bytes and copies the text along with them.
        COsString::SStrCpy(out.szHostName, sizeof out.szHostName, record.szName);
        std::memcpy(out.au8Ipv4, record.data.au8Ipv4, sizeof out.au8Ipv4);
        inet_ntop(AF_INET, record.data.au8Ipv4, out.szIpv4, sizeof out.szIpv4);
        break;
    case OS_DNSTYPE_AAAA:
        COsString::SStrCpy(out.szHostName, sizeof out.szHostName, record.szName);
        std::memcpy(out.au8Ipv6, record.data.au8Ipv6, sizeof out.au8Ipv6);
        inet_ntop(AF_INET6, record.data.au8Ipv6, out.szIpv6, sizeof out.szIpv6);
        break;
    case OS_DNSTYPE_PTR:
        // The record's own name is the service and its data the instance: _scanner._tcp.local may
        // point to Desk._scanner._tcp.local, and the second name becomes the key for merging.
        COsString::SStrCpy(out.szServiceName, sizeof out.szServiceName, record.szName);
        COsString::SStrCpy(out.szMdnsName, sizeof out.szMdnsName, record.data.szPtr);
        break;
    case OS_DNSTYPE_TXT:
        COsString::SStrCpy(out.szMdnsName, sizeof out.szMdnsName, record.szName);
        osdnsmessage::TxtToRecord(record.data.txt, &out);
        break;
    case OS_DNSTYPE_SRV:
        // An SRV record names both the instance and its host, which ties the instance's records to
        // the host's address records. The port is kept as text, and an empty text tells Complete
        // that no port is known yet.
        COsString::SStrCpy(out.szMdnsName, sizeof out.szMdnsName, record.szName);
        COsString::SStrCpy(out.szHostName, sizeof out.szHostName, record.data.srv.szTarget);
        (void)std::snprintf(out.szLockPortOut, sizeof out.szLockPortOut, "%d", int(record.data.srv.u16Port));
        out.u16Priority = record.data.srv.u16Priority;
        out.u16Weight = record.data.srv.u16Weight;
        break;
    default:
        return false;
    }
    // A TTL of 0 is the mDNS goodbye (RFC 6762 section 10.1). It is passed on unchanged, for Merge
    // and Stale to act on.
    out.u32Ttl = record.u32Ttl;
    out.llTimeSeen = now;
    return true;
}

#define OS_MDNS_RECORD_FIELDS(record)                                                                                  \
    int((record).u32AdapterIndex), (record).bComplete ? "yes" : "no", (record).szMdnsName, (record).szServiceName,     \
        (record).szHostName, reinterpret_cast<const char*>((record).au8Text), (record).u32Ttl,                         \
        static_cast<unsigned long long>((record).llTimeSeen), (record).szLockPortOut, int((record).au8Ipv4[0]),        \
        int((record).au8Ipv6[0])

bool Stale(const OsUsbFind& record, int64_t now)
{
    // A goodbye is stale at once; otherwise the age decides, not the record's own TTL. Seen at
    // 1000, a record is still kept at 1130 and is stale from 1131. A time of 0 means never stamped
    // and does not age.
    return record.u32Ttl == 0 || (record.llTimeSeen != 0 && record.llTimeSeen + kStaleSeconds < now);
}

bool Complete(const OsUsbFind& record)
{
    // Completeness takes the service name, text, port and an IPv4 address, which arrive in
    // different DNS records and in any order. An IPv6 address alone does not count. The test on
    // bComplete makes this true only until ReportArrivals has handled the scanner, so it is
    // announced once.
    static constexpr uint8_t kNoAddress[4] = {};
    return !record.bComplete && record.szMdnsName[0] != '\0' && record.szServiceName[0] != '\0' &&
           record.au8Text[0] != 0 && record.u32Ttl != 0 && record.llTimeSeen != 0 && record.szLockPortOut[0] != '\0' &&
           std::memcmp(record.au8Ipv4, kNoAddress, sizeof kNoAddress) != 0;
}

void Merge(OsUsbFind* record, const OsUsbFind& update)
{
    // The TTL is assigned after the general update, so that a goodbye's 0 is certain to reach the
    // listed record, where ReportDepartures looks for it.
    COsDeviceList::Update(record, &update);
    record->u32Ttl = update.u32Ttl;
    record->eosusbmonitoraction = update.u32Ttl == 0 ? OS_USBMONITORACTION_REMOVED : OS_USBMONITORACTION_ADDED;
}
} // namespace

namespace {
// Refused is kept apart from None because AddServiceRecord creates an entry on None; a refused
// record must not add a second entry for a scanner already listed.
enum class Merged
{
    None,    // no listed scanner is named
    Yes,     // merged into the scanners it names
    Refused, // a listed scanner is named, but the type is not merged
};

// Merges a record into the listed scanners it names. A record of an instance goes to that instance's scanner
// only; an address record to every scanner of its host, since one host may offer several scanners.
Merged MergeIntoListed(COsDeviceList* found, unsigned type, const OsUsbFind& update)
{
    // The instance name decides the key even when a host name is present too, as in an SRV record.
    const bool byInstance = update.szMdnsName[0] != '\0';
    Merged result = Merged::None;
    for (OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = found->LinkGetNext(record)) {
        // The same scanner heard through two adapters is listed twice, once for each, so that
        // losing one adapter leaves the other entry alone.
        if (record->u32AdapterIndex != update.u32AdapterIndex)
            continue;
        // An empty host name matches nothing; otherwise a nameless update would merge into entries
        // whose host is not known yet.
        const bool same = byInstance
                              ? std::strcmp(record->szMdnsName, update.szMdnsName) == 0
                              : update.szHostName[0] != '\0' && std::strcmp(record->szHostName, update.szHostName) == 0;
        if (!same)
            continue;
        // The scanner answered, whatever the record.
        COsDeviceList::SetSurpriseRemoval(record, false);
        if (!IsMerged(type)) {
            result = Merged::Refused;
            break;
        }
        result = Merged::Yes;
        // A scanner that said goodbye earlier in this message leaves at its end: an address record of its host,
        // which may come in the same datagram, does not bring it back.
        if (!byInstance && record->u32Ttl == 0)
            continue;
        // An instance record with a TTL above 0 does lift an earlier goodbye, since Merge takes
        // over its TTL. An address record with TTL 0 marks all the host's scanners on this adapter
        // as leaving.
        Merge(record, update);
        if (byInstance)
            break;
    }
    found->LinkUnlock();
    return result;
}
} // namespace

namespace {
template <size_t N> bool IsZero(const uint8_t (&a_au8)[N])
{
    // N is deduced from the array, so the same test serves the 4-byte IPv4 and the 16-byte IPv6
    // field.
    static constexpr uint8_t kNone[N] = {};
    return std::memcmp(a_au8, kNone, N) == 0;
}

// An address record that came before its host was named by an instance is kept under the host alone: once an
// instance names that host, the instance takes the address and the host-only record goes.
void AdoptHostAddress(COsDeviceList* found, const OsUsbFind& update)
{
    // Only an update that names both sides, as an SRV record does, can tie a host-only entry to an
    // instance.
    if (update.szMdnsName[0] == '\0' || update.szHostName[0] == '\0')
        return;
    // First walk: finds the instance's own entry, which the caller has just merged or created. The
    // lock taken here is held until the end, so the entry stays valid during the second walk.
    OsUsbFind* instance = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (instance != nullptr && (instance->u32AdapterIndex != update.u32AdapterIndex ||
                                   std::strcmp(instance->szMdnsName, update.szMdnsName) != 0))
        instance = found->LinkGetNext(instance);
    // The last argument is false because the lock is already held; the walk just starts again from
    // the head.
    OsUsbFind* record = instance != nullptr ? found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, false) : nullptr;
    while (record != nullptr) {
        // The successor is fetched first, because record may be removed below and could not be
        // stepped from afterwards.
        OsUsbFind* const next = found->LinkGetNext(record);
        if (record != instance && record->szMdnsName[0] == '\0' &&
            record->u32AdapterIndex == instance->u32AdapterIndex &&
            std::strcmp(record->szHostName, instance->szHostName) == 0) {
            if (!IsZero(record->au8Ipv4) || !IsZero(record->au8Ipv6)) {
                // An address the instance already has is kept; the host-only entry fills gaps
                // only, separately for IPv4 and IPv6.
                if (IsZero(instance->au8Ipv4)) {
                    std::memcpy(instance->au8Ipv4, record->au8Ipv4, sizeof instance->au8Ipv4);
                    std::memcpy(instance->szIpv4, record->szIpv4, sizeof instance->szIpv4);
                }
                if (IsZero(instance->au8Ipv6)) {
                    std::memcpy(instance->au8Ipv6, record->au8Ipv6, sizeof instance->au8Ipv6);
                    std::memcpy(instance->szIpv6, record->szIpv6, sizeof instance->szIpv6);
                }
            }
            // The host-only entry goes even if it held no address, so that later address records
            // find the instance alone under this host.
            found->LinkRemoveRecord(record);
        }
        record = next;
    }
    found->LinkUnlock();
}
} // namespace

// Returns true when the record was merged or added. No lock may be assumed on return: the found
// list is locked and unlocked inside, in several separate stretches.
bool COsDnsMonitor::AddServiceRecord(unsigned int a_uType, OsUsbFind* a_posusbfind)
{
    if (m_pstate == nullptr || a_posusbfind == nullptr || m_pstate->posdevicelistFound == nullptr)
        return false;
    COsDeviceList* const found = m_pstate->posdevicelistFound;
    const OsUsbFind& update = *a_posusbfind;
    if (const Merged merged = MergeIntoListed(found, a_uType, update); merged != Merged::None) {
        if (merged == Merged::Yes)
            AdoptHostAddress(found, update);
        return merged == Merged::Yes;
    }
    // A goodbye for a scanner that is not listed has nothing to remove, and adding it would only
    // create an entry that is stale at once.
    if (update.u32Ttl == 0) {
        OS_LOG_DEBUG("usbpnp>>> Skip this record...");
        return false;
    }
    // With neither name, no later record could ever be matched to the entry.
    if (update.szMdnsName[0] == '\0' && update.szHostName[0] == '\0') {
        OS_LOG_DEBUG("usbpnp>>> No mdns name...");
        return false;
    }
    OsUsbFind* const added = found->LinkCreateAndLock(a_posusbfind);
    if (added == nullptr) {
        OS_LOG_ERROR("usbpnp>>> LinkCreateAndLock failed...");
        found->LinkUnlock();
        return false;
    }
    COsDeviceList::SetSurpriseRemoval(added, false);
    added->eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    // Unlocked before AdoptHostAddress, which takes the lock itself. The new entry may be an
    // instance whose host address came first.
    found->LinkUnlock();
    AdoptHostAddress(found, update);
    return true;
}

namespace {
// Reports and removes the scanners that said goodbye or were not heard of for too long; true when one was reported.
bool ReportDepartures(COsDnsMonitor* monitor, OsDnsMonitorState* state, int64_t a_llNow)
{
    COsDeviceList* const found = state->posdevicelistFound;
    bool reported = false;
    OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr) {
        if (!Stale(*record, a_llNow)) {
            record = found->LinkGetNext(record);
            continue;
        }
        // Set for entries that merely aged too, so that the log line and the callback's copy show
        // a departure in the same way as a goodbye.
        record->u32Ttl = 0;
        OS_LOG_DEBUG("usbpnp>>> mdnsremove: if=%d com=%s dev=%s srv=%s hst=%s txt=%s ttl=%u/%llu lck=%s ip4=%d ip6=%d",
                     OS_MDNS_RECORD_FIELDS(*record));
        // Only a scanner that was reported arriving is reported leaving.
        if (state->pfnCallback != nullptr && record->bComplete) {
            // The callback gets a copy, so its changes do not reach the list. It runs while the
            // found list is locked and should return quickly.
            OsUsbFind copy = *record;
            copy.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
            state->pfnCallback(&copy, state->pvCallbackArg);
            reported = true;
        }
        // After a removal the walk restarts from the head instead of stepping on from the removed
        // entry. It ends because each restart follows a removal.
        found->LinkRemoveRecord(record);
        record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, false);
    }
    found->LinkUnlock();
    if (reported)
        monitor->RemoveServiceRecordFromCache(true);
    return reported;
}

// Reports the scanners that became complete; true when one was reported.
bool ReportArrivals(OsDnsMonitorState* state, const SocketInfo& a_socketinfo)
{
    // LogRecordResources calls this after ReportDepartures, so entries that said goodbye are
    // already gone from the list.
    COsDeviceList* const found = state->posdevicelistFound;
    bool reported = false;
    for (OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = found->LinkGetNext(record)) {
        if (MdnsTracing())
            OS_LOG_DEBUG(
                "usbpnp>>> mdnstest: if=%d com=%s dev=%s srv=%s hst=%s txt=%s ttl=%u/%llu lck=%s ip4=%d ip6=%d",
                OS_MDNS_RECORD_FIELDS(*record));
        if (!Complete(*record))
            continue;
        // Only the adapter's details are set in key. They go into the entry before the
        // configuration is searched with it.
        OsUsbFind key{};
        key.eosusbwire = a_socketinfo.eosusbwire;
        COsString::SStrCpy(key.szNicGuid, sizeof key.szNicGuid, a_socketinfo.szAdapterId);
        key.osusbssidname = a_socketinfo.osusbssidname;
        COsDeviceList::Update(record, &key);
        if (COsDeviceList* const config = state->posdevicelistConfig) {
            // Model, group and folder come from the configuration; the scanner's own names stay.
            if (const OsUsbFind* const entry =
                    config->FindAndLock(__func__, __FILE__, __LINE__, record, false, false)) {
                // Works on a copy, so that blanking the three names does not alter the
                // configuration's own entry.
                OsUsbFind copy = *entry;
                copy.szDeviceFriendlyName[0] = '\0';
                copy.szMfg[0] = '\0';
                copy.szMdl[0] = '\0';
                COsDeviceList::Update(record, &copy);
            }
            // Stands outside the if because the lookup's lock is released whether or not an entry
            // was found.
            config->LinkUnlock();
        }
        // Set before the copy is made, so the callback sees a complete scanner. It is set without
        // a callback as well, and the scanner is then not reported later.
        record->bComplete = true;
        if (state->pfnCallback != nullptr) {
            OsUsbFind copy = *record;
            state->pfnCallback(&copy, state->pvCallbackArg);
            reported = true;
        }
    }
    found->LinkUnlock();
    return reported;
}

void WriteNetList(OsDnsMonitorState* state)
{
    COsDeviceList::UpdateFile(OS_DNSMONITOR_NETLIST, state->posdevicelistFound, nullptr, state->posdnsresolver, nullptr,
                              false, false, __func__, __LINE__);
}
} // namespace

// Handles a dropped adapter: its scanners can no longer say goodbye, so they are removed now
// instead of ageing out.
void COsDnsMonitor::AdapterCallback(SocketInfoList* a_psocketinfolist)
{
    if (m_pstate == nullptr || a_psocketinfolist == nullptr || m_pstate->posdevicelistFound == nullptr)
        return;
    COsDeviceList* const found = m_pstate->posdevicelistFound;
    const uint32_t adapter = a_psocketinfolist->socketinfo.u32AdapterIndex;
    OsUsbFind* record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    while (record != nullptr) {
        // Index 0 stands for no known adapter here: such entries stay, even if the dropped
        // adapter's index is 0 as well.
        if (record->u32AdapterIndex == 0 || record->u32AdapterIndex != adapter) {
            record = found->LinkGetNext(record);
            continue;
        }
        OS_LOG_DEBUG("usbpnp>>> device removal (network dropped)...<%s> <%s>", record->szDeviceFriendlyName,
                     record->szHostName);
        if (m_pstate->pfnCallback != nullptr && record->bComplete) {
            // Action and TTL are changed in the copy only; the entry itself is removed right
            // after.
            OsUsbFind copy = *record;
            copy.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
            copy.u32Ttl = 0;
            m_pstate->pfnCallback(&copy, m_pstate->pvCallbackArg);
        }
        found->LinkRemoveRecord(record);
        record = found->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, false);
    }
    found->LinkUnlock();
    // Runs after the unlock and even if nothing was removed, so the list file is rewritten on each
    // adapter drop.
    RemoveServiceRecordFromCache(true);
}

// A plain function for callers that hold the monitor only as a void pointer; a null argument is
// ignored.
void AdapterCallbackLaunchpad(void* a_pvArg, SocketInfoList* a_psocketinfolist)
{
    if (auto* const monitor = static_cast<COsDnsMonitor*>(a_pvArg))
        monitor->AdapterCallback(a_psocketinfolist);
}

void COsDnsMonitor::RemoveServiceRecordFromCache(bool a_blRewrite)
{
    if (m_pstate == nullptr)
        return;
    // The dump happens in either case; the flag governs only the rewriting of the file.
    Dump();
    if (a_blRewrite)
        COsDeviceList::UpdateFile(OS_DNSMONITOR_NETLIST, m_pstate->posdevicelistFound, nullptr, nullptr, nullptr, true,
                                  false, __func__, __LINE__);
}

// The order matters: all records of the message are merged before anything is reported, so a
// scanner whose PTR, SRV, TXT and A records share one datagram is announced once, with everything
// filled in.
void COsDnsMonitor::LogRecordResources(SocketDataList* a_psocketdatalist, DnsPacket* a_pdnspacket)
{
    if (m_pstate == nullptr || m_pstate->posdevicelistFound == nullptr)
        return;
    OsDnsEngineState* const engine = osmdns::Engine(m_pstate);
    const DnsCaptureTable* const table = engine != nullptr ? engine->pdnscapturetable : nullptr;
    const SocketInfo adapter = a_psocketdatalist != nullptr ? a_psocketdatalist->socketinfo : SocketInfo{};
    // One time serves the whole pass, so a record stamped here cannot look aged in
    // ReportDepartures.
    const int64_t now = osdnsmessage::Now();
    // Without an engine or capture table no record is applied, but the steps below still run, so
    // silent scanners age out all the same.
    for (uint32_t i = 0; table != nullptr && i < table->u32Count; ++i) {
        OsUsbFind record;
        if (ToScannerRecord(table->pdnsrecord[i], adapter, now, record))
            AddServiceRecord(table->pdnsrecord[i].u16Type, &record);
    }
    if (COsDnsRecordMgr* const cache = m_pstate->posdnsrecordmgr) {
        cache->UpdateAndLock(nullptr, true, false);
        cache->Unlock();
    }
    // Two separate statements, not one joined by ||, which would skip the arrivals whenever
    // something had departed.
    const bool departed = ReportDepartures(this, m_pstate, now);
    const bool arrived = ReportArrivals(m_pstate, adapter);
    // A message that changed nothing for the callback still refreshes the list file, but is
    // neither dumped nor printed.
    if (!departed && !arrived) {
        WriteNetList(m_pstate);
        return;
    }
    Dump();
    WriteNetList(m_pstate);
    if (a_pdnspacket != nullptr)
        osmdns::PrintMessage(m_pstate, a_pdnspacket, a_psocketdatalist);
}
