// The openusb back end: the search for the library, its names, and the life of the library handle.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/os_openusb.h"
#include "os_coscfg.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"

namespace {

constexpr const char* kLibrary = "libopenusb.so";

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string CfgText(uint32_t section, uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const value = cfg != nullptr ? cfg->Get(section, tag) : nullptr;
    return value != nullptr ? value : "";
}

std::string BrandFolder()
{
    char folder[1024] = "";
    if (g_poscfg != nullptr)
        COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_BRAND);
    return folder;
}

// The folders of a folder, without "." and "..", in the order the file system gives them.
std::vector<std::string> Folders(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* const entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string path = Join(folder, entry->d_name);
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            names.push_back(path);
    }
    ::closedir(dir);
    return names;
}

// A candidate in a model folder: a link is followed to its target, which must exist too.
std::string Candidate(const std::string& modelFolder)
{
    std::string path = Join(Join(Join(modelFolder, "lib"), "openusb"), kLibrary);
    if (!Exists(path))
        return {};
    char target[1024] = "";
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length > 0) {
        target[length] = '\0';
        const std::string link(target);
        path = link.front() == '/' ? link : Join(path.substr(0, path.rfind('/')), link);
    }
    return Exists(path) ? path : std::string();
}

// The decimal number after the last '.' of a path; 0 when there is none.
long VersionOf(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? 0 : std::strtol(path.c_str() + dot + 1, nullptr, 10);
}

bool AlreadyLoaded(const std::string& path)
{
    void* const probe = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr)
        return false;
    ::dlclose(probe);
    return true;
}

std::string CompanyFolderName()
{
    std::string name = CfgText(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAMESHORT);
    // The maker's own name is written in lower case in its folders; any other stays as it is.
    if (name == "Vantrel")
        name = "vantrel";
    return name;
}

} // namespace

COpenUsb::COpenUsb()
{
    const std::string once = CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEOPENUSBJUSTONEFETCHANDPARSE);
    if (std::strtol(once.c_str(), nullptr, 0) != 0)
        OsEnvSet("OPENUSB_FORCE_JUST_ONE_FETCH_AND_PARSE", "1");
    if (!FindLibrary()) {
        OS_LOG_ERROR("dlopen for openusb failed...<%s>", m_strPath.c_str());
        return;
    }
    ResolveNames();
    const int32_t result = OpenusbInit(0);
    if (result != OPENUSB_SUCCESS) {
        OS_LOG_ERROR("openusb_init failed: %s", OpenusbStrerror(result));
        m_openusbhandle = 0;
    }
}

COpenUsb::~COpenUsb()
{
    const OsNoCancelScope noCancel;
    if (!m_library.IsOpen())
        return;
    if (m_openusbhandle != 0) {
        OS_LOG_DEBUG("openusb SetDebug...");
        if (m_table.pfnSetDebug != nullptr)
            m_table.pfnSetDebug(m_openusbhandle, 0, 0, nullptr);
        OS_LOG_DEBUG("openusb Fini...");
        OpenusbFini();
    }
    OS_LOG_DEBUG("openusb dlclose...");
    m_library.Close();
    m_table = OsOpenusbTable{};
    m_devhandleDefault = 0;
    m_devidDefault = 0;
    OS_LOG_DEBUG("openusb memset(0)...");
}

bool COpenUsb::LoadCandidate(const std::string& a_strPath)
{
    m_strPath = a_strPath;
    // The library runs threads of its own; its code stays mapped for any that outlive the handle.
    return m_library.Open(a_strPath.c_str(), true);
}

bool COpenUsb::FindInBrandFolders()
{
    std::string best;
    for (const std::string& model : Folders(BrandFolder())) {
        const std::string candidate = Candidate(model);
        if (candidate.empty())
            continue;
        if (best.empty() || VersionOf(candidate) > VersionOf(best))
            best = candidate;
        // A copy that another module of the process already uses wins: two copies would fight over the bus.
        if (AlreadyLoaded(candidate))
            return LoadCandidate(candidate);
    }
    if (!best.empty())
        return LoadCandidate(best);
    return false;
}

bool COpenUsb::FindInOpt()
{
    const std::string company = CompanyFolderName();
    if (company.empty())
        return false;
    for (const std::string& model : Folders(Join("/opt", company))) {
        const std::string candidate = Join(Join(Join(model, "lib"), "openusb"), kLibrary);
        if (Exists(candidate) && LoadCandidate(candidate))
            return true;
    }
    return false;
}

bool COpenUsb::FindLibrary()
{
    const bool service =
        CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION).find("qescannerservice") != std::string::npos;
    if (service && FindInBrandFolders())
        return true;
    const std::string own =
        Join(Join(Join(Join(BrandFolder(), CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY)), "lib"),
                  "openusb"),
             kLibrary);
    if (Exists(own) && LoadCandidate(own))
        return true;
    for (const char* local : {"/usr/local/lib/libopenusb.so", "/usr/local/lib64/libopenusb.so"}) {
        if (Exists(local) && AlreadyLoaded(local) && LoadCandidate(local))
            return true;
    }
    const std::string home =
        Join(Join(CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_HOMEDIRECTORY), "openusb"), kLibrary);
    if (!CfgText(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_HOMEDIRECTORY).empty() && Exists(home) && LoadCandidate(home))
        return true;
    if (FindInOpt())
        return true;
    for (const char* local : {"/usr/local/lib64/libopenusb.so", "/usr/local/lib/libopenusb.so"}) {
        if (Exists(local) && LoadCandidate(local))
            return true;
    }
    OS_LOG_DEBUG("openusb...<%s>", m_strPath.c_str());
    return false;
}

void COpenUsb::ResolveNames()
{
    OS_LOG_DEBUG("openusb...<%s>", m_strPath.c_str());
    OsLibrary& a_library = m_library;
    OsOpenusbTable& a_table = m_table;
    OS_OPENUSB_ENTRIES(OS_USBBACKEND_RESOLVE, OS_USBBACKEND_RESOLVE_TYPED)
}
