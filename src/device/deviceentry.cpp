// The exported device functions: the process's one device, its creation and destruction, and raw control.
#include "deviceentry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>

#include <unistd.h>

#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_number.h"
#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdevice.h"
#include "device/dev_cdevdeviceeventlegacy.h"
#include "device/deviceentry_internal.h"
#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costime.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_current.h"

namespace {

CDevDevice* s_pdevdevice = nullptr;
// As large as the reply builder: a reply returned after the device is gone lives here.
char s_szReplyTask[kDevReplyTask] = "";
OsSpinWord s_pvpLockDestroyDevice{0};
// Held by every call that may create or destroy the device, for the whole call: a caller queued behind a close
// must find no device rather than run on the one being deleted. Recursive, as a callback may send a task.
std::recursive_mutex s_entryLock;
// DeviceControl runs beside tasks and takes no task lock. This lock covers only reading the device pointer and
// counting the calls that use it, so the device is deleted once no control call runs on it.
std::mutex s_controlLock;
// The device as control calls see it: set only once its Init has ended, as they run beside the creating task.
CDevDevice* s_pdevdeviceControl = nullptr;
std::condition_variable s_controlIdle;
unsigned s_uControlUsers = 0;
bool s_blDestroying = false;
// Tasks running on the device on the thread that holds the task lock, and a close asked for meanwhile: a close from
// inside a task (a device manager or a callback may send one) ends the device once the outermost task has returned,
// not under the code still running on it.
int s_iTaskDepth = 0;
bool s_blCloseAfterTask = false;
std::atomic<bool> s_blFirstPass{true};

constexpr int32_t kCommandRange = 256;
constexpr int kEntryLockSliceMs = 2;
constexpr uint32_t kLegacyControlTimeout = 1000;
constexpr size_t kStatusWord = 64;

constexpr char kOpenTask[] =
    "<task bytes='00000000000000000316' id='00000000000000000001' reply='00000000000000000000'>\n"
    "\t<interfaceopen>\n\t\t<debug>\n\t\t\t<imagesfromscanner>off</imagesfromscanner>\n\t\t</debug>\n"
    "\t\t<simulate>\n\t\t\t<simulation>false</simulation>\n\t\t\t<simmodel></simmodel>\n"
    "\t\t\t<simflatbed></simflatbed>\n\t\t</simulate>\n\t\t<standalone>true</standalone>\n"
    "\t</interfaceopen>\n</task>";
constexpr char kSessionTask[] =
    "<task bytes='00000000000000000316' id='00000000000000000002' reply='00000000000000000000'>\n"
    "\t<sessionbegin>\n\t\t<monitorbuttonevents>true</monitorbuttonevents>\n\t\t<eolmode>none</eolmode>\n"
    "\t\t<language>en_usa</language>\n\t</sessionbegin>\n</task>";

void PublishDevice(CDevDevice* a_pdevdevice)
{
    const std::lock_guard lock(s_controlLock);
    s_pdevdeviceControl = a_pdevdevice;
}

// Clears the slot so that no new control call reaches the device, cancels the transfers of those still running
// and waits for them to end; the caller then deletes the device.
void WithdrawDevice(CDevDevice** a_ppdevdevice)
{
    std::unique_lock lock(s_controlLock);
    CDevDevice* const device = s_pdevdeviceControl;
    s_pdevdeviceControl = nullptr;
    *a_ppdevdevice = nullptr;
    s_blDestroying = true;
    if (device != nullptr && s_uControlUsers != 0) {
        lock.unlock();
        static constexpr EOSUSBIOCTL kCancels[] = {OS_USBIOCTL_CANCELIOBULKIN,    OS_USBIOCTL_CANCELIOBULKOUT,
                                                   OS_USBIOCTL_CANCELIOCONTROL,   OS_USBIOCTL_CANCELIOIMAGEFRONT,
                                                   OS_USBIOCTL_CANCELIOIMAGEREAR, OS_USBIOCTL_CANCELIOINTERRUPT};
        for (const EOSUSBIOCTL cancel : kCancels)
            (void)device->Control(cancel, nullptr, 0, nullptr, 0, nullptr, 0);
        lock.lock();
    }
    s_controlIdle.wait(lock, [] { return s_uControlUsers == 0; });
}

void DeviceGone()
{
    const std::lock_guard lock(s_controlLock);
    s_blDestroying = false;
}

// One control call's use of the device, counted while it runs.
class DeviceUse
{
public:
    DeviceUse()
    {
        const std::lock_guard lock(s_controlLock);
        m_pdevdevice = s_pdevdeviceControl;
        if (m_pdevdevice != nullptr)
            ++s_uControlUsers;
    }
    ~DeviceUse()
    {
        if (m_pdevdevice == nullptr)
            return;
        {
            const std::lock_guard lock(s_controlLock);
            --s_uControlUsers;
        }
        s_controlIdle.notify_all();
    }
    DeviceUse(const DeviceUse&) = delete;
    DeviceUse& operator=(const DeviceUse&) = delete;
    CDevDevice* Get() const { return m_pdevdevice; }

private:
    CDevDevice* m_pdevdevice = nullptr;
};

// Counts one task, or the Init, running on the device; the task lock is held.
class TaskOnDevice
{
public:
    TaskOnDevice() { ++s_iTaskDepth; }
    ~TaskOnDevice() { --s_iTaskDepth; }
    TaskOnDevice(const TaskOnDevice&) = delete;
    TaskOnDevice& operator=(const TaskOnDevice&) = delete;
};

// Records a close asked for (a_blClose) and says whether the device is to end now: only outside every task on it.
bool CloseNow(bool a_blClose)
{
    if (a_blClose)
        s_blCloseAfterTask = true;
    if (s_iTaskDepth != 0 || !s_blCloseAfterTask)
        return false;
    s_blCloseAfterTask = false;
    return true;
}

// A close is deleting the device: a thread that the close waits for must not queue behind it.
bool DeviceDestroying()
{
    const std::lock_guard lock(s_controlLock);
    return s_blDestroying;
}

bool HasCommand(const char* a_szTask, const char* a_szCommand)
{
    return COsXml::CheckForCommand(a_szTask, a_szCommand, kCommandRange);
}

// The status word of a reply as a status code.
EOSSTS MapStatus(const char* a_szReply)
{
    char word[kStatusWord] = "";
    COsXml::GetContent(a_szReply != nullptr ? a_szReply : "", "<status>", "</status>", word, sizeof word);
    static constexpr struct
    {
        const char* szWord;
        EOSSTS eossts;
    } kWords[] = {{"success", OS_STS_SUCCESS}, {"busy", OS_STS_BUSY},     {"notowner", OS_STS_NOTOWNER},
                  {"timeout", OS_STS_TIMEOUT}, {"cancel", OS_STS_CANCEL}, {"fail", OS_STS_FAIL}};
    for (const auto& row : kWords) {
        if (std::strcmp(word, row.szWord) == 0)
            return row.eossts;
    }
    OS_LOG_ERROR("unrecognized status...<%s>", word);
    return OS_STS_FAIL;
}

// One built-in task on the device; a close asked for inside it ends the device after it.
const char* RunBuiltIn(const char* a_szTask)
{
    const char* reply = nullptr;
    {
        const TaskOnDevice onDevice;
        (void)s_pdevdevice->ScannerEntry(a_szTask, &reply);
    }
    return CloseNow(false) ? DestroyDevice(reply, &s_pdevdevice) : reply;
}

// The open of DeviceControl without a device: a standalone device and a session that opens and locks.
EOSSTS OpenBuiltIn()
{
    char task[512];
    COsString::SStrCpy(task, sizeof task, kOpenTask);
    OsServicesProcessInterfaceOpen(task, false);
    if (const char* const reply = CreateDevice(task, &s_pdevdevice); reply != nullptr) {
        if (const EOSSTS status = MapStatus(reply); status != OS_STS_SUCCESS)
            return status;
    }
    if (s_pdevdevice == nullptr)
        return OS_STS_FAIL;
    // The close flag is not acted on here; the device stays until code 38 or a later task closes it.
    const char* reply = RunBuiltIn(task);
    if (const EOSSTS status = MapStatus(reply); status != OS_STS_SUCCESS || s_pdevdevice == nullptr)
        return status;
    return MapStatus(RunBuiltIn(kSessionTask));
}

// The device layer's configuration table, handed to the store by address.
constexpr uint32_t kTags = 8;
const OsCfgLookup s_oscfglookuplocalSection[] = {{"dsIdentity", kDevCfgSection}, {nullptr, 1000}};
const OsCfgLookup s_oscfglookuplocalTag[] = {
    {"ForceLockTimeout", DEV_CFG_FORCELOCKTIMEOUT},
    {"ForceCleanupDelay", DEV_CFG_FORCECLEANUPDELAY},
    {"ForceusbSwitch", DEV_CFG_FORCEUSBSWITCH},
    {"ApplicationScanImage", DEV_CFG_APPLICATIONSCANIMAGE},
    {"ForceWiaWaitCountdown", DEV_CFG_FORCEWIAWAITCOUNTDOWN},
    {"ForceWiaWaitSleep", DEV_CFG_FORCEWIAWAITSLEEP},
    {"ForceMaxButtons", DEV_CFG_FORCEMAXBUTTONS},
    {"ForceDeviceControlDelay", DEV_CFG_FORCEDEVICECONTROLDELAY},
    {nullptr, 1000},
};
static_assert(std::size(s_oscfglookuplocalTag) == kTags + 1);
OsCfgEntry s_oscfglookupLocal[2 * (kTags + 1)] = {};

void WriteDefaults()
{
    static constexpr struct
    {
        int iTag;
        const char* szDefault;
    } kDefaults[] = {
        {DEV_CFG_FORCELOCKTIMEOUT, "4000"},    {DEV_CFG_FORCECLEANUPDELAY, "0"},
        {DEV_CFG_FORCEUSBSWITCH, "1"},         {DEV_CFG_APPLICATIONSCANIMAGE, nullptr},
        {DEV_CFG_FORCEWIAWAITCOUNTDOWN, "60"}, {DEV_CFG_FORCEWIAWAITSLEEP, "10000"},
        {DEV_CFG_FORCEMAXBUTTONS, "-1"},       {DEV_CFG_FORCEDEVICECONTROLDELAY, "0"},
    };
    for (const auto& row : kDefaults) {
        OsCfgEntry& entry = s_oscfglookupLocal[(kDevCfgSection - 1000) * (kTags + 1) + (row.iTag - 1000)];
        entry.u8Owned = 0;
        entry.szValue = const_cast<char*>(row.szDefault);
    }
}

// The host program's file name, from the process's own executable link.
std::string HostProgramName()
{
    char link[64];
    COsString::SStrPrintf(link, sizeof link, "/proc/%llu/exe", static_cast<unsigned long long>(getpid()));
    char path[512] = {};
    if (COsFile::GetLink(link, path, sizeof path) != OS_STS_SUCCESS)
        path[0] = '\0';
    COsFile::PathNormalize(path, '/');
    const char* const slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Runs when the library is loaded: a child started by another module of the stack inherits its settings.
struct OsCfgSharedLibraryLoad
{
    OsCfgSharedLibraryLoad() { OsCfgSharedLibraryMain(); }
} s_oscfgsharedlibraryload;

} // namespace

long DevCfgGetLong(int a_iTag, long a_lFallback)
{
    return long(OsCfgNumber(uint32_t(kDevCfgSection), uint32_t(a_iTag), a_lFallback));
}

CDevDevice* DevGetDevice()
{
    return s_pdevdevice;
}

void OsCfgSharedLibraryMain()
{
    try {
        COsCfg::ServicesArgumentsGet(nullptr, 0, false);
    }
    OS_CATCH_ALL {}
}

void DevOsServicesStart()
{
    // A nested start shares the live table; rewriting it would wipe the values read from the ini files. A store
    // started without it (by the host, or before the first device) takes it over with these defaults.
    if (g_poscfg == nullptr || !OsCfgCallerTableIs(s_oscfglookupLocal))
        WriteDefaults();
    char arguments[256];
    COsString::SStrPrintf(
        arguments, sizeof arguments,
        "<arguments>\n\t<cfgsectionptr>%p</cfgsectionptr>\n\t<cfgtagptr>%p</cfgtagptr>\n\t<cfgdataptr>%p"
        "</cfgdataptr>\n</arguments>",
        static_cast<const void*>(s_oscfglookuplocalSection), static_cast<const void*>(s_oscfglookuplocalTag),
        static_cast<void*>(s_oscfglookupLocal));
    OsServicesStart(arguments, true, nullptr);
    if (g_poscfg == nullptr)
        return;
    g_poscfg->FirstLogin("");
    if (HostProgramName() == "scanimage") {
        OS_LOG_DEBUG("scanimage: detected...");
        g_poscfg->Set(uint32_t(kDevCfgSection), uint32_t(DEV_CFG_APPLICATIONSCANIMAGE), "1", false);
    }
}

const char* CreateDevice(const char* a_szTask, CDevDevice** a_ppdevdevice)
{
    if (HasCommand(a_szTask, "<interfaceclose>"))
        return COsXmlTask::ReportStatusSuccess();
    OsServicesProcessInterfaceOpen(a_szTask, false);
    DevOsServicesStart();
    if (!HasCommand(a_szTask, "<interfaceopen>")) {
        OS_LOG_ERROR("expected <interfaceopen>, but got %s...", DevRedactForLog(a_szTask).c_str());
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    CDevDevice* device = OS_NEW(CDevDevice);
    if (device == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    // The slot holds the device during its Init, for the task that creates it; a control call waits for the
    // task instead of meeting parts not yet made.
    *a_ppdevdevice = device;
    EOSSTS status = OS_STS_FAIL;
    {
        const TaskOnDevice onDevice;
        status = device->Init(a_szTask);
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Init failed...");
        OS_DELETE(device);
        *a_ppdevdevice = nullptr;
        s_blCloseAfterTask = false;
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    PublishDevice(device);
    return nullptr;
}

const char* DevKeptReplies::Keep(const char* a_szReply)
{
    const std::lock_guard lock(m_mutex);
    const std::thread::id self = std::this_thread::get_id();
    auto found = std::find_if(m_kept.begin(), m_kept.end(), [&](const auto& a_kept) { return a_kept->thread == self; });
    if (found == m_kept.end()) {
        if (m_kept.size() >= kDevKeptReplies)
            m_kept.erase(m_kept.begin());
        auto kept = std::make_unique<Kept>();
        kept->thread = self;
        m_kept.push_back(std::move(kept));
    } else {
        std::rotate(found, found + 1, m_kept.end());
    }
    Kept& kept = *m_kept.back();
    kept.szReply.assign(a_szReply != nullptr ? a_szReply : "");
    return kept.szReply.c_str();
}

bool DevLockEntry(std::recursive_mutex& a_mutex)
{
    if (!OsThreadIsLibraryThread()) {
        a_mutex.lock();
        return true;
    }
    // Tried in short steps rather than with a timed lock, which the thread sanitizer cannot follow.
    while (!a_mutex.try_lock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kEntryLockSliceMs));
        if (OsThreadStopRequested()) {
            OS_LOG_ERROR("a callback's call waits for a lock while its thread is being stopped, answered busy...");
            return false;
        }
    }
    return true;
}

DevTaskScope::DevTaskScope(DevTaskLock& a_lock, const char* a_szTask) : m_lock(a_lock), m_blEntered(a_lock.Enter())
{
    if (!m_blEntered)
        OS_LOG_ERROR("a task arrived on the thread that runs a task, or its thread is being stopped, answered "
                     "busy...<%s>",
                     DevRedactForLog(a_szTask != nullptr ? a_szTask : "").c_str());
}

const char* DestroyDevice(const char* a_szReplyTask, CDevDevice** a_ppdevdevice)
{
    const OsSpinGuard guard(s_pvpLockDestroyDevice);
    if (*a_ppdevdevice == nullptr)
        return s_szReplyTask;
    if (a_szReplyTask == nullptr)
        OS_LOG_ERROR("a_szReplyTask is NULL...");
    COsString::SStrCpy(s_szReplyTask, sizeof s_szReplyTask,
                       a_szReplyTask != nullptr ? a_szReplyTask : COsXmlTask::ReportStatusSuccess());
    CDevDevice* device = *a_ppdevdevice;
    WithdrawDevice(a_ppdevdevice);
    OS_DELETE(device);
    DeviceGone();
    OsServicesStop();
    return s_szReplyTask;
}

namespace {

// A task answered without a device still answers the caller's id; the canned texts carry none. Used under the
// entry's lock only.
const char* ReplyWithoutDevice(const char* a_szTask, const char* a_szCanned)
{
    static char s_szReply[512];
    static int s_iTaskId = 0;
    if (std::strlen(a_szCanned) >= sizeof s_szReply)
        return a_szCanned;
    COsString::SStrCpy(s_szReply, sizeof s_szReply, a_szCanned);
    COsXmlTask::FixDestroyReplyTaskAttributes(a_szTask, s_szReply, &s_iTaskId);
    return s_szReply;
}

// One task under the entry's lock: the device made when needed, the task run, the device ended after a close.
const char* RunEntry(const char* a_szTask)
{
    if (s_pdevdevice == nullptr) {
        COsCfg::DebugDelay("VTX_DEVICEDELAY");
        if (const char* const reply = CreateDevice(a_szTask, &s_pdevdevice); reply != nullptr)
            return ReplyWithoutDevice(a_szTask, reply);
    }
    const char* reply = nullptr;
    bool close = false;
    {
        const TaskOnDevice onDevice;
        close = s_pdevdevice->ScannerEntry(a_szTask, &reply);
    }
    if (CloseNow(close))
        return DestroyDevice(reply, &s_pdevdevice);
    if (reply == nullptr) {
        OS_LOG_ERROR("ScannerEntry returned NULL");
        return COsXmlTask::ReportStatusFail();
    }
    return reply;
}

} // namespace

extern "C" {

OS_EXPORT const char* ScannerEntry(const char* a_szTask)
{
    errno = 0;
    try {
        if (a_szTask == nullptr) {
            OS_LOG_ERROR("a_szXmlTask is NULL...");
            return COsXmlTask::ReportStatusFail();
        }
        if (!DevLockEntry(s_entryLock))
            return COsXmlTask::ReportStatusBusy();
        const std::lock_guard entry(s_entryLock, std::adopt_lock);
        static DevKeptReplies s_kept;
        return s_kept.Keep(RunEntry(a_szTask));
    }
    OS_CATCH_ALL
    {
        return COsXmlTask::ReportStatusFail();
    }
}

OS_EXPORT EOSSTS DeviceControlWithTimeout(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                                          unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned,
                                          unsigned int a_uTimeout)
{
    try {
        if (a_eosusbioctl != OS_USBIOCTL_38) {
            const DeviceUse use;
            if (use.Get() != nullptr)
                return use.Get()->Control(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, a_puReturned, a_uTimeout);
        }
        if (DeviceDestroying()) {
            if (a_eosusbioctl == OS_USBIOCTL_38)
                return OS_STS_SUCCESS;
            OS_LOG_ERROR("s_pdevdevice is null...");
            return OS_STS_FAIL;
        }
        // Transfers never wait for a task; only the device's creation and destruction do.
        if (!DevLockEntry(s_entryLock))
            return OS_STS_BUSY;
        const std::lock_guard entry(s_entryLock, std::adopt_lock);
        if (a_eosusbioctl != OS_USBIOCTL_38) {
            const DeviceUse use;
            if (use.Get() != nullptr)
                return use.Get()->Control(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, a_puReturned, a_uTimeout);
            // A device that control calls do not see yet, while this thread holds the task lock: the device's
            // own Init called back. The call goes to that device, so that code 37 opens no second one.
            if (s_pdevdevice != nullptr)
                return s_pdevdevice->Control(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, a_puReturned, a_uTimeout);
        }
        if (a_eosusbioctl == OS_USBIOCTL_38) {
            if (s_pdevdevice != nullptr && CloseNow(true))
                DestroyDevice(COsXmlTask::ReportStatusSuccess(), &s_pdevdevice);
            return OS_STS_SUCCESS;
        }
        if (a_eosusbioctl == OS_USBIOCTL_37)
            return OpenBuiltIn();
        OS_LOG_ERROR("s_pdevdevice is null...");
        return OS_STS_FAIL;
    }
    OS_CATCH_ALL
    {
        return OS_STS_FAIL;
    }
}

OS_EXPORT EOSSTS DeviceControl(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                               unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned)
{
    // The legacy button monitor's own connection takes every code while it exists.
    uint64_t returned = 0;
    EOSSTS status = OS_STS_FAIL;
    if (CDevDeviceEventLegacy::PosusbIoctl(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, &returned,
                                           kLegacyControlTimeout, &status)) {
        if (a_puReturned != nullptr)
            *a_puReturned = static_cast<unsigned int>(returned);
        return status;
    }
    if (s_blFirstPass.exchange(false)) {
        OS_LOG_DEBUG("Delay the first command...");
        // Before the services exist there is no setting to read: no delay then.
        if (const long delay = DevCfgGetLong(DEV_CFG_FORCEDEVICECONTROLDELAY, 0); delay > 0)
            COsTime::Sleep(int(delay), __FILE__, __LINE__);
    }
    return DeviceControlWithTimeout(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, a_puReturned, 0);
}

} // extern "C"
