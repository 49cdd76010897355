// The store: entries by section and tag id, the names that reach them, the caller's table and the object's life.
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_internal.h"
#include "config/os_coscfg_text.h"
#include "os_coscfg.h"
#include "os_cossync.h"
#include "runtime/os_base_object.h"

namespace {

const OsCfgLookup s_oscfgsectionlookup[] = {
    {"dsIdentity", OS_CFG_SECTION_DSIDENTITY},
    {"Brand", OS_CFG_SECTION_BRAND},
    {"SupportedSizes", OS_CFG_SECTION_SUPPORTEDSIZES},
    {"VTX_ALL.DS", OS_CFG_SECTION_VTXALLDS},
    {nullptr, 0},
};

const OsCfgLookup s_oscfgtaglookup[] = {
#define OS_CFG_TAG_LOOKUP_ROW(id, ident, name, section, value) {name, id},
    OS_CFG_TAG_TABLE(OS_CFG_TAG_LOOKUP_ROW)
#undef OS_CFG_TAG_LOOKUP_ROW
        {nullptr, 0},
};
static_assert(sizeof(s_oscfgtaglookup) / sizeof(s_oscfgtaglookup[0]) == 347, "346 named tags and the end row");

// Names compare case-blind; the built-in ones are found through a hash of their lower-case form.
const std::unordered_map<std::string, uint32_t>& BuiltinTagIndex()
{
    static const std::unordered_map<std::string, uint32_t> index = [] {
        std::unordered_map<std::string, uint32_t> map;
        for (const OsCfgLookup* row = s_oscfgtaglookup; row->szName != nullptr; ++row)
            map.emplace(oscfgtext::LowerCopy(row->szName), row->uId);
        return map;
    }();
    return index;
}

uint32_t FindBuiltinSection(std::string_view name)
{
    for (const OsCfgLookup* row = s_oscfgsectionlookup; row->szName != nullptr; ++row) {
        if (oscfgtext::EqualNoCase(row->szName, name))
            return row->uId;
    }
    return 0;
}

uint32_t FindCallerId(const OsCfgLookup* table, std::string_view name)
{
    if (table == nullptr)
        return 0;
    for (const OsCfgLookup* row = table; row->szName != nullptr && row->uId != OS_CFG_CALLER_FIRST; ++row) {
        if (oscfgtext::EqualNoCase(row->szName, name))
            return row->uId;
    }
    return 0;
}

// Readers take no lock: a value is swapped whole, so a reader on another thread sees the old pointer or the new
// one, and the text behind the new one.
std::atomic_ref<char*> Value(const OsCfgEntry& entry)
{
    return std::atomic_ref<char*>(const_cast<OsCfgEntry&>(entry).szValue);
}

// Writers of one entry in turn: each releases only the value it replaced.
OsSpinWord s_vpvStoreWriteLock{0};

char* s_pszThrowAway = nullptr;
// Per thread: a dump on one thread must not make another thread's folder creation a silent no-op.
thread_local bool s_blDisableCreateDirectory = false;
constexpr char kEmpty[] = "";

} // namespace

uint32_t OsCfgBuiltinSectionId(std::string_view name)
{
    return FindBuiltinSection(name);
}

uint32_t OsCfgBuiltinTagId(std::string_view name)
{
    const auto& index = BuiltinTagIndex();
    const auto found = index.find(oscfgtext::LowerCopy(name));
    return found != index.end() ? found->second : 0;
}

uint32_t OsCfgCallerSectionId(const COsCfgImpl& impl, std::string_view name)
{
    return FindCallerId(impl.m_poscfgcallersection, name);
}

uint32_t OsCfgCallerTagId(const COsCfgImpl& impl, std::string_view name)
{
    return FindCallerId(impl.m_poscfgcallertag, name);
}

// --- COsCfgImpl ---------------------------------------------------------------------------------------------------

COsCfgImpl::COsCfgImpl(const char* uniqueName, EOSCFGENTITY entity) : m_eoscfgentity(entity)
{
    oscfgtext::CopyCut(m_szFudge, oscfgtext::View(uniqueName));
}

COsCfgImpl::~COsCfgImpl()
{
    OsNoCancelScope noCancel;
    // The manager thread and the plug-in read the store, and the lock files' folders are named in it: all go
    // before the values do.
    StopManageLogDirectories(false);
    OsjitRelease();
    CloseLogLocks();
    ReleaseCallerEntries();
    for (auto& section : m_aoscfgentry) {
        for (OsCfgEntry& entry : section) {
            if (entry.u8Owned != 0 && entry.szValue != nullptr)
                std::free(entry.szValue);
            entry = {};
        }
    }
}

