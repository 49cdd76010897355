// Merging settings, writing the ".inquiry" text and comparing filter texts.
#include "network/rest/os_cosusbhttp_rest_inquiry.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The keys in the order of the file: the USB and network state first, then the identity.
const char* const kInquiryKeys[] = {"USB_HOST_CONNECTED",
                                    "ETH0_CARRIER_DETECTED",
                                    "ETH0_IP_ADDRESS",
                                    "WIFI_IP_ADDRESS",
                                    "ETH0_NETMASK",
                                    "WIFI_NETMASK",
                                    "ETH0_MAC_ADDRESS",
                                    "WIFI_MAC_ADDRESS",
                                    "WIFI_SIGNAL_STRENGTH",
                                    "WIFI_LINK_QUALITY",
                                    "WIFI_BITRATE",
                                    "WIFI_ESSID",
                                    "LOW_POWER_MODE",
                                    "FLATBED_CONNECTED",
                                    "SW_UPDATE_STATUS",
                                    "WIFI_MODE",
                                    "ETH0_IP_MODE",
                                    "WIFI_STA_IP_MODE",
                                    "Vid",
                                    "Pid",
                                    "Mfg",
                                    "Mdl",
                                    "DisplayName",
                                    "HostName",
                                    "SerialNum",
                                    "PlatformVersion",
                                    "OCPGraphicFormat",
                                    "OCPGraphicWidth",
                                    "OCPGraphicHeight",
                                    "UserMode",
                                    "HCC_ENABLE_SSL",
                                    "LockPortOut",
                                    "LockPortIn"};
// Adding or removing a key stops the build until the number here is changed as well, so the fixed
// layout can't change length unnoticed.
static_assert(sizeof kInquiryKeys / sizeof kInquiryKeys[0] == 33);

// Both arrays must have the same size N, or the call does not compile. The whole array is copied,
// terminator included, so no length has to be worked out.
template <size_t N> void Copy(char (&target)[N], const char (&source)[N])
{
    std::memcpy(target, source, N);
}

// Bytes are read as unsigned, so those from 0x80 up, as in UTF-8 names, pass unchanged. As signed
// chars they would be negative, fall below 0x20 and be escaped. A quote becomes %22 and a tab %09.
std::string Encode(const char* text)
{
    std::string out;
    for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != '\0'; ++at) {
        if (*at == '"' || *at == '\\' || *at < 0x20 || *at == 0x7f) {
            // Exactly enough for the percent sign, two hex digits and the terminator; a byte never
            // needs more than two digits.
            char escape[4];
            (void)std::snprintf(escape, sizeof escape, "%%%02X", *at);
            out += escape;
        } else {
            out += static_cast<char>(*at);
        }
    }
    return out;
}

// The field is found by its byte offset in the record. Numbers are copied out with memcpy, so the
// read depends on neither alignment nor the type at that address. A text field has to be
// zero-terminated within the record, because Encode runs to the terminator.
std::string ValueOf(const WebApiData& data, const OsWebApiField& field)
{
    const auto* const at = reinterpret_cast<const unsigned char*>(&data) + field.offset;
    char number[32];
    switch (field.kind) {
    case OS_WEBAPIFIELD_INTEGER: {
        int32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        (void)std::snprintf(number, sizeof number, "%d", value);
        return number;
    }
    case OS_WEBAPIFIELD_ID: {
        uint32_t value = 0;
        // Ids are padded to at least four hex digits: 0x4A is written as 0x004A. Longer values are
        // not cut.
        std::memcpy(&value, at, sizeof value);
        (void)std::snprintf(number, sizeof number, "0x%04X", value);
        return number;
    }
    case OS_WEBAPIFIELD_TEXT:
        break;
    }
    return Encode(reinterpret_cast<const char*>(at));
}

// One pass from left to right: text that closes up into a new match after a removal is not
// searched again. The search text must not be empty, or the position would never move on.
void RemoveAll(std::string& text, std::string_view search)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t found = text.find(search); found != std::string::npos; found = text.find(search, at)) {
        out.append(text, at, found - at);
        at = found + search.size();
    }
    out.append(text, at, std::string::npos);
    text.swap(out);
}

