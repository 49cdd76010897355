// What the USB tests share: they run only in the rig's virtual machine (scripts/usbvm/run, the CTest entry "usb"),
// where each test process gets a udev daemon of its own inside its sandbox, so that udevadm and libusb's hot-plug
// see the simulated scanners come and go.
#pragma once

#include <string>

namespace vtxtest {

// Waits until udev has handled every event so far (udevadm settle).
bool UdevSettle(int seconds = 30);

} // namespace vtxtest
