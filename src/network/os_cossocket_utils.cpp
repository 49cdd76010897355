// Network utilities that need no connection: look-ups, the echo test, adapter addresses, the maker's network,
// the preferred local channel kind and the side log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_static.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"

namespace {

constexpr size_t kEchoSize = 32;
constexpr size_t kReplySize = 1044;
constexpr uint32_t kFill = 0xDEADBEEFu;

std::atomic<int32_t> s_i32PreferredType{0};
std::atomic<int> s_iMakerNetwork{-1};
std::atomic<int> s_iDeveloper{-1};
std::atomic<uint16_t> s_u16EchoSequence{0};
OsSpinWord s_spinSideLog{0};
char s_szSideLogPath[1024] = {};

void Bounded(char* target, size_t size, const char* source)
{
    (void)std::snprintf(target, size, "%s", source);
}

// The maker's internal hosts, a developer host and a marker under HOME: settings, empty unless configured.
std::vector<std::string> InternalHosts()
{
    std::vector<std::string> hosts;
    std::string list = COsCfg::SysConstGetValue("InternalNetworkHosts", "", nullptr);
    size_t start = 0;
    while (start <= list.size() && hosts.size() < 5) {
        const size_t end = list.find(';', start);
        std::string host = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!host.empty())
            hosts.push_back(host);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return hosts;
}

bool Resolves(const std::string& name)
{
    char address[64];
    return COsSocket::GetIPv4(name.c_str(), address, sizeof address) == OS_STS_SUCCESS && address[0] != '\0';
}

bool ComputeMakerNetwork()
{
    for (const std::string& host : InternalHosts()) {
        if (Resolves(host))
            return true;
    }
    return false;
}

bool ComputeDeveloper()
{
    const std::string host = COsCfg::SysConstGetValue("InternalDeveloperHost", "", nullptr);
    const std::string marker = COsCfg::SysConstGetValue("InternalDeveloperMarker", "", nullptr);
    const std::optional<std::string> home = OsEnvGet("HOME");
    if (host.empty() || marker.empty() || !home)
        return false;
    return COsFile::Exists((*home + "/" + marker).c_str()) && Resolves(host);
}

// Only an echo reply to this process's request of this call counts as the answer.
bool IsOurEchoReply(const unsigned char* packet, size_t length, uint16_t identifier,
                    const std::vector<uint16_t>& sequences)
{
    if (length < sizeof(iphdr))
        return false;
    const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (header < sizeof(iphdr) || length < header + 8)
        return false;
    const unsigned char* const icmp = packet + header;
    if (icmp[0] != ICMP_ECHOREPLY || icmp[1] != 0)
        return false;
    uint16_t id = 0;
    uint16_t sequence = 0;
    std::memcpy(&id, icmp + 4, 2);
    std::memcpy(&sequence, icmp + 6, 2);
    if (id != identifier)
        return false;
    // Other threads of the process ping with the same identifier and take sequence numbers in between.
    for (const uint16_t sent : sequences) {
        if (sent == sequence)
            return true;
    }
    return false;
}

bool ResolveEchoTarget(const char* name, sockaddr_in& target)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* resolved = nullptr;
    if (name == nullptr || getaddrinfo(name, nullptr, &hints, &resolved) != 0 || resolved == nullptr) {
        OS_LOG_ERROR("gethostbyname failed...");
        return false;
    }
    target = *reinterpret_cast<const sockaddr_in*>(resolved->ai_addr);
    freeaddrinfo(resolved);
    return true;
}

// A raw ICMP socket that does not block; closed when a step of its set-up fails.
OsFd OpenEchoSocket()
{
    OsFd fd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) {
        OS_LOG_ERROR("socket failed...");
        return fd;
    }
    const int ttl = 255;
    if (setsockopt(fd.Get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        OS_LOG_ERROR("setsockopt failed...");
        return OsFd();
    }
    const int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        OS_LOG_ERROR("fcntl failed...");
        return OsFd();
    }
    return fd;
}

void BuildEchoRequest(unsigned char (&request)[kEchoSize], uint16_t identifier, uint16_t sequence)
{
    const auto tick = static_cast<uint32_t>(COsTime::OsTimeGetPerformanceTick());
    request[0] = ICMP_ECHO;
    std::memcpy(request + 4, &identifier, 2);
    std::memcpy(request + 6, &sequence, 2);
    std::memcpy(request + 8, &tick, 4);
    for (size_t at = 12; at < kEchoSize; at += 4)
        std::memcpy(request + at, &kFill, 4);
    const uint16_t checksum = COsMem::ChecksumInternet(request, static_cast<int>(kEchoSize));
    std::memcpy(request + 2, &checksum, 2);
}

} // namespace

