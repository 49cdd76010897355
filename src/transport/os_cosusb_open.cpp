// Opening a found scanner: the checks common to both wires, then the open of the scanner's wire.
#include <cstring>

#include "network/os_cosusb_tables.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"

EOSSTS COsUsb::OpenAndLock(OsUsbOpen* a_posusbopen, bool a_blLock)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    // Counted like every call: a reopen waits for it, and it waits for a reopen's rebuild.
    const OsUsbCallScope call(*m_posusbimpl);
    return m_posusbimpl->OpenAndLock(a_posusbopen, a_blLock);
}

EOSSTS COsUsbImpl::OpenAndLock(OsUsbOpen* a_posusbopen, bool a_blLock)
{
    OsUsbInfo* const info = Info();
    if (info == nullptr) {
        OS_LOG_ERROR("usb>>> must call GetFirst first...");
        return OS_STS_FAIL;
    }
    uint32_t wire = info->osusbfind.eosusbwire;
    if (m_pstate->lIsOpen != 0) {
        if (a_posusbopen != nullptr) {
            OS_LOG_ERROR("usb>>> device is already open...");
            return OS_STS_FAIL;
        }
    } else if (a_posusbopen != nullptr) {
        if (a_posusbopen->pvHandle == nullptr) {
            OS_LOG_ERROR("usb>>> must set OsUsbOpen.pvHandle to the appropriate OsUsbFind structure...");
            return OS_STS_FAIL;
        }
        const OsUsbFind& handle = static_cast<const OsUsbInfo*>(a_posusbopen->pvHandle)->osusbfind;
        wire = handle.eosusbwire;
        if (std::strcmp(handle.szGroup, "models") == 0)
            a_posusbopen->u8Models = 1;
        else if (std::strcmp(handle.szGroup, "flatbed") == 0)
            a_posusbopen->u8Models = 0;
        if (a_posusbopen->osusbfind.eosusbwire == OS_USBWIRE_UNDEFINED)
            a_posusbopen->osusbfind = info->osusbfind;
        if (!Validate(&a_posusbopen->osusbfind))
            return OS_STS_FAIL;
    }
    if (OsUsbWireIsNetwork(int32_t(wire)))
        return OpenSocketAndDeviceLock(a_posusbopen, a_blLock, false);
    if (OsUsbWireIsUsbLike(int32_t(wire)))
        return OpenAndDeviceLock(a_posusbopen);
    OS_LOG_ERROR("unrecognized eosusbwire...%d %p", wire, static_cast<void*>(a_posusbopen));
    return OS_STS_FAIL;
}
