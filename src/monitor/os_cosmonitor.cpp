// The presence monitor's construction by role, its destruction, and the helpers its files share.
#include "os_cosmonitor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "monitor/os_cosmonitor_impl.h"
#include "monitor/os_cosmonitorcache.h"
#include "monitor/os_cosusbmonitor.h"
#include "network/mdns/os_cosdnsmonitor.h"
#include "network/rest/os_coswebapi.h"
#include "network/service/os_qesservice.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdnsresolver.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_cosusbnewpnplist.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_object.h"

namespace {

std::atomic<EOSUSBMONITORMODE> s_eosusbmonitormode{OS_USBMONITORMODE_UNDEFINED};

void SetFolders(OsMonitorFilters& a_filters)
{
    COsCfg::GetPath(a_filters.szFiltersFolder, sizeof a_filters.szFiltersFolder,
                    OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    COsString::SStrCpy(a_filters.szLegacyFiltersFolder, sizeof a_filters.szLegacyFiltersFolder,
                       OsMonitorCfgText(OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY));
    if (a_filters.szLegacyFiltersFolder[0] == '\0')
        return;
    COsFile::PathAppend(a_filters.szLegacyFiltersFolder, sizeof a_filters.szLegacyFiltersFolder, "qescannerservice");
    COsFile::PathAppend(a_filters.szLegacyFiltersFolder, sizeof a_filters.szLegacyFiltersFolder, "filters");
}

template <class T> bool Create(T*& a_ptarget)
{
    a_ptarget = OS_NEW(T);
    if (a_ptarget == nullptr) {
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
        return false;
    }
    return true;
}

bool LoadDeviceConfig(OsMonitorLists& a_lists)
{
    if (!Create(a_lists.posdevicelistDeviceConfig))
        return false;
    if (a_lists.posdevicelistDeviceConfig->Load(true, nullptr) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        return false;
    }
    return true;
}

} // namespace

// --- shared helpers ---

int64_t OsMonitorCfgNumber(uint32_t a_u32Tag, int64_t a_i64Fallback)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const text = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, a_u32Tag) : nullptr;
    if (text == nullptr || text[0] == '\0')
        return a_i64Fallback;
    return std::strtoll(text, nullptr, 0);
}

const char* OsMonitorCfgText(uint32_t a_u32Tag)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const text = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, a_u32Tag) : nullptr;
    return text != nullptr ? text : "";
}

bool OsMonitorIsServiceProcess()
{
    char application[512];
    COsString::SStrCpy(application, sizeof application, OsMonitorCfgText(OS_CFG_TAG_APPLICATION));
    for (char* cursor = application; *cursor != '\0'; ++cursor)
        *cursor = char(std::tolower(static_cast<unsigned char>(*cursor)));
    return std::strstr(application, "qescannerservice") != nullptr || IsLexTstAsQeScannerService();
}

std::string OsMonitorPath(EOSPATH a_eospath, const char* a_szModel)
{
    char path[512] = {};
    const EOSSTS status = a_szModel != nullptr ? COsCfg::GetPath(path, sizeof path, a_eospath, "XMODELDIRX", a_szModel)
                                               : COsCfg::GetPath(path, sizeof path, a_eospath);
    return status == OS_STS_SUCCESS ? std::string(path) : std::string();
}

void OsMonitorDeleteListFiles(const char* const* a_apszNames, size_t a_sizetCount)
{
    for (size_t index = 0; index < a_sizetCount; ++index)
        COsDeviceList::UpdateFile(a_apszNames[index], nullptr, nullptr, nullptr, nullptr, false, false, __func__,
                                  __LINE__);
}

std::string OsMonitorCallbackText(const char* a_szHead, const char* a_szEntry)
{
    static constexpr size_t kLimit = 4096;
    const size_t head = std::strlen(a_szHead);
    const size_t entry = a_szEntry != nullptr ? std::strlen(a_szEntry) : 0;
    static constexpr char kTail[] = "\n</callback>";
    if (head + entry + sizeof kTail > kLimit) {
        OS_LOG_ALWAYS("overflow...");
        return std::string();
    }
    std::string text(a_szHead);
    text.append(a_szEntry != nullptr ? a_szEntry : "");
    text.append(kTail);
    return text;
}

// --- construction ---

