// The filter configuration's pairing of a network scanner: the pairing ids turned into addresses, each asked
// for its settings over HTTP, and the final bounce that sets the scanner's device list.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_filterset.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

// Addresses stops at this many usable hosts, so ids further along in the pairing text are not
// asked.
constexpr size_t kSlots = 8;
// Serves both as the buffer size for a resolved name and as the limit in IsHost, where 127
// characters is the longest text that passes.
constexpr size_t kSlotSize = 128;
// Added to the run's own delay for both list waits, so a delay of 0 still leaves a wait of 10000.
constexpr int32_t kExtraWait = 10000;
constexpr int kShortLock = 1000;
constexpr int kLongLock = 5000;
constexpr int kReplyLock = 10000;
// How a scanner's settings begin.
constexpr const char* kSettingsStart = "{\"SystemStatus\":";

// Decides whether a token goes to the resolver first. A token of digits and dots skips it, while
// c0a80101 holds letters and is looked up as a name before it is read as hexadecimal.
bool HasLetter(const std::string& a_token)
{
    // The cast matters: isalpha is undefined for a negative char, which a byte above 127 can be.
    for (const char c : a_token) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

// A pairing id written as eight or more hexadecimal digits, with the letters people mistake for digits.
bool HexAddress(const std::string& a_token, std::string& a_address)
{
    // A dot marks a name or a dotted address, and fewer than eight digits cannot spell out all
    // four bytes.
    if (a_token.find('.') != std::string::npos || a_token.size() <= 7)
        return false;
    // Lower case first, so that the replacements below also catch a capital O, L or I.
    std::string digits = OsMonitorLower(a_token);
    for (char& c : digits) {
        if (c == 'o')
            c = '0';
        else if (c == 'l' || c == 'i')
            c = '1';
        // Tested after the replacement, so c0a8010l becomes c0a80101 and passes, while a letter
        // such as g ends the attempt with a_address untouched.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    // More than eight digits pass only when the extra leading ones are zero: 00c0a80101 fits in 32
    // bits, 1c0a80101 does not. On overflow strtoull returns its largest value, which the same
    // test refuses.
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 16);
    if (value > 0xFFFFFFFFull)
        return false;
    // Sixteen bytes fit the longest result exactly: four numbers of three digits, three dots and
    // the terminator. For c0a80101 the numbers are 192, 168, 1 and 1.
    char dotted[16];
    (void)std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", unsigned(value >> 24) & 0xFF,
                        unsigned(value >> 16) & 0xFF, unsigned(value >> 8) & 0xFF, unsigned(value) & 0xFF);
    a_address = dotted;
    return true;
}

// Only a host (name, IPv4 or bracketed IPv6, with an optional port) may become the authority of a URL.
bool IsHost(const std::string& a_text)
{
    if (a_text.empty() || a_text.size() >= kSlotSize)
        return false;
    // The address is later joined into a URL as plain text, so a slash, question mark, hash or at
    // sign must not get through: it would move the boundary between the host and the rest.
    for (const char c : a_text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(".-_:[]", c) == nullptr)
            return false;
    }
    return true;
}

// Splits the text at spaces and turns each token into at most one host, trying the resolver, then
// the hexadecimal form, then the token as written. Order and duplicates are kept. The argument
// must not be null, because a std::string is built from it.
std::vector<std::string> Addresses(const char* a_szPairingIds)
{
    std::vector<std::string> slots;
    const std::string ids = a_szPairingIds;
    for (size_t pos = 0; pos < ids.size() && slots.size() < kSlots;) {
        // For the last token find returns npos, which min turns into the end of the text; pos then
        // lands past the end and the loop stops.
        const size_t end = std::min(ids.find(' ', pos), ids.size());
        const std::string token = ids.substr(pos, end - pos);
        pos = end + 1;
        // Two spaces in a row give an empty token, which takes no slot.
        if (token.empty())
            continue;
        std::string address;
        if (HasLetter(token)) {
            char found[kSlotSize] = {};
            // Success with an empty buffer counts as unresolved, so the token still gets its
            // chance as hexadecimal.
            if (COsSocket::GetIPv4(token.c_str(), found, sizeof found) == OS_STS_SUCCESS && found[0] != '\0')
                address = found;
            else
                OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: can't resolve a_szPairingId...<%s>",
                             COsString::StrRedactIpDns(token.c_str()));
        }
        // Eight plain digits are read as hexadecimal too: 10203040 gives the bytes 16, 32, 48 and
        // 64. HexAddress writes the address only when it returns true.
        if (address.empty() && !HexAddress(token, address))
            address = token;
        // A refused token is skipped without using a slot, and the remaining ids are still tried.
        if (!IsHost(address)) {
            OS_LOG_ERROR("event>>> COsMonitor::FilterSet: not an address...<%s>",
                         COsString::StrRedactIpDns(address.c_str()));
            continue;
        }
        slots.push_back(address);
    }
    return slots;
}

