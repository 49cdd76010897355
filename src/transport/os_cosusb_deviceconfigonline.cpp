// The one device entry of a model that is present now: a listed network scanner that answers, or an attached
// USB scanner with matching ids. Entries are scanned as text.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbenum.h"
#include "os_cosusbfind.h"
#include "os_cosxml.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_element.h"

namespace {

// Picks one device entry out of a model's configured device list and returns it as newly allocated
// text. The driver path, or else this model's own configuration, gives the names that lead to the
// device list and to the plug-and-play list. A simulation request is answered from the device list
// alone. Otherwise the scanner named in the plug-and-play list is tried first, and attached USB
// devices are enumerated only when that gives no match. Inside, texts travel as std::string;
// memory from g_posmem is held by MemText or handed to the caller, who then owns it.
constexpr size_t kEntryMax = 4095;
constexpr size_t kNameMax = 31;
constexpr int kListTimeoutMs = 2000;
constexpr int32_t kPingTries = 3;
constexpr int32_t kPingTimeoutMs = 1000;
// Bytes added to the plain text's length for the terminator and the whitespace that prettifying
// inserts.
constexpr size_t kPrettySpare = 512;

// Owns one text allocated from g_posmem and frees it when the scope ends, also by an exception.
// Setting text to null gives the ownership away without freeing.
struct MemText
{
    char* text = nullptr;
    ~MemText()
    {
        if (text != nullptr && g_posmem != nullptr)
            g_posmem->Free(text, __FILE__, __LINE__);
    }
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The cast matters: tolower is undefined for negative values other than EOF, and a plain char
    // above 0x7f can be negative.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    return Lower(text).find(Lower(part)) != std::string::npos;
}

// Each hexadecimal number loses one leading zero, as the entries handed out have always been written.
void DropLeadingZero(std::string& text)
{
    // The search resumes behind the "0x", so a number is shortened once only: "0x0029" becomes
    // "0x029", "0x04a9" becomes "0x4a9", and "0x0" becomes a bare "0x", which HexValue reads as
    // zero.
    for (size_t at = text.find("0x0"); at != std::string::npos; at = text.find("0x0", at + 2))
        text.erase(at + 2, 1);
}

// An id element's hexadecimal value; false when the text is no number.
bool HexValue(std::string_view text, unsigned long& value)
{
    std::string digits(text);
    const bool prefixed = digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    if (prefixed)
        digits.erase(0, 2);
    // "0x" alone is an id of zero whose one digit the unpadding dropped.
    if (prefixed && digits.empty()) {
        value = 0;
        return true;
    }
    // At most eight digits keep the value within 32 bits, so strtoul cannot overflow even where
    // unsigned long is that narrow. The digit check also refuses signs and blanks, which strtoul
    // would accept. On refusal value is left as it was.
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::strtoul(digits.c_str(), nullptr, 16);
    return true;
}

// Whether some <tag> element of the entry holds the id. Ids are compared as numbers: as text, a padded or
// capitalised id ("0x029", "0X0029") misses "0x29".
bool HasId(const std::string& entry, std::string_view tag, unsigned long id)
{
    size_t end = 0;
    for (size_t at = 0;; at = end) {
        // Zeroed before each look-up, because a zero left here is what says that no further
        // element exists. An element that is found but holds no number does not end the search;
        // the next round starts behind it.
        end = 0;
        const std::string text = OsXmlElement(entry, tag, at, &end);
        if (end == 0)
            return false;
        unsigned long value = 0;
        if (HexValue(text, value) && value == id)
            return true;
    }
}

// Calls visit with each <device> entry's content until it returns true; the entry found, or empty.
template <class Visit> std::string FindEntry(const std::string& list, Visit visit)
{
    for (size_t at = list.find("<device>"); at != std::string::npos; at = list.find("<device>", at + 1)) {
        const size_t body = at + 8;
        const size_t stop = list.find("</device>", body);
        if (stop == std::string::npos)
            break;
        // The copy leaves out both device tags, so callers put them back around the result.
        // Content beyond kEntryMax is cut off, and visit sees the cut text as well.
        std::string entry = list.substr(body, std::min(stop - body, kEntryMax));
        if (visit(entry))
            return entry;
    }
    return {};
}

// Compares only the start of the type, without regard to case, so a type such as "ADF duplex"
// counts as a feeder. An empty type matches neither kind.
bool TypeMatches(const std::string& entry, bool adf)
{
    const std::string type = Lower(OsXmlElement(entry, "devicetype"));
    return type.starts_with(adf ? "adf" : "flatbed");
}

// Copies the text, terminator included, into g_posmem memory that the caller must free there. Null
// when there is no allocator or no memory.
char* NewText(const std::string& text)
{
    COsMem* const mem = g_posmem;
    char* const copy = mem != nullptr ? static_cast<char*>(mem->Alloc(text.size() + 1, __FILE__, __LINE__)) : nullptr;
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Formatting is optional here: when the larger buffer or the prettifying fails, the caller still
// gets the plain text. Null therefore means that even the plain copy could not be allocated.
char* Prettified(const std::string& result)
{
    COsMem* const mem = g_posmem;
    const size_t size = result.size() + kPrettySpare;
    char* const pretty = mem != nullptr ? static_cast<char*>(mem->Alloc(size, __FILE__, __LINE__)) : nullptr;
    if (pretty == nullptr)
        return NewText(result);
    std::memset(pretty, 0, size);
    if (COsXml::Prettify(pretty, size, result.c_str(), int32_t(result.size()), false, 0, true) != OS_STS_SUCCESS) {
        mem->Free(pretty, __FILE__, __LINE__);
        return NewText(result);
    }
    return pretty;
}

// The folder names that select the plug-and-play list, and the device library whose configuration
// is read. An empty library stands for this model's own configuration.
struct Names
{
    std::string brand;
    std::string model;
    std::string library;
};

// brand/model/lib/driver.so: the names of the model and brand folders and the model's device library.
bool NamesFromDriverPath(const char* path, Names& names)
{
    const std::string_view text(path);
    const size_t file = text.rfind('/');
    if (file == std::string_view::npos) {
        OS_LOG_DEBUG("error: remove device.dll...<%s>", path);
        return false;
    }
    // A slash at offset 0 has nothing before it. Without this test, 0 - 1 would wrap to npos and
    // rfind would search the whole path again. The model and brand steps guard against the same.
    const size_t lib = file == 0 ? std::string_view::npos : text.rfind('/', file - 1);
    if (lib == std::string_view::npos || text.substr(lib + 1, file - lib - 1) != "lib") {
        OS_LOG_DEBUG("error: remove lib<%s>", path);
        return false;
    }
    const size_t model = lib == 0 ? std::string_view::npos : text.rfind('/', lib - 1);
    if (model == std::string_view::npos || lib - model - 1 == 0) {
        OS_LOG_DEBUG("error: get modeldir<%s>", path);
        return false;
    }
    // The brand folder needs a slash in front of it too: "/opt/brandx/m100/lib/driver.so" is
    // accepted, while "brandx/m100/lib/driver.so" is refused.
    const size_t brand = model == 0 ? std::string_view::npos : text.rfind('/', model - 1);
    if (brand == std::string_view::npos || model - brand - 1 == 0) {
        OS_LOG_DEBUG("error: get brand<%s>", path);
        return false;
    }
    // Names is written only after all checks have passed. For "/opt/brandx/m100/lib/driver.so" the
    // slashes lie at 4, 11, 16 and 20, so the model is the 4 characters from 12, "m100", and the
    // brand the 6 from 5, "brandx".
    names.model = std::string(text.substr(model + 1, std::min(lib - model - 1, kNameMax)));
    names.brand = std::string(text.substr(brand + 1, std::min(model - brand - 1, kNameMax)));
    std::string library(text);
    for (const auto& [from, to] : {std::pair{"driverwia.", "devicewia."}, std::pair{"driver.", "device."}}) {
        const std::string search(from);
        for (size_t at = library.find(search); at != std::string::npos; at = library.find(search, at + 1))
            library.replace(at, search.size(), to);
    }
    names.library = library;
    return true;
}

// Missing configuration values become empty names rather than an error.
void NamesOfThisModel(Names& names)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const brand = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAMESHORT) : nullptr;
    names.brand = brand != nullptr ? brand : "";
    const char* const model = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORY) : nullptr;
    names.model = model != nullptr ? model : "";
    names.library.clear();
}

