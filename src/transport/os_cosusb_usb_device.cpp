// The device part of the USB open, through the back end the connection has: descriptors, the device handle, the
// configuration and interface, the resets, and the endpoint of every pipe.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "network/os_cosusb_tables.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_ping.h"

namespace {

// Opens the scanner's USB device through openusb or libusb and works out which endpoint address
// serves each pipe. Either path checks descriptors, opens with retries, selects the configuration,
// claims the interface, may run a reset, reads the device info and then feeds the endpoints it
// finds to one shared mapping step. The pipe table in the open settings drives the mapping, and
// the resulting addresses land in the device info. Pipe events, hot-plug registration and the pipe
// resets follow only once a device path has succeeded. Settings, the environment and device rules
// decide which resets run.
constexpr int kOpenRetryMs = 100;
constexpr int kResetPauseMs = 100;
// The low two bits of an endpoint's bmAttributes hold its transfer type, so 0x03 and 0x02 below
// are compared after masking.
constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kTypeBulk = 0x02;
constexpr uint8_t kTypeInterrupt = 0x03;

// Yields an empty string when there are no settings or the tag has no value, so callers can test
// and join the text without a null check. The copy does not depend on the settings' own buffer.
std::string CfgText(uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const value = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, tag) : nullptr;
    return value != nullptr ? value : "";
}

void PauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* PipeName(int32_t kind)
{
    if (kind == OS_USBPIPE_CONTROL)
        return "OS_USBPIPE_CONTROL (this is bad)";
    // The range is tested before the value indexes the name table, so a stray kind from the
    // settings is logged as unrecognized.
    if (kind >= OS_USBPIPE_UNDEFINED && kind <= OS_USBPIPE_LAST)
        return s_aosusblookuppipe[kind];
    return "unrecognized";
}

// Opens the device, trying again every 100 ms while the back end answers its time-out code: a device that has
// just arrived may still be settling.
template <class Open> int32_t OpenRetrying(int32_t a_i32Timeout, Open a_open)
{
    // The deadline starts before the first attempt, so the time that attempt takes counts too.
    const OsDeadline deadline(uint32_t(OsUsbCfgNumber(OS_CFG_TAG_FORCEOPENUSBOPENTIMEOUT)));
    int32_t opened = a_open();
    // Only the time-out code is retried; success and other errors return at once. The deadline is
    // tested before the pause, so one last attempt can still start shortly after it has passed,
    // and at least one attempt is made however short the setting is.
    while (opened == a_i32Timeout && !deadline.Expired()) {
        PauseMs(kOpenRetryMs);
        opened = a_open();
    }
    return opened;
}

// Selects the settings' configuration, done only while the current one is 0 or 1; a device in another
// configuration first goes through configuration 0.
template <class Set, class Text>
EOSSTS SelectConfiguration(int a_iCurrent, uint8_t a_u8Wanted, bool a_blSelect, Set a_set, Text a_text)
{
    if (a_blSelect && (a_iCurrent == 0 || a_iCurrent == 1)) {
        // With 1 current and 2 wanted, the calls are set(0) and then set(2). With 1 current and 1
        // wanted, only set(1) runs. With 2 current, the outer test fails and the device is left as
        // it is.
        if (a_iCurrent != a_u8Wanted) {
            // A failure here is only logged; the result of the wanted configuration's own call
            // below decides whether the step succeeds.
            if (const int32_t result = a_set(0); result != 0) {
                OS_LOG_ERROR("usb>>> usb_set_configuration failed...0 %s", std::strerror(errno));
                OS_LOG_ERROR("usb>>> %s", a_text(result));
            }
            OS_LOG_DEBUG("usb>>> Multiple configurations detected");
            OS_LOG_DEBUG("usb>>> usb_set_configuration succeeded");
        }
        if (const int32_t result = a_set(a_u8Wanted); result != 0) {
            OS_LOG_ERROR("usb>>> usb_set_configuration failed...%d %s", a_u8Wanted, std::strerror(errno));
            OS_LOG_ERROR("usb>>> %s", a_text(result));
            return OS_STS_FAIL;
        }
    }
    OS_LOG_DEBUG("usb>>> usb_set_configuration succeeded...");
    return OS_STS_SUCCESS;
}

