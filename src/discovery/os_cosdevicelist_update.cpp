// The field-wise merge of found-scanner records, the surprise-removal flag and the small shared helpers.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "runtime/os_base_log.h"

using osdevicelist::SetText;

namespace {
template <class T> void SetNumber(T& field, T value)
{
    if (value != T{})
        field = value;
}

void SetFlag(bool& field, bool value)
{
    if (value)
        field = true;
}

// Bytes that are copied whole when given and not starting with 0.
template <size_t N> void SetBytes(uint8_t (&field)[N], const uint8_t* value)
{
    if (value != nullptr && value[0] != 0)
        std::memcpy(field, value, N);
}

// A serial number reported over a wire: kept in its own field and, when it fits, taking the plain one's place.
template <size_t N> void SetWireSerial(char (&field)[N], OsUsbFind& target, const char* value)
{
    if (value == nullptr || value[0] == '\0' || std::strlen(value) >= N)
        return;
    SetText(field, value);
    SetText(target.szSerialNumber, value);
}
} // namespace

namespace osdevicelist {

std::string WithoutWhiteSpace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ')
            out.push_back(c);
    return out;
}

long CfgNumber(uint32_t tag, long fallback)
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return fallback;
    const char* const value = cfg->Get(1, tag);
    if (value == nullptr || value[0] == '\0')
        return 0;
    return std::strtol(value, COsCfg::GetThrowAwayPointer(), 0);
}

} // namespace osdevicelist

