// The interrupt thread: it sleeps until Ioctl hands it a request, then reads the interrupt pipe and calls the
// pipe's data callback with every message, on this thread.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "network/os_cosusb_tables.h"
#include "os_cossocket.h"
#include "os_costhread.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_lock.h"

namespace {

constexpr size_t kInterruptLogBytes = 68;

bool IsLost(EOSSTS status)
{
    return status == OS_STS_FAIL || status == OS_STS_TIMEOUT || status == OS_STS_OFFLINE ||
           status == OS_STS_PROCESSEXITED;
}

// The connection whose interrupt thread this is, if any.
thread_local const COsUsbImpl* t_pinterruptOf = nullptr;

} // namespace

bool COsUsbImpl::OnInterruptThread() const
{
    return t_pinterruptOf == this;
}

void* COsUsbImpl::OsUsbInterruptThreadLaunchpad(void* a_pvThread)
{
    auto* const thread = static_cast<COsThread*>(a_pvThread);
    auto* const request = thread != nullptr ? static_cast<OsUsbInterrupt*>(thread->GetArg()) : nullptr;
    COsUsbImpl* const impl = request != nullptr && request->posusb != nullptr ? request->posusb->GetImpl() : nullptr;
    if (impl == nullptr || impl->Info() == nullptr) {
        OS_LOG_ERROR("event>>> OsUsbInterruptThreadLaunchpad bad argument...");
        if (thread != nullptr)
            thread->Exit();
        return nullptr;
    }
    t_pinterruptOf = impl;
    const uint32_t wire = impl->Info()->osusbfind.eosusbwire;
    if (wire == OS_USBWIRE_USB) {
        OS_LOG_DEBUG("event>>> OsUsbInterruptThreadLaunchpad running on USB...");
        impl->InterruptThreadUsb(thread);
    } else if (OsUsbWireIsNetwork(int32_t(wire))) {
        OS_LOG_DEBUG("event>>> OsUsbInterruptThreadLaunchpad running on ether, wifi, or staticip...");
        impl->InterruptThreadNet(thread);
    } else {
        OS_LOG_ERROR("event>>> bad wire...%d", wire);
        impl->m_pstate->interrupt.blStarted = true;
        impl->m_pstate->interrupt.changed.notify_all();
    }
    thread->Exit();
    return nullptr;
}

