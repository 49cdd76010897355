// Writing the device records of a scanner with a web API as devicelist XML, trimmed of the elements a filter
// file has no use for.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "network/rest/os_coswebapi.h"
#include "os_cosdevicelist.h"
#include "os_cosxml.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

namespace {

// Builds the XML one record at a time: each record is written into a small work buffer, edited
// there as text, and then appended to the large output buffer. USB elements come from the
// configuration's entries that share the USB slot's folder, while network elements come from the
// slots themselves. For network records, elements are first set or emptied, and lines left empty
// are then removed. Output remembers any append that did not fit, and CreateDeviceList then
// discards the whole result. Both buffers have fixed sizes that the helpers assume, so they must
// be allocated with exactly these constants.
constexpr size_t kOutputSize = 262144;
constexpr size_t kWorkSize = 4096;

// Matched byte for byte, including the three tabs and the newline; a record written with other
// indentation would keep its empty lines. Some elements are listed both with and without a CDATA
// section, so either form is removed.
const char* const kUsbEmptyLines[] = {
    "\t\t\t<serialnumber><![CDATA[]]></serialnumber>\n",
    "\t\t\t<devicefilename><![CDATA[]]></devicefilename>\n",
    "\t\t\t<speed><![CDATA[0x0]]></speed>\n",
    "\t\t\t<serialnumber></serialnumber>\n",
    "\t\t\t<devicefilename></devicefilename>\n",
    "\t\t\t<speed>0x0</speed>\n",
};

const char* const kNetworkEmptyLines[] = {
    "\t\t\t<serialnumber><![CDATA[]]></serialnumber>\n",
    "\t\t\t<devicefilename></devicefilename>\n",
    "\t\t\t<speed><![CDATA[0x0]]></speed>\n",
    "\t\t\t<nicfriendlyname></nicfriendlyname>\n",
    "\t\t\t<nicfriendlyname><![CDATA[]]></nicfriendlyname>\n",
    "\t\t\t<nicguid></nicguid>\n",
    "\t\t\t<ipdns><![CDATA[]]></ipdns>\n",
    "\t\t\t<ipv4></ipv4>\n",
    "\t\t\t<ipv4><![CDATA[]]></ipv4>\n",
    "\t\t\t<adapterindex></adapterindex>\n",
    "\t\t\t<lockportin></lockportin>\n",
    "\t\t\t<lockportout></lockportout>\n",
    "\t\t\t<eventportin></eventportin>\n",
    "\t\t\t<ssidname><![CDATA[]]></ssidname>\n",
    "\t\t\t<ssidnamehex><![CDATA[]]></ssidnamehex>\n",
    "\t\t\t<ssidadhoc><![CDATA[]]></ssidadhoc>\n",
    "\t\t\t<mdnsname></mdnsname>\n",
    "\t\t\t<simdefault></simdefault>\n",
};

// Access-point records keep ssidname, ssidnamehex and ipv4, which the other list empties, and lose
// mdnsname, which the other list leaves alone.
const char* const kAccessPointEmptied[] = {"adapterindex", "mdnsname", "lockportin", "lockportout", "eventportin"};
const char* const kNetworkEmptied[] = {"ssidadhoc",  "devicefilename", "adapterindex", "nicfriendlyname",
                                       "nicguid",    "ssidname",       "ssidnamehex",  "ipv4",
                                       "lockportin", "lockportout",    "eventportin",  "simdefault"};

// Removes every occurrence of the text, in place.
void RemoveAll(char* text, const char* search)
{
    // The search text must not be empty: strstr would find it at the same place forever.
    const size_t length = std::strlen(search);
    char* at = std::strstr(text, search);
    while (at != nullptr) {
        std::memmove(at, at + length, std::strlen(at + length) + 1);
        // Continues at the same position because the following text has moved there, so two equal
        // lines in a row are both removed.
        at = std::strstr(at, search);
    }
}

template <size_t N> void RemoveLines(char* text, const char* const (&lines)[N])
{
    for (const char* line : lines)
        RemoveAll(text, line);
}

void SetContent(char* text, const char* name, const char* content)
{
    const std::string open = std::string("<") + name + ">";
    const std::string close = std::string("</") + name + ">";
    // The limit is kWorkSize, so text must be the work buffer and not a smaller one.
    COsXml::ReplaceContent(text, kWorkSize, open.c_str(), close.c_str(), content);
}

// Replaces every occurrence of search by replacement; false when the text would not fit.
bool ReplaceAll(char* text, size_t size, const char* search, const char* replacement)
{
    const size_t searchLength = std::strlen(search);
    const size_t replacementLength = std::strlen(replacement);
    // Resumes behind the inserted text, so a replacement that contains the search text is not
    // replaced again.
    for (char* at = std::strstr(text, search); at != nullptr; at = std::strstr(at + replacementLength, search)) {
        const size_t length = std::strlen(text);
        // Checked before each replacement and counting the NUL. On false the text is still
        // terminated, but earlier replacements remain in it.
        if (length - searchLength + replacementLength >= size)
            return false;
        std::memmove(at + replacementLength, at + searchLength, std::strlen(at + searchLength) + 1);
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the rest of the text follows
        std::memcpy(at, replacement, replacementLength);
    }
    return true;
}

// The output with its end kept, so that each append costs only its own length.
class Output
{
public:
    // Does not own the buffer, which must hold kOutputSize bytes. Nothing is written until the
    // first Raw call, so the buffer is not a valid string before that.
    explicit Output(char* buffer) : m_buffer(buffer) {}

