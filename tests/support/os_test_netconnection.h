// A scanner connection opened to the simulated network scanner the way the device layer opens one it found:
// the found record, the pipe table of a model with lock pipes, and the lock.
#pragma once

#include <memory>

#include "os_cosusb.h"
#include "os_test_netscanner.h"

namespace vtxtest {

struct NetConnection
{
    NetConnection() = default;
    NetConnection(NetConnection&& other) noexcept = default;
    // The record outlives the connection, whose close still uses it.
    NetConnection& operator=(NetConnection&& other) noexcept
    {
        usb.reset();
        record = std::move(other.record);
        usb = std::move(other.usb);
        return *this;
    }
    ~NetConnection() { usb.reset(); }

    std::unique_ptr<OsUsbInfo> record;
    std::unique_ptr<COsUsb> usb;
};

// The found-scanner record of a running simulated scanner.
OsUsbInfo NetScannerRecord(const NetScanner& scanner);

// Creates, initialises and opens (with the lock when asked) a connection to the scanner; null on any failure,
// with the failing status in status when given. Callbacks are registered before the open when given.
NetConnection OpenNetConnection(const NetScanner& scanner, bool lock = true, EOSSTS* status = nullptr,
                                OsUsbCallbackFunction onConnection = nullptr, OsUsbCallbackFunction onInterrupt = nullptr,
                                void* argument = nullptr);

} // namespace vtxtest
