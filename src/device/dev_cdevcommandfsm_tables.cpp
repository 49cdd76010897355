// The three fixed tables of the command state machine.
#include <array>

#include "device/dev_cdevcommandfsm.h"

namespace {

constexpr DevState s_adevstate[] = {
    {DEV_STATE_UNDEFINED, ""},
    {DEV_STATE_CLOSED, "Closed"},
    {DEV_STATE_OPENED, "Opened"},
    {DEV_STATE_INITIALIZED, "Initialized"},
    {DEV_STATE_SCAN, "Scan"},
    {DEV_STATE_CALIBRATE, "Calibrate"},
    {DEV_STATE_DIAGNOSTIC, "Diagnostic"},
    {DEV_STATE_DOWNLOAD, "Download"},
    {DEV_STATE_ECDOCUSTOM, "Ecdocustom"},
    {DEV_STATE_LAST, ""},
};

struct CommandName
{
    uint32_t u32Id;
    const char* szTag;
};

#define DEV_COMMAND_ROW(upper, lower, id) {DEV_COMMAND_##upper, "<" #lower ">"},
constexpr CommandName kById[] = {DEV_COMMAND_LIST(DEV_COMMAND_ROW)};
#undef DEV_COMMAND_ROW

// passthroughdevicemanager goes first, so that the commands it wraps are not judged; then id order.
constexpr std::array<DevCommand, DEV_COMMAND_LAST + 1> BuildCommands()
{
    std::array<DevCommand, DEV_COMMAND_LAST + 1> rows{};
    rows[0] = {DEV_COMMAND_UNDEFINED, ""};
    size_t at = 1;
    rows[at++] = {DEV_COMMAND_PASSTHROUGHDEVICEMANAGER, kById[DEV_COMMAND_PASSTHROUGHDEVICEMANAGER - 1].szTag};
    for (const CommandName& name : kById) {
        if (name.u32Id != DEV_COMMAND_PASSTHROUGHDEVICEMANAGER)
            rows[at++] = {name.u32Id, name.szTag};
    }
    rows[at] = {DEV_COMMAND_LAST, ""};
    return rows;
}
constexpr std::array<DevCommand, DEV_COMMAND_LAST + 1> s_adevcommand = BuildCommands();
static_assert(s_adevcommand[1].u32Id == DEV_COMMAND_PASSTHROUGHDEVICEMANAGER && s_adevcommand[2].u32Id == 1 &&
              s_adevcommand[62].u32Id == DEV_COMMAND_WINDOWADD && s_adevcommand[63].u32Id == DEV_COMMAND_LAST);

constexpr uint32_t N = DEV_LOCK_NEEDED;
constexpr uint32_t F = DEV_LOCK_NOTNEEDED;
constexpr uint32_t CL = DEV_STATE_CLOSED;
constexpr uint32_t OP = DEV_STATE_OPENED;
constexpr uint32_t IN = DEV_STATE_INITIALIZED;
constexpr uint32_t SC = DEV_STATE_SCAN;
constexpr uint32_t CA = DEV_STATE_CALIBRATE;
constexpr uint32_t DI = DEV_STATE_DIAGNOSTIC;
constexpr uint32_t DO = DEV_STATE_DOWNLOAD;
constexpr uint32_t EC = DEV_STATE_ECDOCUSTOM;
#define C(name) DEV_COMMAND_##name

constexpr DevCommandState s_adevcommandstate[] = {
    // Closed
    {CL, C(GETCONFIG), CL, CL, F},
    {CL, C(GETVERSIONUSER), CL, CL, F},
    {CL, C(INTERFACECLOSE), CL, CL, F},
    {CL, C(INTERFACEOPEN), OP, CL, F},
    {CL, C(RESOURCELOCK), CL, CL, F},
    {CL, C(SESSIONBOUNCE), CL, CL, F},
    {CL, C(SESSIONEND), CL, CL, F},
    // Opened
    {OP, C(GETCONFIG), OP, OP, F},
    {OP, C(GETVERSIONUSER), OP, OP, F},
    {OP, C(INTERFACECLOSE), CL, CL, F},
    {OP, C(QUERYSUPPORT), OP, OP, F},
    {OP, C(RESOURCELOCK), OP, OP, F},
    {OP, C(SESSIONBEGIN), IN, OP, F},
    {OP, C(SESSIONBOUNCE), OP, OP, F},
    {OP, C(SESSIONEND), OP, OP, F},
    // Initialized
    {IN, C(CALIBRATEBEGIN), CA, IN, N},
    {IN, C(CALIBRATEEND), IN, IN, N},
    {IN, C(CALIBRATERESET), IN, IN, N},
    {IN, C(CLEARLOG), IN, IN, N},
    {IN, C(CREATECAMERA), IN, IN, F},
    {IN, C(DIAGNOSTICBEGIN), DI, IN, N},
    {IN, C(DIAGNOSTICEND), IN, IN, N},
    {IN, C(DOWNLOADBEGIN), DO, IN, N},
    {IN, C(DOWNLOADEND), IN, IN, N},
    {IN, C(ECDOCUSTOMBEGIN), EC, IN, N},
    {IN, C(ECDOCUSTOMEND), IN, IN, N},
    {IN, C(EOLRESET), IN, IN, N},
    {IN, C(GETCARTRIDGEDETECTED), IN, IN, N},
    {IN, C(GETCONFIG), IN, IN, N},
    {IN, C(GETECDO), IN, IN, N},
    {IN, C(GETLOG), IN, IN, N},
    {IN, C(GETOCPBUTTON), IN, IN, N},
    {IN, C(GETVERSIONUSER), IN, IN, F},
    {IN, C(IMAGEEND), IN, IN, F},
    {IN, C(INTERFACECLOSE), CL, CL, F},
    {IN, C(MESSAGERELAY), IN, IN, F},
    {IN, C(NOTIFYDEVICESTATUS), IN, IN, F},
    {IN, C(PASSTHROUGHDEVICEMANAGER), IN, IN, F},
    {IN, C(QUERYSUPPORT), IN, IN, F},
    {IN, C(REGISTERCALLBACK), IN, IN, F},
    {IN, C(RESOURCEBEGIN), IN, IN, F},
    {IN, C(RESOURCEEND), IN, IN, F},
    {IN, C(RESOURCELOCK), IN, IN, F},
    {IN, C(RESOURCEUNLOCK), IN, IN, F},
    {IN, C(SCANBEGIN), SC, IN, N},
    {IN, C(SCANEND), IN, IN, F},
    {IN, C(SESSIONBOUNCE), OP, OP, F},
    {IN, C(SESSIONEND), OP, OP, F},
    {IN, C(SETCONFIG), IN, IN, N},
    {IN, C(SETOCPBUTTONS), IN, IN, N},
    {IN, C(SETUPBEGIN), IN, IN, N},
    {IN, C(SETUPEND), IN, IN, N},
    {IN, C(SETWINDOWORDER), IN, IN, F},
    {IN, C(SORTBARCODECONFIG), IN, IN, N},
    {IN, C(SORTMULTIFEEDCONFIG), IN, IN, N},
    {IN, C(SORTPATCHCONFIG), IN, IN, N},
    {IN, C(SORTSIZECONFIG), IN, IN, N},
    {IN, C(STAMPCONFIG), IN, IN, N},
    {IN, C(USERINPUT), IN, IN, F},
    {IN, C(WINDOWADD), IN, IN, F},
    // Scan
    {SC, C(GETCONFIG), SC, SC, N},
    {SC, C(GETOUTPUT), SC, SC, N},
    {SC, C(IMAGEEND), SC, SC, F},
    {SC, C(INTERFACECLOSE), CL, CL, F},
    {SC, C(NOTIFYDEVICESTATUS), SC, SC, F},
    {SC, C(PASSTHROUGHDEVICEMANAGER), SC, SC, F},
    {SC, C(RESOURCEBEGIN), SC, SC, F},
    {SC, C(RESOURCEEND), SC, SC, F},
    {SC, C(RESOURCELOCK), SC, SC, F},
    {SC, C(RESOURCEUNLOCK), SC, SC, F},
    {SC, C(SCANBEGIN), SC, SC, N},
    {SC, C(SCANEND), IN, IN, F},
    {SC, C(SCANREQUESTSTOP), SC, SC, N},
    {SC, C(SESSIONBOUNCE), OP, OP, F},
    {SC, C(SESSIONEND), OP, OP, F},
    {SC, C(USERINPUT), SC, SC, N},
    // Calibrate
    {CA, C(CALIBRATEEND), IN, IN, F},
    {CA, C(CALIBRATERUN), CA, CA, N},
    {CA, C(GETCONFIG), CA, CA, N},
    {CA, C(INTERFACECLOSE), CL, CL, F},
    {CA, C(NOTIFYDEVICESTATUS), CA, CA, F},
    {CA, C(RESOURCELOCK), CA, CA, F},
    {CA, C(RESOURCEUNLOCK), CA, CA, F},
    {CA, C(SESSIONBOUNCE), OP, OP, F},
    {CA, C(SESSIONEND), OP, OP, F},
    // Diagnostic
    {DI, C(CLEARLOG), DI, DI, N},
    {DI, C(DIAGNOSTICEND), IN, IN, N},
    {DI, C(DIAGNOSTICRUN), DI, DI, N},
    {DI, C(GETCONFIG), DI, DI, N},
    {DI, C(GETLOG), DI, DI, N},
    {DI, C(INTERFACECLOSE), CL, CL, F},
    {DI, C(NOTIFYDEVICESTATUS), DI, DI, F},
    {DI, C(RESOURCELOCK), DI, DI, F},
    {DI, C(RESOURCEUNLOCK), DI, DI, F},
    {DI, C(SESSIONBOUNCE), OP, OP, F},
    {DI, C(SESSIONEND), OP, OP, F},
    // Download
    {DO, C(DOWNLOADEND), IN, IN, N},
    {DO, C(DOWNLOADRUN), DO, DO, N},
    {DO, C(INTERFACECLOSE), CL, CL, F},
    {DO, C(NOTIFYDEVICESTATUS), DO, DO, F},
    {DO, C(RESOURCELOCK), DO, DO, F},
    {DO, C(RESOURCEUNLOCK), DO, DO, F},
    {DO, C(SESSIONBOUNCE), OP, OP, F},
    {DO, C(SESSIONEND), OP, OP, F},
    // Ecdocustom
    {EC, C(ECDOCUSTOMEND), IN, IN, F},
    {EC, C(ECDOCUSTOMDELETE), EC, EC, N},
    {EC, C(ECDOCUSTOMEXPORT), EC, EC, N},
    {EC, C(ECDOCUSTOMIMPORT), EC, EC, N},
    {EC, C(ECDOCUSTOMNEW), EC, EC, N},
    {EC, C(ECDOCUSTOMRENAME), EC, EC, N},
    {EC, C(ECDOCUSTOMRESET), EC, EC, N},
    {EC, C(ECDOCUSTOMSAVE), EC, EC, N},
    {EC, C(ECDOCUSTOMSETTINGSMULTIPLE), EC, EC, N},
    {EC, C(ECDOCUSTOMSETTINGSSINGLE), EC, EC, N},
    {EC, C(GETECDO), EC, EC, N},
    {EC, C(GETECDOCUSTOM), EC, EC, N},
    {EC, C(GETCONFIG), EC, EC, N},
    {EC, C(INTERFACECLOSE), CL, CL, F},
    {EC, C(NOTIFYDEVICESTATUS), EC, EC, F},
    {EC, C(RESOURCELOCK), EC, EC, F},
    {EC, C(RESOURCEUNLOCK), EC, EC, F},
    {EC, C(SESSIONBOUNCE), OP, OP, F},
    {EC, C(SESSIONEND), OP, OP, F},
    // End
    {DEV_STATE_LAST, DEV_COMMAND_UNDEFINED, DEV_STATE_UNDEFINED, DEV_STATE_UNDEFINED, 0},
};
#undef C

constexpr size_t CountLocked()
{
    size_t count = 0;
    for (const DevCommandState& row : s_adevcommandstate)
        count += row.u32Lock == DEV_LOCK_NEEDED ? 1 : 0;
    return count;
}
static_assert(std::size(s_adevcommandstate) == 124 && CountLocked() == 52);

} // namespace

const DevState* CDevCommandFSM::StateTable()
{
    return s_adevstate;
}

const DevCommand* CDevCommandFSM::CommandTable()
{
    return s_adevcommand.data();
}

const DevCommandState* CDevCommandFSM::TransitionTable()
{
    return s_adevcommandstate;
}
