// The address a client of the central collector connects to: "logcollector.txt" is writeable by every local user,
// so it may only lead to this machine, and connections are made to IPv4 addresses only.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "runtime/os_coslogcollector_impl.h"

namespace {

bool IsLoopback(const in_addr& address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool InterfaceHas(const in_addr& address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, &address,
                                sizeof address) == 0;
    }
    ::freeifaddrs(list);
    return found;
}

// The IPv4 address of the text: dotted, "localhost", or IPv4-mapped IPv6.
bool Ipv4Of(const std::string& text, in_addr& address)
{
    if (strcasecmp(text.c_str(), "localhost") == 0) {
        address.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1)
        return true;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6))
        return false;
    std::memcpy(&address, &v6.s6_addr[12], sizeof address);
    return true;
}

} // namespace

bool OsLogCollectorAnnouncedAddress(const std::string& announced, std::string& dotted)
{
    in_addr address{};
    if (!Ipv4Of(announced, address) || !(IsLoopback(address) || InterfaceHas(address)))
        return false;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return false;
    dotted = text;
    return true;
}
