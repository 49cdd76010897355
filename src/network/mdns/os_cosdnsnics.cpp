// The adapter manager: its settings, the adapter scan, look-ups, the wake-up reason, and the requests that do no
// more on this platform.
#include "network/mdns/os_cosdnsnics.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "network/mdns/os_cosdnsnics_impl.h"
#include "network/os_cossocket_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdevicelist.h"
#include "os_coslnk.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Turns the comma-separated setting into interface indexes packed from entry 0. The text "3,,x,7"
// gives 3 and 7: strtok_r skips the empty piece, and atoi turns "x" into 0, which is dropped
// because a 0 ends the filter.
void ReadIndexFilter(uint32_t (&a_au32Filter)[OS_DNSNICS_INDEX_FILTER])
{
    const COsCfg* const cfg = g_poscfg;
    const char* const text = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETADAPTERINDEX) : "";
    char copy[256];
    // A text of 256 characters or more is ignored whole rather than cut, since a cut could leave
    // half a number as a wrong index.
    if (text == nullptr || text[0] == '\0' || std::strlen(text) >= sizeof copy)
        return;
    // strtok_r writes into the text it splits, so it works on a copy and the configuration's own
    // string stays intact.
    COsString::SStrCpy(copy, sizeof copy, text);
    uint32_t used = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(copy, ",", &save); piece != nullptr && used < OS_DNSNICS_INDEX_FILTER;
         piece = strtok_r(nullptr, ",", &save)) {
        const int index = std::atoi(piece);
        if (index != 0)
            a_au32Filter[used++] = uint32_t(index);
    }
}

// An empty filter admits every adapter. With 3 and 7 in it, index 7 passes and index 5 does not;
// index 0 matches nothing, because the first 0 ends the search.
bool FilterAllows(const uint32_t (&a_au32Filter)[OS_DNSNICS_INDEX_FILTER], uint32_t a_u32Index)
{
    if (a_au32Filter[0] == 0)
        return true;
    for (const uint32_t index : a_au32Filter) {
        if (index == 0)
            break;
        if (index == a_u32Index)
            return true;
    }
    return false;
}

// Two records are the same adapter when family and IP address agree; port, netmask and interface
// index play no part. Families other than IPv4 and IPv6 never match, not even each other.
bool SameAddress(const SocketInfo& a_first, const SocketInfo& a_second)
{
    if (a_first.u32Family != a_second.u32Family)
        return false;
    if (a_first.u32Family == AF_INET)
        return std::memcmp(&a_first.sockaddrin.sin_addr, &a_second.sockaddrin.sin_addr, 4) == 0;
    return a_first.u32Family == AF_INET6 &&
           std::memcmp(&a_first.sockaddrin6.sin6_addr, &a_second.sockaddrin6.sin6_addr, 16) == 0;
}

} // namespace

std::atomic<int64_t>& osdnsnics::LastScan()
{
    // Starts at 0, which UpdateList reads as "no scan yet", so the first scan of the process does
    // not wait for the gap.
    static std::atomic<int64_t> s_llLastScan{0};
    return s_llLastScan;
}

