// Process, drvlet and user identity: the drvlet record, the module and program files, the user name.
#include "config/os_coscfg_identity.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_peers.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosxml.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"

namespace {

// Any address of this module would do; this one exists for it.
void MagicLocalCfgFunction_NotUnique() {}

} // namespace

extern "C" {
OS_EXPORT void (*g_oscfglocatorfunction)() = &MagicLocalCfgFunction_NotUnique;
OS_EXPORT const char* g_szApplicationPath = "OSCFG_APPLICATION_PATH";
OS_EXPORT void* g_OsCfgHinstance = nullptr;
}

namespace oscfg {
namespace {

OsServicesDrvletInfo s_osservicesdrvletinfo{};
bool s_blTopMostApplication = false;

constexpr size_t kDrvletXmlSize = 8192;
constexpr size_t kUsernameSize = 256;
constexpr size_t kCmdlineSize = 131071;

// Values from outside texts must fit their field whole; the XML services refuse and log a longer one.
void TakeField(char* field, size_t width, const std::string& xml, const char* element)
{
    const std::string open = std::string("<") + element + ">";
    const std::string close = std::string("</") + element + ">";
    (void)COsXml::GetContent(xml.c_str(), open.c_str(), close.c_str(), field, width, true);
}

void TakeIfEmpty(char* field, size_t width, const std::string& xml, const char* element)
{
    if (field[0] == '\0')
        TakeField(field, width, xml, element);
}

void CopyIfEmpty(char* field, size_t width, std::string_view value)
{
    if (field[0] == '\0' && value.size() < width)
        CopyOut(field, width, value);
}

std::string DecodeVariable(const char* name)
{
    std::string decoded;
    const std::string encoded = Env(name);
    if (encoded.empty() || encoded.size() > kDrvletXmlSize - 1)
        return {};
    Base64Decode(encoded, decoded, kDrvletXmlSize - 1);
    return decoded;
}

bool ArgumentsHeld()
{
    return !ServicesArguments().empty();
}

void DecideTopmost(bool argumentsHeld)
{
    const OsServicesDrvletInfo& info = s_osservicesdrvletinfo;
    const std::string module = ModulePath();
    const bool keep = argumentsHeld && !IContains(module, "device.") && !IContains(module, "driver.") &&
                      !IEndsWith(module, ".exe") && !IEndsWith(module, "vtx.ds") && info.u8Override == 0;
    if (keep)
        return;
    if (IEndsWith(module, "vtx.ds")) {
        s_blTopMostApplication = true;
    } else if (!IEndsWith(module, "device.dll") && !IEndsWith(module, "device.so")) {
        s_blTopMostApplication = !argumentsHeld;
    } else {
        const std::string program = ProgramPath(false);
        if (IEndsWith(program, "qescannerservice.exe") || IEndsWith(program, "qescannerservice"))
            s_blTopMostApplication = true;
    }
}

void FillFromArguments()
{
    OsServicesDrvletInfo& info = s_osservicesdrvletinfo;
    const std::string arguments = ServicesArguments();
    TakeIfEmpty(info.szOverrideFolderName, sizeof info.szOverrideFolderName, arguments, "overridefoldername");
    TakeIfEmpty(info.szModelDir, sizeof info.szModelDir, arguments, "logmodel");
    TakeIfEmpty(info.szLogPath, sizeof info.szLogPath, arguments, "logpath");
    TakeIfEmpty(info.szLogLevel, sizeof info.szLogLevel, arguments, "loglevel");
    TakeIfEmpty(info.szIdentity, sizeof info.szIdentity, arguments, "drvletidentity");
    // Only what is still zero is inherited; the application's id stays the one that started the collector.
    if (COsCfgImpl::s_iLogcollctorPort == 0)
        COsCfgImpl::s_iLogcollctorPort = int32_t(std::strtol(XmlContent(arguments, "lcport").c_str(), nullptr, 10));
    if (COsCfgImpl::s_processidtLogCollectorApp == 0)
        COsCfgImpl::s_processidtLogCollectorApp = std::strtoll(XmlContent(arguments, "lcpidapp").c_str(), nullptr, 10);
    if (COsCfgImpl::s_processidtLogCollectorLc == 0)
        COsCfgImpl::s_processidtLogCollectorLc = std::strtoll(XmlContent(arguments, "lcpidlc").c_str(), nullptr, 10);
    if (info.szOverrideFolderName[0] == '\0')
        return;
    ServicesArgumentsReplace("overridefoldername", info.szOverrideFolderName);
    if (info.szCallersUniqueName[0] != '\0') {
        ServicesArgumentsReplace("callersuniquename", info.szCallersUniqueName);
        COsCfg::ServicesArgumentsSetAndLock(true);
        COsCfg::ServicesArgumentsSetAndLock(false);
    } else {
        TakeField(info.szCallersUniqueName, sizeof info.szCallersUniqueName, ServicesArguments(), "callersuniquename");
    }
    if (info.szIdentity[0] != '\0')
        ServicesArgumentsReplace("drvletidentity", info.szIdentity);
}

void DeriveModelFolders()
{
    OsServicesDrvletInfo& info = s_osservicesdrvletinfo;
    const std::string module = PathNormalise(ModulePath());
    const std::string folder = DropLast(module);
    if (info.szModelDir[0] == '\0' && IsFolder(PathJoin(folder, "lib")))
        CopyIfEmpty(info.szModelDir, sizeof info.szModelDir, LastComponent(folder));
    if (module.find("/usr/local/") == std::string::npos) {
        const size_t lib = module.rfind("/lib/");
        if (lib != std::string::npos && lib > 0)
            CopyIfEmpty(info.szModelDirReal, sizeof info.szModelDirReal, LastComponent(module.substr(0, lib)));
    }
    if (info.szModelDirReal[0] == '\0' && (IEndsWith(module, ".ds") || IEndsWith(module, "wia.dll")))
        CopyIfEmpty(info.szModelDirReal, sizeof info.szModelDirReal, LastComponent(folder));
    if (info.szModelDir[0] == '\0')
        CopyOut(info.szModelDir, sizeof info.szModelDir, info.szModelDirReal);
    else if (info.szModelDirReal[0] == '\0')
        CopyOut(info.szModelDirReal, sizeof info.szModelDirReal, info.szModelDir);
}

void DeriveLogRoot()
{
    OsServicesDrvletInfo& info = s_osservicesdrvletinfo;
    if (info.szLogPath[0] == '\0')
        return;
    std::string path = PathNormalise(info.szLogPath);
    const size_t cut = path.find("/log.");
    if (cut == std::string::npos)
        return;
    path.resize(cut);
    const std::string last(LastComponent(path));
    path = DropLast(path);
    if (LastComponent(path) == last && !last.empty())
        CopyOut(info.szLogRoot, sizeof info.szLogRoot, path);
}

std::string ReadLink(const char* link)
{
    char target[PATH_MAX] = {};
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return {};
    return std::string(target, size_t(length));
}

std::string MakeAbsolute(std::string path)
{
    if (path.empty() || path.front() == '/')
        return path;
    char absolute[PATH_MAX] = {};
    if (COsFile::PathAbsolute(absolute, sizeof absolute, path.c_str()) == OS_STS_SUCCESS && absolute[0] == '/')
        return absolute;
    // A name that names nothing here is still given the current folder in front.
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return PathJoin(cwd, path);
}

bool HomeExists(std::string_view user)
{
    return !user.empty() && user.find('/') == std::string_view::npos && user != "." && user != ".." &&
           IsFolder("/home/" + std::string(user));
}

// The component after "/home/" in each argument of a command line; the first with a home folder wins.
bool SearchCommandLine(const std::string& text, std::string& candidate)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view argument(text.data() + start, end - start);
        const size_t home = argument.find("/home/");
        if (home != std::string_view::npos) {
            std::string_view name = argument.substr(home + 6);
            name = name.substr(0, name.find('/'));
            candidate.assign(name);
            if (HomeExists(candidate))
                return true;
            candidate.clear();
        }
        start = end + 1;
    }
    return false;
}

