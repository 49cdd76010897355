// File-backed shared memory: a window of a named file mapped into memory, with a one-byte lock that tells which
// process owns the file.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/os_coscfg_number.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_faults.h"
#include "runtime/os_cosmem_impl.h"

namespace {

// Bits that SharedAlloc adds to the caller's flags.
constexpr int kAllMode = 0x01;
constexpr int kPageFileMode = 0x02;
// OpenSharedFile then removes the file's name right after opening; the data lives on until the
// descriptor and the mapping are gone.
constexpr int kRemoveAfterOpen = 0x800;

// A longer window is not tried and counts as a failed mapping.
constexpr uint64_t kMaxWindow = 0x7FFFFFFF; // 2 GiB - 1
// SharedCopy moves this much at a time: 40 MiB takes windows of 16, 16 and 8 MiB.
constexpr uint64_t kCopyWindow = 0x1000000; // 16 MiB

const char* SharedModeName(uint32_t mode)
{
    // Indexed by the mode's value, so the order must follow the enumeration. A number outside
    // gives null, which the callers log as unknown.
    static constexpr const char* names[] = {"OS_SHAREDMODE_UNDEFINED",      "OS_SHAREDMODE_MAPFILEASNEEDED",
                                            "OS_SHAREDMODE_MAPFILEALL",     "OS_SHAREDMODE_MAPPAGEFILEASNEEDED",
                                            "OS_SHAREDMODE_MAPPAGEFILEALL", "OS_SHAREDMODE_LAST"};
    return mode < std::size(names) ? names[mode] : nullptr;
}

// Takes (F_WRLCK) or gives back (F_UNLCK) the lock on the file's first byte, without waiting.
bool SetByteLock(int fd, short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    // F_SETLK fails at once if another process holds the byte. Such locks belong to the process,
    // not to the descriptor: a second try from this process succeeds, and closing any of its
    // descriptors of the file drops the lock.
    return fcntl(fd, F_SETLK, &lock) == 0;
}

bool TryLockByte(int fd)
{
    return SetByteLock(fd, F_WRLCK);
}

void UnlockByte(int fd)
{
    (void)SetByteLock(fd, F_UNLCK);
}

// Group and others get the rights that the owner has to read and write.
void WidenByDescriptor(int fd)
{
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
        return;
    // For example, 0600 becomes 0666 and 0400 becomes 0444; execute and special bits stay as they
    // were.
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
        // A process without the rights cannot give a file away; that is tolerated, so the result
        // is dropped.
        if (known)
            (void)!fchown(fd, uid, gid);
    }
};

// What the steps of one SharedAlloc share. Settings are read before the lock is taken: the configuration may log.
struct SharedRequest
{
    // Members are initialised in the order of their declaration below, so modeUndecided must stay
    // declared before platform and windows, which read it. Those two system facts are looked up
    // only while the mode is undecided.
    SharedRequest(EOSSHAREDALLOC mode_, const char* name_, uint64_t bytes_, uint64_t offset_, int64_t view_,
                  EOSSHAREDLOCK lock_, int flags_, const COsMemImpl& mem, size_t page_)
        : mode(mode_), name(name_), bytes(bytes_), offset(offset_), view(view_), lock(lock_), flags(flags_),
          forceMemoryMap(OsCfgNumber(OS_MEMCFG_FORCEMEMORYMAP, 0)),
          modeUndecided(mem.m_eossharedmode == OS_SHAREDMODE_UNDEFINED),
          platform(modeUndecided ? OsMemSystemFact(7) : 0), windows(modeUndecided ? OsMemSystemFact(8) : 0), page(page_)
    {
    }

    const EOSSHAREDALLOC mode;
    const char* const name;
    const uint64_t bytes;
    const uint64_t offset;
    const int64_t view;
    const EOSSHAREDLOCK lock;
    int flags;
    const long forceMemoryMap;
    const OsMemUser user;
    const bool modeUndecided;
    const int32_t platform;
    const int32_t windows;
    const size_t page;