    // A device element starts on a line of its own, indented once.
    bool Append(const char* text)
    {
        if (m_end > 0 && m_buffer[m_end - 1] == '\n' && !Raw("\t"))
            return false;
        return Raw(text);
    }

    bool Raw(const char* text)
    {
        const size_t length = std::strlen(text);
        // Keeps m_end below kOutputSize, so the subtraction cannot wrap and the NUL has room: with
        // 4 bytes left, 3 characters fit and 4 are refused.
        if (length >= kOutputSize - m_end) {
            // Never reset. A shorter text may still be appended after a refused one, so callers
            // can ignore the single results and ask Failed once at the end.
            m_failed = true;
            return false;
        }
        std::memcpy(m_buffer + m_end, text, length + 1);
        m_end += length;
        return true;
    }

    bool Failed() const { return m_failed; }

private:
    char* m_buffer;
    size_t m_end = 0;
    bool m_failed = false;
};

bool WriteRecord(const OsUsbFind& record, char* work)
{
    // The work buffer is reused for record after record, so the previous one is wiped first.
    work[0] = '\0';
    return COsDeviceList::CreateDeviceList(nullptr, false, &record, work, kWorkSize, nullptr, false, true, nullptr,
                                           false, false, false) != nullptr;
}

// The configuration's USB entries of the scanner's model folder.
void AppendUsbEntries(const OsUsbFind* slots, COsDeviceList* list, char* work, Output& out)
{
    const OsUsbFind* usb = nullptr;
    // Stops at the first USB slot. Its szFolder is the key for the entries below;
    // BuildOsUsbFindArray does not set it itself, so there it can come only from the merge with
    // the configuration.
    for (size_t wire = 1; wire < OS_WEBAPI_SLOTS && usb == nullptr; ++wire) {
        if (slots[wire].eosusbwire == OS_USBWIRE_USB)
            usb = &slots[wire];
    }
    if (usb == nullptr)
        return;
    // The list stays locked for the whole walk. Entries that do not match are skipped with
    // continue, never with a return, so that LinkUnlock is reached.
    for (OsUsbFind* entry = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); entry != nullptr;
         entry = list->LinkGetNext(entry)) {
        if (entry->eosusbwire != OS_USBWIRE_USB || std::strcmp(entry->szFolder, usb->szFolder) != 0)
            continue;
        if (!WriteRecord(*entry, work))
            continue;
        RemoveLines(work, kUsbEmptyLines);
        out.Append(work);
    }
    list->LinkUnlock();
}

// The scanner's address as element content: '<' and '>' would let it close the CDATA section and add markup.
std::string AddressElement(const char* name, const char* address)
{
    std::string text = address;
    // One character replaces one, so the length stays the same; an address containing the end mark
    // of a CDATA section loses its closing bracket and stays plain text.
    for (char& c : text) {
        if (c == '<' || c == '>')
            c = '_';
    }
    return std::string("<") + name + "><![CDATA[" + text + "]]></" + name + ">";
}

