// The reconnection thread of a scanner's button monitoring: it starts monitoring once the .buttons file exists,
// retries failed starts, and restarts monitoring when the scanner drops off or the .buttons file comes or goes.
#include <strings.h>

#include <cstring>
#include <string>
#include <utility>

#include "monitor/os_cosmonitorcache_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kFolderText = 32;
constexpr size_t kPathText = 512;
constexpr uint32_t kPollMs = 10000;
constexpr int kMissingButtonsDelayMs = 10000;
constexpr int32_t kStopWaitMs = 70000;

std::string Folder(EOSPATH id)
{
    char path[kPathText] = {};
    return COsCfg::GetPath(path, sizeof path, id) == OS_STS_SUCCESS ? std::string(path) : std::string();
}

std::string Swapped(const std::string& path, const std::string& from, const std::string& to)
{
    if (from.empty() || path.size() < from.size() || strncasecmp(path.c_str(), from.c_str(), from.size()) != 0)
        return path;
    return to + path.substr(from.size());
}

// A user's roaming .buttons file that differs from the local one is copied over it, unless the model keeps its
// files locally.
void BringButtonsOver(const std::string& folder, const std::string& buttons)
{
    if (COsCfg::GetLocalLogFlag(folder.c_str(), -1, nullptr, 0, nullptr))
        return;
    const std::string local = Folder(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL);
    const std::string roaming = Folder(OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING);
    const std::string either = Folder(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING);
    if (local.empty() || roaming.empty() || strcasecmp(local.c_str(), roaming.c_str()) == 0 ||
        strcasecmp(either.c_str(), local.c_str()) != 0)
        return;
    const std::string localPath = Swapped(buttons, roaming, local);
    const std::string roamingPath = Swapped(localPath, local, roaming);
    OsFileInfo roamingInfo{};
    OsFileInfo localInfo{};
    if (COsFile::GetFileInfo(roamingPath.c_str(), &roamingInfo) != OS_STS_SUCCESS || roamingInfo.u64Size == 0)
        return;
    const bool haveLocal = COsFile::GetFileInfo(localPath.c_str(), &localInfo) == OS_STS_SUCCESS;
    if (haveLocal && localInfo.u64Size == roamingInfo.u64Size)
        return;
    char* content = nullptr;
    size_t length = 0;
    if (COsFile::ReadFile(roamingPath.c_str(), &content, true, 0, &length, -1) != OS_STS_SUCCESS || content == nullptr)
        return;
    (void)COsFile::WriteFile(localPath.c_str(), content, true, false, -1, length);
    if (g_posmem != nullptr)
        g_posmem->Free(content, __FILE__, __LINE__);
}

// What the reconnection thread keeps between its turns.
struct ReconnectionRun
{
    ReconnectionRun(COsThread& a_thread, std::string a_folder)
        : thread(a_thread), folder(std::move(a_folder)),
          buttons(OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, folder)),
          expectButtons(ButtonsExist())
    {
    }
    bool ButtonsExist() const { return !buttons.empty() && COsFile::Exists(buttons.c_str()); }
    // Each wait ends early on a signal; true when the thread is to end.
    bool WaitStops(long a_lMs) const
    {
        (void)thread.WaitForEvent(uint32_t(a_lMs > 0 ? a_lMs : 0), __FILE__, __LINE__);
        return thread.GetCommand() == OS_THREADCMD_STOP;
    }

    COsThread& thread;
    const long pause = OsMonitorCacheSetting(OS_CFG_TAG_FORCENETINITIALIZEBUTTONMONITORINGDELAY, 10000);
    const long changingWires = OsMonitorCacheSetting(OS_CFG_TAG_FORCENETINITIALIZEBUTTONCHANGINGWIRES, 5000);
    const std::string folder;
    const std::string buttons;
    int delay = 0; // -1: wait for a signal or a change of the .buttons file only
    long failures = 0;
    bool expectButtons;
};

enum class Woken
{
    Stop,
    Idle,
    Changed,
};

// Sleeps out the delay, then until a signal or until the .buttons file comes or goes; either ends the running
// monitoring, which starts again after the pause.
Woken AwaitChange(COsMonitorCache& a_cache, ReconnectionRun& a_run)
{
    if (a_run.delay != -1 && a_run.WaitStops(a_run.delay))
        return Woken::Stop;
    const EOSSTS polled = a_run.thread.WaitForEvent(kPollMs, __FILE__, __LINE__);
    if (a_run.thread.GetCommand() == OS_THREADCMD_STOP)
        return Woken::Stop;
    if (polled == OS_STS_TIMEOUT && a_run.ButtonsExist() == a_run.expectButtons)
        return Woken::Idle;
    a_run.expectButtons = a_run.ButtonsExist();
    OS_LOG_DEBUG("event>>> ReconnectionThread waking up...<%d>", int(a_run.expectButtons));
    a_cache.CleanupButtonMonitoring(nullptr);
    return a_run.WaitStops(a_run.pause) ? Woken::Stop : Woken::Changed;
}

