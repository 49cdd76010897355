// Button monitoring of one scanner through the model's driver library: the start on either road, the end, and
// the logged-in user handed to the library.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "monitor/os_cosmonitorcache_impl.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr const char* kHttpExport = "DeviceEventHttp";
constexpr const char* kLegacyExport = "DeviceEventLegacy";
constexpr const char* kGuardedFolder = "vtx_m40xxwn";
constexpr size_t kFolderText = 128;
constexpr size_t kWireText = 64;
constexpr int kLoadedWaits = 10;
constexpr uint32_t kLoadedWaitMs = 1000;
constexpr int kInstallerDelayMs = 1000;
constexpr int kCleanupRetryMs = 100;
constexpr int64_t kCleanupGiveUpMs = 60000;
constexpr uint32_t kLoadFlags = OS_SHAREFLAG_ALTSEARCH | OS_SHAREFLAG_VERIFYSIGNATURE;
constexpr int kUserListWaitMs = 5000;
constexpr int kEventsWaitMs = 1000;

// The services arguments are process-wide: from setting them until the library has loaded with them, no other
// scanner may set its own.
std::mutex s_mutexLibraryArguments;

bool IsHttpModel(const char* library)
{
    char* const config = COsUsb::DeviceConfig(library, false);
    const bool http = config != nullptr && std::strstr(config, "BULKOUTINTERRUPT") != nullptr;
    if (config != nullptr && g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    return http;
}

const char* Redacted(const std::string& text)
{
    return COsString::StrRedactFilterFile(text.c_str());
}

// The cleanup lock, tried every 100 ms; after a minute the clean-up goes on without it.
bool TakeCleanupLock(OsSpinWord& a_spin)
{
    for (int64_t waited = 0;; waited += kCleanupRetryMs) {
        if (COsSync::SpinLockNoWait(&a_spin) == OS_STS_SUCCESS)
            return true;
        if (waited >= kCleanupGiveUpMs) {
            OS_LOG_ERROR("usbpnp>>> COsMonitorCache::CleanupButtonMonitoring: OsSyncSpinLockNoWait timed out, we're "
                         "going to keep going...");
            return false;
        }
        COsTime::Sleep(kCleanupRetryMs, __FILE__, __LINE__);
    }
}

// Releases the cleanup lock when it was taken.
struct CleanupLock
{
    OsSpinWord* word;
    explicit CleanupLock(OsSpinWord* a_pword) : word(a_pword) {}
    CleanupLock(const CleanupLock&) = delete;
    CleanupLock& operator=(const CleanupLock&) = delete;
    ~CleanupLock()
    {
        if (word != nullptr)
            COsSync::SpinUnlock(word);
    }
};

// The libraries that caches of this module hold, by path: a library may be held by one cache at a time.
std::mutex s_mutexHeld;
std::multiset<std::string> s_setHeld;

void Hold(const char* a_szLibrary)
{
    const std::lock_guard guard(s_mutexHeld);
    s_setHeld.insert(a_szLibrary);
}

void Release(const char* a_szLibrary)
{
    const std::lock_guard guard(s_mutexHeld);
    if (const auto held = s_setHeld.find(a_szLibrary); held != s_setHeld.end())
        s_setHeld.erase(held);
}

bool HeldByCache(const char* a_szLibrary)
{
    const std::lock_guard guard(s_mutexHeld);
    return s_setHeld.count(a_szLibrary) != 0;
}

// Whether a library file is the module this code runs in. The scanner service may run its monitor in the model's
// own monitoring copy: that load is the service's, for as long as it runs, and not a copy left by another cache.
bool IsOwnModule(const char* a_szLibrary)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&IsOwnModule), &info) == 0 || info.dli_fname == nullptr)
        return false;
    struct stat own
    {
    };
    struct stat other
    {
    };
    return ::stat(info.dli_fname, &own) == 0 && ::stat(a_szLibrary, &other) == 0 && own.st_dev == other.st_dev &&
           own.st_ino == other.st_ino;
}

enum class OtherCopy
{
    Gone,
    Loaded,
    Stopping,
    NoMemory,
};

