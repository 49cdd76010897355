// Opening a network scanner: the pipe table by kind, the device lock (whose scanner lock makes the TCP
// connections), the watch of the shared plug-and-play list and the interrupt thread.
#include <cctype>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/os_cosusbprobe_static.h"
#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusbprobe.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_lock.h"
#include "transport/os_cosusb_ping.h"
#include "transport/os_cosusb_resourcelock.h"

namespace {

constexpr uint32_t kWatchMask = 9;
constexpr unsigned long kControlSendBuffer = 8192;
constexpr unsigned long kControlReceiveBuffer = 32768;
constexpr int32_t kPlatformNoMonitor = 3;

bool IsInterruptLine(const OsUsbOpenPipe& pipe)
{
    return pipe.eosusbpipe == OS_USBPIPE_INTERRUPT || (pipe.u32Flags & OS_USBPIPEFLAGS_BULKINTERRUPT) != 0;
}

// Whether an interrupt line stays on a network connection.
bool KeepInterruptLine(const OsUsbOpenPipe& pipe, bool monitorButtons)
{
    const uint32_t flags = pipe.u32Flags;
    const bool offNet = (flags & OS_USBPIPEFLAGS_REMOVEFROMNET) != 0;
    if ((flags & OS_USBPIPEFLAGS_MONITORBUTTONEVENTS) != 0) {
        if (monitorButtons && !offNet)
            return true;
        OS_LOG_DEBUG("Removing button monitor interrupt...");
        return false;
    }
    if ((flags & OS_USBPIPEFLAGS_NOTMONITORBUTTONEVENTS) != 0) {
        if (!monitorButtons)
            return true;
        OS_LOG_DEBUG("Removing non-button monitor interrupt...");
        return false;
    }
    if ((flags & OS_USBPIPEFLAGS_PAUSE) == 0) {
        if (monitorButtons && !offNet)
            return true;
        OS_LOG_DEBUG("Removing interrupt line (we don't need it)...");
        return false;
    }
    return true;
}

void BuildPipeTable(OsUsbOpen& kept, const OsUsbOpen& given)
{
    const bool windows = COsCfg::InfoGetLong(OS_CFGINFO_OS_PLATFORM, 0, false) == 1;
    for (const OsUsbOpenPipe& pipe : given.aosusbopenpipe) {
        if (pipe.eosusbpipe < OS_USBPIPE_BULKIN || pipe.eosusbpipe > OS_USBPIPE_BULKOUTINTERRUPT)
            break;
        if (IsInterruptLine(pipe) && !KeepInterruptLine(pipe, given.u8MonitorButtons != 0))
            continue;
        if (windows && (pipe.u32Flags & OS_USBPIPEFLAGS_REMOVEFROMWINDOWS) != 0) {
            OS_LOG_DEBUG("Removing endpoint on windows (OS_USBPIPEFLAGS_REMOVEFROMWINDOWS)...");
            continue;
        }
        kept.aosusbopenpipe[pipe.eosusbpipe] = pipe;
    }
    // The interrupt line always lives in the interrupt entry.
    OsUsbOpenPipe& bulk = kept.aosusbopenpipe[OS_USBPIPE_BULKINTERRUPT];
    if (bulk.eosusbpipe == OS_USBPIPE_BULKINTERRUPT && bulk.u8Endpoint != 0) {
        OsUsbOpenPipe& interrupt = kept.aosusbopenpipe[OS_USBPIPE_INTERRUPT];
        interrupt = bulk;
        interrupt.eosusbpipe = OS_USBPIPE_INTERRUPT;
        interrupt.u32Flags &= ~uint32_t(OS_USBPIPEFLAGS_BULKINTERRUPT);
        bulk = {};
    }
}

uint32_t PortOf(const char* text)
{
    return text != nullptr ? OsUsbPortNumber(text) : 0;
}

std::string Lower(const char* text)
{
    std::string lower = text != nullptr ? text : "";
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

EOSSTS COsUsbImpl::OpenSocketAndDeviceLock(OsUsbOpen* a_posusbopen, bool a_blLock, bool a_blHoldsSpinLock)
{
    // The list watch makes its first callback inside the open: the mark tells the connection an open runs.
    const OsUsbOpenRunning running(m_pstate->conn);
    OsUsbInfo* const info = Info();
    if (info == nullptr)
        return OS_STS_FAIL;
    if (a_posusbopen != nullptr) {
        if (const EOSSTS status = AdoptNetOpenSettings(*a_posusbopen, info, a_blHoldsSpinLock);
            status != OS_STS_SUCCESS)
            return status;
    }
    if (!a_blLock)
        m_pstate->pipes.au32Timeout[OS_USBPIPE_CONTROL] =
            uint32_t(OsUsbCfgNumber(OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECT));
    // The ports are read on every open: a later Lock of the device layer needs them.
    ReadNetPorts(info);

    bool lockedHere = false;
    if (a_blLock) {
        if (const EOSSTS status = LockNetScanner(info, a_blHoldsSpinLock, lockedHere); status != OS_STS_SUCCESS)
            return status;
    }
    if (const EOSSTS status = StartListWatch(); status != OS_STS_SUCCESS)
        return UnwindNetOpen(status, lockedHere, a_blHoldsSpinLock);
    CreateUsbMonitorThread();
    SetControlBufferSizes(info, a_blHoldsSpinLock);
    if (const EOSSTS status = StartNetInterruptThread(); status != OS_STS_SUCCESS)
        return UnwindNetOpen(status, lockedHere, a_blHoldsSpinLock);
    m_pstate->lIsOpen = 1;
    OsUsbConnectionOf(info).store(OS_USBCONNECTION_CONNECTED);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::AdoptNetOpenSettings(const OsUsbOpen& a_osusbopen, OsUsbInfo* a_posusbinfo, bool a_blHoldsSpinLock)
{
    // The pipe table holds the port texts that a lock on another thread connects to.
    OsUsbLockState& lock = m_pstate->lock;
    const OsUsbLockWord word(lock, a_blHoldsSpinLock || lock.u64WordOwner.load() == COsThread::GetThreadId());
    OsUsbOpen& kept = m_pstate->osusbopen;
    if (&a_osusbopen != &kept)
        kept = a_osusbopen;
    const OsUsbOpen given = kept;
    for (OsUsbOpenPipe& pipe : kept.aosusbopenpipe)
        pipe = {};
    if (given.pvHandle == nullptr) {
        OS_LOG_ERROR("usb>>> OsUsbOpen.pvHandle is null...");
        return OS_STS_FAIL;
    }
    // Only the found-scanner part: the sockets of our own record stay ours.
    if (given.pvHandle != a_posusbinfo)
        a_posusbinfo->osusbfind = static_cast<const OsUsbInfo*>(given.pvHandle)->osusbfind;
    BuildPipeTable(kept, given);
    return OS_STS_SUCCESS;
}

void COsUsbImpl::ReadNetPorts(OsUsbInfo* a_posusbinfo)
{
    const OsUsbOpen& kept = m_pstate->osusbopen;
    const OsUsbFind& found =
        kept.osusbfind.eosusbwire != OS_USBWIRE_UNDEFINED ? kept.osusbfind : a_posusbinfo->osusbfind;
    OsUsbPipeSettings& pipes = m_pstate->pipes;
    const auto setPort = [&pipes](EOSUSBPIPE pipe, const char* text) { pipes.au32Ports[pipe] = PortOf(text); };
    setPort(OS_USBPIPE_LOCKIN, found.szLockPortIn);
    setPort(OS_USBPIPE_LOCKOUT, found.szLockPortOut);
    setPort(OS_USBPIPE_INTERRUPT, found.szEventPortIn);
}

EOSSTS COsUsbImpl::LockNetScanner(OsUsbInfo* a_posusbinfo, bool a_blHoldsSpinLock, bool& a_blLockedHere)
{
    const OsUsbOpen& kept = m_pstate->osusbopen;
    const OsUsbPipeSettings& pipes = m_pstate->pipes;
    const uint32_t in = pipes.au32Ports[OS_USBPIPE_LOCKIN];
    const uint32_t out = pipes.au32Ports[OS_USBPIPE_LOCKOUT];
    if (in == 0 || out == 0) {
        OS_LOG_ERROR("Missing lock port...%d/%d", int(in), int(out));
        return OS_STS_FAIL;
    }
    if (kept.u8NoDeviceLock == 0) {
        const EOSSTS status =
            DeviceLock(int32_t(kept.u32RetryTimeout), "OpenSocketAndDeviceLock", true, a_blHoldsSpinLock);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("DeviceLock failed...%d", status);
            return status;
        }
        a_blLockedHere = true;
    }
    OsUsbConnectionOf(a_posusbinfo).store(OS_USBCONNECTION_CONNECTED);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::UnwindNetOpen(EOSSTS a_eosstsStatus, bool a_blLockedHere, bool a_blHoldsSpinLock)
{
    // What this call took goes back: a connection not marked open is never closed.
    if (a_blLockedHere)
        DeviceUnlock(false, a_blHoldsSpinLock);
    return a_eosstsStatus;
}

void COsUsbImpl::SetControlBufferSizes(OsUsbInfo* a_posusbinfo, bool a_blHoldsSpinLock)
{
    // A lock or unlock on another thread connects or frees the socket under the lock word; rather than wait
    // for its whole exchange, this open leaves the sizes then.
    OsUsbLockState& lock = m_pstate->lock;
    const bool held = a_blHoldsSpinLock || lock.u64WordOwner.load() == COsThread::GetThreadId();
    if (!held && COsSync::SpinLockNoWait(&lock.word) != OS_STS_SUCCESS)
        return;
    COsSocket* const control = OsUsbSocketOf(a_posusbinfo, OS_USBPIPE_CONTROL);
    if (control != nullptr && control->SetBufferSizes(kControlSendBuffer, kControlReceiveBuffer) != OS_STS_SUCCESS)
        OS_LOG_DEBUG("usb>>> SetBufferSizes failed...");
    if (!held)
        COsSync::SpinUnlock(&lock.word);
}

EOSSTS COsUsbImpl::StartListWatch()
{
    OsUsbWatchState& watch = m_pstate->watch;
    if (watch.posfileWatch == nullptr || watch.blStarted)
        return OS_STS_SUCCESS;
    const COsCfg* const cfg = g_poscfg;
    const std::string application =
        Lower(cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION) : nullptr);
    // The scanner service does not watch its own list.
    if (application.find("qescannerservice") != std::string::npos || IsLexTstAsQeScannerService())
        return OS_STS_SUCCESS;

    char* const config = COsUsb::DeviceConfig(nullptr, false);
    watch.blUseNewPnpList = config != nullptr && UseNewPnpList(config);
    if (config != nullptr && g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    char path[512] = {};
    EOSSTS status = OS_STS_FAIL;
    constexpr const char* kName = "COsUsbImpl::OpenSocketAndDeviceLock(pnp.list)";
    if (watch.blUseNewPnpList) {
        COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        char* name = nullptr;
        size_t offset = 0;
        if (COsFile::PathSplit(path, &offset, &name) == OS_STS_SUCCESS && name != nullptr) {
            const std::string file = name;
            const std::string folder(path, offset);
            status = watch.posfileWatch->MonitorStart(kName, folder.c_str(), file.c_str(), MonitorPnpListLaunchpad,
                                                      this, kWatchMask);
        }
    } else {
        COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_PNPLIST);
        status = watch.posfileWatch->MonitorStart(kName, path, MonitorPnpListLaunchpad, this, kWatchMask);
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> MonitorStart failed...");
        return status;
    }
    watch.blStarted = true;
    return OS_STS_SUCCESS;
}

void COsUsbImpl::CreateUsbMonitorThread()
{
    OsUsbWatchState& watch = m_pstate->watch;
    if (watch.posfileWatch != nullptr)
        return;
    if (watch.posthreadMonitor != nullptr) {
        OS_LOG_DEBUG("usb>>> the COsUsb monitor is already running (this is okay)...");
        return;
    }
    if (OsUsbCfgNumber(OS_CFG_TAG_FORCEDISCONNECTPASS) != 0 || OsUsbCfgNumber(OS_CFG_TAG_APPLICATIONPELLAM) != 0 ||
        COsCfg::InfoGetLong(OS_CFGINFO_OS_PLATFORM, 0, false) == kPlatformNoMonitor) {
        OS_LOG_ERROR("usb>>> The COsUsb monitor has been turned off...");
        return;
    }
    // Never started: nothing is left for it to watch on this platform.
    watch.posthreadMonitor = OS_NEW(COsThread);
    if (watch.posthreadMonitor == nullptr)
        OS_LOG_ERROR("usb>>> failed to new usbmonitor...");
}

EOSSTS COsUsbImpl::StartNetInterruptThread()
{
    OsUsbInterruptState& interrupt = m_pstate->interrupt;
    // Looked at, created and started under the mutex: a reopen or close on another thread stops the thread, and
    // must find none or one that runs. The thread takes the mutex only once it has started.
    std::unique_lock guard(interrupt.mutex);
    if (interrupt.posthread != nullptr)
        return OS_STS_SUCCESS;
    const int32_t kind = m_pstate->osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT].eosusbpipe;
    OS_LOG_DEBUG("event>>> InterruptThread started if: %d == %d Or %d", kind, OS_USBPIPE_INTERRUPT,
                 OS_USBPIPE_BULKINTERRUPT);
    if (kind != OS_USBPIPE_INTERRUPT && kind != OS_USBPIPE_BULKINTERRUPT)
        return OS_STS_SUCCESS;
    interrupt.osusbinterrupt = {};
    interrupt.osusbinterrupt.u64Size = sizeof(OsUsbInterrupt);
    interrupt.osusbinterrupt.posusb = m_posusb;
    interrupt.osusbinterrupt.eosusbpipe = OS_USBPIPE_INTERRUPT;
    interrupt.blStarted = false;
    interrupt.blStopped = false;
    COsThread* thread = OS_NEW(COsThread);
    if (thread == nullptr) {
        OS_LOG_ERROR("event>>> OsMemNew failed...");
        return OS_STS_LOWMEMORY;
    }
    const EOSSTS status = thread->Start("InterruptThread", OsUsbInterruptThreadLaunchpad, &interrupt.osusbinterrupt);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> the InterruptThread failed to start...%d", status);
        OS_DELETE(thread);
        return status;
    }
    interrupt.posthread = thread;
    // A thread that ends before it is ready, or is stopped meanwhile, must not leave the opener waiting.
    const uint32_t stops = interrupt.u32Stops;
    interrupt.changed.wait(
        guard, [&] { return interrupt.blStarted.load() || interrupt.blStopped.load() || interrupt.u32Stops != stops; });
    return OS_STS_SUCCESS;
}
