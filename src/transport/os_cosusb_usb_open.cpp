// Opening a USB scanner: the pipe table, the device lock before or after the open, the device itself, its events,
// hot-plug and the interrupt thread.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_ping.h"

namespace {

// These come on top of the first try: a lock that stays busy is requested six times with five
// pauses of one second between them, plus whatever time DeviceLock itself takes.
constexpr int kBusyRetries = 5;
constexpr int kBusyPauseMs = 1000;

// While the open changes the connection, connection changes of other threads are ignored.
class Opening
{
public:
    // The guard is held by a member, so each return path of OpenAndDeviceLock ends it without a
    // call of its own.
    explicit Opening(OsUsbConnState& conn) : m_running(conn) {}
    // Leaves errno at zero whatever the open did. The body runs before m_running is destroyed, so
    // errno is cleared while the guard is still in force.
    ~Opening() { errno = 0; }
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

private:
    OsUsbOpenRunning m_running;
};

// A bulk pipe can carry interrupts too, and then only its flag shows it, not its kind.
bool IsInterruptLine(const OsUsbOpenPipe& pipe)
{
    return pipe.eosusbpipe == OS_USBPIPE_INTERRUPT || (pipe.u32Flags & OS_USBPIPEFLAGS_BULKINTERRUPT) != 0;
}

// Whether a pipe of the caller's list is dropped, with the line that says why.
bool DropPipe(const OsUsbOpenPipe& pipe, const OsUsbOpen& given, bool serviceAvailable)
{
    // The rules are tried in turn and the first that applies drops the pipe; a pipe that none of
    // them matches is kept.
    const uint32_t flags = pipe.u32Flags;
    if (serviceAvailable && given.osusbfind.eosusbwire != OS_USBWIRE_USB &&
        (flags & OS_USBPIPEFLAGS_REMOVEFROMNET) != 0) {
        OS_LOG_DEBUG("Removing usbhttp endpoint...%d", pipe.eosusbpipe);
        return true;
    }
    if (IsInterruptLine(pipe)) {
        const bool buttons = given.u8MonitorButtons != 0;
        // Together with the next test this picks between two lines of opposite flags: with
        // u8MonitorButtons at 1 the button line stays and the non-button line goes, with 0 it is
        // the other way round.
        if ((flags & OS_USBPIPEFLAGS_MONITORBUTTONEVENTS) != 0 && !buttons) {
            OS_LOG_DEBUG("Removing button monitor interrupt...");
            return true;
        }
        if ((flags & OS_USBPIPEFLAGS_NOTMONITORBUTTONEVENTS) != 0 && buttons) {
            OS_LOG_DEBUG("Removing non-button monitor interrupt...");
            return true;
        }
        // An interrupt line with none of these three flags has a use only when buttons are
        // monitored. One flagged for pause survives this test even without them.
        const uint32_t kinds =
            OS_USBPIPEFLAGS_PAUSE | OS_USBPIPEFLAGS_MONITORBUTTONEVENTS | OS_USBPIPEFLAGS_NOTMONITORBUTTONEVENTS;
        if ((flags & kinds) == 0 && !buttons) {
            OS_LOG_DEBUG("Removing interrupt line (we don't need it)...");
            return true;
        }
    }
    // The flag is tested first, so the platform is looked up only for pipes it can matter to.
    if ((flags & OS_USBPIPEFLAGS_REMOVEFROMWINDOWS) != 0 &&
        COsCfg::InfoGetLong(OS_CFGINFO_OS_PLATFORM, 0, false) == 1) {
        OS_LOG_DEBUG("Removing endpoint on windows (OS_USBPIPEFLAGS_REMOVEFROMWINDOWS)...");
        return true;
    }
    return false;
}

} // namespace

