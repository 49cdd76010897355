// The libusb back end: loading, the context, the device walk, descriptors and device state.
#include "discovery/os_libusb.h"

#include <cstring>

#include "os_coscfg.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr const char* kLibraryNames[] = {"libusb-1.0.so.0", "libusb-1.0.so"};

// Our error codes for calls that cannot reach the library: a name, device or handle is missing.
constexpr int kNoLibrary = LIBUSB_ERROR_NOT_SUPPORTED;
constexpr int kNoDevice = LIBUSB_ERROR_NO_DEVICE;

std::string LibraryFolder()
{
    char folder[1024] = "";
    if (g_poscfg != nullptr)
        COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_USRLIB);
    return folder[0] != '\0' ? folder : "/usr/lib";
}

} // namespace

CLibusb::CLibusb()
{
    m_posthreadEvents = OS_NEW(COsThread);
    LoadLibrary();
    if (!m_library.IsOpen())
        return;
    ResolveNames();
    const int result = LibusbInit(LIBUSB_LOG_LEVEL_ERROR, &CLibusb::LibusbLogCallback, LIBUSB_LOG_CB_CONTEXT);
    if (result != 0)
        OS_LOG_ERROR("libusb_init failed: %s", LibusbStrerror(result));
}

CLibusb::~CLibusb()
{
    const OsNoCancelScope noCancel;
    if (m_library.IsOpen()) {
        if (m_blEventThreadStarted)
            LibusbHotplugDeregisterCallback();
    }
    StopEventLoop();
    if (m_posthreadEvents != nullptr) {
        m_posthreadEvents->Stop(false, 70000);
        OS_DELETE(m_posthreadEvents);
    }
    if (!m_library.IsOpen())
        return;
    LibusbClose();
    LibusbFreeDeviceList();
    LibusbFreeConfigDescriptor();
    if (m_pcontext != nullptr) {
        if (m_blContextFromInit && m_table.pfnSetDebug != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            m_table.pfnSetDebug(m_pcontext, 0);
#pragma GCC diagnostic pop
        }
        if (m_table.pfnExit != nullptr)
            m_table.pfnExit(m_pcontext);
        m_pcontext = nullptr;
    }
    OS_LOG_DEBUG("libusb dlclose...");
    m_library.Close();
    m_table = OsLibusbTable{};
    OS_LOG_DEBUG("libusb memset(0)...");
}

void CLibusb::LoadLibrary()
{
    const std::string folder = LibraryFolder();
    for (const char* name : kLibraryNames) {
        m_strPath = folder + "/" + name;
        // The library's own threads end at libusb_exit; its code stays mapped for any that outlive it.
        if (m_library.Open(m_strPath.c_str(), true))
            break;
    }
    OS_LOG_DEBUG("libusb...<%s>", m_strPath.c_str());
    if (!m_library.IsOpen())
        OS_LOG_ERROR("dlopen for libusb failed...<%s>", m_strPath.c_str());
}

void CLibusb::ResolveNames()
{
    OsLibrary& a_library = m_library;
    OsLibusbTable& a_table = m_table;
    OS_LIBUSB_ENTRIES(OS_USBBACKEND_RESOLVE, OS_USBBACKEND_RESOLVE_TYPED)
}

int CLibusb::LibusbInit(int a_iLevel, libusb_log_cb a_pfnCallback, int a_iMode)
{
    OS_LOG_DEBUG("libusb>>> libusb_init(level=%d, mode=%d)", a_iLevel, a_iMode);
    int result = kNoLibrary;
    if (m_table.pfnInitContext != nullptr) {
        OsLibusbInitOption options[2] = {};
        options[0].iOption = OS_LIBUSB_OPTION_LOG_LEVEL;
        options[0].value.iValue = a_iLevel;
        options[1].iOption = OS_LIBUSB_OPTION_LOG_CB;
        options[1].value.pfnLog = a_pfnCallback;
        result = m_table.pfnInitContext(&m_pcontext, options, 2);
    } else if (m_table.pfnInit != nullptr) {
        result = m_table.pfnInit(&m_pcontext);
        if (result == 0) {
            m_blContextFromInit = true;
            if (m_table.pfnSetDebug != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                m_table.pfnSetDebug(m_pcontext, a_iLevel);
#pragma GCC diagnostic pop
            }
            if (m_table.pfnSetLogCb != nullptr)
                m_table.pfnSetLogCb(m_pcontext, a_pfnCallback, a_iMode);
        }
    }
    if (result != 0)
        m_pcontext = nullptr;
    OS_LOG_DEBUG("libusb>>> libusb_init done: %d", result);
    return result;
}

