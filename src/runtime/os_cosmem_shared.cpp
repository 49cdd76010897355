// File-backed shared memory: a window of a named file mapped into memory, with a one-byte lock that tells which
// process owns the file.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_impl.h"

namespace {

// Bits that SharedAlloc adds to the caller's flags.
constexpr int kAllMode = 0x01;
constexpr int kPageFileMode = 0x02;
constexpr int kRemoveAfterOpen = 0x800;

constexpr uint64_t kMaxWindow = 0x7FFFFFFF; // 2 GiB - 1
constexpr uint64_t kCopyWindow = 0x1000000; // 16 MiB

const char* SharedModeName(uint32_t mode)
{
    static constexpr const char* names[] = {"OS_SHAREDMODE_UNDEFINED",      "OS_SHAREDMODE_MAPFILEASNEEDED",
                                            "OS_SHAREDMODE_MAPFILEALL",     "OS_SHAREDMODE_MAPPAGEFILEASNEEDED",
                                            "OS_SHAREDMODE_MAPPAGEFILEALL", "OS_SHAREDMODE_LAST"};
    return mode < std::size(names) ? names[mode] : nullptr;
}

bool TryLockByte(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

void UnlockByte(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    fcntl(fd, F_SETLK, &lock);
}

// Group and others get the rights that the owner has to read and write.
void WidenByDescriptor(int fd)
{
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
        return;
    mode_t mode = info.st_mode & 07777;
    if ((mode & S_IRUSR) != 0)
        mode |= S_IRGRP | S_IROTH;
    if ((mode & S_IWUSR) != 0)
        mode |= S_IWGRP | S_IWOTH;
    if (mode != (info.st_mode & 07777))
        fchmod(fd, mode);
}

// The configured user, looked up before the tracker lock is taken: the lookup may use the tracker itself.
struct OsMemUser
{
    bool known = false;
    uid_t uid = 0;
    gid_t gid = 0;
    OsMemUser() { known = OsMemUserIds(&uid, &gid); }
    void Give(int fd) const
    {
        if (known)
            (void)!fchown(fd, uid, gid);
    }
};

} // namespace

EOSSHAREDMODE COsMemImpl::SetSharedMode(EOSSHAREDMODE mode)
{
    EOSSHAREDMODE previous;
    {
        OsMemLockScope guard(*this, true);
        previous = m_eossharedmode;
        m_eossharedmode = mode;
    }
    if (const char* const name = SharedModeName(mode))
        OS_LOG_DEBUG("mem>>> new shared mode is %s", name);
    else
        OS_LOG_DEBUG("mem>>> new shared mode is unknown...%d", int(mode));
    return previous;
}

void* COsMemImpl::SharedAlloc(EOSSHAREDALLOC mode, const char* name, uint64_t bytes, uint64_t offset, int64_t view,
                              EOSSHAREDLOCK lock, int flags, const char* file, int line, EOSSTS* status)
{
    if (status != nullptr)
        *status = OS_STS_FAIL;
    if (mode != OS_SHAREDALLOC_OPEN) {
        if (bytes == 0 && view < 1) {
            OS_LOG_ALWAYS("mem>>> a_u64Bytes and a_sizetView can only be 0 and -1 for OS_SHAREDALLOC_OPEN...");
            OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
            return nullptr;
        }
        if ((mode == OS_SHAREDALLOC_CREATE || mode == OS_SHAREDALLOC_CREATETEMP ||
             mode == OS_SHAREDALLOC_CREATETEMPHIDDEN) &&
            view < 1)
            view = int64_t(bytes);
    }
    // Settings are read before the lock is taken: the configuration may log.
    const long forceMemoryMap = OsMemCfgNumber(OS_MEMCFG_FORCEMEMORYMAP, 0);
    const OsMemUser user;
    const bool modeUndecided = m_eossharedmode == OS_SHAREDMODE_UNDEFINED;
    const int32_t platform = modeUndecided ? OsMemSystemFact(7) : 0;
    const int32_t windows = modeUndecided ? OsMemSystemFact(8) : 0;
    const size_t page = GetPageSize();
    std::vector<OsMemPendingLine> lines;
    bool quietMissing = false;
    bool failed = true;
    void* result = nullptr;
    EOSSTS outcome = OS_STS_FAIL;
    OsFd fd;
    FILE* stream = nullptr;
    {
        OsMemLockScope guard(*this, true);
        if (m_eossharedmode == OS_SHAREDMODE_UNDEFINED) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG,
                         "mem>>> ForceMemoryMap=%d Platform=%d Windows=%d", int(forceMemoryMap), int(platform),
                         int(windows));
            m_eossharedmode = forceMemoryMap != 0 ? EOSSHAREDMODE(forceMemoryMap) : OS_SHAREDMODE_MAPPAGEFILEASNEEDED;
            if (const char* const modeName = SharedModeName(m_eossharedmode))
                OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "mem>>> shared mode is %s", modeName);
            else
                OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "mem>>> shared mode is unknown...%d",
                             int(m_eossharedmode));
        }
        ++m_u32AllocCount;
        ++m_u32CurrentCount;
