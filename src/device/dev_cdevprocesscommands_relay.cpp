// The relay: a command element wrapped into a task of the device layer's own numbering, handed to the device
// manager, and its answer rebuilt into the reply with the caller's ids.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevprocesscommands.h"
#include "device/dev_cdevprocesscommands_block.h"
#include "device/dev_cdevprocesscommands_text.h"
#include "os_cosxml.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"

namespace {

constexpr std::string_view kPassThrough = "passthroughdevicemanager";

// The words a device manager is expected to answer with; others are relayed all the same.
constexpr const char* kAccepted[] = {
    "success",
    "busy",
    "lampswarming",
    "multifeed",
    "paperjam",
    "coveropen",
    "fail",
    "calibrationrequired",
    "cleanguides",
    "criticalerror",
    "ecdocustomlearnfail",
    "nofeederfound",
    "noprintheadfound",
    "nowhitepatchfound",
    "endofmessages",
    "disconnected",
    "useraction",
    "notowner",
};

// Content made of nothing but blanks is the layout around an empty element, not something to hand on.
bool IsBlank(std::string_view a_content)
{
    return a_content.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool IsAccepted(const char* a_szWord)
{
    for (const char* word : kAccepted) {
        if (std::strcmp(word, a_szWord) == 0)
            return true;
    }
    return false;
}

const char* CallEntry(DevDeviceManagerEntry a_pfnEntry, const char* a_szTask)
{
    if (a_pfnEntry == nullptr) {
        OS_LOG_ALWAYS("DeviceManager crashed...");
        return COsXmlTask::ReportStatusFail();
    }
    const char* answer = nullptr;
    try {
        answer = a_pfnEntry(a_szTask);
    }
    OS_CATCH_ALL
    {
        OS_LOG_ALWAYS("DeviceManager crashed...");
        answer = nullptr;
    }
    return answer != nullptr ? answer : COsXmlTask::ReportStatusFail();
}

} // namespace

EOSSTS CDevProcessCommands::SendDeviceManagerCommand(OsXmlCallback* a_posxmlcallback, DevItemHandler a_pfnItem)
{
    if (a_posxmlcallback == nullptr)
        return OS_STS_FAIL;
    return SendDeviceManagerCommand(a_posxmlcallback->szName, a_posxmlcallback->szData, a_pfnItem);
}

EOSSTS CDevProcessCommands::SendDeviceManagerCommand(const char* a_szName, const char* a_szContent,
                                                     DevItemHandler a_pfnItem)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    COsXmlTask* const builder = data.GetXmlTask();
    if (builder == nullptr || a_szName == nullptr)
        return OS_STS_FAIL;
    const char* const content = a_szContent != nullptr ? a_szContent : "";
    const size_t length = std::strlen(content);
    const bool blank = IsBlank(std::string_view(content, length));
    const bool passThrough = kPassThrough == a_szName;
    // An empty task would reach the device manager as a command that says nothing, and be answered as done.
    if (passThrough && blank) {
        OS_LOG_ERROR("The <%s> command holds nothing to hand on...", a_szName);
        return RelayFailed();
    }

    builder->Clear();
    builder->StartTask(data.NextDeviceManagerTaskId(), 0u, nullptr, nullptr);
    if (passThrough) {
        // The task holds exactly what the caller put inside the element.
        builder->AddPassThrough(content, length, 0);
    } else {
        builder->StartCommand(a_szName, 1);
        if (!blank)
            builder->AddPassThrough(content, length, 0);
        builder->FinalizeCommand(a_szName);
    }
    builder->FinalizeTask();
    if (builder->IsError(true)) {
        OS_LOG_ERROR("The <%s> command does not fit in a task...", a_szName);
        return RelayFailed();
    }

    const char* const request = builder->GetTaskBuffer();
    OS_LOG_DEVICE("%s", "");
    if (OsLogIsOn())
        OS_LOG_PROGRESS("<DEV2DEVMGR>%s</DEV2DEVMGR>", DevRedactForLog(request).c_str());
    errno = 0;
    const char* const answer = CallEntry(block.pfnEntry, request);
    errno = 0;
    if (OsLogIsOn())
        OS_LOG_PROGRESS("<DEVMGR2DEV>%s</DEVMGR2DEV>", DevRedactForLog(answer).c_str());
    return RebuildReply(answer, a_pfnItem);
}

