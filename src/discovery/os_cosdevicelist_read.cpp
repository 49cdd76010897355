// The device-list XML reader: loading lists from texts and device libraries, and the scanner-service test.
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

using osdevicelist::SetText;

namespace {
// This is matched as one exact run of characters, so a list that writes the element with spaces
// around its value counts as not having it.
constexpr char kServiceLine[] = "<qescannerservice>true</qescannerservice>";
constexpr size_t kParsedEntries = 64;

// The reader's element tree; elements it does not name are passed over.
constexpr char kTemplate[] =
    "<devicelist>"
    "<device enter='this.EnterDevice' exit='this.ExitDevice'>"
    "<pnp exit='this.ExitPnp'/>"
    "<group exit='this.ExitGroup'/>"
    "<devicetype exit='this.ExitDeviceType'/>"
    "<model exit='this.ExitModel'/>"
    "<devicefriendlyname exit='this.ExitFriendlyName'/>"
    "<flatbedintegrated exit='this.ExitFlatbedIntegrated'/>"
    "<folder exit='this.ExitFolder'/>"
    "<deviceapi exit='this.ExitDeviceApi'/>"
    "<minimumserialnumber exit='this.ExitMinimumSerialNumber'/>"
    "<maximumserialnumber exit='this.ExitMaximumSerialNumber'/>"
    "<devicefilename exit='this.ExitDeviceFileName'/>"
    "<mdnsname exit='this.ExitMdnsName'/>"
    "<simdefault exit='this.ExitSimDefault'/>"
    "<usb enter='this.EnterUsb'>"
    "<vid exit='this.ExitVid'/><pid exit='this.ExitPid'/><speed exit='this.ExitSpeed'/>"
    "<mfg exit='this.ExitMfg'/><mdl exit='this.ExitMdl'/><serialnumber exit='this.ExitSerialNumber'/>"
    "<devicefilename exit='this.ExitDeviceFileName'/>"
    "</usb>"
    "<ether enter='this.EnterEther'>"
    "<vid exit='this.ExitVid'/><pid exit='this.ExitPid'/>"
    "<mfg exit='this.ExitMfg'/><mdl exit='this.ExitMdl'/><serialnumber exit='this.ExitSerialNumber'/>"
    "<nicfriendlyname exit='this.ExitNicFriendlyName'/><nicguid exit='this.ExitNicGuid'/>"
    "<ipv4 exit='this.ExitIpv4Net'/><mdnsname exit='this.ExitMdnsName'/>"
    "<adapterindex exit='this.ExitAdapterIndex'/>"
    "<lockportin exit='this.ExitLockPortIn'/><lockportout exit='this.ExitLockPortOut'/>"
    "<eventportin exit='this.ExitEventPortIn'/><tls exit='this.ExitTls'/>"
    "<mdnsneeded exit='this.ExitMdnsNeeded'/>"
    "</ether>"
    "<wifi enter='this.EnterWifi'>"
    "<vid exit='this.ExitVid'/><pid exit='this.ExitPid'/>"
    "<mfg exit='this.ExitMfg'/><mdl exit='this.ExitMdl'/><serialnumber exit='this.ExitSerialNumber'/>"
    "<nicfriendlyname exit='this.ExitNicFriendlyName'/><nicguid exit='this.ExitNicGuid'/>"
    "<ssidname exit='this.ExitSsidName'/><ssidnamehex exit='this.ExitSsidNameHex'/>"
    "<ssidadhoc exit='this.ExitSsidAdhoc'/>"
    "<ipv4 exit='this.ExitIpv4Net'/><mdnsname exit='this.ExitMdnsName'/>"
    "<adapterindex exit='this.ExitAdapterIndex'/>"
    "<lockportin exit='this.ExitLockPortIn'/><lockportout exit='this.ExitLockPortOut'/>"
    "<eventportin exit='this.ExitEventPortIn'/><tls exit='this.ExitTls'/>"
    "<mdnsneeded exit='this.ExitMdnsNeeded'/>"
    "</wifi>"
    "<staticip enter='this.EnterStaticip'>"
    "<vid exit='this.ExitVid'/><pid exit='this.ExitPid'/>"
    "<mfg exit='this.ExitMfg'/><mdl exit='this.ExitMdl'/><serialnumber exit='this.ExitSerialNumber'/>"
    "<hostname exit='this.ExitHostName'/><ipdns exit='this.ExitIpdns'/><ipv4 exit='this.ExitIpv4Static'/>"
    "<lockportin exit='this.ExitLockPortIn'/><lockportout exit='this.ExitLockPortOut'/>"
    "<eventportin exit='this.ExitEventPortIn'/><tls exit='this.ExitTls'/>"
    "</staticip>"
    "</device>"
    "</devicelist>";

// Null element data becomes an empty string here, so the handlers can pass it straight to strcmp,
// strtoul and the hex parser. SetText skips empty values, so an empty element leaves its text
// field as EnterDevice cleared it.
const char* Data(const OsXmlCallback* cb)
{
    return cb->szData != nullptr ? cb->szData : "";
}

// strtol gives 0 for text that has no leading number, so "abc", "0" and "-5" all fail the one test
// on the value.
bool IsPositiveNumber(const std::string& text)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return value > 0;
}

