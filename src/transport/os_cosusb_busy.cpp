// Whether some other process holds a scanner lock file, and the lock files that our own connections hold.
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_lockfiles.h"

namespace {

// Tells whether a scanner lock file is held by another process, while leaving alone those held by
// this one. Connections report each lock file they open and close, and a table counts the opens
// per resolved path. IsBusy goes through the *.lock files of a device folder, passes over the ones
// in the table and tries to lock the rest. The mutex guards the table and is held only for the
// lookup or update, not while a path is resolved.
std::mutex s_mutexLockFiles;

// Built on first use. Callers hold s_mutexLockFiles for as long as they use the returned
// reference.
std::map<std::string, int>& LockFiles()
{
    static std::map<std::string, int> files;
    return files;
}

// One name for one file, however it was reached.
std::string Canonical(const char* a_szPath)
{
    char resolved[PATH_MAX];
    // realpath fails for a file that does not exist, for example; the path then serves as its own
    // key.
    return ::realpath(a_szPath, resolved) != nullptr ? std::string(resolved) : std::string(a_szPath);
}

} // namespace

void OsUsbLockFileOpened(const char* a_szPath)
{
    if (a_szPath == nullptr || a_szPath[0] == '\0')
        return;
    try {
        const std::string key = Canonical(a_szPath);
        const std::lock_guard<std::mutex> guard(s_mutexLockFiles);
        // A new key starts at 0, so the first open makes it 1.
        ++LockFiles()[key];
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usb>>> lock file not recorded...<%s>", a_szPath);
    }
}

void OsUsbLockFileClosed(const char* a_szPath)
{
    if (a_szPath == nullptr || a_szPath[0] == '\0')
        return;
    try {
        const std::string key = Canonical(a_szPath);
        const std::lock_guard<std::mutex> guard(s_mutexLockFiles);
        auto& files = LockFiles();
        const auto found = files.find(key);
        // Two opens and one close leave 1, and the file still counts as ours. At 0 the entry goes,
        // because OsUsbLockFileIsOurs tests only for its presence. A path not in the table is
        // ignored.
        if (found != files.end() && --found->second <= 0)
            files.erase(found);
    }
    OS_CATCH_ALL {}
}

bool OsUsbLockFileIsOurs(const char* a_szPath)
{
    if (a_szPath == nullptr || a_szPath[0] == '\0')
        return false;
    try {
        const std::string key = Canonical(a_szPath);
        const std::lock_guard<std::mutex> guard(s_mutexLockFiles);
        return LockFiles().count(key) != 0;
    }
    OS_CATCH_ALL
    {
        // Unknown counts as ours: a wrong "not busy" is better than dropping a held lock.
        return true;
    }
}

// Returns 1 when a lock could not be taken, 0 when none was found held, and -1 when the check
// could not be made. Without a folder the configured one is used; a given folder must exist and
// end in "device".
int32_t COsUsb::IsBusy(const char* folder)
{
    char directory[512] = {};
    if (folder == nullptr || folder[0] == '\0') {
        const COsCfg* const cfg = g_poscfg;
        if (cfg == nullptr)
            return -1;
        COsString::SStrCpy(directory, sizeof directory,
                           cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEVICEDIRECTORYLEGACY));
        if (directory[0] == '\0' || !COsFile::Exists(directory))
            return -1;
    } else {
        COsString::SStrCpy(directory, sizeof directory, folder);
        COsFile::PathRemoveTrailingSlash(directory);
        if (directory[0] == '\0' || !COsFile::Exists(directory) || !COsString::StrEndsWith(directory, "device", true))
            return -1;
    }
    char pattern[600];
    if (COsString::SStrPrintf(pattern, sizeof pattern, "%s/*.lock", directory) < 0)
        return -1;

    OsUnique<COsFile> file = OS_MAKE(COsFile);
    if (file == nullptr)
        return -1;
    OsFileInfo info{};
    int32_t busy = 0;
    // The first busy file ends the search, as one is enough for the answer.
    for (EOSSTS found = COsFile::FindFirst(pattern, &info); found == OS_STS_SUCCESS && busy == 0;
         found = COsFile::FindNext(&info)) {
        // Opening and closing a file that one of our connections holds would give its lock away.
        if (OsUsbLockFileIsOurs(info.szFullPath))
            continue;
        // A file that can't be opened tells nothing about its lock, so it does not count as busy.
        if (file->Open(info.szFullPath, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE) !=
            OS_STS_SUCCESS)
            continue;
        if (file->Lock(0, 1, 0) != OS_STS_SUCCESS)
            busy = 1;
        else
            file->Unlock(0, 1);
        file->Close();
    }
    COsFile::FindClose(&info);
    return busy;
}