// Every failed relay answers "fail", and handlers that look at the device manager's status see it too.
EOSSTS CDevProcessCommands::RelayFailed()
{
    m_pblock->u32LastStatus = DEV_STS_FAIL;
    m_pblock->posxml->DocumentFree();
    CreateReportStatus(DEV_STS_FAIL);
    return OS_STS_FAIL;
}

// Reads the answer's status word into the last device-manager status; false when there is no reportstatus.
bool CDevProcessCommands::ReadAnswerStatus(const char* a_szAnswer)
{
    CDevProcessCommandsBlock& block = *m_pblock;
    COsXml& xml = *block.posxml;
    if (const EOSSTS status = xml.DocumentLoad(a_szAnswer); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Fail to DocumentLoad...%d", int(status));
        return false;
    }
    if (const EOSSTS status = xml.NodeChild(); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Fail to get the NodeChild...%d", int(status));
        return false;
    }
    if (xml.NodeGetName(block.szName, sizeof block.szName) != OS_STS_SUCCESS ||
        std::strcmp(block.szName, "reportstatus") != 0) {
        OS_LOG_ERROR("Fail to get the <reportstatus>...");
        return false;
    }
    block.szName[0] = '\0';
    xml.NodePush();
    if (xml.NodeChild() == OS_STS_SUCCESS &&
        xml.NodeGetContent(block.szName, sizeof block.szName, false) != OS_STS_SUCCESS)
        block.szName[0] = '\0';
    xml.NodePop();
    block.u32LastStatus = CDevData::GetDeviceStatus(block.szName);
    if (!IsAccepted(block.szName))
        OS_LOG_ALWAYS("Unrecognized or invalid status %s", DevRedactForLog(block.szName).c_str());
    return true;
}

EOSSTS CDevProcessCommands::RebuildReply(const char* a_szAnswer, DevItemHandler a_pfnItem)
{
    CDevProcessCommandsBlock& block = *m_pblock;
    CDevData& data = *block.pdevdata;
    COsXmlTask& builder = *data.GetXmlTask();
    COsXml& xml = *block.posxml;
    if (!ReadAnswerStatus(a_szAnswer))
        return RelayFailed();

    // Measured before it is copied: a refusal must not log the answer, which may hold a security PIN.
    const std::string status = DevContentOf(a_szAnswer, "reportstatus");
    if (status.empty() || status.size() >= kDevReportStatus) {
        OS_LOG_ERROR("The answer's <reportstatus> is missing or too long...");
        return RelayFailed();
    }
    const std::string_view raw = std::string_view(status).substr(status[0] == '\n' ? 1 : 0);
    builder.Clear();
    builder.StartTask(data.GetTaskId(), data.GetReplyId(), nullptr, nullptr);
    builder.StartCommand("reportstatus", 1);
    builder.AddPassThrough(raw.data(), raw.size(), 0);
    builder.FinalizeCommand("reportstatus");

    char* const content = block.pszContent.get();
    while (xml.NodeSibling() == OS_STS_SUCCESS) {
        if (xml.NodeGetName(block.szName, sizeof block.szName) != OS_STS_SUCCESS ||
            xml.NodeGetContent(content, int32_t(kDevContent), true) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("An answer element does not fit...<%s>", block.szName);
            return RelayFailed();
        }
        builder.StartCommand(block.szName, 1);
        builder.AddPassThrough(content, std::strlen(content), 0);
        if (a_pfnItem != nullptr) {
            if (const EOSSTS result = a_pfnItem(this, &builder, block.szName, content); result != OS_STS_SUCCESS) {
                RelayFailed();
                return result;
            }
        }
        builder.FinalizeCommand(block.szName);
    }
    builder.FinalizeTask();
    if (builder.IsError(true)) {
        OS_LOG_ERROR("The answer does not fit in the reply...");
        return RelayFailed();
    }
    xml.DocumentFree();
    return OS_STS_SUCCESS;
}
