// The public face of a scanner connection: construction and the object's small operations.
#include "os_cosusb.h"

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"

// Forwards the operations of a scanner connection to a COsUsbImpl that the COsUsb object creates,
// owns and deletes. Construction either ends with a complete implementation or leaves the pointer
// null, so the forwarding methods check it first and then return a fallback value, or nothing. The
// destructor waits for outstanding watch work, closes the connection and only then frees the
// implementation. A few methods have nothing to do here and give fixed answers.
#define OS_REQUIRE_USBIMPL(...)                                                                                        \
    do {                                                                                                               \
        if (m_posusbimpl == nullptr) [[unlikely]] {                                                                    \
            OS_LOG_ERROR("usb>>> m_posusbimpl is null...");                                                            \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

// A constructor can't return a status, so failure shows only later: the object exists, but its
// operations give their fallback results, such as OS_STS_FAIL from Init.
COsUsb::COsUsb(COsResource* a_posresource, const char* a_szDeviceFileName, const char* a_szFriendlyName,
               const char* a_szSerialNumber, bool a_blSkipClose, EOSUSBMONITORMODE a_eosusbmonitormode,
               const char* a_szDeviceConfig, const char* a_szCallbackName, OsUsbMonitorCallback a_pfnCallback,
               void* a_pvCallbackArg, bool a_blMonitorButtonEvents, char* a_szAnswer, size_t a_sizetAnswer,
               bool a_blLast)
    : m_posusbimpl(nullptr)
{
    // The implementation is given this object as well, since it calls back through it:
    // InvokeCallback puts the COsUsb pointer into the record that a callback receives.
    m_posusbimpl = OS_NEW(COsUsbImpl, this, a_posresource, a_szDeviceFileName, a_szFriendlyName, a_szSerialNumber,
                          a_blSkipClose, a_eosusbmonitormode, a_szDeviceConfig, a_szCallbackName, a_pfnCallback,
                          a_pvCallbackArg, a_blMonitorButtonEvents, a_szAnswer, a_sizetAnswer, a_blLast);
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return;
    }
    // An abandoned construction leaves the handle without an implementation.
    if (m_posusbimpl->State() == nullptr || !m_posusbimpl->IsComplete()) {
        OS_LOG_ERROR("OsMemNew failed...");
        OS_DELETE(m_posusbimpl);
    }
}

COsUsb::~COsUsb()
{
    // Set before anything else so that it covers the wait, the close and the delete alike.
    OsNoCancelScope noCancel;
    OS_LOG_DEBUG("In ~COsUsb...");
    if (m_posusbimpl == nullptr)
        return;
    // A reopen on the list watch's thread ends before the close: both stop the same threads.
    m_posusbimpl->AwaitWatchWork();
    // Must come before the delete, as closing still needs the implementation.
    Close(false, "~COsUsb", __LINE__);
    OS_DELETE(m_posusbimpl);
}

EOSSTS COsUsb::Init(uint32_t a_u32Wires, const char* a_szDeviceList, const char* a_szOptions, COsFile* a_posfileLibrary)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->Init(a_u32Wires, a_szDeviceList, a_szOptions, a_posfileLibrary);
}

// Returns 0 when there is no implementation; otherwise the result is the implementation's own.
uint32_t COsUsb::SetTimeout(EOSUSBPIPE a_eosusbpipe, uint32_t a_u32TimeoutMs)
{
    OS_REQUIRE_IMPL(m_posusbimpl, 0);
    return m_posusbimpl->SetTimeout(a_eosusbpipe, a_u32TimeoutMs);
}

OsUsbFind* COsUsb::GetOsUsbFind()
{
    OS_REQUIRE_IMPL(m_posusbimpl, nullptr);
    return m_posusbimpl->GetOsUsbFind();
}

const char* COsUsb::PnpGetChange()
{
    OS_REQUIRE_IMPL(m_posusbimpl, "");
    return nullptr;
}

void COsUsb::SetSessionEndFlag()
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->SetSessionEndFlag();
}

// This and SetDisconnectWontUnlock use the local guard, which logs an error and returns when the
// implementation is null, so the setting is dropped.
void COsUsb::SetSkipPhysicalScannerLock(bool a_blSkip)
{
    OS_REQUIRE_USBIMPL();
    m_posusbimpl->SetSkipPhysicalScannerLock(a_blSkip);
}

void COsUsb::SetDisconnectWontUnlock(bool a_blWontUnlock)
{
    OS_REQUIRE_USBIMPL();
    m_posusbimpl->SetDisconnectWontUnlock(a_blWontUnlock);
}

EOSSTS COsUsb::DeviceIsReady()
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->DeviceIsReady();
}

void COsUsb::SetOpenusbdevidt(uint64_t a_u64DevId)
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->SetOpenusbdevidt(a_u64DevId);
}

void COsUsb::SetLibusbDevice(void* a_pvDevice)
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->SetLibusbDevice(a_pvDevice);
}

void COsUsb::CancelCallbackSet(OsUsbCancelCallback a_pfnCallback, void* a_pvArg)
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->CancelCallbackSet(a_pfnCallback, a_pvArg);
}

// The arguments are ignored and nothing is sent. Success here says only that the implementation
// exists.
EOSSTS COsUsb::RemoteControl(int32_t, int32_t, const char*, EOSUSBPIPE, int32_t, uint32_t, void*)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return OS_STS_SUCCESS;
}

const char* COsUsb::GetInfData(const char*, char* a_szBuffer, size_t a_sizetBuffer)
{
    // No INF data on this platform.
    if (a_szBuffer != nullptr && a_sizetBuffer > 0)
        a_szBuffer[0] = '\0';
    return "";
}

bool COsUsb::IsFileFlagSessionAware()
{
    return false;
}

// Returns at once, whatever the connection.
void COsUsb::WaitForWia(EOSUSBCONNECTION) {}
