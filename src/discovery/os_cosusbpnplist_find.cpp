// pnp.list look-ups: this process's own entry, and the entry of a scanner given by its record.
#include <strings.h>

#include <cstring>
#include <string>

#include "discovery/os_cosusbpnplist_impl.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {

template <size_t N> void Copy(char (&field)[N], const std::string& value)
{
    COsString::SStrCpy(field, N, value.c_str());
}

int32_t Hex16(std::string_view entry, const char* name)
{
    return static_cast<int32_t>(COsString::StrToFastHex(OsXmlElement(entry, name).c_str()) & 0xffff);
}

EOSSOCKETTLS Tls(const std::string& value)
{
    if (value == "off")
        return OS_SOCKETTLS_OFF;
    if (value == "on")
        return OS_SOCKETTLS_ON;
    if (value == "try")
        return OS_SOCKETTLS_TRY;
    return OS_SOCKETTLS_UNSET;
}

const char* WireElement(EOSUSBWIRE wire)
{
    switch (wire) {
    case OS_USBWIRE_USB:
        return "<usb>";
    case OS_USBWIRE_ETHER:
        return "<ether>";
    case OS_USBWIRE_WIFI:
        return "<wifi>";
    case OS_USBWIRE_STATICIP:
        return "<staticip>";
    default:
        return nullptr;
    }
}

bool MatchesKey(std::string_view entry, const OsUsbFind& key, const char* wire)
{
    if (entry.find(wire) == std::string_view::npos)
        return false;
    const uint32_t adapter =
        static_cast<uint32_t>(std::strtoul(OsXmlElement(entry, "adapterindex").c_str(), nullptr, 10));
    if (adapter != 0 && key.u32AdapterIndex != 0 && adapter != key.u32AdapterIndex)
        return false;
    if (Hex16(entry, "vid") != (key.lVid & 0xffff) || Hex16(entry, "pid") != (key.lPid & 0xffff))
        return false;
    const std::string serial = OsXmlElement(entry, "serialnumber");
    if (!serial.empty() && key.szSerialNumber[0] != '\0' && serial != key.szSerialNumber)
        return false;
    if (OsXmlElement(entry, "ssidadhoc") != "true")
        return true;
    return strcasecmp(OsXmlElement(entry, "nicguid").c_str(), key.szNicGuid) == 0 &&
           OsXmlElement(entry, "ssidnamehex") == key.osusbssidname.hex;
}
} // namespace

EOSSTS COsUsbPnpList::Find(OsUsbInfo* a_posusbinfo, const OsUsbFind* a_posusbfindKey, bool a_blOwn)
{
    OS_REQUIRE_IMPL(m_posusbpnplistimpl, OS_STS_BUSY);
    COsUsbPnpListImpl& impl = *m_posusbpnplistimpl;
    OS_LOG_DEBUG("usbpnp>>> Find: enter...");
    if (a_posusbinfo == nullptr || (!a_blOwn && a_posusbfindKey == nullptr)) {
        OS_LOG_ERROR("usbpnp>>> bad argument...");
        return OS_STS_BADARG;
    }
    if (FileLock() != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> Find: exit (FileLock failed)...");
        return OS_STS_BUSY;
    }
    const OsPnpListFullLock held(*this);
    if (FileRead(false) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> Find: exit (FileRead failed)...");
        return OS_STS_BUSY;
    }
    EOSSTS status = OS_STS_FILE_NOTFOUND;
    if (a_blOwn) {
        *a_posusbinfo = OsUsbInfo{};
        // Without an entry of our own there is nothing to hand back.
        const std::string_view entry =
            impl.u32OwnCount != 0 ? impl.EntryAt(impl.current, impl.u32Count, impl.u32OwnFirst) : std::string_view();
        if (!entry.empty()) {
            OsUsbFind& record = a_posusbinfo->osusbfind;
            const std::string file = OsXmlElement(entry, "devicefilename");
            const std::string mdns = OsXmlElement(entry, "mdnsname");
            const std::string ipdns = OsXmlElement(entry, "ipdns");
            Copy(record.szDeviceFileName, file);
            Copy(record.szMdnsName, mdns);
            Copy(record.szIpdns, ipdns);
            if (file.empty() || mdns.empty() || ipdns.empty()) {
                record.u32AdapterIndex =
                    static_cast<uint32_t>(std::strtoul(OsXmlElement(entry, "adapterindex").c_str(), nullptr, 10));
                record.lVid = Hex16(entry, "vid");
                record.lPid = Hex16(entry, "pid");
                Copy(record.szSerialNumber, OsXmlElement(entry, "serialnumber"));
                record.eossockettls = Tls(OsXmlElement(entry, "tls"));
            }
            status = OS_STS_SUCCESS;
        }
    } else if (const char* const wire = WireElement(a_posusbfindKey->eosusbwire); wire != nullptr) {
        for (uint32_t slot = 1; slot < impl.u32Count; ++slot) {
            const std::string_view entry = impl.EntryAt(impl.current, impl.u32Count, slot);
            if (entry.empty() || !MatchesKey(entry, *a_posusbfindKey, wire))
                continue;
            *a_posusbinfo = OsUsbInfo{};
            a_posusbinfo->osusbfind = *a_posusbfindKey;
            a_posusbinfo->u32ProbeState = OS_USBPROBESTATE_ONLINE;
            a_posusbinfo->osusbfind.eosusbconnection = OS_USBCONNECTION_CONNECTED;
            status = OS_STS_SUCCESS;
            break;
        }
    }
    if (status == OS_STS_SUCCESS)
        OS_LOG_DEBUG("usbpnp>>> Find: exit (success)...");
    else
        OS_LOG_DEBUG("usbpnp>>> Find: exit (not found)...");
    return status;
}