pid_t ParentOf(pid_t pid)
{
    std::string stat;
    if (!ReadText("/proc/" + std::to_string(pid) + "/stat", stat, 4096))
        return 0;
    // The name in parentheses may hold blanks: the fields follow its last ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return pid_t(parent);
}

bool SearchEnvironment(std::string& candidate)
{
    std::string environ;
    char file[64];
    (void)std::snprintf(file, sizeof file, "/proc/%d/environ", int(::getpid()));
    if (!ReadText(file, environ, kCmdlineSize))
        return false;
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string::npos)
            end = environ.size();
        const std::string entry = environ.substr(start, end - start);
        start = end + 1;
        if (entry.starts_with("LOGUSER=")) {
            const std::string name = entry.substr(8);
            if (HomeExists(name)) {
                candidate = name;
                return true;
            }
        }
        const size_t uid = entry.find("_UID=");
        if (uid != std::string::npos) {
            char buffer[1024];
            passwd record{};
            passwd* found = nullptr;
            const uid_t id = uid_t(std::strtoul(entry.c_str() + uid + 5, nullptr, 10));
            if (::getpwuid_r(id, &record, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
                HomeExists(found->pw_name)) {
                candidate = found->pw_name;
                return true;
            }
        }
        if (entry.find("/home/") != std::string::npos && SearchCommandLine(entry, candidate))
            return true;
    }
    return false;
}

