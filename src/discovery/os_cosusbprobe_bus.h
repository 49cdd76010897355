// What the USB back ends bring to the probes: the bus probe strategy itself, and the walk of the bus that it shares
// with the service-list probe.
#pragma once

#include <cstddef>

#include "discovery/os_cosusbprobe_strategy.h"

// How a walk compares the devices on the bus with the registered entries.
struct OsUsbProbeBusRules
{
    // Devices of another vendor than the configured one are passed over.
    bool blVendorCheck;
    // Devices are compared only with registered entries, each while its vendor id is set; without this, a walk
    // with no registered entry accepts every device of the configured vendor.
    bool blFilterRequired;
    // With libusb every matched device is opened, read and closed again before the serial-range rule.
    bool blOpenMatched;
    // An accepted entry keeps the serial number read from the device instead of "0000000000000000".
    bool blDeviceSerialNumber;
};

struct OsUsbProbeBusResult
{
    bool blOutOfRange;
    char szLastSerialNumber[256];
};

// Appends every accepted device after the entries already in the online table, its device (the openusb device id
// or the libusb device) stored in the entry's transport part; nothing is handed to the connection, which the
// caller does for the device it selects. 0, or 1 when the bus could not be listed.
EOSSTS OsUsbProbeWalkBus(COsUsbProbeStrategy& a_strategy, const OsUsbProbeBusRules& a_rules,
                         OsUsbProbeBusResult& a_result) __attribute__((visibility("hidden")));

class COsUsbPnpList;

// The bus probe strategy (null when it cannot be made), for a driver that runs without the scanner service.
COsUsbProbeStrategy* OsUsbProbeLegacyCreate(COsUsb* a_posusb, COsUsbPnpList* a_posusbpnplist)
    __attribute__((visibility("hidden")));
