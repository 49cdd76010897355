// Where a peer may have the collector write and remove: every step is taken as the peer's own mode bits allow it,
// through descriptors, so that a folder swapped for a link meanwhile leads nowhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "os_cosfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

constexpr unsigned int kSearch = 1;
constexpr unsigned int kWrite = 2;
constexpr int kFileFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr mode_t kSharedFolderMode = 0777; // the layer's folders are open to every user

struct OsPathParts
{
    std::string folder;
    std::string leaf;
};

OsPathParts Split(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// The nearest part of the folder that exists (the current folder for a relative one that has none).
std::string NearestExisting(std::string folder)
{
    struct stat info
    {
    };
    while (!folder.empty()) {
        if (::lstat(folder.c_str(), &info) == 0)
            return folder;
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return ".";
        folder.resize(slash == 0 ? 1 : slash);
    }
    return {};
}

// The names of the levels from the existing start down to the folder.
std::vector<std::string> LevelsBelow(const std::string& start, const std::string& folder)
{
    std::string rest;
    if (start == ".")
        rest = folder == "." ? std::string() : folder;
    else if (folder.size() > start.size())
        rest = folder.substr(start == "/" ? 1 : start.size() + 1);
    std::vector<std::string> levels;
    for (size_t from = 0; from < rest.size();) {
        const size_t end = std::min(rest.find('/', from), rest.size());
        if (end > from)
            levels.push_back(rest.substr(from, end - from));
        from = end + 1;
    }
    return levels;
}

bool HasParentStep(const std::string& path)
{
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (path.compare(at, slash - at, "..") == 0)
            return true;
        at = slash + 1;
    }
    return false;
}

bool FolderLets(const OsLogPeer& peer, const OsFd& folder, unsigned int want)
{
    struct stat info
    {
    };
    return folder && ::fstat(folder.Get(), &info) == 0 && S_ISDIR(info.st_mode) &&
           OsLogCollectorPeerMay(peer, info, want);
}

// What the collector makes for a peer is the peer's, as if it had made it itself.
void GiveToPeer(const OsLogPeer& peer, int fd)
{
    if (peer.blKnown && ::fchown(fd, peer.uid, gid_t(-1)) != 0)
        OS_LOG_DEBUG("logcollector>>> it stays the collector's...%d", errno);
}

void PushLevels(std::deque<std::string>& levels, const std::string& path)
{
    std::vector<std::string> names;
    for (size_t from = 0; from < path.size();) {
        const size_t end = std::min(path.find('/', from), path.size());
        if (end > from && path.compare(from, end - from, ".") != 0)
            names.push_back(path.substr(from, end - from));
        from = end + 1;
    }
    levels.insert(levels.begin(), names.begin(), names.end());
}

