// The device lock: a count under the connection's spin-lock word, a byte-range lock on the scanner's lock file
// shared by every process of the computer, and the scanner's own resource lock for network scanners.
#include <algorithm>
#include <cstring>
#include <string>

#include "discovery/os_openusb.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_lock.h"
#include "transport/os_cosusb_lockfiles.h"
#include "transport/os_cosusb_resourcelock.h"

namespace {

constexpr int32_t kForever = -1;
constexpr int32_t kForeverMs = 0x7FFFFFFF;
constexpr int32_t kLeastIntervalMs = 1;

bool IsNetWire(EOSUSBWIRE wire)
{
    return wire == OS_USBWIRE_ETHER || wire == OS_USBWIRE_WIFI || wire == OS_USBWIRE_STATICIP;
}

bool IsConnected(const OsUsbInfo& info)
{
    return OsUsbConnectionOf(const_cast<OsUsbInfo*>(&info)).load() == OS_USBCONNECTION_CONNECTED;
}

std::string CfgText(uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const value = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, tag) : nullptr;
    return value != nullptr ? value : "";
}

EOSSTS OpenLockFile(OsUsbLockState& lock, const OsUsbInfo& info)
{
    if (lock.posfileLock->IsOpen())
        return OS_STS_SUCCESS;
    const std::string folder = CfgText(OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
    if (!folder.empty())
        COsFile::Create(folder.c_str());
    const std::string path =
        folder + "/" + OsUsbLockFileName(info.osusbfind.lVid, info.osusbfind.lPid, info.osusbfind.szSerialNumber);
    COsString::SStrCpy(lock.szLockFilePath, sizeof lock.szLockFilePath, path.c_str());
    const EOSSTS status =
        lock.posfileLock->Open(path.c_str(), OS_FILEOPEN_ALWAYS, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: device lock deviceLock failed to open Lock file...%s %d",
                     path.c_str(), status);
        return OS_STS_FAIL;
    }
    // Anyone else in this process who opened and closed it would drop our record lock.
    OsUsbLockFileOpened(lock.szLockFilePath);
    OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: device lock file %s", lock.szLockFilePath);
    return OS_STS_SUCCESS;
}

EOSSTS TakeFileLock(OsUsbLockState& lock, const OsUsbInfo& info, int32_t timeout)
{
    if (timeout == kForever)
        timeout = kForeverMs;
    if (IsConnected(info) && timeout > 0) {
        int64_t waited = 0;
        for (;;) {
            const EOSSTS status = lock.posfileLock->Lock(0, 1, 0, "devicelock.timed");
            OS_LOG_DEBUG("usbpnp>>> COsUsbImpl::DeviceLock: filelock timed            lock...%d", status);
            if (status != OS_STS_BUSY)
                return status;
            // An interval of 0 would never add up to the time-out and wait for ever.
            const int32_t interval = std::max(lock.i32RetryIntervalMs, kLeastIntervalMs);
            COsTime::Sleep(interval, __FILE__, __LINE__);
            waited += interval;
            if (waited >= timeout)
                return OS_STS_BUSY;
            if (!IsConnected(info))
                return OS_STS_FAIL;
        }
    }
    // A time-out of 0, any other negative one, or a scanner not connected: one attempt.
    const EOSSTS status = lock.posfileLock->Lock(0, 1, 0, "devicelock.once");
    OS_LOG_DEBUG("usbpnp>>> COsUsbImpl::DeviceLock: filelock once             lock...%d", status);
    return status;
}

void OpenDebugMarker(OsUsbLockState& lock, const OsUsbInfo& info)
{
    std::string folder = CfgText(OS_CFG_TAG_LOGDIRECTORY);
    if (folder.find("device") != std::string::npos)
        folder += "/..";
    const std::string path =
        folder + "/" + OsUsbLockFileName(info.osusbfind.lVid, info.osusbfind.lPid, info.osusbfind.szSerialNumber);
    lock.posfileDebug = OS_NEW(COsFile);
    if (lock.posfileDebug != nullptr &&
        lock.posfileDebug->Open(path.c_str(), OS_FILEOPEN_TEMPORARY, OS_FILEACCESS_WRITE, OS_FILESHARE_EXCLUSIVE) !=
            OS_STS_SUCCESS)
        OS_DELETE(lock.posfileDebug);
}

void CloseDebugMarker(OsUsbLockState& lock)
{
    if (lock.posfileDebug == nullptr)
        return;
    lock.posfileDebug->Close();
    OS_DELETE(lock.posfileDebug);
}

bool ScannerLockApplies(const OsUsbState& state, const OsUsbInfo& info)
{
    if (IsNetWire(info.osusbfind.eosusbwire))
        return OsUsbSocketOf(const_cast<OsUsbInfo*>(&info), OS_USBPIPE_LOCKIN) != nullptr;
    return info.osusbfind.eosusbwire == OS_USBWIRE_USB && info.au32Endpoint[OS_USBPIPE_LOCKIN] != 0;
    (void)state;
}

