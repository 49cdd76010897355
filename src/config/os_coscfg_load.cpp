// Loading: built-in defaults, the ini files in their order of precedence, and the values published after them.
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_build.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_cossocket.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_object.h"

namespace {

using oscfgtext::EndsNoCase;
using oscfgtext::EqualNoCase;
using oscfgtext::StartsNoCase;

struct OsCfgDefaultRow
{
    uint32_t uId;
    uint32_t uSection;
    const char* szDefault;
};

constexpr OsCfgDefaultRow s_aoscfgdefault[] = {
#define OS_CFG_DEFAULT_ROW(id, ident, name, section, value) {id, section, value},
    OS_CFG_TAG_TABLE(OS_CFG_DEFAULT_ROW)
#undef OS_CFG_DEFAULT_ROW
};

char s_szSaneTwainVersion[32];

bool UseProtectedConstIni()
{
    return EqualNoCase(COsCfg::SysConstGetValue("UseProtectedConstIni", "yes", nullptr), "yes");
}

bool UseDebugIni()
{
    return EqualNoCase(COsCfg::SysConstGetValue("UseDebugIni", "yes", nullptr), "yes");
}

std::string s_strIniSectionPrefix;
bool s_blIniSectionPrefixBuilt = false;

// A developer inside the maker's network may point the constant and debug ini files elsewhere.
void DeveloperRedirect(char* path, size_t size)
{
    char constIni[512] = {};
    char debugIni[512] = {};
    COsCfg::GetEnv("VTX_CONSTINI", "", sizeof constIni, constIni, false);
    COsCfg::GetEnv("VTX_DEBUGINI", "", sizeof debugIni, debugIni, false);
    if ((constIni[0] == '\0' && debugIni[0] == '\0') || !COsSocket::IsVantrelCorvaneNetwork(false))
        return;
    const std::string_view current = path;
    const char* replacement = nullptr;
    if (current.ends_with("const.ini") && constIni[0] != '\0')
        replacement = constIni;
    else if (current.ends_with("debug.ini") && debugIni[0] != '\0')
        replacement = debugIni;
    if (replacement == nullptr)
        return;
    oscfgtext::CopyCut(path, size, replacement);
    COsFile::PathNormalize(path, '/');
}

} // namespace

const std::string& OsCfgIniSectionPrefix()
{
    if (s_blIniSectionPrefixBuilt)
        return s_strIniSectionPrefix;
    s_blIniSectionPrefixBuilt = true;
    const OsCfgDrvletFacts& drvlet = OsCfgDrvlet();
    std::string prefix;
    if (!drvlet.overrideFolderName.empty()) {
        std::string folder = drvlet.overrideFolderName;
        for (char& c : folder) {
            if (c == '\\' || c == '/')
                c = '.';
        }
        const auto replace = [&](std::string_view from, std::string_view to) {
            const size_t at = folder.find(from);
            if (at != std::string::npos)
                folder.replace(at, from.size(), to);
        };
        replace("drvlet.qecfgmgr", "qecfgmgr");
        replace("drvlet.drvlettst", "drvlettst");
        prefix = folder + ".";
    }
    const std::string_view unique = COsCfgImpl::s_szUniqueName;
    prefix += unique == "vtx" ? std::string("twain") : std::string(unique);
    if (!drvlet.modelFolder.empty() || !prefix.empty())
        prefix += ".";
    s_strIniSectionPrefix = prefix.substr(0, 127);
    return s_strIniSectionPrefix;
}

void COsCfgImpl::WriteDefaultTexts()
{
    const bool debugging = COsCfg::IsDebugging();
    oscfgtext::CopyCut(m_szLogDebug, "0");
    m_szLogFilter[0] = '\0';
    oscfgtext::CopyCut(m_szDebugDisplayLength, "512");
    oscfgtext::CopyCut(m_szForceUsbMonitorTimeout, debugging ? "99999" : "10");
    oscfgtext::CopyCut(m_szUiTimeout, debugging ? "99999" : "0");
}