void LIBUSB_CALL CLibusb::LibusbLogCallback(libusb_context*, enum libusb_log_level a_level, const char* a_szText)
{
    if (a_szText == nullptr)
        return;
    if (a_level == LIBUSB_LOG_LEVEL_ERROR)
        OS_LOG_ERROR("libusb: %s", a_szText);
    else
        OS_LOG_DEBUG("libusb: %s", a_szText);
}

int64_t CLibusb::LibusbGetDeviceList(bool a_blRefresh)
{
    OS_LOG_DEBUG("libusb>>> libusb_get_device_list(refresh=%d)", a_blRefresh ? 1 : 0);
    StartEventThread();
    if (a_blRefresh)
        LibusbFreeDeviceList();
    m_i64Cursor = 0;
    if (m_ppdeviceList != nullptr) {
        OS_LOG_DEBUG("libusb>>> libusb_get_device_list(cached)");
        return m_i64Count;
    }
    if (m_table.pfnGetDeviceList == nullptr || m_pcontext == nullptr) {
        m_i64Count = kNoLibrary;
        return m_i64Count;
    }
    m_i64Count = m_table.pfnGetDeviceList(m_pcontext, &m_ppdeviceList);
    if (m_i64Count < 0)
        m_ppdeviceList = nullptr;
    OS_LOG_DEBUG("libusb>>> libusb_get_device_list done: %ld", static_cast<long>(m_i64Count));
    return m_i64Count;
}

libusb_device* CLibusb::GetDeviceFirst()
{
    m_i64Cursor = 0;
    if (m_ppdeviceList == nullptr || m_i64Count < 1)
        return nullptr;
    return m_ppdeviceList[0];
}

libusb_device* CLibusb::GetDeviceNext()
{
    if (m_ppdeviceList == nullptr || m_i64Cursor < 0)
        return nullptr;
    if (m_i64Cursor + 1 >= m_i64Count) {
        m_i64Cursor = m_i64Count;
        return nullptr;
    }
    return m_ppdeviceList[++m_i64Cursor];
}

void CLibusb::GetDeviceDone()
{
    m_i64Cursor = -1;
}

libusb_device* CLibusb::CurrentDevice() const
{
    if (m_i64Cursor != -1) {
        if (m_ppdeviceList == nullptr || m_i64Cursor < 0 || m_i64Cursor >= m_i64Count)
            return nullptr;
        return m_ppdeviceList[m_i64Cursor];
    }
    return m_pdeviceChosen;
}

void CLibusb::LibusbFreeDeviceList()
{
    if (m_ppdeviceList != nullptr && m_table.pfnFreeDeviceList != nullptr) {
        OS_LOG_DEBUG("libusb>>> libusb_free_device_list(list=%p, unref=1)", static_cast<void*>(m_ppdeviceList));
        m_table.pfnFreeDeviceList(m_ppdeviceList, 1);
        OS_LOG_DEBUG("libusb>>> libusb_free_device_list done: good");
    }
    m_ppdeviceList = nullptr;
    m_i64Count = 0;
}

