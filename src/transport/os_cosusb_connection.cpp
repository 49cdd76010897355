// The connection state of a device: connected and disconnected, the changes that every transfer, hot-plug event
// and list change reports, and the list watch of a network connection.
#include <chrono>
#include <cstring>
#include <thread>

#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Turns reports that a scanner has come or gone into a single serialised state change.
// OsUsbSetConnection takes the connection's word and hands over to ConnectionUp, which opens and
// locks the device, or to ConnectionDown, which closes its traffic. Both tell the user through the
// connection callback. For a watched device list, MonitorPnpListLaunchpad enters MonitorPnpList,
// which asks the probe whether the scanner is online and then either feeds OsUsbSetConnection or,
// when the scanner turns up on another wire, rebuilds the connection with Reopen. A reopen
// replaces m_pstate, so nothing read from the old state may be used after it.
constexpr uint32_t kWatcherLockTimeoutMs = 30000;
constexpr uint32_t kStaticLockOutPort = 5000;
constexpr uint32_t kStaticLockInPort = 5001;
constexpr int32_t kStaticPingMs = 1000;
constexpr uint32_t kUsbReopenBusyMs = 5000;
constexpr int kUsbReopenRetryMs = 100;

// The connection's word, unless this thread holds it already: a change made inside a change must not wait for
// itself.
class ConnectionScope
{
public:
    // The owner can be compared before the word is taken: it equals this thread's id only if this
    // thread stored it. A nested scope leaves m_taken false, so the word stays held until the
    // outermost scope ends. With held set, the caller vouches for the word and nothing is
    // recorded.
    ConnectionScope(OsUsbConnState& conn, bool held) : m_conn(conn)
    {
        const uint64_t self = COsThread::GetThreadId();
        if (held || m_conn.u64WordOwner.load() == self)
            return;
        COsSync::SpinLock(&m_conn.word);
        m_conn.u64WordOwner = self;
        m_taken = true;
    }
    ~ConnectionScope()
    {
        if (!m_taken)
            return;
        // The owner is cleared while the word is still held. After the unlock, this store could
        // wipe the id of the next holder, whose nested change would then spin on its own word for
        // ever.
        m_conn.u64WordOwner = 0;
        COsSync::SpinUnlock(&m_conn.word);
    }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;

private:
    OsUsbConnState& m_conn;
    bool m_taken = false;
};

} // namespace

// Success does not prove that the state moved: a change that arrives during a full close or while
// an open runs is dropped and still answers success. Those checks come before the word is taken,
// so a dropped change never waits for it.
EOSSTS COsUsbImpl::OsUsbSetConnection(EOSUSBCONNECTION a_eosusbconnection, bool a_blAfterFailedTransfer,
                                      bool a_blKeepLock, bool a_blLockHeld)
{
    OsUsbState& state = *m_pstate;
    OS_LOG_DEBUG("OsUsbSetConnection: %d %d %d", a_eosusbconnection, a_blAfterFailedTransfer ? 1 : 0,
                 a_blKeepLock ? 1 : 0);
    if (Info() == nullptr) {
        OS_LOG_ERROR("OsUsbSetConnection: m_posusbinfo is NULL...");
        return OS_STS_FAIL;
    }
    if (state.close.blIsClosing) {
        OS_LOG_DEBUG("OsUsbSetConnection: m_vblIsClosing is true, so skip connection changes...");
        return OS_STS_SUCCESS;
    }
    if (state.conn.u32OpensRunning.load() != 0) {
        OS_LOG_DEBUG("OsUsbSetConnection: m_blDisableOsUsbSetConnection is true, so skip connection changes...");
        return OS_STS_SUCCESS;
    }
    ConnectionScope scope(state.conn, a_blLockHeld);
    if (a_eosusbconnection == OS_USBCONNECTION_CONNECTED)
        return ConnectionUp(a_blAfterFailedTransfer, a_blLockHeld);
    if (a_eosusbconnection == OS_USBCONNECTION_DISCONNECTED)
        return ConnectionDown(a_blAfterFailedTransfer, a_blKeepLock, a_blLockHeld);
    OS_LOG_ERROR("OsUsbSetConnection: unrecognized a_eosusbconnection...%d", a_eosusbconnection);
    return OS_STS_FAIL;
}