void COsCfgImpl::ClearEntries()
{
    for (auto& section : m_aoscfgentry) {
        for (OsCfgEntry& entry : section) {
            if (entry.u8Owned != 0 && entry.szValue != nullptr)
                std::free(entry.szValue);
            entry = {};
        }
    }
}

void COsCfgImpl::SetDefaults()
{
    for (const OsCfgDefaultRow& row : s_aoscfgdefault) {
        if (row.szDefault != nullptr)
            Set(row.uSection, row.uId, row.szDefault, false);
    }
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUG, m_szLogDebug, false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUGFILTER, m_szLogFilter, false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUGDISPLAYLENGTH, m_szDebugDisplayLength, false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_UITIMEOUT, m_szUiTimeout, false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBMONITORTIMEOUT, m_szForceUsbMonitorTimeout, false);
    const char* const versions[] = {m_oscfgversion.szMajor, m_oscfgversion.szMinor, m_oscfgversion.szPatch,
                                    m_oscfgversion.szBuild, m_oscfgversion.szDay,   m_oscfgversion.szMonth,
                                    m_oscfgversion.szYear};
    for (uint32_t i = 0; i < 7; ++i)
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VERSION_MAJORNUM + i, versions[i], false);
}

void COsCfgImpl::ApplyIniValue(std::string_view section, std::string_view key, char* value)
{
    if (m_blCallerValuesOnly) {
        const uint32_t callerSection = m_poscfgcallerdata != nullptr ? OsCfgCallerSectionId(*this, section) : 0;
        const uint32_t callerTag = callerSection != 0 ? OsCfgCallerTagId(*this, key) : 0;
        if (callerTag == 0)
            return;
        // The scratch text goes when the read ends: the table keeps a copy of its own, and frees it.
        char* const copy = strdup(value);
        if (copy != nullptr && Set(callerSection, callerTag, copy, true) != OS_STS_SUCCESS)
            std::free(copy);
        return; // NOLINT(clang-analyzer-unix.Malloc): a copy that was set belongs to the table
    }
    const uint32_t builtinSection = OsCfgBuiltinSectionId(section);
    if (builtinSection != 0) {
        if (const uint32_t tag = OsCfgBuiltinTagId(key); tag != 0)
            Set(builtinSection, tag, value, false);
    }
    if (m_poscfgcallerdata != nullptr) {
        const uint32_t callerSection = OsCfgCallerSectionId(*this, section);
        const uint32_t callerTag = callerSection != 0 ? OsCfgCallerTagId(*this, key) : 0;
        if (callerTag != 0)
            Set(callerSection, callerTag, value, false);
    }
}

EOSSTS COsCfgImpl::LoadFile(const char* path, char* buffer, const char* mode)
{
    enum class Mode
    {
        Plain,
        Protected,
        Unprotected
    };
    Mode kind = Mode::Plain;
    if (mode != nullptr && std::strcmp(mode, "protected") == 0)
        kind = Mode::Protected;
    else if (mode != nullptr && std::strcmp(mode, "unprotected") == 0)
        kind = Mode::Unprotected;

    char resolved[kPathSize] = {};
    bool debugInUse = false;
    const std::string* prefix = nullptr;
    if (kind == Mode::Protected) {
        COsCfg::GetPath(resolved, sizeof resolved, OS_PATH_READABLE_FILE_PROTECTED_CONSTINI);
        prefix = &OsCfgIniSectionPrefix();
        debugInUse = UseDebugIni();
    } else if (kind == Mode::Unprotected) {
        COsCfg::GetPath(resolved, sizeof resolved, OS_PATH_WRITEABLE_FILE_UNPROTECTED_DEBUGINI);
        prefix = &OsCfgIniSectionPrefix();
    } else {
        oscfgtext::CopyCut(resolved, oscfgtext::View(path));
        // Once built, the prefix filters every later read of the process.
        if (s_blIniSectionPrefixBuilt)
            prefix = &OsCfgIniSectionPrefix();
    }
    if (resolved[0] == '\0')
        return OS_STS_FILE_NOTFOUND;
    DeveloperRedirect(resolved, sizeof resolved);

    // Through the walk, and judged by the file that was opened: any user may write the shared folders.
    const OsFd file(vtxwalk::Open(resolved, O_RDONLY | O_CLOEXEC, 0));
    if (!file)
        return OS_STS_FILE_NOTFOUND;
    size_t read = 0;
    while (read < kIniBufferSize - 1) {
        const ssize_t got = ::read(file.Get(), buffer + read, kIniBufferSize - 1 - read);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read += size_t(got);
    }
    buffer[read] = '\0';
    if (read == 0) {
        OS_LOG_ERROR("fread failed...<%s>", resolved);
        return OS_STS_FAIL;
    }
    const bool guarded = vtxwalk::OwnedAndGuarded(file.Get(), ::geteuid());
    ApplyIniText(buffer, read, static_cast<int>(kind), prefix != nullptr ? prefix->c_str() : "", debugInUse, guarded);
    return OS_STS_SUCCESS;
}

