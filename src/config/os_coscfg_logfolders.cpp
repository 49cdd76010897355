// Log folders: the run's "log.lock", and the pruning of old runs in the top-most application.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_logfolders.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_peers.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_fd.h"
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

// The run folders "log.*" of a parent; links are no runs: anyone may plant one in the shared folder.
std::vector<std::string> RunFolders(const std::string& parent)
{
    std::vector<std::string> folders;
    DIR* const dir = ::opendir(parent.c_str());
    if (dir == nullptr)
        return folders;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "log.", 4) != 0)
            continue;
        const std::string path = PathJoin(parent, entry->d_name);
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            folders.push_back(path);
    }
    ::closedir(dir);
    return folders;
}

int64_t StartTime(const std::string& folder)
{
    const size_t dot = folder.rfind('.');
    const std::string digits = dot == std::string::npos ? std::string() : folder.substr(dot + 1);
    const auto field = [&](size_t at, size_t width) {
        int value = 0;
        for (size_t i = at; i < at + width && i < digits.size(); ++i) {
            if (digits[i] < '0' || digits[i] > '9')
                break;
            value = value * 10 + (digits[i] - '0');
        }
        return value;
    };
    // Run folders are named in system time; seconds count as 0.
    std::tm parts{};
    parts.tm_year = field(0, 4) - 1900;
    parts.tm_mon = field(4, 2) - 1;
    parts.tm_mday = field(6, 2);
    parts.tm_hour = field(8, 2);
    parts.tm_min = field(10, 2);
    return int64_t(::timegm(&parts));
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
    OsFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return errno == ENOENT ? OS_STS_FILE_NOTFOUND : OS_STS_FILE_ACCESSDENIED;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? OS_STS_FILE_INUSE : OS_STS_FILE_ACCESSDENIED;
    return OS_STS_SUCCESS;
}

bool DeleteTree(const std::string& folder)
{
    const auto remove = [](const char* path, const struct stat*, int, FTW*) -> int { return ::remove(path); };
    return ::nftw(folder.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool DeleteIfEmptyTree(const std::string& folder)
{
    DIR* const dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string path = PathJoin(folder, entry->d_name);
        struct stat info
        {
        };
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !DeleteIfEmptyTree(path))
            empty = false;
    }
    ::closedir(dir);
    return empty && ::rmdir(folder.c_str()) == 0;
}

} // namespace oscfg

void* COsCfgImpl::ManageLogDirectoriesLaunchpad(void* thread)
{
    return OsThreadLaunchpadRun(thread, [](COsThread& self) {
        auto* const impl = static_cast<COsCfgImpl*>(self.GetArg());
        if (impl != nullptr)
            impl->ManageLogDirectories(&self, nullptr);
    });
}

void COsCfgImpl::ManageLogDirectories(COsThread* thread, const char* logPath)
{
    const std::string runFolder =
        PathNormalise(logPath != nullptr && logPath[0] != '\0' ? logPath : m_oscfgfolders.m_szLogDirectory);
    if (!std::string_view(LastComponent(runFolder)).starts_with("log."))
        return;

    OsCfgLogLocks& locks = m_oscfgloglocks;
    if (locks.m_iLockFd < 0) {
        const std::string lock = PathJoin(runFolder, kLockName);
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locks.m_iLockFd = fd;
            CopyOut(locks.m_szLockFolder, sizeof locks.m_szLockFolder, runFolder);
            locks.m_blCollectorLock = std::string_view(m_szFudge) == "logcollector";
        } else if (fd >= 0) {
            ::close(fd);
        }
    }

    const char* const backupValue = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGBACKUP);
    const std::string backupText = backupValue != nullptr ? backupValue : "";
    const long backup = backupText.empty() ? 6 : std::strtol(backupText.c_str(), nullptr, 0);
    if (backup == -1)
        return;

    std::string parent = DropLast(runFolder);
    if (std::string_view(LastComponent(parent)).find("log.") != std::string_view::npos)
        parent = DropLast(parent);
    CopyOut(m_oscfgfolders.m_szTmp, sizeof m_oscfgfolders.m_szTmp, PathJoin(parent, "log.*"));

    for (const std::string& folder : RunFolders(parent))
        if (!Exists(PathJoin(folder, kLockName)))
            DeleteIfEmptyTree(folder);

    std::vector<Run> runs;
    for (const std::string& folder : RunFolders(parent)) {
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
    if (m_iLockFd < 0)
        return;
    const std::string folder = m_szLockFolder;
    ::unlink(PathJoin(folder, kLockName).c_str());
    ::close(m_iLockFd);
    m_iLockFd = -1;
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
