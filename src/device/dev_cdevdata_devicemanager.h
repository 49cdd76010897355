// The two plain exports of a model's device-manager library, as the device layer calls them.
#pragma once

#include <cstdint>

// What DeviceManagerProcess is asked to turn into an event.
enum EDEVMGRPROCESSTYPE : uint32_t
{
    DEVMGR_PROCESSTYPE_UNDEFINED = 0,
    DEVMGR_PROCESSTYPE_CONNECTIONCHANGE = 2, // one data byte: 1 online, 0 offline
    DEVMGR_PROCESSTYPE_DEVICEEVENT = 4,      // the bytes read from the interrupt pipe
};

// The event codes DeviceManagerProcess gives back; others raise nothing.
enum EDEVMGREVENT : uint32_t
{
    DEVMGR_EVENT_NONE = 0,
    DEVMGR_EVENT_BUTTONPRESS = 1,
    DEVMGR_EVENT_CONNECTIONCHANGEUPDATE = 2,
    DEVMGR_EVENT_IGNORE = 4,
    DEVMGR_EVENT_DEVICECHANGE = 5,
    DEVMGR_EVENT_CONNECTIONCHANGE = 6,
};

// One XML task in; the library's own reply text out, valid until its next call on the same thread.
using DevDeviceManagerEntry = const char* (*)(const char* a_szTask);

// Raw connection or interrupt data in; an event code and its text (256 bytes) out; 0 on success.
using DevDeviceManagerProcess = int (*)(EDEVMGRPROCESSTYPE a_edevmgrprocesstype, const unsigned char* a_pu8Data,
                                        unsigned long a_ulData, unsigned int* a_puEvent, char* a_szText,
                                        unsigned int a_uText, unsigned int* a_puTextLength);

inline constexpr const char* kDevDeviceManagerEntryName = "DeviceManagerEntry";
inline constexpr const char* kDevDeviceManagerProcessName = "DeviceManagerProcess";
inline constexpr unsigned int kDevDeviceManagerEventText = 256;