// Another cache of this model may still have the library loaded: wait for it to go. Each look takes a
// reference, which goes back at once.
OtherCopy WaitOtherCopyUnloaded(const char* a_szLibrary, COsThread* a_posthread)
{
    // In the module itself only another cache's hold counts: the load that the probe would see is our own.
    const bool own = IsOwnModule(a_szLibrary);
    COsFile* probe = own ? nullptr : OS_NEW(COsFile);
    if (!own && probe == nullptr) {
        OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: OsMemNew failed...");
        return OtherCopy::NoMemory;
    }
    OtherCopy result = OtherCopy::Gone;
    for (int waits = 0;; ++waits) {
        if (own) {
            if (!HeldByCache(a_szLibrary))
                break;
        } else {
            if (probe->SharedLibraryLoad(a_szLibrary, OS_FILEOPEN_EXISTING, nullptr, OS_SHAREFLAG_ALTSEARCH) !=
                OS_STS_SUCCESS)
                break;
            probe->SharedLibraryFree();
        }
        if (waits >= kLoadedWaits) {
            OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: Device LoadLibrary <%s>, already loaded...",
                         a_szLibrary);
            result = OtherCopy::Loaded;
            break;
        }
        if (a_posthread != nullptr)
            (void)a_posthread->WaitForEvent(kLoadedWaitMs, __FILE__, __LINE__);
        else
            COsTime::Sleep(int(kLoadedWaitMs), __FILE__, __LINE__);
        if (a_posthread != nullptr && a_posthread->GetCommand() == OS_THREADCMD_STOP) {
            result = OtherCopy::Stopping;
            break;
        }
    }
    OS_DELETE(probe);
    return result;
}

// Tells the clients that legacy button monitoring runs, when the model has buttons assigned.
void WriteMonitoringMarker(OsMonitorCacheBlock& a_block)
{
    const std::string folder = OsMonitorCacheElement(a_block.strEntry, "folder", kFolderText);
    const std::string buttons = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, folder);
    if (buttons.empty() || !COsFile::Exists(buttons.c_str()))
        return;
    std::string user;
    {
        const std::lock_guard guard(a_block.mutexUser);
        user = a_block.szUserName;
    }
    const std::string marker =
        OsUsbHttpFormat("{\"timestamp\":\"%d\",\"username\":\"%s\",\"EventSeqNum\":\"skip\",\"Event\":\"monitoring\"}",
                        int(COsTime::GetTimeStamp()), user.c_str());
    const std::string events = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, folder);
    if (!events.empty())
        (void)QesWriteFile(events.c_str(), marker.c_str(), false, false, kEventsWaitMs);
}

} // namespace

bool COsMonitorCache::InitializeButtonMonitoring(int* a_piDelay)
{
    return InitializeButtonMonitoring(a_piDelay, nullptr);
}

bool COsMonitorCache::InitializeButtonMonitoring(int* a_piDelay, COsThread* a_posthread)
{
    int ignored = 0;
    int* const delay = a_piDelay != nullptr ? a_piDelay : &ignored;
    *delay = -1;
    if (m_pblock == nullptr)
        return true;
    OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: enter...<%s>", Redacted(m_pblock->strEntry));
    bool cleanup = false;
    bool done = false;
    {
        const std::lock_guard initialising(m_pblock->mutexInitialize);
        done = InitializeLocked(delay, a_posthread, &cleanup);
    }
    if (cleanup)
        CleanupButtonMonitoring(nullptr);
    OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: exit...%d", int(done));
    return done;
}

