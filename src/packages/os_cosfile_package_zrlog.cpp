// The zip form of a log package: plain items go into the outer archive; the contents of each image folder go
// into an inner archive protected with the service password, which is then stored in the outer one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "os_coszip.h"
#include "packages/os_cosfile_package.h"
#include "packages/os_cosfile_package_paths.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_log.h"

namespace {

constexpr const char* kExactRoots[] = {"/images",       "\\images",    "/twainimages",
                                       "\\twainimages", "/zrlog_data", "\\zrlog_data"};

// The caller's callback, with its last answer kept: a cancel inside the zip writer must end the package.
thread_local OsFilePackageCallback t_pfnCallback = nullptr;
thread_local EOSSTS t_eosstsAnswer = OS_STS_SUCCESS;

EOSSTS Relay(OsFilePackageProgress* progress)
{
    const EOSSTS answer = t_pfnCallback != nullptr ? t_pfnCallback(progress) : OS_STS_SUCCESS;
    if (answer != OS_STS_SUCCESS)
        t_eosstsAnswer = answer;
    return answer;
}

bool InImageFolder(std::string_view path)
{
    for (const char* part :
         {"/images/", "\\images\\", "/twainimages/", "\\twainimages\\", "/zrlog_data/", "\\zrlog_data\\"}) {
        if (vtxpackage::Contains(path, part))
            return true;
    }
    return vtxpackage::ContainsNoCase(path, "/windows/") || vtxpackage::ContainsNoCase(path, "\\windows\\") ||
           vtxpackage::ContainsNoCase(path, "/opt/") || vtxpackage::ContainsNoCase(path, "\\opt\\");
}

bool IsRootName(std::string_view path)
{
    for (const char* root : kExactRoots) {
        if (vtxpackage::EndsWith(path, root))
            return true;
    }
    return vtxpackage::EndsWithNoCase(path, "/windows") || vtxpackage::EndsWithNoCase(path, "\\windows");
}

// Cut back a component at a time to the image folder, or to a single component ("/opt/x/y" gives "/opt").
std::string RootOf(std::string path)
{
    while (!IsRootName(path)) {
        const size_t cut = path.find_last_of("/\\");
        if (cut == std::string::npos || cut == 0)
            break;
        path.resize(cut);
    }
    return path;
}

std::string LastComponent(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Readable(const char* path)
{
    const int fd = vtxwalk::Open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    close(fd);
    return regular;
}

const char* ItemType(const std::string& name, std::string_view path)
{
    if (vtxpackage::EndsWith(name, "scannertrace.zrlog.zip"))
        return "7";
    if (vtxpackage::EndsWith(name, ".zrlog.zip"))
        return vtxpackage::ContainsNoCase(path, "logviewer") ? nullptr : "5";
    return nullptr;
}

// The items in collection order, across blocks.
std::vector<OsFilePackageItem*> Items(OsFilePackageData* data)
{
    std::vector<OsFilePackageItem*> items;
    for (auto& block : data->blocks) {
        for (uint32_t i = 0; i < block->u32Used; ++i)
            items.push_back(&block->aItems[i]);
    }
    return items;
}

struct ZipPackager
{
    OsFilePackageData* data;
    const char* path;
    COsZip outer;

    // Counts an item into the totals again and tells the caller which one is under way.
    EOSSTS Announce(const OsFilePackageItem& item)
    {
        if (data->pfnCallback == nullptr)
            return OS_STS_SUCCESS;
        data->progress.u32TotalItems += 1;
        data->progress.u64TotalBytes += item.u64Size;
        vtxfile::Copy(data->progress.szCurrentName, sizeof data->progress.szCurrentName, item.szSource);
        const EOSSTS answer = data->pfnCallback(&data->progress);
        if (answer != OS_STS_SUCCESS)
            OS_LOG_ERROR("Progress callback error...<%d>", int(answer));
        return answer;
    }

    OsFilePackageCallback Callback() const { return data->pfnCallback != nullptr ? Relay : nullptr; }

    // Fills the inner archive of the image folder that items[first] lies in; next receives the first item after it.
    EOSSTS Inner(const std::vector<OsFilePackageItem*>& items, size_t first, size_t* next)
    {
        const std::string source = items[first]->szSource;
        const std::string root = RootOf(source);
        const std::string folderName = LastComponent(root);
        const std::string innerPath =
            vtxfile::Join(vtxpackage::LogDirectory(), (Lower(folderName) + ".zrlog.zip").c_str());
        const std::string outerName = RootOf(items[first]->szName) + ".zrlog.zip";
        const std::string password = COsZip::GetPassword("service", nullptr, nullptr);
        if (password.empty())
            OS_LOG_ERROR("No service password: the image archive is not encrypted...<%s>", innerPath.c_str());
        // The log folder is shared by every user: the archive's name is made afresh, never through a planted link.
        if (const EOSSTS status = vtxpackage::ClearTarget(innerPath); status != OS_STS_SUCCESS)
            return status;
        if (OsFd made(vtxpackage::CreateExclusive(innerPath)); !made) {
            OS_LOG_ERROR("Open failed...<%s>", innerPath.c_str());
            return OS_STS_FILE_CREATEFAILED;
        }
        COsZip inner;
        if (const EOSSTS status = inner.CompressStart(innerPath.c_str(), password.c_str(), true, true);
            status != OS_STS_SUCCESS)
            return status;
        EOSSTS status = OS_STS_SUCCESS;
        size_t at = first;
        for (; at < items.size() && status == OS_STS_SUCCESS; ++at) {
            OsFilePackageItem& item = *items[at];
            const std::string_view itemPath = item.szSource;
            // Inside the root means the root, a separator, and more: "images2" is not inside "images".
            if (itemPath.size() <= root.size() + 1 ||
                !vtxpackage::EqualsNoCase(itemPath.substr(0, root.size()), root) ||
                (itemPath[root.size()] != '/' && itemPath[root.size()] != '\\'))
                break;
            if ((status = Announce(item)) != OS_STS_SUCCESS)
                break;
            OsFileInfo info{};
            if ((status = COsFile::GetFileInfo(item.szSource, &info)) != OS_STS_SUCCESS) {
                OS_LOG_ERROR("OsFileGetFileInfo failed...<%d> <%s>", int(status), item.szSource);
                break;
            }
            if (vtxpackage::EndsWith(itemPath, "images") || vtxpackage::EndsWith(itemPath, "twainimages") ||
                vtxpackage::EndsWith(itemPath, "zrlog_data") || vtxpackage::EndsWithNoCase(itemPath, "windows"))
                continue;
            const std::string relative(itemPath.substr(root.size() + 1));
            const bool own = info.eosfiletype == OS_FILETYPE_FOLDER || Readable(item.szSource);
            if ((status = inner.CompressItem(&info, true, Callback(), &data->progress, nullptr, nullptr,
                                             relative.c_str(), "n")) != OS_STS_SUCCESS) {
                OS_LOG_ERROR("CompressItem failed...<%d>", int(status));
                break;
            }
            item.bStored = own ? 2 : 0; // stored once the inner archive is in the outer one
        }
        *next = at;
        const EOSSTS finished = inner.CompressFinalize(status, nullptr);
        if (status != OS_STS_SUCCESS || finished != OS_STS_SUCCESS) {
            OS_LOG_ERROR("CompressFinalize failed...%d %d <%s>", int(status), int(finished), path);
            COsFile::Delete(innerPath.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
            return status != OS_STS_SUCCESS ? status : finished;
        }
        OsFileInfo info{};
        if ((status = COsFile::GetFileInfo(innerPath.c_str(), &info)) != OS_STS_SUCCESS ||
            (status = outer.CompressItem(&info, false, Callback(), &data->progress, nullptr, nullptr, outerName.c_str(),
                                         ItemType(outerName, innerPath))) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("CompressItem failed...<%d>", int(status));
            COsFile::Delete(innerPath.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
            return status;
        }
        COsFile::Delete(innerPath.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        for (size_t i = first; i < at; ++i)
            items[i]->bStored = items[i]->bStored == 2 ? 1 : 0;
        return OS_STS_SUCCESS;
    }

    EOSSTS Plain(OsFilePackageItem& item)
    {
        if (const EOSSTS answer = Announce(item); answer != OS_STS_SUCCESS)
            return answer;
        if (item.szSource[0] == '\0')
            return OS_STS_SUCCESS;
        OsFileInfo info{};
        if (const EOSSTS status = COsFile::GetFileInfo(item.szSource, &info); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("OsFileGetFileInfo failed...<%d> <%s>", int(status), item.szSource);
            return OS_STS_SUCCESS;
        }
        const std::string name = item.szName;
        const bool stored =
            vtxpackage::EndsWith(name, ".zrlog.zip") && vtxpackage::ContainsNoCase(item.szSource, "logviewer");
        const bool own = info.eosfiletype == OS_FILETYPE_FOLDER || Readable(item.szSource);
        t_eosstsAnswer = OS_STS_SUCCESS;
        const EOSSTS status = outer.CompressItem(&info, !stored, Callback(), &data->progress, nullptr, nullptr,
                                                 name.c_str(), ItemType(name, item.szSource));
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("CompressItem failed...<%d>", int(status));
            // A cancel from the callback ends the package; other failed adds are only logged.
            return t_eosstsAnswer != OS_STS_SUCCESS ? t_eosstsAnswer : OS_STS_SUCCESS;
        }
        item.bStored = own ? 1 : 0;
        return OS_STS_SUCCESS;
    }
};

bool PassedOver(std::string_view source)
{
    for (const char* root : kExactRoots) {
        if (vtxpackage::EndsWith(source, root))
            return true;
    }
    return vtxpackage::EqualsNoCase(source, "windows") || vtxpackage::EqualsNoCase(source, "opt");
}

} // namespace

EOSSTS COsFileImpl::PackageZrlogZip(OsFilePackageData* data, const char* path)
{
    ZipPackager packager{data, path, {}};
    t_pfnCallback = data->pfnCallback;
    if (const EOSSTS status = packager.outer.CompressStart(path, nullptr, true, false); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CompressStart failed...%d <%s>", int(status), path);
        return status;
    }
    const std::vector<OsFilePackageItem*> items = Items(data);
    EOSSTS status = OS_STS_SUCCESS;
    for (size_t at = 0; at < items.size() && status == OS_STS_SUCCESS;) {
        OsFilePackageItem& item = *items[at];
        if (PassedOver(item.szSource)) {
            ++at;
            continue;
        }
        if (InImageFolder(item.szSource)) {
            size_t next = at + 1;
            status = packager.Inner(items, at, &next);
            at = std::max(next, at + 1);
            continue;
        }
        status = packager.Plain(item);
        ++at;
    }
    const EOSSTS finished = packager.outer.CompressFinalize(status, "");
    t_pfnCallback = nullptr;
    if (status != OS_STS_SUCCESS) {
        for (OsFilePackageItem* item : items)
            item->bStored = 0;
        return status;
    }
    if (finished != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CompressFinalize failed...%d <%s>", int(finished), path);
        for (OsFilePackageItem* item : items)
            item->bStored = 0;
        return finished;
    }
    return OS_STS_SUCCESS;
}
