// The I/O control codes of network scanners: one TCP connection per pipe, every message a 16-byte header and its
// payload. Reads deliver a message in parts when the caller's buffer is smaller; lost connections become offline.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cossocket.h"
#include "os_costhread.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_ping.h"

namespace {

// Larger messages on a secure socket go out in pieces of this size, which stays below the 16384
// bytes of plain data a TLS record can carry.
constexpr size_t kTlsSlice = 16000;
constexpr uint32_t kChunkControl = 4096;

// The payload is a counted buffer that need not end in a zero byte, so it is searched as a
// string_view and not with strstr. Null data contains nothing.
bool Contains(const void* data, uint64_t size, std::string_view what)
{
    if (data == nullptr || size < what.size())
        return false;
    const std::string_view text(static_cast<const char*>(data), size);
    return text.find(what) != std::string_view::npos;
}

// For these codes SocketReadMessage is content with what one socket read brings; the other codes
// wait until the wanted size is complete.
bool IsVariable(EOSUSBIOCTL code)
{
    return code == OS_USBIOCTL_BULKINVARIABLE || code == OS_USBIOCTL_IMAGEFRONTVARIABLE ||
           code == OS_USBIOCTL_IMAGEREARVARIABLE;
}

// A lost connection: the socket layer reports a peer that closed as "process exited".
bool IsLost(EOSSTS status)
{
    // This choice steers the retry loops: a lost status drops the connection and may lead to
    // another attempt, whereas BUSY and CANCEL are final answers. A time-out counts as lost too.
    return status == OS_STS_FAIL || status == OS_STS_TIMEOUT || status == OS_STS_OFFLINE ||
           status == OS_STS_PROCESSEXITED;
}

// An unset count of 0 still means one try, and 3 means three tries. A negative count is passed on
// as it is, and SocketWrite and SocketRead then report success without moving any data.
int32_t Attempts(const OsUsbState& state, EOSUSBPIPE pipe)
{
    const int32_t count = state.pipes.ai32Retry[pipe][0];
    return count == 0 ? 1 : count;
}

bool NetXfer()
{
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetIsNetXfer();
}

uint32_t CfgTimeout(uint32_t tag)
{
    return uint32_t(OsUsbCfgNumber(tag));
}

// The whole message in one buffer: the header, then the data.
EOSSTS Frame(const OsUsbFraming& framing, const void* data, uint64_t size, std::vector<uint8_t>& message)
{
    if (framing.u16Version != OS_USBFRAME_VERSION) {
        OS_LOG_ERROR("usb>>> unsupported version...%d", framing.u16Version);
        return OS_STS_FAIL;
    }
    // The length field has 32 bits: a longer message would announce a wrong length and cut the stream.
    if (size > UINT32_MAX - OS_USBFRAME_HEADER) {
        OS_LOG_ERROR("usb>>> message too large...%llu", static_cast<unsigned long long>(size));
        return OS_STS_FAIL;
    }
    try {
        // The resize can throw when memory runs out; that is turned into a failed status here so
        // that no exception leaves the I/O call.
        message.resize(OS_USBFRAME_HEADER + size);
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usb>>> OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    const std::span<std::byte> bytes = OsWritableBytes(message.data(), OS_USBFRAME_HEADER);
    // The length counts the header as well: a payload of 100 bytes announces 116, sent as 74 00 00
    // 00 in hex. SocketReadHeader reads the fields back at these same offsets, so the two must
    // change together.
    OsWriteLe<uint32_t>(bytes, 0, uint32_t(message.size()));
    OsWriteLe<uint16_t>(bytes, 4, framing.u16Version);
    OsWriteLe<uint16_t>(bytes, 6, uint16_t(OS_USBFRAME_HEADER));
    OsWriteLe<uint32_t>(bytes, 8, framing.u32Reserved);
    // This is the id that the last LOCKIN header brought, stored by SocketReadMessage. Each later
    // message carries it back to the scanner.
    OsWriteLe<uint32_t>(bytes, 12, framing.u32LockId.load());
    // An empty message may come with a null data pointer, which memcpy must not be given even for
    // a size of 0.
    if (size > 0)
        std::memcpy(message.data() + OS_USBFRAME_HEADER, data, size);
    return OS_STS_SUCCESS;
}

void LogReadFailure(EOSUSBPIPE pipe, EOSSTS status, uint32_t timeout)
{
    switch (status) {
    case OS_STS_TIMEOUT:
        OS_LOG_DEVICE("usb>>> eosusbpipe %d timeout...%d %d", pipe, status, timeout);
        break;
    case OS_STS_CANCEL:
        OS_LOG_DEVICE("usb>>> eosusbpipe %d cancelled...%d", pipe, status);
        break;
    case OS_STS_BUSY:
        OS_LOG_DEVICE("usb>>> eosusbpipe %d busy...%d", pipe, status);
        break;
    default:
        OS_LOG_DEVICE("usb>>> eosusbpipe %d failed...%d", pipe, status);
        break;
    }
}

// A transfer's time-out bounds each of its reads, not the whole message: a scanner that keeps sending is no fault,
// one that falls silent for that long is. 0 means none.
uint32_t ReadTimeout(uint32_t timeoutMs)
{
    return timeoutMs != 0 ? timeoutMs : OS_WAIT_FOREVER;
}

} // namespace

// The common entry for network devices: it checks the state, brings back a lost connection and
// then hands the code to the write, read or control path. The order matters, since the connection
// record is reached through info and the pipe is looked up only for a code within the known range.
EOSSTS COsUsbImpl::IoctlSocket(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                               uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange,
                               uint32_t a_u32TimeoutMs)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    if (info == nullptr) {
        OS_LOG_ERROR("usb>>> must call init first...");
        return OS_STS_FAIL;
    }
    if (state.lIsOpen == 0) {
        // The two lock codes pass before the device counts as open; every other code is refused
        // here.
        if (a_eosusbioctl != OS_USBIOCTL_LOCKIN && a_eosusbioctl != OS_USBIOCTL_LOCKOUT) {
            OS_LOG_ERROR("m_lIsOpen isn't open...");
            return OS_STS_FAIL;
        }
        OS_LOG_DEBUG("usb>>> allowing locking IO, even though we don't think we're open...");
    }
    if (a_eosusbioctl < OS_USBIOCTL_BULKIN || a_eosusbioctl > OS_USBIOCTL_CANCELIOBULKOUTINTERRUPT) {
        OS_LOG_ERROR("usb>>> unrecognized a_eosusbioctl...%d", a_eosusbioctl);
        return OS_STS_FAIL;
    }
    const EOSUSBPIPE pipe = OsUsbPipeOfIoctl(a_eosusbioctl, false);
    // CANCELIOINTERRUPT is let through on a lost connection, because opening a new one merely to
    // cancel a wait would serve nothing.
    if (a_eosusbioctl != OS_USBIOCTL_CANCELIOINTERRUPT &&
        OsUsbConnectionOf(info).load() != OS_USBCONNECTION_CONNECTED) {
        OS_LOG_DEBUG("IoctlSocket:: reconnecting...%d %d %d", pipe, OsUsbConnectionOf(info).load(),
                     OsUsbSocketOf(info, pipe) != nullptr ? 1 : 0);
        // The lock exchange opens its own connections: it only marks the record, it never reconnects.
        if (a_blLockExchange)
            OsUsbConnectionOf(info).store(OS_USBCONNECTION_CONNECTED);
        else
            OsUsbSetConnection(OS_USBCONNECTION_CONNECTED, false, false, false);
        // The outcome of the reconnection is read back from the device record, which is where
        // OsUsbSetConnection leaves it. For the lock exchange the record was just set by hand, so
        // this test normally passes.
        if (OsUsbConnectionOf(info).load() != OS_USBCONNECTION_CONNECTED) {
            OS_LOG_ERROR("usb>>> device is offline...");
            return OS_STS_OFFLINE;
        }
    }
    // The helpers write the count through this pointer without testing it, so a caller who passes
    // null gets a local to write to. It is zeroed before the dispatch so that a path which sets no
    // count reports 0.
    uint64_t ignored = 0;
    uint64_t* const returned = a_pu64Returned != nullptr ? a_pu64Returned : &ignored;
    *returned = 0;
    EOSSTS status = OS_STS_FAIL;
    if (OsUsbIoctlIsWrite(a_eosusbioctl))
        status = SocketWrite(a_eosusbioctl, pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned,
                             a_blLockExchange, a_u32TimeoutMs);
    else if (OsUsbIoctlIsRead(a_eosusbioctl))
        status = SocketRead(a_eosusbioctl, pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned,
                            a_blLockExchange, a_u32TimeoutMs);
    else
        status = SocketControl(a_eosusbioctl, pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned,
                               a_u32TimeoutMs);
    OS_LOG_PROGRESS("USBSTS: %d", status);
    return status;
}

