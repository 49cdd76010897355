// The device-list XML writer: the devicelist and pnplist forms, and single pnplist entries.
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discovery/os_cosdevicelist_entry.h"
#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "os_cosdnsresolver.h"
#include "os_cossocket.h"
#include "os_cosusb.h"
#include "os_costhread.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"
#include "xml/os_cosxml_outside.h"

osdevicelist::NameResolver::~NameResolver()
{
    OS_DELETE(m_owned);
}

bool osdevicelist::NameResolver::Resolve(const char* name, char* address, size_t size)
{
    if (address == nullptr || size == 0)
        return false;
    address[0] = '\0';
    if (name == nullptr || name[0] == '\0')
        return false;
    COsDnsResolver* resolver = m_given;
    if (resolver == nullptr) {
        if (!m_tried) {
            m_tried = true;
            bool loaded = false;
            m_owned = OS_NEW(COsDnsResolver, &loaded);
            if (!loaded)
                OS_DELETE(m_owned);
        }
        resolver = m_owned;
    }
    if (resolver != nullptr) {
        if (resolver->QueryA(name, address, static_cast<unsigned long>(size)) != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("QueryA failed...<%s>", COsString::StrRedactIpDns(name));
            address[0] = '\0';
        }
    } else if (COsSocket::GetIPv4(name, address, static_cast<unsigned long>(size)) != OS_STS_SUCCESS) {
        address[0] = '\0';
    }
    address[size - 1] = '\0';
    return address[0] != '\0';
}

namespace {
// Appends at a kept end offset, so that a list is written in time linear in its size. Once something does not
// fit, nothing more is written and the text counts as failed.
class XmlOut
{
public:
    XmlOut(char* buffer, size_t size) : m_buffer(buffer), m_size(size) {}

    bool Failed() const { return m_failed; }

    void Raw(std::string_view text)
    {
        if (m_failed)
            return;
        if (text.size() >= m_size - m_end) {
            m_failed = true;
            return;
        }
        std::memcpy(m_buffer + m_end, text.data(), text.size());
        m_end += text.size();
        m_buffer[m_end] = '\0';
    }

    // Text from a scanner or a file: "<" and ">" would start or end markup, so they are written as "_"; outside
    // a CDATA section so is "&", which would leave the whole list unreadable, and so are control bytes anywhere.
    void Text(const char* text, bool plain = false)
    {
        if (m_failed || text == nullptr)
            return;
        const size_t length = std::strlen(text);
        if (length >= m_size - m_end) {
            m_failed = true;
            return;
        }
        char* const out = m_buffer + m_end;
        for (size_t i = 0; i < length; ++i)
            out[i] = OsXmlOutsideChar(text[i], !plain);
        m_end += length;
        m_buffer[m_end] = '\0';
    }

    // Where the text ends now, and going back there, to write again from that point.
    size_t End() const { return m_end; }
    void Rewind(size_t end)
    {
        m_end = end;
        m_failed = false;
        m_buffer[m_end] = '\0';
    }

    void Element(const char* indent, const char* name, const char* text)
    {
        Raw(indent);
        Open(name);
        Text(text, true);
        Close(name);
        Raw("\n");
    }

    void Cdata(const char* indent, const char* name, const char* text)
    {
        Raw(indent);
        Open(name);
        Raw("<![CDATA[");
        Text(text);
        Raw("]]>");
        Close(name);
        Raw("\n");
    }

    void Open(const char* name)
    {
        Raw("<");
        Raw(name);
        Raw(">");
    }

    void Close(const char* name)
    {
        Raw("</");
        Raw(name);
        Raw(">");
    }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_end = 0;
    bool m_failed = false;
};

constexpr char kHead[] = "\t\t";
constexpr char kWire[] = "\t\t\t";

std::string Hex(int64_t value)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value) & 0xFFFFFFFFull);
    return text;
}

std::string Decimal(uint64_t value)
{
    return std::to_string(value);
}

bool IsDottedIpv4(const char* text)
{
    in_addr address{};
    if (text == nullptr || inet_pton(AF_INET, text, &address) != 1)
        return false;
    char back[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, back, sizeof back) != nullptr && std::strcmp(back, text) == 0;
}

