// The services arguments: the small XML text that tells a child process or a library loaded by this thread where
// its files live, how it logs and who started it, and the environment variables that carry it.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_cosxml.h"
#include "os_services.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr const char kArgumentsPrefix[] = "VTX_OSSERVICESARGUMENTS";
constexpr const char kArgumentsB64[] = "VTX_OSSERVICESARGUMENTSB64";
constexpr const char kArgumentsPlain[] = "VTX_OSSERVICESARGUMENTS";
constexpr const char kArgumentsUnicode[] = "VTX_OSSERVICESARGUMENTSUNICODE";
constexpr const char kArgumentsDisabled[] = "VTX_OSSERVICESARGUMENTSDISABLED";

OsSpinWord s_vpvArgumentsLock{0};
// Whether this thread holds the lock: code run while it is held (a library being loaded) may start a child too.
thread_local bool t_blArgumentsHeld = false;

std::string PerThreadName(const char* base)
{
    char name[128];
    (void)std::snprintf(name, sizeof name, "%s_%llx_%llx", base, static_cast<unsigned long long>(getpid()),
                        static_cast<unsigned long long>(gettid()));
    return name;
}

// A copy of a variable's value, or nothing when it is unset.
std::optional<std::string> Variable(const std::string& name)
{
    return OsEnvGet(name.c_str());
}

void Unset(const std::string& name)
{
    OsEnvUnset(name.c_str());
}

// Every variable whose name begins with the prefix; compared as written, or case-blind.
std::vector<std::string> VariablesWithPrefix(std::string_view prefix, bool anyCase)
{
    std::vector<std::string> names;
    const OsEnvScope environment;
    for (char** entry = environment.Entries(); entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        const bool match = anyCase ? oscfgtext::StartsNoCase(name, prefix) : name.starts_with(prefix);
        if (match)
            names.emplace_back(name);
    }
    return names;
}

void RemoveVariables(const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        Unset(name);
}

// The decoded text of a Base64 variable, or empty when it is unset or does not decode.
std::string DecodeVariable(const std::string& name)
{
    const std::optional<std::string> variable = Variable(name);
    if (!variable || variable->empty())
        return {};
    const char* const value = variable->c_str();
    const size_t length = variable->size();
    if (length > 0x3FFFFFFF)
        return {};
    std::string decoded(length / 4 * 3 + 4, '\0');
    int count = 0;
    if (COsMem::ConvertFromBase64(decoded.data(), static_cast<int>(decoded.size()), &count, value,
                                  static_cast<int>(length)) != OS_STS_SUCCESS ||
        count < 0)
        return {};
    decoded.resize(static_cast<size_t>(count));
    decoded.resize(std::strlen(decoded.c_str()));
    return decoded;
}

bool Qualifies(std::string_view text)
{
    return text.find("<arguments>") != std::string_view::npos && text.find("</arguments>") != std::string_view::npos;
}

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// Replaces one element's content of the held text, raw, within the text's buffer.
void ReplaceHeld(const char* element, const char* value)
{
    const std::string open = std::string("<") + element + ">";
    const std::string close = std::string("</") + element + ">";
    COsXml::ReplaceContent(COsCfgImpl::s_szOsServicesArguments, sizeof COsCfgImpl::s_szOsServicesArguments,
                           open.c_str(), close.c_str(), value, true);
}

void ReplaceLogCollectorElements(bool set)
{
    char port[32] = "0";
    char application[32] = "0";
    char collector[32] = "0";
    if (set) {
        (void)std::snprintf(port, sizeof port, "%d", COsCfgImpl::s_iLogcollctorPort);
        (void)std::snprintf(application, sizeof application, "%" PRId64, COsCfgImpl::s_processidtLogCollectorApp);
        (void)std::snprintf(collector, sizeof collector, "%" PRId64, COsCfgImpl::s_processidtLogCollectorLc);
    }
    ReplaceHeld("lcport", port);
    ReplaceHeld("lcpidapp", application);
    ReplaceHeld("lcpidlc", collector);
}

} // namespace

// --- reading, publishing, wiping ------------------------------------------------------------------------------------