    std::vector<OsMemPendingLine> lines;
    // Set when an open finds no file, an outcome that gets no error line in the log.
    bool quietMissing = false;
    // Stays at failure until a step knows better: no data for an empty file, or success at the end
    // of TrackMapping.
    EOSSTS outcome = OS_STS_FAIL;
    bool readOnly = false;
    bool existed = false;
    // The file as it was before the open, which may create or truncate it.
    struct stat before
    {
    };
    int openFlags = 0;
    const char* openMode = nullptr;
    // Owns the descriptor until TrackMapping hands it to the stream; after a failure SharedAlloc
    // closes it.
    OsFd fd;
    uint64_t size = 0;
    bool lockHeld = false;
    uint64_t aligned = 0;
    uint64_t mapLength = 0;
    // The start of the mapping, which munmap needs; pointer is the caller's address, less than a
    // page further on.
    void* map = MAP_FAILED;
    void* pointer = nullptr;
};

// Expects a variable named request in the function that uses it.
#define OS_SHARED_ERROR(...) OsMemAddLine(request.lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, __VA_ARGS__)

bool IsCreate(EOSSHAREDALLOC mode)
{
    return mode == OS_SHAREDALLOC_CREATE || mode == OS_SHAREDALLOC_CREATETEMP ||
           mode == OS_SHAREDALLOC_CREATETEMPHIDDEN;
}