const char* TlsWord(EOSSOCKETTLS tls)
{
    switch (tls) {
    case OS_SOCKETTLS_ON:
        return "on";
    case OS_SOCKETTLS_TRY:
        return "try";
    default:
        return "off";
    }
}

const char* MdnsWord(EOSMDNSNEEDED needed)
{
    switch (needed) {
    case OS_MDNSNEEDED_TRUE:
        return "true";
    case OS_MDNSNEEDED_FALSE:
        return "false";
    default:
        return "undefined";
    }
}

const char* WireWord(EOSUSBWIRE wire)
{
    switch (wire) {
    case OS_USBWIRE_ETHER:
        return "ether";
    case OS_USBWIRE_WIFI:
        return "wifi";
    case OS_USBWIRE_STATICIP:
        return "staticip";
    default:
        return "usb";
    }
}

const char* LogDirectory()
{
    const COsCfg* const cfg = g_poscfg;
    const char* const value = cfg != nullptr ? cfg->Get(1, 14) : nullptr;
    return value != nullptr ? value : "";
}

// What a staticip record's address is settled from.
struct StaticNames
{
    std::string ipdns;
    std::string hostname;
    std::string ipv4;
    EOSSOCKETTLS tls; // how the transport's look-up asks the scanner
    auto operator<=>(const StaticNames&) const = default;
};

StaticNames NamesOf(const OsUsbFind& r)
{
    return StaticNames{r.szIpdns, r.szHostName, r.szIpv4, r.eossockettls};
}

// A reverse name of the address; the host hands the address itself back when there is none.
bool ReverseName(const std::string& address, std::string& name)
{
    char found[512] = {};
    if (COsSocket::GetDnsName(address.c_str(), found, sizeof found) != OS_STS_SUCCESS || found[0] == '\0' ||
        address == found)
        return false;
    name = found;
    return true;
}

struct StaticAddress
{
    std::string comment;
    std::string hostname;
    std::string ipdns;
    std::string ipv4;
};

// How a staticip record's address is written; false leaves the record out.
bool SettleStaticAddress(const StaticNames& n, bool addressChoice, bool storedAddress,
                         osdevicelist::NameResolver& names, StaticAddress& out)
{
    char resolved[256] = {};
    if (!addressChoice) {
        if (n.ipdns.empty())
            return false;
        out.comment = "refreshed the ip";
        out.hostname = n.hostname;
        if (IsDottedIpv4(n.ipdns.c_str())) {
            out.ipdns = n.ipdns;
            out.ipv4 = n.ipdns;
        } else if (storedAddress) {
            out.ipv4 = n.ipv4;
        } else {
            out.ipdns = n.ipdns;
            out.ipv4 = names.Resolve(n.ipdns.c_str(), resolved, sizeof resolved) ? resolved : n.ipv4.c_str();
        }
        return true;
    }
    if (n.hostname.empty())
        return false;
    out.comment = "no choice made";
    out.hostname = n.hostname;
    std::string lookup = n.ipv4;
    if (n.ipdns.find('.') != std::string::npos && names.Resolve(n.ipdns.c_str(), resolved, sizeof resolved)) {
        if (n.ipdns == resolved) {
            lookup = resolved;
        } else {
            out.ipdns = n.ipdns;
            out.ipv4 = resolved;
            out.comment = "use hostname";
        }
    }
    // A name is kept only when the scanner answers at it.
    char found[256] = {};
    if (out.ipdns.empty() && !lookup.empty() &&
        COsUsb::GetDnsName(n.hostname.c_str(), OS_USBWIRE_STATICIP, lookup.c_str(), found, sizeof found, n.tls) ==
            OS_STS_SUCCESS) {
        out.ipdns = found;
        out.ipv4 = lookup;
        out.comment = "use hostname (lookup worked)";
    }
    if (out.ipdns.empty()) {
        out.ipv4 = !n.ipv4.empty() ? n.ipv4 : n.ipdns;
        if (!out.ipv4.empty() && !IsDottedIpv4(out.ipv4.c_str()))
            return false;
        out.ipdns = out.ipv4;
        out.comment = "use raw ip";
    }
    if (!out.ipdns.empty() && out.ipdns == out.ipv4 && !n.ipv4.empty()) {
        std::string name;
        if (ReverseName(n.ipv4, name)) {
            out.ipdns = name;
            out.comment = "use reverse dns lookup";
        }
    }
    return true;
}