EOSSTS COsUsbImpl::SocketControl(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand,
                                 uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned,
                                 uint32_t a_u32TimeoutMs)
{
    OsUsbInfo* const info = Info();
    const int32_t code = a_eosusbioctl;
    if (code == OS_USBIOCTL_CONTROL) {
        OS_LOG_ERROR("usb>>> control not supported for sockets...");
        return OS_STS_FAIL;
    }
    if (code == OS_USBIOCTL_INTERRUPT)
        return HandInterrupt(a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_u32TimeoutMs);
    // The range tests here and below depend on the order of the EOSUSBIOCTL values. A new code
    // placed inside one of these runs would silently be handled by that run's branch.
    if ((code >= OS_USBIOCTL_CANCELIOBULKIN && code <= OS_USBIOCTL_CANCELIOINTERRUPT) ||
        (code >= OS_USBIOCTL_CANCELIOLOCKIN && code <= OS_USBIOCTL_CANCELIOMGROUT)) {
        Log(OS_USBSTYLE_ARGS, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr, a_u32TimeoutMs);
        // The pipe may have no socket. That is still a success, since nothing can be waiting on
        // it.
        OsUsbSocketUse use(m_pstate, a_eosusbpipe);
        // The socket layer ends the waiting read as a lost connection.
        if (use.Socket() != nullptr)
            use.Socket()->CancelSelect();
        else
            OS_LOG_DEBUG("we have no socket...");
        return OS_STS_SUCCESS;
    }
    if (code >= OS_USBIOCTL_TIMEOUTBULKIN && code <= OS_USBIOCTL_TIMEOUTINTERRUPT)
        return SocketSetTimeout(a_eosusbioctl, a_eosusbpipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data,
                                a_pu64Returned);
    // Nothing is sent for a reset: the request is logged and answered with success.
    if (code == OS_USBIOCTL_RESETALL) {
        Log(OS_USBSTYLE_ARGS, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr, a_u32TimeoutMs);
        return OS_STS_SUCCESS;
    }
    if (code >= OS_USBIOCTL_RETRYBULKIN && code <= OS_USBIOCTL_RETRYINTERRUPT)
        return SocketSetRetry(a_eosusbpipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_pu64Returned);
    if (code >= OS_USBIOCTL_GETCHUNKSIZEBULKIN && code <= OS_USBIOCTL_GETCHUNKSIZEINTERRUPT)
        return SocketChunkSize(a_eosusbioctl, a_pvData, a_u64Data, a_pu64Returned);
    if (code == OS_USBIOCTL_SCANBEGIN) {
        CalculateMaxChunkSize(info->osusbfind.eosusbwire, false);
        *a_pu64Returned = sizeof(uint64_t);
        return OS_STS_SUCCESS;
    }
    if (code == OS_USBIOCTL_DEVICEINFO)
        return GetDeviceInfo(static_cast<char*>(a_pvData), a_u64Data, a_pu64Returned);
    if (code == OS_USBIOCTL_SETMINIMUMDATAXFER)
        return SetMinimumDataXfer(a_pvData, a_u64Data, a_pu64Returned);
    OS_LOG_ERROR("usb>>> unrecognized a_eosusbioctl...%d", code);
    return OS_STS_FAIL;
}

