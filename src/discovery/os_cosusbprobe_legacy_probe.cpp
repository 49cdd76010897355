// The bus probe's search: the simulated selection, or a walk of the bus and the common ending.
#include "discovery/os_cosusbprobe_bus.h"
#include "discovery/os_cosusbprobe_legacy.h"
#include "discovery/os_libusb.h"
#include "discovery/os_cosusbprobe_static.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

#include <cstring>

namespace {
// The driver of an ADF model opens the ADF scanner, also where its accessory flatbed, registered among the scanners,
// comes first on the bus. Only a model configuration that names no ADF (a flatbed model's) leaves the bus order.
bool IsAdfModel()
{
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    const bool adf =
        config == nullptr || config[0] == '\0' || std::strstr(config, "<devicetype>adf</devicetype>") != nullptr;
    OS_MEM_FREE(config);
    return adf;
}
} // namespace

EOSSTS COsUsbProbeLegacy::SelectAdfOfAdfModel()
{
    if (!IsAdfModel())
        return OS_STS_ENDOFLIST;
    for (uint32_t i = 0; i < OnlineCount(); ++i) {
        const OsUsbFind& entry = OnlineEntry(i).osusbfind;
        if (osprobe::IsGroup(entry, osprobe::kGroupModels) && std::strncmp(entry.szDeviceType, "adf", 3) == 0) {
            Selected() = OnlineEntry(i);
            return OS_STS_SUCCESS;
        }
    }
    return OS_STS_ENDOFLIST;
}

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
    if (SelectAdfOfAdfModel() != OS_STS_SUCCESS && SelectModels() != OS_STS_SUCCESS) {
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
