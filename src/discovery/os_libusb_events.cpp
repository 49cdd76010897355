// The libusb back end: transfers, the event thread and hot-plug.
#include <chrono>
#include <thread>

#include "discovery/os_libusb.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Refused calls answer with libusb's own codes, so a caller handles one set of errors whether the
// library was reached or not.
constexpr int kNoLibrary = LIBUSB_ERROR_NOT_SUPPORTED;
constexpr int kNoDevice = LIBUSB_ERROR_NO_DEVICE;
constexpr int kLoopStartDelayMs = 100;
constexpr int kCancelSettleMs = 20;
constexpr int kLoopEndStepMs = 20;
constexpr int kLoopEndWaitMs = 1000;
// 70 seconds, longer than the minute libusb_handle_events may wait, so a loop that was not woken
// can still come to its end.
constexpr int32_t kThreadStopMs = 70000;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Blocks until the transfer ends or times out; a time-out of 0 waits without limit. The direction
// is in the top bit of the endpoint address. A refused call leaves a_piTransferred unwritten, so
// the caller should set it beforehand.
int CLibusb::LibusbBulkTransfer(unsigned char a_ucEndpoint, unsigned char* a_pucData, int a_iLength,
                                int* a_piTransferred, unsigned int a_uTimeout)
{
    OS_LOG_DEBUG("libusb>>> libusb_bulk_transfer(dev_handle=%p, endpoint=%d, data=%p, length=%d, timeout=%d)",
                 static_cast<void*>(m_phandle), a_ucEndpoint, static_cast<void*>(a_pucData), a_iLength,
                 int(a_uTimeout));
    if (m_table.pfnBulkTransfer == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result =
        m_table.pfnBulkTransfer(m_phandle, a_ucEndpoint, a_pucData, a_iLength, a_piTransferred, a_uTimeout);
    OS_LOG_DEBUG("libusb>>> libusb_bulk_transfer done: %d", result);
    return result;
}

int CLibusb::LibusbInterruptTransfer(unsigned char a_ucEndpoint, unsigned char* a_pucData, int a_iLength,
                                     int* a_piTransferred, unsigned int a_uTimeout)
{
    OS_LOG_DEBUG("libusb>>> libusb_interrupt_transfer(dev_handle=%p, endpoint=%d, data=%p, length=%d, timeout=%d)",
                 static_cast<void*>(m_phandle), a_ucEndpoint, static_cast<void*>(a_pucData), a_iLength,
                 int(a_uTimeout));
    // The entry point is tested before the handle: with neither, the answer is kNoLibrary.
    if (m_table.pfnInterruptTransfer == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result =
        m_table.pfnInterruptTransfer(m_phandle, a_ucEndpoint, a_pucData, a_iLength, a_piTransferred, a_uTimeout);
    OS_LOG_DEBUG("libusb>>> libusb_interrupt_transfer done: %d", result);
    return result;
}

// Unlike the bulk and interrupt calls, success is the number of bytes moved, not 0, so only a
// negative result is an error. Value and index are given in host byte order.
int CLibusb::LibusbControlTransfer(uint8_t a_u8RequestType, uint8_t a_u8Request, uint16_t a_u16Value,
                                   uint16_t a_u16Index, unsigned char* a_pucData, uint16_t a_u16Length,
                                   unsigned int a_uTimeout)
{
    OS_LOG_DEBUG("libusb>>> libusb_control_transfer(dev_handle=%p, bmRequestType=0x%02x, bRequest=0x%02x, "
                 "wValue=0x%04x, wIndex=0x%04x, data=%p, wLength=%d, timeout=%d)",
                 static_cast<void*>(m_phandle), a_u8RequestType, a_u8Request, a_u16Value, a_u16Index,
                 static_cast<void*>(a_pucData), a_u16Length, int(a_uTimeout));
    if (m_table.pfnControlTransfer == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnControlTransfer(m_phandle, a_u8RequestType, a_u8Request, a_u16Value, a_u16Index,
                                                  a_pucData, a_u16Length, a_uTimeout);
    OS_LOG_DEBUG("libusb>>> libusb_control_transfer done: %d", result);
    return result;
}

libusb_transfer* CLibusb::LibusbAllocTransfer()
{
    if (m_table.pfnAllocTransfer == nullptr)
        return nullptr;
    // Zero isochronous packets: these transfers suit bulk, interrupt and control use only.
    libusb_transfer* const transfer = m_table.pfnAllocTransfer(0);
    OS_LOG_DEBUG("libusb>>> libusb_alloc_transfer done: %p", static_cast<void*>(transfer));
    if (transfer == nullptr)
        return nullptr;
    OsSpinGuard guard(m_wordTransfers);
    // The table lets the hot-plug shutdown find transfers to cancel. With all 16 slots taken the
    // transfer is still returned, but it is not listed and the shutdown does not cancel it.
    for (libusb_transfer*& slot : m_aptransfer) {
        if (slot == nullptr) {
            slot = transfer;
            break;
        }
    }
    return transfer;
}

void CLibusb::LibusbFillBulkTransfer(libusb_transfer* a_ptransfer, unsigned char a_ucEndpoint,
                                     unsigned char* a_pucBuffer, int a_iLength, libusb_transfer_cb_fn a_pfnCallback,
                                     void* a_pvUserData, unsigned int a_uTimeout)
{
    if (a_ptransfer == nullptr)
        return;
    // The handle is captured now, so the transfer must be filled after the device is opened, and
    // filled again after a reopen.
    a_ptransfer->dev_handle = m_phandle;
    a_ptransfer->endpoint = a_ucEndpoint;
    a_ptransfer->type = LIBUSB_TRANSFER_TYPE_BULK;
    a_ptransfer->timeout = a_uTimeout;
    a_ptransfer->buffer = a_pucBuffer;
    a_ptransfer->length = a_iLength;
    a_ptransfer->user_data = a_pvUserData;
    a_ptransfer->callback = a_pfnCallback;
}

// Returns once the transfer is queued; 0 says nothing of its outcome, which reaches the callback
// while events are being handled. Buffer and transfer must stay alive until then.
int CLibusb::LibusbSubmitTransfer(libusb_transfer* a_ptransfer)
{
    if (m_table.pfnSubmitTransfer == nullptr)
        return kNoLibrary;
    if (a_ptransfer == nullptr || a_ptransfer->dev_handle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnSubmitTransfer(a_ptransfer);
    OS_LOG_DEBUG("libusb>>> libusb_submit_transfer done: %d", result);
    return result;
}

// Cancelling is only a request: the callback still runs later, with the cancelled status. A
// transfer not in flight gives an error from libusb, and null counts as done.
int CLibusb::LibusbCancelTransfer(libusb_transfer* a_ptransfer)
{
    if (a_ptransfer == nullptr)
        return 0;
    if (m_table.pfnCancelTransfer == nullptr)
        return kNoLibrary;
    const int result = m_table.pfnCancelTransfer(a_ptransfer);
    OS_LOG_DEBUG("libusb>>> libusb_cancel_transfer done: %d", result);
    return result;
}

void CLibusb::LibusbFreeTransfer(libusb_transfer* a_ptransfer)
{
    if (a_ptransfer == nullptr)
        return;
    {
        // The slot is emptied before the memory goes, or the hot-plug shutdown could cancel a
        // freed transfer. The inner block ends the lock before the library is called.
        OsSpinGuard guard(m_wordTransfers);
        for (libusb_transfer*& slot : m_aptransfer) {
            if (slot == a_ptransfer)
                slot = nullptr;
        }
    }
    if (m_table.pfnFreeTransfer != nullptr)
        m_table.pfnFreeTransfer(a_ptransfer);
}

int CLibusb::LibusbHandleEvents()
{
    // A stop answers 0, not an error, so EventLoop leaves through its loop condition and logs no
    // failure.
    if (m_u8Stop.load() != 0)
        return 0;
    if (m_table.pfnHandleEvents == nullptr || m_pcontext == nullptr)
        return kNoLibrary;
    return m_table.pfnHandleEvents(m_pcontext);
}

bool CLibusb::StartEventThread()
{
    if (m_pcontext == nullptr || m_table.pfnHandleEvents == nullptr)
        return false;
    // Only a loop that was started, not told to stop and not ended counts as running; a repeated
    // call then changes nothing.
    if (m_blEventThreadStarted && m_u8Stop.load() == 0 && m_u8LoopEnded.load() == 0)
        return true;
    // After a hot-plug shutdown the same back end may open a scanner again: its transfers need a loop.
    if (m_blEventThreadStarted && m_posthreadEvents != nullptr) {
        m_posthreadEvents->Stop(false, kThreadStopMs);
        OS_DELETE(m_posthreadEvents);
    }
    if (m_posthreadEvents == nullptr)
        m_posthreadEvents = OS_NEW(COsThread);
    if (m_posthreadEvents == nullptr)
        return false;
    // Both flags are reset before the start: a stop flag left at 1 from the last shutdown would
    // end the new loop at once.
    m_u8Stop = 0;
    m_u8LoopEnded = 0;
    if (m_posthreadEvents->Start("libusbeventloop", &CLibusb::EventLoopLaunchpad, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("libusb>>> the event loop failed to start...");
        // Marked as ended so that nobody waits for a loop that never ran, and the next call tries
        // again.
        m_u8LoopEnded = 1;
        return false;
    }
    m_blEventThreadStarted = true;
    return true;
}

// Static, because the thread takes a plain function; the object comes back as the argument given
// to Start, and must outlive the thread.
void* CLibusb::EventLoopLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        auto* const self = static_cast<CLibusb*>(thread.GetArg());
        if (self != nullptr)
            self->EventLoop(&thread);
    });
}

void CLibusb::EventLoop(COsThread* a_posthread)
{
    m_u8LoopEnded = 0;
    SleepMs(kLoopStartDelayMs);
    while (m_u8Stop.load() == 0 && a_posthread->GetCommand() == OS_THREADCMD_NONE) {
        const int result = LibusbHandleEvents();
        // A signal interrupts the wait and nothing else: the transfers still need the loop.
        if (result == LIBUSB_ERROR_INTERRUPTED)
            continue;
        // Any other error ends the loop for good; the ended flag set below lets StartEventThread
        // replace it.
        if (result != 0) {
            OS_LOG_ERROR("UseLibusb: EventLoop exiting with %d", result);
            break;
        }
    }
    m_u8LoopEnded = 1;
}

void CLibusb::StopEventLoop()
{
    // The flag has to be set before the wake, or the loop could wake, find it still 0 and wait
    // again.
    m_u8Stop = 1;
    // libusb_handle_events waits up to a minute for an event; the wake makes it return now.
    if (m_table.pfnInterruptEventHandler != nullptr && m_pcontext != nullptr && m_blEventThreadStarted)
        m_table.pfnInterruptEventHandler(m_pcontext);
}

int CLibusb::LibusbHotplugRegisterCallback(int a_iEvents, int a_iFlags, int a_iVendor, int a_iProduct, int a_iClass,
                                           libusb_hotplug_callback_fn a_pfnCallback, void* a_pvUserData)
{
    OS_LOG_DEBUG("libusb>>> libusb_hotplug_register_callback(events=%d, flags=%d, vendor=%d, product=%d, class=%d)",
                 a_iEvents, a_iFlags, a_iVendor, a_iProduct, a_iClass);
    // Without hot-plug support the answer is 0, the same as success. m_hotplughandle then stays 0
    // and no event will come.
    if (m_table.pfnHotplugRegisterCallback == nullptr)
        return 0;
    if (m_pcontext == nullptr)
        return kNoLibrary;
    const int result = m_table.pfnHotplugRegisterCallback(m_pcontext, a_iEvents, a_iFlags, a_iVendor, a_iProduct,
                                                          a_iClass, a_pfnCallback, a_pvUserData, &m_hotplughandle);
    OS_LOG_DEBUG("libusb>>> libusb_hotplug_register_callback done: %d", result);
    return result;
}

// Order matters: transfers are cancelled while the loop still runs, because their callbacks are
// delivered by it. Then the cancel callback is called, the loop told to stop and the hot-plug
// callback removed.
void CLibusb::LibusbHotplugDeregisterCallback()
{
    if (!m_blEventThreadStarted)
        return;
    // An older library gets the stop alone: no transfer is cancelled and the cancel callback is
    // not called.
    if (m_table.pfnHotplugDeregisterCallback == nullptr) {
        StopEventLoop();
        return;
    }
    {
        OsSpinGuard guard(m_wordTransfers);
        for (libusb_transfer* transfer : m_aptransfer) {
            if (transfer != nullptr && LibusbCancelTransfer(transfer) == 0)
                SleepMs(kCancelSettleMs);
        }
    }
    CancelCallbackCall();
    StopEventLoop();
    // Clearing the handle keeps a second shutdown from deregistering it twice.
    if (m_hotplughandle != 0) {
        m_table.pfnHotplugDeregisterCallback(m_pcontext, m_hotplughandle);
        m_hotplughandle = 0;
    }
    // At most 50 steps of 20 ms, one second in all; after that the shutdown goes on even if the
    // loop has not ended.
    for (int waited = 0; m_u8LoopEnded.load() == 0 && waited < kLoopEndWaitMs; waited += kLoopEndStepMs)
        SleepMs(kLoopEndStepMs);
    // A loop that outlasted the wait is woken once more.
    StopEventLoop();
}

// Both values must be set: with a null argument the callback is not called.
void CLibusb::CancelCallbackSet(OsLibusbCancelCallback a_pfnCallback, void* a_pvArg)
{
    m_pfnCancel = a_pfnCallback;
    m_pvCancelArg = a_pvArg;
}

void CLibusb::CancelCallbackCall()
{
    if (m_pfnCancel == nullptr || m_pvCancelArg == nullptr)
        return;
    // Copied and cleared before the call, so it runs once, and a callback that registers a new one
    // does not have it wiped afterwards.
    const OsLibusbCancelCallback callback = m_pfnCancel;
    void* const argument = m_pvCancelArg;
    m_pfnCancel = nullptr;
    m_pvCancelArg = nullptr;
    callback(argument);
}
