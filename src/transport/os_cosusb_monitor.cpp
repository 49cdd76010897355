// The presence monitor that a connection of a monitor role carries, and the calls the connection forwards to it.
#include <cstring>

#include "os_cosmonitor.h"
#include "os_cosstring.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"

void COsUsbImpl::CreateMonitor(EOSUSBMONITORMODE a_eosusbmonitormode, const char* a_szDeviceConfig,
                               const char* a_szCallbackName, OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg,
                               bool a_blMonitorButtonEvents, char* a_szAnswer, size_t a_sizetAnswer, bool a_blLast)
{
    m_pstate->posmonitor =
        OS_NEW(COsMonitor, a_eosusbmonitormode, a_szDeviceConfig, a_szCallbackName, a_pfnCallback, a_pvCallbackArg,
               a_blMonitorButtonEvents, a_szAnswer, a_sizetAnswer, m_pstate->watch.blUseNewPnpList, a_blLast);
    if (m_pstate->posmonitor == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

void COsUsbImpl::DeleteMonitor()
{
    if (m_pstate == nullptr || m_pstate->posmonitor == nullptr)
        return;
    m_pstate->posmonitor->MonitorStop();
    OS_DELETE(m_pstate->posmonitor);
}

EOSSTS COsUsbImpl::MonitorStart(bool a_blFlag)
{
    COsMonitor* const monitor = Monitor();
    if (monitor == nullptr) {
        OS_LOG_DEBUG("m_posmonitor is NULL...");
        return OS_STS_SUCCESS;
    }
    if (!monitor->MonitorStart(a_blFlag)) {
        OS_LOG_ERROR("usb>>> the presence monitor did not start...");
        return OS_STS_FAIL;
    }
    const OsUsbUser& user = m_pstate->user;
    if (std::strcmp(user.szLoggedIn, "true") == 0)
        monitor->MonitorUserChanged(user.szLoggedIn, user.szSessionId, user.szUserName);
    return OS_STS_SUCCESS;
}

void COsUsbImpl::MonitorStop()
{
    if (COsMonitor* const monitor = Monitor())
        monitor->MonitorStop();
}

void COsUsbImpl::MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName)
{
    OsUsbUser& user = m_pstate->user;
    const bool loggedIn = a_szLoggedIn != nullptr && std::strcmp(a_szLoggedIn, "true") == 0;
    COsString::SStrCpy(user.szLoggedIn, sizeof user.szLoggedIn, loggedIn ? "true" : "false");
    COsString::SStrNcpy(user.szSessionId, sizeof user.szSessionId, a_szSessionId != nullptr ? a_szSessionId : "",
                        sizeof user.szSessionId - 1);
    COsString::SStrNcpy(user.szUserName, sizeof user.szUserName, a_szUserName != nullptr ? a_szUserName : "",
                        sizeof user.szUserName - 1);
    if (COsMonitor* const monitor = Monitor())
        monitor->MonitorUserChanged(user.szLoggedIn, user.szSessionId, user.szUserName);
}

void COsUsb::MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName)
{
    OS_REQUIRE_IMPL(m_posusbimpl);
    m_posusbimpl->MonitorUserChanged(a_szLoggedIn, a_szSessionId, a_szUserName);
}

COsDeviceList* COsUsb::MonitorGetSnapshot(bool a_blServiceList, bool a_blCache, EOSUSBWIRE a_eosusbwire)
{
    OS_REQUIRE_IMPL(m_posusbimpl, nullptr);
    COsMonitor* const monitor = m_posusbimpl->Monitor();
    return monitor != nullptr ? monitor->MonitorGetSnapshot(a_blServiceList, a_blCache, a_eosusbwire) : nullptr;
}

void COsUsb::MonitorFreeSnapshot(COsDeviceList** a_pposdevicelist)
{
    if (a_pposdevicelist == nullptr)
        return;
    OS_DELETE(*a_pposdevicelist);
}

OsUsbFind* COsUsb::MonitorLinkGetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                              COsDeviceList* a_posdevicelist)
{
    if (a_posdevicelist == nullptr) {
        OS_LOG_ERROR("argument is null...");
        return nullptr;
    }
    return a_posdevicelist->LinkGetFirstAndLock(a_szCaller, a_szFile, a_iLine, true);
}

OsUsbFind* COsUsb::MonitorLinkGetNext(COsDeviceList* a_posdevicelist, OsUsbFind* a_posusbfind)
{
    if (a_posdevicelist == nullptr || a_posusbfind == nullptr) {
        OS_LOG_ERROR("argument is null...");
        return nullptr;
    }
    return a_posdevicelist->LinkGetNext(a_posusbfind);
}

void COsUsb::MonitorLinkUnlock(COsDeviceList* a_posdevicelist)
{
    if (a_posdevicelist == nullptr) {
        OS_LOG_ERROR("argument is null...");
        return;
    }
    a_posdevicelist->LinkUnlock();
}

const char* COsUsb::MonitorConfigureGet()
{
    OS_REQUIRE_IMPL(m_posusbimpl, nullptr);
    COsMonitor* const monitor = m_posusbimpl->Monitor();
    return monitor != nullptr ? monitor->FilterGet() : nullptr;
}

EOSSTS COsUsb::MonitorConfigureSet(const char* a_szConfiguration, const char* a_szPairingIds,
                                   const char* a_szUseEdresDataOnly, char** a_ppszReply, const char* a_szDisplayImage,
                                   const char* a_szDisplayString)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    COsMonitor* const monitor = m_posusbimpl->Monitor();
    if (monitor == nullptr)
        return OS_STS_FAIL;
    return monitor->FilterSet(a_szConfiguration, a_szPairingIds, a_szUseEdresDataOnly, a_ppszReply, a_szDisplayImage,
                              a_szDisplayString);
}

// The scanning driver's connection callback also reaches the monitor that watches the new lists for it.
void COsUsbImpl::MonitorSetConnectionCallback(void* a_pfn, void* a_pvArg)
{
    COsMonitor* const monitor = Monitor();
    if (monitor == nullptr || !m_pstate->watch.blUseNewPnpList)
        return;
    monitor->MonitorNewPnpListSetCallback(reinterpret_cast<OsMonitorConnectionCallback>(a_pfn), a_pvArg, m_posusb);
}

char* COsUsb::MonitorConfigureNicsGet()
{
    OS_REQUIRE_IMPL(m_posusbimpl, nullptr);
    COsMonitor* const monitor = m_posusbimpl->Monitor();
    return monitor != nullptr ? monitor->NicsGet() : nullptr;
}

bool COsUsb::MonitorConfigureNicsSet(const char* a_szFile, const char* a_szText)
{
    OS_REQUIRE_IMPL(m_posusbimpl, false);
    COsMonitor* const monitor = m_posusbimpl->Monitor();
    return monitor != nullptr && monitor->NicsSet(a_szFile, a_szText);
}

bool COsUsb::MonitorConfigureNicsRevert(const char* a_szFile, const char* a_szText)
{
    OS_REQUIRE_IMPL(m_posusbimpl, false);
    COsMonitor* const monitor = m_posusbimpl->Monitor();
    return monitor != nullptr && monitor->NicsRevert(a_szFile, a_szText);
}
