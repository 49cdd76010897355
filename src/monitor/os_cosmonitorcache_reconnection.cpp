// The reconnection thread of a scanner's button monitoring: it starts monitoring once the .buttons file exists,
// retries failed starts, and restarts monitoring when the scanner drops off or the .buttons file comes or goes.
#include <strings.h>

#include <cstring>
#include <string>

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
    if (m_pblock == nullptr || a_szXml == nullptr || std::strstr(a_szXml, "<deviceonline>false</deviceonline>") == nullptr)
        return;
    // Under the lock: ReconnectionStop clears the pointer there before it deletes the thread.
    OsSpinGuard guard(m_pblock->spinReconnection);
    if (m_pblock->posthreadReconnection != nullptr)
        m_pblock->posthreadReconnection->SetEvent(1);
}

void COsMonitorCache::ReconnectionStart()
{
    if (m_pblock == nullptr || g_poscfg == nullptr ||
        OsMonitorCacheSetting(OS_CFG_TAG_FORCERECONENCTIONSTART, 1) == 0)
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
    const long pause = OsMonitorCacheSetting(OS_CFG_TAG_FORCENETINITIALIZEBUTTONMONITORINGDELAY, 10000);
    const long changingWires = OsMonitorCacheSetting(OS_CFG_TAG_FORCENETINITIALIZEBUTTONCHANGINGWIRES, 5000);
    const std::string folder = OsMonitorCacheElement(block.strEntry, "folder", kFolderText);
    const std::string buttons = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, folder);
    const auto buttonsExist = [&buttons] { return !buttons.empty() && COsFile::Exists(buttons.c_str()); };
    // Each wait ends early on a signal; true when the thread is to end.
    const auto waitStops = [a_posthread](long ms) {
        (void)a_posthread->WaitForEvent(uint32_t(ms > 0 ? ms : 0), __FILE__, __LINE__);
        return a_posthread->GetCommand() == OS_THREADCMD_STOP;
    };

    int delay = 0;
    long failures = 0;
    bool expectButtons = buttonsExist();
    for (;;) {
        bool decide = delay == 0;
        if (!decide) {
            if (delay != -1 && waitStops(delay))
                return;
            const EOSSTS polled = a_posthread->WaitForEvent(kPollMs, __FILE__, __LINE__);
            if (a_posthread->GetCommand() == OS_THREADCMD_STOP)
                return;
            if (polled == OS_STS_TIMEOUT && buttonsExist() == expectButtons)
                continue;
            expectButtons = buttonsExist();
            OS_LOG_DEBUG("event>>> ReconnectionThread waking up...<%d>", int(expectButtons));
            CleanupButtonMonitoring(nullptr);
            if (waitStops(pause))
                return;
            decide = delay == 0;
        }
        if (decide && !block.blThreadStarted.exchange(true) && waitStops(changingWires))
            return;
        if (!buttonsExist() && !COsUsb::IsInstallerRunning(1, nullptr)) {
            delay = kMissingButtonsDelayMs;
            continue;
        }
        BringButtonsOver(folder, buttons);
        const bool result = InitializeButtonMonitoring(&delay, a_posthread);
        if (expectButtons)
            expectButtons = result;
        if (result) {
            delay = -1;
            failures = 0;
        } else if (delay != 0) {
            CleanupButtonMonitoring(nullptr);
            failures = 0;
        } else if (++failures > pause) {
            OS_LOG_ERROR("event>>> COsMonitorCache::ReconnectionThread: failed on InitializeButtonMonitoring, we hit "
                         "our retry limit...");
            delay = -1;
        } else {
            OS_LOG_ERROR("event>>> COsMonitorCache::ReconnectionThread: failed on InitializeButtonMonitoring, we'll "
                         "try again soon...");
            delay = int(pause);
        }
    }
}