// The part of "LockPortOutIn" for one port, or null when the element text stands.
bool LockPortOverride(bool out, const char* element, std::string& port)
{
    // The port string may be written even when the result is false, so callers must look at the
    // result before they use it.
    bool found = false;
    const char* const value = COsCfg::SysConstGetValue("LockPortOutIn", "", &found);
    if (value == nullptr || value[0] == '\0')
        return false;
    const std::string text = value;
    // With "9100,9101" the out port is "9100" and the in port "9101". With "9100" alone the out
    // port is "9100" and the in part is empty, which fails the number test, so the in port keeps
    // the element's own text.
    const size_t comma = text.find(',');
    if (out)
        port = comma == std::string::npos ? text : text.substr(0, comma);
    else
        port = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    if (IsPositiveNumber(port))
        return true;
    OS_LOG_ERROR("badly formed LogPortOutIn: <%s>", value);
    (void)element;
    return false;
}
} // namespace

EOSSTS COsDeviceListImpl::EnterDevice(OsXmlCallback*)
{
    // One scratch record serves every device in the list. SetText never writes an empty value and
    // an absent element runs no handler, so without this clear a device would inherit the serial
    // number, folder or wire of the one before it.
    std::memset(&m_osusbfindScratch, 0, sizeof m_osusbfindScratch);
    return OS_STS_SUCCESS;
}

// Turns the finished scratch record into a list entry. The record needs a wire, a group and a
// device type; one that lacks any of them is passed over without an error, so the rest of the list
// can still be read. The wire comes from the Enter handlers of the wire elements, the other two
// from ExitGroup and ExitDeviceType, which store only words they know.
EOSSTS COsDeviceListImpl::ExitDevice(OsXmlCallback*)
{
    OsUsbFind& r = m_osusbfindScratch;
    if (r.eosusbwire == OS_USBWIRE_UNDEFINED || r.szGroup[0] == '\0' || r.szDeviceType[0] == '\0')
        return OS_STS_SUCCESS;
    r.bComplete = true;
    // The SSID parts are copied out first because the calls below write into the same structure
    // these strings come from. When both forms were given, the hex form decides and the plain text
    // is ignored.
    const std::string hex = r.osusbssidname.hex;
    const std::string name = r.osusbssidname.text;
    if (!hex.empty())
        (void)COsUsb::SsidNameSetFromHex(&r.osusbssidname, hex.c_str());
    else if (!name.empty())
        (void)COsUsb::SsidNameSetFromName(&r.osusbssidname, name.c_str());
    // A record that can't be added is logged and the handler still reports success, so one failed
    // entry doesn't turn into a failed load.
    if (m_poslnk == nullptr || !m_poslnk->Add(&r, nullptr, false))
        OS_LOG_ERROR("LinkCreate failed...");
    return OS_STS_SUCCESS;
}

