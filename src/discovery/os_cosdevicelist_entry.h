// The one pnplist entry that a connection or the monitor registers on its own, outside any device list.
#pragma once

#include <cstddef>

struct OsUsbFind;

// Clears the buffer and writes one pnplist entry, of the record when one is given. Always true.
bool BuildPnpListEntry(char* a_szBuffer, size_t a_sizetBuffer, const OsUsbFind* a_posusbfind, const char* a_szModel,
                       const char* a_szFriendlyName, const char* a_szDeviceType, const char* a_szDeviceFileName,
                       const char* a_szSerialNumber, const char* a_szResourceModel, const char* a_szResourceDeviceType,
                       const char* a_szResourceDeviceFileName);
