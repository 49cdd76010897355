// The scanner service's USB hot-plug watcher: udevadm does the watching and keeps the scanner list; every arrival
// and removal reaches the presence monitor's callback.
#pragma once

#include "os_cosdevicelist.h"
#include "os_cosusbfind.h"
#include "os_types.h"

class COsLinuxUdevadm;
class COsThread;

class COsUsbMonitor
{
public:
    // The device-configuration list is borrowed: only its models are reported.
    explicit COsUsbMonitor(COsDeviceList* a_posdevicelistDeviceConfig);
    ~COsUsbMonitor();
    COsUsbMonitor(const COsUsbMonitor&) = delete;
    COsUsbMonitor& operator=(const COsUsbMonitor&) = delete;

    // 0 when udevadm's monitor runs, else 1.
    EOSSTS MonitorStart(OsDeviceListCallback a_pfnCallback, void* a_pvArg);
    void MonitorStop();
    // Reconciles the scanner list with a fresh enumeration; always 0.
    EOSSTS UpdateCache(COsDeviceList* a_posdevicelistEnumerated);
    // A copy of the scanner list that the caller deletes, or null when it is empty.
    COsDeviceList* CacheGetSnapshot();
    EOSSTS MonitorThread(COsThread* a_posthread);
    static void* MonitorThreadLaunchpad(void* a_pvThread);

private:
    COsDeviceList* m_posdevicelistScanners;
    COsDeviceList* m_posdevicelistDeviceConfig;
    OsDeviceListCallback m_pfnCallback;
    void* m_pvArg;
    COsLinuxUdevadm* m_poslinuxudevadm;
};
