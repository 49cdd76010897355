// The openusb back end: the wrappers of the library calls. A call that cannot reach the library (no library, a
// name that did not resolve, no handle or device) makes no call and answers an openusb error code.
#include "discovery/os_openusb.h"

#include "runtime/os_base_log.h"

namespace {

// A call through the table: logged, and refused without its entry point.
template <class F, class... A> int32_t Run(const char* a_szName, F a_pfn, A... a_args)
{
    // One null test here serves the wrappers, which can pass a table slot without looking at it.
    // The cost is that the caller sees OPENUSB_NOT_SUPPORTED both for a missing name and for a
    // refusal by the library itself; only the log text tells them apart.
    if (a_pfn == nullptr) {
        OS_LOG_DEBUG("openusb>>> %s done: OPENUSB_NOT_SUPPORTED (not in the library)", a_szName);
        return OPENUSB_NOT_SUPPORTED;
    }
    // Arguments are passed by value, so an output has to be given as a pointer, as OpenusbInit
    // does with its handle.
    const int32_t result = a_pfn(a_args...);
    OS_LOG_DEBUG("openusb>>> %s done: %d", a_szName, result);
    return result;
}

// A call on an open device: without one it makes no call.
template <class F, class... A>
int32_t RunOnDevice(const char* a_szName, F a_pfn, openusb_dev_handle_t a_device, A... a_args)
{
    // The handle is tested before the entry point, so a closed device answers
    // OPENUSB_INVALID_HANDLE even when the name did not resolve. This refusal is not logged.
    if (a_device == 0)
        return OPENUSB_INVALID_HANDLE;
    return Run(a_szName, a_pfn, a_device, a_args...);
}

// Texts for when the library cannot give one. They are literals, so they stay valid and must not
// be freed; a code not listed falls to the default text.
const char* OwnErrorText(int32_t a_i32Error)
{
    switch (a_i32Error) {
    case OPENUSB_SUCCESS:
        return "OPENUSB_SUCCESS";
    case OPENUSB_PLATFORM_FAILURE:
        return "OPENUSB_PLATFORM_FAILURE";
    case OPENUSB_NO_RESOURCES:
        return "OPENUSB_NO_RESOURCES";
    case OPENUSB_NOT_SUPPORTED:
        return "OPENUSB_NOT_SUPPORTED (openusb is not loaded)";
    case OPENUSB_BUSY:
        return "OPENUSB_BUSY";
    case OPENUSB_BADARG:
        return "OPENUSB_BADARG";
    case OPENUSB_UNKNOWN_DEVICE:
        return "OPENUSB_UNKNOWN_DEVICE";
    case OPENUSB_INVALID_HANDLE:
        return "OPENUSB_INVALID_HANDLE";
    case OPENUSB_IO_TIMEOUT:
        return "OPENUSB_IO_TIMEOUT";
    case OPENUSB_IO_CANCELED:
        return "OPENUSB_IO_CANCELED";
    default:
        return "OPENUSB_UNKNOWN_ERROR";
    }
}

} // namespace

// Needs neither a library nor an init, so it can explain a failed load as well.
const char* COpenUsb::OpenusbStrerror(int32_t a_i32Error)
{
    if (m_table.pfnStrerror != nullptr) {
        // A null text from the library also falls through to our own table, so the result is never
        // null.
        if (const char* const text = m_table.pfnStrerror(a_i32Error))
            return text;
    }
    return OwnErrorText(a_i32Error);
}

// Has to come before the calls that need m_openusbhandle; until it succeeds they answer
// OPENUSB_INVALID_HANDLE or do nothing.
int32_t COpenUsb::OpenusbInit(uint32_t a_u32Flags)
{
    OS_LOG_DEBUG("openusb>>> openusb_init(flags=0x%x)", a_u32Flags);
    openusb_handle_t handle = 0;
    const int32_t result = Run("openusb_init", m_table.pfnInit, a_u32Flags, &handle);
    // Whatever the library wrote on a failure is dropped: the member is either a handle from a
    // successful init or 0, and the other methods test for just that.
    m_openusbhandle = result == OPENUSB_SUCCESS ? handle : 0;
    return result;
}

