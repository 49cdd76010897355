// Finding a block's directory in a module file: appended after the last byte, or inside the non-loaded ELF
// section. Offsets, sizes and names come from the file and are checked before anything is read through them.
#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/os_cosresource_impl.h"
#include "config/os_cosresource_lock.h"
#include "config/os_cosresource_static.h"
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

// The caller's block outputs: all four for the editor, none for a reader that wants absolute offsets.
struct BlockOutputs
{
    uint64_t* start;
    uint64_t* end;
    uint8_t** copy;
    uint64_t* length;

    int Given() const
    {
        return int(start != nullptr) + int(end != nullptr) + int(copy != nullptr) + int(length != nullptr);
    }
    void Clear() const
    {
        if (start != nullptr)
            *start = 0;
        if (end != nullptr)
            *end = 0;
        if (copy != nullptr)
            *copy = nullptr;
        if (length != nullptr)
            *length = 0;
    }
};

// The read-only window over the end of the file, where a footer or the section is looked for.
struct FooterWindow
{
    const uint8_t* bytes = nullptr;
    uint64_t start = 0;
    uint64_t length = 0;

    FooterWindow() = default;
    FooterWindow(const FooterWindow&) = delete;
    FooterWindow& operator=(const FooterWindow&) = delete;
    ~FooterWindow()
    {
        if (bytes != nullptr)
            munmap(const_cast<uint8_t*>(bytes), size_t(length));
    }
};

// What the steps of one LoadFooter share.
struct FooterLoad
{
    FooterLoad(const char* file_, OsResourceFooter* dir_, bool editor_, bool convert_)
        : file(file_), dir(dir_), editor(editor_), convert(convert_)
    {
    }
    FooterLoad(const FooterLoad&) = delete;
    FooterLoad& operator=(const FooterLoad&) = delete;

    const char* file;
    OsResourceFooter* dir;
    bool editor;
    bool convert;
    struct stat info
    {
    };
    std::unique_ptr<OsResourceMapping> owned;
    uint64_t size = 0;
    FooterWindow window; // after owned: unmapped before the descriptor closes
    uint64_t start = 0;
    uint64_t length = 0;
    bool haveBlock = true;

    int Fd() const { return owned->fd.Get(); }
    bool Read(uint64_t offset, uint64_t count, uint8_t* out) const
    {
        return ReadAt(Fd(), window.bytes, window.start, window.length, offset, count, out);
    }
};

EOSSTS BadBlock(const FooterLoad& load)
{
    OS_LOG_ERROR("LoadFooter>>> bad block...<%s>", load.file);
    std::memset(load.dir, 0, OS_RESOURCE_FOOTER_SIZE);
    return OS_STS_FAIL;
}

void LogNoResourceSection()
{
    OS_LOG_DEBUG("LoadFooter>>> failed to find the ELF section footer (this is okay, it just means there's no "
                 "resource section in the file)...");
}