void WriteNetWire(XmlOut& x, const OsUsbFind& r, bool pnpList)
{
    const bool wifi = r.eosusbwire == OS_USBWIRE_WIFI;
    x.Raw(kHead);
    x.Raw(wifi ? "<wifi>\n" : "<ether>\n");
    x.Element(kWire, "vid", Hex(r.lVid).c_str());
    x.Element(kWire, "pid", Hex(r.lPid).c_str());
    x.Element(kWire, "mfg", r.szMfg);
    x.Element(kWire, "mdl", r.szMdl);
    x.Element(kWire, "serialnumber", r.szSerialNumber);
    x.Cdata(kWire, "nicfriendlyname", r.szNicFriendlyName);
    x.Element(kWire, "nicguid", r.szNicGuid);
    if (wifi) {
        x.Cdata(kWire, "ssidname", r.osusbssidname.text);
        x.Cdata(kWire, "ssidnamehex", r.osusbssidname.hex);
        if (pnpList)
            x.Element(kWire, "ssidadhoc", r.szSsidAdhoc[0] != '\0' ? r.szSsidAdhoc : "false");
        else
            x.Element(kWire, "ssidadhoc", "");
    }
    x.Cdata(kWire, "ipdns", r.szIpdns[0] != '\0' ? r.szIpdns : r.szIpv4);
    x.Cdata(kWire, "ipv4", r.szIpv4);
    x.Cdata(kWire, "mdnsname", r.szMdnsName);
    x.Element(kWire, "adapterindex", Decimal(r.u32AdapterIndex).c_str());
    x.Element(kWire, "lockportin", r.szLockPortIn);
    x.Element(kWire, "lockportout", r.szLockPortOut);
    x.Element(kWire, "eventportin", r.szEventPortIn);
    x.Element(kWire, "tls", TlsWord(r.eossockettls));
    x.Element(kWire, "mdnsneeded", MdnsWord(r.eosmdnsneeded));
    x.Raw(kHead);
    x.Raw(wifi ? "</wifi>\n" : "</ether>\n");
}

void WriteStaticWire(XmlOut& x, const OsUsbFind& r, const StaticAddress& a)
{
    x.Raw(kHead);
    x.Raw("<staticip>\n");
    x.Element(kWire, "comment", a.comment.c_str());
    x.Element(kWire, "vid", Hex(r.lVid).c_str());
    x.Element(kWire, "pid", Hex(r.lPid).c_str());
    x.Element(kWire, "mfg", r.szMfg);
    x.Element(kWire, "mdl", r.szMdl);
    x.Element(kWire, "serialnumber", r.szSerialNumber);
    x.Cdata(kWire, "hostname", a.hostname.c_str());
    x.Cdata(kWire, "ipdns", a.ipdns.c_str());
    x.Cdata(kWire, "ipv4", a.ipv4.c_str());
    x.Element(kWire, "lockportin", r.szLockPortIn);
    x.Element(kWire, "lockportout", r.szLockPortOut);
    x.Element(kWire, "eventportin", r.szEventPortIn);
    x.Element(kWire, "tls", TlsWord(r.eossockettls));
    x.Raw(kHead);
    x.Raw("</staticip>\n");
}

void WriteUsbWire(XmlOut& x, const OsUsbFind& r)
{
    x.Raw(kHead);
    x.Raw("<usb>\n");
    x.Element(kWire, "vid", Hex(r.lVid).c_str());
    x.Element(kWire, "pid", Hex(r.lPid).c_str());
    x.Cdata(kWire, "mfg", r.szMfg);
    x.Cdata(kWire, "mdl", r.szMdl);
    x.Cdata(kWire, "serialnumber", r.szSerialNumber);
    x.Cdata(kWire, "devicefilename", r.szDeviceFileName);
    x.Cdata(kWire, "speed", Hex(r.eosusbversion).c_str());
    x.Raw(kHead);
    x.Raw("</usb>\n");
}

