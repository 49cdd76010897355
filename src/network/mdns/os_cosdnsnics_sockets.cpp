// The two UDP sockets of one adapter: the multicast socket on port 5353 in the mDNS group, and the send socket.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/mdns/os_cosdnsnics.h"
#include "network/mdns/os_cosdnsnics_impl.h"
#include "network/os_cossocket_impl.h"
#include "os_coscfg_tags.h"
#include "os_coslog.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"

namespace {

// The sockets opened so far for one adapter are closed again unless the set-up completes.
class SocketSetup
{
public:
    // Declared at the top of each set-up function, so every early return there closes whatever has
    // been opened.
    explicit SocketSetup(SocketInfoList& a_node) : m_node(a_node) {}
    ~SocketSetup()
    {
        // Closing a socket ends its group membership as well, so the half-built adapter needs no
        // explicit leave.
        if (!m_blDone)
            osdnsnics::CloseSockets(&m_node, false);
    }
    // A second copy would close the same descriptors twice.
    SocketSetup(const SocketSetup&) = delete;
    SocketSetup& operator=(const SocketSetup&) = delete;

    // Returns true so that the set-up can keep its sockets and report success in one statement.
    bool Done()
    {
        m_blDone = true;
        return true;
    }

private:
    // A reference, so the destructor sees descriptors stored in the node after this object was
    // made.
    SocketInfoList& m_node;
    bool m_blDone = false;
};

bool OpenSocket(int a_iFamily, int32_t& a_iSocket)
{
    // SOCK_CLOEXEC keeps a program started with exec from inheriting the socket and holding the
    // mDNS port open.
    a_iSocket = ::socket(a_iFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zero stands for no socket in the node, so the -1 of a failed call is turned into it.
    if (a_iSocket < 0)
        a_iSocket = 0;
    return a_iSocket > 0;
}

// The size passed to the kernel is that of T, so the argument has to have the option's own type:
// an int for a switch, an in_addr or ip_mreq where the option takes one.
template <class T> bool SetOption(int a_iSocket, int a_iLevel, int a_iName, const T& a_value)
{
    return ::setsockopt(a_iSocket, a_iLevel, a_iName, &a_value, sizeof a_value) == 0;
}

// A step of the set-up; a failed one is logged with the adapter's index and description.
#define OS_DNSNICS_STEP(a_blOk, a_szMessage)                                                                           \
    ((a_blOk) || [&] {                                                                                                 \
        OS_LOG_ERROR(a_szMessage, a_node.socketinfo.u32AdapterIndex, a_node.socketinfo.szDescription);                 \
        return false;                                                                                                  \
    }())

int Hops()
{
    return int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEHOPS, 0));
}

bool MdnsTracing()
{
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsMdns();
}

// Opens both sockets or leaves both fields zero. The steps run in order, and the first that fails
// ends the chain.
bool OpenIpv4(SocketInfoList& a_node)
{
    SocketSetup setup(a_node);
    const int one = 1;
    const int zero = 0;
    const int hops = Hops();
    // IPv4 names the interface by its local address, both for joining the group and for choosing
    // where multicast goes out.
    const in_addr local = a_node.socketinfo.sockaddrin.sin_addr;
    // A reference into the node, so the descriptor is known to SocketSetup as soon as the socket
    // is open.
    int32_t& multicast = a_node.iSocketMulticast;
    // SO_REUSEADDR alone shares the port with other responders. With SO_REUSEPORT the kernel hands each group
    // datagram to one socket of the port's group, often another adapter's, and the others never see it.
    if (!OS_DNSNICS_STEP(OpenSocket(AF_INET, multicast), "usbpnp>>> socket failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, SOL_SOCKET, SO_REUSEADDR, one),
                         "usbpnp>>> setsockopt(SO_REUSEADDR) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IP, IP_MULTICAST_TTL, hops),
                         "usbpnp>>> setsockopt(IP_MULTICAST_TTL) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IP, IP_MULTICAST_LOOP, one),
                         "usbpnp>>> setsockopt(IP_MULTICAST_LOOP) failed: %u %s") ||
        // Otherwise every adapter's socket hears the group on all adapters, and each scanner shows on each.
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IP, IP_MULTICAST_ALL, zero),
                         "usbpnp>>> setsockopt(IP_MULTICAST_ALL) failed: %u %s"))
        return false;
    // Bind comes after SO_REUSEADDR, or a responder already on the port would make it fail. The
    // wildcard address is needed because a socket bound to the adapter's own address would not
    // receive datagrams addressed to the group.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(OS_MDNS_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!OS_DNSNICS_STEP(::bind(multicast, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0,
                         "usbpnp>>> setsockopt(bind) failed: %u %s"))
        return false;
    ip_mreq membership{};
    (void)inet_pton(AF_INET, OS_MDNS_GROUP_IPV4, &membership.imr_multiaddr);
    // Joins on this adapter alone; with IP_MULTICAST_ALL off, only groups joined by this socket
    // are delivered to it.
    membership.imr_interface = local;
    // A failed join gives the adapter up like the other steps, but it is logged only while mDNS
    // tracing is on.
    if (!SetOption(multicast, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership)) {
        if (MdnsTracing())
            OS_LOG_DEBUG("usbpnp>>> setsockopt(IP_ADD_MEMBERSHIP) failed: %u %s", a_node.socketinfo.u32AdapterIndex,
                         a_node.socketinfo.szDescription);
        return false;
    }
    // The arrival TTL tells a sender on the link (255) from one beyond a router; without it the subnet decides.
    (void)SetOption(multicast, IPPROTO_IP, IP_RECVTTL, one);
    // This socket is never bound here, so the kernel gives it a free port at the first send.
    // Direct answers come back to that port.
    int32_t& send = a_node.iSocketSend;
    // IP_MULTICAST_IF ties outgoing queries to this adapter; otherwise the routing table would
    // choose one interface for them all.
    if (!OS_DNSNICS_STEP(OpenSocket(AF_INET, send), "usbpnp>>> socket failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(send, IPPROTO_IP, IP_MULTICAST_TTL, hops),
                         "usbpnp>>> setsockopt(IP_MULTICAST_TTL) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(send, IPPROTO_IP, IP_MULTICAST_LOOP, one),
                         "usbpnp>>> setsockopt(IP_MULTICAST_LOOP) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(send, IPPROTO_IP, IP_MULTICAST_IF, local),
                         "usbpnp>>> setsockopt(IP_MULTICAST_IF) failed: %u %s"))
        return false;
    (void)SetOption(send, IPPROTO_IP, IP_RECVTTL, one);
    return setup.Done();
}