void COsCfg::ServicesArgumentsGet(char* buffer, size_t size, bool wipe)
{
    if (buffer == nullptr || size == 0) {
        buffer = COsCfgImpl::s_szOsServicesArguments;
        size = sizeof COsCfgImpl::s_szOsServicesArguments;
    }
    buffer[0] = '\0';
    if (const std::optional<std::string> disabled = Variable(kArgumentsDisabled);
        disabled && disabled->starts_with('1')) {
        RemoveVariables(VariablesWithPrefix(kArgumentsPrefix, false));
        oscfgtext::CopyCut(COsCfgImpl::s_szOsServicesArgumentsName, kArgumentsB64);
        return;
    }
    // A wiping read takes the text first: removing the variables before reading would leave nothing to inherit.
    struct WipeAfter
    {
        bool wipe;
        ~WipeAfter()
        {
            if (wipe)
                RemoveVariables(VariablesWithPrefix(kArgumentsPrefix, false));
        }
    } const wipeAfter{wipe};
    const std::string candidates[] = {PerThreadName(kArgumentsB64), kArgumentsB64, PerThreadName(kArgumentsUnicode)};
    for (size_t i = 0; i < 3; ++i) {
        std::string text;
        if (i < 2) {
            text = DecodeVariable(candidates[i]);
        } else if (const std::optional<std::string> plain = Variable(candidates[i]); plain) {
            text = *plain;
        }
        // The limit applies to the decoded text.
        if (!Qualifies(text) || text.size() > size - 1)
            continue;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        oscfgtext::CopyCut(COsCfgImpl::s_szOsServicesArgumentsName, candidates[i]);
        return;
    }
    oscfgtext::CopyCut(COsCfgImpl::s_szOsServicesArgumentsName, kArgumentsB64);
}

void COsCfg::ServicesArgumentsSetAndLock(bool set)
{
    if (!set) {
        t_blArgumentsHeld = false;
        COsSync::SpinUnlock(&s_vpvArgumentsLock);
        return;
    }
    COsSync::SpinLock(&s_vpvArgumentsLock);
    t_blArgumentsHeld = true;
    char* const text = COsCfgImpl::s_szOsServicesArguments;
    const std::string& model = OsCfgDrvlet().modelFolder;
    if (!model.empty() && std::strstr(text, "<logmodel>") == nullptr) {
        std::string patched = text;
        const size_t at = patched.find("</logpath>");
        if (at != std::string::npos) {
            patched.insert(at + std::strlen("</logpath>"), "\n\t<logmodel>" + model + "</logmodel>");
            oscfgtext::Copy(COsCfgImpl::s_szOsServicesArguments, patched);
        }
    }
    OS_LOG_DEBUG("VTX_OSSERVICESARGUMENTS set...<%s>", text);
    OS_LOG_DEBUG("VTX_OSSERVICESOVERRIDE set...<%s>", OsCfgDrvlet().overrideText.c_str());
    if (text[0] == '\0')
        return;
    const size_t length = std::strlen(text);
    const size_t encodedSize = 2 * length + 8;
    const std::unique_ptr<char[]> encoded(new (std::nothrow) char[encodedSize]);
    if (encoded == nullptr)
        return;
    int count = 0;
    if (COsMem::ConvertToBase64(encoded.get(), static_cast<int>(encodedSize), &count, text, static_cast<int>(length),
                                false) != OS_STS_SUCCESS ||
        count < 0 || static_cast<size_t>(count) >= encodedSize)
        return;
    encoded[static_cast<size_t>(count)] = '\0';
    SetEnv(PerThreadName(kArgumentsB64).c_str(), encoded.get());
    SetEnv(kArgumentsB64, encoded.get());
    SetEnv(kArgumentsPlain, text);
}

void COsCfg::ServicesArgumentsClear(int bits)
{
    if ((bits & 1) != 0)
        COsCfgImpl::s_szOsServicesArguments[0] = '\0';
    if ((bits & 2) != 0) {
        Unset(PerThreadName(kArgumentsPlain));
        Unset(PerThreadName(kArgumentsB64));
        Unset(PerThreadName(kArgumentsUnicode));
        if (IsTopmostApplication() || (bits & 4) != 0) {
            Unset(kArgumentsPlain);
            Unset(kArgumentsB64);
            Unset(kArgumentsUnicode);
        }
    }
    if ((bits & 8) != 0) {
        RemoveVariables(VariablesWithPrefix(kArgumentsPrefix, true));
        for (const char* name : {"WALRUS_LOGDEBUG", "WALRUS_LOGPATH", "VTX_APPPROTOCOL", "VTX_FIRMWARE",
                                 "VTX_UIRESOURCEFILE", "VTX_UISOCKETUNICODE", "UI_TIMEOUT"})
            Unset(name);
    }
    if ((bits & 16) != 0) {
        COsCfgImpl::s_iLogcollctorPort = 0;
        COsCfgImpl::s_processidtLogCollectorApp = 0;
        COsCfgImpl::s_processidtLogCollectorLc = 0;
        if (COsCfgImpl::s_szOsServicesArguments[0] != '\0')
            ReplaceLogCollectorElements(false);
    }
}