// Any other word leaves the monitor action at the zero EnterDevice gave it.
EOSSTS COsDeviceListImpl::ExitPnp(OsXmlCallback* cb)
{
    if (std::strcmp(Data(cb), "added") == 0)
        m_osusbfindScratch.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    else if (std::strcmp(Data(cb), "removed") == 0)
        m_osusbfindScratch.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    return OS_STS_SUCCESS;
}

// Unknown words are logged but not stored. A device whose group is "scanners" therefore reaches
// ExitDevice with an empty szGroup and is left out of the list.
EOSSTS COsDeviceListImpl::ExitGroup(OsXmlCallback* cb)
{
    const char* const value = Data(cb);
    if (std::strcmp(value, "models") == 0 || std::strcmp(value, "flatbed") == 0)
        SetText(m_osusbfindScratch.szGroup, value);
    else
        OS_LOG_DEBUG("usbpnp>>> error unrecognized group...<%s>", value);
    return OS_STS_SUCCESS;
}

// Works like ExitGroup: an unknown type leaves szDeviceType empty, which makes ExitDevice drop the
// whole device.
EOSSTS COsDeviceListImpl::ExitDeviceType(OsXmlCallback* cb)
{
    const char* const value = Data(cb);
    if (std::strcmp(value, "adf") == 0 || std::strcmp(value, "flatbedaccessory") == 0 ||
        std::strcmp(value, "flatbedintegrated") == 0)
        SetText(m_osusbfindScratch.szDeviceType, value);
    else
        OS_LOG_DEBUG("usbpnp>>> error unrecognized devicetype...<%s>", value);
    return OS_STS_SUCCESS;
}

// Builds a handler that copies the element's text into one field of the scratch record. The field
// argument is pasted behind the record, so it may also be a nested member such as
// osusbssidname.hex. A new handler needs its name in OS_DEVICELIST_HANDLERS and in an exit
// attribute of the template too.
#define OS_DEVICELIST_TEXT_HANDLER(Handler, field)                                                                     \
    EOSSTS COsDeviceListImpl::Handler(OsXmlCallback* cb)                                                               \
    {                                                                                                                  \
        SetText(m_osusbfindScratch.field, Data(cb));                                                                   \
        return OS_STS_SUCCESS;                                                                                         \
    }

// Some handlers are bound at more than one place in the template: devicefilename stands under both
// device and usb, mdnsname under device, ether and wifi. The places share one field, so the last
// non-empty value that fits wins.
OS_DEVICELIST_TEXT_HANDLER(ExitModel, szModelName)
OS_DEVICELIST_TEXT_HANDLER(ExitFriendlyName, szDeviceFriendlyName)
OS_DEVICELIST_TEXT_HANDLER(ExitFlatbedIntegrated, szFlatbedIntegrated)
OS_DEVICELIST_TEXT_HANDLER(ExitFolder, szFolder)
OS_DEVICELIST_TEXT_HANDLER(ExitDeviceApi, szDeviceApi)
OS_DEVICELIST_TEXT_HANDLER(ExitMinimumSerialNumber, szMinimumSerialNumber)
OS_DEVICELIST_TEXT_HANDLER(ExitMaximumSerialNumber, szMaximumSerialNumber)
OS_DEVICELIST_TEXT_HANDLER(ExitDeviceFileName, szDeviceFileName)
OS_DEVICELIST_TEXT_HANDLER(ExitMdnsName, szMdnsName)
OS_DEVICELIST_TEXT_HANDLER(ExitMfg, szMfg)
OS_DEVICELIST_TEXT_HANDLER(ExitMdl, szMdl)
OS_DEVICELIST_TEXT_HANDLER(ExitSerialNumber, szSerialNumber)
OS_DEVICELIST_TEXT_HANDLER(ExitNicFriendlyName, szNicFriendlyName)
OS_DEVICELIST_TEXT_HANDLER(ExitNicGuid, szNicGuid)
OS_DEVICELIST_TEXT_HANDLER(ExitSsidName, osusbssidname.text)
OS_DEVICELIST_TEXT_HANDLER(ExitSsidNameHex, osusbssidname.hex)
OS_DEVICELIST_TEXT_HANDLER(ExitSsidAdhoc, szSsidAdhoc)
OS_DEVICELIST_TEXT_HANDLER(ExitIpdns, szIpdns)
OS_DEVICELIST_TEXT_HANDLER(ExitHostName, szHostName)
OS_DEVICELIST_TEXT_HANDLER(ExitEventPortIn, szEventPortIn)

