// Folder walks with OsFileInfo, existence tests, single-path records and the folder signature.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "os_cosmem.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cosfile_impl.h"

namespace {

bool HasWildcard(const char* text)
{
    return std::strpbrk(text, "*?") != nullptr;
}

// Folder and name joined literally: a name read from a folder is never reinterpreted.
bool JoinName(char* target, size_t size, const char* folder, const char* name)
{
    std::string joined = folder;
    if (joined.empty() || joined.back() != '/')
        joined += '/';
    joined += name;
    return vtxfile::Copy(target, size, joined);
}

void FillLower(OsFileInfo* info)
{
    size_t i = 0;
    for (; info->szName[i] != '\0' && i + 1 < sizeof info->szNameLower; ++i)
        info->szNameLower[i] = char(std::tolower(static_cast<unsigned char>(info->szName[i])));
    info->szNameLower[i] = '\0';
}

void FillStatus(OsFileInfo* info, const struct stat& status)
{
    info->u64Size = uint64_t(status.st_size);
    info->eosfiletype = vtxfile::TypeOf(status.st_mode);
    info->eosfileaccess = (status.st_mode & 0222) != 0 ? OS_FILEACCESS_READWRITE : OS_FILEACCESS_READ;
    vtxfile::TimeToRecord(status.st_atim.tv_sec, &info->ostimerecordAccessed);
    vtxfile::TimeToRecord(status.st_mtim.tv_sec, &info->ostimerecordModified);
}

void CloseStream(OsFileInfo* info)
{
    if (info->pvDirectory != nullptr)
        closedir(static_cast<DIR*>(info->pvDirectory));
    info->pvDirectory = nullptr;
}

enum class EntryResult
{
    Found,
    Skip,
};

// Fills the record for the entry whose full path is set. A dangling link is reported as a file with the link
// flag; an entry that vanished meanwhile is skipped.
EntryResult FillEntry(OsFileInfo* info)
{
    struct stat own
    {
    };
    if (lstat(info->szFullPath, &own) != 0)
        return EntryResult::Skip;
    info->bSymbolicLink = S_ISLNK(own.st_mode) ? 1 : 0;
    struct stat status
    {
    };
    if (stat(info->szFullPath, &status) != 0) {
        if (!S_ISLNK(own.st_mode))
            return EntryResult::Skip;
        FillStatus(info, own);
        info->u64Size = 0;
        info->eosfiletype = OS_FILETYPE_FILE;
        return EntryResult::Found;
    }
    FillStatus(info, status);
    return EntryResult::Found;
}

// Reads entries until one matches and can be described; false at the end.
bool NextEntry(OsFileInfo* info, const char* folder)
{
    DIR* const directory = static_cast<DIR*>(info->pvDirectory);
    while (dirent* const entry = readdir(directory)) {
        if (entry->d_name[0] == '\0')
            continue;
        if (info->szPattern[0] != '\0' && !vtxfile::WildMatch(info->szPattern, entry->d_name, false))
            continue;
        if (!vtxfile::Copy(info->szName, sizeof info->szName, entry->d_name) ||
            !JoinName(info->szFullPath, sizeof info->szFullPath, folder, entry->d_name)) {
            OS_LOG_DEBUG("path too long, skipped...<%s>", entry->d_name);
            continue;
        }
        FillLower(info);
        if (FillEntry(info) == EntryResult::Skip) {
            OS_LOG_DEBUG("stat failed...<%s>", info->szFullPath);
            continue;
        }
        return true;
    }
    return false;
}

// Below the shared and user roots a path is kept as named, only tidied: resolving it would follow a planted link.
EOSSTS AbsoluteOf(char* absolute, size_t size, const char* path)
{
    std::string root;
    std::string rest;
    if (!vtxwalk::SplitBelowRoot(std::string(path) + "/x", root, rest))
        return COsFile::PathAbsolute(absolute, size, path);
    rest.resize(rest.size() - 1); // the "x" again
    std::string tidy = root + "/" + rest;
    while (tidy.size() > 1 && tidy.back() == '/')
        tidy.pop_back();
    return vtxfile::Copy(absolute, size, tidy) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

// Opens the search of the folder whose absolute path is in the record and finds its first match.
EOSSTS OpenSearch(OsFileInfo* info, const char* pattern)
{
    vtxfile::Copy(info->szPattern, sizeof info->szPattern, pattern);
    const int fd = vtxwalk::Open(info->szFullPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* const directory = fd >= 0 ? fdopendir(fd) : nullptr;
    if (directory == nullptr && fd >= 0)
        close(fd);
    if (directory == nullptr) {
        OS_LOG_DEBUG("opendir failed...<%s>", info->szFullPath);
        return OS_STS_FILE_NOTFOUND;
    }
    info->pvDirectory = directory;
    const std::string base = info->szFullPath;
    if (!NextEntry(info, base.c_str())) {
        OS_LOG_DEBUG("readdir failed...<%s>", base.c_str());
        CloseStream(info);
        return OS_STS_FILE_NOTFOUND;
    }
    return OS_STS_SUCCESS;
}

// The search of a folder met in a walk: its path is taken literally, never normalised or reinterpreted.
EOSSTS FindAllIn(const char* folder, OsFileInfo* info, EOSFILEREDIRECTION redirection)
{
    std::memset(info, 0, sizeof *info);
    info->eosfileredirection = redirection;
    if (!vtxfile::Copy(info->szFullPath, sizeof info->szFullPath, folder))
        return OS_STS_FILE_NOTFOUND;
    return OpenSearch(info, "*");
}

// The signature of a folder asked for again within a tenth of a second is not computed again.
struct SignatureMemo
{
    char szFolder[OS_FILE_PATH];
    uint64_t u64Tick;
    bool blValid;
};
SignatureMemo s_memo{};
OsSpinWord s_memoLock{0};

bool SignedJustNow(const char* folder)
{
    OsSpinGuard guard(s_memoLock);
    if (s_memo.blValid && std::strcmp(s_memo.szFolder, folder) == 0 &&
        COsTime::OsTimeGetPerformanceDiff(s_memo.u64Tick) <= 0.1) {
        s_memo.u64Tick = COsTime::OsTimeGetPerformanceTick();
        return true;
    }
    s_memo.blValid = false;
    return false;
}

void RememberSigned(const char* folder)
{
    OsSpinGuard guard(s_memoLock);
    vtxfile::Copy(s_memo.szFolder, sizeof s_memo.szFolder, folder);
    s_memo.u64Tick = COsTime::OsTimeGetPerformanceTick();
    s_memo.blValid = true;
}

// Each entry adds its ordinal, name, size and modification time to the checksum.
uint32_t SignEntry(const OsFileInfo& info, uint32_t counter, uint32_t signature)
{
    char stamp[32] = "";
    COsTime::GetStringTime(&info.ostimerecordModified, stamp, sizeof stamp);
    char text[OS_FILE_PATH + 96];
    const int length = snprintf(text, sizeof text, "%u%s%llu%s", counter, info.szName,
                                static_cast<unsigned long long>(info.u64Size), stamp);
    if (length > 0)
        signature =
            COsMem::Checksum32Fast(text, uint64_t(std::min<int>(length, int(sizeof text) - 1)), true, signature);
    return signature;
}

constexpr int kSignatureLevels = 32;

// Moves to the next entry of the level, or closes it and backs up to the levels above; -1 when the walk is done.
int NextInWalk(OsFileInfo* levels, int level)
{
    while (level >= 0) {
        const EOSSTS next = COsFile::FindNext(&levels[level]);
        if (next == OS_STS_SUCCESS)
            break;
        if (next != OS_STS_FILE_NOTFOUND && next != OS_STS_ENDOFLIST)
            OS_LOG_DEBUG("error...%d", int(next));
        COsFile::FindClose(&levels[level]);
        --level;
    }
    return level;
}

// Walks the tree depth first, entering real folders down to the last level, and checksums every entry met.
uint32_t SignTree(const char* root, OsFileInfo* levels, EOSFILEREDIRECTION redirection)
{
    uint32_t signature = 0xFFFFFFFFu;
    uint32_t counter = 0;
    char search[OS_FILE_PATH];
    int level = 0;
    EOSSTS status = OS_STS_FILE_NOTFOUND;
    if (JoinName(search, sizeof search, root, "*"))
        status = COsFile::FindFirst(search, &levels[0], redirection);
    if (status != OS_STS_SUCCESS)
        level = -1;
    while (level >= 0) {
        OsFileInfo& info = levels[level];
        if (std::strcmp(info.szName, ".") != 0 && std::strcmp(info.szName, "..") != 0) {
            signature = SignEntry(info, ++counter, signature);
            if (info.eosfiletype == OS_FILETYPE_FOLDER && info.bSymbolicLink == 0 && level < kSignatureLevels - 1 &&
                level <= 30) {
                if (FindAllIn(info.szFullPath, &levels[level + 1], redirection) == OS_STS_SUCCESS) {
                    ++level;
                    continue;
                }
                COsFile::FindClose(&levels[level + 1]);
            }
        }
        level = NextInWalk(levels, level);
    }
    for (int i = 0; i < kSignatureLevels; ++i)
        COsFile::FindClose(&levels[i]);
    return signature;
}

} // namespace

void COsFile::FindClear(OsFileInfo* a_posfileinfo)
{
    if (a_posfileinfo == nullptr)
        return;
    const EOSFILEREDIRECTION redirection = a_posfileinfo->eosfileredirection;
    std::memset(a_posfileinfo, 0, sizeof *a_posfileinfo);
    a_posfileinfo->eosfileredirection = redirection;
}

EOSSTS COsFile::FindFirst(const char* a_szFilename, OsFileInfo* a_posfileinfo, EOSFILEREDIRECTION a_eosfileredirection)
{
    if (a_szFilename == nullptr) {
        OS_LOG_ERROR("a_szFilename is null...");
        return OS_STS_BADARG;
    }
    if (a_posfileinfo == nullptr) {
        OS_LOG_ERROR("a_posfileinfo is NULL...");
        return OS_STS_BADARG;
    }
    std::memset(a_posfileinfo, 0, sizeof *a_posfileinfo);
    a_posfileinfo->eosfileredirection = a_eosfileredirection;
    char copy[OS_FILE_PATH];
    if (!vtxfile::Copy(copy, sizeof copy, a_szFilename))
        return OS_STS_FILE_NOTFOUND;
    OsFileInfo* const info = a_posfileinfo;

    if (!HasWildcard(copy)) {
        const char* const slash = std::strrchr(copy, '/');
        vtxfile::Copy(info->szName, sizeof info->szName, slash != nullptr ? slash + 1 : copy);
        struct stat own
        {
        };
        if (lstat(copy, &own) == 0 && S_ISLNK(own.st_mode))
            info->bSymbolicLink = 1;
        if (AbsoluteOf(info->szFullPath, sizeof info->szFullPath, copy) != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("OsFilePathAbsolute failed...<%s>", copy);
            return OS_STS_FILE_NOTFOUND;
        }
        FillLower(info);
        struct stat status
        {
        };
        if (stat(info->szFullPath, &status) != 0)
            return OS_STS_FILE_NOTFOUND;
        FillStatus(info, status);
        return OS_STS_SUCCESS;
    }

    char* const slash = std::strrchr(copy, '/');
    const char* pattern = copy;
    std::string folder = ".";
    if (slash != nullptr) {
        folder.assign(copy, size_t(slash - copy));
        if (folder.empty())
            folder.push_back('/'); // empty here
        pattern = slash + 1;
    }
    if (AbsoluteOf(info->szFullPath, sizeof info->szFullPath, folder.c_str()) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("OsFilePathAbsolute failed...<%s>", folder.c_str());
        return OS_STS_FILE_NOTFOUND;
    }
    return OpenSearch(info, pattern);
}

EOSSTS COsFile::FindNext(OsFileInfo* a_posfileinfo)
{
    if (a_posfileinfo == nullptr) {
        OS_LOG_ERROR("a_posfileinfo is NULL...");
        return OS_STS_BADARG;
    }
    OsFileInfo* const info = a_posfileinfo;
    if (info->pvDirectory == nullptr)
        return OS_STS_FILE_NOTFOUND;
    char* const slash = std::strrchr(info->szFullPath, '/');
    std::string folder = slash != nullptr ? std::string(info->szFullPath, size_t(slash - info->szFullPath)) : ".";
    if (folder.empty())
        folder.push_back('/'); // empty here
    info->bSymbolicLink = 0;
    if (!NextEntry(info, folder.c_str())) {
        CloseStream(info);
        return OS_STS_FILE_NOTFOUND;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::FindClose(OsFileInfo* a_posfileinfo)
{
    if (a_posfileinfo == nullptr) {
        OS_LOG_ERROR("a_posfileinfo is NULL...");
        return OS_STS_BADARG;
    }
    CloseStream(a_posfileinfo);
    std::memset(a_posfileinfo, 0, sizeof *a_posfileinfo);
    return OS_STS_SUCCESS;
}

bool COsFile::Exists(const char* a_szFilename, EOSFILEREDIRECTION a_eosfileredirection)
{
    if (a_szFilename == nullptr) {
        OS_LOG_ERROR("a_szFilename is null...");
        return false;
    }
    OsFileInfo info;
    const bool found = FindFirst(a_szFilename, &info, a_eosfileredirection) == OS_STS_SUCCESS;
    FindClose(&info);
    return found;
}

EOSSTS COsFile::GetFileInfo(const char* a_szFilename, OsFileInfo* a_posfileinfo,
                            EOSFILEREDIRECTION a_eosfileredirection)
{
    if (a_szFilename == nullptr || *a_szFilename == '\0' || a_posfileinfo == nullptr)
        return OS_STS_FILE_NOTFOUND;
    const EOSSTS status = FindFirst(a_szFilename, a_posfileinfo, a_eosfileredirection);
    CloseStream(a_posfileinfo);
    if (status != OS_STS_SUCCESS && status != OS_STS_FILE_NOTFOUND)
        OS_LOG_ERROR("OsFileFindFirst failed...%d", int(status));
    return status;
}

EOSSTS COsFile::GetFolderSignature(const char* a_szFolder, uint32_t* a_pu32Signature,
                                   EOSFILEREDIRECTION a_eosfileredirection, bool a_blOptimize)
{
    if (a_szFolder == nullptr || *a_szFolder == '\0' || a_pu32Signature == nullptr) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_BADARG;
    }
    *a_pu32Signature = 0;
    if (a_blOptimize && SignedJustNow(a_szFolder))
        return OS_STS_SUCCESS;
    std::unique_ptr<OsFileInfo[]> levels(new (std::nothrow) OsFileInfo[kSignatureLevels]());
    if (!levels) {
        OS_LOG_ERROR("OsMemQuickAlloc...");
        return OS_STS_LOWMEMORY;
    }
    OsFileInfo self;
    if (GetFileInfo(a_szFolder, &self, a_eosfileredirection) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("file not found...<%s>", a_szFolder);
        return OS_STS_FILE_NOTFOUND;
    }
    if (self.eosfiletype != OS_FILETYPE_FOLDER) {
        OS_LOG_ERROR("not a folder...<%s>", a_szFolder);
        return OS_STS_BADARG;
    }
    const uint32_t signature = SignTree(self.szFullPath, levels.get(), a_eosfileredirection);
    if (a_blOptimize)
        RememberSigned(a_szFolder);
    *a_pu32Signature = signature;
    return OS_STS_SUCCESS;
}
