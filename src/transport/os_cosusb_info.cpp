// What the transport reports about a device: the plain found-scanner copy of a transport record, the wire's
// name, USB string descriptors, and the back end's debug output.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "network/os_cosusb_tables.h"
#include "os_coslog.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_static.h"

namespace {

constexpr size_t kDebugLine = 1024;

// One shared buffer, as callers of the wire names expect; they copy the text before asking again.
char s_szWire[32];

uint32_t NormalisedUsbVersion(uint32_t version)
{
    if (version >= OS_USBVERSION_30)
        return OS_USBVERSION_30;
    if (version >= OS_USBVERSION_20)
        return OS_USBVERSION_20;
    return OS_USBVERSION_11;
}

const char* NetworkWireName(const char* base, int secure)
{
    static const struct
    {
        const char* base;
        const char* plain;
        const char* tls12;
        const char* tls13;
    } kNames[] = {{"ETHER", "ETHER", "ETHER/TLS1.2", "ETHER/TLS1.3"},
                  {"WIFI", "WIFI", "WIFI/TLS1.2", "WIFI/TLS1.3"},
                  {"STATICIP", "STATICIP", "STATICIP/TLS1.2", "STATICIP/TLS1.3"}};
    for (const auto& name : kNames) {
        if (std::strcmp(name.base, base) != 0)
            continue;
        if (secure == 0)
            return name.plain;
        if (secure == OS_SOCKETSECURE_TLS12)
            return name.tls12;
        if (secure == OS_SOCKETSECURE_TLS13)
            return name.tls13;
    }
    (void)std::snprintf(s_szWire, sizeof s_szWire, "%s/TLS(%d)", base, secure);
    return s_szWire;
}

void LogFound(const OsUsbFind& to)
{
    OS_LOG_DEVICE("%s", "");
    OS_LOG_DEVICE("usb>>> eosusbwire:             0x%x", to.eosusbwire);
    OS_LOG_DEVICE("usb>>> eosusbversion:          %d", to.eosusbversion);
    OS_LOG_DEVICE("usb>>> lVid:                   0x%04x", to.lVid);
    OS_LOG_DEVICE("usb>>> lPid:                   0x%04x", to.lPid);
    OS_LOG_DEVICE("usb>>> szDeviceFriendlyName:   %s", to.szDeviceFriendlyName);
    OS_LOG_DEVICE("usb>>> szModelName:            %s", to.szModelName);
    OS_LOG_DEVICE("usb>>> szDeviceType:           %s", to.szDeviceType);
    OS_LOG_DEVICE("usb>>> szGroup:                %s", to.szGroup);
    OS_LOG_DEVICE("usb>>> szMfg:                  %s", to.szMfg);
    OS_LOG_DEVICE("usb>>> szMdl:                  %s", to.szMdl);
    OS_LOG_DEVICE("usb>>> szSerialNumber:         %s", to.szSerialNumber);
    OS_LOG_DEVICE("usb>>> sizetMaxChunkSize:      %d", int(to.sizetMaxChunkSize));
    OS_LOG_DEVICE("usb>>> eosusbconnection:       %d", to.eosusbconnection);
    OS_LOG_DEVICE("usb>>> szFlatbedIntegrated:    %s", to.szFlatbedIntegrated);
}

} // namespace

