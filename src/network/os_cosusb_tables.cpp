// The name and pipe tables of the connection's codes.
#include "network/os_cosusb_tables.h"

#include <iterator>

#include "runtime/os_base_log.h"

// Turns integer codes for ioctls and wires into log names, command prefixes and pipes by using the
// code as an array index, so row order is itself data and must follow the enumerations. The name
// and prefix functions pass through InRange first and fall back to a fixed text, while
// OsUsbPipeOfIoctl checks its own bounds before it reads s_aosusblookupusbpipe. The remaining
// functions classify a code by comparing it with enumerators and touch no table. The tables are
// constant, and no state is kept between calls.
const char* const s_aosusblookuppipe[OS_USBPIPE_LAST + 1] = {
    "OS_USBPIPE_UNDEFINED",        "OS_USBPIPE_BULKIN",    "OS_USBPIPE_BULKOUT",   "OS_USBPIPE_CONTROL",
    "OS_USBPIPE_IMAGEFRONT",       "OS_USBPIPE_IMAGEREAR", "OS_USBPIPE_INTERRUPT", "OS_USBPIPE_BULKINTERRUPT",
    "OS_USBPIPE_LOCKIN",           "OS_USBPIPE_LOCKOUT",   "OS_USBPIPE_MGRIN",     "OS_USBPIPE_MGROUT",
    "OS_USBPIPE_BULKOUTINTERRUPT", "OS_USBPIPE_LAST",
};

// Numbers without a word of their own still need their row: dropping "OS_USBWIRE_3" would move
// "OS_USBWIRE_WIFI" from index 4 to 3 and misname the wires after it.
const char* const s_aosusblookupwire[OS_USBWIRE_LAST + 1] = {
    "OS_USBWIRE_UNDEFINED", "OS_USBWIRE_USB",      "OS_USBWIRE_ETHER", "OS_USBWIRE_3",    "OS_USBWIRE_WIFI",
    "OS_USBWIRE_5",         "OS_USBWIRE_6",        "OS_USBWIRE_7",     "OS_USBPIPE_1394", "OS_USBPIPE_9",
    "OS_USBPIPE_10",        "OS_USBPIPE_11",       "OS_USBPIPE_12",    "OS_USBPIPE_13",   "OS_USBPIPE_14",
    "OS_USBPIPE_15",        "OS_USBPIPE_STATICIP", "OS_USBPIPE_LAST",
};

// Runs parallel to s_aosusblookupwire, so a new wire needs a row at the same index in both: 4 is
// "wifi" here and "OS_USBWIRE_WIFI" there.
const char* const s_aosusblookupwireFriendly[OS_USBWIRE_LAST + 1] = {
    "undefined", "usb", "ether", "3",  "wifi", "5",  "6",  "7",        "1394",
    "9",         "10",  "11",    "12", "13",   "14", "15", "staticip", "last",
};

// Maps an ioctl code to a pipe number, which is also an index into s_aosusblookuppipe. Related
// operations repeat the pipe of their transfer: code 8, canceliobulkout, holds 2 just as code 2,
// bulkout, does. The closing OS_USBPIPE_LAST row is an end marker that the upper bound in
// OsUsbPipeOfIoctl keeps out of its results.
const int32_t s_aosusblookupusbpipe[OS_USBIOCTL_LAST + 1] = {
    0, // undefined
    1,
    2,
    3,
    4,
    5,
    6, // transfers
    1,
    2,
    3,
    4,
    5,
    6, // cancels
    1,
    2,
    3,
    4,
    5,
    6, // time-outs
    3, // resetall
    3,
    3, // scsi
    1,
    2,
    3,
    4,
    5,
    6, // retries
    1,
    2,
    3,
    4,
    5,
    6, // chunk sizes
    3, // scanbegin
    3,
    3,
    3,
    3, // 35 to 38
    3, // deviceinfo
    1, // setminimumdataxfer
    1,
    4,
    5, // variable reads
    8,
    9,
    10,
    11, // lock and manager transfers
    8,
    9,
    10,
    11, // their cancels
    12,
    12, // bulk-out-interrupt and its cancel
    OS_USBPIPE_LAST,
};

