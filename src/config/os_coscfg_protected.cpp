// Generated constant ini files: every per-program "const.ini" of a model merged into one protected file in the
// installation's brand folder, or the per-program files removed again; and the first-login hook.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/os_coscfg_installer.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_pathutil.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_cfgpath.h"

namespace {

using oscfg::IEquals;

constexpr size_t kModelNameSize = 32;
constexpr size_t kPrefixSize = 256;
constexpr size_t kSectionSize = 64;
constexpr size_t kKeySize = 64;
constexpr size_t kValueSize = 512;
constexpr size_t kMaxDepth = 16;
// Older model folders that get no protected file, and the tool folders generated beside a model: the maker's
// names, which an installation provides; none by default.
constexpr const char* kOlderModels[] = {nullptr};
constexpr const char* kToolFolders[] = {nullptr};

const char* Text(const char* text)
{
    return text != nullptr ? text : "(null)";
}

std::string Cut(std::string text, size_t size)
{
    if (text.size() >= size)
        text.resize(size - 1);
    return text;
}

// The writeable brand folder, with the brand word in place of its last component when one is given.
std::string BrandFolder(EOSPATH id, const char* brandWord)
{
    std::string folder = OsCfgPathOf(id);
    if (brandWord != nullptr && brandWord[0] != '\0' && !folder.empty())
        folder = oscfg::DropLast(folder) + "/" + brandWord;
    return folder;
}

bool UseProtectedConstIni()
{
    return IEquals(COsCfg::SysConstGetValue("UseProtectedConstIni", "yes", nullptr), "yes");
}

std::string ConstFolder()
{
    return OsCfgPathOf(OS_PATH_READABLE_FOLDER_BRAND) + "/common/const";
}

std::string ProtectedFile(const std::string& model)
{
    return ConstFolder() + "/" + model + "_const.ini";
}

// Only root writes here, and the files may name libraries to load: nobody else may change them.
void CreateConstFolder()
{
    const std::string folder = ConstFolder();
    std::string partial;
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            partial = folder.substr(0, at);
            ::mkdir(partial.c_str(), 0755);
        }
    }
}

// The entries of a folder that keep() accepts; false when the folder cannot be listed.
template <class Keep> bool ListEntries(const std::string& folder, std::vector<OsFileInfo>& entries, Keep keep)
{
    OsFileInfo info{};
    if (COsFile::FindFirst((folder + "/*").c_str(), &info) != OS_STS_SUCCESS)
        return false;
    do {
        if (keep(info))
            entries.push_back(info);
    } while (COsFile::FindNext(&info) == OS_STS_SUCCESS);
    COsFile::FindClose(&info);
    return true;
}

// Sub-folders of a folder that do not begin with ".".
std::vector<OsFileInfo> SubFolders(const std::string& folder)
{
    std::vector<OsFileInfo> found;
    ListEntries(folder, found, [](const OsFileInfo& info) {
        return info.szName[0] != '.' && info.eosfiletype == OS_FILETYPE_FOLDER && info.bSymbolicLink == 0;
    });
    return found;
}

// Values that must never switch a protected installation into debugging or simulation.
std::string ProtectedValue(const std::string& key, const std::string& value)
{
    if (IEquals(key, "debug") || IEquals(key, "debugwiaentry"))
        return "0";
    if (IEquals(key, "simulation") || IEquals(key, "devsave") || IEquals(key, "appsave"))
        return "false";
    return value;
}

