// The bus walk of a probe over the libusb back end, for the tests and benchmarks that run on the USB rig.
#pragma once

#include <cstdint>

#include "discovery/os_libusb.h"
#include "os_build.h"
#include "os_cosusb.h"

namespace vtxtest {

// Makes the device with the maker's vendor id and the product id the connection's current one, as a probe does;
// false when the bus has none.
inline bool SelectUsbDevice(COsUsb& usb, CLibusb& libusb, uint16_t pid)
{
    libusb.LibusbGetDeviceList(true);
    libusb_device* found = nullptr;
    for (libusb_device* device = libusb.GetDeviceFirst(); device != nullptr; device = libusb.GetDeviceNext()) {
        libusb_device_descriptor descriptor{};
        if (libusb.LibusbGetDeviceDescriptor(&descriptor) == 0 && descriptor.idVendor == OS_BUILD_USB_VENDOR_ID &&
            descriptor.idProduct == pid)
            found = device;
    }
    libusb.GetDeviceDone();
    if (found == nullptr)
        return false;
    usb.SetLibusbDevice(found);
    return true;
}

} // namespace vtxtest