bool COsMonitorCache::InitializeLocked(int* a_piDelay, COsThread* a_posthread, bool* a_pblCleanup)
{
    OsMonitorCacheBlock& block = *m_pblock;
    const std::string folder = OsMonitorCacheElement(block.strEntry, "folder", kFolderText);
    const std::string wire = OsMonitorCacheElement(block.strEntry, "wire", kWireText);
    if (block.posfileLibrary != nullptr) {
        OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: already monitoring...<%s>", folder.c_str());
        return true;
    }
    if ((folder == kGuardedFolder && wire != "usb") || COsCfg::IsWia() != 0) {
        *a_pblCleanup = true;
        return true;
    }
    if (COsUsb::IsInstallerRunning(1, nullptr)) {
        const std::string marker = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET, folder);
        if (marker.empty() || !COsFile::Exists(marker.c_str())) {
            OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: skip monitoring while setupwizard is running...<%s>",
                         folder.c_str());
            *a_piDelay = kInstallerDelayMs;
            return false;
        }
        OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: .filterset detected while setupwizard is running...<%s>",
                     folder.c_str());
    }
    const std::string library = OsMonitorCachePath(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, folder);
    COsString::SStrNcpy(block.szLibrary, sizeof block.szLibrary, library.c_str(), sizeof block.szLibrary - 1);
    OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: using deviceevent...<%s>", block.szLibrary);
    if (IsHttpModel(block.szLibrary))
        return InitializeHttp(a_posthread, a_pblCleanup);
    return InitializeLegacy(a_piDelay, a_pblCleanup);
}

bool COsMonitorCache::LoadLibrary(const char* a_szExport, bool a_blHttp)
{
    OsMonitorCacheBlock& block = *m_pblock;
    COsFile* loader = OS_NEW(COsFile);
    if (loader == nullptr) {
        OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: OsMemNew failed...");
        return false;
    }
    EOSSTS status = OS_STS_FAIL;
    if (a_blHttp) {
        const std::string folder = OsMonitorCacheElement(block.strEntry, "folder", kFolderText);
        const std::lock_guard arguments(s_mutexLibraryArguments);
        OsServicesSetArguments(nullptr, folder.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, false, false);
        status = loader->SharedLibraryLoad(block.szLibrary, OS_FILEOPEN_CREATE, nullptr, kLoadFlags);
    } else {
        status = loader->SharedLibraryLoad(block.szLibrary, OS_FILEOPEN_CREATE, nullptr, kLoadFlags);
    }
    if (status != OS_STS_SUCCESS) {
        if (a_blHttp)
            OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: Device LoadLibrary <%p,%s>, could not find or load DLL "
                         "file...",
                         static_cast<void*>(loader), block.szLibrary);
        else
            OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: Device LoadLibrary <%s>, could not find or load DLL "
                         "file...",
                         block.szLibrary);
        OS_DELETE(loader);
        return false;
    }
    if (a_blHttp)
        OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: Loaded DeviceEvent <%s>...", block.szLibrary);
    else
        OS_LOG_DEVICE("usbpnp>>> InitializeButtonMonitoring: Loaded Device <%s>...", block.szLibrary);
    block.posfileLibrary = loader;
    Hold(block.szLibrary);
    block.szEntryPointName = a_szExport;
    auto* const proc = loader->SharedLibraryGetProc(a_szExport, OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE);
    if (proc == nullptr) {
        if (a_blHttp)
            OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: Unabled to load the DeviceEventHttp for the library");
        else
            OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: Unabled to load the DeviceEventLegacy for the library");
        return false;
    }
    const std::lock_guard calls(block.mutexCalls);
    block.pfnEntryPoint = reinterpret_cast<OsMonitorCacheEntryPoint>(proc);
    return true;
}

bool COsMonitorCache::InitializeHttp(COsThread* a_posthread, bool* a_pblCleanup)
{
    OsMonitorCacheBlock& block = *m_pblock;
    OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: alder-style buttons...");
    const OtherCopy other = WaitOtherCopyUnloaded(block.szLibrary, a_posthread);
    if (other == OtherCopy::Stopping)
        return true;
    *a_pblCleanup = true;
    if (other != OtherCopy::Gone || !LoadLibrary(kHttpExport, true) || !SendInterfaceOpen())
        return true;
    block.blMonitoringBegun = true;
    // The whole element: a cut one would reach the library as broken XML.
    const std::string device = OsMonitorCacheElement(block.strEntry, "device", 0);
    const std::string body = "\t<monitorbegin>\n\t    <devicelist>\n\t        <device>\n" + device +
                             "\t        </device>\n\t    </devicelist>\n\t</monitorbegin>";
    if (!SendTask(body.c_str(), OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS)) {
        OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: monitorbegin failed...<%s>", block.szLibrary);
        return true;
    }
    *a_pblCleanup = false;
    bool loggedIn = false;
    {
        const std::lock_guard user(block.mutexUser);
        loggedIn = std::strcmp(block.szLoggedIn, "true") == 0;
    }
    if (loggedIn)
        MonitorUserChanged(nullptr, nullptr, nullptr);
    return true;
}

