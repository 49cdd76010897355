// The udev monitor's state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "os_coslinuxudevadm.h"
#include "os_cossync.h"

class COsLinuxUdevadmImpl
{
public:
    explicit COsLinuxUdevadmImpl(COsDeviceList* a_posdevicelistDeviceConfig)
        : m_posdevicelistDeviceConfig(a_posdevicelistDeviceConfig)
    {
    }

    bool MonitorStart(COsLinuxUdevadm* a_pface, EOSUSBWIRE a_eosusbwire, COsDeviceList* a_posdevicelistFound,
                      OsLinuxUdevadmCallback a_pfnCallback, void* a_pvArg);
    void MonitorStop();
    bool ParseLineUsb(OsUsbFind* a_posusbfind, const char* a_szLine);
    bool ParseLineNic(OsUsbFind* a_posusbfind, const char* a_szLine);
    void MonitorUdevadmUsb(COsThread* a_posthread);

private:
    // The attached scanners at start, reported on the caller's thread.
    bool ReportAttached();
    // A completed block: the found list, "usb.list" and the callback.
    void Publish(OsUsbFind& a_osusbfind);
    void Call(OsUsbFind& a_osusbfind);
    // The serial number of a removed unit, from the found list and the devices still attached.
    void NameRemovedUnit(OsUsbFind& a_osusbfind);
    // The spawned udevadm, made on the monitor thread; null when it could not be started or a stop came first.
    COsThread* SpawnUdevadm();

    EOSUSBWIRE m_eosusbwire = OS_USBWIRE_UNDEFINED;
    COsDeviceList* m_posdevicelistFound = nullptr;
    // The scan at start and the monitor thread both add to the found list: a look-up and its change go together.
    std::mutex m_mutexFound;
    // Removals udev reported: a scan at start that one overtook is not listed as it stands.
    std::atomic<uint64_t> m_u64Removals{0};
    COsDeviceList* m_posdevicelistDeviceConfig = nullptr;
    // The child belongs to the monitor thread; the lock keeps a stop from missing one being started.
    std::mutex m_mutexChild;
    COsThread* m_posthreadChild = nullptr;
    bool m_blStopping = false;
    COsThread* m_posthreadMonitor = nullptr;
    std::atomic<bool> m_blStarted{false};
    bool m_blInBlockUsb = false;
    bool m_blInBlockNic = false;
    OsLinuxUdevadmCallback m_pfnCallback = nullptr;
    void* m_pvArg = nullptr;
    OsSpinWord m_wordCallback{};
};
