// Reading zip archives: the end-record search, and the archive's top-level calls. Every offset, length and count
// taken from the archive is checked against the file before it is used.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packages/os_cosfile_package_paths.h"
#include "packages/os_coszip_impl.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

namespace {

// Holds the longest comments of both end records, the ZIP64 record and its locator.
constexpr uint64_t kTail = 2 * 0xFFFFull + 22 + 56 + 2 + 20;
constexpr size_t kEocd = 22;
constexpr size_t kEocd64 = 56;

bool SignatureAt(int fd, uint64_t fileSize, uint64_t offset, uint32_t signature)
{
    uint8_t raw[4];
    uint32_t value = 0;
    return offset <= fileSize && fileSize - offset >= 4 && vtxpackage::ReadAt(fd, offset, raw, 4) &&
           OsReadLe(OsBytes(raw, 4), 0, value) && value == signature;
}

// A central directory at offset of size bytes lies inside the file and starts with a central header.
bool CentralAt(int fd, uint64_t fileSize, uint64_t offset, uint64_t size, uint64_t entries, uint64_t end)
{
    if (offset > end || size > end - offset)
        return false;
    if (size == 0) // an empty directory ends where the record starts
        return entries == 0 && offset == end;
    return entries != 0 && entries <= size / 46 && SignatureAt(fd, fileSize, offset, OS_ZIP_CENTRALSIG);
}

OsZipEOCD64* MakeRecord(uint32_t signature, std::string_view comment)
{
    auto* record = static_cast<OsZipEOCD64*>(std::calloc(1, sizeof(OsZipEOCD64) + comment.size()));
    if (record == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...<%s>", "eocd");
        return nullptr;
    }
    record->u32Signature = signature;
    record->u16CommentLength = uint16_t(comment.size());
    if (!comment.empty())
        std::memcpy(record->szComment, comment.data(), comment.size());
    record->szComment[comment.size()] = '\0';
    return record;
}

OsZipEOCD64* FromEocd(std::span<const std::byte> tail, size_t at)
{
    uint16_t entriesDisk = 0;
    uint16_t entries = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    uint16_t length = 0;
    OsReadLe(tail, at + 8, entriesDisk);
    OsReadLe(tail, at + 10, entries);
    OsReadLe(tail, at + 12, size);
    OsReadLe(tail, at + 16, offset);
    OsReadLe(tail, at + 20, length);
    OsZipEOCD64* const record =
        MakeRecord(OS_ZIP_EOCDSIG, {reinterpret_cast<const char*>(tail.data()) + at + kEocd, length});
    if (record == nullptr)
        return nullptr;
    record->u64RecordSize = length + 58u;
    record->u16VersionMadeBy = 20;
    record->u16VersionNeeded = 20;
    record->u64EntriesDisk = entriesDisk;
    record->u64EntriesTotal = entries;
    record->u64CentralSize = size;
    record->u64CentralOffset = offset;
    return record;
}

// The plain end record: its fields, where it stands in the tail and its comment.
struct PlainEnd
{
    size_t at = 0;
    uint16_t entriesDisk = 0;
    uint16_t entries = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    std::string_view comment;
    bool fits = false; // its comment lies inside the tail

