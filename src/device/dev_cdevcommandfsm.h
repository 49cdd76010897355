// The command state machine: which device commands a task may carry in the current state, whether they need
// the device lock, and the state that follows once they have run.
#pragma once

#include <cstdint>
#include <string_view>

#include "os_types.h"

enum EDEVSTATE : uint32_t
{
    DEV_STATE_UNDEFINED = 0,
    DEV_STATE_CLOSED = 1,
    DEV_STATE_OPENED = 2,
    DEV_STATE_INITIALIZED = 3,
    DEV_STATE_SCAN = 4,
    DEV_STATE_CALIBRATE = 5,
    DEV_STATE_DIAGNOSTIC = 6,
    DEV_STATE_DOWNLOAD = 7,
    DEV_STATE_ECDOCUSTOM = 8,
    DEV_STATE_LAST = 9,
};

// The commands the state machine knows, numbered in alphabetical order.
#define DEV_COMMAND_LIST(X)                                                                                            \
    X(CALIBRATEBEGIN, calibratebegin, 1)                                                                               \
    X(CALIBRATEEND, calibrateend, 2)                                                                                   \
    X(CALIBRATERESET, calibratereset, 3)                                                                               \
    X(CALIBRATERUN, calibraterun, 4)                                                                                   \
    X(CLEARLOG, clearlog, 5)                                                                                           \
    X(CREATECAMERA, createcamera, 6)                                                                                   \
    X(DIAGNOSTICBEGIN, diagnosticbegin, 7)                                                                             \
    X(DIAGNOSTICEND, diagnosticend, 8)                                                                                 \
    X(DIAGNOSTICRUN, diagnosticrun, 9)                                                                                 \
    X(DOWNLOADBEGIN, downloadbegin, 10)                                                                                \
    X(DOWNLOADEND, downloadend, 11)                                                                                    \
    X(DOWNLOADRUN, downloadrun, 12)                                                                                    \
    X(ECDOCUSTOMBEGIN, ecdocustombegin, 13)                                                                            \
    X(ECDOCUSTOMDELETE, ecdocustomdelete, 14)                                                                          \
    X(ECDOCUSTOMEND, ecdocustomend, 15)                                                                                \
    X(ECDOCUSTOMEXPORT, ecdocustomexport, 16)                                                                          \
    X(ECDOCUSTOMIMPORT, ecdocustomimport, 17)                                                                          \
    X(ECDOCUSTOMNEW, ecdocustomnew, 18)                                                                                \
    X(ECDOCUSTOMRENAME, ecdocustomrename, 19)                                                                          \
    X(ECDOCUSTOMRESET, ecdocustomreset, 20)                                                                            \
    X(ECDOCUSTOMSAVE, ecdocustomsave, 21)                                                                              \
    X(ECDOCUSTOMSETTINGSMULTIPLE, ecdocustomsettingsmultiple, 22)                                                      \
    X(ECDOCUSTOMSETTINGSSINGLE, ecdocustomsettingssingle, 23)                                                          \
    X(EOLRESET, eolreset, 24)                                                                                          \
    X(GETCARTRIDGEDETECTED, getcartridgedetected, 25)                                                                  \
    X(GETCONFIG, getconfig, 26)                                                                                        \
    X(GETECDO, getecdo, 27)                                                                                            \
    X(GETECDOCUSTOM, getecdocustom, 28)                                                                                \
    X(GETLOG, getlog, 29)                                                                                              \
    X(GETOCPBUTTON, getocpbutton, 30)                                                                                  \
    X(GETOUTPUT, getoutput, 31)                                                                                        \
    X(GETVERSIONUSER, getversionuser, 32)                                                                              \
    X(IMAGEEND, imageend, 33)                                                                                          \
    X(INTERFACECLOSE, interfaceclose, 34)                                                                              \
    X(INTERFACEOPEN, interfaceopen, 35)                                                                                \
    X(MESSAGERELAY, messagerelay, 36)                                                                                  \
    X(NOTIFYDEVICESTATUS, notifydevicestatus, 37)                                                                      \
    X(PASSTHROUGHDEVICEMANAGER, passthroughdevicemanager, 38)                                                          \
    X(QUERYSUPPORT, querysupport, 39)                                                                                  \
    X(REGISTERCALLBACK, registercallback, 40)                                                                          \
    X(RESOURCEBEGIN, resourcebegin, 41)                                                                                \
    X(RESOURCEEND, resourceend, 42)                                                                                    \
    X(RESOURCELOCK, resourcelock, 43)                                                                                  \
    X(RESOURCEUNLOCK, resourceunlock, 44)                                                                              \
    X(SCANBEGIN, scanbegin, 45)                                                                                        \
    X(SCANEND, scanend, 46)                                                                                            \
    X(SCANREQUESTSTOP, scanrequeststop, 47)                                                                            \
    X(SESSIONBEGIN, sessionbegin, 48)                                                                                  \
    X(SESSIONBOUNCE, sessionbounce, 49)                                                                                \
    X(SESSIONEND, sessionend, 50)                                                                                      \
    X(SETCONFIG, setconfig, 51)                                                                                        \
    X(SETOCPBUTTONS, setocpbuttons, 52)                                                                                \
    X(SETUPBEGIN, setupbegin, 53)                                                                                      \
    X(SETUPEND, setupend, 54)                                                                                          \
    X(SETWINDOWORDER, setwindoworder, 55)                                                                              \
    X(SORTBARCODECONFIG, sortbarcodeconfig, 56)                                                                        \
    X(SORTMULTIFEEDCONFIG, sortmultifeedconfig, 57)                                                                    \
    X(SORTPATCHCONFIG, sortpatchconfig, 58)                                                                            \
    X(SORTSIZECONFIG, sortsizeconfig, 59)                                                                              \
    X(STAMPCONFIG, stampconfig, 60)                                                                                    \
    X(USERINPUT, userinput, 61)                                                                                        \
    X(WINDOWADD, windowadd, 62)

