// The device-event entry and object: its life, its command table, the monitor's start and stop, user changes and
// the filter-file watches.
#include "device/dev_cdevdeviceevent.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent_block.h"
#include "device/dev_cdevdeviceevent_dispatch.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_current.h"

namespace {

// Answers XML tasks that configure and monitor scanners, through one process-wide object that the
// first interfaceopen creates and a close ends. A task enters DeviceEvent, which holds the entry
// lock while the object runs it through DevEventRun and the handlers bound in kTemplate. Handlers
// of inner elements store values in the shared block; the exit handler of the outer element acts
// on them and leaves the reply there. An interfaceopen with a role makes the transport that begin
// and end commands need. A close detaches the object under the entry lock and deletes it after
// releasing that lock.
CDevDeviceEvent* s_pdevdeviceevent = nullptr;
COsXmlTask* s_posxmltask = nullptr;
int s_iTaskId = 0;
// Keeps the closing reply outside the object, whose builder is deleted by the close. It holds up
// to 1023 characters and the terminator.
char s_szReplyTask[1024] = "";
OsSpinWord s_pvpLockDestroyDeviceEvent{0};
// Held over the creation, the dispatch and the detachment of the object, so that no thread runs on an object that
// another thread's close deletes and two first tasks make one object. Recursive: a task that arrives on the thread
// that runs one finds the object and is answered "busy" by its task lock.
std::recursive_mutex s_entryLock;
// Guards the running of one task inside the object, apart from the entry lock. Since the entry
// lock is recursive, this is the lock that turns away a task sent from within another.
DevTaskLock s_vpvLock;
OsSpinWord s_pvpLock{0};

constexpr int32_t kCommandRange = 256;
constexpr char kFilterCallback[] = "<callback>\n\t<event>filtersupdated</event>\n</callback>";

// clang-format off
constexpr char kTemplate[] =
    "<task enter='this.EnterTask'>\n"
    "\t<interfaceopen enter='this.EnterInterfaceopen' exit='this.ExitInterfaceopen'>\n"
    "\t\t<configure exit='this.EnterInterfaceopenConfigure'/>\n"
    "\t\t<monitor exit='this.EnterInterfaceopenMonitor'>\n"
    "\t\t\t<callbackname exit='this.ExitInterfaceopenMonitorCallbackname'/>\n"
    "\t\t\t<functionptr exit='this.ExitInterfaceopenMonitorFunctionptr'/>\n"
    "\t\t\t<userargumentptr exit='this.ExitInterfaceopenMonitorUserargumentptr'/>\n"
    "\t\t\t<monitorbuttonevents exit='this.ExitInterfaceopenMonitorMonitorbuttonevents'/>\n"
    "\t\t</monitor>\n"
    "\t\t<registercallback exit='this.ExitInterfaceopenRegistercallback'>\n"
    "\t\t\t<callbackname exit='this.ExitInterfaceopenRegistercallbackCallbackname'/>\n"
    "\t\t\t<functionptr exit='this.ExitInterfaceopenRegistercallbackFunctionptr'/>\n"
    "\t\t\t<userargumentptr exit='this.ExitInterfaceopenRegistercallbackUserargumentptr'/>\n"
    "\t\t\t<monitorbuttonevents exit='this.ExitInterfaceopenRegistercallbackMonitorbuttonevents'/>\n"
    "\t\t</registercallback>\n"
    "\t</interfaceopen>\n"
    "\t<configurebegin exit='this.ExitConfigurebegin'/>\n"
    "\t<monitorbegin exit='this.ExitMonitorbegin'/>\n"
    "\t<registerbegin exit='this.ExitRegisterbegin'/>\n"
    "\t<configureget enter='this.EnterConfigureget' exit='this.ExitConfigureget'>\n"
    "\t\t<configurewire exit='this.ExitConfiguregetConfigurewire'/>\n"
    "\t</configureget>\n"
    "\t<configureset enter='this.EnterConfigureset' exit='this.ExitConfigureset'>\n"
    "\t\t<pairingid exit='this.ExitConfiguresetPairingid'/>\n"
    "\t\t<useedresdataonly exit='this.ExitConfiguresetUseedresdataonly'/>\n"
    "\t\t<displayimage exit='this.ExitConfiguresetDisplayimage'/>\n"
    "\t\t<displaystring exit='this.ExitConfiguresetDisplaystring'/>\n"
    "\t\t<devicelist>\n"
    "\t\t\t<device>\n"
    "\t\t\t\t<ether exit='this.ExitConfiguresetDevicelistDeviceEther'>\n"
    "\t\t\t\t\t<vid exit='this.ExitConfiguresetDevicelistDeviceEtherVid'/>\n"
    "\t\t\t\t\t<pid exit='this.ExitConfiguresetDevicelistDeviceEtherPid'/>\n"
    "\t\t\t\t\t<serialnumber exit='this.ExitConfiguresetDevicelistDeviceEtherSerialnumber'/>\n"
    "\t\t\t\t</ether>\n"
    "\t\t\t\t<wifi exit='this.ExitConfiguresetDevicelistDeviceWifi'>\n"
    "\t\t\t\t\t<vid exit='this.ExitConfiguresetDevicelistDeviceWifiVid'/>\n"
    "\t\t\t\t\t<pid exit='this.ExitConfiguresetDevicelistDeviceWifiPid'/>\n"
    "\t\t\t\t\t<serialnumber exit='this.ExitConfiguresetDevicelistDeviceWifiSerialnumber'/>\n"
    "\t\t\t\t\t<nicfriendlyname exit='this.ExitConfiguresetDevicelistDeviceWifiNicfriendlyname'/>\n"
    "\t\t\t\t\t<nicguid exit='this.ExitConfiguresetDevicelistDeviceWifiNicguid'/>\n"
    "\t\t\t\t\t<ssidname exit='this.ExitConfiguresetDevicelistDeviceWifiSsidname'/>\n"
    "\t\t\t\t\t<ssidnamehex exit='this.ExitConfiguresetDevicelistDeviceWifiSsidnamehex'/>\n"
    "\t\t\t\t\t<ssidadhoc exit='this.ExitConfiguresetDevicelistDeviceWifiSsidadhoc'/>\n"
    "\t\t\t\t</wifi>\n"
    "\t\t\t\t<usb exit='this.ExitConfiguresetDevicelistDeviceUsb'>\n"
    "\t\t\t\t\t<vid exit='this.ExitConfiguresetDevicelistDeviceUsbVid'/>\n"
    "\t\t\t\t\t<pid exit='this.ExitConfiguresetDevicelistDeviceUsbPid'/>\n"
    "\t\t\t\t</usb>\n"
    "\t\t\t\t<staticip exit='this.ExitConfiguresetDevicelistDeviceStaticip'>\n"
    "\t\t\t\t\t<vid exit='this.ExitConfiguresetDevicelistDeviceStaticipVid'/>\n"
    "\t\t\t\t\t<pid exit='this.ExitConfiguresetDevicelistDeviceStaticipPid'/>\n"
    "\t\t\t\t\t<ipdns exit='this.ExitConfiguresetDevicelistDeviceStaticipIpdns'/>\n"
    "\t\t\t\t\t<ipv4 exit='this.ExitConfiguresetDevicelistDeviceStaticipIpv4'/>\n"
    "\t\t\t\t</staticip>\n"
    "\t\t\t</device>\n"
    "\t\t</devicelist>\n"
    "\t</configureset>\n"
    "\t<configurenicsget exit='this.ExitConfigurenicsget'/>\n"
    "\t<configurenicsrevert exit='this.ExitConfigurenicsrevert'/>\n"
    "\t<configurenicsset enter='this.EnterConfigurenicsset' exit='this.ExitConfigurenicsset'>\n"
    "\t\t<save exit='this.ExitConfigurenicssetSave'/>\n"
    "\t\t<nicfriendlyname exit='this.ExitConfigurenicssetNicfriendlyname'/>\n"
    "\t\t<nicguid exit='this.ExitConfigurenicssetNicguid'/>\n"
    "\t\t<ssidname exit='this.ExitConfigurenicssetSsidname'/>\n"
    "\t\t<ssidnamehex exit='this.ExitConfigurenicssetSsidnamehex'/>\n"
    "\t\t<ssidprofile exit='this.ExitConfigurenicssetSsidprofile'/>\n"
    "\t\t<ssidadhoc exit='this.ExitConfigurenicssetSsidadhoc'/>\n"
    "\t</configurenicsset>\n"
    "\t<configureping enter='this.EnterConfigureping' exit='this.ExitConfigureping'>\n"
    "\t\t<ipdns exit='this.ExitConfigurepingIpdns'/>\n"
    "\t\t<lockportout exit='this.ExitConfigurepingLockportout'/>\n"
    "\t\t<lockportin exit='this.ExitConfigurepingLockportin'/>\n"
    "\t\t<retries exit='this.ExitConfigurepingRetries'/>\n"
    "\t\t<retrytimeout exit='this.ExitConfigurepingRetrytimeout'/>\n"
    "\t</configureping>\n"
    "\t<getocpbuttons exit='this.ExitGetocpbuttons'/>\n"
    "\t<setocpbuttons enter='this.EnterSetocpbuttons' exit='this.ExitSetocpbuttons'>\n"
    "\t\t<securitypin exit='this.ExitSetocpbuttonsSecuritypin'/>\n"
    "\t\t<button enter='this.EnterSetocpbuttonsButton' exit='this.ExitSetocpbuttonsButton'>\n"
    "\t\t\t<buttonnumber exit='this.ExitSetocpbuttonsButtonButtonnumber'/>\n"
    "\t\t\t<text exit='this.ExitSetocpbuttonsButtonText'/>\n"
    "\t\t\t<papersource exit='this.ExitSetocpbuttonsButtonPapersource'/>\n"
    "\t\t\t<filename exit='this.ExitSetocpbuttonsButtonFilename'/>\n"
    "\t\t\t<ocpgraphiclocation exit='this.ExitSetocpbuttonsButtonOcpgraphiclocation'/>\n"
    "\t\t\t<owner exit='this.ExitSetocpbuttonsButtonOwner'/>\n"
    "\t\t\t<program exit='this.ExitSetocpbuttonsButtonProgram'/>\n"
    "\t\t\t<argument exit='this.ExitSetocpbuttonsButtonArgument'/>\n"
    "\t\t</button>\n"
    "\t</setocpbuttons>\n"
    "\t<userchanged enter='this.EnterUserchanged' exit='this.ExitUserchanged'>\n"
    "\t\t<loggedin exit='this.ExitUserchangedLoggedin'/>\n"
    "\t\t<sessionid exit='this.ExitUserchangedSessionid'/>\n"
    "\t\t<username exit='this.ExitUserchangedUsername'/>\n"
    "\t</userchanged>\n"
    "\t<configureend exit='this.ExitConfigureend'/>\n"
    "\t<monitorend exit='this.ExitMonitorend'/>\n"
    "\t<registerend exit='this.ExitRegisterend'/>\n"
    "\t<interfaceclose exit='this.ExitInterfaceclose'/>\n"
    "</task>\n";
// clang-format on

void FreeText(char*& a_szText)
{
    // The pointer is set to null even when nothing was freed, so a second call on the same
    // variable, or a call with null, does nothing.
    if (a_szText != nullptr && g_posmem != nullptr)
        g_posmem->Free(a_szText, __FILE__, __LINE__);
    a_szText = nullptr;
}

// Inherited services arguments are kept for the programs of the stack that hand theirs down.
bool KeepInheritedArguments(const char* a_szTask)
{
    // The arguments are lowered to small letters before the search, so the program names below
    // match in any case: "QEScannerService" is found as "qescannerservice".
    char arguments[2048] = "";
    COsCfg::ServicesArgumentsGet(arguments, sizeof arguments, false);
    std::string lower(arguments);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"qescannerservice", "qecfgmgr-drvlet-qecfgmgr", "primerkit", "watchpost"}) {
        if (lower.find(name) != std::string::npos)
            return true;
    }
    // The variable counts as set only for a number other than zero: "1" keeps the arguments, while
    // "0" or "true" does not, because atol gives 0 for both.
    if (const std::optional<std::string> value = OsEnvGet("VTX_LEXTSTASQESCANNERSERVICE");
        value && std::atol(value->c_str()) != 0)
        return true;
    // The last chance is the task itself: an interfaceopen that carries an inherit element with
    // exactly the text "true".
    return DevEventHasTag(a_szTask, "<interfaceopen>") && std::strstr(a_szTask, "<inherit>true</inherit>") != nullptr;
}

