// The legacy driver host's protocol: the task envelope and its framing, the button settings task, the host's
// argument, the check of who connected, and one exchange of a task and its reply.
#include <sys/socket.h>
#include <sys/types.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceeventlegacy.h"
#include "device/dev_cdevdeviceeventlegacy_block.h"
#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"

namespace {

constexpr char kStart[] = "<task bytes='@bbbbbbbbbbbbbbbbbbb' id='@iiiiiiiiiiiiiiiiiii' reply='00000000000000000000'>";
constexpr std::string_view kBytes = "@bbbbbbbbbbbbbbbbbbb";
constexpr std::string_view kId = "@iiiiiiiiiiiiiiiiiii";
constexpr std::string_view kEnd = "</task>";
constexpr size_t kHostArgument = 4096;
OsSpinWord s_pvpLock{0};

void ReplaceAll(std::string& a_szText, std::string_view a_svFrom, std::string_view a_svTo)
{
    for (size_t at = a_szText.find(a_svFrom); at != std::string::npos; at = a_szText.find(a_svFrom, at + a_svTo.size()))
        a_szText.replace(at, a_svFrom.size(), a_svTo);
}

// Every element of this name removed with its content and the line it stood on.
void RemoveElement(std::string& a_szText, const std::string& a_szName)
{
    const std::string open = "<" + a_szName + ">";
    const std::string close = "</" + a_szName + ">";
    for (size_t at = a_szText.find(open); at != std::string::npos; at = a_szText.find(open, at)) {
        const size_t end = a_szText.find(close, at);
        if (end == std::string::npos)
            return;
        size_t from = at;
        while (from > 0 && a_szText[from - 1] == '\t')
            --from;
        size_t to = end + close.size();
        if (to < a_szText.size() && a_szText[to] == '\n')
            ++to;
        a_szText.erase(from, to - from);
        at = from;
    }
}

// The owner's user id of the TCP endpoint at this address and port, from the kernel's socket tables.
bool TcpOwner(const sockaddr_storage& a_peer, uid_t& a_uid)
{
    char wanted[64] = "";
    const char* table = "/proc/net/tcp";
    if (a_peer.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(a_peer);
        (void)std::snprintf(wanted, sizeof wanted, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
    } else if (a_peer.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a_peer);
        uint32_t words[4];
        std::memcpy(words, &in6.sin6_addr, sizeof words);
        (void)std::snprintf(wanted, sizeof wanted, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                            ntohs(in6.sin6_port));
        table = "/proc/net/tcp6";
    } else {
        return false;
    }
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        char local[64] = "";
        char remote[64] = "";
        unsigned state = 0;
        unsigned long uid = 0;
        // sl local remote st tx:rx tr:when retrnsmt uid
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %*s %*s %*s %lu", local, remote, &state, &uid) == 4 &&
            std::strcmp(local, wanted) == 0) {
            a_uid = uid_t(uid);
            return true;
        }
    }
    return false;
}

} // namespace

std::string DevLegacyTask(std::string_view a_svCommand)
{
    return std::string(kStart) + std::string(a_svCommand) + "\n</task>";
}

bool DevLegacyFrame(std::string& a_szTask, unsigned long long a_ullId)
{
    const size_t bytes = a_szTask.find(kBytes);
    const size_t id = a_szTask.find(kId);
    if (bytes == std::string::npos || id == std::string::npos)
        return false;
    char number[24];
    (void)std::snprintf(number, sizeof number, "%020llu", static_cast<unsigned long long>(a_szTask.size()));
    a_szTask.replace(bytes, kBytes.size(), number);
    (void)std::snprintf(number, sizeof number, "%020llu", a_ullId);
    a_szTask.replace(id, kId.size(), number);
    return true;
}

std::string DevLegacyButtonTask(std::string_view a_svFile, const char* a_szLanguage)
{
    // Built as a string, so that the renaming, which first lengthens the text, never cuts it.
    std::string task = std::string(kStart) + "\n" + std::string(a_svFile) + "\n</task>";
    ReplaceAll(task, "<ocpbuttons>", "<setocpbuttons>");
    ReplaceAll(task, "</ocpbuttons>", "</setocpbuttons>");
    ReplaceAll(task, "<button>", "<ocpbuttonitem>");
    ReplaceAll(task, "</button>", "</ocpbuttonitem>");
    for (const char* name : {"buttonnumber", "owner", "program", "argument"})
        RemoveElement(task, name);
    ReplaceAll(task, "<setocpbuttons>\n",
               std::string("<setocpbuttons>\n\t\t<language>") + (a_szLanguage != nullptr ? a_szLanguage : "") +
                   "</language>\n");
    return task;
}

