// The USB devices attached to the machine, listed without opening any of them and without a USB library.
#pragma once

#include "os_types.h"

// Walkers that read the records include os_cosusbfind.h.
struct OsUsbFind;
class COsUsbEnumImpl;

// An enumerator belongs to the thread that created it: nothing is locked, and UpdateList must not run while the
// list is walked. Every operation answers null (or does nothing) when the enumerator could not be built.
class OS_EXPORT COsUsbEnum
{
public:
    COsUsbEnum();
    ~COsUsbEnum();
    COsUsbEnum(const COsUsbEnum&) = delete;
    COsUsbEnum& operator=(const COsUsbEnum&) = delete;

    // Empties the list and fills it again: vendor id, product id and, from the device tree, the serial number.
    void UpdateList();
    // The first record or null; the list is not locked. Caller, file and line are for tracing. The records stay
    // the enumerator's, valid until the next UpdateList or its destruction.
    OsUsbFind* GetFirst(const char* a_szCaller, const char* a_szFile, int a_iLine);
    // The record after the last one handed out, or null at the end.
    OsUsbFind* GetNext();

    // Run by the services shutdown; there is nothing to clean.
    static void CleanStatic();

private:
    COsUsbEnumImpl* m_posusbenumimpl;
};
