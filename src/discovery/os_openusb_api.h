// The openusb interface as this library calls it. No header of the library is available to build against, so the
// types, codes and entry points it relies on are declared here; the back end resolves the entry points by name.
#pragma once

#include <cstdarg>
#include <cstdint>

using openusb_handle_t = uint64_t;
using openusb_dev_handle_t = uint64_t;
using openusb_devid_t = uint64_t;
using openusb_busid_t = uint64_t;

// Result codes: 0 success, negative failures.
enum : int32_t
{
    OPENUSB_SUCCESS = 0,
    OPENUSB_PLATFORM_FAILURE = -1,
    OPENUSB_NO_RESOURCES = -2,
    OPENUSB_NOT_SUPPORTED = -4,
    OPENUSB_BUSY = -7,
    OPENUSB_BADARG = -8,
    OPENUSB_UNKNOWN_DEVICE = -11, // the device has gone
    OPENUSB_INVALID_HANDLE = -12,
    OPENUSB_IO_TIMEOUT = -62,
    OPENUSB_IO_CANCELED = -63,
};

enum openusb_transfer_type_t : int32_t
{
    USB_TYPE_ALL = 0,
    USB_TYPE_CONTROL = 1,
    USB_TYPE_INTERRUPT = 2,
    USB_TYPE_BULK = 3,
    USB_TYPE_ISOCHRONOUS = 4,
};

enum openusb_event_t : int32_t
{
    USB_ATTACH = 0,
    USB_REMOVE = 1,
    USB_SUSPEND = 2,
    USB_RESUME = 3,
    USB_COLDPLUG_COMPLETED = 4,
};

