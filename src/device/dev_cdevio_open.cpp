// Opening and locking the scanner for a session, closing it again, the device lock on request and the caller's
// raw I/O control codes.
#include <cstring>

#include "dc_cdeviceconfig.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevio_impl.h"
#include "os_cosusb.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"

namespace {

// Closes of every device are serialised by one word.
OsSpinWord s_pvpLock{0};

// In milliseconds: 360000 / 1000 = 360 seconds, so a transfer on either image pipe may wait six
// minutes.
constexpr uint32_t kImagePipeTimeoutMs = 360000;

} // namespace

// Needs a connection and a block that is not yet open. Failures before OpenAndLock leave the
// connection in place; failures from OpenAndLock on go through CloseAndUnlockDevice, which deletes
// it and clears blFound, so a new attempt starts with a new search.
EOSSTS CDevIO::OpenAndLockDevice()
{
    OS_LOG_DEBUG("OpenAndLockDevice: entering...");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    CDevIOBlock* const block = m_pdevioblock;
    const auto leave = [](EOSSTS a_eossts) {
        OS_LOG_DEBUG("OpenAndLockDevice: exiting...");
        return a_eossts;
    };
    // A second open fails here without disturbing the session that is already running.
    if (block->blOpened) {
        OS_LOG_ERROR("OpenAndLockDevice: Device is already open...");
        return leave(OS_STS_FAIL);
    }
    COsUsb* const posusb = GetUsbDevicePtr();
    if (posusb == nullptr) {
        OS_LOG_ERROR("OpenAndLockDevice: osusb not setup...");
        return leave(OS_STS_FAIL);
    }
    // The search runs only when no earlier one has set blFound. Its local result is dropped; what
    // counts is the state left in the block, so the flag is tested again even after a success
    // status.
    if (!block->blFound) {
        OsUsbOpen found{};
        EOSUSBVERSION version = OS_USBVERSION_NONE;
        const EOSSTS status =
            FindDevices(&found, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &version, "");
        if (status != OS_STS_SUCCESS || !block->blFound) {
            OS_LOG_ERROR("OpenAndLockDevice: didn't find a device to open...");
            return leave(OS_STS_FAIL);
        }
    }
    const char* const settings =
        block->pdeviceconfig != nullptr ? block->pdeviceconfig->DeviceConfigGetString("devosusbopen") : nullptr;
    // No configuration, no such entry and an empty entry all end here.
    if (settings == nullptr || *settings == '\0') {
        OS_LOG_ERROR("OpenAndLockDevice: Error loading <devosusbopen> XML...");
        return leave(OS_STS_FAIL);
    }

    // This is the block's own struct, kept between sessions, so a field that is not set below
    // still holds its earlier value.
    OsUsbOpen& open = block->osusbopen;
    CDevData* const devdata = block->pdevdata;
    // Reads as (devdata present and monitoring wanted) ? 1 : 0, so without device data the buttons
    // are not monitored.
    open.u8MonitorButtons = devdata != nullptr && devdata->GetMonitorButtonEvents() ? 1 : 0;
    if (open.u8MonitorButtons != 0)
        open.u32RetryTimeout = 0;
    open.u8Session = 1;
    if (posusb->LoadOsUsbOpen(settings, &open) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OpenAndLockDevice: Error loading OsUsbOpen endpoint information from XML...");
        return leave(OS_STS_FAIL);
    }
    if (devdata != nullptr) {
        (void)OsCopyText(open.szSessionModel, sizeof open.szSessionModel, devdata->GetResourceModel());
        (void)OsCopyText(open.szSessionDeviceType, sizeof open.szSessionDeviceType, devdata->GetResourceDeviceType());
        // One file name fills three fields. The copy results are ignored, so a failed copy does
        // not stop the open.
        const char* const file = devdata->GetResourceDeviceFilename();
        (void)OsCopyText(open.szSessionDeviceFile, sizeof open.szSessionDeviceFile, file);
        (void)OsCopyText(open.szSessionDeviceFileCopy, sizeof open.szSessionDeviceFileCopy, file);
        (void)OsCopyText(open.szSessionDeviceFileShort, sizeof open.szSessionDeviceFileShort, file);
    }

    const EOSSTS status = OpenAndLock(&open);
    if (status == OS_STS_SUCCESS) {
        OS_LOG_DEBUG("OpenAndLockDevice: exiting (success)...%d", static_cast<int>(status));
        return OS_STS_SUCCESS;
    }
    // Busy keeps its own status, so the caller can tell it from other failures.
    if (status == OS_STS_BUSY) {
        CloseAndUnlockDevice();
        OS_LOG_ERROR("OpenAndLockDevice: OpenAndLock failed...");
        return leave(OS_STS_BUSY);
    }
    OS_LOG_ERROR("OpenAndLockDevice: Error opening device...");
    block->blFound = false;
    // If OpenAndLock already closed after a failed callback registration, this second close finds
    // posusb null and blOpened false and has nothing to unlock or close.
    CloseAndUnlockDevice();
    return leave(status);
}