const char* CreateDeviceEvent(const char* a_szTask)
{
    // With no object there is nothing to close, so the close succeeds at once, and neither the
    // services nor an object are started for it.
    if (DevEventHasTag(a_szTask, "<interfaceclose>"))
        return COsXmlTask::ReportStatusSuccess();
    // Runs for any other first task, before it is known to be an interfaceopen. From here on, each
    // failing exit has to stop the services that are started next.
    OsServicesProcessInterfaceOpen(a_szTask, !KeepInheritedArguments(a_szTask));
    DevOsServicesStart();
    if (!DevEventHasTag(a_szTask, "<interfaceopen>")) {
        OS_LOG_ERROR("expected <interfaceopen>, but got %s...", DevRedactForLog(a_szTask).c_str());
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    s_pdevdeviceevent = OS_NEW(CDevDeviceEvent);
    s_posxmltask = OS_NEW(COsXmlTask, "deviceevent", 65536);
    // Init is reached only when both allocations worked. Any of the three failures takes back the
    // builder, the object and the services start, so the next interfaceopen begins anew.
    if (s_pdevdeviceevent == nullptr || s_posxmltask == nullptr || s_pdevdeviceevent->Init(a_szTask) != 0) {
        OS_LOG_ERROR(s_pdevdeviceevent == nullptr || s_posxmltask == nullptr ? "OsMemNew failed..." : "Init failed...");
        OS_DELETE(s_posxmltask);
        OS_DELETE(s_pdevdeviceevent);
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    // Null means that the object is ready and there is no reply yet; DeviceEvent then runs this
    // same interfaceopen on it.
    return nullptr;
}

void CopyCapped(std::string& a_szTarget, const char* a_szText, size_t a_sizetWidth)
{
    // Keeps at most one character less than the width, as a character array with its terminator
    // would. With a width of 16, a text of 20 characters is cut to 15. A null text becomes an
    // empty one.
    a_szTarget.assign(a_szText != nullptr ? a_szText : "");
    if (a_szTarget.size() >= a_sizetWidth)
        a_szTarget.resize(a_sizetWidth - 1);
}

} // namespace

bool DevEventHasTag(const char* a_szTask, const char* a_szTag)
{
    if (a_szTask == nullptr)
        return false;
    if (COsXml::CheckForCommand(a_szTask, a_szTag, kCommandRange))
        return true;
    // The empty element form names the same command.
    std::string empty(a_szTag);
    // A tag shorter than three characters, or without its closing bracket, has no empty form to
    // try.
    if (empty.size() < 3 || empty.back() != '>')
        return false;
    // Puts the slash before the last character, so the tag for interfaceclose also matches an
    // element written without content. The search range stays at the first 256 characters.
    empty.insert(empty.size() - 1, "/");
    return COsXml::CheckForCommand(a_szTask, empty.c_str(), kCommandRange);
}

// Turns missing element text into an empty string, so the handlers can compare, copy and convert
// it without a null check of their own.
const char* DevEventContent(const OsXmlCallback* a_posxmlcallback)
{
    return a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "";
}

void DevEventCopy(std::string& a_szTarget, const OsXmlCallback* a_posxmlcallback, size_t a_sizetWidth)
{
    CopyCapped(a_szTarget, DevEventContent(a_posxmlcallback), a_sizetWidth);
}

namespace {

// The object and its builder taken out of the entry's reach, with the reply kept; the entry lock is held.
struct DetachedDeviceEvent
{
    CDevDeviceEvent* pdevdeviceevent = nullptr;
    COsXmlTask* posxmltask = nullptr;
};

DetachedDeviceEvent DetachDeviceEvent(const char* a_szTask, const char* a_szReplyTask,
                                      CDevDeviceEvent** a_ppdevdeviceevent, COsXmlTask** a_pposxmltask)
{
    // Only one caller can take the pointers: whoever comes second finds null and gets an empty
    // result, and the kept reply stays as the first caller left it.
    const OsSpinGuard guard(s_pvpLockDestroyDeviceEvent);
    if (*a_ppdevdeviceevent == nullptr)
        return {};
    if (a_szReplyTask == nullptr)
        OS_LOG_ERROR("a_szReplyTask is NULL...");
    // The reply has to be copied before anything is deleted, since it may lie in the builder's
    // buffer. A missing reply is logged and replaced by success.
    COsString::SStrCpy(s_szReplyTask, sizeof s_szReplyTask,
                       a_szReplyTask != nullptr ? a_szReplyTask : COsXmlTask::ReportStatusSuccess());
    COsXmlTask::FixDestroyReplyTaskAttributes(a_szTask, s_szReplyTask, &s_iTaskId);
    // The pointers move into the result and are cleared for the entry in one locked step, so the
    // next task sees no object and makes a new one.
    const DetachedDeviceEvent detached{*a_ppdevdeviceevent, *a_pposxmltask};
    *a_ppdevdeviceevent = nullptr;
    *a_pposxmltask = nullptr;
    return detached;
}

// Without the entry lock: the watches and the transport end here, and their threads may be calling the entry.
void DeleteDeviceEvent(DetachedDeviceEvent& a_detached)
{
    if (a_detached.pdevdeviceevent == nullptr)
        return;
    // The builder goes first, then the object, whose destructor stops the watches and the
    // transport. The services stop comes last because it pairs with the start made in
    // CreateDeviceEvent.
    OS_DELETE(a_detached.posxmltask);
    OS_DELETE(a_detached.pdevdeviceevent);
    OsServicesStop();
}

// A close sent by a callback on a library thread, which may be the object's own watch: a watch cannot be stopped
// from its thread, so the object ends on a thread of its own. The next such close, or the unload, waits for it.
DevLater s_later;

// A caller's next call waits for an object still ending, so that its services stop comes before what follows.
void AwaitEndedDeviceEvent()
{
    s_later.Await();
}

void DeleteDeviceEventAfterClose(DetachedDeviceEvent& a_detached)
{
    if (a_detached.pdevdeviceevent == nullptr)
        return;
    // A thread that is not the library's own can delete the object at once and wait for the
    // watches to end; a library thread has to hand the work over.
    if (!OsThreadIsLibraryThread()) {
        DeleteDeviceEvent(a_detached);
        return;
    }
    // The lambda takes its own copy of the two pointers, because the caller's structure is gone by
    // the time the other thread runs.
    if (!s_later.Run([detached = a_detached]() mutable { DeleteDeviceEvent(detached); }))
        OS_LOG_ERROR("the object's end could not be handed to a thread, left to the unload...");
}

} // namespace

const char* DestroyDeviceEvent(const char* a_szTask, const char* a_szReplyTask, CDevDeviceEvent** a_ppdevdeviceevent,
                               COsXmlTask** a_pposxmltask)
{
    // Detaches and deletes on the calling thread in one go, without the handover that a close
    // inside DeviceEvent may use. When there was no object, the returned text is whatever the
    // buffer held before.
    DetachedDeviceEvent detached = DetachDeviceEvent(a_szTask, a_szReplyTask, a_ppdevdeviceevent, a_pposxmltask);
    DeleteDeviceEvent(detached);
    return s_szReplyTask;
}

CDevDeviceEvent* DevGetDeviceEvent()
{
    return s_pdevdeviceevent;
}

extern "C" OS_EXPORT const char* DeviceEvent(const char* a_szTask)
{
    try {
        COsCfg::DebugDelay("VTX_DEVICEEVENTDELAY");
        errno = 0;
        if (a_szTask == nullptr) {
            OS_LOG_ERROR("a_szXmlTask is NULL...");
            return COsXmlTask::ReportStatusFail();
        }
        // A library thread skips this wait, since the object that is ending may itself be waiting
        // for that thread to finish.
        if (!OsThreadIsLibraryThread())
            AwaitEndedDeviceEvent();
        // When the entry lock is not obtained, the caller gets "busy" and the task is not run.
        if (!DevLockEntry(s_entryLock))
            return COsXmlTask::ReportStatusBusy();
        // Adopts the lock that DevLockEntry already took. Locking again here would raise the count
        // of the recursive mutex to two, and the unlock below would then leave it held.
        std::unique_lock entry(s_entryLock, std::adopt_lock);
        static DevKeptReplies s_kept;
        if (s_pdevdeviceevent == nullptr) {
            // A reply from the creation ends the call: either the task was a close with nothing to
            // close, or the object could not be made.
            if (const char* const reply = CreateDeviceEvent(a_szTask); reply != nullptr)
                return s_kept.Keep(reply);
        }
        const char* reply = nullptr;
        // True means that the task closes the object. The reply pointer may lead into the object's
        // builder, so it is used up before the deletion.
        if (s_pdevdeviceevent->DeviceEvent(a_szTask, &reply)) {
            DetachedDeviceEvent detached = DetachDeviceEvent(a_szTask, reply, &s_pdevdeviceevent, &s_posxmltask);
            // Keep runs while the entry lock is still held, because s_szReplyTask is shared and
            // another close could overwrite it once the lock is gone.
            const char* const kept = s_kept.Keep(s_szReplyTask);
            // Released before the deletion: the object's threads may be in a callback that waits
            // for this lock, and the deletion waits for those threads. Holding it here would leave
            // both sides waiting forever.
            entry.unlock();
            DeleteDeviceEventAfterClose(detached);
            return kept;
        }
        // Ordinary replies have their attributes fixed with the live builder; a close does that
        // step in DetachDeviceEvent, while the builder still exists.
        return s_kept.Keep(COsXmlTask::FixReplyTaskAttributes(a_szTask, reply, s_posxmltask, &s_iTaskId));
    }
    OS_CATCH_ALL
    {
        return COsXmlTask::ReportStatusFail();
    }
}

CDevDeviceEvent::CDevDeviceEvent() : m_pblock(new (std::nothrow) CDevDeviceEventBlock())
{
    if (m_pblock == nullptr) {
        OS_LOG_ERROR("Nope nope nope...");
        return;
    }
    // The folders for filters and lists are created at construction when the local-log flag is
    // false, so the roaming filters folder can already exist when MonitorBegin comes to watch it.
    if (!COsCfg::GetLocalLogFlag(nullptr, -1, nullptr, 0, nullptr)) {
        OS_LOG_DEBUG("LocalLogPath roaming driver detected, create folders...");
        DevEventRoamingFolder("filters", true);
        DevEventRoamingFolder("lists", true);
    }
}

CDevDeviceEvent::~CDevDeviceEvent()
{
    // Does nothing when the clean-up has already run; the block itself is freed only here.
    Cleanup();
    delete m_pblock;
    m_pblock = nullptr;
}

int CDevDeviceEvent::Init(const char* /*a_szTask*/)
{
    // Hands over the command table, whose handler names refer to this object's methods. Zero is
    // success, which is what CreateDeviceEvent tests for.
    return DevEventObjectInit(*this, m_pblock, "DeviceEvent", "CDevDeviceEvent", kTemplate);
}

bool CDevDeviceEvent::DeviceEvent(const char* a_szTask, const char** a_pszReply)
{
    // A task that arrives while another runs gets "busy" and returns false, so a close sent in
    // that moment does not detach the object.
    const DevTaskScope scope(s_vpvLock, a_szTask);
    if (!scope.Entered()) {
        *a_pszReply = COsXmlTask::ReportStatusBusy();
        return false;
    }
    // The result goes back to the entry unchanged, where true leads to the detachment. The log
    // option asks for masked text.
    return DevEventRun(m_pblock, this, a_szTask, a_pszReply, EDevEventUnanswered::UserChangedOnly,
                       EDevEventLog::Masked);
}

void CDevDeviceEvent::Cleanup()
{
    // The flag in the block is tested and set under the spin lock, so an explicit clean-up and the
    // destructor cannot both release the members.
    if (m_pblock == nullptr || !DevCleanupOnce(s_pvpLock, m_pblock->blCleanedUp))
        return;
    // The watches end first: each carries this object's address, and its callback reads the block,
    // so none may run while the members below are deleted.
    StopWatches();
    OS_DELETE(m_pblock->posxmltask);
    OS_DELETE(m_pblock->posxml);
    OS_DELETE(m_pblock->posusb);
    FreeText(m_pblock->szButtonFile);
}

void CDevDeviceEvent::AnswerCanned(const char* a_szReply)
{
    // Replaces the whole builder text with a finished reply, so anything begun before it is
    // dropped and no finalizing is needed. The flag records that the task has an answer.
    m_pblock->posxmltask->SetTaskBuffer(a_szReply);
    m_pblock->blReplied = true;
}

EOSSTS CDevDeviceEvent::AnswerStatus(const char* a_szStatus)
{
    COsXmlTask& task = *m_pblock->posxmltask;
    task.Clear();
    // Opens a new reply with the given status and leaves it open, so callers can add elements.
    // Whoever calls this has to call FinalizeTask afterwards, also when nothing is added.
    task.StartTask(0, 0, a_szStatus, nullptr);
    m_pblock->blReplied = true;
    return OS_STS_SUCCESS;
}

bool CDevDeviceEvent::AnswerElement(const char* a_szElement, std::string_view a_svInner)
{
    COsXmlTask& task = *m_pblock->posxmltask;
    AnswerStatus("success");
    task.StartCommand(a_szElement, 1);
    // The inner text is copied in as it is, between the start and end of the element, so it has to
    // be well-formed XML already.
    task.AddPassThrough(a_svInner.data(), a_svInner.size(), 0);
    task.FinalizeCommand(a_szElement);
    task.FinalizeTask();
    // The builder is asked for errors once, at the end. If any step failed, the half-built reply
    // gives way to the canned failure and the caller gets false.
    if (!task.IsError(true))
        return true;
    AnswerCanned(COsXmlTask::ReportStatusFail());
    return false;
}

bool CDevDeviceEvent::RequireTransport()
{
    // The transport exists only after an interfaceopen with a role has made it. Without it the
    // failure reply is already set here, so callers just return.
    if (m_pblock->posusb != nullptr)
        return true;
    OS_LOG_ERROR("must call interfaceopen first...");
    AnswerCanned(COsXmlTask::ReportStatusFail());
    return false;
}

EOSSTS CDevDeviceEvent::EnterTask(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}

// --- interfaceopen ---

EOSSTS CDevDeviceEvent::EnterInterfaceopen(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventBlock& block = *m_pblock;
    // A second open is refused and the running transport is kept. The test is on the transport, so
    // an open that named no role, or failed to allocate it, may be repeated.
    if (block.posusb != nullptr) {
        OS_LOG_ERROR("interfaceopen has already been called...");
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_FAIL;
    }
    // Forgets the role and the registration callback of an earlier open, so a repeated open does
    // not take them over when its own elements are missing.
    block.eosusbmonitormode = OS_USBMONITORMODE_UNDEFINED;
    block.iChoice = 0;
    block.reg = {};
    return OS_STS_SUCCESS;
}

// Makes the small handlers that only record which role the caller asked for. Nothing is opened
// yet; ExitInterfaceopen acts on the mode after the inner elements have been read.
#define DEV_EVENT_ROLE(Handler, Mode)                                                                                  \
    EOSSTS CDevDeviceEvent::Handler(OsXmlCallback*)                                                                    \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->eosusbmonitormode = Mode;                                                                            \
        return OS_STS_SUCCESS;                                                                                         \
    }
