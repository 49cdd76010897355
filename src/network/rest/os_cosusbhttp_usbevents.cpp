// The USB route: open, read the settings, then register and long-poll over the pipes; while a program that a
// button started uses the scanner, the reader gives the device lock away and waits for the program to end.
#include <sys/stat.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "network/service/os_qesfile_path.h"
#include "network/rest/os_cosusbhttp_frame.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_redact.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_coslnk.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr int kHttpOk = 200;
constexpr int kHttpForbidden = 403;
constexpr int kHttpRequestTimeout = 408;
constexpr int kHttpTooManyRequests = 429;
constexpr uint32_t kAsleepWaitMs = 10000;
constexpr uint32_t kFilterUpdatedWaitMs = 5000;
constexpr uint32_t kToolRunningWaitMs = 5000;
constexpr uint32_t kPauseStepMs = 20; // how soon a paused monitor sees a request of another thread
constexpr int kDeviceLockCount = 3;   // release the lock fully: open and lock took it more than once
constexpr size_t kMaxProgramIds = 8;

// Accepts null, since the transport may already be closed when a program is to get the scanner.
void UnlockFully(COsUsb* transport)
{
    if (transport == nullptr)
        return;
    for (int i = 0; i < kDeviceLockCount; ++i)
        transport->Unlock();
}

bool EndsWith(std::string_view text, std::string_view tail)
{
    // The sizes are compared first: the unsigned difference would wrap for a text shorter than the
    // tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Derives the hand-over file from the buttons file beside it: model.buttons becomes
// model.programinfo. A failed lookup gives an empty path, which CheckHandOver ignores.
std::string HandOverPath()
{
    char path[512] = {};
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS) != OS_STS_SUCCESS)
        return {};
    std::string text(path);
    if (const size_t at = text.rfind(".buttons"); at != std::string::npos)
        text.replace(at, 8, ".programinfo");
    return text;
}

} // namespace

// Runs the whole USB route on the monitor thread and returns when it ends: open, settings, buttons
// watcher, then the event loop inside ReadUsb. In watch-only mode the settings and the event loop
// are left out.
EOSSTS COsUsbHttpImpl::MonitorUsb(COsThread* thread)
{
    OsUsbHttpCopy(network.serverUrl, sizeof network.serverUrl, "http://usb");
    // A restarted route must not open a second transport over the first.
    UsbClose();
    if (const EOSSTS opened = UsbOpen(); opened != OS_STS_SUCCESS) {
        if (opened != OS_STS_OFFLINE)
            OS_LOG_ERROR("event>>> COsUsbHttp::MonitorUsb: UsbOpen failed...");
        // WriteReadUsb hands this state back to its callers, so no request goes out while the
        // route is down.
        monitor.monitorState = OS_STS_FAIL;
        return OS_STS_OFFLINE;
    }
    // Has to come before the test and the settings below, as WriteReadUsb refuses requests until
    // the state is OS_STS_SUCCESS.
    monitor.monitorState = OS_STS_SUCCESS;
    UsbHttpTest();
    if (!watchOnly) {
        EOSSTS settings = OS_STS_FAIL;
        // Only OS_STS_FAIL is tried again, every 10 seconds; OS_STS_UPDATE and other results leave
        // the loop.
        while ((settings = GetApiConfigSettings(true)) == OS_STS_FAIL) {
            OS_LOG_DEBUG("event>>> COsUsbHttp::MonitorUsb: GetApiConfigSettings failed. TCM asleep?");
            const EOSSTS waited = thread->WaitForEvent(kAsleepWaitMs, __FILE__, __LINE__);
            OS_LOG_DEBUG("event>>> COsUsbHttp::MonitorUsb: done waiting...%d", static_cast<int>(waited));
            // Anything but a time-out means the thread was woken or the wait failed, so the route
            // ends with that result.
            if (waited != OS_STS_TIMEOUT)
                return waited;
            if (ShouldStop(thread))
                return OS_STS_SUCCESS;
        }
        if (settings == OS_STS_UPDATE) {
            OS_LOG_DEBUG("event>>> COsUsbHttp::MonitorUsb: .filter file updated, wait to be killed...");
            thread->WaitForEvent(kFilterUpdatedWaitMs, __FILE__, __LINE__);
            OS_LOG_DEBUG("event>>> COsUsbHttp::MonitorUsb: done waiting...%d", static_cast<int>(OS_STS_UPDATE));
            return OS_STS_UPDATE;
        }
    }
    const EOSSTS watching = StartButtonsWatcher(true);
    monitor.pushNeeded = false;
    if (watchOnly) {
        // Only the buttons folder is watched; the route stays until monitoring stops.
        while (!ShouldStop(thread))
            thread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
        return watching;
    }
    // Makes the first cycle register with the scanner before it polls.
    monitor.pushNeeded = true;
    // Not solicited and without a reply pointer: this combination sends ReadUsb into EventReader.
    const EOSSTS result = ReadUsb(thread, nullptr, nullptr, 0, false, false, 0, false, nullptr);
    UsbClose();
    // While this is set UsbOpen refuses with OS_STS_OFFLINE, so a late open does not bring the
    // ended route back.
    usb.usbClosed = true;
    return result;
}

