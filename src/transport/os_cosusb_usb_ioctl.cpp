// The I/O control codes of a USB scanner: reads, writes, control transfers, cancels and the pipe settings.
#include <chrono>
#include <cstring>
#include <thread>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_cossync.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_ping.h"

namespace {

// The count includes the first try, so a write that keeps timing out is repeated at most twice.
constexpr int kWriteAttempts = 3;
constexpr uint32_t kDefaultTimeout = 120000;
// Upper limit for UsbCancelInterrupt's wait on the interrupt pipe's event; when it runs out, the
// cancel still returns success.
constexpr uint32_t kInterruptCancelWaitMs = 5000;
constexpr uint64_t kScanBeginCount = 8;
// ResetSequence waits this long after each of its four steps, and once more at the start if asked,
// so a full run sleeps 400 or 500 ms in total.
constexpr int kResetPauseMs = 100;
// One byte each for request type and request, then two each for value, index and length: 1 + 1 + 2
// + 2 + 2 = 8. UsbControl refuses a shorter command, which is what lets ReadSetupPacket use a span
// of this fixed size.
constexpr size_t kSetupPacket = 8;

// The cancel of the bulk-out-interrupt pipe is not one of them: it is refused on every wire.
bool IsCancelCode(int32_t code)
{
    // Both ranges depend on the order of the enumerators: a code inserted between the bounds is
    // treated as a cancel without further change here. The interrupt cancel has its own test in
    // Ioctl, because it may also have to wait for the interrupt thread.
    return (code >= OS_USBIOCTL_CANCELIOBULKIN && code <= OS_USBIOCTL_CANCELIOIMAGEREAR) ||
           (code >= OS_USBIOCTL_CANCELIOLOCKIN && code <= OS_USBIOCTL_CANCELIOMGROUT);
}

// Only the wording depends on the code; UsbRead returns the status itself unchanged.
void LogReadFailure(int32_t code, EOSSTS status)
{
    switch (code) {
    case OS_USBIOCTL_IMAGEFRONT:
    case OS_USBIOCTL_IMAGEFRONTVARIABLE:
        OS_LOG_ERROR("usb>>> bulk read (imagefront) failed: %d", status);
        break;
    case OS_USBIOCTL_IMAGEREAR:
    case OS_USBIOCTL_IMAGEREARVARIABLE:
        OS_LOG_ERROR("usb>>> bulk read (imagerear) failed: %d", status);
        break;
    case OS_USBIOCTL_LOCKIN:
        OS_LOG_ERROR("usb>>> lock read failed: %d", status);
        break;
    case OS_USBIOCTL_MGRIN:
        OS_LOG_ERROR("usb>>> mgr read failed: %d", status);
        break;
    default:
        OS_LOG_ERROR("usb>>> bulk read failed: %d", status);
        break;
    }
}

// The counterpart for UsbWrite, called once after the last attempt, so a time-out that a later
// attempt recovers from leaves no error line from here.
void LogWriteFailure(int32_t code, EOSSTS status)
{
    switch (code) {
    case OS_USBIOCTL_LOCKOUT:
        OS_LOG_ERROR("usb>>> lock write failed: %d", status);
        break;
    case OS_USBIOCTL_MGROUT:
        OS_LOG_ERROR("usb>>> mgr write failed: %d", status);
        break;
    default:
        OS_LOG_ERROR("usb>>> bulk write failed: %d", status);
        break;
    }
}

void PauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Lets the configuration override the caller's time-out, with zero meaning that nothing is
// configured. With a setting of 5000 and a given value of 30000 the result is 5000; with a setting
// of 0 it is 30000.
uint32_t ForcedTimeout(uint32_t tag, uint32_t given)
{
    const int64_t forced = OsUsbCfgNumber(tag);
    return forced != 0 ? uint32_t(forced) : given;
}

// One call of a code that changes or reads a setting of the connection.
struct IoctlCall
{
    EOSUSBIOCTL code;
    EOSUSBPIPE pipe;
    void* command;
    uint64_t commandLength;
    void* data;
    uint64_t dataLength;
    // Never null here, because Ioctl puts a local variable in place of a missing pointer; the
    // handlers may write through it without a check.
    uint64_t* returned;
    uint32_t timeout;
};

// The codes that set or read the connection's settings rather than move data.
EOSSTS IoctlSetting(COsUsbImpl& a_impl, const IoctlCall& a_call)
{
    // The code ranges below are tested by enumerator order, so codes of one group have to stay
    // contiguous in the enumeration.
    const int32_t code = a_call.code;
    if (code >= OS_USBIOCTL_TIMEOUTBULKIN && code <= OS_USBIOCTL_TIMEOUTINTERRUPT)
        return a_impl.PipeSetTimeout(a_call.pipe, a_call.command, a_call.commandLength, a_call.data, a_call.dataLength,
                                     a_call.returned, kDefaultTimeout);
    if (code == OS_USBIOCTL_RESETALL) {
        a_impl.Log(OS_USBSTYLE_ARGS, a_call.code, a_call.command, a_call.commandLength, a_call.data, a_call.dataLength,
                   nullptr, a_call.timeout);
        return a_impl.UsbResetPipes(a_call.command, a_call.commandLength);
    }
    // USB transfers do not use the retry setting: it is kept for callers only.
    if (code >= OS_USBIOCTL_RETRYBULKIN && code <= OS_USBIOCTL_RETRYINTERRUPT)
        return a_impl.PipeSetRetry(a_call.pipe, a_call.command, a_call.commandLength, a_call.data, a_call.dataLength,
                                   a_call.returned);
    if (code >= OS_USBIOCTL_GETCHUNKSIZEBULKIN && code <= OS_USBIOCTL_GETCHUNKSIZEINTERRUPT)
        return a_impl.UsbChunkSize(a_call.code, a_call.data, a_call.dataLength, a_call.returned);
    if (code == OS_USBIOCTL_SCANBEGIN) {
        // Works out the chunk size again from the wire, with the same call OpenAndDeviceLock makes
        // once the device is open.
        a_impl.CalculateMaxChunkSize(a_impl.Info()->osusbfind.eosusbwire, false);
        *a_call.returned = kScanBeginCount;
        return OS_STS_SUCCESS;
    }
    if (code == OS_USBIOCTL_DEVICEINFO)
        return a_impl.GetDeviceInfo(static_cast<char*>(a_call.data), a_call.dataLength, a_call.returned);
    if (code == OS_USBIOCTL_SETMINIMUMDATAXFER)
        return a_impl.SetMinimumDataXfer(a_call.data, a_call.dataLength, a_call.returned);
    // Reached by a code that passed Ioctl's range check but that no handler claimed, so a newly
    // added code fails here until it gets a branch.
    OS_LOG_ERROR("usb>>> Unrecognized a_eosusbioctl...%d", code);
    return OS_STS_FAIL;
}

// The setup packet of a control transfer, as the USB standard lays it out.
struct SetupPacket
{
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// The caller must pass at least kSetupPacket readable bytes. Fields are read byte by byte as
// little-endian, so neither the buffer's alignment nor the host's byte order matters. The bytes 80
// 06 00 01 00 00 12 00 give request type 0x80, request 6, value 0x0100, index 0 and length 18.
SetupPacket ReadSetupPacket(const void* a_pvCommand)
{
    const auto bytes = std::span<const std::byte>(static_cast<const std::byte*>(a_pvCommand), kSetupPacket);
    SetupPacket setup;
    OsReadLe(bytes, 0, setup.requestType);
    OsReadLe(bytes, 1, setup.request);
    OsReadLe(bytes, 2, setup.value);
    OsReadLe(bytes, 4, setup.index);
    OsReadLe(bytes, 6, setup.length);
    return setup;
}

// A control request run synchronously through openusb; the count is what the request moved.
EOSSTS OpenusbControl(COsUsbImpl& a_impl, COpenUsb& a_openusb, const SetupPacket& a_setup, void* a_pvData,
                      uint32_t a_u32TimeoutMs, uint64_t& a_u64Count)
{
    // The request and its handle live in the connection state and not on the stack: the handle
    // occupies the control slot of the same array from which UsbCancel picks the request to abort.
    OsUsbState& state = *a_impl.State();
    openusb_ctrl_request& ctrl = state.usb.openusb.openusbctrl;
    openusb_request_handle& handle = state.usb.openusb.aopenusbrequest[OS_USBPIPE_CONTROL];
    // Both structures are emptied before each use, so that no status or count of the previous
    // control request can be taken for this one's.
    ctrl = openusb_ctrl_request{};
    ctrl.setup = {a_setup.requestType, a_setup.request, a_setup.value, a_setup.index};
    ctrl.payload = static_cast<uint8_t*>(a_pvData);
    // The length comes from the setup packet, not from the caller's data length, so the buffer has
    // to hold at least that many bytes.
    ctrl.length = a_setup.length;
    ctrl.timeout = a_u32TimeoutMs;
    handle = openusb_request_handle{};
    handle.dev = a_impl.Info()->u64OpenusbDevHandle;
    handle.interface = state.osusbopen.u8Interface;
    handle.type = USB_TYPE_CONTROL;
    handle.req.ctrl = &ctrl;
    // Success is decided in two stages: the wait itself may fail, and only if it did not does the
    // status of the transfer count. Looking at the first result alone would report a stalled or
    // timed-out request as done.
    int32_t result = a_openusb.OpenusbXferWait(&handle);
    if (result == OPENUSB_SUCCESS)
        result = ctrl.result.status;
    // Filled in on failure too, but UsbControl passes the count on to its caller only after a
    // success.
    a_u64Count = ctrl.result.transferred_bytes;
    if (result == OPENUSB_SUCCESS)
        return OS_STS_SUCCESS;
    OS_LOG_ERROR("usb>>> Failed to submit control io request: %d", result);
    OS_LOG_ERROR("usb>>> %s", a_openusb.OpenusbStrerror(result));
    // Callers act on these distinctions: OS_STS_OFFLINE makes UsbControl report the connection as
    // lost, while the other failures are simply returned.
    return result == OPENUSB_IO_TIMEOUT       ? OS_STS_TIMEOUT
           : result == OPENUSB_IO_CANCELED    ? OS_STS_CANCEL
           : result == OPENUSB_UNKNOWN_DEVICE ? OS_STS_OFFLINE
                                              : OS_STS_FAIL;
}

// A control transfer through libusb; its non-negative result is the count.
EOSSTS LibusbControl(CLibusb& a_libusb, const SetupPacket& a_setup, void* a_pvData, uint32_t a_u32TimeoutMs,
                     uint64_t& a_u64Count)
{
    // The call blocks until the request ends or the time-out passes. A negative result is an error
    // code, so it must be told apart before the conversion to an unsigned count, where -1 would
    // become a huge number.
    const int32_t result =
        a_libusb.LibusbControlTransfer(a_setup.requestType, a_setup.request, a_setup.value, a_setup.index,
                                       static_cast<uint8_t*>(a_pvData), a_setup.length, a_u32TimeoutMs);
    if (result >= 0) {
        a_u64Count = uint64_t(result);
        return OS_STS_SUCCESS;
    }
    OS_LOG_ERROR("usb>>> Failed to submit control io request: %d", result);
    OS_LOG_ERROR("usb>>> %s", a_libusb.LibusbStrerror(result));
    // On an error the count is not touched and stays at the zero UsbControl gave it.
    return result == LIBUSB_ERROR_TIMEOUT     ? OS_STS_TIMEOUT
           : result == LIBUSB_ERROR_NO_DEVICE ? OS_STS_OFFLINE
                                              : OS_STS_FAIL;
}

} // namespace

// Checks the state of the connection first, then the code, then the buffer, and hands the call to
// one handler by kind of code. The order matters: each check relies on the ones before it, and the
// handlers use the info, the pipe and the count pointer without testing them again.
EOSSTS COsUsbImpl::Ioctl(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                         uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange, uint32_t a_u32TimeoutMs)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    const int32_t code = a_eosusbioctl;
    // Has to come first, since the connection state tested below is read through this pointer.
    if (info == nullptr) {
        OS_LOG_ERROR("usb>>> must call init first...");
        return OS_STS_FAIL;
    }
    // The two lock codes pass before the device counts as open, because OpenAndDeviceLock takes
    // the device lock before it sets lIsOpen to 1.
    if (state.lIsOpen == 0 && code != OS_USBIOCTL_LOCKIN && code != OS_USBIOCTL_LOCKOUT) {
        OS_LOG_ERROR("m_posusbimpl is null...");
        return OS_STS_FAIL;
    }
    // Cancelling the interrupt is still allowed after the device has gone, so that a pending
    // interrupt request can be ended; other codes, the remaining cancels included, get
    // OS_STS_OFFLINE.
    if (code != OS_USBIOCTL_CANCELIOINTERRUPT && OsUsbConnectionOf(info).load() != OS_USBCONNECTION_CONNECTED) {
        OS_LOG_ERROR("usb>>> device is offline...");
        return OS_STS_OFFLINE;
    }
    // The refusals above leave the caller's count untouched. From here on it is zero until a
    // handler stores something, so a failing handler need not clear it.
    uint64_t ignored = 0;
    uint64_t* const returned = a_pu64Returned != nullptr ? a_pu64Returned : &ignored;
    *returned = 0;
    // OS_USBIOCTL_BULKIN is the lowest valid code and OS_USBIOCTL_LAST is itself no longer valid.
    // The test precedes the pipe lookup, which therefore sees only codes in range.
    if (code < OS_USBIOCTL_BULKIN || code >= OS_USBIOCTL_LAST) {
        OS_LOG_ERROR("usb>>> unrecognized a_eosusbioctl...%d", code);
        return OS_STS_FAIL;
    }
    // On a connection with lock pipes the interrupt pipe is replaced by the bulk-interrupt pipe.
    // UsbInterrupt and UsbCancelInterrupt later choose their way by this pipe alone.
    EOSUSBPIPE pipe = OsUsbPipeOfIoctl(code, false);
    if (state.usb.blLockPipes && pipe == OS_USBPIPE_INTERRUPT)
        pipe = OS_USBPIPE_BULKINTERRUPT;

