// The shared pnp-list probe's answer to a changed list file: is the connection's scanner still listed, and on
// which wire is it best reached.
#include <cstring>
#include <string>

#include "config/os_coscfg_number.h"
#include "discovery/os_cosdevicelist_impl.h"
#include "discovery/os_cosusbprobe_pnplist.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosusbpnplist.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {
constexpr int kReadTimeoutMs = 10000;
constexpr int kSettleMs = 1000;
constexpr size_t kPathSize = 512;

enum class EAnswer
{
    kFailed, // the online count stays as it was
    kAbsent,
    kPresent,
    kStands, // nothing new: the previous answer
};

bool Differs(const char* left, const char* right)
{
    return std::strcmp(left, right) != 0;
}
} // namespace

namespace osprobe {
Preference::Preference(const OsUsbFind& a_osusbfindSelected, const OsUsbFind& a_osusbfindWorking,
                       OsUsbFind& a_osusbfindCandidate, bool a_blIgnoreWire)
    : m_osusbfindSelected(a_osusbfindSelected), m_osusbfindWorking(a_osusbfindWorking),
      m_osusbfindCandidate(a_osusbfindCandidate), m_blIgnoreWire(a_blIgnoreWire)
{
}

bool Preference::Matches(const OsUsbFind& a_osusbfind) const
{
    const OsUsbFind& selected = m_osusbfindSelected;
    if (!m_blIgnoreWire && a_osusbfind.eosusbwire != selected.eosusbwire)
        return false;
    if (a_osusbfind.lVid != selected.lVid || a_osusbfind.lPid != selected.lPid)
        return false;
    return a_osusbfind.szSerialNumber[0] == '\0' || selected.szSerialNumber[0] == '\0' ||
           a_osusbfind.eosusbwire == OS_USBWIRE_USB || selected.eosusbwire == OS_USBWIRE_USB ||
           std::strcmp(a_osusbfind.szSerialNumber, selected.szSerialNumber) == 0;
}

void Preference::Take(const OsUsbFind& a_osusbfind)
{
    const OsUsbFind& working = m_osusbfindWorking;
    if (Differs(a_osusbfind.szDeviceFileName, working.szDeviceFileName))
        OS_LOG_DEBUG("usbpnp>>> changing device: %s --> %s", working.szDeviceFileName, a_osusbfind.szDeviceFileName);
    else if (Differs(a_osusbfind.szMdnsName, working.szMdnsName))
        OS_LOG_DEBUG("usbpnp>>> changing device: %s --> %s", working.szMdnsName, a_osusbfind.szMdnsName);
    else if (Differs(a_osusbfind.szIpdns, working.szIpdns)) {
        // The redaction hands back one buffer, so the first address is copied before the second is redacted.
        const std::string from = COsString::StrRedactIpDns(working.szIpdns);
        OS_LOG_DEBUG("usbpnp>>> changing device: %s --> %s", from.c_str(),
                     COsString::StrRedactIpDns(a_osusbfind.szIpdns));
    }
    (void)COsDeviceList::Update(&m_osusbfindCandidate, &a_osusbfind);
}

void Preference::Weigh(const OsUsbFind& a_osusbfind)
{
    const EOSUSBWIRE current = m_eosusbwireCurrent;
    const bool mdns = a_osusbfind.szMdnsName[0] != '\0';
    if (a_osusbfind.szDeviceFileName[0] != '\0') {
        Take(a_osusbfind);
        m_blUsb = true;
    } else if (a_osusbfind.eosusbwire == OS_USBWIRE_ETHER && mdns) {
        if (!m_blUsb && current != OS_USBWIRE_USB) {
            Take(a_osusbfind);
            m_blEther = true;
        }
    } else if (a_osusbfind.eosusbwire == OS_USBWIRE_WIFI && mdns) {
        if (!m_blUsb && !m_blEther && current != OS_USBWIRE_USB && current != OS_USBWIRE_ETHER) {
            Take(a_osusbfind);
            m_blWifi = true;
        }
    } else if (a_osusbfind.szIpdns[0] != '\0') {
        // An address is the last resort: it never replaces a preferred wire found before it.
        if (!m_blUsb && !m_blEther && !m_blWifi && current != OS_USBWIRE_USB && current != OS_USBWIRE_ETHER &&
            current != OS_USBWIRE_WIFI) {
            Take(a_osusbfind);
            m_blAddress = true;
        }
    } else {
        OS_LOG_ERROR("Not sure how we got here...");
    }
}
} // namespace osprobe

namespace {
struct RemovedWires
{
    bool usb = false;
    bool ether = false;
    bool wifi = false;
    bool staticip = false;

    bool Any() const { return usb || ether || wifi || staticip; }
    void Note(EOSUSBWIRE wire)
    {
        usb = usb || wire == OS_USBWIRE_USB;
        ether = ether || wire == OS_USBWIRE_ETHER;
        wifi = wifi || wire == OS_USBWIRE_WIFI;
        staticip = staticip || wire == OS_USBWIRE_STATICIP;
    }
    bool Has(EOSUSBWIRE wire) const
    {
        return (wire == OS_USBWIRE_USB && usb) || (wire == OS_USBWIRE_ETHER && ether) ||
               (wire == OS_USBWIRE_WIFI && wifi) || (wire == OS_USBWIRE_STATICIP && staticip);
    }
};

// A change text of pnp.list as a device list.
bool LoadChange(std::string text, COsDeviceList& list)
{
    osprobe::ReplaceAll(text, "pnpchange>", "devicelist>");
    osprobe::ReplaceAll(text, "</folder>", "</folder><qescannerservice>true</qescannerservice>");
    return list.Load(true, text.c_str()) == OS_STS_SUCCESS;
}

bool IgnoreWire()
{
    return OsCfgNumber(OS_CFG_TAG_FORCEONLINEIGNOREWIRE, 0) != 0;
}
} // namespace