EOSSTS COsDeviceListImpl::ExitSimDefault(OsXmlCallback* cb)
{
    m_osusbfindScratch.bSimDefault = std::strcmp(Data(cb), "true") == 0;
    return OS_STS_SUCCESS;
}

// The wire is set on entering the element, so it is known even when the element has no children. A
// device has one record and one wire field: if it lists two wire elements, the later one decides
// the wire, while the values read from both end up in the same record.
EOSSTS COsDeviceListImpl::EnterUsb(OsXmlCallback*)
{
    m_osusbfindScratch.eosusbwire = OS_USBWIRE_USB;
    return OS_STS_SUCCESS;
}

EOSSTS COsDeviceListImpl::EnterEther(OsXmlCallback*)
{
    m_osusbfindScratch.eosusbwire = OS_USBWIRE_ETHER;
    return OS_STS_SUCCESS;
}

EOSSTS COsDeviceListImpl::EnterWifi(OsXmlCallback*)
{
    m_osusbfindScratch.eosusbwire = OS_USBWIRE_WIFI;
    return OS_STS_SUCCESS;
}

EOSSTS COsDeviceListImpl::EnterStaticip(OsXmlCallback*)
{
    m_osusbfindScratch.eosusbwire = OS_USBWIRE_STATICIP;
    return OS_STS_SUCCESS;
}

// The text is read as hex and cut to its low 16 bits, the width of a USB id: a parsed value of
// 0x1234ABCD is stored as 0xABCD.
EOSSTS COsDeviceListImpl::ExitVid(OsXmlCallback* cb)
{
    m_osusbfindScratch.lVid = static_cast<int32_t>(COsString::StrToFastHex(Data(cb)) & 0xFFFFu);
    return OS_STS_SUCCESS;
}

EOSSTS COsDeviceListImpl::ExitPid(OsXmlCallback* cb)
{
    m_osusbfindScratch.lPid = static_cast<int32_t>(COsString::StrToFastHex(Data(cb)) & 0xFFFFu);
    return OS_STS_SUCCESS;
}

// The element carries the enum's numeric value, read as hex like the ids.
EOSSTS COsDeviceListImpl::ExitSpeed(OsXmlCallback* cb)
{
    m_osusbfindScratch.eosusbversion = static_cast<EOSUSBVERSION>(COsString::StrToFastHex(Data(cb)));
    return OS_STS_SUCCESS;
}

// On ether and wifi the same text fills both address fields. Under staticip the ipv4 element is
// bound to ExitIpv4Static instead, where the two can differ.
EOSSTS COsDeviceListImpl::ExitIpv4Net(OsXmlCallback* cb)
{
    SetText(m_osusbfindScratch.szIpv4, Data(cb));
    SetText(m_osusbfindScratch.szAddress, Data(cb));
    return OS_STS_SUCCESS;
}

