// Start-up and shutdown of the services layer: the defaults XML, the singletons, the arguments handed to children,
// and a count of starts so that nested users share one set of singletons.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_static.h"
#include "config/os_coscfg_text.h"
#include "config/os_cosresource_static.h"
#include "network/os_cossocket_static.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslocale.h"
#include "os_coslog.h"
#include "os_coslogcollector.h"
#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbenum.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_services.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_static.h"
#include "transport/os_cosusb_static.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr char kBuiltinOsXml[] = "<arguments>\n"
                                 "\t<uniquename>*</uniquename>\n"
                                 "\t<entity>utility</entity>\n"
                                 "\t<version>\n"
                                 "\t\t<major>17</major>\n"
                                 "\t\t<minor>11</minor>\n"
                                 "\t\t<patch>0</patch>\n"
                                 "\t\t<build>0</build>\n"
                                 "\t\t<year>2025</year>\n"
                                 "\t\t<month>8</month>\n"
                                 "\t\t<day>4</day>\n"
                                 "\t</version>\n"
                                 "</arguments>";

std::mutex s_servicesLock;
int s_iServicesStarts = 0;
OsCfgVersion s_oscfgversion;

using oscfgtext::View;

std::string JoinPath(std::string path, std::string_view part)
{
    if (part.empty())
        return path;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(part);
    return path;
}