// When the connection itself refuses to open, nothing is cleaned up here: blOpened stays false and
// the caller does the closing. A failed callback registration is undone here.
EOSSTS CDevIO::OpenAndLock(OsUsbOpen* a_posusbopen)
{
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    CDevIOBlock* const block = m_pdevioblock;
    COsUsb* const posusb = block->posusb;
    if (posusb == nullptr || a_posusbopen == nullptr)
        return OS_STS_FAIL;
    const EOSSTS status = posusb->OpenAndLock(a_posusbopen, false);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("OpenAndLock failed...%d", static_cast<int>(status));
        return status;
    }
    (void)posusb->SetTimeout(OS_USBPIPE_IMAGEFRONT, kImagePipeTimeoutMs);
    (void)posusb->SetTimeout(OS_USBPIPE_IMAGEREAR, kImagePipeTimeoutMs);
    // Must be set before the callbacks are registered: CloseAndUnlockDevice unlocks and closes the
    // connection only when this flag is true, and the failure path below relies on that.
    block->blOpened = true;
    if (CDevData* const devdata = block->pdevdata) {
        if (block->osusbfindDevice.szModelName[0] != '\0')
            devdata->SetModelName(block->osusbfindDevice.szModelName);
        devdata->SetWire(GetWire());
    }
    if (RegisterOSCallbacks() != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OpenDevice - Error registering OS callbacks...");
        block->blFound = false;
        CloseAndUnlockDevice();
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Takes the pointer out of the block, closes the connection, waits for its users and then deletes
// it, in that order. It must not be called by a thread that holds a DevIOConnectionUse on this
// block, since it would wait for itself.
void CDevIO::CloseAndUnlockDevice()
{
    OS_LOG_TRACE("CDevIO::CloseAndUnlockDevice(enter)");
    CDevIOBlock* const block = m_pdevioblock;
    if (block == nullptr)
        return;
    // exchange returns the old value: the first caller gets false and goes on, one that comes
    // meanwhile gets true and leaves at once. Such a return therefore does not mean that the
    // connection is gone yet.
    if (block->blClosing.exchange(true)) {
        OS_LOG_TRACE("CDevIO::CloseAndUnlockDevice(already doing this)");
        return;
    }
    OsNoCancelScope noCancel;
    // Held to the end, the wait for users included, so a slow close of one device delays the
    // closes of others.
    OsSpinGuard guard(s_pvpLock);
    COsUsb* posusb = nullptr;
    {
        // From here no new DeviceControl call reaches the connection.
        OsSpinGuard connection(block->spinConnection);
        // DevIOConnectionUse reads the pointer and counts itself under the same lock, so a call is
        // either counted already or sees null.
        posusb = block->posusb;
        block->posusb = nullptr;
    }
    if (block->blOpened && posusb != nullptr) {
        if (posusb->IsLocked() != 0)
            (void)posusb->Unlock();
        // Closing cancels the transfers of calls still running, so they return.
        posusb->Close(false, __FILE__, __LINE__);
    }
    block->blOpened = false;
    {
        std::unique_lock users(block->mtxUsers);
        // The count can only fall now, as a new use finds posusb null and does not count itself.
        block->cvUsers.wait(users, [&] { return block->uUsers == 0; });
    }
    // Not before the wait above: a counted call still holds this raw pointer.
    OS_DELETE(posusb);
    // The found scanner's handle belonged to that connection; an unplugged scanner counts as back for the next
    // session, whose open finds out.
    block->blFound = false;
    block->blOnline = true;
    OS_LOG_TRACE("CDevIO::CloseAndUnlockDevice(done)");
    // Cleared last, so that closes arriving during the work turn back.
    block->blClosing = false;
}

EOSSTS CDevIO::LockDevice(long a_lTimeout)
{
    OS_LOG_TRACE("Entering LockDevice");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    const DevIOConnectionUse use(*m_pdevioblock);
    if (use.Get() == nullptr)
        return OS_STS_FAIL;
    // Keeps the low 32 bits and reads them as signed: with a 64-bit long, 4294967295 becomes -1.
    const EOSSTS status = use.Get()->Lock(static_cast<int32_t>(static_cast<uint32_t>(a_lTimeout)));
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("LockDevice - Lock failed...%d", static_cast<int>(status));
    return status;
}

EOSSTS CDevIO::UnlockDevice()
{
    OS_LOG_DEBUG("Entering UnlockDevice");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    const DevIOConnectionUse use(*m_pdevioblock);
    // Without a connection there is no lock to give back, so this is a success, whereas LockDevice
    // fails.
    if (use.Get() == nullptr)
        return OS_STS_SUCCESS;
    const EOSSTS status = use.Get()->Unlock();
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("UnlockDevice - Unlock failed...");
    return status;
}

bool CDevIO::IsDeviceLocked()
{
    OS_REQUIRE_IMPL(m_pdevioblock, false);
    const DevIOConnectionUse use(*m_pdevioblock);
    if (use.Get() == nullptr)
        return false;
    const uint32_t references = use.Get()->IsLocked();
    OS_LOG_DEBUG("DeviceLocked (ref = %d)", static_cast<int>(references));
    return references != 0;
}

// Codes 35 and 36 become LockDevice and UnlockDevice; the others go to the connection.
// a_puReturned is written only for the latter, and not when there is no connection.
EOSSTS CDevIO::Control(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn, unsigned char* a_pu8Out,
                       unsigned int a_uOut, unsigned int* a_puReturned, unsigned int a_uTimeout)
{
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    if (a_eosusbioctl == OS_USBIOCTL_35) {
        // The timeout is read from the output buffer, which must be exactly four bytes long.
        // memcpy is used because the buffer may not be aligned for a uint32_t.
        if (a_uOut != sizeof(uint32_t) || a_pu8Out == nullptr) {
            OS_LOG_ALWAYS("Invalid data size %d", static_cast<int>(a_uOut));
            return OS_STS_FAIL;
        }
        uint32_t timeout = 0;
        std::memcpy(&timeout, a_pu8Out, sizeof timeout);
        return LockDevice(static_cast<long>(timeout));
    }
    if (a_eosusbioctl == OS_USBIOCTL_36)
        return UnlockDevice();

    const DevIOConnectionUse use(*m_pdevioblock);
    if (use.Get() == nullptr) {
        OS_LOG_ALWAYS("We don't have a valid COsUsb reference...");
        return OS_STS_FAIL;
    }
    uint64_t count = 0;
    const EOSSTS status = use.Get()->Ioctl(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, &count, a_uTimeout);
    // Written even when Ioctl fails; count starts at 0, so the caller never reads an unset value.
    if (a_puReturned != nullptr)
        *a_puReturned = static_cast<unsigned int>(count);
    return status;
}
