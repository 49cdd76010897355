// Reading a scanner's settings or status reply into its web-status record.
#include "network/rest/os_coswebapi.h"

#include <cstdlib>
#include <cstring>

#include "os_cosjson.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Fills a WebApiData from JSON text by walking one constant table, in which each row ties a key to
// a member's offset, size and kind. GetWebApiData loads the text, decides from its content which
// of two root objects to read, and hands the matching rows to ReadField, which converts each value
// and writes it at the row's offset. OsWebApiFields and OsWebApiFindField expose the same table,
// so other code can reach a member by its key. The parser object lives for one call, so nothing
// carries over between calls except the caller's record.
#define OS_WEBAPI_FIELD(a_key, a_kind, a_member, a_both)                                                               \
    OsWebApiField                                                                                                      \
    {                                                                                                                  \
        .key = (a_key), .offset = offsetof(WebApiData, a_member), .size = sizeof(WebApiData::a_member),                \
        .kind = (a_kind), .both = (a_both)                                                                             \
    }

constexpr EOSWEBAPIFIELD kInt = OS_WEBAPIFIELD_INTEGER;
constexpr EOSWEBAPIFIELD kId = OS_WEBAPIFIELD_ID;
constexpr EOSWEBAPIFIELD kText = OS_WEBAPIFIELD_TEXT;

const OsWebApiField kFields[] = {
    OS_WEBAPI_FIELD("USB_HOST_CONNECTED", kInt, iUsbHostConnected, false),
    OS_WEBAPI_FIELD("ETH0_CARRIER_DETECTED", kInt, iEth0CarrierDetected, false),
    OS_WEBAPI_FIELD("ETH0_IP_ADDRESS", kText, szEth0IpAddress, false),
    OS_WEBAPI_FIELD("WIFI_IP_ADDRESS", kText, szWifiIpAddress, false),
    OS_WEBAPI_FIELD("ETH0_NETMASK", kText, szEth0Netmask, false),
    OS_WEBAPI_FIELD("WIFI_NETMASK", kText, szWifiNetmask, false),
    OS_WEBAPI_FIELD("ETH0_MAC_ADDRESS", kText, szEth0MacAddress, false),
    OS_WEBAPI_FIELD("WIFI_MAC_ADDRESS", kText, szWifiMacAddress, false),
    OS_WEBAPI_FIELD("WIFI_SIGNAL_STRENGTH", kInt, iWifiSignalStrength, false),
    OS_WEBAPI_FIELD("WIFI_LINK_QUALITY", kInt, iWifiLinkQuality, false),
    OS_WEBAPI_FIELD("WIFI_BITRATE", kText, szWifiBitrate, false),
    OS_WEBAPI_FIELD("WIFI_ESSID", kText, szWifiEssid, false),
    OS_WEBAPI_FIELD("LOW_POWER_MODE", kInt, iLowPowerMode, false),
    OS_WEBAPI_FIELD("FLATBED_CONNECTED", kInt, iFlatbedConnected, false),
    OS_WEBAPI_FIELD("SW_UPDATE_STATUS", kText, szSwUpdateStatus, false),
    OS_WEBAPI_FIELD("WIFI_MODE", kText, szWifiMode, false),
    OS_WEBAPI_FIELD("ETH0_IP_MODE", kText, szEth0IpMode, false),
    OS_WEBAPI_FIELD("WIFI_STA_IP_MODE", kText, szWifiStaIpMode, false),
    OS_WEBAPI_FIELD("UserMode", kText, szUserMode, false),
    OS_WEBAPI_FIELD("HCC_ENABLE_SSL", kText, szHccEnableSsl, false),
    OS_WEBAPI_FIELD("LockPortOut", kText, szLockPortOut, false),
    OS_WEBAPI_FIELD("LockPortIn", kText, szLockPortIn, false),
    OS_WEBAPI_FIELD("Vid", kId, u32Vid, true),
    OS_WEBAPI_FIELD("Pid", kId, u32Pid, true),
    OS_WEBAPI_FIELD("Mfg", kText, szMfg, true),
    OS_WEBAPI_FIELD("Mdl", kText, szMdl, true),
    OS_WEBAPI_FIELD("DisplayName", kText, szDisplayName, true),
    OS_WEBAPI_FIELD("HostName", kText, szHostName, true),
    OS_WEBAPI_FIELD("SerialNum", kText, szSerialNum, true),
    OS_WEBAPI_FIELD("PlatformVersion", kText, szPlatformVersion, true),
    OS_WEBAPI_FIELD("OCPGraphicFormat", kText, szOcpGraphicFormat, false),
    OS_WEBAPI_FIELD("OCPGraphicWidth", kText, szOcpGraphicWidth, false),
    OS_WEBAPI_FIELD("OCPGraphicHeight", kText, szOcpGraphicHeight, false),
};
#undef OS_WEBAPI_FIELD
// Counts the table's rows only: a member added to WebApiData without a row is not noticed here and
// would not be read from a reply.
static_assert(sizeof kFields / sizeof kFields[0] == 33);