// The command table binds all three to the end of their element, the two named Enter included.
// Each overwrites the mode, so if a task names two roles, the one handled last counts.
DEV_EVENT_ROLE(EnterInterfaceopenConfigure, OS_USBMONITORMODE_CONFIGURE)
DEV_EVENT_ROLE(EnterInterfaceopenMonitor, OS_USBMONITORMODE_MONITOR)
DEV_EVENT_ROLE(ExitInterfaceopenRegistercallback, OS_USBMONITORMODE_REGISTERCALLBACK)
#undef DEV_EVENT_ROLE

#define DEV_EVENT_CALLBACK(Prefix, Member)                                                                             \
    EOSSTS CDevDeviceEvent::Prefix##Callbackname(OsXmlCallback* a_posxmlcallback)                                      \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        DevEventCopy(m_pblock->Member.szName, a_posxmlcallback, kDevEventName);                                        \
        return OS_STS_SUCCESS;                                                                                         \
    }                                                                                                                  \
    EOSSTS CDevDeviceEvent::Prefix##Functionptr(OsXmlCallback* a_posxmlcallback)                                       \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->Member.pfn =                                                                                         \
            reinterpret_cast<OsUsbMonitorCallback>(COsString::StrToFastHexIntPtr(DevEventContent(a_posxmlcallback)));  \
        return OS_STS_SUCCESS;                                                                                         \
    }                                                                                                                  \
    EOSSTS CDevDeviceEvent::Prefix##Userargumentptr(OsXmlCallback* a_posxmlcallback)                                   \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->Member.pvArg =                                                                                       \
            reinterpret_cast<void*>(COsString::StrToFastHexIntPtr(DevEventContent(a_posxmlcallback)));                 \
        return OS_STS_SUCCESS;                                                                                         \
    }                                                                                                                  \
    EOSSTS CDevDeviceEvent::Prefix##Monitorbuttonevents(OsXmlCallback* a_posxmlcallback)                               \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);                                                                        \
        m_pblock->blMonitorButtonEvents = std::strcmp(DevEventContent(a_posxmlcallback), "true") == 0;                 \
        return OS_STS_SUCCESS;                                                                                         \
    }
