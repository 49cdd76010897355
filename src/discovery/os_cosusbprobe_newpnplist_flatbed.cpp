// The service-list probe's flatbed of an ADF scanner, and the binding of the selected scanner to the bus.
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/os_cosusbpnplist_impl.h"
#include "discovery/os_cosusbprobe_bus.h"
#include "discovery/os_cosusbprobe_newpnplist.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"
#include "xml/os_cosxml_element.h"

namespace {
// Adds to an ADF scanner the flatbed that belongs to it, then ties the chosen scanner to its
// device on the USB bus. The flatbed comes from a pairing file of a running process or from the
// scanner's device configuration; both ways load the flatbed model's list and place its first
// record in the online table. BindBus runs last: it appends the bus devices behind the list
// entries, hands the matching device's handles to the chosen scanner and selects it anew.
constexpr int kFlatbedTimeoutMs = 3000;
constexpr size_t kModelSize = 32; // 31 characters

// The content of the first <name> element at or after a position, bounded.
std::string ElementFrom(const std::string& text, size_t from, const char* name, size_t limit)
{
    // substr throws when the position lies beyond the text, so callers pass positions that a find
    // has returned.
    std::string value = OsXmlElement(std::string_view(text).substr(from), name);
    // The limit counts a terminating zero, as for a character array: a limit of 32 keeps 31
    // characters.
    if (value.size() >= limit)
        value.resize(limit - 1);
    return value;
}
} // namespace

// The flag for pairing changes only what is logged, not the result. False leaves the flatbed list
// without usable records from an earlier flatbed, as it is emptied before the file is read.
bool COsUsbProbeNewPnpList::LoadFlatbedList(const char* a_szModelDir, int a_iTimeoutMs, bool a_blPairing)
{
    // A list that cannot be read must not leave the records of a flatbed looked at before.
    m_posdevicelistFlatbed->LinkRemoveAll();
    const std::string path = osprobe::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, a_szModelDir);
    EOSSTS status = OS_STS_FAIL;
    std::string text = osprobe::ReadList(path.c_str(), a_iTimeoutMs, &status);
    if (status != OS_STS_SUCCESS) {
        if (a_blPairing)
            OS_LOG_ERROR("usbpnp>> flatbed, failed to read...<%s>", path.c_str());
        return false;
    }
    if (text.find("<device>") == std::string::npos) {
        if (a_blPairing)
            OS_LOG_DEBUG("usbpnp>> flatbed, no data in the file...<%s>", path.c_str());
        return false;
    }
    // The model's own list calls its scanners "models". They are regrouped so that PlaceFlatbed
    // finds the entry again on a second call and KindIndex does not take it for the driver's
    // scanner.
    osprobe::ReplaceAll(text, "<group>models</group>", "<group>flatbed</group>");
    if (m_posdevicelistFlatbed->Load(true, text.c_str()) != OS_STS_SUCCESS) {
        if (a_blPairing)
            OS_LOG_ERROR("usbpnp>>> flatbed, Load failed...");
        else
            OS_LOG_ERROR("usbpnp>>> Load failed...");
        return false;
    }
    return !m_posdevicelistFlatbed->LinkIsEmpty();
}

// With two scanners and no flatbed in the table, the record becomes the third entry; a later call
// overwrites that entry instead of adding a fourth. An empty flatbed list leaves the table as it
// is.
void COsUsbProbeNewPnpList::PlaceFlatbed()
{
    OsUsbFind first{};
    bool have = false;
    osprobe::ForEach(*m_posdevicelistFlatbed, "COsUsbProbeNewPnpList::Probe", [&](const OsUsbFind& record) {
        if (!have) {
            first = record;
            have = true;
        }
    });
    if (!have)
        return;
    // One flatbed entry at most: a second find replaces it, and a new one goes after the entries in use.
    OsUsbInfo* target = nullptr;
    for (uint32_t i = 0; i < OnlineCount() && target == nullptr; ++i) {
        if (osprobe::IsGroup(OnlineEntry(i).osusbfind, osprobe::kGroupFlatbed))
            target = &OnlineEntry(i);
    }
    if (target == nullptr)
        target = AppendOnline();
    if (target == nullptr)
        return;
    target->osusbfind = first;
    target->u32ProbeState = OS_USBPROBESTATE_ONLINE;
}

