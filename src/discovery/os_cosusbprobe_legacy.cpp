// The bus probe's registration: the device list walked beside a template whose handlers fill one entry a device.
#include "discovery/os_cosusbprobe_legacy.h"

#include <cstring>

#include "discovery/os_cosusbprobe_bus.h"
#include "os_cosstring.h"
#include "xml/os_cosxml_content.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"

namespace {

constexpr char kTemplate[] = "<devicelist enter='this.EnterDevicelist' exit='this.ExitDevicelist'>"
                             "<device enter='this.EnterDevicelistDevice' exit='this.ExitDevicelistDevice'>"
                             "<group enter='this.EnterDevicelistDeviceGroup'/>"
                             "<devicetype enter='this.EnterDevicelistDeviceDevicetype'/>"
                             "<model enter='this.EnterDevicelistDeviceModel'/>"
                             "<devicefilename enter='this.EnterDevicelistDeviceDevicefilename'/>"
                             "<mdnsname enter='this.EnterDevicelistDeviceMdnsname'/>"
                             "<simdefault enter='this.EnterDevicelistDeviceSimdefault'/>"
                             "<devicefriendlyname enter='this.EnterDevicelistDeviceDevicefriendlyname'/>"
                             "<flatbedintegrated enter='this.EnterDevicelistDeviceFlatbedintegrated'/>"
                             "<folder enter='this.EnterDevicelistDeviceFolder'/>"
                             "<deviceapi enter='this.EnterDevicelistDeviceDeviceapi'/>"
                             "<minimumserialnumber enter='this.EnterDevicelistDeviceMinimumserialnumber'/>"
                             "<maximumserialnumber enter='this.EnterDevicelistDeviceMaximumserialnumber'/>"
                             "<usb enter='this.EnterDevicelistDeviceUsb' exit='this.ExitDevicelistDeviceUsb'>"
                             "<vid enter='this.EnterDevicelistDeviceUsbVid'/>"
                             "<pid enter='this.EnterDevicelistDeviceUsbPid'/>"
                             "<mfg enter='this.EnterDevicelistDeviceUsbMfg'/>"
                             "<mdl enter='this.EnterDevicelistDeviceUsbMdl'/>"
                             "</usb>"
                             "</device>"
                             "</devicelist>";

constexpr auto Content = OsXmlContent;

bool IsOneOf(const char* a_szText, std::initializer_list<const char*> a_names)
{
    for (const char* name : a_names) {
        if (std::strcmp(a_szText, name) == 0)
            return true;
    }
    return false;
}

// Hexadecimal with an optional 0x prefix, up to the first other character, kept to 16 bits.
int32_t ReadId(const char* a_szText)
{
    if (a_szText[0] == '0' && (a_szText[1] == 'x' || a_szText[1] == 'X'))
        a_szText += 2;
    uint32_t value = 0;
    for (; OsHexDigit(static_cast<unsigned char>(*a_szText)) >= 0; ++a_szText)
        value = (value << 4) | uint32_t(OsHexDigit(static_cast<unsigned char>(*a_szText)));
    return int32_t(value & 0xffff);
}

} // namespace

COsUsbProbeStrategy* OsUsbProbeLegacyCreate(COsUsb* a_posusb, COsUsbPnpList*)
{
    return OS_NEW(COsUsbProbeLegacy, a_posusb);
}

COsUsbProbeLegacy::COsUsbProbeLegacy(COsUsb* a_posusb) : COsUsbProbeStrategy(a_posusb) {}