struct WriteOptions
{
    bool pnpList;
    bool single;
    bool addressChoice;
    bool storedAddress;
    bool processId;
};

void WriteDevice(XmlOut& x, const OsUsbFind& r, const WriteOptions& o, const StaticAddress* address)
{
    x.Raw(o.single ? "<device>\n" : "\t<device>\n");
    if (o.pnpList) {
        x.Element(kHead, "wire", WireWord(r.eosusbwire));
        x.Element(kHead, "version", "1");
    }
    x.Element(kHead, "group", r.szGroup);
    x.Element(kHead, "devicetype", r.szDeviceType);
    x.Cdata(kHead, "model", r.szModelName);
    x.Cdata(kHead, "devicefriendlyname", r.szDeviceFriendlyName);
    if (o.pnpList)
        x.Cdata(kHead, "directory", LogDirectory());
    x.Cdata(kHead, "folder", r.szFolder);
    x.Element(kHead, "deviceapi", r.szDeviceApi);
    if (!o.pnpList) {
        x.Raw(kHead);
        x.Raw("<qescannerservice>true</qescannerservice>\n");
    }
    if (r.szMinimumSerialNumber[0] != '\0')
        x.Element(kHead, "minimumserialnumber", r.szMinimumSerialNumber);
    if (r.szMaximumSerialNumber[0] != '\0')
        x.Element(kHead, "maximumserialnumber", r.szMaximumSerialNumber);
    if (o.processId)
        x.Element(kHead, "pid", Decimal(COsThread::GetProcessId()).c_str());
    switch (r.eosusbwire) {
    case OS_USBWIRE_USB:
        WriteUsbWire(x, r);
        break;
    case OS_USBWIRE_ETHER:
    case OS_USBWIRE_WIFI:
        WriteNetWire(x, r, o.pnpList);
        break;
    case OS_USBWIRE_STATICIP:
        if (address != nullptr)
            WriteStaticWire(x, r, *address);
        break;
    default:
        OS_LOG_ERROR("Uhhhh...sure...%d", static_cast<int>(r.eosusbwire));
        break;
    }
    if (r.szResourceModelName[0] != '\0' && r.szResourceDeviceType[0] != '\0' &&
        r.szResourceDeviceFileName[0] != '\0') {
        x.Raw("<resourcemodelname><![CDATA[");
        x.Text(r.szResourceModelName);
        x.Raw("]]></resourcemodelname>\n<resourcedevicetype>");
        x.Text(r.szResourceDeviceType);
        x.Raw("</resourcedevicetype>\n<resourcedevicefilename><![CDATA[");
        x.Text(r.szResourceDeviceFileName);
        x.Raw("]]></resourcedevicefilename>\n");
    }
    x.Raw("\t</device>\n");
}

struct ListFilter
{
    const OsUsbFind* filter;
    bool noUsb;
    bool staticDuplicates;
    std::string notedFolder;
};

// Whether a record is written; a staticip one still needs its address settled.
bool Selected(const OsUsbFind& r, const ListFilter& f)
{
    if (!r.bComplete)
        return false;
    if (f.noUsb && r.eosusbwire == OS_USBWIRE_USB)
        return false;
    if (f.staticDuplicates && r.eosusbwire == OS_USBWIRE_STATICIP &&
        (r.szFolder[0] == '\0' || (!f.notedFolder.empty() && f.notedFolder == r.szFolder)))
        return false;
    if (r.szGroup[0] == '\0')
        return false;
    if (f.filter != nullptr && f.filter->szFolder[0] != '\0' && std::strcmp(f.filter->szFolder, r.szFolder) != 0)
        return false;
    return true;
}