// Turns the caller's list, which is in any order, into a table indexed by pipe kind. The argument
// must not be the kept open structure itself: its table is emptied before the list is read.
void COsUsbImpl::BuildUsbPipeTable(const OsUsbOpen& a_osusbopen)
{
    OsUsbOpen& kept = m_pstate->osusbopen;
    for (OsUsbOpenPipe& pipe : kept.aosusbopenpipe)
        pipe = {};
    const bool service = COsUsb::IsQeScannerServiceAvailable(false, nullptr) != 0;
    // Looked for over the whole list before any pipe is dropped, so the result depends on what the
    // caller listed and not on what DropPipe leaves.
    bool lockPipes = false;
    for (size_t i = 0; i < OS_USBOPEN_PIPES_USED; ++i) {
        const OsUsbOpenPipe& pipe = a_osusbopen.aosusbopenpipe[i];
        if (pipe.eosusbpipe == OS_USBPIPE_LOCKIN || pipe.eosusbpipe == OS_USBPIPE_LOCKOUT)
            lockPipes = true;
    }
    for (size_t i = 0; i < OS_USBOPEN_PIPES_USED; ++i) {
        const OsUsbOpenPipe& pipe = a_osusbopen.aosusbopenpipe[i];
        // The first entry whose kind is out of range ends the list, and entries behind it are not
        // copied.
        if (pipe.eosusbpipe < OS_USBPIPE_BULKIN || pipe.eosusbpipe > OS_USBPIPE_BULKOUTINTERRUPT)
            break;
        if (DropPipe(pipe, a_osusbopen, service))
            continue;
        // The kind is the index, so if two entries of one kind survive DropPipe, the later one
        // replaces the earlier.
        OsUsbOpenPipe& entry = kept.aosusbopenpipe[pipe.eosusbpipe];
        entry = pipe;
        // The caller's text may fill the whole array; the forced terminator keeps later string
        // reads inside it.
        entry.szSocketPort[sizeof entry.szSocketPort - 1] = '\0';
    }
    // Ioctl uses this to choose the interrupt pipe, and OpenAndDeviceLock to choose whether the
    // lock comes before or after the open.
    m_pstate->usb.blLockPipes = lockPipes;
    OS_LOG_DEVICE("DMP : blLockEndpoint:         ....%d", lockPipes ? 1 : 0);
}

// Only a busy lock is tried again; any other failure is returned at once.
EOSSTS COsUsbImpl::EarlyDeviceLock(int32_t a_i32TimeoutMs)
{
    EOSSTS status = DeviceLock(a_i32TimeoutMs, "OpenAndDeviceLock", false, false);
    for (int retry = 0; status == OS_STS_BUSY && retry < kBusyRetries; ++retry) {
        OS_LOG_ERROR("usb>>> unable to acquire device lock...<busy>");
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
        status = DeviceLock(a_i32TimeoutMs, "OpenAndDeviceLock", false, false);
    }
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("usb>>> unable to acquire device lock...<%d>", status);
    return status;
}

// With a null argument it reopens using the settings kept from the last open, which is allowed
// while the device counts as open. With settings given, an open device is refused.
EOSSTS COsUsbImpl::OpenAndDeviceLock(OsUsbOpen* a_posusbopen)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    if (info == nullptr) {
        OS_LOG_ERROR("usb>>> must call GetFirst first...");
        return OS_STS_FAIL;
    }
    if (state.lIsOpen != 0 && a_posusbopen != nullptr) {
        OS_LOG_ERROR("usb>>> device is already open...");
        return OS_STS_FAIL;
    }
    const Opening opening(state.conn);
    // Remembered now because lIsOpen changes below; it tells ReleaseFailedOpen whether the device
    // has to be given back entirely.
    const bool wasOpen = state.lIsOpen != 0;
    int32_t lockTimeout = 0;
    if (a_posusbopen != nullptr) {
        // A copy is needed because BuildUsbPipeTable empties the kept table while it reads this
        // list.
        const OsUsbOpen given = *a_posusbopen;
        state.osusbopen = given;
        lockTimeout = int32_t(given.u32RetryTimeout);
        if (given.pvHandle == nullptr) {
            OS_LOG_ERROR("usb>>> OsUsbOpen.pvHandle is null...");
            return OS_STS_FAIL;
        }
        // The handle may already be this object's own info, and then there is nothing to copy.
        if (given.pvHandle != info)
            *info = *static_cast<const OsUsbInfo*>(given.pvHandle);
        BuildUsbPipeTable(given);
    } else {
        lockTimeout = int32_t(state.osusbopen.u32RetryTimeout);
    }
    const bool deviceLock = state.osusbopen.u8NoDeviceLock == 0;
    // Without lock pipes the lock is taken before the device is touched. With them it has to wait
    // until the device is open, as lock reads and writes travel over the device's own pipes.
    if (!state.usb.blLockPipes && deviceLock) {
        // Nothing has been opened at this point, so a failure returns without any release.
        if (const EOSSTS status = EarlyDeviceLock(lockTimeout); status != OS_STS_SUCCESS)
            return status;
    }
    if (state.kept.blSimulation) {
        // A simulated open sets the same state by hand, so that Ioctl's checks for open and
        // connected pass without a real device.
        state.lIsOpen = 1;
        OsUsbConnectionOf(info).store(OS_USBCONNECTION_CONNECTED);
        state.conn.eosusbconnectionRequested = OS_USBCONNECTION_CONNECTED;
    } else {
        if (OpenUsbDevice() != OS_STS_SUCCESS) {
            ReleaseFailedOpen(wasOpen);
            return OS_STS_FAIL;
        }
        if (state.usb.blLockPipes && deviceLock) {
            const EOSSTS status = DeviceLock(lockTimeout, "OpenAndDeviceLock", false, false);
            if (status != OS_STS_SUCCESS) {
                OS_LOG_ERROR("usb>>> unable to acquire device lock...<%d>", status);
                // A refused lock leaves nothing of the device behind either.
                if (!wasOpen)
                    ReleaseFailedOpen(wasOpen);
                return status;
            }
        }
    }
    // Set only after both the device and the lock are there, so a call from outside cannot pass
    // Ioctl's open check too early, the lock codes excepted.
    state.lIsOpen = 1;
    CalculateMaxChunkSize(info->osusbfind.eosusbwire, false);
    // The last step that can fail. As lIsOpen is already 1 by then, the release has to undo that
    // as well.
    if (const EOSSTS status = StartUsbInterruptThread(); status != OS_STS_SUCCESS) {
        ReleaseFailedOpen(wasOpen);
        return status;
    }
    return OS_STS_SUCCESS;
}

