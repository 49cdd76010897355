// Reading the datagrams of every adapter at once, and sending a message to the mDNS group on every adapter.
#include <arpa/inet.h>
#include <netinet/in.h>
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

// A DNS header has a fixed length of 12 bytes, so the first name of the message starts at this
// offset.
constexpr size_t kHeaderSize = 12;
constexpr size_t kLastOffset = 65535;

// Pairs a polled descriptor with a copy of its node taken under the list lock, so nothing points
// into the list once it is unlocked.
struct Watched
{
    int fd;
    SocketInfoList node;
};

bool MdnsTracing()
{
    // The global pointer is read once, so the null test and the call see the same object.
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsMdns();
}

// The class word of the first question or record tells whether the sender asked for, or gave, a unicast reply.
bool IsUnicastReply(const uint8_t* a_pu8Data, size_t a_sizetLength)
{
    // A name is a run of labels, each led by its length byte, and a zero byte ends it. With labels
    // of 6, 4 and 5 characters the walk goes from 12 to 19, 24 and 30. The zero byte is then at
    // 30, the type at 31 and 32, and the class at 33 and 34.
    size_t position = kHeaderSize;
    while (position < a_sizetLength && position < kLastOffset && a_pu8Data[position] != 0)
        position += size_t(a_pu8Data[position]) + 1;
    // A label length can carry the position past the end of the datagram, so this test has to come
    // before the class bytes are read.
    if (a_sizetLength <= position + 5 || position > kLastOffset - 5)
        return false;
    // The class arrives high byte first and is put together by hand, independent of the byte order
    // of the machine.
    const uint16_t word = uint16_t((a_pu8Data[position + 3] << 8) | a_pu8Data[position + 4]);
    // The top bit is a flag beside the class number: 0x8001 is class 1 with the flag set, 0x0001
    // is class 1 without it.
    return (word & 0x8000) != 0;
}

// One datagram with its sender and the TTL (or hop limit) it arrived with, -1 when the system did not say.
ssize_t ReceiveFrom(int a_iSocket, uint8_t* a_pu8Buffer, size_t a_sizetBuffer, sockaddr_storage& a_sender, int& a_iTtl)
{
    iovec part{a_pu8Buffer, a_sizetBuffer};
    // The CMSG macros read headers in place, so the buffer needs the alignment of cmsghdr. It has
    // room for two control items of one int each.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int)) * 2] = {};
    msghdr message{};
    message.msg_name = &a_sender;
    message.msg_namelen = sizeof a_sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT matters even after poll: the datagram it announced may be gone by now, and a
    // blocking call would then hang the reader.
    const ssize_t got = ::recvmsg(a_iSocket, &message, MSG_DONTWAIT);
    // Set before the early return, so a failed receive or cut control data also leaves -1 and not
    // an old value.
    a_iTtl = -1;
    // Cut control data is not walked, but the datagram still goes back to the caller, with its TTL
    // unknown.
    if (got < 0 || (message.msg_flags & MSG_CTRUNC) != 0)
        return got;
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr; item = CMSG_NXTHDR(&message, item)) {
        // Type numbers are unique only within their level, so both have to match.
        const bool ttl = (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_TTL) ||
                         (item->cmsg_level == IPPROTO_IPV6 && item->cmsg_type == IPV6_HOPLIMIT);
        // The length test keeps the copy inside the item, and memcpy avoids relying on the
        // alignment of its data.
        if (ttl && item->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&a_iTtl, CMSG_DATA(item), sizeof a_iTtl);
    }
    return got;
}

} // namespace