void COsCfgImpl::ReleaseCallerEntries()
{
    if (m_poscfgcallerdata == nullptr)
        return;
    // The caller's table outlives this object: no entry may keep a value we free or a pointer into our buffers.
    const auto* begin = reinterpret_cast<const char*>(this);
    const auto* end = begin + sizeof(*this);
    const size_t count = static_cast<size_t>(m_u32CallerRows) * m_u32CallerColumns;
    for (size_t i = 0; i < count; ++i) {
        OsCfgEntry& entry = m_poscfgcallerdata[i];
        const auto* value = reinterpret_cast<const char*>(entry.szValue);
        const bool inside = value != nullptr && value >= begin && value < end;
        if (entry.u8Owned != 0 && entry.szValue != nullptr) {
            std::free(entry.szValue);
            entry = {};
        } else if (inside) {
            entry = {};
        }
    }
}

void COsCfgImpl::TakeCallerTable(const char* argumentsXml)
{
    m_u32CallerRows = m_u32CallerColumns = 0;
    m_poscfgcallersection = m_poscfgcallertag = nullptr;
    m_poscfgcallerdata = nullptr;
    const std::string_view text = oscfgtext::View(argumentsXml);
    const auto address = [&](std::string_view open) -> uintptr_t {
        const size_t at = text.find(open);
        if (at == std::string_view::npos)
            return 0;
        std::string digits(text.substr(at + open.size(), 2 * sizeof(uintptr_t) + 2));
        return static_cast<uintptr_t>(std::strtoull(digits.c_str(), nullptr, 16));
    };
    const uintptr_t sections = address("<cfgsectionptr>");
    const uintptr_t tags = address("<cfgtagptr>");
    const uintptr_t data = address("<cfgdataptr>");
    if (sections == 0 || tags == 0 || data == 0)
        return;
    const auto* sectionTable = reinterpret_cast<const OsCfgLookup*>(sections);
    const auto* tagTable = reinterpret_cast<const OsCfgLookup*>(tags);
    uint32_t rows = 0;
    while (sectionTable[rows].szName != nullptr)
        ++rows;
    uint32_t columns = 0;
    while (tagTable[columns].szName != nullptr)
        ++columns;
    if (rows == 0 || columns == 0)
        return;
    m_u32CallerRows = rows + 1;
    m_u32CallerColumns = columns + 1;
    m_poscfgcallersection = sectionTable;
    m_poscfgcallertag = tagTable;
    m_poscfgcallerdata = reinterpret_cast<OsCfgEntry*>(data);
}

bool OsCfgCallerTableIs(const void* data)
{
    const COsCfgImpl* const impl = COsCfg::StoreImpl();
    return impl != nullptr && data != nullptr && impl->m_poscfgcallerdata == data;
}

OsCfgEntry* COsCfgImpl::Entry(uint32_t section, uint32_t tag)
{
    if (section >= OS_CFG_CALLER_FIRST && tag >= OS_CFG_CALLER_FIRST) {
        if (m_poscfgcallerdata == nullptr || section >= m_u32CallerRows + OS_CFG_CALLER_FIRST ||
            tag >= m_u32CallerColumns + OS_CFG_CALLER_FIRST)
            return nullptr;
        return &m_poscfgcallerdata[static_cast<size_t>(section - OS_CFG_CALLER_FIRST) * m_u32CallerColumns +
                                   (tag - OS_CFG_CALLER_FIRST)];
    }
    if (section < 1 || section >= OS_CFG_SECTION_COUNT || tag < 1 || tag >= OS_CFG_TAG_COUNT)
        return nullptr;
    return &m_aoscfgentry[section][tag];
}

const char* COsCfgImpl::Get(uint32_t section, uint32_t tag) const
{
    const OsCfgEntry* entry = const_cast<COsCfgImpl*>(this)->Entry(section, tag);
    const char* const value = entry != nullptr ? Value(*entry).load(std::memory_order_acquire) : nullptr;
    return value != nullptr ? value : kEmpty;
}

EOSSTS COsCfgImpl::Set(uint32_t section, uint32_t tag, const char* value, bool owned)
{
    OsCfgEntry* entry = Entry(section, tag);
    if (entry == nullptr)
        return OS_STS_BADARG;
    OsSpinGuard guard(s_vpvStoreWriteLock);
    const bool wasOwned = entry->u8Owned != 0;
    entry->u8Owned = owned ? 1 : 0;
    // The new value is in place before the old one goes, so no fresh read finds a released text.
    char* const old = Value(*entry).exchange(const_cast<char*>(value), std::memory_order_acq_rel);
    if (wasOwned && old != nullptr)
        std::free(old);
    return OS_STS_SUCCESS;
}

bool COsCfgImpl::ResolveNames(const char* section, const char* tag, uint32_t& sectionId, uint32_t& tagId) const
{
    const std::string_view sectionName = oscfgtext::View(section);
    const std::string_view tagName = oscfgtext::View(tag);
    if (m_poscfgcallerdata != nullptr) {
        sectionId = OsCfgCallerSectionId(*this, sectionName);
        tagId = OsCfgCallerTagId(*this, tagName);
        if (sectionId != 0 && tagId != 0)
            return true;
    }
    sectionId = OsCfgBuiltinSectionId(sectionName);
    tagId = OsCfgBuiltinTagId(tagName);
    return sectionId != 0 && tagId != 0;
}

