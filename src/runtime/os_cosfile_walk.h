// The one way into the shared folders and the user's own folder: from a trusted root, one level at a time, no link
// followed below it, new files made exclusively, and every delete, rename and mode change done through the folder
// held open. Any user may plant links, files and folders there while a root process works in them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "runtime/os_base_fd.h"

namespace vtxwalk {

// Shared folders are open to every user and sticky, as /tmp is.
constexpr mode_t kSharedFolderMode = 01777;

// The folder holding a path's last part, and that part's name.
struct OsWalkPlace
{
    OsFd folder;
    std::string leaf;
    // Reached below a trusted root, without following a link there.
    bool blBelowRoot = false;
};

// The roots below which nothing is followed: the shared root (RootPath), its shared and legacy twins, the
// installation's shared root, and the home folder when it belongs to another user. The text before the root is
// trusted as configured.
// True when the path, taken apart lexically, lies below one of them: root and the levels below it.
bool SplitBelowRoot(std::string_view path, std::string& root, std::string& rest);

// Whether the path lies below the shared root (RootPath or RootPathShared), where files are for every user.
bool BelowSharedRoot(std::string_view path);

// Holds the folder of the path's last part. Below a trusted root every level is opened with O_NOFOLLOW, and a
// missing one is made with folderMode when create is set; elsewhere the folder is opened as the caller named it.
// False with errno set (ELOOP for a link on the way).
bool HoldParent(const char* path, bool create, mode_t folderMode, OsWalkPlace& place);

// open(2) through the walk: O_NOFOLLOW at the last part below a root, which must be a regular file or, with
// O_DIRECTORY, a folder (no pipe or device can stall the caller); with O_CREAT an existing file is opened
// without creating and a missing one is made with O_EXCL. created tells which happened. -1 and errno on failure.
int Open(const char* path, int flags, mode_t mode, bool* created = nullptr);
// The same in a held folder.
int OpenAt(const OsWalkPlace& place, int flags, mode_t mode, bool* created = nullptr);

// Writes a whole file under a temporary name in the held folder and renames it over the name, so that the file
// is wholly the writer's: for files that others trust. 0, or -1 and errno.
int Replace(const char* path, std::string_view content, mode_t mode);

// unlink, rmdir, rename, chmod and mkdir through the walk; 0, or -1 and errno.
int Unlink(const char* path);
int RemoveFolder(const char* path);
int Rename(const char* from, const char* to);
int Chmod(const char* path, mode_t mode);
// Makes the folder and every missing level above it (below a root with the walk); existing ones are kept.
int MakeFolders(const char* path, mode_t mode);

// Whether an open file belongs to root or to the given user and no one else may write it.
bool OwnedAndGuarded(int fd, uid_t user);

// For a file that others trust, before its writer writes it in place: one that is missing, not the writer's, or
// that others may write, is replaced at once by an empty file of the writer's, so that the name is the writer's
// when the write opens it. 0, or -1 and errno when another's file stays.
int TakeOver(const char* path);
// After the write: readable by all, writeable by its writer alone.
constexpr mode_t kTrustedFileMode = 0644;

} // namespace vtxwalk
