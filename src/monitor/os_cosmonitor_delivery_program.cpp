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
#include <string_view>

#include "monitor/os_cosmonitor_delivery.h"
#include "monitor/os_cosmonitor_delivery_program.h"
#include "monitor/os_cosmonitor_impl.h"
#include "network/service/os_qesfile_path.h"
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
#include "runtime/os_costhread_owner.h"

namespace {

constexpr int64_t kFreshSeconds = 3;
constexpr int kReadLockMs = 3000;
constexpr size_t kProgramLimit = 512;
// Detached; the user it runs as follows the owner of the event file (and the user a record of root's carried).
constexpr int32_t kSpawnOptions = 522;
constexpr std::string_view kCarriedKey = "\"programowner\"";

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

// The user a record of root's carried along from the buttons file its program came from; a record with more than
// one such member names none.
bool TakeCarried(const std::string& a_record, COsJson& a_json, OsNamer& a_namer)
{
    const size_t first = a_record.find(kCarriedKey);
    if (first == std::string::npos)
        return true;
    if (a_record.find(kCarriedKey, first + 1) != std::string::npos)
        return false;
    char value[32] = "";
    if (!a_json.Get("programowner", value, sizeof value))
        return false;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value, &end, 10);
    if (end == value || *end != '\0')
        return false;
    if (a_namer.uidOwner == 0)
        a_namer.uidCarried = uid_t(uid);
    return true;
}

void StartFromFile(const OsFileInfo& a_info)
{
    char* text = nullptr;
    const std::string read = QesReadPath(a_info.szFullPath);
    const OsNamer before = OsNamerOf(read.c_str());
    if (QesReadFile(a_info.szFullPath, &text, true, 0, nullptr, kReadLockMs) != OS_STS_SUCCESS || text == nullptr) {
        OS_MEM_FREE(text);
        return;
    }
    const std::string record(text);
    OS_MEM_FREE(text);
    OsNamer namer = OsNamerOf(read.c_str());
    if (!namer.SameFile(before)) {
        OS_LOG_ERROR("event>>> event file changed while read...<%s>", a_info.szFullPath);
        return;
    }
    COsJson json;
    std::string raw(kProgramLimit, '\0');
    if (!json.Load(record.c_str()) || !json.Get("program", raw.data(), raw.size()))
        return;
    if (!TakeCarried(record, json, namer)) {
        OS_LOG_ERROR("event>>> bad program owner in the event...<%s>", a_info.szFullPath);
        return;
    }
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
    if (OsSpawnNamedProgram(*thread, kSpawnOptions, namer, program, {}) != OS_STS_SUCCESS)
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
