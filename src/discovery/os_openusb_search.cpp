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
        ::setenv("OPENUSB_FORCE_JUST_ONE_FETCH_AND_PARSE", "1", 1);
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
    // One at a time: an optional name that is missing leaves only its own slot empty.
    auto slot = [this](const char* name, auto& pointer) { m_library.Resolve({OsLibrary::Slot(name, pointer)}); };
    OsOpenusbTable& t = m_table;
    slot("openusb_init", t.pfnInit);
    slot("openusb_fini", t.pfnFini);
    slot("openusb_set_event_callback", t.pfnSetEventCallback);
    slot("openusb_coldplug_callbacks_done", t.pfnColdplugCallbacksDone);
    slot("openusb_set_debug", t.pfnSetDebug);
    slot("openusb_set_default_timeout", t.pfnSetDefaultTimeout);
    slot("openusb_strerror", t.pfnStrerror);
    slot("openusb_parse_data", t.pfnParseData);
    slot("openusb_get_busid_list", t.pfnGetBusidList);
    slot("openusb_free_busid_list", t.pfnFreeBusidList);
    slot("openusb_get_devids_by_bus", t.pfnGetDevidsByBus);
    slot("openusb_get_devids_by_vendor", t.pfnGetDevidsByVendor);
    slot("openusb_get_devids_by_class", t.pfnGetDevidsByClass);
    slot("openusb_free_devid_list", t.pfnFreeDevidList);
    slot("openusb_get_device_data", t.pfnGetDeviceData);
    slot("openusb_free_device_data", t.pfnFreeDeviceData);
    slot("openusb_get_raw_desc", t.pfnGetRawDesc);
    slot("openusb_free_raw_desc", t.pfnFreeRawDesc);
    slot("openusb_parse_device_desc", t.pfnParseDeviceDesc);
    slot("openusb_parse_config_desc", t.pfnParseConfigDesc);
    slot("openusb_parse_interface_desc", t.pfnParseInterfaceDesc);
    slot("openusb_parse_endpoint_desc", t.pfnParseEndpointDesc);
    slot("openusb_get_max_xfer_size", t.pfnGetMaxXferSize);
    slot("openusb_open_device", t.pfnOpenDevice);
    slot("openusb_close_device", t.pfnCloseDevice);
    slot("openusb_get_devid", t.pfnGetDevid);
    slot("openusb_get_lib_handle", t.pfnGetLibHandle);
    slot("openusb_get_configuration", t.pfnGetConfiguration);
    slot("openusb_set_configuration", t.pfnSetConfiguration);
    slot("openusb_claim_interface", t.pfnClaimInterface);
    slot("openusb_release_interface", t.pfnReleaseInterface);
    slot("openusb_is_interface_claimed", t.pfnIsInterfaceClaimed);
    slot("openusb_get_altsetting", t.pfnGetAltsetting);
    slot("openusb_set_altsetting", t.pfnSetAltsetting);
    slot("openusb_reset", t.pfnReset);
    slot("openusb_resetep", t.pfnResetep);
    slot("openusb_clear_halt", t.pfnClearHalt);
    slot("usbi_find_handle", t.pfnFindHandle);
    slot("usb_clear_halt", t.pfnUsbClearHalt);
    slot("openusb_xfer_wait", t.pfnXferWait);
    slot("openusb_xfer_aio", t.pfnXferAio);
    slot("openusb_ctrl_xfer", t.pfnCtrlXfer);
    slot("openusb_intr_xfer", t.pfnIntrXfer);
    slot("openusb_bulk_xfer", t.pfnBulkXfer);
    slot("openusb_isoc_xfer", t.pfnIsocXfer);
    slot("openusb_abort", t.pfnAbort);
    slot("openusb_wait", t.pfnWait);
    slot("openusb_poll", t.pfnPoll);
    slot("openusb_start", t.pfnStart);
    slot("openusb_stop", t.pfnStop);
}