// May be called without an init or twice, as the handle is tested first and zeroed at the end. The
// log line is written in either case, so it does not prove that the library was called.
void COpenUsb::OpenusbFini()
{
    if (m_table.pfnFini != nullptr && m_openusbhandle != 0)
        m_table.pfnFini(m_openusbhandle);
    OS_LOG_DEBUG("openusb>>> openusb_fini done: good");
    // From here on the calls that need the library handle refuse instead of passing on one that
    // has ended.
    m_openusbhandle = 0;
}

// Returns nothing, so a caller cannot see whether the level was set; without an init or the entry
// point it is dropped. It therefore belongs after OpenusbInit.
void COpenUsb::OpenusbSetDebug(uint32_t a_u32Level, uint32_t a_u32Flags, openusb_debug_callback_t a_pfnCallback)
{
    OS_LOG_DEBUG("openusb>>> openusb_set_debug(level=%u, flags=0x%x)", a_u32Level, a_u32Flags);
    if (m_table.pfnSetDebug != nullptr && m_openusbhandle != 0)
        m_table.pfnSetDebug(m_openusbhandle, a_u32Level, a_u32Flags, a_pfnCallback);
    OS_LOG_DEBUG("openusb>>> openusb_set_debug done: good");
}

// The default belongs to the library handle, not to a device, so it has to be set again after a
// new init.
int32_t COpenUsb::OpenusbSetDefaultTimeout(openusb_transfer_type_t a_type, uint32_t a_u32Timeout)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    return Run("openusb_set_default_timeout", m_table.pfnSetDefaultTimeout, m_openusbhandle, a_type, a_u32Timeout);
}

// The argument is handed to the library as it is, and must stay valid for as long as events can
// arrive.
int32_t COpenUsb::OpenusbSetEventCallback(openusb_event_t a_event, openusb_event_callback_t a_pfnCallback,
                                          void* a_pvArg)
{
    OS_LOG_DEBUG("openusb>>> openusb_set_event_callback(event=%d, callback=%p)", a_event,
                 reinterpret_cast<void*>(a_pfnCallback));
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    // Registered per event: a caller interested in two events makes two calls.
    return Run("openusb_set_event_callback", m_table.pfnSetEventCallback, m_openusbhandle, a_event, a_pfnCallback,
               a_pvArg);
}

// Like the other calls without a result, it silently does nothing before an init. The closing log
// line appears either way.
void COpenUsb::OpenusbColdplugCallbacksDone()
{
    if (m_table.pfnColdplugCallbacksDone != nullptr && m_openusbhandle != 0)
        m_table.pfnColdplugCallbacksDone(m_openusbhandle);
    OS_LOG_DEBUG("openusb>>> openusb_coldplug_callbacks_done done: good");
}

// On success the list belongs to the caller, who gives it back through OpenusbFreeBusidList. A
// refused call leaves both outputs unwritten, so they should be initialised by the caller.
int32_t COpenUsb::OpenusbGetBusidList(openusb_busid_t** a_ppbusids, uint32_t* a_pu32Count)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    return Run("openusb_get_busid_list", m_table.pfnGetBusidList, m_openusbhandle, a_ppbusids, a_pu32Count);
}

// Null is accepted, so a caller can free without checking whether the list was ever filled. The
// library handle is not tested here.
void COpenUsb::OpenusbFreeBusidList(openusb_busid_t* a_pbusids)
{
    if (m_table.pfnFreeBusidList != nullptr && a_pbusids != nullptr)
        m_table.pfnFreeBusidList(a_pbusids);
}