// Only an open may leave both the size and the view to the file; a create without a view maps all of it.
bool CheckSizes(EOSSHAREDALLOC mode, uint64_t bytes, int64_t& view, const char* file, int line)
{
    // A size of 0 and a view below 1 are filled in later from the file, by SizeSharedFile and
    // MapWindow.
    if (mode == OS_SHAREDALLOC_OPEN)
        return true;
    if (bytes == 0 && view < 1) {
        OS_LOG_ALWAYS("mem>>> a_u64Bytes and a_sizetView can only be 0 and -1 for OS_SHAREDALLOC_OPEN...");
        OS_LOG_AT(file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
        return false;
    }
    // The view is a reference, so the caller goes on with the new value: a create of 10000 bytes
    // with view -1 gets a view of 10000. An open-or-create keeps its view below 1.
    if (IsCreate(mode) && view < 1)
        view = int64_t(bytes);
    return true;
}

// The first mapping of the process settles the shared mode, from the setting or the default.
void DecideSharedMode(COsMemImpl& mem, SharedRequest& request)
{
    // Settled already, by an earlier mapping or by SetSharedMode.
    if (mem.m_eossharedmode != OS_SHAREDMODE_UNDEFINED)
        return;
    OsMemAddLine(request.lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG,
                 "mem>>> ForceMemoryMap=%d Platform=%d Windows=%d", int(request.forceMemoryMap), int(request.platform),
                 int(request.windows));
    // The setting is taken as it is, so it can be a number without a name; the log lines below
    // allow for that.
    mem.m_eossharedmode =
        request.forceMemoryMap != 0 ? EOSSHAREDMODE(request.forceMemoryMap) : OS_SHAREDMODE_MAPPAGEFILEASNEEDED;
    if (const char* const modeName = SharedModeName(mem.m_eossharedmode))
        OsMemAddLine(request.lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "mem>>> shared mode is %s", modeName);
    else
        OsMemAddLine(request.lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "mem>>> shared mode is unknown...%d",
                     int(mem.m_eossharedmode));
}

void AddModeFlags(const COsMemImpl& mem, SharedRequest& request)
{
    const EOSSHAREDMODE shared = mem.m_eossharedmode;
    if (request.forceMemoryMap == 2 || request.forceMemoryMap == 4 || shared == OS_SHAREDMODE_MAPFILEALL ||
        shared == OS_SHAREDMODE_MAPPAGEFILEALL)
        request.flags |= kAllMode;
    const bool pageFile = (request.forceMemoryMap & 0x2) != 0 || shared == OS_SHAREDMODE_MAPPAGEFILEASNEEDED ||
                          shared == OS_SHAREDMODE_MAPPAGEFILEALL;
    const bool keepFile = (request.flags & OS_SHAREDFLAG_KEEPFILE) != 0;
    if (request.mode == OS_SHAREDALLOC_CREATETEMP && !keepFile && pageFile)
        request.flags |= kPageFileMode;
    // A hidden temporary file loses its name at once, but only if a page-file mode applies and the
    // caller did not ask to keep the file.
    if (request.mode == OS_SHAREDALLOC_CREATETEMPHIDDEN && !keepFile && pageFile)
        request.flags |= kPageFileMode | kRemoveAfterOpen;
    // The read-only flag counts just for an open; the creating modes need to write.
    request.readOnly = request.mode == OS_SHAREDALLOC_OPEN && (request.flags & OS_SHAREDFLAG_READONLY) != 0;
}

// The open(2) flags and the matching stream mode of each kind of request; false for an unknown kind.
bool ChooseOpenMode(SharedRequest& request)
{
    switch (request.mode) {
    case OS_SHAREDALLOC_CREATE:
    case OS_SHAREDALLOC_CREATETEMP:
    case OS_SHAREDALLOC_CREATETEMPHIDDEN:
        // An existing file is emptied by the open itself, before any lock is tried, so its former
        // contents are gone even if a later step fails.
        request.openFlags = O_RDWR | O_CREAT | O_TRUNC;
        request.openMode = "w+";
        break;
    case OS_SHAREDALLOC_OPEN:
        request.openFlags = request.readOnly ? O_RDONLY : O_RDWR;
        request.openMode = request.readOnly ? "r" : "r+";
        break;
    // The stream mode must suit the open flags, or fdopen in TrackMapping may refuse the
    // descriptor; O_APPEND goes with "a+".
    case OS_SHAREDALLOC_OPENORCREATE:
        request.openFlags = O_RDWR | O_CREAT | O_APPEND;
        request.openMode = "a+";
        break;
    default:
        break;
    }
    if (request.openMode != nullptr)
        return true;
    OS_SHARED_ERROR("mem>>> Unrecognized a_eossharedalloc...<%d>", int(request.mode));
    return false;
}

bool OpenSharedFile(SharedRequest& request)
{
    const char* const name = request.name;
    if (name == nullptr) {
        OS_SHARED_ERROR("mem>>> We need a bit of code here...");
        return false;
    }
    // With its null, a name of 511 characters just fills szName in the record. A longer one would
    // be cut there, and the later unlink by that name would miss the file.
    if (std::strlen(name) > 511) {
        OS_SHARED_ERROR("mem>>> fopen64 failed...<%s> <%s>", name, "");
        return false;
    }
    // Has to come before the open, which could create or truncate the file: TakeOwnerLock asks
    // whether it existed, MapWindow how long it was.
    request.existed = stat(name, &request.before) == 0;
    if (request.mode == OS_SHAREDALLOC_OPEN && !request.existed) {
        request.quietMissing = true;
        return false;
    }
    if (!ChooseOpenMode(request))
        return false;
    // A planted link must not redirect a write; in the shared folders the walk follows none at all.
    const int noFollow = request.readOnly ? 0 : O_NOFOLLOW;
    request.fd.Reset(vtxwalk::Open(name, request.openFlags | noFollow | O_CLOEXEC, 0666));
    if (!request.fd) {
        OS_SHARED_ERROR("mem>>> fopen64 failed...<%s> <%s>", name, request.openMode);
        return false;
    }
    if (!request.readOnly)
        request.user.Give(request.fd.Get());
    if ((request.flags & kRemoveAfterOpen) != 0)
        (void)vtxwalk::Unlink(name);
    return true;
}

// An open takes its size from the file unless given one; a create, and an open asked to, sets the file's size.
bool SizeSharedFile(SharedRequest& request)
{
    request.size = request.bytes;
    if (request.mode == OS_SHAREDALLOC_OPEN) {
        if (!request.readOnly)
            WidenByDescriptor(request.fd.Get());
        struct stat info
        {
        };
        fstat(request.fd.Get(), &info);
        // An empty file has nothing to map. This comes before the resizing below, so an open with
        // OS_SHAREDFLAG_SETSIZE does not fill an empty file either.
        if (info.st_size == 0) {
            OS_SHARED_ERROR("mem>>> attempt to open a 0-length shared memory file...<%s>", request.name);
            request.outcome = OS_STS_NODATA;
            return false;
        }
        if (request.bytes == 0)
            request.size = uint64_t(info.st_size);
    }
    const bool sized = IsCreate(request.mode) || (request.mode == OS_SHAREDALLOC_OPEN && !request.readOnly &&
                                                  (request.flags & OS_SHAREDFLAG_SETSIZE) != 0);
    // After O_TRUNC the file has no bytes, and touching a mapped page beyond the end of a file
    // raises SIGBUS. ftruncate gives it the full length, with the new part reading as zeros.
    if (sized && ftruncate(request.fd.Get(), off_t(request.size)) != 0) {
        OS_SHARED_ERROR("mem>>> ftruncate64 failed...<%s>", request.name);
        return false;
    }
    return true;
}

// Failing to get the lock does not fail the request: lockHeld stays false and goes into the
// record, where SharedLockOp can report it. Only an unknown lock kind is an error.
bool TakeOwnerLock(SharedRequest& request)
{
    if (request.lock == OS_SHAREDLOCK_LOCK) {
        request.lockHeld = TryLockByte(request.fd.Get()); // not getting it is no error
    } else if (request.lock == OS_SHAREDLOCK_TEST) {
        // One attempt, and only on a file that this call created.
        request.lockHeld = !request.existed && TryLockByte(request.fd.Get());
    } else if (request.lock != OS_SHAREDLOCK_NONE) {
        OS_SHARED_ERROR("mem>>> Unrecognized a_eossharedlock...<%d>", int(request.lock));
        return false;
    }
    return true;
}

// Maps the window from the page below the offset; without a view, to the end the file had before this call.
// An allocation failure asked for by a test is this mapping failing, with all that a real one does.
bool MapWindow(SharedRequest& request, const char* file, int line)
{
    // mmap takes page-aligned offsets only. With 4096-byte pages, offset 5000 gives aligned 4096;
    // the window grows by 904 bytes in front, and the caller's pointer lies 904 bytes after the
    // start of the map.
    request.aligned = request.offset / request.page * request.page;
    uint64_t viewBytes;
    // An open-or-create that has just made the file finds no former length, so viewBytes is 0 and
    // the mapping fails.
    if (request.view < 1) {
        const uint64_t length = request.existed ? uint64_t(request.before.st_size) : 0;
        viewBytes = length > request.aligned ? length - request.aligned : 0;
    } else {
        viewBytes = std::min<uint64_t>(uint64_t(request.view), request.size);
    }
    request.mapLength = viewBytes + (request.offset - request.aligned);
    // mmap refuses a length of zero. When one of these conditions stops the call, map keeps
    // MAP_FAILED and takes the same error path as a failing mmap.
    if (viewBytes > 0 && request.mapLength <= kMaxWindow && !OS_MEM_FAULT_DUE(file, line))
        request.map = mmap(nullptr, request.mapLength, request.readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                           (request.flags & OS_SHAREDFLAG_PRIVATE) != 0 ? MAP_PRIVATE : MAP_SHARED, request.fd.Get(),
                           off_t(request.aligned));
    if (request.map == MAP_FAILED) {
        OS_SHARED_ERROR("mem>>> mmap64 failed...<%s> o=%llu v=%d ro=%d f=0x%x %d", request.name,
                        (unsigned long long)request.aligned, int(request.mapLength), int(request.readOnly),
                        unsigned(request.flags), request.fd.Get());
        if (request.lockHeld)
            UnlockByte(request.fd.Get());
        return false;
    }
    request.pointer = static_cast<uint8_t*>(request.map) + (request.offset - request.aligned);
    return true;
}

// Later calls know the request only through these bits: ReleaseMapping, SharedRemap, SharedFlush
// and SharedLockOp decide by them.
uint32_t MappingFlags(const SharedRequest& request)
{
    const int flags = request.flags;
    const bool temporary = request.mode == OS_SHAREDALLOC_CREATETEMP || request.mode == OS_SHAREDALLOC_CREATETEMPHIDDEN;
    return (request.lockHeld ? OS_MEMMAP_LOCKHELD : 0) | ((flags & kAllMode) != 0 ? OS_MEMMAP_ALLMODE : 0) |
           (request.readOnly ? OS_MEMMAP_READONLY : 0) |
           ((flags & OS_SHAREDFLAG_PRIVATE) != 0 ? OS_MEMMAP_PRIVATE : 0) | (temporary ? OS_MEMMAP_TEMPORARY : 0) |
           ((flags & OS_SHAREDFLAG_CUTBACK) != 0 ? OS_MEMMAP_CUTBACK : 0);
}

// Records the mapping in the tracker with the file's stream, which from here on owns the descriptor.
bool TrackMapping(COsMemImpl& mem, SharedRequest& request, const char* file, int line)
{
    const char* const name = request.name;
    // Recorded under the caller's pointer, not the page start, because that is the address later
    // calls look up. A failure from here on has to unmap the window by hand.
    OsMemInfo* const record =
        mem.Manage(OS_MEMTRACKER_ADD, request.pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (record == nullptr) {
        OS_SHARED_ERROR("mem>>> Manage failed...<%s>", name);
        munmap(request.map, request.mapLength);
        if (request.lockHeld)
            UnlockByte(request.fd.Get());
        return false;
    }
    // fdopen does not truncate, even with "w+", so the size set before is kept.
    FILE* const stream = fdopen(request.fd.Get(), request.openMode);
    // The record was added first and has to be taken out again. The byte lock needs no step of its
    // own: it is dropped when SharedAlloc closes the descriptor.
    if (stream == nullptr) {
        mem.Manage(OS_MEMTRACKER_REMOVE, nullptr, record, nullptr, nullptr, nullptr, nullptr);
        OS_SHARED_ERROR("mem>>> fopen64 failed...<%s> <%s>", name, request.openMode);
        munmap(request.map, request.mapLength);
        return false;
    }
    request.fd.Release();
    if (fseeko(stream, 0, SEEK_SET) != 0)
        OS_SHARED_ERROR("mem>>> fseeko64 failed...<%s>", name); // only "a+" moves it; reported, harmless
    record->eosmemtype = OS_MEMTYPE_MEMORYMAP;
    record->pfile = stream;
    record->u64Size = request.size;
    record->u64Offset = request.offset;
    // Counted from the page start, so that munmap later gets the length that mmap was given.
    record->u64View = request.mapLength;
    (void)std::snprintf(record->szName, sizeof record->szName, "%s", name);
    record->u32Flags = MappingFlags(request);
    // The whole file size counts here, however small the mapped window is.
    mem.m_u64CurrentBytes += request.size;
    if (OsLogIsOn())
        OsMemAddLine(request.lines, file, line, OS_LOG_FLAG_MEMSHARED,
                     "mem>>> f+   AD:%p   SZ:%-9llu  AC:%-6d  FC:%-6d  CC:%-6d  CB:%-9llu  PB:%-9llu %s",
                     request.pointer, (unsigned long long)request.size, int(mem.m_u32AllocCount),
                     int(mem.m_u32FreeCount), int(mem.m_u32CurrentCount), (unsigned long long)mem.m_u64CurrentBytes,
                     (unsigned long long)mem.m_u64PeakBytes, name);
    // Set last, so that a step failing earlier cannot report success.
    request.outcome = OS_STS_SUCCESS;
    return true;
}

#undef OS_SHARED_ERROR

// The steps in order, under the tracker lock; false at the first that fails.
bool MapSharedFile(COsMemImpl& mem, SharedRequest& request, const char* file, int line)
{
    AddModeFlags(mem, request);
    // The order matters: sizing needs the open file, the mapping needs the size, and the lock is
    // tried before anything is mapped. A failing step unmaps what was mapped; the descriptor is
    // left to SharedAlloc.
    return OpenSharedFile(request) && SizeSharedFile(request) && TakeOwnerLock(request) &&
           MapWindow(request, file, line) && TrackMapping(mem, request, file, line);
}

} // namespace

// Setting OS_SHAREDMODE_UNDEFINED makes the next SharedAlloc decide the mode again.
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
    // Set before the first check, since a request refused by CheckSizes returns without reaching
    // the end.
    if (status != nullptr)
        *status = OS_STS_FAIL;
    if (!CheckSizes(mode, bytes, view, file, line))
        return nullptr;
    SharedRequest request(mode, name, bytes, offset, view, lock, flags, *this, GetPageSize());
    bool failed = true;
    {
        OsMemLockScope guard(*this, true);
        DecideSharedMode(*this, request);
        // Raised before the attempt, so that the log line in TrackMapping includes this block. A
        // failed attempt stays in the allocation count but not in the current one.
        ++m_u32AllocCount;
        ++m_u32CurrentCount;
        failed = !MapSharedFile(*this, request, file, line);
        if (failed)
            --m_u32CurrentCount;
    }
    // After success the stream owns the descriptor and there is nothing to close. After a failure
    // this closes the file, which also drops a byte lock.
    request.fd.Reset();
    if (failed && !request.quietMissing)
        OsMemAddLine(request.lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
    OsMemFlushLines(request.lines);
    // A missing file counts as a failure here too: quietMissing silences the error line, and
    // OS_SHAREDFLAG_QUIET is what prevents the dumps.
    if (failed && (request.flags & OS_SHAREDFLAG_QUIET) == 0) {
        Dump(nullptr);
        DumpSystem("VtxMemCrash.txt");
    }
    if (status != nullptr)
        *status = request.outcome;
    return failed ? nullptr : request.pointer;
}

// The pages are dropped or synced while they are still mapped, the file is cut after the window is
// gone, and the stream closes last because ftruncate needs its descriptor. The record itself stays
// in the tracker.
void COsMemImpl::ReleaseMapping(OsMemInfo& record, std::vector<OsMemPendingLine>& lines)
{
    const size_t page = GetPageSize();
    // Goes back from the caller's address to the page start, which munmap demands: at offset 5000
    // with 4096-byte pages, by 904 bytes.
    auto* const aligned = static_cast<uint8_t*>(record.pvAddress) - record.u64Offset % page;
    // A view of 0 comes from a remap to the first page and stands for one page.
    const size_t length = record.u64View != 0 ? size_t(record.u64View) : page;
    // Contents that need not reach the disk are dropped; the others are scheduled for writing,
    // without waiting for it.
    if ((record.u32Flags & (OS_MEMMAP_READONLY | OS_MEMMAP_PRIVATE | OS_MEMMAP_TEMPORARY)) != 0)
        madvise(aligned, length, MADV_DONTNEED);
    else
        msync(aligned, length, MS_ASYNC | MS_INVALIDATE);
    if ((record.u32Flags & OS_MEMMAP_TEMPORARY) != 0)
        (void)vtxwalk::Unlink(record.szName);
    if (munmap(aligned, length) != 0)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "munmap failed...%p -> %p v=%u", record.pvAddress,
                     static_cast<void*>(aligned), unsigned(length));
    // CutMappedFile leaves the file rounded up to 64 KiB; with the cutback flag the exact size
    // follows here, for example from 131072 down to 100000.
    if ((record.u32Flags & OS_MEMMAP_CUTBACK) != 0 && record.pfile != nullptr &&
        ftruncate(fileno(record.pfile), off_t(record.u64Size)) != 0)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> ftruncate64 failed...<%s>", record.szName);
    if (record.pfile != nullptr)
        (void)fclose(record.pfile); // also drops the lock byte
    record.pfile = nullptr;
}

