// Starting the desktop instance of the scanner service, once for all the processes that ask at the same time.
#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include "config/os_coscfg_number.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_service.h"

namespace {

constexpr size_t kPathSize = 512;
// Record locks belong to the process: threads of one process would all get the file's lock, and one closing
// the file would drop another's. This serialises them before the file is touched.
std::mutex s_mutexStart;
// Holds the time of the last start as decimal seconds, written by MarkStarted and read back by
// StartedRecently.
constexpr const char* kStartedVariable = "VTX_QESSTARTED";
constexpr int64_t kStartedThresholdSeconds = 30;
constexpr int32_t kSpawnFlags = 0x2D209;
constexpr int32_t kProgramInfoLockMs = 1000;
constexpr int kProgramInfoPollMs = 50;
constexpr uint32_t kProgramInfoWaitMs = 5000;
constexpr int32_t kPnpListLockMs = 2000;

// Without a configuration object this gives an empty string rather than null, so a caller needs no
// test of its own for that case.
const char* Value(uint32_t section, uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    return cfg != nullptr ? cfg->Get(section, tag) : "";
}

// A missing or empty type counts as yes. A type that is set must match one of the three names, in
// any letter case; any other type keeps the service from being started.
bool IsDrvletToStartOn()
{
    const char* const type = COsCfg::GetDrvletType();
    if (type == nullptr || type[0] == '\0')
        return true;
    return strcasecmp(type, "drvlet-app") == 0 || strcasecmp(type, "drvlet-driverext") == 0 ||
           strcasecmp(type, "drvlet-qecfgmgr") == 0;
}

bool StartedRecently()
{
    // Text that is no number parses as 0 and fails the started > 0 test, so a damaged value delays
    // nothing. With a stamp of 1000, a call at 1029 has age 29 and is held back, while one at 1030
    // has age 30 and goes ahead.
    const std::optional<std::string> text = OsEnvGet(kStartedVariable);
    if (!text)
        return false;
    const long long started = std::strtoll(text->c_str(), nullptr, 10);
    // A start stamped in the future (the clock went back) throttles nothing.
    const int64_t age = int64_t(std::time(nullptr)) - started;
    return started > 0 && age >= 0 && age < kStartedThresholdSeconds;
}

// Runs after StartService returned true, which includes finding the service already running. The
// stamp therefore also spares the next callers that check for a while.
void MarkStarted()
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "%lld", (long long)std::time(nullptr));
    COsCfg::SetEnv(kStartedVariable, text);
}

// Spawns the service unless it runs; false when the spawn failed.
bool StartService(const char* program, int32_t waitMs)
{
    // Asked while the caller holds startqes.lock, so two processes cannot both find no service
    // here and both spawn one.
    if (COsUsb::IsQeScannerServiceRunning(nullptr)) {
        OS_LOG_DEBUG("StartQescannerserviceDesktop: is already running...");
        return true;
    }
    OS_LOG_DEBUG("StartQescannerserviceDesktop: has work to do...");
    OsUnique<COsThread> thread = OS_MAKE(COsThread);
    if (thread == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return false;
    }
    // The installed service, which no user's file names: with no logged-in user to switch to it runs as this
    // process does, since the switch itself never falls back.
    const bool asUser = ::getuid() != 0 || OsLoggedInUserUsable();
    // The user switch is dropped only for root without a usable logged-in user. Any other uid
    // keeps the full flags, and the logged-in user is then not even looked up.
    const int32_t flags = asUser ? kSpawnFlags : (kSpawnFlags & ~OS_SPAWNFLAGS_ASUSER);
    const EOSSTS status = thread->Spawn(flags, program, program, "-d", static_cast<const char*>(nullptr));
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("StartQescannerserviceDesktop: Spawn failed...%d", int(status));
        return false;
    }
    // A wait below 1 means the configured one, 5000 ms by default. The sleep runs with both start
    // locks still held, so others who ask meanwhile turn away instead of spawning a second
    // service. True means the spawn succeeded and the wait has passed, not that the service has
    // answered.
    if (waitMs < 1)
        waitMs = int32_t(OsCfgNumber(OS_CFG_TAG_FORCESTARTDESKTOPQESCANNERSERVICETIMEOUT, 5000));
    COsTime::Sleep(waitMs, __FILE__, __LINE__);
    return true;
}