void WriteSelected(XmlOut& x, const OsUsbFind& r, const WriteOptions& o, osdevicelist::NameResolver& names)
{
    StaticAddress address;
    if (r.eosusbwire == OS_USBWIRE_STATICIP &&
        !SettleStaticAddress(NamesOf(r), o.addressChoice, o.storedAddress, names, address))
        return;
    WriteDevice(x, r, o, &address);
}

// The addresses settled so far, by the names they were settled from; empty for a record that is left out.
using SettledAddresses = std::map<StaticNames, std::optional<StaticAddress>>;

// A walk of the list may be made again when staticip records came or changed while names were settled;
// the last one leaves out those whose names are still unsettled.
constexpr int kMaxWalks = 3;

// One walk under the list's lock, writing the records in place. A staticip record whose names are not settled
// yet stops the writing: the rest of the walk only notes the names still to settle, and the walk is made again
// once they are, so that a slow name server never holds the lock. False when memory ran out.
bool WriteWalk(XmlOut& x, COsDeviceList* list, const ListFilter& filter, const WriteOptions& o,
               const SettledAddresses& settled, bool last, std::vector<StaticNames>& unsettled)
{
    bool done = true;
    try {
        for (OsUsbFind* r = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = list->LinkGetNext(r)) {
            if (!Selected(*r, filter))
                continue;
            const StaticAddress* address = nullptr;
            if (r->eosusbwire == OS_USBWIRE_STATICIP) {
                StaticNames names = NamesOf(*r);
                const auto found = settled.find(names);
                if (found == settled.end()) {
                    if (!last)
                        unsettled.push_back(std::move(names));
                    continue;
                }
                if (!found->second)
                    continue;
                address = &*found->second;
            }
            if (unsettled.empty() && !x.Failed())
                WriteDevice(x, *r, o, address);
        }
    }
    OS_CATCH_ALL
    {
        done = false;
    }
    list->LinkUnlock();
    return done;
}

// Settles, with the lock let go, the names that a walk found unsettled. False when memory ran out.
bool SettleNames(const std::vector<StaticNames>& unsettled, const WriteOptions& o, osdevicelist::NameResolver& names,
                 SettledAddresses& settled)
{
    try {
        for (const StaticNames& key : unsettled) {
            if (settled.count(key) != 0)
                continue;
            StaticAddress address;
            if (SettleStaticAddress(key, o.addressChoice, o.storedAddress, names, address))
                settled.emplace(key, std::move(address));
            else
                settled.emplace(key, std::nullopt);
        }
        return true;
    }
    OS_CATCH_ALL
    {
        return false;
    }
}

// The list's selected records in list order; false when memory ran out.
bool WriteList(XmlOut& x, COsDeviceList* list, const ListFilter& filter, const WriteOptions& o,
               osdevicelist::NameResolver& names)
{
    SettledAddresses settled;
    const size_t start = x.End();
    for (int walk = 1;; ++walk) {
        std::vector<StaticNames> unsettled;
        x.Rewind(start);
        if (!WriteWalk(x, list, filter, o, settled, walk == kMaxWalks, unsettled))
            return false;
        if (unsettled.empty())
            return true;
        if (!SettleNames(unsettled, o, names, settled))
            return false;
    }
}

std::string FirstNonStaticFolder(COsDeviceList* list)
{
    std::string folder;
    for (OsUsbFind* r = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = list->LinkGetNext(r)) {
        if (r->eosusbwire == OS_USBWIRE_USB || r->eosusbwire == OS_USBWIRE_ETHER || r->eosusbwire == OS_USBWIRE_WIFI) {
            folder = r->szFolder;
            break;
        }
    }
    list->LinkUnlock();
    return folder;
}
} // namespace

