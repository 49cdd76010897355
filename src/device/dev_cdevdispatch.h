// The dispatcher: walks each task beside the fixed command template and calls the handlers it names.
#pragma once

#include <cstdint>

#include "os_cosxml.h"
#include "os_types.h"

class CDevCommandFSM;
class CDevData;
class CDevProcessCommands;
class CDevIO;

// The handlers that the command template names, once: each is declared as a member and gets the dispatcher's
// exported static entry from this list.
#define DEV_DISPATCH_HANDLERS(X)                                                                                       \
    X(EnterTask)                                                                                                       \
    X(EnterImageendImagefilename)                                                                                      \
    X(EnterNotifydevicestatusDeviceonline)                                                                             \
    X(EnterNotifydevicestatusDevicefilename)                                                                           \
    X(EnterScanbeginImagebuffercount)                                                                                  \
    X(EnterScanbeginNotificationonly)                                                                                  \
    X(EnterSessionbeginMonitorbuttonevents)                                                                            \
    X(EnterSessionbeginCallbackname)                                                                                   \
    X(EnterSessionbeginFunctionptr)                                                                                    \
    X(EnterSessionbeginUserargumentptr)                                                                                \
    X(EnterSessionbeginEolmode)                                                                                        \
    X(EnterSessionbeginLanguage)                                                                                       \
    X(EnterSessionbeginResourceModelname)                                                                              \
    X(EnterSessionbeginResourceDevicetype)                                                                             \
    X(EnterSessionbeginResourceDevicefilename)                                                                         \
    X(EnterSessionbeginResourceDevicefriendlyname)                                                                     \
    X(EnterSessionbeginResourceSerialnumber)                                                                           \
    X(EnterInterfaceopenSimulateSimulation)                                                                            \
    X(EnterInterfaceopenSimulateSimmodel)                                                                              \
    X(EnterInterfaceopenSimulateSimflatbed)                                                                            \
    X(EnterInterfaceopenDevicefilename)                                                                                \
    X(EnterInterfaceopenStandalone)                                                                                    \
    X(EnterCreatecamera)                                                                                               \
    X(EnterCreatecameraCameratype)                                                                                     \
    X(EnterCreatecameraCameraid)                                                                                       \
    X(EnterSetconfigImagecount)                                                                                        \
    X(EnterSetconfigPaperondemand)                                                                                     \
    X(EnterSetupbegin)                                                                                                 \
    X(EnterSetwindoworderWindowid)                                                                                     \
    X(EnterWindowadd)                                                                                                  \
    X(EnterWindowaddCameraid)                                                                                          \
    X(EnterWindowaddWindowid)                                                                                          \
    X(EnterGetconfigId)                                                                                                \
    X(EnterRegistercallbackCallbackname)                                                                               \
    X(EnterRegistercallbackFunctionptr)                                                                                \
    X(EnterRegistercallbackUserargumentptr)
#define DEV_DISPATCH_DECLARE(Function) EOSSTS Function(OsXmlCallback* a_posxmlcallback);
#define DEV_DISPATCH_ENTRY(Function) OS_XML_DISPATCH_ENTRY(CDevDispatch, Function)

struct CDevDispatchBlock;

class CDevDispatch
{
public:
    CDevDispatch();
    ~CDevDispatch();
    CDevDispatch(const CDevDispatch&) = delete;
    CDevDispatch& operator=(const CDevDispatch&) = delete;

    EOSSTS SetupDispatchTemplate(CDevData* a_pdevdata, CDevCommandFSM* a_pdevcommandfsm,
                                 CDevProcessCommands* a_pdevprocesscommands);
    // 0 when every handler succeeded, 18 for a task that is not well-formed.
    EOSSTS Process(const char* a_szTask);

    static const char* Template();

    DEV_DISPATCH_HANDLERS(DEV_DISPATCH_DECLARE)
    DEV_DISPATCH_HANDLERS(DEV_DISPATCH_ENTRY)

private:
    CDevDispatchBlock* m_pblock;
};