// The device list of the model's configuration, with its hexadecimal numbers unpadded.
std::string DeviceListOf(const std::string& library)
{
    MemText config;
    // An empty library name is passed on as null, which asks for the model's own configuration.
    config.text = COsUsb::DeviceConfig(library.empty() ? nullptr : library.c_str(), false);
    if (config.text == nullptr)
        return {};
    std::string list = OsXmlElement(config.text, "devdevicelist");
    DropLeadingZero(list);
    return list;
}

// The network entry named by the model's plug-and-play list; nullopt-like: matched is false when none is listed.
std::string NetworkMatch(const std::string& list, const std::string& pnp, const std::string& modelFolder, bool& matched,
                         bool& answered)
{
    matched = false;
    answered = false;
    const char* wire = "<unknown>";
    // The first wire tag found in this order decides. With none, the placeholder stays, and it can
    // match only an entry that contains that very text.
    for (const char* candidate : {"<usb>", "<ether>", "<wifi>", "<staticip>"}) {
        if (pnp.find(candidate) != std::string::npos) {
            wire = candidate;
            break;
        }
    }
    size_t vidEnd = 0;
    unsigned long vid = 0;
    unsigned long pid = 0;
    // The product id is the wire's, after the vendor id: the list's process-id line is a <pid> too.
    if (!HexValue(OsXmlElement(pnp, "vid", 0, &vidEnd).substr(0, kNameMax), vid) || vidEnd == 0 ||
        !HexValue(OsXmlElement(pnp, "pid", vidEnd).substr(0, kNameMax), pid))
        return {};
    // The wire is looked for with its angle brackets, so it has to appear as a tag and not merely
    // as a word. The ids must match as numbers.
    std::string entry = FindEntry(list, [&](const std::string& e) {
        return ContainsNoCase(e, wire) && HasId(e, "vid", vid) && HasId(e, "pid", pid);
    });
    if (entry.empty())
        return {};
    // From here on matched stays true even if the scanner does not answer. The caller needs the
    // difference: unmatched lets it go on to the USB devices, matched but unanswered ends the
    // search.
    matched = true;
    // Only network wires are pinged; a USB entry counts as answered without any contact.
    if (std::strcmp(wire, "<usb>") != 0) {
        const std::string address = OsXmlElement(pnp, "ipdns");
        const EOSSOCKETTLS tls = pnp.find("<tls>on</tls>") != std::string::npos ? OS_SOCKETTLS_ON : OS_SOCKETTLS_OFF;
        if (!COsUsb::Ping(address.c_str(), 5000, 5001, kPingTries, kPingTimeoutMs, nullptr, nullptr, 0, false, tls,
                          modelFolder.c_str())) {
            OS_LOG_DEBUG("OsUsbSocketPing...<%s>", modelFolder.c_str());
            return {};
        }
    }
    answered = true;
    return entry;
}

