// In the scanner-service process, a client's watch of the lists folder starts the program that a fresh event
// file names.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_delivery_program.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_qesfile.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr int64_t kFreshSeconds = 3;
constexpr int kReadLockMs = 3000;
constexpr size_t kProgramLimit = 512;
// Detached, as the logged-in user: the file that names the program is writeable by every user.
constexpr int32_t kSpawnOptions = 522 | OS_SPAWNFLAGS_ASUSER;

// The event text last started for each file: one press is one start, however often the watch fires.
std::mutex s_mutexStarted;
std::map<std::string, std::string> s_mapStarted;

bool IsFresh(const OsFileInfo& a_info, int64_t a_i64Now)
{
    int64_t modified = 0;
    if (COsTime::ConvertSystemToTimet(&a_info.ostimerecordModified, &modified) != OS_STS_SUCCESS)
        return false;
    return modified + kFreshSeconds >= a_i64Now;
}

// True the first time this text of this file is seen.
bool FirstStart(const std::string& a_path, const std::string& a_text)
{
    const std::lock_guard<std::mutex> guard(s_mutexStarted);
    std::string& last = s_mapStarted[a_path];
    if (last == a_text)
        return false;
    last = a_text;
    return true;
}

// Whether the program an event file names may be started: the file is root's, this process's or that of the user
// the program runs as. Any user may put a file in the lists folder; theirs would run with rights they lack.
bool TrustedWriter(const char* a_szPath)
{
    const OsFd fd(vtxwalk::Open(a_szPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat info
    {
    };
    if (!fd || ::fstat(fd.Get(), &info) != 0)
        return false;
    if (info.st_uid == 0 || info.st_uid == ::geteuid())
        return true;
    const char* const user = COsCfg::GetUsername();
    if (user == nullptr || user[0] == '\0')
        return false;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> scratch(16384);
    return ::getpwnam_r(user, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr &&
           found->pw_uid == info.st_uid;
}

void StartFromFile(const OsFileInfo& a_info)
{
    if (!TrustedWriter(a_info.szFullPath)) {
        OS_LOG_ERROR("event>>> event file of another user ignored...<%s>", a_info.szFullPath);
        return;
    }
    char* text = nullptr;
    if (QesReadFile(a_info.szFullPath, &text, true, 0, nullptr, kReadLockMs) != OS_STS_SUCCESS || text == nullptr) {
        OS_MEM_FREE(text);
        return;
    }
    const std::string record(text);
    OS_MEM_FREE(text);
    COsJson json;
    std::string raw(kProgramLimit, '\0');
    if (!json.Load(record.c_str()) || !json.Get("program", raw.data(), raw.size()))
        return;
    raw.resize(std::strlen(raw.c_str()));
    std::string program;
    if (!OsMonitorJsonDecode(raw, program) || program.empty())
        return;
    if (!FirstStart(a_info.szFullPath, record)) {
        OS_LOG_DEBUG("event>>> already started for this event...<%s>", a_info.szFullPath);
        return;
    }
    auto thread = OS_MAKE(COsThread);
    if (thread == nullptr)
        return;
    if (thread->Spawn(kSpawnOptions, program.c_str(), program.c_str(), nullptr) != OS_STS_SUCCESS)
        OS_LOG_ERROR("event>>> Spawn failed...<%s>", program.c_str());
}

} // namespace

EOSSTS EventStartProgramLaunchpad(void*)
{
    const std::string folder = OsMonitorPath(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    if (folder.empty())
        return OS_STS_SUCCESS;
    const std::string pattern = folder + "/*.events";
    const int64_t now = COsTime::GetTimeStamp();
    OsFileInfo info{};
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&info)) {
        if (info.eosfiletype == OS_FILETYPE_FILE && IsFresh(info, now))
            StartFromFile(info);
    }
    COsFile::FindClose(&info);
    return OS_STS_SUCCESS;
}