// The replacement itself is not searched again, so one that begins like the search text can't
// cause an endless loop. As in RemoveAll, the search text must not be empty.
void ReplaceAll(std::string& text, std::string_view search, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t found = text.find(search); found != std::string::npos; found = text.find(search, at)) {
        out.append(text, at, found - at);
        out.append(replacement);
        at = found + search.size();
    }
    out.append(text, at, std::string::npos);
    text.swap(out);
}

} // namespace

// This also changes previous: when vendor or product id differs, it is reset to a blank record.
// UpdateFilter is given the same object later and sees vendor id 0 there, so it treats the scanner
// as one not seen before.
WebApiData OsUsbHttpMergeSettings(const WebApiData& fresh, WebApiData& previous)
{
    WebApiData merged = fresh;
    // Nothing is carried over from another scanner.
    if (fresh.u32Vid != previous.u32Vid || fresh.u32Pid != previous.u32Pid)
        previous = WebApiData{};
    if (fresh.iUsbHostConnected == 0)
        merged.iUsbHostConnected = previous.iUsbHostConnected;
    // The address decides for the whole Ethernet group. Taking the fields over together keeps an
    // old address from being paired with a new mask or mode.
    if (fresh.szEth0IpAddress[0] == '\0') {
        Copy(merged.szEth0IpAddress, previous.szEth0IpAddress);
        Copy(merged.szEth0IpMode, previous.szEth0IpMode);
        Copy(merged.szEth0MacAddress, previous.szEth0MacAddress);
        Copy(merged.szEth0Netmask, previous.szEth0Netmask);
    }
    merged.iEth0CarrierDetected = 1;
    // The same rule for Wi-Fi: without an address, signal strength and link quality also come from
    // the previous record, even if the new one holds values for them.
    if (fresh.szWifiIpAddress[0] == '\0') {
        Copy(merged.szWifiBitrate, previous.szWifiBitrate);
        merged.iWifiSignalStrength = previous.iWifiSignalStrength;
        merged.iWifiLinkQuality = previous.iWifiLinkQuality;
        Copy(merged.szWifiEssid, previous.szWifiEssid);
        Copy(merged.szWifiIpAddress, previous.szWifiIpAddress);
        Copy(merged.szWifiMacAddress, previous.szWifiMacAddress);
        Copy(merged.szWifiMode, previous.szWifiMode);
        Copy(merged.szWifiNetmask, previous.szWifiNetmask);
        Copy(merged.szWifiStaIpMode, previous.szWifiStaIpMode);
    }
    if (fresh.szHostName[0] == '\0')
        Copy(merged.szHostName, previous.szHostName);
    if (fresh.szHccEnableSsl[0] == '\0')
        Copy(merged.szHccEnableSsl, previous.szHccEnableSsl);
    return merged;
}

// All keys are written in table order and all values in quotes, numbers too. A key without a field
// description keeps its line with an empty value, so the layout stays the same.
std::string OsUsbHttpInquiryText(const WebApiData& data)
{
    std::string text = "{\n\t\"SystemStatus\": {\n";
    const size_t count = sizeof kInquiryKeys / sizeof kInquiryKeys[0];
    for (size_t i = 0; i < count; ++i) {
        const OsWebApiField* const field = OsWebApiFindField(kInquiryKeys[i]);
        text += "\t\t\"";
        text += kInquiryKeys[i];
        text += "\":\"";
        text += field != nullptr ? ValueOf(data, *field) : "";
        text += i + 1 < count ? "\",\n" : "\"\n";
    }
    return text + "\t}\n}";
}

// The order of steps matters. Lower-casing and dropping white space come first, because the
// markers below are spelled in lower case without blanks.
std::string OsUsbHttpNormalizeFilter(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\t' || c == ' ' || c == '\r' || c == '\n')
            continue;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* marker : {"<![cdata[", "]]>", "<simdefault>true</simdefault>", "<simdefault>false</simdefault>"})
        RemoveAll(out, marker);
    // This runs after the CDATA markers are gone, since one between the tag and the value would
    // hide the match. A vid of 0x0123 becomes 0x123 and equals a file that has 0x123. One zero is
    // dropped, so 0x0012 becomes 0x012.
    ReplaceAll(out, "<vid>0x0", "<vid>0x");
    ReplaceAll(out, "<pid>0x0", "<pid>0x");
    return out;
}
