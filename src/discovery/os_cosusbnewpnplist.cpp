// The client's watcher of the scanner service's per-model list and events files, and the thread that notices
// the service going away while nothing changes on disk.
#include "os_cosusbnewpnplist.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_qesfile.h"
#include "os_cosmem.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "network/service/os_qesfile_path.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {
constexpr uint32_t kWrittenAndClosed = 9;
constexpr int32_t kCallbackReadWait = 10000;
constexpr int32_t kPollReadWait = 5000;
constexpr int kHeldTries = 4;
constexpr uint32_t kHeldPauseMs = 500;
constexpr uint32_t kAliveIntervalMs = 1000;
constexpr int32_t kStopWaitMs = 70000;

std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, id);
    return path;
}

// A whole file as text; false when missing or unreadable.
bool ReadText(const std::string& path, int32_t wait, std::string& text, EOSSTS* status = nullptr)
{
    text.clear();
    if (!COsFile::Exists(path.c_str())) {
        if (status != nullptr)
            *status = OS_STS_FILE_NOTFOUND;
        return false;
    }
    char* content = nullptr;
    const EOSSTS sts = QesReadFile(path.c_str(), &content, true, 0, nullptr, wait);
    if (status != nullptr)
        *status = sts;
    if (sts != OS_STS_SUCCESS || content == nullptr) {
        OS_MEM_FREE(content);
        return false;
    }
    // The service's lists say which scanners there are: only root's or this user's are believed.
    if (!OsWrittenByRootOrSelf(QesReadPath(path.c_str()).c_str())) {
        OS_MEM_FREE(content);
        if (status != nullptr)
            *status = OS_STS_FILE_ACCESSDENIED;
        return false;
    }
    text = content;
    OS_MEM_FREE(content);
    return true;
}

uint16_t Checksum(const std::string& text)
{
    return COsMem::ChecksumInternet(text.data(), static_cast<int>(text.size()));
}

bool IsHeld(EOSSTS sts)
{
    return sts == OS_STS_FILE_INUSE || sts == OS_STS_BUSY;
}
} // namespace

class COsUsbNewPnpListImpl
{
public:
    COsMonitor* posmonitor = nullptr;
    std::string listPath;
    std::string eventsPath;
    OsUsbNewPnpListCallback pfnCallback = nullptr;
    void* pvArg = nullptr;
    COsFile* posfileMonitor = nullptr;
    COsThread* posthread = nullptr;
    // Wakes the alive thread out of its wait on the service process when it is to stop.
    OsFd wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    // What the callback and the alive thread share. A list text (without white space) is compared whole: two
    // different lists may share a 16-bit checksum.
    std::mutex lock;
    std::string list;   // empty: no list known, or the service lost
    std::string events; // the events text at the last event
    // The service process that the last full lookup found. While it has not ended the service runs, and asking
    // costs nothing; a lookup runs `ps` several times, which every change in the lists folder would otherwise pay
    // for before its event is delivered. The descriptor names that process, not a later one with its id. The
    // lookup may look among the configured user's processes only, so it holds for that user alone.
    std::mutex serviceLock;
    OsFd serviceProcess;
    std::string serviceUser;
    // Poll's own state, used by the owner only.
    COsDeviceList* posdevicelistPrevious = nullptr;
    std::string polled;
    bool polledKnown = false;

    // Whether the scanner-service process runs.
    bool ServiceRunning()
    {
        const std::string user = ConfiguredUser();
        {
            const std::lock_guard<std::mutex> guard(serviceLock);
            if (serviceProcess.IsValid()) {
                pollfd ended{serviceProcess.Get(), POLLIN, 0};
                if (poll(&ended, 1, 0) == 0 && user == serviceUser)
                    return true;
                serviceProcess.Reset();
            }
        }
        uint64_t pid = 0;
        if (!COsUsb::IsQeScannerServiceRunning(&pid))
            return false;
        if (pid != 0) {
            // pidfd_open sets close-on-exec itself: spawned programs never inherit it.
            OsFd process(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
            const std::lock_guard<std::mutex> guard(serviceLock);
            if (!serviceProcess.IsValid() && process.IsValid()) {
                serviceProcess = std::move(process);
                serviceUser = user;
            }
        }
        return true;
    }

    void ForgetService()
    {
        const std::lock_guard<std::mutex> guard(serviceLock);
        serviceProcess.Reset();
        serviceUser.clear();
    }

    static std::string ConfiguredUser()
    {
        const COsCfg* const cfg = g_poscfg;
        const char* const user = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_USERNAME) : nullptr;
        return user != nullptr ? user : "";
    }

