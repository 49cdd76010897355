// The scanner service's start-up pass over the filters folder: migration, priming, local copies, the scan that
// loads or removes each filter, and the reply that says whether the service has work.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "discovery/os_cosusbprobe_static.h"
#include "network/service/os_qesfile_path.h"
#include "monitor/os_cosmonitor_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "os_cosusbhttp.h"
#include "os_cosusbprobe.h"
#include "os_qesfile.h"
#include "os_services.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr char kReplySuccess[] = "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n";
constexpr char kReplyNotConfigured[] = "\t<reportstatus>\n\t\t<status>notconfigured</status>\n\t</reportstatus>\n";
constexpr char kReplyUninstall[] = "\t<reportstatus>\n\t\t<status>uninstall</status>\n\t</reportstatus>\n";
const char* const kLoadListFiles[] = {"*.pnp.list", "*.flatbed", "*.adf"};
constexpr char kDeclaresService[] = "<qescannerservice>true</qescannerservice>";

void SetReply(char* a_szReply, unsigned long a_ulSize, const char* a_szText)
{
    if (a_szReply != nullptr && a_ulSize != 0)
        (void)std::snprintf(a_szReply, a_ulSize, "%s", a_szText);
}

bool IsPlainName(const char* a_szName)
{
    return a_szName[0] != '\0' && std::strchr(a_szName, '.') == nullptr && std::strpbrk(a_szName, "*?[]/\\") == nullptr;
}

bool Same(const std::string& a_one, const std::string& a_two)
{
    return strcasecmp(a_one.c_str(), a_two.c_str()) == 0;
}

// Calls the function for each entry of the folder that matches the pattern.
template <class F> void ForEach(const std::string& a_folder, const char* a_szPattern, F a_fn)
{
    if (a_folder.empty())
        return;
    OsFileInfo info{};
    const std::string pattern = a_folder + "/" + a_szPattern;
    for (EOSSTS status = COsFile::FindFirst(pattern.c_str(), &info); status == OS_STS_SUCCESS;
         status = COsFile::FindNext(&info))
        a_fn(info);
    COsFile::FindClose(&info);
}

uint64_t SizeOf(const std::string& a_path)
{
    OsFileInfo info{};
    return COsFile::GetFileInfo(a_path.c_str(), &info) == OS_STS_SUCCESS ? info.u64Size : 0;
}

bool DeclaresService(const char* a_szLibrary)
{
    char* const text = COsUsb::DeviceConfig(a_szLibrary, false);
    const bool declares = text != nullptr && std::strstr(text, kDeclaresService) != nullptr;
    OS_MEM_FREE(text);
    return declares;
}

} // namespace

void COsMonitor::PrimeFilters()
{
    const std::string brand = OsMonitorPath(OS_PATH_READABLE_FOLDER_BRAND);
    const std::string filters = m_pstate->filters.szFiltersFolder;
    ForEach(brand, "*", [&](const OsFileInfo& info) {
        if (info.eosfiletype != OS_FILETYPE_FOLDER || !IsPlainName(info.szName))
            return;
        const std::string library = OsMonitorPath(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, info.szName);
        if (library.empty() || !COsFile::Exists(library.c_str()))
            return;
        char* const text = COsUsb::DeviceConfig(library.c_str(), false);
        if (text != nullptr && std::strstr(text, kDeclaresService) != nullptr) {
            const std::string filter = filters + "/" + info.szName + ".filter";
            COsUsbHttp::PrimeFilterFile(false, filter.c_str(), text);
        }
        OS_MEM_FREE(text);
    });
}

void COsMonitor::CopyRoamingFilters()
{
    if ((COsCfg::NeedLocalAndRoaming() & 0x2) != 0)
        OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: old driver detected...");
    const std::string local = OsMonitorPath(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCAL);
    const std::string roaming = OsMonitorPath(OS_PATH_WRITEABLE_FOLDER_BRAND_ROAMING);
    const std::string either = OsMonitorPath(OS_PATH_WRITEABLE_FOLDER_BRAND_LOCALORROAMING);
    if (local.empty() || roaming.empty() || Same(local, roaming) || !Same(either, local))
        return;
    const std::string localFilters = m_pstate->filters.szFiltersFolder;
    if (localFilters.compare(0, local.size(), local) != 0)
        return;
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: copy any missing filter files from roaming to local...");
    const std::string roamingFilters = roaming + localFilters.substr(local.size());
    COsFile::Create(localFilters.c_str());
    ForEach(roamingFilters, "*.filter", [&](const OsFileInfo& info) {
        if (info.eosfiletype != OS_FILETYPE_FILE || info.bSymbolicLink)
            return;
        const std::string target = localFilters + "/" + info.szName;
        if (!COsFile::Exists(target.c_str()) && COsFile::Copy(info.szFullPath, target.c_str(), false) == OS_STS_SUCCESS)
            OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: copied to local: <%s>", target.c_str());
        std::string buttons = info.szName;
        buttons.replace(buttons.size() - std::strlen(".filter"), std::string::npos, ".buttons");
        const std::string from = roamingFilters + "/" + buttons;
        const std::string to = localFilters + "/" + buttons;
        if (COsFile::Exists(from.c_str()) && SizeOf(from) != SizeOf(to) &&
            COsFile::Copy(from.c_str(), to.c_str(), false) == OS_STS_SUCCESS)
            OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: copied to local: <%s>", to.c_str());
    });
}

