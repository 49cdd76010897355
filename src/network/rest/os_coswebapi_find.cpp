// The device records under which a scanner with a web API can be reached: USB, Ethernet, Wi-Fi and one static
// address, each merged with its entry of the model's device configuration.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "network/rest/os_coswebapi.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

// Older firmware of these two products speaks plain HTTP only, unless TLS is demanded.
constexpr uint32_t kPlainPid1 = 0x1011;
constexpr uint32_t kPlainPid2 = 0x1012;

// Only ever switches TLS off; in the other cases the slot keeps the setting it had. Call it before
// ReverseName, which passes slot.eossockettls on to the name lookup.
void ApplyTlsRule(const WebApiData& data, OsUsbFind& slot)
{
    if (COsCfg::TlsSecurityLevel() < 2 && data.u32Vid == static_cast<uint32_t>(OS_BUILD_USB_VENDOR_ID) &&
        (data.u32Pid == kPlainPid1 || data.u32Pid == kPlainPid2))
        slot.eossockettls = OS_SOCKETTLS_OFF;
}

// The size comes from the array type, so a plain pointer as target does not compile. Longer text
// is cut to N - 1 characters, and null becomes an empty string.
template <size_t N> void Copy(char (&target)[N], const char* text)
{
    (void)std::snprintf(target, N, "%s", text != nullptr ? text : "");
}

// Compares whole words without regard to case: "static" matches "STATIC", but "AP2" does not match
// "AP".
bool Is(const char* text, const char* word)
{
    return strcasecmp(text, word) == 0;
}

// Merges the configuration's matching entry into the slot; true when there was one.
bool LookUp(COsDeviceList* list, OsUsbFind& slot, const char* foundLog = nullptr)
{
    if (list == nullptr)
        return false;
    // The slot itself is the search key, so its ids, wire and names have to be filled in before
    // LookUp is called.
    const OsUsbFind* const entry = list->FindAndLock(__func__, __FILE__, __LINE__, &slot, false, false);
    if (entry != nullptr) {
        if (foundLog != nullptr)
            OS_LOG_DEBUG("%s", foundLog);
        COsDeviceList::Update(&slot, entry);
    }
    // Runs whether or not an entry was found. The entry belongs to the list, so it is merged
    // before this point and afterwards only compared with null.
    list->LinkUnlock();
    return entry != nullptr;
}

// The reverse name of an address, kept only when the scanner answers at it.
bool ReverseName(const WebApiData& data, EOSUSBWIRE wire, const char* address, OsUsbFind& slot)
{
    char name[256] = {};
    // On failure the slot's szIpdns stays untouched, which lets callers keep whatever name or
    // address it already held.
    if (COsUsb::GetDnsName(data.szHostName, wire, address, name, sizeof name, slot.eossockettls) != OS_STS_SUCCESS)
        return false;
    Copy(slot.szIpdns, name);
    return true;
}

void FillNetwork(const WebApiData& data, EOSUSBWIRE wire, OsUsbFind& slot)
{
    // Relies on a non-empty host name, which BuildOsUsbFindArray checks first. A host "scan1"
    // gives the mDNS name "scan1._scanner._tcp.local".
    slot.lVid = static_cast<int32_t>(data.u32Vid);
    slot.lPid = static_cast<int32_t>(data.u32Pid);
    slot.bComplete = true;
    slot.eosusbwire = wire;
    Copy(slot.szMdnsName, (std::string(data.szHostName) + "._scanner._tcp.local").c_str());
    Copy(slot.szHostName, data.szHostName);
    Copy(slot.szSerialNumber, data.szSerialNum);
    Copy(slot.szNetSerialNumber, data.szSerialNum);
}

void BuildEthernet(const WebApiData& data, COsDeviceList* list, OsUsbFind& slot)
{
    OS_LOG_DEBUG("usbpnp>>> iEth0CarrierDetected is <%d>", data.iEth0CarrierDetected);
    FillNetwork(data, OS_USBWIRE_ETHER, slot);
    const char* const mode = data.szEth0IpMode;
    // An empty mode counts as needing mDNS, as does any word other than OFF or STATIC, for example
    // "DHCP". A successful reverse lookup below overrides this, since the scanner then has a name
    // to be reached by.
    slot.eosmdnsneeded =
        mode[0] != '\0' && (Is(mode, "OFF") || Is(mode, "STATIC")) ? OS_MDNSNEEDED_FALSE : OS_MDNSNEEDED_TRUE;
    if (data.szEth0IpAddress[0] != '\0') {
        ApplyTlsRule(data, slot);
        if (ReverseName(data, OS_USBWIRE_ETHER, data.szEth0IpAddress, slot))
            slot.eosmdnsneeded = OS_MDNSNEEDED_FALSE;
    }
    LookUp(list, slot);
}

// Addresses a scanner gives itself as its own access point.
bool IsAccessPointAddress(const char* address)
{
    return std::strcmp(address, "10.0.0.1") == 0 || std::strcmp(address, "172.16.0.1") == 0 ||
           std::strcmp(address, "192.168.0.1") == 0;
}