// A program that the scanner service started announces itself; while it runs, it has the scanner.
bool OsUsbHttpHandOverAllowed(const char* infoPath, uint64_t pid)
{
    // Compares the owner of the info file with the owner of the process, read from /proc. A file
    // owned by root may name any running process, another file only one of the same user. A pid
    // that is not running fails the stat call.
    const OsNamer writer = OsNamerOf(infoPath);
    struct stat process
    {
    };
    const std::string proc = "/proc/" + std::to_string(pid);
    return writer.blKnown && ::stat(proc.c_str(), &process) == 0 &&
           (writer.uidOwner == 0 || writer.uidOwner == process.st_uid);
}

// Reads pid and program path from the hand-over file and, if that program runs, gives up the
// device lock and suspends polling until it ends.
void COsUsbHttpImpl::CheckHandOver(const char* path)
{
    if (path == nullptr || path[0] == '\0' || !COsFile::Exists(path))
        return;
    OS_LOG_DEBUG("event>>> program detected, checking to see if it's running...");
    char* text = nullptr;
    if (QesReadFile(path, &text, true, 0, nullptr, 1000) == OS_STS_SUCCESS && text != nullptr) {
        std::string pidText = OsXmlElement(text, "pid");
        // At most 15 digits fit a 64-bit number with room to spare; text without a number gives 0,
        // which stands for no program.
        pidText.resize(std::min<size_t>(pidText.size(), 15));
        std::string program = OsXmlElement(text, "path");
        program.resize(std::min<size_t>(program.size(), 511));
        uint64_t pid = std::strtoull(pidText.c_str(), nullptr, 10);
        if (pid != 0 && !OsUsbHttpHandOverAllowed(QesReadPath(path).c_str(), pid)) {
            OS_LOG_ERROR("event>>> program info of another user's process, ignored...<%s>", path);
            pid = 0;
        }
        const size_t slash = program.rfind('/');
        // The search goes by the bare name: "/opt/tool/scan" gives "scan", and a path without a
        // slash is used whole.
        const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        uint64_t ids[kMaxProgramIds] = {};
        // The pid must also belong to a process of the announced name, so an old file whose pid
        // now belongs to another program suspends nothing.
        if (pid != 0 && !name.empty() &&
            COsThread::FindProcessByName(name.c_str(), false, ids, kMaxProgramIds, nullptr, false, OS_STS_FAIL) ==
                OS_STS_SUCCESS) {
            // Unused slots stay 0 and cannot match, because pid is not 0 here.
            for (const uint64_t id : ids) {
                if (id != pid)
                    continue;
                OS_LOG_DEBUG("event>>> program is running, unlocking so it can continue...");
                UnlockFully(usb.usb);
                usb.suspended = true;
                // Lets WaitWhileSuspended notice the end of this process and take the lock back.
                usb.suspendedPid = pid;
                break;
            }
        }
    }
    OS_MEM_FREE(text);
    // Deleted whatever the outcome, so one announcement is handled once and a stale file does not
    // come up again.
    COsFile::Delete(path, OS_FILETYPE_FILE, OS_BOOL_FALSE);
}

