// The legacy button monitor's entry and object: the command table shared with the HTTP monitor, the scanner found
// by monitorbegin, and the end of monitoring.
#include "device/dev_cdevdeviceeventlegacy.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceevent_buttonentry.h"
#include "device/dev_cdevdeviceevent_dispatch.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "device/dev_cdevdeviceeventhttp.h"
#include "device/dev_cdevdeviceeventlegacy_block.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "network/os_cossocket_impl.h"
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
DevTaskLock s_pvpLockDeviceEventLegacy;
std::recursive_mutex s_objectLock;
OsSpinWord s_pvpLockDestroyDeviceEventLegacy{0};
char s_szReplyTask[1024] = "";
const DevButtonEntryStatics<CDevDeviceEventLegacy> s_statics{s_pdevdeviceeventlegacy, s_pvpLockDeviceEventLegacy,
                                                             s_objectLock, s_pvpLockDestroyDeviceEventLegacy,
                                                             s_szReplyTask};
// The block of the live object, for the connection that DeviceControl uses. The lock covers only reading the
// pointer and counting the calls that use the connection, so a USB callback that calls DeviceControl never waits
// for monitorend; the connection is deleted once no such call runs.
CDevDeviceEventLegacyBlock* s_pposusb = nullptr;
std::mutex s_posusbLock;
std::condition_variable s_posusbIdle;
unsigned s_uPosusbUsers = 0;
OsSpinWord s_pvpLock{0};

constexpr char kSessionEnd[] = "\n\t<sessionend>\n\t</sessionend>";
constexpr char kClose[] = "\n\t<interfaceclose>\n\t</interfaceclose>";

bool IEqualsPrefix(const char* a_szText, const char* a_szPrefix, bool a_blWhole)
{
    const size_t length = std::strlen(a_szPrefix);
    if (strncasecmp(a_szText, a_szPrefix, length) != 0)
        return false;
    return !a_blWhole || a_szText[length] == '\0';
}

const char* DestroyDeviceEventLegacy(const char* a_szReplyTask, CDevDeviceEventLegacy** a_ppobject)
{
    return DevButtonDestroy(s_statics, a_szReplyTask, a_ppobject);
}

} // namespace

CDevDeviceEventLegacy* DevGetDeviceEventLegacy()
{
    return s_pdevdeviceeventlegacy;
}

COsUsb* CDevDeviceEventLegacy::GetPosusb()
{
    const std::lock_guard lock(s_posusbLock);
    return s_pposusb != nullptr ? s_pposusb->posusb : nullptr;
}

bool CDevDeviceEventLegacy::PosusbIoctl(EOSUSBIOCTL a_eosusbioctl, void* a_pvIn, uint64_t a_u64In, void* a_pvOut,
                                        uint64_t a_u64Out, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs,
                                        EOSSTS* a_peossts)
{
    COsUsb* posusb = nullptr;
    {
        const std::lock_guard lock(s_posusbLock);
        if (s_pposusb == nullptr || s_pposusb->posusb == nullptr)
            return false;
        posusb = s_pposusb->posusb;
        ++s_uPosusbUsers;
    }
    EOSSTS status = OS_STS_FAIL;
    try {
        status = posusb->Ioctl(a_eosusbioctl, a_pvIn, a_u64In, a_pvOut, a_u64Out, a_pu64Returned, a_u32TimeoutMs);
    }
    OS_CATCH_ALL
    {
        status = OS_STS_FAIL;
    }
    {
        const std::lock_guard lock(s_posusbLock);
        --s_uPosusbUsers;
    }
    s_posusbIdle.notify_all();
    *a_peossts = status;
    return true;
}

void CDevDeviceEventLegacy::PublishPosusb(COsUsb* a_posusb)
{
    const std::lock_guard lock(s_posusbLock);
    m_pblock->posusb = a_posusb;
}

COsUsb* CDevDeviceEventLegacy::WithdrawPosusb()
{
    const std::lock_guard lock(s_posusbLock);
    COsUsb* const posusb = m_pblock->posusb;
    m_pblock->posusb = nullptr;
    return posusb;
}

