// A simulated USB scanner: a FunctionFS gadget on a dummy host controller, so that the real libusb, udevadm and
// lsusb of the rig's virtual machine see a scanner that can be plugged, unplugged and replugged. It runs in the
// process that owns the object, on its own threads, and shares no code with the library.
//
// The device: one configuration (1), one vendor-specific interface (0, alternate 0) with three pairs of bulk
// endpoints as the built-in device configuration lays out the pipes:
//   0x81 lock in, 0x01 lock out     the resource lock exchange (os_test_lockdesk.h)
//   0x82 bulk in, 0x02 bulk out     data: what Send queues goes out; with echo, what comes in goes back out
//   0x86 bulk interrupt, 0x07 bulk-out interrupt (the configuration's endpoint 3: the dummy controller has no bulk
//                                   pair 3, so a test of these pipes gives its open settings 6 and 7)
//   0x8b, 0x0c                      unused
// and control requests on endpoint 0 that are not standard ones: an IN request gets the control reply, truncated
// to its length; an OUT request is read and recorded.
//
// Use (only inside the rig, see Available):
//   vtxtest::UsbScanner scanner;
//   ASSERT_TRUE(scanner.Start({.pid = 0x0001, .serial = "S100"}));   // plugged in and enumerated
//   scanner.Send(vtxtest::kUsbBulkIn, bytes);
//   scanner.WaitReceived(vtxtest::kUsbBulkOut, 100);
//   scanner.Unplug(); scanner.Plug();
// A second unit is a second object on the second controller (udc "dummy_udc.1"); another device is one started
// with other ids. Stop (or the destructor) unplugs it and removes the gadget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os_build.h"
#include "os_test_lockdesk.h"

namespace vtxtest {

// Pipes of the simulated scanner, numbered as the library numbers its pipe kinds.
enum UsbPipe : int
{
    kUsbBulkIn = 1,
    kUsbBulkOut = 2,
    kUsbBulkInterrupt = 7,
    kUsbLockIn = 8,
    kUsbLockOut = 9,
    kUsbBulkOutInterrupt = 12,
};

struct UsbScannerOptions
{
    std::string udc = "dummy_udc.0"; // dummy_udc.0 and dummy_udc.1 exist in the rig
    uint16_t vid = OS_BUILD_USB_VENDOR_ID;
    uint16_t pid = 0x0001;
    std::string serial = "US000001";
    std::string manufacturer = OS_BUILD_BRAND_COMPANYNAME;
    std::string product = "Vantrel Alpha";
    uint16_t bcdDevice = 0x0100;
    bool echo = false;         // what arrives on bulk out is sent back on bulk in
    bool answerLock = true;    // answer the lock exchange; when false, lock out is recorded like a data pipe
    LockDeskOptions lock = {}; // its vid and pid follow the device's when left 0
};

struct UsbControlRequest
{
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data; // what an OUT request carried
};

class UsbScanner
{
public:
    UsbScanner();
    ~UsbScanner();
    UsbScanner(const UsbScanner&) = delete;
    UsbScanner& operator=(const UsbScanner&) = delete;

    // True where a gadget can be made: configfs, FunctionFS and the dummy controller (the rig's guest).
    static bool Available();

    // Creates the gadget, plugs it in and waits until the host has enumerated it.
    bool Start(const UsbScannerOptions& options = {});
    void Stop();
    const UsbScannerOptions& Options() const;

    // Unplug waits until the host has dropped the device, Plug until it has enumerated it again. An unplug drops
    // the data queued to go out and the scanner forgets its lock, as a power cycle would.
    bool Unplug();
    bool Plug();
    bool Plugged() const;
    // The host's view of the plugged device: bus number, device address, sysfs folder ("/sys/bus/usb/devices/3-1").
    int BusNumber() const;
    int Address() const;
    std::string SysfsPath() const;

    // Queues bytes on an in pipe (bulk in, bulk interrupt, lock in); they go out once the host reads.
    void Send(int pipe, std::vector<uint8_t> bytes);
    // In data goes out in writes of at most this many bytes (0: each Send whole); a write shorter than a
    // multiple of the packet size ends the host's transfer there.
    void SetPiece(size_t bytes);
    // Bytes queued on an in pipe that the host has not taken yet.
    size_t Pending(int pipe) const;
    // Waits until the host has taken everything queued on an in pipe.
    bool WaitSent(int pipe, int ms = 10000) const;

    // Everything received on an out pipe since the start or ClearRecords, and waiting for an amount of it.
    std::vector<uint8_t> Received(int pipe) const;
    bool WaitReceived(int pipe, size_t bytes, int ms = 10000) const;
    // The out pipe takes so many more bytes (a multiple of 512), then no more until Resume: the host's writes
    // then time out.
    void AcceptOnly(int pipe, size_t bytes);
    void Resume(int pipe);
    void ClearRecords();

    // Endpoint 0.
    void SetControlReply(std::vector<uint8_t> reply);
    std::vector<UsbControlRequest> ControlRequests() const;
    bool WaitControlRequests(size_t count, int ms = 10000) const;

    // The lock exchange on lock out and lock in.
    void ScriptLock(const std::vector<std::string>& script); // see LockDesk::Script
    void ResetOnLockMessage(bool reset);                     // the next one unplugs the scanner instead
    bool LockHeld() const;
    uint32_t LockId() const;
    int LockRequests() const;
    int UnlockRequests() const;
    bool WaitLockRequests(int count, int ms = 10000) const;
    bool WaitUnlockRequests(int count, int ms = 10000) const;
    // The raw lock messages received, oldest first.
    std::vector<std::string> LockMessages() const;

    struct State;

private:
    std::unique_ptr<State> m_pstate;
};

} // namespace vtxtest