int CLibusb::LibusbGetDeviceDescriptor(libusb_device_descriptor* a_pdescriptor, libusb_device* a_pdevice)
{
    libusb_device* const device = a_pdevice != nullptr ? a_pdevice : CurrentDevice();
    OS_LOG_DEBUG("libusb>>> libusb_get_device_descriptor(dev=%p)", static_cast<void*>(device));
    if (m_table.pfnGetDeviceDescriptor == nullptr)
        return kNoLibrary;
    if (device == nullptr || a_pdescriptor == nullptr)
        return device == nullptr ? kNoDevice : LIBUSB_ERROR_INVALID_PARAM;
    const int result = m_table.pfnGetDeviceDescriptor(device, a_pdescriptor);
    OS_LOG_DEBUG("libusb>>> libusb_get_device_descriptor done: %d", result);
    if (result == 0 && OsLogIsOn()) {
        const libusb_device_descriptor& d = *a_pdescriptor;
        OS_LOG_DEVICE("libusb>>>   bcdUSB.................0x%04x", d.bcdUSB);
        OS_LOG_DEVICE("libusb>>>   bDeviceClass...........0x%02x", d.bDeviceClass);
        OS_LOG_DEVICE("libusb>>>   bMaxPacketSize0........%d", d.bMaxPacketSize0);
        OS_LOG_DEVICE("libusb>>>   idVendor...............0x%04x", d.idVendor);
        OS_LOG_DEVICE("libusb>>>   idProduct..............0x%04x", d.idProduct);
        OS_LOG_DEVICE("libusb>>>   bcdDevice..............0x%04x", d.bcdDevice);
        OS_LOG_DEVICE("libusb>>>   iManufacturer..........%d", d.iManufacturer);
        OS_LOG_DEVICE("libusb>>>   iProduct...............%d", d.iProduct);
        OS_LOG_DEVICE("libusb>>>   iSerialNumber..........%d", d.iSerialNumber);
        OS_LOG_DEVICE("libusb>>>   bNumConfigurations.....%d", d.bNumConfigurations);
    }
    return result;
}

int CLibusb::LibusbGetConfigDescriptor(libusb_config_descriptor** a_ppdescriptor)
{
    libusb_device* const device = CurrentDevice();
    OS_LOG_DEBUG("libusb>>> libusb_get_config_descriptor(dev=%p, index=0)", static_cast<void*>(device));
    LibusbFreeConfigDescriptor();
    if (m_table.pfnGetConfigDescriptor == nullptr)
        return kNoLibrary;
    if (device == nullptr)
        return kNoDevice;
    const int result = m_table.pfnGetConfigDescriptor(device, 0, &m_pconfigdescriptor);
    OS_LOG_DEBUG("libusb>>> libusb_get_config_descriptor done: %d", result);
    if (result != 0)
        m_pconfigdescriptor = nullptr;
    if (a_ppdescriptor != nullptr)
        *a_ppdescriptor = m_pconfigdescriptor;
    if (m_pconfigdescriptor != nullptr) {
        OS_LOG_DEVICE("libusb>>>   bNumInterfaces.........%d", m_pconfigdescriptor->bNumInterfaces);
        OS_LOG_DEVICE("libusb>>>   bConfigurationValue....%d", m_pconfigdescriptor->bConfigurationValue);
        OS_LOG_DEVICE("libusb>>>   bmAttributes...........0x%02x", m_pconfigdescriptor->bmAttributes);
        OS_LOG_DEVICE("libusb>>>   MaxPower...............%d", m_pconfigdescriptor->MaxPower);
    }
    return result;
}

void CLibusb::LibusbFreeConfigDescriptor()
{
    if (m_pconfigdescriptor != nullptr && m_table.pfnFreeConfigDescriptor != nullptr)
        m_table.pfnFreeConfigDescriptor(m_pconfigdescriptor);
    m_pconfigdescriptor = nullptr;
}

int CLibusb::LibusbGetDeviceSpeed()
{
    libusb_device* const device = CurrentDevice();
    if (m_table.pfnGetDeviceSpeed == nullptr)
        return kNoLibrary;
    if (device == nullptr)
        return kNoDevice;
    const int speed = m_table.pfnGetDeviceSpeed(device);
    OS_LOG_DEVICE("libusb>>>   speed..................%d", speed);
    return speed;
}