bool COsMonitorCache::SendInterfaceOpen()
{
    OsMonitorCacheBlock& block = *m_pblock;
    block.blInterfaceOpen = true;
    if (SendTask("\t<interfaceopen>\n\t</interfaceopen>", OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS))
        return true;
    OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: interfaceopen failed...<%s>", block.szLibrary);
    return false;
}

bool COsMonitorCache::InitializeLegacy(int* a_piDelay, bool* a_pblCleanup)
{
    OsMonitorCacheBlock& block = *m_pblock;
    if (block.strEntry.find("<usb>") == std::string::npos) {
        OS_LOG_DEBUG(
            "usbpnp>>> InitializeButtonMonitoring: not loading the driver (it's only used for USB buttons)...");
        return true;
    }
    block.blInterfaceOpen = false;
    *a_pblCleanup = true;
    if (!LoadLibrary(kLegacyExport, false) || !SendInterfaceOpen())
        return true;
    if (!SendTask("\t<monitorbegin>\n\t</monitorbegin>", OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS)) {
        OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: monitorbegin failed...<%s>", block.szLibrary);
        *a_piDelay = 0;
        return false;
    }
    if (!UpdateOcp(false))
        OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: UpdateOcp failed...");
    if (!RegisterLegacyCallbacks()) {
        *a_piDelay = 0;
        return false;
    }
    *a_pblCleanup = false;
    OS_LOG_DEBUG("usbpnp>>> InitializeButtonMonitoring: exit button init successful...");
    *a_piDelay = 0;
    WriteMonitoringMarker(block);
    return true;
}

bool COsMonitorCache::RegisterLegacyCallbacks()
{
    const struct
    {
        const char* name;
        void* function;
    } callbacks[] = {
        {"buttonevent", reinterpret_cast<void*>(&COsMonitorCache::ButtonEventLaunchpad)},
        {"connectionchange", reinterpret_cast<void*>(&COsMonitorCache::ConnectionChangeLaunchpad)},
    };
    for (const auto& callback : callbacks) {
        const std::string body =
            OsUsbHttpFormat("\t<registercallback>\n\t\t<callbackname>%s</callbackname>\n\t\t<functionptr>%p"
                            "</functionptr>\n\t\t<userargumentptr>%p</userargumentptr>\n\t</registercallback>",
                            callback.name, callback.function, static_cast<void*>(this));
        if (!SendTask(body.c_str(), OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS)) {
            OS_LOG_ERROR("usbpnp>>> InitializeButtonMonitoring: registercallback failed...<%s>", m_pblock->szLibrary);
            return false;
        }
    }
    return true;
}

