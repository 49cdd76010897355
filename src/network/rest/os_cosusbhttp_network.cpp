// The network route: the base URL, the registration and the long poll, one poll after another, until monitoring
// ends.
#include <algorithm>
#include <cstring>
#include <string>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_coslnk.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr int kHttpOk = 200;
constexpr int kHttpForbidden = 403;
constexpr int kHttpRequestTimeout = 408;
constexpr int kHttpMethodFailure = 420;
constexpr uint32_t kToolRunningWaitMs = 5000;
// A scanner that keeps failing the poll is asked again at once the first time, then ever more slowly.
constexpr uint32_t kPollBackoffFirstMs = 100;
constexpr uint32_t kPollBackoffMaxMs = 5000;

// A host name as a URL may carry it: anything else (a blank, '/', '@', ':') would change where the URL leads.
bool IsPlainHostName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string WithoutServiceType(std::string name)
{
    constexpr std::string_view kType = "_scanner._tcp.";
    for (size_t at = name.find(kType); at != std::string::npos; at = name.find(kType, at))
        name.erase(at, kType.size());
    return name;
}

uint32_t Milliseconds(uint32_t tag, long fallback)
{
    const long value = OsUsbHttpCfgNumber(tag, fallback);
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

OsUsbHttpNetworkTimeouts ReadTimeouts()
{
    return {Milliseconds(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTGETEVENT, 35000),
            Milliseconds(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTSETTLING, 2000),
            Milliseconds(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTWAITING, 5000),
            Milliseconds(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTPOSTCOOLDOWN, 30000),
            OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTLOGOUTSUPPORTED, 0) != 0};
}

// The long poll's answer, freed on every path.
struct ReplyText
{
    char* text;
    ~ReplyText() { OS_MEM_FREE(text); }
};

uint32_t HoldSeconds(uint32_t getEvent)
{
    return getEvent > 5000 ? (getEvent - 5000) / 1000 : 0;
}

} // namespace

std::string OsUsbHttpServerUrl(int tlsSecurityLevel, const OsUsbFind& device)
{
    const std::string ipv4(device.szIpv4, strnlen(device.szIpv4, sizeof device.szIpv4));
    const bool tlsRequired = tlsSecurityLevel == 2 || (tlsSecurityLevel != 0 && device.eossockettls == OS_SOCKETTLS_ON);
    if (tlsSecurityLevel == 0 || !tlsRequired)
        return OsUsbHttpFormat("http://%s", ipv4.c_str());
    // TLS required: the panel PIN travels in the registration, so never in the clear.
    if (device.szIpdns[0] != '\0')
        return OsUsbHttpFormat("https://%s",
                               std::string(device.szIpdns, strnlen(device.szIpdns, sizeof device.szIpdns)).c_str());
    if (device.szMdnsName[0] != '\0') {
        const std::string name =
            WithoutServiceType(std::string(device.szMdnsName, strnlen(device.szMdnsName, sizeof device.szMdnsName)));
        if (IsPlainHostName(name))
            return OsUsbHttpFormat("https://%s", name.c_str());
    }
    return OsUsbHttpFormat("https://%s", ipv4.c_str());
}

std::string OsUsbHttpLongPollUrl(const char* serverUrl, const char* pcid, uint32_t eventSeqNum, uint32_t holdSeconds)
{
    return OsUsbHttpFormat("%s/api/scanner/event?PCID=%s&EventSeqNum=%u&Timeout=%u&LP", serverUrl, pcid, eventSeqNum,
                           holdSeconds);
}

uint32_t OsUsbHttpPollBackoffMs(unsigned failures)
{
    if (failures < 2)
        return 0;
    const unsigned doublings = std::min(failures - 2, 6u);
    return std::min(kPollBackoffFirstMs << doublings, kPollBackoffMaxMs);
}

EOSSTS COsUsbHttpImpl::MonitorNetwork(COsThread* thread)
{
    OS_LOG_DEBUG("COsUsbHttp::MonitorNetwork...");
    OsUsbHttpCopy(network.serverUrl, sizeof network.serverUrl,
                  OsUsbHttpServerUrl(COsCfg::TlsSecurityLevel(), device).c_str());
    OS_LOG_DEBUG("event>>> server <%s>", COsString::StrRedactServer(network.serverUrl));
    const OsUsbHttpNetworkTimeouts timeouts = ReadTimeouts();
    char logoutPath[512] = {};
    if (timeouts.logoutSupported && COsCfg::GetPath(logoutPath, sizeof logoutPath,
                                                    OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_LOGOUT) != OS_STS_SUCCESS)
        logoutPath[0] = '\0';
    {
        std::lock_guard guard(objectLock);
        network.requestSocket = OS_NEW(COsSocket);
        network.deleteSocket = OS_NEW(COsSocket);
    }
    if (network.requestSocket == nullptr || network.deleteSocket == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        monitor.monitorState = OS_STS_FAIL;
        return OS_STS_FAIL;
    }
    UsbHttpTest();
    if (!ShouldStop(thread)) {
        GetApiConfigSettings(false);
        monitor.monitorState = OS_STS_SUCCESS;
        StartButtonsWatcher(false);
        thread->WaitForEvent(timeouts.settling, __FILE__, __LINE__);
        monitor.pushNeeded = true;
        PollLoop(thread, timeouts, logoutPath);
    } else {
        monitor.monitorState = OS_STS_SUCCESS;
    }
    DeleteApiScannerEvent(false, true, true, false);
    return OS_STS_OFFLINE;
}

