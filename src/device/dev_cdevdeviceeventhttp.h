// Button monitoring of scanners that report panel presses over their HTTP interface: one HTTP transport, started
// and stopped by the scanner service's presence monitor through the exported entry.
#pragma once

#include "os_cosxml.h"
#include "os_types.h"

struct CDevDeviceEventHttpBlock;

// The handlers of the command table that the HTTP and the legacy button objects share.
#define DEV_EVENT_BUTTON_HANDLERS(X)                                                                                   \
    X(EnterTask)                                                                                                       \
    X(ExitInterfaceopen)                                                                                               \
    X(ExitMonitorbegin)                                                                                                \
    X(EnterUserchanged)                                                                                                \
    X(ExitUserchanged)                                                                                                 \
    X(ExitUserchangedLoggedin)                                                                                         \
    X(ExitUserchangedSessionid)                                                                                        \
    X(ExitUserchangedUsername)                                                                                         \
    X(ExitMonitorend)                                                                                                  \
    X(ExitInterfaceclose)

class CDevDeviceEventHttp
{
public:
    CDevDeviceEventHttp();
    ~CDevDeviceEventHttp();
    CDevDeviceEventHttp(const CDevDeviceEventHttp&) = delete;
    CDevDeviceEventHttp& operator=(const CDevDeviceEventHttp&) = delete;

    int Init(const char* a_szTask);
    // True when the object is to be destroyed after this reply.
    bool DeviceEventHttp(const char* a_szTask, const char** a_pszReply);
    void Cleanup();
    // Ends a running call's wait without its lock: only the transport's own stop, which runs once.
    void InterruptWait(bool a_blDeregister);

#define DEV_DEVICEEVENTHTTP_DECLARE(Name) EOSSTS Name(OsXmlCallback* a_posxmlcallback);
    DEV_EVENT_BUTTON_HANDLERS(DEV_DEVICEEVENTHTTP_DECLARE)
#undef DEV_DEVICEEVENTHTTP_DECLARE
#define DEV_DEVICEEVENTHTTP_ENTRY(Name) OS_XML_DISPATCH_ENTRY(CDevDeviceEventHttp, Name)
    DEV_EVENT_BUTTON_HANDLERS(DEV_DEVICEEVENTHTTP_ENTRY)
#undef DEV_DEVICEEVENTHTTP_ENTRY

private:
    void StopTransport(bool a_blDeregister, bool a_blDelete);
    bool RequireTransport();

    CDevDeviceEventHttpBlock* m_pblock;
};

// The command table that the HTTP and the legacy button objects share, for the class named.
const char* DevEventButtonTemplate(const char* a_szClass);
// The live object, for tests.
CDevDeviceEventHttp* DevGetDeviceEventHttp();
// The number of panel buttons handed to the transport: the setting, else the model's device configuration.
unsigned int DevEventHttpMaxButtons();