DEV_EVENT_CALLBACK(ExitInterfaceopenMonitor, monitor)
DEV_EVENT_CALLBACK(ExitInterfaceopenRegistercallback, reg)
#undef DEV_EVENT_CALLBACK

EOSSTS CDevDeviceEvent::ExitInterfaceopen(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventDumpConfiguration();
    // The recorded role decides how the transport is made. Each path leaves a reply in the block
    // and returns success, so a failure is told by the reply.
    switch (m_pblock->eosusbmonitormode) {
    // No role element was given. The open succeeds without a transport, and a later begin or end
    // command is still answered with failure by RequireTransport.
    case OS_USBMONITORMODE_UNDEFINED:
        OS_LOG_DEBUG("undefined discovery mode (okay for qecfgmgr)...");
        AnswerCanned(COsXmlTask::ReportStatusSuccess());
        return OS_STS_SUCCESS;
    case OS_USBMONITORMODE_REGISTERCALLBACK:
        // Registration depends on the scanner service. When the check gives 0, the caller is told
        // "disabled" and no transport is made, so a registerbegin that follows fails. Otherwise
        // the role goes on exactly like configure.
        if (COsUsb::IsQeScannerServiceAvailable(false) == 0) {
            OS_LOG_ERROR("QE Scanner Service is not available, or it's disabled...");
            AnswerStatus("disabled");
            m_pblock->posxmltask->FinalizeTask();
            return OS_STS_SUCCESS;
        }
        [[fallthrough]];
    case OS_USBMONITORMODE_CONFIGURE:
        return OpenRoleCallback();
    case OS_USBMONITORMODE_MONITOR:
        return OpenRoleMonitor();
    default:
        OS_LOG_ERROR("Unrecognized discovery mode...%d", int(m_pblock->eosusbmonitormode));
        AnswerCanned(COsXmlTask::ReportStatusSuccess());
        return OS_STS_SUCCESS;
    }
}

