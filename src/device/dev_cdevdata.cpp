// The device data: its block, the accessors and the status words.
#include "device/dev_cdevdata.h"

#include <atomic>
#include <cstring>
#include <new>

#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cossync.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "device/dev_cdevdata_block.h"
#include "device/dev_cdevdata_redact.h"

namespace {

constexpr const char* kStatusWords[DEV_STS_LAST] = {
    "success",
    "fail",
    "busy",
    "calibrationrequired",
    "cleanguides",
    "coveropen",
    "criticalerror",
    "disconnected",
    "ecdocustomlearnfail",
    "endofmessages",
    "endofoutput",
    "endofsheet",
    "invalidstate",
    "lampswarming",
    "lastcameraimage",
    "multifeed",
    "nofeederfound",
    "noimageready",
    "noprintheadfound",
    "notcomplete",
    "nowhitepatchfound",
    "paperjam",
    "useraction",
    "notowner",
};

} // namespace

CDevData::CDevData(COsXmlTask* a_posxmltask) : m_pblock(new (std::nothrow) CDevDataBlock())
{
    if (m_pblock == nullptr) {
        OS_LOG_ERROR("Nope nope nope...");
        return;
    }
    m_pblock->posxmltask = a_posxmltask;
    m_pblock->posfile = OS_NEW(COsFile);
}

CDevData::~CDevData()
{
    CleanUp();
    delete m_pblock;
}

EDEVSTS CDevData::GetDeviceStatus(const char* a_szStatus)
{
    if (a_szStatus != nullptr) {
        for (uint32_t code = 0; code < DEV_STS_LAST; ++code) {
            if (std::strcmp(a_szStatus, kStatusWords[code]) == 0)
                return static_cast<EDEVSTS>(code);
        }
    }
    if (OsLogIsOn())
        OS_LOG_DEBUG("Fail a_szStatus = %s", a_szStatus != nullptr ? DevRedactForLog(a_szStatus).c_str() : "(null)");
    return DEV_STS_FAIL;
}

void CDevData::GetLexiconStatus(EDEVSTS a_edevsts, char* a_szStatus, unsigned int a_uStatus)
{
    if (a_szStatus == nullptr || a_uStatus == 0)
        return;
    // These words are the image manager's own; a device code never carries them.
    const bool known = a_edevsts < DEV_STS_LAST && a_edevsts != DEV_STS_FAIL && a_edevsts != DEV_STS_ENDOFMESSAGES &&
                       a_edevsts != DEV_STS_ENDOFSHEET && a_edevsts != DEV_STS_LASTCAMERAIMAGE;
    if (!known)
        OS_LOG_DEBUG("Fail a_edevsts = %d", int(a_edevsts));
    COsString::SStrCpy(a_szStatus, a_uStatus, known ? kStatusWords[a_edevsts] : "fail");
}

void CDevData::CreateReportStatus(const char* a_szStatus)
{
    OS_REQUIRE_IMPL(m_pblock);
    COsXmlTask* const task = m_pblock->posxmltask;
    if (task == nullptr)
        return;
    task->StartTask(GetTaskId(), GetReplyId(), nullptr, nullptr);
    task->StartCommand("reportstatus", 1);
    task->AddArgument("status", a_szStatus != nullptr ? a_szStatus : "fail");
    task->FinalizeCommand("reportstatus");
    task->FinalizeTask();
}

// --- the loaded library and configuration ---------------------------------------------------------------------------

DevDeviceManagerEntry CDevData::GetDeviceManagerEntry()
{
    OS_REQUIRE_IMPL(m_pblock, nullptr);
    return m_pblock->pfnEntry.load();
}

DevDeviceManagerProcess CDevData::GetDeviceManagerProcess()
{
    OS_REQUIRE_IMPL(m_pblock, nullptr);
    return m_pblock->pfnProcess.load();
}

CDeviceConfig* CDevData::GetDeviceConfig()
{
    OS_REQUIRE_IMPL(m_pblock, nullptr);
    return m_pblock->pdeviceconfig;
}

COsFile* CDevData::GetOsFileDeviceManager()
{
    OS_REQUIRE_IMPL(m_pblock, nullptr);
    return m_pblock->posfile;
}

COsXmlTask* CDevData::GetXmlTask()
{
    OS_REQUIRE_IMPL(m_pblock, nullptr);
    return m_pblock->posxmltask;
}

