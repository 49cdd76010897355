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

// One step of the set-up: on failure it is logged with the adapter and the sockets opened so far are closed.
class SocketSetup
{
public:
    explicit SocketSetup(SocketInfoList& a_node) : m_node(a_node) {}
    ~SocketSetup()
    {
        if (!m_blDone)
            osdnsnics::CloseSockets(&m_node, false);
    }
    SocketSetup(const SocketSetup&) = delete;
    SocketSetup& operator=(const SocketSetup&) = delete;

    bool Check(bool a_blOk, const char* a_szWhat)
    {
        if (!a_blOk)
            OS_LOG_ERROR("usbpnp>>> %s failed: %u %s", a_szWhat, m_node.socketinfo.u32AdapterIndex,
                         m_node.socketinfo.szDescription);
        return a_blOk;
    }
    bool Open(int a_iFamily, int32_t& a_iSocket, const char* a_szWhat)
    {
        a_iSocket = ::socket(a_iFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (a_iSocket < 0)
            a_iSocket = 0;
        return Check(a_iSocket > 0, a_szWhat);
    }
    template <class T> bool Set(int a_iSocket, int a_iLevel, int a_iName, const T& a_value, const char* a_szWhat)
    {
        return Check(::setsockopt(a_iSocket, a_iLevel, a_iName, &a_value, sizeof a_value) == 0, a_szWhat);
    }
    bool Done()
    {
        m_blDone = true;
        return true;
    }

private:
    SocketInfoList& m_node;
    bool m_blDone = false;
};

int Hops()
{
    return int(OsSocketCfgNumber(OS_CFG_TAG_FORCEMONITORSERVICEHOPS, 0));
}

bool MdnsTracing()
{
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsMdns();
}

bool OpenIpv4(SocketInfoList& a_node)
{
    SocketSetup setup(a_node);
    const int one = 1;
    const int zero = 0;
    const int hops = Hops();
    const in_addr local = a_node.socketinfo.sockaddrin.sin_addr;
    int32_t& multicast = a_node.iSocketMulticast;
    if (!setup.Open(AF_INET, multicast, "socket") ||
        !setup.Set(multicast, SOL_SOCKET, SO_REUSEADDR, one, "setsockopt(SO_REUSEADDR)"))
        return false;
    (void)::setsockopt(multicast, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (!setup.Set(multicast, IPPROTO_IP, IP_MULTICAST_TTL, hops, "setsockopt(IP_MULTICAST_TTL)") ||
        !setup.Set(multicast, IPPROTO_IP, IP_MULTICAST_LOOP, one, "setsockopt(IP_MULTICAST_LOOP)"))
        return false;
    // Otherwise every adapter's socket hears the group on all adapters, and each scanner shows on each of them.
    if (!setup.Set(multicast, IPPROTO_IP, IP_MULTICAST_ALL, zero, "setsockopt(IP_MULTICAST_ALL)"))
        return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(OS_MDNS_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!setup.Check(::bind(multicast, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0,
                     "setsockopt(bind)"))
        return false;
    ip_mreq membership{};
    (void)inet_pton(AF_INET, OS_MDNS_GROUP_IPV4, &membership.imr_multiaddr);
    membership.imr_interface = local;
    if (::setsockopt(multicast, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        if (MdnsTracing())
            OS_LOG_DEBUG("usbpnp>>> setsockopt(IP_ADD_MEMBERSHIP) failed: %u %s", a_node.socketinfo.u32AdapterIndex,
                         a_node.socketinfo.szDescription);
        return false;
    }
    int32_t& send = a_node.iSocketSend;
    if (!setup.Open(AF_INET, send, "socket") ||
        !setup.Set(send, IPPROTO_IP, IP_MULTICAST_TTL, hops, "setsockopt(IP_MULTICAST_TTL)") ||
        !setup.Set(send, IPPROTO_IP, IP_MULTICAST_LOOP, one, "setsockopt(IP_MULTICAST_LOOP)") ||
        !setup.Set(send, IPPROTO_IP, IP_MULTICAST_IF, local, "setsockopt(IP_MULTICAST_IF)"))
        return false;
    return setup.Done();
}

bool OpenIpv6(SocketInfoList& a_node)
{
    SocketSetup setup(a_node);
    const int one = 1;
    const int zero = 0;
    const int hops = Hops();
    const unsigned index = a_node.socketinfo.u32AdapterIndex;
    int32_t& multicast = a_node.iSocketMulticast;
    if (!setup.Open(AF_INET6, multicast, "setsockopt(socket)") ||
        !setup.Set(multicast, SOL_SOCKET, SO_REUSEADDR, one, "setsockopt(SO_REUSEADDR)"))
        return false;
    (void)::setsockopt(multicast, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    if (!setup.Set(multicast, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops, "setsockopt(IPV6_MULTICAST_HOPS)") ||
        !setup.Set(multicast, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, one, "setsockopt(IPV6_MULTICAST_LOOP)") ||
        !setup.Set(multicast, IPPROTO_IPV6, IPV6_MULTICAST_ALL, zero, "setsockopt(IPV6_MULTICAST_ALL)"))
        return false;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(OS_MDNS_PORT);
    any.sin6_addr = in6addr_any;
    if (!setup.Check(::bind(multicast, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0, "bind"))
        return false;
    ipv6_mreq membership{};
    (void)inet_pton(AF_INET6, OS_MDNS_GROUP_IPV6, &membership.ipv6mr_multiaddr);
    membership.ipv6mr_interface = index;
    if (!setup.Set(multicast, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, membership, "setsockopt(IPV6_ADD_MEMBERSHIP)"))
        return false;
    int32_t& send = a_node.iSocketSend;
    if (!setup.Open(AF_INET6, send, "socket") ||
        !setup.Set(send, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops, "setsockopt(IPV6_MULTICAST_HOPS)") ||
        !setup.Set(send, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, one, "setsockopt(IPV6_MULTICAST_LOOP)") ||
        !setup.Set(send, IPPROTO_IPV6, IPV6_MULTICAST_IF, index, "setsockopt(IPV6_MULTICAST_IF)"))
        return false;
    return setup.Done();
}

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
    if (::setsockopt(a_node.iSocketMulticast, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP, &membership, sizeof membership) !=
        0)
        OS_LOG_ERROR("usbpnp>>> setsockopt(IPV6_DROP_MEMBERSHIP) failed: %u %s", info.u32AdapterIndex,
                     COsString::StrRedactIpDns(info.szFriendlyName));
}

} // namespace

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

void osdnsnics::CloseSockets(SocketInfoList* a_psocketinfolist, bool a_blLeaveGroup)
{
    if (a_psocketinfolist->iSocketMulticast > 0) {
        if (a_blLeaveGroup)
            LeaveGroup(*a_psocketinfolist);
        ::close(a_psocketinfolist->iSocketMulticast);
    }
    if (a_psocketinfolist->iSocketSend > 0)
        ::close(a_psocketinfolist->iSocketSend);
    a_psocketinfolist->iSocketMulticast = 0;
    a_psocketinfolist->iSocketSend = 0;
}

EOSUSBWIRE osdnsnics::WireOfInterface(const char* a_szName)
{
    // Both the predictable names (enp3s0) and the classic ones (eth0) are Ethernet.
    if (strncasecmp(a_szName, "en", 2) == 0 || strncasecmp(a_szName, "eth", 3) == 0)
        return OS_USBWIRE_ETHER;
    return OS_USBWIRE_WIFI;
}