bool COsMonitorCache::CleanupButtonMonitoring(const OsUsbFind* a_posusbfind)
{
    if (m_pblock == nullptr)
        return true;
    OsMonitorCacheBlock& block = *m_pblock;
    OS_LOG_DEBUG("usbpnp>>> COsMonitorCache::CleanupButtonMonitoring: enter...<%s>", block.szLibrary);
    if (block.posfileLibrary == nullptr)
        return true;
    const CleanupLock release{TakeCleanupLock(block.spinCleanup) ? &block.spinCleanup : nullptr};

    if (a_posusbfind != nullptr &&
        (uint32_t(a_posusbfind->lVid) != block.u32Vid || uint32_t(a_posusbfind->lPid) != block.u32Pid))
        return false;
    // A running start finishes first; the library is then closed and unloaded once, after its last caller.
    const std::lock_guard initialising(block.mutexInitialize);
    if (block.posfileLibrary == nullptr)
        return true;
    if (block.szEntryPointName == std::string_view(kHttpExport) && block.blMonitoringBegun.exchange(false) &&
        !SendTask("\t<monitorend>\n\t</monitorend>", 1, 0))
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::CleanupButtonMonitoring: monitorend failed...<%s>", block.szLibrary);
    if (block.blInterfaceOpen.exchange(false) && !SendTask("\t<interfaceclose>\n\t</interfaceclose>", 1, 0))
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::CleanupButtonMonitoring: interfaceclose failed...<%s>",
                     block.szLibrary);
    {
        std::unique_lock calls(block.mutexCalls);
        block.pfnEntryPoint = nullptr;
        block.cvCalls.wait(calls, [&block] { return block.u32CallsRunning == 0; });
    }
    if (COsFile* watcher = block.posfileButtons.exchange(nullptr)) {
        watcher->MonitorStop();
        OS_DELETE(watcher);
    }
    {
        const std::lock_guard panel(block.mutexPanel);
        block.blButtonsPushed = false;
        block.strButtonsPushed.clear();
    }
    OS_LOG_DEBUG("event>>> COsMonitorCache::CleanupButtonMonitoring: Unloaded DeviceEvent <%p>...",
                 static_cast<void*>(block.posfileLibrary));
    UnloadLibrary();
    block.blInterfaceOpen = false;
    block.blMonitoringBegun = false;
    OS_LOG_DEBUG("usbpnp>>> COsMonitorCache::CleanupButtonMonitoring: exit...%d", 1);
    return true;
}

void COsMonitorCache::UnloadLibrary()
{
    OsMonitorCacheBlock& block = *m_pblock;
    {
        const std::lock_guard calls(block.mutexCalls);
        block.pfnEntryPoint = nullptr;
    }
    if (block.posfileLibrary != nullptr) {
        block.posfileLibrary->SharedLibraryFree();
        OS_DELETE(block.posfileLibrary);
        block.posfileLibrary = nullptr;
        Release(block.szLibrary);
    }
    block.szEntryPointName = nullptr;
    block.szLibrary[0] = '\0';
}

void COsMonitorCache::MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName)
{
    if (m_pblock == nullptr)
        return;
    OsMonitorCacheBlock& block = *m_pblock;
    std::string loggedIn;
    std::string session;
    std::string user;
    {
        const std::lock_guard guard(block.mutexUser);
        if (a_szLoggedIn != nullptr && a_szSessionId != nullptr && a_szUserName != nullptr) {
            COsString::SStrNcpy(block.szLoggedIn, sizeof block.szLoggedIn, a_szLoggedIn, sizeof block.szLoggedIn - 1);
            COsString::SStrNcpy(block.szSessionId, sizeof block.szSessionId, a_szSessionId,
                                sizeof block.szSessionId - 1);
            COsString::SStrNcpy(block.szUserName, sizeof block.szUserName, a_szUserName, sizeof block.szUserName - 1);
        }
        loggedIn = block.szLoggedIn;
        session = block.szSessionId;
        user = block.szUserName;
    }
    const std::string list = OsMonitorCachePath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_USERLIST, std::string());
    const std::string text = loggedIn + "\n" + session + "\n" + user;
    if (!list.empty())
        (void)QesWriteFile(list.c_str(), text.c_str(), false, false, kUserListWaitMs);
    if (!block.blMonitoringBegun)
        return;
    const std::string body =
        OsUsbHttpFormat("\t<userchanged>\n\t\t<loggedin>%s</loggedin>\n\t\t<sessionid>%s</sessionid>\n\t\t"
                        "<username><![CDATA[%s]]></username>\n\t</userchanged>",
                        loggedIn == "true" ? "true" : "false", session.c_str(), user.c_str());
    if (SendTask(body.c_str(), OS_MONITORCACHE_ATTEMPTS, OS_MONITORCACHE_SLEEP_MS))
        OS_LOG_DEBUG("event>>> COsMonitorCache::MonitorUserChanged: <%s> <%s>", loggedIn.c_str(), user.c_str());
    else
        OS_LOG_ERROR("usbpnp>>> COsMonitorCache::MonitorUserChanged: userchanged failed...<%s>", block.szLibrary);
}
