// The enumerator's state: a pooled list of found-scanner records and the walk's cursor.
#pragma once

#include "os_coslnk.h"
#include "os_cosusbfind.h"

class COsUsbEnumImpl
{
public:
    COsUsbEnumImpl();
    ~COsUsbEnumImpl();
    COsUsbEnumImpl(const COsUsbEnumImpl&) = delete;
    COsUsbEnumImpl& operator=(const COsUsbEnumImpl&) = delete;

    void UpdateList();
    OsUsbFind* GetFirst(const char* a_szCaller, const char* a_szFile, int a_iLine);
    OsUsbFind* GetNext();

private:
    void ReadLsusb();
    void ReadDeviceTree();
    void AddDevice(const char* a_szProductPath);
    void Add(const OsUsbFind& a_osusbfind);

    COsLnk* m_poslnk;
    OsUsbFind* m_posusbfindCursor;
};