// Prepares what the cycles need, runs them and takes it down again. Once the watcher exists, the
// closing steps run even when the read buffer could not be allocated.
EOSSTS COsUsbHttpImpl::EventReader(COsThread* thread)
{
    const uint32_t coolDown =
        static_cast<uint32_t>(OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTPOSTCOOLDOWN, 30000));
    const bool logoutSupported = OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTLOGOUTSUPPORTED, 0) != 0;
    COsFile* watcher = OS_NEW(COsFile);
    if (watcher == nullptr) {
        OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: OsMemNew failed...");
        return OS_STS_FAIL;
    }
    char filters[512] = {};
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    // The callback cancels a pending read, so a new file is noticed at once and not after a
    // transfer time-out, 30 seconds by default. If the watcher does not start, the cycles still
    // look for the hand-over file themselves.
    if (watcher->MonitorStart("COsUsbHttp::Readusb(programinfo/pifilterset)", filters, "*.programinfo;*.pifilterset",
                              &COsUsbHttp::ProgramInfoMonitorLaunchpad, face, 8) != OS_STS_SUCCESS)
        OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: MonitorStart failed...<%s>", filters);
    const std::string handOver = HandOverPath();
    // Left empty without logout support, which switches off the logout check in the cycles.
    char logout[512] = {};
    if (logoutSupported)
        COsCfg::GetPath(logout, sizeof logout, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_LOGOUT);
    EOSSTS result = OS_STS_SUCCESS;
    OsMemBlock buffer = OS_MEM_BLOCK(OS_USBHTTP_READ_BUFFER);
    if (!buffer) {
        OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: OsMemAlloc failed...");
        result = OS_STS_FAIL;
    } else {
        EventCycles cycles{thread, coolDown, logout, handOver.c_str(), buffer.Get<uint8_t>()};
        result = RunEventCycles(cycles);
    }
    // Stopped before it is deleted, as the callback works on the watcher object itself.
    watcher->MonitorStop();
    OS_DELETE(watcher);
    DeleteApiScannerEvent(false, false, true, false);
    return result;
}

// Each cycle clears the obstacles first (running program, logout, missing user), then registers if
// needed, sends one poll and reads one frame. An obstacle sets pushNeeded, so registration is
// repeated once it is gone.
EOSSTS COsUsbHttpImpl::RunEventCycles(EventCycles& c)
{
    COsThread* const thread = c.thread;
    auto wait = [thread](uint32_t ms) { thread->WaitForEvent(ms, __FILE__, __LINE__); };
    // This flag and the next make the DELETE go out once per logout or lost user, not again after
    // each cool-down.
    bool logoutSeen = false;
    bool userGoneNoted = false;
    bool postFailedAfterDelete = false;
    EOSSTS status = OS_STS_SUCCESS;
    for (;;) {
        CheckHandOver(c.handOverPath);
        if (!WaitWhileSuspended(thread, true, c.handOverPath) || ShouldStop(thread))
            return status;
        if (c.logoutPath[0] != '\0') {
            if (COsFile::Exists(c.logoutPath)) {
                if (!logoutSeen)
                    DeleteApiScannerEvent(false, true, true, false);
                logoutSeen = true;
                monitor.pushNeeded = true;
                wait(c.coolDown);
                continue;
            }
            logoutSeen = false;
        }
        if (UserName().empty()) {
            if (!userGoneNoted) {
                OS_LOG_DEBUG("event>>> COsUsbHttp::ReadUsb: we think our user just disconnected...");
                DeleteApiScannerEvent(false, true, true, false);
                userGoneNoted = true;
            }
            OS_LOG_DEBUG("event>>> COsUsbHttp::ReadUsb: waiting for a username...");
            monitor.pushNeeded = true;
            wait(c.coolDown);
            continue;
        }
        // While the tool runs, each cycle registers anew and a failure is retried after 5 seconds
        // instead of the cool-down, 30 seconds by default.
        const bool toolRuns = COsUsb::IsInstallerRunning(1);
        if (monitor.pushNeeded || toolRuns) {
            userGoneNoted = false;
            const uint32_t failureWait = toolRuns ? kToolRunningWaitMs : c.coolDown;
            // Only OS_STS_NOTOWNER holds back the POST; another failed DELETE does not prevent the
            // new registration.
            if (!postFailedAfterDelete && DeleteApiScannerEvent(true, true, true, false) == OS_STS_NOTOWNER) {
                monitor.pushNeeded = true;
                wait(failureWait);
                continue;
            }
            // Cleared before the POST, so that a need raised while it runs is not wiped out
            // afterwards.
            monitor.pushNeeded = false;
            if (PostApiScannerEvent(true, true) != OS_STS_SUCCESS) {
                monitor.pushNeeded = true;
                postFailedAfterDelete = true; // the next attempt posts again without deleting first
                wait(failureWait);
                continue;
            }
            postFailedAfterDelete = false;
        }
        userGoneNoted = false;
        if (SendLongPoll() != OS_STS_SUCCESS)
            return OS_STS_OFFLINE;
        bool next = false;
        status = ReadPollAnswer(c, &next);
        if (!next)
            return status;
    }
}

