// The libusb back end: libusb-1.0 from the system library folder, loaded at run time and called through entry
// points resolved by name. One object belongs to one scanner connection: a context, the device list with its
// cursor, the current device, at most one open handle, the transfers in flight, hot-plug and the event thread.
#pragma once

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "os_cossync.h"
#include "os_types.h"
#include "discovery/os_usbbackend_table.h"
#include "runtime/os_cosfile_loader.h"

class COsThread;

// libusb_init_context and its options come with libusb 1.0.27; older headers lack them, so they are typed here.
struct OsLibusbInitOption
{
    int iOption; // 0 log level, 3 log callback
    union {
        int iValue;
        libusb_log_cb pfnLog;
    } value;
};
inline constexpr int OS_LIBUSB_OPTION_LOG_LEVEL = 0;
inline constexpr int OS_LIBUSB_OPTION_LOG_CB = 3;
using OsLibusbInitContext = int(LIBUSB_CALL*)(libusb_context** a_ppcontext, const OsLibusbInitOption a_aoption[],
                                              int a_iOptions);

// The older library's debug switch stays in use where the context comes from libusb_init.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The entry points, in the order they are resolved. An older library may lack libusb_init_context,
// libusb_set_log_cb and the two hot-plug calls. libusb_interrupt_event_handler, also optional, wakes the event
// loop when it is to end, so that a close does not wait out libusb's event time-out.
#define OS_LIBUSB_ENTRIES(X, T)                                                                                        \
    X(libusb_get_version, pfnGetVersion)                                                                               \
    X(libusb_init, pfnInit)                                                                                            \
    T(libusb_init_context, OsLibusbInitContext, pfnInitContext)                                                        \
    X(libusb_exit, pfnExit)                                                                                            \
    X(libusb_set_debug, pfnSetDebug)                                                                                   \
    X(libusb_set_log_cb, pfnSetLogCb)                                                                                  \
    X(libusb_strerror, pfnStrerror)                                                                                    \
    X(libusb_get_device_list, pfnGetDeviceList)                                                                        \
    X(libusb_free_device_list, pfnFreeDeviceList)                                                                      \
    X(libusb_get_device_descriptor, pfnGetDeviceDescriptor)                                                            \
    X(libusb_get_string_descriptor_ascii, pfnGetStringDescriptorAscii)                                                 \
    X(libusb_get_device_speed, pfnGetDeviceSpeed)                                                                      \
    X(libusb_get_config_descriptor, pfnGetConfigDescriptor)                                                            \
    X(libusb_free_config_descriptor, pfnFreeConfigDescriptor)                                                          \
    X(libusb_get_max_packet_size, pfnGetMaxPacketSize)                                                                 \
    X(libusb_open, pfnOpen)                                                                                            \
    X(libusb_close, pfnClose)                                                                                          \
    X(libusb_get_device, pfnGetDevice)                                                                                 \
    X(libusb_get_configuration, pfnGetConfiguration)                                                                   \
    X(libusb_set_configuration, pfnSetConfiguration)                                                                   \
    X(libusb_claim_interface, pfnClaimInterface)                                                                       \
    X(libusb_release_interface, pfnReleaseInterface)                                                                   \
    X(libusb_set_interface_alt_setting, pfnSetInterfaceAltSetting)                                                     \
    X(libusb_reset_device, pfnResetDevice)                                                                             \
    X(libusb_clear_halt, pfnClearHalt)                                                                                 \
    X(libusb_alloc_transfer, pfnAllocTransfer)                                                                         \
    X(libusb_free_transfer, pfnFreeTransfer)                                                                           \
    X(libusb_submit_transfer, pfnSubmitTransfer)                                                                       \
    X(libusb_handle_events, pfnHandleEvents)                                                                           \
    X(libusb_cancel_transfer, pfnCancelTransfer)                                                                       \
    X(libusb_control_transfer, pfnControlTransfer)                                                                     \
    X(libusb_interrupt_transfer, pfnInterruptTransfer)                                                                 \
    X(libusb_bulk_transfer, pfnBulkTransfer)                                                                           \
    X(libusb_hotplug_register_callback, pfnHotplugRegisterCallback)                                                    \
    X(libusb_hotplug_deregister_callback, pfnHotplugDeregisterCallback)                                                \
    X(libusb_interrupt_event_handler, pfnInterruptEventHandler)

struct OsLibusbTable
{
    OS_LIBUSB_ENTRIES(OS_USBBACKEND_SLOT, OS_USBBACKEND_TYPED_SLOT)
};
#pragma GCC diagnostic pop

// Called once after the pending transfers were cancelled at hot-plug shutdown.
using OsLibusbCancelCallback = void (*)(void* a_pvArg);

class CLibusb
{
public:
    static constexpr size_t kTransfers = 16;

    // Whether the connections of this process use libusb (true) or openusb (false).
    static bool UseLibusb();

    CLibusb();
    ~CLibusb();
    CLibusb(const CLibusb&) = delete;
    CLibusb& operator=(const CLibusb&) = delete;

    // The library was loaded, and the context made.
    bool HasLibrary() const { return m_library.IsOpen(); }
    bool HasContext() const { return m_pcontext != nullptr; }
    int LibusbInit(int a_iLevel, libusb_log_cb a_pfnCallback, int a_iMode);

