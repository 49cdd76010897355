// The USB devices attached to the machine, listed without opening any of them and without a USB library.
#pragma once

#include "os_types.h"

// Walkers that read the records include os_cosusbfind.h.
struct OsUsbFind;
class COsUsbEnumImpl;

class OS_EXPORT COsUsbEnum
{
public:
    COsUsbEnum();
    ~COsUsbEnum();
    COsUsbEnum(const COsUsbEnum&) = delete;
    COsUsbEnum& operator=(const COsUsbEnum&) = delete;

    // Empties the list and fills it again: vendor id, product id and, from the device tree, the serial number.
    void UpdateList();
    // The first record or null; the list is not locked. Caller, file and line are for tracing.
    OsUsbFind* GetFirst(const char* a_szCaller, const char* a_szFile, int a_iLine);
    OsUsbFind* GetNext();

    static void CleanStatic();

private:
    COsUsbEnumImpl* m_posusbenumimpl;
};