namespace {

enum class IniMode
{
    Plain,
    Protected,
    Unprotected
};

// Cuts the next line out of the text in place and moves the cursor past it.
char* NextIniLine(char*& cursor, char* end)
{
    char* lineEnd = static_cast<char*>(std::memchr(cursor, '\n', static_cast<size_t>(end - cursor)));
    if (lineEnd == nullptr)
        lineEnd = end;
    *lineEnd = '\0';
    // A CR LF file must give the same values as an LF one.
    if (lineEnd > cursor && lineEnd[-1] == '\r')
        lineEnd[-1] = '\0';
    char* const line = cursor;
    cursor = lineEnd + 1;
    return line;
}

// Whether the section of a "[name]" line is read from a file of this kind; name becomes the section's own name.
bool SectionApplies(std::string_view& name, IniMode kind, const std::string_view* prefix, bool debugInUse)
{
    if (const size_t close = name.find(']'); close != std::string_view::npos)
        name = name.substr(0, close);
    if (prefix != nullptr) {
        if (!StartsNoCase(name, *prefix))
            return false;
        name = name.substr(name.rfind('.') + 1);
    }
    if (kind == IniMode::Unprotected && !EndsNoCase(name, "dsidentity") && !EndsNoCase(name, "simulation") &&
        !EndsNoCase(name, "images"))
        return false;
    if (kind == IniMode::Protected && debugInUse && (EndsNoCase(name, "simulation") || EndsNoCase(name, "images")))
        return false;
    return true;
}

} // namespace

bool OsCfgNamesCodeOrPath(std::string_view key)
{
    // Keys end where the value begins; blanks around them do not make another key.
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t'))
        key.remove_prefix(1);
    constexpr std::string_view kNamed[] = {"ForceLibcurl", "ForceLibssl",      "DriverPath",       "DriverName",
                                           "MainProgram",  "ApplicationOxbin", "ForceProgramName", "ForcePlaySound"};
    for (const std::string_view name : kNamed) {
        if (key.size() == name.size() && StartsNoCase(key, name))
            return true;
    }
    // Every folder of the layout, and the certificate files of the PDF writer.
    for (const std::string_view part : {"directory", "rootpath", "pdfrasterpfxfile", "folder"}) {
        std::string lowered(key);
        for (char& c : lowered)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lowered.find(part) != std::string::npos)
            return true;
    }
    return false;
}

void COsCfgImpl::ApplyIniText(char* buffer, size_t read, int mode, const char* sectionPrefix, bool debugInUse,
                              bool guarded)
{
    const auto kind = static_cast<IniMode>(mode);
    const std::string_view prefixText = oscfgtext::View(sectionPrefix);
    const std::string_view* const prefix = prefixText.empty() ? nullptr : &prefixText;
    std::string section;
    bool sectionCounts = false;
    char* cursor = buffer;
    char* const end = buffer + read;
    while (cursor < end) {
        char* const line = NextIniLine(cursor, end);
        if (line[0] == '\0' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::string_view name(line + 1);
            sectionCounts = false;
            if (!SectionApplies(name, kind, prefix, debugInUse))
                continue;
            section.assign(name);
            sectionCounts = OsCfgBuiltinSectionId(section) != 0 ||
                            (m_poscfgcallerdata != nullptr && OsCfgCallerSectionId(*this, section) != 0);
            continue;
        }
        if (!sectionCounts)
            continue;
        char* equals = std::strchr(line, '=');
        if (equals == nullptr)
            continue;
        const std::string_view key(line, static_cast<size_t>(equals - line));
        if (kind == IniMode::Protected && debugInUse && StartsNoCase(key, "debug"))
            continue;
        if (kind == IniMode::Unprotected && EndsNoCase(section, "dsidentity") && !StartsNoCase(key, "debug"))
            continue;
        char* value = equals + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        *equals = '\0';
        if (!guarded && OsCfgNamesCodeOrPath(key)) {
            OS_LOG_ERROR("a path setting from a file others can write, ignored...<%s>", line);
            continue;
        }
        ApplyIniValue(section, key, value);
    }
}

