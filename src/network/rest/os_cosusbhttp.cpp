// The public face of the HTTP transport: every member forwards to the implementation.
#include "os_cosusbhttp.h"

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_costhread.h"
#include "runtime/os_base_object.h"

// Forwards calls through m_posusbhttpimpl with their arguments unchanged and hands back the
// implementation's result. Construction can leave that pointer null, so the forwarding methods
// guard it with OS_REQUIRE_IMPL and name the result for that case: OS_STS_SUCCESS in the XML
// handlers, OS_STS_FAIL or false in the others that return a value. The launchpads take an untyped
// pointer, recover the object from it and call the matching method. These methods take no lock of
// their own, so synchronisation is left to the implementation.
COsUsbHttp::COsUsbHttp(unsigned int maxButtons, const char* testFolder, EOSSTS (*traceCallback)(void*),
                       bool readButtons, char* pcidOut, unsigned long pcidOutSize, bool watchOnly)
    : m_posusbhttpimpl(nullptr)
{
    // The implementation receives this object while m_posusbhttpimpl is still null, so a call back
    // through the owner from inside its constructor would find no implementation yet.
    m_posusbhttpimpl = OS_NEW(COsUsbHttpImpl, this, maxButtons, testFolder, traceCallback, readButtons, pcidOut,
                              pcidOutSize, watchOnly);
    // A failed creation is only logged; the object still exists, and its methods then give their
    // fallback results.
    if (m_posusbhttpimpl == nullptr)
        OS_LOG_ERROR("Nope nope nope...");
}

COsUsbHttp::~COsUsbHttp()
{
    // Ends the ownership that began in the constructor. The launchpads work on a raw pointer to
    // this object, so it has to outlive the threads that run them.
    OS_DELETE(m_posusbhttpimpl);
}

void COsUsbHttp::SetLinuxUsbSuspendButtonMonitoringPid(unsigned long pid)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl);
    m_posusbhttpimpl->SetLinuxUsbSuspendButtonMonitoringPid(pid);
}

// Function serves both as the member defined here and as the one called, so the implementation
// needs a handler of the same name and signature. Without an implementation the handler reports
// success, so the XML dispatcher sees a handled element rather than an error.
#define OS_USBHTTP_FORWARD_HANDLER(Function)                                                                           \
    EOSSTS COsUsbHttp::Function(OsXmlCallback* a_posxmlcallback)                                                      \
    {                                                                                                                  \
        OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_SUCCESS);                                                             \
        return m_posusbhttpimpl->Function(a_posxmlcallback);                                                           \
    }
// The handlers depend on document order: EnterOcpbuttons clears the panel, EnterOcpbuttonsButton
// clears the current button, the field handlers fill it, and ExitOcpbuttonsButton stores it under
// its number. A button without a buttonnumber keeps 0 from the clearing and is dropped.
OS_USBHTTP_FORWARD_HANDLER(EnterOcpbuttons)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttons)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsDisplayimage)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsDisplaystring)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsSecuritypin)
OS_USBHTTP_FORWARD_HANDLER(EnterOcpbuttonsButton)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButton)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButtonButtonnumber)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButtonText)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButtonPapersource)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButtonFilename)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButtonOcpgraphiclocation)
OS_USBHTTP_FORWARD_HANDLER(ExitOcpbuttonsButtonProgram)
#undef OS_USBHTTP_FORWARD_HANDLER

bool COsUsbHttp::MonitorStart(const char* deviceList, bool useOverrides, const char* deviceConfig)
{
    // Without an implementation the caller gets false, the same value it would see if the
    // implementation itself returned false.
    OS_REQUIRE_IMPL(m_posusbhttpimpl, false);
    return m_posusbhttpimpl->MonitorStart(deviceList, useOverrides, deviceConfig);
}

void COsUsbHttp::MonitorStop(bool deregister)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl);
    m_posusbhttpimpl->MonitorStop(deregister);
}

void COsUsbHttp::MonitorUserChanged(const char* loggedIn, const char* sessionId, const char* userName)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl);
    m_posusbhttpimpl->MonitorUserChanged(loggedIn, sessionId, userName);
}

EOSSTS COsUsbHttp::CancelCallback()
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->CancelCallback();
}

