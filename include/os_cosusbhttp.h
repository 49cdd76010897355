// The HTTP transport to one scanner with a REST interface, over the network or as raw HTTP over USB: its
// settings and status, the registration of this computer and its panel buttons, and the event long poll.
#pragma once

#include <cstdint>

#include "os_cosxml.h"
#include "os_types.h"

class COsThread;
class COsUsbHttpImpl;

// Each public operation forwards to the implementation of the same name, in the file of its topic.
class OS_EXPORT COsUsbHttp
{
public:
    // maxButtons 0xFFFFFFFF gives 9. testFolder redirects the PC id, list, buttons and events files into one folder;
    // readButtons prepares the companion paths and the .buttons reader; pcidOut receives the PC id.
    COsUsbHttp(unsigned int maxButtons, const char* testFolder, EOSSTS (*traceCallback)(void*), bool readButtons,
               char* pcidOut, unsigned long pcidOutSize, bool watchOnly);
    ~COsUsbHttp();
    COsUsbHttp(const COsUsbHttp&) = delete;
    COsUsbHttp& operator=(const COsUsbHttp&) = delete;

    // The process id of the program a button started, or -2 when starting it failed.
    void SetLinuxUsbSuspendButtonMonitoringPid(unsigned long pid);

    // --- the .buttons reader: handlers, each returns 0 ---
    EOSSTS EnterOcpbuttons(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttons(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsDisplayimage(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsDisplaystring(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsSecuritypin(OsXmlCallback* a_posxmlcallback);
    EOSSTS EnterOcpbuttonsButton(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButton(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButtonButtonnumber(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButtonText(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButtonPapersource(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButtonFilename(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButtonOcpgraphiclocation(OsXmlCallback* a_posxmlcallback);
    EOSSTS ExitOcpbuttonsButtonProgram(OsXmlCallback* a_posxmlcallback);
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, EnterOcpbuttons)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttons)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsDisplayimage)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsDisplaystring)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsSecuritypin)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, EnterOcpbuttonsButton)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButton)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButtonButtonnumber)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButtonText)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButtonPapersource)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButtonFilename)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButtonOcpgraphiclocation)
    OS_XML_DISPATCH_ENTRY(COsUsbHttp, ExitOcpbuttonsButtonProgram)

    // --- monitoring: the monitor and event threads ---
    // true when monitoring runs (or already ran).
    bool MonitorStart(const char* deviceList, bool useOverrides, const char* deviceConfig);
    // Once per start; with deregister the network registration is deleted first.
    void MonitorStop(bool deregister);
    void MonitorUserChanged(const char* loggedIn, const char* sessionId, const char* userName);
    // The transport's cancel request: one DELETE without the lock.
    EOSSTS CancelCallback();
    static EOSSTS CancelCallbackLaunchpad(void* object);
    EOSSTS Monitor(COsThread* thread);
    static void* MonitorLaunchpad(void* thread);
    EOSSTS Event(COsThread* thread);
    static void* EventLaunchpad(void* thread);
    // The network route; returns only to end monitoring.
    EOSSTS MonitorNetwork(COsThread* thread);
    // The USB route: 0 reads the list file again at once, 17 a filter rewrite, 7 offline, anything else ends.
    EOSSTS MonitorUsb(COsThread* thread);
    // The filters-folder watcher of the USB route: cuts the pending read for a started program or a configuration.
    void ProgramInfoMonitor(const char* path);
    static EOSSTS ProgramInfoMonitorLaunchpad(void* fileMonitor);

    // --- raw HTTP over USB ---
    EOSSTS UsbOpen();
    void UsbClose();
    // solicited with a reply pointer: the reply to one request; neither: the event reader of the monitor thread.
    EOSSTS ReadUsb(COsThread* thread, char** reply, unsigned long* replyLength, int timeoutMs, bool solicited,
                   bool returnOnError, unsigned char tag, bool rawReply, int* httpStatus);
    // Discards pending interrupt data; only on the monitor thread.
    void DrainUsb(int timeoutMs);
    // One frame into the USB dump folder, when ForceUsbEventDump is on.
    static void UsbEventDump(bool send, const char* serialNumber, const unsigned char* data, unsigned long length);

    // --- REST calls and the operator panel ---
    // One request; the network route when a request socket exists, else the USB route. The reply is a new text
    // freed with COsMem::Free.
    EOSSTS WriteRead(const char* method, const char* path, const char* body, unsigned long bodyLength, char** reply,
                     unsigned long* replyLength, int timeoutMs, bool returnOnError, int* httpStatus, bool rawReply);
    // 0, 17 when the model's filter file was rewritten, else 1 or a file status.
    EOSSTS GetApiConfigSettings(bool deleteFirst);
    // 0, 16 on 403, else 1 or the request's status.
    EOSSTS DeleteApiScannerEvent(bool drainUsb, bool retry, bool takeLock, bool once);
    // One test request described by the file VTX_USBHTTPTEST names; 1 when there is none.
    EOSSTS UsbHttpTest();
    EOSSTS PostApiScannerEvent(bool withButtons, bool force);
    // Asks for a new push; with cancelPoll on the network the outstanding long poll is cut.
    bool UpdateOcp(bool cancelPoll);
    static EOSSTS UpdateOcpLaunchpad(void* fileMonitor);
    // The model's filter file primed from its device configuration (no object involved).
    static bool PrimeFilterFile(bool standalone, const char* filterPath, const char* deviceConfig);

    // The implementation, for the transport's own threads and tests.
    COsUsbHttpImpl* GetImpl() { return m_posusbhttpimpl; }

    // --- REST calls, panel, filter priming, web status ---
    // --- end ---

private:
    COsUsbHttpImpl* m_posusbhttpimpl;
};