// NOLINTBEGIN(bugprone-macro-parentheses): the type is spelled as a type.
#define DEV_DATA_VALUE(Getter, Setter, Type, field)                                                                    \
    Type CDevData::Getter()                                                                                            \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, Type{});                                                                             \
        return m_pblock->field;                                                                                        \
    }                                                                                                                  \
    void CDevData::Setter(Type a_value)                                                                                \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock);                                                                                     \
        m_pblock->field = a_value;                                                                                     \
    }

// --- ids ------------------------------------------------------------------------------------------------------------

DEV_DATA_VALUE(GetTaskId, SetTaskId, uint32_t, u32TaskId)
DEV_DATA_VALUE(GetReplyId, SetReplyId, uint32_t, u32ReplyId)
DEV_DATA_VALUE(GetDeviceManagerTaskId, SetDeviceManagerTaskId, uint32_t, u32DeviceManagerTaskId)

uint32_t CDevData::NextDeviceManagerTaskId()
{
    OS_REQUIRE_IMPL(m_pblock, 0);
    return m_pblock->u32DeviceManagerTaskId.fetch_add(1);
}

// --- flags and numbers ----------------------------------------------------------------------------------------------

DEV_DATA_VALUE(GetDeviceOnline, SetDeviceConnection, bool, blDeviceOnline)
DEV_DATA_VALUE(GetMonitorButtonEvents, SetMonitorButtonEvents, bool, blMonitorButtonEvents)
DEV_DATA_VALUE(GetImageBufferCount, SetImageBufferCount, uint32_t, u32ImageBufferCount)
DEV_DATA_VALUE(GetNotificationOnly, SetNotificationOnly, bool, blNotificationOnly)
DEV_DATA_VALUE(IsStandalone, SetStandalone, bool, blStandalone)
DEV_DATA_VALUE(GetImageCount, SetImageCount, int32_t, i32ImageCount)
DEV_DATA_VALUE(GetPaperOnDemand, SetPaperOnDemand, bool, blPaperOnDemand)
#undef DEV_DATA_VALUE
// NOLINTEND(bugprone-macro-parentheses)

// --- texts ----------------------------------------------------------------------------------------------------------

#define DEV_DATA_TEXT(Getter, Setter, field)                                                                           \
    const char* CDevData::Getter()                                                                                     \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock, "");                                                                                 \
        return m_pblock->field;                                                                                        \
    }                                                                                                                  \
    void CDevData::Setter(const char* a_sz)                                                                            \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_pblock);                                                                                     \
        COsString::SStrCpy(m_pblock->field, sizeof m_pblock->field, a_sz != nullptr ? a_sz : "");                      \
    }

DEV_DATA_TEXT(GetModelName, SetModelName, szModelName)
DEV_DATA_TEXT(GetWire, SetWire, szWire)
DEV_DATA_TEXT(GetLexiconId, SetLexiconId, szLexiconId)
DEV_DATA_TEXT(GetCallbackName, SetCallbackName, szCallbackName)
DEV_DATA_TEXT(GetFunctionPtr, SetFunctionPtr, szFunctionPtr)
DEV_DATA_TEXT(GetUserArgumentPtr, SetUserArgumentPtr, szUserArgumentPtr)
DEV_DATA_TEXT(GetEolMode, SetEolMode, szEolMode)
DEV_DATA_TEXT(GetLanguage, SetLanguage, szLanguage)
DEV_DATA_TEXT(GetDeviceFilename, SetDeviceFilename, szDeviceFilename)
DEV_DATA_TEXT(GetImageFilename, SetImageFilename, szImageFilename)
DEV_DATA_TEXT(GetSimModel, SetSimModel, szSimModel)
DEV_DATA_TEXT(GetSimFlatbed, SetSimFlatbed, szSimFlatbed)
DEV_DATA_TEXT(GetSimulation, SetSimulation, szSimulation)
DEV_DATA_TEXT(GetResourceModel, SetResourceModel, szResourceModel)
DEV_DATA_TEXT(GetResourceDeviceType, SetResourceDeviceType, szResourceDeviceType)
DEV_DATA_TEXT(GetResourceDeviceFilename, SetResourceDeviceFilename, szResourceDeviceFilename)
DEV_DATA_TEXT(GetResourceFriendlyName, SetResourceFriendlyName, szResourceFriendlyName)
DEV_DATA_TEXT(GetResourceSerialNumber, SetResourceSerialNumber, szResourceSerialNumber)
#undef DEV_DATA_TEXT

DevWindow* CDevData::GetWindowOrder()
{
    OS_REQUIRE_IMPL(m_pblock, nullptr);
    return m_pblock->adevwindowOrder;
}
