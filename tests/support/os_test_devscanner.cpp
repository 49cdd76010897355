// A connection prepared for the simulated network scanner.
#include "os_test_devscanner.h"

#include <cstdio>
#include <iterator>

#include "os_test_netconnection.h"
#include "transport/os_cosusb_impl.h"

namespace vtxtest {

bool PrepareNetScanner(NetScanner& scanner, COsUsb& usb, DevScannerSetup& setup, NetScannerOptions options)
{
    options.inquiry = {"bulkin", "bulkout", "control", "interrupt", "imagefront", "imagerear"};
    if (!scanner.Start(options) || usb.GetImpl() == nullptr ||
        usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr) != OS_STS_SUCCESS)
        return false;
    // A driver connection takes its record from the probe; here the found scanner is handed in directly.
    setup.info = std::make_unique<OsUsbInfo>(NetScannerRecord(scanner));
    OsUsbFind& found = setup.info->osusbfind;
    found.eosusbconnection = OS_USBCONNECTION_CONNECTED;
    std::snprintf(found.szModelName, sizeof found.szModelName, "%s", "Vantrel Beta");
    usb.GetImpl()->State()->posusbinfo = setup.info.get();

    OsUsbOpen& open = setup.open;
    open = OsUsbOpen{};
    open.pvHandle = setup.info.get();
    open.u32RetryTimeout = 5000;
    open.osusbfind = found;
    const int32_t kinds[] = {OS_USBPIPE_BULKIN,     OS_USBPIPE_BULKOUT,   OS_USBPIPE_CONTROL, OS_USBPIPE_INTERRUPT,
                             OS_USBPIPE_IMAGEFRONT, OS_USBPIPE_IMAGEREAR, OS_USBPIPE_LOCKIN,  OS_USBPIPE_LOCKOUT};
    for (size_t at = 0; at < std::size(kinds); ++at) {
        open.aosusbopenpipe[at].eosusbpipe = kinds[at];
        open.aosusbopenpipe[at].u8Endpoint = uint8_t(at + 1);
    }
    return true;
}

} // namespace vtxtest
