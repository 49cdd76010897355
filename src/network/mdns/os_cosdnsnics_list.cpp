// The adapter list: nodes with their sockets, found flags and reply kinds, under one lock.
#include <arpa/inet.h>

#include <cstring>

#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsnics_impl.h"
#include "os_coslnk.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr uint32_t kNodesPerPool = 64;

void LogRemoval(const SocketInfoList& a_node)
{
    const SocketInfo& info = a_node.socketinfo;
    // INET6_ADDRSTRLEN is long enough for the text of either family, and the zeroed buffer logs as
    // empty text if the conversion fails.
    char address[INET6_ADDRSTRLEN] = {};
    if (info.u32Family == AF_INET)
        (void)inet_ntop(AF_INET, &info.sockaddrin.sin_addr, address, sizeof address);
    else
        (void)inet_ntop(AF_INET6, &info.sockaddrin6.sin6_addr, address, sizeof address);
    OS_LOG_DEBUG("usbpnp>>> mdns remove nic index=%u desc=%s %s=%s port=5353", info.u32AdapterIndex,
                 info.szDescription, info.u32Family == AF_INET ? "ipv4" : "ipv6", COsString::StrRedactIpDns(address));
}

} // namespace

// The allocation may fail and leave m_poslnk null, which is why the other methods test it before
// use.
COsSocketInfoList::COsSocketInfoList() : m_poslnk(OS_NEW(COsLnk, sizeof(SocketInfoList), kNodesPerPool, nullptr))
{
}

COsSocketInfoList::~COsSocketInfoList()
{
    if (m_poslnk == nullptr)
        return;
    // The adapters still listed give their sockets back with the list.
    for (auto* node = static_cast<SocketInfoList*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
         node != nullptr; node = static_cast<SocketInfoList*>(m_poslnk->GetNext(node)))
        osdnsnics::CloseSockets(node, true);
    // The lock is part of the list object, so it is released before that object is deleted.
    m_poslnk->Unlock();
    OS_DELETE(m_poslnk);
}

// Once this returns true the list owns the sockets and closes them on removal. On false nothing is
// closed here, so they remain with the caller.
bool COsSocketInfoList::Add(const SocketInfoList* a_psocketinfolist)
{
    if (m_poslnk == nullptr || a_psocketinfolist == nullptr)
        return false;
    // The flags are set on a local copy, so the caller's node is unchanged. Being marked found,
    // the new node survives a sweep that comes before the next scan.
    SocketInfoList node = *a_psocketinfolist;
    node.u8Found = 1;
    node.llTimeAdded = COsTime::GetTimeStamp();
    return m_poslnk->Add(&node, nullptr, false);
}

// The caller must hold the list lock, and its pointer is no longer valid afterwards.
void COsSocketInfoList::RemoveNode(SocketInfoList* a_psocketinfolist)
{
    LogRemoval(*a_psocketinfolist);
    // Nodes compare whole, and each holds sockets of its own: the copy matches this node alone.
    SocketInfoList key = *a_psocketinfolist;
    m_poslnk->Remove(&key, false, false);
    // The sockets are closed through the copy, because the node itself has gone back to the list's
    // pool.
    osdnsnics::CloseSockets(&key, true);
}

// Removes the first node with the key's adapter index; the other fields of the key are ignored.
// With a_blListLocked set, the caller holds the lock and keeps it.
void COsSocketInfoList::Remove(const SocketInfoList* a_psocketinfolistKey, bool a_blListLocked)
{
    if (m_poslnk == nullptr || a_psocketinfolistKey == nullptr)
        return;
    auto* node = static_cast<SocketInfoList*>(
        m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, !a_blListLocked, false));
    while (node != nullptr &&
           node->socketinfo.u32AdapterIndex != a_psocketinfolistKey->socketinfo.u32AdapterIndex)
        node = static_cast<SocketInfoList*>(m_poslnk->GetNext(node));
    if (node != nullptr)
        RemoveNode(node);
    if (!a_blListLocked)
        m_poslnk->Unlock();
}