// Roles 1 and 3: the transport with the model's device list, and what the caller learns of the model.
EOSSTS CDevDeviceEvent::OpenRoleCallback()
{
    CDevDeviceEventBlock& block = *m_pblock;
    char* config = COsUsb::DeviceConfig(nullptr, false);
    // Copied into a string so that the original can be freed at once, before the several exits
    // below. A missing configuration becomes an empty text, and the lookups then yield their
    // defaults.
    std::string text = config != nullptr ? config : "";
    FreeText(config);
    if (text.empty())
        OS_LOG_DEBUG("DEVICECONFIG not found, so we're assuming we have a simple Device DLL...");
    std::string format;
    std::string height;
    std::string width;
    // The inquiry may fill the three graphic values first; the configuration only fills what is
    // still empty. If the inquiry gives a format but no width, for instance, the format stays and
    // the width comes from the configuration.
    DevEventInquiryGraphic(format, height, width);
    auto take = [&text](const char* a_szTag, std::string& a_szValue) {
        if (!a_szValue.empty())
            return;
        a_szValue = DevEventElement(text, a_szTag);
        // Keeps each value taken from the configuration to 15 characters.
        if (a_szValue.size() >= 16)
            a_szValue.resize(15);
    };
    take("ocpgraphicformat", format);
    take("ocpgraphicheight", height);
    take("ocpgraphicwidth", width);
    std::string usesMonitoring;
    std::string usesPin;
    take("usesmonitoring", usesMonitoring);
    take("usessecuritypin", usesPin);
    const std::string list = DevEventElement(text, "devdevicelist");
    char answer[1024] = {};
    // The role, the device list and the registration callback go to the transport at creation. An
    // empty list is passed as null, and the callback's name, function and argument come from the
    // registercallback element, or stay at their reset values for configure.
    block.posusb = OS_NEW(COsUsb, nullptr, nullptr, nullptr, nullptr, false, block.eosusbmonitormode,
                          list.empty() ? nullptr : list.c_str(), block.reg.szName.c_str(), block.reg.pfn,
                          block.reg.pvArg, block.blMonitorButtonEvents, answer, sizeof answer, false);
    // A failure answers "fail" and keeps the object, so the caller may try again.
    if (block.posusb == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    COsXmlTask& task = *block.posxmltask;
    AnswerStatus("success");
    // The two roles learn different things: configure gets the content of the model's device list,
    // and registration gets a reportinquiry element with the panel's graphic size and two
    // yes-or-no values.
    if (block.eosusbmonitormode == OS_USBMONITORMODE_CONFIGURE) {
        task.AddPassThrough(list.c_str(), list.size(), 1);
    } else {
        task.StartCommand("reportinquiry", 1);
        // The five arguments depend on the format: without one, reportinquiry is sent empty. With
        // one, a missing usesmonitoring or usessecuritypin is reported as "false", so the reader
        // finds both.
        if (!format.empty()) {
            task.AddArgument("ocpgraphicformat", format.c_str());
            task.AddArgument("ocpgraphicheight", height.c_str());
            task.AddArgument("ocpgraphicwidth", width.c_str());
            task.AddArgument("usesmonitoring", usesMonitoring.empty() ? "false" : usesMonitoring.c_str());
            task.AddArgument("usessecuritypin", usesPin.empty() ? "false" : usesPin.c_str());
        }
        task.FinalizeCommand("reportinquiry");
    }
    task.FinalizeTask();
    // Checked after the last step, so one test covers all the additions. The transport stays in
    // place even when the reply becomes a failure.
    if (task.IsError(true))
        AnswerCanned(COsXmlTask::ReportStatusFail());
    return OS_STS_SUCCESS;
}

// The scanner service takes connections from its clients.
void CDevDeviceEvent::AddFirewallException()
{
    const char* const company =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAME) : nullptr;
    const char* const service =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_SERVICENAME) : nullptr;
    char display[256] = "";
    char group[256] = "";
    // A missing company name is replaced by an empty text, because a null for %s is undefined. The
    // result of the call that follows is dropped, so the monitor opens whether or not the rule was
    // added.
    COsString::SStrPrintf(display, sizeof display, "%s Scanner Service", company != nullptr ? company : "");
    COsString::SStrPrintf(group, sizeof group, "%s Scanner", company != nullptr ? company : "");
    (void)COsSocket::FirewallAddApplication(nullptr, display, nullptr, group, service != nullptr ? service : "", false);
}