// Runs under the connection's word. A device that is already connected is not opened again; the
// callback hears STILLCONNECTED and its answer becomes the result. Otherwise the wire decides how
// the device is opened, and a failure leaves the record disconnected, so that a later report tries
// the whole open again.
EOSSTS COsUsbImpl::ConnectionUp(bool a_blAfterFailedTransfer, bool a_blLockHeld)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    if (OsUsbConnectionOf(info).load() == OS_USBCONNECTION_CONNECTED) {
        const EOSSTS status = InvokeConnectionCallback(OS_USBCONNECTIONEVENT_STILLCONNECTED);
        return status;
    }
    if (!state.conn.blReconnectPending)
        OS_LOG_ALWAYS("!!! Device has been added...");
    EOSSTS status = OS_STS_FAIL;
    const uint32_t wire = info->osusbfind.eosusbwire;
    if (OsUsbWireIsNetwork(int32_t(wire))) {
        // Marked connected ahead of the lock attempt; the failure branch below takes the mark
        // back.
        OsUsbConnectionOf(info).store(OS_USBCONNECTION_CONNECTED);
        status = OpenSocketAndDeviceLock(nullptr, !a_blAfterFailedTransfer, a_blLockHeld);
    } else if (OsUsbWireIsUsbLike(int32_t(wire))) {
        // A scanner just plugged in may still answer busy for a while.
        const OsDeadline deadline(kUsbReopenBusyMs);
        status = OpenAndDeviceLock(nullptr);
        // Only a busy answer is retried; any other failure ends the loop at once. With a 100 ms
        // pause inside 5000 ms there are at most about 50 further tries, fewer when the tries
        // themselves take time. The connection's word stays held throughout, so changes from other
        // threads wait as long.
        while (status == OS_STS_BUSY && !deadline.Expired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kUsbReopenRetryMs));
            status = OpenAndDeviceLock(nullptr);
        }
    } else {
        OS_LOG_ERROR("OsUsbSetConnection: unrecognized eosusbwire...%d", wire);
    }
    if (status != OS_STS_SUCCESS) {
        DeviceUnlock(true, a_blLockHeld);
        if (Info() != nullptr)
            OsUsbConnectionOf(Info()).store(OS_USBCONNECTION_DISCONNECTED);
        return status;
    }
    // A reconnect after a failed transfer stays silent: the user was never told of the loss, so
    // CONNECTED would be an event without its REMOVED. The mark is used up here, and the next real
    // arrival is announced again.
    if (state.conn.blReconnectPending) {
        state.conn.blReconnectPending = false;
    } else if (!state.conn.blSessionEnd &&
               state.callbacks.apfn[OS_USBPIPE_LAST][OS_USBCALLBACK_CONNECTIONCHANGED].load() != nullptr) {
        const EOSSTS answer = InvokeConnectionCallback(OS_USBCONNECTIONEVENT_CONNECTED);
        if (answer != OS_STS_SUCCESS) {
            OS_LOG_ERROR("!!! OS_USBCALLBACK_CONNECTIONCHANGED callback failed...%d", answer);
            Close(true, "OsUsbSetConnection", __LINE__);
            // The record is looked up again because the callback ran in between, and a full close
            // releases it.
            if (Info() != nullptr)
                OsUsbConnectionOf(Info()).store(OS_USBCONNECTION_DISCONNECTED);
        }
    }
    // The device layer takes the lock again when it needs the scanner.
    if (state.osusbopen.u8NoDeviceLock == 0 && !state.conn.blDisconnectWontUnlock)
        DeviceUnlock(false, a_blLockHeld);
    return OS_STS_SUCCESS;
}