    // A descriptor of the known service process for a wait of its own, or none.
    OsFd ServiceProcess()
    {
        const std::lock_guard<std::mutex> guard(serviceLock);
        return OsFd(serviceProcess.IsValid() ? fcntl(serviceProcess.Get(), F_DUPFD_CLOEXEC, 0) : -1);
    }

    void Notify(const char* text) const
    {
        if (pfnCallback != nullptr)
            (void)pfnCallback(pvArg, text);
    }

    // The service went away: report it once.
    void Lost()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (list.empty())
                return;
            list.clear();
        }
        Notify(nullptr);
    }
};

namespace {
// Whether the scanner service holds its "online" file. Inside the service itself the test would drop the
// service's own lock when the file is closed, so there it simply counts as held.
bool ServiceHoldsOnline(const std::string& online)
{
    if (COsCfg::IsQescannerservice())
        return true;
    if (!OsWrittenByRootOrSelf(online.c_str()))
        return false;
    for (int attempt = 0; attempt < kHeldTries; ++attempt) {
        if (attempt > 0)
            COsTime::Sleep(kHeldPauseMs, __FILE__, __LINE__);
        COsFile file;
        // Read-only: a close after writing would wake every watcher of the folder again.
        const EOSSTS opened =
            file.Open(online.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE);
        if (IsHeld(opened))
            return true;
        if (opened != OS_STS_SUCCESS)
            continue;
        const EOSSTS tested = file.TestLock(0, 1);
        file.Close();
        if (IsHeld(tested))
            return true;
    }
    return false;
}
} // namespace

COsUsbNewPnpList::COsUsbNewPnpList(COsMonitor* a_posmonitor)
{
    m_posusbnewpnplistimpl = OS_NEW(COsUsbNewPnpListImpl);
    if (m_posusbnewpnplistimpl == nullptr)
        return;
    m_posusbnewpnplistimpl->posmonitor = a_posmonitor;
    m_posusbnewpnplistimpl->listPath = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
    m_posusbnewpnplistimpl->eventsPath = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS);
}

COsUsbNewPnpList::~COsUsbNewPnpList()
{
    MonitorStop();
    OS_DELETE(m_posusbnewpnplistimpl);
}