std::string FindUsername()
{
    std::string candidate;
    char login[kUsernameSize] = {};
    if (::getlogin_r(login, sizeof login) == 0)
        candidate = login;
    if (candidate == "root" || HomeExists(candidate))
        return candidate;
    std::string cmdline;
    const pid_t parent = ::getppid();
    if (ReadText("/proc/" + std::to_string(parent) + "/cmdline", cmdline, kCmdlineSize) &&
        SearchCommandLine(cmdline, candidate))
        return candidate;
    const pid_t grandparent = ParentOf(parent);
    if (grandparent >= 2 && ReadText("/proc/" + std::to_string(grandparent) + "/cmdline", cmdline, kCmdlineSize) &&
        SearchCommandLine(cmdline, candidate))
        return candidate;
    SearchEnvironment(candidate);
    return candidate;
}

} // namespace

OsServicesDrvletInfo& Drvlet()
{
    return s_osservicesdrvletinfo;
}

std::string ProgramPath(bool log)
{
    const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    std::string path = ReadLink(link.c_str());
    if (path.empty() && log)
        OS_LOG_ALWAYS("readlink failed...");
    return MakeAbsolute(path);
}

std::string ModulePath()
{
    static const std::string s_module = [] {
        char path[PATH_MAX] = {};
        COsCfg::GetModuleName(reinterpret_cast<const void*>(g_oscfglocatorfunction), path, sizeof path, true);
        return std::string(path);
    }();
    return s_module;
}

void ResetTopmostFlag()
{
    s_blTopMostApplication = false;
}

} // namespace oscfg

using namespace oscfg;

extern "C" OS_EXPORT void OsServicesProcessDrvlets(bool wipe)
{
    OsServicesDrvletInfo& info = s_osservicesdrvletinfo;
    if (info.u8Processed != 0)
        return;
    info.u8Processed = 1;
    if (wipe)
        COsCfg::ServicesArgumentsClear(1 | 2 | 4);

    if (EnvSet("VTX_DRVLETINFOB64")) {
        info.u8InfoPresent = 1;
        const std::string xml = DecodeVariable("VTX_DRVLETINFOB64");
        TakeField(info.szModelDir, sizeof info.szModelDir, xml, "modeldir");
        TakeField(info.szApp, sizeof info.szApp, xml, "drvletapp");
        TakeField(info.szIdentity, sizeof info.szIdentity, xml, "drvletidentity");
    }
    if (EnvSet("VTX_OSSERVICESOVERRIDEB64")) {
        info.u8Override = 1;
        const std::string xml = DecodeVariable("VTX_OSSERVICESOVERRIDEB64");
        // Children must not take the override for their own.
        OsEnvUnset("VTX_OSSERVICESOVERRIDEB64");
        TakeField(info.szCallersUniqueName, sizeof info.szCallersUniqueName, xml, "callersuniquename");
        const std::string program = ProgramPath(false);
        if (program.find("lib\\drvlet") == std::string::npos && program.find("lib/drvlet") == std::string::npos)
            TakeField(info.szOverrideFolderName, sizeof info.szOverrideFolderName, xml, "overridefoldername");
        if (info.szModelDir[0] == '\0')
            TakeField(info.szModelDir, sizeof info.szModelDir, xml, "modeldir");
        CopyOut(info.szOverride, sizeof info.szOverride, xml);
    }

    const std::string_view caller = info.szCallersUniqueName;
    if (IEndsWith(caller, "-drvlet-app") || IEquals(caller, "qecfgmgr-drvlet-qecfgmgr"))
        COsCfg::ServicesArgumentsClear(25);
    else if (!wipe && !ArgumentsHeld())
        COsCfg::ServicesArgumentsGet(nullptr, 0, true);

    const bool held = ArgumentsHeld();
    DecideTopmost(held);
    if (held)
        FillFromArguments();
    DeriveModelFolders();
    DeriveLogRoot();
}