    // A transfer with a length and nowhere to put it would write through a null pointer.
    if ((OsUsbIoctlIsRead(code) || OsUsbIoctlIsWrite(code)) && a_pvData == nullptr && a_u64Data != 0) {
        // A null buffer with length zero is accepted; the test covers reads and writes only, as
        // UsbControl checks against the length in its setup packet.
        OS_LOG_ERROR("usb>>> no data buffer for %d bytes...%d", int(a_u64Data), code);
        return OS_STS_FAIL;
    }
    if (OsUsbIoctlIsRead(code))
        return UsbRead(a_eosusbioctl, pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned, a_blLockExchange,
                       a_u32TimeoutMs);
    if (OsUsbIoctlIsWrite(code))
        return UsbWrite(a_eosusbioctl, pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned, a_blLockExchange,
                        a_u32TimeoutMs);
    if (code == OS_USBIOCTL_CONTROL)
        return UsbControl(a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned, a_u32TimeoutMs);
    if (code == OS_USBIOCTL_INTERRUPT)
        return UsbInterrupt(pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned, a_u32TimeoutMs);
    if (IsCancelCode(code))
        return UsbCancel(a_eosusbioctl, pipe);
    if (code == OS_USBIOCTL_CANCELIOINTERRUPT)
        return UsbCancelInterrupt(pipe);
    // What is left neither transfers nor cancels anything. The resolved pipe and the non-null
    // count pointer go along in place of the caller's own values.
    return IoctlSetting(*this, IoctlCall{a_eosusbioctl, pipe, a_pvCommand, a_u64Command, a_pvData, a_u64Data, returned,
                                         a_u32TimeoutMs});
}