void COsCfgImpl::ReadIniFiles(char* scratch)
{
    if (!UseProtectedConstIni()) {
        if (COsCfg::UseUsersFolder(false) != 0)
            LoadFile(m_oscfgfolders.m_szLegacyConfigFilenameConstIni, scratch != nullptr ? scratch : m_szFileDataLegacy,
                     nullptr);
        LoadFile(m_oscfgfolders.m_szSharedConfigFilenameConstIni, scratch != nullptr ? scratch : m_szFileData, nullptr);
        return;
    }
    LoadFile(nullptr, scratch != nullptr ? scratch : m_szFileData, "protected");
    if (UseDebugIni())
        LoadFile(nullptr, scratch != nullptr ? scratch : m_szFileDataUnprotected, "unprotected");
}

bool COsCfgImpl::AdoptCallerTable(const char* argumentsXml)
{
    if (m_poscfgcallerdata != nullptr)
        return true;
    if (argumentsXml == nullptr || argumentsXml[0] == '\0')
        return false;
    TakeCallerTable(argumentsXml);
    if (m_poscfgcallerdata == nullptr)
        return false;
    // The store's own values stay as they are: only the new table's keys are read from the ini files again.
    const std::unique_ptr<char[]> scratch(new (std::nothrow) char[kIniBufferSize]);
    if (scratch == nullptr)
        return true;
    m_blCallerValuesOnly = true;
    ReadIniFiles(scratch.get());
    m_blCallerValuesOnly = false;
    return true;
}

void COsCfgImpl::PublishFolderTags()
{
    OsCfgFolders& f = m_oscfgfolders;
    const std::pair<uint32_t, char*> tags[] = {
        {OS_CFG_TAG_MAINPROGRAM, f.m_szMainProgram},
        {OS_CFG_TAG_LOGDIRECTORY, f.m_szLogDirectory},
        {OS_CFG_TAG_HOMEDIRECTORY, f.m_szHomeDirectory},
        {OS_CFG_TAG_HOMENAME, f.m_szProgramFileName},
        {OS_CFG_TAG_ROOTCOMMONDIRECTORY, f.m_szRootCommonDirectory},
        {OS_CFG_TAG_ROOTCOMMONDIRECTORYSHARED, f.m_szSharedRootCommonDirectory},
        {OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY, f.m_szLegacyRootCommonDirectory},
        {OS_CFG_TAG_ROOTCOMMONDIRECTORYUSER, f.m_szUserRootCommonDirectory},
        {OS_CFG_TAG_COMMONDIRECTORY, f.m_szCommonDirectory},
        {OS_CFG_TAG_USERDIRECTORY, f.m_szUserDirectory},
        {OS_CFG_TAG_DEVICEDIRECTORYSHARED, f.m_szSharedDeviceDirectory},
        {OS_CFG_TAG_DEVICEDIRECTORYLEGACY, f.m_szLegacyDeviceDirectory},
        {OS_CFG_TAG_ROOTPATH, f.m_szRootWriteableDirectory},
        {OS_CFG_TAG_ROOTPATHSHARED, f.m_szSharedRootWriteableDirectory},
        {OS_CFG_TAG_ROOTPATHLEGACY, f.m_szLegacyRootWriteableDirectory},
        {OS_CFG_TAG_ROOTPATHUSER, f.m_szUserRootWriteableDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORY, f.m_szRootModelDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORYSHARED, f.m_szSharedRootModelDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORYLEGACY, f.m_szLegacyRootModelDirectory},
        {OS_CFG_TAG_ROOTMODELDIRECTORYUSER, f.m_szUserRootModelDirectory},
        {OS_CFG_TAG_USERNAMEDIRECTORYLEGACY, f.m_szUsernameDirectoryLegacy},
        {OS_CFG_TAG_MODELDIRECTORY, f.m_szModelDirectory},
        {OS_CFG_TAG_MODELDIRECTORYREAL, f.m_szModelDirectoryReal},
        {OS_CFG_TAG_MULTIMEDIADIRECTORY, f.m_szMultimediaDirectory},
        {OS_CFG_TAG_DRIVERNAME, f.m_szLibraryName},
        {OS_CFG_TAG_DRIVERPATH, f.m_szLibraryPath},
        {OS_CFG_TAG_SYSTEMDIRECTORY, f.m_szSystemDirectory},
        {OS_CFG_TAG_TMPDIRECTORY, f.m_szTmpDirectory},
        {OS_CFG_TAG_USERNAME, f.m_szUsername},
    };
    for (const auto& [tag, member] : tags)
        Set(OS_CFG_SECTION_DSIDENTITY, tag, member, false);
}