// Opens the module; the size and time that count are those of the file opened.
bool OpenModule(FooterLoad& load, OsFileInfo* fileInfo)
{
    if (fileInfo != nullptr)
        COsFile::GetFileInfo(load.file, fileInfo);
    if (stat(load.file, &load.info) != 0 || !S_ISREG(load.info.st_mode)) {
        OS_LOG_ERROR("LoadFooter>>> OsFileGetFileInfo failed...%d <%s>", errno, load.file);
        return false;
    }
    load.owned = std::make_unique<OsResourceMapping>();
    load.owned->fd.Reset(open(load.file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!load.owned->fd || fstat(load.Fd(), &load.info) != 0 || !S_ISREG(load.info.st_mode)) {
        OS_LOG_ERROR("LoadFooter>>> OsMemSharedAlloc failed...<%s>", load.file);
        return false;
    }
    load.size = uint64_t(load.info.st_size);
    load.owned->u64FileSize = load.size;
    return true;
}

// A reader gets the directory of an unchanged file from the cache.
bool TakeFromCache(const FooterLoad& load)
{
    std::unique_lock guard(OsResourceLock());
    if (load.editor || BypassCache())
        return false;
    for (const CacheNode* node = s_posresourcecache; node != nullptr; node = node->pNext) {
        if (node->path == load.file && SameStamp(*node, load.info)) {
            std::memcpy(load.dir, node->directory, OS_RESOURCE_FOOTER_SIZE);
            guard.unlock();
            OS_LOG_DEBUG("LoadFooter>>> using cache...");
            return true;
        }
    }
    return false;
}

// Maps the last 5 MiB or so of the file, from an aligned start.
bool MapFooterWindow(FooterLoad& load)
{
    const int64_t back = int64_t(load.size) - kWindowBack;
    const uint64_t windowStart = back < 0 ? 0 : uint64_t(back & ~kWindowMask);
    const uint64_t windowLength = load.size - windowStart;
    void* const window = mmap(nullptr, windowLength, PROT_READ, MAP_SHARED, load.Fd(), off_t(windowStart));
    if (window == MAP_FAILED) {
        OS_LOG_ERROR("LoadFooter>>> OsMemSharedRemap failed...<%s> %d %d", load.file, int(windowStart),
                     int(windowLength));
        return false;
    }
    load.window.bytes = static_cast<const uint8_t*>(window);
    load.window.start = windowStart;
    load.window.length = windowLength;
    return true;
}

void ShiftOffsets(OsResourceFooter* dir, uint64_t by, bool up)
{
    for (size_t i = 0; i < kMarkerEntry; ++i) {
        if (OsResourceEntryUsed(dir[i]))
            dir[i].u64Offset = up ? dir[i].u64Offset + by : dir[i].u64Offset - by;
    }
}

// An appended footer for a reader: its entries are checked, and relative ones made absolute when asked.
EOSSTS CheckAppendedForReader(const FooterLoad& load)
{
    OsResourceFooter* const dir = load.dir;
    const uint64_t declared = dir[kMarkerEntry].u64Size;
    if ((dir[kMarkerEntry].u64Flags & OS_RESOURCE_FLAG_RELATIVE) == 0)
        return EntriesFit(dir, 0, load.size - OS_RESOURCE_FOOTER_SIZE) ? OS_STS_SUCCESS : BadBlock(load);
    if (declared < OS_RESOURCE_FOOTER_SIZE || declared > load.size ||
        !EntriesFit(dir, 0, declared - OS_RESOURCE_FOOTER_SIZE))
        return BadBlock(load);
    if (load.convert) {
        OS_LOG_DEBUG("LoadFooter>>> switching to absolute offsets...");
        ShiftOffsets(dir, load.size - declared, true);
        dir[kMarkerEntry].u64Flags &= ~OS_RESOURCE_FLAG_RELATIVE;
    }
    return OS_STS_SUCCESS;
}

// An appended footer for the editor: the block starts at its lowest offset, or, with relative offsets, its
// declared size before the end; the directory is made relative to the block.
EOSSTS LocateAppendedForEditor(FooterLoad& load)
{
    OsResourceFooter* const dir = load.dir;
    const uint64_t declared = dir[kMarkerEntry].u64Size;
    uint64_t smallest = kNoOffset;
    for (size_t i = 0; i < kMarkerEntry; ++i) {
        if (OsResourceEntryUsed(dir[i]) && dir[i].u64Offset < smallest)
            smallest = dir[i].u64Offset;
    }
    if (smallest == kNoOffset) {
        load.haveBlock = false;
    } else if (smallest == 0) {
        if (declared < OS_RESOURCE_FOOTER_SIZE || declared > load.size ||
            !EntriesFit(dir, 0, declared - OS_RESOURCE_FOOTER_SIZE))
            return BadBlock(load);
        load.start = load.size - declared;
    } else {
        if (smallest > load.size - OS_RESOURCE_FOOTER_SIZE ||
            !EntriesFit(dir, smallest, load.size - OS_RESOURCE_FOOTER_SIZE))
            return BadBlock(load);
        load.start = smallest;
        ShiftOffsets(dir, load.start, false);
    }
    load.length = load.size - load.start;
    dir[kMarkerEntry].u64Size = load.length;
    dir[kMarkerEntry].u64Flags |= OS_RESOURCE_FLAG_RELATIVE;
    return OS_STS_SUCCESS;
}

// The part of the window that holds the named section, by the file's ELF section headers; false when the file is
// no 64-bit ELF file, has no such section or the section lies outside the window.
bool FindSectionInWindow(const FooterLoad& load, uint64_t& from, uint64_t& length)
{
    Elf64_Ehdr header{};
    if (load.size < sizeof header || !load.Read(0, sizeof header, reinterpret_cast<uint8_t*>(&header)) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
        return false;
    const uint64_t tableBytes = uint64_t(header.e_shnum) * sizeof(Elf64_Shdr);
    if (header.e_shoff > load.size || tableBytes > load.size - header.e_shoff)
        return false;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!load.Read(header.e_shoff, tableBytes, reinterpret_cast<uint8_t*>(sections.data())))
        return false;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    constexpr uint64_t kMaxNames = 1 << 20;
    if (names.sh_offset > load.size || names.sh_size > load.size - names.sh_offset || names.sh_size > kMaxNames)
        return false;
    std::vector<char> text(size_t(names.sh_size) + 1, '\0');
    if (!load.Read(names.sh_offset, names.sh_size, reinterpret_cast<uint8_t*>(text.data())))
        return false;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_NOBITS || section.sh_name >= names.sh_size ||
            std::strcmp(text.data() + section.sh_name, OS_RESOURCE_ELFSECTION) != 0)
            continue;
        const uint64_t windowEnd = load.window.start + load.window.length;
        if (section.sh_offset < load.window.start || section.sh_offset > windowEnd ||
            section.sh_size > windowEnd - section.sh_offset)
            return false;
        from = section.sh_offset - load.window.start;
        length = section.sh_size;
        return true;
    }
    return false;
}