#define OS_SHARED_ERROR(...) OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, __VA_ARGS__)
        do {
            if (forceMemoryMap == 2 || forceMemoryMap == 4 || m_eossharedmode == OS_SHAREDMODE_MAPFILEALL ||
                m_eossharedmode == OS_SHAREDMODE_MAPPAGEFILEALL)
                flags |= kAllMode;
            const bool pageFile = (forceMemoryMap & 0x2) != 0 || m_eossharedmode == OS_SHAREDMODE_MAPPAGEFILEASNEEDED ||
                                  m_eossharedmode == OS_SHAREDMODE_MAPPAGEFILEALL;
            if (mode == OS_SHAREDALLOC_CREATETEMP && (flags & OS_SHAREDFLAG_KEEPFILE) == 0 && pageFile)
                flags |= kPageFileMode;
            if (mode == OS_SHAREDALLOC_CREATETEMPHIDDEN && (flags & OS_SHAREDFLAG_KEEPFILE) == 0 && pageFile)
                flags |= kPageFileMode | kRemoveAfterOpen;
            const bool readOnly = mode == OS_SHAREDALLOC_OPEN && (flags & OS_SHAREDFLAG_READONLY) != 0;
            if (name == nullptr) {
                OS_SHARED_ERROR("mem>>> We need a bit of code here...");
                break;
            }
            if (std::strlen(name) > 511) {
                OS_SHARED_ERROR("mem>>> fopen64 failed...<%s> <%s>", name, "");
                break;
            }
            struct stat before
            {
            };
            const bool existed = stat(name, &before) == 0;
            if (mode == OS_SHAREDALLOC_OPEN && !existed) {
                quietMissing = true;
                break;
            }
            int openFlags = 0;
            const char* openMode = nullptr;
            switch (mode) {
            case OS_SHAREDALLOC_CREATE:
            case OS_SHAREDALLOC_CREATETEMP:
            case OS_SHAREDALLOC_CREATETEMPHIDDEN:
                openFlags = O_RDWR | O_CREAT | O_TRUNC;
                openMode = "w+";
                break;
            case OS_SHAREDALLOC_OPEN:
                openFlags = readOnly ? O_RDONLY : O_RDWR;
                openMode = readOnly ? "r" : "r+";
                break;
            case OS_SHAREDALLOC_OPENORCREATE:
                openFlags = O_RDWR | O_CREAT | O_APPEND;
                openMode = "a+";
                break;
            default:
                break;
            }
            if (openMode == nullptr) {
                OS_SHARED_ERROR("mem>>> Unrecognized a_eossharedalloc...<%d>", int(mode));
                break;
            }
            // A planted link in a folder that everyone can write must not redirect a write; reads may follow.
            if (!readOnly)
                openFlags |= O_NOFOLLOW;
            fd.Reset(::open(name, openFlags | O_CLOEXEC, 0666));
            if (!fd) {
                OS_SHARED_ERROR("mem>>> fopen64 failed...<%s> <%s>", name, openMode);
                break;
            }
            if (!readOnly)
                user.Give(fd.Get());
            if ((flags & kRemoveAfterOpen) != 0)
                unlink(name);
            uint64_t size = bytes;
            if (mode == OS_SHAREDALLOC_OPEN) {
                if (!readOnly)
                    WidenByDescriptor(fd.Get());
                struct stat info
                {
                };
                fstat(fd.Get(), &info);
                if (info.st_size == 0) {
                    OS_SHARED_ERROR("mem>>> attempt to open a 0-length shared memory file...<%s>", name);
                    outcome = OS_STS_NODATA;
                    break;
                }
                if (bytes == 0)
                    size = uint64_t(info.st_size);
            }
            const bool sized = mode == OS_SHAREDALLOC_CREATE || mode == OS_SHAREDALLOC_CREATETEMP ||
                               mode == OS_SHAREDALLOC_CREATETEMPHIDDEN ||
                               (mode == OS_SHAREDALLOC_OPEN && !readOnly && (flags & OS_SHAREDFLAG_SETSIZE) != 0);
            if (sized && ftruncate(fd.Get(), off_t(size)) != 0) {
                OS_SHARED_ERROR("mem>>> ftruncate64 failed...<%s>", name);
                break;
            }
            bool lockHeld = false;
            if (lock == OS_SHAREDLOCK_LOCK) {
                lockHeld = TryLockByte(fd.Get()); // not getting it is no error
            } else if (lock == OS_SHAREDLOCK_TEST) {
                // One attempt, and only on a file that this call created.
                lockHeld = !existed && TryLockByte(fd.Get());
            } else if (lock != OS_SHAREDLOCK_NONE) {
                OS_SHARED_ERROR("mem>>> Unrecognized a_eossharedlock...<%d>", int(lock));
                break;
            }
            const uint64_t aligned = offset / page * page;
            uint64_t viewBytes;
            if (view < 1) {
                const uint64_t length = existed ? uint64_t(before.st_size) : 0;
                viewBytes = length > aligned ? length - aligned : 0;
            } else {
                viewBytes = std::min<uint64_t>(uint64_t(view), size);
            }
            const uint64_t mapLength = viewBytes + (offset - aligned);
            void* map = MAP_FAILED;
            if (viewBytes > 0 && mapLength <= kMaxWindow)
                map = mmap(nullptr, mapLength, readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                           (flags & OS_SHAREDFLAG_PRIVATE) != 0 ? MAP_PRIVATE : MAP_SHARED, fd.Get(), off_t(aligned));
            if (map == MAP_FAILED) {
                OS_SHARED_ERROR("mem>>> mmap64 failed...<%s> o=%llu v=%d ro=%d f=0x%x %d", name,
                                (unsigned long long)aligned, int(mapLength), int(readOnly), unsigned(flags), fd.Get());
                if (lockHeld)
                    UnlockByte(fd.Get());
                break;
            }
            void* const pointer = static_cast<uint8_t*>(map) + (offset - aligned);
            OsMemInfo* const record = Manage(OS_MEMTRACKER_ADD, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (record == nullptr) {
                OS_SHARED_ERROR("mem>>> Manage failed...<%s>", name);
                munmap(map, mapLength);
                if (lockHeld)
                    UnlockByte(fd.Get());
                break;
            }
            stream = fdopen(fd.Get(), openMode);
            if (stream == nullptr) {
                Manage(OS_MEMTRACKER_REMOVE, nullptr, record, nullptr, nullptr, nullptr, nullptr);
                OS_SHARED_ERROR("mem>>> fopen64 failed...<%s> <%s>", name, openMode);
                munmap(map, mapLength);
                break;
            }
            fd.Release();
            if (fseeko(stream, 0, SEEK_SET) != 0)
                OS_SHARED_ERROR("mem>>> fseeko64 failed...<%s>", name); // only "a+" moves it; reported, harmless
            record->eosmemtype = OS_MEMTYPE_MEMORYMAP;
            record->pfile = stream;
            record->u64Size = size;
            record->u64Offset = offset;
            record->u64View = mapLength;
            std::snprintf(record->szName, sizeof record->szName, "%s", name);
            record->u32Flags =
                (lockHeld ? OS_MEMMAP_LOCKHELD : 0) | ((flags & kAllMode) != 0 ? OS_MEMMAP_ALLMODE : 0) |
                (readOnly ? OS_MEMMAP_READONLY : 0) | ((flags & OS_SHAREDFLAG_PRIVATE) != 0 ? OS_MEMMAP_PRIVATE : 0) |
                (mode == OS_SHAREDALLOC_CREATETEMP || mode == OS_SHAREDALLOC_CREATETEMPHIDDEN ? OS_MEMMAP_TEMPORARY
                                                                                              : 0) |
                ((flags & OS_SHAREDFLAG_CUTBACK) != 0 ? OS_MEMMAP_CUTBACK : 0);
            m_u64CurrentBytes += size;
            if (OsLogIsOn())
                OsMemAddLine(lines, file, line, OS_LOG_FLAG_MEMSHARED,
                             "mem>>> f+   AD:%p   SZ:%-9llu  AC:%-6d  FC:%-6d  CC:%-6d  CB:%-9llu  PB:%-9llu %s",
                             pointer, (unsigned long long)size, int(m_u32AllocCount), int(m_u32FreeCount),
                             int(m_u32CurrentCount), (unsigned long long)m_u64CurrentBytes,
                             (unsigned long long)m_u64PeakBytes, name);
            result = pointer;
            outcome = OS_STS_SUCCESS;
            failed = false;
        } while (false);
        if (failed)
            --m_u32CurrentCount;
#undef OS_SHARED_ERROR
    }
    fd.Reset();
    if (failed && !quietMissing)
        OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
    OsMemFlushLines(lines);
    if (failed && (flags & OS_SHAREDFLAG_QUIET) == 0) {
        Dump(nullptr);
        DumpSystem("VtxMemCrash.txt");
    }
    if (status != nullptr)
        *status = outcome;
    return result;
}

