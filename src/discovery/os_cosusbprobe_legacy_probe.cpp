// The bus probe's search: the simulated selection, or a walk of the bus and the common ending.
#include "discovery/os_cosusbprobe_bus.h"
#include "discovery/os_cosusbprobe_legacy.h"
#include "discovery/os_libusb.h"
#include "runtime/os_base_log.h"

EOSSTS COsUsbProbeLegacy::Probe()
{
    if (IsSimulation())
        return ProbeSimulation(false);
    // Every entry comes from this walk: none of an earlier probe may stand for a device unplugged since.
    ClearOnline();
    OsUsbProbeBusResult result{};
    const OsUsbProbeBusRules rules{true, false, false, false};
    if (const EOSSTS status = OsUsbProbeWalkBus(*this, rules, result); status != OS_STS_SUCCESS)
        return status;
    OrderGroups();
    if (SelectModels() != OS_STS_SUCCESS) {
        if (result.blOutOfRange)
            OS_LOG_ERROR("usbpnp>>> probe failed because the serial number is out of range...<%s>",
                         result.szLastSerialNumber);
        OS_LOG_DEBUG("usbpnp>>> probe exit...");
        return OS_STS_ENDOFLIST;
    }
    // The walk made no device current; the open takes the selected scanner's, not the last one accepted.
    if (CLibusb* const libusb = Libusb())
        libusb->SetLibusbDevice(static_cast<libusb_device*>(Selected().pvLibusbDevice));
    return OS_STS_SUCCESS;
}
