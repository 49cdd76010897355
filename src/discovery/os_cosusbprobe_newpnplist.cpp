// The service-list probe: its model kind, registration, the reading and binding of the model's list, the
// selection by kind and the simulated scanner.
#include "discovery/os_cosusbprobe_newpnplist.h"

#include <cstring>
#include <new>
#include <string>

#include "config/os_coscfg_number.h"
#include "discovery/os_cosdevicelist_impl.h"
#include "discovery/os_cosusbpnplist_impl.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"
#include "xml/os_cosxml_element.h"

// Model folders whose simulated scanner keeps the serial number of the bus probe, comma separated.

namespace {
// Finds the driver's scanner in a list file kept for its model. The constructor takes the model
// folder from the list path and the kind, ADF or flatbed, from the model's device configuration.
// RegisterDevicesForProbe has to fill the registered list before Probe, because Bind accepts only
// records that match a registered one. Probe repeats Attempt until an entry is bound, selects by
// kind and, unless the kind is flatbed, goes on to the accessory flatbed and the bus. The online
// table and the selected copy, both reached through the base class, carry the result from step to
// step.
constexpr int kListTimeoutMs = 10000;
constexpr int kPairTimeoutMs = 1000;
constexpr size_t kFolderSize = 33;
constexpr const char* kListSuffix = ".pnp.list";

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Compares whole list items, not substrings: with "ab,abc" the folder "abc" fails against the
// first item and matches the second. An empty folder matches nothing, even if the list holds an
// empty item.
bool IsOlderModel(const char* folder)
{
    const std::string list = OS_BUILD_OLDER_MODEL_FOLDERS;
    for (size_t at = 0; at < list.size();) {
        // The last item has no comma after it: min turns npos into the end of the list, and the
        // next start, one past that end, stops the loop.
        const size_t comma = std::min(list.find(',', at), list.size());
        if (folder[0] != '\0' && list.compare(at, comma - at, folder) == 0)
            return true;
        at = comma + 1;
    }
    return false;
}

// The program name of the legacy driver's host process.
std::string LegacyHostName()
{
    const std::string path = osprobe::PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DUZERIZAROZE, "");
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives an empty string when there is no configuration object or no value, so the result can go
// straight into a string search.
const char* Value(uint32_t tag)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const value = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, tag) : nullptr;
    return value != nullptr ? value : "";
}
} // namespace

// Failures here are logged, not returned, as a constructor has no status: a missing list object
// shows later as OS_STS_FAIL from RegisterDevicesForProbe or Probe, and an empty device
// configuration leaves the kind undetermined.
COsUsbProbeNewPnpList::COsUsbProbeNewPnpList(const char* a_szListPath, COsUsb* a_posusb) : COsUsbProbeStrategy(a_posusb)
{
    m_posusbinfoPrevious.reset(new (std::nothrow) OsUsbInfo[kEntries]());
    if (m_posusbinfoPrevious == nullptr)
        OS_LOG_ALWAYS("We're in our unhappy place...");
    COsString::SStrCpy(m_szListPath, sizeof m_szListPath, a_szListPath != nullptr ? a_szListPath : "");

    // A path ending in "/abc.pnp.list" becomes "abc.pnp.list" once the directories are cut and
    // "abc" once the suffix is cut. That folder name locates the device library whose
    // configuration tells the kind.
    std::string folder = m_szListPath;
    if (const size_t slash = folder.rfind('/'); slash != std::string::npos)
        folder.erase(0, slash + 1);
    if (const size_t suffix = folder.rfind(kListSuffix); suffix != std::string::npos)
        folder.erase(suffix);
    char model[kFolderSize] = {};
    COsString::SStrCpy(model, sizeof model, folder.c_str());
    const std::string library = osprobe::PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, model);
    char* const config = COsUsb::DeviceConfig(library.c_str(), false);
    if (config == nullptr || config[0] == '\0')
        OS_LOG_ERROR("failed to figure out if the deevice is an adf or a flatbed...<%s>", m_szListPath);
    else
        m_eKind = std::strstr(config, "<devicetype>adf</devicetype>") != nullptr ? kKindAdf : kKindFlatbed;
    OS_MEM_FREE(config);

    m_posdevicelistRegistered = OS_NEW(COsDeviceList);
    m_posdevicelistService = OS_NEW(COsDeviceList);
    m_posdevicelistFlatbed = OS_NEW(COsDeviceList);
    if (m_posdevicelistRegistered == nullptr || m_posdevicelistService == nullptr || m_posdevicelistFlatbed == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

// The three lists are raw pointers owned by this object, so they are released here; the array of
// previous entries frees itself.
COsUsbProbeNewPnpList::~COsUsbProbeNewPnpList()
{
    OS_DELETE(m_posdevicelistRegistered);
    OS_DELETE(m_posdevicelistService);
    OS_DELETE(m_posdevicelistFlatbed);
}

// Replaces what an earlier call registered. The simulation arguments are taken and the filter is
// cleared before the list is loaded, so after a failed load the new arguments hold while the old
// filter and records are gone.
EOSSTS COsUsbProbeNewPnpList::RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments)
{
    ReadSimulationArguments(a_szArguments);
    ClearFilter();
    if (m_posdevicelistRegistered == nullptr) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        return OS_STS_FAIL;
    }
    m_posdevicelistRegistered->LinkRemoveAll();
    if (m_posdevicelistRegistered->Load(true, a_szDeviceList) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        return OS_STS_FAIL;
    }
    FilterFromList(*m_posdevicelistRegistered, "COsUsbProbeNewPnpList::RegisterDevicesForProbe");
    return OS_STS_SUCCESS;
}