EOSSTS COsUsbNewPnpList::MonitorStart(OsUsbNewPnpListCallback a_pfnCallback, void* a_pvArg)
{
    OS_REQUIRE_IMPL(m_posusbnewpnplistimpl, OS_STS_FAIL);
    COsUsbNewPnpListImpl& impl = *m_posusbnewpnplistimpl;
    if (impl.posfileMonitor != nullptr) {
        OS_LOG_ERROR("usbpnp>>> pnp.list file monitor is already running...");
        return OS_STS_FAIL;
    }
    impl.pfnCallback = a_pfnCallback;
    impl.pvArg = a_pvArg;
    impl.posfileMonitor = OS_NEW(COsFile);
    impl.posthread = OS_NEW(COsThread);
    if (impl.posfileMonitor == nullptr || impl.posthread == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        MonitorStop();
        return OS_STS_FAIL;
    }
    const std::string folder = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    (void)COsFile::Create(folder.c_str());
    if (impl.posfileMonitor->MonitorStart("COsUsbPnpList::MonitorStart(*.pnp.list/*.events)", folder.c_str(), "",
                                          CallbackLaunchpad, this, kWrittenAndClosed) != OS_STS_SUCCESS ||
        impl.posthread->Start("monitorqes", MonitorQesLaunchpad, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> MonitorStart failed...");
        MonitorStop();
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void COsUsbNewPnpList::MonitorStop()
{
    if (m_posusbnewpnplistimpl == nullptr)
        return;
    COsUsbNewPnpListImpl& impl = *m_posusbnewpnplistimpl;
    if (impl.posthread != nullptr) {
        const uint64_t one = 1;
        if (impl.wake.IsValid())
            (void)!write(impl.wake.Get(), &one, sizeof one);
        impl.posthread->Stop(false, kStopWaitMs);
        OS_DELETE(impl.posthread);
        uint64_t drained = 0;
        if (impl.wake.IsValid())
            (void)!read(impl.wake.Get(), &drained, sizeof drained);
    }
    if (impl.posfileMonitor != nullptr) {
        impl.posfileMonitor->MonitorStop();
        OS_DELETE(impl.posfileMonitor);
    }
    OS_DELETE(impl.posdevicelistPrevious);
    impl.ForgetService();
}

EOSSTS COsUsbNewPnpList::CallbackLaunchpad(void* a_pvFileMonitor)
{
    auto* const monitor = static_cast<COsFile*>(a_pvFileMonitor);
    void* arg = nullptr;
    if (monitor == nullptr ||
        monitor->MonitorGetInfo(nullptr, nullptr, 0, nullptr, nullptr, &arg, nullptr) != OS_STS_SUCCESS ||
        arg == nullptr)
        return OS_STS_SUCCESS;
    return static_cast<COsUsbNewPnpList*>(arg)->Callback();
}

void* COsUsbNewPnpList::MonitorQesLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        if (auto* const self = static_cast<COsUsbNewPnpList*>(thread.GetArg()))
            self->MonitorQes(&thread);
    });
}

EOSSTS COsUsbNewPnpList::Callback()
{
    OS_REQUIRE_IMPL(m_posusbnewpnplistimpl, OS_STS_FAIL);
    COsUsbNewPnpListImpl& impl = *m_posusbnewpnplistimpl;
    const std::string online = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE);
    if (!COsFile::Exists(online.c_str()) || !ServiceHoldsOnline(online) || !impl.ServiceRunning()) {
        impl.Lost();
        return OS_STS_SUCCESS;
    }
    std::string text;
    (void)ReadText(impl.listPath, kCallbackReadWait, text);
    const std::string compact = osdevicelist::WithoutWhiteSpace(text);
    bool changed = false;
    {
        const std::lock_guard<std::mutex> guard(impl.lock);
        changed = compact != impl.list;
        impl.list = compact;
    }
    if (changed)
        impl.Notify(nullptr);
    if (compact.empty())
        return OS_STS_SUCCESS;

    std::string events;
    EOSSTS status = OS_STS_SUCCESS;
    const bool exists = COsFile::Exists(impl.eventsPath.c_str());
    std::string previous;
    {
        const std::lock_guard<std::mutex> guard(impl.lock);
        previous = impl.events;
    }
    if (exists && !ReadText(impl.eventsPath, kCallbackReadWait, events, &status)) {
        OS_LOG_DEBUG("event>>> OsFileReadFile failed <%s> %d (curr=%d/prev=%d)", impl.eventsPath.c_str(),
                     static_cast<int>(status), 0, Checksum(previous));
        const std::lock_guard<std::mutex> guard(impl.lock);
        impl.events.clear();
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG("event>>> event=<%s> (curr=%d/prev=%d)", events.c_str(), Checksum(events), Checksum(previous));
    {
        const std::lock_guard<std::mutex> guard(impl.lock);
        impl.events = events;
    }
    if (!events.empty() && events != previous)
        impl.Notify(events.c_str());
    return OS_STS_SUCCESS;
}

