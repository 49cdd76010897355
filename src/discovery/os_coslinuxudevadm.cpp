// The udev monitor: its face, start and stop, and the report of the scanners attached at start.
#include "os_coslinuxudevadm.h"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "discovery/os_coslinuxudevadm_impl.h"
#include "os_cosdevicelist.h"
#include "os_costhread.h"
#include "os_cosusbenum.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
constexpr size_t kAttachedMost = 128;
constexpr int32_t kStopMs = 100;
// Walks of the tree at start while udev keeps reporting removals; the last one is listed as it stands.
constexpr int kRescans = 3;

struct Attached
{
    int32_t lVid;
    int32_t lPid;
    // In full, as udev reports it, so that a unit both report is one unit.
    char szSerialNumber[256];
};

} // namespace

COsLinuxUdevadm::COsLinuxUdevadm(COsDeviceList* a_posdevicelistDeviceConfig)
    : m_poslinuxudevadmimpl(OS_NEW(COsLinuxUdevadmImpl, a_posdevicelistDeviceConfig))
{
}

COsLinuxUdevadm::~COsLinuxUdevadm()
{
    MonitorStop();
    OS_DELETE(m_poslinuxudevadmimpl);
}

bool COsLinuxUdevadm::MonitorStart(EOSUSBWIRE a_eosusbwire, COsDeviceList* a_posdevicelistFound,
                                   OsLinuxUdevadmCallback a_pfnCallback, void* a_pvArg)
{
    OS_REQUIRE_IMPL(m_poslinuxudevadmimpl, false);
    return m_poslinuxudevadmimpl->MonitorStart(this, a_eosusbwire, a_posdevicelistFound, a_pfnCallback, a_pvArg);
}

void COsLinuxUdevadm::MonitorStop()
{
    OS_REQUIRE_IMPL(m_poslinuxudevadmimpl);
    m_poslinuxudevadmimpl->MonitorStop();
}

bool COsLinuxUdevadm::ParseLineUsb(OsUsbFind* a_posusbfind, const char* a_szLine)
{
    OS_REQUIRE_IMPL(m_poslinuxudevadmimpl, false);
    return m_poslinuxudevadmimpl->ParseLineUsb(a_posusbfind, a_szLine);
}

bool COsLinuxUdevadm::ParseLineNic(OsUsbFind* a_posusbfind, const char* a_szLine)
{
    OS_REQUIRE_IMPL(m_poslinuxudevadmimpl, false);
    return m_poslinuxudevadmimpl->ParseLineNic(a_posusbfind, a_szLine);
}

void* COsLinuxUdevadm::MonitorUdevadmUsbLaunchpad(void* a_pvThread)
{
    return OsThreadLaunchpadRun(a_pvThread, [](COsThread& thread) {
        auto* const monitor = static_cast<COsLinuxUdevadm*>(thread.GetArg());
        if (monitor != nullptr)
            monitor->MonitorUdevadmUsb(&thread);
    });
}

void COsLinuxUdevadm::MonitorUdevadmUsb(COsThread* a_posthread)
{
    OS_REQUIRE_IMPL(m_poslinuxudevadmimpl);
    m_poslinuxudevadmimpl->MonitorUdevadmUsb(a_posthread);
}

bool COsLinuxUdevadmImpl::MonitorStart(COsLinuxUdevadm* a_pface, EOSUSBWIRE a_eosusbwire,
                                       COsDeviceList* a_posdevicelistFound, OsLinuxUdevadmCallback a_pfnCallback,
                                       void* a_pvArg)
{
    OS_LOG_DEBUG("MonitorStart: %d %p %p %p", int(a_eosusbwire), static_cast<void*>(a_posdevicelistFound),
                 reinterpret_cast<void*>(a_pfnCallback), a_pvArg);
    // A monitor that already runs is ended first: one thread and one child at a time.
    if (m_posthreadMonitor != nullptr)
        MonitorStop();
    m_eosusbwire = a_eosusbwire;
    m_posdevicelistFound = a_posdevicelistFound;
    m_pfnCallback = a_pfnCallback;
    m_pvArg = a_pvArg;
    {
        const std::lock_guard<std::mutex> guard(m_mutexChild);
        m_blStopping = false;
    }
    m_blStarted = false;
    m_posthreadMonitor = OS_NEW(COsThread);
    if (m_posthreadMonitor == nullptr) {
        OS_LOG_ALWAYS("OsMemNew failed...");
        return false;
    }
    if (m_posthreadMonitor->Start("MonitorUdevadmUsb", COsLinuxUdevadm::MonitorUdevadmUsbLaunchpad, a_pface) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("Start failed...");
        OS_DELETE(m_posthreadMonitor);
        return false;
    }
    while (!m_blStarted.load())
        sched_yield();
    if (a_eosusbwire != OS_USBWIRE_USB) {
        OS_LOG_DEBUG("MonitorStart: exit");
        return true;
    }
    if (m_posdevicelistDeviceConfig == nullptr) {
        OS_LOG_ERROR("m_posdevicelistDeviceConfig not initialized...");
        return false;
    }
    return ReportAttached();
}