bool COsMonitor::ScanFilters(COsFile& a_loader)
{
    bool added = false;
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: begin scanning for stale filter data...");
    ForEach(m_pstate->filters.szFiltersFolder, "*.filter", [&](const OsFileInfo& info) {
        if (info.eosfiletype != OS_FILETYPE_FILE)
            return;
        std::string model(info.szName, std::strcspn(info.szName, "."));
        if (model.empty() || std::strpbrk(model.c_str(), "*?[]\\") != nullptr) {
            OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: not a model's filter...<%s>", info.szName);
            return;
        }
        if (GetForceProbe(model.c_str()) == 0) {
            OS_LOG_DEBUG("usbpnp>>> qescannerservice is ignoring this scanner: ForceProbe=0 in <%s>", model.c_str());
            return;
        }
        const std::string library = OsMonitorPath(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, model.c_str());
        if (library.empty() ||
            !COsDeviceList::IsQeScannerServiceSupported(library.c_str(), nullptr, nullptr, nullptr)) {
            OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: Open failed...<%s>", library.c_str());
            DeleteStaleFilterFiles(&info);
            return;
        }
        OsServicesSetArguments(nullptr, model.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, false, false);
        const bool loads = a_loader.SharedLibraryLoad(library.c_str(), OS_FILEOPEN_CREATE) == OS_STS_SUCCESS;
        const bool exports =
            loads && a_loader.SharedLibraryGetProc("DeviceEvent", OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE) != nullptr;
        if (!exports) {
            if (loads)
                a_loader.SharedLibraryFree();
            DeleteStaleFilterFiles(&info);
            return;
        }
        const std::string pnplist =
            OsMonitorPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_PNPLIST, model.c_str());
        if (!pnplist.empty())
            QesWriteFile(pnplist.c_str(), "", true, false, 1000);
        a_loader.SharedLibraryFree();
        char* text = nullptr;
        unsigned long length = 0;
        if (QesReadFile(info.szFullPath, &text, false, 0, &length, 10000) != OS_STS_SUCCESS || text == nullptr) {
            OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: OsFileReadFile failed: <%s>", info.szFullPath);
            OS_MEM_FREE(text);
            return;
        }
        // A filter says where to connect and what to send there: only root's or a served user's is followed.
        if (!OsWrittenByRootOrSelf(QesReadPath(info.szFullPath).c_str())) {
            OS_MEM_FREE(text);
            return;
        }
        OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: filter added: <%s> <%s>", info.szFullPath,
                     COsString::StrRedactFilterFile(text));
        FilterAdd(text);
        added = true;
        OS_MEM_FREE(text);
    });
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: done scanning for stale filter data...");
    return added;
}

bool COsMonitor::ServiceModelInstalled(COsFile& a_loader)
{
    bool installed = false;
    ForEach(OsMonitorCfgText(OS_CFG_TAG_SYSTEMDIRECTORY), "*", [&](const OsFileInfo& info) {
        if (installed || info.eosfiletype != OS_FILETYPE_FOLDER || !IsPlainName(info.szName))
            return;
        char library[512];
        COsString::SStrCpy(library, sizeof library, info.szFullPath);
        if (COsFile::PathAppend(library, sizeof library, "lib") != OS_STS_SUCCESS ||
            COsFile::PathAppend(library, sizeof library, "device") != OS_STS_SUCCESS ||
            COsFile::PathAppendDll(library, sizeof library) != OS_STS_SUCCESS || !COsFile::Exists(library))
            return;
        if (a_loader.SharedLibraryLoad(library, OS_FILEOPEN_CREATE) != OS_STS_SUCCESS)
            return;
        const bool exports =
            a_loader.SharedLibraryGetProc("DeviceEvent", OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE) != nullptr;
        a_loader.SharedLibraryFree();
        if (!exports)
            return;
        if (DeclaresService(library))
            installed = true;
        else
            OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: Device DLL doesn't use qescannerservice...<%s>", library);
    });
    return installed;
}

bool COsMonitor::FilterLoad(bool a_blSkipScan, char* a_szReply, unsigned long a_ulReplySize)
{
    OS_REQUIRE_IMPL(m_pstate, false);
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: enter...");
    COsFile* loader = OS_NEW(COsFile);
    if (loader == nullptr || m_pstate->lists.posdevicelistFilter == nullptr) {
        OS_LOG_ERROR("usbpnp>>> COsMonitor::FilterLoad: exit OsMemNew failed...");
        OS_DELETE(loader);
        return false;
    }
    m_pstate->lists.posdevicelistFilter->LinkRemoveAll();
    OsMonitorDeleteListFiles(kLoadListFiles, std::size(kLoadListFiles));
    MigrateLegacyFilters();
    PrimeFilters();
    CopyRoamingFilters();
    const bool added = !a_blSkipScan && ScanFilters(*loader);

    SetReply(a_szReply, a_ulReplySize, kReplySuccess);
    bool result = added;
    if (!added) {
        result = ServiceModelInstalled(*loader);
        SetReply(a_szReply, a_ulReplySize, result ? kReplyNotConfigured : kReplyUninstall);
    }
    OS_DELETE(loader);
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: <%s>", a_szReply != nullptr ? a_szReply : "");
    OS_LOG_DEBUG("usbpnp>>> COsMonitor::FilterLoad: exit...");
    return result;
}