// The last step of a scan: ClearAllAdapterFound drops the marks, SetAdapterFound sets them again
// for adapters that are seen, and nodes still unmarked are removed here.
bool COsSocketInfoList::RemoveAllUnusedAdapters(OsDnsNicsRemovedCallback a_pfnCallback, void* a_pvArg,
                                                bool* a_pblRemoved)
{
    if (a_pblRemoved != nullptr)
        *a_pblRemoved = false;
    if (m_poslnk == nullptr)
        return true;
    auto* node = static_cast<SocketInfoList*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
    while (node != nullptr) {
        if (node->u8Found != 0) {
            node = static_cast<SocketInfoList*>(m_poslnk->GetNext(node));
            continue;
        }
        // The callback gets a copy, so whatever it changes there cannot spoil the whole-node match
        // in RemoveNode. It runs under the lock and before the sockets are closed.
        SocketInfoList copy = *node;
        if (a_pfnCallback != nullptr)
            a_pfnCallback(a_pvArg, &copy);
        // The very node that was not seen: another address of the same interface may still be alive.
        RemoveNode(node);
        if (a_pblRemoved != nullptr)
            *a_pblRemoved = true;
        // The removed node can't lead to its successor, so the walk restarts at the head, without
        // taking the lock again. It ends because each restart has one node fewer.
        node = static_cast<SocketInfoList*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, false, false));
    }
    m_poslnk->Unlock();
    return true;
}

void COsSocketInfoList::ClearAllAdapterFound()
{
    if (m_poslnk == nullptr)
        return;
    // Nodes younger than the gap keep their mark, so a scan begun before they were added can't
    // sweep them away. With a gap of 1000, a node added at 5000 can lose its mark from 6000 on.
    const int64_t now = COsTime::GetTimeStamp();
    for (auto* node = static_cast<SocketInfoList*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
         node != nullptr; node = static_cast<SocketInfoList*>(m_poslnk->GetNext(node)))
        if (now >= node->llTimeAdded + OS_DNSNICS_SCAN_GAP)
            node->u8Found = 0;
    m_poslnk->Unlock();
}

// Changes the node it is given, so pass one obtained from the list and hold the lock; marking a
// copy would not reach the list.
void COsSocketInfoList::SetAdapterFound(SocketInfoList* a_psocketinfolist)
{
    if (a_psocketinfolist != nullptr)
        a_psocketinfolist->u8Found = 1;
}

void COsSocketInfoList::SetUnicast(SocketInfoList* a_psocketinfolist, bool a_blUnicast)
{
    if (a_psocketinfolist != nullptr)
        a_psocketinfolist->u8Unicast = a_blUnicast ? 1 : 0;
}

// Takes the lock itself, so it must not be called in the middle of a walk that relies on holding
// it.
void COsSocketInfoList::SetCast(const SocketInfoList* a_psocketinfolistKey, EOSUSBCAST a_eosusbcast)
{
    if (m_poslnk == nullptr || a_psocketinfolistKey == nullptr)
        return;
    auto* node = static_cast<SocketInfoList*>(m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false));
    while (node != nullptr &&
           node->socketinfo.u32AdapterIndex != a_psocketinfolistKey->socketinfo.u32AdapterIndex)
        node = static_cast<SocketInfoList*>(m_poslnk->GetNext(node));
    // The kinds are merged bit by bit, so a multicast reply after a unicast one leaves both noted.
    if (node != nullptr)
        node->eosusbcast = EOSUSBCAST(node->eosusbcast | a_eosusbcast);
    m_poslnk->Unlock();
}

// Null means an empty list or none at all. Callers call Unlock in both cases, and it does nothing
// when there is no list.
SocketInfoList* COsSocketInfoList::GetFirstAndLock(const char* a_szFunction, const char* a_szFile, int a_iLine)
{
    if (m_poslnk == nullptr)
        return nullptr;
    return static_cast<SocketInfoList*>(m_poslnk->GetFirstAndLock(a_szFunction, a_szFile, a_iLine, true, false));
}

SocketInfoList* COsSocketInfoList::GetNext(SocketInfoList* a_psocketinfolist)
{
    if (m_poslnk == nullptr || a_psocketinfolist == nullptr)
        return nullptr;
    return static_cast<SocketInfoList*>(m_poslnk->GetNext(a_psocketinfolist));
}

void COsSocketInfoList::Unlock()
{
    if (m_poslnk != nullptr)
        m_poslnk->Unlock();
}
