// Loading one section of a device-configuration XML: a sizing pass, then a filling pass into new storage, so
// that a load that fails leaves the table as it was.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "config/dc_cdeviceconfig_impl.h"
#include "os_coslog.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosresource.h"
#include "os_cosxml.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Turns one section of an XML document, given as text or taken from a resource of the file set by
// Init, into records that are found by binary search. Load parses the document, AllocateData walks
// the section to count, and SetData walks it again to fill a LoadStorage of exactly those sizes.
// Both walks must accept the same elements, because the fill relies on the counts for its room.
// Storage passes to the object only after the last record is filled. The passes share m_szWork
// with Compose and the dump.
constexpr size_t kItemSize = 1024;  // enumeration items and string values: at most 1,023 characters
constexpr size_t kContextSize = 24; // at most 23 characters
constexpr size_t kNameSize = 512;
constexpr int32_t kAtomIncrement = 3000;

// A size of 0 asks for one byte, so a null result means failure and never an empty area: a section
// without ranges still passes Allocated.
void* Allocate(size_t size)
{
    COsMem* const mem = g_posmem;
    return mem != nullptr ? mem->Alloc(size == 0 ? 1 : size, __FILE__, __LINE__) : nullptr;
}

void Release(const void* block)
{
    COsMem* const mem = g_posmem;
    if (block != nullptr && mem != nullptr)
        mem->Free(block, __FILE__, __LINE__);
}

bool NameIs(COsXml& xml, const char* name)
{
    char current[kNameSize];
    return xml.NodeGetName(current, int32_t(sizeof current)) == OS_STS_SUCCESS && std::strcmp(current, name) == 0;
}

// The content of the current element into the buffer, or false with "NodeGetContent failed...".
bool Content(COsXml& xml, char* buffer, size_t size)
{
    buffer[0] = '\0';
    if (xml.NodeGetContent(buffer, int32_t(size), false) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("NodeGetContent failed...");
        return false;
    }
    return true;
}

// Records are ordered and found by their IDs, byte by byte: IDs are case-sensitive.
int DeviceConfigQsort(const void* left, const void* right)
{
    return std::strcmp(static_cast<const DeviceConfigData*>(left)->szId,
                       static_cast<const DeviceConfigData*>(right)->szId);
}

// bsearch passes the key first, here a plain ID and not a record. The comparison must order as
// DeviceConfigQsort does, or records that exist are missed.
int DeviceConfigBsearch(const void* key, const void* record)
{
    return std::strcmp(static_cast<const char*>(key), static_cast<const DeviceConfigData*>(record)->szId);
}

// The new storage of one filling pass and where the pass has got to. What it still owns at the end, a load
// that failed, goes back.
struct LoadStorage
{
    // New records start behind the ones that SetData copies in: with 10 existing and 4 counted,
    // total is 14 and record starts at 10.
    LoadStorage(const DeviceConfigSizes& sizes_, size_t existing)
        : sizes(sizes_), total(existing + sizes_.records),
          table(static_cast<DeviceConfigData*>(Allocate(total * sizeof(DeviceConfigData)))),
          ranges(static_cast<DeviceConfigRange*>(Allocate(sizes_.ranges * sizeof(DeviceConfigRange)))),
          enums(static_cast<uint64_t*>(Allocate((sizes_.items + sizes_.enums) * sizeof(uint64_t)))),
          text(static_cast<char*>(Allocate(sizes_.text))), record(existing)
    {
    }
    LoadStorage(const LoadStorage&) = delete;
    LoadStorage& operator=(const LoadStorage&) = delete;
    ~LoadStorage()
    {
        Release(table);
        Release(ranges);
        Release(enums);
        Release(text);
    }

    bool Allocated() const { return table != nullptr && ranges != nullptr && enums != nullptr && text != nullptr; }

    // Copies a text into the load's text area; the sizing pass made room for exactly these.
    char* Keep(const char* value)
    {
        // The terminator counts too: "300" uses 4 bytes. AllocateData adds the same length plus
        // one, so null here means that the two passes disagree.
        const size_t length = std::strlen(value);
        if (used + length + 1 > sizes.text)
            return nullptr;
        char* const at = text + used;
        std::memcpy(at, value, length + 1);
        used += length + 1;
        return at;
    }

    const DeviceConfigSizes& sizes;
    // Members are initialised in the order of their declaration, not of the initialiser list, so
    // total has to stay ahead of table, whose size uses it.
    const size_t total;
    DeviceConfigData* table;
    DeviceConfigRange* ranges;
    uint64_t* enums;
    char* text;
    size_t record;
    size_t range = 0;
    size_t cell = 0;
    size_t used = 0;
    char context[kContextSize] = {};
};