// Runs one read to its end through BulkPieces and makes no second attempt after a time-out, unlike
// UsbWrite.
EOSSTS COsUsbImpl::UsbRead(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command,
                           void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange,
                           uint32_t a_u32TimeoutMs)
{
    const int32_t code = a_eosusbioctl;
    uint32_t timeout = a_u32TimeoutMs;
    // The configured time-out applies to the plain bulk reads only; image, lock and mgr reads keep
    // the one the caller gave.
    if (code == OS_USBIOCTL_BULKIN || code == OS_USBIOCTL_BULKINVARIABLE)
        timeout = ForcedTimeout(OS_CFG_TAG_FORCEUSBBULKINTIMEOUT, timeout);
    Log(OS_USBSTYLE_ARGS, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr, timeout);
    // UsbCancel leaves this flag at 1, so it is cleared before each new transfer; otherwise a
    // cancel meant for an earlier read would still be marked for this one. The access is atomic
    // because a cancel can store to the same byte from another thread.
    std::atomic_ref<uint8_t>(Info()->au8Cancel[a_eosusbpipe]).store(0);
    uint64_t done = 0;
    const EOSSTS status =
        BulkPieces(a_eosusbpipe, static_cast<uint8_t*>(a_pvData), a_u64Data, done, nullptr, timeout, a_blLockExchange);
    // On failure the caller's count stays at the zero Ioctl stored, whatever part of the data had
    // arrived.
    if (status != OS_STS_SUCCESS) {
        LogReadFailure(code, status);
        return status;
    }
    *a_pu64Returned = done;
    // Logged with the number of bytes that arrived in place of the buffer size, so the entry
    // covers only data this read delivered.
    Log(OS_USBSTYLE_RESULT, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, done, a_pu64Returned, timeout);
    return OS_STS_SUCCESS;
}

