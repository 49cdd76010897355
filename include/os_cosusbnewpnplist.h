// The watcher of the scanner service's list file and events file for the current model, in a client process.
#pragma once

#include "os_types.h"

class COsDeviceList;
class COsMonitor;
class COsThread;
class COsUsbNewPnpListImpl;

// A null text: the list changed or the service is gone, poll again. Otherwise the new events text, valid during
// the call. Called from the folder monitor's thread and from the service-alive thread, without a lock between them.
using OsUsbNewPnpListCallback = EOSSTS (*)(void* a_pvArg, const char* a_szText);

// Started, polled and stopped by its owner, the presence monitor of a client.
class OS_EXPORT COsUsbNewPnpList
{
public:
    explicit COsUsbNewPnpList(COsMonitor* a_posmonitor);
    // Stops the watch first.
    ~COsUsbNewPnpList();
    COsUsbNewPnpList(const COsUsbNewPnpList&) = delete;
    COsUsbNewPnpList& operator=(const COsUsbNewPnpList&) = delete;

    // Watches the lists folder and the service's presence: OS_STS_SUCCESS or OS_STS_FAIL.
    EOSSTS MonitorStart(OsUsbNewPnpListCallback a_pfnCallback, void* a_pvArg);
    // Stops the thread (waiting for it) and the folder monitor.
    void MonitorStop();
    // A new list of the changed first records (the caller deletes it), or null when nothing is to be reported.
    // Normally called from the callback.
    COsDeviceList* Poll();
    // The body run on every change in the lists folder, and that of the service-alive thread, with their entries;
    // the callback body answers 0.
    EOSSTS Callback();
    void MonitorQes(COsThread* a_posthread);
    static EOSSTS CallbackLaunchpad(void* a_pvFileMonitor);
    static void* MonitorQesLaunchpad(void* a_pvThread);
    // Does nothing: 1.
    int FileCompare();

private:
    COsUsbNewPnpListImpl* m_posusbnewpnplistimpl;
};
