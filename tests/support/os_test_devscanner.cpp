// A connection prepared for the simulated network scanner.
#include "os_test_devscanner.h"

#include <cstdio>
#include <iterator>

#include "transport/os_cosusb_impl.h"

namespace vtxtest {

bool PrepareNetScanner(NetScanner& scanner, COsUsb& usb, DevScannerSetup& setup, NetScannerOptions options)
{
    options.inquiry = {"bulkin", "bulkout", "control", "interrupt", "imagefront", "imagerear"};
    if (!scanner.Start(options) || usb.GetImpl() == nullptr ||
        usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr) != OS_STS_SUCCESS)
        return false;
    // A driver connection takes its record from the probe; here the found scanner is handed in directly.
    setup.info = std::make_unique<OsUsbInfo>();
    OsUsbFind& found = setup.info->osusbfind;
    found.eosusbwire = OS_USBWIRE_ETHER;
    found.eosusbconnection = OS_USBCONNECTION_CONNECTED;
    found.lVid = int32_t(options.vid);
    found.lPid = int32_t(options.pid);
    std::snprintf(found.szModelName, sizeof found.szModelName, "%s", "Vantrel Beta");
    std::snprintf(found.szSerialNumber, sizeof found.szSerialNumber, "%s", options.serial.c_str());
    std::snprintf(found.szAddress, sizeof found.szAddress, "%s", options.address.c_str());
    std::snprintf(found.szIpv4, sizeof found.szIpv4, "%s", options.address.c_str());
    std::snprintf(found.szLockPortIn, sizeof found.szLockPortIn, "%d", scanner.Port(kNetLockIn));
    std::snprintf(found.szLockPortOut, sizeof found.szLockPortOut, "%d", scanner.Port(kNetLockOut));
    std::snprintf(found.szEventPortIn, sizeof found.szEventPortIn, "%d", scanner.Port(kNetInterrupt));
    found.eossockettls = options.tls ? OS_SOCKETTLS_ON : OS_SOCKETTLS_OFF;
    usb.GetImpl()->State()->posusbinfo = setup.info.get();

    OsUsbOpen& open = setup.open;
    open = OsUsbOpen{};
    open.pvHandle = setup.info.get();
    open.u32RetryTimeout = 5000;
    open.osusbfind = found;
    const int32_t kinds[] = {OS_USBPIPE_BULKIN,    OS_USBPIPE_BULKOUT,    OS_USBPIPE_CONTROL,
                             OS_USBPIPE_INTERRUPT, OS_USBPIPE_IMAGEFRONT, OS_USBPIPE_IMAGEREAR,
                             OS_USBPIPE_LOCKIN,    OS_USBPIPE_LOCKOUT};
    for (size_t at = 0; at < std::size(kinds); ++at) {
        open.aosusbopenpipe[at].eosusbpipe = kinds[at];
        open.aosusbopenpipe[at].u8Endpoint = uint8_t(at + 1);
    }
    return true;
}

} // namespace vtxtest