int COsUsbProbePnpList::OnlineFromServiceList(const char* a_szPath, OsUsbFind& a_osusbfindCandidate)
{
    char* text = nullptr;
    const EOSSTS status = QesReadFile(a_szPath, &text, true, 0, nullptr, kReadTimeoutMs);
    if (status != OS_STS_SUCCESS || text == nullptr) {
        OS_LOG_DEBUG("OsFileReadFile failed...%d <%s>", int(status), a_szPath);
        OS_MEM_FREE(text);
        return static_cast<int>(EAnswer::kFailed);
    }
    COsDeviceList list;
    const EOSSTS loaded = list.Load(true, text);
    OS_MEM_FREE(text);
    if (loaded != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("Load failed...%d <%s>", int(loaded), a_szPath);
        return static_cast<int>(EAnswer::kFailed);
    }
    osprobe::Preference preference(Selected().osusbfind, m_osusbfindWorking, a_osusbfindCandidate, IgnoreWire());
    osprobe::ForEach(list, "COsUsbProbePnpList::Online", [&](OsUsbFind& record) {
        if (!preference.Matches(record))
            return;
        record.eosusbmonitoraction = OS_USBMONITORACTION_NONE;
        preference.Weigh(record);
    });
    return static_cast<int>(preference.Found() ? EAnswer::kPresent : EAnswer::kAbsent);
}

int COsUsbProbePnpList::OnlineFromPnpList(OsUsbFind* a_posusbfind, OsUsbFind& a_osusbfindCandidate)
{
    COsTime::Sleep(kSettleMs, __FILE__, __LINE__);
    if (a_posusbfind != nullptr)
        *a_posusbfind = OsUsbFind{};
    std::string change;
    if (PollReader(change) != OS_STS_SUCCESS)
        return static_cast<int>(EAnswer::kAbsent);
    if (change.empty())
        return static_cast<int>(EAnswer::kStands);
    COsDeviceList changed;
    if (!LoadChange(change, changed)) {
        OS_LOG_ERROR("Load failed...");
        return static_cast<int>(EAnswer::kFailed);
    }
    osprobe::Preference preference(Selected().osusbfind, m_osusbfindWorking, a_osusbfindCandidate, IgnoreWire());
    RemovedWires removed;
    osprobe::ForEach(changed, "COsUsbProbePnpList::Online", [&](const OsUsbFind& record) {
        if (record.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED && preference.Matches(record))
            removed.Note(record.eosusbwire);
    });
    EOSUSBWIRE current = OnlineCount() != 0 ? m_osusbfindWorking.eosusbwire : OS_USBWIRE_UNDEFINED;
    if (removed.Has(current))
        current = OS_USBWIRE_UNDEFINED;
    preference.SetCurrentWire(current);
    // A change lists only what changed: after a removal the entries still standing are weighed too, read through a
    // fresh reader, which also makes the next change relative to now.
    COsDeviceList present;
    COsDeviceList* weighed = &changed;
    if (removed.Any()) {
        std::string all;
        if (!ResetReader() || PollReader(all) != OS_STS_SUCCESS)
            return static_cast<int>(EAnswer::kAbsent);
        if (!all.empty() && !LoadChange(all, present)) {
            OS_LOG_ERROR("Load failed...");
            return static_cast<int>(EAnswer::kFailed);
        }
        weighed = &present;
    }
    osprobe::ForEach(*weighed, "COsUsbProbePnpList::Online", [&](OsUsbFind& record) {
        if (record.eosusbmonitoraction == OS_USBMONITORACTION_REMOVED || !preference.Matches(record))
            return;
        record.eosusbmonitoraction = OS_USBMONITORACTION_NONE;
        preference.Weigh(record);
    });
    if (preference.Found())
        return static_cast<int>(EAnswer::kPresent);
    return static_cast<int>(removed.Any() ? EAnswer::kAbsent : EAnswer::kStands);
}

bool COsUsbProbePnpList::Online(OsUsbFind* a_posusbfind, COsFile* a_posfile)
{
    char path[kPathSize] = {};
    if (a_posfile != nullptr) {
        OsFileMonitorEvent event{};
        a_posfile->MonitorGetInfo(nullptr, path, sizeof path, nullptr, nullptr, nullptr, &event);
        // A folder watch names the changed file in its event.
        if (event.szPath[0] != '\0')
            COsString::SStrCpy(path, sizeof path, event.szPath);
    }
    OsUsbFind candidate = m_osusbfindWorking;
    EAnswer answer = EAnswer::kFailed;
    if (std::strstr(path, ".pnp.list") != nullptr)
        answer = static_cast<EAnswer>(OnlineFromServiceList(path, candidate));
    else
        answer = static_cast<EAnswer>(OnlineFromPnpList(a_posusbfind, candidate));
    switch (answer) {
    case EAnswer::kPresent:
        SetOnlineCount(1);
        if (a_posusbfind != nullptr)
            *a_posusbfind = candidate;
        (void)COsDeviceList::Update(&m_osusbfindWorking, &candidate);
        return true;
    case EAnswer::kStands:
        if (OnlineCount() == 0)
            return false;
        if (a_posusbfind != nullptr)
            *a_posusbfind = m_osusbfindWorking;
        return true;
    case EAnswer::kAbsent:
        SetOnlineCount(0);
        return false;
    case EAnswer::kFailed:
        break;
    }
    return false;
}
