// Copying a file and a folder tree.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_cosfile_walk.h"

namespace {

constexpr size_t kChunk = 2u * 1024u * 1024u;

void LogCopyFailure(const char* source, const char* target, int error)
{
    OS_LOG_DEBUG("CopyFile failed... (%d)", error);
    OS_LOG_DEBUG("src: %s", source);
    OS_LOG_DEBUG("dst: %s", target);
}

// Copies every byte; false on a read error or a write that the disk refuses.
bool CopyBytes(int from, int to, uint64_t size, uint64_t& copied)
{
    copied = 0;
    // In the kernel where it can, in 2 MiB steps.
    while (copied < size) {
        const ssize_t moved =
            copy_file_range(from, nullptr, to, nullptr, size_t(std::min<uint64_t>(size - copied, kChunk)), 0);
        if (moved > 0) {
            copied += uint64_t(moved);
            continue;
        }
        if (moved == 0)
            return true; // the source ended early
        if (errno == EINTR)
            continue;
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break;
        return false;
    }
    if (copied >= size && size > 0)
        return true;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer)
        return false;
    for (;;) {
        const ssize_t got = read(from, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.get() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
        copied += uint64_t(got);
    }
}

// Through the walk, so that a planted link is never written through. The target is not emptied on opening: a
// copy onto the source itself must be found first, and space is reserved before anything is overwritten.
EOSSTS OpenCopyTarget(const char* source, const char* name, OsFd& target)
{
    target = OsFd(vtxwalk::Open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (target)
        return OS_STS_SUCCESS;
    const int error = errno;
    LogCopyFailure(source, name, error);
    if (error == EACCES || error == EPERM || error == ELOOP)
        return OS_STS_FILE_ACCESSDENIED;
    return error == ETXTBSY ? OS_STS_FILE_INUSE : OS_STS_FAIL;
}

// The source's modification time, and its rights where the copy is a file of its own name.
EOSSTS KeepAttributes(const char* source, const char* name, int target, const struct stat& from, bool ownName)
{
    OsFileInfo info;
    if (const EOSSTS status = COsFile::GetFileInfo(source, &info); status != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("CopyFile failed getting info...%d <%s>", int(status), source);
        return status;
    }
    const timespec times[2] = {from.st_mtim, from.st_mtim};
    if (futimens(target, times) != 0) {
        OS_LOG_DEBUG("CopyFile failed setting time attributes...%d <%s>", int(OS_STS_FAIL), name);
        return OS_STS_FAIL;
    }
    if (ownName && fchmod(target, from.st_mode & 0777) != 0)
        OS_LOG_DEBUG("CopyFile failed setting the rights...<%s>", name);
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS COsFile::Copy(const char* a_szFilename, const char* a_szNewFilename, bool a_blKeepAttributes, bool)
{
    if (a_szFilename == nullptr) {
        OS_LOG_ERROR("a_szFilename is null...");
        return OS_STS_BADARG;
    }
    if (a_szNewFilename == nullptr) {
        OS_LOG_ERROR("a_szNewFilename is NULL...");
        return OS_STS_BADARG;
    }
    OsFd source(vtxwalk::Open(a_szFilename, O_RDONLY | O_CLOEXEC, 0));
    struct stat from
    {
    };
    if (!source || fstat(source.Get(), &from) != 0 || S_ISDIR(from.st_mode)) {
        OS_LOG_DEBUG("CopyFile failed...");
        OS_LOG_DEBUG("src: %s", a_szFilename);
        OS_LOG_DEBUG("dst: %s", a_szNewFilename);
        return OS_STS_FAIL;
    }
    OsFd target;
    if (const EOSSTS opened = OpenCopyTarget(a_szFilename, a_szNewFilename, target); opened != OS_STS_SUCCESS)
        return opened;
    struct stat to
    {
    };
    if (fstat(target.Get(), &to) != 0 || (to.st_dev == from.st_dev && to.st_ino == from.st_ino)) {
        LogCopyFailure(a_szFilename, a_szNewFilename, EINVAL); // a copy onto itself would empty the source
        return OS_STS_FAIL;
    }
    // Owner and rights change only through the descriptor, and never when the name is a link.
    struct stat byName
    {
    };
    // A device such as /dev/null is written, but never given away or changed.
    const bool ownName = S_ISREG(to.st_mode) && lstat(a_szNewFilename, &byName) == 0 && !S_ISLNK(byName.st_mode) &&
                         byName.st_ino == to.st_ino && byName.st_dev == to.st_dev;
    if (ownName)
        vtxfile::GiveToUser(target.Get());
    const uint64_t size = uint64_t(from.st_size);
    if (size > 0 && fallocate(target.Get(), FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        LogCopyFailure(a_szFilename, a_szNewFilename, errno);
        return OS_STS_FAIL;
    }
    uint64_t copied = 0;
    // A device or pipe as the target is written, never cut.
    if (!CopyBytes(source.Get(), target.Get(), size, copied) ||
        (S_ISREG(to.st_mode) && ftruncate(target.Get(), off_t(copied)) != 0)) {
        LogCopyFailure(a_szFilename, a_szNewFilename, errno);
        return OS_STS_FAIL;
    }
    if (!a_blKeepAttributes)
        return OS_STS_SUCCESS;
    return KeepAttributes(a_szFilename, a_szNewFilename, target.Get(), from, ownName);
}

namespace {

struct CopyJob
{
    OsFileCopyDirectoryCallback pfnCallback;
    void* pvContext;
    bool blRecursive;
    bool blKeep;
    bool blOverwrite;
};

EOSSTS CopyTree(const std::string& source, const std::string& target, const CopyJob& job);

// A link is copied as a link, so that the copy reaches out of the tree no further than the original did.
EOSSTS CopyLink(const std::string& source, const std::string& target, bool overwrite)
{
    char text[PATH_MAX];
    const ssize_t length = readlink(source.c_str(), text, sizeof text - 1);
    if (length < 0)
        return OS_STS_FAIL;
    text[length] = '\0';
    struct stat existing
    {
    };
    if (lstat(target.c_str(), &existing) == 0) {
        if (!overwrite)
            return OS_STS_SUCCESS;
        if (S_ISDIR(existing.st_mode) || vtxwalk::Unlink(target.c_str()) != 0)
            return OS_STS_FAIL;
    }
    vtxwalk::OsWalkPlace place;
    if (!vtxwalk::HoldParent(target.c_str(), false, vtxwalk::kSharedFolderMode, place))
        return OS_STS_FAIL;
    return symlinkat(text, place.folder.Get(), place.leaf.c_str()) == 0 ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS EnsureFolder(const std::string& target, bool& made)
{
    if (made)
        return OS_STS_SUCCESS;
    const EOSSTS status = COsFile::Create(target.c_str());
    if (status != OS_STS_SUCCESS && status != OS_STS_FILE_ALREADYEXISTS) {
        OS_LOG_ERROR("OsFileCreateDirectory failed...<%s>", target.c_str());
        return status;
    }
    made = true;
    return OS_STS_SUCCESS;
}

EOSSTS CopyFileEntry(const std::string& source, const std::string& target, const CopyJob& job, bool& made, bool link)
{
    if (const EOSSTS status = EnsureFolder(target.substr(0, target.find_last_of('/')), made); status != 0)
        return status;
    if (link)
        return CopyLink(source, target, job.blOverwrite);
    struct stat existing
    {
    };
    if (!job.blOverwrite && lstat(target.c_str(), &existing) == 0)
        return OS_STS_SUCCESS;
    return COsFile::Copy(source.c_str(), target.c_str(), job.blKeep);
}

// A folder of the tree, as the caller's callback decides: skipped, copied whole, or walked on.
EOSSTS CopySubfolder(const std::string& from, const std::string& to, const CopyJob& job)
{
    if (job.pfnCallback == nullptr)
        return CopyTree(from, to, job);
    OsFileCopyDirectoryInfo info{32, nullptr, from.c_str(), job.pvContext};
    const EOSSTS answer = job.pfnCallback(&info);
    if (answer == OS_STS_CANCEL)
        return OS_STS_SUCCESS;
    if (answer == OS_STS_ENDOFLIST) {
        CopyJob whole = job;
        whole.pfnCallback = nullptr;
        whole.blKeep = false;
        return CopyTree(from, to, whole);
    }
    if (answer != OS_STS_SUCCESS) {
        OS_LOG_ALWAYS("Unexpected callback status: %d", int(answer));
        return answer;
    }
    return CopyTree(from, to, job);
}

// A file or link of the tree, unless the caller's callback skips it.
EOSSTS CopyOneFile(const char* name, const std::string& from, const std::string& to, const CopyJob& job, bool& made,
                   bool link)
{
    if (job.pfnCallback != nullptr) {
        OsFileCopyDirectoryInfo info{32, name, from.c_str(), job.pvContext};
        const EOSSTS answer = job.pfnCallback(&info);
        if (answer == OS_STS_CANCEL)
            return OS_STS_SUCCESS;
        if (answer != OS_STS_SUCCESS) {
            OS_LOG_ALWAYS("Unexpected callback status: %d", int(answer));
            OS_LOG_ERROR("OsFileCopy failed...<%s> <%s>", from.c_str(), to.c_str());
            return answer;
        }
    }
    const EOSSTS copied = CopyFileEntry(from, to, job, made, link);
    if (copied != OS_STS_SUCCESS)
        OS_LOG_ERROR("OsFileCopy failed...<%s> <%s>", from.c_str(), to.c_str());
    return copied;
}

EOSSTS CopyTree(const std::string& source, const std::string& target, const CopyJob& job)
{
    EOSSTS result = OS_STS_SUCCESS;
    const auto remember = [&](EOSSTS status) {
        if (result == OS_STS_SUCCESS && status != OS_STS_SUCCESS)
            result = status;
    };
    bool made = false;
    if (job.pfnCallback == nullptr)
        remember(EnsureFolder(target, made));
    struct stat own
    {
    };
    if (lstat(source.c_str(), &own) != 0)
        return result; // nothing to copy
    OsFd folder(vtxwalk::Open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    DIR* const directory = folder ? fdopendir(folder.Get()) : nullptr;
    if (directory != nullptr)
        (void)folder.Release(); // the folder stream owns it now
    if (directory == nullptr) {
        remember(OS_STS_FAIL); // a folder that cannot be read is no success: callers delete the source next
        return result;
    }
    while (dirent* const entry = readdir(directory)) {
        const char* const name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string from = vtxfile::Join(source, name);
        const std::string to = vtxfile::Join(target, name);
        struct stat status
        {
        };
        if (lstat(from.c_str(), &status) != 0)
            continue;
        const bool link = S_ISLNK(status.st_mode);
        if (S_ISDIR(status.st_mode)) {
            if (job.blRecursive)
                remember(CopySubfolder(from, to, job));
            continue;
        }
        if (!link && vtxfile::TypeOf(status.st_mode) == OS_FILETYPE_SPECIAL)
            continue; // pipes and sockets hold no content to copy
        remember(CopyOneFile(name, from, to, job, made, link));
    }
    closedir(directory);
    return result;
}

} // namespace

EOSSTS COsFile::CopyDirectory(const char* a_szSource, const char* a_szTarget, bool a_blRecursive,
                              OsFileCopyDirectoryCallback a_pfnCallback, void* a_pvContext, bool a_blKeepAttributes,
                              bool a_blOverwrite)
{
    if (a_szSource == nullptr || a_szTarget == nullptr)
        return OS_STS_BADARG;
    char source[OS_FILE_PATH];
    char target[OS_FILE_PATH];
    if (PathSet(source, sizeof source, a_szSource) != OS_STS_SUCCESS ||
        PathSet(target, sizeof target, a_szTarget) != OS_STS_SUCCESS)
        return OS_STS_BADARG;
    const CopyJob job{a_pfnCallback, a_pvContext, a_blRecursive, a_blKeepAttributes, a_blOverwrite};
    return CopyTree(source, target, job);
}