void COsMemImpl::ReleaseMapping(OsMemInfo& record, std::vector<OsMemPendingLine>& lines)
{
    const size_t page = GetPageSize();
    auto* const aligned = static_cast<uint8_t*>(record.pvAddress) - record.u64Offset % page;
    const size_t length = record.u64View != 0 ? size_t(record.u64View) : page;
    if ((record.u32Flags & (OS_MEMMAP_READONLY | OS_MEMMAP_PRIVATE | OS_MEMMAP_TEMPORARY)) != 0)
        madvise(aligned, length, MADV_DONTNEED);
    else
        msync(aligned, length, MS_ASYNC | MS_INVALIDATE);
    if ((record.u32Flags & OS_MEMMAP_TEMPORARY) != 0)
        unlink(record.szName);
    if (munmap(aligned, length) != 0)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "munmap failed...%p -> %p v=%u", record.pvAddress,
                     static_cast<void*>(aligned), unsigned(length));
    if ((record.u32Flags & OS_MEMMAP_CUTBACK) != 0 && record.pfile != nullptr &&
        ftruncate(fileno(record.pfile), off_t(record.u64Size)) != 0)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> ftruncate64 failed...<%s>", record.szName);
    if (record.pfile != nullptr)
        fclose(record.pfile); // also drops the lock byte
    record.pfile = nullptr;
}