// A pairing file can outlast the process that wrote it, so it counts only while the process named
// in it is running.
void COsUsbProbeNewPnpList::FlatbedOfRunningProcess()
{
    const std::string path = osprobe::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST_FLATBED,
                                             OnlineEntry(0).osusbfind.szFolder);
    if (!COsFile::Exists(path.c_str()))
        return;
    EOSSTS status = OS_STS_FAIL;
    const std::string pairing = osprobe::ReadList(path.c_str(), kFlatbedTimeoutMs, &status);
    if (status != OS_STS_SUCCESS)
        return;
    // strtoull gives 0 for an empty or non-numeric element, so a pairing without a usable process
    // number is ignored as well.
    const uint64_t pid = std::strtoull(OsXmlElement(pairing, "pid").c_str(), nullptr, 10);
    if (pid == 0 || !COsThread::IsProcessRunning(pid, false, false))
        return;
    if (LoadFlatbedList(OsXmlElement(pairing, "modeldir").c_str(), kFlatbedTimeoutMs, true))
        PlaceFlatbed();
}

// Takes the first ADF entry, reads its model's configuration and tries the flatbed groups there in
// order. The first one that is located and not integrated ends the search, whether or not its list
// could be loaded.
void COsUsbProbeNewPnpList::AccessoryFlatbed()
{
    uint32_t adf = kEntries;
    for (uint32_t i = 0; i < OnlineCount() && adf == kEntries; ++i) {
        const char* const type = OnlineEntry(i).osusbfind.szDeviceType;
        // An empty device type ends the search for the ADF scanner, so entries behind it are not
        // looked at.
        if (type[0] == '\0')
            break;
        if (std::strncmp(type, "adf", 3) == 0)
            adf = i;
    }
    if (adf == kEntries)
        return;
    const std::string library =
        osprobe::PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, OnlineEntry(adf).osusbfind.szFolder);
    // The configuration is copied into a string and the buffer freed at once, so the returns below
    // have nothing to release.
    char* const raw = COsUsb::DeviceConfig(library.c_str(), false);
    const std::string config = raw != nullptr ? raw : "";
    OS_MEM_FREE(raw);
    if (config.find("flatbedaccessory") == std::string::npos && config.find("flatbedintegrated") == std::string::npos)
        return;
    const std::string marker = "<group>flatbed</group>";
    for (size_t at = config.find(marker); at != std::string::npos; at = config.find(marker, at + marker.size())) {
        const std::string type = ElementFrom(config, at, "devicetype", 256);
        const std::string model = ElementFrom(config, at, "model", kModelSize);
        size_t place = std::string::npos;
        std::string form;
        // For a model "M1" the forms tried are "<M1>", "[M1]" and ">M1<", in that order. The first
        // form found after the group marker wins, even if another form stands earlier in the text;
        // modeldir is then read from that place on.
        for (const std::string& candidate : {"<" + model + ">", "[" + model + "]", ">" + model + "<"}) {
            form = candidate;
            place = model.empty() ? std::string::npos : config.find(candidate, at + marker.size());
            if (place != std::string::npos)
                break;
        }
        if (place == std::string::npos) {
            OS_LOG_ERROR("flatbed model not found...%s", form.c_str());
            continue;
        }
        (void)LoadFlatbedList(ElementFrom(config, place, "modeldir", 256).c_str(), kFlatbedTimeoutMs, false);
        // An integrated flatbed's list has been loaded but is not placed. Its records stay in the
        // flatbed list until the next load empties it.
        if (type.find("flatbedintegrated") != std::string::npos) {
            OS_LOG_DEBUG("usbpnp>>> found flatbed, but it's integrated, so keep looking...");
            continue;
        }
        OS_LOG_DEBUG("usbpnp>>> using flatbed...");
        PlaceFlatbed();
        return;
    }
}

