// The walk into shared and user folders: descriptors all the way down, so that a folder swapped for a link, a
// planted link or a planted pipe leads nowhere but an error.
#include "runtime/os_cosfile_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "os_build.h"
#include "os_coscfg.h"
#include "runtime/os_base_env.h"
#include "runtime/os_cosfile_impl.h"

namespace vtxwalk {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kStepFlags = kFolderFlags | O_NOFOLLOW;
constexpr int kCreateRetries = 8;
constexpr int kTemporaryRetries = 16;

// The absolute path's levels, "." dropped and ".." taken back lexically; false for a relative path.
bool Levels(std::string_view path, std::vector<std::string>& levels)
{
    levels.clear();
    if (!path.starts_with('/'))
        return false;
    for (size_t from = 0; from < path.size();) {
        const size_t end = std::min(path.find('/', from), path.size());
        const std::string_view name = path.substr(from, end - from);
        if (name == "..") {
            if (!levels.empty())
                levels.pop_back();
        } else if (!name.empty() && name != ".") {
            levels.emplace_back(name);
        }
        from = end + 1;
    }
    return true;
}

std::vector<std::string> Roots()
{
    std::vector<std::string> roots;
    for (const uint32_t tag : {OS_CFG_TAG_ROOTPATH, OS_CFG_TAG_ROOTPATHSHARED, OS_CFG_TAG_ROOTPATHLEGACY})
        roots.push_back(vtxfile::CfgValue(tag));
    // The home folder is walked when it is another user's (root under sudo, say): its owner's own links are the
    // owner's to follow.
    const std::string home = OsEnvGet("HOME").value_or(std::string());
    struct stat info
    {
    };
    if (!home.empty() && ::stat(home.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        roots.push_back(home);
    // The installation's shared root, also before the configuration is there.
    roots.emplace_back("/var/" OS_BUILD_BRAND_MASTER);
    return roots;
}

std::string JoinLevels(const std::vector<std::string>& levels, size_t count)
{
    std::string joined;
    for (size_t i = 0; i < count; ++i)
        joined += "/" + levels[i];
    return joined.empty() ? std::string("/") : joined;
}

// Opens or, when asked, makes a level below a held folder, never through a link.
OsFd StepInto(const OsFd& at, const std::string& name, bool create, mode_t mode)
{
    OsFd next(::openat(at.Get(), name.c_str(), kStepFlags));
    if (next || errno != ENOENT || !create)
        return next;
    const bool made = ::mkdirat(at.Get(), name.c_str(), mode) == 0;
    if (!made && errno != EEXIST)
        return OsFd();
    next.Reset(::openat(at.Get(), name.c_str(), kStepFlags));
    // Made by us: the mode as asked, whatever the umask took away.
    if (next && made)
        (void)::fchmod(next.Get(), mode);
    return next;
}

// The trusted root itself, made with its missing levels when asked.
OsFd OpenRoot(const std::string& root, bool create, mode_t mode)
{
    OsFd fd(::open(root.c_str(), kFolderFlags));
    if (fd || errno != ENOENT || !create)
        return fd;
    if (MakeFolders(root.c_str(), mode) != 0)
        return OsFd();
    return OsFd(::open(root.c_str(), kFolderFlags));
}

void SplitPlain(const char* path, std::string& folder, std::string& leaf)
{
    std::string text(path);
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const size_t slash = text.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        leaf = text;
        return;
    }
    folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    leaf = text.substr(slash + 1);
}

// Without the flag the caller asked for, as the open would have left it.
void DropNonBlocking(int fd, int flags)
{
    if ((flags & O_NONBLOCK) != 0)
        return;
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0)
        (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
}

// A regular file, or a folder where one was asked for; no pipe, device or socket.
bool KindAllowed(int fd, int flags)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
        return false;
    if ((flags & O_DIRECTORY) != 0)
        return S_ISDIR(info.st_mode);
    if (S_ISREG(info.st_mode))
        return true;
    errno = S_ISDIR(info.st_mode) ? EISDIR : EPERM;
    return false;
}

// A file opened to be written that has a second name and that not all may write: where the kernel lets any user
// link another's file, that name may be root's own file planted in a shared folder. One that all may write (a
// sync object's two names) lends the writer nothing.
bool LinkedElsewhere(int fd, int flags)
{
    if ((flags & (O_WRONLY | O_RDWR | O_TRUNC)) == 0)
        return false;
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && info.st_nlink > 1 && (info.st_mode & S_IWOTH) == 0)) {
        errno = EMLINK;
        return true;
    }
    return false;
}