    // Device walk.
    int64_t LibusbGetDeviceList(bool a_blRefresh);
    libusb_device* GetDeviceFirst();
    libusb_device* GetDeviceNext();
    void GetDeviceDone();
    libusb_device* CurrentDevice() const;
    void SetLibusbDevice(libusb_device* a_pdevice) { m_pdeviceChosen = a_pdevice; }
    void LibusbFreeDeviceList();

    // Descriptors and device state.
    // Of the current device, or of the device given (a hot-plug event's).
    int LibusbGetDeviceDescriptor(libusb_device_descriptor* a_pdescriptor, libusb_device* a_pdevice = nullptr);
    int LibusbGetConfigDescriptor(libusb_config_descriptor** a_ppdescriptor);
    void LibusbFreeConfigDescriptor();
    int LibusbGetDeviceSpeed();
    int LibusbGetMaxPacketSize(unsigned char a_ucEndpoint);
    // The byte count or a negative error; the buffer is zero-filled first.
    int LibusbGetStringDescriptorAscii(uint8_t a_u8Index, unsigned char* a_pucBuffer, int a_iLength);
    int LibusbOpen();
    int LibusbClose();
    libusb_device* LibusbGetDevice();
    int LibusbGetConfiguration(int* a_piConfiguration);
    int LibusbSetConfiguration(int a_iConfiguration);
    // Interface 0, counted across users of the open handle.
    int LibusbClaimInterface();
    int LibusbReleaseInterface();
    uint32_t ClaimCount() const { return m_u32ClaimCount; }
    int LibusbSetInterfaceAltSetting(int a_iInterface, int a_iAlternate);
    int LibusbResetDevice();
    int LibusbClearHalt(unsigned char a_ucEndpoint);
    bool IsOpen() const { return m_phandle != nullptr; }
    // Always a text, also without the library.
    const char* LibusbStrerror(int a_iError);

    // Transfers.
    int LibusbBulkTransfer(unsigned char a_ucEndpoint, unsigned char* a_pucData, int a_iLength, int* a_piTransferred,
                           unsigned int a_uTimeout);
    int LibusbInterruptTransfer(unsigned char a_ucEndpoint, unsigned char* a_pucData, int a_iLength,
                                int* a_piTransferred, unsigned int a_uTimeout);
    int LibusbControlTransfer(uint8_t a_u8RequestType, uint8_t a_u8Request, uint16_t a_u16Value, uint16_t a_u16Index,
                              unsigned char* a_pucData, uint16_t a_u16Length, unsigned int a_uTimeout);
    libusb_transfer* LibusbAllocTransfer();
    void LibusbFillBulkTransfer(libusb_transfer* a_ptransfer, unsigned char a_ucEndpoint, unsigned char* a_pucBuffer,
                                int a_iLength, libusb_transfer_cb_fn a_pfnCallback, void* a_pvUserData,
                                unsigned int a_uTimeout);
    int LibusbSubmitTransfer(libusb_transfer* a_ptransfer);
    int LibusbCancelTransfer(libusb_transfer* a_ptransfer);
    void LibusbFreeTransfer(libusb_transfer* a_ptransfer);
    int LibusbHandleEvents();

    // Hot-plug.
    int LibusbHotplugRegisterCallback(int a_iEvents, int a_iFlags, int a_iVendor, int a_iProduct, int a_iClass,
                                      libusb_hotplug_callback_fn a_pfnCallback, void* a_pvUserData);
    void LibusbHotplugDeregisterCallback();
    void CancelCallbackSet(OsLibusbCancelCallback a_pfnCallback, void* a_pvArg);
    void CancelCallbackCall();

    // The event thread.
    static void* EventLoopLaunchpad(void* a_pvThread);
    void EventLoop(COsThread* a_posthread);
    bool EventThreadStarted() const { return m_blEventThreadStarted; }
    bool EventLoopEnded() const { return m_u8LoopEnded.load() != 0; }

    static void LIBUSB_CALL LibusbLogCallback(libusb_context* a_pcontext, enum libusb_log_level a_level,
                                              const char* a_szText);

private:
    void LoadLibrary();
    void ResolveNames();
    bool StartEventThread();
    // Ends the loop and wakes it.
    void StopEventLoop();
    // libusb's table of a string, or ours when the library is not there.
    static const char* OwnErrorText(int a_iError);

    std::atomic<uint32_t> m_u32ClaimCount{0};
    OsLibusbCancelCallback m_pfnCancel = nullptr;
    void* m_pvCancelArg = nullptr;
    bool m_blEventThreadStarted = false;
    COsThread* m_posthreadEvents = nullptr;
    std::atomic<uint8_t> m_u8Stop{0};
    std::atomic<uint8_t> m_u8LoopEnded{0};
    libusb_transfer* m_aptransfer[kTransfers] = {};
    OsSpinWord m_wordTransfers{};
    OsLibrary m_library;
    libusb_context* m_pcontext = nullptr;
    bool m_blContextFromInit = false; // made by libusb_init, so debug output is switched off before the exit
    int64_t m_i64Cursor = -1;
    int64_t m_i64Count = 0;
    libusb_device** m_ppdeviceList = nullptr;
    libusb_config_descriptor* m_pconfigdescriptor = nullptr;
    libusb_device* m_pdeviceChosen = nullptr;
    libusb_device_handle* m_phandle = nullptr;
    libusb_hotplug_callback_handle m_hotplughandle = 0;
    OsLibusbTable m_table{};
    std::string m_strPath;
};
