// Who is on the other end of a collector's connection, and where that peer may have the collector write: the
// collector may run with more rights than the processes that register with it.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "network/os_cossocket_impl.h"
#include "os_cossocket.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

struct OsTcpEnd
{
    int family = AF_UNSPEC;
    uint32_t au32Address[4] = {}; // as the kernel prints them: words of the address in host order
    uint16_t u16Port = 0;
};

bool EndOf(const sockaddr_storage& address, OsTcpEnd& end)
{
    end.family = address.ss_family;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        end.au32Address[0] = in.sin_addr.s_addr;
        end.u16Port = ntohs(in.sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(end.au32Address, &in6.sin6_addr, sizeof end.au32Address);
        end.u16Port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

// "0100007F:1F90": the address words, then the port, all in hexadecimal.
bool ParseEnd(const std::string& text, int family, OsTcpEnd& end)
{
    const size_t colon = text.find(':');
    const size_t words = family == AF_INET ? 1 : 4;
    if (colon != words * 8 || text.size() != colon + 5)
        return false;
    end.family = family;
    for (size_t i = 0; i < words; ++i) {
        unsigned int word = 0;
        if (std::sscanf(text.substr(i * 8, 8).c_str(), "%8x", &word) != 1)
            return false;
        end.au32Address[i] = word;
    }
    unsigned int port = 0;
    if (std::sscanf(text.c_str() + colon + 1, "%4x", &port) != 1)
        return false;
    end.u16Port = uint16_t(port);
    return true;
}

bool SameEnd(const OsTcpEnd& a, const OsTcpEnd& b)
{
    return a.family == b.family && a.u16Port == b.u16Port &&
           std::memcmp(a.au32Address, b.au32Address, sizeof a.au32Address) == 0;
}

// The owner of the peer's socket, from the connection table of this network namespace.
bool PeerUidOf(int fd, uid_t& uid)
{
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t length = sizeof ours;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &length) != 0)
        return false;
    length = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0)
        return false;
    OsTcpEnd local;
    OsTcpEnd remote;
    if (!EndOf(ours, local) || !EndOf(theirs, remote))
        return false;
    std::ifstream table(local.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        char slot[16] = {};
        char first[64] = {};
        char second[64] = {};
        unsigned int state = 0;
        unsigned long owner = 0;
        // sl local remote st tx:rx tr:when retransmits uid
        if (std::sscanf(line.c_str(), "%15s %63s %63s %x %*s %*s %*s %lu", slot, first, second, &state, &owner) != 5)
            continue;
        OsTcpEnd peerSide;
        OsTcpEnd ourSide;
        if (ParseEnd(first, local.family, peerSide) && ParseEnd(second, local.family, ourSide) &&
            SameEnd(peerSide, remote) && SameEnd(ourSide, local)) {
            uid = uid_t(owner);
            return true;
        }
    }
    return false;
}

// The nearest part of the path that exists; links are not followed, so a link answers for itself.
bool NearestExisting(std::string folder, struct stat& info)
{
    while (!folder.empty()) {
        if (::lstat(folder.c_str(), &info) == 0)
            return true;
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        folder.resize(slash == 0 ? 1 : slash);
        if (folder == "/")
            return ::lstat("/", &info) == 0;
    }
    return false;
}

bool InterfaceHas(int family, const void* address)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family)
            continue;
        if (family == AF_INET)
            found = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, address,
                                sizeof(in_addr)) == 0;
        else
            found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, address,
                                sizeof(in6_addr)) == 0;
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace

bool OsLogCollectorPeerMayWrite(COsSocket* socket, const std::string& folder)
{
    uid_t peer = 0;
    COsSocketImpl* const impl = socket != nullptr ? socket->GetImpl() : nullptr;
    if (impl == nullptr || !PeerUidOf(impl->GetSocketData(), peer))
        return false;
    if (peer == 0 || peer == ::geteuid())
        return true;
    struct stat info
    {
    };
    return NearestExisting(folder, info) && S_ISDIR(info.st_mode) && info.st_uid == peer;
}

bool OsLogCollectorIsThisMachine(const std::string& address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 || InterfaceHas(AF_INET, &v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || InterfaceHas(AF_INET6, &v6);
    return false;
}
