// Reading the datagrams of every adapter at once, and sending a message to the mDNS group on every adapter.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsnics_impl.h"
#include "network/os_cossocket_impl.h"
#include "os_coscfg_tags.h"
#include "os_coslnk.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kLastOffset = 65535;

struct Watched
{
    int fd;
    SocketInfoList node;
};

bool MdnsTracing()
{
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsMdns();
}

// The class word of the first question or record tells whether the sender asked for, or gave, a unicast reply.
bool IsUnicastReply(const uint8_t* a_pu8Data, size_t a_sizetLength)
{
    size_t position = kHeaderSize;
    while (position < a_sizetLength && position < kLastOffset && a_pu8Data[position] != 0)
        position += size_t(a_pu8Data[position]) + 1;
    if (a_sizetLength <= position + 5 || position > kLastOffset - 5)
        return false;
    const uint16_t word = uint16_t((a_pu8Data[position + 3] << 8) | a_pu8Data[position + 4]);
    return (word & 0x8000) != 0;
}

} // namespace

bool COsDnsNics::Read(COsLnk* a_poslnk, unsigned long a_ulWaitMs)
{
    if (m_pstate == nullptr || a_poslnk == nullptr || m_pstate->possocketinfolist == nullptr)
        return false;
    std::unique_ptr<Watched[]> watched(new (std::nothrow) Watched[OS_DNSNICS_READ_SOCKETS]);
    std::unique_ptr<pollfd[]> waits(new (std::nothrow) pollfd[OS_DNSNICS_READ_SOCKETS]);
    if (watched == nullptr || waits == nullptr) {
        OS_LOG_ERROR("OsMemQuickAlloc failed...");
        return false;
    }
    COsSocketInfoList& list = *m_pstate->possocketinfolist;
    uint32_t count = 0;
    // Sockets beyond the table wait for a later read.
    for (SocketInfoList* node = list.GetFirstAndLock(__func__, __FILE__, __LINE__);
         node != nullptr && count < OS_DNSNICS_READ_SOCKETS; node = list.GetNext(node)) {
        for (const int fd : {node->iSocketMulticast, node->iSocketSend}) {
            if (fd <= 0 || count >= OS_DNSNICS_READ_SOCKETS)
                continue;
            watched[count] = {fd, *node};
            waits[count] = {fd, POLLIN, 0};
            ++count;
        }
    }
    list.Unlock();

    // poll, not select: a descriptor of 1024 or more must not overrun a set.
    const int timeout = a_ulWaitMs == OS_WAIT_FOREVER ? -1 : int(std::min<unsigned long>(a_ulWaitMs, INT32_MAX));
    if (::poll(waits.get(), count, timeout) < 0) {
        OS_LOG_ERROR("usbpnp>>> select failed...");
        return false;
    }
    bool queued = false;
    for (uint32_t i = 0; i < count; ++i) {
        if ((waits[i].revents & (POLLIN | POLLERR)) == 0)
            continue;
        if (!ReceiveOne(watched[i].fd, a_poslnk, &queued))
            return false;
    }
    return queued;
}

// Receives one datagram from a socket of a listed adapter and queues it; false only when memory ran out.
bool COsDnsNics::ReceiveOne(int a_iSocket, COsLnk* a_poslnk, bool* a_pblQueued)
{
    COsSocketInfoList& list = *m_pstate->possocketinfolist;
    SocketInfoList adapter{};
    bool known = false;
    for (SocketInfoList* node = list.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = list.GetNext(node)) {
        if (node->iSocketMulticast == a_iSocket || node->iSocketSend == a_iSocket) {
            adapter = *node;
            known = true;
            break;
        }
    }
    list.Unlock();
    if (!known)
        return true;
    if (m_pstate->pu8Receive == nullptr) {
        m_pstate->pu8Receive = new (std::nothrow) uint8_t[OS_DNSNICS_RECEIVE_MAX];
        if (m_pstate->pu8Receive == nullptr) {
            OS_LOG_ERROR("OsMemQuickAlloc failed...");
            return false;
        }
    }
    const uint32_t family = adapter.socketinfo.u32Family;
    if (family != AF_INET && family != AF_INET6)
        return true;
    sockaddr_storage sender{};
    socklen_t senderLength = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    const ssize_t got = ::recvfrom(a_iSocket, m_pstate->pu8Receive, OS_DNSNICS_RECEIVE_MAX, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0) {
        OS_LOG_ERROR("usbpnp>>> recvfrom failed...");
        return true;
    }
    if (got == 0)
        return true;
    const size_t length = size_t(got);
    if (adapter.eosusbcast != OS_USBCAST_BOTH) {
        const bool unicast = IsUnicastReply(m_pstate->pu8Receive, length);
        list.SetCast(&adapter, unicast ? OS_USBCAST_UNICAST : OS_USBCAST_MULTICAST);
        if (MdnsTracing())
            OS_LOG_DEBUG("usbpnp>>> mdns QUERY REPLY...%s (%d)", unicast ? "unicast" : "multicast",
                         int(adapter.socketinfo.u32AdapterIndex));
    }
    auto datagram = std::make_unique<SocketDataList>();
    datagram->u64Length = length;
    datagram->socketinfo = adapter.socketinfo;
    if (length <= OS_DNSNICS_DATA_INLINE) {
        std::memcpy(datagram->au8Data, m_pstate->pu8Receive, length);
    } else {
        datagram->pvBlock = g_posmem != nullptr ? g_posmem->Alloc(length, __FILE__, __LINE__) : nullptr;
        if (datagram->pvBlock == nullptr) {
            OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
            return false;
        }
        std::memcpy(datagram->pvBlock, m_pstate->pu8Receive, length);
    }
    if (!a_poslnk->Add(datagram.get(), nullptr, false)) {
        if (datagram->pvBlock != nullptr)
            g_posmem->Free(datagram->pvBlock, __FILE__, __LINE__);
        return true;
    }
    *a_pblQueued = true;
    return true;
}

