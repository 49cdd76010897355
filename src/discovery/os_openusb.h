// The openusb back end: libopenusb, searched for in the installation and system folders, loaded at run time and
// called through entry points resolved by name. A device handle or id of 0 means the default one.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/os_openusb_api.h"
#include "discovery/os_usbbackend_table.h"
#include "runtime/os_cosfile_loader.h"

// The entry points, in the order they are resolved. Optional: openusb_get_device_data, openusb_reset,
// openusb_resetep, openusb_clear_halt, and the pair usbi_find_handle with usb_clear_halt.
#define OS_OPENUSB_ENTRIES(X, T)                                                                                       \
    X(openusb_init, pfnInit)                                                                                           \
    X(openusb_fini, pfnFini)                                                                                           \
    X(openusb_set_event_callback, pfnSetEventCallback)                                                                 \
    X(openusb_coldplug_callbacks_done, pfnColdplugCallbacksDone)                                                       \
    X(openusb_set_debug, pfnSetDebug)                                                                                  \
    X(openusb_set_default_timeout, pfnSetDefaultTimeout)                                                               \
    X(openusb_strerror, pfnStrerror)                                                                                   \
    X(openusb_parse_data, pfnParseData)                                                                                \
    X(openusb_get_busid_list, pfnGetBusidList)                                                                         \
    X(openusb_free_busid_list, pfnFreeBusidList)                                                                       \
    X(openusb_get_devids_by_bus, pfnGetDevidsByBus)                                                                    \
    X(openusb_get_devids_by_vendor, pfnGetDevidsByVendor)                                                              \
    X(openusb_get_devids_by_class, pfnGetDevidsByClass)                                                                \
    X(openusb_free_devid_list, pfnFreeDevidList)                                                                       \
    X(openusb_get_device_data, pfnGetDeviceData)                                                                       \
    X(openusb_free_device_data, pfnFreeDeviceData)                                                                     \
    X(openusb_get_raw_desc, pfnGetRawDesc)                                                                             \
    X(openusb_free_raw_desc, pfnFreeRawDesc)                                                                           \
    X(openusb_parse_device_desc, pfnParseDeviceDesc)                                                                   \
    X(openusb_parse_config_desc, pfnParseConfigDesc)                                                                   \
    X(openusb_parse_interface_desc, pfnParseInterfaceDesc)                                                             \
    X(openusb_parse_endpoint_desc, pfnParseEndpointDesc)                                                               \
    X(openusb_get_max_xfer_size, pfnGetMaxXferSize)                                                                    \
    X(openusb_open_device, pfnOpenDevice)                                                                              \
    X(openusb_close_device, pfnCloseDevice)                                                                            \
    X(openusb_get_devid, pfnGetDevid)                                                                                  \
    X(openusb_get_lib_handle, pfnGetLibHandle)                                                                         \
    X(openusb_get_configuration, pfnGetConfiguration)                                                                  \
    X(openusb_set_configuration, pfnSetConfiguration)                                                                  \
    X(openusb_claim_interface, pfnClaimInterface)                                                                      \
    X(openusb_release_interface, pfnReleaseInterface)                                                                  \
    X(openusb_is_interface_claimed, pfnIsInterfaceClaimed)                                                             \
    X(openusb_get_altsetting, pfnGetAltsetting)                                                                        \
    X(openusb_set_altsetting, pfnSetAltsetting)                                                                        \
    X(openusb_reset, pfnReset)                                                                                         \
    X(openusb_resetep, pfnResetep)                                                                                     \
    X(openusb_clear_halt, pfnClearHalt)                                                                                \
    X(usbi_find_handle, pfnFindHandle)                                                                                 \
    X(usb_clear_halt, pfnUsbClearHalt)                                                                                 \
    X(openusb_xfer_wait, pfnXferWait)                                                                                  \
    X(openusb_xfer_aio, pfnXferAio)                                                                                    \
    X(openusb_ctrl_xfer, pfnCtrlXfer)                                                                                  \
    X(openusb_intr_xfer, pfnIntrXfer)                                                                                  \
    X(openusb_bulk_xfer, pfnBulkXfer)                                                                                  \
    X(openusb_isoc_xfer, pfnIsocXfer)                                                                                  \
    X(openusb_abort, pfnAbort)                                                                                         \
    X(openusb_wait, pfnWait)                                                                                           \
    X(openusb_poll, pfnPoll)                                                                                           \
    X(openusb_start, pfnStart)                                                                                         \
    X(openusb_stop, pfnStop)