// False when a setting could not be stored; an unreadable source is skipped.
bool MergeSource(COsCfg& cfg, const std::string& target, const std::string& source, const std::string& prefix)
{
    // Opened once, through the walk, and judged by what was opened: the listing's look at the name proves nothing.
    const OsFd file(vtxwalk::Open(source.c_str(), O_RDONLY | O_CLOEXEC, 0));
    std::string content;
    if (!file || !OsReadAll(file.Get(), content)) {
        OS_LOG_ERROR("OsFileReadFile failed...%d <%s>", int(OS_STS_FAIL), source.c_str());
        return true;
    }
    // Another user's file may tune the installation, but never name what root loads, runs or writes to.
    const bool guarded = vtxwalk::OwnedAndGuarded(file.Get(), ::geteuid());
    std::string section;
    bool stored = true;
    size_t at = 0;
    while (at <= content.size()) {
        size_t end = content.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = oscfg::Trim(std::string_view(content).substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = Cut(
                oscfg::Lower(oscfg::Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))),
                kSectionSize);
            continue;
        }
        const size_t equals = line.find('=');
        if (section.empty() || equals == std::string::npos)
            continue;
        const std::string key = Cut(oscfg::Trim(line.substr(0, equals)), kKeySize);
        if (!guarded && OsCfgNamesCodeOrPath(key)) {
            OS_LOG_ERROR("GenerateProtectedConstini: path setting from a file others can write, not merged...<%s> <%s>",
                         key.c_str(), source.c_str());
            continue;
        }
        const std::string value = Cut(oscfg::Trim(line.substr(equals + 1)), kValueSize);
        if (cfg.ProfileSet(target.c_str(), (prefix + section).c_str(), key.c_str(), ProtectedValue(key, value).c_str(),
                           false) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("ProfileSet failed...<%s> <%s%s> <%s>", target.c_str(), prefix.c_str(), section.c_str(),
                         key.c_str());
            stored = false;
        }
    }
    return stored;
}

bool IsSourceName(const char* name)
{
    return strcasecmp(name, "const.ini") == 0 || strcasecmp(name, "const.ini.txt") == 0;
}

// The same path under the other of the local and roaming brand folders.
std::string Swapped(const std::string& path, const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || !oscfg::IStartsWith(path, from))
        return {};
    return to + path.substr(from.size());
}

thread_local int s_iGenerateDepth = 0;

// A program folder that cannot be listed is passed over as before; a setting that could not be stored or
// written fails the generation.
EOSSTS Merged(EOSSTS helper)
{
    return helper == OS_STS_FAIL ? OS_STS_FAIL : OS_STS_SUCCESS;
}

// Keeps the first failure of a run of steps that all go on.
void Worst(EOSSTS& status, EOSSTS step)
{
    if (status == OS_STS_SUCCESS)
        status = step;
}

// After a merged source: the tool folders and the scanner service of a model that has a device library.
EOSSTS GenerateCompanions(const std::string& source, bool force)
{
    if (s_iGenerateDepth > 1)
        return OS_STS_SUCCESS;
    const std::string model = std::string(oscfg::LastComponent(oscfg::DropLast(oscfg::DropLast(source))));
    const std::string library = OsCfgPathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, "XMODELDIRX", model.c_str());
    if (library.empty() || !COsFile::Exists(library.c_str()))
        return OS_STS_SUCCESS;
    char* const config = COsUsb::DeviceConfig(library.c_str(), false);
    if (config == nullptr)
        return OS_STS_SUCCESS;
    const bool hasConfig = config[0] != '\0';
    const bool ownService = std::strstr(config, "<qescannerservice>true</qescannerservice>") != nullptr;
    if (g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    if (!hasConfig || g_poscfg == nullptr)
        return OS_STS_SUCCESS;
    EOSSTS status = OS_STS_SUCCESS;
    for (const char* tool : kToolFolders) {
        if (tool == nullptr)
            break;
        Worst(status, g_poscfg->GenerateProtectedConstiniModeldir(tool, force, false, nullptr));
    }
    if (!ownService)
        Worst(status, g_poscfg->GenerateProtectedConstiniModeldir("qescannerservice", force, false, nullptr));
    return status;
}

// The sections of a test tool's sources carry the tool's name first.
std::string SectionLead(const std::string& programName)
{
    if (oscfg::IStartsWith(programName, "qecfgmgr-"))
        return "qecfgmgr.";
    if (oscfg::IStartsWith(programName, "drvlettst-"))
        return "drvlettst.";
    return {};
}

