// Scanner host names to IPv4 addresses: literals, the scanners that discovery found, then a DNS A query.
#include "os_cosdnsresolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_loader.h"
#include "xml/os_cosxml_element.h"

// The presence monitor's mask of this process; the network-discovery bit lets found scanners answer first.
uint32_t s_u32ForceMonitorMask = 0;

namespace {

constexpr size_t kAnswerSize = 4096;
constexpr int kNetListLockMs = 10000;
// Limits how much of one device entry is searched; tags beyond it count as missing.
constexpr size_t kDeviceMax = 4095;
constexpr size_t kNameMax = 255;

// The content of the first <tag> in text, without a CDATA wrapper; empty when missing or longer than limit.
std::string ContentOf(std::string_view text, std::string_view tag, size_t limit)
{
    // Content that is too long is dropped, not cut, because a shortened name or address would be a
    // different one.
    const std::string_view content = OsXmlElementView(text, tag);
    return content.size() > limit ? std::string() : std::string(content);
}

void RemoveAll(std::string& text, std::string_view part)
{
    // The search resumes where the part was erased. The part must not be empty, or the loop would
    // never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    // DNS names ignore ASCII case, so Desk.local equals desk.local.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

void CopyOut(char* target, unsigned long size, const std::string& text)
{
    if (text.size() >= size)
        return;
    std::memcpy(target, text.c_str(), text.size() + 1);
}

// The address of a network scanner that discovery has already listed under this name.
bool FindInNetList(const char* name, char* address, unsigned long size)
{
    char path[512] = {};
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST) != OS_STS_SUCCESS)
        return false;
    char* text = nullptr;
    unsigned long length = 0;
    if (QesReadFile(path, &text, true, 0, &length, kNetListLockMs) != OS_STS_SUCCESS || text == nullptr)
        return false;
    // Copied into a string so that the buffer QesReadFile handed over can be freed here, before
    // any of the early exits below.
    const std::string list(text, length);
    if (g_posmem != nullptr)
        g_posmem->Free(text, __FILE__, __LINE__);
    if (list.empty())
        return false;
    const std::string wanted = name;
    std::string alternative;
    // A bare name is also tried in the mDNS domain: "desk" matches "desk.local" too, while a name
    // with a dot is compared only as it stands.
    if (wanted.find('.') == std::string::npos)
        alternative = (wanted + ".local").substr(0, kNameMax);
    for (size_t at = list.find("<device>"); at != std::string::npos; at = list.find("<device>", at)) {
        // Skips the 8 characters of the opening tag, which also moves the next search past this
        // entry.
        at += 8;
        const size_t end = list.find("</device>", at);
        // An entry without a closing tag runs to the end of the list, and is then cut to
        // kDeviceMax.
        std::string_view device = std::string_view(list).substr(at, end == std::string::npos ? list.npos : end - at);
        device = device.substr(0, kDeviceMax);
        // Entries with neither tag are not network scanners and have no address to offer.
        if (device.find("<ether>") == std::string_view::npos && device.find("<wifi>") == std::string_view::npos)
            continue;
        std::string mdns = ContentOf(device, "mdnsname", kNameMax);
        // Turns the instance name into a host-like one: "Desk._scanner._tcp.local" becomes
        // "Desk.local".
        RemoveAll(mdns, "._scanner._tcp");
        if (mdns.empty() || !(EqualNoCase(mdns, wanted) || (!alternative.empty() && EqualNoCase(mdns, alternative))))
            continue;
        // The first entry with a matching name ends the search, even if it has no usable address;
        // the result is then false and QueryA goes on to ask DNS.
        CopyOut(address, size, ContentOf(device, "ipv4", size));
        break;
    }
    return address[0] != '\0';
}

} // namespace

// Keeps the library together with the functions found in it, since the pointers are usable only
// while it is loaded. The decltype forms take the signatures from the system headers, so calls are
// type-checked.
struct COsDnsResolver::Table
{
    OsLibrary library;
    decltype(&res_query) pfnResQuery = nullptr;
    decltype(&ns_get16) pfnNsGet16 = nullptr;
    decltype(&ns_get32) pfnNsGet32 = nullptr;
    decltype(&ns_initparse) pfnNsInitParse = nullptr;
    decltype(&ns_name_uncompress) pfnNsNameUncompress = nullptr;
    decltype(&ns_parserr) pfnNsParserr = nullptr;
};

