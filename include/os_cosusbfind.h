// The record of one found scanner, on any wire, and the small enumerations it carries. A plain fixed-size record:
// it is copied by value between lists, files and threads and owns nothing. A record inside a device list is read
// and written only under that list's lock; handed to a callback, it is a copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cossocket.h"
#include "os_types.h"

// Connection kind of a scanner.
enum EOSUSBWIRE : uint32_t
{
    OS_USBWIRE_UNDEFINED = 0,
    OS_USBWIRE_USB = 1,
    OS_USBWIRE_ETHER = 2,
    OS_USBWIRE_WIFI = 4,
    OS_USBWIRE_1394 = 8,
    OS_USBWIRE_STATICIP = 16,
    OS_USBWIRE_LAST = 17, // end marker of the wire name tables
};

// USB speed; 0 for network scanners.
enum EOSUSBVERSION : uint32_t
{
    OS_USBVERSION_NONE = 0,
    OS_USBVERSION_10 = 0x100,
    OS_USBVERSION_11 = 0x101,
    OS_USBVERSION_20 = 0x200,
    OS_USBVERSION_30 = 0x300,
};

enum EOSUSBCONNECTION : uint32_t
{
    OS_USBCONNECTION_NONE = 0,
    OS_USBCONNECTION_CONNECTED = 1,
    OS_USBCONNECTION_DISCONNECTED = 2,
};

enum EOSUSBMONITORACTION : uint32_t
{
    OS_USBMONITORACTION_NONE = 0,
    OS_USBMONITORACTION_ADDED = 1,
    OS_USBMONITORACTION_REMOVED = 2,
};

enum EOSMDNSNEEDED : uint32_t
{
    OS_MDNSNEEDED_UNDEFINED = 0,
    OS_MDNSNEEDED_FALSE = 1,
    OS_MDNSNEEDED_TRUE = 2,
};

enum EOSUSBFINDFLAGS : uint32_t
{
    OS_USBFINDFLAGS_NONE = 0,
    OS_USBFINDFLAGS_VALIDATED = 0x1,
};

// SCSI INQUIRY data, kept for IEEE 1394 scanners and never parsed.
struct OsScsiInquiry
{
    uint8_t au8Data[256];
};

// A Wi-Fi network name as text, raw octets, octet count and hexadecimal text.
struct OsUsbSsidName
{
    char text[33];
    uint8_t octets[32];
    uint8_t count;
    char hex[65];
};
static_assert(sizeof(OsUsbSsidName) == 131);

struct OsUsbFind
{
    EOSUSBWIRE eosusbwire;
    char szGroup[16];
    char szModelName[32];
    char szSerialNumber[256];
    uint64_t sizetMaxChunkSize;
    void* pvHandle; // the transport record this copy came from; never owned
    EOSUSBVERSION eosusbversion;
    int32_t lVid;
    int32_t lPid;
    OsScsiInquiry osscsiinquiry;
    EOSUSBCONNECTION eosusbconnection;
    char szAddress[256];
    char szDeviceFileName[32];
    char szDeviceType[32];
    char szFlatbedIntegrated[32];
    EOSUSBFINDFLAGS eosusbfindflags;
    bool bSimDefault;
    EOSUSBMONITORACTION eosusbmonitoraction;
    bool bDeviceConfig;
    char szDeviceFriendlyName[64];
    char szFolder[32];
    char szMfg[256];
    char szMdl[256];
    bool bComplete;
    bool bFound;
    char szDirectory[512];
    char szResourceModelName[32];
    char szResourceDeviceType[32];
    char szResourceDeviceFileName[32];
    char szDeviceApi[16];
    uint32_t u32AdapterIndex;
    char szNicSuffix[256];
    char szNicDescription[128];
    char szNicFriendlyName[128];
    char szNicGuid[64];
    OsUsbSsidName osusbssidname;
    char szSsidAdhoc[16];
    uint32_t u32Mtu;
    char szIpdns[256];
    char szIpv4[32];
    char szIpv6[64];
    uint8_t au8Ipv4[4];
    uint8_t au8Ipv6[16];
    char szLockPortIn[16];
    char szLockPortOut[16];
    char szEventPortIn[16];
    char szServiceName[256];
    uint32_t u32Ttl;
    char szHostName[256];
    char szMdnsName[256];
    uint16_t u16Priority;
    uint16_t u16Weight;
    char szNetSerialNumber[256];
    uint8_t au8Text[1024]; // zero-terminated strings, ended by an empty one
    bool bStaticipOnline;
    EOSSOCKETTLS eossockettls;
    EOSMDNSNEEDED eosmdnsneeded;
    int32_t lRev;
    char szUsbSerialNumber[256];
    char szMinimumSerialNumber[256];
    char szMaximumSerialNumber[256];
    bool bUsbDevice;
    bool bSurpriseRemoval;
    int32_t lSurpriseCountdown;
    int64_t llTimeSeen;
    int64_t llTimeRemoved;
};
