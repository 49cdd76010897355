// The dispatcher: template set-up, one task's walk, and the task element's state and lock check.
#include "device/dev_cdevdispatch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevdata.h"
#include "device/dev_cdevdata_redact.h"
#include "device/dev_cdevdispatch_block.h"
#include "device/dev_cdevprocesscommands.h"
#include "device/deviceentry_internal.h"
#include "os_cossync.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

OsSpinWord s_vpLock{0};

constexpr size_t kTaskId = 21; // 20 digits and the end

} // namespace

CDevDispatch::CDevDispatch() : m_pblock(new (std::nothrow) CDevDispatchBlock())
{
    if (m_pblock == nullptr) {
        OS_LOG_ERROR("Nope nope nope...");
        return;
    }
    m_pblock->posxml = OS_NEW(COsXml);
    m_pblock->szTemplate = Template();
}

CDevDispatch::~CDevDispatch()
{
    if (m_pblock == nullptr || !DevCleanupOnce(s_vpLock, m_pblock->blCleanedUp))
        return;
    OS_DELETE(m_pblock->posxml);
    delete m_pblock;
    m_pblock = nullptr;
}

EOSSTS CDevDispatch::SetupDispatchTemplate(CDevData* a_pdevdata, CDevCommandFSM* a_pdevcommandfsm,
                                           CDevProcessCommands* a_pdevprocesscommands)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    block.pdevdata = a_pdevdata;
    block.pdevcommandfsm = a_pdevcommandfsm;
    block.pdevprocesscommands = a_pdevprocesscommands;
    if (block.posxml == nullptr)
        return OS_STS_FAIL;
    EOSSTS status = block.posxml->DispatchAddObject("this", "CDevDispatch", this);
    if (status == OS_STS_SUCCESS)
        status = block.posxml->DispatchAddObject("devprocesscommands", "CDevProcessCommands", a_pdevprocesscommands);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchAddObject failed...<%d>", int(status));
        return status;
    }
    if ((status = block.posxml->DispatchLoad(block.szTemplate)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchLoad failed...<%d>", int(status));
        return status;
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::Process(const char* a_szTask)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    if (block.posxml == nullptr || a_szTask == nullptr)
        return OS_STS_FAIL;
    const EOSSTS status = block.posxml->DocumentLoadAndDispatch(a_szTask, this);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DocumentLoadAndDispatch failed...<%d>", int(status));
        return status;
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDevDispatch::EnterTask(OsXmlCallback* a_posxmlcallback)
{
    OS_REQUIRE_IMPL(m_pblock, OS_STS_FAIL);
    CDevDispatchBlock& block = *m_pblock;
    char id[kTaskId] = "";
    if (a_posxmlcallback->posxml == nullptr ||
        a_posxmlcallback->posxml->NodeGetProperty("id", id, sizeof id) != OS_STS_SUCCESS || id[0] == '\0') {
        OS_LOG_ERROR("Failure:  Unable to get Task Id from XML task.");
        return OS_STS_FAIL;
    }
    OS_LOG_TRACE("Task Id from input task %s", id);
    CDevData& data = *block.pdevdata;
    const unsigned long long requestId = std::strtoull(id, nullptr, 10);
    OS_LOG_DEBUG("TaskId = %u, ReplyId = %llu", data.GetTaskId(), requestId);
    data.SetTaskId(data.GetTaskId() + 1);
    // Ids are unsigned 32-bit: a larger one has no reply id, and taken modulo 2^32 it would answer another task.
    if (requestId > UINT32_MAX) {
        OS_LOG_ERROR("Failure:  Task Id is beyond 32 bits...<%s>", id);
        data.SetReplyId(0);
        data.CreateReportStatus("fail");
        return OS_STS_FAIL;
    }
    data.SetReplyId(uint32_t(requestId));

    const char* const content = a_posxmlcallback->szData != nullptr ? a_posxmlcallback->szData : "";
    DevCommandState* row = nullptr;
    if (!block.pdevcommandfsm->CheckValidState(content, &row)) {
        OS_LOG_ERROR("Failure:  Command not allowed in current state.");
        data.CreateReportStatus("invalidstate");
        return OS_STS_FAIL;
    }
    if (row != nullptr && row->u32Lock == DEV_LOCK_NEEDED && !block.pdevprocesscommands->IsDeviceLocked()) {
        OS_LOG_ERROR("Failure:  Command requires that the device is locked, but it's not...<%s>",
                     DevRedactForLog(content).c_str());
        data.CreateReportStatus("invalidstate");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}