const char* COsCfg::GetDrvletModeldir()
{
    return s_osservicesdrvletinfo.szModelDir;
}

const char* COsCfg::GetDrvletCallersuniquename()
{
    return s_osservicesdrvletinfo.szCallersUniqueName;
}

const char* COsCfg::GetDrvletApp()
{
    return s_osservicesdrvletinfo.szApp;
}

const char* COsCfg::GetDrvletIdentity()
{
    return s_osservicesdrvletinfo.szIdentity;
}

const char* COsCfg::GetDrvletType()
{
    static char s_szType[32];
    static std::once_flag s_once;
    if (s_osservicesdrvletinfo.u8Processed == 0)
        return "";
    std::call_once(s_once, [] {
        const std::string_view caller = s_osservicesdrvletinfo.szCallersUniqueName;
        const size_t at = IFind(caller, "-drvlet-");
        if (at != std::string_view::npos)
            CopyOut(s_szType, sizeof s_szType, caller.substr(at + 1));
    });
    return s_szType;
}

const char* COsCfg::GetDrvletMode()
{
    static char s_szMode[32];
    static std::once_flag s_once;
    if (s_osservicesdrvletinfo.u8Processed == 0)
        return "";
    std::call_once(s_once,
                   [] { CopyOut(s_szMode, sizeof s_szMode, XmlContent(s_osservicesdrvletinfo.szIdentity, "mode")); });
    return s_szMode;
}

bool COsCfg::IsTopmostApplication()
{
    return s_blTopMostApplication;
}

void COsCfg::GetModuleName(const void* address, char* buffer, unsigned long size, bool log)
{
    if (buffer == nullptr || size == 0)
        return;
    std::memset(buffer, 0, size);
    if (address == nullptr) {
        CopyOut(buffer, size, ProgramPath(log));
        return;
    }
    Dl_info found{};
    if (::dladdr(address, &found) == 0 || found.dli_fname == nullptr) {
        if (log)
            OS_LOG_ALWAYS("dladdr failed...");
        return;
    }
    const std::string name = found.dli_fname;
    std::string result = name;
    struct Search
    {
        std::string needle;
        std::string match;
    } search{name.starts_with('/') ? name : "/" + name + ".", {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) -> int {
            auto* const wanted = static_cast<Search*>(data);
            if (module->dlpi_name == nullptr || std::strstr(module->dlpi_name, wanted->needle.c_str()) == nullptr)
                return 0;
            wanted->match = module->dlpi_name;
            return 1;
        },
        &search);
    if (!search.match.empty()) {
        result = search.match;
    } else {
        const std::string program = ProgramPath(false);
        if (!program.empty() && program.ends_with(std::string(LastComponent(name))))
            result = program;
    }
    // A library loaded by a relative name still gets an absolute path, or no model folder is found from it.
    CopyOut(buffer, size, MakeAbsolute(result));
}

void* COsCfg::GetHmodule()
{
    static void* s_pvHandle = nullptr;
    static bool s_blLibrary = true;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        if (g_OsCfgHinstance == static_cast<const void*>(g_szApplicationPath)) {
            s_blLibrary = false;
            return;
        }
        Dl_info found{};
        link_map* record = nullptr;
        if (::dladdr1(reinterpret_cast<const void*>(g_oscfglocatorfunction), &found, reinterpret_cast<void**>(&record),
                      RTLD_DL_LINKMAP) != 0)
            s_pvHandle = record;
    });
    (void)s_blLibrary;
    return s_pvHandle;
}

