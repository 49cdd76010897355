// The tables and iteration that every probe strategy keeps, and the common ending of a probe.
#include "discovery/os_cosusbprobe_strategy.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "discovery/os_cosusbpnplist_impl.h"
#include "os_cosstring.h"
#include "os_qesfile.h"
#include "runtime/os_cosmem_block.h"
#include "runtime/os_base_log.h"
#include "xml/os_cosxml_element.h"

namespace {
std::unique_ptr<OsUsbInfo[]> Table()
{
    std::unique_ptr<OsUsbInfo[]> table(new (std::nothrow) OsUsbInfo[COsUsbProbeStrategy::kEntries]());
    return table;
}

} // namespace

bool osprobe::IsGroup(const OsUsbFind& a_osusbfind, const char* a_szGroup)
{
    return std::strcmp(a_osusbfind.szGroup, a_szGroup) == 0;
}

void osprobe::ReplaceAll(std::string& a_text, const std::string& a_from, const std::string& a_to)
{
    for (size_t at = a_text.find(a_from); at != std::string::npos; at = a_text.find(a_from, at + a_to.size()))
        a_text.replace(at, a_from.size(), a_to);
}

std::string osprobe::ReadList(const char* a_szPath, int a_iTimeoutMs, EOSSTS* a_peosstsStatus)
{
    char* text = nullptr;
    const EOSSTS status = QesReadFile(a_szPath, &text, true, 0, nullptr, a_iTimeoutMs);
    if (a_peosstsStatus != nullptr)
        *a_peosstsStatus = status;
    std::string result = status == OS_STS_SUCCESS && text != nullptr ? std::string(text) : std::string();
    OS_MEM_FREE(text);
    return result;
}

std::string osprobe::PathOf(EOSPATH a_eospath, const char* a_szModelDir)
{
    char path[512] = {};
    if (a_szModelDir != nullptr)
        COsCfg::GetPath(path, sizeof path, a_eospath, "XMODELDIRX", a_szModelDir);
    else
        COsCfg::GetPath(path, sizeof path, a_eospath);
    return path;
}

COsUsbProbeStrategy::COsUsbProbeStrategy(COsUsb* a_posusb) : m_posusb(a_posusb)
{
    m_posusbinfoFilter = Table();
    m_posusbinfoOnline = Table();
    if (!HasTables())
        OS_LOG_ALWAYS("We're in our unhappy place...");
}

COsUsbProbeStrategy::~COsUsbProbeStrategy() = default;

OsUsbInfo* COsUsbProbeStrategy::GetFirst()
{
    m_u32NextCursor = UINT32_MAX;
    m_blFirst = true;
    return GetNext();
}

OsUsbInfo* COsUsbProbeStrategy::GetNext()
{
    ++m_u32NextCursor;
    if (!HasTables() || m_u32NextCursor >= kEntries || !osprobe::InUse(m_posusbinfoOnline[m_u32NextCursor]))
        return nullptr;
    OsUsbInfo& entry = m_posusbinfoOnline[m_u32NextCursor];
    // The connection keeps what it gets as its device record, so the selected device is always the one copy.
    if (m_blFirst && osprobe::IsGroup(entry.osusbfind, osprobe::kGroupModels)) {
        m_blFirst = false;
        return &m_osusbinfoSelected;
    }
    return &entry;
}

OsUsbInfo* COsUsbProbeStrategy::GetFirstOnline()
{
    m_u32OnlineCursor = UINT32_MAX;
    return GetNextOnline();
}

OsUsbInfo* COsUsbProbeStrategy::GetNextOnline()
{
    ++m_u32OnlineCursor;
    if (!HasTables() || m_u32OnlineCursor >= kEntries || !osprobe::InUse(m_posusbinfoOnline[m_u32OnlineCursor]))
        return nullptr;
    return &m_posusbinfoOnline[m_u32OnlineCursor];
}

OsUsbInfo* COsUsbProbeStrategy::GetFirstFilter()
{
    m_u32FilterCursor = UINT32_MAX;
    return GetNextFilter();
}