// Flags carry their value beside the name, so a lookup compares u32Value instead of indexing. The
// bound of 11 is repeated in the extern declaration, so a new row means changing both.
const OsUsbPipeFlagName s_aosusblookuppipeflags[11] = {
    {"OS_USBPIPEFLAGS_UNDEFINED", OS_USBPIPEFLAGS_UNDEFINED},
    {"OS_USBPIPEFLAGS_PAUSE", OS_USBPIPEFLAGS_PAUSE},
    {"OS_USBPIPEFLAGS_ALTERNATE", OS_USBPIPEFLAGS_ALTERNATE},
    {"OS_USBPIPEFLAGS_MONITORBUTTONEVENTS", OS_USBPIPEFLAGS_MONITORBUTTONEVENTS},
    {"OS_USBPIPEFLAGS_NOTMONITORBUTTONEVENTS", OS_USBPIPEFLAGS_NOTMONITORBUTTONEVENTS},
    {"OS_USBPIPEFLAGS_BULKINTERRUPT", OS_USBPIPEFLAGS_BULKINTERRUPT},
    {"OS_USBPIPEFLAGS_REMOVEFROMWINDOWS", OS_USBPIPEFLAGS_REMOVEFROMWINDOWS},
    {"OS_USBPIPEFLAGS_REMOVEFROMNET", OS_USBPIPEFLAGS_REMOVEFROMNET},
    {"OS_USBPIPEFLAGS_OPENUSBRESET", OS_USBPIPEFLAGS_OPENUSBRESET},
    {"OS_USBPIPEFLAGS_WINDOWSSKIPRESET", OS_USBPIPEFLAGS_WINDOWSSKIPRESET},
    {"OS_USBPIPEFLAGS_LAST", OS_USBPIPEFLAGS_LAST},
};

namespace {

// Both members point to string literals, which live as long as the program, so callers must not
// free what the lookups return.
struct IoctlName
{
    const char* szName;
    const char* szPrefix;
};

constexpr IoctlName kIoctlNames[OS_USBIOCTL_LAST] = {
    {"undefined", "USB???:"},
    {"bulkin", "USBBIN:"},
    {"bulkout", "USBBOU:"},
    {"control", "USBCTL:"},
    {"imagefront", "USBIMF:"},
    {"imagerear", "USBIMR:"},
    {"interrupt", "USBINT:"},
    {"canceliobulkin", "USBCIN:"},
    {"canceliobulkout", "USBCOU:"},
    {"canceliocontrol", "USBCCT:"},
    {"cancelioimagefront", "USBCIF:"},
    {"cancelioimagerear", "USBCIR:"},
    {"canceliointerrupt", "USBCIT:"},
    {"timeoutbulkin", "USBTCI:"},
    {"timeoutbulkout", "USBTCO:"},
    {"timeoutcontrol", "USBTCC:"},
    {"timeoutimagefront", "USBTCF:"},
    {"timeoutimagerear", "USBTCR:"},
    {"timeoutinterrupt", "USBTCT:"},
    {"resetall", "USBRST:"},
    {"scsiin", "SCSIIN:"},
    {"scsiout", "SCSIOU:"},
    {"retrybulkin", "USBRTI:"},
    {"retrybulkout", "USBRTO:"},
    {"retrycontrol", "USBRTC:"},
    {"retryimagefront", "USBRTF:"},
    {"retryimagerear", "USBRTR:"},
    {"retryinterrupt", "USBRTT:"},
    {"getchunksizebulkin", "USBCZI:"},
    {"getchunksizebulkout", "USBCZO:"},
    {"getchunksizecontrol", "USBCZC:"},
    {"getchunksizeimagefront", "USBCZF:"},
    {"getchunksizeimagerear", "USBCZR:"},
    {"getchunksizeinterrupt", "USBCZT:"},
    {"scanbegin", "USBSBN:"},
    {"???", "USB???:"},
    {"???", "USB???:"},
    {"???", "USB???:"},
    {"???", "USB???:"},
    {"deviceinfo", "USBNFO:"},
    {"setminimumdataxfer", "USBMDX:"},
    {"bulkinvariable", "USBXIN:"},
    {"imagefrontvariable", "USBXMF:"},
    {"imagerearvariable", "USBXMR:"},
    {"lockin", "USBLKI:"},
    {"lockout", "USBLKO:"},
    {"mgrin", "USBMGI:"},
    {"mgrout", "USBMGO:"},
    {"canceliolockin", "USBCLI:"},
    {"canceliolockout", "USBCLO:"},
    {"canceliomgrin", "USBCMI:"},
    {"canceliomgrout", "USBCMO:"},
    {"bulkoutinterrupt", "USBBKI:"},
    {"canceliobulkoutinterrupt", "USBCKI:"},
};

bool InRange(int32_t value, size_t count)
{
    // The sign is tested first, so the cast only sees values that size_t can hold. The upper
    // comparison is strict: with 18 rows, 17 passes and 18 does not.
    return value >= 0 && size_t(value) < count;
}

} // namespace

