// The platform rules of the device configuration: whether a rule's keys all match this computer.
#include "discovery/os_cosusb_rules.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {

std::string Element(const std::string& text, const char* tag, size_t limit)
{
    return OsXmlElement(text, tag).substr(0, limit);
}

bool ContainsNoCase(const char* haystack, const std::string& needle)
{
    return haystack != nullptr && strcasestr(haystack, needle.c_str()) != nullptr;
}

} // namespace

bool OsUsbRuleMatches(const std::string& rule, const char* prefix)
{
    const std::string platform = Element(rule, "platform", 31);
    const std::string os = Element(rule, "os", 31);
    const std::string model = Element(rule, "modelstring", 63);
    const std::string bits = Element(rule, "bits", 15);
    const std::string vendor = Element(rule, "vendor", 63);
    if (!platform.empty()) {
        if (strcasecmp(platform.c_str(), "linux") != 0)
            return false;
        OS_LOG_DEBUG("%s: platform match...<%s>", prefix, platform.c_str());
    }
    if (!os.empty()) {
        if (!ContainsNoCase(COsCfg::InfoGetString(OS_CFGINFO_OS_NAMESTRING, 0, false), os))
            return false;
        OS_LOG_DEBUG("%s: os match...<%s>", prefix, os.c_str());
    }
    if (!model.empty()) {
        if (!ContainsNoCase(COsCfg::InfoGetString(OS_CFGINFO_CPU_MODELSTRING, 0, false), model))
            return false;
        OS_LOG_DEBUG("%s: modelstring match...<%s>", prefix, model.c_str());
    }
    if (!bits.empty()) {
        if (strcasecmp(bits.c_str(), "64") != 0)
            return false;
        OS_LOG_DEBUG("%s: bits match...<%s>", prefix, bits.c_str());
    }
    if (!vendor.empty()) {
        if (!ContainsNoCase(COsCfg::InfoGetString(OS_CFGINFO_CPU_VENDORSTRING, 0, false), vendor) &&
            !ContainsNoCase(COsCfg::InfoGetString(OS_CFGINFO_CPU_VENDORNAMESTRING, 0, false), vendor))
            return false;
        OS_LOG_DEBUG("%s: vendor match...<%s>", prefix, vendor.c_str());
    }
    return true;
}