// The device and configuration descriptors must hold the settings' configuration and interface, with endpoints.
EOSSTS LibusbCheckDescriptors(CLibusb& a_libusb, const OsUsbOpen& a_open)
{
    libusb_device_descriptor device{};
    if (const int result = a_libusb.LibusbGetDeviceDescriptor(&device); result != 0) {
        OS_LOG_ERROR("usb>>> libusb_get_device_descriptor: unable to get device descriptor: %d", result);
        OS_LOG_ERROR("usb>>> %s", a_libusb.LibusbStrerror(result));
        return OS_STS_FAIL;
    }
    // Configurations are counted from 1 here: on a device with one configuration, 1 passes and 2
    // is refused. A setting of 0 passes as well.
    if (a_open.u8Configuration > device.bNumConfigurations) {
        OS_LOG_ERROR("usb>>> bad configuration...%d >= %d", a_open.u8Configuration, device.bNumConfigurations);
        return OS_STS_FAIL;
    }
    // Neither this function nor the mapping step frees the descriptor, as the back end holds it.
    // Don't keep the pointer across another fetch.
    libusb_config_descriptor* config = nullptr;
    if (const int result = a_libusb.LibusbGetConfigDescriptor(&config); result != 0 || config == nullptr) {
        OS_LOG_ERROR("usb>>> libusb_get_config_descriptor: unable to get config descriptor: %d", result);
        return OS_STS_FAIL;
    }
    if (a_open.u8Interface > config->bNumInterfaces) {
        OS_LOG_ERROR("usb>>> bad interface...%d %d >= %d", a_open.u8Configuration, a_open.u8Interface,
                     config->bNumInterfaces);
        return OS_STS_FAIL;
    }
    // The order of the tests matters: each count is checked before the array it covers is indexed,
    // so a configuration without interfaces or alternate settings is refused instead of being read
    // past its end.
    if (config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0 ||
        config->interface[0].altsetting[0].bNumEndpoints == 0) {
        OS_LOG_ERROR("usb>>> no endponts...%d %d %d", a_open.u8Configuration, a_open.u8Interface, a_open.u8Alternate);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// The reset setting is read only when the configuration setting asks for it: it reads rule files and logs.
template <class ForceReset> EOSSTS LibusbConfigure(CLibusb& a_libusb, const OsUsbOpen& a_open, ForceReset a_forceReset)
{
    // The current configuration has to be known first, because the selection acts only on certain
    // starting values. Not being able to read it fails the open.
    int current = 0;
    if (const int result = a_libusb.LibusbGetConfiguration(&current); result != 0) {
        OS_LOG_ERROR("usb>>> libusb_get_configuration failed...%s", std::strerror(errno));
        OS_LOG_ERROR("usb>>> %s", a_libusb.LibusbStrerror(result));
        return OS_STS_FAIL;
    }
    int64_t select = OsUsbCfgNumber(OS_CFG_TAG_FORCEOPENUSBSETCONFIGURATION);
    // The value 2 hands the decision to the reset setting: a reset mode of 3 turns it into 1 and
    // the configuration is selected, a mode of 0 turns it into 0 and it is not. Other nonzero
    // values select without asking.
    if (select == 2) {
        select = a_forceReset() != 0 ? 1 : 0;
        OS_LOG_DEBUG("usb>>> forceopenusbsetconfiguration 2 --> %d", int(select));
    }
    // The two callables hide which back end is in use, so both paths share one selection rule and
    // differ only in how a value is set and an error is worded.
    return SelectConfiguration(
        current, a_open.u8Configuration, select != 0, [&](int value) { return a_libusb.LibusbSetConfiguration(value); },
        [&](int result) { return a_libusb.LibusbStrerror(result); });
}

// Every endpoint of each interface's first alternate setting, for the pipes whose endpoint number it has.
EOSSTS MapLibusbEndpoints(COsUsbImpl& a_impl, CLibusb& a_libusb)
{
    // The descriptor is fetched again: the info step may have replaced the held one.
    libusb_config_descriptor* config = nullptr;
    if (a_libusb.LibusbGetConfigDescriptor(&config) != 0 || config == nullptr)
        return OS_STS_FAIL;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        OS_LOG_DEBUG("usb>>> ---------- Interface %d ----------", i);
        // Without this test the next line would take the first element of an empty array.
        if (config->interface[i].num_altsetting == 0)
            continue;
        const libusb_interface_descriptor& alternate = config->interface[i].altsetting[0];
        for (int e = 0; e < alternate.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = alternate.endpoint[e];
            OS_LOG_DEVICE("libusb>>>   bEndpointAddress.......0x%02x", endpoint.bEndpointAddress);
            OS_LOG_DEVICE("libusb>>>   bmAttributes...........0x%02x", endpoint.bmAttributes);
            OS_LOG_DEVICE("libusb>>>   wMaxPacketSize.........%d", endpoint.wMaxPacketSize);
            // Endpoints are offered without any filter here; the mapping step drops those that no
            // configured pipe asks for, so extra interfaces on the device do no harm to the table.
            a_impl.MapEndpoint(endpoint.bEndpointAddress, endpoint.bmAttributes);
        }
    }
    return OS_STS_SUCCESS;
}

// The openusb counterpart: the settings' configuration (by index), interface and alternate setting.
EOSSTS OpenusbCheckDescriptors(COpenUsb& a_openusb, openusb_devid_t a_devid, const OsUsbOpen& a_open,
                               uint8_t a_u8ConfigIndex, usb_config_desc& a_config)
{
    usb_device_desc device{};
    if (const int32_t result = a_openusb.OpenusbParseDeviceDesc(a_devid, nullptr, 0, &device); result != 0) {
        OS_LOG_ERROR("usb>>> openusb_parse_device_desc: unable to get device descriptor: %d", result);
        OS_LOG_ERROR("usb>>> %s", a_openusb.OpenusbStrerror(result));
        return OS_STS_FAIL;
    }
    if (a_open.u8Configuration > device.bNumConfigurations) {
        OS_LOG_ERROR("usb>>> bad configuration...%d >= %d", a_open.u8Configuration, device.bNumConfigurations);
        return OS_STS_FAIL;
    }
    // The parsed descriptor goes back to the caller through a_config, because the endpoint mapping
    // later needs its interface count. It is filled in only when the earlier checks have passed.
    if (const int32_t result = a_openusb.OpenusbParseConfigDesc(a_devid, nullptr, 0, a_u8ConfigIndex, &a_config);
        result != 0) {
        OS_LOG_ERROR("usb>>> openusb_parse_config_desc: unable to get config descriptor: %d", result);
        return OS_STS_FAIL;
    }
    if (a_open.u8Interface > a_config.bNumInterfaces) {
        OS_LOG_ERROR("usb>>> bad interface...%d %d >= %d", a_open.u8Configuration, a_open.u8Interface,
                     a_config.bNumInterfaces);
        return OS_STS_FAIL;
    }
    usb_interface_desc interface {
    };
    // This asks for exactly the interface and alternate setting that the open will use, so a pair
    // the device does not have is caught before a handle is opened.
    if (const int32_t result = a_openusb.OpenusbParseInterfaceDesc(a_devid, nullptr, 0, a_u8ConfigIndex,
                                                                   a_open.u8Interface, a_open.u8Alternate, &interface);
        result != 0) {
        OS_LOG_ERROR("usb>>> openusb_parse_interface_desc: unable to get interface descriptor: %d", result);
        return OS_STS_FAIL;
    }
    if (interface.bNumEndpoints == 0) {
        OS_LOG_ERROR("usb>>> no endponts...%d %d %d", a_open.u8Configuration, a_open.u8Interface, a_open.u8Alternate);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Runs on an open handle but before the interface is claimed. Reading the current configuration
// must succeed; whether it is then changed depends on the setting and on the shared selection
// rule.
EOSSTS OpenusbConfigure(COpenUsb& a_openusb, openusb_dev_handle_t a_handle, const OsUsbOpen& a_open)
{
    uint8_t current = 0;
    if (const int32_t result = a_openusb.OpenusbGetConfiguration(a_handle, &current); result != 0) {
        OS_LOG_ERROR("usb>>> usb_get_configuration failed...%s", std::strerror(errno));
        OS_LOG_ERROR("usb>>> %s", a_openusb.OpenusbStrerror(result));
        return OS_STS_FAIL;
    }
    // Any nonzero value selects, 2 included; unlike the libusb path, this one does not consult the
    // reset setting.
    const bool select = OsUsbCfgNumber(OS_CFG_TAG_FORCEOPENUSBSETCONFIGURATION) != 0;
    return SelectConfiguration(
        current, a_open.u8Configuration, select,
        [&](int value) { return a_openusb.OpenusbSetConfiguration(a_handle, uint8_t(value)); },
        [&](int32_t result) { return a_openusb.OpenusbStrerror(result); });
}

// A failed read of the alternate setting counts as 0; a failed change fails the open.
EOSSTS OpenusbSelectAltSetting(COpenUsb& a_openusb, openusb_dev_handle_t a_handle, const OsUsbOpen& a_open)
{
    // With the setting at 0 the device keeps the alternate setting it has, and the step counts as
    // done.
    if (OsUsbCfgNumber(OS_CFG_TAG_FORCEOPENUSBSETALTSETTING) == 0)
        return OS_STS_SUCCESS;
    uint8_t alternate = 0;
    if (const int32_t result = a_openusb.OpenusbGetAltSetting(a_handle, a_open.u8Interface, &alternate); result != 0) {
        OS_LOG_ERROR("usb>>> usb_get_altsetting failed...%d %d %d %s", a_open.u8Configuration, a_open.u8Interface,
                     a_open.u8Alternate, a_openusb.OpenusbStrerror(result));
        // The failed call may have written to the variable, so it is set back. With 0 wanted the
        // open then goes on without a change; with 1 wanted the change below is made.
        alternate = 0;
    }
    if (alternate == a_open.u8Alternate)
        return OS_STS_SUCCESS;
    OS_LOG_DEBUG("usb>>> usb_set_altsetting(%d)", a_open.u8Alternate);
    if (const int32_t result = a_openusb.OpenusbSetAltSetting(a_handle, a_open.u8Interface, a_open.u8Alternate);
        result != 0) {
        OS_LOG_ERROR("usb>>> usb_set_altsetting failed...%d %d %d %s", a_open.u8Configuration, a_open.u8Interface,
                     a_open.u8Alternate, a_openusb.OpenusbStrerror(result));
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Every endpoint of each interface, read with the settings' alternate setting.
EOSSTS MapOpenusbEndpoints(COsUsbImpl& a_impl, COpenUsb& a_openusb, openusb_devid_t a_devid, uint8_t a_u8ConfigIndex,
                           const usb_config_desc& a_config, uint8_t a_u8Alternate)
{
    for (uint8_t i = 0; i < a_config.bNumInterfaces; ++i) {
        OS_LOG_DEBUG("usb>>> ---------- Interface %d ----------", i);
        usb_interface_desc each{};
        // One interface that cannot be read with this alternate setting fails the whole open;
        // there is no skipping as in the libusb mapping, which takes the first alternate setting
        // instead.
        if (const int32_t result =
                a_openusb.OpenusbParseInterfaceDesc(a_devid, nullptr, 0, a_u8ConfigIndex, i, a_u8Alternate, &each);
            result != 0) {
            OS_LOG_ERROR("usb>>> unable to get interface descriptor: %d", result);
            return OS_STS_FAIL;
        }
        for (uint8_t e = 0; e < each.bNumEndpoints; ++e) {
            usb_endpoint_desc endpoint{};
            if (const int32_t result = a_openusb.OpenusbParseEndpointDesc(a_devid, nullptr, 0, a_u8ConfigIndex, i,
                                                                          a_u8Alternate, e, &endpoint);
                result != 0) {
                OS_LOG_ERROR("usb>>> unable to get endpoint descriptor: %d", result);
                return OS_STS_FAIL;
            }
            a_impl.MapEndpoint(endpoint.bEndpointAddress, endpoint.bmAttributes);
        }
    }
    return OS_STS_SUCCESS;
}

} // namespace

// Runs the device path of the back end and then the steps common to both. The order holds them
// together: events are created only for a device that opened, and hot-plug registration waits
// until they exist. The closing pipe resets report nothing back, so they cannot turn a good open
// into a failure.
EOSSTS COsUsbImpl::OpenUsbDevice()
{
    OsUsbState& state = *m_pstate;
    EOSSTS status = OS_STS_FAIL;
    // When both back ends are present, openusb is the one used; the close makes the same choice,
    // so the two stay in step.
    if (state.usb.popenusb != nullptr)
        status = OpenOpenusbDevice();
    else if (state.usb.plibusb != nullptr)
        status = OpenLibusbDevice();
    else
        OS_LOG_ERROR("usb>>> no USB back end...");
    if (status != OS_STS_SUCCESS)
        return status;
    DumpPipeTable();
    if (CreatePipeEvents() != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    RegisterHotplug();
    ResetPipesAfterOpen();
    return OS_STS_SUCCESS;
}

// Expects a libusb back end and device info to be present, as neither is tested here. Each step
// relies on the one before: descriptors, open, configuration, claim, optional reset, device info,
// endpoints. The first failure ends the open, and the caller then creates no events.
EOSSTS COsUsbImpl::OpenLibusbDevice()
{
    OsUsbState& state = *m_pstate;
    CLibusb& libusb = *state.usb.plibusb;
    OsUsbInfo* const info = Info();
    const OsUsbOpen& open = state.osusbopen;
    // The transfers complete on the event thread, which a device list starts (again, after a full close).
    libusb.LibusbGetDeviceList(false);
    libusb.GetDeviceDone();
    if (info->pvLibusbDevice != nullptr)
        libusb.SetLibusbDevice(static_cast<libusb_device*>(info->pvLibusbDevice));
    // Libusb can read these descriptors without an open handle, so settings that do not fit the
    // device are refused before it is opened.
    if (LibusbCheckDescriptors(libusb, open) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    const int32_t opened = OpenRetrying(LIBUSB_ERROR_TIMEOUT, [&] { return libusb.LibusbOpen(); });
    OS_LOG_DEBUG("usb>>> libusb_open=%p", static_cast<void*>(libusb.IsOpen() ? &libusb : nullptr));
    if (opened != 0) {
        OS_LOG_ERROR("usb>>> libusb_open failed...%d", opened);
        OS_LOG_ERROR("usb>>> %s", libusb.LibusbStrerror(opened));
        return OS_STS_FAIL;
    }
    OsUsbConnectionOf(info).store(OS_USBCONNECTION_CONNECTED);
    if (LibusbConfigure(libusb, open, [this] { return ForceUsbReset(); }) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    // The claim comes after the configuration is chosen, because libusb refuses to change the
    // configuration while an interface is claimed.
    if (const int result = libusb.LibusbClaimInterface(); result != 0) {
        OS_LOG_ERROR("usb>>> usb_claim_interface failed...%d %d %s", open.u8Configuration, open.u8Interface,
                     libusb.LibusbStrerror(result));
        return OS_STS_FAIL;
    }
    state.usb.blClaimed = true;
    // The decision is made once the interface is claimed, and the reset is over before the device
    // info is read and the endpoints are mapped.
    if (OpenResetDecision())
        RunOpenReset();
    if (GnuGetInfo(0, info->pvLibusbDevice, info) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> GnuGetInfo failed...%d %d %d %s", open.u8Configuration, open.u8Interface, open.u8Alternate,
                     std::strerror(errno));
        return OS_STS_FAIL;
    }
    // Endpoint 0 is the control endpoint of every USB device, so it is set directly and does not
    // come from the descriptors.
    info->au32Endpoint[OS_USBPIPE_CONTROL] = 0;
    return MapLibusbEndpoints(*this, libusb);
}

// The same sequence as for libusb, but it works with a device id and a handle kept in the device
// info, and it also sets the alternate setting. That info and the openusb back end must exist on
// entry.
EOSSTS COsUsbImpl::OpenOpenusbDevice()
{
    OsUsbState& state = *m_pstate;
    COpenUsb& openusb = *state.usb.popenusb;
    OsUsbInfo* const info = Info();
    const OsUsbOpen& open = state.osusbopen;
    const openusb_devid_t devid = info->u64OpenusbDevId;
    openusb.SetOpenusbdevidtAdf(devid);
    // Settings number configurations from 1 while the parse calls take an index from 0:
    // configuration 2 becomes index 1. A setting of 0 also becomes index 0, as 0 - 1 would wrap to
    // 255.
    const uint8_t configIndex = open.u8Configuration > 0 ? uint8_t(open.u8Configuration - 1) : 0;
    usb_config_desc config{};
    if (OpenusbCheckDescriptors(openusb, devid, open, configIndex, config) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    // A reopen after a replug: the handle of the device that went goes first.
    if (info->u64OpenusbDevHandle != 0) {
        openusb.OpenusbCloseDevice(info->u64OpenusbDevHandle);
        info->u64OpenusbDevHandle = 0;
    }
    // The handle stays in a local until the open has succeeded, so after a failed open the device
    // info still holds 0, meaning no device.
    openusb_dev_handle_t handle = 0;
    const int32_t opened =
        OpenRetrying(OPENUSB_IO_TIMEOUT, [&] { return openusb.OpenusbOpenDevice(devid, 0, &handle); });
    OS_LOG_DEBUG("usb>>> openusb_open_device=%p", reinterpret_cast<void*>(uintptr_t(handle)));
    if (opened != 0) {
        OS_LOG_ERROR("usb>>> openusb_open_device failed...%d", opened);
        OS_LOG_ERROR("usb>>> %s", openusb.OpenusbStrerror(opened));
        return OS_STS_FAIL;
    }
    info->u64OpenusbDevHandle = handle;
    OsUsbConnectionOf(info).store(OS_USBCONNECTION_CONNECTED);
    if (OpenusbConfigure(openusb, handle, open) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    if (const int32_t result = openusb.OpenusbClaimInterface(handle, open.u8Interface, 0); result != 0) {
        OS_LOG_ERROR("usb>>> usb_claim_interface failed...%d %d %s", open.u8Configuration, open.u8Interface,
                     openusb.OpenusbStrerror(result));
        return OS_STS_FAIL;
    }
    state.usb.blClaimed = true;
    if (OpenResetDecision())
        RunOpenReset();
    // An alternate setting belongs to an interface, so it can be chosen only after the claim.
    // Coming after the optional reset, it applies to the device as the reset left it.
    if (OpenusbSelectAltSetting(openusb, handle, open) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    if (GnuGetInfo(devid, nullptr, info) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> GnuGetInfo failed...%d %d %d %s", open.u8Configuration, open.u8Interface, open.u8Alternate,
                     std::strerror(errno));
        return OS_STS_FAIL;
    }
    info->au32Endpoint[OS_USBPIPE_CONTROL] = 0;
    return MapOpenusbEndpoints(*this, openusb, devid, configIndex, config, open.u8Alternate);
}

// Called once for each endpoint the device reports. It compares number, direction and type with
// the configured pipes and records the full address for those that match; an endpoint nobody asked
// for changes nothing but the log.
void COsUsbImpl::MapEndpoint(uint8_t a_u8Address, uint8_t a_u8Attributes)
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    OsUsbOpenPipe* const pipes = state.osusbopen.aosusbopenpipe;
    // An address packs the number into the low four bits and the direction into the top bit: 0x81
    // gives number 1, in; 0x02 gives number 2, out.
    const uint8_t number = a_u8Address & 0x0F;
    const bool in = (a_u8Address & LIBUSB_ENDPOINT_IN) != 0;
    const char* const direction = in ? "in" : "out";
    switch (a_u8Attributes & kTypeMask) {
    case kTypeInterrupt:
        OS_LOG_DEBUG("usb>>> transfer_type...USB_ENDPOINT_TYPE_INTERRUPT, %s, %d", direction, number);
        OS_LOG_DEBUG("usb>>> endpoint...%x", a_u8Address);
        // The pipe table stores bare numbers, so the number is compared, while the full address
        // with its direction bit is what gets recorded.
        if (in && pipes[OS_USBPIPE_INTERRUPT].eosusbpipe != 0 && pipes[OS_USBPIPE_INTERRUPT].u8Endpoint == number) {
            info->au32Endpoint[OS_USBPIPE_INTERRUPT] = a_u8Address;
            // A real interrupt endpoint makes the bulk pipe that carries interrupts unnecessary.
            // Clearing its entry keeps later bulk endpoints from matching it and makes the pipe
            // reset skip it.
            pipes[OS_USBPIPE_BULKINTERRUPT] = {};
        }
        break;
    case kTypeBulk:
        OS_LOG_DEBUG("usb>>> transfer_type...USB_ENDPOINT_TYPE_BULK, %s, %d", direction, number);
        OS_LOG_DEBUG("usb>>> endpoint...%x", a_u8Address);
        // The loop does not stop at the first match, since several pipes may share one endpoint:
        // with both the bulk-in and front-image pipes set to number 1, address 0x81 is recorded
        // for both.
        for (int kind = OS_USBPIPE_BULKIN; kind <= OS_USBPIPE_BULKOUTINTERRUPT; ++kind) {
            if (pipes[kind].eosusbpipe == 0 || pipes[kind].u8Endpoint != number)
                continue;
            const bool inKind = kind == OS_USBPIPE_BULKIN || kind == OS_USBPIPE_IMAGEFRONT ||
                                kind == OS_USBPIPE_IMAGEREAR || kind == OS_USBPIPE_BULKINTERRUPT ||
                                kind == OS_USBPIPE_LOCKIN;
            const bool outKind =
                kind == OS_USBPIPE_BULKOUT || kind == OS_USBPIPE_LOCKOUT || kind == OS_USBPIPE_BULKOUTINTERRUPT;
            // In and out endpoints may carry the same number, so the direction has to agree too.
            // With bulk-in and bulk-out both set to 1, 0x81 goes to the first and 0x01 to the
            // second.
            if ((in && inKind) || (!in && outKind))
                info->au32Endpoint[kind] = a_u8Address;
        }
        break;
    // Control and isochronous endpoints end up here. They are logged and passed over, and the open
    // carries on.
    default:
        OS_LOG_ERROR("usb>>> transfer_type...UNSUPPORTED, %s, %d", direction, number);
        OS_LOG_ERROR("usb>>> endpoint...%x", a_u8Address);
        break;
    }
}

void COsUsbImpl::DumpPipeTable()
{
    // Spares the walk through the table when nothing would be written.
    if (!OsLogIsOn())
        return;
    const OsUsbOpen& open = m_pstate->osusbopen;
    OS_LOG_DEVICE("DMP : OsUsbOpen (internal)");
    for (int i = 0; i < OS_USBPIPE_LAST; ++i) {
        const OsUsbOpenPipe& pipe = open.aosusbopenpipe[i];
        OS_LOG_DEVICE("DMP : Index #:                %d", i);
        OS_LOG_DEVICE("DMP : Endpoint #:             ....%d", pipe.u8Endpoint);
        OS_LOG_DEVICE("DMP : Pipe:                   ....%s", PipeName(pipe.eosusbpipe));
        OS_LOG_DEVICE("DMP : Flag:                   ....0x%x", pipe.u32Flags);
        OS_LOG_DEVICE("DMP : SocketPort:             ....%s", pipe.szSocketPort);
    }
}

// Settles the reset from the strongest source to the weakest: the environment variable, a setting
// that is plainly on or off, the device rules, and last the pipe flag and processor name. The
// first source with an answer wins, and without any answer the result is no reset.
bool COsUsbImpl::OpenResetDecision()
{
    char environment[64] = "";
    COsCfg::GetEnv("VTX_OPENUSBRESET", "", sizeof environment, environment, false);
    bool reset = false;
    if (environment[0] != '\0') {
        // Base 0 accepts decimal, octal and hex, so "1" and "0x1" both turn the reset on. Text
        // that is not a number reads as 0 and turns it off, still overriding the settings.
        reset = std::strtol(environment, nullptr, 0) != 0;
        OS_LOG_DEBUG("usb>>> openusbreset: getenv %d", reset ? 1 : 0);
    } else {
        const int64_t configured = OsUsbCfgNumber(OS_CFG_TAG_FORCEOPENUSBRESET);
        bool ruled = false;
        // Here 0 means off and 2 or more means on, both final. The value 1 leaves the choice to
        // the checks that follow.
        if (configured >= 2 || configured == 0) {
            reset = configured >= 2;
            OS_LOG_DEBUG("usb>>> openusbreset: const.ini value: %d", reset ? 1 : 0);
        } else if (ForceOpenusbReset(&ruled)) {
            reset = ruled;
            OS_LOG_DEBUG("usb>>> openusbreset: deviceconfig: %d", reset ? 1 : 0);
        } else if (configured == 1) {
            const char* const cpu = COsCfg::InfoGetString(OS_CFGINFO_CPU_MODELSTRING, 0, false);
            const bool flagged =
                (m_pstate->osusbopen.aosusbopenpipe[OS_USBPIPE_BULKIN].u32Flags & OS_USBPIPEFLAGS_OPENUSBRESET) != 0;
            bool processor = false;
            // A processor matches when its model string contains one of these names, in upper or
            // lower case; a missing model string matches none.
            for (const char* model : {"ZHAOXIN", "Phytium,FT-D3000", "Hygon C86"})
                processor = processor || (cpu != nullptr && strcasestr(cpu, model) != nullptr);
            reset = flagged || processor;
            OS_LOG_DEBUG("usb>>> openusbreset: flag and processor checks: %d", reset ? 1 : 0);
        }
    }
    OS_LOG_DEBUG("usb>>> openusbreset: final setting: %d", reset ? 1 : 0);
    return reset;
}

void COsUsbImpl::RunOpenReset()
{
    // An application whose name ends in "pnphelper" skips the marker file but still runs the reset
    // below.
    if (!CfgText(OS_CFG_TAG_APPLICATION).ends_with("pnphelper")) {
        // An empty folder must not be used: the joined path would become "/usbresetskip" and point
        // at the file system root.
        const std::string legacy = CfgText(OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
        // Built whole, so that a long folder can never name a cut-off path.
        if (!legacy.empty())
            COsFile::WriteFile((legacy + "/usbresetskip").c_str(), "skip", true, true, 0);
    }
    PauseMs(kResetPauseMs);
    ResetSequence("usb>>> IOCTL_RESET_PIPE is running for m40xx/t2000...", false);
}

// Chooses one kind of reset from the mode: 0 does nothing, 2 resets the whole device, 3 clears the
// halt on each configured pipe, and the rest reset each endpoint. Results of the calls are not
// looked at, so the open continues either way.
void COsUsbImpl::ResetPipesAfterOpen()
{
    OsUsbState& state = *m_pstate;
    OsUsbInfo* const info = Info();
    COpenUsb* const openusb = state.usb.popenusb;
    CLibusb* const libusb = state.usb.plibusb;
    // Stays 0 on the libusb path, where it is never passed on; only the openusb calls take it.
    const uint64_t handle = info->u64OpenusbDevHandle;
    const int32_t mode = ForceUsbReset();
    if (mode == 0) {
        OS_LOG_DEBUG("usb>>> IOCTL_RESET_PIPE is disabled (returning success and continuing)...");
        return;
    }
    if (mode == 2) {
        if (openusb != nullptr)
            openusb->OpenusbReset(handle);
        else if (libusb != nullptr)
            libusb->LibusbResetDevice();
        return;
    }
    // This second setting is looked at only when the mode is neither 0 nor 2. Its value 2 replaces
    // the work on single pipes with one reset of the device, which is done for openusb alone.
    if (OsUsbCfgNumber(OS_CFG_TAG_FORCEUSBRESET32) == 2) {
        if (openusb != nullptr) {
            OS_LOG_DEBUG("usb>>> IOCTL_RESET_PIPE (ClearHalt)...");
            openusb->OpenusbReset(handle);
        } else {
            OS_LOG_DEBUG("usb>>> IOCTL_RESET_PIPE (ClearHalt)...(skipped)");
        }
        return;
    }
    OS_LOG_DEBUG("usb>>> IOCTL_RESET_PIPE...");
    for (int kind = OS_USBPIPE_BULKIN; kind <= OS_USBPIPE_BULKOUTINTERRUPT; ++kind) {
        const OsUsbOpenPipe& pipe = state.osusbopen.aosusbopenpipe[kind];
        // A number of 0 marks a pipe that is not configured, or the bulk interrupt entry that the
        // mapping cleared.
        if (kind == OS_USBPIPE_CONTROL || pipe.u8Endpoint == 0)
            continue;
        // The open addresses the interrupt pipe without the direction bit, as stored settings expect.
        const bool in = kind == OS_USBPIPE_BULKIN || kind == OS_USBPIPE_IMAGEFRONT || kind == OS_USBPIPE_IMAGEREAR ||
                        kind == OS_USBPIPE_BULKINTERRUPT || kind == OS_USBPIPE_LOCKIN || kind == OS_USBPIPE_MGRIN;
        // The address is rebuilt from the settings' number, not taken from the mapped endpoints:
        // number 1 becomes 0x81 for an in pipe and stays 0x01 for an out pipe.
        const uint8_t endpoint = uint8_t(in ? (pipe.u8Endpoint | LIBUSB_ENDPOINT_IN) : pipe.u8Endpoint);
        if (mode == 3) {
            OS_LOG_DEBUG("usb>>> Reset (ClearHalt)...%d", endpoint);
            if (openusb != nullptr)
                openusb->OpenusbClearHalt(handle, endpoint);
            else if (libusb != nullptr)
                libusb->LibusbClearHalt(endpoint);
        } else if (openusb != nullptr) {
            OS_LOG_DEBUG("usb>>> Reset (ResetEp)...%d", endpoint);
            openusb->OpenusbResetEp(handle, endpoint);
        } else {
            // With libusb the endpoint reset is only logged, so modes other than 0, 2 and 3 leave
            // its pipes untouched.
            OS_LOG_DEBUG("usb>>> Reset (ResetEp)...%d (skipped)", endpoint);
        }
    }
}