// One GET whose body is copied into a_body, which ends up empty when there is no reply. True needs
// both a successful request and a non-empty body; the HTTP code is only handed back for the
// caller's log.
bool Get(COsSocket& a_socket, const std::string& a_url, unsigned a_uTimeout, std::string& a_body, int& a_http,
         EOSSTS& a_status)
{
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: HttpRequest(GET,%s,%u)", COsString::StrRedactUrl(a_url.c_str()),
                 a_uTimeout);
    void* reply = nullptr;
    unsigned long length = 0;
    a_http = 0;
    a_status =
        a_socket.HttpRequest(a_url.c_str(), "GET", nullptr, 0, &reply, &length, a_uTimeout, nullptr, nullptr, &a_http);
    // The copy goes by the returned length, not by a terminator, and is made before the reply
    // buffer is freed.
    a_body.assign(reply != nullptr ? static_cast<const char*>(reply) : "", reply != nullptr ? length : 0);
    OS_MEM_FREE(reply);
    return a_status == OS_STS_SUCCESS && !a_body.empty();
}

// The settings of the scanner at an address; false when it did not answer as one.
bool Settings(const OsFilterSetRun& a_run, COsSocket& a_socket, const std::string& a_address, const char* a_szIds,
              std::string& a_body)
{
    // The time-out applies to each attempt, so at TLS level 1 an address that stays silent can use
    // it up twice.
    const unsigned timeout = unsigned(OsMonitorCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTFILTERSET, 10000));
    const char* const scheme = a_run.iTls != 0 ? "https" : "http";
    int http = 0;
    EOSSTS status = OS_STS_SUCCESS;
    if (Get(a_socket, std::string(scheme) + "://" + a_address + "/api/config/settings", timeout, a_body, http,
            status) &&
        a_body.find(kSettingsStart) != std::string::npos)
        return true;
    // Only level 1 tries again over plain HTTP: level 0 has just used it, and the other levels
    // stay with https.
    if (a_run.iTls == 1 && Get(a_socket, "http://" + a_address + "/api/config/settings", timeout, a_body, http, status))
        return true;
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: HttpRequest failed...<%d> <%d> <%s> <%s>", int(status), http,
                 COsString::StrRedactIpDns(a_address.c_str()), COsString::StrRedactIpDns(a_szIds));
    return false;
}

// One complete record with both a vendor and a product id is enough. A non-null array must hold
// OS_WEBAPI_SLOTS entries, since that many are read.
bool HasRecords(const OsUsbFind* a_pslots)
{
    if (a_pslots == nullptr)
        return false;
    for (size_t i = 0; i < OS_WEBAPI_SLOTS; ++i) {
        if (a_pslots[i].bComplete && a_pslots[i].lVid != 0 && a_pslots[i].lPid != 0)
            return true;
    }
    return false;
}

// Match ends the search, Next moves on to the following address, and Failed ends the whole pairing
// with OS_STS_FAIL. No answer gives Next; an answer that cannot be loaded gives Failed.
enum class Asked
{
    Match,
    Next,
    Failed,
};

// Fills the run's data, user mode and records from one address. The caller must have checked
// poswebapi, which is used here without a test. On Next the run can still hold what this address
// left behind, which OsFilterSetPairing clears if nothing matches.
Asked AskScanner(OsFilterSetRun& a_run, COsSocket& a_socket, const std::string& a_address, const char* a_szIds)
{
    COsWebApi& webapi = *a_run.state.lists.poswebapi;
    std::string body;
    if (!Settings(a_run, a_socket, a_address, a_szIds, body))
        return Asked::Next;
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: GET <%s> <%s>", COsString::StrRedactIpDns(a_address.c_str()),
                 body.c_str());
    if (!webapi.GetWebApiData(body.c_str(), &a_run.data, true)) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: Load failed...<%s>",
                     COsString::StrRedactIpDns(a_address.c_str()));
        return Asked::Failed;
    }
    // The status is asked for only when the settings brought no serial number; its answer is
    // loaded into the same data.
    if (a_run.data.szSerialNum[0] == '\0') {
        const unsigned timeout = unsigned(OsMonitorCfgNumber(OS_CFG_TAG_FORCEAPISCANNERSTATUSTIMEOUT, 30000));
        int http = 0;
        EOSSTS status = OS_STS_SUCCESS;
        // Plain HTTP at every TLS level: scanners may answer the status only there, and it carries no secret.
        if (!Get(a_socket, "http://" + a_address + "/api/scanner/status", timeout, body, http, status))
            return Asked::Next;
        if (!webapi.GetWebApiData(body.c_str(), &a_run.data, false)) {
            OS_LOG_ERROR("event>>> COsMonitor::FilterSet: Load failed...<%s>",
                         COsString::StrRedactIpDns(a_address.c_str()));
            return Asked::Failed;
        }
    }
    a_run.blSingle = strcasecmp(a_run.data.szUserMode, "SINGLE") == 0;
    // An earlier address may have left records that were no match; they are freed before the
    // pointer is replaced.
    OS_MEM_FREE(a_run.pslots);
    a_run.pslots =
        webapi.BuildOsUsbFindArray(&a_run.data, a_run.state.lists.posdevicelistDeviceConfig, a_address.c_str());
    return HasRecords(a_run.pslots) ? Asked::Match : Asked::Next;
}

} // namespace

