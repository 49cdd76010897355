// What the three probe strategies share: the filter and online tables, their cursors and iteration, the common
// ending of a probe (group order and selection) and the simulated selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosusb.h"
#include "os_types.h"

class CLibusb;
class COpenUsb;
class COsFile;

class COsUsbProbeStrategy
{
public:
    static constexpr uint32_t kEntries = 128;
    static constexpr size_t kSimulationModel = 65; // 64 characters

    explicit COsUsbProbeStrategy(COsUsb* a_posusb);
    virtual ~COsUsbProbeStrategy();
    COsUsbProbeStrategy(const COsUsbProbeStrategy&) = delete;
    COsUsbProbeStrategy& operator=(const COsUsbProbeStrategy&) = delete;

    virtual EOSSTS RegisterDevicesForProbe(const char* a_szDeviceList, const char* a_szArguments) = 0;
    virtual EOSSTS Probe() = 0;
    virtual bool Online(OsUsbFind* a_posusbfind, COsFile* a_posfile) = 0;

    OsUsbInfo* GetFirst();
    OsUsbInfo* GetNext();
    OsUsbInfo* GetFirstOnline();
    OsUsbInfo* GetNextOnline();
    OsUsbInfo* GetFirstFilter();
    OsUsbInfo* GetNextFilter();

    bool IsSimulation() const { return m_blSimulation; }
    void SetLibusb(CLibusb* a_plibusb) { m_plibusb = a_plibusb; }
    void SetOpenUsb(COpenUsb* a_popenusb) { m_popenusb = a_popenusb; }
    // False when the tables could not be allocated; such a strategy finds nothing.
    bool HasTables() const { return m_posusbinfoFilter != nullptr && m_posusbinfoOnline != nullptr; }

    uint32_t FilterCount() const { return m_u32FilterCount; }
    uint32_t OnlineCount() const { return m_u32OnlineCount; }
    OsUsbInfo& Filter(uint32_t a_u32Index) { return m_posusbinfoFilter[a_u32Index]; }
    OsUsbInfo& OnlineEntry(uint32_t a_u32Index) { return m_posusbinfoOnline[a_u32Index]; }
    OsUsbInfo& Selected() { return m_osusbinfoSelected; }
    COsUsb* Connection() const { return m_posusb; }
    CLibusb* Libusb() const { return m_plibusb; }
    COpenUsb* OpenUsb() const { return m_popenusb; }

    // The next online entry, counted; null (and logged) once the table is full.
    OsUsbInfo* AppendOnline();

protected:
    // "<simulation>true</simulation>" asks for the model of <mdl>, "<simulation>once</simulation>" for the default
    // entry; the flag is never cleared once set.
    void ReadSimulationArguments(const char* a_szArguments);
    void ClearFilter();
    // A registered entry: listed and disconnected. Entries past the table are logged and ignored.
    bool AppendFilter(const OsUsbFind& a_osusbfind);
    // Every record of a list, in list order, into the filter table.
    void FilterFromList(COsDeviceList& a_osdevicelist, const char* a_szCaller);
    void ClearOnline();
    void SetOnlineCount(uint32_t a_u32Count) { m_u32OnlineCount = a_u32Count; }
    // Entries a probe has not written must not show up in the walks, which end at the first unused entry.
    void ClearUnwrittenOnline();
    // Scanners before flatbed accessories; entries of other groups do not move.
    void OrderGroups();
    // The first online "models" entry becomes the selected copy: 0, or 6 when there is none.
    EOSSTS SelectModels();
    // The simulated selection among the registered entries; a named model is looked up on usb entries only
    // unless any wire is allowed.
    EOSSTS ProbeSimulation(bool a_blAnyWire);

    char m_szSimulationModel[kSimulationModel] = {};

private:
    std::unique_ptr<OsUsbInfo[]> m_posusbinfoFilter;
    std::unique_ptr<OsUsbInfo[]> m_posusbinfoOnline;
    OsUsbInfo m_osusbinfoSelected{};
    uint32_t m_u32FilterCount = 0;
    uint32_t m_u32OnlineCount = 0;
    // The cursors are fields of their own: a walk must not change the count.
    uint32_t m_u32OnlineCursor = 0;
    uint32_t m_u32FilterCursor = 0;
    uint32_t m_u32NextCursor = 0;
    bool m_blFirst = false;
    bool m_blSimulation = false;
    COsUsb* m_posusb = nullptr;
    CLibusb* m_plibusb = nullptr;
    COpenUsb* m_popenusb = nullptr;
};

namespace osprobe {
inline constexpr const char* kGroupModels = "models";
inline constexpr const char* kGroupFlatbed = "flatbed";
inline constexpr const char* kNoSerialNumber = "0000000000000000";

inline bool InUse(const OsUsbInfo& a_osusbinfo)
{
    return a_osusbinfo.osusbfind.eosusbwire != OS_USBWIRE_UNDEFINED;
}
bool IsGroup(const OsUsbFind& a_osusbfind, const char* a_szGroup);
void ReplaceAll(std::string& a_text, const std::string& a_from, const std::string& a_to);
// A whole file read through the scanner service's file access; empty when it cannot be read.
std::string ReadList(const char* a_szPath, int a_iTimeoutMs, EOSSTS* a_peosstsStatus = nullptr);
// A path of the installation, with a model folder for its placeholder.
std::string PathOf(EOSPATH a_eospath, const char* a_szModelDir = nullptr);

// Walks a device list under its lock.
template <class F> void ForEach(COsDeviceList& a_osdevicelist, const char* a_szCaller, F&& a_f)
{
    for (OsUsbFind* record = a_osdevicelist.LinkGetFirstAndLock(a_szCaller, __FILE__, __LINE__, true);
         record != nullptr; record = a_osdevicelist.LinkGetNext(record))
        a_f(*record);
    a_osdevicelist.LinkUnlock();
}
} // namespace osprobe
