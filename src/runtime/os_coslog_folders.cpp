// The log's folder services: moving per-user data from the roaming to the local brand folder, and removing old
// per-process log folders.
#include <strings.h>

#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosfile_cfgpath.h"

namespace {

// The brand folder words of the firms the driver stack is built for: nothing outside their folders is deleted.
constexpr const char* kGuardWords[] = {"vantrel", "vtx_vantrel", "fennick", "gravelle"};

// The companion programs that an installation ships beside the driver, which keep data beside the model folders.
constexpr const char* kCompanionFolders[] = {
    "deviceinfo", "qescannerservice", "setuphelper", "setupwizard", "servicetool", "testtool", ""};

bool IEqual(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool HasGuardWord(const char* folder)
{
    for (const char* word : kGuardWords) {
        if (COsString::StrNstr(folder, word, std::strlen(folder), true) != nullptr)
            return true;
    }
    return false;
}

bool IsFolder(const std::string& path)
{
    OsFileInfo info{};
    return COsFile::GetFileInfo(path.c_str(), &info) == OS_STS_SUCCESS && info.eosfiletype == OS_FILETYPE_FOLDER;
}

// The folder of this process's own log: the log path cut back to its "log.*" component.
std::string OwnLogFolder()
{
    char path[512] = {};
    if (g_poslog == nullptr || g_poslog->GetLogFile(path, sizeof path) != OS_STS_SUCCESS)
        return {};
    std::string folder = path;
    while (true) {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return {};
        if (folder.compare(slash + 1, 4, "log.") == 0)
            return folder;
        folder.resize(slash);
    }
}

// Whether the first "*.log" of a run folder was written within the last hours.
bool RecentlyWritten(const std::string& folder, uint32_t hours)
{
    OsFileInfo info{};
    const std::string pattern = folder + "/*.log";
    if (COsFile::FindFirst(pattern.c_str(), &info) != OS_STS_SUCCESS)
        return false;
    const OsTimeRecord modified = info.ostimerecordModified;
    COsFile::FindClose(&info);
    OsTimeRecord now{};
    COsTime::GetSystemTime(&now);
    return COsTime::GetDifference(&now, &modified) < int64_t(hours) * 3'600'000;
}

// A run that still holds its "log.lock" open exclusively is alive.
bool HeldByRunningProcess(COsFile& probe, const std::string& folder)
{
    const std::string lock = folder + "/log.lock";
    if (!COsFile::Exists(lock.c_str()))
        return false;
    if (probe.Open(lock.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_EXCLUSIVE) != OS_STS_SUCCESS)
        return true;
    probe.Close();
    return false;
}

void DeleteRunFolders(COsFile& probe, const std::string& folder, uint32_t hours, const std::string& own)
{
    OsFileInfo info{};
    const std::string pattern = folder + "/*";
    if (COsFile::FindFirst(pattern.c_str(), &info) != OS_STS_SUCCESS)
        return;
    do {
        // A link can be planted by anyone and lead anywhere: it is never entered nor deleted through.
        if (info.szName[0] == '.' || info.bSymbolicLink != 0 || info.eosfiletype != OS_FILETYPE_FOLDER)
            continue;
        const std::string entry = info.szFullPath;
        if (!own.empty() && strncasecmp(entry.c_str(), own.c_str(), own.size()) == 0)
            continue;
        if (std::strncmp(info.szName, "log.", 4) != 0) {
            DeleteRunFolders(probe, entry, hours, own);
            continue;
        }
        if (hours > 0 && RecentlyWritten(entry, hours))
            continue;
        if (HeldByRunningProcess(probe, entry))
            continue;
        COsFile::Delete(entry.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
    } while (COsFile::FindNext(&info) == OS_STS_SUCCESS);
    COsFile::FindClose(&info);
}

// The same path under the roaming root in place of the local one.
std::string Roaming(const std::string& path, const std::string& local, const std::string& roaming)
{
    if (strncasecmp(path.c_str(), local.c_str(), local.size()) != 0)
        return path;
    return roaming + path.substr(local.size());
}

bool DeleteTree(const std::string& folder)
{
    OS_LOG_DEBUG("CopyRoamingToLocal: delete <%s>", folder.c_str());
    if (COsFile::Delete(folder.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("CopyRoamingToLocal: OsFileDeleteFolderForce failed...<%s>", folder.c_str());
        return false;
    }
    return true;
}

bool CopyTree(const std::string& from, const std::string& to, bool overwrite)
{
    if (COsFile::CopyDirectory(from.c_str(), to.c_str(), true, nullptr, nullptr, false, overwrite) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("CopyRoamingToLocal: CopyDirectory failed...<%s> <%s>", from.c_str(), to.c_str());
        return false;
    }
    return true;
}

bool CreateFolder(const std::string& folder)
{
    const EOSSTS status = COsFile::Create(folder.c_str());
    if (status != OS_STS_SUCCESS && status != OS_STS_FILE_ALREADYEXISTS) {
        OS_LOG_DEBUG("CopyRoamingToLocal: OsFileCreateDirectory failed...<%s>", folder.c_str());
        return false;
    }
    return true;
}

void CopyFileIfWanted(const std::string& local, const std::string& roaming, bool overwrite)
{
    OS_LOG_DEBUG("CopyRoamingToLocal: check <%s> --> <%s>", roaming.c_str(), local.c_str());
    const bool localExists = COsFile::Exists(local.c_str());
    const bool roamingExists = COsFile::Exists(roaming.c_str());
    if ((localExists && overwrite) || (!localExists && (roamingExists || overwrite))) {
        const EOSSTS status = COsFile::Copy(roaming.c_str(), local.c_str(), false);
        OS_LOG_DEBUG("CopyRoamingToLocal: copied %d <%s> --> <%s>", int(status), roaming.c_str(), local.c_str());
    }
}

std::string Replaced(std::string text, const std::string& find, const std::string& with)
{
    const size_t at = text.find(find);
    if (at != std::string::npos)
        text.replace(at, find.size(), with);
    return text;
}

void CopyModel(const std::string& local, const std::string& roaming, const std::string& model, bool overwrite,
               bool remove)
{
    const std::string roamingModel = roaming + "/" + model;
    const std::string localModel = local + "/" + model;
    if (!remove) {
        if (IsFolder(roamingModel)) {
            if (!IsFolder(localModel) && !CreateFolder(localModel))
                return;
            if (!CopyTree(roamingModel, localModel, overwrite))
                return;
        } else {
            OS_LOG_DEBUG("CopyRoamingToLocal: no roaming to copy...<%s>", roamingModel.c_str());
        }
        const std::string buttons =
            OsCfgPathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, "XMODELDIRX", model.c_str());
        if (!buttons.empty()) {
            const std::string roamingButtons = Roaming(buttons, local, roaming);
            CopyFileIfWanted(buttons, roamingButtons, overwrite);
            CopyFileIfWanted(Replaced(buttons, ".buttons", ".filter"), Replaced(roamingButtons, ".buttons", ".filter"),
                             overwrite);
        }
    } else {
        if (IsFolder(roamingModel) && IsFolder(localModel) && !DeleteTree(roamingModel))
            return;
        for (const EOSPATH id :
             {OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS}) {
            const std::string folder = OsCfgPathOf(id);
            if (folder.empty())
                continue;
            const std::string pattern = Roaming(folder, local, roaming) + "/" + model + ".*";
            OS_LOG_DEBUG("CopyRoamingToLocal: delete <%s>", pattern.c_str());
            COsFile::Delete(pattern.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true);
        }
    }
    for (const char* name : kCompanionFolders) {
        if (name[0] == '\0')
            break;
        const std::string localC = local + "/" + name;
        const std::string roamingC = roaming + "/" + name;
        OS_LOG_DEBUG("CopyRoamingToLocal: check <%s> --> <%s>", roamingC.c_str(), localC.c_str());
        if (!IsFolder(roamingC) || IsFolder(localC) || overwrite)
            continue;
        OS_LOG_DEBUG("CopyRoamingToLocal: copy <%s> --> <%s>", roamingC.c_str(), localC.c_str());
        if (!CreateFolder(localC))
            continue;
        if (!remove) {
            CopyTree(roamingC, localC, false);
        } else if (IsFolder(roamingC) && IsFolder(localC) && !DeleteTree(roamingC)) {
            break;
        }
    }
    if (remove)
        COsFile::DeleteFolderIfEmptyRecursive(roaming.c_str(), false);
}

} // namespace

void COsLog::DeleteLogFolders(const char* folder, uint32_t hours)
{
    if (folder == nullptr || folder[0] == '\0' || !IsFolder(folder) || !HasGuardWord(folder))
        return;
    OsUnique<COsFile> probe = OS_MAKE(COsFile);
    if (!probe)
        return;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    DeleteRunFolders(*probe, root, hours, OwnLogFolder());
}

void COsLog::CopyRoamingToLocal(const char* modelDir, bool overwrite, bool remove)
{
    OS_LOG_DEBUG("CopyRoamingToLocal: (%s,%d,%d)", modelDir != nullptr ? modelDir : "(null)", int(overwrite),
                 int(remove));
    const char* useLocal = COsCfg::SysConstGetValue("UseLocalOrRoaming", "local", nullptr);
    const char* useUsers = COsCfg::SysConstGetValue("UseUsersFolder", "no", nullptr);
    if (useLocal == nullptr || useUsers == nullptr || strcasecmp(useLocal, "local") != 0 ||
        strcasecmp(useUsers, "yes") != 0) {
        OS_LOG_DEBUG("CopyRoamingToLocal: skipped, because not local or not using user's folders...");
        return;
    }
    const std::string legacy = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LEGACY);
    const std::string local = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL);
    const std::string roaming = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING);
    const std::string active = OsCfgPathOf(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING);
    if (IEqual(legacy, local)) {
        OS_LOG_DEBUG("CopyRoamingToLocal: skipped, because we're using the legacy folder...");
        return;
    }
    if (IEqual(local, roaming)) {
        OS_LOG_DEBUG("CopyRoamingToLocal: skipped, because local and roaming are the same...");
        return;
    }
    if (!IEqual(active, local)) {
        OS_LOG_DEBUG("CopyRoamingToLocal: skipped, because roaming is the active folder...");
        return;
    }
    if (modelDir != nullptr && modelDir[0] != '\0') {
        CopyModel(local, roaming, modelDir, overwrite, remove);
        return;
    }
    if (!IsFolder(roaming)) {
        OS_LOG_DEBUG("CopyRoamingToLocal: roaming not found...<%s>", roaming.c_str());
        return;
    }
    if (IsFolder(local) && !overwrite && !CopyTree(roaming, local, false))
        return;
    if (IsFolder(local) && IsFolder(roaming) && remove)
        DeleteTree(roaming);
}