// The attached devices form the outer loop, so the first device with a fitting entry wins,
// whatever the order of the entries in the list.
std::string UsbMatch(const std::string& list, bool adf)
{
    OsUnique<COsUsbEnum> devices = OS_MAKE(COsUsbEnum);
    if (devices == nullptr) {
        OS_LOG_DEBUG("error: OsMemNew failed...");
        return {};
    }
    devices->UpdateList();
    for (OsUsbFind* device = devices->GetFirst("COsUsb::DeviceConfigOnline", __FILE__, __LINE__); device != nullptr;
         device = devices->GetNext()) {
        // Keeps the low 16 bits, so a sign-extended id such as 0xffff9abc is compared as 0x9abc.
        const unsigned long vid = static_cast<uint32_t>(device->lVid) & 0xffffu;
        const unsigned long pid = static_cast<uint32_t>(device->lPid) & 0xffffu;
        std::string entry = FindEntry(list, [&](const std::string& e) {
            return TypeMatches(e, adf) && ContainsNoCase(e, "<usb>") && HasId(e, "vid", vid) && HasId(e, "pid", pid);
        });
        if (!entry.empty())
            return entry;
    }
    OS_LOG_DEBUG("device not found...");
    return {};
}

// The list's USB entry of the simulated model, as a new text.
char* SimulatedEntry(const std::string& list, const char* simulation, bool adf)
{
    // The simulation name may stand anywhere in the entry, in any case, and the first fitting
    // entry is taken. No ids are compared and no device is contacted.
    const std::string entry = FindEntry(list, [&](const std::string& e) {
        return TypeMatches(e, adf) && ContainsNoCase(e, "<usb>") && ContainsNoCase(e, simulation);
    });
    if (entry.empty()) {
        OS_LOG_DEBUG("sim mode...<%s>", simulation);
        return nullptr;
    }
    return NewText("<device>" + entry + "</device>");
}

} // namespace

