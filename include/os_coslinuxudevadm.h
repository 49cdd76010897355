// The USB hot-plug monitor of the scanner service: reports the supported scanners attached at start, then follows
// udevadm's event stream, keeps a list of found scanners with the list file "usb.list" and tells a callback of
// every arrival and removal.
#pragma once

#include "os_cosusbfind.h"
#include "os_types.h"

class COsDeviceList;
class COsLinuxUdevadmImpl;
class COsThread;

// Told of every added or removed scanner, on the caller's thread for the initial report and on the monitor thread
// afterwards, one call at a time and with no list locked; the record is a copy valid only during the call.
using OsLinuxUdevadmCallback = void (*)(OsUsbFind* a_posusbfind, void* a_pvArg);

// Start, stop and destruction belong to the creator's thread; the destructor stops the monitor.
class OS_EXPORT COsLinuxUdevadm
{
public:
    // The device-configuration list holds the supported models; only they are reported.
    explicit COsLinuxUdevadm(COsDeviceList* a_posdevicelistDeviceConfig);
    ~COsLinuxUdevadm();
    COsLinuxUdevadm(const COsLinuxUdevadm&) = delete;
    COsLinuxUdevadm& operator=(const COsLinuxUdevadm&) = delete;

    // Starts the monitor thread (a running one is stopped first); for the USB wire it then reports the attached
    // scanners on this thread. The found list (may be null) receives arrivals and loses removals. True when the
    // thread runs, also when udevadm itself cannot be started; false without a device-configuration list.
    bool MonitorStart(EOSUSBWIRE a_eosusbwire, COsDeviceList* a_posdevicelistFound,
                      OsLinuxUdevadmCallback a_pfnCallback, void* a_pvArg);
    // Ends the udevadm child and waits for the monitor thread.
    void MonitorStop();

    // One line of udevadm's output; true when it completed a block that describes a known scanner, which is then
    // in the record. The parser state is the object's: one thread at a time.
    bool ParseLineUsb(OsUsbFind* a_posusbfind, const char* a_szLine);
    // The same for network-interface blocks: true when a completed block named a wire.
    bool ParseLineNic(OsUsbFind* a_posusbfind, const char* a_szLine);

    // The thread procedure of "MonitorUdevadmUsb" and its body; started by MonitorStart only.
    static void* MonitorUdevadmUsbLaunchpad(void* a_pvThread);
    void MonitorUdevadmUsb(COsThread* a_posthread);

private:
    COsLinuxUdevadmImpl* m_poslinuxudevadmimpl;
};