EOSSTS COsDnsNics::Write(const unsigned char* a_pu8Message, unsigned long a_ulLength, bool a_blUnicast)
{
    if (m_pstate == nullptr || m_pstate->possocketinfolist == nullptr || a_pu8Message == nullptr)
        return OS_STS_SUCCESS;
    const long attempts = OsSocketCfgNumber(OS_CFG_TAG_FORCENETSENDTORETRIES, 0);
    const long delayMs = OsSocketCfgNumber(OS_CFG_TAG_FORCENETSENDTORETRYDELAY, 0);
    sockaddr_in group4{};
    group4.sin_family = AF_INET;
    group4.sin_port = htons(OS_MDNS_PORT);
    (void)inet_pton(AF_INET, OS_MDNS_GROUP_IPV4, &group4.sin_addr);
    sockaddr_in6 group6{};
    group6.sin6_family = AF_INET6;
    group6.sin6_port = htons(OS_MDNS_PORT);
    (void)inet_pton(AF_INET6, OS_MDNS_GROUP_IPV6, &group6.sin6_addr);

    EOSSTS result = OS_STS_SUCCESS;
    COsSocketInfoList& list = *m_pstate->possocketinfolist;
    for (SocketInfoList* node = list.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = list.GetNext(node)) {
        const uint32_t family = node->socketinfo.u32Family;
        if (node->iSocketSend <= 0 || (family != AF_INET && family != AF_INET6))
            continue;
        if (MdnsTracing())
            OS_LOG_DEBUG("usbpnp>>> mdns QUERY.........%s (index=%d uniflag=%d)", a_blUnicast ? "unicast" : "multicast",
                         int(node->socketinfo.u32AdapterIndex), int(node->u8Unicast));
        // One query asking for unicast replies per adapter while it is listed.
        if (a_blUnicast) {
            if (node->u8Unicast != 0)
                continue;
            COsSocketInfoList::SetUnicast(node, true);
        }
        const auto* const target = family == AF_INET ? reinterpret_cast<const sockaddr*>(&group4)
                                                     : reinterpret_cast<const sockaddr*>(&group6);
        const socklen_t targetLength = family == AF_INET ? sizeof group4 : sizeof group6;
        bool sent = false;
        for (long attempt = 0; attempt < attempts && !sent; ++attempt) {
            sent = ::sendto(node->iSocketSend, a_pu8Message, a_ulLength, 0, target, targetLength) > 0;
            if (sent || m_pstate->u32Cancel.load() == OSDNS_CANCEL_EXIT)
                break;
            COsTime::Sleep(int(delayMs), __FILE__, __LINE__);
            if (m_pstate->u32Cancel.load() == OSDNS_CANCEL_EXIT)
                break;
        }
        if (!sent) {
            OS_LOG_ERROR("usbpnp>>> sendto failed...<%s> <%s> <%s>", node->socketinfo.szFriendlyName,
                         node->socketinfo.szAdapterId, node->socketinfo.osusbssidname.text);
            result = OS_STS_OFFLINE;
        }
    }
    list.Unlock();
    return result;
}
