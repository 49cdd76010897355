// The HTTP transport to one scanner with a REST interface, over the network or as raw HTTP over USB: its
// settings and status, the registration of this computer and its panel buttons, and the event long poll.
#pragma once

#include <cstdint>

#include "os_cosxml.h"
#include "os_types.h"

class COsThread;
class COsUsbHttpImpl;

// Each public operation forwards to the implementation of the same name, in the file of its topic. The owner's
// thread constructs, starts, stops and destroys; the monitor and event threads and the folder watchers run the
// rest as marked. Without an implementation an operation logs and answers OS_STS_FAIL, false or nothing.
class OS_EXPORT COsUsbHttp
{
public:
    // maxButtons 0xFFFFFFFF gives 9. testFolder redirects the PC id, list, buttons and events files into one folder;
    // readButtons prepares the companion paths and the .buttons reader; pcidOut receives the PC id.
    // The destructor stops monitoring with deregistration.
    COsUsbHttp(unsigned int maxButtons, const char* testFolder, EOSSTS (*traceCallback)(void*), bool readButtons,
               char* pcidOut, unsigned long pcidOutSize, bool watchOnly);
    ~COsUsbHttp();
    COsUsbHttp(const COsUsbHttp&) = delete;
    COsUsbHttp& operator=(const COsUsbHttp&) = delete;

    // The process id of the program a button started, or -2 when starting it failed; from the program start's
    // thread, polled by the USB event reader.
    void SetLinuxUsbSuspendButtonMonitoringPid(unsigned long pid);

    // --- the .buttons reader: handlers, each returns 0, on the monitor thread ---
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
    // true when monitoring runs (or already ran); false with everything stopped again.
    bool MonitorStart(const char* deviceList, bool useOverrides, const char* deviceConfig);
    // Once per start, from any thread; with deregister the network registration is deleted first. Waits for the
    // threads.
    void MonitorStop(bool deregister);
    // Passes a change of the logged-in user on; cuts the monitor thread's waits short.
    void MonitorUserChanged(const char* loggedIn, const char* sessionId, const char* userName);
    // The transport's cancel request: one DELETE without the lock; its status (the launchpad always answers 0).
    EOSSTS CancelCallback();
    static EOSSTS CancelCallbackLaunchpad(void* object);
    // The bodies of the monitor and event threads, with their thread procedures; started by MonitorStart only.
    EOSSTS Monitor(COsThread* thread);
    static void* MonitorLaunchpad(void* thread);
    EOSSTS Event(COsThread* thread);
    static void* EventLaunchpad(void* thread);
    // The network route; returns only to end monitoring.
    EOSSTS MonitorNetwork(COsThread* thread);
    // The USB route: 0 reads the list file again at once, 17 a filter rewrite, 7 offline, anything else ends.
    EOSSTS MonitorUsb(COsThread* thread);
    // The filters-folder watcher of the USB route, on its thread: cuts the pending read for a started program or a
    // configuration. The launchpad answers 0.
    void ProgramInfoMonitor(const char* path);
    static EOSSTS ProgramInfoMonitorLaunchpad(void* fileMonitor);

    // --- raw HTTP over USB ---
    // Opens the scanner's USB connection for HTTP: OS_STS_SUCCESS, OS_STS_OFFLINE once closed for good, else the
    // open's status with nothing left behind.
    EOSSTS UsbOpen();
    // Unlocks, closes and deletes the USB connection, when there is one.
    void UsbClose();
    // solicited with a reply pointer: the reply to one request, a new text freed with COsMem::Free; neither: the
    // event reader of the monitor thread. OS_STS_SUCCESS, OS_STS_FAIL, OS_STS_TIMEOUT, OS_STS_OFFLINE, OS_STS_CANCEL
    // (read failure), OS_STS_RETRY (429), OS_STS_NOTOWNER (403).
    EOSSTS ReadUsb(COsThread* thread, char** reply, unsigned long* replyLength, int timeoutMs, bool solicited,
                   bool returnOnError, unsigned char tag, bool rawReply, int* httpStatus);
    // Discards pending interrupt data; only on the monitor thread.
    void DrainUsb(int timeoutMs);
    // One frame into the USB dump folder, when ForceUsbEventDump is on; any thread.
    static void UsbEventDump(bool send, const char* serialNumber, const unsigned char* data, unsigned long length);

    // --- REST calls and the operator panel ---
    // One request; the network route when a request socket exists, else the USB route. The reply is a new text
    // freed with COsMem::Free (dropped for a null pointer). OS_STS_SUCCESS when a reply came, whatever its HTTP
    // status, else the transport's status. Any of the object's threads; requests are serialised.
    EOSSTS WriteRead(const char* method, const char* path, const char* body, unsigned long bodyLength, char** reply,
                     unsigned long* replyLength, int timeoutMs, bool returnOnError, int* httpStatus, bool rawReply);
    // OS_STS_SUCCESS, OS_STS_UPDATE when the model's filter file was rewritten, else OS_STS_FAIL or a file status.
    EOSSTS GetApiConfigSettings(bool deleteFirst);
    // Removes this computer's registration: OS_STS_SUCCESS, OS_STS_NOTOWNER on 403, else OS_STS_FAIL or the
    // request's status.
    EOSSTS DeleteApiScannerEvent(bool drainUsb, bool retry, bool takeLock, bool once);
    // One test request described by the file VTX_USBHTTPTEST names; OS_STS_FAIL when there is none.
    EOSSTS UsbHttpTest();
    // Registers this computer and its panel buttons, on the monitor thread: OS_STS_SUCCESS (also when nothing had
    // to be sent), OS_STS_NOTOWNER on 403, OS_STS_FILE_NOTFOUND without buttons, OS_STS_CANCEL when monitoring
    // stops, else OS_STS_FAIL or the request's status.
    EOSSTS PostApiScannerEvent(bool withButtons, bool force);
    // Asks for a new push, from any thread; with cancelPoll on the network the outstanding long poll is cut. True.
    bool UpdateOcp(bool cancelPoll);
    // The buttons-folder watcher's callback; 0.
    static EOSSTS UpdateOcpLaunchpad(void* fileMonitor);
    // The model's filter file primed from its device configuration (no object involved): true when the file holds
    // the primed list, written now or already equal. A standalone call starts and stops the services itself.
    static bool PrimeFilterFile(bool standalone, const char* filterPath, const char* deviceConfig);

    // The implementation, for the transport's own threads and tests; it stays the object's.
    COsUsbHttpImpl* GetImpl() { return m_posusbhttpimpl; }

    // --- REST calls, panel, filter priming, web status ---
    // --- end ---

private:
    COsUsbHttpImpl* m_posusbhttpimpl;
};