// A null suffix leaves the name alone, while an empty one still adds the underscore: "mode" with
// "adf" gives "mode_adf", with an empty context "mode_". Compose builds lookup IDs by the same
// rule. An ID that does not fit is refused, since a cut one would no longer match its lookup.
bool SetId(DeviceConfigData& data, const char* name, const char* suffix)
{
    const int written = suffix != nullptr ? std::snprintf(data.szId, sizeof data.szId, "%s_%s", name, suffix)
                                          : std::snprintf(data.szId, sizeof data.szId, "%s", name);
    if (written < 0 || size_t(written) >= sizeof data.szId) {
        OS_LOG_ERROR("The ID is too long %s", name);
        return false;
    }
    return true;
}

// The first child's text, or its own when it has none, names the settings that follow.
bool FillContext(COsXml& xml, LoadStorage& load)
{
    char value[kItemSize];
    xml.NodeChild();
    if (!Content(xml, value, sizeof value))
        return false;
    // strncpy adds no terminator when the text fills the room, so the next line sets it. A longer
    // text is cut to 23 characters, and lookups have to use the cut form.
    std::strncpy(load.context, value, sizeof load.context - 1);
    load.context[sizeof load.context - 1] = '\0';
    return true;
}

// Every child of an inquiry is a string record named by the child.
bool FillInquiry(COsXml& xml, LoadStorage& load, char* work, size_t workSize)
{
    bool ok = true;
    // Inquiry IDs take no context. AllocateData counted one record for each of these children,
    // which keeps the index inside the table; the index advances only once the record is complete.
    for (EOSSTS child = xml.NodeChild(); child == OS_STS_SUCCESS && ok; child = xml.NodeSibling()) {
        DeviceConfigData& data = load.table[load.record];
        char name[kNameSize];
        ok = xml.NodeGetName(name, int32_t(sizeof name)) == OS_STS_SUCCESS && SetId(data, name, nullptr) &&
             Content(xml, work, workSize);
        char* const value = ok ? load.Keep(work) : nullptr;
        ok = ok && value != nullptr;
        if (ok) {
            data.u32Kind = DC_KIND_STRING;
            data.pvValue = value;
            ++load.record;
        }
    }
    return ok;
}

// An enumeration: a count cell followed by one cell for each "value" child.
bool FillEnum(COsXml& xml, LoadStorage& load, DeviceConfigData& data)
{
    bool ok = true;
    // The count sits right before its items: enumerations of 3 and 2 items fill 7 cells as 3,
    // three pointers, 2, two pointers. FillSetting has left the position on the name, so the first
    // NodeSibling reaches the element after it.
    uint64_t* const count = &load.enums[load.cell++];
    *count = 0;
    while (ok && xml.NodeSibling() == OS_STS_SUCCESS) {
        if (!NameIs(xml, "value"))
            continue;
        char value[kItemSize];
        char* const kept = Content(xml, value, sizeof value) ? load.Keep(value) : nullptr;
        ok = kept != nullptr && load.cell < load.sizes.items + load.sizes.enums;
        if (ok) {
            load.enums[load.cell++] = reinterpret_cast<uintptr_t>(kept);
            ++*count;
        }
    }
    data.u32Kind = DC_KIND_ENUM;
    data.pvValue = count;
    return ok;
}

// A range: the four children after the name.
bool FillRange(COsXml& xml, LoadStorage& load, DeviceConfigData& data)
{
    bool ok = true;
    int64_t fields[4] = {};
    // Only the position of these children counts, not their names. After the first failure the
    // remaining rounds do nothing, and the record is refused below.
    for (int64_t& field : fields) {
        char value[kItemSize];
        ok = ok && xml.NodeSibling() == OS_STS_SUCCESS && Content(xml, value, sizeof value);
        if (ok)
            field = std::atoi(value);
    }
    if (!ok || load.range >= load.sizes.ranges)
        return false;
    load.ranges[load.range] = {fields[0], fields[1], fields[2], fields[3]};
    data.u32Kind = DC_KIND_RANGE;
    data.pvValue = &load.ranges[load.range++];
    return true;
}

bool FillString(COsXml& xml, LoadStorage& load, DeviceConfigData& data)
{
    char value[kItemSize];
    char* const kept =
        xml.NodeSibling() == OS_STS_SUCCESS && Content(xml, value, sizeof value) ? load.Keep(value) : nullptr;
    data.u32Kind = DC_KIND_STRING;
    data.pvValue = kept;
    return kept != nullptr;
}

