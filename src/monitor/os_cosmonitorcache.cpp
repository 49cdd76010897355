// The monitor cache of one scanner: construction from its plug-and-play entry, its identity, and the small
// functions that the cache's files share.
#include <cstdlib>
#include <cstring>
#include <new>

#include "monitor/os_cosmonitorcache_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cosusbpnplist.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kIdText = 16;

void CopyCut(char* target, size_t size, const char* source)
{
    COsString::SStrNcpy(target, size, source != nullptr ? source : "", size - 1);
}

} // namespace

EOSUSBWIRE OsMonitorCacheWireOf(std::string_view a_svEntry)
{
    if (a_svEntry.find("<usb>") != std::string_view::npos)
        return OS_USBWIRE_USB;
    if (a_svEntry.find("<ether>") != std::string_view::npos)
        return OS_USBWIRE_ETHER;
    if (a_svEntry.find("<wifi>") != std::string_view::npos)
        return OS_USBWIRE_WIFI;
    if (a_svEntry.find("<staticip>") != std::string_view::npos)
        return OS_USBWIRE_STATICIP;
    return OS_USBWIRE_UNDEFINED;
}

std::string OsMonitorCachePath(EOSPATH a_eospath, const std::string& a_strFolder)
{
    char path[OS_MONITORCACHE_LIBRARY_SIZE] = {};
    if (COsCfg::GetPath(path, sizeof path, a_eospath, "XMODELDIRX", a_strFolder.c_str()) != OS_STS_SUCCESS)
        return {};
    return path;
}

long OsMonitorCacheSetting(uint32_t a_u32Tag, long a_lFallback)
{
    const char* const value = g_poscfg != nullptr ? g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, a_u32Tag) : nullptr;
    if (value == nullptr || value[0] == '\0')
        return a_lFallback;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 0);
    return end != value ? number : a_lFallback;
}

std::string OsMonitorCacheElement(std::string_view a_svText, std::string_view a_svTag, size_t a_sizetSize)
{
    std::string value = OsXmlElement(a_svText, a_svTag);
    if (a_sizetSize > 0 && value.size() >= a_sizetSize)
        value.resize(a_sizetSize - 1);
    return value;
}

bool OsMonitorCacheReplyIs(const char* a_szReply, const char* a_szStatus)
{
    if (a_szReply == nullptr)
        return false;
    const std::string needle = std::string("<status>") + a_szStatus + "</status>";
    return std::strstr(a_szReply, needle.c_str()) != nullptr;
}

std::string OsMonitorCacheTask(std::string_view a_svBody)
{
    std::string task = "<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n";
    task += a_svBody;
    task += "\n</task>";
    return task;
}

COsMonitorCache::COsMonitorCache(bool a_blSpawn, const char* a_szEntry, const char* a_szLoggedIn,
                                 const char* a_szSessionId, const char* a_szUserName,
                                 OsMonitorCacheCallback a_pfnCallback, void* a_pvArgument)
    : m_pblock(nullptr)
{
    try {
        m_pblock = new OsMonitorCacheBlock{};
    }
    OS_CATCH_ALL
    {
        m_pblock = nullptr;
    }
    if (m_pblock == nullptr) {
        OS_LOG_ALWAYS("Nope nope nope...");
        return;
    }
    OsMonitorCacheBlock& block = *m_pblock;
    block.blSpawn = a_blSpawn;
    const std::string_view entry = a_szEntry != nullptr ? std::string_view(a_szEntry) : std::string_view{};
    block.strEntry = entry.substr(0, OS_MONITORCACHE_ENTRY_SIZE - 1);
    CopyCut(block.szLoggedIn, sizeof block.szLoggedIn, a_szLoggedIn);
    CopyCut(block.szSessionId, sizeof block.szSessionId, a_szSessionId);
    CopyCut(block.szUserName, sizeof block.szUserName, a_szUserName);
    block.pfnCallback = a_pfnCallback;
    block.pvCallbackArgument = a_pvArgument;

    block.eosusbwire = OsMonitorCacheWireOf(block.strEntry);
    if (block.eosusbwire == OS_USBWIRE_UNDEFINED)
        OS_LOG_ERROR("unrecognized wire...<%s>", COsString::StrRedactFilterFile(block.strEntry.c_str()));
    const std::string vid = OsMonitorCacheElement(block.strEntry, "vid", kIdText);
    const std::string pid = OsMonitorCacheElement(block.strEntry, "pid", kIdText);
    block.u32Vid = COsString::StrToFastHex(vid.c_str());
    block.u32Pid = COsString::StrToFastHex(pid.c_str());
    CopyCut(block.szSerialNumber, sizeof block.szSerialNumber,
            OsMonitorCacheElement(block.strEntry, "serialnumber", sizeof block.szSerialNumber).c_str());

    block.posusbpnplist = OS_NEW(COsUsbPnpList, nullptr, nullptr);
    if (block.posusbpnplist == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

COsMonitorCache::~COsMonitorCache()
{
    if (m_pblock == nullptr)
        return;
    ReconnectionStop();
    CleanupButtonMonitoring(nullptr);
    // A watch started without a library (UpdateOcp called on its own) must not outlive the cache either.
    if (COsFile* watcher = m_pblock->posfileButtons.exchange(nullptr)) {
        watcher->MonitorStop();
        OS_DELETE(watcher);
    }
    UnloadLibrary();
    OS_DELETE(m_pblock->posusbpnplist);
    delete m_pblock;
    m_pblock = nullptr;
}

EOSUSBWIRE COsMonitorCache::GetWire() const
{
    return m_pblock != nullptr ? m_pblock->eosusbwire : OS_USBWIRE_UNDEFINED;
}

uint32_t COsMonitorCache::GetVid() const
{
    return m_pblock != nullptr ? m_pblock->u32Vid : 0;
}

uint32_t COsMonitorCache::GetPid() const
{
    return m_pblock != nullptr ? m_pblock->u32Pid : 0;
}

const char* COsMonitorCache::GetSerialnumber() const
{
    return m_pblock != nullptr ? m_pblock->szSerialNumber : "";
}
