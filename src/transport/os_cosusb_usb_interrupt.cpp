// The interrupt thread of a USB scanner: it reads the interrupt pipe on request and hands each report to the data
// callback, until the request is cancelled, the thread is stopped or the read fails.
#include <cstring>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

namespace {

constexpr uint32_t kReportSize = 8;
constexpr uint32_t kOfflinePollMs = 500;

// The outcome of one read of the interrupt pipe.
enum class Read
{
    Data,
    Cancelled,
    Gone,
    Failed,
};

// How a wait for a gone device ended: the device is back, the request was cancelled, the connection is
// closing, or the thread was told to stop.
enum class Offline
{
    Resume,
    Cancelled,
    Closing,
    Stopped,
};

// How serving one request ended: back to sleep for the next, or the end of the thread.
enum class Served
{
    Sleep,
    End,
};

void LIBUSB_CALL InterruptCompletion(libusb_transfer* a_ptransfer)
{
    auto* const usb = a_ptransfer != nullptr ? static_cast<COsUsb*>(a_ptransfer->user_data) : nullptr;
    COsUsbImpl* const impl = usb != nullptr ? usb->GetImpl() : nullptr;
    if (impl == nullptr || impl->State() == nullptr)
        return;
    OsUsbInterruptState& interrupt = impl->State()->interrupt;
    std::lock_guard guard(interrupt.mutex);
    interrupt.i32UsbStatus = int32_t(a_ptransfer->status);
    interrupt.u64UsbCount = uint64_t(a_ptransfer->actual_length);
    interrupt.blUsbDone = true;
    interrupt.changed.notify_all();
}

bool CancelRequested(COsUsbImpl& a_impl)
{
    return std::atomic_ref<uint8_t>(a_impl.Info()->au8Cancel[OS_USBPIPE_INTERRUPT]).load() != 0;
}

bool Running(COsUsbImpl& a_impl, COsThread* a_posthread)
{
    return a_posthread->GetCommand() == OS_THREADCMD_NONE && !a_impl.State()->close.blIsClosing;
}

void SetTaken(COsUsbImpl& a_impl, bool a_blTaken)
{
    OsUsbInterruptState& interrupt = a_impl.State()->interrupt;
    {
        std::lock_guard guard(interrupt.mutex);
        interrupt.blTaken = a_blTaken;
    }
    interrupt.changed.notify_all();
}

// A pipe marked as a bulk line is read as bulk, any other as interrupt.
bool IsBulkLine(COsUsbImpl& a_impl)
{
    const OsUsbOpenPipe& pipe = a_impl.State()->osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT];
    return (pipe.u32Flags & OS_USBPIPEFLAGS_BULKINTERRUPT) != 0;
}

// One synchronous openusb request on the interrupt pipe, of the interrupt or the bulk kind.
Read ReadOpenusb(COsUsbImpl& a_impl, COpenUsb& a_openusb, OsUsbInterrupt& a_request, uint32_t a_u32Length,
                 uint64_t& a_u64Count)
{
    OsUsbState& state = *a_impl.State();
    openusb_request_handle& handle = state.usb.openusb.aopenusbrequest[OS_USBPIPE_INTERRUPT];
    handle = openusb_request_handle{};
    handle.dev = a_impl.Info()->u64OpenusbDevHandle;
    handle.interface = state.osusbopen.u8Interface;
    handle.endpoint = a_impl.EndpointAddress(OS_USBPIPE_INTERRUPT);
    const openusb_request_result* outcome = nullptr;
    if (IsBulkLine(a_impl)) {
        openusb_bulk_request& bulk = state.usb.openusb.aopenusbbulk[OS_USBPIPE_INTERRUPT];
        bulk = openusb_bulk_request{};
        bulk.payload = static_cast<uint8_t*>(a_request.pvData);
        bulk.length = a_u32Length;
        handle.type = USB_TYPE_BULK;
        handle.req.bulk = &bulk;
        outcome = &bulk.result;
    } else {
        openusb_intr_request& intr = state.usb.openusb.openusbintr;
        intr = openusb_intr_request{};
        intr.payload = static_cast<uint8_t*>(a_request.pvData);
        intr.length = a_u32Length;
        handle.type = USB_TYPE_INTERRUPT;
        handle.req.intr = &intr;
        outcome = &intr.result;
    }
    int32_t result = a_openusb.OpenusbXferWait(&handle);
    if (result == OPENUSB_SUCCESS)
        result = outcome->status;
    a_u64Count = outcome->transferred_bytes;
    if (result == OPENUSB_SUCCESS)
        return Read::Data;
    if (result == OPENUSB_IO_CANCELED)
        return Read::Cancelled;
    OS_LOG_ERROR("usb>>> InterruptThread unknown error...%d: %s", result, a_openusb.OpenusbStrerror(result));
    return result == OPENUSB_UNKNOWN_DEVICE ? Read::Gone : Read::Failed;
}