// Role 2, the scanner service: the monitor reports its own start-up status in the answer buffer.
EOSSTS CDevDeviceEvent::OpenRoleMonitor()
{
    CDevDeviceEventBlock& block = *m_pblock;
    AddFirewallException();
    char answer[1024] = {};
    // Differs from the callback roles in passing no device list and in telling the transport
    // whether a monitor callback was given. The answer buffer is filled during construction, so it
    // can be read right after.
    block.posusb = OS_NEW(COsUsb, nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_MONITOR, nullptr,
                          block.reg.szName.c_str(), block.reg.pfn, block.reg.pvArg, block.blMonitorButtonEvents, answer,
                          sizeof answer, block.monitor.pfn == nullptr);
    if (block.posusb == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    // The status is cut to 255 characters, and an empty one is taken as success. A start-up
    // problem therefore reaches the caller as the monitor's own status word, while the handler
    // still returns success.
    std::string status = DevEventElement(answer, "status");
    if (status.size() >= 256)
        status.resize(255);
    AnswerStatus(status.empty() ? "success" : status.c_str());
    block.posxmltask->FinalizeTask();
    return OS_STS_SUCCESS;
}

// --- begin and end ---

EOSSTS CDevDeviceEvent::ExitConfigurebegin(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // A different role is only noted in the log. All three begin commands share MonitorBegin,
    // where the recorded role, not the command's name, decides what is watched.
    if (m_pblock->eosusbmonitormode != OS_USBMONITORMODE_CONFIGURE)
        OS_LOG_DEBUG("Not running in configure mode, but we're going to do this anyways...");
    return MonitorBegin();
}

EOSSTS CDevDeviceEvent::ExitMonitorbegin(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    return MonitorBegin();
}

EOSSTS CDevDeviceEvent::ExitRegisterbegin(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (m_pblock->eosusbmonitormode != OS_USBMONITORMODE_REGISTERCALLBACK)
        OS_LOG_DEBUG("Not running in register mode, but we're going to do this anyways...");
    return MonitorBegin();
}

EOSSTS CDevDeviceEvent::StartWatch(int a_iSlot, const char* a_szName, const char* a_szFolder, const char* a_szFilter,
                                   bool a_blNet, const char* a_szFailure)
{
    // A reference to the slot, so the new watch is stored before it starts and StopWatches can
    // find it later.
    COsFile*& watch = m_pblock->aposfile[size_t(a_iSlot)];
    // A second begin keeps the watch that runs; a new one would outlive the object.
    if (watch != nullptr)
        return OS_STS_SUCCESS;
    watch = OS_NEW(COsFile);
    if (watch == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_FAIL;
    }
    // The object's own address travels with the watch and comes back through DevEventWatchTarget.
    // It has to stay valid until the watch is stopped, which the clean-up does first.
    const EOSSTS status =
        watch->MonitorStart(a_szName, a_szFolder, a_szFilter,
                            a_blNet ? MonitorNetFilesCallbackLaunchpad : MonitorFilterFilesCallbackLaunchpad, this, 9);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("%s", a_szFailure);
        // A watch that did not start is removed, and the failure reply is set here, so the caller
        // only has to return. The status tells it to stop the rest of the begin.
        OS_DELETE(watch);
        AnswerCanned(COsXmlTask::ReportStatusFail());
    }
    return status;
}

