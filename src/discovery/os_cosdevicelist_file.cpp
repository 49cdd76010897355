// The scanner service's list files: writing only real changes, deleting, and the per-user model lists.
#include <strings.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "discovery/os_cosdevicelist_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_qesfile.h"
#include "os_cosxml.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_block.h"

std::atomic<bool> COsDeviceList::s_blOsDeviceListUpdateFileArmed{false};

namespace {
constexpr size_t kCacheEntries = 128;
constexpr size_t kNameSize = 64;
constexpr int32_t kWriteWait = 10000;
constexpr char kPnpListSuffix[] = ".pnp.list";

// One list name: the text last written (without white space), kept only once the write succeeded, and a lock
// that sleeps, since the USB thread and the network threads update the same list at once.
struct CacheEntry
{
    char szName[kNameSize] = {};
    std::string written;
    bool known = false;
    std::mutex update;
    // The room the list is written into, made on the first write of this name and kept.
    std::unique_ptr<char[]> buffer;
};

struct Cache
{
    std::mutex lock; // guards the name table only
    std::array<std::unique_ptr<CacheEntry>, kCacheEntries> entries;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

CacheEntry* EntryFor(const char* name)
{
    Cache& cache = TheCache();
    const std::lock_guard<std::mutex> guard(cache.lock);
    for (auto& entry : cache.entries) {
        if (entry == nullptr) {
            entry = std::make_unique<CacheEntry>();
            COsString::SStrCpy(entry->szName, sizeof entry->szName, name);
            return entry.get();
        }
        if (strcasecmp(entry->szName, name) == 0)
            return entry.get();
    }
    OS_LOG_ALWAYS("usbpnp>>> COsDeviceList::UpdateFile: s_achecksum needs to be bigger...");
    return nullptr;
}

bool EndsWithPnpList(const std::string& name)
{
    return COsString::StrEndsWith(name.c_str(), kPnpListSuffix, false);
}

std::string ModelOf(const std::string& name)
{
    return name.substr(0, name.size() - (sizeof kPnpListSuffix - 1));
}

std::string ListsFolder()
{
    char folder[512] = {};
    COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    return folder;
}

std::string UserName()
{
    const char* const user = COsCfg::GetUsername();
    return user != nullptr ? user : "";
}

void WriteUserCopy(const std::string& name, const char* text)
{
    char serial[256] = {};
    COsXml::GetContent(text, "<serialnumber>", "</serialnumber>", serial, sizeof serial, true);
    if (serial[0] == '\0') {
        COsDeviceList::ClearUserPnpListFiles();
        return;
    }
    char folder[512] = {};
    // The path services turn separators and ".." in the model and serial number into harmless names.
    if (COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA_XSERIALNUMBERX, "XMODELDIRX",
                        ModelOf(name).c_str(), "XSERIALNUMBERX", serial) != OS_STS_SUCCESS)
        return;
    (void)COsFile::Create(folder);
    const std::string path = std::string(folder) + "/" + osdevicelist::PathComponent(UserName()) + kPnpListSuffix;
    const EOSSTS sts = QesWriteFile(path.c_str(), text, false, true, kWriteWait);
    if (sts != OS_STS_SUCCESS && sts != OS_STS_UPDATE)
        OS_LOG_ERROR("usbpnp>>> OsFileWriteFile failed...<%s> %d", path.c_str(), static_cast<int>(sts));
}

void ClearStaticOnline(COsDeviceList* list, const std::string& name)
{
    if (list == nullptr)
        return;
    const bool all = !name.empty() && name[0] == '*';
    const std::string model = ModelOf(name);
    for (OsUsbFind* r = list->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = list->LinkGetNext(r)) {
        if (r->eosusbwire == OS_USBWIRE_STATICIP && (all || model == r->szFolder))
            r->bStaticipOnline = false;
    }
    list->LinkUnlock();
}

EOSSTS DeleteListFile(const std::string& name, const std::string& path, COsDeviceList* staticList)
{
    OS_LOG_DEBUG("usbpnp>>> COsDeviceList::UpdateFile: we've been told to delete the file...<%s>", path.c_str());
    const bool pattern = name.find_first_of("*?") != std::string::npos;
    (void)COsFile::Delete(path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, pattern);
    char local[512] = {};
    COsString::SStrCpy(local, sizeof local, path.c_str());
    if (COsCfg::FixLocalLogPath(local, sizeof local, nullptr, false, false)) {
        OS_LOG_DEBUG("usbpnp>>> COsDeviceList::UpdateFile: and its local copy...<%s>", local);
        (void)COsFile::Delete(local, OS_FILETYPE_FILE, OS_BOOL_FALSE, pattern);
    }
    if (EndsWithPnpList(name)) {
        ClearStaticOnline(staticList, name);
        COsDeviceList::ClearUserPnpListFiles();
    }
    return OS_STS_SUCCESS;
}
} // namespace