// The service reads the program that asked for it from this file, and deletes it.
void WriteProgramInfo()
{
    char pnpList[kPathSize] = {};
    // Only a list that was read and has no <usb> entry ends the work here. A list that is missing
    // or cannot be read does not prevent the program info from being written.
    if (COsCfg::GetPath(pnpList, sizeof pnpList, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST) ==
            OS_STS_SUCCESS &&
        COsFile::Exists(pnpList)) {
        char* text = nullptr;
        size_t read = 0;
        if (COsFile::ReadFile(pnpList, &text, true, 0, &read, kPnpListLockMs) == OS_STS_SUCCESS && text != nullptr) {
            // The search must come before the Free below, because text is the buffer ReadFile
            // handed over and this function has to release it.
            const bool usb = std::strstr(text, "<usb>") != nullptr;
            if (COsMem* const mem = g_posmem)
                mem->Free(text, __FILE__, __LINE__);
            if (!usb)
                return;
        }
    }
    char buttons[kPathSize] = {};
    if (COsCfg::GetPath(buttons, sizeof buttons, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS) !=
            OS_STS_SUCCESS ||
        !COsFile::Exists(buttons))
        return;
    // The new ending is 4 characters longer than the old one, hence the extra room: a path of 511
    // characters ending in .buttons becomes 515 and still fits with its terminator.
    char info[kPathSize + 16] = {};
    COsString::SStrCpy(info, sizeof info, buttons);
    char* const ending = std::strstr(info, ".buttons");
    if (ending == nullptr)
        return;
    *ending = '\0';
    COsString::SStrCat(info, sizeof info, ".programinfo");
    char content[kPathSize + 128];
    if (COsString::SStrPrintf(content, sizeof content,
                              "<programinfo>\n\t<path><![CDATA[%s]]></path>\n\t<pid>%d</pid>\n</programinfo>\n",
                              Value(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION), int(::getpid())) < 0)
        return;
    if (COsFile::WriteFile(info, content, true, true, kProgramInfoLockMs) != OS_STS_SUCCESS)
        return;
    // The file's disappearance is the sign that it was taken. It is looked for every 50 ms for at
    // most 5 seconds; after that the function returns without an error and leaves the file where
    // it is.
    const OsDeadline deadline(kProgramInfoWaitMs);
    while (COsFile::Exists(info) && !deadline.Expired())
        COsTime::Sleep(kProgramInfoPollMs, __FILE__, __LINE__);
}

// Whether the settings and this program's kind ask for the start.
bool ThisProgramStartsIt()
{
    // Only a 0 turns the start off: the setting is on by default.
    if (OsCfgNumber(OS_CFG_TAG_FORCESTARTDESKTOPQESCANNERSERVICE, 1) == 0) {
        OS_LOG_DEBUG("StartQescannerserviceDesktop: disabled...");
        return false;
    }
    if (COsString::StrIstr(Value(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION), "drvlettst") != nullptr) {
        OS_LOG_DEBUG("StartQescannerserviceDesktop: skipped for Drvlet Test...");
        return false;
    }
    if (!IsDrvletToStartOn()) {
        OS_LOG_DEBUG("StartQescannerserviceDesktop: skipped because not a drvlet type to start on...");
        return false;
    }
    return true;
}

} // namespace

// The checks that need no lock come first, then the mutex, then the lock file, and only then the
// start itself. No result is returned: each early exit shows only in the log. A caller turned away
// by either lock also writes no program info.
void COsUsb::StartQescannerserviceDesktop(int32_t waitMs, bool writeProgramInfo)
{
    OS_LOG_DEBUG("StartQescannerserviceDesktop: entered...%d %d", int(waitMs), int(writeProgramInfo));
    if (IsQeScannerServiceAvailable(false, nullptr) == 0) {
        OS_LOG_DEBUG("qescannerservice isn't available for use...");
        return;
    }
    char program[kPathSize] = {};
    if (!OsUsbServiceProgramPath(program, sizeof program) || !COsFile::Exists(program)) {
        OS_LOG_DEBUG("StartQescannerserviceDesktop: exe not found...");
        return;
    }
    if (!ThisProgramStartsIt())
        return;

    {
        // Does not wait: a second thread leaves at once. Being declared before the file object,
        // the mutex is released after it on every way out of this block, so no other thread of
        // this process touches the lock file while this one still has it open.
        const std::unique_lock<std::mutex> starting(s_mutexStart, std::try_to_lock);
        if (!starting.owns_lock()) {
            OS_LOG_DEBUG("StartQescannerserviceDesktop: lock startqes.lock failed (somebody else is doing this)...");
            return;
        }
        OsUnique<COsFile> file = OS_MAKE(COsFile);
        if (file == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            return;
        }
        char lock[kPathSize] = {};
        if (COsCfg::GetPath(lock, sizeof lock, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE) != OS_STS_SUCCESS ||
            COsFile::PathAppend(lock, sizeof lock, "startqes.lock") != OS_STS_SUCCESS ||
            file->Open(lock, OS_FILEOPEN_ALWAYS, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("StartQescannerserviceDesktop: open startqes.lock failed...");
            return;
        }
        if (file->Lock(0, 1, 0) != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("StartQescannerserviceDesktop: lock startqes.lock failed (somebody else is doing this)...");
            return;
        }
        // Stays true when the start was skipped as too recent, so the program info is still
        // written for a service that another call has started. Only a failed spawn ends the call
        // here.
        bool started = true;
        if (StartedRecently()) {
            OS_LOG_DEBUG("StartQescannerserviceDesktop: skipped because of VTX_QESSTARTED threshold...");
        } else if (StartService(program, waitMs)) {
            MarkStarted();
            OS_LOG_DEBUG("StartQescannerserviceDesktop: started...");
        } else {
            started = false;
        }
        file->Unlock(0, 1);
        file->Close();
        if (!started)
            return;
    }
    // Done after both locks are released, since waiting for the service to take the file can last
    // seconds and would turn other starters away meanwhile.
    if (writeProgramInfo)
        WriteProgramInfo();
}
