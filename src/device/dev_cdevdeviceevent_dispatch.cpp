// The dispatcher of the device-event objects: its command table loaded, and one task run with the close rules.
#include "device/dev_cdevdeviceevent_dispatch.h"

#include <string>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdeviceevent.h"
#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cosstring.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kReplyBuilder = 65536;

// The PIN masked, and addresses and pairing ids as in filter files when asked.
std::string ForLog(const char* a_szText, EDevEventLog a_elog)
{
    if (a_elog == EDevEventLog::PinOnly)
        return DevRedactForLog(a_szText);
    return DevRedactForLog(COsString::StrRedactFilterFile(a_szText));
}

} // namespace

int DevEventInit(COsXml*& a_posxml, COsXmlTask*& a_posxmltask, const char* a_szBuilder, const char* a_szClass,
                 void* a_pvObject, const char* a_szTemplate)
{
    a_posxml = OS_NEW(COsXml);
    a_posxmltask = OS_NEW(COsXmlTask, a_szBuilder, kReplyBuilder);
    if (a_posxml == nullptr || a_posxmltask == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return 1;
    }
    if (a_posxml->DispatchAddObject("this", a_szClass, a_pvObject) != OS_STS_SUCCESS ||
        a_posxml->DispatchLoad(a_szTemplate) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchAddObject failed...");
        return 1;
    }
    OS_LOG_DEBUG("Device DLL Version %d.%d.%d.%d", 17, 11, 0, 0);
    return 0;
}

const char* DevEventDispatch(COsXml& a_osxml, COsXmlTask& a_osxmltask, void* a_pvObject, const char* a_szTask,
                             bool& a_blReplied, EDevEventUnanswered a_eunanswered, bool& a_blClose, EDevEventLog a_elog)
{
    OS_LOG_DEVICE("%s", "");
    OS_LOG_PROGRESS("<DRV2DEV>%s</DRV2DEV>", ForLog(a_szTask, a_elog).c_str());
    a_blReplied = false;
    const EOSSTS status = a_osxml.DocumentLoadAndDispatch(a_szTask, a_pvObject);
    // The builder still holds the previous reply: a task that no handler answered gets one by the rule.
    const bool passes = a_eunanswered == EDevEventUnanswered::AnyCommand || DevEventHasTag(a_szTask, "<userchanged>");
    if (status == OS_STS_BADXML || (!a_blReplied && !passes))
        a_osxmltask.SetTaskBuffer(COsXmlTask::ReportStatusFail());
    else if (!a_blReplied)
        a_osxmltask.SetTaskBuffer(COsXmlTask::ReportStatusSuccess());
    const char* const reply = a_osxmltask.GetTaskBuffer();
    // Only the commands themselves count: a label or a user name may hold these words.
    if (DevEventHasTag(a_szTask, "<interfaceclose>")) {
        OS_LOG_DEBUG("interfaceclose detected...");
        a_blClose = true;
    } else if (status != OS_STS_SUCCESS && DevEventHasTag(a_szTask, "<interfaceopen>")) {
        OS_LOG_ERROR("interfaceopen failed...%d", int(status));
        a_blClose = true;
    }
    OS_LOG_PROGRESS("<DEV2DRV>%s</DEV2DRV>", ForLog(reply, a_elog).c_str());
    return reply;
}

void DevEventDumpConfiguration()
{
    if (g_poslog != nullptr && g_poslog->GetDebugLevel() == 0 && g_poscfg != nullptr)
        (void)g_poscfg->Dump(nullptr);
}