const char* OsUsbIoctlName(int32_t code)
{
    return InRange(code, std::size(kIoctlNames)) ? kIoctlNames[code].szName : "???";
}

const char* OsUsbIoctlPrefix(int32_t code)
{
    // The fallback has the same seven-character shape, colon included, as the prefixes in the
    // table.
    return InRange(code, std::size(kIoctlNames)) ? kIoctlNames[code].szPrefix : "USB???:";
}

const char* OsUsbWireName(int32_t wire)
{
    return InRange(wire, std::size(s_aosusblookupwire)) ? s_aosusblookupwire[wire] : "???";
}

const char* OsUsbWireFriendlyName(int32_t wire)
{
    return InRange(wire, std::size(s_aosusblookupwireFriendly)) ? s_aosusblookupwireFriendly[wire] : "???";
}

// False does not imply a USB-like wire: OS_USBWIRE_UNDEFINED fails both this test and
// OsUsbWireIsUsbLike.
bool OsUsbWireIsNetwork(int32_t wire)
{
    return wire == OS_USBWIRE_ETHER || wire == OS_USBWIRE_WIFI || wire == OS_USBWIRE_STATICIP;
}

bool OsUsbWireIsUsbLike(int32_t wire)
{
    return wire == OS_USBWIRE_USB || wire == OS_USBWIRE_1394;
}

EOSUSBPIPE OsUsbPipeOfIoctl(int32_t code, bool lockPipes)
{
    // Must precede the table read, since the code is used as an index without any further check.
    if (code < OS_USBIOCTL_BULKIN || code > OS_USBIOCTL_CANCELIOBULKOUTINTERRUPT)
        return OS_USBPIPE_UNDEFINED;
    const auto pipe = static_cast<EOSUSBPIPE>(s_aosusblookupusbpipe[code]);
    // Applies to each code whose row holds the interrupt pipe, not just the transfer: cancel 12,
    // time-out 18, retry 27 and chunk size 33 move to the bulk-interrupt pipe together with code
    // 6.
    if (lockPipes && pipe == OS_USBPIPE_INTERRUPT) {
        OS_LOG_DEBUG("usb>>> switching from interrupt to bulkinterrupt...");
        return OS_USBPIPE_BULKINTERRUPT;
    }
    return pipe;
}

// Only the transfers themselves count: cancelling or retrying a bulkout gives false, and so do
// control and scsiout.
bool OsUsbIoctlIsWrite(int32_t code)
{
    return code == OS_USBIOCTL_BULKOUT || code == OS_USBIOCTL_BULKOUTINTERRUPT || code == OS_USBIOCTL_LOCKOUT ||
           code == OS_USBIOCTL_MGROUT;
}

bool OsUsbIoctlIsRead(int32_t code)
{
    switch (code) {
    case OS_USBIOCTL_BULKIN:
    case OS_USBIOCTL_BULKINVARIABLE:
    case OS_USBIOCTL_IMAGEFRONT:
    case OS_USBIOCTL_IMAGEFRONTVARIABLE:
    case OS_USBIOCTL_IMAGEREAR:
    case OS_USBIOCTL_IMAGEREARVARIABLE:
    case OS_USBIOCTL_LOCKIN:
    case OS_USBIOCTL_MGRIN:
        return true;
    // Codes such as interrupt, control and scsiin end here and are not writes either, so "not a
    // read" must not be taken to mean a write.
    default:
        return false;
    }
}
