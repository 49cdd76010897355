// Local log flags: which installed models keep their files in the machine's folder and which in the user's.
#include <dirent.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>

#include "config/os_coscfg_identity.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_paths_impl.h"
#include "config/os_coscfg_peers.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cossync.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"

using namespace oscfg;

namespace {

// Scans the brand folder for models whose monitoring library reports a scanner service, and
// remembers for up to 64 of them whether their logs stay local. SetLocalLogFlags fills the table
// and rebuilds it when the folder's entry count differs from the last one seen. The queries read
// that table under the same spin lock, so before the first fill they find it empty.
// FixLocalLogPath uses the answer to move a path from the root folder to the roaming one.
constexpr size_t kEntries = 64;

struct LocalLogFlag
{
    // Empty in the first unused row, which ends the table for the readers; a name has at most 31
    // characters plus the terminator.
    char szModel[32];
    uint8_t u8Local;
};

std::array<LocalLogFlag, kEntries> s_alocallogflag{};
OsSpinWord s_pvpLocalLogFlagsLock{0};
std::string s_szBrandFolder;
// No count is negative, so the first SetLocalLogFlags finds a difference and builds the table.
long s_lBrandFolderEntries = -1;

long CountEntries(const std::string& folder)
{
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    // Starting at 1 keeps an opened folder, even one without entries, apart from the 0 of a folder
    // that cannot be opened.
    long count = 1;
    while (::readdir(dir) != nullptr)
        ++count;
    ::closedir(dir);
    return count;
}

// The device configuration of a model's monitoring library, or "".
std::string DeviceConfigOf(const std::string& library)
{
    char* const text = COsUsb::DeviceConfig(library.c_str(), false);
    if (text == nullptr)
        return {};
    std::string copy = text;
    if (COsMem* const mem = g_posmem)
        mem->Free(text, __FILE__, __LINE__);
    return copy;
}

void Rebuild(const std::string& brandFolder)
{
    // Cleared whole, so that no row of a former scan remains behind the new end.
    s_alocallogflag = {};
    size_t used = 0;
    OsFileInfo info;
    const std::string pattern = PathJoin(brandFolder, "*");
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info); found == OS_STS_SUCCESS && used < kEntries;
         found = COsFile::FindNext(&info)) {
        const std::string name = info.szName;
        // The dot rules out "." and ".." along with names that have an extension; a name of 32
        // characters would not fit szModel.
        if (name.find('.') != std::string::npos || name.size() >= 32 || !IsFolder(info.szFullPath))
            continue;
        char library[OS_PATH_BUFFER] = {};
        CopyOut(library, sizeof library, PathJoin(PathJoin(info.szFullPath, "lib"), "deviceevent"));
        if (COsFile::PathAppendDll(library, sizeof library) != OS_STS_SUCCESS || !Exists(library))
            continue;
        const std::string config = DeviceConfigOf(library);
        if (config.find("<qescannerservice>true</qescannerservice>") == std::string::npos)
            continue;
        CopyOut(s_alocallogflag[used].szModel, sizeof s_alocallogflag[used].szModel, name);
        s_alocallogflag[used].u8Local = config.find("<uselocalfolder>true</uselocalfolder>") != std::string::npos;
        ++used;
    }
    COsFile::FindClose(&info);
}

} // namespace

void COsCfg::SetLocalLogFlags()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        char folder[OS_PATH_BUFFER] = {};
        GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_BRAND);
        s_szBrandFolder = folder;
    });
    OsSpinGuard guard(s_pvpLocalLogFlagsLock);
    const long count = CountEntries(s_szBrandFolder);
    if (count == s_lBrandFolderEntries)
        return;
    s_lBrandFolderEntries = count;
    Rebuild(s_szBrandFolder);
}