struct OsOpenusbTable
{
    OS_OPENUSB_ENTRIES(OS_USBBACKEND_SLOT, OS_USBBACKEND_TYPED_SLOT)
};

class COpenUsb
{
public:
    COpenUsb();
    ~COpenUsb();
    COpenUsb(const COpenUsb&) = delete;
    COpenUsb& operator=(const COpenUsb&) = delete;

    // openusb_init succeeded.
    bool IsOpen() const { return m_openusbhandle != 0; }
    // A library was found and loaded.
    bool HasLibrary() const { return m_library.IsOpen(); }
    // The path tried last by the search.
    const std::string& LibraryPath() const { return m_strPath; }
    void SetOpenusbdevidtAdf(openusb_devid_t a_devid) { m_devidDefault = a_devid; }
    openusb_devid_t DefaultDevid() const { return m_devidDefault; }
    openusb_dev_handle_t DefaultHandle() const { return m_devhandleDefault; }
    // Always a text, also for codes of a library that is not there.
    const char* OpenusbStrerror(int32_t a_i32Error);

    int32_t OpenusbInit(uint32_t a_u32Flags);
    void OpenusbFini();
    void OpenusbSetDebug(uint32_t a_u32Level, uint32_t a_u32Flags, openusb_debug_callback_t a_pfnCallback);
    int32_t OpenusbSetDefaultTimeout(openusb_transfer_type_t a_type, uint32_t a_u32Timeout);
    int32_t OpenusbSetEventCallback(openusb_event_t a_event, openusb_event_callback_t a_pfnCallback, void* a_pvArg);
    void OpenusbColdplugCallbacksDone();

