// The legacy button monitor's entry and object: the command table shared with the HTTP monitor, the scanner found
// by monitorbegin, and the end of monitoring.
#include "device/dev_cdevdeviceeventlegacy.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "device/dev_cdevdeviceeventhttp.h"
#include "device/dev_cdevdeviceeventlegacy_block.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

CDevDeviceEventLegacy* s_pdevdeviceeventlegacy = nullptr;
// The block of the live object, for the connection that DeviceControl uses.
std::atomic<CDevDeviceEventLegacyBlock*> s_pposusb{nullptr};
std::mutex s_pvpLockDeviceEventLegacy;
// Guards the object pointer between the interruption of a running call and the object's deletion.
std::recursive_mutex s_objectLock;
OsSpinWord s_pvpLockDestroyDeviceEventLegacy{0};
char s_szReplyTask[1024] = "";
OsSpinWord s_pvpLock{0};

constexpr char kSessionEnd[] = "\n\t<sessionend>\n\t</sessionend>";
constexpr char kClose[] = "\n\t<interfaceclose>\n\t</interfaceclose>";

const char* DestroyDeviceEventLegacy(const char* a_szReplyTask, CDevDeviceEventLegacy** a_ppobject)
{
    const OsSpinGuard guard(s_pvpLockDestroyDeviceEventLegacy);
    if (*a_ppobject == nullptr)
        return s_szReplyTask;
    if (a_szReplyTask == nullptr)
        OS_LOG_ERROR("a_szReplyTask is NULL...");
    COsString::SStrCpy(s_szReplyTask, sizeof s_szReplyTask,
                       a_szReplyTask != nullptr ? a_szReplyTask : COsXmlTask::ReportStatusSuccess());
    {
        const std::lock_guard lock(s_objectLock);
        OS_DELETE(*a_ppobject);
    }
    OsServicesStop();
    return s_szReplyTask;
}

const char* CreateDeviceEventLegacy(const char* a_szTask)
{
    if (DevEventHasTag(a_szTask, "<monitorend>") || DevEventHasTag(a_szTask, "<interfaceclose>"))
        return COsXmlTask::ReportStatusSuccess();
    OsServicesProcessInterfaceOpen(a_szTask, false);
    DevOsServicesStart();
    if (!DevEventHasTag(a_szTask, "<interfaceopen>")) {
        OS_LOG_ERROR("expected <interfaceopen>, but got %s...", DevRedactForLog(a_szTask).c_str());
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    CDevDeviceEventLegacy* object = OS_NEW(CDevDeviceEventLegacy);
    if (object == nullptr || object->Init(a_szTask) != 0) {
        OS_LOG_ERROR(object == nullptr ? "OsMemNew failed..." : "Init failed...");
        OS_DELETE(object);
        OsServicesStop();
        return COsXmlTask::ReportStatusFail();
    }
    const std::lock_guard lock(s_objectLock);
    s_pdevdeviceeventlegacy = object;
    return nullptr;
}

bool IEqualsPrefix(const char* a_szText, const char* a_szPrefix, bool a_blWhole)
{
    const size_t length = std::strlen(a_szPrefix);
    if (strncasecmp(a_szText, a_szPrefix, length) != 0)
        return false;
    return !a_blWhole || a_szText[length] == '\0';
}

} // namespace

CDevDeviceEventLegacy* DevGetDeviceEventLegacy()
{
    return s_pdevdeviceeventlegacy;
}

COsUsb* CDevDeviceEventLegacy::GetPosusb()
{
    CDevDeviceEventLegacyBlock* const block = s_pposusb.load();
    return block != nullptr ? block->posusb : nullptr;
}

