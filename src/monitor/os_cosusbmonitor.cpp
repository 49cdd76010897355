// The USB hot-plug watcher: udevadm's monitor behind the presence monitor's USB callback.
#include "monitor/os_cosusbmonitor.h"

#include "os_coslinuxudevadm.h"
#include "os_costhread.h"
#include "runtime/os_base_object.h"

COsUsbMonitor::COsUsbMonitor(COsDeviceList* a_posdevicelistDeviceConfig)
    : m_posdevicelistScanners(OS_NEW(COsDeviceList)), m_posdevicelistDeviceConfig(a_posdevicelistDeviceConfig),
      m_pfnCallback(nullptr), m_pvArg(nullptr), m_poslinuxudevadm(nullptr)
{
    if (m_posdevicelistScanners == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

COsUsbMonitor::~COsUsbMonitor()
{
    MonitorStop();
    OS_DELETE(m_posdevicelistScanners);
}

EOSSTS COsUsbMonitor::MonitorStart(OsDeviceListCallback a_pfnCallback, void* a_pvArg)
{
    m_pfnCallback = a_pfnCallback;
    m_pvArg = a_pvArg;
    if (m_poslinuxudevadm == nullptr)
        m_poslinuxudevadm = OS_NEW(COsLinuxUdevadm, m_posdevicelistDeviceConfig);
    if (m_poslinuxudevadm == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return OS_STS_FAIL;
    }
    if (!m_poslinuxudevadm->MonitorStart(OS_USBWIRE_USB, m_posdevicelistScanners, a_pfnCallback, a_pvArg)) {
        OS_LOG_ERROR("usbpnp>>> MonitorStart failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void COsUsbMonitor::MonitorStop()
{
    if (m_poslinuxudevadm == nullptr)
        return;
    m_poslinuxudevadm->MonitorStop();
    OS_DELETE(m_poslinuxudevadm);
}

EOSSTS COsUsbMonitor::UpdateCache(COsDeviceList* a_posdevicelistEnumerated)
{
    if (m_posdevicelistScanners == nullptr)
        return OS_STS_SUCCESS;
    m_posdevicelistScanners->DeviceFoundClearAll();
    if (a_posdevicelistEnumerated != nullptr) {
        for (OsUsbFind* found = a_posdevicelistEnumerated->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
             found != nullptr; found = a_posdevicelistEnumerated->LinkGetNext(found)) {
            OsUsbFind* const known =
                m_posdevicelistScanners->FindAndLock(__func__, __FILE__, __LINE__, found, false, false);
            if (known != nullptr)
                known->bFound = true;
            m_posdevicelistScanners->LinkUnlock();
            if (known != nullptr)
                continue;
            OsUsbFind record{};
            if (m_posdevicelistDeviceConfig != nullptr) {
                if (const OsUsbFind* const model = m_posdevicelistDeviceConfig->FindAndLock(
                        __func__, __FILE__, __LINE__, found, false, false))
                    record = *model;
                m_posdevicelistDeviceConfig->LinkUnlock();
            }
            COsDeviceList::Update(&record, found);
            record.bComplete = true;
            record.bFound = true;
            record.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
            if (m_posdevicelistScanners->LinkCreate(&record))
                OS_LOG_DEBUG("usbpnp>>> mdns add usb %04x/%04x rev=%04x sn=%s %s %s", unsigned(record.lVid),
                             unsigned(record.lPid), unsigned(record.lRev), record.szUsbSerialNumber,
                             record.szDeviceFriendlyName, record.szDeviceFileName);
            else
                OS_LOG_ERROR("LinkCreate failed...");
        }
        a_posdevicelistEnumerated->LinkUnlock();
    }
    m_posdevicelistScanners->DeviceFoundRemoveIfNotFound(m_pfnCallback, m_pvArg);
    OS_LOG_DEBUG("usbpnp>>> COsUsbMonitor::UpdateCache: updating usb.list...");
    COsDeviceList::UpdateFile("usb.list", m_posdevicelistScanners, nullptr, nullptr, nullptr, false, false, __func__,
                              __LINE__);
    if (m_pfnCallback != nullptr) {
        for (OsUsbFind* record = m_posdevicelistScanners->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
             record != nullptr; record = m_posdevicelistScanners->LinkGetNext(record)) {
            if (record->eosusbmonitoraction != OS_USBMONITORACTION_ADDED)
                continue;
            m_pfnCallback(record, m_pvArg);
            record->eosusbmonitoraction = OS_USBMONITORACTION_NONE;
        }
        m_posdevicelistScanners->LinkUnlock();
    }
    return OS_STS_SUCCESS;
}

COsDeviceList* COsUsbMonitor::CacheGetSnapshot()
{
    if (m_posdevicelistScanners == nullptr)
        return nullptr;
    COsDeviceList* snapshot = nullptr;
    for (OsUsbFind* record = m_posdevicelistScanners->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
         record != nullptr; record = m_posdevicelistScanners->LinkGetNext(record)) {
        if (snapshot == nullptr && (snapshot = OS_NEW(COsDeviceList)) == nullptr) {
            OS_LOG_ALWAYS("OsMemNew failed...");
            break;
        }
        if (!snapshot->LinkCreate(record)) {
            OS_LOG_ALWAYS("LinkCreate failed...");
            OS_DELETE(snapshot);
            break;
        }
    }
    m_posdevicelistScanners->LinkUnlock();
    return snapshot;
}

EOSSTS COsUsbMonitor::MonitorThread(COsThread*)
{
    return OS_STS_SUCCESS;
}

void* COsUsbMonitor::MonitorThreadLaunchpad(void* a_pvThread)
{
    auto* const thread = static_cast<COsThread*>(a_pvThread);
    if (thread == nullptr)
        return nullptr;
    if (auto* const monitor = static_cast<COsUsbMonitor*>(thread->GetArg()))
        monitor->MonitorThread(thread);
    thread->Exit();
    return nullptr;
}