// After a failed first open the device is handed back here; after a failed reopen that part is
// skipped. In both cases Close runs, followed by the unlock if this connection uses the lock.
void COsUsbImpl::ReleaseFailedOpen(bool a_blWasOpen)
{
    OsUsbState& state = *m_pstate;
    // A first open that failed gives the device back entirely, so the next open starts from nothing.
    if (!a_blWasOpen) {
        OsUsbInfo* const info = Info();
        if (COpenUsb* const openusb = state.usb.popenusb) {
            // The interface is released before the device is closed, and only if it had been
            // claimed. Zeroing the handle keeps a later release from closing it again.
            if (info != nullptr && info->u64OpenusbDevHandle != 0) {
                if (state.usb.blClaimed)
                    openusb->OpenusbReleaseInterface(info->u64OpenusbDevHandle, state.osusbopen.u8Interface);
                openusb->OpenusbCloseDevice(info->u64OpenusbDevHandle);
                info->u64OpenusbDevHandle = 0;
            }
        } else if (CLibusb* const libusb = state.usb.plibusb) {
            if (state.usb.blClaimed)
                libusb->LibusbReleaseInterface();
            libusb->LibusbClose();
        }
        state.usb.blClaimed = false;
        state.lIsOpen = 0;
        // With this stored, Ioctl's connection check refuses further transfers as offline.
        if (info != nullptr)
            OsUsbConnectionOf(info).store(OS_USBCONNECTION_DISCONNECTED);
    }
    Close(true, "OpenAndDeviceLock", __LINE__);
    if (state.osusbopen.u8NoDeviceLock == 0)
        DeviceUnlock(false, false);
}

EOSSTS COsUsbImpl::CreatePipeEvents()
{
    OsUsbUsbState& usb = m_pstate->usb;
    // A reopen after a replug keeps the events of the first open: a waiting caller may hold one.
    if (usb.blEventsCreated)
        return OS_STS_SUCCESS;
    // The reference matters: it stores each new event in the table itself, where the waiting code
    // looks for it.
    for (COsSync*& event : usb.aposyncEvent) {
        event = OS_NEW(COsSync);
        if (event == nullptr || event->EventCreate(nullptr, nullptr, false, true) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usb>>> OsMemNew failed...");
            return OS_STS_FAIL;
        }
    }
    // Set only after the whole table is filled, so a half-finished attempt does not count as
    // created.
    usb.blEventsCreated = true;
    return OS_STS_SUCCESS;
}

// UsbCancelInterrupt waits on a plain pointer taken from this table, so the events must outlive
// any such wait.
void COsUsbImpl::DestroyPipeEvents()
{
    OsUsbUsbState& usb = m_pstate->usb;
    for (COsSync*& event : usb.aposyncEvent) {
        // Entries can be null when creation stopped part way.
        if (event != nullptr)
            event->EventClose();
        OS_DELETE(event);
    }
    // Allows a later open to create a fresh set.
    usb.blEventsCreated = false;
}

