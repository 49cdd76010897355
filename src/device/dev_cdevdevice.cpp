// The device object: creating and wiring its parts, the road of one task, raw control and the clean-up.
#include "device/dev_cdevdevice.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string_view>

#include "dc_cdeviceconfig.h"
#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdispatch.h"
#include "device/dev_cdevimagemanager.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevprocesscommands.h"
#include "device/deviceentry_internal.h"
#include "os_cossync.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

// Carries one scanner task at a time from its XML text to its reply, and owns the parts that do
// the work. Init creates the parts in CreateParts and introduces them to each other in WireParts;
// only then can ScannerEntry run tasks. ScannerEntry takes the task lock, turns away most commands
// while the scanner is offline, and lets RunTask dispatch the task, move the state machine and
// choose the reply. Control goes straight to the I/O part without the task lock. Cleanup releases
// the parts once, under a lock of its own.
struct CDevDeviceBlock
{
    COsXmlTask* posxmltask = nullptr;
    CDevData* pdevdata = nullptr;
    CDevProcessCommands* pdevprocesscommands = nullptr;
    CDevDispatch* pdevdispatch = nullptr;
    CDevCommandFSM* pdevcommandfsm = nullptr;
    CDevIO* pdevio = nullptr;
    CDevImageManager* pdevimagemanager = nullptr;
    bool blCloseAfterReply = false;
    bool blCleanedUp = false;
};

namespace {

DevTaskLock s_vpvLock;   // one task at a time
OsSpinWord s_pvpLock{0}; // the clean-up

constexpr size_t kCommandRange = 256; // where the command of a task is looked for
constexpr uint32_t kReplyBuilder = 65536;

// The commands that still run while the scanner is offline.
constexpr std::string_view kOfflineCommands[] = {
    "imageend", "interfaceclose", "notifydevicestatus", "resourceend", "resourceunlock", "scanend", "sessionend"};

// Looks for each listed command within the first 256 characters. For example, scanend runs on an
// offline scanner, so a session can still be wound up, while scanbegin is not listed and gets the
// "disconnected" reply.
bool MayRunOffline(std::string_view a_svTask)
{
    for (std::string_view command : kOfflineCommands) {
        if (DevTextHasTag(a_svTask, command, kCommandRange))
            return true;
    }
    return false;
}

// Reads the model's configuration, so CDevData::Init must have succeeded first. A missing
// configuration or value means false, and the two-endpoint image manager is made; "true" counts in
// any letter case.
bool SingleImageEndpoint(CDevData& a_devdata)
{
    CDeviceConfig* const config = a_devdata.GetDeviceConfig();
    const char* const value = config != nullptr ? config->DeviceConfigGetString("devsingleimageendpoint") : nullptr;
    return value != nullptr && strcasecmp(value, "true") == 0;
}

} // namespace

CDevDevice::CDevDevice() : m_pblock(new (std::nothrow) CDevDeviceBlock())
{
    if (m_pblock == nullptr)
        OS_LOG_ERROR("Nope nope nope...");
}

CDevDevice::~CDevDevice()
{
    Cleanup();
    delete m_pblock;
}

// A failure in any part releases all of them. Cleanup also sets blCleanedUp, and ScannerEntry then
// refuses tasks on this object.
EOSSTS CDevDevice::Init(const char* a_szTask)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    const EOSSTS status = CreateParts(a_szTask != nullptr ? a_szTask : "");
    if (status != OS_STS_SUCCESS) {
        Cleanup();
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("Device DLL Version %d.%d.%d.%d", 17, 11, 0, 0);
    return OS_STS_SUCCESS;
}