// One asynchronous libusb transfer, waited for here; it completes on the event thread.
Read ReadLibusb(COsUsbImpl& a_impl, CLibusb& a_libusb, OsUsbInterrupt& a_request, uint32_t a_u32Length,
                uint64_t& a_u64Count)
{
    OsUsbState& state = *a_impl.State();
    OsUsbInterruptState& interrupt = state.interrupt;
    OsUsbInfo* const info = a_impl.Info();
    std::unique_lock submit(state.usb.mutexSubmit);
    if (CancelRequested(a_impl))
        return Read::Cancelled;
    auto* const previous = static_cast<libusb_transfer*>(info->apvLibusbTransfer[OS_USBPIPE_INTERRUPT]);
    info->apvLibusbTransfer[OS_USBPIPE_INTERRUPT] = nullptr;
    a_libusb.LibusbFreeTransfer(previous);
    libusb_transfer* const transfer = a_libusb.LibusbAllocTransfer();
    if (transfer == nullptr)
        return Read::Failed;
    info->apvLibusbTransfer[OS_USBPIPE_INTERRUPT] = transfer;
    a_libusb.LibusbFillBulkTransfer(transfer, a_impl.EndpointAddress(OS_USBPIPE_INTERRUPT),
                                    static_cast<unsigned char*>(a_request.pvData), int(a_u32Length),
                                    &InterruptCompletion, a_request.posusb, 0);
    transfer->type = IsBulkLine(a_impl) ? LIBUSB_TRANSFER_TYPE_BULK : LIBUSB_TRANSFER_TYPE_INTERRUPT;
    {
        std::lock_guard guard(interrupt.mutex);
        interrupt.blUsbDone = false;
    }
    const int submitted = a_libusb.LibusbSubmitTransfer(transfer);
    submit.unlock();
    if (submitted != 0) {
        OS_LOG_ERROR("usb>>> InterruptThread unknown error...%d: %s", submitted, a_libusb.LibusbStrerror(submitted));
        return submitted == LIBUSB_ERROR_NO_DEVICE ? Read::Gone : Read::Failed;
    }
    std::unique_lock guard(interrupt.mutex);
    interrupt.changed.wait(guard, [&] { return interrupt.blUsbDone; });
    a_u64Count = interrupt.u64UsbCount;
    switch (interrupt.i32UsbStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
        return Read::Data;
    case LIBUSB_TRANSFER_CANCELLED:
        return Read::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return Read::Gone;
    default:
        OS_LOG_ERROR("usb>>> InterruptThread unknown error...%d: %s", interrupt.i32UsbStatus, "transfer failed");
        return Read::Failed;
    }
}

// One read of the pipe into a cleared buffer, through the back end the connection has.
Read ReadOnce(COsUsbImpl& a_impl, OsUsbInterrupt& a_request, uint64_t& a_u64Count)
{
    OsUsbState& state = *a_impl.State();
    std::memset(a_request.pvData, 0, size_t(a_request.u64Data));
    a_u64Count = 0;
    const uint32_t length = uint32_t(std::min<uint64_t>(a_request.u64Data, kReportSize));
    if (CancelRequested(a_impl)) {
        OS_LOG_DEBUG("usb>>> cancel request detected before openusb_xfer_wait call...");
        return Read::Cancelled;
    }
    if (COpenUsb* const openusb = state.usb.popenusb)
        return ReadOpenusb(a_impl, *openusb, a_request, length, a_u64Count);
    if (CLibusb* const libusb = state.usb.plibusb)
        return ReadLibusb(a_impl, *libusb, a_request, length, a_u64Count);
    return Read::Failed;
}