// Follows the order of OpenIpv4 and keeps the same all-or-nothing result, with the IPv6
// counterparts of the options.
bool OpenIpv6(SocketInfoList& a_node)
{
    SocketSetup setup(a_node);
    const int one = 1;
    const int zero = 0;
    const int hops = Hops();
    // IPv6 names the interface by its index and not by an address, for the membership as well as
    // for sending.
    const unsigned index = a_node.socketinfo.u32AdapterIndex;
    int32_t& multicast = a_node.iSocketMulticast;
    if (!OS_DNSNICS_STEP(OpenSocket(AF_INET6, multicast), "usbpnp>>> setsockopt(socket) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, SOL_SOCKET, SO_REUSEADDR, one),
                         "usbpnp>>> setsockopt(SO_REUSEADDR) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops),
                         "usbpnp>>> setsockopt(IPV6_MULTICAST_HOPS) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, one),
                         "usbpnp>>> setsockopt(IPV6_MULTICAST_LOOP) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IPV6, IPV6_MULTICAST_ALL, zero),
                         "usbpnp>>> setsockopt(IPV6_MULTICAST_ALL) failed: %u %s"))
        return false;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(OS_MDNS_PORT);
    any.sin6_addr = in6addr_any;
    ipv6_mreq membership{};
    (void)inet_pton(AF_INET6, OS_MDNS_GROUP_IPV6, &membership.ipv6mr_multiaddr);
    // An index of 0 would leave the choice of interface to the kernel, so the adapter's own index
    // is given.
    membership.ipv6mr_interface = index;
    if (!OS_DNSNICS_STEP(::bind(multicast, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0,
                         "usbpnp>>> bind failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(multicast, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, membership),
                         "usbpnp>>> setsockopt(IPV6_ADD_MEMBERSHIP) failed: %u %s"))
        return false;
    (void)SetOption(multicast, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, one);
    // Left unbound like its IPv4 counterpart, so answers to a query return to a port of its own.
    int32_t& send = a_node.iSocketSend;
    if (!OS_DNSNICS_STEP(OpenSocket(AF_INET6, send), "usbpnp>>> socket failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(send, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops),
                         "usbpnp>>> setsockopt(IPV6_MULTICAST_HOPS) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(send, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, one),
                         "usbpnp>>> setsockopt(IPV6_MULTICAST_LOOP) failed: %u %s") ||
        !OS_DNSNICS_STEP(SetOption(send, IPPROTO_IPV6, IPV6_MULTICAST_IF, index),
                         "usbpnp>>> setsockopt(IPV6_MULTICAST_IF) failed: %u %s"))
        return false;
    (void)SetOption(send, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, one);
    return setup.Done();
}

// Has to run while the multicast socket is still open. The group and interface must be those used
// for joining, or the kernel finds no membership to drop. A failure is at most logged, and the
// caller closes the socket regardless.
void LeaveGroup(const SocketInfoList& a_node)
{
    const SocketInfo& info = a_node.socketinfo;
    if (info.u32Family == AF_INET) {
        ip_mreq membership{};
        (void)inet_pton(AF_INET, OS_MDNS_GROUP_IPV4, &membership.imr_multiaddr);
        membership.imr_interface = info.sockaddrin.sin_addr;
        if (::setsockopt(a_node.iSocketMulticast, IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership, sizeof membership) !=
                0 &&
            MdnsTracing())
            OS_LOG_DEBUG("usbpnp>>> setsockopt(IP_DROP_MEMBERSHIP) failed: %u %s", info.u32AdapterIndex,
                         COsString::StrRedactIpDns(info.szFriendlyName));
        return;
    }
    ipv6_mreq membership{};
    (void)inet_pton(AF_INET6, OS_MDNS_GROUP_IPV6, &membership.ipv6mr_multiaddr);
    membership.ipv6mr_interface = info.u32AdapterIndex;
    if (::setsockopt(a_node.iSocketMulticast, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &membership, sizeof membership) != 0)
        OS_LOG_ERROR("usbpnp>>> setsockopt(IPV6_DROP_MEMBERSHIP) failed: %u %s", info.u32AdapterIndex,
                     COsString::StrRedactIpDns(info.szFriendlyName));
}

} // namespace