void COsCfgImpl::PublishBrandMembers()
{
    const auto publish = [&](uint32_t tag, const char* member) {
        if (member[0] != '\0')
            Set(OS_CFG_SECTION_BRAND, tag, member, false);
    };
    if (m_szCompanyName[0] != '\0') {
        Set(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAME, m_szCompanyName, false);
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MANUFACTURER, m_szCompanyName, false);
    }
    publish(OS_CFG_TAG_COMPANYNAMESHORT, m_szCompanyNameShort);
    publish(OS_CFG_TAG_COPYRIGHT, m_szCopyright);
    publish(OS_CFG_TAG_PRODUCTFAMILY, m_szProductFamily);
    publish(OS_CFG_TAG_PRODUCTNAME, m_szProductName);
    publish(OS_CFG_TAG_URLCOMPANY, m_szUrlCompany);
    if (m_szUrlSupport[0] != '\0') {
        Set(OS_CFG_SECTION_BRAND, OS_CFG_TAG_URLSUPPORT, m_szUrlSupport, false);
        Set(OS_CFG_SECTION_BRAND, OS_CFG_TAG_URLSUPPORTMODEL, m_szUrlSupportModel, false);
    }
    publish(OS_CFG_TAG_MACMFGIDENTITY, m_szMacMfgIdentity);
    publish(OS_CFG_TAG_SERVICENAME, m_szServiceName);
    publish(OS_CFG_TAG_DEFAULTLANGUAGEONNOMATCH, m_szDefaultLanguageOnNoMatch);
    publish(OS_CFG_TAG_SUPPORTEDLANGUAGES, m_szSupportedLanguages);
    publish(OS_CFG_TAG_TALLOWTITLE, m_szTallowTitle);
}

void COsCfgImpl::PublishProgramFacts()
{
    char executable[kPathSize] = {};
    char link[64];
    (void)std::snprintf(link, sizeof link, "/proc/%llu/exe", static_cast<unsigned long long>(getpid()));
    const ssize_t length = readlink(link, executable, sizeof executable - 1);
    executable[length > 0 ? length : 0] = '\0';
    if (m_szApplication[0] == '\0')
        oscfgtext::CopyCut(m_szApplication, executable);
    COsFile::PathNormalize(m_szApplication, '/');
    const std::string_view exeView = executable;
    const std::string exeName = oscfgtext::LowerCopy(exeView.substr(exeView.rfind('/') + 1));
    if (exeName.find("duzerizaroze") != std::string::npos)
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATIONDUZERIZAROZE, "1", false);
    else if (exeName.find("revere") != std::string::npos)
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATIONREVERE, "1", false);

    const char* const programName = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEPROGRAMNAME);
    if (programName[0] != '\0') {
        OS_LOG_DEBUG("Real program is...<%s>", m_szApplication);
        oscfgtext::CopyCut(m_szApplication, programName);
    }
    OS_LOG_DEBUG("Program is...<%s>", m_szApplication);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION, m_szApplication, false);

    const std::string_view app = m_szApplication;
    const std::string_view name = app.substr(app.rfind('/') == std::string_view::npos ? 0 : app.rfind('/') + 1);
    if (name == "ductor")
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATIONDUCTOR, "1", false);
    else if (name == "xsane")
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATIONXSANE, "1", false);
    else if (EqualNoCase(name, "relayscan"))
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATIONRELAYSCAN, "1", false);
    else if (app.find("Archway.app") != std::string_view::npos)
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATIONARCHWAY, "1", false);
}