EOSSTS COsDeviceListImpl::ExitIpv4Static(OsXmlCallback* cb)
{
    // A configured name wins over the address it had when the list was written; when it cannot be resolved
    // now, that address stays rather than none.
    const char* const text = Data(cb);
    char resolved[sizeof m_osusbfindScratch.szIpv4] = {};
    // The name is taken from the scratch record at this moment, so ipdns must come before ipv4 in
    // the document to have any effect. With no name set, the && skips the lookup altogether. The
    // resolver lives for this one call, and so does anything it creates.
    osdevicelist::NameResolver names(nullptr);
    const bool named =
        m_osusbfindScratch.szIpdns[0] != '\0' && names.Resolve(m_osusbfindScratch.szIpdns, resolved, sizeof resolved);
    // Only szIpv4 takes the resolved address. szAddress keeps the address as written in the list,
    // so after a successful lookup the two fields may hold different values.
    SetText(m_osusbfindScratch.szIpv4, named ? resolved : text);
    SetText(m_osusbfindScratch.szAddress, text);
    return OS_STS_SUCCESS;
}

// Text without leading digits gives 0, which the field-wise merge in COsDeviceList::Update treats
// as not given.
EOSSTS COsDeviceListImpl::ExitAdapterIndex(OsXmlCallback* cb)
{
    m_osusbfindScratch.u32AdapterIndex = static_cast<uint32_t>(std::strtoul(Data(cb), nullptr, 10));
    return OS_STS_SUCCESS;
}

// The LockPortOutIn setting replaces the element's text but doesn't stand in for a missing
// element: this handler runs only when the list has a lockportout. The string is declared outside
// the call because c_str() must stay valid while SetText copies from it.
EOSSTS COsDeviceListImpl::ExitLockPortOut(OsXmlCallback* cb)
{
    std::string port;
    SetText(m_osusbfindScratch.szLockPortOut, LockPortOverride(true, Data(cb), port) ? port.c_str() : Data(cb));
    return OS_STS_SUCCESS;
}

EOSSTS COsDeviceListImpl::ExitLockPortIn(OsXmlCallback* cb)
{
    std::string port;
    SetText(m_osusbfindScratch.szLockPortIn, LockPortOverride(false, Data(cb), port) ? port.c_str() : Data(cb));
    return OS_STS_SUCCESS;
}

// Unlike ExitPnp, an unknown or empty word is stored as a value of its own, OS_SOCKETTLS_UNSET,
// and replaces what an earlier tls element set.
EOSSTS COsDeviceListImpl::ExitTls(OsXmlCallback* cb)
{
    const char* const value = Data(cb);
    if (std::strcmp(value, "off") == 0)
        m_osusbfindScratch.eossockettls = OS_SOCKETTLS_OFF;
    else if (std::strcmp(value, "on") == 0)
        m_osusbfindScratch.eossockettls = OS_SOCKETTLS_ON;
    else if (std::strcmp(value, "try") == 0)
        m_osusbfindScratch.eossockettls = OS_SOCKETTLS_TRY;
    else
        m_osusbfindScratch.eossockettls = OS_SOCKETTLS_UNSET;
    return OS_STS_SUCCESS;
}

// Three states are kept so that an explicit "false" can be told from a missing or unknown word.
EOSSTS COsDeviceListImpl::ExitMdnsNeeded(OsXmlCallback* cb)
{
    const char* const value = Data(cb);
    if (std::strcmp(value, "false") == 0)
        m_osusbfindScratch.eosmdnsneeded = OS_MDNSNEEDED_FALSE;
    else if (std::strcmp(value, "true") == 0)
        m_osusbfindScratch.eosmdnsneeded = OS_MDNSNEEDED_TRUE;
    else
        m_osusbfindScratch.eosmdnsneeded = OS_MDNSNEEDED_UNDEFINED;
    return OS_STS_SUCCESS;
}