namespace {

// A remap that cannot be done: the reason, then the caller's place.
void RemapError(std::vector<OsMemPendingLine>& lines, const char* text, const char* file, int line)
{
    OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "%s", text);
    OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
}

// The record of a file mapping whose file is still open and holds the offset; its name goes to `path`.
OsMemInfo* FindMapping(COsMemImpl& mem, const void* pointer, uint64_t offset, char (&path)[512],
                       std::vector<OsMemPendingLine>& lines, const char* file, int line)
{
    // The record belongs to the tracker, so the result may be used only while the caller holds the
    // lock.
    OsMemInfo* const record =
        mem.Manage(OS_MEMTRACKER_FINDBYADDRESS, pointer, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (record == nullptr) {
        RemapError(lines, "mem>>> Manage didn't find mapping...", file, line);
        return nullptr;
    }
    if (record->eosmemtype != OS_MEMTYPE_MEMORYMAP) {
        RemapError(lines, "mem>>> This isn't a memory mapped pointer...", file, line);
        return nullptr;
    }
    if (offset >= record->u64Size) {
        RemapError(lines, "mem>>> The offset is larger than the file...", file, line);
        return nullptr;
    }
    (void)std::snprintf(path, sizeof path, "%s", record->szName);
    // Tested after the name is copied, so that the log line of the remap can still name the file.
    if (record->pfile == nullptr) {
        RemapError(lines, "mem>>> pfile is null...", file, line);
        return nullptr;
    }
    return record;
}

// A smaller size cuts the file, to a whole 64 KiB, and the recorded size exactly.
void CutMappedFile(OsMemInfo& record, int fd, int64_t newSize, std::vector<OsMemPendingLine>& lines)
{
    // Zero or below means no cut, and a larger size does not grow the file.
    if (newSize <= 0 || uint64_t(newSize) >= record.u64Size)
        return;
    // For example, 70000 leaves 131072 bytes in the file and 70000 in the record. The old window
    // is still mapped at this point, and touching its pages beyond the cut raises SIGBUS.
    const uint64_t cut = (uint64_t(newSize) + 65535) / 65536 * 65536;
    if (ftruncate(fd, off_t(cut)) != 0)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "ftruncate64 failed...");
    record.u64Size = uint64_t(newSize);
}

