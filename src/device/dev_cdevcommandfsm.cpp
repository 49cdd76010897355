// The command state machine: the check before a task's handlers run and the transition after them.
#include "device/dev_cdevcommandfsm.h"

#include <cstring>
#include <new>

#include "device/dev_cdevdata_redact.h"
#include "os_cossync.h"
#include "runtime/os_base_log.h"

struct CDevCommandFSMBlock
{
    const DevState* pdevstateCurrent;
    bool blReady;
    const DevCommand* pdevcommandPending;
    const DevCommandState* pdevcommandstatePending;
    const DevCommand* pdevcommandLast;
    const DevCommandState* pdevcommandstateLast;
    // The connection's threads reset the machine while a task checks or moves it.
    OsSpinWord vpLock;
};

namespace {

bool IsBlank(char a_ch)
{
    return a_ch == ' ' || a_ch == '\t' || a_ch == '\r' || a_ch == '\n';
}

const DevState* StateRow(uint32_t a_u32State)
{
    if (a_u32State < DEV_STATE_CLOSED || a_u32State >= DEV_STATE_LAST)
        return nullptr;
    return &CDevCommandFSM::StateTable()[a_u32State];
}

const char* StateName(uint32_t a_u32State)
{
    const DevState* const row = StateRow(a_u32State);
    return row != nullptr ? row->szName : "Undefined State";
}

const char* CommandName(uint32_t a_u32Command)
{
    if (a_u32Command < 1 || a_u32Command >= DEV_COMMAND_LAST)
        return "Undefined Command";
    for (const DevCommand* row = CDevCommandFSM::CommandTable() + 1; row->u32Id != DEV_COMMAND_LAST; ++row) {
        if (row->u32Id == a_u32Command)
            return row->szTag;
    }
    return "Undefined Command";
}

// The name inside a table tag "<name>".
std::string_view TagName(const char* a_szTag)
{
    std::string_view tag = a_szTag;
    if (tag.size() < 2)
        return {};
    return tag.substr(1, tag.size() - 2);
}

} // namespace

bool DevTextHasTag(std::string_view a_svText, std::string_view a_svName, size_t a_sizetLimit)
{
    if (a_svName.empty())
        return false;
    const std::string_view text = a_svText.substr(0, std::min(a_svText.size(), a_sizetLimit));
    for (size_t at = text.find(a_svName); at != std::string_view::npos; at = text.find(a_svName, at + 1)) {
        if (at == 0 || text[at - 1] != '<')
            continue;
        const size_t after = at + a_svName.size();
        // A tag cut by the limit still counts: the limit bounds where a command may start.
        if (after >= text.size())
            return after < a_svText.size() &&
                   (a_svText[after] == '>' || a_svText[after] == '/' || IsBlank(a_svText[after]));
        if (text[after] == '>' || text[after] == '/' || IsBlank(text[after]))
            return true;
    }
    return false;
}

CDevCommandFSM::CDevCommandFSM() : m_pblock(new (std::nothrow) CDevCommandFSMBlock())
{
    if (m_pblock == nullptr) {
        OS_LOG_ERROR("Nope nope nope...");
        return;
    }
    ResetCommandFSM(DEV_STATE_CLOSED);
}

CDevCommandFSM::~CDevCommandFSM()
{
    delete m_pblock;
}

void CDevCommandFSM::ResetCommandFSM(EDEVSTATE a_edevstate)
{
    OS_REQUIRE_IMPL(m_pblock);
    const OsSpinGuard guard(m_pblock->vpLock);
    m_pblock->pdevstateCurrent =
        StateRow(a_edevstate == DEV_STATE_INITIALIZED ? DEV_STATE_INITIALIZED : DEV_STATE_CLOSED);
    m_pblock->pdevcommandPending = nullptr;
    m_pblock->pdevcommandstatePending = nullptr;
    m_pblock->pdevcommandLast = nullptr;
    m_pblock->pdevcommandstateLast = nullptr;
    m_pblock->blReady = false;
}

EDEVSTATE CDevCommandFSM::GetCurrentState()
{
    OS_REQUIRE_IMPL(m_pblock, DEV_STATE_UNDEFINED);
    const OsSpinGuard guard(m_pblock->vpLock);
    return m_pblock->pdevstateCurrent != nullptr ? static_cast<EDEVSTATE>(m_pblock->pdevstateCurrent->u32Id)
                                                 : DEV_STATE_UNDEFINED;
}

bool CDevCommandFSM::GetDevCommandFromXmlString(const char* a_szText, DevCommand** a_ppdevcommand)
{
    if (a_szText == nullptr) {
        OS_LOG_ERROR("CDevCommandFSM::GetDevCommandFromXmlString: The Xml command argument passed is a null pointer.");
        return false;
    }
    if (a_ppdevcommand == nullptr) {
        OS_LOG_ERROR("CDevCommandFSM::GetDevCommandFromXmlString: The device command argument pointer passed is a null "
                     "pointer.");
        return false;
    }
    if (*a_szText == '\0') {
        OS_LOG_ERROR("CDevCommandFSM::GetDevCommandFromXmlString: The Xml command argument passed is an empty string.");
        return false;
    }
    // Table order decides: the first row whose command occurs as a tag wins.
    for (const DevCommand* row = CommandTable() + 1; row->u32Id != DEV_COMMAND_LAST; ++row) {
        if (DevTextHasTag(a_szText, TagName(row->szTag))) {
            *a_ppdevcommand = const_cast<DevCommand*>(row);
            return true;
        }
    }
    return false;
}