COsDnsResolver::COsDnsResolver(bool* a_pblLoaded)
{
    // Cleared first, so that each early return reports failure. It turns true once the library is
    // open, even if single functions are missing; users of a pointer therefore test it for null.
    if (a_pblLoaded != nullptr)
        *a_pblLoaded = false;
    m_ptable = new (std::nothrow) Table;
    if (m_ptable == nullptr)
        return;
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FOLDER_USRLIB);
    std::string library = std::string(path) + "/libresolv.so";
    if (!m_ptable->library.Open(library.c_str())) {
        // The plain .so name is often installed only with development packages; the versioned name
        // is the one present at run time.
        library += ".2";
        if (!m_ptable->library.Open(library.c_str())) {
            const char* const error = dlerror();
            OS_LOG_DEBUG("usbpnp>>> dlopen(resolv) failed...<%s> <%s>", library.c_str(), error != nullptr ? error : "");
            return;
        }
    }
    // Each entry point on its own: a missing one leaves only its wrapper without effect.
    Table& t = *m_ptable;
    t.library.Resolve({OsLibrary::Slot("res_query", t.pfnResQuery)});
    t.library.Resolve({OsLibrary::Slot("ns_get16", t.pfnNsGet16)});
    t.library.Resolve({OsLibrary::Slot("ns_get32", t.pfnNsGet32)});
    t.library.Resolve({OsLibrary::Slot("ns_initparse", t.pfnNsInitParse)});
    t.library.Resolve({OsLibrary::Slot("ns_name_uncompress", t.pfnNsNameUncompress)});
    t.library.Resolve({OsLibrary::Slot("ns_parserr", t.pfnNsParserr)});
    if (a_pblLoaded != nullptr)
        *a_pblLoaded = true;
}

COsDnsResolver::~COsDnsResolver()
{
    delete m_ptable;
    m_ptable = nullptr;
}

namespace {

// An answer in the buffer whose server refused the question or does not implement it.
bool IsRefusal(const unsigned char* a_pu8Answer)
{
    // Byte 2 of a DNS header holds the answer bit and the low half of byte 3 the result code:
    // bytes 0x81 0x85 are an answer with code 5, refused. A zeroed header has no answer bit and is
    // no refusal.
    const bool isAnswer = (a_pu8Answer[2] & 0x80) != 0;
    const int code = a_pu8Answer[3] & 0x0f;
    return isAnswer && (code == ns_r_refused || code == ns_r_notimpl);
}

} // namespace

// Tries the cheapest source first: the name itself as an address, then the file of found scanners,
// then DNS. The output is cleared at the start, so after a failure it is an empty string.
EOSSTS COsDnsResolver::QueryA(const char* a_szName, char* a_szAddress, unsigned long a_ulSize)
{
    if (a_szName == nullptr || a_szAddress == nullptr || a_ulSize == 0) {
        OS_LOG_ERROR("null argument...");
        return OS_STS_FAIL;
    }
    std::memset(a_szAddress, 0, a_ulSize);
    // A dotted address in canonical form is its own answer.
    in_addr literal{};
    char canonical[INET_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, a_szName, &literal) == 1 && inet_ntop(AF_INET, &literal, canonical, sizeof canonical) &&
        std::strcmp(canonical, a_szName) == 0) {
        CopyOut(a_szAddress, a_ulSize, a_szName);
        // A buffer too small for the address leaves it empty, which is reported as a failure.
        return a_szAddress[0] != '\0' ? OS_STS_SUCCESS : OS_STS_FAIL;
    }
    if ((s_u32ForceMonitorMask & OS_MONITORMASK_DNS) != 0 && FindInNetList(a_szName, a_szAddress, a_ulSize))
        return OS_STS_SUCCESS;
    if (m_ptable == nullptr || m_ptable->pfnResQuery == nullptr)
        return OS_STS_FAIL;
    const Table& t = *m_ptable;
    unsigned char* const answer = new (std::nothrow) unsigned char[kAnswerSize];
    if (answer == nullptr) {
        OS_LOG_ERROR("OsMemQuickAlloc failed...");
        return OS_STS_FAIL;
    }
    // Frees the answer on every return below.
    const std::unique_ptr<unsigned char[]> owner(answer);
    // The resolver leaves a refusing server's answer in the buffer, and nothing there after a time-out.
    std::memset(answer, 0, NS_HFIXEDSZ);
    int length = t.pfnResQuery(a_szName, ns_c_any, ns_t_a, answer, static_cast<int>(kAnswerSize));
    // Some servers (dnsmasq among them) refuse class ANY: ask for the Internet class then, and only then, since
    // after a time-out or a name that does not exist a second question only doubles the wait.
    if (length < 0 && IsRefusal(answer))
        length = t.pfnResQuery(a_szName, ns_c_in, ns_t_a, answer, static_cast<int>(kAnswerSize));
    if (length < 0) {
        OS_LOG_DEBUG("m_pfnresquery failed...<%s> %d", a_szName, length);
        return OS_STS_FAIL;
    }
    // Tested only now because the literal and the list need none of these functions.
    if (t.pfnNsInitParse == nullptr || t.pfnNsParserr == nullptr || t.pfnNsGet32 == nullptr)
        return OS_STS_FAIL;
    // A truncated answer reports its full length: parse no more than the buffer holds.
    const int parsed = length < static_cast<int>(kAnswerSize) ? length : static_cast<int>(kAnswerSize);
    ns_msg message{};
    if (t.pfnNsInitParse(answer, parsed, &message) != 0)
        return OS_STS_FAIL;
    const int count = ns_msg_count(message, ns_s_an);
    for (int index = 0; index < count; ++index) {
        ns_rr record{};
        // A record that cannot be parsed ends the loop, and the lookup then fails as if no address
        // had been there.
        if (t.pfnNsParserr(&message, ns_s_an, index, &record) != 0)
            break;
        // Answers may list CNAME records before the address; those are passed over. An IPv4
        // address has exactly 4 bytes of data.
        if (ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4)
            continue;
        in_addr address{};
        // The reader returns host byte order, while s_addr wants network order. Bytes 192, 168, 1,
        // 20 give 0xC0A80114 and the text 192.168.1.20.
        address.s_addr = htonl(static_cast<uint32_t>(t.pfnNsGet32(ns_rr_rdata(record))));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        // The first A record wins; further ones are not looked at.
        CopyOut(a_szAddress, a_ulSize, text);
        return a_szAddress[0] != '\0' ? OS_STS_SUCCESS : OS_STS_FAIL;
    }
    OS_LOG_ERROR("We didn't find an A-record...<%s> %d", a_szName, count);
    return OS_STS_FAIL;
}