bool DevLegacyPeerIsOurs(int a_iFd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (a_iFd < 0 || getpeername(a_iFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_UNIX) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        return getsockopt(a_iFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
    }
    uid_t owner = 0;
    return TcpOwner(peer, owner) && owner == geteuid();
}

std::string DevLegacyHostArgument(const std::string& a_szLibrary, const char* a_szAddress, const char* a_szPort)
{
    char pid[32];
    (void)std::snprintf(pid, sizeof pid, "%llx", static_cast<unsigned long long>(getpid()));
    const std::string xml = "<args><dll><![CDATA[" + a_szLibrary +
                            "]]></dll><entry>DriverEntry</entry><addr><![CDATA[" + std::string(a_szAddress) +
                            "]]></addr><port>" + a_szPort + "</port><pid>" + pid + "</pid></args>";
    std::vector<char> encoded(kHostArgument - 7);
    int count = 0;
    if (COsMem::ConvertToBase64(encoded.data(), int(encoded.size()), &count, xml.data(), int(xml.size()), false) !=
            OS_STS_SUCCESS ||
        count <= 0 || size_t(count) >= encoded.size())
        return {};
    return "xmlb64:" + std::string(encoded.data(), size_t(count));
}

void CDevDeviceEventLegacy::SetChannelForTest(COsSocket* a_possocket)
{
    OS_REQUIRE_IMPL(m_pblock);
    m_pblock->possocket = a_possocket;
}

EOSSTS CDevDeviceEventLegacy::SendCommandReceiveReply(const char* a_szTask, char* a_szReply, size_t a_sizetReply)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (a_szReply == nullptr || a_sizetReply == 0)
        return OS_STS_BADARG;
    const OsSpinGuard guard(s_pvpLock);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    std::memset(a_szReply, 0, a_sizetReply);
    if (block.possocket == nullptr)
        return OS_STS_FAIL;
    if (block.blInterrupted.load())
        return OS_STS_CANCEL;
    std::string task = a_szTask;
    DevLegacyFrame(task, ++block.ullTaskCounter);
    // The driver host gets the PIN; the log does not.
    OS_LOG_DEBUG("<QES2DRV>%s</QES2DRV>", DevRedactForLog(task).c_str());
    size_t sent = 0;
    while (sent < task.size()) {
        unsigned long written = 0;
        if (const EOSSTS status =
                block.possocket->Write(reinterpret_cast<const unsigned char*>(task.data() + sent),
                                       static_cast<unsigned long>(task.size() - sent), &written, 5000, 0, false);
            status != OS_STS_SUCCESS || written == 0)
            return status != OS_STS_SUCCESS ? status : OS_STS_FAIL;
        sent += written;
    }
    const bool debugging = g_poslog != nullptr && g_poslog->GetDebugLevel() != 0;
    const OsDeadline deadline(debugging ? 600000u : 5000u);
    // A reply may come in pieces: read to its end, keep what fits, and drop the rest so the next one starts clean.
    std::string reply;
    std::vector<unsigned char> chunk(4096);
    EOSSTS status = OS_STS_SUCCESS;
    while (reply.find(kEnd) == std::string::npos) {
        const uint32_t left = deadline.RemainingMs();
        if (block.blInterrupted.load()) {
            status = OS_STS_CANCEL;
            break;
        }
        if (left == 0) {
            status = OS_STS_TIMEOUT;
            break;
        }
        unsigned long got = 0;
        status = block.possocket->ReadRaw(chunk.data(), static_cast<unsigned long>(chunk.size()), &got, left, 0, true);
        if (status != OS_STS_SUCCESS)
            break;
        if (got == 0) {
            status = OS_STS_FAIL;
            break;
        }
        reply.append(reinterpret_cast<const char*>(chunk.data()), got);
    }
    if (const size_t end = reply.find(kEnd); end != std::string::npos)
        reply.resize(end + kEnd.size());
    const size_t keep = std::min(reply.size(), a_sizetReply - 1);
    std::memcpy(a_szReply, reply.data(), keep);
    a_szReply[keep] = '\0';
    OS_LOG_DEBUG("<DRV2QES>%s</DRV2QES>", DevRedactForLog(a_szReply).c_str());
    return status;
}