// The cancel code waits for pipe 6's event once the thread has let the request go.
void AcknowledgeCancel(COsUsbImpl& a_impl)
{
    SetTaken(a_impl, false);
    std::atomic_ref<uint8_t>(a_impl.Info()->au8Cancel[OS_USBPIPE_INTERRUPT]).store(0);
    COsSync* const event = a_impl.State()->usb.aposyncEvent[OS_USBPIPE_INTERRUPT];
    if (event == nullptr || event->EventSet() != OS_STS_SUCCESS)
        OS_LOG_ERROR("usb>>> Failed to set interrupt canceled event");
}

// A cancel seen while the device is gone: the flag goes first, and the event is set without a report.
void AcknowledgeCancelWhileOffline(COsUsbImpl& a_impl)
{
    std::atomic_ref<uint8_t>(a_impl.Info()->au8Cancel[OS_USBPIPE_INTERRUPT]).store(0);
    SetTaken(a_impl, false);
    if (COsSync* const event = a_impl.State()->usb.aposyncEvent[OS_USBPIPE_INTERRUPT])
        event->EventSet();
}

// Polls every 500 ms until the device is connected and ready again, the request is cancelled or the thread ends.
Offline WaitWhileOffline(COsUsbImpl& a_impl, COsThread* a_posthread)
{
    OsUsbState& state = *a_impl.State();
    OS_LOG_ERROR("usb>>> InterruptThread offline...");
    while (true) {
        if (state.close.blIsClosing)
            return Offline::Closing;
        if (a_posthread->GetCommand() != OS_THREADCMD_NONE)
            return Offline::Stopped;
        if (OsUsbConnectionOf(a_impl.Info()).load() == OS_USBCONNECTION_CONNECTED && state.conn.blDeviceReady) {
            OS_LOG_DEBUG("usb>>> InterruptThread online again...");
            return Offline::Resume;
        }
        a_posthread->WaitForEvent(kOfflinePollMs, __FILE__, __LINE__);
        if (CancelRequested(a_impl)) {
            OS_LOG_DEBUG("usb>>> InterruptThread canceled while offline...");
            AcknowledgeCancelWhileOffline(a_impl);
            return Offline::Cancelled;
        }
    }
}

void LogFailedRequest(COsUsbImpl& a_impl, const OsUsbInterrupt& a_request)
{
    OS_LOG_ERROR("usb>>> osusbinterrequestt");
    OS_LOG_ERROR("usb>>>   payload   = %p", a_request.pvData);
    OS_LOG_ERROR("usb>>>   length    = %d", int(std::min<uint64_t>(a_request.u64Data, kReportSize)));
    OS_LOG_ERROR("usb>>>   timeout   = %d", 0);
    const openusb_request_handle& handle = a_impl.State()->usb.openusb.aopenusbrequest[OS_USBPIPE_INTERRUPT];
    OS_LOG_ERROR("usb>>> openusbrequesthandle");
    OS_LOG_ERROR("usb>>>   dev       = %p", reinterpret_cast<void*>(uintptr_t(handle.dev)));
    OS_LOG_ERROR("usb>>>   interface = %d", handle.interface);
    OS_LOG_ERROR("usb>>>   endpoint  = 0x%x", a_impl.EndpointAddress(OS_USBPIPE_INTERRUPT));
    OS_LOG_ERROR("usb>>>   req.intr  = %p", static_cast<void*>(handle.req.intr));
}

// Sleeps until a request arrives; false when the thread is to end.
bool SleepForRequest(COsUsbImpl& a_impl, COsThread* a_posthread)
{
    OsUsbInterruptState& interrupt = a_impl.State()->interrupt;
    OS_LOG_DEBUG("usb>>> InterruptThread going to sleep...");
    interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = false;
    a_posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
    interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = true;
    OS_LOG_DEBUG("usb>>> InterruptThread waking up...");
    if (Running(a_impl, a_posthread))
        return true;
    OS_LOG_DEBUG("usb>>> InterruptThread being asked to stop...%d", a_posthread->GetCommand());
    return false;
}