COsDnsNics::COsDnsNics(COsDeviceList* a_posdevicelistFilter) : m_pstate(OS_NEW(OsDnsNicsState))
{
    // Without the state block the object still exists but does nothing: the other methods test the
    // pointer before using it.
    if (m_pstate == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    m_pstate->posdevicelistFilter = a_posdevicelistFilter;
    m_pstate->possocketinfolist = OS_NEW(COsSocketInfoList);
    if (m_pstate->possocketinfolist == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
    ReadIndexFilter(m_pstate->au32IndexFilter);
}

COsDnsNics::~COsDnsNics()
{
    if (m_pstate == nullptr)
        return;
    // What the state points to goes first and the block itself last, because these pointers are
    // reached through it.
    OS_DELETE(m_pstate->possocketinfolist);
    OS_DELETE(m_pstate->poslnkSsid);
    NetworkMonitorStop(nullptr);
    delete[] m_pstate->pu8Receive;
    OS_DELETE(m_pstate);
}

// Works by mark and sweep: all found marks are cleared, Find sets them again for addresses still
// present, new addresses are added, and nodes left unmarked are removed at the end. The outcome is
// reported through a_pblChanged, not the return value.
bool COsDnsNics::UpdateList(bool* a_pblChanged, OsDnsNicsRemovedCallback a_pfnCallback, void* a_pvArg)
{
    if (m_pstate == nullptr || a_pblChanged == nullptr)
        return false;
    // On this early exit a_pblChanged keeps the value the caller gave it.
    if (m_pstate->u32Cancel.load() == OSDNS_CANCEL_EXIT) {
        OS_LOG_DEBUG("COsDnsNics::UpdateList: exit detected...");
        return false;
    }
    const int64_t now = COsTime::GetTimeStamp();
    std::atomic<int64_t>& last = osdnsnics::LastScan();
    const int64_t previous = last.load();
    // With a previous scan at 100, a call at 104 is refused (105 > 104) and a call at 105 scans.
    if (previous != 0 && previous + OS_DNSNICS_SCAN_GAP > now) {
        *a_pblChanged = false;
        return false;
    }
    // Stored before the work starts, so a scan that fails also uses up the gap and is not retried
    // at once.
    last.store(now);
    *a_pblChanged = false;
    COsSocketInfoList* const list = m_pstate->possocketinfolist;
    if (list == nullptr)
        return false;
    list->ClearAllAdapterFound();

    ifaddrs* interfaces = nullptr;
    // Returning here skips the removal step. The marks are already cleared, so going on would
    // treat adapters as gone merely because the system could not be asked.
    if (::getifaddrs(&interfaces) != 0) {
        OS_LOG_ERROR("usbpnp>>> getifaddrs failed...");
        return false;
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs gives one entry per address, and an interface without an address may have a
        // null ifa_addr. An interface with two IPv4 addresses therefore yields two adapters with
        // one index.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        SocketInfo adapter{};
        adapter.u32Family = AF_INET;
        std::memcpy(&adapter.sockaddrin, entry->ifa_addr, sizeof adapter.sockaddrin);
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET)
            std::memcpy(&adapter.sockaddrinMask, entry->ifa_netmask, sizeof adapter.sockaddrinMask);
        adapter.u32AdapterIndex = ::if_nametoindex(entry->ifa_name);
        // This call is also what marks a known adapter as still present; without it the sweep
        // below would take the adapter for a vanished one.
        if (Find(&adapter, nullptr))
            continue;
        adapter.eosusbwire = osdnsnics::WireOfInterface(entry->ifa_name);
        bool added = false;
        (void)AddAdapter(&adapter, &added);
        *a_pblChanged = *a_pblChanged || added;
    }
    ::freeifaddrs(interfaces);
    // An exit requested during the scan leaves the old adapters listed and the removal callback
    // uncalled.
    if (m_pstate->u32Cancel.load() == OSDNS_CANCEL_EXIT) {
        OS_LOG_DEBUG("COsDnsNics::UpdateList: exit detected...");
        return false;
    }
    bool removed = false;
    (void)list->RemoveAllUnusedAdapters(a_pfnCallback, a_pvArg, &removed);
    *a_pblChanged = *a_pblChanged || removed;
    return false;
}

// True means the adapter needs no further handling, not that it was added: one already listed or
// shut out by the index filter also gives true. Only a_pblAdded tells that a new node was made.
bool COsDnsNics::AddAdapter(SocketInfo* a_psocketinfo, bool* a_pblAdded)
{
    if (a_pblAdded != nullptr)
        *a_pblAdded = false;
    if (m_pstate == nullptr || a_psocketinfo == nullptr || m_pstate->possocketinfolist == nullptr)
        return false;
    if (Find(a_psocketinfo, nullptr))
        return true;
    if (!FilterAllows(m_pstate->au32IndexFilter, a_psocketinfo->u32AdapterIndex)) {
        OS_LOG_DEBUG("usbpnp>>> ForceAdapterIndex skipping...%d", int(a_psocketinfo->u32AdapterIndex));
        return true;
    }
    // The braces zero the node, so both socket members start as "none".
    SocketInfoList node{};
    node.socketinfo = *a_psocketinfo;
    if (!osdnsnics::OpenSockets(&node))
        return false;
    if (!m_pstate->possocketinfolist->Add(&node)) {
        OS_LOG_ERROR("usbpnp>>> mdns add failed: %u %s", a_psocketinfo->u32AdapterIndex, a_psocketinfo->szDescription);
        // The list took no copy, so the sockets still belong to this local node and would leak if
        // not closed here. After a successful Add the listed copy holds them.
        osdnsnics::CloseSockets(&node, true);
        return false;
    }
    if (a_pblAdded != nullptr)
        *a_pblAdded = true;
    return true;
}

// Looks up by address and, as a side effect, marks the node as found, which spares it from the
// next removal.
bool COsDnsNics::Find(const SocketInfo* a_psocketinfoKey, SocketInfo* a_psocketinfo)
{
    if (m_pstate == nullptr || a_psocketinfoKey == nullptr || m_pstate->possocketinfolist == nullptr)
        return false;
    COsSocketInfoList& list = *m_pstate->possocketinfolist;
    SocketInfoList* node = list.GetFirstAndLock(__func__, __FILE__, __LINE__);
    while (node != nullptr && !SameAddress(node->socketinfo, *a_psocketinfoKey))
        node = list.GetNext(node);
    if (node != nullptr) {
        COsSocketInfoList::SetAdapterFound(node);
        // Copied while the lock is held, since another thread may remove the node once it is
        // released. After the unlock the pointer is only compared with null.
        if (a_psocketinfo != nullptr)
            *a_psocketinfo = node->socketinfo;
    }
    list.Unlock();
    return node != nullptr;
}

// Looks up by interface index and, unlike Find, leaves the found mark alone. When several nodes
// share the index the first one wins.
bool COsDnsNics::FindSocketInfo(uint32_t a_u32AdapterIndex, SocketInfo* a_psocketinfo)
{
    if (m_pstate == nullptr || m_pstate->possocketinfolist == nullptr)
        return false;
    COsSocketInfoList& list = *m_pstate->possocketinfolist;
    SocketInfoList* node = list.GetFirstAndLock(__func__, __FILE__, __LINE__);
    while (node != nullptr && node->socketinfo.u32AdapterIndex != a_u32AdapterIndex)
        node = list.GetNext(node);
    if (node != nullptr && a_psocketinfo != nullptr)
        *a_psocketinfo = node->socketinfo;
    list.Unlock();
    return node != nullptr;
}

// Only the adapter index of the key counts here, not the address that Find compares.
void COsDnsNics::Remove(const SocketInfo* a_psocketinfo)
{
    if (m_pstate == nullptr || a_psocketinfo == nullptr || m_pstate->possocketinfolist == nullptr)
        return;
    SocketInfoList key{};
    key.socketinfo = *a_psocketinfo;
    m_pstate->possocketinfolist->Remove(&key, false);
}

void COsDnsNics::Cancel(EOSDNSCANCEL a_eosdnscancel)
{
    if (m_pstate == nullptr)
        return;
    // A failed exchange reloads current. If another thread records EXIT between the load and the
    // exchange, the exchange fails, current becomes EXIT and the loop ends without overwriting it.
    uint32_t current = m_pstate->u32Cancel.load();
    // Once an exit is recorded nothing replaces it.
    while (current != OSDNS_CANCEL_EXIT && !m_pstate->u32Cancel.compare_exchange_weak(current, a_eosdnscancel)) {
    }
    NetworkMonitorStop(nullptr);
}

EOSDNSCANCEL COsDnsNics::CancelReason(unsigned long* a_pulDetail)
{
    if (m_pstate == nullptr)
        return OSDNS_CANCEL_NONE;
    if (a_pulDetail != nullptr)
        *a_pulDetail = static_cast<unsigned long>(m_pstate->u64CancelDetail.load());
    return EOSDNSCANCEL(m_pstate->u32Cancel.load());
}

void COsDnsNics::CancelClear(unsigned long* a_pulDetail)
{
    if (m_pstate != nullptr && a_pulDetail != nullptr)
        *a_pulDetail = static_cast<unsigned long>(m_pstate->u64CancelDetail.load());
}

void COsDnsNics::AutoConnect()
{
    if (m_pstate == nullptr)
        return;
    if (g_poscfg == nullptr || OsSocketCfgNumber(OS_CFG_TAG_FORCENETAUTOCONNECT, 0) == 0) {
        OS_LOG_DEBUG("usbpnp>>> autoconnect is disabled...");
        return;
    }
    COsDeviceList* const filters = m_pstate->posdevicelistFilter;
    if (filters == nullptr) {
        OS_LOG_DEBUG("usbpnp>>> autoconnect finds no filters...");
        return;
    }
    // The filter list stays locked for the whole walk, and the network list is locked inside it;
    // code that needs both must take them in this order.
    for (OsUsbFind* entry = filters->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = filters->LinkGetNext(entry)) {
        if (m_pstate->u32Cancel.load() == OSDNS_CANCEL_EXIT) {
            OS_LOG_DEBUG("COsDnsNics::AutoConnect: exit detected...");
            // Leaves by break rather than return, so that the unlock after the loop still runs.
            break;
        }
        if (entry->eosusbwire != OS_USBWIRE_WIFI || std::strcmp(entry->szSsidAdhoc, "true") != 0 ||
            m_pstate->poslnkSsid == nullptr)
            continue;
        // The network's items start with its SSID in hexadecimal; joining it is not done on this platform.
        COsLnk& networks = *m_pstate->poslnkSsid;
        for (void* network = networks.GetFirstAndLock(__func__, __FILE__, __LINE__, true, false); network != nullptr;
             network = networks.GetNext(network))
            if (strcasecmp(static_cast<const char*>(network), entry->osusbssidname.hex) == 0)
                break;
        // Needed whether the walk ended on a match or at the end of the list, as the lock is held
        // in both cases.
        networks.Unlock();
    }
    filters->LinkUnlock();
}

// Starts a walk that the caller must end with Unlock, even when null comes back: an empty list is
// locked all the same. With no list at all nothing is locked and Unlock does nothing, so the pair
// can be called unconditionally.
SocketInfoList* COsDnsNics::GetFirstAndLock(const char* a_szFunction, const char* a_szFile, int a_iLine)
{
    if (m_pstate == nullptr || m_pstate->possocketinfolist == nullptr)
        return nullptr;
    return m_pstate->possocketinfolist->GetFirstAndLock(a_szFunction, a_szFile, a_iLine);
}

SocketInfoList* COsDnsNics::GetNext(SocketInfoList* a_psocketinfolist)
{
    if (m_pstate == nullptr || m_pstate->possocketinfolist == nullptr)
        return nullptr;
    return m_pstate->possocketinfolist->GetNext(a_psocketinfolist);
}

void COsDnsNics::Unlock()
{
    if (m_pstate != nullptr && m_pstate->possocketinfolist != nullptr)
        m_pstate->possocketinfolist->Unlock();
}

// Reports success although nothing is watched; adapter changes come to light through the scans of
// UpdateList.
bool COsDnsNics::NetworkMonitorStart()
{
    return true;
}

void COsDnsNics::NetworkMonitorStop(COsThread* a_posthread)
{
    (void)a_posthread;
}

void COsDnsNics::Dump() {}

// The buffer is left untouched, so a caller must not read it after the false result.
bool COsDnsNics::NicsGet(char* a_szBuffer, unsigned long a_ulSize)
{
    (void)a_szBuffer;
    (void)a_ulSize;
    return false;
}

bool COsDnsNics::NicsSet(const char* a_sz1, const char* a_sz2)
{
    // Null arguments are logged as empty text, because passing null for %s is undefined.
    OS_LOG_DEBUG("usbpnp>>> COsDnsNics::NicsSet: enter <%s> <%s>", a_sz1 != nullptr ? a_sz1 : "",
                 a_sz2 != nullptr ? a_sz2 : "");
    return false;
}

bool COsDnsNics::NicsRevert(const char* a_sz1, const char* a_sz2)
{
    OS_LOG_DEBUG("usbpnp>>> COsDnsNics::NicsRevert: enter <%s> <%s>", a_sz1 != nullptr ? a_sz1 : "",
                 a_sz2 != nullptr ? a_sz2 : "");
    return false;
}