EOSSTS COsUsbImpl::HandInterrupt(void* a_pvCommand, uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data, uint32_t)
{
    OsUsbInterruptState& interrupt = m_pstate->interrupt;
    // A request without a buffer is never taken: refusing it here keeps the caller from waiting for ever.
    if (a_pvData == nullptr || a_u64Data == 0) {
        OS_LOG_ERROR("usb>>> the interrupt request has no data buffer...");
        return OS_STS_FAIL;
    }
    if (interrupt.ablBusy[OS_USBPIPE_INTERRUPT] && interrupt.blTaken) {
        OS_LOG_ERROR("usb>>> an interrupt request is already running...");
        return OS_STS_FAIL;
    }
    uint32_t stops = 0;
    {
        // Under the mutex: a stop on another thread deletes the thread object only after it let go of it here.
        std::lock_guard guard(interrupt.mutex);
        COsThread* const thread = interrupt.posthread;
        if (thread == nullptr) {
            OS_LOG_ERROR("usb>>> the Interrupt Thread wasn't created...");
            return OS_STS_FAIL;
        }
        if (interrupt.blStopped) {
            OS_LOG_ERROR("usb>>> the Interrupt Thread isn't running...");
            return OS_STS_FAIL;
        }
        // Size, owner and pipe were set before the thread started, which reads them without the mutex.
        interrupt.osusbinterrupt.pvCommand = a_pvCommand;
        interrupt.osusbinterrupt.u64Command = a_u64Command;
        interrupt.osusbinterrupt.pvData = a_pvData;
        interrupt.osusbinterrupt.u64Data = a_u64Data;
        interrupt.osusbinterrupt.u64Transferred = 0;
        interrupt.blTaken = false;
        stops = interrupt.u32Stops;
        thread->SetEvent(1);
    }
    std::unique_lock guard(interrupt.mutex);
    interrupt.changed.wait(
        guard, [&] { return interrupt.blTaken.load() || interrupt.blStopped.load() || interrupt.u32Stops != stops; });
    if (!interrupt.blTaken) {
        OS_LOG_ERROR("usb>>> the Interrupt Thread isn't running...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void COsUsbImpl::InterruptThreadNet(COsThread* a_posthread)
{
    OsUsbState& state = *m_pstate;
    OsUsbInterruptState& interrupt = state.interrupt;
    OS_LOG_DEVICE("usb>>> InterruptThread launched...");
    if (interrupt.osusbinterrupt.eosusbpipe != OS_USBPIPE_INTERRUPT) {
        OS_LOG_ERROR("usb>>> OsUsbInterrupt not set properly...");
    } else {
        {
            std::lock_guard guard(interrupt.mutex);
            interrupt.blStarted = true;
        }
        interrupt.changed.notify_all();
        const auto stopping = [&] {
            return state.close.blIsClosing.load() || a_posthread->GetCommand() != OS_THREADCMD_NONE;
        };
        bool ended = false;
        while (!ended && !stopping()) {
            OS_LOG_DEBUG("usb>>> InterruptThread going to sleep...");
            interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = false;
            a_posthread->WaitForEvent(OS_WAIT_FOREVER, __FILE__, __LINE__);
            interrupt.ablBusy[OS_USBPIPE_INTERRUPT] = true;
            OS_LOG_DEBUG("usb>>> InterruptThread waking up...");
            if (stopping()) {
                OS_LOG_DEBUG("usb>>> InterruptThread being asked to stop...%d", a_posthread->GetCommand());
                break;
            }
            OsUsbInterrupt request{};
            {
                std::lock_guard guard(interrupt.mutex);
                request = interrupt.osusbinterrupt;
            }
            if (request.eosusbpipe != OS_USBPIPE_INTERRUPT || request.pvData == nullptr || request.u64Data == 0) {
                OS_LOG_ERROR("usb>>> the OsUsbInterrupt structure has invalid data in it...(%d!=%d %p %d)",
                             request.eosusbpipe, OS_USBPIPE_INTERRUPT, request.pvData, int(request.u64Data));
                continue;
            }
            RemoteControl(Info(), OS_USBPIPE_INTERRUPT, 1);
            {
                std::lock_guard guard(interrupt.mutex);
                interrupt.blTaken = true;
            }
            interrupt.changed.notify_all();
            ended = ServeInterruptNet(request, stopping);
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

bool COsUsbImpl::ServeInterruptNet(OsUsbInterrupt& a_request, const std::function<bool()>& a_stopping)
{
    OsUsbState& state = *m_pstate;
    OsUsbInterruptState& interrupt = state.interrupt;
    Log(OS_USBSTYLE_ARGS, OS_USBIOCTL_INTERRUPT, a_request.pvCommand, a_request.u64Command, a_request.pvData,
        a_request.u64Data, nullptr, 0);
    const std::span<uint8_t> data(static_cast<uint8_t*>(a_request.pvData), a_request.u64Data);
    for (;;) {
        int32_t attempts = state.pipes.ai32Retry[OS_USBPIPE_INTERRUPT][0];
        if (attempts == 0)
            attempts = 1;
        EOSSTS status = OS_STS_OFFLINE;
        uint64_t delivered = 0;
        for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
            if (a_stopping())
                return true;
            if (attempts > 1)
                OS_LOG_DEBUG("usb>>> attempt %d of %d", attempt, attempts);
            if (Info() == nullptr)
                return true;
            // As for the other pipes: a lock the connection holds gets no second reference from the reconnect.
            // Without a lock the sockets went with the caller's unlock: a reconnect would lock the scanner again
            // with a reference nobody gives back, so the request ends.
            if (OsUsbSocketOf(Info(), OS_USBPIPE_INTERRUPT) == nullptr && HoldsDeviceLockAfterUnlocks())
                (void)SocketReconnect();
            if (Info() == nullptr || OsUsbSocketOf(Info(), OS_USBPIPE_INTERRUPT) == nullptr) {
                std::lock_guard guard(interrupt.mutex);
                interrupt.blTaken = false;
                return true;
            }
            // The same framing as the other pipes; what the buffer cannot hold is dropped below.
            status = SocketReadMessage(OS_USBIOCTL_INTERRUPT, OS_USBPIPE_INTERRUPT, data, delivered,
                                       state.pipes.au32Timeout[OS_USBPIPE_INTERRUPT], false);
            if (status == OS_STS_SUCCESS)
                status = DropInterruptExcess();
            if (status == OS_STS_SUCCESS)
                break;
            OS_LOG_DEVICE("usb>>> error...%d", status);
            if (!IsLost(status))
                break;
            if (a_stopping())
                return true;
            OsUsbPending(state.framing, OS_USBPIPE_INTERRUPT).store(false);
            OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, true, false, false);
            status = OS_STS_OFFLINE;
        }
        if (status != OS_STS_SUCCESS) {
            EndInterrupt(a_request, status);
            return true;
        }
        DeliverInterrupt(a_request, data, delivered);
    }
}

bool COsUsbImpl::HoldsDeviceLockAfterUnlocks()
{
    // An unlock holds the lock word through its whole exchange, during which the scanner already closes the
    // sockets: the count is read once it is through.
    OsUsbLockState& lock = m_pstate->lock;
    const OsUsbLockWord word(lock, lock.u64WordOwner.load() == COsThread::GetThreadId());
    return lock.u32RefCount != 0;
}

EOSSTS COsUsbImpl::DropInterruptExcess()
{
    // One message is one event: its head goes to the caller, and a tail read as the next message would raise an
    // event that the scanner never sent.
    OsUsbFraming& framing = m_pstate->framing;
    if (!OsUsbPending(framing, OS_USBPIPE_INTERRUPT).load())
        return OS_STS_SUCCESS;
    OS_LOG_DEVICE("usb>>> interrupt message longer than the buffer, dropping...%d",
                  int(OsUsbRemaining(framing, OS_USBPIPE_INTERRUPT).load()));
    uint8_t sink[256];
    while (OsUsbPending(framing, OS_USBPIPE_INTERRUPT).load()) {
        uint64_t got = 0;
        const EOSSTS status = SocketReadMessage(OS_USBIOCTL_INTERRUPT, OS_USBPIPE_INTERRUPT, sink, got,
                                                m_pstate->pipes.au32Timeout[OS_USBPIPE_INTERRUPT], false);
        if (status != OS_STS_SUCCESS)
            return status;
    }
    return OS_STS_SUCCESS;
}

void COsUsbImpl::EndInterrupt(const OsUsbInterrupt& a_request, EOSSTS a_eossts)
{
    OsUsbState& state = *m_pstate;
    OsUsbInterruptState& interrupt = state.interrupt;
    OS_LOG_DEVICE("usb>>> InterruptThread failed...%d", a_eossts);
    {
        std::lock_guard guard(interrupt.mutex);
        interrupt.blTaken = false;
    }
    OsUsbCallback record{};
    record.eosusbpipe = OS_USBPIPE_INTERRUPT;
    record.u32Timeout = state.pipes.au32Timeout[OS_USBPIPE_INTERRUPT];
    record.u32Status = OS_USBCALLBACKSTATUS_ENDED;
    record.osusbinterrupt = a_request;
    record.osusbinterrupt.pvData = nullptr;
    InvokeCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, &record);
}

void COsUsbImpl::DeliverInterrupt(OsUsbInterrupt& a_request, std::span<const uint8_t> data, uint64_t delivered)
{
    OsUsbState& state = *m_pstate;
    a_request.u64Transferred = delivered;
    if (OsLogIsOn()) {
        std::string line = "USBINT:";
        char hex[4];
        for (size_t at = 0; at < delivered && at < kInterruptLogBytes; ++at) {
            (void)std::snprintf(hex, sizeof hex, " %02x", data[at]);
            line += hex;
        }
        OS_LOG_DEVICE("%s", line.c_str());
    }
    OsUsbCallback record{};
    record.eosusbpipe = OS_USBPIPE_INTERRUPT;
    record.u32Timeout = state.pipes.au32Timeout[OS_USBPIPE_INTERRUPT];
    record.u32Status = OS_USBCALLBACKSTATUS_DATA;
    record.osusbinterrupt = a_request;
    InvokeCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, &record);
    OS_LOG_PROGRESS("USBXFR: %d", int(delivered));
    Log(OS_USBSTYLE_RESULT, OS_USBIOCTL_INTERRUPT, nullptr, 0, a_request.pvData, delivered, &delivered, 0);
}

void COsUsbImpl::StopInterruptThread()
{
    OsUsbInterruptState& interrupt = m_pstate->interrupt;
    COsThread* thread = nullptr;
    {
        std::lock_guard guard(interrupt.mutex);
        thread = interrupt.posthread;
    }
    if (thread == nullptr)
        return;
    OS_LOG_DEBUG("usb>>> kill off the interrupt thread...");
    thread->SetCommand(OS_THREADCMD_STOP, true);
    // A read in progress ends at once on the cancel, so the stop need not wait for its time-out.
    {
        OsUsbSocketUse use(m_pstate, OS_USBPIPE_INTERRUPT);
        if (use.Socket() != nullptr)
            use.Socket()->CancelSelect();
    }
    // On USB the pending interrupt read is cancelled the same way.
    if (Info() != nullptr && (m_pstate->usb.plibusb != nullptr || m_pstate->usb.popenusb != nullptr))
        UsbCancel(OS_USBIOCTL_CANCELIOINTERRUPT, OS_USBPIPE_INTERRUPT);
    thread->Stop(false, 70000);
    {
        // The thread is gone, also when its stop had to cancel it before it said so: whoever waits for it hears
        // that now. Clearing the flags instead would leave such a waiter waiting for ever; the next start
        // clears them.
        std::lock_guard guard(interrupt.mutex);
        interrupt.posthread = nullptr;
        interrupt.blTaken = false;
        interrupt.blStopped = true;
        ++interrupt.u32Stops;
    }
    interrupt.changed.notify_all();
    OS_DELETE(thread);
}