// What part of the file a remap maps: a window from the page holding the offset, or the first page.
struct RemapWindow
{
    uint64_t aligned = 0; // the page-aligned file offset of the mapping
    uint64_t length = 0;
    uint64_t offset = 0; // the file offset that the caller's new pointer stands for
    // False for the first-page mapping; MoveWindow then records a view of 0, which the unmapping
    // code reads as one page.
    bool windowed = false;
};

RemapWindow PlanWindow(const OsMemInfo& record, uint64_t offset, int64_t view, size_t page)
{
    RemapWindow window;
    // A view of 0 ignores the offset: the new pointer stands for the start of the file.
    if (view == 0) {
        window.length = page;
        return window;
    }
    window.windowed = true;
    window.offset = offset;
    window.aligned = offset / page * page;
    // Offset 5000 and view 1000 with 4096-byte pages give aligned 4096 and length 904 + 1000 =
    // 1904. If the recorded size is 5500, the end at 6000 is too far and the length becomes 1404.
    // A negative view runs to the recorded end.
    window.length = offset - window.aligned + uint64_t(view > 0 ? view : 0);
    // A window is cut at the file's recorded end.
    if (view < 0 || window.aligned + window.length > record.u64Size)
        window.length = record.u64Size - window.aligned;
    return window;
}