void* COsMemImpl::SharedRemap(const void* pointer, uint64_t offset, int64_t view, const char* file, int line, bool lock,
                              int64_t newSize)
{
    std::vector<OsMemPendingLine> lines;
    const size_t page = GetPageSize();
    void* result = nullptr;
    char path[512] = "(null file)";
    int viewLogged = 0;
    {
        OsMemLockScope guard(*this, lock);
        const auto error = [&](const char* text) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "%s", text);
            OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        };
        OsMemInfo* const record =
            Manage(OS_MEMTRACKER_FINDBYADDRESS, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
        do {
            if (record == nullptr) {
                error("mem>>> Manage didn't find mapping...");
                break;
            }
            if (record->eosmemtype != OS_MEMTYPE_MEMORYMAP) {
                error("mem>>> This isn't a memory mapped pointer...");
                break;
            }
            if (offset >= record->u64Size) {
                error("mem>>> The offset is larger than the file...");
                break;
            }
            std::snprintf(path, sizeof path, "%s", record->szName);
            if (record->pfile == nullptr) {
                error("mem>>> pfile is null...");
                break;
            }
            const int fd = fileno(record->pfile);
            if (newSize > 0 && uint64_t(newSize) < record->u64Size) {
                const uint64_t cut = (uint64_t(newSize) + 65535) / 65536 * 65536;
                if (ftruncate(fd, off_t(cut)) != 0)
                    OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "ftruncate64 failed...");
                record->u64Size = uint64_t(newSize);
            }
            uint64_t aligned;
            uint64_t mapLength;
            uint64_t usedOffset = offset;
            if (view != 0) {
                aligned = offset / page * page;
                const uint64_t part = offset - aligned;
                mapLength = part + uint64_t(view > 0 ? view : 0);
                // A window is cut at the file's recorded end.
                if (view < 0 || aligned + mapLength > record->u64Size)
                    mapLength = record->u64Size - aligned;
            } else {
                aligned = 0;
                usedOffset = 0;
                mapLength = page;
            }
            const bool readOnly = (record->u32Flags & OS_MEMMAP_READONLY) != 0;
            void* map = MAP_FAILED;
            if (mapLength > 0 && mapLength <= kMaxWindow)
                map = mmap(nullptr, mapLength, readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                           (record->u32Flags & OS_MEMMAP_PRIVATE) != 0 ? MAP_PRIVATE : MAP_SHARED, fd, off_t(aligned));
            if (map == MAP_FAILED) {
                // The old window stays mapped and recorded, so that Free releases exactly what is there.
                OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> mmap64 failed...<%s>", path);
                OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
                break;
            }
            auto* const oldAligned = static_cast<uint8_t*>(record->pvAddress) - record->u64Offset % page;
            const size_t oldLength = record->u64View != 0 ? size_t(record->u64View) : page;
            if (munmap(oldAligned, oldLength) != 0)
                OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> munmap failed...");
            result = static_cast<uint8_t*>(map) + (usedOffset - aligned);
            Manage(OS_MEMTRACKER_READDRESS, nullptr, record, nullptr, nullptr, result, nullptr);
            record->u64Offset = usedOffset;
            record->u64View = view != 0 ? mapLength : 0;
            viewLogged = int(record->u64View);
        } while (false);
    }
    // Reported after a failure as well as after success.
    if (OsLogIsOn())
        OsMemAddLine(lines, file, line, OS_LOG_FLAG_MEMSHARED, "mem>>> remap: %p --> %p %9llu %9d %s", pointer, result,
                     (unsigned long long)offset, viewLogged, path);
    OsMemFlushLines(lines);
    return result;
}