extern "C" OS_EXPORT const char* DeviceEventLegacy(const char* a_szTask)
{
    try {
        COsCfg::DebugDelay("VTX_DEVICEEVENTLEGACYDELAY");
        if (a_szTask != nullptr &&
            (DevEventHasTag(a_szTask, "<interfaceclose>") || DevEventHasTag(a_szTask, "<monitorend>"))) {
            const std::lock_guard lock(s_objectLock);
            if (s_pdevdeviceeventlegacy != nullptr)
                s_pdevdeviceeventlegacy->InterruptWait();
        }
        const std::lock_guard lock(s_pvpLockDeviceEventLegacy);
        errno = 0;
        if (a_szTask == nullptr) {
            OS_LOG_ERROR("a_szXmlTask is NULL...");
            return COsXmlTask::ReportStatusFail();
        }
        if (s_pdevdeviceeventlegacy == nullptr) {
            if (const char* const reply = CreateDeviceEventLegacy(a_szTask); reply != nullptr)
                return reply;
        }
        const char* reply = nullptr;
        if (s_pdevdeviceeventlegacy->DeviceEventLegacy(a_szTask, &reply))
            return DestroyDeviceEventLegacy(reply, &s_pdevdeviceeventlegacy);
        if (reply == nullptr) {
            OS_LOG_ERROR("DeviceEventLegacy returned NULL");
            return COsXmlTask::ReportStatusFail();
        }
        return reply;
    }
    OS_CATCH_ALL
    {
        return COsXmlTask::ReportStatusFail();
    }
}

CDevDeviceEventLegacy::CDevDeviceEventLegacy() : m_pblock(new (std::nothrow) CDevDeviceEventLegacyBlock())
{
    if (m_pblock == nullptr)
        OS_LOG_ERROR("Nope nope nope...");
    s_pposusb = m_pblock;
}

CDevDeviceEventLegacy::~CDevDeviceEventLegacy()
{
    Cleanup();
    s_pposusb = nullptr;
    delete m_pblock;
    m_pblock = nullptr;
}

int CDevDeviceEventLegacy::Init(const char*)
{
    if (m_pblock == nullptr)
        return 1;
    m_pblock->posxml = OS_NEW(COsXml);
    m_pblock->posxmltask = OS_NEW(COsXmlTask, "DeviceEventLegacy", 65536);
    if (m_pblock->posxml == nullptr || m_pblock->posxmltask == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        Cleanup();
        return 1;
    }
    if (m_pblock->posxml->DispatchAddObject("this", "CDevDeviceEventLegacy", this) != OS_STS_SUCCESS ||
        m_pblock->posxml->DispatchLoad(DevEventButtonTemplate("CDevDeviceEventLegacy")) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchAddObject failed...");
        Cleanup();
        return 1;
    }
    OS_LOG_DEBUG("Device DLL Version %d.%d.%d.%d", 17, 11, 0, 0);
    return 0;
}

bool CDevDeviceEventLegacy::DeviceEventLegacy(const char* a_szTask, const char** a_pszReply)
{
    *a_pszReply = COsXmlTask::ReportStatusFail();
    if (m_pblock == nullptr || m_pblock->posxml == nullptr)
        return true;
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    OS_LOG_DEVICE("%s", "");
    OS_LOG_PROGRESS("<DRV2DEV>%s</DRV2DEV>", DevRedactForLog(a_szTask).c_str());
    block.blReplied = false;
    const EOSSTS status = block.posxml->DocumentLoadAndDispatch(a_szTask, this);
    // The monitor also sends commands that this table lacks: a well-formed one passes.
    if (status == OS_STS_BADXML)
        block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusFail());
    else if (!block.blReplied)
        block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    *a_pszReply = block.posxmltask->GetTaskBuffer();
    if (DevEventHasTag(a_szTask, "<interfaceclose>")) {
        OS_LOG_DEBUG("interfaceclose detected...");
        block.blClose = true;
    } else if (status != OS_STS_SUCCESS && DevEventHasTag(a_szTask, "<interfaceopen>")) {
        OS_LOG_ERROR("interfaceopen failed...%d", int(status));
        block.blClose = true;
    }
    OS_LOG_PROGRESS("<DEV2DRV>%s</DEV2DRV>", DevRedactForLog(*a_pszReply).c_str());
    return block.blClose;
}

void CDevDeviceEventLegacy::InterruptWait()
{
    if (m_pblock == nullptr)
        return;
    const std::lock_guard lock(m_pblock->channelLock);
    if (m_pblock->possocket != nullptr)
        m_pblock->possocket->CancelSelect();
}

void CDevDeviceEventLegacy::Cleanup()
{
    if (m_pblock == nullptr)
        return;
    {
        const OsSpinGuard guard(s_pvpLock);
        if (m_pblock->blCleanedUp)
            return;
        m_pblock->blCleanedUp = true;
    }
    // Reached without monitorend, the event thread and the watch would outlive the block.
    MonitorEnd();
    OS_DELETE(m_pblock->posxml);
    OS_DELETE(m_pblock->posxmltask);
}

