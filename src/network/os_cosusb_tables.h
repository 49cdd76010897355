// The name and pipe tables of the public connection codes, shared by the connection, the USB open settings and the
// log lines of discovery and the monitors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosusb_codes.h"

struct OsUsbPipeFlagName
{
    const char* szName;
    uint32_t u32Value;
};

extern const char* const s_aosusblookuppipe[OS_USBPIPE_LAST + 1];
extern const char* const s_aosusblookupwire[OS_USBWIRE_LAST + 1];
extern const char* const s_aosusblookupwireFriendly[OS_USBWIRE_LAST + 1];
extern const int32_t s_aosusblookupusbpipe[OS_USBIOCTL_LAST + 1];
extern const OsUsbPipeFlagName s_aosusblookuppipeflags[11];

// Log name ("bulkin") and command prefix ("USBBIN:") of a code; "???" and "USB???:" out of range.
const char* OsUsbIoctlName(int32_t code);
const char* OsUsbIoctlPrefix(int32_t code);
// Name of a wire for log lines; "???" out of range.
const char* OsUsbWireName(int32_t wire);
const char* OsUsbWireFriendlyName(int32_t wire);
bool OsUsbWireIsNetwork(int32_t wire);
bool OsUsbWireIsUsbLike(int32_t wire);
// The pipe of a code in 1 to 53, OS_USBPIPE_UNDEFINED otherwise; with lock pipes the interrupt pipe becomes the
// bulk-interrupt one.
EOSUSBPIPE OsUsbPipeOfIoctl(int32_t code, bool lockPipes);
// The codes that move data to the scanner and from it (the fixed and variable reads of every pipe).
bool OsUsbIoctlIsWrite(int32_t code);
bool OsUsbIoctlIsRead(int32_t code);