void LogUnlocked(const OsUsbLockState& lock, bool force)
{
    OS_LOG_DEVICE("usb>>> COsUsbImpl::DeviceUnlock: device unlocked (ref=%d, force=%d)...",
                  int(lock.u32RefCount.load()), int(force));
}

} // namespace

bool UsbBackEndOpen(const OsUsbState& state, const OsUsbInfo& info)
{
    if (info.osusbfind.eosusbwire != OS_USBWIRE_USB || !IsConnected(info))
        return false;
    if (state.usb.popenusb != nullptr)
        return info.u64OpenusbDevHandle != 0;
    return state.usb.plibusb != nullptr && state.usb.plibusb->IsOpen();
}

// The USB interface goes with the lock: a claim that fails gives the file lock back, to be tried again.
EOSSTS ClaimUsbInterface(OsUsbState& state, const OsUsbInfo& info)
{
    if (!UsbBackEndOpen(state, info))
        return OS_STS_SUCCESS;
    const uint8_t interface = state.osusbopen.u8Interface;
    int32_t result = 0;
    const char* text = "";
    if (COpenUsb* const openusb = state.usb.popenusb) {
        if (openusb->OpenusbIsInterfaceClaimed(info.u64OpenusbDevHandle, interface) > 0)
            return OS_STS_SUCCESS;
        OS_LOG_DEBUG("usb>>> usb_claim_interface");
        result = openusb->OpenusbClaimInterface(info.u64OpenusbDevHandle, interface, 0);
        text = result != 0 ? openusb->OpenusbStrerror(result) : "";
    } else {
        OS_LOG_DEBUG("usb>>> usb_claim_interface");
        result = state.usb.plibusb->LibusbClaimInterface();
        text = result != 0 ? state.usb.plibusb->LibusbStrerror(result) : "";
    }
    if (result == 0)
        return OS_STS_SUCCESS;
    OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: usb_claim_interface failed...%d %d %s",
                 state.osusbopen.u8Configuration, interface, text);
    // Only this call's reference goes back, and with the last one the byte: the lock file stays for the next
    // try, and a lock held around this one stays held.
    (void)OsUsbDeviceLockDrop(state);
    return OS_STS_FAIL;
}

void ReleaseUsbInterface(OsUsbState& state, const OsUsbInfo& info)
{
    if (!UsbBackEndOpen(state, info))
        return;
    OS_LOG_DEBUG("usb>>> usb_release_interface");
    // Three in a row: the claims of the open and of nested locks all go.
    for (int release = 0; release < 3; ++release) {
        if (COpenUsb* const openusb = state.usb.popenusb)
            openusb->OpenusbReleaseInterface(info.u64OpenusbDevHandle, state.osusbopen.u8Interface);
        else
            state.usb.plibusb->LibusbReleaseInterface();
    }
}

uint32_t OsUsbDeviceLockDrop(OsUsbState& state)
{
    OsUsbLockState& lock = state.lock;
    if (lock.u32RefCount > 0)
        --lock.u32RefCount;
    if (lock.u32RefCount == 0) {
        if (lock.posfileLock != nullptr && lock.posfileLock->IsOpen())
            lock.posfileLock->Unlock(0, 1);
        CloseDebugMarker(lock);
    }
    return lock.u32RefCount;
}