char* COsDeviceList::CreateDeviceList(COsDeviceList* a_posdevicelist, bool a_blPnpList, const OsUsbFind* a_posusbfind,
                                      char* a_szBuffer, size_t a_sizetBuffer, const OsUsbFind* a_posusbfindFilter,
                                      bool a_blStaticDuplicates, bool a_blAddressChoice,
                                      COsDnsResolver* a_posdnsresolver, bool a_blStoredAddress, bool a_blProcessId,
                                      bool a_blNoUsb)
{
    char* buffer = a_szBuffer;
    size_t size = a_sizetBuffer;
    const bool own = buffer == nullptr || size == 0;
    if (own) {
        size = osdevicelist::kListBufferSize;
        buffer = static_cast<char*>(OS_MEM_ALLOC(size));
        if (buffer == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return nullptr;
        }
    }
    // Callers read a given buffer past the text's end, as the whole record it was before.
    std::memset(buffer, 0, size);
    XmlOut x(buffer, size);
    const WriteOptions options{a_blPnpList, a_posdevicelist == nullptr, a_blAddressChoice, a_blStoredAddress,
                               a_blProcessId};
    ListFilter filter{a_posusbfindFilter, a_blNoUsb, a_blStaticDuplicates, {}};
    osdevicelist::NameResolver names(a_posdnsresolver);
    if (a_posdevicelist == nullptr) {
        if (a_posusbfind != nullptr && Selected(*a_posusbfind, filter))
            WriteSelected(x, *a_posusbfind, options, names);
    } else {
        if (a_blStaticDuplicates)
            filter.notedFolder = FirstNonStaticFolder(a_posdevicelist);
        x.Raw(a_blPnpList ? "<pnplist>\n" : "<devicelist>\n");
        if (!WriteList(x, a_posdevicelist, filter, options, names)) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            if (own)
                OS_MEM_FREE(buffer);
            return nullptr;
        }
        x.Raw(a_blPnpList ? "</pnplist>" : "</devicelist>");
    }
    if (x.Failed()) {
        // A cut list would be published as if it were whole.
        OS_LOG_ERROR("usbpnp>>> CreateDeviceList: the buffer is too small...%zu", size);
        if (own)
            OS_MEM_FREE(buffer);
        return nullptr;
    }
    return buffer;
}

bool BuildPnpListEntry(char* a_szBuffer, size_t a_sizetBuffer, const OsUsbFind* a_posusbfind, const char* a_szModel,
                       const char* a_szFriendlyName, const char* a_szDeviceType, const char* a_szDeviceFileName,
                       const char* a_szSerialNumber, const char* a_szResourceModel, const char* a_szResourceDeviceType,
                       const char* a_szResourceDeviceFileName)
{
    if (a_szBuffer == nullptr || a_sizetBuffer == 0)
        return true;
    if (a_posusbfind != nullptr) {
        if (COsDeviceList::CreateDeviceList(nullptr, true, a_posusbfind, a_szBuffer, a_sizetBuffer, nullptr, false,
                                            false, nullptr, false, false, false) == nullptr)
            a_szBuffer[0] = '\0';
        return true;
    }
    std::memset(a_szBuffer, 0, a_sizetBuffer);
    XmlOut x(a_szBuffer, a_sizetBuffer);
    auto cdata = [&x](const char* name, const char* text) {
        x.Open(name);
        x.Raw("<![CDATA[");
        x.Text(text);
        x.Raw("]]>");
        x.Close(name);
    };
    auto plain = [&x](const char* name, const char* text) {
        x.Open(name);
        x.Text(text, true);
        x.Close(name);
    };
    x.Raw("<device><wire>usb</wire>");
    cdata("model", a_szModel);
    cdata("devicefriendlyname", a_szFriendlyName);
    plain("devicetype", a_szDeviceType);
    cdata("devicefilename", a_szDeviceFileName);
    cdata("serialnumber", a_szSerialNumber);
    cdata("directory", LogDirectory());
    x.Raw("<usb></usb>");
    if (a_szResourceModel != nullptr && a_szResourceModel[0] != '\0' && a_szResourceDeviceType != nullptr &&
        a_szResourceDeviceType[0] != '\0' && a_szResourceDeviceFileName != nullptr &&
        a_szResourceDeviceFileName[0] != '\0') {
        plain("resourcemodelname", a_szResourceModel);
        plain("resourcedevicetype", a_szResourceDeviceType);
        cdata("resourcedevicefilename", a_szResourceDeviceFileName);
    }
    x.Raw("</device>");
    if (x.Failed())
        a_szBuffer[0] = '\0';
    return true;
}
