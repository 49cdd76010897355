// Collecting the items of a log package: a handle, its work area, and item blocks filled by walking paths.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "packages/os_cosfile_package.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr uint32_t kMaxDepth = 30;

// The work areas this library made: a handle is trusted to point at one only when it is listed here, so that a
// second PackageBegin frees the first collection and a handle holding garbage frees nothing.
std::mutex s_areasLock;
std::unordered_set<OsFilePackageData*> s_areas;

bool Forget(OsFilePackageData* data)
{
    std::lock_guard<std::mutex> guard(s_areasLock);
    return s_areas.erase(data) != 0;
}

} // namespace

bool vtxpackage::IsWorkArea(const OsFilePackageData* data)
{
    std::lock_guard<std::mutex> guard(s_areasLock);
    return data != nullptr && s_areas.count(const_cast<OsFilePackageData*>(data)) != 0;
}

namespace {

bool ValidHandle(const OsFilePackageDetails* details)
{
    return details != nullptr && details->u64Size == OS_FILEPACKAGE_DETAILSSIZE;
}

OsFilePackageBlock* NewBlock()
{
    auto* block = new (std::nothrow) OsFilePackageBlock;
    if (block != nullptr)
        std::memset(static_cast<void*>(block), 0, sizeof *block);
    return block;
}

// Paths inside image folders are counted twice: their inner archive is packed and then stored again.
bool InImageFolder(std::string_view path)
{
    for (const char* part :
         {"/images/", "\\images\\", "/twainimages/", "\\twainimages\\", "/zrlog_data/", "\\zrlog_data\\"}) {
        if (vtxpackage::Contains(path, part))
            return true;
    }
    return vtxpackage::ContainsNoCase(path, "/windows/") || vtxpackage::ContainsNoCase(path, "\\windows\\");
}

bool SkippedFolder(const OsFilePackageDetails* details, const char* name, uint32_t depth)
{
    for (const OsFilePackageSkip& skip : details->aSkip) {
        const size_t length = strnlen(skip.szName, sizeof skip.szName);
        if (length == 0)
            continue;
        if ((skip.u32Depth == OS_FILEPACKAGE_ANYDEPTH || skip.u32Depth == depth) &&
            vtxpackage::EqualsNoCase(name, std::string_view(skip.szName, length)))
            return true;
    }
    return false;
}

} // namespace

EOSSTS COsFileImpl::PackageBegin(OsFilePackageDetails* details, bool images, OsFilePackageCallback callback,
                                 void* context)
{
    if (!ValidHandle(details)) {
        OS_LOG_DEBUG("pointer is null");
        return OS_STS_BADARG;
    }
    if (OsFilePackageData* old = details->posfilepackagedata; old != nullptr && Forget(old))
        OS_DELETE(old);
    std::memset(static_cast<void*>(details), 0, sizeof *details);
    details->u64Size = OS_FILEPACKAGE_DETAILSSIZE;
    OsFilePackageData* const data = OS_NEW(OsFilePackageData);
    OsFilePackageBlock* const block = data != nullptr ? NewBlock() : nullptr;
    if (block == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        OsFilePackageData* doomed = data;
        OS_DELETE(doomed);
        return OS_STS_LOWMEMORY;
    }
    data->blocks.emplace_back(block);
    {
        std::lock_guard<std::mutex> guard(s_areasLock);
        s_areas.insert(data);
    }
    data->blImages = images;
    data->pfnCallback = callback;
    data->progress.u32Size = sizeof(OsFilePackageProgress);
    data->progress.pvContext = context;
    details->posfilepackagedata = data;
    return OS_STS_SUCCESS;
}

void COsFileImpl::PackageEnd(OsFilePackageDetails* details)
{
    if (details == nullptr) {
        OS_LOG_DEBUG("pointer is null, so nothing to free");
        return;
    }
    if (details->posfilepackagedata != nullptr && Forget(details->posfilepackagedata))
        OS_DELETE(details->posfilepackagedata);
    details->posfilepackagedata = nullptr;
}