// Extends the text only after every check has passed; each return of false leaves it untouched.
// The way to the second list is: first folder in the text, pairing file of that folder, modeldir
// named in it, list of that model.
bool COsUsbProbeNewPnpList::PairFlatbedModel(std::string& a_text)
{
    if (COsString::StrIstr(Value(OS_CFG_TAG_APPLICATION), "qescannerservice") == nullptr)
        return false;
    const std::string host = LegacyHostName();
    if (!host.empty() && COsString::StrIstr(Value(OS_CFG_TAG_MAINPROGRAM), host.c_str()) != nullptr)
        return false;
    const std::string folder = OsXmlElement(a_text, "folder");
    const std::string pairing = osprobe::ReadList(
        osprobe::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST_FLATBED, folder.c_str()).c_str(),
        kPairTimeoutMs);
    const std::string modeldir = OsXmlElement(pairing, "modeldir");
    if (pairing.empty() || modeldir.empty())
        return false;
    std::string paired = osprobe::ReadList(
        osprobe::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, modeldir.c_str()).c_str(),
        kPairTimeoutMs);
    // The other model's list counts only if it names a folder and contains "lld-button"; otherwise
    // this list is used alone.
    if (paired.empty() || paired.find("<folder>") == std::string::npos ||
        paired.find("lld-button") == std::string::npos)
        return false;
    // Dropping the closing tag here and the opening tag of the other list makes the joined text
    // one devicelist element. The forms with a line end come first: removing the bare tag first
    // would leave stray line ends that the longer forms could no longer match.
    for (const char* close : {"</devicelist>\r\n", "</devicelist>\n", "</devicelist>"})
        osprobe::ReplaceAll(a_text, close, "");
    for (const char* open : {"<devicelist>\r\n", "<devicelist>\n", "<devicelist>"})
        osprobe::ReplaceAll(paired, open, "");
    // The appended scanners change group so that KindIndex, which looks at "models" entries,
    // cannot choose one of them as the driver's own scanner.
    osprobe::ReplaceAll(paired, "<group>models</group>", "<group>flatbed</group>");
    a_text += paired;
    return true;
}

// Fills the online table with the service records that also have a registered match. Without a
// paired list only "models" records are considered; with one, the appended "flatbed" records must
// pass too. The table is cleared first, so a repeated attempt does not add the same scanners
// twice.
void COsUsbProbeNewPnpList::Bind(bool a_blPaired)
{
    ClearOnline();
    bool first = true;
    osprobe::ForEach(*m_posdevicelistService, "COsUsbProbeNewPnpList::Probe", [&](const OsUsbFind& record) {
        if (!a_blPaired && !osprobe::IsGroup(record, osprobe::kGroupModels))
            return;
        // The match is copied while the list is locked, and the unlock follows whether or not one
        // was found. After it the pointer is only compared with null; the values needed come from
        // the copy.
        OsUsbFind* const registered = m_posdevicelistRegistered->FindAndLock("COsUsbProbeNewPnpList::Probe-adf",
                                                                             __FILE__, __LINE__, &record, false, false);
        OsUsbFind found{};
        if (registered != nullptr)
            found = *registered;
        m_posdevicelistRegistered->LinkUnlock();
        if (registered == nullptr)
            return;
        OsUsbInfo* const entry = AppendOnline();
        if (entry == nullptr)
            return;
        entry->osusbfind = record;
        entry->u32ProbeState = OS_USBPROBESTATE_ONLINE;
        // The service record wins; the registered one only fills this field where the service left
        // it empty.
        if (record.szFlatbedIntegrated[0] == '\0' && found.szFlatbedIntegrated[0] != '\0')
            COsString::SStrCpy(entry->osusbfind.szFlatbedIntegrated, sizeof entry->osusbfind.szFlatbedIntegrated,
                               found.szFlatbedIntegrated);
        if (first) {
            // The registered range guides the later look-ups when the list gives none.
            const OsUsbFind& bound = entry->osusbfind;
            COsString::SStrCpy(m_szSerialNumber, sizeof m_szSerialNumber, bound.szSerialNumber);
            // Minimum and maximum fall back separately: if the service record has no minimum but a
            // maximum of "2000", and the registered record has "1000" and "1500", the range kept
            // is "1000" to "2000".
            COsString::SStrCpy(m_szMinimumSerialNumber, sizeof m_szMinimumSerialNumber,
                               bound.szMinimumSerialNumber[0] != '\0' ? bound.szMinimumSerialNumber
                                                                      : found.szMinimumSerialNumber);
            COsString::SStrCpy(m_szMaximumSerialNumber, sizeof m_szMaximumSerialNumber,
                               bound.szMaximumSerialNumber[0] != '\0' ? bound.szMaximumSerialNumber
                                                                      : found.szMaximumSerialNumber);
            first = false;
        }
    });
}

