// User, profile and program folders: the users-folder switch, a user's folder, the profiles override and the
// TWAIN data source manager.
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_paths_impl.h"
#include "config/os_coscfg_peers.h"
#include "os_coscfg.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"

using namespace oscfg;

namespace {

constexpr uint32_t kUsersFolderConfigured = 1;
constexpr uint32_t kUsersFolderService = 2;

// Model folders and the profile sub-folder each keeps; the installation's data supplies the rows.
struct ProfileModel
{
    const char* model;
    const char* subFolder;
};
constexpr ProfileModel kProfileModels[] = {{nullptr, nullptr}};

std::once_flag s_usersFolderOnce;
int32_t s_lUseUsersFolder = -1;
EOSCFGUSELOCALORROAMING s_eoscfguselocalorroaming = OS_CFGUSELOCALORROAMING_LOCAL;

std::mutex s_modelLock;
std::string s_szModelText;
int32_t s_lModelAnswer = -1;

std::mutex s_profilesLock;
int s_iProfilesState = 0; // 0 undecided, 1 from the environment, 2 from a <profilesdir> element
std::string s_szProfilesDir;

std::string BrandWord()
{
    const std::string shortName = Brand(OS_CFG_BRAND_COMPANYNAMESHORT);
    return IEquals(shortName, "vantrel") ? Lower(shortName) : shortName;
}

// Section 2's short name, with the maker's own name (or none) as "vantrel".
std::string BrandWordOfStore()
{
    const std::string shortName = TagIn(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAMESHORT);
    return shortName.empty() || IEquals(shortName, "vantrel") ? std::string("vantrel") : shortName;
}

int32_t ModelAnswer(const std::string& text, bool& cacheable)
{
    cacheable = true;
    const std::string brand = BrandWord();
    std::string model;
    if (const std::string info = Env("VTX_DRVLETINFOB64"); !info.empty()) {
        std::string decoded;
        if (info.size() < 2048)
            Base64Decode(info, decoded, 1024);
        model = XmlContent(decoded, "modeldir");
    } else if (text.find('/') != std::string::npos) {
        std::string_view rest = text;
        bool next = false;
        while (!rest.empty()) {
            const size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            if (part.empty())
                continue;
            if (next) {
                model = part;
                break;
            }
            next = IEquals(part, brand) || IEquals(part, "vtx_vantrel");
        }
    } else {
        model = text;
    }
    if (model.empty())
        return 1;
    const std::string lib = PathJoin(PathJoin(PathJoin("/opt", brand), model), "lib");
    if (!Exists(PathJoin(lib, "driver.so"))) {
        cacheable = false;
        return 1;
    }
    return Exists(PathJoin(lib, "deviceevent.so")) ? 1 : 0;
}

void ApplyProfilesValue(std::string value)
{
    if (value == "{LEGACY}") {
        value = PathJoin(PathJoin(PathNormalise(Tag(OS_CFG_TAG_ROOTPATHLEGACY)), Tag(OS_CFG_TAG_MODELDIRECTORY)),
                         "profiles");
    } else {
        if (!HasStore()) {
            s_szProfilesDir = value;
            return;
        }
        ReplaceAll(value, "{MODELDIR}", Tag(OS_CFG_TAG_MODELDIRECTORY));
    }
    const std::string model = Tag(OS_CFG_TAG_MODELDIRECTORY);
    for (const ProfileModel& row : kProfileModels) {
        if (row.model == nullptr)
            break;
        if (IEquals(row.model, model)) {
            if (row.subFolder != nullptr && row.subFolder[0] != '\0')
                value = PathJoin(value, row.subFolder);
            break;
        }
    }
    s_szProfilesDir = value;
}

void DecideProfiles(const char* xml)
{
    if (s_iProfilesState != 0)
        return;
    const std::optional<std::string> given = OsEnvGet("VTX_PROFILESDIR");
    if (given && given->size() < 512) {
        s_iProfilesState = 1;
        ApplyProfilesValue(*given);
        return;
    }
    if (xml == nullptr || xml[0] == '\0')
        return;
    s_iProfilesState = 2;
    std::string value = XmlContent(xml, "profilesdir");
    if (value.size() >= 512)
        value.clear();
    if (!value.empty())
        ApplyProfilesValue(value);
}

} // namespace

