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

} // namespace

void COsUsbImpl::InterruptThreadUsb(COsThread* a_posthread)
{
    OsUsbState& state = *m_pstate;
    OsUsbInterruptState& interrupt = state.interrupt;
    OsUsbInfo* const info = Info();
    OS_LOG_DEVICE("usb>>> InterruptThread launched...");
    auto running = [&] { return a_posthread->GetCommand() == OS_THREADCMD_NONE && !state.close.blIsClosing; };
    auto untake = [&] {
        std::lock_guard guard(interrupt.mutex);
        interrupt.blTaken = false;
    };
    // One read of the pipe, through the back end the connection has.
    auto readOnce = [&](OsUsbInterrupt& request, uint64_t& count) -> Read {
        std::memset(request.pvData, 0, size_t(request.u64Data));
        count = 0;
        const uint32_t length = uint32_t(std::min<uint64_t>(request.u64Data, kReportSize));
        if (std::atomic_ref<uint8_t>(info->au8Cancel[OS_USBPIPE_INTERRUPT]).load() != 0) {
            OS_LOG_DEBUG("usb>>> cancel request detected before openusb_xfer_wait call...");
            return Read::Cancelled;
        }
        if (COpenUsb* const openusb = state.usb.popenusb) {
            openusb_request_handle& handle = state.usb.openusb.aopenusbrequest[OS_USBPIPE_INTERRUPT];
            openusb_intr_request& intr = state.usb.openusb.openusbintr;
            intr = openusb_intr_request{};
            intr.payload = static_cast<uint8_t*>(request.pvData);
            intr.length = length;
            handle = openusb_request_handle{};
            handle.dev = info->u64OpenusbDevHandle;
            handle.interface = state.osusbopen.u8Interface;
            handle.endpoint = EndpointAddress(OS_USBPIPE_INTERRUPT);
            handle.type = USB_TYPE_INTERRUPT;
            handle.req.intr = &intr;
            int32_t result = openusb->OpenusbXferWait(&handle);
            if (result == OPENUSB_SUCCESS)
                result = intr.result.status;
            count = intr.result.transferred_bytes;
            if (result == OPENUSB_SUCCESS)
                return Read::Data;
            if (result == OPENUSB_IO_CANCELED)
                return Read::Cancelled;
            OS_LOG_ERROR("usb>>> InterruptThread unknown error...%d: %s", result, openusb->OpenusbStrerror(result));
            return result == OPENUSB_UNKNOWN_DEVICE ? Read::Gone : Read::Failed;
        }
        CLibusb* const libusb = state.usb.plibusb;
        if (libusb == nullptr)
            return Read::Failed;
        std::unique_lock submit(state.usb.mutexSubmit);
        if (std::atomic_ref<uint8_t>(info->au8Cancel[OS_USBPIPE_INTERRUPT]).load() != 0)
            return Read::Cancelled;
        auto* const previous = static_cast<libusb_transfer*>(info->apvLibusbTransfer[OS_USBPIPE_INTERRUPT]);
        info->apvLibusbTransfer[OS_USBPIPE_INTERRUPT] = nullptr;
        libusb->LibusbFreeTransfer(previous);
        libusb_transfer* const transfer = libusb->LibusbAllocTransfer();
        if (transfer == nullptr)
            return Read::Failed;
        info->apvLibusbTransfer[OS_USBPIPE_INTERRUPT] = transfer;
        libusb->LibusbFillBulkTransfer(transfer, EndpointAddress(OS_USBPIPE_INTERRUPT),
                                       static_cast<unsigned char*>(request.pvData), int(length), &InterruptCompletion,
                                       m_posusb, 0);
        // A pipe marked as a bulk line is read as bulk, any other as interrupt.
        const bool bulkLine =
            (state.osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT].u32Flags & OS_USBPIPEFLAGS_BULKINTERRUPT) != 0;
        transfer->type = bulkLine ? LIBUSB_TRANSFER_TYPE_BULK : LIBUSB_TRANSFER_TYPE_INTERRUPT;
        {
            std::lock_guard guard(interrupt.mutex);
            interrupt.blUsbDone = false;
        }
        const int submitted = libusb->LibusbSubmitTransfer(transfer);
        submit.unlock();
        if (submitted != 0) {
            OS_LOG_ERROR("usb>>> InterruptThread unknown error...%d: %s", submitted, libusb->LibusbStrerror(submitted));
            return submitted == LIBUSB_ERROR_NO_DEVICE ? Read::Gone : Read::Failed;
        }
        std::unique_lock guard(interrupt.mutex);
        interrupt.changed.wait(guard, [&] { return interrupt.blUsbDone; });
        count = interrupt.u64UsbCount;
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
    };

    if (interrupt.osusbinterrupt.eosusbpipe != OS_USBPIPE_INTERRUPT) {
        OS_LOG_ERROR("usb>>> OsUsbInterrupt not set properly...");
    } else {
        {
            std::lock_guard guard(interrupt.mutex);
            interrupt.blStarted = true;
        }
        interrupt.changed.notify_all();
        while (running()) {
            OS_LOG_DEBUG("usb>>> InterruptThread going to sleep...");
            interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = false;
            a_posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
            interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = true;
            OS_LOG_DEBUG("usb>>> InterruptThread waking up...");
            if (!running()) {
                OS_LOG_DEBUG("usb>>> InterruptThread being asked to stop...%d", a_posthread->GetCommand());
                break;
            }
            OsUsbInterrupt request;
            {
                std::lock_guard guard(interrupt.mutex);
                request = interrupt.osusbinterrupt;
            }
            if (request.eosusbpipe != OS_USBPIPE_INTERRUPT || request.pvData == nullptr || request.u64Data == 0) {
                OS_LOG_ERROR("usb>>> the OsUsbInterrupt structure has invalid data in it...(%d!=%d %p %d)",
                             request.eosusbpipe, OS_USBPIPE_INTERRUPT, request.pvData, int(request.u64Data));
                continue;
            }
            if (RemoteControl(info, OS_USBPIPE_INTERRUPT, 1) != OS_STS_SUCCESS) {
                OS_LOG_ERROR("usb>>> RemoteControl(pause) failed...");
                continue;
            }
            {
                std::lock_guard guard(interrupt.mutex);
                interrupt.blTaken = true;
            }
            interrupt.changed.notify_all();
            bool sleepAgain = false;
            bool ended = false;
            while (running() && !sleepAgain && !ended) {
                uint64_t count = 0;
                const Read outcome = readOnce(request, count);
                if (outcome == Read::Data) {
                    DeliverInterrupt(
                        request,
                        std::span<const uint8_t>(static_cast<const uint8_t*>(request.pvData), size_t(request.u64Data)),
                        count);
                    continue;
                }
                if (outcome == Read::Cancelled) {
                    OS_LOG_DEBUG("usb>>> InterruptThread canceled...");
                    untake();
                    std::atomic_ref<uint8_t>(info->au8Cancel[OS_USBPIPE_INTERRUPT]).store(0);
                    COsSync* const event = state.usb.aposyncEvent[OS_USBPIPE_INTERRUPT];
                    if (event == nullptr || event->EventSet() != OS_STS_SUCCESS)
                        OS_LOG_ERROR("usb>>> Failed to set interrupt canceled event");
                    sleepAgain = true;
                    continue;
                }
                if (outcome == Read::Gone) {
                    OS_LOG_ERROR("usb>>> InterruptThread offline...");
                    bool resume = false;
                    while (!resume && !sleepAgain) {
                        if (state.close.blIsClosing || a_posthread->GetCommand() != OS_THREADCMD_NONE)
                            break;
                        if (OsUsbConnectionOf(info).load() == OS_USBCONNECTION_CONNECTED && state.conn.blDeviceReady) {
                            OS_LOG_DEBUG("usb>>> InterruptThread online again...");
                            resume = true;
                            break;
                        }
                        a_posthread->WaitForEvent(kOfflinePollMs, __FILE__, __LINE__);
                        if (std::atomic_ref<uint8_t>(info->au8Cancel[OS_USBPIPE_INTERRUPT]).load() != 0) {
                            OS_LOG_DEBUG("usb>>> InterruptThread canceled while offline...");
                            std::atomic_ref<uint8_t>(info->au8Cancel[OS_USBPIPE_INTERRUPT]).store(0);
                            untake();
                            if (COsSync* const event = state.usb.aposyncEvent[OS_USBPIPE_INTERRUPT])
                                event->EventSet();
                            sleepAgain = true;
                        }
                    }
                    if (resume || sleepAgain)
                        continue;
                    EndInterrupt(request, OS_STS_OFFLINE);
                    ended = true;
                    continue;
                }
                OS_LOG_ERROR("usb>>> osusbinterrequestt");
                OS_LOG_ERROR("usb>>>   payload   = %p", request.pvData);
                OS_LOG_ERROR("usb>>>   length    = %d", int(std::min<uint64_t>(request.u64Data, kReportSize)));
                OS_LOG_ERROR("usb>>>   timeout   = %d", 0);
                const openusb_request_handle& handle = state.usb.openusb.aopenusbrequest[OS_USBPIPE_INTERRUPT];
                OS_LOG_ERROR("usb>>> openusbrequesthandle");
                OS_LOG_ERROR("usb>>>   dev       = %p", reinterpret_cast<void*>(uintptr_t(handle.dev)));
                OS_LOG_ERROR("usb>>>   interface = %d", handle.interface);
                OS_LOG_ERROR("usb>>>   endpoint  = 0x%x", EndpointAddress(OS_USBPIPE_INTERRUPT));
                OS_LOG_ERROR("usb>>>   req.intr  = %p", static_cast<void*>(handle.req.intr));
                EndInterrupt(request, OS_STS_FAIL);
                ended = true;
            }
            if (ended || (!sleepAgain && !running()))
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