// The next wait after a start: none while monitoring runs, the library's delay after a refusal, the pause after
// a failure until the retry limit.
void TakeResult(COsMonitorCache& a_cache, ReconnectionRun& a_run, bool a_blStarted)
{
    if (a_run.expectButtons)
        a_run.expectButtons = a_blStarted;
    if (a_blStarted) {
        a_run.delay = -1;
        a_run.failures = 0;
    } else if (a_run.delay != 0) {
        a_cache.CleanupButtonMonitoring(nullptr);
        a_run.failures = 0;
    } else if (++a_run.failures > a_run.pause) {
        OS_LOG_ERROR("event>>> COsMonitorCache::ReconnectionThread: failed on InitializeButtonMonitoring, we hit "
                     "our retry limit...");
        a_run.delay = -1;
    } else {
        OS_LOG_ERROR("event>>> COsMonitorCache::ReconnectionThread: failed on InitializeButtonMonitoring, we'll "
                     "try again soon...");
        a_run.delay = int(a_run.pause);
    }
}

} // namespace

void COsMonitorCache::ConnectionChangeLaunchpad(void* a_pvXml, OsUsbFind*)
{
    const auto* const xml = static_cast<const char*>(a_pvXml);
    OS_LOG_DEBUG("callback>>> connectionchange(adf) %s", xml != nullptr ? xml : "(null)");
    if (COsMonitorCache* const cache = OsMonitorCacheCallbackTarget(xml, "connectionchange"))
        cache->ConnectionChange(xml);
}

void COsMonitorCache::ConnectionChange(const char* a_szXml)
{
    if (m_pblock == nullptr || a_szXml == nullptr ||
        std::strstr(a_szXml, "<deviceonline>false</deviceonline>") == nullptr)
        return;
    // Under the lock: ReconnectionStop clears the pointer there before it deletes the thread.
    OsSpinGuard guard(m_pblock->spinReconnection);
    if (m_pblock->posthreadReconnection != nullptr)
        m_pblock->posthreadReconnection->SetEvent(1);
}

void COsMonitorCache::ReconnectionStart()
{
    if (m_pblock == nullptr || g_poscfg == nullptr || OsMonitorCacheSetting(OS_CFG_TAG_FORCERECONENCTIONSTART, 1) == 0)
        return;
    OsMonitorCacheBlock& block = *m_pblock;
    {
        OsSpinGuard guard(block.spinReconnection);
        if (block.posthreadReconnection != nullptr)
            return;
        COsThread* const thread = OS_NEW(COsThread);
        if (thread == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            return;
        }
        block.posthreadReconnection = thread;
        block.blThreadStarted = false;
        if (thread->Start("reconnectionthread", &COsMonitorCache::ReconnectionThreadLaunchpad, this) !=
            OS_STS_SUCCESS) {
            OS_LOG_ERROR("Start failed...");
            return;
        }
    }
    while (!block.blThreadStarted.load())
        COsTime::Sleep(0, __FILE__, __LINE__);
}

bool COsMonitorCache::ReconnectionStop()
{
    if (m_pblock == nullptr)
        return false;
    COsThread* thread = nullptr;
    {
        OsSpinGuard guard(m_pblock->spinReconnection);
        thread = m_pblock->posthreadReconnection;
        m_pblock->posthreadReconnection = nullptr;
    }
    if (thread == nullptr)
        return false;
    (void)thread->Stop(false, kStopWaitMs);
    OS_DELETE(thread);
    return true;
}

void* COsMonitorCache::ReconnectionThreadLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        auto* const cache = static_cast<COsMonitorCache*>(thread.GetArg());
        if (cache == nullptr) {
            OS_LOG_ERROR("Thread arg is NULL...");
            return;
        }
        cache->ReconnectionThread(&thread);
    });
}

void COsMonitorCache::ReconnectionThread(COsThread* a_posthread)
{
    if (m_pblock == nullptr || a_posthread == nullptr)
        return;
    OsMonitorCacheBlock& block = *m_pblock;
    ReconnectionRun run(*a_posthread, OsMonitorCacheElement(block.strEntry, "folder", kFolderText));
    for (;;) {
        const bool first = run.delay == 0;
        if (!first) {
            const Woken woken = AwaitChange(*this, run);
            if (woken == Woken::Stop)
                return;
            if (woken == Woken::Idle)
                continue;
        }
        if (first && !block.blThreadStarted.exchange(true) && run.WaitStops(run.changingWires))
            return;
        if (!run.ButtonsExist() && !COsUsb::IsInstallerRunning(1, nullptr)) {
            run.delay = kMissingButtonsDelayMs;
            continue;
        }
        BringButtonsOver(run.folder, run.buttons);
        TakeResult(*this, run, InitializeButtonMonitoring(&run.delay, a_posthread));
    }
}