void CDevDeviceEventLegacy::WaitPosusbIdle()
{
    std::unique_lock lock(s_posusbLock);
    s_posusbIdle.wait(lock, [] { return s_uPosusbUsers == 0; });
}

extern "C" OS_EXPORT const char* DeviceEventLegacy(const char* a_szTask)
{
    return DevButtonCall<CDevDeviceEventLegacy, &CDevDeviceEventLegacy::DeviceEventLegacy, DestroyDeviceEventLegacy>(
        s_statics, "VTX_DEVICEEVENTLEGACYDELAY", a_szTask);
}

CDevDeviceEventLegacy::CDevDeviceEventLegacy() : m_pblock(new (std::nothrow) CDevDeviceEventLegacyBlock())
{
    if (m_pblock == nullptr)
        OS_LOG_ERROR("Nope nope nope...");
    const std::lock_guard lock(s_posusbLock);
    s_pposusb = m_pblock;
}

CDevDeviceEventLegacy::~CDevDeviceEventLegacy()
{
    Cleanup();
    {
        const std::lock_guard lock(s_posusbLock);
        s_pposusb = nullptr;
    }
    delete m_pblock;
    m_pblock = nullptr;
}

int CDevDeviceEventLegacy::Init(const char*)
{
    return DevEventObjectInit(*this, m_pblock, "DeviceEventLegacy", "CDevDeviceEventLegacy",
                              DevEventButtonTemplate("CDevDeviceEventLegacy"));
}

bool CDevDeviceEventLegacy::DeviceEventLegacy(const char* a_szTask, const char** a_pszReply)
{
    // Holding the entry's lock, the call that an end interrupted is over; a malformed end must not leave the
    // running monitor's exchanges cancelled.
    if (m_pblock != nullptr)
        ClearInterrupt();
    // The monitor also sends commands that this table lacks: a well-formed one passes.
    return DevEventRun(m_pblock, this, a_szTask, a_pszReply, EDevEventUnanswered::AnyCommand, EDevEventLog::PinOnly);
}

void CDevDeviceEventLegacy::InterruptWait(bool)
{
    if (m_pblock == nullptr)
        return;
    // A start waits several times in a row: the flag ends the later waits, the cancel the one that runs.
    m_pblock->blInterrupted = true;
    const std::lock_guard lock(m_pblock->channelLock);
    if (m_pblock->possocket != nullptr)
        m_pblock->possocket->CancelSelect();
}

void CDevDeviceEventLegacy::Cleanup()
{
    if (m_pblock == nullptr || !DevCleanupOnce(s_pvpLock, m_pblock->blCleanedUp))
        return;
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
    DevEventDumpConfiguration();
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
    // An end that came before this call began, or whose own task was not well-formed, interrupts nothing here.
    ClearInterrupt();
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
    PublishPosusb(posusb);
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

void CDevDeviceEventLegacy::ClearInterrupt()
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    if (!block.blInterrupted.exchange(false))
        return;
    const std::lock_guard lock(block.channelLock);
    if (block.possocket != nullptr && block.possocket->GetImpl() != nullptr && block.possocket->GetImpl()->HasState())
        block.possocket->GetImpl()->DrainCancel();
}

void CDevDeviceEventLegacy::MonitorEnd()
{
    CDevDeviceEventLegacyBlock& block = *m_pblock;
    // The interrupted call is over: the closing tasks below are waited for again.
    ClearInterrupt();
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
    // Withdrawn first: later DeviceControl calls go their own way, the running ones end with the cancel.
    if (COsUsb* posusb = WithdrawPosusb(); posusb != nullptr) {
        posusb->RegisterCallback(OS_USBPIPE_INTERRUPT, EOSUSBCALLBACK(1), nullptr, nullptr);
        posusb->Ioctl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0);
        WaitPosusbIdle();
        OS_DELETE(posusb);
    }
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