std::string LastComponent(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ParentFolder(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

EOSCFGENTITY EntityFromText(std::string_view text)
{
    static constexpr std::pair<std::string_view, EOSCFGENTITY> entities[] = {
        {"application", OS_CFG_ENTITY_APPLICATION},
        {"driver", OS_CFG_ENTITY_DRIVER},
        {"utility", OS_CFG_ENTITY_UTILITY},
        {"apputility", OS_CFG_ENTITY_APPUTILITY},
        {"dll", OS_CFG_ENTITY_DLL},
    };
    for (const auto& [name, entity] : entities) {
        if (text == name)
            return entity;
    }
    return OS_CFG_ENTITY_NONE;
}

void ReadVersion(std::string_view xml, OsCfgVersion& version)
{
    version = {};
    if (xml.find("<version>") == std::string_view::npos) {
        for (char* field :
             {version.szMajor, version.szMinor, version.szPatch, version.szBuild, version.szDay, version.szMonth})
            oscfgtext::CopyCut(field, 16, "00");
        oscfgtext::CopyCut(version.szYear, "0000");
        return;
    }
    const auto number = [&](const char* name, char* field, bool year) {
        const std::string_view text = OsXmlElementView(xml, name);
        if (text.empty())
            return;
        const int value = static_cast<int>(oscfgtext::ToDecimal(text));
        if (year)
            (void)std::snprintf(field, 16, "%04d", value);
        else
            (void)std::snprintf(field, 16, "%02d", value);
    };
    number("major", version.szMajor, false);
    number("minor", version.szMinor, false);
    number("patch", version.szPatch, false);
    number("build", version.szBuild, false);
    number("day", version.szDay, false);
    number("month", version.szMonth, false);
    number("year", version.szYear, true);
}

// The unique name derived from this module's file: "vtx.ds" is "vtx".
std::string UniqueNameFromModule()
{
    char module[512] = {};
    COsCfg::GetPath(module, sizeof module, OS_PATH_READABLE_FILE_MODULEPATH);
    std::string name = oscfgtext::LowerCopy(LastComponent(module));
    if (const size_t wia = name.find("wia.dll", 1); wia != std::string::npos)
        name.erase(wia, 7);
    if (const size_t dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    return name;
}

bool IsFolder(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What the defaults XML and the inherited arguments decide before any singleton exists.
struct StartPlan
{
    EOSCFGENTITY entity = OS_CFG_ENTITY_NONE;
    std::string logFile;
    std::string logFilter;
    uint32_t level = 0;
    bool forceSetAccess = false;
};

// Utilities and apputilities log into the tree of the process that started them.
bool PlanUtilityLog(StartPlan& plan)
{
    const OsCfgDrvletFacts& drvlet = OsCfgDrvlet();
    std::string model = drvlet.realModelFolder;
    std::string logPath = plan.logFile;
    char* const arguments = COsCfgImpl::s_szOsServicesArguments;
    bool haveArguments = arguments[0] != '\0';
    if (!haveArguments) {
        if (!drvlet.blOverride) {
            COsCfgImpl* temporary = OS_NEW(COsCfgImpl, "isis", OS_CFG_ENTITY_UTILITY);
            // Its brand gives the writeable root its brand folder, as for an interfaceopen task.
            if (temporary != nullptr)
                temporary->GetBrand();
            char root[512] = {};
            char word[64] = {};
            const EOSSTS status = temporary != nullptr
                                      ? temporary->SetDirectories(root, sizeof root, word, sizeof word, nullptr, 0,
                                                                  nullptr, 0, nullptr, 0, nullptr, 0)
                                      : OS_STS_LOWMEMORY;
            OS_DELETE(temporary);
            if (status != OS_STS_SUCCESS) {
                OS_LOG_ERROR("SetDirectories failed...");
                return false;
            }
            logPath = root;
            model = word;
            haveArguments = arguments[0] != '\0';
        }
        if (!haveArguments) {
            logPath = JoinPath(JoinPath(JoinPath(logPath, model), "isis"), "log");
            OsServicesSetArguments(logPath.c_str(), model.c_str(), "0", nullptr, nullptr, nullptr, nullptr, false,
                                   false);
            COsCfg::ServicesArgumentsSetAndLock(true);
            COsCfg::ServicesArgumentsSetAndLock(false);
            haveArguments = arguments[0] != '\0';
        }
    }
    const std::string_view held = arguments;
    if (haveArguments) {
        if (logPath.empty())
            logPath = OsXmlElementView(held, "logpath");
        const std::string_view overrideFolder = OsXmlElementView(held, "overridefoldername");
        if (!drvlet.blOverride && !overrideFolder.empty())
            logPath = JoinPath(logPath, OsXmlElementView(held, "callersuniquename"));
    }
    const std::string unique = COsCfgImpl::s_szUniqueName;
    const std::string folder = JoinPath(logPath, unique);
    COsFile::Create(folder.c_str());
    std::string file = unique;
    if (!drvlet.realModelFolder.empty())
        file += "_" + drvlet.realModelFolder;
    plan.logFile = JoinPath(folder, file + ".log");
    if (haveArguments) {
        if (plan.level == 0)
            plan.level = static_cast<uint32_t>(oscfgtext::ToNumber(OsXmlElementView(held, "loglevel")));
        std::string_view root = OsXmlElementView(held, "rootpath");
        if (root == "(null)")
            root = {};
        oscfgtext::CopyCut(COsCfgImpl::s_szWriteableRootPath, root);
        oscfgtext::CopyCut(COsCfgImpl::s_szUniqueNameCaller, OsXmlElementView(held, "callersuniquename"));
    }
    return true;
}

void PublishOwnArguments(EOSCFGENTITY entity, bool forceSetAccess)
{
    COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr || COsCfg::StoreImpl() == nullptr)
        return;
    const auto tag = [&](uint32_t id) { return cfg->Get(OS_CFG_SECTION_DSIDENTITY, id); };
    switch (entity) {
    case OS_CFG_ENTITY_APPLICATION:
    case OS_CFG_ENTITY_DLL:
        OsServicesSetArguments(tag(OS_CFG_TAG_LOGDIRECTORY), "", tag(OS_CFG_TAG_DEBUG), nullptr,
                               tag(OS_CFG_TAG_ROOTPATH), tag(OS_CFG_TAG_ROOTPATHLEGACY), nullptr, false,
                               forceSetAccess);
        break;
    case OS_CFG_ENTITY_DRIVER:
        OsServicesSetArguments(tag(OS_CFG_TAG_LOGDIRECTORY), tag(OS_CFG_TAG_MODELDIRECTORYREAL), tag(OS_CFG_TAG_DEBUG),
                               nullptr, tag(OS_CFG_TAG_ROOTPATH), tag(OS_CFG_TAG_ROOTPATHLEGACY), nullptr, false,
                               forceSetAccess);
        break;
    case OS_CFG_ENTITY_UTILITY:
    case OS_CFG_ENTITY_APPUTILITY: {
        if (!COsCfgImpl::s_blNonOsWithoutConstIni)
            break;
        const std::string caller(OsXmlElementView(COsCfgImpl::s_szOsServicesArguments, "callersuniquename"));
        oscfgtext::CopyCut(COsCfgImpl::s_szUniqueName, caller);
        const std::string above = ParentFolder(tag(OS_CFG_TAG_LOGDIRECTORY));
        const std::string model = tag(OS_CFG_TAG_MODELDIRECTORYREAL);
        const std::string level = tag(OS_CFG_TAG_DEBUG);
        OsServicesSetArguments(above.c_str(), model.c_str(), level.c_str(), nullptr, tag(OS_CFG_TAG_ROOTPATH),
                               tag(OS_CFG_TAG_ROOTPATHLEGACY), nullptr, true, forceSetAccess);
        break;
    }
    default:
        break;
    }
}

void ResetForStart()
{
    COsCfgImpl::s_szUniqueName[0] = '\0';
    COsCfgImpl::s_szUniqueNameCaller[0] = '\0';
    s_oscfgversion = {};
    tzset();
    OsServicesProcessDrvlets(false);
    OsSocketOsServicesStart();
}

// The unique name, entity, log file, level, filter and version: from the drvlet environment when it has them,
// else from the defaults XML.
StartPlan ReadDefaults()
{
    uint32_t extraLevel = static_cast<uint32_t>(COsCfg::GetEnvLong("VTX_DEBUG", 0));
    if (COsLog::GetHopeless() == 99)
        extraLevel = 0;

    const std::string_view xml = View(g_szOsXml);
    const OsCfgDrvletFacts& drvlet = OsCfgDrvlet();
    const std::string unique =
        drvlet.blOverride ? drvlet.callerUniqueName : std::string(OsXmlElementView(xml, "uniquename").substr(0, 511));
    if (!unique.empty())
        oscfgtext::CopyCut(COsCfgImpl::s_szUniqueName, unique);

    StartPlan plan;
    plan.entity = EntityFromText(OsXmlElementView(xml, "entity"));
    if (COsCfgImpl::s_szUniqueName[0] == '*')
        oscfgtext::CopyCut(COsCfgImpl::s_szUniqueName, UniqueNameFromModule());
    plan.logFile = !drvlet.logPath.empty()
                       ? drvlet.logPath
                       : std::string(oscfgtext::UnwrapSetting(OsXmlElementView(xml, "logfile").substr(0, 511)));
    const std::string levelText =
        !drvlet.logLevel.empty() ? drvlet.logLevel : std::string(OsXmlElementView(xml, "loglevel"));
    plan.level = static_cast<uint32_t>(oscfgtext::ToNumber(levelText)) | extraLevel;
    plan.logFilter = oscfgtext::UnwrapSetting(OsXmlElementView(xml, "logfilter"));
    plan.forceSetAccess = OsXmlElementView(xml, "forcesetaccess") == "true";
    ReadVersion(xml, s_oscfgversion);
    return plan;
}

// Callers' arguments are no business of an application, driver or dll; a utility logs where its starter says.
bool PlanByEntity(StartPlan& plan)
{
    switch (plan.entity) {
    case OS_CFG_ENTITY_APPLICATION:
    case OS_CFG_ENTITY_DRIVER:
    case OS_CFG_ENTITY_DLL:
        COsCfgImpl::s_szOsServicesArguments[0] = '\0';
        return true;
    case OS_CFG_ENTITY_UTILITY:
    case OS_CFG_ENTITY_APPUTILITY:
        return PlanUtilityLog(plan);
    default:
        return true;
    }
}

COsCfg* CreateSingletons(const char* argumentsXml, const StartPlan& plan, OsLogHostCallback logCallback)
{
    g_posstring = OS_NEW(COsString);
    g_poslog = OS_NEW(COsLog, COsCfgImpl::s_szUniqueName, plan.logFile.c_str(), plan.level, plan.logFilter.c_str(),
                      logCallback);
    std::unique_lock published(COsCfgImpl::PublicationLock());
    COsCfg* const cfg = OS_NEW(COsCfg, COsCfgImpl::s_szUniqueName, plan.entity, argumentsXml, &s_oscfgversion,
                               plan.forceSetAccess, OsCfgDrvlet().application.c_str());
    g_poscfg = cfg;
    published.unlock();
    g_poslocale = OS_NEW(COsLocale);
    return cfg;
}

// A log level asked for at start turns the debug setting on; buttons need the configuration manager's program.
void AdjustSettings(COsCfg* cfg, const StartPlan& plan)
{
    if (cfg == nullptr || COsCfg::StoreImpl() == nullptr)
        return;
    if (std::strcmp(cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUG), "0") == 0 && plan.level != 0)
        cfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUG, "1", false);
    char manager[512] = {};
    if (COsCfg::GetPath(manager, sizeof manager, OS_PATH_READABLE_FILE_QECFGMGREXE) != OS_STS_SUCCESS ||
        !COsFile::Exists(manager))
        cfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSEQECFGMGRBUTTONS, "0", false);
}

