// The client's watcher of the shared pnp.list (role 3 without the new list): additions, removals and button
// events of the scanners that match the installed models, as callbacks to the application.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_owner.h"

namespace {

constexpr size_t kPollSize = 65536;
constexpr size_t kShortLimit = 16;
constexpr size_t kNumberLimit = 64;
constexpr size_t kSerialLimit = 256;
constexpr size_t kItemSize = 2048;

// The <device> entries of a <pnpchange> text, each whole (tags included).
std::vector<std::string> DeviceEntries(std::string_view a_text)
{
    std::vector<std::string> entries;
    static constexpr std::string_view kOpen = "<device>";
    static constexpr std::string_view kClose = "</device>";
    for (size_t pos = a_text.find(kOpen); pos != std::string_view::npos; pos = a_text.find(kOpen, pos)) {
        const size_t end = a_text.find(kClose, pos + kOpen.size());
        if (end == std::string_view::npos)
            break;
        entries.emplace_back(a_text.substr(pos, end + kClose.size() - pos));
        pos = end + kClose.size();
    }
    return entries;
}

EOSUSBWIRE WireOf(std::string_view a_entry)
{
    if (a_entry.find("<ether>") != std::string_view::npos)
        return OS_USBWIRE_ETHER;
    if (a_entry.find("<wifi>") != std::string_view::npos)
        return OS_USBWIRE_WIFI;
    if (a_entry.find("<staticip>") != std::string_view::npos)
        return OS_USBWIRE_STATICIP;
    return OS_USBWIRE_USB;
}

bool MatchesFilter(COsDeviceList& a_filters, std::string_view a_entry)
{
    auto key = std::make_unique<OsUsbFind>();
    key->eosusbwire = WireOf(a_entry);
    key->lVid = int32_t(std::strtol(OsMonitorElement(a_entry, "vid", kShortLimit).c_str(), nullptr, 16));
    key->lPid = int32_t(std::strtol(OsMonitorElement(a_entry, "pid", kShortLimit).c_str(), nullptr, 16));
    COsString::SStrCpy(key->szSerialNumber, sizeof key->szSerialNumber,
                       OsMonitorText(a_entry, "serialnumber", kSerialLimit).c_str());
    const bool found = a_filters.FindAndLock(__func__, __FILE__, __LINE__, key.get(), false, false) != nullptr;
    a_filters.LinkUnlock();
    return found;
}

// The content between the entry's own <device> and </device>.
std::string DeviceContent(const std::string& a_entry)
{
    static constexpr size_t kOpen = sizeof "<device>" - 1;
    static constexpr size_t kClose = sizeof "</device>" - 1;
    return a_entry.substr(kOpen, a_entry.size() - kOpen - kClose);
}

// Whether a button event predates this process by more than the window, and so is to be dropped.
bool TooOld(std::string_view a_entry)
{
    const uint64_t event = std::strtoull(OsMonitorElement(a_entry, "timestamp", kNumberLimit).c_str(), nullptr, 10);
    const int window = int(OsMonitorCfgNumber(OS_CFG_TAG_FORCEBUTTONTIMESTAMPWINDOW, 10));
    const uint64_t process = OsMonitorProcessStartTime();
    if (process <= event + uint64_t(window))
        return false;
    const uint64_t now = uint64_t(COsTime::GetTimeStamp());
    if (now >= process) {
        OS_LOG_DEBUG("event>>> We spotted an event older than our process, skipping it...curr=%llu process=%llu "
                     "event=%llu window=%d",
                     (unsigned long long)now, (unsigned long long)process, (unsigned long long)event, window);
        return true;
    }
    OS_LOG_DEBUG("event>>> We spotted an event older than our process, but the current time is less than our "
                 "process start time, so we're accepting the event...curr=%llu process=%llu event=%llu window=%d",
                 (unsigned long long)now, (unsigned long long)process, (unsigned long long)event, window);
    return false;
}

void StartButtonProgram(const OsMonitorState& a_state, const std::string& a_entry)
{
    if (!a_state.client.blButtonProgram ||
        OsMonitorLower(OsMonitorCfgText(OS_CFG_TAG_APPLICATION)).find("qescannerservice") == std::string::npos)
        return;
    COsMonitorCache* const cache = OsMonitorFindCache(a_state.posmonitorcachemgr, a_entry.c_str());
    if (cache == nullptr) {
        OS_LOG_DEBUG("usbpnp>>> device for button not found...");
        return;
    }
    char item[kItemSize] = {};
    OsNamer namer;
    if (!cache->ButtonFind(a_entry.c_str(), item, sizeof item, &namer) || item[0] == '\0') {
        OS_LOG_DEBUG("usbpnp>>> button not found...");
        return;
    }
    (void)COsMonitorCache::Spawn(item, 0, nullptr, namer);
}

std::string UserHead(const char* a_szEvent, const OsMonitorState& a_state)
{
    return std::string("<callback>\n\t<event>") + a_szEvent + "</event>\n\t<username><![CDATA[" +
           OsMonitorUserName(a_state.user) + "]]></username>";
}

} // namespace