// One of three ways to get a device list, by bus, by vendor and product or by class. All three
// share the same contract: outputs count only on OPENUSB_SUCCESS, and the list goes back through
// OpenusbFreeDevidList.
int32_t COpenUsb::OpenusbGetDevidsByBus(openusb_busid_t a_bus, openusb_devid_t** a_ppdevids, uint32_t* a_pu32Count)
{
    OS_LOG_DEBUG("openusb>>> openusb_get_devids_by_bus(bus=%lu)", static_cast<unsigned long>(a_bus));
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    const int32_t result =
        Run("openusb_get_devids_by_bus", m_table.pfnGetDevidsByBus, m_openusbhandle, a_bus, a_ppdevids, a_pu32Count);
    // The count is read only after a success, since a failed or refused call may have left it
    // unwritten.
    if (result == OPENUSB_SUCCESS && a_pu32Count != nullptr)
        OS_LOG_DEBUG("usb>>> openusb_get_devid_by_bus done: %d num_devids=%d", result, int(*a_pu32Count));
    return result;
}

int32_t COpenUsb::OpenusbGetDevidsByVendor(int32_t a_i32Vendor, int32_t a_i32Product, openusb_devid_t** a_ppdevids,
                                           uint32_t* a_pu32Count)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    const int32_t result = Run("openusb_get_devids_by_vendor", m_table.pfnGetDevidsByVendor, m_openusbhandle,
                               a_i32Vendor, a_i32Product, a_ppdevids, a_pu32Count);
    if (result == OPENUSB_SUCCESS && a_pu32Count != nullptr)
        OS_LOG_DEBUG("usb>>> openusb_get_devids_by_vendor done: %d num_devids=%d", result, int(*a_pu32Count));
    return result;
}

int32_t COpenUsb::OpenusbGetDevidsByClass(int16_t a_i16Class, int16_t a_i16Subclass, int16_t a_i16Protocol,
                                          openusb_devid_t** a_ppdevids, uint32_t* a_pu32Count)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    const int32_t result = Run("openusb_get_devids_by_class", m_table.pfnGetDevidsByClass, m_openusbhandle, a_i16Class,
                               a_i16Subclass, a_i16Protocol, a_ppdevids, a_pu32Count);
    if (result == OPENUSB_SUCCESS && a_pu32Count != nullptr)
        OS_LOG_DEBUG("usb>>> openusb_get_devids_by_class done: %d num_devids=%d", result, int(*a_pu32Count));
    return result;
}

// Takes the lists of all three device searches; null is ignored.
void COpenUsb::OpenusbFreeDevidList(openusb_devid_t* a_pdevids)
{
    if (m_table.pfnFreeDevidList != nullptr && a_pdevids != nullptr)
        m_table.pfnFreeDevidList(a_pdevids);
}

// The data returned on success has to be released with OpenusbFreeDeviceData.
int32_t COpenUsb::OpenusbGetDeviceData(openusb_devid_t a_devid, uint32_t a_u32Flags, openusb_dev_data** a_ppdata)
{
    // Tested first here, so a missing entry point wins over a missing init; the neighbouring calls
    // check the library handle first and would answer OPENUSB_INVALID_HANDLE.
    if (m_table.pfnGetDeviceData == nullptr) {
        OS_LOG_DEBUG("openusb>>> openusb_get_device_data done: OPENUSB_NOT_SUPPORTED");
        return OPENUSB_NOT_SUPPORTED;
    }
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    // The value tested is the same one that is passed on below, the result of Id and not a_devid
    // itself.
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    return Run("openusb_get_device_data", m_table.pfnGetDeviceData, m_openusbhandle, Id(a_devid), a_u32Flags, a_ppdata);
}

void COpenUsb::OpenusbFreeDeviceData(openusb_dev_data* a_pdata)
{
    if (m_table.pfnFreeDeviceData != nullptr && a_pdata != nullptr)
        m_table.pfnFreeDeviceData(a_pdata);
}

// The library allocates the buffer, so the caller passes the address of a pointer and returns the
// buffer with OpenusbFreeRawDesc. The length is written separately because the bytes carry no
// terminator.
int32_t COpenUsb::OpenusbGetRawDesc(openusb_devid_t a_devid, uint8_t a_u8Type, uint8_t a_u8Index,
                                    uint16_t a_u16Language, uint8_t** a_ppu8Buffer, uint16_t* a_pu16Length)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    return Run("openusb_get_raw_desc", m_table.pfnGetRawDesc, m_openusbhandle, Id(a_devid), a_u8Type, a_u8Index,
               a_u16Language, a_ppu8Buffer, a_pu16Length);
}