// The order follows the dependencies: the data takes the reply builder, the choice of image
// manager reads the configuration that the data's Init loads, and either image manager takes the
// I/O part. Each pointer is stored in the block at once, so that Cleanup finds it after a later
// failure.
EOSSTS CDevDevice::CreateParts(const char* a_szTask)
{
    CDevDeviceBlock& block = *m_pblock;
    if ((block.posxmltask = OS_NEW(COsXmlTask, "ScanEntry", kReplyBuilder)) == nullptr ||
        (block.pdevdata = OS_NEW(CDevData, block.posxmltask)) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    if (std::strstr(a_szTask, "<standalone>true</standalone>") != nullptr)
        block.pdevdata->SetStandalone(true);
    if (block.pdevdata->Init(a_szTask) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Data->Init() failed");
        return OS_STS_FAIL;
    }
    if ((block.pdevcommandfsm = OS_NEW(CDevCommandFSM)) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed CDevCommandFSM");
        return OS_STS_FAIL;
    }
    if ((block.pdevprocesscommands = OS_NEW(CDevProcessCommands)) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed CDevProcessCommands");
        return OS_STS_FAIL;
    }
    if ((block.pdevdispatch = OS_NEW(CDevDispatch)) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed CDevDispatch");
        return OS_STS_FAIL;
    }
    if ((block.pdevio = OS_NEW(CDevIO)) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed CDevIO");
        return OS_STS_FAIL;
    }
    if (SingleImageEndpoint(*block.pdevdata)) {
        if ((block.pdevimagemanager = OS_NEW(CDevImageManagerOneImageEndpoint, block.pdevio)) == nullptr) {
            OS_LOG_ERROR("OsMemNew failed CDevImageManagerOneImageEndpoint");
            return OS_STS_FAIL;
        }
    } else if ((block.pdevimagemanager = OS_NEW(CDevImageManagerTwoImageEndpoint, block.pdevio)) == nullptr) {
        OS_LOG_ERROR("OsMemNew failed CDevImageManagerTwoImageEndpoint");
        return OS_STS_FAIL;
    }
    return WireParts();
}

// Runs after every part exists because the references are circular: the command processor receives
// the I/O part, and the I/O part receives the command processor. The pointers are lent, and the
// block stays the owner.
EOSSTS CDevDevice::WireParts()
{
    CDevDeviceBlock& block = *m_pblock;
    if (block.pdevprocesscommands->Init(block.pdevdata, block.pdevio, block.pdevimagemanager) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("ProcessCommands->Init() failed");
        return OS_STS_FAIL;
    }
    if (block.pdevio->Init(block.pdevdata, block.pdevcommandfsm, block.pdevprocesscommands) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DevIO->Init() failed");
        return OS_STS_FAIL;
    }
    if (block.pdevimagemanager->Init(block.pdevdata) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("ImageManager->Init() failed");
        return OS_STS_FAIL;
    }
    if (block.pdevdispatch->SetupDispatchTemplate(block.pdevdata, block.pdevcommandfsm, block.pdevprocesscommands) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("Failure returned from SetupDispatchTemplate");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

bool DevRunsTask()
{
    return s_vpvLock.HeldHere();
}

bool CDevDevice::ScannerEntry(const char* a_szTask, const char** a_pszReply)
{
    if (m_pblock == nullptr || m_pblock->blCleanedUp || m_pblock->pdevdispatch == nullptr) {
        OS_LOG_ERROR("m_pblock is null...");
        if (a_pszReply != nullptr)
            *a_pszReply = COsXmlTask::ReportStatusFail();
        return false;
    }
    // Held until the function returns, so the choice and logging of the reply are covered too. A
    // task that cannot enter is answered "busy" with false, which leaves the device alive.
    const DevTaskScope scope(s_vpvLock, a_szTask);
    if (!scope.Entered()) {
        if (a_pszReply != nullptr)
            *a_pszReply = COsXmlTask::ReportStatusBusy();
        return false;
    }
    const char* const task = a_szTask != nullptr ? a_szTask : "";
    const char* reply = nullptr;
    OS_LOG_DEVICE("%s", "");
    // The masked copy is built only when logging is on; the task that runs is the unmasked one.
    if (OsLogIsOn())
        OS_LOG_PROGRESS("<DRV2DEV>%s</DRV2DEV>", DevRedactForLog(task).c_str());
    if (m_pblock->pdevio->IsDeviceOnline() || MayRunOffline(task)) {
        reply = RunTask(task);
    } else {
        OS_LOG_ERROR("ScannerEntry: Device is offline. Command ignored...<%s>", DevRedactForLog(task).c_str());
        m_pblock->pdevdata->CreateReportStatus("disconnected");
        reply = m_pblock->posxmltask->GetTaskBuffer();
    }
    if (OsLogIsOn())
        OS_LOG_PROGRESS("<DEV2DRV>%s</DEV2DRV>", DevRedactForLog(reply).c_str());
    if (a_pszReply != nullptr)
        *a_pszReply = reply;
    return m_pblock->blCloseAfterReply;
}

// Step 4 of the road: dispatch, transition, and the choice of the reply.
const char* CDevDevice::RunTask(const char* a_szTask)
{
    CDevDeviceBlock& block = *m_pblock;
    // Set before the dispatch, so the I/O part already knows of the session's end while the
    // handlers run.
    if (DevTextHasTag(a_szTask, "sessionend", kCommandRange))
        block.pdevio->SetSessionEndFlag();
    // Every handler that acts leaves a reply; a task that could not be read, had no id or named no command
    // leaves none and would otherwise be answered with the previous task's reply.
    block.posxmltask->Clear();
    const EOSSTS result = block.pdevdispatch->Process(a_szTask);
    // The state machine sees the result of each dispatched task, failures included, before the
    // reply is chosen.
    block.pdevcommandfsm->ChangeState(result);
    // Replies to getoutput live in the image manager's buffer, not in the builder, so this path
    // returns before the empty-builder check. A null image buffer becomes the canned failure,
    // which keeps the reply from being null.
    if (DevTextHasTag(a_szTask, "getoutput", kCommandRange)) {
        const char* const image = block.pdevimagemanager->GetImageTaskBuffer();
        return image != nullptr ? image : COsXmlTask::ReportStatusFail();
    }
    if (block.posxmltask->Size() == 0)
        block.pdevdata->CreateReportStatus("fail");
    // An interfaceclose asks the caller to destroy the device whatever the dispatch returned; an
    // interfaceopen does so only when it failed. For example, a successful interfaceopen leaves
    // the flag false and the device stays.
    if (DevTextHasTag(a_szTask, "interfaceclose")) {
        OS_LOG_DEBUG("interfaceclose detected...");
        block.blCloseAfterReply = true;
    } else if (result != OS_STS_SUCCESS && DevTextHasTag(a_szTask, "interfaceopen")) {
        OS_LOG_ERROR("interfaceopen failed...%d", int(result));
        block.blCloseAfterReply = true;
    }
    return block.posxmltask->GetTaskBuffer();
}

// Takes no task lock, so it may run beside a task. An offline scanner gets OS_STS_OFFLINE in every
// case, even when the cancel was passed on.
EOSSTS CDevDevice::Control(EOSUSBIOCTL a_eosusbioctl, unsigned char* a_pu8In, unsigned int a_uIn,
                           unsigned char* a_pu8Out, unsigned int a_uOut, unsigned int* a_puReturned,
                           unsigned int a_uTimeout)
{
    if (m_pblock == nullptr || m_pblock->pdevio == nullptr)
        return OS_STS_OFFLINE;
    CDevIO& devio = *m_pblock->pdevio;
    if (devio.IsDeviceOnline())
        return devio.Control(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, a_puReturned, a_uTimeout);
    // Cancelling the interrupt pipe still reaches an offline scanner; its result does not matter.
    if (a_eosusbioctl == OS_USBIOCTL_CANCELIOINTERRUPT)
        (void)devio.Control(a_eosusbioctl, a_pu8In, a_uIn, a_pu8Out, a_uOut, a_puReturned, a_uTimeout);
    return OS_STS_OFFLINE;
}

void CDevDevice::Cleanup()
{
    if (m_pblock == nullptr)
        return;
    const OsSpinGuard guard(s_pvpLock);
    CDevDeviceBlock& block = *m_pblock;
    if (block.blCleanedUp)
        return;
    block.blCleanedUp = true;
    // Users go before what they use: the image manager was given the I/O part, four of the parts
    // were given the data, and the data was given the builder. Deleting the data or the builder
    // earlier would leave the remaining parts with dangling pointers.
    OS_DELETE(block.pdevimagemanager);
    OS_DELETE(block.pdevio);
    OS_DELETE(block.pdevdispatch);
    OS_DELETE(block.pdevprocesscommands);
    OS_DELETE(block.pdevcommandfsm);
    OS_DELETE(block.pdevdata);
    OS_DELETE(block.posxmltask);
}

// Null until CreateParts has made the part, so callers have to check.
CDevData* CDevDevice::GetDevData()
{
    return m_pblock != nullptr ? m_pblock->pdevdata : nullptr;
}

CDevCommandFSM* CDevDevice::GetCommandFSM()
{
    return m_pblock != nullptr ? m_pblock->pdevcommandfsm : nullptr;
}

CDevIO* CDevDevice::GetDevIO()
{
    return m_pblock != nullptr ? m_pblock->pdevio : nullptr;
}