enum EDEVID_COMMAND : uint32_t
{
    DEV_COMMAND_UNDEFINED = 0,
#define DEV_COMMAND_ENUM(upper, lower, id) DEV_COMMAND_##upper = (id),
    DEV_COMMAND_LIST(DEV_COMMAND_ENUM)
#undef DEV_COMMAND_ENUM
        DEV_COMMAND_LAST = 63,
};

// Whether a transition needs the device lock.
enum EDEVLOCK : uint32_t
{
    DEV_LOCK_NEEDED = 1,
    DEV_LOCK_NOTNEEDED = 2,
};

struct DevState
{
    uint32_t u32Id; // EDEVSTATE
    const char* szName;
};

struct DevCommand
{
    uint32_t u32Id;    // EDEVID_COMMAND
    const char* szTag; // the element name in angle brackets
};

struct DevCommandState
{
    uint32_t u32State;   // EDEVSTATE
    uint32_t u32Command; // EDEVID_COMMAND
    uint32_t u32Success; // next state when the dispatch succeeded
    uint32_t u32Failure; // next state when it failed
    uint32_t u32Lock;    // EDEVLOCK
};

// Whether the first a_sizetLimit characters of the text hold the element name as a tag: '<' before it and '>',
// '/' or a blank after it. Plain word searches would also match file names and other commands' words.
bool DevTextHasTag(std::string_view a_svText, std::string_view a_svName, size_t a_sizetLimit = std::string_view::npos);

struct CDevCommandFSMBlock;

class CDevCommandFSM
{
public:
    CDevCommandFSM();
    ~CDevCommandFSM();
    CDevCommandFSM(const CDevCommandFSM&) = delete;
    CDevCommandFSM& operator=(const CDevCommandFSM&) = delete;

    // Safe from the connection's threads while a task runs.
    void ResetCommandFSM(EDEVSTATE a_edevstate);
    bool GetDevCommandFromXmlString(const char* a_szText, DevCommand** a_ppdevcommand);
    bool GetDevCommandState(EDEVSTATE a_edevstate, EDEVID_COMMAND a_edevidcommand,
                            DevCommandState** a_ppdevcommandstate);
    bool CheckValidState(const char* a_szText, DevCommandState** a_ppdevcommandstate);
    bool ChangeState(EOSSTS a_eosstsResult);

    EDEVSTATE GetCurrentState();

    void PrintDevState(const DevState* a_pdevstate);
    void PrintDevCommand(const DevCommand* a_pdevcommand);
    void PrintDevCommandState(const DevCommandState* a_pdevcommandstate);

    // The fixed tables, for readers that list them.
    static const DevState* StateTable();
    static const DevCommand* CommandTable();
    static const DevCommandState* TransitionTable();

private:
    CDevCommandFSMBlock* m_pblock;
};