// True means that at least one datagram was queued. A timeout, a failed poll and a lack of memory
// all give false.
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
        // Both sockets are watched: group traffic reaches the multicast socket, while answers sent
        // straight to the port a query came from reach the send socket.
        for (const int fd : {node->iSocketMulticast, node->iSocketSend}) {
            if (fd <= 0 || count >= OS_DNSNICS_READ_SOCKETS)
                continue;
            // Both tables use the same index for a socket, which the loop after poll relies on.
            watched[count] = {fd, *node};
            waits[count] = {fd, POLLIN, 0};
            ++count;
        }
    }
    // Unlocked before the wait, so other threads can use the list meanwhile. An adapter may
    // therefore vanish during poll, which is why ReceiveOne looks its socket up again.
    list.Unlock();

    // poll, not select: a descriptor of 1024 or more must not overrun a set.
    const int timeout = a_ulWaitMs == OS_WAIT_FOREVER ? -1 : int(std::min<unsigned long>(a_ulWaitMs, INT32_MAX));
    if (::poll(waits.get(), count, timeout) < 0) {
        OS_LOG_ERROR("usbpnp>>> select failed...");
        return false;
    }
    bool queued = false;
    for (uint32_t i = 0; i < count; ++i) {
        // POLLERR is handled by reading too, because the receive call fetches and clears the
        // pending error; left alone, it would wake the next poll at once.
        if ((waits[i].revents & (POLLIN | POLLERR)) == 0)
            continue;
        // One datagram is taken per ready socket, and further ones stay in the kernel for the next
        // call. A lack of memory ends the round with false, even if an earlier socket had
        // something queued.
        if (!ReceiveOne(watched[i].fd, a_poslnk, &queued))
            return false;
    }
    return queued;
}

namespace {

// A copy of the adapter whose socket this is; false when the socket is no longer listed.
bool AdapterOfSocket(COsSocketInfoList& a_list, int a_iSocket, SocketInfoList& a_adapter)
{
    bool known = false;
    for (SocketInfoList* node = a_list.GetFirstAndLock(__func__, __FILE__, __LINE__); node != nullptr;
         node = a_list.GetNext(node)) {
        if (node->iSocketMulticast == a_iSocket || node->iSocketSend == a_iSocket) {
            // Copied while the lock is held, so the caller can go on using the adapter after it is
            // released.
            a_adapter = *node;
            known = true;
            break;
        }
    }
    // Both the break and the natural end of the loop arrive here, so the lock is released either
    // way.
    a_list.Unlock();
    return known;
}

// Notes whether the sender asked for, or gave, a unicast reply, until the adapter has seen both kinds.
void NoteReplyKind(COsSocketInfoList& a_list, const SocketInfoList& a_adapter, const uint8_t* a_pu8Data,
                   size_t a_sizetLength)
{
    // The flags come from the caller's copy and may lag behind the list. That does no harm, since
    // SetCast merges bits and repeating one changes nothing.
    if (a_adapter.eosusbcast == OS_USBCAST_BOTH)
        return;
    const bool unicast = IsUnicastReply(a_pu8Data, a_sizetLength);
    a_list.SetCast(&a_adapter, unicast ? OS_USBCAST_UNICAST : OS_USBCAST_MULTICAST);
    if (MdnsTracing() && unicast)
        OS_LOG_DEBUG("usbpnp>>> mdns QUERY REPLY...unicast (%d)", int(a_adapter.socketinfo.u32AdapterIndex));
    else if (MdnsTracing())
        OS_LOG_DEBUG("usbpnp>>> mdns QUERY REPLY...multicast (%d)", int(a_adapter.socketinfo.u32AdapterIndex));
}

// Queues a copy of the datagram, inline or in a block of its own length; false only when memory ran out.
bool QueueDatagram(COsLnk* a_poslnk, const SocketInfo& a_socketinfo, const uint8_t* a_pu8Data, size_t a_sizetLength,
                   bool* a_pblQueued)
{
    // make_unique clears the item, so pvBlock stays null for inline data, and the clean-up after a
    // failed Add depends on that.
    auto datagram = std::make_unique<SocketDataList>();
    datagram->u64Length = a_sizetLength;
    datagram->socketinfo = a_socketinfo;
    if (a_sizetLength <= OS_DNSNICS_DATA_INLINE) {
        std::memcpy(datagram->au8Data, a_pu8Data, a_sizetLength);
    } else {
        datagram->pvBlock = g_posmem != nullptr ? g_posmem->Alloc(a_sizetLength, __FILE__, __LINE__) : nullptr;
        if (datagram->pvBlock == nullptr) {
            OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
            return false;
        }
        std::memcpy(datagram->pvBlock, a_pu8Data, a_sizetLength);
    }
    // An item the list does not take is dropped: its block is freed here, having no other owner,
    // and the result stays true because reading can go on. Once queued, the block belongs to the
    // queued item.
    if (!a_poslnk->Add(datagram.get(), nullptr, false)) {
        if (datagram->pvBlock != nullptr)
            g_posmem->Free(datagram->pvBlock, __FILE__, __LINE__);
        return true;
    }
    *a_pblQueued = true;
    return true;
}

} // namespace

