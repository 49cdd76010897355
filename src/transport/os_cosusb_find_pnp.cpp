// The connection's way to the shared plug-and-play list, and the serial numbers of simulated scanners.
#include <cstring>

#include "os_coscfg.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Gives the connection access to a plug-and-play list object and supplies serial numbers for
// simulated scanners. PnpGetSerialNumbers and IsResourceAvailable create the list object on first
// use and keep it in the connection's state; PnpAdd and PnpRemove only use one that exists, so one
// of the other two, or other code that sets it, must have run before. The simulated numbers do not
// depend on a connection: each kind is chosen once and then kept for the whole process.
constexpr const char* kFeederDefault = "12345678";
constexpr const char* kFlatbedDefault = "87654321";

// Process-wide, filled on first use.
char s_szSimFeeder[32];
// Both buffers must keep the same size, since SimulateSerialNumber uses the size of the feeder's
// for either.
char s_szSimFlatbed[32];

} // namespace

EOSSTS COsUsbImpl::PnpAdd(const char* a_szEntry)
{
    if (m_pstate->posusbpnplist == nullptr) {
        OS_LOG_ERROR("PnpAdd called at a bad time...");
        return OS_STS_FAIL;
    }
    return m_pstate->posusbpnplist->Add(a_szEntry, nullptr, false);
}

void COsUsbImpl::PnpRemove()
{
    if (m_pstate->posusbpnplist == nullptr) {
        OS_LOG_ERROR("Remove called at a bad time...");
        return;
    }
    m_pstate->posusbpnplist->Remove();
}

EOSSTS COsUsbImpl::PnpGetSerialNumbers(char* a_szBuffer, size_t a_sizetBuffer)
{
    // Created on demand and kept for later calls; a failed creation gives OS_STS_BUSY and is tried
    // again on the next call.
    if (m_pstate->posusbpnplist == nullptr)
        m_pstate->posusbpnplist = COsUsbPnpList::Create(m_posusb, nullptr);
    if (m_pstate->posusbpnplist == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_BUSY;
    }
    m_pstate->posusbpnplist->PnpGetSerialNumbers(a_szBuffer, a_sizetBuffer);
    // Success says only that the list was asked; what it found is in the buffer.
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::IsResourceAvailable(const char* a_szDeviceFileName)
{
    if (m_pstate->posusbpnplist == nullptr)
        m_pstate->posusbpnplist = COsUsbPnpList::Create(m_posusb, nullptr);
    if (m_pstate->posusbpnplist == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_BUSY;
    }
    return m_pstate->posusbpnplist->IsResourceAvailable(a_szDeviceFileName);
}

// A missing implementation gives OS_STS_BUSY here, whereas a missing list object gives
// OS_STS_FAIL.
EOSSTS COsUsb::PnpAdd(const char* a_szEntry)
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbimpl is null...");
        return OS_STS_BUSY;
    }
    return m_posusbimpl->PnpAdd(a_szEntry);
}

void COsUsb::PnpRemove()
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbimpl is null...");
        return;
    }
    m_posusbimpl->PnpRemove();
}

EOSSTS COsUsb::PnpGetSerialNumbers(char* a_szBuffer, size_t a_sizetBuffer)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->PnpGetSerialNumbers(a_szBuffer, a_sizetBuffer);
}

EOSSTS COsUsb::IsResourceAvailable(const char* a_szDeviceFileName)
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("usb>>> m_posusbimpl is null...");
        return OS_STS_BUSY;
    }
    return m_posusbimpl->IsResourceAvailable(a_szDeviceFileName);
}

// The returned text is a constant or a static buffer, so the caller must not free it. Asking for
// defaults neither reads nor fills the kept number.
const char* COsUsb::SimulateSerialNumber(bool a_blDocumentFeeder, bool a_blDefaults)
{
    if (a_blDefaults)
        return a_blDocumentFeeder ? kFeederDefault : kFlatbedDefault;
    char* const kept = a_blDocumentFeeder ? s_szSimFeeder : s_szSimFlatbed;
    // An empty buffer means not chosen yet. Once filled, later changes to the environment variable
    // have no effect in this process.
    if (kept[0] == '\0') {
        char value[32] = {};
        COsCfg::GetEnv(a_blDocumentFeeder ? "VTX_SIMNUM" : "VTX_SIMNUMFB", "", sizeof value, value, false);
        // Chosen serial numbers only inside the maker's network; elsewhere the defaults.
        if (value[0] == '\0' || !COsSocket::IsVantrelCorvaneNetwork(false))
            COsString::SStrCpy(value, sizeof value, a_blDocumentFeeder ? kFeederDefault : kFlatbedDefault);
        // The size is taken from the array, because sizeof kept would give the size of a pointer.
        COsString::SStrCpy(kept, sizeof s_szSimFeeder, value);
    }
    return kept;
}