OsFilePackageItem* COsFileImpl::PackageAddItemGetSlot(OsFilePackageData* data)
{
    OsFilePackageBlock* last = data->blocks.back().get();
    if (last->u32Used < OS_PACKAGE_BLOCKSLOTS)
        return &last->aItems[last->u32Used++];
    if (data->blocks.size() >= OS_PACKAGE_BLOCKS) {
        OS_LOG_ERROR("NO MORE FILE BLOCKS");
        return nullptr;
    }
    OS_LOG_DEBUG("Allocate another file block: %d", int(data->blocks.size()));
    OsFilePackageBlock* const block = NewBlock();
    if (block == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return nullptr;
    }
    data->blocks.emplace_back(block);
    block->u32Used = 1;
    return &block->aItems[0];
}

EOSSTS COsFileImpl::PackageAddItem(OsFilePackageDetails* details, const OsFileInfo& info)
{
    OsFilePackageData* const data = details->posfilepackagedata;
    const std::string name = data->prefix.empty() ? std::string(info.szName) : data->prefix + "/" + info.szName;
    if (name.size() >= sizeof OsFilePackageItem::szName) {
        OS_LOG_ERROR("Name too long, left out...<%s>", info.szFullPath);
        return OS_STS_SUCCESS;
    }
    OsFilePackageItem* const item = PackageAddItemGetSlot(data);
    if (item == nullptr) {
        OS_LOG_ERROR("No room for the item");
        return OS_STS_LOWMEMORY;
    }
    vtxfile::Copy(item->szSource, sizeof item->szSource, info.szFullPath);
    vtxfile::Copy(item->szName, sizeof item->szName, name);
    item->u64Size = info.eosfiletype == OS_FILETYPE_FOLDER ? 0 : info.u64Size;
    item->u32Type = info.eosfiletype;
    item->u32Access = info.eosfileaccess;
    item->bDeleteAfter = data->blDeleteAfter ? 1 : 0;
    const int weight = InImageFolder(item->szSource) ? 2 : 1;
    data->progress.u32TotalItems += uint32_t(weight);
    data->progress.u64TotalBytes += item->u64Size * uint64_t(weight);
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::PackageAddFile(OsFilePackageDetails* details, const OsFileInfo& info)
{
    OsFilePackageData* const data = details->posfilepackagedata;
    const std::string_view name = info.szName;
    const std::string_view path = info.szFullPath;
    if (vtxpackage::EqualsNoCase(name, "thumbs.db") || vtxpackage::EqualsNoCase(name, "desktop.ini") ||
        vtxpackage::Contains(name, ".nolog") || vtxpackage::Contains(name, ".socket") ||
        vtxpackage::Contains(path, "walrus/tmp") || vtxpackage::Contains(path, "walrus\\tmp") ||
        (vtxpackage::Contains(path, "profiles") && vtxpackage::Contains(path, "more stamps")))
        return OS_STS_SUCCESS;
    if (!data->blImages && vtxpackage::IsImageName(name) && !vtxpackage::Contains(path, "profiles"))
        return OS_STS_SUCCESS;
    OsFileInfo sized = info;
    if (data->osfileItem.Open(info.szFullPath, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE) ==
        OS_STS_SUCCESS) {
        const EOSSTS status = data->osfileItem.Size64(&sized.u64Size);
        data->osfileItem.Close();
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Size64 failed...<%s>", info.szFullPath);
            return status;
        }
    }
    return PackageAddItem(details, sized);
}