// Receives one datagram from a socket of a listed adapter and queues it; false only when memory ran out.
bool COsDnsNics::ReceiveOne(int a_iSocket, COsLnk* a_poslnk, bool* a_pblQueued)
{
    COsSocketInfoList& list = *m_pstate->possocketinfolist;
    SocketInfoList adapter{};
    // The adapter may have been removed while poll waited. That is no memory failure, so the
    // caller goes on with its other sockets.
    if (!AdapterOfSocket(list, a_iSocket, adapter))
        return true;
    // Allocated at the first datagram and kept for later ones. Each call overwrites it, so
    // QueueDatagram has to copy the bytes out.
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
    int ttl = -1;
    const ssize_t got = ReceiveFrom(a_iSocket, m_pstate->pu8Receive, OS_DNSNICS_RECEIVE_MAX, sender, ttl);
    // An error on one socket is logged and passed over, so the other adapters are still read.
    if (got < 0) {
        OS_LOG_ERROR("usbpnp>>> recvfrom failed...");
        return true;
    }
    if (got == 0)
        return true;
    // Tested before the content is looked at, so a dropped datagram neither reaches the queue nor
    // changes the adapter's reply kinds.
    if (!osdnsnics::IsOnLinkSender(sender, ttl, adapter.socketinfo)) {
        OS_LOG_DEBUG("usbpnp>>> datagram from off the link dropped...%d", ttl);
        return true;
    }
    NoteReplyKind(list, adapter, m_pstate->pu8Receive, size_t(got));
    return QueueDatagram(a_poslnk, adapter.socketinfo, m_pstate->pu8Receive, size_t(got), a_pblQueued);
}

// Sends to each listed adapter even after one has failed; a single failure is enough for
// OS_STS_OFFLINE. Without a message or a list there is nothing to do, and that counts as success.
EOSSTS COsDnsNics::Write(const unsigned char* a_pu8Message, unsigned long a_ulLength, bool a_blUnicast)
{
    if (m_pstate == nullptr || m_pstate->possocketinfolist == nullptr || a_pu8Message == nullptr)
        return OS_STS_SUCCESS;
    // Counts all sends, the first included: 3 allows three calls of sendto, and 0 allows none, in
    // which case the adapter counts as failed.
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
    // The lock is held through the whole walk, so no adapter can be removed and its socket closed
    // in the middle of a send.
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
            // Only unicast queries are held back by the mark; multicast ones go out every time.
            if (node->u8Unicast != 0)
                continue;
            COsSocketInfoList::SetUnicast(node, true);
        }
        const auto* const target =
            family == AF_INET ? reinterpret_cast<const sockaddr*>(&group4) : reinterpret_cast<const sockaddr*>(&group6);
        // The length has to fit the family of the address, as the two structures differ in size.
        const socklen_t targetLength = family == AF_INET ? sizeof group4 : sizeof group6;
        bool sent = false;
        for (long attempt = 0; attempt < attempts && !sent; ++attempt) {
            sent = ::sendto(node->iSocketSend, a_pu8Message, a_ulLength, 0, target, targetLength) > 0;
            // Cancellation is looked at on both sides of the pause, so an exit request costs at
            // most one delay on this adapter.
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
