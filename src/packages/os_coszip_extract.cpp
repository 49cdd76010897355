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
// The ZIP64 field replaces the values that are 0xFFFFFFFF, in its own order, as far as its data size goes.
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
            if (size >= 8)
                OsReadLe(data, 0, entry.u64Uncompressed);
            if (size >= 16)
                OsReadLe(data, 8, entry.u64Compressed);
            if (size >= 24)
                OsReadLe(data, 16, entry.u64LocalOffset);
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

} // namespace

EOSSTS COsZipImpl::DecompressExtract(const char* password, int fd, uint64_t fileSize, OsZipEOCD64* record,
                                     const char* destination, OsFilePackageCallback callback,
                                     OsFilePackageProgress* progress)
{
    if (record->u64CentralSize == 0)
        return OS_STS_SUCCESS;
    std::vector<uint8_t> central;
    try {
        central.resize(size_t(record->u64CentralSize));
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    if (record->u64CentralOffset > fileSize || central.size() > fileSize - record->u64CentralOffset ||
        !vtxpackage::ReadAt(fd, record->u64CentralOffset, central.data(), central.size())) {
        OS_LOG_ERROR("OsMemSharedRemap failed...<%s>", destination);
        return OS_STS_FAIL;
    }
    const auto cd = OsBytes(central.data(), central.size());
    const std::string secret = password != nullptr ? password : "";
    const std::string root = destination;
    m_blCrcMismatch = false;
    std::vector<OsZipEntry> folders;
    size_t at = 0;
    for (uint64_t index = 0; index < record->u64EntriesTotal; ++index) {
        OsZipEntry entry{};
        size_t next = 0;
        bool zip64Missing = false;
        if (!ParseCentral(cd, at, entry, &next, &zip64Missing)) {
            OS_LOG_ERROR("OsMemSharedRemap out of sync...%llu", static_cast<unsigned long long>(at));
            return OS_STS_FAIL;
        }
        at = next;
        if (entry.name.empty() || !vtxpackage::IsSafeName(entry.name)) {
            OS_LOG_ERROR("Unsafe entry name...<%s>", entry.name.c_str());
            return OS_STS_FAIL;
        }
        const std::string target = root + "/" + entry.name;
        const std::string_view top = std::string_view(entry.name).substr(0, entry.name.find_first_of("/\\"));
        if (vtxpackage::EndsWith(entry.name, "/")) {
            if (const EOSSTS status = vtxpackage::MakeFolders(root, entry.name, true); status != OS_STS_SUCCESS)
                return status;
            if (m_basePath.empty())
                m_basePath = root + "/" + std::string(top);
            folders.push_back(entry);
            continue;
        }
        if (m_basePath.empty()) {
            const size_t slash = target.find_last_of('/');
            m_basePath = target.substr(0, slash);
        }
        if (zip64Missing) {
            OS_LOG_ERROR("64 bit extra field needed, but not found...%d <%s>", 1, target.c_str());
            return OS_STS_FAIL;
        }
        std::string type;
        const std::string inner = secret.empty() ? InnerPassword(entry.comment, &type) : std::string();
        if (entry.u64Uncompressed == 0) {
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
            continue;
        }
        bool crcGood = true;
        if (const EOSSTS status =
                ExtractEntry(secret.c_str(), fd, fileSize, entry, target, callback, progress, &crcGood);
            status != OS_STS_SUCCESS)
            return status;
        if (!type.empty() && crcGood) {
            if (const EOSSTS status = ExtractInner(target, inner, callback, progress); status != OS_STS_SUCCESS)
                return status;
        }
        if (progress != nullptr) {
            progress->u32ItemsDone += 1;
            if (callback != nullptr) {
                if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
                    m_blCancelled = true;
                    OS_LOG_DEBUG("Cancel requested...%d <%s>", int(answer), target.c_str());
                    return answer;
                }
            }
        }
    }
    // Folder times last, so that the files written into them do not move them again.
    for (const OsZipEntry& folder : folders)
        vtxpackage::ApplyDosAttributes(root + "/" + folder.name, folder.u16Time, folder.u16Date, folder.u32External);
    return m_blCrcMismatch ? OS_STS_FAIL : OS_STS_SUCCESS;
}