// A failure is logged and not returned, so an open does not depend on hot-plug. The flag then
// stays false and the next call tries again.
void COsUsbImpl::RegisterHotplug()
{
    OsUsbUsbState& usb = m_pstate->usb;
    if (usb.blHotplugRegistered)
        return;
    int32_t result = 0;
    const char* text = "";
    if (COpenUsb* const openusb = usb.popenusb) {
        // openusb takes one callback per event, and the removal is registered only if the arrival
        // succeeded. The callbacks receive m_posusb, which must live as long as they are
        // registered.
        result = openusb->OpenusbSetEventCallback(USB_ATTACH, &COsUsbImpl::OsUsbOpenusbPnpEventLaunchpad, m_posusb);
        if (result == OPENUSB_SUCCESS)
            result = openusb->OpenusbSetEventCallback(USB_REMOVE, &COsUsbImpl::OsUsbOpenusbPnpEventLaunchpad, m_posusb);
        if (result != OPENUSB_SUCCESS)
            text = openusb->OpenusbStrerror(result);
    } else if (CLibusb* const libusb = usb.plibusb) {
        // One call covers both events. Vendor, product and class all match anything, so the
        // callback hears of every USB device and not just this scanner; the zero flags mean that
        // devices already plugged in are not reported.
        result = libusb->LibusbHotplugRegisterCallback(
            LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &COsUsbImpl::OsUsbLibusbPnpEventLaunchpad, m_posusb);
        if (result != 0)
            text = libusb->LibusbStrerror(result);
    }
    if (result != 0) {
        OS_LOG_ERROR("Unable to set event callback: %d:%s", result, text);
        return;
    }
    usb.blHotplugRegistered = true;
}

EOSSTS COsUsbImpl::StartUsbInterruptThread()
{
    OsUsbState& state = *m_pstate;
    OsUsbInterruptState& interrupt = state.interrupt;
    // Looked at, created and started under the mutex, as on the network: a reopen or close on another thread
    // stops the thread, and must find none or one that runs.
    std::lock_guard guard(interrupt.mutex);
    // A running thread is kept, which lets a reopen call this without starting a second one.
    if (interrupt.posthread != nullptr)
        return OS_STS_SUCCESS;
    // The kept table is consulted, so an interrupt line that DropPipe removed brings no thread,
    // and the open still succeeds.
    const int32_t kind = state.osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT].eosusbpipe;
    OS_LOG_DEBUG("event>>> InterruptThread started if: %d == %d Or %d", kind, OS_USBPIPE_INTERRUPT,
                 OS_USBPIPE_BULKINTERRUPT);
    if (kind != OS_USBPIPE_INTERRUPT && kind != OS_USBPIPE_BULKINTERRUPT)
        return OS_STS_SUCCESS;
    // The thread's argument is part of the connection state because the thread outlives this call.
    // It and the two flags are set before Start, as the thread may run at once.
    interrupt.osusbinterrupt = OsUsbInterrupt{};
    interrupt.osusbinterrupt.u64Size = sizeof(OsUsbInterrupt);
    interrupt.osusbinterrupt.posusb = m_posusb;
    interrupt.osusbinterrupt.eosusbpipe = OS_USBPIPE_INTERRUPT;
    interrupt.blStopped = false;
    interrupt.blStarted = false;
    COsThread* const thread = OS_NEW(COsThread);
    if (thread == nullptr) {
        // As a thread that cannot start: an open without its interrupt thread is no open.
        OS_LOG_ERROR("event>>> OsMemNew failed...");
        return OS_STS_LOWMEMORY;
    }
    const EOSSTS status =
        thread->Start("InterruptThread", &COsUsbImpl::OsUsbInterruptThreadLaunchpad, &interrupt.osusbinterrupt);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> the InterruptThread failed to start...%d", status);
        COsThread* failed = thread;
        // The interrupt state still has no thread at this point, so another open can try afresh.
        OS_DELETE(failed);
        return status;
    }
    // Stored only after a successful start, because UsbCancelInterrupt takes a non-null pointer as
    // a thread that may hold a request.
    interrupt.posthread = thread;
    return OS_STS_SUCCESS;
}