void EditStaticSlot(const WebApiData& data, char* work)
{
    // The Ethernet address is preferred; the Wi-Fi address is used only when there is none.
    const char* const address = data.szEth0IpAddress[0] != '\0' ? data.szEth0IpAddress : data.szWifiIpAddress;
    if (address[0] == '\0')
        return;
    const std::string ipdns = AddressElement("ipdns", address);
    const std::string ipv4 = AddressElement("ipv4", address);
    // Only empty elements are filled, in either their plain or their CDATA form; a record that
    // already carries an address or name keeps it. The address is not empty here, so a filled
    // element does not match the later calls.
    ReplaceAll(work, kWorkSize, "<ipdns></ipdns>", ipdns.c_str());
    ReplaceAll(work, kWorkSize, "<ipv4></ipv4>", ipv4.c_str());
    ReplaceAll(work, kWorkSize, "<ipdns><![CDATA[]]></ipdns>", ipdns.c_str());
    ReplaceAll(work, kWorkSize, "<ipv4><![CDATA[]]></ipv4>", ipv4.c_str());
}

void EditNetworkSlot(const WebApiData& data, size_t wire, char* work)
{
    // Any value other than "on", in any case, writes "off"; an empty one leaves the element as the
    // record has it.
    if (data.szHccEnableSsl[0] != '\0')
        SetContent(work, "tls", strcasecmp(data.szHccEnableSsl, "on") == 0 ? "on" : "off");
    if (wire == OS_USBWIRE_STATICIP) {
        EditStaticSlot(data, work);
    } else if (wire == OS_USBWIRE_WIFI && std::strstr(data.szWifiMode, "AP") != nullptr) {
        SetContent(work, "ssidadhoc", "true");
        for (const char* name : kAccessPointEmptied)
            SetContent(work, name, "");
    } else {
        for (const char* name : kNetworkEmptied)
            SetContent(work, name, "");
    }
    // Has to come last: the steps above empty elements that are removed here, and the static
    // slot's address must be in place before its empty ipdns and ipv4 lines are dropped.
    RemoveLines(work, kNetworkEmptyLines);
}

void AppendNetworkEntries(const WebApiData& data, const OsUsbFind* slots, char* work, Output& out)
{
    for (size_t wire = 1; wire < OS_WEBAPI_SLOTS; ++wire) {
        const OsUsbFind& slot = slots[wire];
        // USB slots are left out because AppendUsbEntries writes those elements from the
        // configuration; an undefined wire marks a slot without a record.
        if (slot.eosusbwire == OS_USBWIRE_UNDEFINED || slot.eosusbwire == OS_USBWIRE_USB)
            continue;
        if (!WriteRecord(slot, work))
            continue;
        EditNetworkSlot(data, wire, work);
        out.Append(work);
    }
}

} // namespace

char* COsWebApi::CreateDeviceList(WebApiData* data, OsUsbFind* slots, COsDeviceList* deviceConfig)
{
    auto* const output = static_cast<char*>(OS_MEM_ALLOC(kOutputSize));
    auto* const work = static_cast<char*>(OS_MEM_ALLOC(kWorkSize));
    if (output == nullptr || work == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        OS_MEM_FREE(output);
        OS_MEM_FREE(work);
        return nullptr;
    }
    WebApiData empty{};
    // A null record is treated as an empty one: network slots are still written, but the TLS and
    // address edits do nothing.
    const WebApiData& record = data != nullptr ? *data : empty;
    Output out(output);
    // The trailing tab indents the first element; Append adds a tab only after a newline, so it is
    // not doubled.
    out.Raw("<devicelist>\r\n\t");
    if (slots != nullptr && deviceConfig != nullptr)
        AppendUsbEntries(slots, deviceConfig, work, out);
    if (slots != nullptr)
        AppendNetworkEntries(record, slots, work, out);
    out.Append("</devicelist>");
    OS_MEM_FREE(work);
    // The closing tag follows a tab, either the one from the opening line or one added by Append,
    // and this takes it out again. It only shortens the text, so it always fits.
    if (out.Failed() || !ReplaceAll(output, kOutputSize, "\t</devicelist>", "</devicelist>")) {
        // A cut list would be stored as if it were whole.
        OS_LOG_ERROR("CreateDeviceList: the list does not fit...");
        OS_MEM_FREE(output);
        return nullptr;
    }
    return output;
}