void* MapWindow(const OsMemInfo& record, int fd, const RemapWindow& window)
{
    // If a cut has put the file's end before the aligned offset, the unsigned subtraction in
    // PlanWindow wraps to a huge length, which is refused here too.
    if (window.length == 0 || window.length > kMaxWindow)
        return MAP_FAILED;
    // A file opened read-only cannot be mapped shared with write access, so the protection follows
    // the record.
    const bool readOnly = (record.u32Flags & OS_MEMMAP_READONLY) != 0;
    return mmap(nullptr, window.length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                (record.u32Flags & OS_MEMMAP_PRIVATE) != 0 ? MAP_PRIVATE : MAP_SHARED, fd, off_t(window.aligned));
}

// The old window goes and the record follows the new one; gives the caller's new pointer.
void* MoveWindow(COsMemImpl& mem, OsMemInfo& record, void* map, const RemapWindow& window, size_t page,
                 std::vector<OsMemPendingLine>& lines)
{
    // Worked out from the old offset and view, so this must happen before the record takes the new
    // values.
    auto* const oldAligned = static_cast<uint8_t*>(record.pvAddress) - record.u64Offset % page;
    const size_t oldLength = record.u64View != 0 ? size_t(record.u64View) : page;
    if (munmap(oldAligned, oldLength) != 0)
        OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> munmap failed...");
    void* const result = static_cast<uint8_t*>(map) + (window.offset - window.aligned);
    // From here on the record goes by the new address, and the caller must drop the old pointer.
    mem.Manage(OS_MEMTRACKER_READDRESS, nullptr, &record, nullptr, nullptr, result, nullptr);
    record.u64Offset = window.offset;
    record.u64View = window.windowed ? window.length : 0;
    return result;
}

} // namespace