bool CDevCommandFSM::GetDevCommandState(EDEVSTATE a_edevstate, EDEVID_COMMAND a_edevidcommand,
                                        DevCommandState** a_ppdevcommandstate)
{
    if (a_ppdevcommandstate == nullptr) {
        OS_LOG_ERROR("CDevCommandFSM::GetDevCommandFromXmlString: The device command state argument pointer passed is "
                     "a null pointer.");
        return false;
    }
    for (const DevCommandState* row = TransitionTable(); row->u32State != DEV_STATE_LAST; ++row) {
        if (row->u32State == a_edevstate && row->u32Command == a_edevidcommand) {
            *a_ppdevcommandstate = const_cast<DevCommandState*>(row);
            return true;
        }
    }
    return false;
}

bool CDevCommandFSM::CheckValidState(const char* a_szText, DevCommandState** a_ppdevcommandstate)
{
    OS_REQUIRE_IMPL(m_pblock, true);
    CDevCommandFSMBlock& block = *m_pblock;
    OsSpinGuard guard(block.vpLock);
    block.blReady = true;
    block.pdevcommandPending = nullptr;
    block.pdevcommandstatePending = nullptr;
    if (a_szText == nullptr || *a_szText == '\0') {
        guard.Unlock();
        if (a_szText == nullptr)
            OS_LOG_ERROR("CDevCommandFSM::CheckValidState: The Xml command argument passed is a null pointer.");
        else
            OS_LOG_ERROR("CDevCommandFSM::CheckValidState: The Xml command argument passed is an empty string.");
        return true;
    }
    const DevState* const current = block.pdevstateCurrent;
    if (current == nullptr) {
        guard.Unlock();
        OS_LOG_ERROR("CDevCommandFSM::CheckValidState: Fatal Error : Pointer to the current state is null.");
        return true;
    }
    DevCommand* command = nullptr;
    if (!GetDevCommandFromXmlString(a_szText, &command)) {
        guard.Unlock();
        if (OsLogIsOn())
            OS_LOG_DEBUG(
                "CDevCommandFSM::CheckValidState: The Xml command argument passed does not contain a recognized "
                "Device DLL command: %s",
                DevRedactForLog(a_szText).c_str());
        return true;
    }
    DevCommandState* row = nullptr;
    if (GetDevCommandState(static_cast<EDEVSTATE>(current->u32Id), static_cast<EDEVID_COMMAND>(command->u32Id), &row)) {
        block.pdevcommandPending = command;
        block.pdevcommandstatePending = row;
        if (a_ppdevcommandstate != nullptr)
            *a_ppdevcommandstate = row;
        return true;
    }
    block.blReady = false;
    guard.Unlock();
    OS_LOG_ERROR("CDevCommandFSM::CheckValidState: The Xml command %s is not valid in the %s command state.",
                 command->szTag, current->szName);
    return false;
}

bool CDevCommandFSM::ChangeState(EOSSTS a_eosstsResult)
{
    OS_REQUIRE_IMPL(m_pblock, false);
    CDevCommandFSMBlock& block = *m_pblock;
    OsSpinGuard guard(block.vpLock);
    if (!block.blReady) {
        block.blReady = true;
        return false;
    }
    if (block.pdevcommandPending == nullptr || block.pdevcommandstatePending == nullptr) {
        guard.Unlock();
        OS_LOG_DEBUG("CDevCommandFSM::CheckValidState: Pending command settings contain null pointers.");
        return false;
    }
    const DevCommandState* const row = block.pdevcommandstatePending;
    block.pdevcommandLast = block.pdevcommandPending;
    block.pdevcommandstateLast = row;
    block.pdevstateCurrent = StateRow(a_eosstsResult == OS_STS_SUCCESS ? row->u32Success : row->u32Failure);
    block.pdevcommandPending = nullptr;
    block.pdevcommandstatePending = nullptr;
    const DevState* const state = block.pdevstateCurrent;
    guard.Unlock();
    PrintDevState(state);
    return true;
}

void CDevCommandFSM::PrintDevState(const DevState* a_pdevstate)
{
    if (a_pdevstate == nullptr)
        return;
    OS_LOG_DEBUG("Device State........:[%02d : %s]", int(a_pdevstate->u32Id), StateName(a_pdevstate->u32Id));
}

void CDevCommandFSM::PrintDevCommand(const DevCommand* a_pdevcommand)
{
    if (a_pdevcommand == nullptr)
        return;
    OS_LOG_DEBUG("Device Command......:[%02d : %s]", int(a_pdevcommand->u32Id), CommandName(a_pdevcommand->u32Id));
}

void CDevCommandFSM::PrintDevCommandState(const DevCommandState* a_pdevcommandstate)
{
    if (a_pdevcommandstate == nullptr)
        return;
    const DevCommandState& row = *a_pdevcommandstate;
    OS_LOG_DEBUG("Device Command State:[%02d : %s]  Command:[%02d : %s]  T:[%02d : %s]  F:[%02d : %s]",
                 int(row.u32State), StateName(row.u32State), int(row.u32Command), CommandName(row.u32Command),
                 int(row.u32Success), StateName(row.u32Success), int(row.u32Failure), StateName(row.u32Failure));
}