EOSSTS COsFileImpl::PackageAddDirectory(OsFilePackageDetails* details, const char* pattern)
{
    OsFilePackageData* const data = details->posfilepackagedata;
    OsFileInfo info{};
    EOSSTS found = COsFile::FindFirst(pattern, &info);
    if (found != OS_STS_SUCCESS) {
        OS_LOG_ERROR("FindFirst failed...<%s>", pattern);
        return found;
    }
    EOSSTS status = OS_STS_SUCCESS;
    for (; found == OS_STS_SUCCESS && status == OS_STS_SUCCESS; found = COsFile::FindNext(&info)) {
        if (info.eosfiletype == OS_FILETYPE_FILE) {
            status = PackageAddFile(details, info);
            if (status != OS_STS_SUCCESS)
                OS_LOG_ERROR("Unable to add file...<%s>", info.szFullPath);
            continue;
        }
        // A link to a folder would reach files outside the tree, which delete-after would then remove.
        if (info.eosfiletype != OS_FILETYPE_FOLDER || !data->blRecurse || info.bSymbolicLink != 0 ||
            std::strcmp(info.szName, ".") == 0 || std::strcmp(info.szName, "..") == 0 ||
            SkippedFolder(details, info.szName, data->u32Depth))
            continue;
        if (data->u32Depth > kMaxDepth) {
            OS_LOG_ERROR("Directory depth overflow...<%s> %d", pattern, int(data->u32Depth + 1));
            status = OS_STS_FAIL;
            break;
        }
        const std::string saved = data->prefix;
        if (PackageAddItem(details, info) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Unable to add directory...<%s>", info.szFullPath);
            status = OS_STS_FAIL;
            break;
        }
        data->prefix = saved.empty() ? std::string(info.szName) : saved + "/" + info.szName;
        data->u32Depth += 1;
        const std::string inner = vtxfile::Join(info.szFullPath, "*");
        const EOSSTS walked = PackageAddDirectory(details, inner.c_str());
        data->u32Depth -= 1;
        data->prefix = saved;
        if (walked != OS_STS_SUCCESS || PackageAddItem(details, info) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Unable to add directory...<%s>", info.szFullPath);
            status = OS_STS_FAIL;
        }
    }
    COsFile::FindClose(&info);
    return status;
}

EOSSTS COsFileImpl::PackageAdd(OsFilePackageDetails* details, const char* path, const char* name, bool recurse,
                               bool deleteAfter)
{
    if (!ValidHandle(details) || !vtxpackage::IsWorkArea(details->posfilepackagedata) || path == nullptr ||
        path[0] == '\0') {
        OS_LOG_DEBUG("pointer is null");
        return OS_STS_BADARG;
    }
    OsFilePackageData* const data = details->posfilepackagedata;
    data->blRecurse = recurse;
    data->blDeleteAfter = deleteAfter;
    data->u32Depth = 0;
    data->prefix.clear();
    if (name != nullptr && name[0] != '\0') {
        OsFileInfo folder{};
        vtxfile::Copy(folder.szName, sizeof folder.szName, name);
        folder.eosfiletype = OS_FILETYPE_FOLDER;
        folder.eosfileaccess = OS_FILEACCESS_READWRITE;
        if (const EOSSTS status = PackageAddItem(details, folder); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Unable to add directory...<%s>", name);
            return status;
        }
        data->prefix = name;
    }
    std::string pattern = path;
    if (std::strchr(path, '*') == nullptr) {
        OsFileInfo info{};
        if (const EOSSTS status = COsFile::GetFileInfo(path, &info); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("FindFirst failed...");
            return status;
        }
        if (info.eosfiletype == OS_FILETYPE_FOLDER && info.szName[0] != '\0') {
            if (const EOSSTS status = PackageAddItem(details, info); status != OS_STS_SUCCESS) {
                OS_LOG_ERROR("Unable to add directory...<%s>", path);
                return status;
            }
            data->prefix = data->prefix.empty() ? std::string(info.szName) : data->prefix + "/" + info.szName;
            pattern = vtxfile::Join(path, "*");
        }
    }
    if (data->prefix.empty())
        data->prefix = ".";
    return PackageAddDirectory(details, pattern.c_str());
}
