// The HTTP button monitor's entry and object: interfaceopen creates the transport with the model's number of
// panel buttons, monitorbegin and monitorend start and stop the watch, userchanged passes the user on.
#include "device/dev_cdevdeviceeventhttp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent.h"
#include "device/dev_cdevdeviceevent_buttonentry.h"
#include "device/dev_cdevdeviceevent_dispatch.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_cosusb.h"
#include "os_cosusbhttp.h"
#include "os_cosxmltask.h"
#include "os_services.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

struct CDevDeviceEventHttpBlock : DevEventBlockCommon
{
    COsUsbHttp* posusbhttp = nullptr;
    // The task being dispatched: monitorbegin hands its element's text to the transport.
    const char* szTask = nullptr;
};

namespace {

CDevDeviceEventHttp* s_pdevdeviceeventhttp = nullptr;
DevTaskLock s_pvpLockDeviceEventHttp;
std::recursive_mutex s_objectLock;
OsSpinWord s_pvpLockDestroyDeviceEventHttp{0};
char s_szReplyTask[1024] = "";
const DevButtonEntryStatics<CDevDeviceEventHttp> s_statics{
    s_pdevdeviceeventhttp, s_pvpLockDeviceEventHttp, s_objectLock, s_pvpLockDestroyDeviceEventHttp, s_szReplyTask};
// Guards the transport pointer between the interruption of a running call and the transport's deletion.
std::recursive_mutex s_transportLock;
OsSpinWord s_pvpLock{0};

const char* DestroyDeviceEventHttp(const char* a_szReplyTask, CDevDeviceEventHttp** a_ppobject)
{
    return DevButtonDestroy(s_statics, a_szReplyTask, a_ppobject);
}

} // namespace

const char* DevEventButtonTemplate(const char* a_szClass)
{
    (void)a_szClass;
    return "<task enter='this.EnterTask'>\n"
           "\t<interfaceopen exit='this.ExitInterfaceopen'/>\n"
           "\t<monitorbegin exit='this.ExitMonitorbegin'/>\n"
           "\t<userchanged enter='this.EnterUserchanged' exit='this.ExitUserchanged'>\n"
           "\t\t<loggedin exit='this.ExitUserchangedLoggedin'/>\n"
           "\t\t<sessionid exit='this.ExitUserchangedSessionid'/>\n"
           "\t\t<username exit='this.ExitUserchangedUsername'/>\n"
           "\t</userchanged>\n"
           "\t<monitorend exit='this.ExitMonitorend'/>\n"
           "\t<interfaceclose exit='this.ExitInterfaceclose'/>\n"
           "</task>\n";
}

CDevDeviceEventHttp* DevGetDeviceEventHttp()
{
    return s_pdevdeviceeventhttp;
}

unsigned int DevEventHttpMaxButtons()
{
    long count = DevCfgGetLong(DEV_CFG_FORCEMAXBUTTONS, -1);
    if (count == -1) {
        char* config = COsUsb::DeviceConfig(nullptr, false);
        if (config != nullptr) {
            std::string value = DevEventElement(config, "maxbuttons");
            if (!value.empty() && value.size() < 16)
                count = std::strtol(value.c_str(), nullptr, 10);
            if (g_posmem != nullptr)
                g_posmem->Free(config, __FILE__, __LINE__);
        }
    }
    // -1 is the all-ones value, which the transport turns into its default.
    return static_cast<unsigned int>(count);
}

extern "C" OS_EXPORT const char* DeviceEventHttp(const char* a_szTask)
{
    return DevButtonCall<CDevDeviceEventHttp, &CDevDeviceEventHttp::DeviceEventHttp, DestroyDeviceEventHttp>(
        s_statics, "VTX_DEVICEEVENTHTTPDELAY", a_szTask);
}

CDevDeviceEventHttp::CDevDeviceEventHttp() : m_pblock(new (std::nothrow) CDevDeviceEventHttpBlock())
{
    if (m_pblock == nullptr)
        OS_LOG_ERROR("Nope nope nope...");
}

CDevDeviceEventHttp::~CDevDeviceEventHttp()
{
    Cleanup();
    delete m_pblock;
    m_pblock = nullptr;
}

int CDevDeviceEventHttp::Init(const char*)
{
    return DevEventObjectInit(*this, m_pblock, "DeviceEventHttp", "CDevDeviceEventHttp",
                              DevEventButtonTemplate("CDevDeviceEventHttp"));
}

