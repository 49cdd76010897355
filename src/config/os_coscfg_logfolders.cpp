// Log folders: the run's "log.lock", and the pruning of old runs in the top-most application.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_logfolders.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_peers.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

using namespace oscfg;

namespace {

constexpr const char* kLockName = "log.lock";
constexpr int64_t kGroupGap = 1800;

struct Run
{
    std::string folder;
    int64_t start = 0;
    bool keep = false;
};

bool StopAsked(COsThread* thread)
{
    return thread != nullptr && thread->GetCommand() != OS_THREADCMD_NONE;
}

// The run folders matching a "log.*" pattern; links are no runs: anyone may plant one in the shared folder.
std::vector<std::string> RunFolders(const std::string& pattern)
{
    std::vector<std::string> folders;
    OsFileInfo info;
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&info)) {
        struct stat own
        {
        };
        if (::lstat(info.szFullPath, &own) == 0 && S_ISDIR(own.st_mode))
            folders.emplace_back(info.szFullPath);
    }
    COsFile::FindClose(&info);
    return folders;
}

int64_t StartTime(const std::string& folder)
{
    const size_t dot = folder.rfind('.');
    const std::string digits = dot == std::string::npos ? std::string() : folder.substr(dot + 1);
    const auto field = [&](size_t at, size_t width) {
        uint16_t value = 0;
        for (size_t i = at; i < at + width && i < digits.size(); ++i) {
            if (digits[i] < '0' || digits[i] > '9')
                break;
            value = uint16_t(value * 10 + (digits[i] - '0'));
        }
        return value;
    };
    // Run folders are named in system time; seconds count as 0.
    OsTimeRecord record{};
    record.u16Year = field(0, 4);
    record.u16Month = field(4, 2);
    record.u16Day = field(6, 2);
    record.u16Hour = field(8, 2);
    record.u16Minute = field(10, 2);
    int64_t seconds = 0;
    (void)COsTime::ConvertSystemToTimet(&record, &seconds);
    return seconds;
}

// Keeps the newest runs of LogBackup groups; a run within the gap of its group's newest run joins the group.
void MarkRuns(std::vector<Run>& runs, long backup)
{
    if (runs.empty())
        return;
    runs.front().keep = true;
    int64_t newest = runs.front().start;
    long groups = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        if (newest - runs[i].start > kGroupGap) {
            if (++groups >= backup)
                break;
            newest = runs[i].start;
        }
        runs[i].keep = true;
    }
}

} // namespace

namespace oscfg {

int OpenLockForCheck(const std::string& folder)
{
    const std::string path = PathJoin(folder, kLockName);
    COsFile lock;
    const EOSSTS status =
        lock.Open(path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE);
    if (status == OS_STS_SUCCESS)
        lock.Close();
    return int(status);
}

bool DeleteTree(const std::string& folder)
{
    // The file services remove links themselves, never what they point to.
    return COsFile::Delete(folder.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE) == OS_STS_SUCCESS;
}

bool DeleteIfEmptyTree(const std::string& folder)
{
    return COsFile::DeleteFolderIfEmptyRecursive(folder.c_str(), false) == OS_STS_SUCCESS;
}

} // namespace oscfg

std::mutex& COsCfgImpl::PublicationLock()
{
    static std::mutex lock;
    return lock;
}

std::mutex& COsCfgImpl::FoldersLock()
{
    static std::mutex lock;
    return lock;
}

void* COsCfgImpl::ManageLogDirectoriesLaunchpad(void* thread)
{
    return OsThreadLaunchpadRun(thread, [](COsThread& self) {
        auto* const impl = static_cast<COsCfgImpl*>(self.GetArg());
        { // start-up has published the store once this is free
            std::lock_guard published(PublicationLock());
        }
        if (impl != nullptr)
            impl->ManageLogDirectories(&self, nullptr);
    });
}

namespace {

// The run folder given, else the store's log folder, read under the lock that start-up writes it under.
std::string FolderToManage(const char* logPath, const OsCfgFolders& folders)
{
    if (logPath != nullptr && logPath[0] != '\0')
        return logPath;
    std::lock_guard guard(COsCfgImpl::FoldersLock());
    return folders.m_szLogDirectory;
}

bool HoldsRunLock(const OsCfgLogLocks& locks, const std::string& runFolder)
{
    if (locks.m_posfileLock != nullptr && runFolder == locks.m_szLockFolder)
        return true;
    return std::any_of(locks.m_aRunLocks.begin(), locks.m_aRunLocks.end(),
                       [&](const OsCfgLogLocks::RunLock& held) { return held.folder == runFolder; });
}

// The run folder's lock, taken once for each run folder managed; false only when its file object cannot be had.
bool TakeRunLock(OsCfgLogLocks& locks, const std::string& runFolder, const char* fudge)
{
    std::lock_guard guard(locks.m_mutex);
    if (HoldsRunLock(locks, runFolder))
        return true;
    COsFile* file = OS_NEW(COsFile);
    if (file == nullptr)
        return false;
    // Not checked: a run that cannot take its lock still prunes, and is merely unprotected itself.
    const std::string lock = PathJoin(runFolder, kLockName);
    (void)file->Open(lock.c_str(), OS_FILEOPEN_TEMPORARY, OS_FILEACCESS_READWRITE, OS_FILESHARE_EXCLUSIVE);
    if (locks.m_posfileLock == nullptr) {
        locks.m_posfileLock = file;
        CopyOut(locks.m_szLockFolder, sizeof locks.m_szLockFolder, runFolder);
        locks.m_blCollectorLock = std::string_view(fudge) == "logcollector";
        return true;
    }
    try {
        locks.m_aRunLocks.push_back({file, runFolder});
    } catch (const std::bad_alloc&) {
        (void)file->Close();
        OS_DELETE(file);
        return false;
    }
    return true;
}

} // namespace