// The pointer must have been made from a COsUsbHttp*, as the cast from void* checks nothing. The
// result of CancelCallback is discarded, so success is reported for a null object and for a failed
// cancel alike.
EOSSTS COsUsbHttp::CancelCallbackLaunchpad(void* object)
{
    if (object != nullptr)
        static_cast<COsUsbHttp*>(object)->CancelCallback();
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbHttp::Monitor(COsThread* thread)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->Monitor(thread);
}

void* COsUsbHttp::MonitorLaunchpad(void* thread)
{
    // The thread's argument has to be the COsUsbHttp itself, not its implementation, because
    // GetArg is cast without a check. A null argument skips the call, and the status from Monitor
    // is dropped.
    return OsThreadLaunchpadRun(thread, [](COsThread& self) {
        if (auto* const owner = static_cast<COsUsbHttp*>(self.GetArg()))
            owner->Monitor(&self);
    });
}

EOSSTS COsUsbHttp::Event(COsThread* thread)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->Event(thread);
}

void* COsUsbHttp::EventLaunchpad(void* thread)
{
    // Follows the same argument contract as MonitorLaunchpad but runs Event, so a thread's role is
    // set by which launchpad it is started with.
    return OsThreadLaunchpadRun(thread, [](COsThread& self) {
        if (auto* const owner = static_cast<COsUsbHttp*>(self.GetArg()))
            owner->Event(&self);
    });
}

EOSSTS COsUsbHttp::MonitorNetwork(COsThread* thread)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->MonitorNetwork(thread);
}

// Like MonitorNetwork, a direct call that stays on the calling thread until the implementation
// returns.
EOSSTS COsUsbHttp::MonitorUsb(COsThread* thread)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->MonitorUsb(thread);
}

void COsUsbHttp::ProgramInfoMonitor(const char* path)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl);
    m_posusbhttpimpl->ProgramInfoMonitor(path);
}

EOSSTS COsUsbHttp::UsbOpen()
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->UsbOpen();
}

// Has no result to give, so a missing implementation shows up in the status of UsbOpen and not
// here.
void COsUsbHttp::UsbClose()
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl);
    m_posusbhttpimpl->UsbClose();
}

// When the implementation is absent, nothing here writes to reply, replyLength or httpStatus, so
// callers should initialise them and check the status first.
EOSSTS COsUsbHttp::ReadUsb(COsThread* thread, char** reply, unsigned long* replyLength, int timeoutMs, bool solicited,
                           bool returnOnError, unsigned char tag, bool rawReply, int* httpStatus)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->ReadUsb(thread, reply, replyLength, timeoutMs, solicited, returnOnError, tag, rawReply,
                                     httpStatus);
}

void COsUsbHttp::DrainUsb(int timeoutMs)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl);
    m_posusbhttpimpl->DrainUsb(timeoutMs);
}

// The last two parameters are httpStatus then rawReply, the reverse of ReadUsb; keep this in mind
// when moving a call from one to the other.
EOSSTS COsUsbHttp::WriteRead(const char* method, const char* path, const char* body, unsigned long bodyLength,
                             char** reply, unsigned long* replyLength, int timeoutMs, bool returnOnError,
                             int* httpStatus, bool rawReply)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->WriteRead(method, path, body, bodyLength, reply, replyLength, timeoutMs, returnOnError,
                                       httpStatus, rawReply);
}

EOSSTS COsUsbHttp::GetApiConfigSettings(bool deleteFirst)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->GetApiConfigSettings(deleteFirst);
}

// Four adjacent bool parameters mean that swapped arguments still compile, so their order must
// match the implementation's exactly.
EOSSTS COsUsbHttp::DeleteApiScannerEvent(bool drainUsb, bool retry, bool takeLock, bool once)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->DeleteApiScannerEvent(drainUsb, retry, takeLock, once);
}

EOSSTS COsUsbHttp::UsbHttpTest()
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->UsbHttpTest();
}

EOSSTS COsUsbHttp::PostApiScannerEvent(bool withButtons, bool force)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, OS_STS_FAIL);
    return m_posusbhttpimpl->PostApiScannerEvent(withButtons, force);
}

// Returns bool rather than a status, so false may come from the implementation or from its
// absence.
bool COsUsbHttp::UpdateOcp(bool cancelPoll)
{
    OS_REQUIRE_IMPL(m_posusbhttpimpl, false);
    return m_posusbhttpimpl->UpdateOcp(cancelPoll);
}
