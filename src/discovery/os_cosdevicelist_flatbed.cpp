// The pairing of ADF scanners with accessory flatbeds: a flatbed's ".adf" file names the ADF model it serves,
// the ADF model's ".flatbed" file names the flatbed. Kept in step with the model lists as they change.
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"
#include "xml/os_cosxml_element.h"

namespace {

constexpr size_t kRows = 64;
constexpr size_t kFolderMax = 31;
constexpr size_t kFlatbedListMax = 127;
constexpr int kPairReadMs = 1000;
constexpr int kListReadMs = 3000;
constexpr int kPairWriteMs = 1000;
constexpr unsigned long kPairReadSize = 512;
constexpr std::string_view kPnpList = ".pnp.list";

// An ADF model that takes flatbed accessories.
struct Row
{
    bool noService = false; // its driver does not use the scanner service
    std::string folder;
    std::string flatbeds; // ",a,b,"
    std::string library;
};

struct Table
{
    std::once_flag built;
    std::vector<Row> rows;
    bool anyNoService = false;
};

Table& TheTable()
{
    static Table table;
    return table;
}

std::string PathOf(EOSPATH id, const std::string& folder)
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", osdevicelist::PathComponent(folder).c_str());
    return path;
}

std::string ListsFile(const std::string& folder, const char* suffix)
{
    char lists[512] = {};
    COsCfg::GetPath(lists, sizeof lists, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    return std::string(lists) + "/" + osdevicelist::PathComponent(folder) + suffix;
}

std::string DeviceConfigText(const std::string& library)
{
    char* const text = COsUsb::DeviceConfig(library.c_str(), false);
    std::string copy = text != nullptr ? text : "";
    OS_MEM_FREE(text);
    return copy;
}

// The model folder a pairing file names; empty when it is missing or unreadable.
std::string PairedFolder(const std::string& path)
{
    char* text = nullptr;
    if (!COsFile::Exists(path.c_str()) ||
        QesReadFile(path.c_str(), &text, true, 0, nullptr, kPairReadMs) != OS_STS_SUCCESS || text == nullptr)
        return {};
    const std::string folder = OsXmlElement(std::string_view(text).substr(0, kPairReadSize), "modeldir");
    OS_MEM_FREE(text);
    return folder.substr(0, kFolderMax);
}

void DeleteFile(const std::string& path)
{
    if (COsFile::Exists(path.c_str()))
        (void)COsFile::Delete(path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
}

void WritePair(const std::string& path, const char* kind, const std::string& folder)
{
    char line[256];
    COsString::SStrPrintf(line, sizeof line, "<%s><pid>%llu</pid><modeldir>%s</modeldir></%s>", kind,
                          static_cast<unsigned long long>(::getpid()), folder.c_str(), kind);
    const EOSSTS status = QesWriteFile(path.c_str(), line, true, true, kPairWriteMs);
    if (status != OS_STS_SUCCESS && status != OS_STS_UPDATE)
        OS_LOG_ERROR("failed to update the .%s...%d %s", kind, status, path.c_str());
}

// The flatbed serves the ADF model from now on.
void Pair(const std::string& flatbed, const std::string& adf)
{
    WritePair(ListsFile(flatbed, ".adf"), "adf", adf);
    WritePair(ListsFile(adf, ".flatbed"), "flatbed", flatbed);
}

bool HasScannerOnline(const Row& row)
{
    char* const entry = COsUsb::DeviceConfigOnline(row.library.c_str(), nullptr, nullptr, true, true);
    const bool online = entry != nullptr && entry[0] != '\0';
    OS_MEM_FREE(entry);
    return online;
}

void BuildRow(const std::string& folder, Table& table)
{
    const std::string library = PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, folder);
    if (library.empty() || !COsFile::Exists(library.c_str()))
        return;
    const std::string config = DeviceConfigText(library);
    if (config.find("<devicetype>adf") == std::string::npos || config.find("<devicetype>flatbed") == std::string::npos)
        return;
    Row row;
    row.folder = folder.substr(0, kFolderMax);
    row.library = library;
    row.noService = config.find("<qescannerservice>true</qescannerservice>") == std::string::npos;
    row.flatbeds = ",";
    const size_t common = config.find("</common>");
    for (size_t at = common == std::string::npos ? 0 : common;;) {
        size_t end = 0;
        const std::string name = OsXmlElement(config, "modeldir", at, &end).substr(0, kFolderMax);
        if (end == 0)
            break;
        at = end;
        if (name.empty() || row.flatbeds.find("," + name + ",") != std::string::npos)
            continue;
        if (row.flatbeds.size() + name.size() + 1 > kFlatbedListMax)
            break;
        row.flatbeds += name + ",";
    }
    table.anyNoService = table.anyNoService || row.noService;
    table.rows.push_back(std::move(row));
}

void BuildTable(Table& table)
{
    char brand[512] = {};
    COsCfg::GetPath(brand, sizeof brand, OS_PATH_READABLE_FOLDER_BRAND);
    OsFileInfo info{};
    const std::string pattern = std::string(brand) + "/*";
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info);
         found == OS_STS_SUCCESS && table.rows.size() < kRows; found = COsFile::FindNext(&info)) {
        if (info.szName[0] != '.' && info.eosfiletype == OS_FILETYPE_FOLDER)
            BuildRow(info.szName, table);
    }
    COsFile::FindClose(&info);
}

