// The scanner service's presence: it holds a lock on byte 0 of its "online" file while it monitors; other
// processes test for the file and the lock.
#pragma once

#include <atomic>

#include "os_types.h"

class COsFile;

// The role of a presence monitor.
enum EOSUSBMONITORMODE : int32_t
{
    OS_USBMONITORMODE_UNDEFINED = 0,
    OS_USBMONITORMODE_CONFIGURE = 1,
    OS_USBMONITORMODE_MONITOR = 2,          // the scanner service
    OS_USBMONITORMODE_REGISTERCALLBACK = 3, // an application's client
    OS_USBMONITORMODE_DRIVER = 4,           // the scanning driver's own connection while the service runs
};

class OS_EXPORT COsMonitorOnline
{
public:
    explicit COsMonitorOnline(EOSUSBMONITORMODE a_eosusbmonitormode);
    ~COsMonitorOnline();
    COsMonitorOnline(const COsMonitorOnline&) = delete;
    COsMonitorOnline& operator=(const COsMonitorOnline&) = delete;

    void SetOnline();
    void SetOffline();
    bool IsOnline();

private:
    bool WaitFor(bool (COsMonitorOnline::*a_pfnTest)());
    bool TestExists();
    bool TestOpen();
    bool TestLocked();

    EOSUSBMONITORMODE m_eosusbmonitormode;
    bool m_blServiceProcess;
    char m_szPath[512];
    COsFile* m_posfilePrimary;
    COsFile* m_posfileRoaming;
    std::atomic<bool> m_blClosing;
};