// The new window is mapped before the old one goes, so after a failure, which gives null, the old
// pointer still works. Pass lock as false only when already holding the tracker lock. Changes made
// in a private mapping are lost with the old window, because the new one is read from the file.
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
        if (OsMemInfo* const record = FindMapping(*this, pointer, offset, path, lines, file, line); record != nullptr) {
            const int fd = fileno(record->pfile);
            CutMappedFile(*record, fd, newSize, lines);
            const RemapWindow window = PlanWindow(*record, offset, view, page);
            if (void* const map = MapWindow(*record, fd, window); map != MAP_FAILED) {
                result = MoveWindow(*this, *record, map, window, page, lines);
                viewLogged = int(record->u64View);
            } else {
                // The old window stays mapped and recorded, so that Free releases exactly what is there.
                OsMemAddLine(lines, __FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, "mem>>> mmap64 failed...<%s>", path);
                OsMemAddLine(lines, file, line, OS_LOG_FLAG_ALWAYS, "mem>>> Error occurred here...");
            }
        }
    }
    // Reported after a failure as well as after success.
    if (OsLogIsOn())
        OsMemAddLine(lines, file, line, OS_LOG_FLAG_MEMSHARED, "mem>>> remap: %p --> %p %9llu %9d %s", pointer, result,
                     (unsigned long long)offset, viewLogged, path);
    OsMemFlushLines(lines);
    return result;
}