    // Devices and descriptors.
    int32_t OpenusbGetBusidList(openusb_busid_t** a_ppbusids, uint32_t* a_pu32Count);
    void OpenusbFreeBusidList(openusb_busid_t* a_pbusids);
    int32_t OpenusbGetDevidsByBus(openusb_busid_t a_bus, openusb_devid_t** a_ppdevids, uint32_t* a_pu32Count);
    int32_t OpenusbGetDevidsByVendor(int32_t a_i32Vendor, int32_t a_i32Product, openusb_devid_t** a_ppdevids,
                                     uint32_t* a_pu32Count);
    int32_t OpenusbGetDevidsByClass(int16_t a_i16Class, int16_t a_i16Subclass, int16_t a_i16Protocol,
                                    openusb_devid_t** a_ppdevids, uint32_t* a_pu32Count);
    void OpenusbFreeDevidList(openusb_devid_t* a_pdevids);
    int32_t OpenusbGetDeviceData(openusb_devid_t a_devid, uint32_t a_u32Flags, openusb_dev_data** a_ppdata);
    void OpenusbFreeDeviceData(openusb_dev_data* a_pdata);
    int32_t OpenusbGetRawDesc(openusb_devid_t a_devid, uint8_t a_u8Type, uint8_t a_u8Index, uint16_t a_u16Language,
                              uint8_t** a_ppu8Buffer, uint16_t* a_pu16Length);
    void OpenusbFreeRawDesc(uint8_t* a_pu8Buffer);
    int32_t OpenusbParseDeviceDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                   usb_device_desc* a_pdesc);
    int32_t OpenusbParseConfigDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                   uint8_t a_u8Config, usb_config_desc* a_pdesc);
    int32_t OpenusbParseInterfaceDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                      uint8_t a_u8Config, uint8_t a_u8Interface, uint8_t a_u8Alternate,
                                      usb_interface_desc* a_pdesc);
    int32_t OpenusbParseEndpointDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                     uint8_t a_u8Config, uint8_t a_u8Interface, uint8_t a_u8Alternate,
                                     uint8_t a_u8Endpoint, usb_endpoint_desc* a_pdesc);
    int32_t OpenusbParseData(char* a_szFormat, uint8_t* a_pu8Data, uint32_t a_u32Length, void* a_pvStructure,
                             uint32_t a_u32StructureLength, uint32_t* a_pu32Count);
    int32_t OpenusbGetMaxXferSize(openusb_busid_t a_bus, openusb_transfer_type_t a_type, uint32_t* a_pu32Bytes);

    // Device state.
    int32_t OpenusbOpenDevice(openusb_devid_t a_devid, uint32_t a_u32Flags, openusb_dev_handle_t* a_phandle);
    int32_t OpenusbCloseDevice(openusb_dev_handle_t a_handle);
    int32_t OpenusbGetDevid(openusb_dev_handle_t a_handle, openusb_devid_t* a_pdevid);
    int32_t OpenusbGetConfiguration(openusb_dev_handle_t a_handle, uint8_t* a_pu8Value);
    int32_t OpenusbSetConfiguration(openusb_dev_handle_t a_handle, uint8_t a_u8Value);
    int32_t OpenusbClaimInterface(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, int32_t a_i32InitFlag);
    int32_t OpenusbReleaseInterface(openusb_dev_handle_t a_handle, uint8_t a_u8Interface);
    int32_t OpenusbIsInterfaceClaimed(openusb_dev_handle_t a_handle, uint8_t a_u8Interface);
    int32_t OpenusbGetAltSetting(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t* a_pu8Alternate);
    int32_t OpenusbSetAltSetting(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Alternate);
    int32_t OpenusbReset(openusb_dev_handle_t a_handle);
    int32_t OpenusbClearHalt(openusb_dev_handle_t a_handle, uint8_t a_u8Endpoint);
    int32_t OpenusbResetEp(openusb_dev_handle_t a_handle, uint8_t a_u8Endpoint);

    // Transfers.
    int32_t OpenusbCtrlXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                            openusb_ctrl_request* a_prequest);
    int32_t OpenusbBulkXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                            openusb_bulk_request* a_prequest);
    int32_t OpenusbIntrXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                            openusb_intr_request* a_prequest);
    int32_t OpenusbIsocXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                            openusb_isoc_request* a_prequest);
    int32_t OpenusbXferWait(openusb_request_handle* a_prequest);
    int32_t OpenusbXferAio(openusb_request_handle* a_prequest);
    int32_t OpenusbAbort(openusb_request_handle* a_prequest);
    int32_t OpenusbWait(uint32_t a_u32Count, openusb_request_handle** a_pprequests,
                        openusb_request_handle** a_pprequest);
    int32_t OpenusbPoll(uint32_t a_u32Count, openusb_request_handle** a_pprequests,
                        openusb_request_handle** a_pprequest);
    int32_t OpenusbStart(openusb_multi_request_handle* a_prequest);
    int32_t OpenusbStop(openusb_multi_request_handle* a_prequest);

private:
    // Construction steps: the library search, and the resolution of its names.
    bool FindLibrary();
    bool LoadCandidate(const std::string& a_strPath);
    bool FindInBrandFolders();
    bool FindInOpt();
    void ResolveNames();

    openusb_dev_handle_t Dev(openusb_dev_handle_t a_handle) const
    {
        return a_handle != 0 ? a_handle : m_devhandleDefault;
    }
    openusb_devid_t Id(openusb_devid_t a_devid) const { return a_devid != 0 ? a_devid : m_devidDefault; }

    OsLibrary m_library;
    openusb_handle_t m_openusbhandle = 0;
    openusb_dev_handle_t m_devhandleDefault = 0;
    openusb_devid_t m_devidDefault = 0;
    OsOpenusbTable m_table{};
    std::string m_strPath;
};
