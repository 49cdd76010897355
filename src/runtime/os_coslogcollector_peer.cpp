// Who is on the other end of a collector's connection, and where that peer may have the collector write: the
// collector may run with more rights than the processes that register with it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <istream>
#include <string>

#include "network/os_cossocket_impl.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"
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

// The nearest part of the folder that exists (the current folder for a relative one that has none).
std::string NearestExisting(std::string folder)
{
    struct stat info
    {
    };
    while (!folder.empty()) {
        if (::lstat(folder.c_str(), &info) == 0)
            return folder;
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return ".";
        folder.resize(slash == 0 ? 1 : slash);
    }
    return {};
}

bool HasParentStep(const std::string& path)
{
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (path.compare(at, slash - at, "..") == 0)
            return true;
        at = slash + 1;
    }
    return false;
}

bool InGroup(uid_t uid, gid_t group)
{
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return false;
    if (found->pw_gid == group)
        return true;
    gid_t groups[256];
    int count = 256;
    if (::getgrouplist(found->pw_name, found->pw_gid, groups, &count) < 0)
        return false;
    return std::find(groups, groups + count, group) != groups + count;
}

// Whether the mode bits let that user write: as owner, through a group or as anyone.
bool UserMayWrite(const struct stat& info, uid_t uid)
{
    if (info.st_uid == uid)
        return (info.st_mode & S_IWUSR) != 0;
    if ((info.st_mode & S_IWOTH) != 0)
        return true;
    return (info.st_mode & S_IWGRP) != 0 && InGroup(uid, info.st_gid);
}

// The folder the walk starts in, opened, and only when the peer may write in it: what the descriptor holds is
// checked, so a link swapped in meanwhile leads nowhere else. Deleting in it asks more of a sticky folder.
OsFd OpenWriteableStart(const std::string& folder, uid_t peer, bool deleting)
{
    OsFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info
    {
    };
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || !UserMayWrite(info, peer))
        return OsFd();
    if (deleting && (info.st_mode & S_ISVTX) != 0 && info.st_uid != peer)
        return OsFd();
    return fd;
}

// The log file in its folder: made new for the peer, or an existing one the peer may write to itself.
OsFd OpenLeaf(const OsFd& folder, const std::string& leaf, uid_t peer)
{
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    OsFd fd(::openat(folder.Get(), leaf.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    if (fd) {
        // As if the peer had made it: its later runs may append to it again. Without the right it stays ours.
        if (::fchown(fd.Get(), peer, gid_t(-1)) != 0)
            OS_LOG_DEBUG("logcollector>>> the new log stays the collector's...%d", errno);
        return fd;
    }
    if (errno != EEXIST)
        return fd;
    fd.Reset(::openat(folder.Get(), leaf.c_str(), kFlags));
    struct stat info
    {
    };
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !UserMayWrite(info, peer))
        return OsFd();
    return fd;
}

// One level further down, made when missing; a link there is refused.
OsFd StepInto(const OsFd& parent, const std::string& name)
{
    const bool made = ::mkdirat(parent.Get(), name.c_str(), 0777) == 0;
    OsFd fd(::openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && made) {
        vtxfile::GiveToUser(fd.Get());
        (void)::fchmod(fd.Get(), 0777);
    }
    return fd;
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

void OsLogCollectorIdentifyPeer(OsLogConnection& connection)
{
    uid_t uid = 0;
    connection.blPeerKnown = OsLogCollectorPeerUid(connection.possocket, uid);
    connection.uidPeer = uid;
    if (!connection.blPeerKnown)
        OS_LOG_ERROR("logcollector>>> the peer's user is unknown...");
}

bool OsLogCollectorPeerIsPrivileged(const OsLogConnection& connection)
{
    return connection.blPeerKnown && (connection.uidPeer == 0 || connection.uidPeer == ::geteuid());
}

bool OsLogCollectorPeerMayWrite(const OsLogConnection& connection, const std::string& folder)
{
    if (OsLogCollectorPeerIsPrivileged(connection))
        return true;
    if (!connection.blPeerKnown || HasParentStep(folder))
        return false;
    const std::string start = NearestExisting(folder);
    return !start.empty() && OpenWriteableStart(start, connection.uidPeer, true);
}

OsFd OsLogCollectorOpenForPeer(const OsLogConnection& connection, const std::string& path)
{
    if (!connection.blPeerKnown || HasParentStep(path))
        return OsFd();
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const std::string leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // From the nearest existing folder, which the peer may write in, every level is opened through the one above it.
    const std::string start = NearestExisting(folder);
    OsFd at = start.empty() ? OsFd() : OpenWriteableStart(start, connection.uidPeer, false);
    std::string rest;
    if (start == ".")
        rest = folder == "." ? std::string() : folder;
    else if (folder.size() > start.size())
        rest = folder.substr(start == "/" ? 1 : start.size() + 1);
    for (size_t from = 0; at && from < rest.size();) {
        const size_t end = std::min(rest.find('/', from), rest.size());
        if (end > from)
            at = StepInto(at, rest.substr(from, end - from));
        from = end + 1;
    }
    if (!at || leaf.empty())
        return OsFd();
    return OpenLeaf(at, leaf, connection.uidPeer);
}

namespace {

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

bool OsLogCollectorIsThisMachine(const std::string& address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127 || InterfaceHas(AF_INET, &v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        return (ntohl(v4.s_addr) >> 24) == 127 || InterfaceHas(AF_INET, &v4);
    }
    return IN6_IS_ADDR_LOOPBACK(&v6) || InterfaceHas(AF_INET6, &v6);
}