EOSSTS COsUsbImpl::DeviceLock(int32_t a_i32TimeoutMs, const char* a_szCaller, bool a_blReexchange,
                              bool a_blHoldsSpinLock, uint16_t* a_pu16Vid, uint16_t* a_pu16Pid)
{
    OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: device lock requested...<%s> %d",
                 a_szCaller != nullptr ? a_szCaller : "", a_i32TimeoutMs);
    if (a_pu16Vid != nullptr)
        *a_pu16Vid = 0;
    if (a_pu16Pid != nullptr)
        *a_pu16Pid = 0;
    OsUsbLockReadEchoSwitch();
    OsUsbInfo* const info = Info();
    if (info == nullptr) {
        OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: device lock called with no device (this is okay)...");
        return OS_STS_SUCCESS;
    }
    OsUsbLockState& lock = m_pstate->lock;
    if (lock.posfileLock == nullptr) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: device lock has been disabled...");
        return OS_STS_SUCCESS;
    }
    const OsUsbLockWord word(lock, a_blHoldsSpinLock);

    if (lock.u32RefCount == 0) {
        // A lock file that could not be opened is tried again on the next call.
        if (OpenLockFile(lock, *info) != OS_STS_SUCCESS)
            return OS_STS_FAIL;
        const EOSSTS status = TakeFileLock(lock, *info, a_i32TimeoutMs);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: device lock failed...%d", status);
            return status;
        }
    }
    ++lock.u32RefCount;
    OS_LOG_DEVICE("usb>>> COsUsbImpl::DeviceLock: device locked (ref=%d)...%s %d", int(lock.u32RefCount.load()),
                  lock.szLockFilePath, 0);
    if (lock.u32RefCount == 1 && lock.blDebugUsb)
        OpenDebugMarker(lock, *info);
    if (const EOSSTS claimed = ClaimUsbInterface(*m_pstate, *info); claimed != OS_STS_SUCCESS)
        return claimed;

    if (lock.blScannerLockHeld || lock.blSkipScannerLock)
        return OS_STS_SUCCESS;
    const EOSUSBWIRE wire = info->osusbfind.eosusbwire;
    if (IsNetWire(wire)) {
        const bool lockInListed = m_pstate->osusbopen.aosusbopenpipe[OS_USBPIPE_LOCKIN].eosusbpipe == OS_USBPIPE_LOCKIN;
        if (lockInListed && (a_blReexchange || OsUsbSocketOf(info, OS_USBPIPE_LOCKIN) == nullptr))
            return OsUsbScannerLock(*this, *m_pstate, a_pu16Vid, a_pu16Pid);
        return OS_STS_SUCCESS;
    }
    if (wire == OS_USBWIRE_USB && info->au32Endpoint[OS_USBPIPE_LOCKIN] != 0)
        return OsUsbScannerLock(*this, *m_pstate, a_pu16Vid, a_pu16Pid);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::DeviceUnlock(bool a_blForce, bool a_blHoldsSpinLock)
{
    OsUsbInfo* const info = Info();
    OsUsbLockState& lock = m_pstate->lock;
    if (info == nullptr) {
        LogUnlocked(lock, a_blForce);
        return OS_STS_SUCCESS;
    }
    if (lock.posfileLock == nullptr)
        return OS_STS_SUCCESS;
    const OsUsbLockWord word(lock, a_blHoldsSpinLock);

    if (!a_blForce && lock.u32RefCount != 1) {
        if (lock.u32RefCount >= 2)
            --lock.u32RefCount;
        LogUnlocked(lock, a_blForce);
        return OS_STS_SUCCESS;
    }
    EOSSTS result = OS_STS_SUCCESS;
    if (ScannerLockApplies(*m_pstate, *info) && lock.blScannerLockHeld) {
        lock.blScannerLockHeld = false;
        result = OsUsbScannerUnlock(*this, *m_pstate);
    }
    FreeSockets();
    lock.u32RefCount = 0;
    lock.blScannerLockHeld = false;
    if (lock.posfileLock->IsOpen()) {
        OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceUnlock: device unlocking %s", lock.szLockFilePath);
        OS_LOG_DEBUG("usbpnp>>> COsUsbImpl::DeviceUnlock: filelock once/timed       unlock");
        // The file stays open for the next lock.
        result = lock.posfileLock->Unlock(0, 1);
    }
    CloseDebugMarker(lock);
    if (result == OS_STS_SUCCESS)
        ReleaseUsbInterface(*m_pstate, *info);
    LogUnlocked(lock, a_blForce);
    return result;
}

uint32_t COsUsbImpl::IsDeviceLocked()
{
    if (Info() == nullptr) {
        OS_LOG_ERROR("ResourceUnlock: device IsDeviceLocked called with no device...");
        return 0;
    }
    const uint32_t count = m_pstate->lock.u32RefCount;
    OS_LOG_DEVICE("ResourceUnlock: device lock test (ref=%d)...", int(count));
    return count;
}

EOSSTS COsUsb::Lock(int32_t a_i32TimeoutMs)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    const OsUsbCallScope call(*m_posusbimpl);
    return m_posusbimpl->DeviceLock(a_i32TimeoutMs, "Lock", false, false);
}

EOSSTS COsUsb::Unlock()
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbimpl is null...");
        return OS_STS_FAIL;
    }
    const OsUsbCallScope call(*m_posusbimpl);
    return m_posusbimpl->DeviceUnlock(false, false);
}

uint32_t COsUsb::IsLocked()
{
    OS_REQUIRE_IMPL(m_posusbimpl, 0);
    const OsUsbCallScope call(*m_posusbimpl);
    return m_posusbimpl->IsDeviceLocked();
}

OsUsbLockWord::OsUsbLockWord(OsUsbLockState& a_lock, bool a_blHeld) : m_lock(a_lock), m_blTake(!a_blHeld)
{
    if (!m_blTake)
        return;
    COsSync::SpinLock(&m_lock.word);
    m_lock.u64WordOwner = COsThread::GetThreadId();
}

OsUsbLockWord::~OsUsbLockWord()
{
    if (!m_blTake)
        return;
    m_lock.u64WordOwner = 0;
    COsSync::SpinUnlock(&m_lock.word);
}

void OsUsbDeviceLockClose(OsUsbState& state)
{
    OsUsbLockState& lock = state.lock;
    CloseDebugMarker(lock);
    if (lock.posfileLock != nullptr && lock.posfileLock->IsOpen()) {
        lock.posfileLock->Close();
        OsUsbLockFileClosed(lock.szLockFilePath);
    }
}