// Only for buffers from OpenusbGetRawDesc, which the library allocated; null is ignored.
void COpenUsb::OpenusbFreeRawDesc(uint8_t* a_pu8Buffer)
{
    if (m_table.pfnFreeRawDesc != nullptr && a_pu8Buffer != nullptr)
        m_table.pfnFreeRawDesc(a_pu8Buffer);
}

// The four parse calls follow one pattern: library handle, then device id, then the call, then a
// log of chosen fields. Each fills a structure owned by the caller, so nothing has to be freed
// afterwards.
int32_t COpenUsb::OpenusbParseDeviceDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                         usb_device_desc* a_pdesc)
{
    OS_LOG_DEBUG("openusb>>> openusb_parse_device_desc(devid=%lu)", static_cast<unsigned long>(Id(a_devid)));
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    const int32_t result = Run("openusb_parse_device_desc", m_table.pfnParseDeviceDesc, m_openusbhandle, Id(a_devid),
                               a_pu8Buffer, a_u16Length, a_pdesc);
    // The structure is read only after a success; otherwise the caller's memory may still be
    // uninitialised.
    if (result == OPENUSB_SUCCESS && a_pdesc != nullptr) {
        OS_LOG_DEVICE("openusb>>>   bcdUSB.................0x%04x", a_pdesc->bcdUSB);
        OS_LOG_DEVICE("openusb>>>   idVendor...............0x%04x", a_pdesc->idVendor);
        OS_LOG_DEVICE("openusb>>>   idProduct..............0x%04x", a_pdesc->idProduct);
        OS_LOG_DEVICE("openusb>>>   bcdDevice..............0x%04x", a_pdesc->bcdDevice);
        OS_LOG_DEVICE("openusb>>>   bNumConfigurations.....%d", a_pdesc->bNumConfigurations);
    }
    return result;
}

int32_t COpenUsb::OpenusbParseConfigDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                         uint8_t a_u8Config, usb_config_desc* a_pdesc)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    const int32_t result = Run("openusb_parse_config_desc", m_table.pfnParseConfigDesc, m_openusbhandle, Id(a_devid),
                               a_pu8Buffer, a_u16Length, a_u8Config, a_pdesc);
    if (result == OPENUSB_SUCCESS && a_pdesc != nullptr) {
        OS_LOG_DEVICE("openusb>>>   bNumInterfaces.........%d", a_pdesc->bNumInterfaces);
        OS_LOG_DEVICE("openusb>>>   bConfigurationValue....%d", a_pdesc->bConfigurationValue);
    }
    return result;
}

// Interface and alternate setting together choose the descriptor: interface 0 with alternate 1 is
// a different one from interface 0 with alternate 0, and may have other endpoints.
int32_t COpenUsb::OpenusbParseInterfaceDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                            uint8_t a_u8Config, uint8_t a_u8Interface, uint8_t a_u8Alternate,
                                            usb_interface_desc* a_pdesc)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    const int32_t result =
        Run("openusb_parse_interface_desc", m_table.pfnParseInterfaceDesc, m_openusbhandle, Id(a_devid), a_pu8Buffer,
            a_u16Length, a_u8Config, a_u8Interface, a_u8Alternate, a_pdesc);
    if (result == OPENUSB_SUCCESS && a_pdesc != nullptr) {
        OS_LOG_DEVICE("openusb>>>   bInterfaceNumber.......%d", a_pdesc->bInterfaceNumber);
        OS_LOG_DEVICE("openusb>>>   bAlternateSetting......%d", a_pdesc->bAlternateSetting);
        OS_LOG_DEVICE("openusb>>>   bNumEndpoints..........%d", a_pdesc->bNumEndpoints);
    }
    return result;
}