EOSSTS CDevDeviceEventLegacy::EnterTask(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEventLegacy::ExitInterfaceopen(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    m_pblock->posxmltask->Clear();
    m_pblock->posxmltask->StartTask(0, 0, "success", nullptr);
    m_pblock->posxmltask->FinalizeTask();
    m_pblock->blReplied = true;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEventLegacy::ExitMonitorbegin(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    COsXmlTask& task = *block.posxmltask;
    block.blReplied = true;
    task.SetTaskBuffer(COsXmlTask::ReportStatusFail());
    if (block.posusb != nullptr) {
        OS_LOG_ERROR("m_posusb already exists...");
        return OS_STS_SUCCESS;
    }
    char* config = COsUsb::DeviceConfig(nullptr, false);
    const std::string text = config != nullptr ? config : "";
    if (config != nullptr && g_posmem != nullptr)
        g_posmem->Free(config, __FILE__, __LINE__);
    if (text.empty()) {
        OS_LOG_ERROR("OsUsbDeviceConfig failed...");
        return OS_STS_SUCCESS;
    }
    COsUsb* posusb = OS_NEW(COsUsb);
    if (posusb == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_SUCCESS;
    }
    const std::string list = DevEventElement(text, "devdevicelist");
    if (posusb->Init(1, list.c_str(), nullptr, nullptr) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Init failed...<%s>", text.c_str());
        OS_DELETE(posusb);
        return OS_STS_SUCCESS;
    }
    block.osusbfind = OsUsbFind{};
    if (posusb->FindFirstConnected(&block.osusbfind, "models") != OS_STS_SUCCESS) {
        OS_LOG_ERROR("FindFirstConnected failed...<%s>", text.c_str());
        OS_DELETE(posusb);
        return OS_STS_SUCCESS;
    }
    block.posusb = posusb;
    block.blEnded = false;
    const char* const api = block.osusbfind.szDeviceApi;
    const bool usb = block.osusbfind.eosusbwire == OS_USBWIRE_USB;
    if (usb && (IEqualsPrefix(api, "ng-birch", true) || IEqualsPrefix(api, "lld", false))) {
        if (IEqualsPrefix(api, "lld", false))
            SetLegacyAdfOcpButtons(block.osusbfind.szFolder);
        block.posusb->Close();
        // The monitor closes and retries a start that did not come up.
        if (!QesLegacyMonitorBegin(block.osusbfind))
            return OS_STS_SUCCESS;
    }
    task.SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

DEV_EVENT_USER_HANDLERS(CDevDeviceEventLegacy)

EOSSTS CDevDeviceEventLegacy::ExitUserchanged(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    if (block.posusb != nullptr)
        block.posusb->MonitorUserChanged(block.szLoggedIn.c_str(), block.szSessionId.c_str(), block.szUserName.c_str());
    block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    block.blReplied = true;
    return OS_STS_SUCCESS;
}

void CDevDeviceEventLegacy::MonitorEnd()
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    if (block.posfileButtons != nullptr) {
        block.posfileButtons->MonitorStop();
        OS_DELETE(block.posfileButtons);
    }
    if (block.posthreadEvents != nullptr) {
        block.posthreadEvents->SetCommand(OS_THREADCMD_STOP, false);
        if (block.possyncEvent != nullptr)
            block.possyncEvent->EventSet();
    }
    if (block.possocket != nullptr) {
        char reply[512];
        SendCommandReceiveReply(DevLegacyTask(kSessionEnd).c_str(), reply, sizeof reply);
        SendCommandReceiveReply(DevLegacyTask(kClose).c_str(), reply, sizeof reply);
    }
    StopDriverHost(false);
    if (block.posusb != nullptr) {
        block.posusb->RegisterCallback(OS_USBPIPE_INTERRUPT, EOSUSBCALLBACK(1), nullptr, nullptr);
        block.posusb->Ioctl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
        COsUsb* posusb = block.posusb;
        block.posusb = nullptr;
        OS_DELETE(posusb);
    }
    block.blEnded = true;
}

EOSSTS CDevDeviceEventLegacy::ExitMonitorend(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    MonitorEnd();
    m_pblock->posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    m_pblock->blReplied = true;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEventLegacy::ExitInterfaceclose(OsXmlCallback* a_posxmlcallback)
{
    return ExitMonitorend(a_posxmlcallback);
}
