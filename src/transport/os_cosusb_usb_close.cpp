// Closing the USB side of a connection: the traffic only when the scanner went away, everything on a full close.
#include <chrono>
#include <thread>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_cossync.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Takes the USB side of a connection down in stages, through whichever back end it holds.
// Cancelling walks the pipes under the submit mutex and aborts what is pending; closing runs that
// first and ends there unless the close is full. A full close then waits for callers to leave,
// stops the interrupt thread, and drops pipe events, requests, device lock and device handle in
// that order. Both stages work on the shared state and do nothing without device info or a back
// end.
constexpr int kCancelSettleMs = 50;
constexpr int kCallsIdleWaitMs = 2000;
constexpr uint64_t kLargestHandle = 254;
constexpr uint32_t kCloseDefaultTimeout = 10;

} // namespace

void COsUsbImpl::CancelUsbTransfers()
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    COpenUsb* const openusb = state.usb.popenusb;
    CLibusb* const libusb = state.usb.plibusb;
    if (info == nullptr || (openusb == nullptr && libusb == nullptr))
        return;
    // Every pending transfer ends now; its caller returns with the cancel.
    const std::lock_guard guard(state.usb.mutexSubmit);
    for (int pipe = OS_USBPIPE_BULKIN; pipe <= OS_USBPIPE_BULKOUTINTERRUPT; ++pipe) {
        // A request whose dev is 0 counts as idle; a full close resets the requests to that value,
        // so a later cancel passes them by.
        if (openusb != nullptr && info->u64OpenusbDevHandle != 0 && state.usb.openusb.aopenusbrequest[pipe].dev != 0) {
            OS_LOG_DEBUG("usb>>> cancel io...%d", pipe);
            openusb->OpenusbAbort(&state.usb.openusb.aopenusbrequest[pipe]);
        } else if (libusb != nullptr && libusb->IsOpen() && info->apvLibusbTransfer[pipe] != nullptr) {
            OS_LOG_DEBUG("usb>>> cancel io...%d", pipe);
            libusb->LibusbCancelTransfer(static_cast<libusb_transfer*>(info->apvLibusbTransfer[pipe]));
        }
    }
}

void COsUsbImpl::CloseUsbDevice(bool a_blFull)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    COpenUsb* const openusb = state.usb.popenusb;
    CLibusb* const libusb = state.usb.plibusb;
    if (info == nullptr || (openusb == nullptr && libusb == nullptr))
        return;
    if (a_blFull)
        StopPnpWorker();
    // The submit mutex is released again on return, so the wait further down does not hold it
    // against callers that are still leaving.
    CancelUsbTransfers();
    if (!a_blFull)
        return;
    // The transfers' callers leave before their events go; the calls this thread is in (the close's own) stay.
    const int32_t own = OsUsbCallScope::OnThisThread(*this);
    // With one call of this thread's own and two from others, the count is 3 against 1 and the
    // loop sleeps. It gives up after 2000 / 50 = 40 rounds, so a stuck call cannot hold the close
    // forever.
    for (int waited = 0; m_i32Calls.load() > own && waited < kCallsIdleWaitMs; waited += kCancelSettleMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kCancelSettleMs));
    if (openusb != nullptr) {
        openusb->OpenusbSetDefaultTimeout(USB_TYPE_ALL, kCloseDefaultTimeout);
        openusb->OpenusbSetEventCallback(USB_ATTACH, nullptr, nullptr);
        openusb->OpenusbSetEventCallback(USB_REMOVE, nullptr, nullptr);
        state.usb.blHotplugRegistered = false;
        StopInterruptThread();
        DestroyPipeEvents();
        for (openusb_request_handle& request : state.usb.openusb.aopenusbrequest)
            request = openusb_request_handle{};
        for (OsUsbOpenusbRequest& record : info->aosusbopenusbrequest)
            record = OsUsbOpenusbRequest{};
        if (state.lock.u32RefCount != 0)
            DeviceUnlock(true, false);
        OS_LOG_DEBUG("usb>>> CloseDevice=%p", reinterpret_cast<void*>(uintptr_t(info->u64OpenusbDevHandle)));
        if (info->u64OpenusbDevHandle != 0 && info->u64OpenusbDevHandle <= kLargestHandle)
            openusb->OpenusbCloseDevice(info->u64OpenusbDevHandle);
        info->u64OpenusbDevHandle = 0;
    } else {
        // The hot-plug shutdown stops the event loop; a later device list starts it again.
        libusb->LibusbHotplugDeregisterCallback();
        state.usb.blHotplugRegistered = false;
        StopInterruptThread();
        DestroyPipeEvents();
        // The reference writes the null back into the array, which is what the cancel tests before
        // touching a transfer.
        for (void*& transfer : info->apvLibusbTransfer) {
            libusb->LibusbFreeTransfer(static_cast<libusb_transfer*>(transfer));
            transfer = nullptr;
        }
        if (state.lock.u32RefCount != 0)
            DeviceUnlock(true, false);
        OS_LOG_DEBUG("usb>>> CloseDevice");
        libusb->LibusbClose();
    }
    state.usb.blClaimed = false;
}