// Repeats a timed-out write from the point it reached. It differs from UsbRead in reporting the
// count even when it fails.
EOSSTS COsUsbImpl::UsbWrite(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand,
                            uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned,
                            bool a_blLockExchange, uint32_t a_u32TimeoutMs)
{
    const int32_t code = a_eosusbioctl;
    uint32_t timeout = a_u32TimeoutMs;
    if (code == OS_USBIOCTL_BULKOUT || code == OS_USBIOCTL_BULKOUTINTERRUPT)
        timeout = ForcedTimeout(OS_CFG_TAG_FORCEUSBBULKOUTTIMEOUT, timeout);
    // The data is logged before sending, as a write's contents are known by now; UsbRead can log
    // its data only afterwards.
    Log(OS_USBSTYLE_ARGSDATA, a_eosusbioctl, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr, timeout);
    std::atomic_ref<uint8_t>(Info()->au8Cancel[a_eosusbpipe]).store(0);
    auto* const data = static_cast<uint8_t*>(a_pvData);
    uint64_t total = 0;
    // Starts as a time-out only to let the loop run its first attempt. Later attempts happen after
    // a real time-out; any other failure ends the loop at once.
    EOSSTS status = OS_STS_TIMEOUT;
    // Each attempt resumes after what the scanner took, so a time-out half-way sends no byte twice.
    for (int attempt = 0; attempt < kWriteAttempts && status == OS_STS_TIMEOUT; ++attempt) {
        // Counts one attempt and starts at zero each time, while total adds them up.
        uint64_t done = 0;
        // For 1000 bytes of which the first attempt got 600 through before timing out, the second
        // starts at data + 600 with 400 left, and total then reaches 1000.
        status = BulkPieces(a_eosusbpipe, data + total, a_u64Data - total, done, nullptr, timeout, a_blLockExchange);
        total += done;
        // A time-out that strikes after the last byte went out is a success; without this the next
        // attempt would be made with nothing left to send. It also holds for a write of zero
        // bytes, as 0 >= 0.
        if (status == OS_STS_TIMEOUT && total >= a_u64Data)
            status = OS_STS_SUCCESS;
    }
    *a_pu64Returned = total;
    // The count has already been stored, so after a failure the caller can see how much was taken.
    if (status != OS_STS_SUCCESS) {
        LogWriteFailure(code, status);
        return status;
    }
    return OS_STS_SUCCESS;
}