EOSSTS COsUsbImpl::SocketSetTimeout(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand,
                                    uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned)
{
    // Without a value the pipe goes back to its configured time-out.
    uint32_t configured = 0;
    // With a value from the caller, configured stays 0 and PipeSetTimeout works from the command.
    // Without one, bulk-out falls back to the write time-out, control and interrupt to the
    // lock-read time-out, and the remaining pipes to the bulk-in time-out.
    if (a_pvCommand == nullptr) {
        const int32_t code = a_eosusbioctl;
        if (code == OS_USBIOCTL_TIMEOUTBULKOUT)
            configured = CfgTimeout(OS_CFG_TAG_FORCENETTIMEOUTBULKOUTWRITE);
        else if (code == OS_USBIOCTL_TIMEOUTCONTROL || code == OS_USBIOCTL_TIMEOUTINTERRUPT)
            configured = CfgTimeout(OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD);
        else
            configured = CfgTimeout(OS_CFG_TAG_FORCENETTIMEOUTBULKINREAD);
    }
    return PipeSetTimeout(a_eosusbpipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_pu64Returned, configured);
}

EOSSTS COsUsbImpl::SocketSetRetry(EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                                  uint64_t a_u64Data, uint64_t* a_pu64Returned)
{
    const EOSSTS status = PipeSetRetry(a_eosusbpipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_pu64Returned);
    if (status != OS_STS_SUCCESS)
        return status;
    // On the network the retry time is also the lock connection's time-out; a cleared setting gives the pipe the
    // configured lock-read time-out.
    OsUsbState& state = *m_pstate;
    // The two branches change different slots: a given setting alters the control pipe's time-out
    // whichever pipe was named, a cleared one alters the named pipe's own. With ai32Retry[pipe] at
    // {3, 2000}, Attempts gives 3 tries and the control slot takes 2000.
    if (a_pvCommand != nullptr)
        state.pipes.au32Timeout[OS_USBPIPE_CONTROL] = uint32_t(state.pipes.ai32Retry[a_eosusbpipe][1]);
    else
        state.pipes.au32Timeout[a_eosusbpipe] = CfgTimeout(OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::SocketChunkSize(EOSUSBIOCTL a_eosusbioctl, void* a_pvData, uint64_t a_u64Data,
                                   uint64_t* a_pu64Returned)
{
    // A network scanner has no USB packets: the packet query gets 0.
    return PipeChunkSize(a_eosusbioctl, a_pvData, a_u64Data, a_pu64Returned, 0, kChunkControl);
}

EOSSTS COsUsbImpl::SocketReconnect()
{
    // A reconnection retakes the device lock; a lock this connection already held gets no second reference.
    const uint32_t before = IsDeviceLocked();
    const EOSSTS status = OpenSocketAndDeviceLock(nullptr, true, false);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> OpenSocketAndDeviceLock failed...");
        return status;
    }
    // If the count was 1 and the open made it 2, one reference is given back. If it was 0 and is
    // now 1, that reference is the lock itself and stays.
    if (before > 0 && IsDeviceLocked() > before)
        DeviceUnlock(false, false);
    return OS_STS_SUCCESS;
}

// Prepares one try of a read or write. For the lock exchange it reports success even when the pipe
// has no socket, which is why both attempt methods test the socket again afterwards.
EOSSTS COsUsbImpl::SocketAttempt(EOSUSBPIPE a_eosusbpipe, int32_t a_i32Attempt, int32_t a_i32Attempts,
                                 bool a_blLockExchange)
{
    if (a_i32Attempts > 1)
        OS_LOG_DEBUG("usb>>> attempt %d of %d", a_i32Attempt, a_i32Attempts);
    // The lock exchange makes its own connections; everything else reconnects a pipe that lost its socket.
    if (OsUsbSocketOf(Info(), a_eosusbpipe) == nullptr && !a_blLockExchange)
        return SocketReconnect();
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::SocketWriteMessage(EOSUSBPIPE a_eosusbpipe, std::span<const uint8_t> a_message,
                                      uint64_t& a_u64Written, uint32_t a_u32TimeoutMs)
{
    a_u64Written = 0;
    OsUsbSocketUse use(m_pstate, a_eosusbpipe);
    COsSocket* const socket = use.Socket();
    if (socket == nullptr)
        return OS_STS_OFFLINE;
    // On a secure socket a frame of 40000 bytes goes out as 16000, 16000 and 8000. A plain socket
    // is offered the whole frame at once.
    const size_t slice = socket->IsSecure() != 0 && a_message.size() >= kTlsSlice ? kTlsSlice : a_message.size();
    bool repeated = false;
    // The whole frame or a failure: a cut frame would desynchronise the scanner.
    while (a_u64Written < a_message.size()) {
        const size_t piece = std::min<size_t>(slice, a_message.size() - a_u64Written);
        unsigned long written = 0;
        const EOSSTS status =
            socket->Write(a_message.data() + a_u64Written, static_cast<unsigned long>(piece), &written, a_u32TimeoutMs);
        // Counted before the status is looked at, so a repeat after a failure goes on behind the
        // bytes already accepted and sends none of them twice.
        a_u64Written += written;
        if (status == OS_STS_SUCCESS)
            continue;
        // One repeat is allowed for the whole message, not for each piece: a second OFFLINE is
        // returned to the caller.
        if (status == OS_STS_OFFLINE && !repeated) {
            repeated = true;
            OS_LOG_DEBUG("usbpnp>>> retry (we may be recovering from a lock timeout)...");
            continue;
        }
        return status;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::SocketWrite(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand,
                               uint64_t a_u64Command, const void* a_pvData, uint64_t a_u64Data,
                               uint64_t* a_pu64Returned, bool a_blLockExchange, uint32_t a_u32TimeoutMs)
{
    OsUsbState& state = *m_pstate;
    OsUsbFraming& framing = state.framing;
    // Both flags describe the latest write only. SocketReadAttempt uses them to tell why a
    // connection broke, so a leftover from an earlier lock or unlock would make it misread an
    // ordinary loss.
    OsUsbLockSent(framing).store(false);
    OsUsbUnlockSent(framing).store(false);
    const OsUsbSocketCall call{Info(),       a_eosusbioctl,    a_eosusbpipe,  a_pvCommand,
                               a_u64Command, a_blLockExchange, a_u32TimeoutMs};
    // Answered before any socket is looked at, so a simulated device never causes a reconnection
    // from here.
    if (state.kept.blSimulation) {
        Log(OS_USBSTYLE_ARGSDATA, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr,
            a_u32TimeoutMs);
        return DeviceIoSimulation(a_eosusbioctl, a_eosusbpipe, 0, a_pvCommand, a_u64Command,
                                  const_cast<void*>(a_pvData), a_u64Data, a_pu64Returned);
    }
    // Lock and unlock requests have no codes of their own: both travel as LOCKOUT data and are
    // recognised by the tag in the payload.
    const bool isLock = a_eosusbioctl == OS_USBIOCTL_LOCKOUT && Contains(a_pvData, a_u64Data, "<resourcelock>");
    const bool isUnlock = a_eosusbioctl == OS_USBIOCTL_LOCKOUT && Contains(a_pvData, a_u64Data, "<resourceunlock>");
    // An unlock without a connection is done already. Going on would reconnect first, and a
    // reconnection takes the device lock again just to give it up.
    if (isUnlock && OsUsbSocketOf(call.info, OS_USBPIPE_LOCKOUT) == nullptr) {
        Log(OS_USBSTYLE_ARGSDATA, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr,
            a_u32TimeoutMs);
        OS_LOG_PROGRESS("USBXFR: 0 (already disconnected)");
        return OS_STS_SUCCESS;
    }
    // A pipe that lost its socket is connected again before anything is sent; a failure is the call's answer.
    if (!a_blLockExchange && OsUsbSocketOf(call.info, a_eosusbpipe) == nullptr) {
        const EOSSTS reconnected = SocketReconnect();
        if (reconnected != OS_STS_SUCCESS)
            return reconnected;
    }
    std::vector<uint8_t> message;
    // Built after the reconnection above, because the header copies the current lock id and a
    // retaken lock may have brought a new one.
    if (const EOSSTS framed = Frame(framing, a_pvData, a_u64Data, message); framed != OS_STS_SUCCESS)
        return framed;
    const int32_t attempts = Attempts(state, a_eosusbpipe);
    if (attempts < 0)
        return OS_STS_SUCCESS;
    uint64_t written = 0;
    OsUsbAttemptsEnd end = OsUsbAttemptsEnd::Exhausted;
    const EOSSTS status = SocketWriteAttempts(call, message, attempts, isLock, written, end);
    if (end == OsUsbAttemptsEnd::Aborted)
        return status;
    // Done alone does not mean success: a status that is not a lost connection, such as a cancel,
    // also ends the attempts that way and goes on to the failure log below. The caller's count
    // leaves out the header, so 116 bytes written are reported as 100.
    if (end == OsUsbAttemptsEnd::Done && status == OS_STS_SUCCESS) {
        // Set only once the whole message is out, so a request that failed on the way is not taken
        // for a sent one by the next read.
        OsUsbLockSent(framing).store(isLock);
        OsUsbUnlockSent(framing).store(isUnlock);
        *a_pu64Returned = written >= OS_USBFRAME_HEADER ? written - OS_USBFRAME_HEADER : 0;
        OS_LOG_PROGRESS("USBXFR: %d", int(*a_pu64Returned));
        return status;
    }
    OS_LOG_DEVICE("usb>>> Socket write failed...%d", status);
    return status;
}

EOSSTS COsUsbImpl::SocketWriteAttempts(const OsUsbSocketCall& a_call, std::span<const uint8_t> a_message,
                                       int32_t a_i32Attempts, bool a_blIsLock, uint64_t& a_u64Written,
                                       OsUsbAttemptsEnd& a_end)
{
    // Writes are bounded by the pipe's stored time-out; the call's own value only appears in the
    // log. SocketRead differs and prefers the call's value.
    const uint32_t timeout = m_pstate->pipes.au32Timeout[a_call.pipe];
    EOSSTS status = OS_STS_FAIL;
    a_end = OsUsbAttemptsEnd::Exhausted;
    for (int32_t attempt = 1; attempt <= a_i32Attempts; ++attempt) {
        // A try after a loss starts over: the sockets were freed, so this reconnects, and
        // SocketWriteMessage sends the frame from its first byte, because the new connection knows
        // nothing of the part sent before.
        status = SocketAttempt(a_call.pipe, attempt, a_i32Attempts, a_call.lockExchange);
        Log(OS_USBSTYLE_ARGSDATA, a_call.code, a_call.command, a_call.commandSize, a_message.data(), a_message.size(),
            nullptr, a_call.timeoutMs);
        if (status == OS_STS_SUCCESS) {
            if (OsUsbSocketOf(a_call.info, a_call.pipe) == nullptr) {
                OS_LOG_ERROR("apossocket[%d] is null...", a_call.pipe);
                a_end = OsUsbAttemptsEnd::Aborted;
                return OS_STS_FAIL;
            }
            status = SocketWriteMessage(a_call.pipe, a_message, a_u64Written, timeout);
        }
        // Success leaves here, and so does a failure that another connection would not cure. Only
        // a lost connection goes on to the clean-up and perhaps a further try.
        if (!IsLost(status)) {
            a_end = OsUsbAttemptsEnd::Done;
            return status;
        }
        status = SocketWriteLost(a_call, a_blIsLock, status);
        // The lock exchange gets a single try: its sockets have just been freed and SocketAttempt
        // does not open new ones for it.
        if (a_call.lockExchange)
            break;
    }
    return status;
}

// Clears up after a lost write and picks the status to report. A lock request that ended OFFLINE
// becomes BUSY; everything else, including a time-out, becomes OFFLINE.
EOSSTS COsUsbImpl::SocketWriteLost(const OsUsbSocketCall& a_call, bool a_blIsLock, EOSSTS a_eosstsStatus)
{
    FreeSockets();
    // A break right after a lock request means another owner.
    if (a_blIsLock && a_eosstsStatus == OS_STS_OFFLINE)
        return OS_STS_BUSY;
    // The exchange's own failures are the lock's to handle; it holds the locks a change would take.
    if (!a_call.lockExchange)
        OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, true, a_call.code == OS_USBIOCTL_LOCKOUT, false);
    return OS_STS_OFFLINE;
}

// Fills the buffer over as many socket reads as it takes, or stops after the first one when
// a_blFirstOnly is set. The count in a_u64Got also holds after a failure, when it tells how much
// had arrived.
EOSSTS COsUsbImpl::SocketReadExactly(EOSUSBPIPE a_eosusbpipe, std::span<uint8_t> a_buffer, uint64_t& a_u64Got,
                                     uint32_t a_u32TimeoutMs, bool a_blQuiet, bool a_blFirstOnly)
{
    a_u64Got = 0;
    OsUsbSocketUse use(m_pstate, a_eosusbpipe);
    COsSocket* const socket = use.Socket();
    if (socket == nullptr)
        return OS_STS_OFFLINE;
    // No time-out waits for ever, but in the socket's wait, which a cancel or a close can end; a bare receive
    // could not be ended.
    const uint32_t timeout = ReadTimeout(a_u32TimeoutMs);
    while (a_u64Got < a_buffer.size()) {
        unsigned long got = 0;
        const EOSSTS status =
            socket->ReadRaw(a_buffer.data() + a_u64Got, static_cast<unsigned long>(a_buffer.size() - a_u64Got), &got,
                            timeout, 0, a_blQuiet);
        a_u64Got += got;
        if (NetXfer())
            OS_LOG_DEBUG("usb>>> dat sz=%d got=%d tot=%d net=%d", int(a_buffer.size()), int(got), int(a_u64Got), 1);
        // A peer that closed is reported as OFFLINE, the same answer a pipe without a socket
        // gives.
        if (status != OS_STS_SUCCESS)
            return status == OS_STS_PROCESSEXITED ? OS_STS_OFFLINE : status;
        // A successful read of no bytes also means that the peer has closed; without this exit the
        // loop would spin for ever.
        if (got == 0)
            return OS_STS_OFFLINE;
        if (a_blFirstOnly)
            break;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::SocketReadHeader(EOSUSBPIPE a_eosusbpipe, OsUsbFrameHeader& a_header, uint32_t a_u32TimeoutMs,
                                    bool a_blQuiet)
{
    uint8_t raw[OS_USBFRAME_HEADER] = {};
    uint64_t got = 0;
    // Takes whatever the first read brings. If that is 10 bytes, the second call fills the
    // remaining 6 behind them, so a header split by the network is put together again.
    EOSSTS status = SocketReadExactly(a_eosusbpipe, raw, got, a_u32TimeoutMs, a_blQuiet, true);
    if (status == OS_STS_SUCCESS && got < sizeof raw) {
        OS_LOG_DEBUG("usb>>> got partial header %d, reading to...%d", int(got), int(sizeof raw));
        uint64_t more = 0;
        status = SocketReadExactly(a_eosusbpipe, std::span<uint8_t>(raw).subspan(got), more, a_u32TimeoutMs, a_blQuiet,
                                   false);
        got += more;
    }
    if (NetXfer())
        OS_LOG_DEBUG("usb>>> hdr sz=%d got=%d tot=%d net=%d", int(OS_USBFRAME_HEADER), int(got), int(got), 1);
    if (status != OS_STS_SUCCESS)
        return status;
    const std::span<const std::byte> bytes = OsBytes(raw, sizeof raw);
    OsReadLe(bytes, 0, a_header.u32Total);
    OsReadLe(bytes, 4, a_header.u16Version);
    OsReadLe(bytes, 6, a_header.u16HeaderLength);
    OsReadLe(bytes, 8, a_header.u32Reserved);
    OsReadLe(bytes, 12, a_header.u32LockId);
    // A length that cannot be true means the stream is out of step: the connection is lost.
    if (a_header.u16HeaderLength < OS_USBFRAME_HEADER || a_header.u16HeaderLength > a_header.u32Total) {
        OS_LOG_ERROR("usb>>> bad header...%u %u", a_header.u32Total, unsigned(a_header.u16HeaderLength));
        return OS_STS_OFFLINE;
    }
    // Header words beyond ours are skipped, not delivered as payload.
    uint8_t extra[64];
    // The skipped bytes go through a small buffer in pieces: a header length of 200 leaves 184
    // bytes to drop, read as 64, 64 and 56. Left in the stream, they would be taken for the start
    // of the payload.
    uint32_t skip = a_header.u16HeaderLength - OS_USBFRAME_HEADER;
    while (skip > 0) {
        const uint32_t piece = std::min<uint32_t>(skip, sizeof extra);
        const EOSSTS more =
            SocketReadExactly(a_eosusbpipe, std::span<uint8_t>(extra, piece), got, a_u32TimeoutMs, a_blQuiet, false);
        if (more != OS_STS_SUCCESS)
            return more;
        skip -= piece;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::SocketReadMessage(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, std::span<uint8_t> a_data,
                                     uint64_t& a_u64Delivered, uint32_t a_u32TimeoutMs, bool a_blQuiet)
{
    OsUsbFraming& framing = m_pstate->framing;
    a_u64Delivered = 0;
    uint32_t available = 0;
    // With part of a message still due, the next bytes in the stream are payload. Reading a header
    // here would misinterpret them, so the stored remainder is used instead.
    if (OsUsbPending(framing, a_eosusbpipe).load()) {
        available = OsUsbRemaining(framing, a_eosusbpipe).load();
        if (NetXfer())
            OS_LOG_DEBUG("usb>>> ovr sz=%d got=%d tot=%d net=%d", int(a_data.size()), 0, int(available), 1);
        if (a_data.size() > available)
            OS_LOG_DEBUG("usb>>> size error, request greater than available...%d >= %d", int(a_data.size()),
                         int(available));
    } else {
        if (NetXfer()) {
            if (COsLog* const log = g_poslog)
                log->SetNetXfer(false);
        }
        if (framing.u16Version != OS_USBFRAME_VERSION) {
            OS_LOG_ERROR("usb>>> unsupported version...%d", framing.u16Version);
            return OS_STS_FAIL;
        }
        OsUsbFrameHeader header{};
        const EOSSTS status = SocketReadHeader(a_eosusbpipe, header, a_u32TimeoutMs, a_blQuiet);
        // Any failed header read on the lock pipe becomes BUSY, which IsLost does not count as a
        // loss, so SocketRead makes no further try for it.
        if (status != OS_STS_SUCCESS)
            return a_eosusbpipe == OS_USBPIPE_LOCKIN ? OS_STS_BUSY : status;
        // Kept for the headers of later messages, which Frame fills from this field.
        if (a_eosusbioctl == OS_USBIOCTL_LOCKIN)
            framing.u32LockId = header.u32LockId;
        available = header.u32Total - header.u16HeaderLength;
        if (a_data.size() < available)
            OS_LOG_DEBUG("usb>>> overflow detected, snapping to the caller's value (the smaller one)...data=%d "
                         "caller=%d skip=%d net=%d hdr=%d",
                         int(available), int(a_data.size()), int(available - a_data.size()), 1,
                         int(header.u16HeaderLength));
    }
    // A payload of 1000 bytes read with a buffer of 400 arrives as 400, 400 and 200, leaving 600,
    // 200 and then 0. With an empty buffer nothing is read and the whole payload stays due.
    const size_t wanted = std::min<size_t>(a_data.size(), available);
    // An empty payload is delivered without a read: a read of nothing would count as a closed peer.
    uint64_t got = 0;
    EOSSTS status = OS_STS_SUCCESS;
    if (wanted > 0)
        status = SocketReadExactly(a_eosusbpipe, a_data.first(wanted), got, a_u32TimeoutMs, a_blQuiet,
                                   IsVariable(a_eosusbioctl));
    a_u64Delivered = got;
    // Whatever was not delivered stays for the next read of the pipe, also after a short variable read.
    const uint32_t left = available - uint32_t(got);
    // After a failed read the position in the stream is unknown, so no remainder is kept and the
    // next read of the pipe starts with a header.
    const bool pending = left > 0 && status == OS_STS_SUCCESS;
    OsUsbRemaining(framing, a_eosusbpipe).store(pending ? left : 0);
    OsUsbPending(framing, a_eosusbpipe).store(pending);
    return status;
}

EOSSTS COsUsbImpl::SocketRead(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand,
                              uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned,
                              bool a_blLockExchange, uint32_t a_u32TimeoutMs)
{
    OsUsbState& state = *m_pstate;
    OsUsbFraming& framing = state.framing;
    // The call's time-out wins and 0 falls back to the pipe's. If that is 0 as well, ReadTimeout
    // turns it into a wait without end.
    const uint32_t timeout = a_u32TimeoutMs != 0 ? a_u32TimeoutMs : state.pipes.au32Timeout[a_eosusbpipe].load();
    Log(OS_USBSTYLE_ARGS, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr, timeout);
    if (state.kept.blSimulation)
        return DeviceIoSimulation(a_eosusbioctl, a_eosusbpipe, 0, a_pvCommand, a_u64Command, a_pvData, a_u64Data,
                                  a_pu64Returned);
    OsUsbInfo* const info = state.posusbinfo.load();
    // After an unlock the connection may be gone, and no reply can come. The read succeeds with 0
    // bytes and uses up the flag, so that a later LOCKIN is treated as an ordinary read.
    if (a_eosusbioctl == OS_USBIOCTL_LOCKIN && OsUsbSocketOf(info, OS_USBPIPE_LOCKIN) == nullptr &&
        OsUsbUnlockSent(framing).load()) {
        OsUsbUnlockSent(framing).store(false);
        Log(OS_USBSTYLE_ARGSDATA, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, 0, nullptr, timeout);
        OS_LOG_PROGRESS("USBXFR: 0 (already disconnected)");
        return OS_STS_SUCCESS;
    }
    const int32_t attempts = Attempts(state, a_eosusbpipe);
    if (attempts < 0) {
        OS_LOG_PROGRESS("USBXFR: %d", 0);
        return OS_STS_SUCCESS;
    }
    const OsUsbSocketCall call{info, a_eosusbioctl, a_eosusbpipe, a_pvCommand, a_u64Command, a_blLockExchange, timeout};
    // A null pointer makes an empty span whatever size was given, so nothing is ever written
    // through it.
    const std::span<uint8_t> data(static_cast<uint8_t*>(a_pvData), a_pvData != nullptr ? a_u64Data : 0);
    EOSSTS status = OS_STS_FAIL;
    for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
        OsUsbAttemptsEnd end = OsUsbAttemptsEnd::Done;
        status = SocketReadAttempt(call, attempt, attempts, data, *a_pu64Returned, end);
        if (end == OsUsbAttemptsEnd::Aborted)
            return status;
        // Success, BUSY and CANCEL end the loop with their status unchanged.
        if (!IsLost(status))
            break;
        // Needs the original status, since it treats OFFLINE and a time-out differently for
        // LOCKIN; only afterwards are all losses reported as OFFLINE.
        SocketReadLost(call, status);
        status = OS_STS_OFFLINE;
        if (a_blLockExchange)
            break;
    }
    if (status == OS_STS_SUCCESS) {
        OS_LOG_PROGRESS("USBXFR: %d", int(*a_pu64Returned));
        Log(OS_USBSTYLE_RESULT, a_eosusbioctl, nullptr, 0, a_pvData, *a_pu64Returned, a_pu64Returned, timeout);
    } else {
        LogReadFailure(a_eosusbpipe, status, timeout);
    }
    return status;
}

EOSSTS COsUsbImpl::SocketReadAttempt(const OsUsbSocketCall& a_call, int32_t a_i32Attempt, int32_t a_i32Attempts,
                                     std::span<uint8_t> a_data, uint64_t& a_u64Returned, OsUsbAttemptsEnd& a_end)
{
    OsUsbFraming& framing = m_pstate->framing;
    a_end = OsUsbAttemptsEnd::Done;
    EOSSTS status = SocketAttempt(a_call.pipe, a_i32Attempt, a_i32Attempts, a_call.lockExchange);
    if (status == OS_STS_SUCCESS && OsUsbSocketOf(a_call.info, a_call.pipe) == nullptr) {
        OS_LOG_ERROR("apossocket[%d] is null...", a_call.pipe);
        a_end = OsUsbAttemptsEnd::Aborted;
        return OS_STS_FAIL;
    }
    if (status == OS_STS_SUCCESS) {
        // Once an unlock has been sent, a closed connection is the expected end, so the socket
        // read is asked to be quiet about it.
        const bool quiet = a_call.code == OS_USBIOCTL_LOCKIN && OsUsbUnlockSent(framing).load();
        uint64_t delivered = 0;
        status = SocketReadMessage(a_call.code, a_call.pipe, a_data, delivered, a_call.timeoutMs, quiet);
        // Stored for a failed read too, so the caller's count covers the part that arrived before
        // the failure.
        a_u64Returned = delivered;
    }
    if (status == OS_STS_SUCCESS || a_call.code != OS_USBIOCTL_LOCKIN)
        return status;
    // The scanner closes after an unlock; a break right after a lock request means another owner.
    if (OsUsbUnlockSent(framing).load()) {
        FreeSockets();
        return OS_STS_SUCCESS;
    }
    if (OsUsbLockSent(framing).load()) {
        FreeSockets();
        return OS_STS_BUSY;
    }
    return status;
}

void COsUsbImpl::SocketReadLost(const OsUsbSocketCall& a_call, EOSSTS a_eosstsStatus)
{
    // The connection is lost: this pipe's part-read message is gone; the close clears the other pipes'.
    OsUsbPending(m_pstate->framing, a_call.pipe).store(false);
    // The lock exchange deals with its own failures, so the connection state is left as it is.
    if (a_call.lockExchange)
        return;
    // A LOCKIN whose header could not be read does not come this way, as it was answered with
    // BUSY. What arrives here is a failed reconnection or a loss within the payload.
    if (a_call.code != OS_USBIOCTL_LOCKIN) {
        OS_LOG_DEBUG("usbpnp>>> looks like we've lost the connection...");
        OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, false, false, false);
    } else {
        OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, true, a_eosstsStatus == OS_STS_OFFLINE, false);
    }
}