void COsCfgImpl::ManageLogDirectories(COsThread* thread, const char* logPath)
{
    const std::string runFolder = PathNormalise(FolderToManage(logPath, m_oscfgfolders));
    if (!std::string_view(LastComponent(runFolder)).starts_with("log."))
        return;

    if (!TakeRunLock(m_oscfgloglocks, runFolder, m_szFudge))
        return;

    const char* const backupValue = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGBACKUP);
    const std::string backupText = backupValue != nullptr ? backupValue : "";
    const long backup = backupText.empty() ? 6 : std::strtol(backupText.c_str(), nullptr, 0);
    if (backup == -1)
        return;

    std::string parent = DropLast(runFolder);
    if (std::string_view(LastComponent(parent)).find("log.") != std::string_view::npos)
        parent = DropLast(parent);
    const std::string pattern = PathJoin(parent, "log.*");
    {
        std::lock_guard scratch(FoldersLock());
        CopyOut(m_oscfgfolders.m_szTmp, sizeof m_oscfgfolders.m_szTmp, pattern);
    }

    for (const std::string& folder : RunFolders(pattern))
        if (!Exists(PathJoin(folder, kLockName)))
            DeleteIfEmptyTree(folder);

    std::vector<Run> runs;
    for (const std::string& folder : RunFolders(pattern)) {
        if (StopAsked(thread))
            return;
        Run run{folder, StartTime(folder), false};
        // Newest first; equal paths keep their order of discovery.
        const auto at = std::upper_bound(runs.begin(), runs.end(), run,
                                         [](const Run& a, const Run& b) { return a.folder > b.folder; });
        runs.insert(at, std::move(run));
    }
    MarkRuns(runs, backup);

    for (const Run& run : runs) {
        if (StopAsked(thread))
            return;
        if (run.keep)
            continue;
        // Only a run whose lock is free, or that has none, is over; any other answer may be a living run.
        const int status = OpenLockForCheck(run.folder);
        if (status == OS_STS_SUCCESS || status == OS_STS_FILE_NOTFOUND)
            DeleteTree(run.folder);
    }
}

void COsCfgImpl::StopManageLogDirectories(bool wait)
{
    COsThread* thread = m_posthreadManageLog;
    if (thread == nullptr)
        return;
    // The thread services never report state 2, so this only waits where they one day do.
    while (wait && thread->GetState() == 2)
        COsTime::Sleep(10);
    thread = m_posthreadManageLog.Release();
    OS_DELETE(thread);
}

void COsCfgImpl::CloseLogLocks()
{
    m_oscfgloglocks.Close();
}

OsCfgLogLocks::~OsCfgLogLocks()
{
    Close();
}

void OsCfgLogLocks::Close()
{
    std::lock_guard guard(m_mutex);
    for (RunLock& held : m_aRunLocks) {
        (void)held.posfile->Close();
        OS_DELETE(held.posfile);
        DeleteIfEmptyTree(held.folder);
    }
    m_aRunLocks.clear();
    if (m_posfileLock == nullptr)
        return;
    const std::string folder = m_szLockFolder;
    (void)m_posfileLock->Close();
    OS_DELETE(m_posfileLock);
    m_blCollectorLock = false;
    DeleteIfEmptyTree(folder);
}

OsCfgManagerThread::~OsCfgManagerThread()
{
    OS_DELETE(m_posthread);
}

OsCfgManagerThread& OsCfgManagerThread::operator=(COsThread* thread)
{
    if (thread != m_posthread)
        OS_DELETE(m_posthread);
    m_posthread = thread;
    return *this;
}

COsThread* OsCfgManagerThread::Release()
{
    COsThread* const thread = m_posthread;
    m_posthread = nullptr;
    return thread;
}

void COsCfg::ManageLogDirectories(const char* logPath)
{
    OS_REQUIRE_IMPL(m_poscfgimpl);
    m_poscfgimpl->ManageLogDirectories(nullptr, logPath);
}

void COsCfg::StopManageLogDirectories(bool wait)
{
    OS_REQUIRE_IMPL(m_poscfgimpl);
    m_poscfgimpl->StopManageLogDirectories(wait);
}