int CLibusb::LibusbGetMaxPacketSize(unsigned char a_ucEndpoint)
{
    libusb_device* const device = CurrentDevice();
    if (m_table.pfnGetMaxPacketSize == nullptr)
        return kNoLibrary;
    if (device == nullptr)
        return kNoDevice;
    const int size = m_table.pfnGetMaxPacketSize(device, a_ucEndpoint);
    OS_LOG_DEVICE("libusb>>>   wMaxPacketSize.........%d", size);
    return size;
}

int CLibusb::LibusbGetStringDescriptorAscii(uint8_t a_u8Index, unsigned char* a_pucBuffer, int a_iLength)
{
    if (a_pucBuffer != nullptr && a_iLength > 0)
        std::memset(a_pucBuffer, 0, size_t(a_iLength));
    OS_LOG_DEBUG("libusb>>> libusb_get_string_descriptor_ascii(dev_handle=%p, index=%d, length=%d)",
                 static_cast<void*>(m_phandle), a_u8Index, a_iLength);
    if (m_table.pfnGetStringDescriptorAscii == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    if (a_pucBuffer == nullptr || a_iLength <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // The last byte stays zero, so the text always ends.
    const int result = m_table.pfnGetStringDescriptorAscii(m_phandle, a_u8Index, a_pucBuffer, a_iLength - 1);
    OS_LOG_DEBUG("libusb>>> libusb_get_string_descriptor_ascii done: %d", result);
    if (result > 0)
        OS_LOG_DEVICE("libusb>>>   string.................%s", reinterpret_cast<const char*>(a_pucBuffer));
    return result;
}

int CLibusb::LibusbOpen()
{
    libusb_device* const device = CurrentDevice();
    OS_LOG_DEBUG("libusb>>> libusb_open(dev=%p)", static_cast<void*>(device));
    if (m_table.pfnOpen == nullptr)
        return kNoLibrary;
    if (device == nullptr)
        return kNoDevice;
    // A reopen after a replug: the handle of the old device goes first, and with it its claims.
    if (m_phandle != nullptr)
        LibusbClose();
    const int result = m_table.pfnOpen(device, &m_phandle);
    if (result != 0)
        m_phandle = nullptr;
    OS_LOG_DEBUG("libusb>>> libusb_open done: %d", result);
    OS_LOG_DEVICE("libusb>>>   dev_handle.............%p", static_cast<void*>(m_phandle));
    return result;
}

int CLibusb::LibusbClose()
{
    if (m_phandle == nullptr)
        return 0;
    OS_LOG_DEBUG("libusb>>> libusb_close(dev_handle=%p)", static_cast<void*>(m_phandle));
    if (m_table.pfnClose != nullptr)
        m_table.pfnClose(m_phandle);
    m_phandle = nullptr;
    m_u32ClaimCount = 0;
    OS_LOG_DEBUG("libusb>>> libusb_close done: good");
    return 0;
}

libusb_device* CLibusb::LibusbGetDevice()
{
    if (m_table.pfnGetDevice == nullptr || m_phandle == nullptr)
        return nullptr;
    return m_table.pfnGetDevice(m_phandle);
}

int CLibusb::LibusbGetConfiguration(int* a_piConfiguration)
{
    OS_LOG_DEBUG("libusb>>> libusb_get_configuration(dev_handle=%p)", static_cast<void*>(m_phandle));
    if (m_table.pfnGetConfiguration == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnGetConfiguration(m_phandle, a_piConfiguration);
    OS_LOG_DEBUG("libusb>>> libusb_get_configuration done: %d", result);
    if (result == 0 && a_piConfiguration != nullptr)
        OS_LOG_DEVICE("libusb>>>   bConfigurationValue....%d", *a_piConfiguration);
    return result;
}

int CLibusb::LibusbSetConfiguration(int a_iConfiguration)
{
    OS_LOG_DEBUG("libusb>>> libusb_set_configuration(dev_handle=%p, configuration=%d)", static_cast<void*>(m_phandle),
                 a_iConfiguration);
    if (m_table.pfnSetConfiguration == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnSetConfiguration(m_phandle, a_iConfiguration);
    OS_LOG_DEBUG("libusb>>> libusb_set_configuration done: %d", result);
    return result;
}

// The process-wide word of the claim counts, held across the library call.
static OsSpinWord s_vpvLockClaimInterfaceReferenceCount{};

int CLibusb::LibusbClaimInterface()
{
    OsSpinGuard guard(s_vpvLockClaimInterfaceReferenceCount);
    if (m_phandle == nullptr) {
        OS_LOG_DEBUG("libusb>>> libusb_claim_interface done: %d (ignored)", 0);
        return 0;
    }
    if (m_u32ClaimCount > 0) {
        ++m_u32ClaimCount;
        return 0;
    }
    OS_LOG_DEBUG("libusb>>> libusb_claim_interface(dev_handle=%p, interface=0)", static_cast<void*>(m_phandle));
    if (m_table.pfnClaimInterface == nullptr)
        return kNoLibrary;
    const int result = m_table.pfnClaimInterface(m_phandle, 0);
    if (result == 0)
        m_u32ClaimCount = 1;
    OS_LOG_DEBUG("libusb>>> libusb_claim_interface done: %d", result);
    return result;
}

int CLibusb::LibusbReleaseInterface()
{
    OsSpinGuard guard(s_vpvLockClaimInterfaceReferenceCount);
    if (m_u32ClaimCount >= 2) {
        --m_u32ClaimCount;
        return 0;
    }
    m_u32ClaimCount = 0;
    if (m_phandle == nullptr)
        return 0;
    OS_LOG_DEBUG("libusb>>> libusb_release_interface(dev_handle=%p, interface=0)", static_cast<void*>(m_phandle));
    if (m_table.pfnReleaseInterface == nullptr)
        return kNoLibrary;
    const int result = m_table.pfnReleaseInterface(m_phandle, 0);
    OS_LOG_DEBUG("libusb>>> libusb_release_interface done: %d", result);
    return result;
}

int CLibusb::LibusbSetInterfaceAltSetting(int a_iInterface, int a_iAlternate)
{
    OS_LOG_DEBUG("libusb>>> libusb_set_interface_alt_setting(dev_handle=%p, interface=%d, alternate=%d)",
                 static_cast<void*>(m_phandle), a_iInterface, a_iAlternate);
    if (m_table.pfnSetInterfaceAltSetting == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnSetInterfaceAltSetting(m_phandle, a_iInterface, a_iAlternate);
    OS_LOG_DEBUG("libusb>>> libusb_set_interface_alt_setting done: %d", result);
    return result;
}

int CLibusb::LibusbResetDevice()
{
    OS_LOG_DEBUG("libusb>>> libusb_reset_device(dev_handle=%p)", static_cast<void*>(m_phandle));
    if (m_table.pfnResetDevice == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnResetDevice(m_phandle);
    OS_LOG_DEBUG("libusb>>> libusb_reset_device done: %d", result);
    return result;
}

int CLibusb::LibusbClearHalt(unsigned char a_ucEndpoint)
{
    OS_LOG_DEBUG("libusb>>> libusb_clear_halt(dev_handle=%p, endpoint=0x%02x)", static_cast<void*>(m_phandle),
                 a_ucEndpoint);
    if (m_table.pfnClearHalt == nullptr)
        return kNoLibrary;
    if (m_phandle == nullptr)
        return kNoDevice;
    const int result = m_table.pfnClearHalt(m_phandle, a_ucEndpoint);
    OS_LOG_DEBUG("libusb>>> libusb_clear_halt done: %d", result);
    return result;
}

const char* CLibusb::LibusbStrerror(int a_iError)
{
    if (m_table.pfnStrerror != nullptr)
        return m_table.pfnStrerror(a_iError);
    return OwnErrorText(a_iError);
}

const char* CLibusb::OwnErrorText(int a_iError)
{
    switch (a_iError) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/Output Error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform (libusb is not loaded)";
    default:
        return "Other error";
    }
}
