// Writing the collected items as a log package, and removing the sources that were marked, once their own
// content is in it. The container form lives here; the zip form has its own file.
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "packages/os_cosfile_package.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

bool ZipForm()
{
    const std::string value = vtxfile::CfgValue(OS_CFG_TAG_FORCEPACKAGEZRLOGZIP);
    return !value.empty() && std::strtoll(value.c_str(), nullptr, 0) != 0;
}

// The name the configured form writes: ".zip" added to a ".zrlog", or taken off the end of a ".zrlog.zip".
std::string FinalName(const std::string& path, bool zip)
{
    if (zip)
        return vtxpackage::EndsWithNoCase(path, ".zrlog") ? path + ".zip" : path;
    if (vtxpackage::EndsWithNoCase(path, ".zrlog.zip"))
        return path.substr(0, path.size() - 4);
    return path;
}

template <class F> void ForEachItem(OsFilePackageData* data, F&& visit)
{
    for (auto& block : data->blocks) {
        for (uint32_t i = 0; i < block->u32Used; ++i)
            visit(block->aItems[i]);
    }
}

EOSSTS Progress(OsFilePackageData* data)
{
    if (data->pfnCallback == nullptr)
        return OS_STS_SUCCESS;
    const EOSSTS answer = data->pfnCallback(&data->progress);
    if (answer != OS_STS_SUCCESS)
        OS_LOG_ERROR("Progress callback error...<%d>", int(answer));
    return answer;
}

// An item that gets no entry still counts as done.
EOSSTS CountDone(OsFilePackageData* data, const OsFilePackageItem& item)
{
    if (data->pfnCallback == nullptr)
        return OS_STS_SUCCESS;
    data->progress.u32ItemsDone += 1;
    data->progress.u64BytesDone += item.u64Size;
    return Progress(data);
}

} // namespace

EOSSTS COsFileImpl::PackageZrlogOpenFile(OsFilePackageData* data, const char* path, char* temporary, unsigned long size)
{
    std::string opened;
    const EOSSTS status = vtxpackage::OpenToStore(data->osfileItem, path, &opened);
    if (temporary != nullptr && size > 0)
        vtxfile::Copy(temporary, size, status == OS_STS_SUCCESS ? opened : std::string());
    return status;
}

namespace {

struct ContainerWriter
{
    COsFileImpl* impl;
    OsFilePackageData* data;
    const char* path;
    COsFile& package;