// Copies and checks the request and pauses remote control; taking it lets the caller's Ioctl return.
bool TakeRequest(COsUsbImpl& a_impl, OsUsbInterrupt& a_request)
{
    OsUsbInterruptState& interrupt = a_impl.State()->interrupt;
    {
        std::lock_guard guard(interrupt.mutex);
        a_request = interrupt.osusbinterrupt;
    }
    if (a_request.eosusbpipe != OS_USBPIPE_INTERRUPT || a_request.pvData == nullptr || a_request.u64Data == 0) {
        OS_LOG_ERROR("usb>>> the OsUsbInterrupt structure has invalid data in it...(%d!=%d %p %d)",
                     a_request.eosusbpipe, OS_USBPIPE_INTERRUPT, a_request.pvData, int(a_request.u64Data));
        return false;
    }
    if (a_impl.RemoteControl(a_impl.Info(), OS_USBPIPE_INTERRUPT, 1) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> RemoteControl(pause) failed...");
        return false;
    }
    SetTaken(a_impl, true);
    return true;
}

// Reads the pipe for one request until it is cancelled, fails or the thread ends. deliver hands on one report,
// end reports the end of the request to its owner.
template <class Deliver, class End>
Served ServeRequest(COsUsbImpl& a_impl, COsThread* a_posthread, OsUsbInterrupt& a_request, Deliver a_deliver, End a_end)
{
    while (Running(a_impl, a_posthread)) {
        uint64_t count = 0;
        switch (ReadOnce(a_impl, a_request, count)) {
        case Read::Data:
            a_deliver(a_request, count);
            break;
        case Read::Cancelled:
            OS_LOG_DEBUG("usb>>> InterruptThread canceled...");
            AcknowledgeCancel(a_impl);
            return Served::Sleep;
        case Read::Gone:
            switch (WaitWhileOffline(a_impl, a_posthread)) {
            case Offline::Resume:
                continue;
            case Offline::Cancelled:
                return Served::Sleep;
            case Offline::Stopped:
                a_end(a_request, OS_STS_OFFLINE);
                return Served::End;
            case Offline::Closing:
                return Served::End;
            }
            return Served::End;
        case Read::Failed:
            LogFailedRequest(a_impl, a_request);
            a_end(a_request, OS_STS_FAIL);
            return Served::End;
        }
    }
    return Served::End;
}

} // namespace

void COsUsbImpl::InterruptThreadUsb(COsThread* a_posthread)
{
    OsUsbInterruptState& interrupt = m_pstate->interrupt;
    OS_LOG_DEVICE("usb>>> InterruptThread launched...");
    auto deliver = [this](OsUsbInterrupt& request, uint64_t count) {
        DeliverInterrupt(request,
                         std::span<const uint8_t>(static_cast<const uint8_t*>(request.pvData), size_t(request.u64Data)),
                         count);
    };
    auto end = [this](const OsUsbInterrupt& request, EOSSTS status) { EndInterrupt(request, status); };
    if (interrupt.osusbinterrupt.eosusbpipe != OS_USBPIPE_INTERRUPT) {
        OS_LOG_ERROR("usb>>> OsUsbInterrupt not set properly...");
    } else {
        {
            std::lock_guard guard(interrupt.mutex);
            interrupt.blStarted = true;
        }
        interrupt.changed.notify_all();
        while (Running(*this, a_posthread) && SleepForRequest(*this, a_posthread)) {
            OsUsbInterrupt request;
            if (!TakeRequest(*this, request))
                continue;
            if (ServeRequest(*this, a_posthread, request, deliver, end) == Served::End)
                break;
        }
    }
    {
        std::lock_guard guard(interrupt.mutex);
        interrupt.blTaken = false;
        interrupt.blStopped = true;
    }
    interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = false;
    interrupt.changed.notify_all();
    OS_LOG_DEBUG("usb>>> InterruptThread exiting...");
}
