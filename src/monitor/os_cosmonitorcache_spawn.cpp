// Starting the program that a button names, with the arguments its item lists.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/os_cosmonitorcache.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusbhttp.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_owner.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kItemText = 2048;
constexpr size_t kProgramText = 512;
constexpr size_t kMaxArguments = 16;
constexpr int kDefaultSpawnOptions = 0x209;
constexpr unsigned long kPidFailed = static_cast<unsigned long>(-2);

// The last accepted start of the process, in seconds; independent of the button-event debounce.
OsSpinWord s_debounceLock{0};
int64_t s_debounceLast = 0;

long DebounceSeconds()
{
    const char* const value =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME) : nullptr;
    return value != nullptr && value[0] != '\0' ? std::strtol(value, nullptr, 10) : 5;
}

// True when a start happened within the debounce time; otherwise this one is recorded.
bool Debounced()
{
    const int64_t now = COsTime::GetTimeStamp();
    OsSpinGuard guard(s_debounceLock);
    if (s_debounceLast != 0 && now < s_debounceLast + DebounceSeconds())
        return true;
    s_debounceLast = now;
    return false;
}

// The <argument> elements in order; false when one is badly formed.
bool CollectArguments(std::string_view item, std::vector<std::string>* arguments)
{
    constexpr std::string_view kOpen = "<argument>";
    constexpr std::string_view kClose = "</argument>";
    constexpr std::string_view kCdataOpen = "<![CDATA[";
    constexpr std::string_view kCdataClose = "]]>";
    size_t at = item.find(kOpen);
    while (at != std::string_view::npos && arguments->size() < kMaxArguments) {
        size_t start = at + kOpen.size();
        size_t end = 0;
        if (item.substr(start).starts_with(kCdataOpen)) {
            start += kCdataOpen.size();
            end = item.find(kCdataClose, start);
            if (end == std::string_view::npos)
                return false;
            arguments->emplace_back(item.substr(start, end - start));
            end = item.find(kClose, end + kCdataClose.size());
            if (end == std::string_view::npos)
                return false;
        } else {
            end = item.find(kClose, start);
            if (end == std::string_view::npos)
                return false;
            arguments->emplace_back(item.substr(start, end - start));
        }
        at = item.find(kOpen, end + kClose.size());
    }
    return true;
}

} // namespace

bool COsMonitorCache::Spawn(const char* item, int flags, COsUsbHttp* transport, const OsNamer& namer)
{
    if (Debounced()) {
        OS_LOG_DEBUG("usbpnp>>> debouncing...");
        return true;
    }
    const std::string_view whole = item != nullptr ? std::string_view(item) : std::string_view{};
    const std::string_view copy = whole.substr(0, kItemText - 1);
    std::string program = OsXmlElement(copy, "program");
    if (program.size() >= kProgramText)
        program.resize(kProgramText - 1);
    std::vector<std::string> arguments;
    if (!CollectArguments(copy, &arguments)) {
        OS_LOG_ERROR("Badly formed button data...<%s>", std::string(copy).c_str());
        return false;
    }
    COsThread* thread = OS_NEW(COsThread);
    if (thread == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed: %s", std::string(copy).c_str());
        return false;
    }
    const int options = flags == 0 ? kDefaultSpawnOptions : flags;
    const EOSSTS status =
        program.empty() ? OS_STS_FAIL : OsSpawnNamedProgram(*thread, options, namer, program, arguments);
    const bool started = status == OS_STS_SUCCESS;
    if (started) {
        if (transport != nullptr)
            transport->SetLinuxUsbSuspendButtonMonitoringPid(static_cast<unsigned long>(thread->SpawnGetProcessId()));
        OS_LOG_DEBUG("usbpnp>>> program started: <%s>", program.c_str());
    } else {
        OS_LOG_ERROR("usbpnp>>> Spawn failed: %s", std::string(copy).c_str());
        if (transport != nullptr)
            transport->SetLinuxUsbSuspendButtonMonitoringPid(kPidFailed);
    }
    OS_DELETE(thread);
    return started;
}