OsUsbInfo* COsUsbProbeStrategy::GetNextFilter()
{
    if (!HasTables())
        return nullptr;
    // Up to the count, past entries without a wire: one such entry must not hide the models after it.
    while (++m_u32FilterCursor < m_u32FilterCount) {
        if (osprobe::InUse(m_posusbinfoFilter[m_u32FilterCursor]))
            return &m_posusbinfoFilter[m_u32FilterCursor];
    }
    m_u32FilterCursor = m_u32FilterCount;
    return nullptr;
}

OsUsbInfo* COsUsbProbeStrategy::AppendOnline()
{
    if (!HasTables())
        return nullptr;
    if (m_u32OnlineCount >= kEntries) {
        OS_LOG_ERROR("usbpnp>>> online table is full, ignoring the entry...%u", m_u32OnlineCount);
        return nullptr;
    }
    return &m_posusbinfoOnline[m_u32OnlineCount++];
}

void COsUsbProbeStrategy::ReadSimulationArguments(const char* a_szArguments)
{
    m_szSimulationModel[0] = '\0';
    if (a_szArguments == nullptr || a_szArguments[0] == '\0')
        return;
    if (std::strstr(a_szArguments, "<simulation>true</simulation>") != nullptr) {
        const std::string model = OsXmlElement(a_szArguments, "mdl");
        COsString::SStrNcpy(m_szSimulationModel, sizeof m_szSimulationModel, model.c_str(),
                            std::min(model.size(), sizeof m_szSimulationModel - 1));
        m_blSimulation = true;
    } else if (std::strstr(a_szArguments, "<simulation>once</simulation>") != nullptr) {
        COsString::SStrCpy(m_szSimulationModel, sizeof m_szSimulationModel, "*");
        m_blSimulation = true;
    }
}

void COsUsbProbeStrategy::ClearFilter()
{
    if (HasTables())
        std::memset(static_cast<void*>(m_posusbinfoFilter.get()), 0, sizeof(OsUsbInfo) * kEntries);
    m_u32FilterCount = 0;
}

bool COsUsbProbeStrategy::AppendFilter(const OsUsbFind& a_osusbfind)
{
    if (!HasTables())
        return false;
    if (m_u32FilterCount >= kEntries) {
        OS_LOG_ERROR("usbpnp>>> filter table is full, ignoring <%s>...", a_osusbfind.szModelName);
        return false;
    }
    OsUsbInfo& entry = m_posusbinfoFilter[m_u32FilterCount++];
    entry.osusbfind = a_osusbfind;
    entry.u32ProbeState = OS_USBPROBESTATE_LISTED;
    entry.osusbfind.eosusbconnection = OS_USBCONNECTION_DISCONNECTED;
    return true;
}

void COsUsbProbeStrategy::FilterFromList(COsDeviceList& a_osdevicelist, const char* a_szCaller)
{
    osprobe::ForEach(a_osdevicelist, a_szCaller, [this](const OsUsbFind& record) { (void)AppendFilter(record); });
}

void COsUsbProbeStrategy::ClearOnline()
{
    if (HasTables())
        std::memset(static_cast<void*>(m_posusbinfoOnline.get()), 0, sizeof(OsUsbInfo) * kEntries);
    m_u32OnlineCount = 0;
}

void COsUsbProbeStrategy::ClearUnwrittenOnline()
{
    if (!HasTables() || m_u32OnlineCount >= kEntries)
        return;
    std::memset(static_cast<void*>(&m_posusbinfoOnline[m_u32OnlineCount]), 0,
                sizeof(OsUsbInfo) * (kEntries - m_u32OnlineCount));
}