// A file that cannot be read, a text that does not load, an empty list and a list without a
// registered match all give false, which Probe answers with another attempt.
bool COsUsbProbeNewPnpList::Attempt()
{
    EOSSTS status = OS_STS_FAIL;
    std::string text = osprobe::ReadList(m_szListPath, kListTimeoutMs, &status);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> OsFileReadFile failed...%d", int(status));
        return false;
    }
    // A flatbed accessory model's own list is read as its scanners.
    osprobe::ReplaceAll(text, "<group>flatbed</group>", "<group>models</group>");
    // Pairing comes after the group replacement above. In the other order, the "flatbed" mark that
    // PairFlatbedModel puts on the appended entries would be turned back into "models".
    const bool paired = PairFlatbedModel(text);
    if (m_posdevicelistService->Load(true, text.c_str()) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        return false;
    }
    if (m_posdevicelistService->LinkIsEmpty()) {
        OS_LOG_DEBUG("usbpnp>>> LinkIsEmpty is true...");
        return false;
    }
    Bind(paired);
    return OnlineCount() > 0;
}

// Compares the start of the device type, so a type that continues after "adf" still counts. With
// several matches the order of the table decides.
uint32_t COsUsbProbeNewPnpList::KindIndex()
{
    const char* const type = m_eKind == kKindAdf ? "adf" : "flatbed";
    for (uint32_t i = 0; i < OnlineCount(); ++i) {
        const OsUsbFind& entry = OnlineEntry(i).osusbfind;
        if (osprobe::IsGroup(entry, osprobe::kGroupModels) && StartsWith(entry.szDeviceType, type))
            return i;
    }
    return kEntries;
}

// Selected holds a copy of the entry, so later changes to the online entry do not reach it;
// BindBus therefore copies again once the bus handles are known.
EOSSTS COsUsbProbeNewPnpList::SelectByKind()
{
    if (const uint32_t i = KindIndex(); i != kEntries) {
        const OsUsbFind& entry = OnlineEntry(i).osusbfind;
        Selected() = OnlineEntry(i);
        OS_LOG_DEBUG("usbpnp>>> probe: <%d:%x> <%s> <%04x:%04x> <%s> <%s> <%s> <%s>", int(entry.eosusbwire),
                     unsigned(entry.eosusbversion), entry.szModelName, unsigned(entry.lVid), unsigned(entry.lPid),
                     entry.szDeviceFileName, entry.szSerialNumber, entry.szLockPortIn, entry.szLockPortOut);
        return OS_STS_SUCCESS;
    }
    OS_LOG_DEBUG("usbpnp>>> probe exit (end of list)...");
    return OS_STS_ENDOFLIST;
}