EOSSTS COsSocket::GetIPv4(const char* a_szName, char* a_szAddress, unsigned long a_ulSize, const char*)
{
    if (a_szName == nullptr || *a_szName == '\0' || a_szAddress == nullptr || a_ulSize == 0) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    std::memset(a_szAddress, 0, a_ulSize);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(a_szName, nullptr, &hints, &found) != 0 || found == nullptr)
        return OS_STS_FAIL;
    // A name with IPv6 addresses too may list one of those first: the first IPv4 address counts.
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof text);
        Bounded(a_szAddress, a_ulSize, text);
        break;
    }
    freeaddrinfo(found);
    return OS_STS_SUCCESS;
}

EOSSTS COsSocket::GetDnsName(const char* a_szAddress, char* a_szName, unsigned long a_ulSize)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    if (a_szAddress == nullptr || a_szName == nullptr || a_ulSize == 0 ||
        inet_pton(AF_INET, a_szAddress, &address.sin_addr) != 1) {
        OS_LOG_ERROR("getnameinfo failed...");
        return OS_STS_FAIL;
    }
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0,
                    NI_NUMERICSERV) != 0) {
        OS_LOG_ERROR("getnameinfo failed...");
        return OS_STS_FAIL;
    }
    Bounded(a_szName, a_ulSize, host);
    return OS_STS_SUCCESS;
}

