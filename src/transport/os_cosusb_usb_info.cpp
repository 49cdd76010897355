// What a USB device tells about itself: its strings, largest transfers and line speed.
#include <cstring>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_text.h"
#include "transport/os_cosusb_impl.h"

namespace {

constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kTypeBulk = 0x02;
constexpr int kStringSize = 256;

uint32_t VersionOfPacket(uint32_t packet)
{
    if (packet > 1023)
        return OS_USBVERSION_30;
    if (packet >= 512)
        return OS_USBVERSION_20;
    if (packet < 64)
        OS_LOG_DEBUG("usb>>> unrecognized wMaxPacketSize...%d", int(packet));
    return OS_USBVERSION_11;
}

// The device's strings; a string the device does not have leaves the record's text as it was.
void ConvertOpenusbStrings(const openusb_dev_data& a_data, OsUsbFind& a_find)
{
    auto convert = [](const uint8_t* descriptor, char* target) {
        if (descriptor == nullptr)
            return OS_STS_SUCCESS;
        target[0] = '\0';
        return GnuConvertString(target, kStringSize, descriptor);
    };
    if (const EOSSTS converted = convert(a_data.manufacturer, a_find.szMfg); converted != OS_STS_SUCCESS)
        OS_LOG_DEVICE("usb>>> error converting vendor string: %d", converted);
    if (const EOSSTS converted = convert(a_data.product, a_find.szMdl); converted != OS_STS_SUCCESS)
        OS_LOG_DEVICE("usb>>> error converting product string: %d", converted);
    if (const EOSSTS converted = convert(a_data.serialnumber, a_find.szSerialNumber); converted != OS_STS_SUCCESS)
        OS_LOG_DEVICE("usb>>> error converting serial number string: %d", converted);
}

void CopyOpenusbSizes(const openusb_dev_data& a_data, OsUsbInfo& a_info)
{
    a_info.u32MaxCtrlXfer = a_data.ctrl_max_xfer_size;
    a_info.u32MaxIntrXfer = a_data.intr_max_xfer_size;
    a_info.u32MaxBulkXfer = a_data.bulk_max_xfer_size;
    a_info.u32MaxIsocXfer = a_data.isoc_max_xfer_size;
    OS_LOG_DEBUG("usb>>> u32MaxCtrlXfer: %u", a_info.u32MaxCtrlXfer);
    OS_LOG_DEBUG("usb>>> u32MaxBulkXfer: %u", a_info.u32MaxBulkXfer);
    OS_LOG_DEBUG("usb>>> u32MaxIntrXfer: %u", a_info.u32MaxIntrXfer);
    OS_LOG_DEBUG("usb>>> u32MaxIsocXfer: %u", a_info.u32MaxIsocXfer);
}

// The line speed from the packet size of the first bulk endpoint; USB 2.0 when the interface cannot be read.
EOSSTS ReadOpenusbLineSpeed(COpenUsb& a_openusb, uint64_t a_u64DevId, OsUsbFind& a_find)
{
    a_find.lRev = 0;
    a_find.eosusbversion = OS_USBVERSION_20;
    OS_LOG_DEBUG("usb>>> try to determine our line speed, starting with a default of 0x%04x...", a_find.eosusbversion);
    usb_interface_desc interface {
    };
    if (const int32_t result = a_openusb.OpenusbParseInterfaceDesc(a_u64DevId, nullptr, 0, 0, 0, 0, &interface);
        result != 0) {
        OS_LOG_ERROR("usb>>> error parsing the interface descriptor: %d", result);
        OS_LOG_ERROR("usb>>> %s", a_openusb.OpenusbStrerror(result));
        return OS_STS_SUCCESS;
    }
    for (uint8_t e = 0; e < interface.bNumEndpoints; ++e) {
        usb_endpoint_desc endpoint{};
        if (const int32_t parsed = a_openusb.OpenusbParseEndpointDesc(a_u64DevId, nullptr, 0, 0, 0, 0, e, &endpoint);
            parsed != 0) {
            OS_LOG_ERROR("usb>>> error parsing the endpoint descriptor: %d", parsed);
            OS_LOG_ERROR("usb>>> %s", a_openusb.OpenusbStrerror(parsed));
            return OS_STS_FAIL;
        }
        if ((endpoint.bmAttributes & kTypeMask) == kTypeBulk) {
            OS_LOG_DEBUG("usb>>> wMaxPacketSize is %u...", unsigned(endpoint.wMaxPacketSize));
            a_find.eosusbversion = EOSUSBVERSION(VersionOfPacket(endpoint.wMaxPacketSize));
            return OS_STS_SUCCESS;
        }
    }
    return OS_STS_SUCCESS;
}

EOSSTS OpenusbGetInfo(COpenUsb& a_openusb, uint64_t a_u64DevId, OsUsbInfo& a_info)
{
    openusb_dev_data* data = nullptr;
    if (const int32_t result = a_openusb.OpenusbGetDeviceData(a_u64DevId, 0, &data); result != 0 || data == nullptr) {
        OS_LOG_DEVICE("usb>>> openusb_get_device_data failed...%d", result);
        OS_LOG_DEVICE("usb>>> %s", a_openusb.OpenusbStrerror(result));
        return OS_STS_FAIL;
    }
    ConvertOpenusbStrings(*data, a_info.osusbfind);
    CopyOpenusbSizes(*data, a_info);
    const EOSSTS status = ReadOpenusbLineSpeed(a_openusb, a_u64DevId, a_info.osusbfind);
    OS_LOG_DEBUG("usb>>> we think the USB speed is 0x%04x...", a_info.osusbfind.eosusbversion);
    a_openusb.OpenusbFreeDeviceData(data);
    return status;
}

// libusb names the speed itself; the bulk size follows from it.
void ApplyLibusbSpeed(int a_iSpeed, OsUsbInfo& a_info)
{
    OsUsbFind& find = a_info.osusbfind;
    switch (a_iSpeed) {
    case LIBUSB_SPEED_LOW:
        find.eosusbversion = OS_USBVERSION_10;
        a_info.u32MaxBulkXfer = 8;
        break;
    case LIBUSB_SPEED_FULL:
        find.eosusbversion = OS_USBVERSION_11;
        a_info.u32MaxBulkXfer = 64;
        break;
    case LIBUSB_SPEED_HIGH:
        find.eosusbversion = OS_USBVERSION_20;
        a_info.u32MaxBulkXfer = 512;
        break;
    default:
        find.eosusbversion = OS_USBVERSION_30;
        a_info.u32MaxBulkXfer = 1024;
        break;
    }
}

EOSSTS LibusbGetInfo(CLibusb& a_libusb, OsUsbInfo& a_info)
{
    OsUsbFind& find = a_info.osusbfind;
    libusb_device_descriptor device{};
    if (const int result = a_libusb.LibusbGetDeviceDescriptor(&device); result != 0) {
        OS_LOG_DEVICE("usb>>> LibusbOpen LibusbGetDeviceDescriptor...%d", result);
        OS_LOG_DEVICE("usb>>> %s", a_libusb.LibusbStrerror(result));
        return OS_STS_FAIL;
    }
    auto text = [](char* field) { return reinterpret_cast<unsigned char*>(field); };
    a_libusb.LibusbGetStringDescriptorAscii(device.iManufacturer, text(find.szMfg), kStringSize);
    a_libusb.LibusbGetStringDescriptorAscii(device.iProduct, text(find.szMdl), kStringSize);
    a_libusb.LibusbGetStringDescriptorAscii(device.iSerialNumber, text(find.szSerialNumber), kStringSize);
    std::memcpy(find.szUsbSerialNumber, find.szSerialNumber, sizeof find.szUsbSerialNumber);
    a_info.u32MaxIntrXfer = 8;
    a_info.u32MaxIsocXfer = 0;
    find.lRev = 0;
    ApplyLibusbSpeed(a_libusb.LibusbGetDeviceSpeed(), a_info);
    OS_LOG_DEBUG("usb>>> we think the USB speed is 0x%04x...", find.eosusbversion);
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS COsUsb::GnuGetInfo(uint64_t a_u64OpenusbDevId, void* a_pvLibusbDevice, OsUsbInfo* a_posusbinfo)
{
    OS_REQUIRE_IMPL(m_posusbimpl, OS_STS_FAIL);
    return m_posusbimpl->GnuGetInfo(a_u64OpenusbDevId, a_pvLibusbDevice, a_posusbinfo);
}

EOSSTS COsUsbImpl::GnuGetInfo(uint64_t a_u64OpenusbDevId, void*, OsUsbInfo* a_posusbinfo)
{
    OsUsbState& state = *m_pstate;
    if (a_posusbinfo == nullptr)
        return OS_STS_FAIL;
    if (a_u64OpenusbDevId != 0) {
        COpenUsb* const openusb = state.usb.popenusb;
        return openusb != nullptr ? OpenusbGetInfo(*openusb, a_u64OpenusbDevId, *a_posusbinfo) : OS_STS_FAIL;
    }
    CLibusb* const libusb = state.usb.plibusb;
    return libusb != nullptr ? LibusbGetInfo(*libusb, *a_posusbinfo) : OS_STS_FAIL;
}