void BuildWifi(const WebApiData& data, COsDeviceList* list, OsUsbFind& slot)
{
    OS_LOG_DEBUG("usbpnp>>> szWifiMode is <%s>", data.szWifiMode);
    FillNetwork(data, OS_USBWIRE_WIFI, slot);
    const char* const mode = data.szWifiMode;
    if (mode[0] != '\0')
        slot.eosmdnsneeded =
            Is(mode, "OFF") || Is(mode, "AP") || Is(mode, "STATIC") ? OS_MDNSNEEDED_FALSE : OS_MDNSNEEDED_TRUE;
    else if (data.szWifiEssid[0] != '\0')
        slot.eosmdnsneeded = IsAccessPointAddress(data.szWifiIpAddress) ? OS_MDNSNEEDED_FALSE : OS_MDNSNEEDED_TRUE;
    else
        slot.eosmdnsneeded = OS_MDNSNEEDED_FALSE;
    if (data.szWifiIpAddress[0] != '\0') {
        ApplyTlsRule(data, slot);
        if (ReverseName(data, OS_USBWIRE_WIFI, data.szWifiIpAddress, slot))
            slot.eosmdnsneeded = OS_MDNSNEEDED_FALSE;
    }
    LookUp(list, slot);
}

void BuildStatic(const WebApiData& data, COsDeviceList* list, const char* staticAddress, const OsUsbFind& from,
                 EOSUSBWIRE nameWire, const char* foundLog, OsUsbFind& slot)
{
    // Starts as a copy of the finished Ethernet or Wi-Fi slot, so ids, names and merged
    // configuration values carry over; only what differs is set below.
    slot = from;
    slot.eosusbwire = OS_USBWIRE_STATICIP;
    slot.bComplete = true;
    if (staticAddress[0] != '\0')
        Copy(slot.szIpdns, staticAddress);
    // The reverse lookup is tried only when szIpdns holds the same address as szIpv4. If szIpdns
    // differs, for instance because it is already a name, it is kept. The lookup uses nameWire,
    // the wire the slot was copied from, not the static one.
    if (slot.szIpv4[0] != '\0' && std::strcmp(slot.szIpv4, slot.szIpdns) == 0) {
        ApplyTlsRule(data, slot);
        char ipv4[sizeof slot.szIpv4];
        Copy(ipv4, slot.szIpv4);
        if (!ReverseName(data, nameWire, ipv4, slot))
            Copy(slot.szIpdns, staticAddress);
    }
    Copy(slot.szHostName, data.szHostName);
    LookUp(list, slot, foundLog);
}

// Zero is what an absent or unreadable id leaves behind, so both ids must be non-zero for a slot
// to serve as the source of the static one.
bool HasIds(const OsUsbFind& slot)
{
    return slot.lVid != 0 && slot.lPid != 0;
}

} // namespace

OsUsbFind* COsWebApi::BuildOsUsbFindArray(WebApiData* data, COsDeviceList* deviceConfig, const char* staticAddress)
{
    auto* const slots = static_cast<OsUsbFind*>(OS_MEM_ALLOC(sizeof(OsUsbFind) * OS_WEBAPI_SLOTS));
    if (slots == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemAlloc failed...");
        return nullptr;
    }
    // Slots that are not built below stay all zero, and a null record yields an array of nothing
    // but such slots.
    std::memset(slots, 0, sizeof(OsUsbFind) * OS_WEBAPI_SLOTS);
    if (data == nullptr)
        return slots;
    const char* const fixed = staticAddress != nullptr ? staticAddress : "";
    OS_LOG_DEBUG("usbpnp>>> iUsbHostConnected is <%d>", data->iUsbHostConnected);
    // The wire value doubles as the index into the array. The USB slot is built whatever
    // iUsbHostConnected says; that value is only logged.
    OsUsbFind& usb = slots[OS_USBWIRE_USB];
    usb.eosusbwire = OS_USBWIRE_USB;
    usb.bComplete = true;
    usb.lVid = static_cast<int32_t>(data->u32Vid);
    usb.lPid = static_cast<int32_t>(data->u32Pid);
    LookUp(deviceConfig, usb);
    // Without a host name no network record can be named, so only the USB slot is filled.
    if (data->szHostName[0] == '\0')
        return slots;
    BuildEthernet(*data, deviceConfig, slots[OS_USBWIRE_ETHER]);
    BuildWifi(*data, deviceConfig, slots[OS_USBWIRE_WIFI]);
    OsUsbFind& fixedSlot = slots[OS_USBWIRE_STATICIP];
    // Ethernet goes first, and Wi-Fi is used only if Ethernet has no address or lacks ids. Both
    // slots must be built by now because one of them is copied. If neither qualifies, the static
    // slot stays zero even when a static address was given.
    if (data->szEth0IpAddress[0] != '\0' && HasIds(slots[OS_USBWIRE_ETHER]))
        BuildStatic(*data, deviceConfig, fixed, slots[OS_USBWIRE_ETHER], OS_USBWIRE_ETHER,
                    "usbpnp>>> going with static ether...", fixedSlot);
    else if (data->szWifiIpAddress[0] != '\0' && HasIds(slots[OS_USBWIRE_WIFI]))
        BuildStatic(*data, deviceConfig, fixed, slots[OS_USBWIRE_WIFI], OS_USBWIRE_WIFI,
                    "usbpnp>>> going with static wifi...", fixedSlot);
    return slots;
}