// The deepest of the parse calls: configuration, interface, alternate setting and endpoint must
// all be given to reach one endpoint.
int32_t COpenUsb::OpenusbParseEndpointDesc(openusb_devid_t a_devid, uint8_t* a_pu8Buffer, uint16_t a_u16Length,
                                           uint8_t a_u8Config, uint8_t a_u8Interface, uint8_t a_u8Alternate,
                                           uint8_t a_u8Endpoint, usb_endpoint_desc* a_pdesc)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    const int32_t result =
        Run("openusb_parse_endpoint_desc", m_table.pfnParseEndpointDesc, m_openusbhandle, Id(a_devid), a_pu8Buffer,
            a_u16Length, a_u8Config, a_u8Interface, a_u8Alternate, a_u8Endpoint, a_pdesc);
    if (result == OPENUSB_SUCCESS && a_pdesc != nullptr) {
        // The top bit of the address gives the direction: 0x81 is endpoint 1 towards the host,
        // 0x01 endpoint 1 towards the device.
        OS_LOG_DEVICE("openusb>>>   bEndpointAddress.......0x%02x", a_pdesc->bEndpointAddress);
        OS_LOG_DEVICE("openusb>>>   bmAttributes...........0x%02x", a_pdesc->bmAttributes);
        OS_LOG_DEVICE("openusb>>>   wMaxPacketSize.........%d", a_pdesc->wMaxPacketSize);
    }
    return result;
}

// Works on the given bytes alone, so neither an init nor a device is required, only the entry
// point. Pointers and lengths are passed on unchecked and must agree.
int32_t COpenUsb::OpenusbParseData(char* a_szFormat, uint8_t* a_pu8Data, uint32_t a_u32Length, void* a_pvStructure,
                                   uint32_t a_u32StructureLength, uint32_t* a_pu32Count)
{
    return Run("openusb_parse_data", m_table.pfnParseData, a_szFormat, a_pu8Data, a_u32Length, a_pvStructure,
               a_u32StructureLength, a_pu32Count);
}

// The limit is asked per bus and transfer type, so the answer for one type must not be used for
// another.
int32_t COpenUsb::OpenusbGetMaxXferSize(openusb_busid_t a_bus, openusb_transfer_type_t a_type, uint32_t* a_pu32Bytes)
{
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    const int32_t result =
        Run("openusb_get_max_xfer_size", m_table.pfnGetMaxXferSize, m_openusbhandle, a_bus, a_type, a_pu32Bytes);
    if (result == OPENUSB_SUCCESS && a_pu32Bytes != nullptr)
        OS_LOG_DEVICE("openusb>>>   bytes..................%u", *a_pu32Bytes);
    return result;
}

// On success the handle is also kept as m_devhandleDefault. A failed open leaves the earlier
// default as it was, so the caller has to go by the result and not by whether a default exists.
int32_t COpenUsb::OpenusbOpenDevice(openusb_devid_t a_devid, uint32_t a_u32Flags, openusb_dev_handle_t* a_phandle)
{
    OS_LOG_DEBUG("openusb>>> openusb_open_device(devid=%lu, flags=0x%x, dev=%p)",
                 static_cast<unsigned long>(Id(a_devid)), a_u32Flags, static_cast<void*>(a_phandle));
    // Zeroed before the first refusal, so the caller's handle is defined on every way out.
    if (a_phandle != nullptr)
        *a_phandle = 0;
    if (m_openusbhandle == 0)
        return OPENUSB_INVALID_HANDLE;
    if (Id(a_devid) == 0)
        return OPENUSB_UNKNOWN_DEVICE;
    // The library writes to a local, so a_phandle may be null and a failed call cannot leave a
    // stray value in the caller's handle.
    openusb_dev_handle_t handle = 0;
    const int32_t result =
        Run("openusb_open_device", m_table.pfnOpenDevice, m_openusbhandle, Id(a_devid), a_u32Flags, &handle);
    if (result == OPENUSB_SUCCESS) {
        m_devhandleDefault = handle;
        OS_LOG_DEVICE("openusb>>>   dev....................%lu", static_cast<unsigned long>(handle));
    }
    if (a_phandle != nullptr)
        *a_phandle = result == OPENUSB_SUCCESS ? handle : 0;
    return result;
}