// Writes the poll and returns without reading; ReadPollAnswer fetches the answer. The event tag in
// the frame is what RouteReply later recognizes.
EOSSTS COsUsbHttpImpl::SendLongPoll()
{
    const uint32_t transfer = OsUsbHttpTransferTimeout();
    // The scanner is told the wait in whole seconds, so a transfer time of 30000 ms becomes 30.
    const std::string url = OsUsbHttpLongPollUrl(network.serverUrl, pcid, eventSeqNum.load(), transfer / 1000);
    const std::vector<uint8_t> frame = OsUsbHttpBuildFrame(OsUsbHttpMethod::Get, url, {}, OS_USBHTTP_TAG_EVENT);
    if (frame.empty())
        return OS_STS_FAIL;
    const std::string text(reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER,
                           frame.size() - OS_USBHTTP_FRAME_HEADER);
    OS_LOG_DEBUG("event>>> req usb header=(%u,%u)", static_cast<unsigned>(frame.size()), unsigned(frame[4]));
    OS_LOG_DEBUG("event>>> req <GET> <%s> <%d>", COsString::StrRedactUrl(url.c_str()), static_cast<int>(transfer));
    DumpRequest(frame);
    OS_LOG_DEBUG("event>>> write <%s>", text.c_str());
    COsUsb* const transport = usb.usb;
    uint64_t written = 0;
    // Not under the request lock: the poll stays outstanding while other requests go out.
    const EOSSTS status = transport == nullptr
                              ? OS_STS_FAIL
                              : transport->Ioctl(OS_USBIOCTL_BULKOUTINTERRUPT, nullptr, 0,
                                                 const_cast<uint8_t*>(frame.data()), frame.size(), &written, transfer);
    if (status == OS_STS_TIMEOUT)
        OS_LOG_ERROR("event>>> rsp <waitforsingleobject timeout>");
    else if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("event>>> rsp <waitforsingleobject failed> %d", static_cast<int>(status));
    return status;
}

// Only this thread reads the pipe: the pause ends as soon as another thread waits for the reply to its request.
void COsUsbHttpImpl::PauseAfterFailedPoll(EventCycles& c)
{
    // Each failed poll in a row raises the count from which the pause is worked out; a good reply
    // or a plain time-out sets it back to 0.
    const OsDeadline deadline(OsUsbHttpPollBackoffMs(++c.failedPolls));
    // Sleeps in steps of at most 20 ms, because a raised repliesAwaited does not wake this thread
    // by itself.
    while (!deadline.Expired() && usb.repliesAwaited.load() == 0 && !ShouldStop(c.thread))
        c.thread->WaitForEvent(std::min(deadline.RemainingMs(), kPauseStepMs), __FILE__, __LINE__);
}

// One frame after the poll: the answer, another thread's reply, or nothing. next tells whether to cycle again.
EOSSTS COsUsbHttpImpl::ReadPollAnswer(EventCycles& c, bool* next)
{
    *next = false;
    // From here on, a return that leaves next false ends the event loop with the returned status.
    COsUsb* const transport = usb.usb;
    if (transport == nullptr)
        return OS_STS_CANCEL;
    std::memset(c.buffer, 0, OS_USBHTTP_READ_BUFFER);
    uint64_t received = 0;
    const EOSSTS status = transport->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, c.buffer, OS_USBHTTP_READ_BUFFER - 1,
                                           &received, OsUsbHttpTransferTimeout());
    if (status == OS_STS_SUCCESS) {
        const std::string_view text(reinterpret_cast<const char*>(c.buffer) + OS_USBHTTP_FRAME_HEADER);
        OS_LOG_DEBUG("event>>> read <%s>", std::string(text).c_str());
        // Looked for in the raw text before parsing: a 429 without a body would otherwise end the
        // route at the check for an empty body.
        if (text.find("Status: 429") != std::string_view::npos) {
            PauseAfterFailedPoll(c);
            *next = true;
            return OS_STS_SUCCESS;
        }
        if (text.find("420 Method Failure") != std::string_view::npos)
            return OS_STS_SUCCESS;
    }
    if (ShouldStop(c.thread))
        return status;
    // A time-out is the normal end of a poll without events, so it clears the failure count.
    // During a suspension the result is dropped, and the next cycle waits for the program.
    if (status == OS_STS_TIMEOUT || usb.suspended) {
        if (status == OS_STS_TIMEOUT)
            c.failedPolls = 0;
        *next = true;
        return OS_STS_SUCCESS;
    }
    // ProgramInfoMonitor cancels the read when such a file appears, so a cancel with the file
    // present goes on to the next cycle; other cancels end the route below.
    if (status == OS_STS_CANCEL && COsFile::Exists(c.handOverPath)) {
        // Polling waits only for a program that runs: a stale file would hold it for good.
        CheckHandOver(c.handOverPath);
        *next = true;
        return OS_STS_SUCCESS;
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("event>>> rsp <error>");
        OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: BulkIOControl failed...%d %d", static_cast<int>(status),
                     static_cast<int>(received));
        return OS_STS_CANCEL;
    }
    const OsUsbHttpReply parsed = ParseLogged(c.buffer, received);
    if (parsed.body.empty()) {
        OS_LOG_ERROR("event>>> rsp no data...");
        return OS_STS_FAIL;
    }
    if (parsed.status != kHttpOk) {
        if (parsed.status == kHttpTooManyRequests)
            return OS_STS_RETRY;
        if (parsed.status == kHttpForbidden)
            return OS_STS_NOTOWNER;
        // A 408 polls again with the same registration; other remaining statuses register anew.
        // Both pause first.
        if (parsed.status != kHttpRequestTimeout)
            monitor.pushNeeded = true;
        PauseAfterFailedPoll(c);
        *next = true;
        return OS_STS_SUCCESS;
    }
    c.failedPolls = 0;
    const std::string body(parsed.body);
    if (body.find("EventSeqNum") != std::string::npos)
        UpdateEventSeqNum(body.c_str(), 63, false);
    RouteReply(parsed, body);
    *next = true;
    return OS_STS_SUCCESS;
}