    // A value at its maximum stands for one that only the ZIP64 record holds.
    bool AtMaximum() const
    {
        return entriesDisk == 0xFFFF || entries == 0xFFFF || size == OS_ZIP_MAX32 || offset == OS_ZIP_MAX32;
    }
};

OsZipEOCD64* FromEocd64(std::span<const std::byte> tail, size_t at, std::string_view plainComment)
{
    uint64_t recordSize = 0;
    OsReadLe(tail, at + 4, recordSize);
    // Archives written before keep their comment in the record's extensible data; without any, as other writers
    // and we now leave it, the comment is the plain end record's.
    std::string_view comment = plainComment;
    uint16_t length = 0;
    if (recordSize > 44 && OsReadLe(tail, at + kEocd64, length) && tail.size() - at - kEocd64 - 2 >= length)
        comment = {reinterpret_cast<const char*>(tail.data()) + at + kEocd64 + 2, length};
    OsZipEOCD64* const record = MakeRecord(OS_ZIP_EOCD64SIG, comment);
    if (record == nullptr)
        return nullptr;
    record->u64RecordSize = recordSize;
    OsReadLe(tail, at + 12, record->u16VersionMadeBy);
    OsReadLe(tail, at + 14, record->u16VersionNeeded);
    OsReadLe(tail, at + 16, record->u32Disk);
    OsReadLe(tail, at + 20, record->u32DiskCentral);
    OsReadLe(tail, at + 24, record->u64EntriesDisk);
    OsReadLe(tail, at + 32, record->u64EntriesTotal);
    OsReadLe(tail, at + 40, record->u64CentralSize);
    OsReadLe(tail, at + 48, record->u64CentralOffset);
    return record;
}

// The last end-record signature of the tail; only the last one counts.
bool LastEnd(std::span<const std::byte> tail, PlainEnd* end)
{
    for (size_t at = tail.size() - kEocd + 1; at-- > 0;) {
        uint32_t signature = 0;
        if (!OsReadLe(tail, at, signature) || signature != OS_ZIP_EOCDSIG)
            continue;
        uint16_t length = 0;
        end->at = at;
        OsReadLe(tail, at + 8, end->entriesDisk);
        OsReadLe(tail, at + 10, end->entries);
        OsReadLe(tail, at + 12, end->size);
        OsReadLe(tail, at + 16, end->offset);
        OsReadLe(tail, at + 20, length);
        end->fits = tail.size() - at - kEocd >= length;
        if (end->fits)
            end->comment = {reinterpret_cast<const char*>(tail.data()) + at + kEocd, length};
        return true;
    }
    return false;
}

// The plain end record, when it holds together with its central directory.
OsZipEOCD64* FindEocd(int fd, uint64_t fileSize, uint64_t tailStart, std::span<const std::byte> tail,
                      const PlainEnd& end)
{
    if (end.offset != OS_ZIP_MAX32 && end.fits &&
        CentralAt(fd, fileSize, end.offset, end.size, end.entries, tailStart + end.at))
        return FromEocd(tail, end.at);
    return nullptr;
}

// The first ZIP64 end record of the tail that holds together with its central directory.
OsZipEOCD64* FindEocd64(int fd, uint64_t fileSize, uint64_t tailStart, std::span<const std::byte> tail,
                        std::string_view plainComment)
{
    for (size_t at = 0; tail.size() >= kEocd64 + 2 && at <= tail.size() - kEocd64 - 2; ++at) {
        uint32_t signature = 0;
        if (!OsReadLe(tail, at, signature) || signature != OS_ZIP_EOCD64SIG)
            continue;
        uint64_t entries = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
        OsReadLe(tail, at + 32, entries);
        OsReadLe(tail, at + 40, size);
        OsReadLe(tail, at + 48, offset);
        if (CentralAt(fd, fileSize, offset, size, entries, tailStart + at))
            if (OsZipEOCD64* const found = FromEocd64(tail, at, plainComment); found != nullptr)
                return found;
    }
    return nullptr;
}

} // namespace