uint64_t COsDeviceList::SerialNumberToNumber(const char* a_szSerialNumber)
{
    if (a_szSerialNumber == nullptr)
        return 0;
    uint64_t number = 0;
    for (const char* p = a_szSerialNumber; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p) {
        const auto digit = static_cast<uint64_t>(*p - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        number = number * 10 + digit;
    }
    return number;
}

bool COsDeviceList::Update(
    OsUsbFind* a_posusbfind, EOSUSBWIRE a_eosusbwire, const char* a_szGroup, const char* a_szModelName,
    const char* a_szSerialNumber, uint64_t a_sizetMaxChunkSize, void* a_pvHandle, EOSUSBVERSION a_eosusbversion,
    int32_t a_lVid, int32_t a_lPid, const OsScsiInquiry* a_posscsiinquiry, EOSUSBCONNECTION a_eosusbconnection,
    const char* a_szAddress, const char* a_szDeviceFileName, const char* a_szDeviceType,
    const char* a_szFlatbedIntegrated, EOSUSBFINDFLAGS a_eosusbfindflags, bool a_blSimDefault,
    EOSUSBMONITORACTION a_eosusbmonitoraction, bool a_blDeviceConfig, const char* a_szDeviceFriendlyName,
    const char* a_szFolder, const char* a_szMfg, const char* a_szMdl, bool a_blComplete, bool a_blFound,
    const char* a_szDirectory, const char* a_szResourceModelName, const char* a_szResourceDeviceType,
    const char* a_szResourceDeviceFileName, const char* a_szDeviceApi, uint32_t a_u32AdapterIndex,
    const char* a_szNicSuffix, const char* a_szNicDescription, const char* a_szNicFriendlyName, const char* a_szNicGuid,
    const OsUsbSsidName* a_posusbssidname, const char* a_szSsidAdhoc, uint32_t a_u32Mtu, const char* a_szIpdns,
    const char* a_szIpv4, const char* a_szIpv6, const uint8_t* a_pu8Ipv4, const uint8_t* a_pu8Ipv6,
    const char* a_szLockPortIn, const char* a_szLockPortOut, const char* a_szEventPortIn, const char* a_szServiceName,
    uint32_t a_u32Ttl, const char* a_szHostName, const char* a_szMdnsName, uint16_t a_u16Priority, uint16_t a_u16Weight,
    const char* a_szNetSerialNumber, const uint8_t* a_pu8Text, bool a_blStaticipOnline, EOSSOCKETTLS a_eossockettls,
    EOSMDNSNEEDED a_eosmdnsneeded, int32_t a_lRev, const char* a_szUsbSerialNumber, const char* a_szMinimumSerialNumber,
    const char* a_szMaximumSerialNumber, int64_t a_llTimeSeen)
{
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("null argument...");
        return false;
    }
    OsUsbFind& t = *a_posusbfind;
    SetNumber(t.eosusbwire, a_eosusbwire);
    SetText(t.szGroup, a_szGroup);
    SetText(t.szModelName, a_szModelName);
    SetText(t.szSerialNumber, a_szSerialNumber);
    SetNumber(t.sizetMaxChunkSize, a_sizetMaxChunkSize);
    SetNumber(t.pvHandle, a_pvHandle);
    SetNumber(t.eosusbversion, a_eosusbversion);
    SetNumber(t.lVid, a_lVid);
    SetNumber(t.lPid, a_lPid);
    if (a_posscsiinquiry != nullptr)
        t.osscsiinquiry = *a_posscsiinquiry;
    SetNumber(t.eosusbconnection, a_eosusbconnection);
    SetText(t.szAddress, a_szAddress);
    SetText(t.szDeviceFileName, a_szDeviceFileName);
    SetText(t.szDeviceType, a_szDeviceType);
    SetText(t.szFlatbedIntegrated, a_szFlatbedIntegrated);
    SetNumber(t.eosusbfindflags, a_eosusbfindflags);
    SetFlag(t.bSimDefault, a_blSimDefault);
    SetNumber(t.eosusbmonitoraction, a_eosusbmonitoraction);
    SetFlag(t.bDeviceConfig, a_blDeviceConfig);
    SetText(t.szDeviceFriendlyName, a_szDeviceFriendlyName);
    SetText(t.szFolder, a_szFolder);
    SetText(t.szMfg, a_szMfg);
    SetText(t.szMdl, a_szMdl);
    SetFlag(t.bComplete, a_blComplete);
    SetFlag(t.bFound, a_blFound);
    SetText(t.szDirectory, a_szDirectory);
    SetText(t.szResourceModelName, a_szResourceModelName);
    SetText(t.szResourceDeviceType, a_szResourceDeviceType);
    SetText(t.szResourceDeviceFileName, a_szResourceDeviceFileName);
    SetText(t.szDeviceApi, a_szDeviceApi);
    SetNumber(t.u32AdapterIndex, a_u32AdapterIndex);
    SetText(t.szNicSuffix, a_szNicSuffix);
    SetText(t.szNicDescription, a_szNicDescription);
    SetText(t.szNicFriendlyName, a_szNicFriendlyName);
    SetText(t.szNicGuid, a_szNicGuid);
    if (a_posusbssidname != nullptr && a_posusbssidname->hex[0] != '\0')
        t.osusbssidname = *a_posusbssidname;
    SetText(t.szSsidAdhoc, a_szSsidAdhoc);
    SetNumber(t.u32Mtu, a_u32Mtu);
    SetText(t.szIpdns, a_szIpdns);
    SetText(t.szIpv4, a_szIpv4);
    SetText(t.szIpv6, a_szIpv6);
    SetBytes(t.au8Ipv4, a_pu8Ipv4);
    SetBytes(t.au8Ipv6, a_pu8Ipv6);
    SetText(t.szLockPortIn, a_szLockPortIn);
    SetText(t.szLockPortOut, a_szLockPortOut);
    SetText(t.szEventPortIn, a_szEventPortIn);
    SetText(t.szServiceName, a_szServiceName);
    SetNumber(t.u32Ttl, a_u32Ttl);
    SetText(t.szHostName, a_szHostName);
    SetText(t.szMdnsName, a_szMdnsName);
    SetNumber(t.u16Priority, a_u16Priority);
    SetNumber(t.u16Weight, a_u16Weight);
    // The serial reported over the network, and later over USB, wins over the plain one.
    SetWireSerial(t.szNetSerialNumber, t, a_szNetSerialNumber);
    SetBytes(t.au8Text, a_pu8Text);
    SetFlag(t.bStaticipOnline, a_blStaticipOnline);
    SetNumber(t.eossockettls, a_eossockettls);
    SetNumber(t.eosmdnsneeded, a_eosmdnsneeded);
    SetNumber(t.lRev, a_lRev);
    SetWireSerial(t.szUsbSerialNumber, t, a_szUsbSerialNumber);
    SetText(t.szMinimumSerialNumber, a_szMinimumSerialNumber);
    SetText(t.szMaximumSerialNumber, a_szMaximumSerialNumber);
    SetNumber(t.llTimeSeen, a_llTimeSeen);
    return true;
}

