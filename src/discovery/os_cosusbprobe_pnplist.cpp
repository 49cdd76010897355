// The shared pnp-list probe: registration and the probe that turns the entries of pnp.list into online entries.
#include "discovery/os_cosusbprobe_pnplist.h"

#include <cstring>
#include <string>
#include <string_view>

#include "discovery/os_cosdevicelist_impl.h"
#include "discovery/os_cosusbpnplist_impl.h"
#include "os_cosdevicelist.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_element.h"

using osdevicelist::SetText;

namespace {
constexpr std::string_view kRemoved = "<device><pnp>removed</pnp>";

EOSUSBWIRE WireOf(const std::string& entry)
{
    if (entry.find("<usb>") != std::string::npos)
        return OS_USBWIRE_USB;
    if (entry.find("<ether>") != std::string::npos)
        return OS_USBWIRE_ETHER;
    if (entry.find("<wifi>") != std::string::npos)
        return OS_USBWIRE_WIFI;
    if (entry.find("<staticip>") != std::string::npos)
        return OS_USBWIRE_STATICIP;
    return OS_USBWIRE_USB;
}

bool IsNetwork(EOSUSBWIRE wire)
{
    return wire == OS_USBWIRE_ETHER || wire == OS_USBWIRE_WIFI || wire == OS_USBWIRE_STATICIP;
}

// A required text: copied into the field, or the entry is skipped with its message (a literal, for log searches).
template <size_t N> bool Required(char (&field)[N], const std::string& entry, const char* name)
{
    const std::string value = OsXmlElement(entry, name);
    if (value.empty())
        return false;
    SetText(field, value.c_str());
    return true;
}

#define OS_PROBE_REQUIRED(field, name, message)                                                                        \
    do {                                                                                                               \
        if (!Required(record.field, a_entry, name)) {                                                                  \
            OS_LOG_ERROR(message, a_whole.c_str());                                                                    \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

template <size_t N> void Optional(char (&field)[N], const std::string& entry, const char* name)
{
    SetText(field, OsXmlElement(entry, name).c_str());
}
} // namespace

COsUsbProbePnpList::COsUsbProbePnpList(COsUsb* a_posusb, COsUsbPnpList* /*a_posusbpnplistUnused*/)
    : COsUsbProbeStrategy(a_posusb)
{
    (void)ResetReader();
}

COsUsbProbePnpList::~COsUsbProbePnpList()
{
    OS_DELETE(m_posusbpnplist);
}

bool COsUsbProbePnpList::ResetReader()
{
    OS_DELETE(m_posusbpnplist);
    m_posusbpnplist = COsUsbPnpList::Create(Connection(), nullptr);
    m_blReaderFresh = m_posusbpnplist != nullptr;
    if (m_posusbpnplist == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    return true;
}

EOSSTS COsUsbProbePnpList::PollReader(std::string& a_text)
{
    a_text.clear();
    // Whoever polls, Probe or Online, uses up what a fresh reader would report.
    m_blReaderFresh = false;
    if (m_posusbpnplist == nullptr) {
        OS_LOG_ERROR("usbpnp>>> Poll failed...");
        return OS_STS_FAIL;
    }
    std::string buffer(kTextSize, '\0');
    const EOSSTS status = m_posusbpnplist->Poll(buffer.data(), kTextSize - 1, true, false);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Poll failed...");
        return status;
    }
    a_text.assign(buffer.c_str());
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbePnpList::RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments)
{
    ReadSimulationArguments(a_szArguments);
    ClearFilter();
    COsDeviceList* list = OS_NEW(COsDeviceList);
    if (list == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return OS_STS_FAIL;
    }
    if (list->Load(false, a_szDeviceList) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        OS_DELETE(list);
        return OS_STS_FAIL;
    }
    FilterFromList(*list, "COsUsbProbePnpList::RegisterDevicesForProbe");
    OS_DELETE(list);
    return OS_STS_SUCCESS;
}

bool COsUsbProbePnpList::ParseEntry(const std::string& a_entry, const std::string& a_whole)
{
    OsUsbFind& record = m_osusbfindWorking;
    record = OsUsbFind{};
    const EOSUSBWIRE wire = WireOf(a_entry);
    record.eosusbwire = wire;
    OS_PROBE_REQUIRED(szModelName, "model", "usbpnp>>> Missing model...<%s>");
    OS_PROBE_REQUIRED(szDeviceFriendlyName, "devicefriendlyname", "usbpnp>>> Missing devicefriendlyname...<%s>");
    OS_PROBE_REQUIRED(szDeviceType, "devicetype", "usbpnp>>> Missing devicetype...<%s>");
    if (wire == OS_USBWIRE_USB)
        OS_PROBE_REQUIRED(szDeviceFileName, "devicefilename", "usbpnp>>> Missing devicefilename...<%s>");
    if (wire == OS_USBWIRE_ETHER || wire == OS_USBWIRE_WIFI)
        OS_PROBE_REQUIRED(szMdnsName, "mdnsname", "usbpnp>>> Missing mdnsname...<%s>");
    if (wire == OS_USBWIRE_STATICIP)
        OS_PROBE_REQUIRED(szIpdns, "ipdns", "usbpnp>>> Missing ipdns...<%s>");
    if (wire == OS_USBWIRE_WIFI) {
        const std::string hex = OsXmlElement(a_entry, "ssidnamehex");
        const bool named = !hex.empty() ? COsUsb::SsidNameSetFromHex(&record.osusbssidname, hex.c_str())
                                        : COsUsb::SsidNameSetFromName(&record.osusbssidname,
                                                                      OsXmlElement(a_entry, "ssidname").c_str());
        if (!named || record.osusbssidname.text[0] == '\0') {
            OS_LOG_ERROR("usbpnp>>> Missing ssidname...<%s>", a_whole.c_str());
            return false;
        }
    }
    if (wire != OS_USBWIRE_STATICIP)
        OS_PROBE_REQUIRED(szSerialNumber, "serialnumber", "usbpnp>>> Missing serialnumber...<%s>");
    OS_PROBE_REQUIRED(szDirectory, "directory", "usbpnp>>> Missing directory...<%s>");
    record.lVid = static_cast<int32_t>(COsString::StrToFastHex(OsXmlElement(a_entry, "vid").c_str()));
    if (record.lVid == 0) {
        OS_LOG_ERROR("usbpnp>>> vid is zero...<%s>", a_whole.c_str());
        return false;
    }
    record.lPid = static_cast<int32_t>(COsString::StrToFastHex(OsXmlElement(a_entry, "pid").c_str()));
    if (record.lPid == 0) {
        OS_LOG_ERROR("usbpnp>>> pid is zero...<%s>", a_whole.c_str());
        return false;
    }
    if (IsNetwork(wire)) {
        const std::string ipv4 = OsXmlElement(a_entry, "ipv4");
        SetText(record.szAddress, ipv4.c_str());
        SetText(record.szIpv4, ipv4.c_str());
        if (wire == OS_USBWIRE_STATICIP && record.szIpv4[0] == '\0') {
            osdevicelist::NameResolver resolver(nullptr);
            if (resolver.Resolve(record.szIpdns, record.szIpv4, sizeof record.szIpv4))
                SetText(record.szAddress, record.szIpv4);
            else
                OS_LOG_ERROR("usbpnp>>> unable to resolve...<%s>", COsString::StrRedactIpDns(record.szIpdns));
        }
        Optional(record.szLockPortIn, a_entry, "lockportin");
        Optional(record.szLockPortOut, a_entry, "lockportout");
        Optional(record.szEventPortIn, a_entry, "eventportin");
    }
    Optional(record.szResourceModelName, a_entry, "resourcemodelname");
    Optional(record.szResourceDeviceType, a_entry, "resourcedevicetype");
    Optional(record.szResourceDeviceFileName, a_entry, "resourcedevicefilename");
    return true;
}

void COsUsbProbePnpList::MergeRegistered()
{
    for (uint32_t i = 0; i < FilterCount(); ++i) {
        const OsUsbFind& registered = Filter(i).osusbfind;
        if (registered.eosusbwire == m_osusbfindWorking.eosusbwire && registered.lVid == m_osusbfindWorking.lVid &&
            registered.lPid == m_osusbfindWorking.lPid) {
            (void)COsDeviceList::Update(&m_osusbfindWorking, &registered);
            return;
        }
    }
}

EOSSTS COsUsbProbePnpList::Probe()
{
    if (IsSimulation())
        return ProbeSimulation(true);
    // Only a fresh reader reports every entry present now; a used one reports changes alone.
    if (!m_blReaderFresh)
        (void)ResetReader();
    std::string text;
    const EOSSTS status = PollReader(text);
    if (status != OS_STS_SUCCESS)
        return status;
    ClearOnline();
    for (size_t at = text.find("<device>"); at != std::string::npos; at = text.find("<device>", at)) {
        const size_t end = text.find("</device>", at);
        const size_t stop = end == std::string::npos ? text.size() : end + 9;
        const std::string entry = text.substr(at, stop - at);
        at = stop;
        // A reader's baseline may be older than this probe: what left since then is reported, and is not here.
        if (entry.starts_with(kRemoved))
            continue;
        if (!ParseEntry(entry, text))
            continue;
        MergeRegistered();
        OsUsbInfo* const online = AppendOnline();
        if (online == nullptr)
            break;
        online->osusbfind = m_osusbfindWorking;
    }
    OrderGroups();
    if (SelectModels() != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("usbpnp>>> probe exit...");
        return OS_STS_ENDOFLIST;
    }
    m_osusbfindWorking = Selected().osusbfind;
    return status;
}
