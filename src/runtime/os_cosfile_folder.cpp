// Static operations on folders and paths: create a tree, delete files and trees, remove empty trees, move, set
// rights and times. Tree walks use names literally and never follow a link out of the tree.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_cosfile_walk.h"

namespace {

bool IsDots(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void AppendTrace(const char* folder, bool exists)
{
    static OsSpinWord s_lock{0};
    static bool s_blRead = false;
    static char s_szTrace[512];
    {
        OsSpinGuard guard(s_lock);
        if (!s_blRead) {
            s_szTrace[0] = '\0';
            if (g_poscfg != nullptr &&
                COsCfg::GetEnv("VTX_TRACE_COSFILE_CREATE", "", sizeof s_szTrace, s_szTrace, false) != OS_STS_SUCCESS)
                s_szTrace[0] = '\0';
            s_blRead = true;
        }
    }
    if (s_szTrace[0] == '\0')
        return;
    const int fd = open(s_szTrace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    vtxfile::GiveToUser(fd);
    if (exists) {
        char line[640];
        const int length = snprintf(line, sizeof line, "exists: %15.15s %15.15s %s\r\n", "", "", folder);
        if (length > 0)
            (void)!write(fd, line, size_t(std::min<int>(length, int(sizeof line) - 1)));
    }
    close(fd);
}

// The folder made open to everyone and given to the configured user, through a descriptor of the folder itself;
// in the shared and user folders sticky too, so that no user may rename or delete another's entries.
void OpenUp(const OsFd& fd, bool belowRoot)
{
    vtxfile::GiveToUser(fd.Get());
    (void)fchmod(fd.Get(), belowRoot ? vtxwalk::kSharedFolderMode : 0777);
}

// One level of a tree: 0 when made, else errno (EEXIST for one that is there).
int MakeLevel(const std::string& level)
{
    vtxwalk::OsWalkPlace place;
    if (!vtxwalk::HoldParent(level.c_str(), false, vtxwalk::kSharedFolderMode, place))
        return errno;
    if (mkdirat(place.folder.Get(), place.leaf.c_str(), 0777) != 0)
        return errno;
    const OsFd made(openat(place.folder.Get(), place.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string root;
    std::string rest;
    if (made)
        OpenUp(made, place.blBelowRoot || vtxwalk::SplitBelowRoot(level + "/x", root, rest));
    return 0;
}

// The type by which Delete matches a path: links followed, a dangling link counts as a file.
EOSFILETYPE MatchType(const struct stat& own, const char* path)
{
    if (!S_ISLNK(own.st_mode))
        return vtxfile::TypeOf(own.st_mode);
    struct stat target
    {
    };
    return stat(path, &target) == 0 ? vtxfile::TypeOf(target.st_mode) : OS_FILETYPE_FILE;
}

bool TypeMatches(EOSFILETYPE asked, EOSFILETYPE found)
{
    if (asked == OS_FILETYPE_OTHER)
        return found != OS_FILETYPE_FOLDER;
    return asked == found;
}

// Calls visit(folder, name, own) for each entry of the folder behind fd, but the dots and entries gone meanwhile,
// until a call fails; fd is taken over. A folder that is not to be or cannot be opened gives failure.
template <typename Visit> EOSSTS ForEachEntry(int fd, bool open, EOSSTS failure, Visit visit)
{
    DIR* const directory = open ? fdopendir(fd) : nullptr;
    if (directory == nullptr) {
        close(fd);
        return failure;
    }
    EOSSTS result = OS_STS_SUCCESS;
    while (dirent* const entry = readdir(directory)) {
        if (IsDots(entry->d_name))
            continue;
        struct stat own
        {
        };
        if (fstatat(dirfd(directory), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        result = visit(dirfd(directory), entry->d_name, own);
        if (result != OS_STS_SUCCESS)
            break;
    }
    closedir(directory);
    return result;
}

int OpenChild(int folder, const char* name)
{
    return openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Empties the folder behind fd: sub-folders are entered by descriptor, links are removed as links.
EOSSTS RemoveContent(int fd, bool specials)
{
    return ForEachEntry(fd, true, OS_STS_FAIL, [specials](int folder, const char* name, const struct stat& own) {
        if (S_ISDIR(own.st_mode)) {
            const int child = OpenChild(folder, name);
            EOSSTS status = child >= 0 ? RemoveContent(child, specials) : OS_STS_FAIL;
            if (status == OS_STS_SUCCESS && unlinkat(folder, name, AT_REMOVEDIR) != 0) {
                OS_LOG_DEBUG("RemoveDirectory failed...%s", name);
                status = OS_STS_FAIL;
            }
            return status;
        }
        if (vtxfile::TypeOf(own.st_mode) == OS_FILETYPE_SPECIAL && !specials)
            return OS_STS_FAIL;
        if (unlinkat(folder, name, 0) != 0) {
            OS_LOG_DEBUG("DeleteFile failed...%s", name);
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    });
}

// Walks the folders below fd; anything but a folder (links too) stops it with 258. With remove set it removes
// them, deepest first, and a folder that is no longer empty stops it the same way.
EOSSTS WalkFolders(int fd, int depth, bool remove)
{
    return ForEachEntry(fd, depth < 32, OS_STS_FILE_ACCESSDENIED,
                        [depth, remove](int folder, const char* name, const struct stat& own) {
                            if (!S_ISDIR(own.st_mode))
                                return OS_STS_FILE_ACCESSDENIED;
                            const int child = OpenChild(folder, name);
                            EOSSTS result =
                                child >= 0 ? WalkFolders(child, depth + 1, remove) : OS_STS_FILE_ACCESSDENIED;
                            if (remove && result == OS_STS_SUCCESS && unlinkat(folder, name, AT_REMOVEDIR) != 0)
                                result = OS_STS_FILE_ACCESSDENIED;
                            return result;
                        });
}

bool Refused(const std::string& folder)
{
    if (folder.empty())
        return true;
    const size_t slash = folder.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (last == "." || last == ".." || folder.find_first_of("*?") != std::string::npos)
        return true;
    const auto endsWith = [&](const char* suffix, bool ignoreCase) {
        const size_t length = strlen(suffix);
        if (folder.size() < length)
            return false;
        const char* const tail = folder.c_str() + folder.size() - length;
        return ignoreCase ? strcasecmp(tail, suffix) == 0 : std::strcmp(tail, suffix) == 0;
    };
    if (endsWith(":", false) || endsWith(":/", false) || endsWith(":\\", false) || endsWith(":\\Windows", true) ||
        endsWith(":\\Users", true))
        return true;
    for (const char* system : {"/", "\\", "/opt", "/usr", "/var", "\\opt", "\\usr", "\\var"}) {
        if (folder == system)
            return true;
    }
    return false;
}

// A folder's listing, reached through the walk.
DIR* OpenListing(const char* folder)
{
    const int fd = vtxwalk::Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* const directory = fd >= 0 ? fdopendir(fd) : nullptr;
    if (directory == nullptr && fd >= 0)
        close(fd);
    return directory;
}

std::string WithoutTrailingSlashes(const char* path)
{
    std::string text = path;
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\'))
        text.pop_back();
    return text;
}

EOSSTS DeleteOne(const char* a_szFilename, EOSFILETYPE a_eosfiletype, EOSBOOL a_eosboolRecursive, bool a_blSpecial);

// Every match of a pattern, found as a search finds it; the names read from the folder are used literally and
// in full, so a match whose path is too long for a search record is still deleted, or counted as a failure.
EOSSTS DeleteMatches(const char* pattern, EOSFILETYPE type, EOSBOOL recursive, bool specials)
{
    const char* const slash = std::strrchr(pattern, '/');
    const std::string folder = slash == nullptr ? "." : slash == pattern ? "/" : std::string(pattern, slash - pattern);
    const char* const names = slash == nullptr ? pattern : slash + 1;
    // The folder as named, never resolved: a link put in its place leads the deletes nowhere.
    char absolute[OS_FILE_PATH];
    // A folder too long to name cannot be searched: that is no "nothing found", since matches may stay.
    if (folder.starts_with('/') ? !vtxfile::Copy(absolute, sizeof absolute, folder)
                                : COsFile::PathAbsolute(absolute, sizeof absolute, folder.c_str()) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("path too long...<%.64s...>", pattern);
        return OS_STS_FAIL;
    }
    errno = 0;
    DIR* const directory = OpenListing(absolute);
    if (directory == nullptr) {
        // A missing folder holds nothing; one that cannot be searched may keep its matches.
        if (errno == ENOENT || errno == ENOTDIR)
            return OS_STS_SUCCESS;
        OS_LOG_ERROR("opendir failed...%d <%s>", errno, absolute);
        return OS_STS_FAIL;
    }
    EOSSTS result = OS_STS_SUCCESS;
    while (dirent* const entry = readdir(directory)) {
        if (IsDots(entry->d_name) || !vtxfile::WildMatch(names, entry->d_name, false))
            continue;
        const std::string path = vtxfile::Join(absolute, entry->d_name);
        struct stat own
        {
        };
        if (lstat(path.c_str(), &own) != 0)
            continue; // gone meanwhile
        // Matches of another type are passed over; a match of the asked type that stays is a failure.
        if (!TypeMatches(type, MatchType(own, path.c_str())))
            continue;
        if (DeleteOne(path.c_str(), type, recursive, specials) != OS_STS_SUCCESS)
            result = OS_STS_FAIL;
    }
    closedir(directory);
    return result;
}

} // namespace

EOSSTS COsFile::Create(const char* a_szDirectory, const void*)
{
    if (a_szDirectory == nullptr) {
        OS_LOG_ERROR("a_szDirectory is NULL...");
        return OS_STS_FAIL;
    }
    struct stat status
    {
    };
    const bool exists = stat(a_szDirectory, &status) == 0;
    if (g_poscfg != nullptr && COsCfg::DisableCreateDirectory())
        return exists ? OS_STS_FILE_ALREADYEXISTS : OS_STS_SUCCESS;
    AppendTrace(a_szDirectory, exists);
    if (exists)
        return OS_STS_FILE_ALREADYEXISTS;
    OS_LOG_DEBUG("Creating directory...<%s>", a_szDirectory);
    char path[OS_FILE_PATH];
    // A path too long to hold is a failure: nothing was made, and it does not exist.
    if (PathSet(path, sizeof path, a_szDirectory) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("path too long...<%.64s...>", a_szDirectory);
        return OS_STS_FAIL;
    }
    if (path[0] == '\0' || std::strspn(path, "./") == strlen(path))
        return OS_STS_FILE_ALREADYEXISTS;
    // Levels are cut at each "/" after the leading "." and "/" characters: at most 64 of them.
    size_t at = std::strspn(path, "./");
    int cuts = 0;
    for (;;) {
        const char* const slash = cuts < 63 ? std::strchr(path + at, '/') : nullptr;
        const size_t end = slash != nullptr ? size_t(slash - path) : strlen(path);
        const std::string level(path, end);
        // The process's creation mask is left alone: other threads create files meanwhile.
        if (const int error = MakeLevel(level); error != 0 && error != EEXIST) {
            return error == ENOENT ? OS_STS_FILE_NOTFOUND : error == EACCES ? OS_STS_FILE_ACCESSDENIED : OS_STS_FAIL;
        }
        if (slash == nullptr || slash[1] == '\0')
            break;
        at = end + 1;
        ++cuts;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::Delete(const char* a_szFilename, EOSFILETYPE a_eosfiletype, EOSBOOL a_eosboolRecursive,
                       bool a_blWildcard, bool a_blSpecial)
{
    if (a_szFilename == nullptr || *a_szFilename == '\0') {
        OS_LOG_ERROR("a_szFilename is null or empty...");
        return OS_STS_BADARG;
    }
    if (a_blWildcard)
        return DeleteMatches(a_szFilename, a_eosfiletype, a_eosboolRecursive, a_blSpecial);
    if (std::strchr(a_szFilename, '*') != nullptr) {
        OS_LOG_DEBUG("we don't support deleting with wildcards...");
        return OS_STS_BADARG;
    }
    return DeleteOne(a_szFilename, a_eosfiletype, a_eosboolRecursive, a_blSpecial);
}

namespace {

// One path, its name taken literally: a match of a pattern may itself hold "*".
EOSSTS DeleteOne(const char* a_szPath, EOSFILETYPE a_eosfiletype, EOSBOOL a_eosboolRecursive, bool a_blSpecial)
{
    OS_LOG_DEBUG("Delete: <%s> %d %d", a_szPath, int(a_eosfiletype), int(a_eosboolRecursive));
    // A trailing "/" would make every call below follow a link in the last part.
    const std::string path = WithoutTrailingSlashes(a_szPath);
    const char* const a_szFilename = path.c_str();
    struct stat own
    {
    };
    if (lstat(a_szFilename, &own) != 0)
        return OS_STS_SUCCESS;
    const EOSFILETYPE type = MatchType(own, a_szFilename);
    if (a_eosfiletype == OS_FILETYPE_NONE || !TypeMatches(a_eosfiletype, type))
        return OS_STS_FAIL;
    if (S_ISDIR(own.st_mode)) {
        if (a_eosboolRecursive != OS_BOOL_FALSE) {
            const int fd = vtxwalk::Open(a_szFilename, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (fd < 0)
                return OS_STS_FAIL;
            if (const EOSSTS status = RemoveContent(fd, a_blSpecial); status != OS_STS_SUCCESS)
                return status;
        }
        if (vtxwalk::RemoveFolder(a_szFilename) != 0) {
            OS_LOG_DEBUG("RemoveDirectory failed...%s", a_szFilename);
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }
    // A link is removed itself, never what it points to.
    if (!S_ISLNK(own.st_mode) && type == OS_FILETYPE_SPECIAL && !a_blSpecial)
        return OS_STS_FAIL;
    if (vtxwalk::Unlink(a_szFilename) != 0) {
        OS_LOG_DEBUG("DeleteFile failed...%s", a_szFilename);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS COsFile::DeleteFolderIfEmpty(const char* a_szDirectory, bool a_blCheckOnly)
{
    if (a_szDirectory == nullptr)
        return OS_STS_FILE_ACCESSDENIED;
    char copy[OS_FILE_PATH];
    if (PathSet(copy, sizeof copy, a_szDirectory) != OS_STS_SUCCESS)
        return OS_STS_FILE_ACCESSDENIED;
    std::string folder = copy;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    if (folder.empty() && copy[0] == '/')
        folder.push_back('/'); // empty here
    if (Refused(folder))
        return OS_STS_FILE_ACCESSDENIED;
    struct stat own
    {
    };
    if (lstat(folder.c_str(), &own) != 0)
        return OS_STS_SUCCESS;
    if (!S_ISDIR(own.st_mode))
        return OS_STS_FILE_ACCESSDENIED;
    const int check = vtxwalk::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (check < 0)
        return OS_STS_FILE_ACCESSDENIED;
    if (const EOSSTS status = WalkFolders(check, 0, false); status != OS_STS_SUCCESS)
        return status;
    if (a_blCheckOnly)
        return OS_STS_SUCCESS;
    // Folders only, deepest first: a file created meanwhile is never taken along.
    const int remove = vtxwalk::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (remove < 0)
        return OS_STS_FILE_ACCESSDENIED;
    if (const EOSSTS status = WalkFolders(remove, 0, true); status != OS_STS_SUCCESS)
        return status;
    return vtxwalk::RemoveFolder(folder.c_str()) == 0 ? OS_STS_SUCCESS : OS_STS_FILE_ACCESSDENIED;
}

EOSSTS COsFile::DeleteFolderIfEmptyRecursive(const char* a_szDirectory, bool a_blCheckOnly)
{
    if (a_szDirectory == nullptr)
        return OS_STS_SUCCESS;
    // Without its trailing "/", so that a link given as the folder is not followed.
    const std::string folder = WithoutTrailingSlashes(a_szDirectory);
    struct stat own
    {
    };
    if (lstat(folder.c_str(), &own) != 0)
        return OS_STS_SUCCESS;
    bool remaining = false;
    if (DIR* const directory = S_ISDIR(own.st_mode) ? OpenListing(folder.c_str()) : nullptr) {
        while (dirent* const entry = readdir(directory)) {
            if (IsDots(entry->d_name))
                continue;
            const std::string path = vtxfile::Join(folder, entry->d_name);
            struct stat child
            {
            };
            if (lstat(path.c_str(), &child) != 0)
                continue;
            if (S_ISDIR(child.st_mode)) {
                DeleteFolderIfEmptyRecursive(path.c_str(), a_blCheckOnly);
                if (lstat(path.c_str(), &child) == 0)
                    remaining = true;
            } else {
                remaining = true; // files and links alike
            }
        }
        closedir(directory);
    }
    if (remaining)
        return OS_STS_FILE_INUSE;
    DeleteFolderIfEmpty(folder.c_str(), a_blCheckOnly);
    return lstat(folder.c_str(), &own) != 0 ? OS_STS_SUCCESS : OS_STS_FILE_INUSE;
}

EOSSTS COsFile::Move(const char* a_szFilename, const char* a_szNewFilename)
{
    if (a_szFilename == nullptr) {
        OS_LOG_ERROR("a_szFilename is null...");
        return OS_STS_BADARG;
    }
    if (a_szNewFilename == nullptr) {
        OS_LOG_ERROR("a_szNewFilename is NULL...");
        return OS_STS_BADARG;
    }
    if (vtxwalk::Rename(a_szFilename, a_szNewFilename) != 0) {
        OS_LOG_ERROR("rename failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFile::SetFileAccess(const char* a_szFilename, EOSFILEACCESS a_eosfileaccess, bool a_blRecursive, int a_iDepth)
{
    if (a_szFilename == nullptr) {
        OS_LOG_ERROR("a_szFilename is null...");
        return OS_STS_BADARG;
    }
    const std::string path = WithoutTrailingSlashes(a_szFilename);
    struct stat own
    {
    };
    if (lstat(path.c_str(), &own) != 0) {
        OS_LOG_ERROR("Can't find file to set its access: %s", path.c_str());
        return OS_STS_FILE_NOTFOUND;
    }
    if (S_ISDIR(own.st_mode) && a_blRecursive) {
        if (DIR* const directory = OpenListing(path.c_str())) {
            while (dirent* const entry = readdir(directory)) {
                if (IsDots(entry->d_name))
                    continue;
                const std::string child = vtxfile::Join(path, entry->d_name);
                struct stat childStatus
                {
                };
                // Links met in the walk are passed over: they may point out of the tree.
                if (lstat(child.c_str(), &childStatus) != 0 || S_ISLNK(childStatus.st_mode))
                    continue;
                SetFileAccess(child.c_str(), a_eosfileaccess, true, a_iDepth + 1);
            }
            closedir(directory);
        }
    }
    mode_t mode = 0;
    if (a_eosfileaccess == OS_FILEACCESS_READ) {
        mode = 0444;
    } else if (a_eosfileaccess == OS_FILEACCESS_READWRITE) {
        mode = 0770;
    } else {
        OS_LOG_DEBUG("Invalid file access for SetFileAccess: %d", int(a_eosfileaccess));
        return OS_STS_BADARG;
    }
    return vtxwalk::Chmod(path.c_str(), mode) == 0 ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsFile::SetFileTimes(const char* a_szFilename, const OsTimeRecord* a_postimerecordAccessed,
                             const OsTimeRecord* a_postimerecordModified)
{
    OsFileInfo info;
    if (const EOSSTS status = GetFileInfo(a_szFilename, &info); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileGetFileInfo failed...");
        return status;
    }
    // Set on the path itself, files and folders alike; the rights stay as they are.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (a_postimerecordAccessed != nullptr)
        times[0] = {vtxfile::RecordToTime(a_postimerecordAccessed), 0};
    if (a_postimerecordModified != nullptr)
        times[1] = {vtxfile::RecordToTime(a_postimerecordModified), 0};
    // Through the held folder, on the entry itself: a link planted there moves no other file's times.
    vtxwalk::OsWalkPlace place;
    if (!vtxwalk::HoldParent(a_szFilename, false, vtxwalk::kSharedFolderMode, place) ||
        utimensat(place.folder.Get(), place.leaf.c_str(), times, place.blBelowRoot ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        OS_LOG_ERROR("Open failed...%d %d <%s>", errno, int(info.eosfiletype), a_szFilename);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}
