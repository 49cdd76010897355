// The central-directory walk: folders, files (stored or inflated, decrypted on the way), times, read-only
// attributes, CRC checks and the inner protected log archives.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosjson.h"
#include "os_cossocket.h"
#include "packages/os_cosfile_package_paths.h"
#include "packages/os_coszip_impl.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

namespace {

constexpr size_t kCentral = 46;
// The ZIP64 field holds, in this order, the values that the central header gives as 0xFFFFFFFF, and only
// those: our own records have all three, other writers only what did not fit.
bool ApplyZip64(std::span<const std::byte> extra, OsZipEntry& entry)
{
    for (size_t at = 0; at + 4 <= extra.size();) {
        uint16_t id = 0;
        uint16_t size = 0;
        OsReadLe(extra, at, id);
        OsReadLe(extra, at + 2, size);
        if (at + 4 + size > extra.size())
            return false;
        if (id == 0x0001) {
            const auto data = extra.subspan(at + 4, size);
            size_t field = 0;
            for (uint64_t* value : {&entry.u64Uncompressed, &entry.u64Compressed, &entry.u64LocalOffset}) {
                if (*value != OS_ZIP_MAX32)
                    continue;
                if (!OsReadLe(data, field, *value))
                    return false;
                field += 8;
            }
            return true;
        }
        at += 4 + size;
    }
    return false;
}

// One central header at `at`: false when it does not fit the directory. The comment follows the name.
bool ParseCentral(std::span<const std::byte> cd, size_t at, OsZipEntry& entry, size_t* next, bool* zip64Missing)
{
    uint32_t signature = 0;
    if (!OsReadLe(cd, at, signature) || signature != OS_ZIP_CENTRALSIG || cd.size() - at < kCentral)
        return false;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
    uint32_t offset = 0;
    OsReadLe(cd, at + 8, entry.u16Flags);
    OsReadLe(cd, at + 10, entry.u16Method);
    OsReadLe(cd, at + 12, entry.u16Time);
    OsReadLe(cd, at + 14, entry.u16Date);
    OsReadLe(cd, at + 16, entry.u32Crc);
    OsReadLe(cd, at + 20, compressed);
    OsReadLe(cd, at + 24, uncompressed);
    OsReadLe(cd, at + 28, nameLength);
    OsReadLe(cd, at + 30, extraLength);
    OsReadLe(cd, at + 32, commentLength);
    OsReadLe(cd, at + 38, entry.u32External);
    OsReadLe(cd, at + 42, offset);
    const size_t total = kCentral + size_t(nameLength) + extraLength + commentLength;
    if (cd.size() - at < total)
        return false;
    const auto* text = reinterpret_cast<const char*>(cd.data() + at + kCentral);
    entry.name.assign(text, nameLength);
    entry.comment.assign(text + nameLength, commentLength);
    entry.u64Compressed = compressed;
    entry.u64Uncompressed = uncompressed;
    entry.u64LocalOffset = offset;
    *zip64Missing = false;
    if (compressed == OS_ZIP_MAX32 || uncompressed == OS_ZIP_MAX32 || offset == OS_ZIP_MAX32)
        *zip64Missing =
            extraLength == 0 || !ApplyZip64(cd.subspan(at + kCentral + nameLength + commentLength, extraLength), entry);
    *next = at + total;
    return true;
}

// The password of an inner archive, named by the entry comment's type.
std::string InnerPassword(const std::string& comment, std::string* type)
{
    type->clear();
    if (comment.empty())
        return {};
    COsJson json;
    if (!json.Load(comment.c_str()))
        return {};
    char value[4][512] = {};
    const char* const keys[4] = {"type", "brand", "modeldir", "version"};
    bool all = true;
    for (int i = 0; i < 4; ++i)
        all = json.Get(keys[i], value[i], sizeof value[i]) && all;
    *type = value[0];
    if (*type == "7")
        return COsZip::GetPassword("trace", nullptr, nullptr);
    if (*type != "5" || !all)
        return {};
    const char* const brand = value[1];
    const char* const configured = COsCfg::GetBrandValue("companynameshort");
    // Partner brands have no material here: only the configured brand's own is known.
    if (strcasecmp(brand, configured) == 0 || strcasecmp(brand, OS_BUILD_BRAND_COMPANYNAMESHORT) == 0)
        return COsZip::GetPassword("service", nullptr, nullptr);
    return {};
}

// The central directory whole, bounded by the file.
EOSSTS ReadCentral(int fd, uint64_t fileSize, const OsZipEOCD64& record, const char* destination,
                   std::vector<uint8_t>& central)
{
    try {
        central.resize(size_t(record.u64CentralSize));
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    if (record.u64CentralOffset > fileSize || central.size() > fileSize - record.u64CentralOffset ||
        !vtxpackage::ReadAt(fd, record.u64CentralOffset, central.data(), central.size())) {
        OS_LOG_ERROR("OsMemSharedRemap failed...<%s>", destination);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// The central header at `at`, which moves on past it; its name must stay inside the destination.
bool NextEntry(std::span<const std::byte> cd, size_t& at, OsZipEntry& entry, bool* zip64Missing)
{
    size_t next = 0;
    if (!ParseCentral(cd, at, entry, &next, zip64Missing)) {
        OS_LOG_ERROR("OsMemSharedRemap out of sync...%llu", static_cast<unsigned long long>(at));
        return false;
    }
    at = next;
    if (entry.name.empty() || !vtxpackage::IsSafeName(entry.name)) {
        OS_LOG_ERROR("Unsafe entry name...<%s>", entry.name.c_str());
        return false;
    }
    return true;
}

EOSSTS CreateEmpty(const std::string& root, const OsZipEntry& entry, const std::string& target)
{
    if (const EOSSTS status = vtxpackage::MakeFolders(root, entry.name, false); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = vtxpackage::ClearTarget(target); status != OS_STS_SUCCESS)
        return status;
    OsFd created(vtxpackage::CreateExclusive(target));
    if (!created) {
        OS_LOG_ERROR("OsFileWriteFile failed...%d <%s>", errno, target.c_str());
        return OS_STS_FAIL;
    }
    created.Reset();
    vtxpackage::ApplyDosAttributes(target, entry.u16Time, entry.u16Date, entry.u32External);
    return OS_STS_SUCCESS;
}

} // namespace

// What the walk over the central directory shares between its entries.
struct COsZipImpl::CentralWalk
{
    COsZipImpl& zip;
    const std::string secret;
    int fd;
    uint64_t fileSize;
    const std::string root;
    OsFilePackageCallback callback;
    OsFilePackageProgress* progress;
    std::vector<OsZipEntry> folders; // their times are set at the end

    EOSSTS Folder(const OsZipEntry& entry);
    EOSSTS File(const OsZipEntry& entry, bool zip64Missing);
    EOSSTS CountDone(const std::string& target) const;
};

EOSSTS COsZipImpl::CentralWalk::Folder(const OsZipEntry& entry)
{
    if (const EOSSTS status = vtxpackage::MakeFolders(root, entry.name, true); status != OS_STS_SUCCESS)
        return status;
    if (zip.m_basePath.empty())
        zip.m_basePath = root + "/" + entry.name.substr(0, entry.name.find('/'));
    folders.push_back(entry);
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::CentralWalk::File(const OsZipEntry& entry, bool zip64Missing)
{
    const std::string target = root + "/" + entry.name;
    if (zip.m_basePath.empty())
        zip.m_basePath = target.substr(0, target.find_last_of('/'));
    if (zip64Missing) {
        OS_LOG_ERROR("64 bit extra field needed, but not found...%d <%s>", 1, target.c_str());
        return OS_STS_FAIL;
    }
    std::string type;
    const std::string inner = secret.empty() ? InnerPassword(entry.comment, &type) : std::string();
    if (entry.u64Uncompressed == 0)
        return CreateEmpty(root, entry, target);
    bool crcGood = true;
    if (const EOSSTS status =
            zip.ExtractEntry(secret.c_str(), fd, fileSize, entry, target, callback, progress, &crcGood);
        status != OS_STS_SUCCESS)
        return status;
    if (!type.empty() && crcGood) {
        if (const EOSSTS status = zip.ExtractInner(target, inner, callback, progress); status != OS_STS_SUCCESS)
            return status;
    }
    return CountDone(target);
}

EOSSTS COsZipImpl::CentralWalk::CountDone(const std::string& target) const
{
    if (progress == nullptr)
        return OS_STS_SUCCESS;
    progress->u32ItemsDone += 1;
    if (callback != nullptr) {
        if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
            zip.m_blCancelled = true;
            OS_LOG_DEBUG("Cancel requested...%d <%s>", int(answer), target.c_str());
            return answer;
        }
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::DecompressExtract(const char* password, int fd, uint64_t fileSize, OsZipEOCD64* record,
                                     const char* destination, OsFilePackageCallback callback,
                                     OsFilePackageProgress* progress)
{
    if (record->u64CentralSize == 0)
        return OS_STS_SUCCESS;
    std::vector<uint8_t> central;
    if (const EOSSTS status = ReadCentral(fd, fileSize, *record, destination, central); status != OS_STS_SUCCESS)
        return status;
    const auto cd = OsBytes(central.data(), central.size());
    CentralWalk walk{*this, password != nullptr ? password : "", fd, fileSize, destination, callback, progress, {}};
    m_blCrcMismatch = false;
    size_t at = 0;
    for (uint64_t index = 0; index < record->u64EntriesTotal; ++index) {
        OsZipEntry entry{};
        bool zip64Missing = false;
        if (!NextEntry(cd, at, entry, &zip64Missing))
            return OS_STS_FAIL;
        const bool folder = vtxpackage::EndsWith(entry.name, "/");
        if (const EOSSTS status = folder ? walk.Folder(entry) : walk.File(entry, zip64Missing);
            status != OS_STS_SUCCESS)
            return status;
    }
    // Folder times last, so that the files written into them do not move them again.
    for (const OsZipEntry& folder : walk.folders)
        vtxpackage::ApplyDosAttributes(walk.root + "/" + folder.name, folder.u16Time, folder.u16Date,
                                       folder.u32External);
    return m_blCrcMismatch ? OS_STS_FAIL : OS_STS_SUCCESS;
}