void PublishArguments(COsCfg* cfg, const StartPlan& plan)
{
    if (cfg != nullptr && OsLogIsOn())
        cfg->Dump(nullptr);
    OS_LOG_DEBUG("%s before...<%s>", COsCfgImpl::s_szOsServicesArgumentsName, COsCfgImpl::s_szOsServicesArguments);
    PublishOwnArguments(plan.entity, plan.forceSetAccess);
    OS_LOG_DEBUG("%s after...<%s>", COsCfgImpl::s_szOsServicesArgumentsName, COsCfgImpl::s_szOsServicesArguments);
}

void ApplyThreadAffinity(COsCfg* cfg)
{
    if (cfg == nullptr || COsCfg::StoreImpl() == nullptr)
        return;
    const long long affinity = oscfgtext::ToNumber(cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCETHREADAFFINITY));
    if (affinity != 0) {
        OS_LOG_DEBUG("ForceThreadAffinity set to %d...", static_cast<int>(affinity));
        COsThread::AffinitySetMaskCurrentThread(static_cast<uint64_t>(affinity));
    }
}

void StartLocked(const char* argumentsXml, bool startLogCollector, OsLogHostCallback logCallback)
{
    ResetForStart();
    StartPlan plan = ReadDefaults();
    if (g_posmem == nullptr)
        g_posmem = OS_NEW(COsMem, OS_MEMMETHOD_GLOBALALLOC, 1);
    if (!PlanByEntity(plan))
        return;
    if (startLogCollector && logCallback == nullptr)
        (void)COsLogCollector::SpawnLogCollector();
    COsCfg* const cfg = CreateSingletons(argumentsXml, plan, logCallback);
    AdjustSettings(cfg, plan);
    PublishArguments(cfg, plan);
    ApplyThreadAffinity(cfg);
}