EOSSTS COsSocket::Ping(const char* a_szName, int a_iAttempts, int a_iTimeout)
{
    if (!OsSocketInitializeStatic()) {
        OS_LOG_ERROR("OsSocketInitializeStatic failed...");
        return OS_STS_FAIL;
    }
    protoent protocol{};
    protoent* found = nullptr;
    char scratch[1024];
    if (getprotobyname_r("icmp", &protocol, scratch, sizeof scratch, &found) != 0 || found == nullptr) {
        OS_LOG_ERROR("getprotobyname failed...");
        return OS_STS_FAIL;
    }
    sockaddr_in target{};
    if (!ResolveEchoTarget(a_szName, target))
        return OS_STS_FAIL;
    const OsFd fd = OpenEchoSocket();
    if (!fd)
        return OS_STS_FAIL;
    const auto identifier = static_cast<uint16_t>(COsThread::GetProcessId() & 0xFFFF);
    std::vector<uint16_t> sequences;
    unsigned char reply[kReplySize];
    for (int attempt = 0; attempt < a_iAttempts; ++attempt) {
        unsigned char request[kEchoSize] = {};
        const uint16_t sequence = s_u16EchoSequence.fetch_add(1);
        sequences.push_back(sequence);
        BuildEchoRequest(request, identifier, sequence);
        if (sendto(fd.Get(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) <
            1) {
            OS_LOG_ERROR("sendto failed...");
            return OS_STS_FAIL;
        }
        const OsDeadline deadline(static_cast<uint32_t>(a_iTimeout < 0 ? 0 : a_iTimeout));
        do {
            const ssize_t got = recv(fd.Get(), reply, sizeof reply, 0);
            if (got > 0 && IsOurEchoReply(reply, static_cast<size_t>(got), identifier, sequences))
                return OS_STS_SUCCESS;
            if (got > 0)
                continue;
            // Wake on the next packet instead of sleeping a fixed step.
            pollfd entry{fd.Get(), POLLIN, 0};
            poll(&entry, 1, static_cast<int>(deadline.SliceMs(100)));
        } while (!deadline.Expired());
    }
    OS_LOG_ERROR("ping failed: <%s>", a_szName);
    return OS_STS_TIMEOUT;
}

bool COsSocket::CheckMacAddressPrefix(const char* a_szPrefix)
{
    if (a_szPrefix == nullptr)
        return false;
    const OsFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    ifconf list{};
    if (ioctl(fd.Get(), SIOCGIFCONF, &list) != 0 || list.ifc_len < 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(list.ifc_len) + 1024);
    list.ifc_len = static_cast<int>(buffer.size());
    list.ifc_buf = buffer.data();
    if (ioctl(fd.Get(), SIOCGIFCONF, &list) != 0)
        return false;
    const size_t count = static_cast<size_t>(list.ifc_len) / sizeof(ifreq);
    for (size_t index = 0; index < count; ++index) {
        ifreq request = list.ifc_req[index];
        if (ioctl(fd.Get(), SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_LOOPBACK) != 0)
            continue;
        if (ioctl(fd.Get(), SIOCGIFHWADDR, &request) != 0)
            continue;
        const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        char text[32];
        (void)std::snprintf(text, sizeof text, "%02x-%02x-%02x-%02x-%02x-%02x\n", mac[0], mac[1], mac[2], mac[3],
                            mac[4], mac[5]);
        if (strncasecmp(text, a_szPrefix, std::strlen(a_szPrefix)) == 0)
            return true;
    }
    return false;
}

bool COsSocket::IsVantrelCorvaneNetwork(bool a_blDeveloper)
{
    if (!a_blDeveloper && s_iMakerNetwork.load() >= 0)
        return s_iMakerNetwork.load() == 1;
    if (a_blDeveloper && s_iDeveloper.load() >= 0)
        return s_iDeveloper.load() == 1;
    OS_LOG_DEBUG("IVCN enter...");
    if (s_iMakerNetwork.load() < 0)
        s_iMakerNetwork = ComputeMakerNetwork() ? 1 : 0;
    if (!a_blDeveloper) {
        OS_LOG_DEBUG("IVCN exit...");
        return s_iMakerNetwork.load() == 1;
    }
    if (s_iMakerNetwork.load() == 0) {
        OS_LOG_DEBUG("IVCN exit...");
        return false;
    }
    s_iDeveloper = ComputeDeveloper() ? 1 : 0;
    OS_LOG_DEBUG("IVCN exit...");
    return s_iDeveloper.load() == 1;
}

EOSSOCKETTYPE COsSocket::GetPreferredSocketType()
{
    if (const int32_t stored = s_i32PreferredType.load(); stored != 0)
        return static_cast<EOSSOCKETTYPE>(stored);
    const char* const text = COsCfg::SysConstGetValue("SocketType", "1", nullptr);
    const std::string value = text != nullptr ? text : "1";
    if (value != "1")
        OS_LOG_DEBUG("switching socket type to...<%s>", value.c_str());
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    int32_t type = static_cast<int32_t>(number);
    if (end == value.c_str() || *end != '\0' || number < 1 || number > 8) {
        OS_LOG_ALWAYS("bad socket type, switching to TCP/IP...<%s>", value.c_str());
        type = OS_SOCKETTYPE_TCPIP;
    }
    s_i32PreferredType = type;
    return static_cast<EOSSOCKETTYPE>(type);
}

EOSSTS COsSocket::FirewallAddApplication(const char*, const char*, const char*, const char*, const char*, bool)
{
    return OS_STS_SUCCESS;
}

void SideLog(int a_iLevel, const char* a_szFile, int a_iLine, const char* a_szFormat, ...)
{
    OsSpinGuard guard(s_spinSideLog);
    const int saved = errno;
    if (a_iLevel <= 1 && saved == 0)
        return;
    if (s_szSideLogPath[0] == '\0') {
        const COsCfg* const cfg = g_poscfg;
        if (std::snprintf(s_szSideLogPath, sizeof s_szSideLogPath, "%ssocketsidelog.txt",
                          cfg != nullptr ? cfg->Get(1, OS_CFG_TAG_LOGDIRECTORY) : "") >=
            static_cast<int>(sizeof s_szSideLogPath)) {
            s_szSideLogPath[0] = '\0';
            errno = saved;
            return;
        }
    }
    const char* file = a_szFile != nullptr ? a_szFile : "";
    if (const char* const slash = std::strrchr(file, '/'))
        file = slash + 1;
    char text[1024];
    int length = std::snprintf(text, sizeof text, "%-20.20s %06d %08d ", file, a_iLine, saved);
    if (length < 0)
        length = 0;
    if (a_szFormat != nullptr && static_cast<size_t>(length) < sizeof text) {
        va_list arguments;
        va_start(arguments, a_szFormat);
        (void)std::vsnprintf(text + length, sizeof text - static_cast<size_t>(length), a_szFormat, arguments);
        va_end(arguments);
    }
    size_t total = std::strlen(text);
    if (total <= 1020) {
        std::memcpy(text + total, "\r\n", 3);
        total += 2;
    } else {
        OS_LOG_ERROR("buffer overflow...");
    }
    COsFile::WriteFile(s_szSideLogPath, text, true, false, -1, total, true);
    errno = saved;
}