int OpenBelowRoot(const OsWalkPlace& place, int flags, mode_t mode, bool& created)
{
    const int base = flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const bool create = (flags & O_CREAT) != 0;
    const bool exclusive = (flags & O_EXCL) != 0;
    const int existing = base & ~(O_CREAT | O_EXCL | O_TRUNC);
    for (int attempt = 0; attempt < kCreateRetries; ++attempt) {
        int fd = -1;
        if (!exclusive) {
            fd = ::openat(place.folder.Get(), place.leaf.c_str(), existing);
            if (fd < 0 && (errno != ENOENT || !create))
                return -1;
        }
        if (fd < 0) {
            fd = ::openat(place.folder.Get(), place.leaf.c_str(), (base & ~O_TRUNC) | O_CREAT | O_EXCL, mode);
            if (fd < 0 && errno == EEXIST && !exclusive)
                continue; // made by another meanwhile: open that one
            if (fd < 0)
                return -1;
            created = true;
        }
        if (!KindAllowed(fd, flags) || (!created && LinkedElsewhere(fd, flags))) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        if ((flags & O_TRUNC) != 0 && !created && ::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        DropNonBlocking(fd, flags);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string TemporaryName(const std::string& leaf)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    (void)snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    // Within the longest name a folder takes, however long the leaf is.
    constexpr size_t kLeafPart = NAME_MAX - 1 - 17;
    return "." + leaf.substr(0, kLeafPart) + suffix;
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t put = ::write(fd, content.data(), content.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        content.remove_prefix(size_t(put));
    }
    return true;
}

} // namespace

bool SplitBelowRoot(std::string_view path, std::string& root, std::string& rest)
{
    std::vector<std::string> levels;
    if (!Levels(path, levels))
        return false;
    size_t best = 0;
    for (const std::string& candidate : Roots()) {
        std::vector<std::string> rootLevels;
        // "/" as a root would take every path away from the links the system itself is made of. A root below
        // another is walked from the outer one: the levels between may be any user's.
        if (!Levels(candidate, rootLevels) || rootLevels.empty() || rootLevels.size() >= levels.size() ||
            (best != 0 && rootLevels.size() >= best))
            continue;
        if (std::equal(rootLevels.begin(), rootLevels.end(), levels.begin()))
            best = rootLevels.size();
    }
    if (best == 0)
        return false;
    root = JoinLevels(levels, best);
    rest.clear();
    for (size_t i = best; i < levels.size(); ++i)
        rest += (i == best ? "" : "/") + levels[i];
    return true;
}

bool BelowSharedRoot(std::string_view path)
{
    std::vector<std::string> levels;
    if (!Levels(path, levels))
        return false;
    for (const std::string& root :
         {vtxfile::CfgValue(OS_CFG_TAG_ROOTPATH), vtxfile::CfgValue(OS_CFG_TAG_ROOTPATHSHARED),
          std::string("/var/" OS_BUILD_BRAND_MASTER)}) {
        std::vector<std::string> rootLevels;
        if (Levels(root, rootLevels) && !rootLevels.empty() && rootLevels.size() < levels.size() &&
            std::equal(rootLevels.begin(), rootLevels.end(), levels.begin()))
            return true;
    }
    return false;
}

bool HoldParent(const char* path, bool create, mode_t folderMode, OsWalkPlace& place)
{
    place = OsWalkPlace{};
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return false;
    }
    std::string root;
    std::string rest;
    if (!SplitBelowRoot(path, root, rest)) {
        std::string folder;
        SplitPlain(path, folder, place.leaf);
        place.folder.Reset(::open(folder.c_str(), kFolderFlags));
        if (!place.folder && errno == ENOENT && create && MakeFolders(folder.c_str(), folderMode) == 0)
            place.folder.Reset(::open(folder.c_str(), kFolderFlags));
        return bool(place.folder);
    }
    std::vector<std::string> levels;
    (void)Levels("/" + rest, levels);
    OsFd at = OpenRoot(root, create, folderMode);
    for (size_t i = 0; at && i + 1 < levels.size(); ++i)
        at = StepInto(at, levels[i], create, folderMode);
    if (!at) {
        // A link where a folder should be: ELOOP from O_NOFOLLOW, ENOTDIR for a link to a file.
        return false;
    }
    place.folder = std::move(at);
    place.leaf = levels.back();
    place.blBelowRoot = true;
    return true;
}

int OpenAt(const OsWalkPlace& place, int flags, mode_t mode, bool* created)
{
    bool made = false;
    int fd = -1;
    if (place.blBelowRoot) {
        fd = OpenBelowRoot(place, flags, mode, made);
    } else {
        // Outside the roots the caller's own paths open as they always did.
        const bool existed =
            (flags & O_CREAT) != 0 && ::faccessat(place.folder.Get(), place.leaf.c_str(), F_OK, 0) == 0;
        fd = ::openat(place.folder.Get(), place.leaf.c_str(), flags | O_CLOEXEC, mode);
        made = fd >= 0 && (flags & O_CREAT) != 0 && !existed;
    }
    if (created != nullptr)
        *created = made;
    return fd;
}