// Twice the widest text member (256 bytes), because a percent-encoded byte takes three characters:
// 63 escaped bytes arrive as 189 characters and still decode into a 64-byte member.
constexpr size_t kValueSize = 512;

// Reads one field: absent keys reset it; a decoded text that does not fit leaves it as it was.
void ReadField(COsJson& json, const char* root, const OsWebApiField& field, WebApiData* data)
{
    // The longest name built from the table, "SystemStatus.ETH0_CARRIER_DETECTED", has 34
    // characters, so 64 bytes hold them all.
    char key[64];
    (void)std::snprintf(key, sizeof key, "%s.%s", root, field.key);
    char value[kValueSize] = {};
    size_t length = 0;
    const bool found = json.Get(key, value, sizeof value, nullptr, false, &length);
    auto* const target = reinterpret_cast<unsigned char*>(data) + field.offset;
    switch (field.kind) {
    case OS_WEBAPIFIELD_INTEGER: {
        // atoi stops at the first character that is not part of the number: "-60" gives -60, while
        // text without a leading number gives 0, the same as an absent key.
        const int32_t number = found ? static_cast<int32_t>(std::atoi(value)) : 0;
        // Copies four bytes without consulting field.size, so a kInt row must name a 32-bit
        // member; the same holds for kId rows below.
        std::memcpy(target, &number, sizeof number);
        break;
    }
    case OS_WEBAPIFIELD_ID: {
        const uint32_t number = found ? COsString::StrToFastHex(value) : 0;
        std::memcpy(target, &number, sizeof number);
        break;
    }
    case OS_WEBAPIFIELD_TEXT: {
        if (!found) {
            std::memset(target, 0, field.size);
            break;
        }
        char decoded[kValueSize] = {};
        int count = 0;
        const int inLength = static_cast<int>(std::strlen(value));
        if (COsMem::ConvertFromUri(decoded, sizeof decoded, &count, value, inLength) != OS_STS_SUCCESS)
            break;
        // A NUL decoded from "%00" would end the text early; the text up to it is what a reader sees.
        const size_t textLength = std::strlen(decoded);
        // The terminating NUL has to fit too: a 64-byte member takes 63 characters, and a text of
        // 64 leaves the old value in place.
        if (textLength + 1 > field.size)
            break;
        // Zeroing the whole member first keeps the tail of a longer earlier value from staying
        // behind the new NUL.
        std::memset(target, 0, field.size);
        std::memcpy(target, decoded, textLength + 1);
        break;
    }
    }
}

} // namespace

const OsWebApiField* OsWebApiFields(size_t* count)
{
    if (count != nullptr)
        *count = sizeof kFields / sizeof kFields[0];
    return kFields;
}

const OsWebApiField* OsWebApiFindField(const char* key)
{
    if (key == nullptr)
        return nullptr;
    // Keys are compared with case, so "vid" does not find "Vid".
    for (const OsWebApiField& field : kFields) {
        if (std::strcmp(field.key, key) == 0)
            return &field;
    }
    return nullptr;
}

bool COsWebApi::GetWebApiData(const char* text, WebApiData* data, bool clear)
{
    // Tested before data and before clear, so an empty text succeeds even with a null record and
    // zeroes nothing.
    if (text == nullptr || text[0] == '\0')
        return true;
    if (data == nullptr)
        return false;
    // Happens before the text is parsed: with clear set, a text that fails to load leaves a zeroed
    // record, not the earlier values.
    if (clear)
        std::memset(data, 0, sizeof *data);
    COsJson* json = OS_NEW(COsJson);
    if (json == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return false;
    }
    if (!json->Load(text)) {
        OS_LOG_ERROR("usbpnp>>> Load failed...<%s>", text);
        OS_DELETE(json);
        return false;
    }
    // A plain search of the raw text picks the root object. A settings reply fills all 33 fields;
    // a status reply touches only the 8 marked "both", so without clear the addresses from an
    // earlier settings reply survive it.
    const bool settings = std::strstr(text, "SystemStatus") != nullptr;
    for (const OsWebApiField& field : kFields) {
        if (settings || field.both)
            ReadField(*json, settings ? "SystemStatus" : "Status", field, data);
    }
    OS_DELETE(json);
    return true;
}