// Has two routes. After a failed transfer the traffic is closed whatever the recorded state, and
// no callback is made. A reported removal acts only on a connected device, so a second report of
// the same removal ends early and the user hears REMOVED once.
EOSSTS COsUsbImpl::ConnectionDown(bool a_blAfterFailedTransfer, bool a_blKeepLock, bool a_blLockHeld)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    if (a_blAfterFailedTransfer) {
        Close(true, "OsUsbSetConnection", __LINE__);
        if (state.lock.u32TaskCounter == 0)
            state.conn.blReconnectPending = true;
        if (!a_blKeepLock && !state.interrupt.blTaken)
            DeviceUnlock(true, a_blLockHeld);
        return OS_STS_SUCCESS;
    }
    if (OsUsbConnectionOf(info).load() != OS_USBCONNECTION_CONNECTED)
        return OS_STS_SUCCESS;
    OS_LOG_ALWAYS("!!! Device has been removed...");
    // The record still says connected here, so Close leaves out its own DeviceUnlock, and the
    // unlock follows below unless the interrupt side has the device taken.
    Close(true, "OsUsbSetConnection", __LINE__);
    if (!state.interrupt.blTaken)
        DeviceUnlock(true, a_blLockHeld);
    if (state.conn.blSessionEnd ||
        state.callbacks.apfn[OS_USBPIPE_LAST][OS_USBCALLBACK_CONNECTIONCHANGED].load() == nullptr)
        return OS_STS_SUCCESS;
    state.conn.blDeviceReady = false;
    // Called last, when the traffic is closed. The callback's answer is the result, so a refusal
    // reaches the caller as a failure even though the device is already down.
    const EOSSTS answer = InvokeConnectionCallback(OS_USBCONNECTIONEVENT_REMOVED);
    if (answer != OS_STS_SUCCESS)
        OS_LOG_ERROR("!!! OS_USBCALLBACK_CONNECTIONCHANGED callback failed...%d", answer);
    return answer;
}

EOSSTS COsUsb::SetDeviceConnection(EOSUSBCONNECTION a_eosusbconnection)
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbimpl is null...");
        return OS_STS_FAIL;
    }
    return m_posusbimpl->SetDeviceConnection(a_eosusbconnection);
}

// Only records the wanted state and wakes the monitor thread if there is one; the connection
// itself is not changed here. Success means that the request was stored.
EOSSTS COsUsbImpl::SetDeviceConnection(EOSUSBCONNECTION a_eosusbconnection)
{
    OS_LOG_DEBUG("usb>>> set device connection...%d", a_eosusbconnection);
    if (a_eosusbconnection != OS_USBCONNECTION_CONNECTED && a_eosusbconnection != OS_USBCONNECTION_DISCONNECTED) {
        OS_LOG_ERROR("usb>>> unrecognized a_eosusbconnection...%d", a_eosusbconnection);
        return OS_STS_FAIL;
    }
    m_pstate->conn.eosusbconnectionRequested = a_eosusbconnection;
    if (COsThread* const monitor = m_pstate->watch.posthreadMonitor)
        monitor->SetEvent(1);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsb::MonitorStart(bool a_blFlag)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->MonitorStart(a_blFlag);
}

void COsUsb::MonitorStop()
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->MonitorStop();
}