void COsCfg::GetLogCollectorSettings(int32_t* port, int64_t* applicationPid, int64_t* collectorPid)
{
    if (port != nullptr)
        *port = COsCfgImpl::s_iLogcollctorPort;
    if (applicationPid != nullptr)
        *applicationPid = COsCfgImpl::s_processidtLogCollectorApp;
    if (collectorPid != nullptr)
        *collectorPid = COsCfgImpl::s_processidtLogCollectorLc;
}

void COsCfg::SetLogCollectorSettings(int32_t port, int64_t collectorPid)
{
    COsCfgImpl::s_iLogcollctorPort = port;
    COsCfgImpl::s_processidtLogCollectorLc = collectorPid;
    COsCfgImpl::s_processidtLogCollectorApp = static_cast<int64_t>(getpid());
}

// --- building
// ---------------------------------------------------------------------------------------------------------

namespace {

void AdoptArguments(const char* argumentsXml, const char* logPath, const char* logModel, const char* level)
{
    oscfgtext::CopyCut(COsCfgImpl::s_szOsServicesArguments, argumentsXml);
    const std::string_view text = COsCfgImpl::s_szOsServicesArguments;
    if (text.empty())
        return;
    COsCfgImpl* const impl = COsCfg::StoreImpl();
    const std::string file(oscfgtext::UnwrapSetting(OsXmlElementView(text, "logfile")));
    if (logPath != nullptr && impl != nullptr) {
        std::lock_guard guard(COsCfgImpl::FoldersLock());
        oscfgtext::CopyCut(impl->m_oscfgfolders.m_szLogDirectory, file);
    }
    const std::string model(oscfgtext::UnwrapSetting(OsXmlElementView(text, "logmodel")));
    if (logModel != nullptr && impl != nullptr)
        oscfgtext::CopyCut(impl->m_oscfgfolders.m_szModelDirectory, model);
    const std::string levelText(oscfgtext::UnwrapSetting(OsXmlElementView(text, "loglevel")));
    if (level != nullptr && g_poslog != nullptr)
        g_poslog->SetDebugLevel(static_cast<uint32_t>(oscfgtext::ToNumber(levelText)));
}

void ApplyToRunningProcess(COsCfgImpl* impl, const char* logPath, const char* logModel, const char* level)
{
    // Only a running services layer is changed: before start-up the level goes into the text alone.
    if (impl == nullptr)
        return;
    OsCfgFolders& folders = impl->m_oscfgfolders;
    if (logPath != nullptr && logPath != folders.m_szLogDirectory) {
        std::lock_guard guard(COsCfgImpl::FoldersLock());
        oscfgtext::CopyCut(folders.m_szLogDirectory, logPath);
    }
    if (logModel != nullptr && logModel != folders.m_szModelDirectory)
        oscfgtext::CopyCut(folders.m_szModelDirectory, logModel);
    if (level != nullptr && g_poslog != nullptr)
        g_poslog->SetDebugLevel(static_cast<uint32_t>(oscfgtext::ToNumber(level)));
}

std::string ApplicationOf(const COsCfgImpl* impl, const char* applicationPath, const OsCfgDrvletFacts& drvlet)
{
    if (applicationPath != nullptr && applicationPath[0] != '\0')
        return applicationPath;
    if (impl != nullptr)
        return impl->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION);
    return drvlet.application;
}

// The folders that children inherit: the store's own once it exists, else those given.
struct ArgumentFolders
{
    std::string root;
    std::string legacy;
    std::string user;
    std::string log;
    std::string model;
};