// Pairings of ADF models whose drivers find scanners without the scanner service.
void RefreshWithoutService(const Table& table)
{
    char lists[512] = {};
    COsCfg::GetPath(lists, sizeof lists, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    OsFileInfo info{};
    const std::string pattern = std::string(lists) + "/*.adf";
    std::vector<std::string> stale;
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&info)) {
        const std::string adf = PairedFolder(info.szFullPath);
        for (const Row& row : table.rows) {
            if (row.noService && row.folder == adf && !HasScannerOnline(row))
                stale.emplace_back(info.szFullPath);
        }
    }
    COsFile::FindClose(&info);
    for (const std::string& path : stale)
        DeleteFile(path);

    for (const Row& row : table.rows) {
        if (!row.noService || row.flatbeds.size() <= 1 || !HasScannerOnline(row))
            continue;
        for (size_t at = 1; at < row.flatbeds.size();) {
            const size_t comma = row.flatbeds.find(',', at);
            const std::string flatbed = row.flatbeds.substr(at, comma - at);
            at = comma + 1;
            const std::string adfFile = ListsFile(flatbed, ".adf");
            const std::string previous = PairedFolder(adfFile);
            if (!previous.empty())
                DeleteFile(ListsFile(previous, ".flatbed"));
            WritePair(adfFile, "adf", row.folder);
        }
    }
}

void Offer(const Table& table, const std::string& flatbed)
{
    if (flatbed.empty())
        return;
    for (const Row& row : table.rows) {
        if (row.flatbeds.find("," + flatbed + ",") != std::string::npos && HasScannerOnline(row)) {
            Pair(flatbed, row.folder);
            return;
        }
    }
}

// The ADF model's list lost its last scanner: its flatbed is free again.
void ModelGone(const Table& table, const std::string& path)
{
    const std::string base = path.substr(0, path.size() - kPnpList.size());
    const std::string flatbedFile = base + ".flatbed";
    std::string flatbed = PairedFolder(flatbedFile);
    DeleteFile(flatbedFile);
    if (!flatbed.empty())
        DeleteFile(ListsFile(flatbed, ".adf"));
    DeleteFile(base + ".adf");
    DeleteFile(base + ".events");
    Offer(table, flatbed);
}

