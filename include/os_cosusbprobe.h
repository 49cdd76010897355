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

class OS_EXPORT COsUsbProbe
{
public:
    // The pnp list is not used by any strategy; it is kept in the signature for the connection.
    COsUsbProbe(COsUsb* a_posusb, COsUsbPnpList* a_posusbpnplist, bool a_blUseNewPnpList);
    ~COsUsbProbe();
    COsUsbProbe(const COsUsbProbe&) = delete;
    COsUsbProbe& operator=(const COsUsbProbe&) = delete;

    EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments);
    // 0 a selected device exists, 6 none was found, 1 the back end failed; other statuses as the strategy gives.
    EOSSTS Probe();

    // GetFirst hands out the selected device as one stable copy; the others are table entries.
    OsUsbInfo* GetFirst();
    OsUsbInfo* GetNext();
    OsUsbInfo* GetFirstOnline();
    OsUsbInfo* GetNextOnline();
    OsUsbInfo* GetFirstFilter();
    OsUsbInfo* GetNextFilter();

    bool IsSimulation();
    void SetLibusb(CLibusb* a_plibusb);
    void SetOpenUsb(COpenUsb* a_popenusb);
    // Whether the connection's scanner is still in the lists; the record, when given, receives how to reach it.
    bool Online(OsUsbFind* a_posusbfind, COsFile* a_posfile);

    // Watches the list files and probes again on every change (shared-list strategy only).
    bool MonitorStart();
    EOSSTS MonitorStartCallback(void* a_pvArg);

private:
    COsUsbProbeStrategy* Strategy() const;

    // The bus probe, which comes with the USB back ends; seen through its strategy interface.
    COsUsbProbeStrategy* m_posusbprobelegacy;
    COsUsbProbePnpList* m_posusbprobepnplist;
    COsUsbProbeNewPnpList* m_posusbprobenewpnplist;
    COsFile* m_posfileMonitor;
};