void COsCfgImpl::Load()
{
    LoadSystemInfo();
    GetBrand();
    if (SetDirectories(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("SetDirectories failed...");
        return;
    }
    OS_LOG_DEBUG("Setting configuration defaults...");
    ClearEntries();
    m_szFileData[0] = m_szFileDataLegacy[0] = m_szFileDataUnprotected[0] = '\0';
    SetDefaults();
    const long long major = oscfgtext::ToDecimal(Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VERSION_MAJORNUM));
    const long long minor = oscfgtext::ToDecimal(Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VERSION_MINORNUM));

    ReadIniFiles();

    OS_LOG_DEBUG("Done setting configuration defaults...");
    if (major != oscfgtext::ToDecimal(Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VERSION_MAJORNUM)) ||
        minor != oscfgtext::ToDecimal(Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VERSION_MINORNUM)))
        m_u8VersionOverridden = 1;
    OsCfgFolders& f = m_oscfgfolders;
    if (f.m_szModelDirectoryReal[0] == '\0')
        oscfgtext::CopyCut(f.m_szModelDirectoryReal, f.m_szModelDirectory);
    PublishFolderTags();

    if (COsLog* const log = g_poslog) {
        const auto level = static_cast<uint32_t>(oscfgtext::ToNumber(Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUG)));
        log->Setup(f.m_szLogFilename, level | log->GetDebugLevel(),
                   Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEBUGFILTER), nullptr);
    }
    PublishBrandMembers();

    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG, f.m_szLogFilename, false);
    if (m_eoscfgentity == OS_CFG_ENTITY_DRIVER && Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_WALRUS_LOGPATH)[0] == '\0')
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_WALRUS_LOGPATH, f.m_szWalrusDirectory, false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_OSNAME, COsCfg::InfoGetString(OS_CFGINFO_OS_NAMESTRING, 0, false), false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI, f.m_szConfigFilenameConstIni, false);
    Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_CONST_INI_SHARED, f.m_szSharedConfigFilenameConstIni, false);

    if (oscfgtext::ToNumber(Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_SANETWAINVERSION)) == 0) {
        COsCfg::GetEnv("SANETWAIN_VERSION", "00000000", sizeof s_szSaneTwainVersion, s_szSaneTwainVersion, false);
        Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_SANETWAINVERSION, s_szSaneTwainVersion, false);
    }
    PublishProgramFacts();
    StartLogDirectoryManager();
}

void OsCfgSaneTwainVersionReset()
{
    s_szSaneTwainVersion[0] = '\0';
}

void COsCfgImpl::StartLogDirectoryManager()
{
    int32_t port = 0;
    int64_t application = 0;
    int64_t collector = 0;
    COsCfg::GetLogCollectorSettings(&port, &application, &collector);
    if (port != 0 || collector != 0)
        return;
    char clean[16] = {};
    COsCfg::GetEnv("VTX_CLEANLOGFOLDERS", "1", sizeof clean, clean, false);
    if (!COsCfg::IsTopmostApplication() || COsCfg::IsWia() == 1 || clean[0] != '1')
        return;
    m_posthreadManageLog = OS_NEW(COsThread);
    if (m_posthreadManageLog == nullptr)
        return;
    m_posthreadManageLog->Start("managelogdirectories", &COsCfgImpl::ManageLogDirectoriesLaunchpad, this);
}