// The default is forgotten whichever handle was given and whether or not the close succeeds.
int32_t COpenUsb::OpenusbCloseDevice(openusb_dev_handle_t a_handle)
{
    // Resolved before the default is cleared, so that the clearing cannot change which handle is
    // closed.
    const openusb_dev_handle_t handle = Dev(a_handle);
    OS_LOG_DEBUG("openusb>>> openusb_close_device(dev=%lu)", static_cast<unsigned long>(handle));
    m_devhandleDefault = 0;
    return RunOnDevice("openusb_close_device", m_table.pfnCloseDevice, handle);
}

int32_t COpenUsb::OpenusbGetDevid(openusb_dev_handle_t a_handle, openusb_devid_t* a_pdevid)
{
    return RunOnDevice("openusb_get_devid", m_table.pfnGetDevid, Dev(a_handle), a_pdevid);
}

// The value is the configuration number of the descriptor, written only on success, not an index
// into the configurations.
int32_t COpenUsb::OpenusbGetConfiguration(openusb_dev_handle_t a_handle, uint8_t* a_pu8Value)
{
    const int32_t result =
        RunOnDevice("openusb_get_configuration", m_table.pfnGetConfiguration, Dev(a_handle), a_pu8Value);
    if (result == OPENUSB_SUCCESS && a_pu8Value != nullptr)
        OS_LOG_DEVICE("openusb>>>   configuration..........%d", *a_pu8Value);
    return result;
}

// To be called before an interface is claimed, since USB systems commonly refuse a change of
// configuration while one is in use.
int32_t COpenUsb::OpenusbSetConfiguration(openusb_dev_handle_t a_handle, uint8_t a_u8Value)
{
    OS_LOG_DEBUG("openusb>>> openusb_set_configuration(dev=%lu, cfg=%d)", static_cast<unsigned long>(Dev(a_handle)),
                 a_u8Value);
    return RunOnDevice("openusb_set_configuration", m_table.pfnSetConfiguration, Dev(a_handle), a_u8Value);
}

// Keeps no count: each call goes to the library, and the result is the library's own.
int32_t COpenUsb::OpenusbClaimInterface(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, int32_t a_i32InitFlag)
{
    OS_LOG_DEBUG("openusb>>> openusb_claim_interface(dev=%lu, ifc=%d, flag=%d)",
                 static_cast<unsigned long>(Dev(a_handle)), a_u8Interface, a_i32InitFlag);
    return RunOnDevice("openusb_claim_interface", m_table.pfnClaimInterface, Dev(a_handle), a_u8Interface,
                       a_i32InitFlag);
}

// Undoes a claim on the same handle and interface number; it should come before the device is
// closed.
int32_t COpenUsb::OpenusbReleaseInterface(openusb_dev_handle_t a_handle, uint8_t a_u8Interface)
{
    OS_LOG_DEBUG("openusb>>> openusb_release_interface(dev=%lu, ifc=%d)", static_cast<unsigned long>(Dev(a_handle)),
                 a_u8Interface);
    return RunOnDevice("openusb_release_interface", m_table.pfnReleaseInterface, Dev(a_handle), a_u8Interface);
}

// The result has three meanings, not two: above 0 claimed, 0 not claimed, and an error code
// otherwise. It must not be compared with OPENUSB_SUCCESS, which here would mean that the
// interface is free.
int32_t COpenUsb::OpenusbIsInterfaceClaimed(openusb_dev_handle_t a_handle, uint8_t a_u8Interface)
{
    if (Dev(a_handle) == 0)
        return OPENUSB_INVALID_HANDLE;
    const int32_t result =
        Run("openusb_is_interface_claimed", m_table.pfnIsInterfaceClaimed, Dev(a_handle), a_u8Interface);
    // An error is logged as false too, so the log line alone does not prove that the interface is
    // free.
    OS_LOG_DEVICE("openusb>>>   claimed................%s", result > 0 ? "true" : "false");
    return result;
}

// The alternate setting is written only on success; a refused call leaves the caller's byte alone.
int32_t COpenUsb::OpenusbGetAltSetting(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t* a_pu8Alternate)
{
    const int32_t result =
        RunOnDevice("openusb_get_altsetting", m_table.pfnGetAltsetting, Dev(a_handle), a_u8Interface, a_pu8Alternate);
    if (result == OPENUSB_SUCCESS && a_pu8Alternate != nullptr)
        OS_LOG_DEVICE("openusb>>>   alternate..............%d", *a_pu8Alternate);
    return result;
}