namespace {

void HandleEntry(OsMonitorState& state, const std::string& a_entry)
{
    std::string pnp = OsMonitorElement(a_entry, "pnp", kShortLimit);
    const std::string device = "\n\t<device>\n\t\t" + DeviceContent(a_entry) + "</device>\n</callback>";
    if (pnp == "added") {
        OsMonitorDeliver(state, UserHead("connected", state) + device);
        if (a_entry.find("<events>") != std::string::npos)
            pnp = "events";
        COsMonitorCacheMgr* const mgr = state.posmonitorcachemgr;
        const OsMonitorUserTexts user = OsMonitorUserOf(state.user);
        if (mgr == nullptr ||
            mgr->New(true, false, a_entry.c_str(), user.strLoggedIn.c_str(), user.strSessionId.c_str(),
                     user.strUserName.c_str(), nullptr, nullptr) == nullptr) {
            OS_LOG_DEBUG("usbpnp>>> New failed, skipping this item...<%s>", a_entry.c_str());
            return;
        }
    } else if (pnp == "removed") {
        OsMonitorDeliver(state, UserHead("disconnected", state) + device);
        COsMonitorCache* cache = OsMonitorFindCache(state.posmonitorcachemgr, a_entry.c_str());
        if (cache != nullptr)
            state.posmonitorcachemgr->Delete(&cache);
        return;
    }
    if (pnp != "events" || TooOld(a_entry))
        return;
    const std::string button = OsMonitorElement(a_entry, "buttonnumber", kNumberLimit);
    OsMonitorDeliver(state, UserHead("button", state) + "\t<button>" + button + "</button>\n</callback>");
    StartButtonProgram(state, a_entry);
}

} // namespace

EOSSTS COsMonitor::MonitorPnpListRegistercallbackLaunchpad(void* a_pvFileMonitor)
{
    auto* const file = static_cast<COsFile*>(a_pvFileMonitor);
    if (file == nullptr)
        return OS_STS_SUCCESS;
    bool initial = false;
    void* arg = nullptr;
    if (file->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, &arg, nullptr) != OS_STS_SUCCESS ||
        arg == nullptr || initial)
        return OS_STS_SUCCESS;
    return static_cast<COsMonitor*>(arg)->MonitorPnpListRegistercallback(file);
}

EOSSTS COsMonitor::MonitorPnpListRegistercallback(COsFile*)
{
    OS_REQUIRE_IMPL(m_pstate, OS_STS_FAIL);
    OsMonitorState& state = *m_pstate;
    if (state.client.posusbpnplist == nullptr || state.lists.posdevicelistFilter == nullptr)
        return OS_STS_FAIL;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPollSize]);
    if (buffer == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    buffer[0] = '\0';
    if (const EOSSTS status = state.client.posusbpnplist->Poll(buffer.get(), kPollSize - 1, true, false);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Poll failed...%d", int(status));
        return OS_STS_FAIL;
    }
    for (const std::string& entry : DeviceEntries(buffer.get())) {
        if (!MatchesFilter(*state.lists.posdevicelistFilter, entry))
            continue;
        HandleEntry(state, entry);
    }
    return OS_STS_SUCCESS;
}
