// In the scanner-service process, a client's watch of the lists folder starts the program that a fresh event
// file names.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_delivery_program.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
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

void StartFromFile(const OsFileInfo& a_info)
{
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
