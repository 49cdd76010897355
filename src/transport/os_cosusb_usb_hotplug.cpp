// Hot-plug of a USB scanner: the back ends' handlers, and the thread that carries out the connection changes they
// find. The handlers run on the back end's event thread, which the changes wait for (transfers, the lock exchange),
// so they only queue a change.
#include <chrono>
#include <thread>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"

namespace {

constexpr int kDescriptorRetries = 300;
constexpr int kDescriptorRetryMs = 100;
constexpr int32_t kWorkerStopMs = 70000;

COsUsbImpl* ImplOf(void* a_pvConnection)
{
    auto* const usb = static_cast<COsUsb*>(a_pvConnection);
    return usb != nullptr ? usb->GetImpl() : nullptr;
}

// A device that has just arrived may not answer at once: its descriptor is asked for again, for up to 30 s.
// `a_report` logs each failed try in the back end's own words.
template <class Report, class Describe, class Strerror>
int DescribeArrival(Report a_report, Describe a_describe, Strerror a_strerror)
{
    int result = a_describe();
    for (int retry = 0; result != 0 && retry < kDescriptorRetries; ++retry) {
        a_report(result);
        OS_LOG_ERROR("usb>>> %s", a_strerror(result));
        std::this_thread::sleep_for(std::chrono::milliseconds(kDescriptorRetryMs));
        result = a_describe();
    }
    return result;
}

// An arrival is ours when it is described as our model. Another unit of the model arriving while ours is in use
// is not ours: the record keeps its device.
bool ArrivalIsOurs(OsUsbInfo* a_posusbinfo, int a_iResult, uint32_t a_u32Vid, uint32_t a_u32Pid)
{
    if (a_iResult != 0 || a_u32Vid == 0 || a_u32Pid == 0 || a_u32Vid != uint32_t(a_posusbinfo->osusbfind.lVid) ||
        a_u32Pid != uint32_t(a_posusbinfo->osusbfind.lPid))
        return false;
    return OsUsbConnectionOf(a_posusbinfo).load() != OS_USBCONNECTION_CONNECTED;
}

} // namespace

int LIBUSB_CALL COsUsbImpl::OsUsbLibusbPnpEventLaunchpad(libusb_context*, libusb_device* a_pdevice,
                                                         libusb_hotplug_event a_event, void* a_pvConnection)
{
    if (COsUsbImpl* const impl = ImplOf(a_pvConnection))
        impl->LibusbPnpEvent(a_pdevice, int(a_event));
    // 0 keeps the registration.
    return 0;
}

void COsUsbImpl::OsUsbOpenusbPnpEventLaunchpad(openusb_handle_t, openusb_devid_t a_devid, openusb_event_t a_event,
                                               void* a_pvConnection)
{
    if (COsUsbImpl* const impl = ImplOf(a_pvConnection))
        impl->OpenusbPnpEvent(a_devid, int(a_event));
}

void COsUsbImpl::LibusbPnpEvent(libusb_device* a_pdevice, int a_iEvent)
{
    OsUsbState& state = *m_pstate;
    OS_LOG_DEBUG("USB Event (%s) Received for Device %p",
                 a_iEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? "LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED"
                                                                 : "LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT",
                 static_cast<void*>(a_pdevice));
    CLibusb* const libusb = state.usb.plibusb;
    OsUsbInfo* const info = Info();
    if (libusb == nullptr || !libusb->IsOpen() || info == nullptr)
        return;
    if (a_iEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        libusb_device_descriptor descriptor{};
        const int result = DescribeArrival(
            [](int error) {
                OS_LOG_ERROR(
                    "usb>>> Unable to Get Device Descriptor on LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED (will retry): %d",
                    error);
            },
            [&] { return libusb->LibusbGetDeviceDescriptor(&descriptor, a_pdevice); },
            [&](int error) { return libusb->LibusbStrerror(error); });
        if (!ArrivalIsOurs(info, result, descriptor.idVendor, descriptor.idProduct))
            return;
        info->pvLibusbDevice = a_pdevice;
        OS_LOG_ALWAYS("!!! Device has been added...%p", static_cast<void*>(a_pdevice));
        QueueConnectionChange(OS_USBCONNECTION_CONNECTED);
    } else if (a_iEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
        if (a_pdevice != info->pvLibusbDevice || OsUsbConnectionOf(info).load() == OS_USBCONNECTION_DISCONNECTED)
            return;
        OS_LOG_ALWAYS("!!! Device has been removed...%p", static_cast<void*>(a_pdevice));
        QueueConnectionChange(OS_USBCONNECTION_DISCONNECTED);
    } else {
        OS_LOG_ERROR("Unhandled USB Event: %d", a_iEvent);
    }
}