// A setting's record, its ID from its first child and the context.
bool FillSetting(COsXml& xml, LoadStorage& load, bool isEnum, bool isRange)
{
    DeviceConfigData& data = load.table[load.record];
    char name[kItemSize];
    bool ok = xml.NodeChild() == OS_STS_SUCCESS && Content(xml, name, sizeof name) && SetId(data, name, load.context);
    if (ok && isEnum)
        ok = FillEnum(xml, load, data);
    else if (ok && isRange)
        ok = FillRange(xml, load, data);
    else if (ok)
        ok = FillString(xml, load, data);
    if (ok)
        ++load.record;
    return ok;
}

// One child of the section, by its kind; others are skipped.
bool FillElement(COsXml& xml, LoadStorage& load, const char* kind, char* work, size_t workSize)
{
    // A context makes no record, so AllocateData does not count it. It holds for the settings
    // after it until the next one, and is empty at the start of each load.
    if (std::strcmp(kind, "setcontext") == 0)
        return FillContext(xml, load);
    if (std::strcmp(kind, "reportinquiry") == 0)
        return FillInquiry(xml, load, work, workSize);
    const bool isEnum = std::strcmp(kind, "reportenum") == 0;
    const bool isRange = std::strcmp(kind, "reportrange") == 0;
    if (isEnum || isRange || std::strcmp(kind, "reportstring") == 0)
        return FillSetting(xml, load, isEnum, isRange);
    // An unknown kind is no error. The kinds that make records above have to match those
    // AllocateData counts.
    return true;
}

void SortAndReportDuplicates(DeviceConfigData* table, size_t total)
{
    // Records may move freely, as their values point into the load areas and not into the table.
    // Duplicates are reported but stay, and bsearch may find either one.
    std::qsort(table, total, sizeof(DeviceConfigData), DeviceConfigQsort);
    for (size_t i = 1; i < total; ++i) {
        if (std::strcmp(table[i - 1].szId, table[i].szId) == 0)
            OS_LOG_ALWAYS("Found a duplicate ID %s", table[i].szId);
    }
}

} // namespace

// Only stores the path; the file is opened by a resource load, so text loads work without it. A
// path may have up to 511 characters, and a refused one leaves the earlier path in place.
EOSSTS CDeviceConfigImpl::Init(const char* file)
{
    if (file == nullptr) {
        OS_LOG_ERROR("The filename is NULL");
        return OS_STS_FAIL;
    }
    if (!COsFile::Exists(file) || std::strlen(file) >= sizeof m_szFile) {
        OS_LOG_ERROR("The file doesn't exist %s", file);
        return OS_STS_FAIL;
    }
    std::strcpy(m_szFile, file);
    return OS_STS_SUCCESS;
}

// Leaves the document positioned on the section, or on the root, and the callers step into it with
// NodeChild. The first element of that name wins.
bool CDeviceConfigImpl::GetSection(COsXml& xml, const char* section)
{
    if (xml.NodeRewind() != OS_STS_SUCCESS)
        return false;
    // No section means the root's own children.
    if (section == nullptr || section[0] == '\0')
        return true;
    if (xml.NodeChild() != OS_STS_SUCCESS)
        return false;
    do {
        if (NameIs(xml, section))
            return true;
    } while (xml.NodeSibling() == OS_STS_SUCCESS);
    return false;
}

