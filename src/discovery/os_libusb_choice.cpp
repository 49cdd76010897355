// Which USB back end the connections of this process use.
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/os_cosusb_rules.h"
#include "discovery/os_libusb.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {

// A longer rule is cut here before it is matched, so its keys and value must lie within the first
// 1023 characters after the opening tag.
constexpr size_t kRuleLimit = 1023;
constexpr size_t kValueLimit = 15;

// True for anything stat can reach, a folder too; a link whose target is gone counts as missing.
bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0;
}

bool LibraryFileExists()
{
    char folder[1024] = "";
    // Without a configuration the folder stays empty and /usr/lib is taken.
    if (g_poscfg != nullptr)
        COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_USRLIB);
    const std::string base = folder[0] != '\0' ? folder : "/usr/lib";
    return Exists(base + "/libusb-1.0.so.0") || Exists(base + "/libusb-1.0.so");
}

std::string CfgText(uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const value = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, tag) : nullptr;
    return value != nullptr ? value : "";
}

bool EndsWith(const std::string& text, const char* tail)
{
    // The length test comes first, as size() - length would wrap for a shorter text. A text of 20
    // characters and a tail of 16 are compared from position 4.
    const size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

std::string CurrentDeviceConfig()
{
    char* const text = COsUsb::DeviceConfig(nullptr, false);
    if (text == nullptr)
        return {};
    // The text has to be copied before the buffer goes back to g_posmem.
    std::string config(text);
    if (COsMem* const mem = g_posmem)
        mem->Free(text, __FILE__, __LINE__);
    return config;
}

// The value of the first <uselibusb> rule whose keys all match; matched tells whether one did.
bool FirstMatchingRule(const std::string& config, bool& matched)
{
    static constexpr std::string_view kOpen = "<uselibusb>";
    static constexpr std::string_view kClose = "</uselibusb>";
    matched = false;
    // The bracket at the end of kOpen keeps the enclosing uselibusbs tag from being taken for a
    // rule.
    for (size_t at = config.find(kOpen); at != std::string::npos; at = config.find(kOpen, at + 1)) {
        const size_t start = at + kOpen.size();
        const size_t stop = config.find(kClose, start);
        if (stop == std::string::npos)
            break;
        const std::string rule = config.substr(start, std::min(kRuleLimit, stop - start));
        if (!OsUsbRuleMatches(rule, "UseLibusb"))
            continue;
        // The first match decides, even when its value is not true; later rules are not looked at.
        matched = true;
        const std::string value = OsXmlElement(rule, "value").substr(0, kValueLimit);
        return strcasecmp(value.c_str(), "true") == 0;
    }
    return false;
}

} // namespace

// The sources are asked in a fixed order and the first with an answer wins: library file,
// environment, configuration constant, application name, device rules. A missing library file
// overrules even the environment.
bool CLibusb::UseLibusb()
{
    if (!LibraryFileExists()) {
        OS_LOG_DEBUG("UseLibusb: <false> (no file)");
        return false;
    }
    char environment[64] = "";
    COsCfg::GetEnv("VTX_USELIBUSB", "", sizeof environment, environment, false);
    if (environment[0] != '\0') {
        // A number is expected: 1 gives true, 0 gives false, and so does a word such as "true",
        // since strtol finds no digits in it.
        const bool use = std::strtol(environment, nullptr, 10) != 0;
        OS_LOG_DEBUG("UseLibusb: <%s> (env)", use ? "true" : "false");
        return use;
    }
    const std::string forced = CfgText(OS_CFG_TAG_FORCEUSELIBUSB);
    if (!forced.empty()) {
        const bool use = std::strtol(forced.c_str(), nullptr, 10) != 0;
        OS_LOG_DEBUG("UseLibusb: <%s> (const)", use ? "true" : "false");
        return use;
    }
    if (EndsWith(CfgText(OS_CFG_TAG_APPLICATION), "qescannerservice")) {
        OS_LOG_DEBUG("UseLibusb: <true> (qescannerservice)");
        return true;
    }
    const std::string config = CurrentDeviceConfig();
    if (config.empty()) {
        OS_LOG_DEBUG("UseLibusb: <false> (no deviceconfig)");
        return false;
    }
    if (config.find("<uselibusbs>") == std::string::npos) {
        OS_LOG_DEBUG("UseLibusb: <false> (no uselibusb)");
        return false;
    }
    bool matched = false;
    const bool use = FirstMatchingRule(config, matched);
    if (!matched) {
        OS_LOG_DEBUG("UseLibusb: <false> (no match)");
        return false;
    }
    OS_LOG_DEBUG("UseLibusb: <%s> (matched)", use ? "true" : "false");
    return use;
}