EOSSTS GnuConvertString(char* a_szDestination, size_t a_sizetDestination, const uint8_t* a_pu8Descriptor)
{
    if (a_szDestination == nullptr || a_pu8Descriptor == nullptr || a_sizetDestination == 0)
        return OS_STS_BADARG;
    const size_t length = a_pu8Descriptor[0];
    size_t written = 0;
    if (length >= 3 && a_sizetDestination > 1) {
        // Whole code units only: an odd length leaves its last byte unread.
        for (size_t at = 2; at + 1 < length && written < a_sizetDestination - 1; at += 2) {
            const uint8_t low = a_pu8Descriptor[at];
            const uint8_t high = a_pu8Descriptor[at + 1];
            a_szDestination[written++] = high != 0 ? '?' : char(low);
        }
    }
    a_szDestination[written] = '\0';
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbImpl::CopyOsUsbFindFromOsUsbInfo(OsUsbFind* a_posusbfind, const OsUsbInfo* a_posusbinfo)
{
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("a_posusbfind is null...");
        return OS_STS_FAIL;
    }
    if (a_posusbinfo == nullptr) {
        OS_LOG_ERROR("a_posusbinfo is null...");
        return OS_STS_FAIL;
    }
    const OsUsbFind& from = a_posusbinfo->osusbfind;
    OsUsbFind& to = *a_posusbfind;
    to.pvHandle = const_cast<OsUsbInfo*>(a_posusbinfo);
    to.eosusbwire = from.eosusbwire;
    bool known = true;
    switch (from.eosusbwire) {
    case OS_USBWIRE_USB:
        to.eosusbversion = EOSUSBVERSION(NormalisedUsbVersion(from.eosusbversion));
        to.szAddress[0] = '\0';
        to.osscsiinquiry = OsScsiInquiry{};
        break;
    case OS_USBWIRE_ETHER:
    case OS_USBWIRE_WIFI:
    case OS_USBWIRE_STATICIP:
        to.eosusbversion = OS_USBVERSION_NONE;
        COsString::SStrCpy(to.szAddress, sizeof to.szAddress, from.szAddress);
        to.osscsiinquiry = OsScsiInquiry{};
        break;
    case OS_USBWIRE_1394:
        to.eosusbversion = OS_USBVERSION_NONE;
        to.szAddress[0] = '\0';
        to.osscsiinquiry = from.osscsiinquiry;
        break;
    default:
        OS_LOG_ERROR("unrecognized eosusbwire...%d", from.eosusbwire);
        known = false;
        break;
    }
    if (known) {
        to.lVid = from.lVid;
        to.lPid = from.lPid;
        to.bSimDefault = from.bSimDefault;
        to.sizetMaxChunkSize = CalculateMaxChunkSize(from.eosusbwire, true);
    }
    COsString::SStrCpy(to.szDeviceFriendlyName, sizeof to.szDeviceFriendlyName, from.szDeviceFriendlyName);
    COsString::SStrCpy(to.szModelName, sizeof to.szModelName, from.szModelName);
    COsString::SStrCpy(to.szDeviceType, sizeof to.szDeviceType, from.szDeviceType);
    COsString::SStrCpy(to.szFolder, sizeof to.szFolder, from.szFolder);
    COsString::SStrCpy(to.szGroup, sizeof to.szGroup, from.szGroup);
    COsString::SStrCpy(to.szMfg, sizeof to.szMfg, from.szMfg);
    COsString::SStrCpy(to.szMdl, sizeof to.szMdl, from.szMdl);
    COsString::SStrCpy(to.szSerialNumber, sizeof to.szSerialNumber, from.szSerialNumber);
    COsString::SStrCpy(to.szDeviceFileName, sizeof to.szDeviceFileName, from.szDeviceFileName);
    COsString::SStrCpy(to.szMdnsName, sizeof to.szMdnsName, from.szMdnsName);
    COsString::SStrCpy(to.szFlatbedIntegrated, sizeof to.szFlatbedIntegrated, from.szFlatbedIntegrated);
    const uint32_t probe = a_posusbinfo->u32ProbeState;
    to.eosusbconnection = probe == 2 || probe == 3 ? OS_USBCONNECTION_CONNECTED : OS_USBCONNECTION_DISCONNECTED;
    if (OsLogIsOn())
        LogFound(to);
    return OS_STS_SUCCESS;
}

const char* COsUsb::GetWire(const OsUsbFind* a_posusbfind)
{
    if (m_posusbimpl == nullptr) {
        OS_LOG_ERROR("m_posusbimpl is null...");
        return "???";
    }
    return m_posusbimpl->GetWire(a_posusbfind);
}

const char* COsUsbImpl::GetWire(const OsUsbFind* a_posusbfind)
{
    const OsUsbFind* record = a_posusbfind;
    int secure = 0;
    if (record == nullptr) {
        OsUsbInfo* const info = Info();
        if (info == nullptr)
            return "WIRE-???";
        record = &info->osusbfind;
        OsUsbSocketUse use(m_pstate, OS_USBPIPE_LOCKOUT);
        if (use.Socket() != nullptr)
            secure = use.Socket()->IsSecure();
    }
    switch (record->eosusbwire) {
    case OS_USBWIRE_USB:
        switch (uint32_t(record->eosusbversion)) {
        case OS_USBVERSION_10:
            return "USBSCAN/1.0";
        case OS_USBVERSION_11:
            return "USBSCAN/1.1";
        case OS_USBVERSION_20:
            return "USBSCAN/2.0";
        case OS_USBVERSION_30:
            return "USBSCAN/3.0";
        default:
            (void)std::snprintf(s_szWire, sizeof s_szWire, "USBSCAN/UNKNOWN(%d)", int(record->eosusbversion));
            return s_szWire;
        }
    case OS_USBWIRE_ETHER:
        return NetworkWireName("ETHER", secure);
    case OS_USBWIRE_WIFI:
        return NetworkWireName("WIFI", secure);
    case OS_USBWIRE_STATICIP:
        return NetworkWireName("STATICIP", secure);
    default:
        (void)std::snprintf(s_szWire, sizeof s_szWire, "UNKNOWN(%d)", int(record->eosusbwire));
        return s_szWire;
    }
}

void OsUsbDebugCallback(int32_t, const char* a_szFormat, va_list a_args)
{
    if (a_szFormat == nullptr || !OsLogIsOn())
        return;
    char line[kDebugLine];
    (void)std::vsnprintf(line, sizeof line, a_szFormat, a_args);
    OS_LOG_DEVICE("%s", line);
}

void OsUsbCleanupStatic()
{
    // The transport keeps no name resolver and no INF text of its own in this build: nothing is left to free.
}