const char* COsCfgImpl::Get(const char* section, const char* tag) const
{
    uint32_t sectionId = 0;
    uint32_t tagId = 0;
    return ResolveNames(section, tag, sectionId, tagId) ? Get(sectionId, tagId) : kEmpty;
}

EOSSTS COsCfgImpl::Set(const char* section, const char* tag, const char* value, bool owned)
{
    uint32_t sectionId = 0;
    uint32_t tagId = 0;
    return ResolveNames(section, tag, sectionId, tagId) ? Set(sectionId, tagId, value, owned) : OS_STS_FILE_NOTFOUND;
}

EOSSTS COsCfgImpl::SetFolders(bool /*on*/)
{
    OS_LOG_ALWAYS("Not supported");
    return OS_STS_FAIL;
}

// --- COsCfg --------------------------------------------------------------------------------------------------------

COsCfg::COsCfg(const char* uniqueName, EOSCFGENTITY entity, const char* argumentsXml, const OsCfgVersion* version,
               bool forceSetAccess, const char* programPath)
    : m_poscfgimpl(nullptr)
{
    // Code that runs during loading finds the configuration through the global.
    g_poscfg = this;
    m_poscfgimpl = OS_NEW(COsCfgImpl, uniqueName, entity);
    if (m_poscfgimpl == nullptr) {
        OS_LOG_ERROR("allocation failed...");
        return;
    }
    COsCfgImpl& impl = *m_poscfgimpl;
    impl.m_u8ForceSetAccess = forceSetAccess ? 1 : 0;
    oscfgtext::CopyCut(impl.m_szApplication, oscfgtext::View(programPath));
    if (version != nullptr)
        impl.m_oscfgversion = *version;
    if (argumentsXml != nullptr && argumentsXml[0] != '\0')
        impl.TakeCallerTable(argumentsXml);
    impl.WriteDefaultTexts();
    impl.Load();
    errno = 0;
}

COsCfg::~COsCfg()
{
    // An object deleted by its owner rather than by the services stop must not stay reachable.
    if (g_poscfg == this)
        g_poscfg = nullptr;
    OS_DELETE(m_poscfgimpl);
    // The temporary objects of start-up are bare implementations, so only the real store releases these.
    OsCfgEnvSnapshotRelease();
    COsCfgImpl::s_szInterfaceOpenUsername[0] = '\0';
}

const char* COsCfg::Get(uint32_t section, uint32_t tag) const
{
    OS_CFG_REQUIRE_IMPL(nullptr);
    return m_poscfgimpl->Get(section, tag);
}

EOSSTS COsCfg::Set(uint32_t section, uint32_t tag, const char* value, bool owned)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    return m_poscfgimpl->Set(section, tag, value, owned);
}

const char* COsCfg::Get(const char* section, const char* tag) const
{
    OS_CFG_REQUIRE_IMPL(nullptr);
    return m_poscfgimpl->Get(section, tag);
}

EOSSTS COsCfg::Set(const char* section, const char* tag, const char* value, bool owned)
{
    OS_CFG_REQUIRE_IMPL(OS_STS_FAIL);
    return m_poscfgimpl->Set(section, tag, value, owned);
}

void COsCfg::Load()
{
    OS_CFG_REQUIRE_IMPL();
    m_poscfgimpl->Load();
}

void COsCfg::SetModelName(const char* name)
{
    OS_CFG_REQUIRE_IMPL();
    oscfgtext::CopyCut(m_poscfgimpl->m_oscfgfolders.m_szModelDirectory, oscfgtext::View(name));
}

char** COsCfg::GetThrowAwayPointer()
{
    return &s_pszThrowAway;
}

bool COsCfg::DisableCreateDirectory()
{
    return s_blDisableCreateDirectory;
}

void COsCfg::DisableCreateDirectory(bool raise)
{
    s_blDisableCreateDirectory = raise;
}

EOSSTS COsCfg::WriteRegistry(EOSCFGREGISTRY /*kind*/, const char* /*key*/, const char* /*value*/)
{
    return OS_STS_SUCCESS;
}

void COsCfg::CreateSecurityAttributes(const char* /*name*/) {}
void COsCfg::DestroySecurityAttributes() {}
void* COsCfg::GetSecurityAttributesFile()
{
    return nullptr;
}
void* COsCfg::GetSecurityAttributesEvent()
{
    return nullptr;
}
void* COsCfg::GetSecurityAttributesMutex()
{
    return nullptr;
}
bool COsCfg::IsDebugging()
{
    return false;
}
bool COsCfg::IsDebuggingLive()
{
    return false;
}
int COsCfg::IsWia()
{
    static const int wia = 0;
    return wia;
}
bool COsCfg::IsWiaDisabled()
{
    return true;
}