bool CDevDeviceEventHttp::DeviceEventHttp(const char* a_szTask, const char** a_pszReply)
{
    if (m_pblock != nullptr)
        m_pblock->szTask = a_szTask;
    const bool close =
        DevEventRun(m_pblock, this, a_szTask, a_pszReply, EDevEventUnanswered::UserChangedOnly, EDevEventLog::Masked);
    if (m_pblock != nullptr)
        m_pblock->szTask = nullptr;
    return close;
}

void CDevDeviceEventHttp::InterruptWait(bool a_blDeregister)
{
    if (m_pblock == nullptr)
        return;
    const std::lock_guard lock(s_transportLock);
    if (m_pblock->posusbhttp != nullptr)
        m_pblock->posusbhttp->MonitorStop(a_blDeregister);
}

void CDevDeviceEventHttp::StopTransport(bool a_blDeregister, bool a_blDelete)
{
    const std::lock_guard lock(s_transportLock);
    if (m_pblock->posusbhttp == nullptr)
        return;
    m_pblock->posusbhttp->MonitorStop(a_blDeregister);
    if (a_blDelete)
        OS_DELETE(m_pblock->posusbhttp);
}

void CDevDeviceEventHttp::Cleanup()
{
    if (m_pblock == nullptr || !DevCleanupOnce(s_pvpLock, m_pblock->blCleanedUp))
        return;
    StopTransport(false, true);
    OS_DELETE(m_pblock->posxml);
    OS_DELETE(m_pblock->posxmltask);
}

EOSSTS CDevDeviceEventHttp::EnterTask(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEventHttp::ExitInterfaceopen(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventHttpBlock& block = *m_pblock;
    block.blReplied = true;
    // A second open is refused: the object holds one transport.
    if (block.posusbhttp != nullptr) {
        OS_LOG_ERROR("interfaceopen has already been called...");
        block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusFail());
        return OS_STS_FAIL;
    }
    DevEventDumpConfiguration();
    const unsigned int buttons = DevEventHttpMaxButtons();
    COsUsbHttp* const transport = OS_NEW(COsUsbHttp, buttons, nullptr, nullptr, true, nullptr, 0, false);
    // A failure answers "fail" and keeps the object.
    if (transport == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    {
        const std::lock_guard lock(s_transportLock);
        block.posusbhttp = transport;
    }
    block.posxmltask->Clear();
    block.posxmltask->StartTask(0, 0, "success", nullptr);
    block.posxmltask->FinalizeTask();
    return OS_STS_SUCCESS;
}

// Answers "fail" when there is no transport yet; every handler that calls it builds its reply.
bool CDevDeviceEventHttp::RequireTransport()
{
    m_pblock->blReplied = true;
    if (m_pblock->posusbhttp != nullptr)
        return true;
    OS_LOG_ERROR("must call interfaceopen first...");
    m_pblock->posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusFail());
    return false;
}

EOSSTS CDevDeviceEventHttp::ExitMonitorbegin(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventHttpBlock& block = *m_pblock;
    if (!RequireTransport())
        return OS_STS_SUCCESS;
    const std::string list = DevEventElement(block.szTask != nullptr ? block.szTask : "", "monitorbegin");
    if (!block.posusbhttp->MonitorStart(list.c_str(), false, nullptr)) {
        OS_LOG_ERROR("MonitorStart failed...");
        block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusFail());
        return OS_STS_SUCCESS;
    }
    block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

DEV_EVENT_USER_HANDLERS(CDevDeviceEventHttp)

EOSSTS CDevDeviceEventHttp::ExitUserchanged(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventHttpBlock& block = *m_pblock;
    if (block.posusbhttp != nullptr)
        block.posusbhttp->MonitorUserChanged(block.szLoggedIn.c_str(), block.szSessionId.c_str(),
                                             block.szUserName.c_str());
    block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    block.blReplied = true;
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEventHttp::ExitMonitorend(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDeviceEventHttpBlock& block = *m_pblock;
    if (!RequireTransport())
        return OS_STS_SUCCESS;
    StopTransport(true, false);
    block.posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    return OS_STS_SUCCESS;
}

EOSSTS CDevDeviceEventHttp::ExitInterfaceclose(OsXmlCallback*)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    StopTransport(false, true);
    m_pblock->posxmltask->SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    m_pblock->blReplied = true;
    return OS_STS_SUCCESS;
}
