// The connection to one scanner. For now only the device-configuration lookup is declared here.
#pragma once

#include "os_types.h"

class COsResource;

class OS_EXPORT COsUsb
{
public:
    // A new copy of a device library's "DEVICECONFIG" resource followed by a zero byte, allocated through the
    // memory tracker and freed by the caller with COsMem::Free; an empty text on every failure, null only when
    // the memory tracker does not exist. A null or empty path means the current model's device library. With
    // keep given, the opened resource is handed over instead of being closed; the caller deletes it.
    static char* DeviceConfig(const char* libraryPath, bool whql, COsResource** keep = nullptr);
};
