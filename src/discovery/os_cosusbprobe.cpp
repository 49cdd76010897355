// The probe's face: the choice of its strategy, the forwarding to it and the optional watch of the list files.
#include "os_cosusbprobe.h"

#include <cstring>
#include <string>

#include "discovery/os_cosusbprobe_bus.h"
#include "discovery/os_cosusbprobe_newpnplist.h"
#include "discovery/os_cosusbprobe_pnplist.h"
#include "discovery/os_cosusbprobe_static.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {
constexpr size_t kPathSize = 512;
constexpr uint32_t kWrittenAndClosed = 9;
constexpr const char* kWatchName = "COsUsbProbe::MonitorStart:pnp.list";

enum EServiceAnswer : int32_t
{
    kServiceNone = 0,
};

} // namespace

#define OS_PROBE_REQUIRE(strategy, ...)                                                                                \
    do {                                                                                                               \
        if ((strategy) == nullptr) [[unlikely]] {                                                                      \
            OS_LOG_ERROR("usbpnp>>> Not initialized...");                                                              \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

COsUsbProbe::COsUsbProbe(COsUsb* a_posusb, COsUsbPnpList* a_posusbpnplist, bool a_blUseNewPnpList)
    : m_posusbprobelegacy(nullptr), m_posusbprobepnplist(nullptr), m_posusbprobenewpnplist(nullptr),
      m_posfileMonitor(nullptr)
{
    const int32_t answer = COsUsb::IsQeScannerServiceAvailable(false, nullptr);
    OS_LOG_DEBUG("usbpnp>>> COsUsbProbe(%p,%p,%d) %d", static_cast<void*>(a_posusb),
                 static_cast<void*>(a_posusbpnplist), int(a_blUseNewPnpList), int(answer));
    if (answer == kServiceNone) {
        m_posusbprobelegacy = OsUsbProbeLegacyCreate(a_posusb, a_posusbpnplist);
    } else if (a_blUseNewPnpList) {
        const std::string path = osprobe::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        m_posusbprobenewpnplist = OS_NEW(COsUsbProbeNewPnpList, path.c_str(), a_posusb);
    } else {
        m_posusbprobepnplist = OS_NEW(COsUsbProbePnpList, a_posusb, a_posusbpnplist);
    }
    if (Strategy() == nullptr)
        OS_LOG_ERROR("usbpnp>>> OsMemNew failed...");
}

COsUsbProbe::~COsUsbProbe()
{
    if (m_posfileMonitor != nullptr)
        m_posfileMonitor->MonitorStop();
    OS_DELETE(m_posfileMonitor);
    OS_DELETE(m_posusbprobelegacy);
    OS_DELETE(m_posusbprobepnplist);
    OS_DELETE(m_posusbprobenewpnplist);
}

COsUsbProbeStrategy* COsUsbProbe::Strategy() const
{
    if (m_posusbprobelegacy != nullptr)
        return m_posusbprobelegacy;
    if (m_posusbprobepnplist != nullptr)
        return m_posusbprobepnplist;
    return m_posusbprobenewpnplist;
}

EOSSTS COsUsbProbe::RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments)
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, OS_STS_FAIL);
    return strategy->RegisterDevicesForProbe(a_szDeviceList, a_szArguments);
}

EOSSTS COsUsbProbe::Probe()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, OS_STS_FAIL);
    return strategy->Probe();
}

OsUsbInfo* COsUsbProbe::GetFirst()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, nullptr);
    return strategy->GetFirst();
}

OsUsbInfo* COsUsbProbe::GetNext()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, nullptr);
    return strategy->GetNext();
}

OsUsbInfo* COsUsbProbe::GetFirstOnline()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, nullptr);
    return strategy->GetFirstOnline();
}

OsUsbInfo* COsUsbProbe::GetNextOnline()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, nullptr);
    return strategy->GetNextOnline();
}

OsUsbInfo* COsUsbProbe::GetFirstFilter()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, nullptr);
    return strategy->GetFirstFilter();
}

OsUsbInfo* COsUsbProbe::GetNextFilter()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, nullptr);
    return strategy->GetNextFilter();
}

bool COsUsbProbe::IsSimulation()
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, false);
    return strategy->IsSimulation();
}

void COsUsbProbe::SetLibusb(CLibusb* a_plibusb)
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy);
    strategy->SetLibusb(a_plibusb);
}

void COsUsbProbe::SetOpenUsb(COpenUsb* a_popenusb)
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy);
    strategy->SetOpenUsb(a_popenusb);
}

bool COsUsbProbe::Online(OsUsbFind* a_posusbfind, COsFile* a_posfile)
{
    COsUsbProbeStrategy* const strategy = Strategy();
    OS_PROBE_REQUIRE(strategy, false);
    return strategy->Online(a_posusbfind, a_posfile);
}

bool COsUsbProbe::MonitorStart()
{
    if ((m_posusbprobepnplist == nullptr && m_posusbprobenewpnplist == nullptr) || m_posfileMonitor != nullptr)
        return true;
    m_posfileMonitor = OS_NEW(COsFile);
    if (m_posfileMonitor == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return false;
    }
    char* const config = COsUsb::DeviceConfig(nullptr, false);
    const bool serviceList = UseNewPnpList(config);
    OS_MEM_FREE(config);
    char path[kPathSize] = {};
    EOSSTS status = OS_STS_FAIL;
    if (serviceList) {
        COsString::SStrCpy(path, sizeof path,
                           osprobe::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST).c_str());
        size_t offset = 0;
        char* name = nullptr;
        COsFile::PathSplit(path, &offset, &name);
        char folder[kPathSize] = {};
        COsString::SStrNcpy(folder, sizeof folder, path, offset);
        status = m_posfileMonitor->MonitorStart(kWatchName, folder, name, COsUsbProbeMonitorStartCallbackLaunchpad,
                                                this, kWrittenAndClosed);
    } else {
        status = m_posfileMonitor->MonitorStart(kWatchName, osprobe::PathOf(OS_PATH_WRITEABLE_FILE_PNPLIST).c_str(),
                                                COsUsbProbeMonitorStartCallbackLaunchpad, this, kWrittenAndClosed);
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("MonitorStart failed...");
        // Without a watch a later call must be able to try again.
        OS_DELETE(m_posfileMonitor);
        return false;
    }
    return true;
}

EOSSTS COsUsbProbe::MonitorStartCallback(void* /*a_pvArg*/)
{
    if (m_posusbprobepnplist != nullptr)
        (void)m_posusbprobepnplist->Probe();
    return OS_STS_SUCCESS;
}

EOSSTS COsUsbProbeMonitorStartCallbackLaunchpad(void* a_pvFileMonitor)
{
    auto* const monitor = static_cast<COsFile*>(a_pvFileMonitor);
    if (monitor == nullptr)
        return OS_STS_SUCCESS;
    bool initial = false;
    void* arg = nullptr;
    monitor->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, &arg, nullptr);
    if (!initial && arg != nullptr)
        (void)static_cast<COsUsbProbe*>(arg)->MonitorStartCallback(arg);
    return OS_STS_SUCCESS;
}