bool COsCfg::IsLibrary()
{
    GetHmodule();
    return g_OsCfgHinstance != static_cast<const void*>(g_szApplicationPath);
}

bool COsCfg::IsQescannerservice()
{
    static const bool s_blService = [] {
        const std::string program = ReadLink("/proc/self/exe");
        if (program.empty()) {
            OS_LOG_ERROR("readlink failed...");
            return false;
        }
        return program.find("qescannerservice") != std::string::npos;
    }();
    return s_blService;
}

bool COsCfg::IsService(bool any)
{
    static const int s_iState = [] {
        if (!Env("TERM").empty())
            return 0;
        return (IsQescannerservice() || IsWia() == 1) ? 3 : 1;
    }();
    return any ? s_iState != 0 : s_iState == 1;
}

const char* COsCfg::GetUsername(char** administrator)
{
    static char s_szUsername[kUsernameSize];
    static char s_szAdministrator[kUsernameSize];
    static std::once_flag s_once;
    if (administrator != nullptr)
        *administrator = s_szAdministrator;
    std::call_once(s_once, [] {
        if (const std::optional<std::string> given = OsEnvGet("VTX_USERNAME"); given) {
            CopyOut(s_szUsername, sizeof s_szUsername, given->c_str());
            return;
        }
        const std::string found = FindUsername();
        CopyOut(s_szUsername, sizeof s_szUsername, found);
        // Children inherit the answer instead of searching again.
        if (!found.empty())
            OsEnvSet("VTX_USERNAME", s_szUsername);
    });
    return s_szUsername;
}

bool COsCfg::IsSystemUser()
{
    const std::string user = Env("USERNAME");
    std::string host = InfoGetString(OS_CFGINFO_NETWORK_HOSTNAME, 0, false);
    host = host.substr(0, host.find('.'));
    return !user.empty() && IEquals(user, host + "$");
}

bool COsCfg::CreateConsole(int argc, char** argv, bool sudo, bool force)
{
    constexpr int kMaxWords = 61;
    if (argc < 2 || argv == nullptr)
        return false;
    if (::isatty(STDOUT_FILENO) != 0 && !force)
        return false;
    if (argc - 1 + (sudo ? 1 : 0) > kMaxWords)
        return false;
    const char* terminal = nullptr;
    for (const char* candidate :
         {"/usr/bin/mate-terminal", "/usr/bin/gnome-terminal", "/usr/bin/konsole", "/usr/bin/xterm"}) {
        if (::access(candidate, X_OK) == 0) {
            terminal = candidate;
            break;
        }
    }
    if (terminal == nullptr)
        return false;
    std::vector<char*> words;
    const std::string program(LastComponent(terminal));
    words.push_back(const_cast<char*>(program.c_str()));
    words.push_back(const_cast<char*>("-e"));
    if (sudo)
        words.push_back(const_cast<char*>("sudo"));
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    words.push_back(nullptr);
    pid_t child = -1;
    {
        // The child's copy of the environment, whose PATH the exec searches, is taken whole.
        const OsEnvScope environment;
        child = ::fork();
        if (child == 0) {
            ::execvp(words[0], words.data());
            ::_exit(127);
        }
    }
    return child >= 0;
}

void COsCfgImpl::SetUser(const char* folder)
{
    char* const member = m_oscfgfolders.m_szUsername;
    const size_t width = sizeof m_oscfgfolders.m_szUsername;
    std::memset(member, 0, width);
    if (!COsCfg::IsService(true)) {
        CopyOut(member, width, COsCfg::GetUsername());
        return;
    }
    if (const std::string named = InterfaceOpenUsername(); !named.empty()) {
        CopyOut(member, width, named);
        return;
    }
    if (folder == nullptr)
        return;
    std::string text;
    // At most width - 1 bytes, so the member stays terminated.
    if (ReadText(PathJoin(folder, "lastuser.txt"), text, width - 1))
        CopyOut(member, width, text);
}

void COsCfgImpl::ResetTopmost()
{
    oscfg::ResetTopmostFlag();
}

COsCfgImpl* COsCfg::StoreImpl()
{
    const COsCfg* const cfg = g_poscfg;
    return cfg != nullptr ? cfg->m_poscfgimpl : nullptr;
}
