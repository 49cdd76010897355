// Filter files: the service's start-up pass over the filters folder, and adding, removing and reading filters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbprobe.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr char kPcid[] = "pcid.txt";

// The model of a filter file: its name up to the first '.'. Names that could reach other models' files give none.
std::string ModelOfFilter(const char* a_szName)
{
    if (a_szName == nullptr || a_szName[0] == '.' || std::strpbrk(a_szName, "*?[]/\\") != nullptr)
        return std::string();
    const char* const dot = std::strchr(a_szName, '.');
    return std::string(a_szName, dot != nullptr ? size_t(dot - a_szName) : std::strlen(a_szName));
}

std::string Join(const std::string& a_folder, const char* a_szName)
{
    return a_folder.empty() ? std::string() : a_folder + "/" + a_szName;
}

std::string Parent(const std::string& a_path)
{
    const size_t slash = a_path.find_last_of('/');
    return slash == std::string::npos ? std::string() : a_path.substr(0, slash);
}

bool IsLink(const std::string& a_path)
{
    struct stat info
    {
    };
    return ::lstat(a_path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool SamePath(const char* a_sz1, const char* a_sz2)
{
    char one[512];
    char two[512];
    COsString::SStrCpy(one, sizeof one, a_sz1);
    COsString::SStrCpy(two, sizeof two, a_sz2);
    COsFile::PathRemoveTrailingSlash(one);
    COsFile::PathRemoveTrailingSlash(two);
    return strcasecmp(one, two) == 0;
}

// Only "pcid.txt" and folders: the user's filters were never written.
bool HoldsOnlyPcid(const char* a_szFolder)
{
    OsFileInfo info{};
    const std::string pattern = std::string(a_szFolder) + "/*";
    bool only = true;
    for (EOSSTS status = COsFile::FindFirst(pattern.c_str(), &info); status == OS_STS_SUCCESS && only;
         status = COsFile::FindNext(&info)) {
        if (info.eosfiletype != OS_FILETYPE_FOLDER && std::strcmp(info.szName, kPcid) != 0)
            only = false;
    }
    COsFile::FindClose(&info);
    return only;
}

// Every entry of the folder but the live PC id; the folder itself stays when it holds that file.
void DeleteLegacyFolder(const std::string& a_folder)
{
    const std::string pcidFolder = Parent(COsUsb::GetPcidFilePath() != nullptr ? COsUsb::GetPcidFilePath() : "");
    if (pcidFolder.empty() || !SamePath(pcidFolder.c_str(), a_folder.c_str())) {
        COsFile::Delete(a_folder.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
        return;
    }
    OsFileInfo info{};
    const std::string pattern = a_folder + "/*";
    for (EOSSTS status = COsFile::FindFirst(pattern.c_str(), &info); status == OS_STS_SUCCESS;
         status = COsFile::FindNext(&info)) {
        if (std::strcmp(info.szName, kPcid) == 0 || std::strcmp(info.szName, ".") == 0 ||
            std::strcmp(info.szName, "..") == 0)
            continue;
        COsFile::Delete(info.szFullPath, info.eosfiletype == OS_FILETYPE_FOLDER && !info.bSymbolicLink
                                             ? OS_FILETYPE_FOLDER
                                             : OS_FILETYPE_FILE,
                        OS_BOOL_TRUE);
    }
    COsFile::FindClose(&info);
}

void DeleteSibling(const std::string& a_legacyRoot, const char* a_szName)
{
    const std::string path = Join(a_legacyRoot, a_szName);
    if (!path.empty() && COsFile::Exists(path.c_str()))
        COsFile::Delete(path.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
}

} // namespace

bool COsMonitor::FilterAdd(const char* a_szFilter)
{
    OS_REQUIRE_IMPL(m_pstate, false);
    OsMonitorState& state = *m_pstate;
    if (state.lists.posdevicelistFilter == nullptr || a_szFilter == nullptr)
        return false;
    OS_LOG_DEBUG("usbpnp>>> FilterAdd: <%s>", COsString::StrRedactFilterFile(a_szFilter));
    COsDeviceList* added = OS_NEW(COsDeviceList);
    if (added == nullptr)
        return false;
    if (added->Load(false, a_szFilter) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...<%s>", COsString::StrRedactFilterFile(a_szFilter));
        OS_DELETE(added);
        return false;
    }
    bool ok = true;
    for (OsUsbFind* record = added->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = added->LinkGetNext(record)) {
        if (!state.lists.posdevicelistFilter->LinkCreate(record)) {
            OS_LOG_ERROR("usbpnp>>> LinkCreate failed...<%s>", record->szFolder);
            ok = false;
            break;
        }
        AddFamily(record->szFolder);
    }
    added->LinkUnlock();
    OS_DELETE(added);
    if (!ok)
        return false;
    std::free(state.filters.pszLastFilter);
    state.filters.pszLastFilter = strdup(a_szFilter);
    if (state.filters.pszLastFilter == nullptr)
        OS_LOG_ERROR("OsStrDup failed...");
    return true;
}

void COsMonitor::AddFamily(const char* a_szFolder)
{
    if (a_szFolder == nullptr || a_szFolder[0] == '\0')
        return;
    auto& families = m_pstate->filters.aszFamily;
    for (auto& family : families) {
        if (family[0] == '\0') {
            COsString::SStrCpy(family, sizeof family, a_szFolder);
            return;
        }
        if (strcasecmp(family, a_szFolder) == 0)
            return;
    }
    OS_LOG_ERROR("family name overflow...");
}

void COsMonitor::FilterRemove(const char* a_szFilter)
{
    OS_REQUIRE_IMPL(m_pstate);
    COsDeviceList* const filters = m_pstate->lists.posdevicelistFilter;
    if (filters == nullptr)
        return;
    if (a_szFilter == nullptr) {
        OS_LOG_DEBUG("usbpnp>>> FilterRemove: <%s>", "*whole list*");
        filters->LinkRemoveAll();
        return;
    }
    OS_LOG_DEBUG("usbpnp>>> FilterRemove: <%s>", COsString::StrRedactFilterFile(a_szFilter));
    COsDeviceList* removed = OS_NEW(COsDeviceList);
    if (removed == nullptr)
        return;
    if (removed->Load(false, a_szFilter) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> Load failed...");
        OS_DELETE(removed);
        return;
    }
    for (OsUsbFind* record = removed->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = removed->LinkGetNext(record))
        filters->LinkRemove(record, true);
    removed->LinkUnlock();
    OS_DELETE(removed);
}

const char* COsMonitor::FilterGet()
{
    OS_REQUIRE_IMPL(m_pstate, nullptr);
    OsMonitorFilters& filters = m_pstate->filters;
    if (filters.pszFilterGet == nullptr) {
        filters.pszFilterGet = static_cast<char*>(std::calloc(1, OS_MONITOR_FILTERGET_SIZE));
        if (filters.pszFilterGet == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return nullptr;
        }
    }
    filters.pszFilterGet[0] = '\0';
    const std::string path = Join(filters.szFiltersFolder, (std::string(OsMonitorCfgText(OS_CFG_TAG_MODELDIRECTORYREAL)) +
                                                            ".filter")
                                                               .c_str());
    // With a size the reader fills the caller's buffer, passed in place of the pointer's address.
    char** const buffer = reinterpret_cast<char**>(filters.pszFilterGet);
    unsigned long length = 0;
    if (path.empty() || QesReadFile(path.c_str(), buffer, true, OS_MONITOR_FILTERGET_SIZE - 1, &length, 10000) !=
                            OS_STS_SUCCESS) {
        filters.pszFilterGet[0] = '\0';
        OS_LOG_DEBUG("usbpnp>>> OsFileReadFile failed (this is okay if installing or configuring)...");
        return filters.pszFilterGet;
    }
    filters.pszFilterGet[length < OS_MONITOR_FILTERGET_SIZE ? length : OS_MONITOR_FILTERGET_SIZE - 1] = '\0';
    return filters.pszFilterGet;
}

void COsMonitor::DeleteStaleFilterFiles(const OsFileInfo* a_posfileinfoFilter)
{
    OS_REQUIRE_IMPL(m_pstate);
    if (a_posfileinfoFilter == nullptr)
        return;
    // A name that is all extension, or holds a pattern, would take other models' files with it.
    const std::string model = ModelOfFilter(a_posfileinfoFilter->szName);
    if (model.empty()) {
        OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: not a model's filter...<%s>", a_posfileinfoFilter->szName);
        return;
    }
    OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: Removing a stale filter (and related files)...<%s>",
                 a_posfileinfoFilter->szFullPath);
    const std::string folder = Parent(a_posfileinfoFilter->szFullPath);
    const std::string pattern = folder + "/" + model + ".*";
    COsFile::Delete(pattern.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true);
    const std::string graphics = folder + "/graphics";
    if (IsLink(graphics))
        return;
    const std::string modelGraphics = graphics + "/" + model;
    if (COsFile::Exists(modelGraphics.c_str()) && !IsLink(modelGraphics))
        COsFile::Delete(modelGraphics.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
}

void COsMonitor::MigrateLegacyFilters()
{
    const OsMonitorFilters& filters = m_pstate->filters;
    if (COsCfg::UseUsersFolder(false) == 0 || filters.szLegacyFiltersFolder[0] == '\0' ||
        !COsFile::Exists(filters.szLegacyFiltersFolder) || COsCfg::PcIsServerSystem())
        return;
    // One folder for both: there is nothing to move, and deleting the source would delete the filters.
    if (SamePath(filters.szLegacyFiltersFolder, filters.szFiltersFolder) || !HoldsOnlyPcid(filters.szFiltersFolder))
        return;
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: copying legacy filter folder to the user's filters folder...");
    const std::string pcidPath = Join(filters.szFiltersFolder, kPcid);
    char* pcid = nullptr;
    unsigned long pcidLength = 0;
    const bool keptPcid = COsFile::Exists(pcidPath.c_str()) &&
                          QesReadFile(pcidPath.c_str(), &pcid, true, 0, &pcidLength, -1) == OS_STS_SUCCESS;
    const EOSSTS copied = COsFile::CopyDirectory(filters.szLegacyFiltersFolder, filters.szFiltersFolder, true, nullptr,
                                                 nullptr, false, true);
    if (copied != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: copy failed...%d", int(copied));
        OS_MEM_FREE(pcid);
        return;
    }
    if (keptPcid && pcid != nullptr)
        QesWriteFile(pcidPath.c_str(), pcid, true, false, -1);
    OS_MEM_FREE(pcid);
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: deleting the legacy filters folder...");
    DeleteLegacyFolder(filters.szLegacyFiltersFolder);
    const std::string legacyRoot = Parent(filters.szLegacyFiltersFolder);
    const std::string userRoot = Parent(filters.szFiltersFolder);
    const std::string avatars = Join(legacyRoot, "avatars");
    if (!avatars.empty() && COsFile::Exists(avatars.c_str())) {
        const std::string target = Join(userRoot, "avatars");
        if (COsFile::CopyDirectory(avatars.c_str(), target.c_str(), true, nullptr, nullptr, false, true) ==
            OS_STS_SUCCESS)
            COsFile::Delete(avatars.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
        else
            OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: copy failed...<%s>", avatars.c_str());
    }
    DeleteSibling(legacyRoot, "lists");
    DeleteSibling(legacyRoot, "ping");
}