// Runs from the list file to the selected scanner. A simulated probe branches off before the file
// or the bus is touched, but after the check of the tables and lists.
EOSSTS COsUsbProbeNewPnpList::Probe()
{
    if (!HasTables() || m_posdevicelistService == nullptr || m_posdevicelistRegistered == nullptr ||
        m_posdevicelistFlatbed == nullptr)
        return OS_STS_FAIL;
    if (IsSimulation())
        return ProbeSimulation();
    m_posdevicelistService->LinkRemoveAll();
    m_posdevicelistFlatbed->LinkRemoveAll();
    const long attempts = OsCfgNumber(OS_CFG_TAG_FORCEPROBERETRIES, 10);
    const long sleepMs = OsCfgNumber(OS_CFG_TAG_FORCEPROBESLEEP, 500);
    bool bound = false;
    // The pause comes before each attempt except the first: with the defaults of 10 and 500, ten
    // failures include nine pauses, 4500 ms, besides the time spent reading. A configured count of
    // zero or less reads nothing and ends as not found.
    for (long attempt = 0; attempt < attempts && !bound; ++attempt) {
        if (attempt > 0)
            COsTime::Sleep(static_cast<int>(sleepMs), __FILE__, __LINE__);
        bound = Attempt();
    }
    if (!bound) {
        // An attempt that fails before Bind has not cleared the table, so entries of an earlier
        // probe could still be in it.
        ClearOnline();
        OS_LOG_ERROR("usbpnp>>> failed to find a device in the 'models' group...");
        return OS_STS_ENDOFLIST;
    }
    ClearUnwrittenOnline();
    if (const EOSSTS status = SelectByKind(); status != OS_STS_SUCCESS)
        return status;
    // A flatbed model is done once selected: the accessory search and the bus binding below are
    // for the other kinds.
    if (m_eKind == kKindFlatbed) {
        OS_LOG_DEBUG("usbpnp>>> probe exit flatbed (success)...");
        return OS_STS_SUCCESS;
    }
    // Outside the scanner service a flatbed paired by a running process is added first. If the
    // first online entry is not on a USB wire, the probe then ends, with no bus device to bind.
    if (!COsCfg::IsQescannerservice()) {
        FlatbedOfRunningProcess();
        OS_LOG_DEBUG("usbpnp>>> probe exit (success)...");
        if (OnlineEntry(0).osusbfind.eosusbwire != OS_USBWIRE_USB)
            return OS_STS_SUCCESS;
    }
    // The accessory flatbed has to be placed before BindBus, which treats whatever is appended
    // after its start as found on the bus.
    AccessoryFlatbed();
    return BindBus();
}

// Builds a single online entry from the registered records instead of the list file. With no
// simulation model or no registered record, the entry gets just the preset USB version, the
// connected state and a serial number.
EOSSTS COsUsbProbeNewPnpList::ProbeSimulation()
{
    OS_LOG_DEBUG("usbpnp>>> probe simulating...");
    OsUsbFind scratch{};
    scratch.eosusbversion = OS_USBVERSION_20;
    scratch.eosusbconnection = OS_USBCONNECTION_CONNECTED;
    ClearOnline();
    OsUsbInfo& entry = OnlineEntry(0);
    COsString::SStrCpy(entry.osusbfind.szSerialNumber, sizeof entry.osusbfind.szSerialNumber, osprobe::kNoSerialNumber);
    if (m_szSimulationModel[0] != '\0') {
        const bool once = std::strcmp(m_szSimulationModel, "*") == 0;
        OsUsbFind fallback{};
        OsUsbFind named{};
        bool haveFallback = false;
        bool haveNamed = false;
        osprobe::ForEach(*m_posdevicelistRegistered, "COsUsbProbeNewPnpList::Probe", [&](const OsUsbFind& record) {
            // The first record is the fallback until one marked as simulation default replaces it;
            // later defaults do not. For A unmarked, B and C marked, the fallback is B. It is used
            // for "*" and for a requested model that is not registered.
            if (!haveFallback || (record.bSimDefault && !fallback.bSimDefault)) {
                fallback = record;
                haveFallback = true;
            }
            if (!once && !haveNamed && std::strcmp(record.szModelName, m_szSimulationModel) == 0) {
                named = record;
                haveNamed = true;
            }
        });
        if (haveFallback) {
            const OsUsbFind& chosen = haveNamed ? named : fallback;
            if (once)
                OS_LOG_DEBUG("usbpnp>>> probe: simulation is 'once': first model found is <%s>", chosen.szModelName);
            else if (haveNamed)
                OS_LOG_DEBUG("usbpnp>>> probe: simulation model requested and found is <%s>", chosen.szModelName);
            else
                OS_LOG_DEBUG("usbpnp>>> probe: simulation model <%s> requested and NOT found; defaulting to model <%s>",
                             m_szSimulationModel, chosen.szModelName);
            (void)COsDeviceList::Update(&scratch, &chosen);
            (void)m_posdevicelistService->LinkCreate(&scratch);
        }
    }
    (void)COsDeviceList::Update(&entry.osusbfind, &scratch);
    OsUsbFind& found = entry.osusbfind;
    // The serial number already in the entry stays for the listed older folders, and also when
    // SimulateSerialNumber gives null.
    if (!IsOlderModel(found.szFolder)) {
        const char* const serial = COsUsb::SimulateSerialNumber(true, false);
        if (serial != nullptr)
            COsString::SStrCpy(found.szSerialNumber, sizeof found.szSerialNumber, serial);
    }
    OS_LOG_DEBUG("usbpnp>>> probe: <%s> <%s> 0x%04x <%s> (simulation)", found.szModelName, found.szDeviceFileName,
                 unsigned(found.eosusbversion), found.szSerialNumber);
    entry.u32ProbeState = OS_USBPROBESTATE_ONLINE;
    // Copied last, so that the selected scanner carries the final serial number and the online
    // state. The entry was written in place rather than appended, hence the explicit count of one.
    Selected() = entry;
    SetOnlineCount(1);
    return OS_STS_SUCCESS;
}