// Operation 0 tries to take the lock, 1 gives it back, and any other value only asks. The answer
// comes from the flag in the record, not from the system. An address that is no open file mapping
// gives OS_STS_UNLOCKED.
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

// Both kinds wait for the disk. With sync the call also invalidates other cached copies, leaves a
// report, and includes read-only, private and temporary mappings, which are otherwise passed over
// with success.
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
            // Saved at once, since later calls can change errno; it has a meaning only if msync
            // failed.
            flushErrno = errno;
            report = sync;
            if (flushResult != 0)
                result = OS_STS_FAIL;
        }
    }
    OsMemFlushLines(lines);
    if (report) {
        // Written without the tracker lock, because the user lookup may use the tracker itself.
        // O_TRUNC leaves just the latest report in the file.
        OsFd fd(::open("error", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            OsMemUser().Give(fd.Get());
            WidenByDescriptor(fd.Get());
            char text[256];
            const int length = std::snprintf(text, sizeof text, ">>> %d %d %s\r\n", flushResult, flushErrno,
                                             std::strerror(flushErrno));
            // snprintf gives the length that the full text would have had, so it is limited to the
            // 255 characters that fit.
            if (length > 0)
                (void)!write(fd.Get(), text, size_t(std::min<int>(length, int(sizeof text) - 1)));
        }
    }
    return result;
}

// Copies through two windows that move along both files together. On success with out given, the
// caller receives the destination's mapping and must free it; with a null out both mappings are
// released here.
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
    // The source was opened with size 0, so its recorded size is that of the whole file.
    OsMemSettings settings{};
    GetSettings(nullptr, from, &settings, true);
    const uint64_t size = settings.u64Size;
    // The destination gets its full size at once but a view of one byte, since the loop remaps it
    // before the first write.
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
        // A successful remap has unmapped the old window, so from must follow before anything can
        // fail; otherwise the error path would free a dead address.
        if (nextFrom != nullptr)
            from = nextFrom;
        // Reached when either remap failed. Both pointers still name what is mapped, so both can
        // be freed, and the half-written destination is removed.
        if (nextTo == nullptr) {
            OS_LOG_ERROR("OsMemSharedRemap failed...");
            Free(from, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
            Free(to, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
            (void)vtxwalk::Unlink(destination);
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
    // A view of 0 goes back to the first page, so that the caller starts at the beginning of the
    // copy and remaps to reach the rest.
    void* const first = SharedRemap(to, 0, 0, __FILE__, __LINE__, true, 0);
    *out = static_cast<uint8_t*>(first != nullptr ? first : to);
    return OS_STS_SUCCESS;
}
