// Who is on the other end of a collector's connection, and what the mode bits let that peer do: the collector may
// run with more rights than the processes that register with it.
#include <arpa/inet.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "network/os_cossocket_impl.h"
#include "os_cossocket.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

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

constexpr uint32_t kHandOverMs = 1000;

bool SameEnd(const OsTcpEnd& a, const OsTcpEnd& b)
{
    return a.family == b.family && a.u16Port == b.u16Port &&
           std::memcmp(a.au32Address, b.au32Address, sizeof a.au32Address) == 0;
}

bool OwnerIn(const char* file, const OsTcpEnd& local, const OsTcpEnd& remote, uid_t& uid)
{
    std::ifstream table(file);
    return OsLogCollectorOwnerInTable(table, local, remote, uid);
}

// The user's primary group and every group it belongs to, as its processes get them at login.
void GroupsOf(OsLogPeer& peer)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(peer.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return;
    peer.vecGroups = {found->pw_gid};
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            return;
        groups.resize(size_t(count));
    }
    groups.resize(size_t(count));
    peer.vecGroups = std::move(groups);
}

} // namespace

bool OsLogCollectorOwnerInTable(std::istream& table, const OsTcpEnd& local, const OsTcpEnd& remote, uid_t& uid)
{
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        char slot[16] = {};
        char first[64] = {};
        char second[64] = {};
        unsigned int state = 0;
        unsigned long owner = 0;
        unsigned long inode = 0;
        // sl local remote st tx:rx tr:when retransmits uid timeout inode
        if (std::sscanf(line.c_str(), "%15s %63s %63s %x %*s %*s %*s %lu %*d %lu", slot, first, second, &state, &owner,
                        &inode) != 6)
            continue;
        OsTcpEnd peerSide;
        OsTcpEnd ourSide;
        if (!ParseEnd(first, local.family, peerSide) || !ParseEnd(second, local.family, ourSide) ||
            !SameEnd(peerSide, remote) || !SameEnd(ourSide, local))
            continue;
        // A socket no process holds any more (closed, or in time-wait) shows user 0 and no inode: it tells nobody.
        if (inode == 0)
            return false;
        uid = uid_t(owner);
        return true;
    }
    return false;
}

bool OsLogCollectorPeerUid(COsSocket* socket, uid_t& uid)
{
    COsSocketImpl* const impl = socket != nullptr ? socket->GetImpl() : nullptr;
    const int fd = impl != nullptr ? impl->GetSocketData() : -1;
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
    return OwnerIn(local.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", local, remote, uid);
}

void OsLogCollectorHandOver(COsSocket* socket)
{
    COsSocketImpl* const impl = socket != nullptr ? socket->GetImpl() : nullptr;
    const int fd = impl != nullptr ? impl->GetSocketData() : -1;
    if (fd < 0 || ::shutdown(fd, SHUT_WR) != 0)
        return;
    const OsDeadline deadline(kHandOverMs);
    char discard[256];
    while (!deadline.Expired()) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(deadline.RemainingMs()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t got = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

void OsLogCollectorIdentifyPeer(OsLogConnection& connection)
{
    OsLogPeer peer;
    uid_t uid = 0;
    if (OsLogCollectorPeerUid(connection.possocket, uid)) {
        peer.blKnown = true;
        peer.uid = uid;
        GroupsOf(peer);
    } else {
        // Gone already, most likely: it registered and closed before it was accepted.
        OS_LOG_DEBUG("logcollector>>> the peer's user is unknown: served as any user...");
    }
    connection.peer = std::move(peer);
}

bool OsLogCollectorPeerIsPrivileged(const OsLogPeer& peer)
{
    return peer.blKnown && (peer.uid == 0 || peer.uid == ::geteuid());
}

bool OsLogCollectorPeerMay(const OsLogPeer& peer, const struct stat& info, unsigned int want)
{
    unsigned int bits = info.st_mode & 07;
    if (peer.blKnown && info.st_uid == peer.uid)
        bits = (info.st_mode >> 6) & 07;
    else if (std::find(peer.vecGroups.begin(), peer.vecGroups.end(), info.st_gid) != peer.vecGroups.end())
        bits = (info.st_mode >> 3) & 07;
    return (bits & want) == want;
}