// Registers when asked to, then keeps one long poll outstanding; returns when the route is to end.
void COsUsbHttpImpl::PollLoop(COsThread* thread, const OsUsbHttpNetworkTimeouts& timeouts, const char* logoutPath)
{
    bool logoutSeen = false;
    unsigned failures = 0; // polls answered with an error in a row
    while (!ShouldStop(thread)) {
        if (ReadyToPoll(thread, timeouts, logoutPath, logoutSeen) && !LongPollOnce(thread, timeouts, failures))
            break;
    }
}

// The steps before a poll: the logout file, a present user, and the registration when one is needed. false
// when the cycle waited instead and starts over.
bool COsUsbHttpImpl::ReadyToPoll(COsThread* thread, const OsUsbHttpNetworkTimeouts& timeouts, const char* logoutPath,
                                 bool& logoutSeen)
{
    auto wait = [thread](uint32_t ms) { thread->WaitForEvent(ms, __FILE__, __LINE__); };
    auto toolWait = [&timeouts]() { return COsUsb::IsInstallerRunning(1) ? kToolRunningWaitMs : timeouts.coolDown; };
    if (COsUsb::IsInstallerRunning(1)) {
        OS_LOG_DEBUG("event>>> installer is running...");
        monitor.pushNeeded = true;
    }
    if (logoutPath[0] != '\0') {
        if (COsFile::Exists(logoutPath)) {
            if (!logoutSeen)
                DeleteApiScannerEvent(false, true, true, false);
            logoutSeen = true;
            monitor.pushNeeded = true;
            wait(timeouts.coolDown);
            return false;
        }
        logoutSeen = false;
    }
    if (UserName().empty()) {
        monitor.pushNeeded = true;
        wait(timeouts.coolDown);
        return false;
    }
    if (!monitor.pushNeeded)
        return true;
    const uint32_t failureWait = toolWait();
    monitor.pushNeeded = false;
    if (DeleteApiScannerEvent(false, true, true, false) == OS_STS_NOTOWNER) {
        monitor.pushNeeded = true;
        wait(failureWait);
        return false;
    }
    if (PostApiScannerEvent(true, true) != OS_STS_SUCCESS) {
        monitor.pushNeeded = true;
        wait(toolWait());
        return false;
    }
    return true;
}

// One long poll and what its answer asks for; false ends the route.
bool COsUsbHttpImpl::LongPollOnce(COsThread* thread, const OsUsbHttpNetworkTimeouts& timeouts, unsigned& failures)
{
    const uint32_t hold = HoldSeconds(timeouts.getEvent);
    const std::string url = OsUsbHttpLongPollUrl(network.serverUrl, pcid, eventSeqNum.load(), hold);
    OS_LOG_DEBUG("event>>> req <GET> <%s> <%d>", COsString::StrRedactUrl(url.c_str()), static_cast<int>(hold * 1000));
    void* answer = nullptr;
    unsigned long length = 0;
    int status = 0;
    const EOSSTS result = network.requestSocket->HttpRequest(url.c_str(), "GET", nullptr, 0, &answer, &length,
                                                             timeouts.getEvent, nullptr, nullptr, &status);
    const ReplyText reply{static_cast<char*>(answer)};
    const char* const text = reply.text;
    if (ShouldStop(thread) || result == OS_STS_OFFLINE) {
        OS_LOG_DEBUG("event>>> rsp <cancel>");
        return false;
    }
    if (result == OS_STS_TIMEOUT) {
        OS_LOG_DEBUG("event>>> rsp <timeout>");
        failures = 0;
        return true;
    }
    if (result != OS_STS_SUCCESS || text == nullptr || length == 0) {
        OS_LOG_DEBUG("event>>> rsp <nodata> <%d> <%d>", static_cast<int>(result), static_cast<int>(length));
        if (monitor.stopping)
            return false;
        thread->WaitForEvent(timeouts.waiting, __FILE__, __LINE__);
        return true;
    }
    OS_LOG_DEBUG("event>>> rsp <%s>", text);
    if (status == kHttpOk) {
        failures = 0;
        UpdateEventSeqNum(text, 31, true);
        if (!QueueAdd(monitor.eventQueue, static_cast<uint32_t>(status), text, length, true))
            OS_LOG_ERROR("Add failed...<%s>", text);
        return true;
    }
    if (status == kHttpForbidden)
        return false;
    if (status != kHttpRequestTimeout && status != kHttpMethodFailure)
        monitor.pushNeeded = true; // the next cycle registers again
    if (const uint32_t pause = OsUsbHttpPollBackoffMs(++failures); pause != 0)
        thread->WaitForEvent(pause, __FILE__, __LINE__);
    return true;
}