namespace {
// The units attached now, as the kernel's device tree shows them.
std::vector<Attached> ScanAttached()
{
    std::vector<Attached> attached;
    {
        COsUsbEnum enumerator;
        enumerator.UpdateList();
        for (OsUsbFind* device = enumerator.GetFirst("COsLinuxUdevadm::MonitorStart", __FILE__, __LINE__);
             device != nullptr && attached.size() < kAttachedMost; device = enumerator.GetNext()) {
            Attached taken{int32_t(device->lVid & 0xffff), int32_t(device->lPid & 0xffff), {}};
            (void)std::snprintf(taken.szSerialNumber, sizeof taken.szSerialNumber, "%.*s",
                                int(sizeof taken.szSerialNumber - 1), device->szSerialNumber);
            attached.push_back(taken);
        }
    }
    return attached;
}

// The device configuration's USB entries of the attached units, one copy a unit, also added to listed.
std::vector<OsUsbFind> MatchAttached(COsDeviceList& config, const std::vector<Attached>& attached,
                                     COsDeviceList* listed)
{
    // Copies only: the shared entry keeps no serial number, so that every unit of the model still matches it. The
    // callback runs after the unlock, as the service's callback looks into this list itself.
    std::vector<OsUsbFind> found;
    for (OsUsbFind* entry = config.LinkGetFirstAndLock("COsLinuxUdevadm::MonitorStart", __FILE__, __LINE__, true);
         entry != nullptr; entry = config.LinkGetNext(entry)) {
        if (entry->eosusbwire != OS_USBWIRE_USB)
            continue;
        for (const Attached& device : attached) {
            if (device.lVid == 0)
                break;
            if (device.lVid != entry->lVid || device.lPid != entry->lPid)
                continue;
            try {
                found.push_back(*entry);
            }
            OS_CATCH_ALL
            {
                OS_LOG_ERROR("OsMemAlloc failed...");
                break;
            }
            OsUsbFind& copy = found.back();
            copy.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
            std::strncpy(copy.szSerialNumber, device.szSerialNumber, sizeof copy.szSerialNumber - 1);
            if (listed != nullptr)
                listed->LinkCreate(&copy);
        }
    }
    config.LinkUnlock();
    return found;
}
} // namespace

bool COsLinuxUdevadmImpl::ReportAttached()
{
    std::vector<OsUsbFind> found;
    OsUnique<COsDeviceList> listed;
    for (int scan = 0;; ++scan) {
        const uint64_t removals = m_u64Removals.load();
        listed = OS_MAKE(COsDeviceList);
        found = MatchAttached(*m_posdevicelistDeviceConfig, ScanAttached(), listed.get());
        const std::lock_guard<std::mutex> guard(m_mutexFound);
        // The monitor thread runs already: a removal it reported since the scan began may be of a unit the scan
        // still saw, which is gone now. The tree is walked again rather than a gone unit listed.
        if (m_u64Removals.load() != removals && scan < kRescans)
            continue;
        // A scanner that it reported during the scan is listed once.
        for (OsUsbFind& copy : found) {
            if (m_posdevicelistFound == nullptr)
                break;
            const OsUsbFind* const known = m_posdevicelistFound->FindAndLock("COsLinuxUdevadm::MonitorStart", __FILE__,
                                                                             __LINE__, &copy, false, false);
            m_posdevicelistFound->LinkUnlock();
            if (known == nullptr)
                m_posdevicelistFound->LinkCreate(&copy);
        }
        break;
    }
    for (OsUsbFind& copy : found)
        Call(copy);
    // The found list holds what udev reported meanwhile as well; the scan's own list serves only without one.
    COsDeviceList* const list = m_posdevicelistFound != nullptr ? m_posdevicelistFound : listed.get();
    // Without the list the file is left alone: an absent list would delete it.
    if (list == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return true;
    }
    OS_LOG_DEBUG("usbpnp>>> COsLinuxUdevadm::MonitorStart: updating usb.list...");
    COsDeviceList::UpdateFile("usb.list", list, nullptr, nullptr, nullptr, false, false,
                              "COsLinuxUdevadm::MonitorStart", __LINE__);
    return true;
}

void COsLinuxUdevadmImpl::Call(OsUsbFind& a_osusbfind)
{
    if (m_pfnCallback == nullptr)
        return;
    OsSpinGuard guard(m_wordCallback);
    m_pfnCallback(&a_osusbfind, m_pvArg);
}

void COsLinuxUdevadmImpl::MonitorStop()
{
    {
        const std::lock_guard<std::mutex> guard(m_mutexChild);
        m_blStopping = true;
        if (m_posthreadChild != nullptr) {
            m_posthreadChild->SpawnReadCancel();
            m_posthreadChild->SpawnStop(kStopMs);
        }
    }
    // The thread reads through the child object, so it ends before the child goes.
    if (m_posthreadMonitor != nullptr) {
        m_posthreadMonitor->Stop(false, kStopMs);
        OS_DELETE(m_posthreadMonitor);
    }
    const std::lock_guard<std::mutex> guard(m_mutexChild);
    OS_DELETE(m_posthreadChild);
}
