// The service-list probe's answer to a changed list: is the probed scanner still listed.
#include <cstring>
#include <string>

#include "config/os_coscfg_number.h"
#include "discovery/os_cosdevicelist_impl.h"
#include "discovery/os_cosusbprobe_newpnplist.h"
#include "os_cosdevicelist.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"

namespace {
constexpr int kReads = 3;
constexpr int kReadTimeoutMs = 1000;
constexpr int kRetryMs = 500;
} // namespace

bool COsUsbProbeNewPnpList::Online(OsUsbFind* a_posusbfind, COsFile* /*a_posfile*/)
{
    if (IsSimulation())
        return true;
    if (m_posdevicelistService == nullptr || !HasTables() || m_posusbinfoPrevious == nullptr)
        return false;
    std::string text;
    for (int read = 0; read < kReads; ++read) {
        EOSSTS status = OS_STS_FAIL;
        text = osprobe::ReadList(m_szListPath, kReadTimeoutMs, &status);
        if (status == OS_STS_SUCCESS)
            break;
        if (status != OS_STS_FAIL || read + 1 == kReads)
            return false;
        COsTime::Sleep(kRetryMs, __FILE__, __LINE__);
    }
    if (m_posdevicelistService->Load(true, text.c_str()) != OS_STS_SUCCESS || m_posdevicelistService->LinkIsEmpty())
        return false;

    // The previous table keeps each wire's transport part (its sockets) for the entry that takes its place.
    std::memcpy(static_cast<void*>(m_posusbinfoPrevious.get()), &OnlineEntry(0), sizeof(OsUsbInfo) * kEntries);
    std::memset(static_cast<void*>(&OnlineEntry(0)), 0, sizeof(OsUsbInfo) * kEntries);
    const bool anySerial = OsCfgNumber(OS_CFG_TAG_FORCEUSBSKIPSERIALNUMBERLOCK, 0) != 0;
    const uint64_t minimum = COsDeviceList::SerialNumberToNumber(m_szMinimumSerialNumber);
    const uint64_t maximum = COsDeviceList::SerialNumberToNumber(m_szMaximumSerialNumber);
    uint32_t kept = 0;
    osprobe::ForEach(*m_posdevicelistService, "COsUsbProbeNewPnpList::Online", [&](const OsUsbFind& record) {
        if (!anySerial && m_szSerialNumber[0] != '\0' && record.szSerialNumber[0] != '\0' &&
            std::strcmp(m_szSerialNumber, record.szSerialNumber) != 0)
            return;
        const uint64_t serial = COsDeviceList::SerialNumberToNumber(record.szSerialNumber);
        if ((m_szMinimumSerialNumber[0] != '\0' && serial < minimum) ||
            (m_szMaximumSerialNumber[0] != '\0' && serial > maximum))
            return;
        if (kept == kEntries) {
            OS_LOG_ERROR("usbpnp>>> online table is full, ignoring the entry...%u", kept);
            return;
        }
        if (kept == 0 && a_posusbfind != nullptr)
            *a_posusbfind = record;
        OsUsbInfo& entry = OnlineEntry(kept++);
        for (uint32_t i = 0; i < kEntries && osprobe::InUse(m_posusbinfoPrevious[i]); ++i) {
            if (m_posusbinfoPrevious[i].osusbfind.eosusbwire == record.eosusbwire) {
                entry = m_posusbinfoPrevious[i];
                break;
            }
        }
        entry.osusbfind = record;
    });
    if (kept > 0)
        return true;
    m_posdevicelistService->LinkRemoveAll();
    if (m_posdevicelistFlatbed != nullptr)
        m_posdevicelistFlatbed->LinkRemoveAll();
    return false;
}
