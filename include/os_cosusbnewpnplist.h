// The watcher of the scanner service's list file and events file for the current model, in a client process.
#pragma once

#include "os_types.h"

class COsDeviceList;
class COsMonitor;
class COsThread;
class COsUsbNewPnpListImpl;

// A null text: the list changed or the service is gone, poll again. Otherwise the new events text.
using OsUsbNewPnpListCallback = EOSSTS (*)(void* a_pvArg, const char* a_szText);

class OS_EXPORT COsUsbNewPnpList
{
public:
    explicit COsUsbNewPnpList(COsMonitor* a_posmonitor);
    ~COsUsbNewPnpList();
    COsUsbNewPnpList(const COsUsbNewPnpList&) = delete;
    COsUsbNewPnpList& operator=(const COsUsbNewPnpList&) = delete;

    EOSSTS MonitorStart(OsUsbNewPnpListCallback a_pfnCallback, void* a_pvArg);
    void MonitorStop();
    // A new list of the changed first records (the caller deletes it), or null when nothing is to be reported.
    COsDeviceList* Poll();
    // The body run on every change in the lists folder, and that of the service-alive thread.
    EOSSTS Callback();
    void MonitorQes(COsThread* a_posthread);
    static EOSSTS CallbackLaunchpad(void* a_pvFileMonitor);
    static void* MonitorQesLaunchpad(void* a_pvThread);
    int FileCompare();

private:
    COsUsbNewPnpListImpl* m_posusbnewpnplistimpl;
};