int32_t COsCfg::UseUsersFolder(bool mask, EOSCFGUSELOCALORROAMING* localOrRoaming)
{
    std::call_once(s_usersFolderOnce, [] {
        char constants[OS_PATH_BUFFER] = {};
        GetPath(constants, sizeof constants, OS_PATH_READABLE_FILE_COMMON_CONSTINI);
        std::string text;
        const uint32_t service = IsService(true) ? kUsersFolderService : 0;
        if (ReadText(constants, text, 1) && !text.empty()) {
            bool found = false;
            const char* where = SysConstGetValue("UseLocalOrRoaming", "local", &found);
            if (found && where != nullptr && IEquals(where, "roaming"))
                s_eoscfguselocalorroaming = OS_CFGUSELOCALORROAMING_ROAMING;
            const char* use = SysConstGetValue("UseUsersFolder", "no", nullptr);
            const uint32_t configured = use != nullptr && IEquals(use, "yes") ? kUsersFolderConfigured : 0;
            s_lUseUsersFolder = int32_t(configured | service);
        } else {
            s_lUseUsersFolder = int32_t(service);
        }
    });
    if (localOrRoaming != nullptr)
        *localOrRoaming = s_eoscfguselocalorroaming;
    return mask ? s_lUseUsersFolder : (s_lUseUsersFolder == int32_t(kUsersFolderConfigured) ? 1 : 0);
}

int32_t COsCfg::UseUsersFolderForModeldir(const char* model)
{
    if (model == nullptr || model[0] == '\0')
        return 1;
    std::lock_guard guard(s_modelLock);
    if (s_lModelAnswer != -1 && IEquals(s_szModelText, model))
        return s_lModelAnswer;
    bool cacheable = true;
    const int32_t answer = ModelAnswer(model, cacheable);
    if (s_lModelAnswer == -1) {
        s_lModelAnswer = answer;
        s_szModelText = cacheable ? std::string(model) : std::string();
    }
    return answer;
}

bool COsCfg::GetUsersFolder(const char* user, char* buffer, unsigned long size, bool withModel, bool withBrand)
{
    if (buffer == nullptr || size == 0)
        return false;
    std::string folder;
    if (user != nullptr && user[0] != '\0') {
        folder = DropLast(SpecialFolder(OS_SPECIALFOLDER_CURRENTUSER_DESKTOP));
        if (UseUsersFolder(false) == 0)
            folder = PathJoin(DropLast(folder), user);
        folder = PathJoin(folder, user);
    } else {
        folder = SpecialFolder(OS_SPECIALFOLDER_CURRENTUSER_PROFILE);
    }
    if (withBrand) {
        folder = PathJoin(folder, "." + BrandWordOfStore());
        if (withModel)
            folder = PathJoin(folder, Tag(OS_CFG_TAG_MODELDIRECTORYREAL));
    }
    CopyOut(buffer, size, folder);
    return Exists(folder);
}

void COsCfg::SetVtxProfilesDir(const char* xml)
{
    std::lock_guard guard(s_profilesLock);
    DecideProfiles(xml);
}

const char* COsCfg::GetVtxProfilesDir()
{
    std::lock_guard guard(s_profilesLock);
    DecideProfiles(nullptr);
    return s_szProfilesDir.c_str();
}

bool COsCfg::AreProfilesShared()
{
    char first[OS_PATH_BUFFER] = {};
    char second[OS_PATH_BUFFER] = {};
    GetPath(first, sizeof first, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER);
    GetPath(second, sizeof second, OS_PATH_WRITEABLE_FOLDER_MODELDIR_PROFILES_USER);
    return std::strcmp(first, second) == 0;
}

bool COsCfg::GetTwainDsm(char* buffer, unsigned long size, bool)
{
    if (buffer == nullptr || size == 0)
        return false;
    const std::string alternate = Env("VTX_ALTERNATEDSM");
    if (!alternate.empty() && Exists(alternate))
        return CopyOut(buffer, size, alternate);
    const std::string brand = PathJoin("/opt", BrandWordOfStore());
    std::string candidate = PathJoin(PathJoin(brand, "lib"), "libtwaindsm.so");
    const auto found = [&] { return Exists(candidate); };
    if (!found()) {
        if (DIR* const dir = ::opendir(brand.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                candidate =
                    PathJoin(PathJoin(PathJoin(PathJoin(brand, entry->d_name), "lib"), "twaindsm"), "libtwaindsm.so");
                if (found())
                    break;
            }
            ::closedir(dir);
        }
    }
    if (!found())
        candidate = "/usr/local/lib/libtwaindsm.so";
    if (!found())
        candidate = "/usr/local/lib64/libtwaindsm.so";
    if (!found()) {
        std::memset(buffer, 0, size);
        return false;
    }
    return CopyOut(buffer, size, candidate);
}

bool COsCfg::IsXp()
{
    return false;
}

bool COsCfg::IsUsersFolderRemote()
{
    return false;
}