EOSSTS COsMemImpl::SharedLockOp(int operation, const void* pointer, const char* file, int line)
{
    std::vector<OsMemPendingLine> lines;
    EOSSTS result = OS_STS_UNLOCKED;
    {
        OsMemLockScope guard(*this, true);
        OsMemInfo* const record =
            Manage(OS_MEMTRACKER_FINDBYADDRESS, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (record == nullptr) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> Manage didn't find mapping...");
            OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        } else if (record->eosmemtype != OS_MEMTYPE_MEMORYMAP || record->pfile == nullptr) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> This isn't a memory mapped pointer...");
            if (operation != 1)
                OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        } else {
            bool held = (record->u32Flags & OS_MEMMAP_LOCKHELD) != 0;
            const int fd = fileno(record->pfile);
            if (operation == 0 && !held && TryLockByte(fd))
                held = true;
            if (operation == 1 && held) {
                UnlockByte(fd);
                held = false;
            }
            record->u32Flags = held ? record->u32Flags | OS_MEMMAP_LOCKHELD : record->u32Flags & ~OS_MEMMAP_LOCKHELD;
            result = operation != 1 && held ? OS_STS_LOCKED : OS_STS_UNLOCKED;
        }
    }
    OsMemFlushLines(lines);
    return result;
}

