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

// One thread at a time uses an object; the watch callback runs on the file monitor's thread. The locks are the
// process's record locks: another process is excluded, another object of this process is not.
class OS_EXPORT COsUsbPnpList
{
public:
    // Without an entry the file is read once as the baseline; with one, the entry is registered. Test IsCreated,
    // or use Create.
    COsUsbPnpList(COsUsb* a_posusb, const char* a_szEntry);
    // Withdraws this process's entries and stops the watch.
    ~COsUsbPnpList();
    COsUsbPnpList(const COsUsbPnpList&) = delete;
    COsUsbPnpList& operator=(const COsUsbPnpList&) = delete;

    // A new object that the caller deletes, or null when opening, the baseline read or the registration failed.
    static COsUsbPnpList* Create(COsUsb* a_posusb, const char* a_szEntry);
    bool IsCreated() const;

    // Writes the entry into slots of this process: OS_STS_SUCCESS and the first slot, else OS_STS_BADARG for an
    // empty entry, the lock's or read's status, or OS_STS_FAIL.
    EOSSTS Add(const char* a_szEntry, uint32_t* a_pu32Slot, bool a_blKeep);
    // Releases and blanks this process's slots.
    void Remove();
    // Reads (and compares) the whole file; the caller holds FileLock. OS_STS_SUCCESS, else OS_STS_FAIL (a bad
    // header included) or OS_STS_LOWMEMORY.
    EOSSTS FileRead(bool a_blBaseline);
    EOSSTS FileCompare(char* a_szText, size_t a_sizetText, bool a_blAll);
    // The changes since the last poll into the text (empty when none): OS_STS_SUCCESS, else the status of the
    // failed lock or read, with the file untouched.
    EOSSTS Poll(char* a_szText, size_t a_sizetText, bool a_blAll, bool a_blQuiet);
    // OS_STS_SUCCESS free, OS_STS_BUSY in use, OS_STS_FILE_NOTFOUND not listed.
    EOSSTS IsResourceAvailable(const char* a_szDeviceFileName);
    // This process's own entry, or the entry matching the key: OS_STS_SUCCESS found, OS_STS_FILE_NOTFOUND not
    // found, OS_STS_BUSY when the file cannot be locked or read.
    EOSSTS Find(OsUsbInfo* a_posusbinfo, const OsUsbFind* a_posusbfindKey, bool a_blOwn);
    // The slot of a matching entry, 0 when none.
    uint32_t GetSlot(const char* a_szEntry);
    // Places an <events> text into the entry of the slot: OS_STS_SUCCESS or the failing step's status.
    EOSSTS UpdateEvents(uint32_t a_u32Slot, const char* a_szEvents);
    // The serial numbers of the entries of the last read.
    void PnpGetSerialNumbers(char* a_szText, size_t a_sizetText);
    // Watches the file; the callback runs on the file monitor's thread. OS_STS_SUCCESS or OS_STS_FAIL.
    EOSSTS MonitorStart(OsFileMonitorCallback a_pfnCallback, void* a_pvArg);
    void MonitorStop();

    // The lock and positioning primitives. A slot lock does not wait: OS_STS_BUSY when another process holds it.
    // The whole-file lock waits the configured time. Never test one of this process's own slot locks.
    EOSSTS SlotLock(uint32_t a_u32Slot, uint32_t a_u32Byte);
    EOSSTS SlotUnlock(uint32_t a_u32Slot, uint32_t a_u32Byte);
    EOSSTS FileLock();
    EOSSTS FileUnlock();
    EOSSTS SlotSetPointer(uint32_t a_u32Slot);

private:
    COsUsbPnpListImpl* m_posusbpnplistimpl;
};