bool COsDeviceList::Update(OsUsbFind* a_posusbfindTarget, const OsUsbFind* a_posusbfindSource)
{
    if (a_posusbfindSource == nullptr) {
        OS_LOG_ERROR("null argument...");
        return false;
    }
    const OsUsbFind& s = *a_posusbfindSource;
    return Update(a_posusbfindTarget, s.eosusbwire, s.szGroup, s.szModelName, s.szSerialNumber, s.sizetMaxChunkSize,
                  s.pvHandle, s.eosusbversion, s.lVid, s.lPid, &s.osscsiinquiry, s.eosusbconnection, s.szAddress,
                  s.szDeviceFileName, s.szDeviceType, s.szFlatbedIntegrated, s.eosusbfindflags, s.bSimDefault,
                  s.eosusbmonitoraction, s.bDeviceConfig, s.szDeviceFriendlyName, s.szFolder, s.szMfg, s.szMdl,
                  s.bComplete, s.bFound, s.szDirectory, s.szResourceModelName, s.szResourceDeviceType,
                  s.szResourceDeviceFileName, s.szDeviceApi, s.u32AdapterIndex, s.szNicSuffix, s.szNicDescription,
                  s.szNicFriendlyName, s.szNicGuid, &s.osusbssidname, s.szSsidAdhoc, s.u32Mtu, s.szIpdns, s.szIpv4,
                  s.szIpv6, s.au8Ipv4, s.au8Ipv6, s.szLockPortIn, s.szLockPortOut, s.szEventPortIn, s.szServiceName,
                  s.u32Ttl, s.szHostName, s.szMdnsName, s.u16Priority, s.u16Weight, s.szNetSerialNumber, s.au8Text,
                  s.bStaticipOnline, s.eossockettls, s.eosmdnsneeded, s.lRev, s.szUsbSerialNumber,
                  s.szMinimumSerialNumber, s.szMaximumSerialNumber, s.llTimeSeen);
}

void COsDeviceList::SetSurpriseRemoval(OsUsbFind* a_posusbfind, bool a_blOn)
{
    if (a_posusbfind == nullptr) {
        OS_LOG_ERROR("a_posusbfind is null");
        return;
    }
    if (a_blOn) {
        if (a_posusbfind->eosusbwire == OS_USBWIRE_STATICIP) {
            OS_LOG_ERROR("Denied attempt to set surprise removal on staticip...");
            return;
        }
        a_posusbfind->bSurpriseRemoval = true;
        return;
    }
    a_posusbfind->bSurpriseRemoval = false;
    a_posusbfind->lSurpriseCountdown = static_cast<int32_t>(osdevicelist::CfgNumber(135, 0));
}

bool COsDeviceList::GetSurpriseRemoval(OsUsbFind* a_posusbfind, bool* a_pblRemoved)
{
    if (a_pblRemoved != nullptr)
        *a_pblRemoved = false;
    if (a_posusbfind == nullptr || !a_posusbfind->bSurpriseRemoval)
        return false;
    if (a_posusbfind->lSurpriseCountdown <= 0)
        return true;
    a_posusbfind->bSurpriseRemoval = false;
    a_posusbfind->lSurpriseCountdown -= 1;
    if (a_pblRemoved != nullptr)
        *a_pblRemoved = true;
    return false;
}