// Empties the device list, looks for the first scanner that matches, then sets the new list.
// Finding no match is not an error: the final bounce then runs without a scanner's data.
EOSSTS OsFilterSetPairing(OsFilterSetRun& a_run, const char* a_szPairingIds)
{
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: bounce 1 of 2 (net)...");
    if (COsFile::Exists(a_run.inquiry.c_str()))
        COsFile::Delete(a_run.inquiry.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    if (const EOSSTS status = OsFilterSetWrite(a_run, OS_FILTERSET_EMPTY_LIST, kShortLock, false);
        status != OS_STS_SUCCESS)
        return status;
    // The list has to be seen empty first. Otherwise the final bounce, which waits for it to grow
    // past 50 bytes, could be satisfied by the old content.
    if (const EOSSTS status = OsFilterSetWaitList(a_run, true, a_run.i32Delay + kExtraWait); status != OS_STS_SUCCESS)
        return status;
    auto socket = OS_MAKE(COsSocket);
    // Both pointers are tested here because AskScanner relies on them; either one missing is
    // reported as low memory.
    if (socket == nullptr || a_run.state.lists.poswebapi == nullptr) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: OsMemNew failed...<%s>", "COsSocket");
        return OS_STS_LOWMEMORY;
    }
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: a_szPairingId...<%s>", COsString::StrRedactIpDns(a_szPairingIds));
    bool matched = false;
    for (const std::string& address : Addresses(a_szPairingIds)) {
        const Asked asked = AskScanner(a_run, *socket, address, a_szPairingIds);
        if (asked == Asked::Failed)
            return OS_STS_FAIL;
        if (asked == Asked::Next)
            continue;
        matched = true;
        if (COsFile::Exists(a_run.piStatus.c_str()))
            COsFile::Delete(a_run.piStatus.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        // The whole pairing text is stored, not just the address that matched. A failed write is
        // logged and the run goes on.
        if (QesWriteFile(a_run.pi.c_str(), a_szPairingIds, false, true, kLongLock) == OS_STS_SUCCESS)
            OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: pairingid write...<%s> <%s>", a_run.pi.c_str(),
                         COsString::StrRedactIpDns(a_szPairingIds));
        else
            OS_LOG_ERROR("event>>> COsMonitor::FilterSet: pairingid failed to write file...<%s> <%s>", a_run.pi.c_str(),
                         COsString::StrRedactIpDns(a_szPairingIds));
        OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: match found...<%s>", COsString::StrRedactIpDns(address.c_str()));
        break;
    }
    // Leftovers of addresses that did not match must not reach the final bounce, which takes a
    // non-null pslots as the sign that a scanner was found.
    if (!matched) {
        OS_MEM_FREE(a_run.pslots);
        a_run.pslots = nullptr;
        a_run.data = WebApiData{};
    }
    return OsFilterSetFinalBounce(a_run);
}

// Builds the device list from the run, writes it as the filter and waits for the service's list to
// fill. On success pszReply holds a heap text that passes to the caller.
EOSSTS OsFilterSetFinalBounce(OsFilterSetRun& a_run)
{
    COsWebApi* const webapi = a_run.state.lists.poswebapi;
    char* const list = webapi != nullptr
                           ? webapi->CreateDeviceList(a_run.pslots != nullptr ? &a_run.data : nullptr, a_run.pslots,
                                                      a_run.state.lists.posdevicelistDeviceConfig)
                           : nullptr;
    if (list == nullptr) {
        OS_LOG_ERROR("event>>> COsMonitor::FilterSet: CreateDeviceList failed...");
        return OS_STS_FAIL;
    }
    // Copied so that the list can be freed at once, leaving the early returns below nothing to
    // release.
    const std::string text = list;
    OS_MEM_FREE(list);
    OS_LOG_DEBUG("event>>> COsMonitor::FilterSet: bounce 2 of 2 (usb/net)...");
    if (const EOSSTS status = OsFilterSetWrite(a_run, text, kShortLock, false); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = OsFilterSetWaitList(a_run, false, a_run.i32Delay + kExtraWait); status != OS_STS_SUCCESS)
        return status;
    char* reply = nullptr;
    // An unreadable list does not fail the run: the caller gets an empty device list instead,
    // allocated on the heap so that the reply is owned the same way in both cases.
    if (QesReadFile(a_run.pnpList.c_str(), &reply, true, 0, nullptr, kReplyLock) != OS_STS_SUCCESS ||
        reply == nullptr) {
        OS_MEM_FREE(reply);
        reply = static_cast<char*>(OS_MEM_ALLOC(256));
        if (reply == nullptr)
            return OS_STS_LOWMEMORY;
        COsString::SStrCpy(reply, 256, "<devicelist>\n</devicelist>");
    }
    a_run.pszReply = reply;
    return OS_STS_SUCCESS;
}
