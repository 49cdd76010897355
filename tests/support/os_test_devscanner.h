// A connection prepared for the simulated network scanner, as the device layer holds it once the scanner was found:
// the transport record and the open settings, ready for OpenAndLock.
#pragma once

#include <memory>

#include "os_cosusb.h"
#include "os_test_netscanner.h"

namespace vtxtest {

struct DevScannerSetup
{
    std::unique_ptr<OsUsbInfo> info;
    OsUsbOpen open{};
};

// Starts the scanner with image pipes, initialises the connection and hands it the scanner's record; false when
// a step fails. The record must outlive the connection's use of it.
bool PrepareNetScanner(NetScanner& scanner, COsUsb& usb, DevScannerSetup& setup, NetScannerOptions options = {});

} // namespace vtxtest
