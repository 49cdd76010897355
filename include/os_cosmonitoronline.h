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

// Used by the presence monitor's caller thread; the destructor ends a running IsOnline wait at its next step.
class OS_EXPORT COsMonitorOnline
{
public:
    // An unknown role is taken as the register-callback client.
    explicit COsMonitorOnline(EOSUSBMONITORMODE a_eosusbmonitormode);
    // Goes offline first.
    ~COsMonitorOnline();
    COsMonitorOnline(const COsMonitorOnline&) = delete;
    COsMonitorOnline& operator=(const COsMonitorOnline&) = delete;

    // The service's role only: opens and locks the file; a failure is logged and leaves the service offline.
    void SetOnline();
    // Releases the lock; the service's role also deletes the file.
    void SetOffline();
    // In the service's process: whether it holds the file. Elsewhere: whether the service runs and holds the lock
    // on its file; may wait up to about 15 s.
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
