// Finding a block's directory in a module file: appended after the last byte, or inside the non-loaded ELF
// section. Offsets, sizes and names come from the file and are checked before anything is read through them.
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "config/os_cosresource_impl.h"
#include "config/os_cosresource_lock.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

constexpr size_t kEntrySize = sizeof(OsResourceFooter);
constexpr size_t kMarkerEntry = OS_RESOURCE_FOOTER_ENTRIES - 1;
constexpr int64_t kWindowBack = 0x500000;
constexpr int64_t kWindowMask = 0x4FFFFF; // bits 0 to 19 and bit 22
constexpr uint64_t kNoOffset = 0x7FFFFFFF;

// Stored scrambled and unscrambled through a volatile key, so that the compiler cannot fold either text into
// the image.
constexpr uint8_t kKey = 0x5A;
constexpr uint8_t kSection[] = {'.' ^ kKey, 'v' ^ kKey, 't' ^ kKey, 'x' ^ kKey, 'v' ^ kKey,
                                't' ^ kKey, 'x' ^ kKey, 'v' ^ kKey, 't' ^ kKey, 'x' ^ kKey};
constexpr uint8_t kMarker[] = {'@' ^ kKey, '!' ^ kKey, '@' ^ kKey, 'v' ^ kKey, 't' ^ kKey,
                               'x' ^ kKey, '@' ^ kKey, '!' ^ kKey, '@' ^ kKey};
volatile uint8_t s_u8Key = kKey;

char OS_RESOURCE_ELFSECTION[11];
char OS_RESOURCE_ENDOFFOOTER[10];

void FillMarkers()
{
    // Filled one character at a time, once, under the resource lock.
    if (OS_RESOURCE_ELFSECTION[0] == '\0') {
        for (size_t i = 0; i < sizeof kSection; ++i)
            OS_RESOURCE_ELFSECTION[i] = char(kSection[i] ^ s_u8Key);
    }
    if (OS_RESOURCE_ENDOFFOOTER[0] == '\0') {
        for (size_t i = 0; i < sizeof kMarker; ++i)
            OS_RESOURCE_ENDOFFOOTER[i] = char(kMarker[i] ^ s_u8Key);
    }
}

// One cached directory, with absolute offsets.
struct CacheNode
{
    std::string path;
    struct timespec modified;
    uint64_t u64Size;
    OsResourceFooter directory[OS_RESOURCE_FOOTER_ENTRIES];
    CacheNode* pNext;
};
CacheNode* s_posresourcecache = nullptr;

bool SameStamp(const CacheNode& node, const struct stat& info)
{
    return node.modified.tv_sec == info.st_mtim.tv_sec && node.modified.tv_nsec == info.st_mtim.tv_nsec &&
           node.u64Size == uint64_t(info.st_size);
}

// The resource editor rewrites blocks and must never see a stale directory.
bool BypassCache()
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return false;
    const char* const application = cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_APPLICATION);
    if (application == nullptr)
        return false;
    const size_t length = std::strlen(application);
    for (const char* suffix : {"viduv", "viduv.exe", "viduv64", "viduv64.exe"}) {
        const size_t n = std::strlen(suffix);
        if (length >= n && strcasecmp(application + length - n, suffix) == 0)
            return true;
    }
    return false;
}

// Every used entry names a terminated name and data inside [0, limit) of its coordinates.
bool EntriesFit(const OsResourceFooter* directory, uint64_t base, uint64_t limit)
{
    for (size_t i = 0; i < kMarkerEntry; ++i) {
        const OsResourceFooter& entry = directory[i];
        if (!OsResourceEntryUsed(entry))
            continue;
        if (std::memchr(entry.szName, '\0', sizeof entry.szName) == nullptr)
            return false;
        if (entry.u64Offset < base || entry.u64Offset > limit || entry.u64Size > limit - entry.u64Offset)
            return false;
    }
    return true;
}

void WriteDirectory(uint8_t* bytes, const OsResourceFooter* directory)
{
    const auto out = OsWritableBytes(bytes, OS_RESOURCE_FOOTER_SIZE);
    for (size_t i = 0; i < OS_RESOURCE_FOOTER_ENTRIES; ++i) {
        const size_t at = i * kEntrySize;
        std::memcpy(bytes + at, directory[i].szName, sizeof directory[i].szName);
        OsWriteLe(out, at + 32, directory[i].u64Offset);
        OsWriteLe(out, at + 40, directory[i].u64Size);
        OsWriteLe(out, at + 48, directory[i].u64Flags);
    }
}

