// The private side of the device list: the pooled list of records and the reader's scratch record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os_coslnk.h"
#include "os_cosstring.h"
#include "os_cosdevicelist.h"
#include "os_cosxml.h"

class COsDeviceListImpl
{
public:
    COsDeviceListImpl();
    ~COsDeviceListImpl();
    COsDeviceListImpl(const COsDeviceListImpl&) = delete;
    COsDeviceListImpl& operator=(const COsDeviceListImpl&) = delete;

    COsLnk* m_poslnk = nullptr;
    OsUsbFind m_osusbfindScratch{};
    bool m_blReadError = false;

    // Reader handlers; the dispatcher finds them as COsDeviceListImpl::COsDeviceListImpl_<name>.
    EOSSTS EnterDevice(OsXmlCallback* cb);
    EOSSTS ExitDevice(OsXmlCallback* cb);
    EOSSTS ExitPnp(OsXmlCallback* cb);
    EOSSTS ExitGroup(OsXmlCallback* cb);
    EOSSTS ExitDeviceType(OsXmlCallback* cb);
    EOSSTS ExitModel(OsXmlCallback* cb);
    EOSSTS ExitFriendlyName(OsXmlCallback* cb);
    EOSSTS ExitFlatbedIntegrated(OsXmlCallback* cb);
    EOSSTS ExitFolder(OsXmlCallback* cb);
    EOSSTS ExitDeviceApi(OsXmlCallback* cb);
    EOSSTS ExitMinimumSerialNumber(OsXmlCallback* cb);
    EOSSTS ExitMaximumSerialNumber(OsXmlCallback* cb);
    EOSSTS ExitDeviceFileName(OsXmlCallback* cb);
    EOSSTS ExitMdnsName(OsXmlCallback* cb);
    EOSSTS ExitSimDefault(OsXmlCallback* cb);
    EOSSTS EnterUsb(OsXmlCallback* cb);
    EOSSTS EnterEther(OsXmlCallback* cb);
    EOSSTS EnterWifi(OsXmlCallback* cb);
    EOSSTS EnterStaticip(OsXmlCallback* cb);
    EOSSTS ExitVid(OsXmlCallback* cb);
    EOSSTS ExitPid(OsXmlCallback* cb);
    EOSSTS ExitSpeed(OsXmlCallback* cb);
    EOSSTS ExitMfg(OsXmlCallback* cb);
    EOSSTS ExitMdl(OsXmlCallback* cb);
    EOSSTS ExitSerialNumber(OsXmlCallback* cb);
    EOSSTS ExitNicFriendlyName(OsXmlCallback* cb);
    EOSSTS ExitNicGuid(OsXmlCallback* cb);
    EOSSTS ExitSsidName(OsXmlCallback* cb);
    EOSSTS ExitSsidNameHex(OsXmlCallback* cb);
    EOSSTS ExitSsidAdhoc(OsXmlCallback* cb);
    EOSSTS ExitIpv4Net(OsXmlCallback* cb);
    EOSSTS ExitIpv4Static(OsXmlCallback* cb);
    EOSSTS ExitIpdns(OsXmlCallback* cb);
    EOSSTS ExitHostName(OsXmlCallback* cb);
    EOSSTS ExitAdapterIndex(OsXmlCallback* cb);
    EOSSTS ExitLockPortOut(OsXmlCallback* cb);
    EOSSTS ExitLockPortIn(OsXmlCallback* cb);
    EOSSTS ExitEventPortIn(OsXmlCallback* cb);
    EOSSTS ExitTls(OsXmlCallback* cb);
    EOSSTS ExitMdnsNeeded(OsXmlCallback* cb);

    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, EnterDevice)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitDevice)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitPnp)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitGroup)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitDeviceType)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitModel)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitFriendlyName)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitFlatbedIntegrated)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitFolder)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitDeviceApi)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitMinimumSerialNumber)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitMaximumSerialNumber)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitDeviceFileName)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitMdnsName)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitSimDefault)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, EnterUsb)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, EnterEther)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, EnterWifi)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, EnterStaticip)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitVid)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitPid)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitSpeed)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitMfg)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitMdl)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitSerialNumber)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitNicFriendlyName)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitNicGuid)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitSsidName)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitSsidNameHex)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitSsidAdhoc)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitIpv4Net)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitIpv4Static)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitIpdns)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitHostName)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitAdapterIndex)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitLockPortOut)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitLockPortIn)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitEventPortIn)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitTls)
    OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, ExitMdnsNeeded)
};

namespace oscfg {
std::string PathComponent(std::string_view value); // defined with the path services
}

namespace osdevicelist {

// Bounded copy into a record's text field: a value that does not fit leaves the field as it was.
// Empty and null values are not copied, as in the merge.
template <size_t N> void SetText(char (&field)[N], const char* value)
{
    if (value != nullptr && value[0] != '\0')
        COsString::SStrCpy(field, N, value);
}

// A value that is to become one component of a path: "/" and "\" become "_", ".." becomes "__". The path
// services apply the same rule to their replacements.
using oscfg::PathComponent;

// The room a list is written into when the caller gives none.
inline constexpr size_t kListBufferSize = 256 * 1024;

// The text with carriage returns, line feeds, tabs and spaces removed.
std::string WithoutWhiteSpace(std::string_view text);

// Section 1 configuration value as a number in any base; the fallback without configuration.
long CfgNumber(uint32_t tag, long fallback);

// Turns a configured host name into a dotted address: the DNS resolver's A query when one works, else the host's
// own name resolution. A resolver handed in is used as it is; one created here lives until this object ends.
class NameResolver
{
public:
    explicit NameResolver(COsDnsResolver* given) : m_given(given) {}
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // False, with the address empty, when nothing came back.
    bool Resolve(const char* name, char* address, size_t size);

private:
    COsDnsResolver* m_given;
    COsDnsResolver* m_owned = nullptr;
    bool m_tried = false;
};
} // namespace osdevicelist