// Without an appended footer, the block is the non-loaded section, found by its name and its end marker. The ELF
// section headers say where it is; only a file that they do not describe is searched whole.
EOSSTS ReadSectionFooter(FooterLoad& load)
{
    OS_LOG_DEBUG("LoadFooter>>> ELF or no footer...");
    OsResourceFooter* const dir = load.dir;
    const uint8_t* const bytes = load.window.bytes;
    const uint64_t windowLength = load.window.length;
    std::memset(dir, 0, OS_RESOURCE_FOOTER_SIZE);
    uint64_t searchFrom = 0;
    uint64_t searchLength = windowLength;
    if (!FindSectionInWindow(load, searchFrom, searchLength)) {
        searchFrom = 0;
        searchLength = windowLength;
        const void* const section = memmem(bytes, windowLength, OS_RESOURCE_ELFSECTION, OS_RESOURCE_SECTIONNAME_LENGTH);
        if (section == nullptr || section == bytes) {
            LogNoResourceSection();
            return OS_STS_NODATA;
        }
    }
    const void* const found =
        memmem(bytes + searchFrom, searchLength, OS_RESOURCE_ENDOFFOOTER, OS_RESOURCE_MARKER_LENGTH);
    if (found == nullptr) {
        OS_LOG_ERROR("LoadFooter>>> we found the ELF section, but couldn't find the footer, this is bad. <%s>",
                     load.file);
        return OS_STS_FAIL;
    }
    const uint64_t position = uint64_t(static_cast<const uint8_t*>(found) - bytes);
    const uint64_t end = load.window.start + position + kEntrySize;
    if (position + kEntrySize > windowLength || end < OS_RESOURCE_FOOTER_SIZE)
        return BadBlock(load);
    uint8_t raw[OS_RESOURCE_FOOTER_SIZE];
    if (!load.Read(end - OS_RESOURCE_FOOTER_SIZE, OS_RESOURCE_FOOTER_SIZE, raw))
        return BadBlock(load);
    OsResourceParseDirectory(raw, dir);
    load.length = dir[kMarkerEntry].u64Size;
    if (load.length < OS_RESOURCE_FOOTER_SIZE || load.length > end ||
        !EntriesFit(dir, 0, load.length - OS_RESOURCE_FOOTER_SIZE))
        return BadBlock(load);
    load.start = end - load.length;
    // A section block always holds relative offsets.
    if (load.convert)
        ShiftOffsets(dir, load.start, true);
    return OS_STS_SUCCESS;
}