// Validates the setup packet, runs the request through whichever library is loaded, and publishes
// the count only on success.
EOSSTS COsUsbImpl::UsbControl(void* a_pvCommand, uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data,
                              uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    if (a_pvCommand == nullptr || a_u64Command < kSetupPacket) {
        OS_LOG_ERROR("usb>>> posusbcontrol is null...");
        return OS_STS_FAIL;
    }
    const SetupPacket setup = ReadSetupPacket(a_pvCommand);
    // The top bit of the request type gives the direction: 0x80 has it set and reads from the
    // device, 0x40 does not and sends. For a sending request the data goes into the log now, for a
    // reading one only once it has arrived.
    const bool toHost = (setup.requestType & LIBUSB_ENDPOINT_IN) != 0;
    Log(toHost ? OS_USBSTYLE_ARGS : OS_USBSTYLE_ARGSDATA, OS_USBIOCTL_CONTROL, a_pvCommand, a_u64Command, a_pvData,
        a_u64Data, nullptr, a_u32TimeoutMs);
    // Comes after the packet has been checked, so a simulated device refuses a malformed command
    // as well, and before either library is touched.
    if (state.kept.blSimulation)
        return DeviceIoSimulation(OS_USBIOCTL_CONTROL, OS_USBPIPE_CONTROL, 0, a_pvCommand, a_u64Command, a_pvData,
                                  a_u64Data, a_pu64Returned);
    if (info->u32MaxCtrlXfer != 0 && info->u32MaxCtrlXfer < setup.length)
        OS_LOG_ERROR("usb>>> Control endpoint request must be less than %d (is %d) bytes", int(info->u32MaxCtrlXfer),
                     int(setup.length));
    // The setup packet's length rules, whatever the data length says; without a buffer there is nowhere to go.
    if (setup.length > 0 && a_pvData == nullptr) {
        OS_LOG_ERROR("usb>>> control request without a data buffer...%d", int(setup.length));
        return OS_STS_FAIL;
    }
    // A zero from the caller means the control pipe's stored time-out: with 0 given and 120000
    // stored the request gets 120000, with 500 given it gets 500.
    const uint32_t timeout = a_u32TimeoutMs != 0 ? a_u32TimeoutMs : state.pipes.au32Timeout[OS_USBPIPE_CONTROL].load();
    uint64_t count = 0;
    // Stays a failure if neither library is present. If both pointers were set, openusb would be
    // taken, the same preference the other methods here follow.
    EOSSTS status = OS_STS_FAIL;
    if (COpenUsb* const openusb = state.usb.popenusb)
        status = OpenusbControl(*this, *openusb, setup, a_pvData, timeout, count);
    else if (CLibusb* const libusb = state.usb.plibusb)
        status = LibusbControl(*libusb, setup, a_pvData, timeout, count);
    // The loss is made known to the rest of the connection before the status goes back to the
    // caller.
    if (status == OS_STS_OFFLINE)
        TransferLost(false);
    if (status != OS_STS_SUCCESS)
        return status;
    *a_pu64Returned = count;
    if (toHost)
        Log(OS_USBSTYLE_RESULT, OS_USBIOCTL_CONTROL, a_pvCommand, a_u64Command, a_pvData, count, a_pu64Returned,
            timeout);
    return OS_STS_SUCCESS;
}