void COsUsbNewPnpList::MonitorQes(COsThread* a_posthread)
{
    if (m_posusbnewpnplistimpl == nullptr || a_posthread == nullptr)
        return;
    COsUsbNewPnpListImpl& impl = *m_posusbnewpnplistimpl;
    while (a_posthread->GetCommand() == OS_THREADCMD_NONE) {
        bool known = false;
        {
            const std::lock_guard<std::mutex> guard(impl.lock);
            known = !impl.list.empty();
        }
        if (known && !impl.ServiceRunning()) {
            impl.Lost();
            known = false;
        }
        // While a list is known, sleep on the service process itself: its end wakes us at once, and an idle
        // watcher costs nothing between the checks. That end is a loss even when another service process has
        // started meanwhile: the owner polls again and the next change finds the new one.
        const OsFd process = known ? impl.ServiceProcess() : OsFd();
        if (process.IsValid()) {
            pollfd watch[2] = {{process.Get(), POLLIN, 0}, {impl.wake.Get(), POLLIN, 0}};
            if (poll(watch, 2, static_cast<int>(kAliveIntervalMs)) > 0 && watch[0].revents != 0)
                impl.Lost();
        } else {
            (void)a_posthread->WaitForEvent(kAliveIntervalMs, __FILE__, __LINE__);
        }
    }
}

int COsUsbNewPnpList::FileCompare()
{
    return 1;
}

namespace {

// Bytewise, padding included: the comparison of polls is of whole records taken from zero-filled list slots.
bool FirstRecord(COsDeviceList* list, OsUsbFind& out, const char* function)
{
    OsUsbFind* r = list->LinkGetFirstAndLock(function, __FILE__, __LINE__, true);
    const bool any = r != nullptr;
    if (any)
        std::memcpy(&out, r, sizeof out);
    list->LinkUnlock();
    return any;
}

// What changed between the last poll's list and this one's (either may be null), which becomes the last: null
// for no change, else the records removed and added. The lists' lock names the caller.
COsDeviceList* PollChange(COsDeviceList*& previous, COsDeviceList* fresh, const char* function)
{
    if (previous == nullptr && fresh == nullptr)
        return nullptr;
    if (previous == nullptr) {
        OsUsbFind added{};
        (void)FirstRecord(fresh, added, function);
        added.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
        COsDeviceList* result = OS_NEW(COsDeviceList);
        if (result != nullptr)
            (void)result->LinkCreate(&added);
        previous = fresh;
        return result;
    }
    if (fresh == nullptr) {
        OsUsbFind* r = previous->LinkGetFirstAndLock(function, __FILE__, __LINE__, true);
        if (r != nullptr)
            r->eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
        previous->LinkUnlock();
        COsDeviceList* result = previous;
        previous = nullptr;
        return result;
    }
    OsUsbFind before{};
    OsUsbFind after{};
    (void)FirstRecord(previous, before, function);
    (void)FirstRecord(fresh, after, function);
    OS_DELETE(previous);
    previous = fresh;
    if (std::memcmp(&before, &after, sizeof before) == 0) // NOLINT(bugprone-suspicious-memory-comparison)
        return nullptr;
    COsDeviceList* result = OS_NEW(COsDeviceList);
    if (result == nullptr)
        return nullptr;
    before.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    after.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    (void)result->LinkCreate(&before);
    (void)result->LinkCreate(&after);
    return result;
}

} // namespace

COsDeviceList* COsUsbNewPnpList::Poll()
{
    OS_REQUIRE_IMPL(m_posusbnewpnplistimpl, nullptr);
    COsUsbNewPnpListImpl& impl = *m_posusbnewpnplistimpl;
    std::string text;
    if (impl.ServiceRunning()) {
        if (!ReadText(impl.listPath, kPollReadWait, text)) {
            if (impl.posdevicelistPrevious == nullptr)
                return nullptr;
            text.clear();
        }
    }
    std::string compact = osdevicelist::WithoutWhiteSpace(text);
    if (!compact.empty() && impl.polledKnown && compact == impl.polled)
        return nullptr;
    impl.polled = std::move(compact);
    impl.polledKnown = true;

    COsDeviceList* fresh = OS_NEW(COsDeviceList);
    if (fresh == nullptr || fresh->Load(false, text.c_str()) != OS_STS_SUCCESS) {
        OS_DELETE(fresh);
        return nullptr;
    }
    if (fresh->LinkIsEmpty())
        OS_DELETE(fresh);
    return PollChange(impl.posdevicelistPrevious, fresh, __func__);
}