EOSSTS COsMemImpl::SharedFlush(const void* pointer, bool sync)
{
    std::vector<OsMemPendingLine> lines;
    EOSSTS result = OS_STS_SUCCESS;
    bool report = false;
    int flushResult = 0;
    int flushErrno = 0;
    {
        OsMemLockScope guard(*this, true);
        OsMemInfo* const record =
            Manage(OS_MEMTRACKER_FINDBYADDRESS, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (record == nullptr) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> Manage didn't find mapping...");
        } else if (record->eosmemtype != OS_MEMTYPE_MEMORYMAP) {
            OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> This isn't a memory mapped pointer...");
        } else if (sync || (record->u32Flags & (OS_MEMMAP_READONLY | OS_MEMMAP_PRIVATE | OS_MEMMAP_TEMPORARY)) == 0) {
            // Only the mapped window exists to be flushed.
            const size_t page = GetPageSize();
            auto* const aligned = static_cast<uint8_t*>(record->pvAddress) - record->u64Offset % page;
            const size_t length = record->u64View != 0 ? size_t(record->u64View) : page;
            flushResult = msync(aligned, length, sync ? MS_SYNC | MS_INVALIDATE : MS_SYNC);
            flushErrno = errno;
            report = sync;
            if (flushResult != 0)
                result = OS_STS_FAIL;
        }
    }
    OsMemFlushLines(lines);
    if (report) {
        OsFd fd(::open("error", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            OsMemUser().Give(fd.Get());
            WidenByDescriptor(fd.Get());
            char text[256];
            const int length = std::snprintf(text, sizeof text, ">>> %d %d %s\r\n", flushResult, flushErrno,
                                             std::strerror(flushErrno));
            if (length > 0)
                (void)!write(fd.Get(), text, size_t(std::min<int>(length, int(sizeof text) - 1)));
        }
    }
    return result;
}

EOSSTS COsMemImpl::SharedCopy(const char* source, const char* destination, bool temporary, uint8_t** out)
{
    if (out != nullptr)
        *out = nullptr;
    const size_t page = GetPageSize();
    // One page first: the windows below walk the file, which may be larger than the address space allows.
    void* from = SharedAlloc(OS_SHAREDALLOC_OPEN, source, 0, 0, int64_t(page), OS_SHAREDLOCK_NONE,
                             OS_SHAREDFLAG_READONLY, __FILE__, __LINE__, nullptr);
    if (from == nullptr) {
        OS_LOG_ERROR("OsMemSharedAllocReadonlyScan...<%s>", source != nullptr ? source : "");
        return OS_STS_FAIL;
    }
    OsMemSettings settings{};
    GetSettings(nullptr, from, &settings, true);
    const uint64_t size = settings.u64Size;
    void* to = SharedAlloc(temporary ? OS_SHAREDALLOC_CREATETEMP : OS_SHAREDALLOC_CREATE, destination, size, 0, 1,
                           OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__, nullptr);
    if (to == nullptr) {
        OS_LOG_ERROR("OsMemSharedAllocReadonlyScan...<%s>", destination != nullptr ? destination : "");
        Free(from, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
        return OS_STS_FAIL;
    }
    for (uint64_t at = 0; at < size; at += kCopyWindow) {
        const uint64_t length = std::min(kCopyWindow, size - at);
        void* const nextFrom = SharedRemap(from, at, int64_t(length), __FILE__, __LINE__, true, 0);
        void* const nextTo =
            nextFrom != nullptr ? SharedRemap(to, at, int64_t(length), __FILE__, __LINE__, true, 0) : nullptr;
        if (nextFrom != nullptr)
            from = nextFrom;
        if (nextTo == nullptr) {
            OS_LOG_ERROR("OsMemSharedRemap failed...");
            Free(from, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
            Free(to, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
            unlink(destination);
            return OS_STS_FAIL;
        }
        to = nextTo;
        std::memcpy(to, from, length);
    }
    Free(from, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
    if (out == nullptr) {
        Free(to, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
        return OS_STS_SUCCESS;
    }
    void* const first = SharedRemap(to, 0, 0, __FILE__, __LINE__, true, 0);
    *out = static_cast<uint8_t*>(first != nullptr ? first : to);
    return OS_STS_SUCCESS;
}