// Serves interrupt data in two ways. Without lock pipes the request is handed over through
// HandInterrupt; with them, Ioctl has switched to the bulk-interrupt pipe and the data is read
// right here on the calling thread.
EOSSTS COsUsbImpl::UsbInterrupt(EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                                uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs)
{
    if (a_eosusbpipe != OS_USBPIPE_BULKINTERRUPT) {
        Log(OS_USBSTYLE_ARGS, OS_USBIOCTL_INTERRUPT, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr,
            a_u32TimeoutMs);
        // The count pointer is not passed along, so on this path the caller's count keeps the zero
        // from Ioctl. The configured time-out is not applied here either.
        return HandInterrupt(a_pvCommand, a_u64Command, a_pvData, a_u64Data, a_u32TimeoutMs);
    }
    // This path is a bulk read in practice, hence the bulk-in setting.
    const uint32_t timeout = ForcedTimeout(OS_CFG_TAG_FORCEUSBBULKINTIMEOUT, a_u32TimeoutMs);
    Log(OS_USBSTYLE_ARGS, OS_USBIOCTL_INTERRUPT, a_pvCommand, a_u64Command, a_pvData, a_u64Data, nullptr, timeout);
    std::atomic_ref<uint8_t>(Info()->au8Cancel[a_eosusbpipe]).store(0);
    uint64_t done = 0;
    const EOSSTS status =
        BulkPieces(a_eosusbpipe, static_cast<uint8_t*>(a_pvData), a_u64Data, done, nullptr, timeout, false);
    // Kept apart from other failures so that an interval without an interrupt is logged as debug
    // output and not as an error.
    if (status == OS_STS_TIMEOUT) {
        OS_LOG_DEBUG("usb>>> bulk read timeout: %d", status);
        return status;
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> bulk read failed: %d", status);
        return status;
    }
    *a_pu64Returned = done;
    return OS_STS_SUCCESS;
}

