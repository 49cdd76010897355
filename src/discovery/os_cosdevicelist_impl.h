// The private side of the device list: the pooled list of records and the reader's scratch record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os_coslnk.h"
#include "os_cosstring.h"
#include "os_cosdevicelist.h"
#include "os_cosxml.h"

// The reader's handlers, once: each is declared as a member and gets the dispatcher's exported static entry
// COsDeviceListImpl::COsDeviceListImpl_<name> from this list.
#define OS_DEVICELIST_HANDLERS(X)                                                                                      \
    X(EnterDevice)                                                                                                     \
    X(ExitDevice)                                                                                                      \
    X(ExitPnp)                                                                                                         \
    X(ExitGroup)                                                                                                       \
    X(ExitDeviceType)                                                                                                  \
    X(ExitModel)                                                                                                       \
    X(ExitFriendlyName)                                                                                                \
    X(ExitFlatbedIntegrated)                                                                                           \
    X(ExitFolder)                                                                                                      \
    X(ExitDeviceApi)                                                                                                   \
    X(ExitMinimumSerialNumber)                                                                                         \
    X(ExitMaximumSerialNumber)                                                                                         \
    X(ExitDeviceFileName)                                                                                              \
    X(ExitMdnsName)                                                                                                    \
    X(ExitSimDefault)                                                                                                  \
    X(EnterUsb)                                                                                                        \
    X(EnterEther)                                                                                                      \
    X(EnterWifi)                                                                                                       \
    X(EnterStaticip)                                                                                                   \
    X(ExitVid)                                                                                                         \
    X(ExitPid)                                                                                                         \
    X(ExitSpeed)                                                                                                       \
    X(ExitMfg)                                                                                                         \
    X(ExitMdl)                                                                                                         \
    X(ExitSerialNumber)                                                                                                \
    X(ExitNicFriendlyName)                                                                                             \
    X(ExitNicGuid)                                                                                                     \
    X(ExitSsidName)                                                                                                    \
    X(ExitSsidNameHex)                                                                                                 \
    X(ExitSsidAdhoc)                                                                                                   \
    X(ExitIpv4Net)                                                                                                     \
    X(ExitIpv4Static)                                                                                                  \
    X(ExitIpdns)                                                                                                       \
    X(ExitHostName)                                                                                                    \
    X(ExitAdapterIndex)                                                                                                \
    X(ExitLockPortOut)                                                                                                 \
    X(ExitLockPortIn)                                                                                                  \
    X(ExitEventPortIn)                                                                                                 \
    X(ExitTls)                                                                                                         \
    X(ExitMdnsNeeded)
#define OS_DEVICELIST_DECLARE(Function) EOSSTS Function(OsXmlCallback* a_posxmlcallback);
#define OS_DEVICELIST_ENTRY(Function) OS_XML_DISPATCH_ENTRY(COsDeviceListImpl, Function)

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

    OS_DEVICELIST_HANDLERS(OS_DEVICELIST_DECLARE)
    OS_DEVICELIST_HANDLERS(OS_DEVICELIST_ENTRY)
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