EOSSTS COsZipImpl::DecompressGetEocd64(const char* zipPath, OsZipEOCD64** record, int* fd)
{
    if (zipPath == nullptr || record == nullptr || fd == nullptr) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    *record = nullptr;
    *fd = -1;
    OsFd archive(vtxwalk::Open(zipPath, O_RDONLY | O_CLOEXEC, 0));
    struct stat status
    {
    };
    if (!archive || fstat(archive.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        OS_LOG_ERROR("zip not found...<%s>", zipPath);
        return OS_STS_FILE_NOTFOUND;
    }
    const auto fileSize = uint64_t(status.st_size);
    uint8_t magic[2] = {};
    if (fileSize < kEocd || !vtxpackage::ReadAt(archive.Get(), 0, magic, 2) || magic[0] != 'P' || magic[1] != 'K') {
        OS_LOG_ERROR("Not a zip file...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    const uint64_t tailSize = std::min(fileSize, kTail);
    const uint64_t tailStart = fileSize - tailSize;
    std::vector<uint8_t> tail(tailSize);
    if (!vtxpackage::ReadAt(archive.Get(), tailStart, tail.data(), tail.size())) {
        OS_LOG_ERROR("OsMemSharedRemap failed...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    const auto bytes = OsBytes(tail.data(), tail.size());
    // Any field of the plain record at its maximum sends the search to the ZIP64 record first; a plain record
    // that truly counts 65,535 entries still holds when there is none.
    PlainEnd end;
    const bool plain = LastEnd(bytes, &end);
    OsZipEOCD64* found = nullptr;
    if (plain && !end.AtMaximum())
        found = FindEocd(archive.Get(), fileSize, tailStart, bytes, end);
    if (found == nullptr)
        found = FindEocd64(archive.Get(), fileSize, tailStart, bytes, plain ? end.comment : std::string_view());
    if (found == nullptr && plain && end.AtMaximum())
        found = FindEocd(archive.Get(), fileSize, tailStart, bytes, end);
    if (found == nullptr) {
        OS_LOG_ERROR("EOCD/EOCD64 not found...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    *record = found;
    *fd = archive.Release();
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::GetComment(const char* zipPath, char** comment)
{
    if (zipPath == nullptr || !COsFile::Exists(zipPath)) {
        OS_LOG_ERROR("zip not found...<%s>", zipPath != nullptr ? zipPath : "(null)");
        return OS_STS_FILE_NOTFOUND;
    }
    if (comment == nullptr) {
        OS_LOG_ERROR("bad buffer for comment...");
        return OS_STS_BADARG;
    }
    *comment = nullptr;
    OsZipEOCD64* record = nullptr;
    int fd = -1;
    if (DecompressGetEocd64(zipPath, &record, &fd) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DecompressGetEocd64 failed...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    close(fd);
    char* const text = vtxfile::TrackedAlloc(size_t(record->u16CommentLength) + 1, __FILE__, __LINE__);
    if (text != nullptr)
        std::memcpy(text, record->szComment, record->u16CommentLength);
    std::free(record);
    if (text == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    *comment = text;
    return OS_STS_SUCCESS;
}

namespace {

// Moves the top folder's contents into the destination and removes the folder when it is left empty.
void MoveUp(const std::string& top, const std::string& destination)
{
    struct stat a
    {
    };
    struct stat b
    {
    };
    if (top.empty() || stat(top.c_str(), &a) != 0 || stat(destination.c_str(), &b) != 0 || !S_ISDIR(a.st_mode) ||
        (a.st_dev == b.st_dev && a.st_ino == b.st_ino))
        return;
    OsFileInfo info{};
    const std::string pattern = vtxfile::Join(top, "*");
    std::vector<std::string> names;
    for (EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&info)) {
        if (std::strcmp(info.szName, ".") != 0 && std::strcmp(info.szName, "..") != 0)
            names.emplace_back(info.szName);
    }
    COsFile::FindClose(&info);
    for (const std::string& name : names) {
        const std::string from = vtxfile::Join(top, name.c_str());
        const std::string to = vtxfile::Join(destination, name.c_str());
        if (vtxwalk::Rename(from.c_str(), to.c_str()) != 0)
            OS_LOG_ERROR("Move failed...%d <%s>", errno, from.c_str());
    }
    (void)vtxwalk::RemoveFolder(top.c_str());
}

} // namespace

EOSSTS COsZipImpl::Decompress(const char* zipPath, const char* password, const char* destination,
                              OsFilePackageCallback callback, OsFilePackageProgress* progress, bool moveUp)
{
    if (zipPath == nullptr || !COsFile::Exists(zipPath)) {
        OS_LOG_ERROR("zip not found...<%s>", zipPath != nullptr ? zipPath : "(null)");
        return OS_STS_FILE_NOTFOUND;
    }
    struct stat status
    {
    };
    if (destination == nullptr || stat(destination, &status) != 0 || !S_ISDIR(status.st_mode)) {
        OS_LOG_ERROR("destination not found...<%s>", destination != nullptr ? destination : "(null)");
        return OS_STS_FILE_NOTFOUND;
    }
    OsZipEOCD64* record = nullptr;
    int descriptor = -1;
    if (DecompressGetEocd64(zipPath, &record, &descriptor) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DecompressGetEocd64 failed...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    OsFd archive(descriptor);
    struct stat archiveStatus
    {
    };
    fstat(archive.Get(), &archiveStatus);
    if (progress != nullptr) {
        progress->u32Size = sizeof(OsFilePackageProgress);
        if (progress->u8InnerArchive == 0)
            progress->u32TotalItems = uint32_t(std::min<uint64_t>(record->u64EntriesTotal, UINT32_MAX));
    }
    m_basePath.clear();
    m_blCancelled = false;
    std::string target = destination;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    EOSSTS result = DecompressExtract(password, archive.Get(), uint64_t(archiveStatus.st_size), record, target.c_str(),
                                      callback, progress);
    std::free(record);
    if (result != OS_STS_SUCCESS) {
        OS_LOG_ERROR("DecompressExtract failed...<%s>", zipPath);
        // A wrong password and a cancel keep their own answers.
        if (result != OS_STS_FILE_ACCESSDENIED && !m_blCancelled)
            result = OS_STS_FAIL;
        return result;
    }
    if (moveUp)
        MoveUp(m_basePath, target);
    return result;
}