// The flatbed folder of a "<group>flatbed</group>" entry of the ADF model's configuration, and its type.
bool FlatbedOfGroup(const std::string& config, size_t group, std::string& folder, std::string& type)
{
    size_t start = config.rfind("<device>", group);
    start = start == std::string::npos ? group : start;
    const size_t stop = config.find("</device>", group);
    const std::string entry = config.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    type = OsXmlElement(entry, "devicetype");
    const std::string model = OsXmlElement(entry, "model");
    if (model.empty())
        return false;
    size_t at = std::string::npos;
    for (const std::string& form : {"<" + model + ">", "[" + model + "]", ">" + model + "<"}) {
        at = config.find(form, group);
        if (at != std::string::npos)
            break;
    }
    if (at == std::string::npos) {
        OS_LOG_ERROR("flatbed model not found...%s", model.c_str());
        return false;
    }
    folder = OsXmlElement(config, "modeldir", at).substr(0, kFolderMax);
    return !folder.empty();
}

bool IsAttached(const std::string& flatbed)
{
    const std::string path = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, flatbed);
    char* text = nullptr;
    if (!COsFile::Exists(path.c_str()) ||
        QesReadFile(path.c_str(), &text, true, 0, nullptr, kListReadMs) != OS_STS_SUCCESS || text == nullptr)
        return false;
    const bool attached = std::strstr(text, "<device>") != nullptr;
    OS_MEM_FREE(text);
    return attached;
}

void AdfAttached(const std::string& name)
{
    const std::string model = osdevicelist::PathComponent(name.substr(0, name.size() - kPnpList.size()));
    const std::string config = DeviceConfigText(PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, model));
    if (config.find("flatbedaccessory") == std::string::npos && config.find("flatbedintegrated") == std::string::npos)
        return;
    std::string chosen;
    std::string integrated;
    constexpr std::string_view kGroup = "<group>flatbed</group>";
    for (size_t at = config.find(kGroup); at != std::string::npos && chosen.empty();
         at = config.find(kGroup, at + kGroup.size())) {
        std::string folder;
        std::string type;
        if (!FlatbedOfGroup(config, at, folder, type) || !IsAttached(folder))
            continue;
        OS_LOG_DEBUG("usbpnp>>> found flatbed...");
        if (type.starts_with("flatbedintegrated")) {
            OS_LOG_DEBUG("usbpnp>>> found flatbed, but it's integrated, so keep looking...");
            integrated = folder;
            continue;
        }
        chosen = folder;
    }
    if (chosen.empty())
        chosen = integrated;
    if (chosen.empty())
        return;
    OS_LOG_DEBUG("usbpnp>>> using flatbed...");
    const std::string owner = PairedFolder(ListsFile(chosen, ".adf"));
    // A flatbed stays with the scanner it serves.
    if (!owner.empty() && owner != model)
        return;
    Pair(chosen, model);
}

} // namespace

void COsDeviceList::ManageAccessoryFlatbed(const char* a_szText, const char* a_szName, const char* a_szPath)
{
    try {
        Table& table = TheTable();
        std::call_once(table.built, [&table] { BuildTable(table); });
        if (a_szText == nullptr && a_szName == nullptr && a_szPath == nullptr) {
            if (table.anyNoService)
                RefreshWithoutService(table);
            return;
        }
        const std::string_view text = a_szText != nullptr ? a_szText : "";
        if (a_szPath != nullptr && text.find("<device>") == std::string_view::npos) {
            const std::string path = a_szPath;
            if (path.size() > kPnpList.size() && path.ends_with(kPnpList))
                ModelGone(table, path);
        }
        if (text.find("<devicetype>flatbed") != std::string_view::npos)
            Offer(table, osdevicelist::PathComponent(OsXmlElement(text, "folder")));
        if (text.find("<devicetype>adf") != std::string_view::npos && a_szName != nullptr) {
            const std::string name = a_szName;
            if (name.size() > kPnpList.size() && name.ends_with(kPnpList))
                AdfAttached(name);
        }
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usbpnp>>> ManageAccessoryFlatbed failed...");
    }
}