std::vector<OsFileInfo> SourceFiles(const std::string& program)
{
    std::vector<OsFileInfo> files;
    ListEntries(program, files, [](const OsFileInfo& info) {
        return info.eosfiletype == OS_FILETYPE_FILE && IsSourceName(info.szName);
    });
    return files;
}

// Deletes the program folder's sources and their twins under the other brand folder; false when one stays.
bool RemoveSources(const std::string& program)
{
    const std::string local = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL);
    const std::string roaming = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_USER);
    bool removed = true;
    const auto remove = [&](const std::string& path) {
        // A missing twin counts as removed.
        if (COsFile::Delete(path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Delete failed...<%s>", path.c_str());
            removed = false;
        }
    };
    for (const OsFileInfo& entry : SourceFiles(program)) {
        const std::string path = entry.szFullPath;
        remove(path);
        for (const std::string& twin : {Swapped(path, roaming, local), Swapped(path, local, roaming)}) {
            if (!twin.empty() && twin != path)
                remove(twin);
        }
    }
    return removed;
}

// One level of the merge walk: its folders and its sources, and the section prefix that names the level.
struct MergeLevel
{
    std::vector<OsFileInfo> entries;
    size_t next = 0;
    std::string prefix;
};

bool ListMergeLevel(const std::string& folder, std::vector<OsFileInfo>& entries)
{
    return ListEntries(folder, entries, [](const OsFileInfo& info) {
        const bool folderEntry = info.eosfiletype == OS_FILETYPE_FOLDER && info.bSymbolicLink == 0 &&
                                 info.szName[0] != '.' && std::strncmp(info.szName, "log.", 4) != 0;
        // Anyone can plant a link in the writeable folders; root must not publish what it points to.
        const bool fileEntry =
            info.eosfiletype == OS_FILETYPE_FILE && info.bSymbolicLink == 0 && IsSourceName(info.szName);
        return folderEntry || fileEntry;
    });
}

// A "const.ini.txt" counts only where no "const.ini" lies beside it.
bool Shadowed(const OsFileInfo& entry, const std::string& path)
{
    return strcasecmp(entry.szName, "const.ini.txt") == 0 &&
           COsFile::Exists((oscfg::DropLast(path) + "/const.ini").c_str());
}

// Merges one source into the target, writes it out, and generates what the source's model brings along.
EOSSTS MergeAndFlush(COsCfg& cfg, const std::string& target, const std::string& path, const std::string& prefix,
                     bool force)
{
    const bool merged = MergeSource(cfg, target, path, prefix);
    const EOSSTS flushed = cfg.ProfileFlush(target.c_str(), true, false);
    if (flushed != OS_STS_SUCCESS)
        OS_LOG_ERROR("ProfileFlush failed...%d <%s>", int(flushed), target.c_str());
    ++s_iGenerateDepth;
    const EOSSTS companions = GenerateCompanions(path, force);
    --s_iGenerateDepth;
    if (!merged || flushed != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    return companions;
}

// Depth first, one listing per level, at most kMaxDepth levels deep.
EOSSTS MergeTree(COsCfg& cfg, const std::string& target, std::vector<MergeLevel>& stack, bool force)
{
    EOSSTS status = OS_STS_SUCCESS;
    while (!stack.empty()) {
        MergeLevel& level = stack.back();
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const OsFileInfo& entry = level.entries[level.next++];
        const std::string path = entry.szFullPath;
        if (entry.eosfiletype == OS_FILETYPE_FOLDER) {
            if (stack.size() >= kMaxDepth)
                continue;
            MergeLevel deeper;
            deeper.prefix = Cut(level.prefix + entry.szName + ".", kPrefixSize);
            if (ListMergeLevel(path, deeper.entries))
                stack.push_back(std::move(deeper));
            continue;
        }
        if (!Shadowed(entry, path))
            Worst(status, MergeAndFlush(cfg, target, path, level.prefix, force));
    }
    return status;
}

bool IsOlderModel(const std::string& last)
{
    for (const char* older : kOlderModels) {
        if (older == nullptr)
            break;
        if (IEquals(last, older))
            return true;
    }
    return false;
}

struct SourceFolder
{
    const char* kind;
    std::string folder;
};

// The model's folders in the legacy, roaming and local brand folders whose programs give settings, each once.
std::vector<SourceFolder> ProgramSourceFolders(const std::string& name, const char* brandWord)
{
    const std::string legacy = BrandFolder(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, brandWord);
    const std::string roaming = BrandFolder(OS_PATH_WRITEABLE_FOLDER_BRAND_USER, brandWord);
    const std::string local = BrandFolder(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL, brandWord);
    const struct
    {
        const std::string& folder;
        bool use;
    } sources[] = {
        {legacy, true},
        {roaming, !IEquals(roaming, legacy)},
        {local, !IEquals(local, legacy)},
    };
    std::vector<SourceFolder> folders;
    for (const auto& source : sources) {
        if (!source.use || source.folder.empty())
            continue;
        const char* const kind = &source.folder == &legacy    ? "legacy"
                                 : &source.folder == &roaming ? "roaming"
                                                              : "local";
        folders.push_back({kind, source.folder + "/" + name});
    }
    return folders;
}

} // namespace