// A negative index asks about a model, and the return value is its flag. An index from 0 lists the
// rows: the return value then says whether the row exists, and the flag goes out through the
// pointer.
bool COsCfg::GetLocalLogFlag(const char* model, int index, char* name, unsigned long size, bool* flag)
{
    OsSpinGuard guard(s_pvpLocalLogFlagsLock);
    if (index < 0) {
        if (model != nullptr && model[0] != '\0') {
            for (const LocalLogFlag& entry : s_alocallogflag) {
                if (entry.szModel[0] == '\0')
                    break;
                if (IEquals(entry.szModel, model))
                    return entry.u8Local != 0;
            }
            return false;
        }
        for (const LocalLogFlag& entry : s_alocallogflag) {
            if (entry.szModel[0] == '\0')
                break;
            if (entry.u8Local == 0)
                return false;
        }
        // Without a model the answer is true if no row is non-local, which includes an empty
        // table.
        return true;
    }
    if (size_t(index) >= kEntries || s_alocallogflag[size_t(index)].szModel[0] == '\0')
        return false;
    const LocalLogFlag& entry = s_alocallogflag[size_t(index)];
    if (name != nullptr && size != 0)
        CopyOut(name, size, entry.szModel);
    if (flag != nullptr)
        *flag = entry.u8Local != 0;
    return true;
}

// Value 1 stands for a local model and 2 for a roaming one: a table with both gives 3, an empty
// one 0.
uint32_t COsCfg::NeedLocalAndRoaming()
{
    OsSpinGuard guard(s_pvpLocalLogFlagsLock);
    uint32_t need = 0;
    for (const LocalLogFlag& entry : s_alocallogflag) {
        if (entry.szModel[0] == '\0')
            break;
        need |= entry.u8Local != 0 ? 1u : 2u;
    }
    return need;
}

// True means that path was rewritten in place; with false it still holds what the caller passed.
bool COsCfg::FixLocalLogPath(char* path, unsigned long size, const char* model, bool forceRoaming, bool anyModel)
{
    if (path == nullptr || path[0] == '\0' || size == 0)
        return false;
    static std::string s_szRoot;
    static std::string s_szRoaming;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        char folder[OS_PATH_BUFFER] = {};
        GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_ROOT);
        s_szRoot = folder;
        GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_ROAMING);
        s_szRoaming = folder;
    });
    OS_LOG_DEBUG("LocalLogPath enter: <%s>", path);
    // Both ids name the same folder when the writeable prefix is empty, and then there is nothing
    // to move.
    if (IEquals(s_szRoot, s_szRoaming)) {
        OS_LOG_DEBUG("LocalLogPath exit:  local and roaming are the same: <%s>", path);
        return false;
    }
    if (!IStartsWith(path, s_szRoot)) {
        OS_LOG_DEBUG("LocalLogPath exit:  not a local or roaming path");
        return false;
    }
    const auto toRoaming = [&] {
        std::string moved = path;
        ReplaceAll(moved, s_szRoot, s_szRoaming);
        // A moved path that does not fit leaves the caller's path as it was.
        if (moved.size() >= size)
            return false;
        CopyOut(path, size, moved);
        CreateFolder(s_szRoaming);
        return true;
    };
    if (forceRoaming) {
        const bool moved = toRoaming();
        OS_LOG_DEBUG("LocalLogPath exit:  force roaming: <%s>", path);
        return moved;
    }
    std::string name;
    if (!anyModel) {
        name = model != nullptr ? model : Drvlet().szModelDir;
        // Cut to 31 characters, the longest name a row can hold.
        name = name.substr(0, 31);
        if (name.empty()) {
            OS_LOG_DEBUG("LocalLogPath exit:  no modeldir");
            return false;
        }
    }
    // With anyModel the name is empty, so one non-local model is enough to move the path.
    if (GetLocalLogFlag(name.c_str(), -1, nullptr, 0, nullptr)) {
        OS_LOG_DEBUG("LocalLogPath exit:  no change");
        return false;
    }
    const bool moved = toRoaming();
    OS_LOG_DEBUG("LocalLogPath exit:  changed to roaming: <%s>", path);
    return moved;
}