    EOSSTS Write(const void* bytes, size_t size)
    {
        size_t put = 0;
        if (const EOSSTS status = package.Write(bytes, size, &put); status != OS_STS_SUCCESS || put != size) {
            OS_LOG_ERROR("Write failed...<%s>", path);
            return status != OS_STS_SUCCESS ? status : OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }

    // One item; temporary receives the copy or stand-in that was stored in its place.
    EOSSTS Item(OsFilePackageItem& item, std::string& temporary)
    {
        OsPackageEntry entry;
        entry.name = item.szName;
        entry.u32Type = item.u32Type;
        entry.u32Access = item.u32Access;
        if (entry.name.size() >= OS_PACKAGE_NAME) {
            OS_LOG_ERROR("Name too long for a package entry, left out...<%s>", item.szSource);
            return CountDone(data, item);
        }
        bool ownContent = false;
        bool opened = false;
        if (item.u32Type == OS_FILETYPE_FOLDER) {
            OsFileInfo info{};
            if (item.szSource[0] == '\0') {
                vtxpackage::NowLocal(&entry.modified);
            } else if (COsFile::GetFileInfo(item.szSource, &info) == OS_STS_SUCCESS) {
                entry.modified = info.ostimerecordModified;
            } else {
                OS_LOG_ERROR("Cannot find directory...<%s>", item.szSource);
                return CountDone(data, item);
            }
            entry.accessed = entry.modified;
        } else {
            char opened_as[512] = {};
            if (impl->PackageZrlogOpenFile(data, item.szSource, opened_as, sizeof opened_as) != OS_STS_SUCCESS) {
                OS_LOG_ERROR("Cannot get file contents...<%s>", item.szSource);
                vtxpackage::NowLocal(&entry.modified);
                entry.accessed = entry.modified;
            } else {
                opened = true;
                temporary = opened_as;
                ownContent = temporary.empty();
                if (data->osfileItem.Size64(&entry.u64Size) != OS_STS_SUCCESS) {
                    OS_LOG_ERROR("Size64 failed...<%s>", item.szSource);
                    data->osfileItem.Close();
                    return CountDone(data, item);
                }
                if (data->osfileItem.GetFileTimes(&entry.accessed, &entry.modified) != OS_STS_SUCCESS) {
                    OS_LOG_ERROR("GetFileTimes failed...<%s>", item.szSource);
                    data->osfileItem.Close();
                    return CountDone(data, item);
                }
            }
        }
        const uint64_t size = entry.u64Size;
        entry.u64Size = 0;
        uint64_t start = 0;
        package.GetFilePointer64(&start);
        const auto record = vtxpackage::EncodeEntry(entry);
        if (const EOSSTS status = Write(record.data(), record.size()); status != OS_STS_SUCCESS)
            return status;
        if (opened)
            data->osfileItem.Close();
        if (size == 0) {
            item.bStored = ownContent ? 1 : 0;
            return CountDone(data, item);
        }
        const std::string stored = temporary.empty() ? std::string(item.szSource) : temporary;
        unsigned long written = 0;
        const unsigned long worth = item.u64Size;
        if (const EOSSTS status = impl->Compress(&package, &written, stored.c_str(), OS_FILECOMPRESSION_AUTO,
                                                 data->pfnCallback, &data->progress, &worth);
            status != OS_STS_SUCCESS) {
            if (status == OS_STS_CANCEL)
                OS_LOG_DEBUG("Compress cancelled...<%s>", stored.c_str());
            else
                OS_LOG_ERROR("Compress failed...<%s>", stored.c_str());
            return status;
        }
        uint8_t field[8];
        OsWriteLe<uint64_t>(OsWritableBytes(field, sizeof field), 0, written);
        if (package.SetFilePointer64(OS_FILEPOINTER_BEGIN, int64_t(start)) != OS_STS_SUCCESS ||
            Write(field, sizeof field) != OS_STS_SUCCESS ||
            package.SetFilePointer64(OS_FILEPOINTER_END, 0) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("SetFilePointer64...<%s>", path);
            return OS_STS_FAIL;
        }
        item.bStored = ownContent ? 1 : 0;
        return OS_STS_SUCCESS;
    }
};

} // namespace

// The container form.
static EOSSTS PackageContainer(COsFileImpl* impl, OsFilePackageData* data, const char* path)
{
    COsFile& package = data->osfilePackage;
    if (const EOSSTS status = package.Open(path, OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", path);
        return status;
    }
    ContainerWriter writer{impl, data, path, package};
    const auto header = vtxpackage::EncodeHeader(0);
    EOSSTS status = writer.Write(header.data(), header.size());
    std::string temporary;
    for (auto& block : data->blocks) {
        for (uint32_t i = 0; i < block->u32Used && status == OS_STS_SUCCESS; ++i) {
            OsFilePackageItem& item = block->aItems[i];
            if (data->pfnCallback != nullptr) {
                vtxfile::Copy(data->progress.szCurrentName, sizeof data->progress.szCurrentName, item.szSource);
                if (status = Progress(data); status != OS_STS_SUCCESS)
                    break;
            }
            if (!temporary.empty())
                COsFile::Delete(temporary.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
            temporary.clear();
            status = writer.Item(item, temporary);
        }
        if (!temporary.empty())
            COsFile::Delete(temporary.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        temporary.clear();
        if (status == OS_STS_SUCCESS)
            status = Progress(data);
        if (status != OS_STS_SUCCESS)
            break;
    }
    if (status != OS_STS_SUCCESS) {
        package.Close();
        OS_LOG_DEBUG("delete package file...<%s>", path);
        COsFile::Delete(path, OS_FILETYPE_FILE, OS_BOOL_FALSE);
        ForEachItem(data, [](OsFilePackageItem& item) { item.bStored = 0; });
        return status;
    }
    if (package.Close() != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Write failed...<%s>", path);
        COsFile::Delete(path, OS_FILETYPE_FILE, OS_BOOL_FALSE);
        ForEachItem(data, [](OsFilePackageItem& item) { item.bStored = 0; });
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::PackageCreate(OsFilePackageDetails* details, const char* path, bool overwrite)
{
    if (details == nullptr || details->u64Size != OS_FILEPACKAGE_DETAILSSIZE ||
        !vtxpackage::IsWorkArea(details->posfilepackagedata) || path == nullptr || path[0] == '\0') {
        OS_LOG_DEBUG("pointer is null");
        return OS_STS_BADARG;
    }
    OsFilePackageData* const data = details->posfilepackagedata;
    data->progress.u32ItemsDone = 0;
    data->progress.u64BytesDone = 0;
    ForEachItem(data, [](OsFilePackageItem& item) { item.bStored = 0; });
    const std::string final = FinalName(path, ZipForm());
    for (const std::string& name : {std::string(path), final}) {
        if (!COsFile::Exists(name.c_str()))
            continue;
        if (!overwrite)
            return OS_STS_FILE_ALREADYEXISTS;
        if (const EOSSTS status = COsFile::Delete(name.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
            status != OS_STS_SUCCESS)
            return status;
    }
    const EOSSTS status = PackageZrlog(details, final.c_str());
    if (status != OS_STS_SUCCESS)
        return status;
    ForEachItem(data, [](OsFilePackageItem& item) {
        if (item.bDeleteAfter != 0 && item.bStored != 0 && item.u32Type != OS_FILETYPE_FOLDER)
            COsFile::Delete(item.szSource, OS_FILETYPE_FILE, OS_BOOL_FALSE);
    });
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::PackageZrlog(OsFilePackageDetails* details, const char* path)
{
    OsFilePackageData* const data = details->posfilepackagedata;
    return ZipForm() ? PackageZrlogZip(data, path) : PackageContainer(this, data, path);
}