EOSSTS CDevDeviceEvent::MonitorBegin()
{
    CDevDeviceEventBlock& block = *m_pblock;
    // This and the failures below return success on purpose of the reply: the caller reads the
    // failure there, not in the handler's result.
    if (!RequireTransport())
        return OS_STS_SUCCESS;
    char filters[512] = "";
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    // Filter files are watched only when a monitor callback was given, since
    // MonitorFilterFilesCallback has nobody else to tell.
    if (block.monitor.pfn != nullptr) {
        if (StartWatch(DEV_EVENTWATCH_FILTERS, "CDevDeviceEvent::ExitMonitorBegin(*.filter)", filters, "*.filter",
                       false, "MonitorStart failed...") != OS_STS_SUCCESS)
            return OS_STS_SUCCESS;
        // On a roaming set-up the filters folder of the roaming location is watched as well, in a
        // slot of its own, provided it exists and differs from the first folder.
        if (!COsCfg::GetLocalLogFlag(nullptr, -1, nullptr, 0, nullptr)) {
            OS_LOG_DEBUG("LocalLogPath roaming driver detected, start monitoring...");
            const std::string roaming = DevEventRoamingFolder("filters", true);
            // The same folder watched twice would call back twice for every change.
            if (!roaming.empty() && roaming != filters && COsFile::Exists(roaming.c_str()) &&
                StartWatch(DEV_EVENTWATCH_FILTERSROAMING, "CDevDeviceEvent::ExitMonitorBeginRoaming(*.filter)",
                           roaming.c_str(), "*.filter", false, "MonitorStartRoaming failed...") != OS_STS_SUCCESS)
                return OS_STS_SUCCESS;
        }
    }
    // The net files matter only to the monitor role. They are watched in the same filters folder
    // but report to the other callback.
    if (block.eosusbmonitormode == OS_USBMONITORMODE_MONITOR) {
        if (StartWatch(DEV_EVENTWATCH_NET, "CDevDeviceEvent::ExitMonitorBegin(*.net)", filters, "*.net", true,
                       "MonitorStart failed...") != OS_STS_SUCCESS)
            return OS_STS_SUCCESS;
        char local[512];
        // FixLocalLogPath rewrites its argument, so it gets a copy. The comparison with the
        // original then shows whether the path really changed; an unchanged path gets no second
        // watch.
        COsString::SStrCpy(local, sizeof local, filters);
        if (COsCfg::FixLocalLogPath(local, sizeof local, nullptr, false, false) && std::strcmp(local, filters) != 0 &&
            COsFile::Exists(local) &&
            StartWatch(DEV_EVENTWATCH_NETLOCAL, "CDevDeviceEvent::ExitMonitorBeginRoaming(*.net)", local, "*.net", true,
                       "MonitorStartRoaming failed...") != OS_STS_SUCCESS)
            return OS_STS_SUCCESS;
    }
    // The transport starts last, after the watches. If it fails, the watches already started stay
    // in their slots, and the next begin keeps them and tries the transport again.
    if (block.posusb->MonitorStart(false) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("MonitorStart failed...");
        AnswerCanned(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::MonitorEnd()
{
    if (!RequireTransport())
        return OS_STS_SUCCESS;
    // Stops only the transport's monitoring. The transport object and the file watches remain
    // until the clean-up, so another begin can follow without a new interfaceopen.
    m_pblock->posusb->MonitorStop();
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitConfigureend(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (m_pblock->eosusbmonitormode != OS_USBMONITORMODE_CONFIGURE)
        OS_LOG_DEBUG("Not running in configure mode, but we're going to do this anyways...");
    return MonitorEnd();
}

EOSSTS CDevDeviceEvent::ExitMonitorend(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    return MonitorEnd();
}

EOSSTS CDevDeviceEvent::ExitRegisterend(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (m_pblock->eosusbmonitormode != OS_USBMONITORMODE_REGISTERCALLBACK)
        OS_LOG_DEBUG("Not running in register mode, but we're going to do this anyways...");
    return MonitorEnd();
}

// --- userchanged and interfaceclose ---

EOSSTS CDevDeviceEvent::EnterUserchanged(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Emptied at the start of each userchanged, so an element left out of this task is passed on
    // as empty and not with the value of the previous user.
    m_pblock->szLoggedIn.clear();
    m_pblock->szSessionId.clear();
    m_pblock->szUserName.clear();
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitUserchangedLoggedin(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventCopy(m_pblock->szLoggedIn, a_posxmlcallback, kDevEventName);
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitUserchangedSessionid(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    DevEventCopy(m_pblock->szSessionId, a_posxmlcallback, kDevEventName);
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitUserchangedUsername(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The user name has its own width, kDevEventText, where the other two fields use
    // kDevEventName. Longer text is cut to one character less than the width.
    DevEventCopy(m_pblock->szUserName, a_posxmlcallback, kDevEventText);
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::ExitUserchanged(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Runs after the three inner elements are stored. Without a transport the change is dropped
    // and still counts as success; no reply is set in either case.
    if (m_pblock->posusb != nullptr)
        m_pblock->posusb->MonitorUserChanged(m_pblock->szLoggedIn.c_str(), m_pblock->szSessionId.c_str(),
                                             m_pblock->szUserName.c_str());
    return OS_STS_SUCCESS;
}

void CDevDeviceEvent::StopWatches()
{
    // Goes through the slots by reference and skips empty ones. Each watch is stopped before it is
    // deleted, so its thread is not left with a freed object. Must not run on a watch's own
    // thread.
    for (COsFile*& watch : m_pblock->aposfile) {
        if (watch != nullptr) {
            watch->MonitorStop();
            OS_DELETE(watch);
        }
    }
}

EOSSTS CDevDeviceEvent::ExitInterfaceclose(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The watches and the transport end in the clean-up, after the entry has let its lock go: their threads may
    // be waiting for it in a callback that calls the entry, and ending them here would wait for those threads.
    AnswerCanned(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

// --- the filter-file watch ---

CDevDeviceEvent* DevEventWatchTarget(void* a_pvMonitor, COsFile*& a_posfile)
{
    a_posfile = static_cast<COsFile*>(a_pvMonitor);
    // The first report of a watch is marked initial and stands for no change, so it yields null
    // like a failed query does. The file object is handed back through the reference in every
    // case.
    bool initial = false;
    void* argument = nullptr;
    if (a_posfile == nullptr ||
        a_posfile->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, &argument, nullptr) != OS_STS_SUCCESS ||
        initial)
        return nullptr;
    return static_cast<CDevDeviceEvent*>(argument);
}

EOSSTS CDevDeviceEvent::MonitorFilterFilesCallbackLaunchpad(void* a_pvMonitor)
{
    COsFile* watch = nullptr;
    CDevDeviceEvent* const object = DevEventWatchTarget(a_pvMonitor, watch);
    // The watch calls a static function, which finds the object again through the argument given
    // to MonitorStart. An ignored report returns success, as nothing went wrong.
    return object != nullptr ? object->MonitorFilterFilesCallback(watch) : OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEvent::MonitorFilterFilesCallback(COsFile* a_posfile)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    char path[512] = "";
    // The path is fetched for the log only.
    a_posfile->MonitorGetInfo(nullptr, path, sizeof path, nullptr, nullptr, nullptr, nullptr);
    OS_LOG_DEBUG("usbpnp>>> filter file updated: <%s>", path);
    // The receiver gets the fixed filtersupdated event and its own argument, so it learns that
    // some filter changed but not which file. Its result is ignored.
    if (m_pblock->monitor.pfn != nullptr)
        (void)m_pblock->monitor.pfn(kFilterCallback, m_pblock->monitor.pvArg);
    return OS_STS_SUCCESS;
}
