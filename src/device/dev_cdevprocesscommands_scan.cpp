// Scans and image transfer, session and interface end, the device lock and resources, callbacks, the caller's
// report of the connection, and the commands that are only relayed.
#include <cstring>

#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevprocesscommands.h"
#include "device/dev_cdevprocesscommands_block.h"
#include "os_cosmem.h"
#include "os_cosusb_codes.h"
#include "runtime/os_base_log.h"

namespace {

// Carries out scan, lock, session-end and callback commands on the image manager and the device
// I/O, and relays to the device manager those it must also see. The flag blScanning is set once
// scanbegin has started the image manager and cleared by scanend; it decides whether a stop
// request is relayed and whether the ending handlers clean up images. Where an enter handler
// exists, it resets a value that the request may set before the exit handler reads it. Lock
// results keep "busy" and "notowner" as words of their own, and other errors become "fail".
EDEVSTS LockWord(EOSSTS a_eossts)
{
    switch (a_eossts) {
    case OS_STS_SUCCESS:
        return DEV_STS_SUCCESS;
    case OS_STS_BUSY:
        return DEV_STS_BUSY;
    case OS_STS_NOTOWNER:
        return DEV_STS_NOTOWNER;
    default:
        return DEV_STS_FAIL;
    }
}

} // namespace

// --- scans and images -----------------------------------------------------------------------------------------------