EOSSTS COsDeviceList::UpdateFile(const char* a_szName, COsDeviceList* a_posdevicelist,
                                 const OsUsbFind* a_posusbfindFilter, COsDnsResolver* a_posdnsresolver,
                                 COsDeviceList* a_posdevicelistStatic, bool a_blStoredAddress,
                                 bool a_blStaticDuplicates, const char* a_szCaller, int a_iLine)
{
    if (a_szName == nullptr || a_szName[0] == '\0' || std::strlen(a_szName) >= kNameSize) {
        OS_LOG_ERROR("usbpnp>>> COsDeviceList::UpdateFile: bad name...");
        return OS_STS_BADARG;
    }
    // The USB list changes with the scanners of drivers that work without the service: their flatbeds follow.
    if (std::strcmp(a_szName, "usb.list") == 0)
        ManageAccessoryFlatbed(nullptr, nullptr, nullptr);
    const std::string name = osdevicelist::PathComponent(a_szName);
    CacheEntry* const entry = EntryFor(name.c_str());
    if (entry == nullptr)
        return OS_STS_FAIL;
    const std::lock_guard<std::mutex> serialised(entry->update);
    const std::string folder = ListsFolder();
    const std::string path = folder + "/" + name;
    if (a_posdevicelist == nullptr)
        return DeleteListFile(name, path, a_posdevicelistStatic);
    if (!s_blOsDeviceListUpdateFileArmed.load()) {
        OS_LOG_DEBUG("usbpnp>>> COsDeviceList::UpdateFile: disarmed...<%s>", path.c_str());
        return OS_STS_SUCCESS;
    }
    if (entry->buffer == nullptr) {
        entry->buffer.reset(new (std::nothrow) char[osdevicelist::kListBufferSize]);
        if (entry->buffer == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return OS_STS_FAIL;
        }
    }
    const char* const text =
        CreateDeviceList(a_posdevicelist, false, nullptr, entry->buffer.get(), osdevicelist::kListBufferSize,
                         a_posusbfindFilter, a_blStaticDuplicates, false, a_posdnsresolver, a_blStoredAddress, true,
                         strcasecmp(name.c_str(), "net.list") == 0);
    if (text == nullptr) {
        // The old file stays: a cut list would tell every watcher that scanners went away.
        OS_LOG_ERROR("usbpnp>>> COsDeviceList::UpdateFile: COsDeviceList::CreateDeviceList failed...");
        return OS_STS_FAIL;
    }
    std::string compact = osdevicelist::WithoutWhiteSpace(text);
    if (entry->known && entry->written == compact && COsFile::Exists(path.c_str())) {
        return OS_STS_SUCCESS;
    }
    if (EndsWithPnpList(name))
        ManageAccessoryFlatbed(text, name.c_str(), path.c_str());
    OS_LOG_DEBUG("usbpnp>>> COsDeviceList::UpdateFile: %s %s %d %s", path.c_str(),
                 a_szCaller != nullptr ? a_szCaller : "", a_iLine, COsString::StrRedactFilterFile(text));
    (void)COsFile::Create(folder.c_str());
    const EOSSTS sts = QesWriteFile(path.c_str(), text, false, true, kWriteWait);
    if (sts != OS_STS_SUCCESS && sts != OS_STS_UPDATE) {
        OS_LOG_ERROR("usbpnp>>> OsFileWriteFile failed...<%s> %d", path.c_str(), static_cast<int>(sts));
        return sts;
    }
    // Remembered only now: after a failed write the same text must be tried again.
    entry->written = std::move(compact);
    entry->known = true;
    if (EndsWithPnpList(name))
        WriteUserCopy(name, text);
    return OS_STS_SUCCESS;
}

void COsDeviceList::ClearUserPnpListFiles()
{
    const COsCfg* const cfg = g_poscfg;
    const char* const root = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTPATHLEGACY) : nullptr;
    if (root == nullptr || root[0] == '\0')
        return;
    const std::string user = UserName();
    const std::string file = osdevicelist::PathComponent(user) + kPnpListSuffix;
    OsFileInfo model{};
    const std::string models = std::string(root) + "/*";
    for (EOSSTS sts = COsFile::FindFirst(models.c_str(), &model); sts == OS_STS_SUCCESS;
         sts = COsFile::FindNext(&model)) {
        // The maker's tool folders hold no model data; their table is a build setting, empty here.
        if (model.szName[0] == '.' || model.eosfiletype != OS_FILETYPE_FOLDER)
            continue;
        const std::string data = std::string(model.szFullPath) + "/data";
        if (!COsFile::Exists(data.c_str()))
            continue;
        OsFileInfo serial{};
        const std::string serials = data + "/*";
        for (EOSSTS s2 = COsFile::FindFirst(serials.c_str(), &serial); s2 == OS_STS_SUCCESS;
             s2 = COsFile::FindNext(&serial)) {
            if (serial.szName[0] == '.' || serial.eosfiletype != OS_FILETYPE_FOLDER)
                continue;
            const std::string path = std::string(serial.szFullPath) + "/" + file;
            if (!COsFile::Exists(path.c_str()))
                continue;
            if (!user.empty())
                (void)QesWriteFile(path.c_str(), "", false, true, -1);
            else
                (void)COsFile::Delete(path.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        }
        COsFile::FindClose(&serial);
    }
    COsFile::FindClose(&model);
}
