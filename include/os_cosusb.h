// The connection to one scanner. Declared so far: the device-configuration lookup, the
// scanner service's detection and start, and the network-name record.
#pragma once

#include "os_cosusb_codes.h"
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

    // The scanner service. Availability: 0 scanners are found directly, 1 its lists are used but it does not
    // run (or is forced), 2 it runs. Worked out once a process; only the running test is repeated.
    static int32_t IsQeScannerServiceAvailable(bool unused, bool* netButtonSupport = nullptr);
    static bool IsQeScannerServiceRunning(uint64_t* processId = nullptr);
    // Returns only after the wait when it had to start the service; below 1 the configured time-out.
    static void StartQescannerserviceDesktop(int32_t waitMs, bool writeProgramInfo);
    // what: 2 an uninstaller, else 1 the scanner-connection tool.
    static bool IsInstallerRunning(uint32_t what, uint64_t* processId = nullptr);
    static const char* GetPcidFilePath();
    // 1 some scanner lock file is held by another process, 0 none is, -1 no device folder.
    static int32_t IsBusy(const char* folder);

    // The Wi-Fi network-name record; false for bad arguments.
    static bool SsidNameClear(OsUsbSsidName* record);
    static bool SsidNameCopy(OsUsbSsidName* target, const OsUsbSsidName* source);
    static bool SsidNameSetFromOctet(OsUsbSsidName* record, const uint8_t* octets, uint32_t count);
    static bool SsidNameSetFromName(OsUsbSsidName* record, const char* name);
    static bool SsidNameSetFromHex(OsUsbSsidName* record, const char* hex);
};

// Whether a test tool stands in for the scanner service (VTX_LEXTSTASQESCANNERSERVICE, read once).
OS_EXPORT bool IsLexTstAsQeScannerService();
