// Opening a connection to the simulated network scanner.
#include "os_test_netconnection.h"

#include <cstdio>
#include <iterator>

#include "transport/os_cosusb_impl.h"

namespace vtxtest {

OsUsbInfo NetScannerRecord(const NetScanner& scanner)
{
    const NetScannerOptions& options = scanner.Options();
    OsUsbInfo info{};
    OsUsbFind& found = info.osusbfind;
    found.eosusbwire = OS_USBWIRE_ETHER;
    found.lVid = int32_t(options.vid);
    found.lPid = int32_t(options.pid);
    std::snprintf(found.szGroup, sizeof found.szGroup, "models");
    std::snprintf(found.szSerialNumber, sizeof found.szSerialNumber, "%s", options.serial.c_str());
    std::snprintf(found.szAddress, sizeof found.szAddress, "%s", options.address.c_str());
    std::snprintf(found.szIpv4, sizeof found.szIpv4, "%s", options.address.c_str());
    std::snprintf(found.szLockPortIn, sizeof found.szLockPortIn, "%d", scanner.Port(kNetLockIn));
    std::snprintf(found.szLockPortOut, sizeof found.szLockPortOut, "%d", scanner.Port(kNetLockOut));
    std::snprintf(found.szEventPortIn, sizeof found.szEventPortIn, "%d", scanner.Port(kNetInterrupt));
    found.eossockettls = options.tls ? OS_SOCKETTLS_ON : OS_SOCKETTLS_OFF;
    return info;
}

NetConnection OpenNetConnection(const NetScanner& scanner, bool lock, EOSSTS* status,
                                OsUsbCallbackFunction onConnection, OsUsbCallbackFunction onInterrupt, void* argument)
{
    EOSSTS ignored = OS_STS_SUCCESS;
    EOSSTS& result = status != nullptr ? *status : ignored;
    NetConnection connection;
    connection.usb = std::make_unique<COsUsb>();
    result = OS_STS_FAIL;
    if (connection.usb->GetImpl() == nullptr ||
        (result = connection.usb->Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr)) != OS_STS_SUCCESS)
        return {};
    connection.record = std::make_unique<OsUsbInfo>(NetScannerRecord(scanner));
    // A driver connection takes its record from the probe; here it is handed in as found.
    connection.usb->GetImpl()->State()->posusbinfo = connection.record.get();
    OsUsbOpen open{};
    open.pvHandle = connection.record.get();
    open.u8MonitorButtons = 1;
    open.u32RetryTimeout = 5000;
    const int32_t kinds[] = {OS_USBPIPE_BULKIN,    OS_USBPIPE_BULKOUT,    OS_USBPIPE_CONTROL, OS_USBPIPE_INTERRUPT,
                             OS_USBPIPE_IMAGEFRONT, OS_USBPIPE_IMAGEREAR, OS_USBPIPE_LOCKIN,  OS_USBPIPE_LOCKOUT};
    for (size_t at = 0; at < std::size(kinds); ++at) {
        open.aosusbopenpipe[at].eosusbpipe = kinds[at];
        open.aosusbopenpipe[at].u8Endpoint = uint8_t(at + 1);
        if (kinds[at] == OS_USBPIPE_INTERRUPT)
            open.aosusbopenpipe[at].u32Flags = OS_USBPIPEFLAGS_MONITORBUTTONEVENTS;
    }
    if (onConnection != nullptr)
        connection.usb->RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, onConnection, argument);
    if (onInterrupt != nullptr)
        connection.usb->RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, onInterrupt, argument);
    result = connection.usb->OpenAndLock(&open, lock);
    if (result != OS_STS_SUCCESS)
        return {};
    return connection;
}

} // namespace vtxtest
