// pnp.list: the one shared file through which every process announces the scanners it has in use. Each entry
// lives in slots claimed with byte-range locks, so the entry of a process that ended is recognised and wiped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosfile.h"
#include "os_types.h"

class COsUsb;
class COsUsbPnpListImpl;
struct OsUsbFind;
struct OsUsbInfo;

class OS_EXPORT COsUsbPnpList
{
public:
    // Without an entry the file is read once as the baseline; with one, the entry is registered.
    COsUsbPnpList(COsUsb* a_posusb, const char* a_szEntry);
    ~COsUsbPnpList();
    COsUsbPnpList(const COsUsbPnpList&) = delete;
    COsUsbPnpList& operator=(const COsUsbPnpList&) = delete;

    // The object, or null when opening, the baseline read or the registration failed.
    static COsUsbPnpList* Create(COsUsb* a_posusb, const char* a_szEntry);
    bool IsCreated() const;

    EOSSTS Add(const char* a_szEntry, uint32_t* a_pu32Slot, bool a_blKeep);
    void Remove();
    EOSSTS FileRead(bool a_blBaseline);
    EOSSTS FileCompare(char* a_szText, size_t a_sizetText, bool a_blAll);
    EOSSTS Poll(char* a_szText, size_t a_sizetText, bool a_blAll, bool a_blQuiet);
    EOSSTS IsResourceAvailable(const char* a_szDeviceFileName);
    // This process's own entry, or the entry matching the key: 0 found, 257 not found, 4 the file is not to be had.
    EOSSTS Find(OsUsbInfo* a_posusbinfo, const OsUsbFind* a_posusbfindKey, bool a_blOwn);
    uint32_t GetSlot(const char* a_szEntry);
    EOSSTS UpdateEvents(uint32_t a_u32Slot, const char* a_szEvents);
    void PnpGetSerialNumbers(char* a_szText, size_t a_sizetText);
    EOSSTS MonitorStart(OsFileMonitorCallback a_pfnCallback, void* a_pvArg);
    void MonitorStop();

    EOSSTS SlotLock(uint32_t a_u32Slot, uint32_t a_u32Byte);
    EOSSTS SlotUnlock(uint32_t a_u32Slot, uint32_t a_u32Byte);
    EOSSTS FileLock();
    EOSSTS FileUnlock();
    EOSSTS SlotSetPointer(uint32_t a_u32Slot);

private:
    COsUsbPnpListImpl* m_posusbpnplistimpl;
};
