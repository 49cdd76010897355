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
    OsUsbFind& find = a_posusbinfo->osusbfind;
    if (a_u64OpenusbDevId != 0) {
        COpenUsb* const openusb = state.usb.popenusb;
        if (openusb == nullptr)
            return OS_STS_FAIL;
        openusb_dev_data* data = nullptr;
        if (const int32_t result = openusb->OpenusbGetDeviceData(a_u64OpenusbDevId, 0, &data);
            result != 0 || data == nullptr) {
            OS_LOG_DEVICE("usb>>> openusb_get_device_data failed...%d", result);
            OS_LOG_DEVICE("usb>>> %s", openusb->OpenusbStrerror(result));
            return OS_STS_FAIL;
        }
        // A string the device does not have leaves the record's text as it was.
        auto convert = [](const uint8_t* descriptor, char* target) {
            if (descriptor == nullptr)
                return OS_STS_SUCCESS;
            target[0] = '\0';
            return GnuConvertString(target, kStringSize, descriptor);
        };
        if (const EOSSTS converted = convert(data->manufacturer, find.szMfg); converted != OS_STS_SUCCESS)
            OS_LOG_DEVICE("usb>>> error converting vendor string: %d", converted);
        if (const EOSSTS converted = convert(data->product, find.szMdl); converted != OS_STS_SUCCESS)
            OS_LOG_DEVICE("usb>>> error converting product string: %d", converted);
        if (const EOSSTS converted = convert(data->serialnumber, find.szSerialNumber); converted != OS_STS_SUCCESS)
            OS_LOG_DEVICE("usb>>> error converting serial number string: %d", converted);
        a_posusbinfo->u32MaxCtrlXfer = data->ctrl_max_xfer_size;
        a_posusbinfo->u32MaxIntrXfer = data->intr_max_xfer_size;
        a_posusbinfo->u32MaxBulkXfer = data->bulk_max_xfer_size;
        a_posusbinfo->u32MaxIsocXfer = data->isoc_max_xfer_size;
        OS_LOG_DEBUG("usb>>> u32MaxCtrlXfer: %u", a_posusbinfo->u32MaxCtrlXfer);
        OS_LOG_DEBUG("usb>>> u32MaxBulkXfer: %u", a_posusbinfo->u32MaxBulkXfer);
        OS_LOG_DEBUG("usb>>> u32MaxIntrXfer: %u", a_posusbinfo->u32MaxIntrXfer);
        OS_LOG_DEBUG("usb>>> u32MaxIsocXfer: %u", a_posusbinfo->u32MaxIsocXfer);
        find.lRev = 0;
        find.eosusbversion = OS_USBVERSION_20;
        OS_LOG_DEBUG("usb>>> try to determine our line speed, starting with a default of 0x%04x...",
                     find.eosusbversion);
        EOSSTS status = OS_STS_SUCCESS;
        usb_interface_desc interface {
        };
        if (const int32_t result =
                openusb->OpenusbParseInterfaceDesc(a_u64OpenusbDevId, nullptr, 0, 0, 0, 0, &interface);
            result != 0) {
            OS_LOG_ERROR("usb>>> error parsing the interface descriptor: %d", result);
            OS_LOG_ERROR("usb>>> %s", openusb->OpenusbStrerror(result));
        } else {
            for (uint8_t e = 0; e < interface.bNumEndpoints; ++e) {
                usb_endpoint_desc endpoint{};
                if (const int32_t parsed =
                        openusb->OpenusbParseEndpointDesc(a_u64OpenusbDevId, nullptr, 0, 0, 0, 0, e, &endpoint);
                    parsed != 0) {
                    OS_LOG_ERROR("usb>>> error parsing the endpoint descriptor: %d", parsed);
                    OS_LOG_ERROR("usb>>> %s", openusb->OpenusbStrerror(parsed));
                    status = OS_STS_FAIL;
                    break;
                }
                if ((endpoint.bmAttributes & kTypeMask) == kTypeBulk) {
                    OS_LOG_DEBUG("usb>>> wMaxPacketSize is %u...", unsigned(endpoint.wMaxPacketSize));
                    find.eosusbversion = EOSUSBVERSION(VersionOfPacket(endpoint.wMaxPacketSize));
                    break;
                }
            }
        }
        OS_LOG_DEBUG("usb>>> we think the USB speed is 0x%04x...", find.eosusbversion);
        openusb->OpenusbFreeDeviceData(data);
        return status;
    }
    CLibusb* const libusb = state.usb.plibusb;
    if (libusb == nullptr)
        return OS_STS_FAIL;
    libusb_device_descriptor device{};
    if (const int result = libusb->LibusbGetDeviceDescriptor(&device); result != 0) {
        OS_LOG_DEVICE("usb>>> LibusbOpen LibusbGetDeviceDescriptor...%d", result);
        OS_LOG_DEVICE("usb>>> %s", libusb->LibusbStrerror(result));
        return OS_STS_FAIL;
    }
    libusb->LibusbGetStringDescriptorAscii(device.iManufacturer, reinterpret_cast<unsigned char*>(find.szMfg),
                                           kStringSize);
    libusb->LibusbGetStringDescriptorAscii(device.iProduct, reinterpret_cast<unsigned char*>(find.szMdl), kStringSize);
    libusb->LibusbGetStringDescriptorAscii(device.iSerialNumber, reinterpret_cast<unsigned char*>(find.szSerialNumber),
                                           kStringSize);
    std::memcpy(find.szUsbSerialNumber, find.szSerialNumber, sizeof find.szUsbSerialNumber);
    a_posusbinfo->u32MaxIntrXfer = 8;
    a_posusbinfo->u32MaxIsocXfer = 0;
    find.lRev = 0;
    switch (libusb->LibusbGetDeviceSpeed()) {
    case LIBUSB_SPEED_LOW:
        find.eosusbversion = OS_USBVERSION_10;
        a_posusbinfo->u32MaxBulkXfer = 8;
        break;
    case LIBUSB_SPEED_FULL:
        find.eosusbversion = OS_USBVERSION_11;
        a_posusbinfo->u32MaxBulkXfer = 64;
        break;
    case LIBUSB_SPEED_HIGH:
        find.eosusbversion = OS_USBVERSION_20;
        a_posusbinfo->u32MaxBulkXfer = 512;
        break;
    default:
        find.eosusbversion = OS_USBVERSION_30;
        a_posusbinfo->u32MaxBulkXfer = 1024;
        break;
    }
    OS_LOG_DEBUG("usb>>> we think the USB speed is 0x%04x...", find.eosusbversion);
    return OS_STS_SUCCESS;
}