// Reads the configuration text of a device library and searches it as plain text, without parsing
// the XML. The outputs are set to null and false before anything can fail, so callers find defined
// values after every return. The text may be handed over even when the result is false, so a
// caller that asks for it must release it in both cases.
bool COsDeviceList::IsQeScannerServiceSupported(const char* a_szLibraryPath, char** a_pszText,
                                                bool* a_pblNetworkCapable, bool* a_pblNotSpecialFolder)
{
    if (a_pszText != nullptr)
        *a_pszText = nullptr;
    if (a_pblNetworkCapable != nullptr)
        *a_pblNetworkCapable = false;
    if (a_pblNotSpecialFolder != nullptr)
        *a_pblNotSpecialFolder = false;
    // A null path is treated as an empty one. The existence test applies only to a real path; an
    // empty one goes on to DeviceConfig.
    const char* const path = a_szLibraryPath != nullptr ? a_szLibraryPath : "";
    if (path[0] != '\0' && !COsFile::Exists(path))
        return false;
    char* text = COsUsb::DeviceConfig(path, false);
    // Each return after the DeviceConfig call goes through this lambda, which settles who owns the
    // buffer: the caller if it asked for the text, otherwise it is released here. A plain return
    // added below would leak it.
    auto handOver = [&](bool result) {
        if (a_pszText != nullptr)
            *a_pszText = text;
        else
            OS_MEM_FREE(text);
        return result;
    };
    if (text == nullptr || text[0] == '\0') {
        OS_LOG_DEBUG("OsUsbDeviceConfig failed...<%s> (could be an old non-elf resource)", path);
        return handOver(false);
    }
    // The same buffer is passed as source and destination, so the searches below, and a caller who
    // takes the text, see what this call leaves in it.
    COsXml::GetContent(text, "<devdevicelist>", "</devdevicelist>", text, 0);
    if (std::strstr(text, kServiceLine) == nullptr) {
        OS_LOG_DEBUG("usbpnp>>> Device DLL doesn't use qescannerservice...<%s>", path);
        return handOver(false);
    }
    // "<static>" names no element; the static wire is written "<staticip>".
    const bool network = std::strstr(text, "<ether>") != nullptr || std::strstr(text, "<wifi>") != nullptr ||
                         std::strstr(text, "<static>") != nullptr || std::strstr(text, "<staticip>") != nullptr;
    if (a_pblNetworkCapable != nullptr)
        *a_pblNetworkCapable = network;
    OS_LOG_DEBUG("usbpnp>>> Device DLL is network capable...<%s> <%s>", network ? "true" : "false", path);
    // This is set only for libraries that use the service. False can therefore mean either the
    // named folder or an earlier return, and callers have to read it together with the result.
    if (a_pblNotSpecialFolder != nullptr)
        *a_pblNotSpecialFolder = std::strstr(path, "vtx_m40xxwn") == nullptr;
    OS_LOG_DEBUG("usbpnp>>> Device DLL uses qescannerservice...<%s>", path);
    return handOver(true);
}

// Appends the devices of one list to this object without clearing it, so Load can call it once per
// library. A source that doesn't use the scanner service is skipped and counts as success; false
// means that the reader couldn't be set up or the document couldn't be read. When a_szText is
// given it is used as it is, and the path then serves only for the log.
bool COsDeviceList::LoadHelper(const char* a_szLibraryPath, const char* a_szText)
{
    OS_REQUIRE_IMPL(m_posdevicelistimpl, false);
    // Stays null when the caller passed the text, so the release at the end touches only a buffer
    // obtained from the library.
    char* owned = nullptr;
    const char* text = a_szText;
    if (text != nullptr) {
        if (std::strstr(text, kServiceLine) == nullptr) {
            OS_LOG_DEBUG("usbpnp>>> skipping DEVICECONFIG for...<%s>", "(passed in)");
            return true;
        }
    } else {
        if (!IsQeScannerServiceSupported(a_szLibraryPath, &owned, nullptr, nullptr)) {
            OS_LOG_DEBUG("usbpnp>>> skipping DEVICECONFIG for...<%s>",
                         a_szLibraryPath != nullptr ? a_szLibraryPath : "");
            OS_MEM_FREE(owned);
            return true;
        }
        text = owned;
    }
    bool ok = true;
    COsXml xml;
    // The name "this" must match the prefix of the handler names in the template. Object, template
    // and document go in that order, because reading the document already calls the handlers on
    // m_posdevicelistimpl.
    if (xml.DispatchAddObject("this", "COsDeviceListImpl", m_posdevicelistimpl) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> DispatchAddObject failed...");
        ok = false;
    } else if (xml.DispatchLoad(kTemplate) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> DispatchLoad failed...<%s>", a_szLibraryPath != nullptr ? a_szLibraryPath : "");
        ok = false;
    } else if (xml.DocumentLoadAndDispatch(text, nullptr) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> DocumentLoadAndDispatch failed...<%s>",
                     a_szLibraryPath != nullptr ? a_szLibraryPath : "");
        ok = false;
    }
    // Text may point into this buffer, so it is released only after the dispatch has ended. Failed
    // loads pass here as well.
    OS_MEM_FREE(owned);
    return ok;
}