EOSSTS ReadDirectory(FooterLoad& load)
{
    OsResourceParseDirectory(load.window.bytes + (load.window.length - OS_RESOURCE_FOOTER_SIZE), load.dir);
    if (std::memcmp(load.dir[kMarkerEntry].szName, OS_RESOURCE_ENDOFFOOTER, OS_RESOURCE_MARKER_LENGTH) != 0)
        return ReadSectionFooter(load);
    OS_LOG_DEBUG("LoadFooter>>> detected old style footer...");
    return load.editor ? LocateAppendedForEditor(load) : CheckAppendedForReader(load);
}

// The editor gets its own copy of the whole block, with the directory as it now stands.
bool CopyBlockForEditor(const FooterLoad& load, const BlockOutputs& out)
{
    uint8_t* const copy = AllocateCopy(load.length);
    if (copy == nullptr || !load.Read(load.start, load.length, copy)) {
        OS_LOG_ERROR("LoadFooter>>> OsMemAlloc failed...");
        if (copy != nullptr && g_posmem != nullptr)
            g_posmem->Free(copy, __FILE__, __LINE__);
        std::memset(load.dir, 0, OS_RESOURCE_FOOTER_SIZE);
        return false;
    }
    WriteDirectory(copy + load.length - OS_RESOURCE_FOOTER_SIZE, load.dir);
    *out.start = load.start;
    *out.end = load.start + load.length;
    *out.copy = copy;
    *out.length = load.length;
    return true;
}

// The directory, with absolute offsets, is cached under the file's path, size and time.
void StoreInCache(const FooterLoad& load)
{
    std::lock_guard guard(OsResourceLock());
    CacheNode* node = s_posresourcecache;
    CacheNode* last = nullptr;
    for (; node != nullptr && node->path != load.file; node = node->pNext)
        last = node;
    if (node == nullptr) {
        node = new (std::nothrow) CacheNode{};
        if (node != nullptr) {
            node->path = load.file;
            (last != nullptr ? last->pNext : s_posresourcecache) = node;
        }
    }
    if (node != nullptr) {
        node->modified = load.info.st_mtim;
        node->u64Size = load.size;
        std::memcpy(node->directory, load.dir, OS_RESOURCE_FOOTER_SIZE);
    }
}

} // namespace

std::mutex& OsResourceLock()
{
    static std::mutex s_lock;
    return s_lock;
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
    const BlockOutputs out{blockStart, blockEnd, blockCopy, blockLength};
    const int given = out.Given();
    if (given != 0 && given != 4)
        OS_LOG_ERROR("LoadFooter>>> bad arguments...%p %p %p %p", static_cast<void*>(blockStart),
                     static_cast<void*>(blockEnd), static_cast<void*>(blockCopy), static_cast<void*>(blockLength));
    out.Clear();
    if (mapping != nullptr)
        *mapping = nullptr;
    if (file == nullptr)
        return OS_STS_FAIL;

    OsResourceFooter local[OS_RESOURCE_FOOTER_ENTRIES];
    FooterLoad load(file, directory != nullptr ? directory : local, given == 4, given == 0);
    std::memset(load.dir, 0, OS_RESOURCE_FOOTER_SIZE);
    if (!OpenModule(load, fileInfo))
        return OS_STS_FAIL;
    const auto handOver = [&] {
        if (mapping != nullptr) {
            delete m_posmapping;
            m_posmapping = load.owned.release();
            *mapping = m_posmapping;
        }
    };
    if (TakeFromCache(load)) {
        handOver();
        return OS_STS_SUCCESS;
    }
    if (load.size < OS_RESOURCE_FOOTER_SIZE) {
        LogNoResourceSection();
        return OS_STS_NODATA;
    }
    if (!MapFooterWindow(load))
        return OS_STS_FAIL;
    if (const EOSSTS status = ReadDirectory(load); status != OS_STS_SUCCESS)
        return status;
    if (load.editor && load.haveBlock && !CopyBlockForEditor(load, out))
        return OS_STS_FAIL;
    if (load.convert && file[0] != '\0')
        StoreInCache(load);
    handOver();
    return OS_STS_SUCCESS;
}
