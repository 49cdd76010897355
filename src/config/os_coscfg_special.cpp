// Special folders of the platform, constant-ini naming and the legacy button test.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_paths_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslocale.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_env.h"

using namespace oscfg;

namespace {

constexpr const char* kXdgUserDir = "/usr/bin/xdg-user-dir";

// The first line that "xdg-user-dir DESKTOP" prints, "" when it is missing or prints nothing.
std::string XdgDesktop()
{
    if (::access(kXdgUserDir, X_OK) != 0)
        return {};
    FILE* pipe = nullptr;
    {
        // The shell that popen starts takes this process's environment whole.
        const OsEnvScope environment;
        pipe = ::popen("/usr/bin/xdg-user-dir DESKTOP 2>/dev/null", "re");
    }
    if (pipe == nullptr)
        return {};
    char line[OS_PATH_BUFFER] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!got)
        return {};
    return Trim(line);
}

std::string Home()
{
    if (std::string home = Env("HOME"); !home.empty())
        return home;
    char buffer[1024];
    passwd record{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &record, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

// A process that runs with root's home still names the logged-in user's folders; only a leading "/root"
// component is a home, and only a known user other than root has another one.
std::string ForLoggedInUser(std::string path)
{
    if (path != "/root" && !path.starts_with("/root/"))
        return path;
    const std::string user = COsCfg::GetUsername();
    if (user.empty() || user == "root" || user.find('/') != std::string::npos || user == "." || user == "..")
        return path;
    return "/home/" + user + path.substr(5);
}

std::string Desktop()
{
    std::string desktop = XdgDesktop();
    if (desktop.empty())
        desktop = PathJoin(Home(), "Desktop");
    return ForLoggedInUser(desktop);
}

std::string Profile()
{
    std::string profile = XdgDesktop();
    profile = profile.empty() ? Home() : DropLast(profile);
    return ForLoggedInUser(profile);
}

std::string TempFromOs()
{
    char folder[OS_PATH_BUFFER] = {};
    COsFile::GetTempDirFromOs(folder, sizeof folder);
    return folder;
}

} // namespace

namespace oscfg {

std::string SpecialFolder(EOSSPECIALFOLDER folder)
{
    switch (folder) {
    case OS_SPECIALFOLDER_CURRENTUSER_APPDATA:
    case OS_SPECIALFOLDER_CURRENTUSER_APPDATALOCAL:
    case OS_SPECIALFOLDER_CURRENTUSER_APPDATAROAMING:
    case OS_SPECIALFOLDER_DEFAULTUSER_APPDATA:
    case OS_SPECIALFOLDER_PROGRAMDATA:
        return "/var";
    case OS_SPECIALFOLDER_CURRENTUSER_DESKTOP:
    case OS_SPECIALFOLDER_DEFAULTUSER_DESKTOP:
        return Desktop();
    case OS_SPECIALFOLDER_CURRENTUSER_PROFILE:
    case OS_SPECIALFOLDER_DEFAULTUSER_PROFILE:
        return Profile();
    case OS_SPECIALFOLDER_PROGRAMFILES:
    case OS_SPECIALFOLDER_PROGRAMFILESX86:
    case OS_SPECIALFOLDER_WINDOWSDIR:
    case OS_SPECIALFOLDER_SYSTEM32DIR:
    case OS_SPECIALFOLDER_STARTMENUPROGRAMS:
    case OS_SPECIALFOLDER_MYPICTURES:
    case OS_SPECIALFOLDER_MYDOCUMENTS:
    case OS_SPECIALFOLDER_TMPDIRENV:
        return "/tmp";
    case OS_SPECIALFOLDER_SYSTEMDIR:
        return "/opt";
    case OS_SPECIALFOLDER_TMPDIR:
        return TempFromOs();
    }
    OS_LOG_ERROR("unrecognized eosspecialfolder...%d", int(folder));
    return {};
}

} // namespace oscfg

EOSSTS COsCfg::GetSpecialFolder(char* buffer, unsigned long size, EOSSPECIALFOLDER folder)
{
    if (buffer == nullptr || size == 0)
        return OS_STS_FAIL;
    std::memset(buffer, 0, size);
    const std::string path = SpecialFolder(folder);
    if (path.empty())
        return OS_STS_FAIL;
    return CopyOut(buffer, size, path) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsCfg::GetSpecialFolder(wchar_t* buffer, unsigned long size, EOSSPECIALFOLDER folder)
{
    char path[OS_PATH_BUFFER] = {};
    const EOSSTS status = GetSpecialFolder(path, sizeof path, folder);
    if (buffer != nullptr && size != 0) {
        buffer[0] = L'\0';
        if (status == OS_STS_SUCCESS)
            COsLocale::CopyUnicodeFromUtf8(buffer, size, path);
    }
    return status;
}

void COsCfg::SetConstIniPath(char* buffer, unsigned long size, const char* folder)
{
    if (buffer == nullptr || size == 0)
        return;
    std::string path = folder != nullptr && folder[0] != '\0' ? PathJoin(folder, "const.ini") : std::string(buffer);
    const std::string text = path + ".txt";
    if (!path.empty() && !Exists(path) && Exists(text) && COsFile::Move(text.c_str(), path.c_str()) != OS_STS_SUCCESS)
        path = text;
    CopyOut(buffer, size, path);
}

bool COsCfg::UseLegacyButtons(const char* modelFolder)
{
    if (modelFolder == nullptr || modelFolder[0] == '\0')
        return false;
    char path[OS_PATH_BUFFER] = {};
    if (GetPath(path, sizeof path, OS_PATH_READABLE_FILE_QECFGMGREXE) != OS_STS_SUCCESS || !Exists(path))
        return true;
    if (GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_XMODELDIRX_DRVLET_SCANNERTXT, "XMODELDIRX", modelFolder) !=
        OS_STS_SUCCESS)
        return true;
    std::string text;
    if (!ReadText(path, text, 64 * 1024))
        return true;
    return text.find("<button>true</button>") == std::string::npos;
}