// Counts what SetData will store. An enumeration with a name and the values "200" and "300" adds 1
// record, 1 enumeration, 2 items and 8 text bytes, which makes 3 cells and room for both texts
// with their terminators.
EOSSTS CDeviceConfigImpl::AllocateData(COsXml& xml, const char* section, DeviceConfigSizes& sizes)
{
    if (!GetSection(xml, section)) {
        OS_LOG_ERROR("Failed to load the specify section...%s", section != nullptr ? section : "(null)");
        return OS_STS_FAIL;
    }
    if (xml.NodePush() != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    EOSSTS status = OS_STS_SUCCESS;
    for (EOSSTS step = xml.NodeChild(); step == OS_STS_SUCCESS && status == OS_STS_SUCCESS; step = xml.NodeSibling()) {
        char kind[kNameSize];
        if (xml.NodeGetName(kind, int32_t(sizeof kind)) != OS_STS_SUCCESS)
            continue;
        const bool isEnum = std::strcmp(kind, "reportenum") == 0;
        const bool isRange = std::strcmp(kind, "reportrange") == 0;
        const bool isString = std::strcmp(kind, "reportstring") == 0;
        const bool isInquiry = std::strcmp(kind, "reportinquiry") == 0;
        if (!isEnum && !isRange && !isString && !isInquiry)
            continue;
        if (isEnum || isRange || isString)
            ++sizes.records;
        sizes.ranges += isRange ? 1 : 0;
        sizes.enums += isEnum ? 1 : 0;
        // A range's numbers go into its own struct, so it needs no text and its children are not
        // visited.
        if (isRange)
            continue;
        xml.NodePush();
        bool first = true;
        for (EOSSTS child = xml.NodeChild(); child == OS_STS_SUCCESS; child = xml.NodeSibling()) {
            if (isInquiry) {
                if (!Content(xml, m_szWork, sizeof m_szWork)) {
                    status = OS_STS_FAIL;
                    break;
                }
                ++sizes.records;
                sizes.text += std::strlen(m_szWork) + 1;
                continue;
            }
            // The first child is the setting's name; only "value" children are items.
            if (first) {
                // The name is kept in the record's szId, so it takes no room in the text area.
                first = false;
                continue;
            }
            if (isEnum && !NameIs(xml, "value"))
                continue;
            char value[kItemSize];
            if (!Content(xml, value, sizeof value)) {
                status = OS_STS_FAIL;
                break;
            }
            sizes.text += std::strlen(value) + 1;
            sizes.items += isEnum ? 1 : 0;
            // FillString stores just the child after the name, so later ones must not be counted.
            if (isString)
                break;
        }
        // The pop also follows a break, so the outer loop steps on from the setting and not from
        // one of its children.
        xml.NodePop();
    }
    xml.NodePop();
    return status;
}

EOSSTS CDeviceConfigImpl::SetData(COsXml& xml, const char* section, const DeviceConfigSizes& sizes)
{
    if (!GetSection(xml, section)) {
        OS_LOG_ALWAYS("Failed to load the specify section...%s", section != nullptr ? section : "(null)");
        return OS_STS_FAIL;
    }
    const size_t existing = m_sizetData / sizeof(DeviceConfigData);
    LoadStorage load(sizes, existing);
    if (!load.Allocated()) {
        OS_LOG_ERROR("Failed to OsMemAlloc");
        return OS_STS_FAIL;
    }
    // The copied records keep their pointers into the areas of earlier loads, which are not moved.
    if (existing > 0)
        std::memcpy(load.table, m_pdata, m_sizetData);

    xml.NodePush();
    bool ok = true;
    for (EOSSTS step = xml.NodeChild(); step == OS_STS_SUCCESS && ok; step = xml.NodeSibling()) {
        char kind[kNameSize];
        if (xml.NodeGetName(kind, int32_t(sizeof kind)) != OS_STS_SUCCESS)
            continue;
        xml.NodePush();
        ok = FillElement(xml, load, kind, m_szWork, sizeof m_szWork);
        xml.NodePop();
    }
    xml.NodePop();
    // Fewer records than counted would leave unset entries in the table, so the load is given up
    // and the destructor of load frees the new storage.
    if (!ok || load.record != load.total)
        return OS_STS_FAIL;

    SortAndReportDuplicates(load.table, load.total);
    DeviceConfigSlot& slot = m_aslot[m_u32Loads];
    // Nothing can fail from here on. Each exchange leaves null behind, so the destructor of load
    // frees none of what the object now owns, and the old table goes only after its records were
    // copied.
    slot.pszText = std::exchange(load.text, nullptr);
    slot.pRange = std::exchange(load.ranges, nullptr);
    slot.pu64Enum = std::exchange(load.enums, nullptr);
    slot.sizetText = sizes.text;
    Release(m_pdata);
    m_pdata = std::exchange(load.table, nullptr);
    m_sizetData = load.total * sizeof(DeviceConfigData);
    return OS_STS_SUCCESS;
}

EOSSTS CDeviceConfigImpl::LoadResourceDocument(COsXml& xml, COsResource& resource, const char* name,
                                               const char* section, std::string& safeSection)
{
    // A resource load names its section; a model name with a blank is written with '_'.
    if (section == nullptr || name == nullptr) {
        OS_LOG_ERROR("Failed to load the specify section...%s", section != nullptr ? section : "(null)");
        return OS_STS_FAIL;
    }
    std::string buffer(std::strlen(section) + 10, '\0');
    if (COsFile::GetSafeFileName(buffer.data(), buffer.size(), section) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    safeSection = buffer.c_str();
    const EOSSTS opened = resource.Open(m_szFile, name);
    // DocumentLoad is given the length as int32_t, so a larger resource is refused before the
    // cast.
    if (opened != OS_STS_SUCCESS || resource.GetPointer() == nullptr || resource.GetSize() > INT32_MAX) {
        OS_LOG_ERROR("Failed to Open resource...%d", int(opened));
        return OS_STS_FAIL;
    }
    const EOSSTS loaded =
        xml.DocumentLoad(static_cast<const char*>(resource.GetPointer()), int32_t(resource.GetSize()));
    resource.Close();
    if (loaded != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Failed to DocumentLoad...%d", int(loaded));
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS CDeviceConfigImpl::Load(EDCLOADTYPE type, const char* nameOrText, const char* section)
{
    if (m_u32Loads >= DC_MAX_LOADS) {
        OS_LOG_ERROR("You have reached the maximum number of Load...%d", int(m_u32Loads));
        return OS_STS_FAIL;
    }
    if (type != DC_LOADTYPE_TEXT && type != DC_LOADTYPE_RESOURCE) {
        OS_LOG_ERROR("Unrecognized EDCLOADTYPE %d", int(type));
        return OS_STS_FAIL;
    }
    COsResource* resource = OS_NEW(COsResource);
    COsXml* xml = OS_NEW(COsXml);
    // Holds references to the two pointers and deletes both objects on every way out, early
    // returns included.
    struct Cleanup
    {
        COsResource*& resource;
        COsXml*& xml;
        ~Cleanup()
        {
            OS_DELETE(xml);
            OS_DELETE(resource);
        }
    } cleanup{resource, xml};
    if (resource == nullptr || xml == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    xml->SetAtomIncrement(kAtomIncrement);
    // The slot is claimed only when m_u32Loads grows, so a failed load leaves it for the next one.
    DeviceConfigSlot& slot = m_aslot[m_u32Loads];
    std::string safeSection;
    if (type == DC_LOADTYPE_TEXT) {
        const EOSSTS loaded = nameOrText != nullptr ? xml->DocumentLoad(nameOrText) : OS_STS_BADARG;
        if (loaded != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Failed to DocumentLoad...%d", int(loaded));
            return OS_STS_FAIL;
        }
        safeSection = section != nullptr ? section : "";
    } else if (LoadResourceDocument(*xml, *resource, nameOrText, section, safeSection) != OS_STS_SUCCESS) {
        return OS_STS_FAIL;
    }

    DeviceConfigSizes sizes;
    EOSSTS status = AllocateData(*xml, safeSection.c_str(), sizes);
    if (status == OS_STS_SUCCESS)
        status = SetData(*xml, safeSection.c_str(), sizes);
    if (status == OS_STS_SUCCESS) {
        if (type == DC_LOADTYPE_RESOURCE)
            (void)std::snprintf(slot.szResource, sizeof slot.szResource, "%s", nameOrText);
        (void)std::snprintf(slot.szSection, sizeof slot.szSection, "%s", safeSection.c_str());
        ++m_u32Loads;
        // The dump's status is not looked at: a load succeeds even when its dump cannot be
        // written.
        const COsLog* const log = g_poslog;
        if (log != nullptr && log->GetIsDump() != 0)
            LogDCData();
    }
    return status;
}

DeviceConfigData* CDeviceConfigImpl::GetDCData(const char* id)
{
    if (id == nullptr || m_pdata == nullptr)
        return nullptr;
    return static_cast<DeviceConfigData*>(std::bsearch(id, m_pdata, m_sizetData / sizeof(DeviceConfigData),
                                                       sizeof(DeviceConfigData), DeviceConfigBsearch));
}

// The text lives in m_szWork, which the next Compose, load or dump may overwrite, so it must be
// used at once.
const char* CDeviceConfigImpl::Compose(const char* name, const char* context)
{
    (void)std::snprintf(m_szWork, sizeof m_szWork, "%s_%s", name != nullptr ? name : "",
                        context != nullptr ? context : "");
    return m_szWork;
}

// Record and value pointers handed out earlier end here. The file path stays, so a new Load needs
// no new Init.
void CDeviceConfigImpl::Unload()
{
    for (uint32_t i = 0; i < m_u32Loads; ++i) {
        Release(m_aslot[i].pszText);
        Release(m_aslot[i].pRange);
        Release(m_aslot[i].pu64Enum);
        m_aslot[i] = {};
    }
    m_u32Loads = 0;
    Release(m_pdata);
    m_pdata = nullptr;
    m_sizetData = 0;
}