EOSSTS CDevProcessCommands::EnterScanbegin(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Cleared at the start so that the choice of an earlier scan does not carry over;
    // ExitScanbegin reads the flag after the element has been processed.
    m_pblock->pdevdata->SetNotificationOnly(false);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitScanbegin(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevProcessCommandsBlock& block = *m_pblock;
    if (g_posmem != nullptr)
        g_posmem->ThreadSafeFree(nullptr, __FILE__, __LINE__);
    // The device is told first. If it refuses, the device manager never hears of the scan.
    if (const EOSSTS status = block.pdevio->Control(OS_USBIOCTL_SCANBEGIN, nullptr, 0, nullptr, 0, nullptr, 0);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Control(OS_USBIOCTL_SCANBEGIN) failed...%d", int(status));
        CreateReportStatus(DEV_STS_FAIL);
        return OS_STS_FAIL;
    }
    (void)SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    // A failed relay also stores a failing status, so this one test covers both a refusal and a
    // lost answer. In each of these cases the relay has already written the reply. A
    // notification-only scan stops here too, without starting the image manager or setting
    // blScanning.
    if (GetLastDeviceManagerStatus() != DEV_STS_SUCCESS || block.pdevdata->GetNotificationOnly())
        return OS_STS_SUCCESS;
    if (const EOSSTS status = block.pdevimagemanager->Start(); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Start() failed...%d", int(status));
        CreateReportStatus(DEV_STS_FAIL);
        return OS_STS_FAIL;
    }
    // Set last, when the device, the device manager and the image manager have all accepted the
    // scan.
    block.blScanning = true;
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitScanrequeststop(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Depends on blScanning, so a stop is relayed only after a scanbegin that really started the
    // image manager.
    if (m_pblock->blScanning)
        return SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    OS_LOG_ERROR("Invalid command:  <scanrequeststop> while NOT scanning");
    CreateReportStatus(DEV_STS_FAIL);
    return OS_STS_FAIL;
}

EOSSTS CDevProcessCommands::ExitScanend(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    (void)SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    // Runs whatever the relay returned and whether or not a scan was on, so the local scan state
    // ends even when the device manager fails.
    m_pblock->pdevimagemanager->Cleanup(false);
    m_pblock->blScanning = false;
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitImageend(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevData& data = *m_pblock->pdevdata;
    // Needs the name, so it has to come before the name is emptied below.
    m_pblock->pdevimagemanager->ImageEnd(data.GetImageFilename());
    // A name is the request's own: an imageend without one must not free this slot again.
    data.SetImageFilename("");
    return SendDeviceManagerCommand(a_posxmlcallback, nullptr);
}

// The reply comes from the image manager.
EOSSTS CDevProcessCommands::ExitGetoutput(OsXmlCallback* /*a_posxmlcallback*/)
{
    return OS_STS_SUCCESS;
}

// --- session and interface end --------------------------------------------------------------------------------------

EOSSTS CDevProcessCommands::ExitSessionbounce(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (m_pblock->blScanning)
        m_pblock->pdevimagemanager->Cleanup(false);
    (void)SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitSessionend(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    if (m_pblock->blScanning)
        m_pblock->pdevimagemanager->Cleanup(false);
    (void)SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    // Comes after the relay, so the device manager handles the end of the session while the device
    // is still open and locked. The result of closing does not change the reply.
    m_pblock->pdevio->CloseAndUnlockDevice();
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitInterfaceclose(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    (void)SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    // The device manager is told before the images are cleaned up, and both happen before the
    // device is closed.
    if (m_pblock->blScanning)
        m_pblock->pdevimagemanager->Cleanup(false);
    m_pblock->pdevio->CloseAndUnlockDevice();
    return OS_STS_SUCCESS;
}

// --- the device lock and resources ----------------------------------------------------------------------------------

EOSSTS CDevProcessCommands::ExitResourcelock(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The outcome travels in the reply, not in the return value: a lock held elsewhere answers
    // "busy" while this method returns success.
    CreateReportStatus(LockWord(m_pblock->pdevio->LockDevice(long(m_pblock->u32LockTimeout))));
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitResourceunlock(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Unlike the lock, a failed unlock is not broken down; not being the owner is reported as
    // "fail" as well.
    CreateReportStatus(m_pblock->pdevio->UnlockDevice() == OS_STS_SUCCESS ? DEV_STS_SUCCESS : DEV_STS_FAIL);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::EnterResourcebegin(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Reset for each request, since the sub-element is optional and its handler may not run.
    m_pblock->blDisconnectWontUnlock = false;
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitResourcebeginDisconnectwontunlock(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Only the exact text "true" switches this on; "True", "1", text with blanks around it and a
    // missing value all count as false.
    m_pblock->blDisconnectWontUnlock =
        a_posxmlcallback->szData != nullptr && std::strcmp(a_posxmlcallback->szData, "true") == 0;
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitResourcebegin(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // The device I/O is left alone here, so a setting made by an earlier resourcebegin stays until
    // resourceend clears it.
    if (!m_pblock->blDisconnectWontUnlock)
        return SendDeviceManagerCommand(a_posxmlcallback, nullptr);
    // The device manager does not see the sub-element.
    m_pblock->pdevio->SetDisconnectWontUnlock(true);
    // Empty content makes the relay send the bare element, so any other sub-elements are left out
    // as well.
    return SendDeviceManagerCommand("resourcebegin", "", nullptr);
}

EOSSTS CDevProcessCommands::ExitResourceend(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Done before the relay, so the setting is off whatever the device manager answers.
    m_pblock->pdevio->SetDisconnectWontUnlock(false);
    return SendDeviceManagerCommand(a_posxmlcallback, nullptr);
}

// --- callbacks and the connection report ----------------------------------------------------------------------------

EOSSTS CDevProcessCommands::ExitRegistercallback(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevData& data = *m_pblock->pdevdata;
    // Only this name belongs to the image manager; every other name goes to the device I/O, whose
    // status decides the reply.
    const bool image = std::strcmp(data.GetCallbackName(), "imageavailable") == 0;
    const EOSSTS status = image ? m_pblock->pdevimagemanager->RegisterCallback(
                                      data.GetCallbackName(), data.GetFunctionPtr(), data.GetUserArgumentPtr())
                                : m_pblock->pdevio->RegisterCallback(data.GetCallbackName(), data.GetFunctionPtr(),
                                                                     data.GetUserArgumentPtr());
    CreateReportStatus(status == OS_STS_SUCCESS ? DEV_STS_SUCCESS : DEV_STS_FAIL);
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::EnterNotifydevicestatus(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Keeps a file name from an earlier request from being taken for the one in this notification.
    m_pblock->pdevdata->SetDeviceFilename("");
    return OS_STS_SUCCESS;
}

EOSSTS CDevProcessCommands::ExitNotifydevicestatus(OsXmlCallback* /*a_posxmlcallback*/)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Passes on the caller's own report of the connection; the device manager is not told.
    const EOSSTS status = m_pblock->pdevio->SetDeviceConnection(m_pblock->pdevdata->GetDeviceOnline());
    CreateReportStatus(status == OS_STS_SUCCESS ? DEV_STS_SUCCESS : DEV_STS_FAIL);
    return OS_STS_SUCCESS;
}

// --- relayed commands -----------------------------------------------------------------------------------------------

EOSSTS CDevProcessCommands::ExitRelay(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    // Serves commands that need no local work. Without an item handler the relay adds nothing to
    // the elements of the answer.
    return SendDeviceManagerCommand(a_posxmlcallback, nullptr);
}