COsMonitor::COsMonitor(EOSUSBMONITORMODE a_eosusbmonitormode, const char* a_szFilter, const char* a_szClientName,
                       OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg, bool a_blButtonProgram,
                       char* a_szReply, size_t a_sizetReply, bool a_blUseNewPnpList, bool a_blFilterLoad)
    : m_pstate(new (std::nothrow) OsMonitorState{})
{
    if (m_pstate == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    OsMonitorState& state = *m_pstate;
    EOSUSBMONITORMODE unset = OS_USBMONITORMODE_UNDEFINED;
    s_eosusbmonitormode.compare_exchange_strong(unset, a_eosusbmonitormode);
    state.client.blButtonProgram = a_blButtonProgram;
    state.eosusbmonitormode = a_eosusbmonitormode;
    if (a_eosusbmonitormode == OS_USBMONITORMODE_REGISTERCALLBACK) {
        COsString::SStrNcpy(state.client.szClientName, sizeof state.client.szClientName,
                            a_szClientName != nullptr ? a_szClientName : "", sizeof state.client.szClientName - 1);
        state.client.pfnCallback = a_pfnCallback;
        state.client.pvCallbackArg = a_pvCallbackArg;
    }
    state.client.blUseNewPnpList = a_blUseNewPnpList;
    COsString::SStrCpy(state.user.szLoggedIn, sizeof state.user.szLoggedIn, "false");
    // VTX_MONITORFOLDER names no folder of its own; with it set, the filter code still needs real folders and
    // must never fall back on the root of the file system.
    char ignored[512] = {};
    COsCfg::GetEnv("VTX_MONITORFOLDER", "", sizeof ignored, ignored, false);
    SetFolders(state.filters);

    if (!Create(state.lists.posdevicelistFilter) || !Create(state.lists.posdevicelistCache) ||
        !Create(state.posmonitorcachemgr) || !Create(state.lists.poswebapi))
        return;
    if (!ConstructRole(a_szFilter, a_szReply, a_sizetReply, a_blFilterLoad))
        return;
    state.posmonitoronline = OS_NEW(COsMonitorOnline, a_eosusbmonitormode);
    if (state.posmonitoronline == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

COsMonitor::~COsMonitor()
{
    if (m_pstate == nullptr)
        return;
    OsMonitorState& state = *m_pstate;
    state.client.blClosing.store(true);
    // A client callback that already holds its lock is given time to finish.
    if (state.client.spinCallback.load() != 0)
        COsTime::Sleep(1000);
    if (state.watchers.posusbmonitor != nullptr)
        state.watchers.posusbmonitor->MonitorStop();
    OS_DELETE(state.watchers.posusbmonitor);
    OS_DELETE(state.watchers.posthreadStaticip);
    if (state.watchers.posdnsmonitor != nullptr)
        state.watchers.posdnsmonitor->MonitorStop();
    OS_DELETE(state.watchers.posdnsmonitor);
    if (state.client.posfileEvents != nullptr)
        state.client.posfileEvents->MonitorStop();
    OS_DELETE(state.client.posfileEvents);
    std::free(state.filters.pszLastFilter);
    std::free(state.filters.pszFilterGet);
    OS_DELETE(state.posmonitoronline);
    OS_DELETE(state.client.posusbpnplist);
    OS_DELETE(state.client.posusbnewpnplist);
    OS_DELETE(state.lists.posdevicelistDeviceConfig);
    OS_DELETE(state.lists.posdnsresolver);
    OS_DELETE(state.lists.posdevicelistCache);
    OS_DELETE(state.lists.posdevicelistFilter);
    OS_DELETE(state.lists.poswebapi);
    // Ends the button monitoring of every scanner.
    OS_DELETE(state.posmonitorcachemgr);
    delete m_pstate;
    m_pstate = nullptr;
}

bool COsMonitor::ConstructRole(const char* a_szFilter, char* a_szReply, size_t a_sizetReply, bool a_blFilterLoad)
{
    OsMonitorState& state = *m_pstate;
    switch (state.eosusbmonitormode) {
    case OS_USBMONITORMODE_CONFIGURE:
        if (!LoadDeviceConfig(state.lists))
            return false;
        state.lists.posdevicelistFilter->LinkRemoveAll();
        if (a_szFilter == nullptr) {
            OS_LOG_ERROR("usbpnp>>> NULL filter, was this on purpose?");
            return false;
        }
        if (!FilterAdd(a_szFilter)) {
            OS_LOG_ERROR("usbpnp>>> FilterAdd failed...");
            return false;
        }
        if (const std::string net = OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_NET);
            !net.empty() && COsFile::Exists(net.c_str()))
            COsFile::Delete(net.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        return true;
    case OS_USBMONITORMODE_MONITOR:
        return ConstructService(a_szReply, a_sizetReply, a_blFilterLoad);
    case OS_USBMONITORMODE_REGISTERCALLBACK:
        if (state.lists.posdevicelistFilter->Load(true, nullptr) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usbpnp>>> Load failed...");
            return false;
        }
        return true;
    case OS_USBMONITORMODE_DRIVER:
        return true;
    default:
        OS_LOG_ERROR("usbpnp>>> Unrecognized mode...%d", int(state.eosusbmonitormode));
        return true;
    }
}

// --- state readers ---

EOSUSBMONITORMODE COsMonitor::GetMode() const
{
    return m_pstate != nullptr ? m_pstate->eosusbmonitormode : OS_USBMONITORMODE_UNDEFINED;
}

uint32_t COsMonitor::GetMonitorMask() const
{
    return m_pstate != nullptr ? m_pstate->watchers.u32Mask : 0;
}

COsDeviceList* COsMonitor::GetFilterList() const
{
    return m_pstate != nullptr ? m_pstate->lists.posdevicelistFilter : nullptr;
}

COsDeviceList* COsMonitor::GetCacheList() const
{
    return m_pstate != nullptr ? m_pstate->lists.posdevicelistCache : nullptr;
}

COsDeviceList* COsMonitor::GetDeviceConfigList() const
{
    return m_pstate != nullptr ? m_pstate->lists.posdevicelistDeviceConfig : nullptr;
}

COsMonitorOnline* COsMonitor::GetOnline() const
{
    return m_pstate != nullptr ? m_pstate->posmonitoronline : nullptr;
}

const char* COsMonitor::GetFiltersFolder() const
{
    return m_pstate != nullptr ? m_pstate->filters.szFiltersFolder : "";
}

const char* COsMonitor::GetLegacyFiltersFolder() const
{
    return m_pstate != nullptr ? m_pstate->filters.szLegacyFiltersFolder : "";
}

const char* COsMonitor::GetFamilyName(uint32_t a_u32Index) const
{
    if (m_pstate == nullptr || a_u32Index >= OS_MONITOR_FAMILY_COUNT ||
        m_pstate->filters.aszFamily[a_u32Index][0] == '\0')
        return nullptr;
    return m_pstate->filters.aszFamily[a_u32Index];
}

bool COsMonitor::IsClosing() const
{
    return m_pstate == nullptr || m_pstate->client.blClosing.load();
}

EOSUSBMONITORMODE COsMonitor::GetProcessMode()
{
    return s_eosusbmonitormode.load();
}
