// A scanner's network status as its web API describes it: the settings reply ("SystemStatus") and the status
// reply ("Status") read into a fixed record, that record turned into the device records under which the scanner
// can be reached, and those records written as device-list XML. Keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosusbfind.h"
#include "os_types.h"

class COsDeviceList;

// Field order and widths are those of the record; integers are read as decimal text, ids as hexadecimal.
struct WebApiData
{
    int32_t iUsbHostConnected;
    int32_t iEth0CarrierDetected;
    char szEth0IpAddress[64];
    char szWifiIpAddress[64];
    char szEth0Netmask[64];
    char szWifiNetmask[64];
    char szEth0MacAddress[64];
    char szWifiMacAddress[64];
    int32_t iWifiSignalStrength;
    int32_t iWifiLinkQuality;
    char szWifiBitrate[16];
    char szWifiEssid[64];
    int32_t iLowPowerMode;
    int32_t iFlatbedConnected;
    char szSwUpdateStatus[64];
    char szWifiMode[16];
    char szEth0IpMode[16];
    char szWifiStaIpMode[16];
    char szUserMode[16];
    char szHccEnableSsl[16];
    char szLockPortOut[16];
    char szLockPortIn[16];
    uint32_t u32Vid;
    uint32_t u32Pid;
    char szMfg[64];
    char szMdl[64];
    char szDisplayName[256];
    char szHostName[256];
    char szSerialNum[64];
    char szPlatformVersion[32];
    char szOcpGraphicFormat[64];
    char szOcpGraphicWidth[16];
    char szOcpGraphicHeight[16];
};

// How a field is read and written.
enum EOSWEBAPIFIELD : uint8_t
{
    OS_WEBAPIFIELD_INTEGER = 1, // decimal
    OS_WEBAPIFIELD_ID = 2,      // unsigned, hexadecimal, "0x" and 4 upper-case digits when written
    OS_WEBAPIFIELD_TEXT = 3,
};

// One field of the record with its JSON key; "both" fields are also read from a status reply.
struct OsWebApiField
{
    const char* key;
    size_t offset;
    size_t size;
    EOSWEBAPIFIELD kind;
    bool both;
};

// The 33 fields in the record's order.
const OsWebApiField* OsWebApiFields(size_t* count);
const OsWebApiField* OsWebApiFindField(const char* key);

// The slots of the device-record array, indexed by wire value.
inline constexpr size_t OS_WEBAPI_SLOTS = 17;

class COsWebApi
{
public:
    COsWebApi() = default;
    ~COsWebApi() = default;

    // true when the text was read (or was null or empty, which leaves the record as it was); false when it is not
    // JSON or memory ran out. With clear the record is zero-filled first.
    bool GetWebApiData(const char* text, WebApiData* data, bool clear);
    // A new zero-filled array of OS_WEBAPI_SLOTS records, freed with COsMem::Free; null when out of memory.
    OsUsbFind* BuildOsUsbFindArray(WebApiData* data, COsDeviceList* deviceConfig, const char* staticAddress);
    // A new 262144-byte buffer holding the devicelist XML, freed with COsMem::Free; null when out of memory.
    char* CreateDeviceList(WebApiData* data, OsUsbFind* slots, COsDeviceList* deviceConfig);
};
