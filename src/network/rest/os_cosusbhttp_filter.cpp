// Priming a model's filter file for the scanner service: the USB devices of its device configuration, followed
// by the network devices an application configured earlier.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/os_cosfilter.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosxml.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr size_t kFilterSize = 262144;
constexpr int kFilterLockMs = 5000;
constexpr const char* kSetupTask = "<task bytes='00000000000000000316' id='00000000000000000001' "
                                   "reply='00000000000000000000'>\n\t<interfaceopen>\n\t\t<callername>setup</"
                                   "callername>\n\t\t<logging>on</logging>\n\t\t<logginglevel>1</logginglevel>\n\t</"
                                   "interfaceopen>\n</task>";

const char* Shown(const char* text)
{
    return text != nullptr ? text : "(null)";
}

// The device elements of a list text, from "<device>" to "</device>" inclusive, in order.
std::vector<std::string_view> DeviceElements(std::string_view text)
{
    constexpr std::string_view kOpen = "<device>";
    constexpr std::string_view kClose = "</device>";
    std::vector<std::string_view> elements;
    for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at)) {
        const size_t end = text.find(kClose, at + kOpen.size());
        if (end == std::string_view::npos)
            break;
        elements.push_back(text.substr(at, end + kClose.size() - at));
        at = end + kClose.size();
    }
    return elements;
}

bool IsUsb(std::string_view element)
{
    return element.find("<usb>") != std::string_view::npos;
}

std::string WithoutCdataMarkers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 9, "<![CDATA[") == 0) {
            at += 9;
        } else if (text.compare(at, 3, "]]>") == 0) {
            at += 3;
        } else {
            out += text[at];
            ++at;
        }
    }
    return out;
}

// The current model's device list text, or empty when there is no configuration.
std::string DeviceList(const char* deviceConfig)
{
    std::string config;
    if (deviceConfig != nullptr && deviceConfig[0] != '\0') {
        config = deviceConfig;
    } else {
        char* const own = COsUsb::DeviceConfig(nullptr, false);
        if (own != nullptr)
            config = own;
        OS_MEM_FREE(own);
    }
    if (config.empty())
        return "";
    const size_t open = config.find("<devicelist>");
    const size_t close = open == std::string::npos ? std::string::npos : config.find("</devicelist>", open);
    if (close == std::string::npos)
        return " "; // a configuration without a device list primes an empty filter
    return config.substr(open + 12, close - open - 12);
}

std::string FilterPathOf(const char* filterPath)
{
    if (filterPath != nullptr && filterPath[0] != '\0') {
        OS_LOG_DEBUG("COsUsbHttp::PrimeFilterFile: path arg...<%s>", filterPath);
        return filterPath;
    }
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_FILTER);
    OS_LOG_DEBUG("COsUsbHttp::PrimeFilterFile: path get...<%s>", path);
    return path;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool Prime(const char* filterPath, const char* deviceConfig)
{
    const std::string list = DeviceList(deviceConfig);
    if (list.empty()) {
        OS_LOG_ERROR("DeviceConfig failed...");
        return false;
    }
    std::string text = "<devicelist>";
    for (const std::string_view element : DeviceElements(list)) {
        if (IsUsb(element))
            text.append("\r\n\t").append(element);
    }
    OS_LOG_DEBUG("COsUsbHttp::PrimeFilterFile: filternew...<%s>", text.c_str());
    const std::string path = FilterPathOf(filterPath);
    char* old = nullptr;
    unsigned long oldLength = 0;
    const EOSSTS read = QesReadFile(path.c_str(), &old, true, 0, &oldLength, kFilterLockMs);
    std::string oldText = read == OS_STS_SUCCESS && old != nullptr ? std::string(old, oldLength) : std::string();
    OS_MEM_FREE(old);
    // Only a missing file may be rebuilt from nothing: a locked or unreadable one still holds the network
    // scanners an application configured.
    if (read != OS_STS_SUCCESS && read != OS_STS_FILE_NOTFOUND) {
        OS_LOG_ERROR("OsFileReadFile failed...%d <%s>", static_cast<int>(read), path.c_str());
        return false;
    }
    for (const std::string_view element : DeviceElements(oldText)) {
        if (!IsUsb(element))
            text.append("\r\n\t").append(element);
    }
    OS_LOG_DEBUG("COsUsbHttp::PrimeFilterFile: filterold...<%s>", COsString::StrRedactFilterFile(oldText.c_str()));
    text += "\r\n</devicelist>";
    OsMemBlock cleaned(std::max(kFilterSize, text.size() * 2 + 1), __FILE__, __LINE__);
    if (!cleaned) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return false;
    }
    const size_t cleanedSize = std::max(kFilterSize, text.size() * 2 + 1);
    std::memcpy(cleaned.Get<char>(), text.c_str(), text.size() + 1);
    FilterPnpListTagCleanup(cleaned.Get<char>(), static_cast<unsigned long>(cleanedSize), true);
    const std::string fresh = cleaned.Get<char>();
    OS_LOG_DEBUG("COsUsbHttp::PrimeFilterFile: filternew (updated)...<%s>",
                 COsString::StrRedactFilterFile(fresh.c_str()));
    if (!oldText.empty()) {
        std::string bare = WithoutCdataMarkers(oldText);
        OsMemBlock pretty(bare.size() * 2 + 16, __FILE__, __LINE__);
        if (pretty) {
            std::memcpy(pretty.Get<char>(), bare.c_str(), bare.size() + 1);
            COsXml::Prettify(pretty.Get<char>(), bare.size() * 2 + 16, pretty.Get<char>(),
                             static_cast<int32_t>(bare.size()), false, 0, true);
            bare = pretty.Get<char>();
        }
        if (EqualNoCase(bare, WithoutCdataMarkers(fresh)))
            return true;
    }
    OS_LOG_ALWAYS("COsUsbHttp::PrimeFilterFile: updating <%s>", path.c_str());
    if (QesWriteFile(path.c_str(), fresh.c_str(), true, false, kFilterLockMs) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileWriteFile failed...");
        return false;
    }
    return true;
}

} // namespace

bool COsUsbHttp::PrimeFilterFile(bool standalone, const char* filterPath, const char* deviceConfig)
{
    OS_LOG_DEBUG("COsUsbHttp::PrimeFilterFile(%d,%s,%s) enter...", standalone, Shown(filterPath), Shown(deviceConfig));
    if (standalone) {
        OsServicesProcessInterfaceOpen(kSetupTask, false);
        OsServicesStart(nullptr, false, nullptr);
    }
    const bool primed = Prime(filterPath, deviceConfig);
    if (standalone)
        OsServicesStop();
    return primed;
}