// Another alternate setting can change the endpoints and their packet sizes, so values read
// earlier have to be read again.
int32_t COpenUsb::OpenusbSetAltSetting(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Alternate)
{
    return RunOnDevice("openusb_set_altsetting", m_table.pfnSetAltsetting, Dev(a_handle), a_u8Interface, a_u8Alternate);
}

int32_t COpenUsb::OpenusbReset(openusb_dev_handle_t a_handle)
{
    // A library without this call is answered with success, even when no device is open. A caller
    // therefore cannot take OPENUSB_SUCCESS as proof that the device was reset.
    if (m_table.pfnReset == nullptr) {
        OS_LOG_DEBUG("openusb>>> openusb_reset done: OPENUSB_SUCCESS (we're lying about this, it's not supported)");
        return OPENUSB_SUCCESS;
    }
    return RunOnDevice("openusb_reset", m_table.pfnReset, Dev(a_handle));
}

// Three ways, best first: the library's own clear-halt call, then an inner function reached
// through a looked-up handle, and last a skip that answers success so that callers carry on with
// libraries that have neither.
int32_t COpenUsb::OpenusbClearHalt(openusb_dev_handle_t a_handle, uint8_t a_u8Endpoint)
{
    const openusb_dev_handle_t handle = Dev(a_handle);
    if (m_table.pfnClearHalt != nullptr) {
        OS_LOG_DEBUG("openusb>>> openusb_clear_halt2(dev=%lu, ep=0x%02x)", static_cast<unsigned long>(handle),
                     a_u8Endpoint);
        return RunOnDevice("openusb_clear_halt", m_table.pfnClearHalt, handle, a_u8Endpoint);
    }
    // All three names are needed together; with one missing the whole route is passed over.
    if (m_table.pfnFindHandle != nullptr && m_table.pfnUsbClearHalt != nullptr && m_table.pfnGetLibHandle != nullptr) {
        const openusb_dev_handle_t device = a_handle != 0 ? a_handle : m_devidDefault;
        if (device == 0)
            return OPENUSB_INVALID_HANDLE;
        // The inner function takes the library's internal object, not a device handle. These two
        // lookups are called directly and not through Run, which is why their entry points had to
        // be tested above.
        void* const internal = m_table.pfnFindHandle(m_table.pfnGetLibHandle(device));
        if (internal == nullptr)
            return OPENUSB_INVALID_HANDLE;
        return Run("usb_clear_halt", m_table.pfnUsbClearHalt, internal, uint32_t(a_u8Endpoint));
    }
    OS_LOG_DEBUG("openusb>>> openusb_clear_halt(dev=%lu, ep=0x%02x) (SKIPPED)", static_cast<unsigned long>(handle),
                 a_u8Endpoint);
    return OPENUSB_SUCCESS;
}

// Resets one endpoint rather than the whole device.
int32_t COpenUsb::OpenusbResetEp(openusb_dev_handle_t a_handle, uint8_t a_u8Endpoint)
{
    const openusb_dev_handle_t handle = Dev(a_handle);
    // As with the reset, a missing entry point counts as success, and this is decided before the
    // handle is looked at. Only the SKIPPED line in the log shows that nothing was done.
    if (m_table.pfnResetep == nullptr) {
        OS_LOG_DEBUG("openusb>>> openusb_resetep(dev=%lu, ep=0x%02x) (SKIPPED)", static_cast<unsigned long>(handle),
                     a_u8Endpoint);
        return OPENUSB_SUCCESS;
    }
    return RunOnDevice("openusb_resetep", m_table.pfnResetep, handle, a_u8Endpoint);
}

// The four transfer calls differ only in the request type. Data, length, time-out and outcome
// travel in the request structure, which the caller owns; a null request is not caught here.
int32_t COpenUsb::OpenusbCtrlXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                                  openusb_ctrl_request* a_prequest)
{
    return RunOnDevice("openusb_ctrl_xfer", m_table.pfnCtrlXfer, Dev(a_handle), a_u8Interface, a_u8Endpoint,
                       a_prequest);
}