EOSSTS COsCfg::GenerateProtectedConstiniModeldirHelper(const char* model, const OsFileInfo* programFolder, bool force,
                                                       bool remove)
{
    OS_LOG_DEBUG("GenerateProtectedConstini: <%s> <%s> %d %d", Text(model),
                 programFolder != nullptr ? programFolder->szFullPath : "(null)", int(force), int(remove));
    if (model == nullptr || programFolder == nullptr)
        return OS_STS_FAIL;
    const std::string target = ProtectedFile(model);
    if (COsFile::Exists(target.c_str()) && !force && !remove)
        return OS_STS_SUCCESS;
    const std::string program = programFolder->szFullPath;
    const std::string programName = programFolder->szName;
    if (remove)
        return RemoveSources(program) ? OS_STS_SUCCESS : OS_STS_FAIL;
    std::vector<MergeLevel> stack(1);
    stack[0].prefix = Cut(SectionLead(programName) + programName + ".", kPrefixSize);
    if (!ListMergeLevel(program, stack[0].entries))
        return OS_STS_FILE_NOTFOUND;
    CreateConstFolder();
    return MergeTree(*this, target, stack, force);
}

EOSSTS COsCfg::GenerateProtectedConstiniModeldir(const char* model, bool force, bool remove, const char* brandWord)
{
    OS_LOG_DEBUG("GenerateProtectedConstini: <%s> %d %d <%s>", Text(model), int(force), int(remove), Text(brandWord));
    if (model == nullptr || model[0] == '\0') {
        OS_LOG_ERROR("null or empty argument...");
        return OS_STS_FAIL;
    }
    const std::string last = std::string(oscfg::LastComponent(model));
    if (IsOlderModel(last))
        return OS_STS_SUCCESS;
    const std::string extension =
        OsCfgPathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DRIVEREXTDLL, "XMODELDIRX", last.c_str());
    if (extension.empty() || !COsFile::Exists(extension.c_str()))
        return OS_STS_SUCCESS;
    if (!UseProtectedConstIni()) {
        OS_LOG_DEBUG("UseProtectedConstIni is not set to yes, so we won't be generating *_const.ini or *_debug.ini "
                     "files...");
        return OS_STS_SUCCESS;
    }
    if (!remove && ::geteuid() != 0) {
        OS_LOG_ERROR("process must be elevated to run this function...");
        return OS_STS_FILE_ACCESSDENIED;
    }
    const std::string name = Cut(last, kModelNameSize);
    if (std::strpbrk(model, "/\\") != nullptr) {
        EOSSTS status = OS_STS_SUCCESS;
        for (const OsFileInfo& program : SubFolders(model))
            Worst(status, Merged(GenerateProtectedConstiniModeldirHelper(name.c_str(), &program, force, remove)));
        return status;
    }
    const std::string target = ProtectedFile(name);
    if (!force && !remove) {
        if (COsFile::Exists(target.c_str())) {
            OS_LOG_DEBUG("skipping generate because file exists, use force to override...<%s>", target.c_str());
            return OS_STS_SUCCESS;
        }
        force = true;
    }
    EOSSTS status = OS_STS_SUCCESS;
    for (const SourceFolder& source : ProgramSourceFolders(name, brandWord)) {
        OS_LOG_DEBUG("GenerateProtectedConstini: %s <%s/*>", source.kind, source.folder.c_str());
        for (const OsFileInfo& program : SubFolders(source.folder))
            Worst(status, Merged(GenerateProtectedConstiniModeldirHelper(name.c_str(), &program, force, remove)));
    }
    // Each merged source was flushed and checked already; here the target may not be cached at all.
    ProfileFlush(target.c_str(), true, false);
    return status;
}