// Bytes of the file, from the window when it holds them, else read.
bool ReadAt(int fd, const uint8_t* window, uint64_t windowStart, uint64_t windowLength, uint64_t offset,
            uint64_t length, uint8_t* out)
{
    if (offset >= windowStart && offset - windowStart <= windowLength &&
        length <= windowLength - (offset - windowStart)) {
        std::memcpy(out, window + (offset - windowStart), length);
        return true;
    }
    uint64_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, out + done, length - done, off_t(offset + done));
        if (got <= 0)
            return false;
        done += uint64_t(got);
    }
    return true;
}

uint8_t* AllocateCopy(uint64_t length)
{
    COsMem* const mem = g_posmem;
    if (mem == nullptr || length > SIZE_MAX)
        return nullptr;
    return static_cast<uint8_t*>(mem->Alloc(size_t(length), __FILE__, __LINE__));
}

} // namespace

std::mutex& OsResourceLock()
{
    static std::mutex s_lock;
    return s_lock;
}

const char* OsResourceSectionName()
{
    std::lock_guard guard(OsResourceLock());
    FillMarkers();
    return OS_RESOURCE_ELFSECTION;
}

const char* OsResourceEndMarker()
{
    std::lock_guard guard(OsResourceLock());
    FillMarkers();
    return OS_RESOURCE_ENDOFFOOTER;
}

void OsResourceMapping::Unmap()
{
    if (pvView != nullptr && pvView != MAP_FAILED)
        munmap(pvView, sizetView);
    pvView = nullptr;
    sizetView = 0;
}

bool OsResourceParseDirectory(const uint8_t* bytes, OsResourceFooter* directory)
{
    const auto in = OsBytes(bytes, OS_RESOURCE_FOOTER_SIZE);
    for (size_t i = 0; i < OS_RESOURCE_FOOTER_ENTRIES; ++i) {
        const size_t at = i * kEntrySize;
        std::memcpy(directory[i].szName, bytes + at, sizeof directory[i].szName);
        if (!OsReadLe(in, at + 32, directory[i].u64Offset) || !OsReadLe(in, at + 40, directory[i].u64Size) ||
            !OsReadLe(in, at + 48, directory[i].u64Flags))
            return false;
    }
    return true;
}

extern "C" void OsResourceCleanupStatic()
{
    std::lock_guard guard(OsResourceLock());
    while (s_posresourcecache != nullptr) {
        CacheNode* const next = s_posresourcecache->pNext;
        delete s_posresourcecache;
        s_posresourcecache = next;
    }
}

COsResourceImpl::COsResourceImpl()
{
    std::lock_guard guard(OsResourceLock());
    FillMarkers();
}

