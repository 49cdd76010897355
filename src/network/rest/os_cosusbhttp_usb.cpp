// Raw HTTP over USB: opening the scanner's pipes for it, one request and its reply, draining, and frame dumps.
#include <sched.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "network/rest/os_cosusbhttp_frame.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "network/rest/os_cosusbhttp_redact.h"
#include "network/rest/os_cosusbhttp_rest.h"
#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_coslnk.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"
#include "xml/os_cosxml_element.h"

namespace {

// Reply statuses handled apart: 200 delivers a body, 403 and 429 end a read with a result of their
// own, and 408 does not ask for a new registration.
constexpr int kHttpOk = 200;
constexpr int kHttpForbidden = 403;
constexpr int kHttpRequestTimeout = 408;
constexpr int kHttpTooManyRequests = 429;
// Fewer than the 100 tries that TakeSpin spends yielding, so a DELETE gives up without napping.
constexpr int kDeleteLockTries = 50;
constexpr int32_t kLockMs = 5000;
constexpr int kSuspendStepMs = 50;
constexpr int kQueueLookMs = 20;
constexpr int kDrainDefaultMs = 10;

// The one open/close lock of all transport objects of the process.
OsSpinWord s_openCloseLock{0};

// A spin lock taken without blocking: yields first, then naps, so a long holder costs no processor.
bool TakeSpin(OsSpinWord& word, int maxTries)
{
    // A maxTries of 0 or less loops until the lock is taken, so the false below can only come back
    // to a caller that set a limit.
    for (int tries = 0; maxTries <= 0 || tries < maxTries; ++tries) {
        if (COsSync::SpinLockNoWait(&word) == OS_STS_SUCCESS)
            return true;
        if (tries < 100)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The callback gets three separate calls in this order. The text belongs to the caller's string,
// so its pointer holds only while the call runs.
void Trace(EOSSTS (*trace)(void*), const char* begin, const std::string& text, const char* end)
{
    if (trace == nullptr)
        return;
    trace(const_cast<char*>(begin));
    trace(const_cast<char*>(text.c_str()));
    trace(const_cast<char*>(end));
}

// An unknown pid counts as still running, so a suspension goes on until a pid is known; the failed
// marker counts as ended. For a real pid, signal 0 tests for the process without delivering
// anything.
bool ProcessEnded(uint64_t pid)
{
    return pid != OS_USBHTTP_PID_UNKNOWN && (pid == OS_USBHTTP_PID_FAILED || ::kill(static_cast<pid_t>(pid), 0) != 0);
}

} // namespace

// Stays 5 seconds below the configured event time-out: the default 35000 gives 30000 ms. A setting
// of 5000 or less gives 1, because 0 would select the pipe's own time-out.
uint32_t OsUsbHttpTransferTimeout()
{
    const long value = OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTTIMEOUTGETEVENT, 35000) - 5000;
    return value > 0 ? static_cast<uint32_t>(value) : 1;
}

EOSSTS COsUsbHttpImpl::UsbOpen()
{
    // MonitorUsb sets this flag when its route has ended. OFFLINE lets it tell this refusal from a
    // failed open, which it logs.
    if (usb.usbClosed)
        return OS_STS_OFFLINE;
    char* config = nullptr;
    // The override serves one open: it is cleared below even when the copy could not be allocated,
    // so the next open reads the device configuration again.
    if (monitor.deviceConfigOverride[0] != '\0') {
        // A heap copy, so that both branches leave a text that OS_MEM_FREE releases at the end.
        config = static_cast<char*>(OS_MEM_ALLOC(sizeof monitor.deviceConfigOverride));
        if (config != nullptr)
            OsUsbHttpCopy(config, sizeof monitor.deviceConfigOverride, monitor.deviceConfigOverride);
        monitor.deviceConfigOverride[0] = '\0';
    } else {
        config = COsUsb::DeviceConfig(nullptr, false);
    }
    if (config == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    const std::string_view text(config);
    // Looks up the endpoint element from the position of the pipe's name. A missing name, or a
    // value that does not start with a number, gives 0, which the check below takes as no
    // endpoint.
    auto endpointAfter = [text](std::string_view pipe) {
        const size_t at = text.find(pipe);
        if (at == std::string_view::npos)
            return 0L;
        std::string value = OsXmlElement(text, "endpoint", at);
        if (value.size() > 15)
            value.resize(15);
        return std::strtol(value.c_str(), nullptr, 10);
    };
    // Replies come in on one of these pipes and requests go out on the other, so both need an
    // endpoint. A configured test folder skips the check.
    if (paths.testFolder[0] == '\0' &&
        (endpointAfter("OS_USBPIPE_BULKINTERRUPT") == 0 || endpointAfter("OS_USBPIPE_BULKOUTINTERRUPT") == 0)) {
        OS_LOG_ERROR("missing interrupt info...<%s>", config);
        OS_MEM_FREE(config);
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("UsbOpen: enter");
    EOSSTS status = OS_STS_FAIL;
    {
        // The guard ends with this block because UsbClose, called on failure, takes the same lock
        // when it finds a transport.
        OsSpinGuard guard(s_openCloseLock);
        status = OpenTransport(config);
    }
    OS_MEM_FREE(config);
    if (status != OS_STS_SUCCESS)
        UsbClose();
    return status;
}

// Steps 5 to 11 of an open, under the open/close lock; a failure leaves no transport behind.
EOSSTS COsUsbHttpImpl::OpenTransport(const char* deviceConfig)
{
    char library[512] = {};
    COsCfg::GetPath(library, sizeof library, OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL);
    OS_LOG_DEBUG("devicedll...<%s>", library);
    char* online = COsUsb::DeviceConfigOnline(library, nullptr, nullptr, true, false);
    char* current = COsUsb::DeviceConfig(library, false);
    EOSSTS status = OS_STS_FAIL;
    COsUsb* transport = nullptr;
    // Each return below goes through here: the captures are references, so it sees the latest
    // status, frees both texts and keeps the transport only on success. Since status starts as
    // OS_STS_FAIL, an exit before the first transport call reports failure.
    auto finish = [&]() {
        OS_MEM_FREE(online);
        OS_MEM_FREE(current);
        if (status != OS_STS_SUCCESS)
            OS_DELETE(transport);
        // The pointer is published last and under objectLock, so UsbClose and ProgramInfoMonitor
        // do not meet a transport that is still being set up.
        std::lock_guard guard(objectLock);
        usb.usb = transport;
        return status;
    };
    // This text only proves that a device configuration exists; Init gets the online text and the
    // pipes come from deviceConfig.
    if (current == nullptr || current[0] == '\0') {
        OS_LOG_ERROR("UsbOpen: OsUsbDeviceConfig failed...");
        return finish();
    }
    OS_LOG_DEBUG("UsbOpen: online <%s>", online != nullptr ? online : "");
    transport = OS_NEW(COsUsb);
    if (transport == nullptr)
        return finish();
    if ((status = transport->Init(1, online, nullptr, nullptr)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("UsbOpen: Init failed...%d", static_cast<int>(status));
        return finish();
    }
    // Registered before the first search or open; face comes back to the callback as its argument.
    transport->CancelCallbackSet([](void* object) { COsUsbHttp::CancelCallbackLaunchpad(object); }, face);
    transport->SetSkipPhysicalScannerLock(true);
    OsUsbFind found{};
    if ((status = transport->FindFirstConnected(&found)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("UsbOpen: FindFirstConnected failed...%d", static_cast<int>(status));
        return finish();
    }
    char openText[4096] = {};
    // Taken from deviceConfig, that is from the one-time override when UsbOpen found one.
    COsString::SStrTrim(openText, sizeof openText, OsXmlElement(deviceConfig, "osusbopen").c_str());
    OS_LOG_DEBUG("UsbOpen: osusbopen <%s>", openText);
    auto open = std::make_unique<OsUsbOpen>();
    std::memcpy(static_cast<void*>(&open->osusbfind), &found, sizeof found);
    // The loader reads a whole <osusbopen> element: its content alone would leave the open without pipes.
    const std::string element = std::string("<osusbopen>") + openText + "</osusbopen>";
    if ((status = transport->LoadOsUsbOpen(element.c_str(), open.get())) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("UsbOpen: LoadOsUsbOpen failed...%d", static_cast<int>(status));
        return finish();
    }
    // A lock of its own ahead of OpenAndLock, so the device lock is taken more than once;
    // UnlockFully in the event route releases it repeatedly for that reason.
    if ((status = transport->Lock(kLockMs)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("UsbOpen: Lock failed...%d", static_cast<int>(status));
        return finish();
    }
    // Set after the load, so these values hold whatever the element contained.
    open->pvHandle = found.pvHandle;
    open->u8Models = 1;
    open->u8MonitorButtons = 1;
    open->u32RetryTimeout = 1000;
    open->u8Session = 1;
    if ((status = transport->OpenAndLock(open.get(), true)) != OS_STS_SUCCESS)
        OS_LOG_ERROR("UsbOpen: OpenAndLock failed...%d", static_cast<int>(status));
    return finish();
}

// Detaches the transport first and destroys it afterwards, so a repeated close, or one with
// nothing open, does nothing.
void COsUsbHttpImpl::UsbClose()
{
    {
        // Without a transport the open/close lock is not taken: an open holds it while the new transport's
        // constructor reads the PC id through a temporary object of this class, whose end closes nothing.
        std::lock_guard objects(objectLock);
        if (usb.usb == nullptr)
            return;
    }
    OsSpinGuard guard(s_openCloseLock);
    COsUsb* transport = nullptr;
    {
        std::lock_guard objects(objectLock);
        // Read again, because another thread may have closed the transport between the check above
        // and the taking of the open/close lock.
        transport = usb.usb;
        usb.usb = nullptr;
    }
    if (transport == nullptr)
        return;
    // Done outside objectLock, so threads that need that lock do not wait for the device to close.
    transport->Unlock();
    transport->Close();
    OS_DELETE(transport);
}

// Sends one request and gets its reply in one of two ways: the monitor thread reads the pipe
// itself, while another thread waits for the event reader to queue the reply. A text placed in
// *reply belongs to the caller, who must free it. With only replyLength given, the text is freed
// and its length reported.
EOSSTS COsUsbHttpImpl::WriteReadUsb(const char* method, const char* path, const char* body, unsigned long bodyLength,
                                    char** reply, unsigned long* replyLength, int timeoutMs, bool returnOnError,
                                    int* httpStatus, bool rawReply)
{
    // Stays 0 when no reply frame was parsed, which tells a transport failure from an HTTP error.
    if (httpStatus != nullptr)
        *httpStatus = 0;
    if (monitor.monitorThread == nullptr)
        return OS_STS_FAIL;
    if (const uint32_t state = monitor.monitorState.load(); state != OS_STS_SUCCESS)
        return static_cast<EOSSTS>(state); // requests go out only while monitoring runs
    const OsUsbHttpMethod kind = OsUsbHttpMethodOf(method != nullptr ? method : "");
    // Held until this method returns, reply included, so that two requests do not wait for replies
    // at once. The exception is a DELETE that gave up on the lock.
    const UsbRequestLock lock(*this, kind == OsUsbHttpMethod::Delete);
    // A null body counts as empty whatever bodyLength says.
    const std::string_view bodyText(body != nullptr ? body : "", body != nullptr ? bodyLength : 0);
    std::string url;
    std::vector<uint8_t> frame;
    if (const EOSSTS built = BuildUsbRequest(kind, method, path, bodyText, url, frame); built != OS_STS_SUCCESS)
        return built;
    LogUsbRequest(method, url, bodyText, timeoutMs, frame);
    if (const EOSSTS sent = SendUsbRequest(frame); sent != OS_STS_SUCCESS)
        return sent;
    // The caller wants no answer, so the written frame is enough. If its reply is queued later,
    // the next request that gets the lock clears it away.
    if (reply == nullptr && replyLength == nullptr)
        return OS_STS_SUCCESS;
    // This thread fills the reply queue itself, so waiting at the queue here could only time out.
    if (IsMonitorThread()) {
        char* own = nullptr;
        unsigned long ownLength = 0;
        // frame[4] is the tag to match: ReadUsb passes over frames that carry another one.
        const EOSSTS read =
            ReadUsb(nullptr, &own, &ownLength, timeoutMs, true, returnOnError, frame[4], rawReply, httpStatus);
        if (read != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("event>>> rsp <%d> <%s>", static_cast<int>(read), own != nullptr ? own : "error");
        } else {
            // A successful read can leave own null: with returnOnError a status such as 404 ends
            // it without a text. The caller then gets a null reply, length 0 and the status in
            // httpStatus.
            const std::string text(own != nullptr ? own : "", own != nullptr ? ownLength : 0);
            Trace(traceCallback, "\n>>> RESPONSE BEGIN", text, ">>> RESPONSE END");
            OS_LOG_DEBUG("event>>> rsp <%d> <%s>", 0, COsString::StrRedactFilterFile(text.c_str()));
        }
        return HandOver(read, own, ownLength, reply, replyLength);
    }
    return AwaitQueuedReply(timeoutMs, reply, replyLength, httpStatus);
}

COsUsbHttpImpl::UsbRequestLock::UsbRequestLock(COsUsbHttpImpl& owner, bool isDelete) : m_word(nullptr)
{
    // A DELETE must go out even while a request hangs: it gives up on the lock after its tries.
    if (!TakeSpin(owner.usb.usbRequestLock, isDelete ? kDeleteLockTries : 0)) {
        OS_LOG_ERROR("OsSyncSpinLockNoWait timeout on delete (keep going)...");
        // The queue is left as it is too: a reply in it may belong to the request that holds the
        // lock.
        return;
    }
    m_word = &owner.usb.usbRequestLock;
    // A late answer to an earlier request must not answer this one.
    QueueClear(owner.monitor.replyQueue);
}

COsUsbHttpImpl::UsbRequestLock::~UsbRequestLock()
{
    // Null after a DELETE that went ahead without the lock; releasing here would free the word
    // under its real holder.
    if (m_word != nullptr)
        COsSync::SpinUnlock(m_word);
}

// The frame of one request: the absolute target below "http://usb", or for RAW the caller's text.
EOSSTS COsUsbHttpImpl::BuildUsbRequest(OsUsbHttpMethod kind, const char* method, const char* path,
                                       std::string_view body, std::string& url, std::vector<uint8_t>& frame)
{
    if (kind == OsUsbHttpMethod::Unknown) {
        OS_LOG_ERROR("unrecognized method...<%s>", method != nullptr ? method : "");
        return OS_STS_FAIL;
    }
    // For RAW, path is the complete request text, so no URL is joined and url stays empty in the
    // log.
    if (kind != OsUsbHttpMethod::Raw) {
        char joined[256];
        // A cut URL would ask the scanner for something else.
        if (!OsUsbHttpJoinUrl(joined, sizeof joined, network.serverUrl, path)) {
            OS_LOG_ERROR("event>>> url too long...<%s>", COsString::StrRedactUrl(joined));
            return OS_STS_FAIL;
        }
        url = joined;
    }
    frame =
        OsUsbHttpBuildFrame(kind, kind == OsUsbHttpMethod::Raw ? std::string_view(path != nullptr ? path : "") : url,
                            body, OsUsbHttpTagOf(kind));
    // Callers read frame[4] and step over the header without a check of their own, so an empty
    // frame must stop here.
    if (frame.empty()) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void COsUsbHttpImpl::LogUsbRequest(const char* method, const std::string& url, std::string_view body, int timeoutMs,
                                   const std::vector<uint8_t>& frame)
{
    // The frame has no terminator, so the text is taken by length from behind the header.
    const std::string request(reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER,
                              frame.size() - OS_USBHTTP_FRAME_HEADER);
    OS_LOG_DEBUG("event>>> req usb header=(%u,%u)", static_cast<unsigned>(frame.size()), unsigned(frame[4]));
    // Runs before the log check, so a trace callback works with logging off; the masking below is
    // then saved.
    Trace(traceCallback, "\n>>> REQUEST BEGIN", request, ">>> REQUEST END");
    if (!OsLogIsOn())
        return;
    // The panel PIN stays out of the log and the dumps; the frame sent keeps it.
    if (body.empty())
        OS_LOG_DEBUG("event>>> req <%s> <%s> <%d>", method, COsString::StrRedactUrl(url.c_str()), timeoutMs);
    else
        OS_LOG_DEBUG("event>>> req <%s> <%s> <%d> <%s>", method, COsString::StrRedactUrl(url.c_str()), timeoutMs,
                     OsUsbHttpRedactPin(body).c_str());
    OS_LOG_DEBUG("event>>> usb <%s>", OsUsbHttpRedactPin(request).c_str());
}

// Dumps and writes one request frame on the bulk-out-interrupt pipe.
EOSSTS COsUsbHttpImpl::SendUsbRequest(const std::vector<uint8_t>& frame)
{
    // Read once, so that the null check and the transfer use the same pointer.
    COsUsb* const transport = usb.usb;
    if (transport == nullptr) {
        OS_LOG_ERROR("event>>> rsp <osusb null>...");
        return OS_STS_FAIL;
    }
    // Dumped before the write, so a request that fails to go out still leaves its dump.
    DumpRequest(frame);
    if (OsLogIsOn()) {
        const std::string request(reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER,
                                  frame.size() - OS_USBHTTP_FRAME_HEADER);
        OS_LOG_DEBUG("event>>> write <%s>", OsUsbHttpRedactPin(request).c_str());
    }
    uint64_t written = 0;
    // The cast fits the parameter that interrupt reads use as their target buffer; here the frame
    // is the data to send.
    const EOSSTS wrote = transport->Ioctl(OS_USBIOCTL_BULKOUTINTERRUPT, nullptr, 0, const_cast<uint8_t*>(frame.data()),
                                          frame.size(), &written, OsUsbHttpTransferTimeout());
    // A time-out keeps its own result so that callers can tell it apart; other errors become
    // OS_STS_FAIL and their code is only logged.
    if (wrote == OS_STS_TIMEOUT) {
        OS_LOG_ERROR("event>>> rsp <Ioctl timeout>");
        return OS_STS_TIMEOUT;
    }
    if (wrote != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> rsp <Ioctl failed>...%d", static_cast<int>(wrote));
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Another thread's reply arrives through the event reader of the monitor thread.
EOSSTS COsUsbHttpImpl::AwaitQueuedReply(int timeoutMs, char** reply, unsigned long* replyLength, int* httpStatus)
{
    // Tells the monitor thread, which may be pausing after failed polls, that a reply waits to be read.
    struct Awaited
    {
        // Raised for the lifetime of the object, so each return below lowers it again. It is a
        // count and not a flag because a DELETE without the request lock can wait beside another
        // request.
        std::atomic<int>& count;
        explicit Awaited(std::atomic<int>& c) : count(c) { ++count; }
        ~Awaited() { --count; }
        Awaited(const Awaited&) = delete;
        Awaited& operator=(const Awaited&) = delete;
    } const awaited(usb.repliesAwaited);
    const OsDeadline deadline(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0);
    // Looks every 20 ms, so a reply is noticed at most about that much late. With timeoutMs 0 or
    // less there is no wait and the check below reports a time-out.
    while (timeoutMs > 0 && (monitor.replyQueue == nullptr || monitor.replyQueue->IsEmpty()) && !deadline.Expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(kQueueLookMs));
    // The queue is looked at again instead of the deadline, so a reply that came in during the
    // last nap still counts.
    if (timeoutMs <= 0 || monitor.replyQueue == nullptr || monitor.replyQueue->IsEmpty()) {
        OS_LOG_ERROR("Timeout waiting for event reply on USB...");
        return OS_STS_TIMEOUT;
    }
    OsUsbHttpQueueItem item{};
    // Another waiter can take the item between the look and this call; that is reported as a
    // time-out too.
    if (!QueueTake(monitor.replyQueue, &item)) {
        OS_LOG_ERROR("Event reply on USB failed...");
        return OS_STS_TIMEOUT;
    }
    if (httpStatus != nullptr)
        *httpStatus = static_cast<int>(item.status);
    const std::string text(item.text != nullptr ? item.text : "", item.length);
    Trace(traceCallback, "\n>>> RESPONSE BEGIN", text, ">>> RESPONSE END");
    // Addresses masked, as on the network.
    OS_LOG_DEBUG("event>>> rsp <%d> <%s>", 0, COsString::StrRedactFilterFile(text.c_str()));
    return HandOver(OS_STS_SUCCESS, item.text, static_cast<unsigned long>(item.length), reply, replyLength);
}

// Gives a reply text to the caller, or frees it when the caller wants none.
EOSSTS COsUsbHttpImpl::HandOver(EOSSTS status, char* text, unsigned long length, char** reply,
                                unsigned long* replyLength)
{
    // The length is forced to 0 for a null text, so the two outputs agree.
    if (replyLength != nullptr)
        *replyLength = text != nullptr ? length : 0;
    if (reply != nullptr)
        *reply = text;
    else
        OS_MEM_FREE(text);
    return status;
}

std::vector<uint8_t> OsUsbHttpMaskedFrame(const std::vector<uint8_t>& frame)
{
    // There is no text to mask in a shorter frame, and the size subtraction below would wrap
    // around.
    if (frame.size() < OS_USBHTTP_FRAME_HEADER)
        return frame;
    const std::string shown = OsUsbHttpRedactPin(std::string_view(
        reinterpret_cast<const char*>(frame.data()) + OS_USBHTTP_FRAME_HEADER, frame.size() - OS_USBHTTP_FRAME_HEADER));
    // The header is copied unchanged and the masked text appended, so the masked text need not
    // have the length of the original.
    std::vector<uint8_t> dump(frame.begin(), frame.begin() + OS_USBHTTP_FRAME_HEADER);
    dump.insert(dump.end(), shown.begin(), shown.end());
    return dump;
}

void COsUsbHttpImpl::DumpRequest(const std::vector<uint8_t>& frame)
{
    const std::vector<uint8_t> dump = OsUsbHttpMaskedFrame(frame);
    COsUsbHttp::UsbEventDump(true, device.szSerialNumber, dump.data(), dump.size());
}

// Waits while a started program has the scanner; false when monitoring stops meanwhile.
bool COsUsbHttpImpl::WaitWhileSuspended(COsThread* thread, bool watchHandOver, const char* handOverPath)
{
    // Looks every 50 ms. After a button event the pid is still unknown, and ProcessEnded stays
    // false until CheckHandOver supplies one; the event route therefore passes watchHandOver.
    while (usb.suspended) {
        if (watchHandOver)
            CheckHandOver(handOverPath);
        const uint64_t pid = usb.suspendedPid.load();
        if (ProcessEnded(pid)) {
            usb.suspended = false;
            usb.suspendedPid = OS_USBHTTP_PID_UNKNOWN;
            // Takes back the device lock that UnlockFully gave away for the program.
            if (usb.usb != nullptr)
                usb.usb->Lock(kLockMs);
            return true;
        }
        if (ShouldStop(thread))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSuspendStepMs));
    }
    return true;
}

// Serves two callers: MonitorUsb, which asks for no reply and gets the whole event loop, and
// WriteReadUsb on the monitor thread, which waits for the frame with its own tag.
EOSSTS COsUsbHttpImpl::ReadUsb(COsThread* thread, char** reply, unsigned long* replyLength, int timeoutMs,
                               bool solicited, bool returnOnError, unsigned char tag, bool rawReply, int* httpStatus)
{
    if (!solicited && reply == nullptr)
        return EventReader(thread);
    if (httpStatus != nullptr)
        *httpStatus = 0;
    if (replyLength != nullptr)
        *replyLength = 0;
    OsMemBlock buffer = OS_MEM_BLOCK(OS_USBHTTP_READ_BUFFER);
    if (!buffer) {
        OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    auto* const bytes = buffer.Get<uint8_t>();
    // Nothing more was asked than this reply: once its time has passed, a transfer time-out ends the wait.
    const OsDeadline deadline(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0);
    EOSSTS status = OS_STS_SUCCESS;
    for (;;) {
        if (!WaitWhileSuspended(thread, false, nullptr))
            return status;
        // Fetched anew on each pass, since UsbClose may have detached the transport during the
        // last wait.
        COsUsb* const transport = usb.usb;
        if (transport == nullptr)
            return OS_STS_CANCEL;
        // Cleared for each read, with one byte kept back from the transfer, so the text ends in a
        // zero byte and no rest of a longer earlier frame follows a shorter one. ParseLogged
        // depends on this.
        std::memset(bytes, 0, OS_USBHTTP_READ_BUFFER);
        uint64_t received = 0;
        status = transport->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, bytes, OS_USBHTTP_READ_BUFFER - 1, &received,
                                  OsUsbHttpTransferTimeout());
        if (monitor.stopping)
            return status;
        // The deadline counts only when a transfer times out. With timeoutMs 45000 and transfers
        // of 30000 ms, the first time-out loops and the second ends the read after about 60
        // seconds. What arrives during a suspension is dropped.
        if (status == OS_STS_TIMEOUT || usb.suspended) {
            if (status == OS_STS_TIMEOUT && deadline.Expired())
                return OS_STS_TIMEOUT;
            continue;
        }
        if (status != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("event>>> rsp <error>");
            OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: BulkIOControl failed...%d %d", static_cast<int>(status),
                         static_cast<int>(received));
            // The real error code is only logged; the caller sees a cancelled read.
            return OS_STS_CANCEL;
        }
        OS_LOG_DEBUG("event>>> rsp <success> %u", static_cast<unsigned>(received));
        const OsUsbHttpReply parsed = ParseLogged(bytes, received);
        // A frame with another tag, such as the answer to an earlier poll, is dropped here and not
        // queued.
        if (parsed.tag != tag)
            continue;
        if (httpStatus != nullptr)
            *httpStatus = parsed.status;
        if (AnswerSolicited(parsed, returnOnError, rawReply, reply, replyLength, status))
            return status;
    }
}

// A reply to this request: true when the read ends with status, false when the next frame is to be read.
bool COsUsbHttpImpl::AnswerSolicited(const OsUsbHttpReply& parsed, bool returnOnError, bool rawReply, char** reply,
                                     unsigned long* replyLength, EOSSTS& status)
{
    // A raw reply skips this check and the status check, so its caller gets the text even for an
    // error status or an empty body.
    if (!rawReply && parsed.body.empty()) {
        OS_LOG_ERROR("event>>> rsp no data...");
        status = OS_STS_FAIL;
        return true;
    }
    OS_LOG_DEBUG("event>>> rsp usb header length=(%u) body length=(%u)", unsigned(parsed.header.size()),
                 unsigned(parsed.body.size()));
    if (!rawReply && parsed.status != kHttpOk) {
        OS_LOG_DEBUG("event>>> rsp <error> <%d> <%s>", parsed.status, std::string(parsed.body).c_str());
        // Only 429 and 403 become errors here. A 404 stays OS_STS_SUCCESS: with returnOnError the
        // read ends and the caller looks at the status, without it the next frame is read.
        status = parsed.status == kHttpTooManyRequests ? OS_STS_RETRY
                 : parsed.status == kHttpForbidden     ? OS_STS_NOTOWNER
                                                       : OS_STS_SUCCESS;
        if (status != OS_STS_SUCCESS || returnOnError)
            return true; // with returnOnError the caller reads the status
        // Makes RunEventCycles register again before its next poll; a 408 leaves the registration
        // as it is.
        if (parsed.status != kHttpRequestTimeout)
            monitor.pushNeeded = true;
        return false;
    }
    const std::string text(rawReply ? parsed.text : parsed.body);
    if (text.find("EventSeqNum") != std::string::npos)
        UpdateEventSeqNum(text.c_str(), 63, false);
    // The reply has to outlive the read buffer of ReadUsb, so it is copied. The extra byte for the
    // terminator also makes an empty raw reply a real allocation.
    auto* const copy = static_cast<char*>(OS_MEM_ALLOC(text.size() + 1));
    if (copy == nullptr) {
        OS_LOG_ERROR("event>>> COsUsbHttp::ReadUsb: OsMemAlloc failed...");
        status = OS_STS_FAIL;
        return true;
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    status = HandOver(OS_STS_SUCCESS, copy, static_cast<unsigned long>(text.size()), reply, replyLength);
    return true;
}

// Hands the parser the whole buffer, not the received count, so callers must clear the buffer
// before each read.
OsUsbHttpReply COsUsbHttpImpl::ParseLogged(const uint8_t* bytes, uint64_t received)
{
    const OsUsbHttpReply parsed = OsUsbHttpParseReply(std::span(bytes, OS_USBHTTP_READ_BUFFER));
    (void)received;
    if (OsLogIsOn()) {
        int index = 0;
        OsUsbHttpForEachHeader(parsed.header, [&index](std::string_view line) {
            const std::string shown(line.substr(0, 511));
            OS_LOG_DEBUG("event>>> header[%d]: %s", index++, shown.c_str());
        });
    }
    return parsed;
}

// Reads and throws away waiting frames until a transfer times out or fails. Other threads are
// turned away, because they would take frames that the monitor thread is reading.
void COsUsbHttpImpl::DrainUsb(int timeoutMs)
{
    if (monitor.monitorThread == nullptr || !IsMonitorThread())
        return;
    // 0 would mean the pipe's own time-out to the transport, not "do not wait".
    const uint32_t wait = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : kDrainDefaultMs;
    // There is no limit on the number of frames: as long as transfers succeed the loop goes on,
    // each waiting at most the given time, or 10 ms when timeoutMs is 0 or less.
    while (COsUsb* const transport = usb.usb) {
        uint64_t received = 0;
        const EOSSTS status = transport->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, usb.drainBuffer,
                                               sizeof usb.drainBuffer, &received, wait);
        if (status == OS_STS_SUCCESS)
            continue;
        if (status == OS_STS_TIMEOUT)
            OS_LOG_DEBUG("event>>> draining <timeout>");
        else
            OS_LOG_DEBUG("event>>> draining <error>...%d", static_cast<int>(status));
        return;
    }
}

// Writes one frame to a file of its own in the "usb" folder below the log directory. It does
// nothing unless the dump setting is non-zero and a log directory is set; a frame whose first byte
// is 0 is skipped as well.
void COsUsbHttp::UsbEventDump(bool send, const char* serialNumber, const unsigned char* data, unsigned long length)
{
    if (OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEUSBEVENTDUMP, 0) == 0 || data == nullptr || data[0] == 0 || length == 0)
        return;
    const char* const logFolder =
        g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY) : nullptr;
    if (logFolder == nullptr || logFolder[0] == '\0')
        return;
    std::string folder(logFolder);
    // Either form of the setting leads to the same folder: "logs" and "logs/" both give
    // "logs/usb".
    if (folder.back() != '/')
        folder += '/';
    folder += "usb";
    COsFile::Create(folder.c_str());
    // The serial number comes from the device: it must not steer the path.
    char serial[256] = {};
    if (COsFile::GetSafeFileName(serial, sizeof serial, serialNumber != nullptr ? serialNumber : "") != OS_STS_SUCCESS)
        serial[0] = '\0';
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    // Fills a local structure, so threads that dump at the same time share no static time buffer.
    localtime_r(&now.tv_sec, &local);
    const std::string name = OsUsbHttpFormat("%04d%02d%02d%02d%02d%02d%06d_%s_%s.txt", local.tm_year + 1900,
                                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                             static_cast<int>(now.tv_usec), serial, send ? "send" : "recv");
    // Cuts off ".txt" so that a letter can go before it: when X_send.txt exists, X_senda.txt is
    // tried, then X_sendb.txt and X_sendc.txt.
    const std::string base = folder + "/" + name.substr(0, name.size() - 4);
    std::string path = base + ".txt";
    for (const char* suffix : {"a.txt", "b.txt", "c.txt"}) {
        if (!COsFile::Exists(path.c_str()))
            break;
        path = base + suffix; // the last is used whether or not it exists
    }
    // The length is passed along because the frame is a header plus text without a terminator.
    COsFile::WriteFile(path.c_str(), data, true, false, -1, length);
}