// Replaces the whole list. The old records go first, so a failed load doesn't bring them back. A
// given text takes precedence over a_blAll; without a text, the flag chooses between the
// configured device library and every library below the root folder.
EOSSTS COsDeviceList::Load(bool a_blAll, const char* a_szText)
{
    LinkRemoveAll();
    if (a_szText != nullptr || !a_blAll) {
        char path[512] = {};
        if (a_szText == nullptr)
            COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL);
        if (!LoadHelper(a_szText == nullptr ? path : nullptr, a_szText)) {
            OS_LOG_ERROR("Load failed...");
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }
    const COsCfg* const cfg = g_poscfg;
    const char* const root = cfg != nullptr ? cfg->Get(1, 28) : nullptr;
    // No root folder is treated as no devices: the result is success with an empty list.
    if (root == nullptr || root[0] == '\0')
        return OS_STS_SUCCESS;
    OsFileInfo info{};
    const std::string pattern = std::string(root) + "/*";
    // The next entry is fetched in the loop header, so each continue below still moves on.
    for (EOSSTS sts = COsFile::FindFirst(pattern.c_str(), &info); sts == OS_STS_SUCCESS;
         sts = COsFile::FindNext(&info)) {
        // Skips "." and ".." along with hidden entries and plain files. Each remaining folder is
        // expected to hold its library at lib/device.so.
        if (info.szName[0] == '.' || info.eosfiletype != OS_FILETYPE_FOLDER)
            continue;
        const std::string library = std::string(info.szFullPath) + "/lib/device.so";
        if (!COsFile::Exists(library.c_str()))
            continue;
        // One bad library is logged and the others are still loaded, whereas the single load above
        // returns OS_STS_FAIL.
        if (!LoadHelper(library.c_str(), nullptr))
            OS_LOG_ERROR("Load failed...<%s>", library.c_str());
    }
    COsFile::FindClose(&info);
    return OS_STS_SUCCESS;
}

// Parses one list into a block of plain records, using a temporary list object. The caller owns
// the block and must release it. Null means only that an allocation failed; a list that couldn't
// be read gives a block without entries, or with those read before the failure.
OsUsbFind* COsDeviceList::ParseDeviceList(const char* a_szLibraryPath, const char* a_szText)
{
    COsDeviceList* list = OS_NEW(COsDeviceList);
    if (list == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return nullptr;
    }
    (void)list->LoadHelper(a_szLibraryPath, a_szText);
    // One record more than the entries: the zero record that ends them.
    auto* records = static_cast<OsUsbFind*>(OS_MEM_ALLOC((kParsedEntries + 1) * sizeof(OsUsbFind)));
    if (records == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        OS_DELETE(list);
        return nullptr;
    }
    // The records are copied by value because the list that holds them is deleted below. Stopping
    // at kParsedEntries keeps the last of the 65 slots free for the end mark; further devices are
    // left out. The lock is held over the whole walk and given back before the delete.
    size_t count = 0;
    for (OsUsbFind* r = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
         r != nullptr && count < kParsedEntries; r = list->LinkGetNext(r))
        records[count++] = *r;
    list->LinkUnlock();
    OS_DELETE(list);
    return records;
}