// Sorts a good reply by its tag: events go to the event queue and suspend polling, digits go to
// the thread waiting in AwaitQueuedReply, and the rest asks for a new registration.
void COsUsbHttpImpl::RouteReply(const OsUsbHttpReply& parsed, const std::string& body)
{
    if (parsed.tag == OS_USBHTTP_TAG_EVENT) {
        // The scanner now holds its button event for a program: let the program have the scanner.
        usb.suspended = true;
        // The program is not known yet; its hand-over file supplies the pid through CheckHandOver.
        usb.suspendedPid = OS_USBHTTP_PID_UNKNOWN;
        UnlockFully(usb.usb);
        OS_LOG_DEBUG("event>>> rsp <%d> <%u> <%s>", parsed.status, static_cast<unsigned>(body.size()), body.c_str());
        if (!QueueAdd(monitor.eventQueue, static_cast<uint32_t>(parsed.status), body.data(), body.size(), true))
            OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: Add unsolicited...<%s>", body.c_str());
        return;
    }
    if (parsed.tag >= '0' && parsed.tag <= '9') {
        if (!QueueAdd(monitor.replyQueue, static_cast<uint32_t>(parsed.status), body.data(), body.size(), false))
            OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: Add solicited...<%s>", body.c_str());
        return;
    }
    OS_LOG_DEBUG("event>>> rsp <%d> <unrecognized reply - 0x%x> <%s>", static_cast<int>(parsed.length),
                 unsigned(parsed.tag), std::string(parsed.text).c_str());
    monitor.pushNeeded = true;
}

void COsUsbHttpImpl::ProgramInfoMonitor(const char* path)
{
    const std::string_view name(path != nullptr ? path : "");
    // While the installer check holds, a change to any watched name cancels the read; otherwise
    // the name must have one of the two endings.
    if (!COsUsb::IsInstallerRunning(3) && !EndsWith(name, ".pifilterset") && !EndsWith(name, ".programinfo"))
        return;
    // UsbClose needs this lock to detach the transport, so the object cannot be deleted while the
    // cancel runs.
    std::lock_guard guard(objectLock);
    if (usb.usb != nullptr)
        usb.usb->Ioctl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
}

// Gives the object that was passed to MonitorStart, or null for an initial notice, so files
// already there at the start cause no action. The event is filled in either way once there is a
// watcher.
COsUsbHttp* OsUsbHttpWatchOwner(void* fileMonitor, OsFileMonitorEvent& event)
{
    auto* const watcher = static_cast<COsFile*>(fileMonitor);
    if (watcher == nullptr)
        return nullptr;
    bool initial = false;
    void* argument = nullptr;
    watcher->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, &argument, &event);
    return initial ? nullptr : static_cast<COsUsbHttp*>(argument);
}

EOSSTS COsUsbHttp::ProgramInfoMonitorLaunchpad(void* fileMonitor)
{
    // Lives here because szName is used after OsUsbHttpWatchOwner has returned.
    OsFileMonitorEvent event{};
    if (COsUsbHttp* const owner = OsUsbHttpWatchOwner(fileMonitor, event))
        owner->ProgramInfoMonitor(event.szName);
    return OS_STS_SUCCESS;
}