// Returns g_posmem text owned by the caller, or null. For a match from the plug-and-play list,
// extra receives that whole list; for an attached USB scanner, a second copy of the result; for a
// simulated one it stays null.
char* COsUsb::DeviceConfigOnline(const char* driverPath, char** extra, const char* simulation, bool adf,
                                 bool skipPnpList)
{
    // Cleared first, so that the early returns below leave no stale pointer with the caller.
    if (extra != nullptr)
        *extra = nullptr;
    try {
        Names names;
        if (driverPath != nullptr) {
            if (!NamesFromDriverPath(driverPath, names))
                return nullptr;
        } else {
            NamesOfThisModel(names);
        }
        const std::string list = DeviceListOf(names.library);

        if (simulation != nullptr && simulation[0] != '\0')
            return SimulatedEntry(list, simulation, adf);

        // Folder names are case-sensitive on Linux, so the master brand is lowered before it goes
        // into the path; other brands keep their spelling.
        if (strcasecmp(names.brand.c_str(), OS_BUILD_BRAND_MASTER) == 0)
            names.brand = Lower(names.brand);
        char pnpPath[512] = {};
        COsCfg::GetPath(pnpPath, sizeof pnpPath, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XBRANDX_XMODELDIRX_PNPLIST,
                        "XBRANDX", names.brand.c_str(), "XMODELDIRX", names.model.c_str());

        MemText pnp;
        if (!skipPnpList && pnpPath[0] != '\0' &&
            QesReadFile(pnpPath, &pnp.text, true, 0, nullptr, kListTimeoutMs) == OS_STS_SUCCESS &&
            pnp.text != nullptr) {
            bool matched = false;
            bool answered = false;
            const std::string entry = NetworkMatch(list, pnp.text, names.model, matched, answered);
            // A listed scanner that does not answer ends the call; an attached USB scanner is not
            // offered in its place.
            if (matched && !answered)
                return nullptr;
            if (matched) {
                if (extra != nullptr) {
                    *extra = pnp.text;
                    // The caller owns the list text now. Without this line the MemText destructor
                    // would free it as the function returns.
                    pnp.text = nullptr;
                }
                return Prettified("<device>" + entry + "</device>");
            }
        }

        const std::string entry = UsbMatch(list, adf);
        if (entry.empty())
            return nullptr;
        const std::string result = "<device>" + entry + "</device>";
        char* const pretty = Prettified(result);
        // A copy of its own, so the caller can free both texts independently.
        if (extra != nullptr && pretty != nullptr)
            *extra = NewText(pretty);
        return pretty;
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usb>>> DeviceConfigOnline failed...");
        return nullptr;
    }
}