EOSSTS COsUsbImpl::MonitorPnpListLaunchpad(void* a_pvFileMonitor)
{
    auto* const file = static_cast<COsFile*>(a_pvFileMonitor);
    void* argument = nullptr;
    if (file == nullptr ||
        file->MonitorGetInfo(nullptr, nullptr, 0, nullptr, nullptr, &argument, nullptr) != OS_STS_SUCCESS ||
        argument == nullptr)
        return OS_STS_FAIL;
    // The open registers the implementation itself, which a reopen keeps; its destructor waits for this call.
    auto* const impl = static_cast<COsUsbImpl*>(argument);
    // Counts this call as watch work, which the destructor waits for, and notes it on this thread,
    // so that a destructor called from inside the connection callback does not wait for itself.
    // Once destruction has begun the call is not admitted, and the list change is dropped as a
    // success.
    const OsUsbWatchScope watching(*impl);
    return watching.Admitted() ? impl->MonitorPnpList(file) : OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::MonitorPnpList(COsFile* a_posfile)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    if (info == nullptr || state.posusbprobe == nullptr || state.close.blIsClosing)
        return OS_STS_SUCCESS;
    OsUsbFind found{};
    const bool online = state.posusbprobe->Online(&found, a_posfile);
    // Names are refreshed only for the same wire. Those found on another wire go to Reopen, and
    // would not fit the connection still in use.
    if (found.eosusbwire == info->osusbfind.eosusbwire) {
        if (found.szDeviceFileName[0] != '\0')
            std::memcpy(info->osusbfind.szDeviceFileName, found.szDeviceFileName, sizeof found.szDeviceFileName);
        if (found.szMdnsName[0] != '\0')
            std::memcpy(info->osusbfind.szMdnsName, found.szMdnsName, sizeof found.szMdnsName);
    }
    // The watcher holds nothing when it starts, so its lock steps take the device lock's word like any caller.
    // A reopen rebuilds the state: the lock step looks it up afresh.
    const auto relock = [this] {
        if (m_pstate != nullptr && m_pstate->lock.blLockReleasedByWatcher) {
            m_pstate->lock.blLockReleasedByWatcher = false;
            DeviceLock(int32_t(kWatcherLockTimeoutMs), "MonitorPnpList", false, false);
        }
    };
    if (online && found.eosusbwire != info->osusbfind.eosusbwire) {
        // The watch's first look runs inside the open that starts it: a rebuild there would delete the state
        // beneath that open. The next change of the list carries the reopen out.
        if (OsUsbOpenRunning::OnThisThread(state.conn)) {
            OS_LOG_DEBUG("usb>>> MonitorPnpList: an open runs, no reopen on wire %d yet...", int(found.eosusbwire));
            return OS_STS_SUCCESS;
        }
        // A static address must answer a ping before the working connection is torn down for it.
        // Without an answer the old connection stays.
        if (found.eosusbwire == OS_USBWIRE_STATICIP &&
            !COsUsb::Ping(found.szIpv4, kStaticLockOutPort, kStaticLockInPort, 1, kStaticPingMs, nullptr, nullptr, 0,
                          false, OS_SOCKETTLS_TRY, found.szFolder))
            return OS_STS_SUCCESS;
        // From here on state and info may point to freed memory, whether the reopen succeeded or
        // not. Only relock, which reads m_pstate again, may follow.
        if (Reopen(&found) != OS_STS_SUCCESS)
            return OS_STS_SUCCESS;
        relock();
        return OS_STS_SUCCESS;
    }
    if (online) {
        relock();
        if (OsUsbSetConnection(OS_USBCONNECTION_CONNECTED, false, false, false) == OS_STS_SUCCESS)
            return OS_STS_SUCCESS;
    } else {
        OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, false, false, false);
    }
    // Reached when the scanner is offline or could not be brought up. A lock still held is given
    // back, and the mark makes relock take it again at the next online sighting.
    if (IsDeviceLocked() != 0) {
        state.lock.blLockReleasedByWatcher = true;
        DeviceUnlock(true, false);
    }
    return OS_STS_SUCCESS;
}

// Can be called repeatedly, and does nothing for a watch that never started. The watch object
// itself is kept. ReopenRebuild clears posfileWatch first, so its teardown passes through here
// without stopping the thread it runs on.
void COsUsbImpl::StopListWatch()
{
    OsUsbWatchState& watch = m_pstate->watch;
    if (!watch.blStarted || watch.posfileWatch == nullptr)
        return;
    watch.posfileWatch->MonitorStop();
    watch.blStarted = false;
}