// Looks among the entries from the first bus index on for the same vendor and product. An equal
// serial number decides at once; otherwise the first such device is taken. For a selected "B", bus
// devices "A" and "B" give "B", while "A" and "C" give "A".
void COsUsbProbeNewPnpList::AdoptBusDevice(uint32_t a_u32Selected, uint32_t a_u32FirstBus)
{
    OsUsbInfo& selected = OnlineEntry(a_u32Selected);
    const OsUsbInfo* device = nullptr;
    for (uint32_t i = a_u32FirstBus; i < OnlineCount(); ++i) {
        const OsUsbInfo& candidate = OnlineEntry(i);
        if (candidate.osusbfind.lVid != selected.osusbfind.lVid || candidate.osusbfind.lPid != selected.osusbfind.lPid)
            continue;
        if (device == nullptr)
            device = &candidate;
        if (std::strcmp(candidate.osusbfind.szSerialNumber, selected.osusbfind.szSerialNumber) == 0) {
            device = &candidate;
            break;
        }
    }
    if (device == nullptr)
        return;
    // Only the two handles move over; the record from the list, with its names and serial number,
    // stays as it was.
    selected.u64OpenusbDevId = device->u64OpenusbDevId;
    selected.pvLibusbDevice = device->pvLibusbDevice;
    COsUsb* const connection = Connection();
    if (connection == nullptr)
        return;
    if (OpenUsb() != nullptr) {
        OS_LOG_DEBUG("usbpnp>>> online=%d openusbdevidt=%lu", int(a_u32Selected),
                     static_cast<unsigned long>(device->u64OpenusbDevId));
        connection->SetOpenusbdevidt(device->u64OpenusbDevId);
    } else if (Libusb() != nullptr) {
        OS_LOG_DEBUG("usbpnp>>> online=%d plibusbdevice=%p", int(a_u32Selected), device->pvLibusbDevice);
        connection->SetLibusbDevice(device->pvLibusbDevice);
    }
}

// Without a USB back end the walk is skipped and the scanner is selected from the list entries
// alone. A walk that fails ends the probe with its status.
EOSSTS COsUsbProbeNewPnpList::BindBus()
{
    OS_LOG_DEVICE("usbpnp>>> openusb section...");
    // Taken before the walk, as it marks where the list entries end and the bus devices begin.
    const uint32_t firstBus = OnlineCount();
    OsUsbProbeBusResult result{};
    if (OpenUsb() != nullptr || Libusb() != nullptr) {
        const OsUsbProbeBusRules rules{false, true, true, true};
        if (const EOSSTS status = OsUsbProbeWalkBus(*this, rules, result); status != OS_STS_SUCCESS)
            return status;
    }
    // The scanner chosen by the model's kind stays the chosen one: a flatbed accessory listed before it among the
    // scanners is not what an ADF driver opens. The group order keeps the scanners' own order, so it is still the
    // first of its kind afterwards.
    if (const uint32_t selected = KindIndex(); selected != kEntries)
        AdoptBusDevice(selected, firstBus);
    OrderGroups();
    EOSSTS chosen = OS_STS_ENDOFLIST;
    // Ordering the groups can move entries, so the index from before is not reused. The copy made
    // here includes the handles adopted above, which the earlier selection did not have.
    if (const uint32_t selected = KindIndex(); selected != kEntries) {
        Selected() = OnlineEntry(selected);
        chosen = OS_STS_SUCCESS;
    }
    // SelectModels runs only if no entry of the model's kind was found, so it cannot replace the
    // scanner chosen just above.
    if (chosen != OS_STS_SUCCESS && SelectModels() != OS_STS_SUCCESS && result.blOutOfRange)
        OS_LOG_ERROR("usbpnp>>> probe failed because the serial number is out of range...<%s>",
                     result.szLastSerialNumber);
    OS_LOG_DEBUG("usbpnp>>> probe exit (success)...");
    return OS_STS_SUCCESS;
}
