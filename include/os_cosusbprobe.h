// The probe of a scanning driver's connection: which scanners the driver may use (the filter table) and which of
// them are attached now (the online table). A thin face over the one strategy chosen at construction.
#pragma once

#include "os_types.h"

class CLibusb;
class COpenUsb;
class COsFile;
class COsUsb;
class COsUsbPnpList;
class COsUsbProbeNewPnpList;
class COsUsbProbePnpList;
class COsUsbProbeStrategy;
struct OsUsbFind;
struct OsUsbInfo;

// A probe belongs to one connection and takes no lock: the connection's task thread probes and iterates, its
// list watcher asks Online, never at the same time. Without a strategy every call answers OS_STS_FAIL, null or
// false.
class OS_EXPORT COsUsbProbe
{
public:
    // The pnp list is not used by any strategy; it is kept in the signature for the connection.
    COsUsbProbe(COsUsb* a_posusb, COsUsbPnpList* a_posusbpnplist, bool a_blUseNewPnpList);
    ~COsUsbProbe();
    COsUsbProbe(const COsUsbProbe&) = delete;
    COsUsbProbe& operator=(const COsUsbProbe&) = delete;

    // Registers the device list's entries as the filter table: OS_STS_SUCCESS, OS_STS_FAIL, or OS_STS_BADXML.
    EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments);
    // OS_STS_SUCCESS a selected device exists, OS_STS_ENDOFLIST none was found, OS_STS_FAIL the back end failed;
    // other statuses as the strategy gives.
    EOSSTS Probe();

    // GetFirst hands out the selected device as one stable copy; the others are table entries. All stay the
    // probe's, valid until the next Probe; null at the end.
    OsUsbInfo* GetFirst();
    OsUsbInfo* GetNext();
    OsUsbInfo* GetFirstOnline();
    OsUsbInfo* GetNextOnline();
    OsUsbInfo* GetFirstFilter();
    OsUsbInfo* GetNextFilter();

    bool IsSimulation();
    // The connection's back end, which stays the connection's.
    void SetLibusb(CLibusb* a_plibusb);
    void SetOpenUsb(COpenUsb* a_popenusb);
    // Whether the connection's scanner is still in the lists; the record, when given, receives how to reach it.
    bool Online(OsUsbFind* a_posusbfind, COsFile* a_posfile);

    // Watches the list files and probes again on every change (shared-list strategy only), on the watcher's
    // thread. True when the watch runs or is not needed; a failed start may be tried again.
    bool MonitorStart();
    // The watcher's work: OS_STS_SUCCESS.
    EOSSTS MonitorStartCallback(void* a_pvArg);

private:
    COsUsbProbeStrategy* Strategy() const;

    // The bus probe, which comes with the USB back ends; seen through its strategy interface.
    COsUsbProbeStrategy* m_posusbprobelegacy;
    COsUsbProbePnpList* m_posusbprobepnplist;
    COsUsbProbeNewPnpList* m_posusbprobenewpnplist;
    COsFile* m_posfileMonitor;
};