// Marks the pipe as cancelled and aborts the request in flight. The caller always gets success; a
// failed abort shows only in the log.
EOSSTS COsUsbImpl::UsbCancel(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    Log(OS_USBSTYLE_ARGS, a_eosusbioctl, nullptr, 0, nullptr, 0, nullptr, 0);
    // Covers both the flag and the abort, so code that holds the same mutex sees either neither or
    // both.
    std::lock_guard guard(state.usb.mutexSubmit);
    // Stays at 1 until the next UsbRead, UsbWrite or bulk UsbInterrupt on this pipe clears it.
    std::atomic_ref<uint8_t>(info->au8Cancel[a_eosusbpipe]).store(1);
    int32_t result = 0;
    // Begins as an empty string so that the log line below has valid text to print whichever
    // branch ran.
    const char* text = "";
    if (COpenUsb* const openusb = state.usb.popenusb) {
        result = openusb->OpenusbAbort(&state.usb.openusb.aopenusbrequest[a_eosusbpipe]);
        if (result != OPENUSB_SUCCESS)
            text = openusb->OpenusbStrerror(result);
    } else if (CLibusb* const libusb = state.usb.plibusb) {
        result = libusb->LibusbCancelTransfer(static_cast<libusb_transfer*>(info->apvLibusbTransfer[a_eosusbpipe]));
        // A transfer that already ended has nothing to cancel.
        if (result == LIBUSB_ERROR_NOT_FOUND)
            result = 0;
        if (result != 0)
            text = libusb->LibusbStrerror(result);
    }
    if (result != 0) {
        OS_LOG_ERROR("usb>>> cancel io failed...");
        OS_LOG_ERROR("usb>>> %s", text);
    }
    return OS_STS_SUCCESS;
}

