// Programs and files that another user's file names: they are run or read with that user's rights at most.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os_types.h"
#include "runtime/os_base_fd.h"

class COsThread;

// The file that names a program or a file: who owns it, and, for a record that root wrote from another user's file,
// the user it carried along.
struct OsNamer
{
    bool blKnown = false;
    uid_t uidOwner = 0;
    dev_t devFile = 0;
    ino_t inoFile = 0;
    std::optional<uid_t> uidCarried;
    // Others than its owner (and root's group) may write it: its owner need not be who wrote what it names.
    bool blOthersWrite = false;

    // The same file as another look at the same path gave.
    bool SameFile(const OsNamer& other) const
    {
        return blKnown && other.blKnown && uidOwner == other.uidOwner && devFile == other.devFile &&
               inoFile == other.inoFile;
    }
};

// The JSON member ("programowner") in which a record of root's carries the owner of the file its program came from,
// with its leading comma; empty when that file was root's.
std::string OsCarriedOwnerMember(const OsNamer& a_namer);

// The user a named program runs as, looked up before any fork.
struct OsRunUser
{
    bool blSwitch = false; // false: the process's own user
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The owner of the regular file at the path, its last part not followed; an unknown namer when there is none.
OsNamer OsNamerOf(const char* a_szPath);

// Whether a file that others act on (where to connect, what runs, who is logged in) was written by whom its reader
// expects: root or this process's user, or for a process of root's the logged-in or desktop user it serves. Logged
// when not.
bool OsWrittenByRootOrSelf(const char* a_szPath);

// The desktop user as the last userchanged reported it; a log-out (or an empty name) forgets it.
void OsDesktopUserSet(const char* a_szLoggedIn, const char* a_szUserName);
std::string OsDesktopUser();

// Whom a program or file named by that file may be run or read as: the file's owner, for a file of root's the user it
// carried or else the desktop user; none (logged) when neither is known, or when that is root and others may write
// the file. A process that is not root runs it as
// itself, and only for a file of its own or of root's.
std::optional<OsRunUser> OsRunUserFor(const OsNamer& a_namer, const char* a_szWhat);

// Starts the program that the namer's file names, detached, as OsRunUserFor decides. The program must be executable,
// and neither it nor a link's target may belong to, or be writeable by, anyone but root and that user.
EOSSTS OsSpawnNamedProgram(COsThread& a_thread, int32_t a_i32Flags, const OsNamer& a_namer,
                           const std::string& a_program, const std::vector<std::string>& a_arguments);

// Opens for reading a file that the namer's file names, with that user's rights: no link is followed, and the file
// must be that user's or readable by all. An invalid descriptor (logged) otherwise.
OsFd OsOpenNamedFile(const char* a_szPath, const OsNamer& a_namer);

// The same for a file that names no file but a user: that user's own picture, say.
OsFd OsOpenUsersFile(const char* a_szPath, const std::string& a_strUserName);

// Writes a file that names what runs or is read (.buttons, .events) as COsFile::WriteFile does; a root process's
// file is root's alone afterwards, since one of root's that others may write names nothing for root.
EOSSTS OsWriteNamingFile(const char* a_szPath, const std::string& a_text, int a_iLockTimeoutMs);

// The whole content of a descriptor; false on a read error.
bool OsReadAll(int a_iFd, std::string& a_text);

// Whether a detached child of root with OS_SPAWNFLAGS_ASUSER has a logged-in user other than root to run as.
bool OsLoggedInUserUsable();

// Set while OsSpawnNamedProgram starts its child: the user the detached child switches to.
const OsRunUser* OsSpawnRunUser();