void COsUsbImpl::OpenusbPnpEvent(openusb_devid_t a_devid, int a_iEvent)
{
    OsUsbState& state = *m_pstate;
    OS_LOG_DEBUG("USB Event (%s) Received for Dev Id %d", a_iEvent == USB_ATTACH ? "USB_ATTACH" : "USB_REMOVE",
                 int(a_devid));
    COpenUsb* const openusb = state.usb.popenusb;
    OsUsbInfo* const info = Info();
    if (openusb == nullptr || !openusb->IsOpen() || info == nullptr)
        return;
    if (a_iEvent == USB_ATTACH) {
        usb_device_desc descriptor{};
        const int result = DescribeArrival(
            [](int error) {
                OS_LOG_ERROR("usb>>> Unable to Get Device Descriptor on USB_ATTACH (will retry): %d", error);
            },
            [&] { return int(openusb->OpenusbParseDeviceDesc(a_devid, nullptr, 0, &descriptor)); },
            [&](int error) { return openusb->OpenusbStrerror(error); });
        if (!ArrivalIsOurs(info, result, descriptor.idVendor, descriptor.idProduct))
            return;
        info->u64OpenusbDevId = a_devid;
        OS_LOG_ALWAYS("!!! Device has been added...%d", int(a_devid));
        QueueConnectionChange(OS_USBCONNECTION_CONNECTED);
    } else if (a_iEvent == USB_REMOVE) {
        if (a_devid != info->u64OpenusbDevId || OsUsbConnectionOf(info).load() == OS_USBCONNECTION_DISCONNECTED)
            return;
        OS_LOG_ALWAYS("!!! Device has been removed...%d", int(a_devid));
        QueueConnectionChange(OS_USBCONNECTION_DISCONNECTED);
    } else {
        OS_LOG_ERROR("Unhandled USB Event: %d", a_iEvent);
    }
}

void COsUsbImpl::QueueConnectionChange(EOSUSBCONNECTION a_eosusbconnection)
{
    OsUsbPnpQueue& pnp = m_pstate->usb.pnp;
    std::lock_guard guard(pnp.mutex);
    if (pnp.blStop)
        return;
    if (pnp.posthread == nullptr) {
        pnp.posthread = OS_NEW(COsThread);
        if (pnp.posthread == nullptr)
            return;
        if (pnp.posthread->Start("UsbPnpEvents", &COsUsbImpl::PnpWorkerLaunchpad, this) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usb>>> the hot-plug thread failed to start...");
            OS_DELETE(pnp.posthread);
            return;
        }
    }
    pnp.pending.push_back(a_eosusbconnection);
    pnp.changed.notify_all();
}

void* COsUsbImpl::PnpWorkerLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        if (auto* const self = static_cast<COsUsbImpl*>(thread.GetArg()))
            self->PnpWorker(&thread);
    });
}

void COsUsbImpl::PnpWorker(COsThread*)
{
    OsUsbPnpQueue& pnp = m_pstate->usb.pnp;
    for (;;) {
        EOSUSBCONNECTION change = OS_USBCONNECTION_NONE;
        {
            std::unique_lock guard(pnp.mutex);
            pnp.changed.wait(guard, [&] { return pnp.blStop || !pnp.pending.empty(); });
            if (pnp.blStop)
                return;
            change = pnp.pending.front();
            pnp.pending.pop_front();
            pnp.blBusy = true;
        }
        OsUsbSetConnection(change, false, false, false);
        std::lock_guard guard(pnp.mutex);
        pnp.blBusy = false;
        pnp.changed.notify_all();
    }
}

void COsUsbImpl::StopPnpWorker()
{
    OsUsbPnpQueue& pnp = m_pstate->usb.pnp;
    COsThread* thread = nullptr;
    {
        std::lock_guard guard(pnp.mutex);
        pnp.pending.clear();
        thread = pnp.posthread;
        if (thread == nullptr)
            return;
        // A change that closes the connection runs on this thread: it must not wait for itself, and the thread
        // goes on serving a later open.
        if (thread->GetId() == COsThread::GetThreadId())
            return;
        pnp.blStop = true;
        pnp.posthread = nullptr;
        pnp.changed.notify_all();
    }
    thread->Stop(false, kWorkerStopMs);
    OS_DELETE(thread);
    // A later open hears of its changes again.
    std::lock_guard guard(pnp.mutex);
    pnp.blStop = false;
}