void COsUsbProbeStrategy::OrderGroups()
{
    if (!HasTables() || m_u32OnlineCount <= 1)
        return;
    const uint32_t count = std::min(m_u32OnlineCount, kEntries);
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (uint32_t i = 0; i + 1 < count; ++i) {
            if (osprobe::IsGroup(m_posusbinfoOnline[i].osusbfind, osprobe::kGroupFlatbed) &&
                osprobe::IsGroup(m_posusbinfoOnline[i + 1].osusbfind, osprobe::kGroupModels)) {
                std::swap(m_posusbinfoOnline[i], m_posusbinfoOnline[i + 1]);
                swapped = true;
            }
        }
    }
}

EOSSTS COsUsbProbeStrategy::SelectModels()
{
    if (!HasTables())
        return OS_STS_ENDOFLIST;
    const uint32_t count = std::min(m_u32OnlineCount, kEntries);
    for (uint32_t i = 0; i < count; ++i) {
        if (osprobe::IsGroup(m_posusbinfoOnline[i].osusbfind, osprobe::kGroupModels)) {
            m_osusbinfoSelected = m_posusbinfoOnline[i];
            return OS_STS_SUCCESS;
        }
    }
    return OS_STS_ENDOFLIST;
}

EOSSTS COsUsbProbeStrategy::ProbeSimulation(bool a_blAnyWire)
{
    if (!HasTables() || m_u32FilterCount == 0)
        return OS_STS_ENDOFLIST;
    // Entries without a wire (network entries of the bus probe) cannot be handed out: the walks end at them.
    const OsUsbInfo* fallback = nullptr;
    for (uint32_t i = 0; i < m_u32FilterCount; ++i) {
        const OsUsbInfo& candidate = m_posusbinfoFilter[i];
        if (!osprobe::InUse(candidate))
            continue;
        if (fallback == nullptr)
            fallback = &candidate;
        if (candidate.osusbfind.bSimDefault) {
            fallback = &candidate;
            break;
        }
    }
    if (fallback == nullptr)
        return OS_STS_ENDOFLIST;
    OsUsbInfo& entry = m_posusbinfoOnline[0];
    if (std::strcmp(m_szSimulationModel, "*") == 0) {
        entry = *fallback;
        OS_LOG_DEBUG("usbpnp>>> probe: simulation is 'once': first model found is <%s>", entry.osusbfind.szModelName);
    } else if (m_szSimulationModel[0] != '\0') {
        const OsUsbInfo* named = nullptr;
        for (uint32_t i = 0; i < m_u32FilterCount && named == nullptr; ++i) {
            const OsUsbFind& candidate = m_posusbinfoFilter[i].osusbfind;
            if ((a_blAnyWire || candidate.eosusbwire == OS_USBWIRE_USB) &&
                std::strcmp(candidate.szModelName, m_szSimulationModel) == 0)
                named = &m_posusbinfoFilter[i];
        }
        if (named != nullptr) {
            entry = *named;
            OS_LOG_DEBUG("usbpnp>>> probe: simulation model requested and found is <%s>", entry.osusbfind.szModelName);
        } else {
            entry = *fallback;
            OS_LOG_DEBUG("usbpnp>>> probe: simulation model <%s> requested and NOT found; defaulting to model <%s>",
                         m_szSimulationModel, entry.osusbfind.szModelName);
        }
    }
    OsUsbFind& found = entry.osusbfind;
    found.szDeviceFileName[0] = '\0';
    COsString::SStrCpy(found.szSerialNumber, sizeof found.szSerialNumber, osprobe::kNoSerialNumber);
    found.lRev = 0;
    found.eosusbversion = OS_USBVERSION_20;
    entry.u32ProbeState = OS_USBPROBESTATE_ONLINE;
    found.eosusbconnection = OS_USBCONNECTION_CONNECTED;
    OS_LOG_DEBUG("usbpnp>>> probe: <%s> <%s> 0x%04x <%s> (simulation)", found.szModelName, found.szDeviceFileName,
                 static_cast<unsigned>(found.eosusbversion), found.szSerialNumber);
    m_osusbinfoSelected = entry;
    m_u32OnlineCount = 1;
    ClearUnwrittenOnline();
    return OS_STS_SUCCESS;
}