EOSSTS COsCfg::GenerateProtectedConstiniBrand(bool force, bool remove, const char* brandWord)
{
    if (::geteuid() != 0) {
        OS_LOG_ERROR("process must be elevated to run this function...");
        return OS_STS_FILE_ACCESSDENIED;
    }
    if (!UseProtectedConstIni()) {
        OS_LOG_DEBUG("UseProtectedConstIni is not set to yes, so we won't be generating *_const.ini or *_debug.ini "
                     "files...");
        return OS_STS_SUCCESS;
    }
    if (!force && COsFile::Exists(ConstFolder().c_str())) {
        OS_LOG_DEBUG("skipping generate because folder exists, use force to override...<%s>", ConstFolder().c_str());
        return OS_STS_SUCCESS;
    }
    EOSSTS status = OS_STS_SUCCESS;
    for (const EOSPATH id : {OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY, OS_PATH_WRITEABLE_FOLDER_BRAND_USER,
                             OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL}) {
        for (const OsFileInfo& model : SubFolders(BrandFolder(id, brandWord)))
            Worst(status, GenerateProtectedConstiniModeldir(model.szFullPath, true, remove, nullptr));
    }
    Worst(status, ProfileFlush(nullptr, true, false));
    return status;
}

void COsCfg::FirstLogin(const char* /*unused*/)
{
    const auto endsWith = [](std::string_view text, std::string_view suffix) {
        return text.size() >= suffix.size() && IEquals(text.substr(text.size() - suffix.size()), suffix);
    };
    char program[512] = {};
    char library[512] = {};
    if (GetPath(program, sizeof program, OS_PATH_READABLE_FILE_APPLICATION) != OS_STS_SUCCESS)
        return;
    GetModuleName(reinterpret_cast<const void*>(g_oscfglocatorfunction), library, sizeof library, false);
    if (!endsWith(program, "qescannerservice.exe") && !endsWith(program, "qescannerservice") &&
        !endsWith(program, "qescan~1.exe"))
        return;
    if (!endsWith(library, "device.dll"))
        return;
    if (OsCfgIsInstallerRunning(OS_CFG_INSTALLER_CONNECTION_TOOL | OS_CFG_INSTALLER_UNINSTALLER, nullptr))
        return;
    const std::string roaming = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING);
    const std::string local = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL);
    const std::string legacy = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY);
    const std::string active = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING);
    // In this folder layout local, roaming and legacy are one folder, so a first login has nothing to move.
    if (!COsFile::Exists(roaming.c_str()) || IEquals(local, roaming) || IEquals(local, legacy) ||
        !IEquals(local, active))
        return;
    OS_LOG_DEBUG("FirstLogin: local <%s> differs from roaming <%s>; nothing is settled to do", local.c_str(),
                 roaming.c_str());
}