// Builds a resolver for this one lookup, so the library is opened on each call; callers with many
// names do better to keep an object and use QueryA.
EOSSTS COsDnsResolver::DnsLookup(const char* a_szName, char* a_szAddress, unsigned long a_ulSize)
{
    if (a_szAddress != nullptr && a_ulSize != 0)
        std::memset(a_szAddress, 0, a_ulSize);
    if (a_szName == nullptr || *a_szName == '\0') {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    bool loaded = false;
    COsDnsResolver resolver(&loaded);
    if (loaded)
        return resolver.QueryA(a_szName, a_szAddress, a_ulSize);
    // Used only when the library could not be loaded, not when a query failed. Success is read
    // from the buffer, which was cleared above.
    COsSocket::GetIPv4(a_szName, a_szAddress, a_ulSize, nullptr);
    return a_szAddress != nullptr && a_ulSize != 0 && a_szAddress[0] != '\0' ? OS_STS_SUCCESS : OS_STS_FAIL;
}

unsigned int COsDnsResolver::NsGet16(const unsigned char* a_pu8)
{
    // A 0 may be the value read or mean that the function is missing; the two cannot be told
    // apart.
    return m_ptable != nullptr && m_ptable->pfnNsGet16 != nullptr ? m_ptable->pfnNsGet16(a_pu8) : 0;
}

unsigned long COsDnsResolver::NsGet32(const unsigned char* a_pu8)
{
    return m_ptable != nullptr && m_ptable->pfnNsGet32 != nullptr ? m_ptable->pfnNsGet32(a_pu8) : 0;
}

int COsDnsResolver::NsInitParse(const unsigned char* a_pu8Message, int a_iLength, __ns_msg* a_pnsmsg)
{
    // Returns -1 without the function, the same value ns_initparse gives for a malformed message,
    // so callers need one test.
    return m_ptable != nullptr && m_ptable->pfnNsInitParse != nullptr
               ? m_ptable->pfnNsInitParse(a_pu8Message, a_iLength, a_pnsmsg)
               : -1;
}

int COsDnsResolver::NsNameUncompress(const unsigned char* a_pu8Message, const unsigned char* a_pu8End,
                                     const unsigned char* a_pu8Source, char* a_szName, unsigned long a_ulSize)
{
    return m_ptable != nullptr && m_ptable->pfnNsNameUncompress != nullptr
               ? m_ptable->pfnNsNameUncompress(a_pu8Message, a_pu8End, a_pu8Source, a_szName, a_ulSize)
               : -1;
}

int COsDnsResolver::NsParserr(__ns_msg* a_pnsmsg, __ns_sect a_nssect, int a_iIndex, __ns_rr* a_pnsrr)
{
    return m_ptable != nullptr && m_ptable->pfnNsParserr != nullptr
               ? m_ptable->pfnNsParserr(a_pnsmsg, a_nssect, a_iIndex, a_pnsrr)
               : -1;
}

// Nothing to release here: library and function pointers belong to each object and go with its
// destructor.
void COsDnsResolver::COsDnsResolverCleanupStatic() {}