void DeleteEmptyRunFolder(const std::string& logFolder)
{
    if (!IsFolder(logFolder))
        return;
    COsLog::SetHopeless(99);
    std::string folder = logFolder;
    if (!oscfgtext::StartsNoCase(LastComponent(folder), "log."))
        folder = ParentFolder(folder);
    if (oscfgtext::StartsNoCase(LastComponent(folder), "log."))
        COsFile::DeleteFolderIfEmptyRecursive(folder.c_str(), false);
}

void StopLocked()
{
    OS_LOG_DEBUG("Removing defunct processes...");
    OsServicesReapOneOwnChild();
    errno = 0;
    const uint32_t level = g_poslog != nullptr ? g_poslog->GetDebugLevel() : 0;
    std::string logFolder;
    if (COsCfg* const cfg = g_poscfg; cfg != nullptr) {
        if (const char* const folder = cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY))
            logFolder = std::string(folder).substr(0, 511);
        cfg->StopManageLogDirectories(logFolder.find("viduv") != std::string::npos);
    }
    COsCfg::ServicesArgumentsClear(8);
    COsFile::CleanStatic();
    OsThreadCleanupStatic();
    OsUsbCleanupStatic();
    COsUsbEnum::CleanStatic();
    OsResourceCleanupStatic();

    COsLocale* locale = g_poslocale;
    g_poslocale = nullptr;
    OS_DELETE(locale);
    COsCfg* cfg = g_poscfg;
    g_poscfg = nullptr;
    OS_DELETE(cfg);
    COsMem* mem = g_posmem;
    g_posmem = nullptr;
    OS_DELETE(mem);
    if (COsLog* log = g_poslog) {
        OS_LOG_DEBUG("mem>>> addr:%p delete-object", static_cast<void*>(log));
        OS_LOG_DEBUG("mem>>> stack:%llu", static_cast<unsigned long long>(log->GetStackUsage()));
        if (OsLogIsOn())
            log->LogMemoryUsage();
        OS_LOG_PROGRESS("### OsServicesStop...");
        g_poslog = nullptr;
        delete log;
    }
    COsString* strings = g_posstring;
    g_posstring = nullptr;
    OS_DELETE(strings);

    OsSocketCleanupStatic();
    OsCfgCleanupStatic();
    COsFile::Shutdown();
    if (COsCfg::IsTopmostApplication() && level == 0)
        DeleteEmptyRunFolder(logFolder);
    OsEnvUnset("VTX_OVERRIDEINI");

    OsCfgProfileReset();
    COsCfgImpl::ResetTopmost();
    COsCfgImpl::s_szUniqueName[0] = '\0';
    COsCfgImpl::s_szUniqueNameCaller[0] = '\0';
    OsCfgSaneTwainVersionReset();
    COsCfgImpl::s_szOsServicesArguments[0] = '\0';
    COsCfgImpl::CleanupSystemInfo();
}

} // namespace

extern "C" {
OS_EXPORT const char* g_szOsXml = kBuiltinOsXml;
}

void OsServicesStart(const char* argumentsXml, bool startLogCollector, OsLogHostCallback logCallback)
{
    try {
        const std::lock_guard guard(s_servicesLock);
        // A second user (a filter file primed while a device is open) shares the live singletons. A store
        // started without a caller's table (by the host, or before the device) takes the one this start hands over.
        if (s_iServicesStarts++ > 0) {
            if (COsCfgImpl* const impl = COsCfg::StoreImpl())
                (void)impl->AdoptCallerTable(argumentsXml);
            return;
        }
        StartLocked(argumentsXml, startLogCollector, logCallback);
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("OsServicesStart failed...");
    }
}

void OsServicesStop()
{
    try {
        const std::lock_guard guard(s_servicesLock);
        if (s_iServicesStarts > 1) {
            --s_iServicesStarts;
            return;
        }
        s_iServicesStarts = 0;
        StopLocked();
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("OsServicesStop failed...");
    }
}

void OsCfgCleanupStatic()
{
    COsCfgImpl::CleanupSystemInfo();
}