// Unlike the other cancels, this one waits for the interrupt to finish when the interrupt thread
// is busy with a request.
EOSSTS COsUsbImpl::UsbCancelInterrupt(EOSUSBPIPE a_eosusbpipe)
{
    OsUsbState& state = *m_pstate;
    Log(OS_USBSTYLE_ARGS, OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
    // On a connection with lock pipes the reading happens on the caller's own thread, so there is
    // no interrupt thread to wait for and a plain cancel is enough.
    if (a_eosusbpipe == OS_USBPIPE_BULKINTERRUPT)
        return UsbCancel(OS_USBIOCTL_CANCELIOINTERRUPT, a_eosusbpipe);
    // Copied out so that the mutex is free again before the cancel and the wait of up to five
    // seconds. Holding it that long would block StartUsbInterruptThread, which takes the same
    // mutex.
    bool serving = false;
    {
        // A stop on another thread lets go of the thread object under this mutex.
        const std::lock_guard guard(state.interrupt.mutex);
        // Both conditions are needed: a thread may exist without having taken a request, and then
        // there is nothing to abort.
        serving = state.interrupt.posthread != nullptr && state.interrupt.blTaken;
    }
    if (!serving) {
        OS_LOG_DEBUG("no device to cancel...");
        return OS_STS_SUCCESS;
    }
    // The return value carries no information, as UsbCancel reports success in every case; the
    // event below tells whether the interrupt ended.
    UsbCancel(OS_USBIOCTL_CANCELIOINTERRUPT, OS_USBPIPE_INTERRUPT);
    OS_LOG_DEVICE("usb>>> waiting for the interrupt to cancel");
    COsSync* const event = state.usb.aposyncEvent[OS_USBPIPE_INTERRUPT];
    // A missing event is treated like a wait that ran out: it is logged and the caller still gets
    // success.
    if (event == nullptr || event->EventWait(kInterruptCancelWaitMs, nullptr, 0) != OS_STS_SUCCESS)
        OS_LOG_DEVICE("usb>>> timed out waiting for the interrupt to cancel");
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::UsbChunkSize(EOSUSBIOCTL a_eosusbioctl, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned)
{
    const uint32_t version = m_pstate->osusbopen.osusbfind.eosusbversion;
    // These are the usual bulk packet sizes by USB generation: 64 bytes for 1.0 and 1.1, 512 for
    // 2.0. Every other version value, an unknown one included, counts as 1024.
    const uint32_t packet = (version == OS_USBVERSION_10 || version == OS_USBVERSION_11) ? 64
                            : version == OS_USBVERSION_20                                ? 512
                                                                                         : 1024;
    return PipeChunkSize(a_eosusbioctl, a_pvData, a_u64Data, a_pu64Returned, packet, Info()->u32MaxCtrlXfer);
}

// Takes the interface through release, configuration 0, the real configuration and a new claim.
// Results are logged and otherwise ignored, so a failing step does not keep the later ones from
// running.
void COsUsbImpl::ResetSequence(const char* a_szMessage, bool a_blSleepFirst)
{
    OsUsbState& state = *m_pstate;
    const OsUsbOpen& open = state.osusbopen;
    const uint8_t interface = open.u8Interface;
    if (a_blSleepFirst)
        PauseMs(kResetPauseMs);
    OS_LOG_ERROR("%s", a_szMessage);
    int32_t result = 0;
    COpenUsb* const openusb = state.usb.popenusb;
    CLibusb* const libusb = state.usb.plibusb;
    const uint64_t handle = Info() != nullptr ? Info()->u64OpenusbDevHandle : 0;
    // Must come before the configuration changes, since libusb refuses to set a configuration
    // while an interface is claimed. Without either library the result is simply 0.
    result = openusb != nullptr  ? openusb->OpenusbReleaseInterface(handle, interface)
             : libusb != nullptr ? libusb->LibusbReleaseInterface()
                                 : 0;
    OS_LOG_ERROR("usb>>> ReleaseInterface...%d %d", result, interface);
    PauseMs(kResetPauseMs);
    // In the USB standard configuration 0 is the unconfigured state. Going through it makes the
    // second request a real change: with u8Configuration 1 the device is set to 0 and then to 1.
    for (const int configuration : {0, int(open.u8Configuration)}) {
        result = openusb != nullptr  ? openusb->OpenusbSetConfiguration(handle, uint8_t(configuration))
                 : libusb != nullptr ? libusb->LibusbSetConfiguration(configuration)
                                     : 0;
        OS_LOG_ERROR("usb>>> SetConfiguration...%d %d", result, configuration);
        PauseMs(kResetPauseMs);
    }
    // Takes back what was released at the start; transfers on the interface need it claimed.
    result = openusb != nullptr  ? openusb->OpenusbClaimInterface(handle, interface, 0)
             : libusb != nullptr ? libusb->LibusbClaimInterface()
                                 : 0;
    OS_LOG_ERROR("usb>>> ClaimInterface...%d %d", result, interface);
    PauseMs(kResetPauseMs);
}

// Has two separate modes: a command asking for the full reset sequence, and otherwise a per-pipe
// reset that the configuration must enable.
EOSSTS COsUsbImpl::UsbResetPipes(const void* a_pvCommand, uint64_t a_u64Command)
{
    OsUsbState& state = *m_pstate;
    // Only a command of exactly one byte with the value 1 asks for the full sequence, and it runs
    // whatever the configuration says. Anything else falls through to the per-pipe reset.
    if (a_pvCommand != nullptr && a_u64Command == 1 && *static_cast<const uint8_t*>(a_pvCommand) == 1) {
        ResetSequence("usb>>> IOCTL_RESET_PIPE is running for the scanlld...", true);
        return OS_STS_SUCCESS;
    }
    // Without a configuration object the mode is 0, the same as not configured, and the pipes are
    // left alone.
    const int64_t mode = g_poscfg != nullptr ? OsUsbCfgNumber(OS_CFG_TAG_FORCEUSBRESET) : 0;
    if (mode == 0) {
        OS_LOG_DEBUG("usb>>> IOCTL_RESET_PIPE is disabled (returning success and continuing)...");
        return OS_STS_SUCCESS;
    }
    for (int kind = OS_USBPIPE_BULKIN; kind <= OS_USBPIPE_BULKOUTINTERRUPT; ++kind) {
        const EOSUSBPIPE pipe = EOSUSBPIPE(kind);
        // BuildUsbPipeTable empties the table before filling it, so a zero endpoint marks a pipe
        // this connection does not have.
        if (pipe == OS_USBPIPE_CONTROL || state.osusbopen.aosusbopenpipe[pipe].u8Endpoint == 0)
            continue;
        const uint8_t endpoint = EndpointAddress(pipe);
        if (state.kept.blSimulation) {
            OS_LOG_DEBUG("usb>>> Reset (skipped)...%d %d", kind, endpoint);
        } else if (COpenUsb* const openusb = state.usb.popenusb) {
            const uint64_t handle = Info()->u64OpenusbDevHandle;
            // Mode 3 resets the endpoint; any other non-zero mode clears its halt condition. The
            // results are not examined, and the loop goes on to the next pipe.
            if (mode == 3)
                openusb->OpenusbResetEp(handle, endpoint);
            else
                openusb->OpenusbClearHalt(handle, endpoint);
        } else if (CLibusb* const libusb = state.usb.plibusb) {
            if (mode == 3)
                OS_LOG_DEBUG("ResetEp isn's supported by libusb...");
            else
                libusb->LibusbClearHalt(endpoint);
        }
    }
    return OS_STS_SUCCESS;
}