int Open(const char* path, int flags, mode_t mode, bool* created)
{
    if (created != nullptr)
        *created = false;
    std::string root;
    std::string rest;
    if (path != nullptr && !SplitBelowRoot(path, root, rest)) {
        const bool existed = (flags & O_CREAT) != 0 && ::access(path, F_OK) == 0;
        const int fd = ::open(path, flags | O_CLOEXEC, mode);
        if (created != nullptr)
            *created = fd >= 0 && (flags & O_CREAT) != 0 && !existed;
        return fd;
    }
    OsWalkPlace place;
    if (!HoldParent(path, false, kSharedFolderMode, place))
        return -1;
    return OpenAt(place, flags, mode, created);
}

int Replace(const char* path, std::string_view content, mode_t mode)
{
    OsWalkPlace place;
    if (!HoldParent(path, true, kSharedFolderMode, place))
        return -1;
    for (int attempt = 0; attempt < kTemporaryRetries; ++attempt) {
        const std::string temporary = TemporaryName(place.leaf);
        OsFd fd(::openat(place.folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode));
        if (!fd && errno == EEXIST)
            continue;
        if (!fd)
            return -1;
        const bool written = WriteAll(fd.Get(), content) && ::fchmod(fd.Get(), mode) == 0;
        if (written && ::renameat(place.folder.Get(), temporary.c_str(), place.folder.Get(), place.leaf.c_str()) == 0)
            return 0;
        const int error = errno;
        (void)::unlinkat(place.folder.Get(), temporary.c_str(), 0);
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int Unlink(const char* path)
{
    OsWalkPlace place;
    if (!HoldParent(path, false, kSharedFolderMode, place))
        return -1;
    return ::unlinkat(place.folder.Get(), place.leaf.c_str(), 0);
}

int RemoveFolder(const char* path)
{
    OsWalkPlace place;
    if (!HoldParent(path, false, kSharedFolderMode, place))
        return -1;
    return ::unlinkat(place.folder.Get(), place.leaf.c_str(), AT_REMOVEDIR);
}

int Rename(const char* from, const char* to)
{
    OsWalkPlace source;
    OsWalkPlace target;
    if (!HoldParent(from, false, kSharedFolderMode, source) || !HoldParent(to, false, kSharedFolderMode, target))
        return -1;
    return ::renameat(source.folder.Get(), source.leaf.c_str(), target.folder.Get(), target.leaf.c_str());
}

int Chmod(const char* path, mode_t mode)
{
    OsWalkPlace place;
    if (!HoldParent(path, false, kSharedFolderMode, place))
        return -1;
    if (!place.blBelowRoot)
        return ::fchmodat(place.folder.Get(), place.leaf.c_str(), mode, 0);
    // The mode of exactly the entry named, never of what a link there names.
    const OsFd entry(::openat(place.folder.Get(), place.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (!entry || ::fstat(entry.Get(), &info) != 0)
        return -1;
    if (S_ISLNK(info.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    char byDescriptor[64];
    (void)snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", entry.Get());
    if (::chmod(byDescriptor, mode) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    // Without /proc: through the entry opened without following, and only if it is still the one found. By name,
    // the entry could be swapped for a link between the look and the change.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        errno = EPERM;
        return -1;
    }
    const OsFd opened(
        ::openat(place.folder.Get(), place.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now
    {
    };
    if (!opened || ::fstat(opened.Get(), &now) != 0)
        return -1;
    if (now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
        errno = ESTALE;
        return -1;
    }
    return ::fchmod(opened.Get(), mode);
}

int MakeFolders(const char* path, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string root;
    std::string rest;
    if (!SplitBelowRoot(path, root, rest)) {
        // Outside the roots: the levels as named, each made when missing.
        std::string text(path);
        for (size_t at = 1; at <= text.size(); ++at) {
            if (at != text.size() && text[at] != '/')
                continue;
            const std::string level = text.substr(0, at);
            if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST)
                return -1;
        }
        struct stat info
        {
        };
        return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : (errno = ENOTDIR, -1);
    }
    OsWalkPlace place;
    if (!HoldParent(path, true, mode, place))
        return -1;
    const OsFd last = StepInto(place.folder, place.leaf, true, mode);
    return last ? 0 : -1;
}

bool OwnedAndGuarded(int fd, uid_t user)
{
    struct stat info
    {
    };
    return fd >= 0 && ::fstat(fd, &info) == 0 && (info.st_uid == 0 || info.st_uid == user) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int TakeOver(const char* path)
{
    OsWalkPlace place;
    if (!HoldParent(path, false, kSharedFolderMode, place))
        return errno == ENOENT ? 0 : -1;
    struct stat info
    {
    };
    if (::fstatat(place.folder.Get(), place.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return 0;
    } else if (errno != ENOENT) {
        return -1;
    }
    // An empty file of the writer's renamed over the name at once: removed and then made, the free name could
    // be another user's again before the write opens it.
    return Replace(path, {}, kTrustedFileMode);
}

} // namespace vtxwalk