// The interface has to be claimed first on the same handle, and the endpoint must belong to its
// current alternate setting.
int32_t COpenUsb::OpenusbBulkXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                                  openusb_bulk_request* a_prequest)
{
    return RunOnDevice("openusb_bulk_xfer", m_table.pfnBulkXfer, Dev(a_handle), a_u8Interface, a_u8Endpoint,
                       a_prequest);
}

int32_t COpenUsb::OpenusbIntrXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                                  openusb_intr_request* a_prequest)
{
    return RunOnDevice("openusb_intr_xfer", m_table.pfnIntrXfer, Dev(a_handle), a_u8Interface, a_u8Endpoint,
                       a_prequest);
}

// Isochronous data is sent without retries, so single packets can fail; the result of the call
// does not replace a look at the packets in the request.
int32_t COpenUsb::OpenusbIsocXfer(openusb_dev_handle_t a_handle, uint8_t a_u8Interface, uint8_t a_u8Endpoint,
                                  openusb_isoc_request* a_prequest)
{
    return RunOnDevice("openusb_isoc_xfer", m_table.pfnIsocXfer, Dev(a_handle), a_u8Interface, a_u8Endpoint,
                       a_prequest);
}

// The device handle is taken from the request itself. The default handle is not filled in, so the
// caller must set dev before the call.
int32_t COpenUsb::OpenusbXferWait(openusb_request_handle* a_prequest)
{
    if (a_prequest == nullptr || a_prequest->dev == 0)
        return OPENUSB_INVALID_HANDLE;
    return Run("openusb_xfer_wait", m_table.pfnXferWait, a_prequest);
}

// The asynchronous partner of OpenusbXferWait, with the same check. The request and its buffers
// must stay alive until it has completed, to be learnt through its callback, OpenusbWait or
// OpenusbPoll.
int32_t COpenUsb::OpenusbXferAio(openusb_request_handle* a_prequest)
{
    if (a_prequest == nullptr || a_prequest->dev == 0)
        return OPENUSB_INVALID_HANDLE;
    return Run("openusb_xfer_aio", m_table.pfnXferAio, a_prequest);
}

// Null answers OPENUSB_BADARG, where the two submitting calls answer OPENUSB_INVALID_HANDLE. The
// dev field is not tested, so the caller passes only a request it has submitted.
int32_t COpenUsb::OpenusbAbort(openusb_request_handle* a_prequest)
{
    if (a_prequest == nullptr)
        return OPENUSB_BADARG;
    return Run("openusb_abort", m_table.pfnAbort, a_prequest);
}

// Blocks until one of the requests completes and reports that one through a_pprequest. The count
// must match the array: with 3, entries 0 to 2 are used.
int32_t COpenUsb::OpenusbWait(uint32_t a_u32Count, openusb_request_handle** a_pprequests,
                              openusb_request_handle** a_pprequest)
{
    return Run("openusb_wait", m_table.pfnWait, a_u32Count, a_pprequests, a_pprequest);
}

// Takes the same arguments as OpenusbWait but does not block, so the caller has to expect that no
// request has completed yet.
int32_t COpenUsb::OpenusbPoll(uint32_t a_u32Count, openusb_request_handle** a_pprequests,
                              openusb_request_handle** a_pprequest)
{
    return Run("openusb_poll", m_table.pfnPoll, a_u32Count, a_pprequests, a_pprequest);
}

// Starts a multi-request, which runs on until OpenusbStop is called with the same structure; it
// must stay alive between the two.
int32_t COpenUsb::OpenusbStart(openusb_multi_request_handle* a_prequest)
{
    return Run("openusb_start", m_table.pfnStart, a_prequest);
}

// Null is not tested here or in OpenusbStart; only a missing entry point is refused, by Run.
int32_t COpenUsb::OpenusbStop(openusb_multi_request_handle* a_prequest)
{
    return Run("openusb_stop", m_table.pfnStop, a_prequest);
}