// The node must not be null and must already carry its family, index, description and, for IPv4,
// local address. An unknown family leaves its socket fields untouched.
bool osdnsnics::OpenSockets(SocketInfoList* a_psocketinfolist)
{
    switch (a_psocketinfolist->socketinfo.u32Family) {
    case AF_INET:
        return OpenIpv4(*a_psocketinfolist);
    case AF_INET6:
        return OpenIpv6(*a_psocketinfolist);
    default:
        OS_LOG_ERROR("usbpnp>>> unrecognized family: %u %s", a_psocketinfolist->socketinfo.u32AdapterIndex,
                     a_psocketinfolist->socketinfo.szDescription);
        return false;
    }
}

// Pass true for a_blLeaveGroup only if the join succeeded; the clean-up of a broken set-up passes
// false.
void osdnsnics::CloseSockets(SocketInfoList* a_psocketinfolist, bool a_blLeaveGroup)
{
    if (a_psocketinfolist->iSocketMulticast > 0) {
        if (a_blLeaveGroup)
            LeaveGroup(*a_psocketinfolist);
        ::close(a_psocketinfolist->iSocketMulticast);
    }
    if (a_psocketinfolist->iSocketSend > 0)
        ::close(a_psocketinfolist->iSocketSend);
    // The kernel reuses descriptor numbers, so a stale one could close somebody else's file.
    // Zeroing both makes a second call do nothing.
    a_psocketinfolist->iSocketMulticast = 0;
    a_psocketinfolist->iSocketSend = 0;
}

// Decides whether a datagram came from the local link: first by its arrival TTL, then by the
// sender's address when the TTL is lower or unknown.
bool osdnsnics::IsOnLinkSender(const sockaddr_storage& a_sender, int a_iTtl, const SocketInfo& a_socketinfo)
{
    constexpr int kLinkHopLimit = 255;
    // Every router lowers the value by one and 255 is the largest there is, so a datagram arriving
    // with 255 has crossed no router.
    if (a_iTtl == kLinkHopLimit)
        return true;
    if (a_sender.ss_family == AF_INET) {
        const auto& sender = reinterpret_cast<const sockaddr_in&>(a_sender);
        const uint32_t mask = a_socketinfo.sockaddrinMask.sin_addr.s_addr;
        // Both addresses and the mask are in network byte order, so they compare without
        // conversion. With a 24-bit mask, hosts 20 and 5 of one network agree in their first three
        // bytes and match. A zero mask would match every sender, so it is refused.
        return mask != 0 && (sender.sin_addr.s_addr & mask) == (a_socketinfo.sockaddrin.sin_addr.s_addr & mask);
    }
    if (a_sender.ss_family == AF_INET6) {
        const auto& sender = reinterpret_cast<const sockaddr_in6&>(a_sender);
        // Routers don't forward link-local addresses. An IPv6 sender with any other address passes
        // only by the hop limit of 255.
        return IN6_IS_ADDR_LINKLOCAL(&sender.sin6_addr);
    }
    return false;
}

EOSUSBWIRE osdnsnics::WireOfInterface(const char* a_szName)
{
    // Both the predictable names (enp3s0) and the classic ones (eth0) are Ethernet.
    if (strncasecmp(a_szName, "en", 2) == 0 || strncasecmp(a_szName, "eth", 3) == 0)
        return OS_USBWIRE_ETHER;
    // Whatever has neither prefix ends here, wlan0 for example, so this is the default and not a
    // positive match.
    return OS_USBWIRE_WIFI;
}