// The standard descriptors, parsed into host order.
struct usb_device_desc
{
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

struct usb_config_desc
{
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
};

struct usb_interface_desc
{
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
};

struct usb_endpoint_desc
{
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
    uint8_t bRefresh;
    uint8_t bSynchAddress;
};

// What the library knows of one device; the strings are raw string descriptors.
struct openusb_dev_data
{
    openusb_busid_t busid;
    openusb_devid_t devid;
    uint8_t bus_address;
    usb_device_desc dev_desc;
    uint8_t* manufacturer;
    uint8_t* product;
    uint8_t* serialnumber;
    uint32_t ctrl_max_xfer_size;
    uint32_t intr_max_xfer_size;
    uint32_t bulk_max_xfer_size;
    uint32_t isoc_max_xfer_size;
};

struct openusb_request_result
{
    int32_t status;
    uint32_t transferred_bytes;
};

struct openusb_ctrl_setup
{
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
};

struct openusb_ctrl_request
{
    openusb_ctrl_setup setup;
    uint8_t* payload; // wLength is the length
    uint32_t length;
    uint32_t timeout; // ms, 0 the library's default
    uint32_t flags;
    openusb_request_result result;
    openusb_ctrl_request* next;
};

struct openusb_intr_request
{
    uint16_t interval;
    uint8_t* payload;
    uint32_t length;
    uint32_t timeout;
    uint32_t flags;
    openusb_request_result result;
    openusb_intr_request* next;
};

struct openusb_bulk_request
{
    uint8_t* payload;
    uint32_t length;
    uint32_t timeout;
    uint32_t flags;
    openusb_request_result result;
    openusb_bulk_request* next;
};

struct openusb_isoc_packet
{
    uint8_t* payload;
    uint32_t length;
};

struct openusb_isoc_request
{
    uint32_t start_frame;
    uint32_t flags;
    uint32_t num_packets;
    openusb_isoc_packet* packets;
    openusb_request_result* isoc_results;
    int32_t isoc_status;
    uint32_t timeout;
    openusb_isoc_request* next;
};

struct openusb_request_handle;
// A completion; the library calls it on its own thread. 0 when handled.
using openusb_request_callback_t = int32_t (*)(openusb_request_handle* a_request);

struct openusb_request_handle
{
    openusb_dev_handle_t dev;
    uint8_t interface;
    uint8_t endpoint;
    openusb_transfer_type_t type;
    union {
        openusb_ctrl_request* ctrl;
        openusb_intr_request* intr;
        openusb_bulk_request* bulk;
        openusb_isoc_request* isoc;
    } req;
    openusb_request_callback_t cb;
    void* arg;
};

struct openusb_multi_request_handle
{
    openusb_dev_handle_t dev;
    uint8_t interface;
    uint8_t endpoint;
    openusb_transfer_type_t type;
    void* reqs;
    uint32_t num_reqs;
    openusb_request_callback_t cb;
    void* arg;
};

using openusb_event_callback_t = void (*)(openusb_handle_t a_handle, openusb_devid_t a_devid, openusb_event_t a_event,
                                          void* a_arg);
// The debug output: a level and a printf format.
using openusb_debug_callback_t = void (*)(int32_t a_level, const char* a_format, va_list a_args);

// The entry points, as the back end types its table.
extern "C" {
int32_t openusb_init(uint32_t flags, openusb_handle_t* handle);
void openusb_fini(openusb_handle_t handle);
int32_t openusb_set_event_callback(openusb_handle_t handle, openusb_event_t event, openusb_event_callback_t callback,
                                   void* arg);
void openusb_coldplug_callbacks_done(openusb_handle_t handle);
void openusb_set_debug(openusb_handle_t handle, uint32_t level, uint32_t flags, openusb_debug_callback_t callback);
int32_t openusb_set_default_timeout(openusb_handle_t handle, openusb_transfer_type_t type, uint32_t timeout);
const char* openusb_strerror(int32_t error);
int32_t openusb_parse_data(char* format, uint8_t* data, uint32_t datalen, void* structure, uint32_t structlen,
                           uint32_t* count);
int32_t openusb_get_busid_list(openusb_handle_t handle, openusb_busid_t** busids, uint32_t* count);
void openusb_free_busid_list(openusb_busid_t* busids);
int32_t openusb_get_devids_by_bus(openusb_handle_t handle, openusb_busid_t bus, openusb_devid_t** devids,
                                  uint32_t* count);
int32_t openusb_get_devids_by_vendor(openusb_handle_t handle, int32_t vendor, int32_t product, openusb_devid_t** devids,
                                     uint32_t* count);
int32_t openusb_get_devids_by_class(openusb_handle_t handle, int16_t devclass, int16_t subclass, int16_t protocol,
                                    openusb_devid_t** devids, uint32_t* count);
void openusb_free_devid_list(openusb_devid_t* devids);
int32_t openusb_get_device_data(openusb_handle_t handle, openusb_devid_t devid, uint32_t flags,
                                openusb_dev_data** data);
void openusb_free_device_data(openusb_dev_data* data);
int32_t openusb_get_raw_desc(openusb_handle_t handle, openusb_devid_t devid, uint8_t type, uint8_t descidx,
                             uint16_t langid, uint8_t** buffer, uint16_t* buflen);
void openusb_free_raw_desc(uint8_t* buffer);
int32_t openusb_parse_device_desc(openusb_handle_t handle, openusb_devid_t devid, uint8_t* buffer, uint16_t buflen,
                                  usb_device_desc* desc);
int32_t openusb_parse_config_desc(openusb_handle_t handle, openusb_devid_t devid, uint8_t* buffer, uint16_t buflen,
                                  uint8_t cfgidx, usb_config_desc* desc);
int32_t openusb_parse_interface_desc(openusb_handle_t handle, openusb_devid_t devid, uint8_t* buffer, uint16_t buflen,
                                     uint8_t cfgidx, uint8_t ifcidx, uint8_t alt, usb_interface_desc* desc);
int32_t openusb_parse_endpoint_desc(openusb_handle_t handle, openusb_devid_t devid, uint8_t* buffer, uint16_t buflen,
                                    uint8_t cfgidx, uint8_t ifcidx, uint8_t alt, uint8_t eptidx,
                                    usb_endpoint_desc* desc);
int32_t openusb_get_max_xfer_size(openusb_handle_t handle, openusb_busid_t bus, openusb_transfer_type_t type,
                                  uint32_t* bytes);
int32_t openusb_open_device(openusb_handle_t handle, openusb_devid_t devid, uint32_t flags, openusb_dev_handle_t* dev);
int32_t openusb_close_device(openusb_dev_handle_t dev);
int32_t openusb_get_devid(openusb_dev_handle_t dev, openusb_devid_t* devid);
// The library-internal value of an open device, for usbi_find_handle.
uint64_t openusb_get_lib_handle(openusb_dev_handle_t dev);
int32_t openusb_get_configuration(openusb_dev_handle_t dev, uint8_t* cfg);
int32_t openusb_set_configuration(openusb_dev_handle_t dev, uint8_t cfg);
int32_t openusb_claim_interface(openusb_dev_handle_t dev, uint8_t ifc, int32_t flags);
int32_t openusb_release_interface(openusb_dev_handle_t dev, uint8_t ifc);
int32_t openusb_is_interface_claimed(openusb_dev_handle_t dev, uint8_t ifc);
int32_t openusb_get_altsetting(openusb_dev_handle_t dev, uint8_t ifc, uint8_t* alt);
int32_t openusb_set_altsetting(openusb_dev_handle_t dev, uint8_t ifc, uint8_t alt);
int32_t openusb_reset(openusb_dev_handle_t dev);
int32_t openusb_resetep(openusb_dev_handle_t dev, uint8_t ept);
int32_t openusb_clear_halt(openusb_dev_handle_t dev, uint8_t ept);
void* usbi_find_handle(uint64_t lib);
int32_t usb_clear_halt(void* device, uint32_t ept);
int32_t openusb_xfer_wait(openusb_request_handle* handle);
int32_t openusb_xfer_aio(openusb_request_handle* handle);
int32_t openusb_ctrl_xfer(openusb_dev_handle_t dev, uint8_t ifc, uint8_t ept, openusb_ctrl_request* ctrl);
int32_t openusb_intr_xfer(openusb_dev_handle_t dev, uint8_t ifc, uint8_t ept, openusb_intr_request* intr);
int32_t openusb_bulk_xfer(openusb_dev_handle_t dev, uint8_t ifc, uint8_t ept, openusb_bulk_request* bulk);
int32_t openusb_isoc_xfer(openusb_dev_handle_t dev, uint8_t ifc, uint8_t ept, openusb_isoc_request* isoc);
int32_t openusb_abort(openusb_request_handle* handle);
int32_t openusb_wait(uint32_t num, openusb_request_handle** handles, openusb_request_handle** handle);
int32_t openusb_poll(uint32_t num, openusb_request_handle** handles, openusb_request_handle** handle);
int32_t openusb_start(openusb_multi_request_handle* handle);
int32_t openusb_stop(openusb_multi_request_handle* handle);
}