// Between making a level and opening it, whoever may write beside it can put another folder under its name; only
// an empty one of the collector's own may be given away, which takes nobody anything they had.
bool IsFreshFolder(const OsFd& fd)
{
    struct stat info
    {
    };
    if (::fstat(fd.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    OsFd copy(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    DIR* const folder = copy ? ::fdopendir(copy.Get()) : nullptr;
    if (folder == nullptr)
        return false;
    (void)copy.Release(); // the folder stream owns it now
    bool empty = true;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(folder);
    return empty;
}

// The folder the walk starts in, reached level by level as the peer would reach it: every folder passed must let
// the peer search it, and a link is read and followed from where the peer stands, not by the collector's rights.
OsFd OpenStart(const OsLogPeer& peer, const std::string& folder)
{
    constexpr int kMaxLinks = 40; // as the kernel allows
    OsFd at(::open(folder.starts_with('/') ? "/" : ".", kFolderFlags));
    std::deque<std::string> levels;
    PushLevels(levels, folder);
    int links = 0;
    while (!levels.empty()) {
        if (!FolderLets(peer, at, kSearch))
            return OsFd();
        const std::string name = std::move(levels.front());
        levels.pop_front();
        OsFd next(::openat(at.Get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (next) {
            at = std::move(next);
            continue;
        }
        char target[4096];
        const ssize_t length = ::readlinkat(at.Get(), name.c_str(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target || ++links > kMaxLinks)
            return OsFd();
        const std::string text(target, size_t(length));
        if (text.starts_with('/'))
            at.Reset(::open("/", kFolderFlags));
        PushLevels(levels, text);
    }
    return FolderLets(peer, at, kSearch) ? std::move(at) : OsFd();
}

// The log file in its folder: an existing one that the peer may write, or a new one where the peer may make it.
bool OpenLeaf(const OsLogPeer& peer, const OsFd& folder, const std::string& leaf, OsLogFile& file)
{
    OsFd fd(::openat(folder.Get(), leaf.c_str(), kFileFlags));
    if (fd) {
        struct stat info
        {
        };
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !OsLogCollectorPeerMay(peer, info, kWrite))
            return false;
    } else {
        if (errno != ENOENT || !FolderLets(peer, folder, kWrite | kSearch))
            return false;
        fd.Reset(::openat(folder.Get(), leaf.c_str(), kFileFlags | O_CREAT | O_EXCL, 0666));
        if (!fd)
            return false;
        GiveToPeer(peer, fd.Get());
        file.blMade = true;
    }
    file.fdFile = std::move(fd);
    return true;
}

bool PeerMayRemove(const OsLogPeer& peer, const OsFd& folder, const struct stat& file)
{
    if (OsLogCollectorPeerIsPrivileged(peer))
        return true;
    struct stat info
    {
    };
    if (::fstat(folder.Get(), &info) != 0 || !OsLogCollectorPeerMay(peer, info, kWrite | kSearch))
        return false;
    // In a sticky folder only the owner of the file or of the folder may remove it.
    return (info.st_mode & S_ISVTX) == 0 || (peer.blKnown && (file.st_uid == peer.uid || info.st_uid == peer.uid));
}

} // namespace

OsFd OsLogCollectorStepInto(const OsLogPeer& peer, const OsFd& parent, const std::string& name)
{
    constexpr int kStepFlags = kFolderFlags | O_NOFOLLOW;
    OsFd fd(::openat(parent.Get(), name.c_str(), kStepFlags));
    if (fd)
        return FolderLets(peer, fd, kSearch) ? std::move(fd) : OsFd();
    if (errno != ENOENT || !FolderLets(peer, parent, kWrite | kSearch))
        return OsFd();
    const bool made = ::mkdirat(parent.Get(), name.c_str(), kSharedFolderMode) == 0;
    // Made by someone else meanwhile: checked like any existing one.
    if (!made) {
        fd.Reset(::openat(parent.Get(), name.c_str(), kStepFlags));
        return FolderLets(peer, fd, kSearch) ? std::move(fd) : OsFd();
    }
    return OsLogCollectorAdoptMade(peer, parent, name);
}

OsFd OsLogCollectorAdoptMade(const OsLogPeer& peer, const OsFd& parent, const std::string& name)
{
    OsFd fd(::openat(parent.Get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!fd || !IsFreshFolder(fd))
        return OsFd();
    GiveToPeer(peer, fd.Get());
    (void)::fchmod(fd.Get(), kSharedFolderMode);
    return fd;
}

bool OsLogCollectorOpenForPeer(const OsLogPeer& peer, const std::string& path, OsLogFile& file)
{
    // Climbing out of a folder that does not exist yet would land wherever the peer likes.
    if (HasParentStep(path))
        return false;
    const OsPathParts parts = Split(path);
    const std::string start = NearestExisting(parts.folder);
    if (parts.leaf.empty() || start.empty())
        return false;
    OsFd at = OpenStart(peer, start);
    for (const std::string& level : LevelsBelow(start, parts.folder)) {
        if (!at)
            break;
        at = OsLogCollectorStepInto(peer, at, level);
    }
    if (!at || !OpenLeaf(peer, at, parts.leaf, file))
        return false;
    file.fdFolder = std::move(at);
    file.strLeaf = parts.leaf;
    return true;
}

bool OsLogCollectorOpenPrivileged(const std::string& path, OsLogFile& file)
{
    const OsPathParts parts = Split(path);
    if (parts.leaf.empty())
        return false;
    if (!COsFile::Exists(parts.folder.c_str()))
        (void)COsFile::Create(parts.folder.c_str());
    // A privileged peer's folder in the shared folders is reached through the walk: no planted link redirects it.
    vtxwalk::OsWalkPlace place;
    if (!vtxwalk::HoldParent(path.c_str(), false, vtxwalk::kSharedFolderMode, place))
        return false;
    OsFd folder = std::move(place.folder);
    OsFd fd(::openat(folder.Get(), parts.leaf.c_str(), kFileFlags | O_CREAT | O_EXCL, 0666));
    file.blMade = static_cast<bool>(fd);
    if (!fd && errno == EEXIST)
        fd.Reset(::openat(folder.Get(), parts.leaf.c_str(), kFileFlags));
    struct stat info
    {
    };
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    file.fdFile = std::move(fd);
    file.fdFolder = std::move(folder);
    file.strLeaf = parts.leaf;
    return true;
}

void OsLogCollectorRemoveIfEmpty(const OsLogPeer& peer, const OsLogFile& file)
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    if (!file.fdFile || !file.fdFolder || ::fstat(file.fdFile.Get(), &held) != 0 || held.st_size != 0)
        return;
    // Only the file this connection held, where it was opened.
    if (::fstatat(file.fdFolder.Get(), file.strLeaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_ino != held.st_ino || named.st_dev != held.st_dev)
        return;
    if (!file.blMade && !PeerMayRemove(peer, file.fdFolder, held))
        return;
    (void)::unlinkat(file.fdFolder.Get(), file.strLeaf.c_str(), 0);
}