EOSSTS COsResourceImpl::LoadFooter(const char* file, OsResourceMapping** mapping, OsResourceFooter* directory,
                                   OsFileInfo* fileInfo, uint64_t* blockStart, uint64_t* blockEnd, uint8_t** blockCopy,
                                   uint64_t* blockLength)
{
    const int given =
        int(blockStart != nullptr) + int(blockEnd != nullptr) + int(blockCopy != nullptr) + int(blockLength != nullptr);
    const bool editor = given == 4;
    const bool convert = given == 0;
    if (given != 0 && given != 4)
        OS_LOG_ERROR("LoadFooter>>> bad arguments...%p %p %p %p", static_cast<void*>(blockStart),
                     static_cast<void*>(blockEnd), static_cast<void*>(blockCopy), static_cast<void*>(blockLength));
    if (blockStart != nullptr)
        *blockStart = 0;
    if (blockEnd != nullptr)
        *blockEnd = 0;
    if (blockCopy != nullptr)
        *blockCopy = nullptr;
    if (blockLength != nullptr)
        *blockLength = 0;
    if (mapping != nullptr)
        *mapping = nullptr;
    if (file == nullptr)
        return OS_STS_FAIL;

    OsResourceFooter local[OS_RESOURCE_FOOTER_ENTRIES];
    OsResourceFooter* const dir = directory != nullptr ? directory : local;
    std::memset(dir, 0, OS_RESOURCE_FOOTER_SIZE);

    if (fileInfo != nullptr)
        COsFile::GetFileInfo(file, fileInfo);
    struct stat info
    {
    };
    if (stat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        OS_LOG_ERROR("LoadFooter>>> OsFileGetFileInfo failed...%d <%s>", errno, file);
        return OS_STS_FAIL;
    }
    auto owned = std::make_unique<OsResourceMapping>();
    owned->fd.Reset(open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // The size and time that count are those of the file opened.
    if (!owned->fd || fstat(owned->fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        OS_LOG_ERROR("LoadFooter>>> OsMemSharedAlloc failed...<%s>", file);
        return OS_STS_FAIL;
    }
    const uint64_t size = uint64_t(info.st_size);
    owned->u64FileSize = size;
    auto handOver = [&] {
        if (mapping != nullptr) {
            delete m_posmapping;
            m_posmapping = owned.release();
            *mapping = m_posmapping;
        }
    };

    std::unique_lock guard(OsResourceLock());
    const bool useCache = !editor && !BypassCache();
    if (useCache) {
        for (const CacheNode* node = s_posresourcecache; node != nullptr; node = node->pNext) {
            if (node->path == file && SameStamp(*node, info)) {
                std::memcpy(dir, node->directory, OS_RESOURCE_FOOTER_SIZE);
                guard.unlock();
                OS_LOG_DEBUG("LoadFooter>>> using cache...");
                handOver();
                return OS_STS_SUCCESS;
            }
        }
    }
    guard.unlock();

    if (size < OS_RESOURCE_FOOTER_SIZE) {
        OS_LOG_DEBUG("LoadFooter>>> failed to find the ELF section footer (this is okay, it just means there's no "
                     "resource section in the file)...");
        return OS_STS_NODATA;
    }
    const int64_t back = int64_t(size) - kWindowBack;
    const uint64_t windowStart = back < 0 ? 0 : uint64_t(back & ~kWindowMask);
    const uint64_t windowLength = size - windowStart;
    void* const window = mmap(nullptr, windowLength, PROT_READ, MAP_SHARED, owned->fd.Get(), off_t(windowStart));
    if (window == MAP_FAILED) {
        OS_LOG_ERROR("LoadFooter>>> OsMemSharedRemap failed...<%s> %d %d", file, int(windowStart), int(windowLength));
        return OS_STS_FAIL;
    }
    struct WindowGuard
    {
        void* p;
        size_t n;
        ~WindowGuard() { munmap(p, n); }
    } windowGuard{window, size_t(windowLength)};
    const auto* const bytes = static_cast<const uint8_t*>(window);
    const char* const marker = OS_RESOURCE_ENDOFFOOTER;
    auto badBlock = [&] {
        OS_LOG_ERROR("LoadFooter>>> bad block...<%s>", file);
        std::memset(dir, 0, OS_RESOURCE_FOOTER_SIZE);
        return OS_STS_FAIL;
    };

    uint64_t start = 0;
    uint64_t length = 0;
    bool haveBlock = true;
    OsResourceParseDirectory(bytes + (windowLength - OS_RESOURCE_FOOTER_SIZE), dir);
    if (std::memcmp(dir[kMarkerEntry].szName, marker, OS_RESOURCE_MARKER_LENGTH) == 0) {
        OS_LOG_DEBUG("LoadFooter>>> detected old style footer...");
        const uint64_t declared = dir[kMarkerEntry].u64Size;
        const bool relative = (dir[kMarkerEntry].u64Flags & OS_RESOURCE_FLAG_RELATIVE) != 0;
        if (!editor) {
            if (relative) {
                if (declared < OS_RESOURCE_FOOTER_SIZE || declared > size ||
                    !EntriesFit(dir, 0, declared - OS_RESOURCE_FOOTER_SIZE))
                    return badBlock();
                if (convert) {
                    OS_LOG_DEBUG("LoadFooter>>> switching to absolute offsets...");
                    for (size_t i = 0; i < kMarkerEntry; ++i) {
                        if (OsResourceEntryUsed(dir[i]))
                            dir[i].u64Offset += size - declared;
                    }
                    dir[kMarkerEntry].u64Flags &= ~OS_RESOURCE_FLAG_RELATIVE;
                }
            } else if (!EntriesFit(dir, 0, size - OS_RESOURCE_FOOTER_SIZE)) {
                return badBlock();
            }
        } else {
            uint64_t smallest = kNoOffset;
            for (size_t i = 0; i < kMarkerEntry; ++i) {
                if (OsResourceEntryUsed(dir[i]) && dir[i].u64Offset < smallest)
                    smallest = dir[i].u64Offset;
            }
            if (smallest == kNoOffset) {
                haveBlock = false;
            } else if (smallest == 0) {
                if (declared < OS_RESOURCE_FOOTER_SIZE || declared > size ||
                    !EntriesFit(dir, 0, declared - OS_RESOURCE_FOOTER_SIZE))
                    return badBlock();
                start = size - declared;
            } else {
                if (smallest > size - OS_RESOURCE_FOOTER_SIZE ||
                    !EntriesFit(dir, smallest, size - OS_RESOURCE_FOOTER_SIZE))
                    return badBlock();
                start = smallest;
                for (size_t i = 0; i < kMarkerEntry; ++i) {
                    if (OsResourceEntryUsed(dir[i]))
                        dir[i].u64Offset -= start;
                }
            }
            length = size - start;
            dir[kMarkerEntry].u64Size = length;
            dir[kMarkerEntry].u64Flags |= OS_RESOURCE_FLAG_RELATIVE;
        }
    } else {
        OS_LOG_DEBUG("LoadFooter>>> ELF or no footer...");
        std::memset(dir, 0, OS_RESOURCE_FOOTER_SIZE);
        const void* const section = memmem(bytes, windowLength, OS_RESOURCE_ELFSECTION, OS_RESOURCE_SECTIONNAME_LENGTH);
        if (section == nullptr || section == bytes) {
            OS_LOG_DEBUG("LoadFooter>>> failed to find the ELF section footer (this is okay, it just means "
                         "there's no resource section in the file)...");
            return OS_STS_NODATA;
        }
        const void* const found = memmem(bytes, windowLength, marker, OS_RESOURCE_MARKER_LENGTH);
        if (found == nullptr) {
            OS_LOG_ERROR("LoadFooter>>> we found the ELF section, but couldn't find the footer, this is bad. <%s>",
                         file);
            return OS_STS_FAIL;
        }
        const uint64_t position = uint64_t(static_cast<const uint8_t*>(found) - bytes);
        const uint64_t end = windowStart + position + kEntrySize;
        if (position + kEntrySize > windowLength || end < OS_RESOURCE_FOOTER_SIZE)
            return badBlock();
        uint8_t raw[OS_RESOURCE_FOOTER_SIZE];
        if (!ReadAt(owned->fd.Get(), bytes, windowStart, windowLength, end - OS_RESOURCE_FOOTER_SIZE,
                    OS_RESOURCE_FOOTER_SIZE, raw))
            return badBlock();
        OsResourceParseDirectory(raw, dir);
        length = dir[kMarkerEntry].u64Size;
        if (length < OS_RESOURCE_FOOTER_SIZE || length > end || !EntriesFit(dir, 0, length - OS_RESOURCE_FOOTER_SIZE))
            return badBlock();
        start = end - length;
        // A section block always holds relative offsets.
        if (convert) {
            for (size_t i = 0; i < kMarkerEntry; ++i) {
                if (OsResourceEntryUsed(dir[i]))
                    dir[i].u64Offset += start;
            }
        }
    }

    if (editor && haveBlock) {
        uint8_t* const copy = AllocateCopy(length);
        if (copy == nullptr || !ReadAt(owned->fd.Get(), bytes, windowStart, windowLength, start, length, copy)) {
            OS_LOG_ERROR("LoadFooter>>> OsMemAlloc failed...");
            if (copy != nullptr && g_posmem != nullptr)
                g_posmem->Free(copy, __FILE__, __LINE__);
            std::memset(dir, 0, OS_RESOURCE_FOOTER_SIZE);
            return OS_STS_FAIL;
        }
        WriteDirectory(copy + length - OS_RESOURCE_FOOTER_SIZE, dir);
        *blockStart = start;
        *blockEnd = start + length;
        *blockCopy = copy;
        *blockLength = length;
    }

    if (convert && file[0] != '\0') {
        guard.lock();
        CacheNode* node = s_posresourcecache;
        CacheNode* last = nullptr;
        for (; node != nullptr && node->path != file; node = node->pNext)
            last = node;
        if (node == nullptr) {
            node = new (std::nothrow) CacheNode{};
            if (node != nullptr) {
                node->path = file;
                (last != nullptr ? last->pNext : s_posresourcecache) = node;
            }
        }
        if (node != nullptr) {
            node->modified = info.st_mtim;
            node->u64Size = size;
            std::memcpy(node->directory, dir, OS_RESOURCE_FOOTER_SIZE);
        }
        guard.unlock();
    }
    handOver();
    return OS_STS_SUCCESS;
}
