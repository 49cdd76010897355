// The walk of the USB bus that the bus probe and the service-list probe share: every device of the active back end
// against the registered entries, by ids and, when an entry gives one, by serial-number range.
#include "discovery/os_cosusbprobe_bus.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_cosdevicelist.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_text.h"
#include "runtime/os_cosmem_block.h"

namespace {

// The device as the back end names it.
struct BusDevice
{
    uint64_t u64OpenusbDevId;
    libusb_device* plibusbDevice;
    int32_t lVid;
    int32_t lPid;
};

// The <vid> of the current model's device configuration; 0 without one.
int32_t ConfiguredVendor()
{
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    int32_t vendor = 0;
    if (config != nullptr) {
        const char* value = std::strstr(config, "<vid>");
        if (value != nullptr) {
            value += 5;
            if (value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
                value += 2;
            for (; OsHexDigit(static_cast<unsigned char>(*value)) >= 0; ++value)
                vendor = (vendor << 4) | OsHexDigit(static_cast<unsigned char>(*value));
        }
    }
    OS_MEM_FREE(config);
    return vendor & 0xffff;
}

class Walk
{
public:
    Walk(COsUsbProbeStrategy& a_strategy, const OsUsbProbeBusRules& a_rules, OsUsbProbeBusResult& a_result)
        : m_strategy(a_strategy), m_rules(a_rules), m_result(a_result)
    {
    }

    EOSSTS Openusb(COpenUsb& a_openusb, int32_t a_lVendor);
    EOSSTS Libusb(CLibusb& a_libusb, int32_t a_lVendor);

private:
    void Device(const BusDevice& a_device);
    // The device's strings into a scratch record; false when they could not be read.
    bool ReadInfo(const BusDevice& a_device, OsUsbInfo& a_osusbinfo);
    bool InRange(const OsUsbFind& a_entry, const char* a_szSerialNumber) const;
    void Accept(uint32_t a_u32Index, const BusDevice& a_device, const OsUsbInfo& a_osusbinfoRead, bool a_blRead);

    COsUsbProbeStrategy& m_strategy;
    const OsUsbProbeBusRules& m_rules;
    OsUsbProbeBusResult& m_result;
};

EOSSTS Walk::Openusb(COpenUsb& a_openusb, int32_t a_lVendor)
{
    openusb_devid_t* devids = nullptr;
    uint32_t count = 0;
    if (const int32_t result = a_openusb.OpenusbGetDevidsByBus(0, &devids, &count); result != 0) {
        OS_LOG_DEVICE("usbpnp>>> probe: Couldn't get device id list...%d", result);
        return OS_STS_FAIL;
    }
    if (m_rules.blFilterRequired)
        OS_LOG_DEBUG("usbpnp>>> u32NumDevices...%u", count);
    for (uint32_t i = 0; i < count && devids != nullptr; ++i) {
        usb_device_desc descriptor{};
        if (const int32_t result = a_openusb.OpenusbParseDeviceDesc(devids[i], nullptr, 0, &descriptor); result != 0) {
            OS_LOG_ERROR("usbpnp>>> probe: Unable to parse device descriptor %d: %s", int(devids[i]),
                         a_openusb.OpenusbStrerror(result));
            continue;
        }
        if (m_rules.blFilterRequired) {
            OS_LOG_DEBUG("usbpnp>>>    Max Packet Size 0...%d", descriptor.bMaxPacketSize0);
            OS_LOG_DEBUG("usbpnp>>>    Vendor Id...........0x%04x", descriptor.idVendor);
            OS_LOG_DEBUG("usbpnp>>>    Product Id..........0x%04x", descriptor.idProduct);
        }
        if (a_lVendor != 0 && a_lVendor != descriptor.idVendor)
            continue;
        Device({devids[i], nullptr, descriptor.idVendor, descriptor.idProduct});
    }
    if (devids != nullptr)
        a_openusb.OpenusbFreeDevidList(devids);
    return OS_STS_SUCCESS;
}

EOSSTS Walk::Libusb(CLibusb& a_libusb, int32_t a_lVendor)
{
    // A fresh list each time, so that a scanner plugged in since the last probe is seen.
    if (const int64_t count = a_libusb.LibusbGetDeviceList(true); count < 0) {
        OS_LOG_DEVICE("usbpnp>>> probe: Couldn't get device list...%d", int(count));
        return OS_STS_FAIL;
    }
    for (libusb_device* device = a_libusb.GetDeviceFirst(); device != nullptr; device = a_libusb.GetDeviceNext()) {
        libusb_device_descriptor descriptor{};
        if (a_libusb.LibusbGetDeviceDescriptor(&descriptor) != 0)
            continue;
        if (a_lVendor != 0 && a_lVendor != descriptor.idVendor)
            continue;
        Device({0, device, descriptor.idVendor, descriptor.idProduct});
    }
    a_libusb.GetDeviceDone();
    return OS_STS_SUCCESS;
}

bool Walk::ReadInfo(const BusDevice& a_device, OsUsbInfo& a_osusbinfo)
{
    std::memset(static_cast<void*>(&a_osusbinfo), 0, sizeof a_osusbinfo);
    COsUsb* const connection = m_strategy.Connection();
    if (connection == nullptr)
        return false;
    if (a_device.plibusbDevice == nullptr)
        return connection->GnuGetInfo(a_device.u64OpenusbDevId, nullptr, &a_osusbinfo) == OS_STS_SUCCESS;
    // The strings need an open handle: the device under the walk's cursor is opened, read and closed again.
    CLibusb* const libusb = m_strategy.Libusb();
    if (libusb->LibusbOpen() != 0)
        return false;
    const bool read = connection->GnuGetInfo(0, a_device.plibusbDevice, &a_osusbinfo) == OS_STS_SUCCESS;
    libusb->LibusbClose();
    return read;
}

bool Walk::InRange(const OsUsbFind& a_entry, const char* a_szSerialNumber) const
{
    const bool hasMin = a_entry.szMinimumSerialNumber[0] != '\0';
    const bool hasMax = a_entry.szMaximumSerialNumber[0] != '\0';
    const auto serial = static_cast<unsigned long long>(COsDeviceList::SerialNumberToNumber(a_szSerialNumber));
    const auto lo = static_cast<unsigned long long>(COsDeviceList::SerialNumberToNumber(a_entry.szMinimumSerialNumber));
    const auto hi = static_cast<unsigned long long>(COsDeviceList::SerialNumberToNumber(a_entry.szMaximumSerialNumber));
    bool rejected = false;
    if (hasMin && hasMax && (serial < lo || serial > hi)) {
        OS_LOG_DEBUG("usbpnp>>> scanner doesn't meet the serial number range...<%llu> < <%llu> < <%llu> fails", lo,
                     serial, hi);
        rejected = true;
    } else if (hasMin && !hasMax && serial < lo) {
        OS_LOG_DEBUG("usbpnp>>> scanner doesn't meet the minimum serial number value...<%llu> < <%llu> fails", serial,
                     lo);
        rejected = true;
    } else if (hasMax && !hasMin && serial > hi) {
        OS_LOG_DEBUG("usbpnp>>> scanner doesn't meet the maximum serial number value...<%llu> > <%llu> fails", serial,
                     hi);
        rejected = true;
    }
    if (rejected) {
        OS_LOG_DEBUG("usbpnp>>> Vendor Id...........0x%04x", unsigned(a_entry.lVid & 0xffff));
        OS_LOG_DEBUG("usbpnp>>> Product Id..........0x%04x", unsigned(a_entry.lPid & 0xffff));
    }
    return !rejected;
}

void Walk::Device(const BusDevice& a_device)
{
    const uint32_t registered = m_strategy.FilterCount();
    // Without registered entries the bus probe compares with one empty entry, which every device passes.
    const uint32_t slots = m_rules.blFilterRequired ? registered : std::max<uint32_t>(registered, 1);
    for (uint32_t i = 0; i < slots && i < COsUsbProbeStrategy::kEntries; ++i) {
        const OsUsbFind& entry = m_strategy.Filter(i).osusbfind;
        if (m_rules.blFilterRequired) {
            if (entry.lVid == 0)
                break;
            OS_LOG_DEBUG("usbpnp>>>    u32Filter...........%u", i);
            OS_LOG_DEBUG("usbpnp>>>    vid.................0x%04x 0x%04x", unsigned(entry.lVid & 0xffff),
                         unsigned(a_device.lVid));
            OS_LOG_DEBUG("usbpnp>>>    pid.................0x%04x 0x%04x", unsigned(entry.lPid & 0xffff),
                         unsigned(a_device.lPid));
        } else {
            OS_LOG_DEVICE("usbpnp>>>    u32Filter...........%u of %u (%u)", i, slots, registered);
        }
        if (registered != 0 && ((entry.lVid & 0xffff) != a_device.lVid || (entry.lPid & 0xffff) != a_device.lPid))
            continue;
        if (m_rules.blFilterRequired)
            OS_LOG_DEBUG("usbpnp>>>    matched...");
        const bool ranged = entry.szMinimumSerialNumber[0] != '\0' || entry.szMaximumSerialNumber[0] != '\0';
        OsUsbInfo read{};
        bool haveRead = false;
        if (ranged || (m_rules.blOpenMatched && a_device.plibusbDevice != nullptr))
            haveRead = ReadInfo(a_device, read);
        // A serial number that cannot be read passes the range.
        if (ranged && haveRead && read.osusbfind.szSerialNumber[0] != '\0' &&
            !InRange(entry, read.osusbfind.szSerialNumber)) {
            m_result.blOutOfRange = true;
            COsString::SStrCpy(m_result.szLastSerialNumber, sizeof m_result.szLastSerialNumber,
                               read.osusbfind.szSerialNumber);
            continue;
        }
        Accept(i, a_device, read, haveRead);
    }
}

void Walk::Accept(uint32_t a_u32Index, const BusDevice& a_device, const OsUsbInfo& a_osusbinfoRead, bool a_blRead)
{
    OsUsbInfo* const online = m_strategy.AppendOnline();
    if (online == nullptr)
        return;
    const uint32_t index = m_strategy.OnlineCount() - 1;
    if (m_strategy.FilterCount() != 0) {
        *online = m_strategy.Filter(a_u32Index);
    } else {
        std::memset(static_cast<void*>(online), 0, sizeof *online);
        OsUsbFind& found = online->osusbfind;
        found.eosusbwire = OS_USBWIRE_USB;
        COsString::SStrCpy(found.szGroup, sizeof found.szGroup, osprobe::kGroupModels);
        COsString::SStrCpy(found.szDeviceType, sizeof found.szDeviceType, "adf");
        found.lVid = a_device.lVid;
        found.lPid = a_device.lPid;
    }
    online->u64OpenusbDevId = a_device.u64OpenusbDevId;
    online->pvLibusbDevice = a_device.plibusbDevice;
    OsUsbFind& found = online->osusbfind;
    const bool deviceSerial = m_rules.blDeviceSerialNumber && a_device.plibusbDevice != nullptr && a_blRead &&
                              a_osusbinfoRead.osusbfind.szSerialNumber[0] != '\0';
    COsString::SStrCpy(found.szSerialNumber, sizeof found.szSerialNumber,
                       deviceSerial ? a_osusbinfoRead.osusbfind.szSerialNumber : osprobe::kNoSerialNumber);
    found.lRev = 0;
    found.eosusbversion = OS_USBVERSION_20;
    online->u32ProbeState = OS_USBPROBESTATE_ONLINE;
    found.eosusbconnection = OS_USBCONNECTION_CONNECTED;
    OS_LOG_DEBUG("usbpnp>>> probe(%u): 0x%04x 0x%04x 0x%04x(hardcoded) <%s> rev_0000(hardcoded)", index,
                 unsigned(found.lVid & 0xffff), unsigned(found.lPid & 0xffff), unsigned(found.eosusbversion),
                 found.szSerialNumber);
}

} // namespace

EOSSTS OsUsbProbeWalkBus(COsUsbProbeStrategy& a_strategy, const OsUsbProbeBusRules& a_rules,
                         OsUsbProbeBusResult& a_result)
{
    a_result = OsUsbProbeBusResult{};
    const int32_t vendor = a_rules.blVendorCheck ? ConfiguredVendor() : 0;
    Walk walk(a_strategy, a_rules, a_result);
    if (COpenUsb* const openusb = a_strategy.OpenUsb())
        return walk.Openusb(*openusb, vendor);
    if (CLibusb* const libusb = a_strategy.Libusb())
        return walk.Libusb(*libusb, vendor);
    OS_LOG_ERROR("usbpnp>>> probe: no USB back end...");
    return OS_STS_FAIL;
}