EOSSTS COsUsbProbeLegacy::RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments)
{
    ReadSimulationArguments(a_szArguments);
    OsUnique<COsXml> xml = OS_MAKE(COsXml);
    if (xml == nullptr) {
        OS_LOG_ERROR("new failed...");
        return OS_STS_FAIL;
    }
    if (xml->DispatchAddObject("this", "COsUsbProbeLegacy", this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchAddObject failed...");
        return OS_STS_FAIL;
    }
    if (xml->DispatchLoad(kTemplate) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DispatchLoad failed...<%s>", kTemplate);
        return OS_STS_FAIL;
    }
    ClearFilter();
    const EOSSTS status = xml->DocumentLoadAndDispatch(a_szDeviceList, nullptr);
    if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("DispatchLoadAndDispatch failed...<%s>", a_szDeviceList != nullptr ? a_szDeviceList : "");
    return status;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelist(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::ExitDevicelist(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelistDevice(OsXmlCallback*)
{
    std::memset(static_cast<void*>(&m_osusbfindDevice), 0, sizeof m_osusbfindDevice);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::ExitDevicelistDevice(OsXmlCallback*)
{
    // Listed and disconnected; past the table's end the entry is logged and dropped.
    (void)AppendFilter(m_osusbfindDevice);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelistDeviceGroup(OsXmlCallback* a_posxmlcallback)
{
    const char* const text = Content(a_posxmlcallback);
    if (!IsOneOf(text, {osprobe::kGroupModels, osprobe::kGroupFlatbed})) {
        OS_LOG_ERROR("unrecognized group...<%s>", text);
        return OS_STS_FAIL;
    }
    COsString::SStrCpy(m_osusbfindDevice.szGroup, sizeof m_osusbfindDevice.szGroup, text);
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelistDeviceDevicetype(OsXmlCallback* a_posxmlcallback)
{
    const char* const text = Content(a_posxmlcallback);
    if (!IsOneOf(text, {"adf", "flatbedaccessory", "flatbedintegrated"})) {
        OS_LOG_ERROR("unrecognized devicetype...<%s>", text);
        return OS_STS_FAIL;
    }
    COsString::SStrCpy(m_osusbfindDevice.szDeviceType, sizeof m_osusbfindDevice.szDeviceType, text);
    return OS_STS_SUCCESS;
}

#define OS_LEGACY_TEXT(handler, field)                                                                                 \
    EOSSTS COsUsbProbeLegacy::handler(OsXmlCallback* a_posxmlcallback)                                                 \
    {                                                                                                                  \
        COsString::SStrCpy(m_osusbfindDevice.field, sizeof m_osusbfindDevice.field, Content(a_posxmlcallback));        \
        return OS_STS_SUCCESS;                                                                                         \
    }

// The first of several elements wins.
#define OS_LEGACY_FIRST_TEXT(handler, field)                                                                           \
    EOSSTS COsUsbProbeLegacy::handler(OsXmlCallback* a_posxmlcallback)                                                 \
    {                                                                                                                  \
        if (m_osusbfindDevice.field[0] == '\0')                                                                        \
            COsString::SStrCpy(m_osusbfindDevice.field, sizeof m_osusbfindDevice.field, Content(a_posxmlcallback));    \
        return OS_STS_SUCCESS;                                                                                         \
    }

OS_LEGACY_TEXT(EnterDevicelistDeviceModel, szModelName)
OS_LEGACY_FIRST_TEXT(EnterDevicelistDeviceDevicefilename, szDeviceFileName)
OS_LEGACY_FIRST_TEXT(EnterDevicelistDeviceMdnsname, szMdnsName)
OS_LEGACY_TEXT(EnterDevicelistDeviceDevicefriendlyname, szDeviceFriendlyName)
OS_LEGACY_TEXT(EnterDevicelistDeviceFlatbedintegrated, szFlatbedIntegrated)
OS_LEGACY_TEXT(EnterDevicelistDeviceFolder, szFolder)
OS_LEGACY_TEXT(EnterDevicelistDeviceDeviceapi, szDeviceApi)
OS_LEGACY_TEXT(EnterDevicelistDeviceMinimumserialnumber, szMinimumSerialNumber)
OS_LEGACY_TEXT(EnterDevicelistDeviceMaximumserialnumber, szMaximumSerialNumber)
OS_LEGACY_FIRST_TEXT(EnterDevicelistDeviceUsbMfg, szMfg)
OS_LEGACY_FIRST_TEXT(EnterDevicelistDeviceUsbMdl, szMdl)

EOSSTS COsUsbProbeLegacy::EnterDevicelistDeviceSimdefault(OsXmlCallback* a_posxmlcallback)
{
    m_osusbfindDevice.bSimDefault = std::strcmp(Content(a_posxmlcallback), "true") == 0;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelistDeviceUsb(OsXmlCallback*)
{
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::ExitDevicelistDeviceUsb(OsXmlCallback*)
{
    m_osusbfindDevice.eosusbwire = OS_USBWIRE_USB;
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelistDeviceUsbVid(OsXmlCallback* a_posxmlcallback)
{
    if (m_osusbfindDevice.lVid == 0)
        m_osusbfindDevice.lVid = ReadId(Content(a_posxmlcallback));
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeLegacy::EnterDevicelistDeviceUsbPid(OsXmlCallback* a_posxmlcallback)
{
    if (m_osusbfindDevice.lPid == 0)
        m_osusbfindDevice.lPid = ReadId(Content(a_posxmlcallback));
    return OS_STS_SUCCESS;
}
