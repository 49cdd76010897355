// The force-probe level of a model and the choice of the service-list strategy built on it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/os_cosusbpnplist_impl.h"
#include "discovery/os_cosusbprobe_static.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {
constexpr int kForceProbeDefault = 3;
constexpr size_t kValueSize = 17; // 16 characters
constexpr size_t kFolderSize = 33;
constexpr size_t kPathSize = 512;

// Leading decimal digits (with an optional sign), 0 without any.
int Level(const char* text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

// The text names an ini file itself, or a model folder whose constant ini is meant.
void IniPath(const char* text, char* ini, size_t size)
{
    ini[0] = '\0';
    if (std::strlen(text) > 4 && COsString::StrEndsWith(text, ".ini", true)) {
        COsString::SStrCpy(ini, size, text);
        return;
    }
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return;
    char folder[kPathSize] = {};
    COsString::SStrCpy(folder, sizeof folder, cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH));
    if (folder[0] == '\0')
        return;
    COsFile::PathAppend(folder, sizeof folder, text);
    COsFile::PathAppend(folder, sizeof folder, "device");
    COsCfg::SetConstIniPath(ini, size, folder);
}
} // namespace

int GetForceProbe(const char* a_szText)
{
    char value[kValueSize] = {};
    if (COsCfg::GetEnv("VTX_FORCEPROBE", "", sizeof value, value, false) == OS_STS_SUCCESS && value[0] != '\0') {
        OS_LOG_DEBUG("usbpnp>>> force probe from VTX_FORCEPROBE...<%s>", value);
        return Level(value);
    }
    char ini[kPathSize] = {};
    COsCfg* const cfg = g_poscfg;
    if (cfg != nullptr && a_szText != nullptr && a_szText[0] != '\0') {
        IniPath(a_szText, ini, sizeof ini);
        value[0] = '\0';
        if (ini[0] != '\0' &&
            cfg->ProfileGet(ini, "dsidentity", "ForceProbe", value, sizeof value, true, false) == OS_STS_SUCCESS &&
            value[0] != '\0') {
            OS_LOG_DEBUG("usbpnp>>> force probe from const.ini...<%s> <%s>", value, ini);
            return Level(value);
        }
    }
    OS_LOG_DEBUG("usbpnp>>> force probe default...<%d>", kForceProbeDefault);
    return kForceProbeDefault;
}

bool UseNewPnpList(const char* a_szDeviceConfig)
{
    if (a_szDeviceConfig == nullptr || a_szDeviceConfig[0] == '\0')
        return true;
    char folder[kFolderSize] = {};
    COsString::SStrCpy(folder, sizeof folder, OsXmlElement(a_szDeviceConfig, "folder").c_str());
    if (GetForceProbe(folder) == 0)
        return false;
    return std::strstr(a_szDeviceConfig, "<usenewpnplist>true</usenewpnplist>") != nullptr;
}
