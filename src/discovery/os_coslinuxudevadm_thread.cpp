// The monitor thread: udevadm in monitor mode as a child, its lines through the parser, each completed scanner
// block into the found list, "usb.list" and the callback.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "discovery/os_coslinuxudevadm_impl.h"
#include "os_cosdevicelist.h"
#include "os_costhread.h"
#include "os_cosusbenum.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {
// As large as the child's line buffer, so that no line can stop the reading; longer lines than the parser takes
// are skipped.
constexpr size_t kLineBuffer = 65536 + 1;
constexpr size_t kLineMost = 1023;
constexpr int32_t kSpawnStdio = 0x601;

const char* UdevadmPath()
{
    for (const char* path : {"/usr/bin/udevadm", "/sbin/udevadm"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return nullptr;
}

} // namespace

COsThread* COsLinuxUdevadmImpl::SpawnUdevadm()
{
    const std::lock_guard<std::mutex> guard(m_mutexChild);
    if (m_blStopping)
        return nullptr;
    m_posthreadChild = OS_NEW(COsThread);
    if (m_posthreadChild == nullptr) {
        OS_LOG_ERROR("MonitorUdevadmUsb: OsMemNew failed...");
        return nullptr;
    }
    const char* const udevadm = UdevadmPath();
    if (udevadm == nullptr) {
        OS_LOG_ERROR("MonitorUdevadmUsb: udevadm not found...");
        return nullptr;
    }
    OS_LOG_DEBUG("MonitorUdevadmUsb: using <%s>", udevadm);
    if (m_posthreadChild->Spawn(kSpawnStdio, "/usr/bin/stdbuf", "/usr/bin/stdbuf", "-oL", "-eL", udevadm, "monitor",
                                "--udev", "--property", static_cast<const char*>(nullptr)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("MonitorUdevadmUsb: Spawn failed...");
        return nullptr;
    }
    return m_posthreadChild;
}

void COsLinuxUdevadmImpl::MonitorUdevadmUsb(COsThread*)
{
    OS_LOG_DEBUG("MonitorUdevadmUsb: enter");
    m_blStarted = true;
    COsThread* const child = SpawnUdevadm();
    const std::unique_ptr<char[]> line(child != nullptr ? new (std::nothrow) char[kLineBuffer] : nullptr);
    OsUsbFind record{};
    while (line != nullptr) {
        size_t length = 0;
        if (child->SpawnReadLine(line.get(), kLineBuffer, &length, OS_WAIT_FOREVER) != OS_STS_SUCCESS)
            break;
        if (std::strlen(line.get()) > kLineMost) {
            OS_LOG_DEBUG("MonitorUdevadmUsb: skipping a line of %u characters", unsigned(std::strlen(line.get())));
            continue;
        }
        const bool completed = ParseLineUsb(&record, line.get());
        OS_LOG_DEBUG("MonitorUdevadmUsb: %d <%s>", int(completed), line.get());
        if (!completed)
            continue;
        Publish(record);
        std::memset(static_cast<void*>(&record), 0, sizeof record);
    }
    OS_LOG_DEBUG("MonitorUdevadmUsb: exit");
}

void COsLinuxUdevadmImpl::NameRemovedUnit(OsUsbFind& a_osusbfind)
{
    std::vector<std::string> attached;
    {
        COsUsbEnum enumerator;
        enumerator.UpdateList();
        for (OsUsbFind* device = enumerator.GetFirst("COsLinuxUdevadm::MonitorUdevadm", __FILE__, __LINE__);
             device != nullptr; device = enumerator.GetNext()) {
            if (device->lVid == a_osusbfind.lVid && device->lPid == a_osusbfind.lPid)
                attached.emplace_back(device->szSerialNumber);
        }
    }
    for (OsUsbFind* listed =
             m_posdevicelistFound->LinkGetFirstAndLock("COsLinuxUdevadm::MonitorUdevadm", __FILE__, __LINE__, true);
         listed != nullptr; listed = m_posdevicelistFound->LinkGetNext(listed)) {
        if (listed->eosusbwire != OS_USBWIRE_USB || listed->lVid != a_osusbfind.lVid ||
            listed->lPid != a_osusbfind.lPid || listed->szSerialNumber[0] == '\0' ||
            std::find(attached.begin(), attached.end(), listed->szSerialNumber) != attached.end())
            continue;
        std::memcpy(a_osusbfind.szSerialNumber, listed->szSerialNumber, sizeof a_osusbfind.szSerialNumber);
        std::memcpy(a_osusbfind.szUsbSerialNumber, listed->szSerialNumber, sizeof a_osusbfind.szUsbSerialNumber);
        break;
    }
    m_posdevicelistFound->LinkUnlock();
}

void COsLinuxUdevadmImpl::Publish(OsUsbFind& a_osusbfind)
{
    // Counted before the look-up: a start that scanned before this removal sees it and walks the tree again.
    if (a_osusbfind.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED)
        m_u64Removals.fetch_add(1);
    if (m_posdevicelistFound != nullptr) {
        // udev gives a removal no serial number: the unit that went is the listed one no longer attached, so that
        // with two units of a model the other one stays listed.
        if (a_osusbfind.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED && a_osusbfind.szSerialNumber[0] == '\0')
            NameRemovedUnit(a_osusbfind);
        // An arrival already listed (reported at start as well) replaces its entry rather than doubling it.
        bool listed = false;
        {
            const std::lock_guard<std::mutex> guard(m_mutexFound);
            listed = m_posdevicelistFound->FindAndLock("COsLinuxUdevadm::MonitorUdevadm", __FILE__, __LINE__,
                                                       &a_osusbfind, false, false) != nullptr;
            if (listed)
                m_posdevicelistFound->LinkRemove(&a_osusbfind, false);
            m_posdevicelistFound->LinkUnlock();
            if (a_osusbfind.eosusbmonitoraction == OS_USBMONITORACTION_ADDED)
                m_posdevicelistFound->LinkCreate(&a_osusbfind);
        }
        if (listed || a_osusbfind.eosusbmonitoraction == OS_USBMONITORACTION_ADDED) {
            OS_LOG_DEBUG("usbpnp>>> COsLinuxUdevadm::MonitorUdevadm: updating usb.list...");
            COsDeviceList::UpdateFile("usb.list", m_posdevicelistFound, nullptr, nullptr, nullptr, false, false,
                                      "COsLinuxUdevadm::MonitorUdevadm", __LINE__);
        }
    }
    Call(a_osusbfind);
}