ArgumentFolders FoldersOf(const COsCfgImpl* impl, const char* logPath, const char* logModel, const char* rootPath,
                          const char* legacyRootPath, bool firstForm)
{
    const std::string_view writeableRoot = COsCfgImpl::s_szWriteableRootPath;
    const auto orRoot = [&](const char* given) {
        return given != nullptr ? std::string(given) : std::string(writeableRoot);
    };
    ArgumentFolders folders;
    folders.log = logPath != nullptr ? logPath : "";
    folders.model = logModel != nullptr ? logModel : "";
    if (impl != nullptr) {
        folders.root = impl->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATH);
        folders.legacy = impl->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATHLEGACY);
        folders.user = impl->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATHUSER);
        folders.log = impl->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY);
        folders.model = impl->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY);
    } else if (firstForm) {
        folders.root = folders.user = orRoot(rootPath);
        folders.legacy = orRoot(legacyRootPath);
    } else {
        folders.root = rootPath != nullptr ? rootPath : "";
        folders.user = folders.legacy = orRoot(rootPath);
    }
    return folders;
}

} // namespace

void OsServicesSetArguments(const char* logPath, const char* logModel, const char* level, const char* argumentsXml,
                            const char* rootPath, const char* legacyRootPath, const char* applicationPath,
                            bool fromInterfaceOpen, bool forceSetAccess)
{
    if (g_szOsXml != nullptr && std::strstr(g_szOsXml, "<inherit>false</inherit>") != nullptr)
        return;
    if (argumentsXml != nullptr) {
        AdoptArguments(argumentsXml, logPath, logModel, level);
        return;
    }
    COsCfgImpl* const impl = COsCfg::StoreImpl();
    ApplyToRunningProcess(impl, logPath, logModel, level);

    long long levelValue = 0;
    if (g_poslog != nullptr)
        levelValue = g_poslog->GetDebugLevel();
    else if (level != nullptr)
        levelValue = oscfgtext::ToNumber(level);
    const OsCfgDrvletFacts& drvlet = OsCfgDrvlet();
    const std::string application = ApplicationOf(impl, applicationPath, drvlet);
    const bool firstForm = logModel != nullptr && logModel[0] != '\0';
    const ArgumentFolders folders = FoldersOf(impl, logPath, logModel, rootPath, legacyRootPath, firstForm);

    std::string text = "<arguments>\n";
    const auto line = [&](const std::string& content) { text.append("\t").append(content).append("\n"); };
    line("<rootpath><![CDATA[" + folders.root + "]]></rootpath>");
    line("<legacyrootpath><![CDATA[" + folders.legacy + "]]></legacyrootpath>");
    line("<userrootpath><![CDATA[" + folders.user + "]]></userrootpath>");
    line("<logpath><![CDATA[" + folders.log + "]]></logpath>");
    if (firstForm)
        line("<logmodel>" + folders.model + "</logmodel>");
    line("<loglevel>" + std::to_string(levelValue) + "</loglevel>");
    line(std::string("<callersuniquename>") + COsCfgImpl::s_szUniqueName + "</callersuniquename>");
    line("<overridefoldername>" + drvlet.overrideFolderName + "</overridefoldername>");
    line(std::string("<frominterfaceopen>") + BoolText(fromInterfaceOpen) + "</frominterfaceopen>");
    line(std::string("<forcesetaccess>") + BoolText(forceSetAccess) + "</forcesetaccess>");
    line("<app><![CDATA[" + application + "]]></app>");
    line("<drvletidentity>" + drvlet.identity + "</drvletidentity>");
    line("<lcport>" + std::to_string(COsCfgImpl::s_iLogcollctorPort) + "</lcport>");
    line("<lcpidapp>" + std::to_string(COsCfgImpl::s_processidtLogCollectorApp) + "</lcpidapp>");
    line("<lcpidlc>" + std::to_string(COsCfgImpl::s_processidtLogCollectorLc) + "</lcpidlc>");
    text.append("</arguments>");
    oscfgtext::CopyCut(COsCfgImpl::s_szOsServicesArguments, text);
}

void OsServicesSetLogCollectorArguments(bool set)
{
    if (COsCfgImpl::s_szOsServicesArguments[0] == '\0')
        return;
    ReplaceLogCollectorElements(set);
}

bool OsCfgArgumentsLockTake()
{
    if (t_blArgumentsHeld)
        return false;
    COsSync::SpinLock(&s_vpvArgumentsLock);
    t_blArgumentsHeld = true;
    return true;
}

bool OsCfgArgumentsLockHeld()
{
    return t_blArgumentsHeld;
}

void OsCfgArgumentsLockGive()
{
    t_blArgumentsHeld = false;
    COsSync::SpinUnlock(&s_vpvArgumentsLock);
}
