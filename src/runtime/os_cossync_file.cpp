// Life of a sync object: create, open and close, of private images and of object files in the sync folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os_cosstring.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cossync_impl.h"

namespace {

// Builds a sync object's shared image, registers the object in it, and tears it down again.
// Unnamed objects get heap memory; named and grouped ones map a file from the sync folder, opened
// or created under flock. Create and Open fill the fields while holding m_mtxState, map the image,
// and register under the mutex inside it; the lock order is m_mtxState, then flock, then the
// image's mutex. A failing step leaves its half-built state in the fields, and the caller runs
// CloseLocked to undo it. Operations wrapped in OsSyncUse are counted, and Close waits for that
// count to reach zero before the image goes away.
uint64_t ThreadId()
{
    // The kernel's thread id means the same in other processes, which a pthread_t does not.
    return uint64_t(::syscall(SYS_gettid));
}

const char* Prefix(uint32_t type)
{
    // Types other than mutex share the event prefix, so a mutex and an event may both be called
    // "a": their files are mutex_a and event_a.
    return type == OS_SYNCTYPE_MUTEX ? "mutex_" : "event_";
}

bool IsEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

// A name becomes part of a path: it may not leave the folder, and must fit.
bool IsGoodName(const char* name)
{
    return std::strchr(name, '/') == nullptr && std::strlen(name) < kOsSyncNameSize && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool BuildPath(char* buffer, const char* folder, const char* prefix, const char* name)
{
    // snprintf returns the length the full text would have had, so a result of 512 or more means
    // it was cut. With a 6-character folder and "event_", the fixed part takes 13 characters and
    // the name may have up to 498.
    const int length = std::snprintf(buffer, kOsSyncPathSize, "%s/%s%s", folder, prefix, name);
    return length > 0 && size_t(length) < kOsSyncPathSize;
}

// Opens an existing object file for update and takes its file lock, which the opener holds until it is registered;
// retries when the name was replaced meanwhile. -1 with errno set on failure.
int OpenAndLock(const char* path)
{
    // The name can be replaced while flock blocks, so the open is repeated until the locked file
    // is still the one the path names. The eight tries keep constant replacement from looping
    // forever.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = vtxwalk::Open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // This blocks while another process creates, registers in or discards the file.
        if (::flock(fd, LOCK_EX) != 0) {
            // close may overwrite errno, and callers choose their next step by it.
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        struct stat opened
        {
        };
        struct stat named
        {
        };
        // Device and inode together identify a file. If the previous holder unlinked the file
        // while this call waited, the lock is on a file without that name, and registering there
        // would hide this object from later openers.
        if (::fstat(fd, &opened) == 0 && ::lstat(path, &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    // ENOENT lets CreateGnuOpen go on to create the file; if the name does exist by then, the link
    // step reports EEXIST and the caller tries again.
    errno = ENOENT;
    return -1;
}

// Creates the object file at path already sized and with its file lock held, so that nobody ever opens it short:
// it is made under a private name in the same folder and then linked into place. -1 with errno set on failure
// (EEXIST when another creator was first).
int CreateSizedAndLock(const char* folder, const char* path)
{
    // Process id, thread id and this counter together keep temporary names apart, also for
    // repeated calls by one thread.
    static std::atomic<unsigned> s_uCounter{0};
    char temporary[kOsSyncPathSize + 64];
    const int length = std::snprintf(temporary, sizeof temporary, "%s/.new_%d_%ld_%u", folder, int(::getpid()),
                                     long(::syscall(SYS_gettid)), s_uCounter.fetch_add(1));
    if (length <= 0 || size_t(length) >= sizeof temporary) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // O_EXCL refuses a leftover of the same name instead of reusing its contents.
    const int fd = vtxwalk::Open(temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    ::fchmod(fd, 0666);
    // The mode given to open is reduced by the umask, so it is set again by descriptor; mode and
    // owner are settled before the file gets its public name.
    OsSyncGiveToUser(fd);
    int error = 0;
    vtxwalk::OsWalkPlace place;
    const char* const made = std::strrchr(temporary, '/') != nullptr ? std::strrchr(temporary, '/') + 1 : temporary;
    // The order matters: size, then lock, then link. Whoever finds the public name gets a
    // full-size file and waits on its lock. linkat fails with EEXIST where a rename would silently
    // replace the file of a faster creator.
    if (::ftruncate(fd, off_t(kOsSyncFileSize)) != 0 || ::flock(fd, LOCK_EX) != 0 ||
        !vtxwalk::HoldParent(path, false, vtxwalk::kSharedFolderMode, place) ||
        ::linkat(place.folder.Get(), made, place.folder.Get(), place.leaf.c_str(), 0) != 0)
        error = errno;
    (void)vtxwalk::Unlink(temporary);
    // The temporary name is gone in both cases. After success the linked name keeps the file
    // alive; after failure closing the descriptor frees it.
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

COsSyncImpl::COsSyncImpl() = default;

COsSyncImpl::~COsSyncImpl()
{
    // The undefined type passes both type checks in Close, so either kind is closed, and the
    // destructor waits for running operations as Close does.
    Close(OS_SYNCTYPE_UNDEFINED);
}

namespace {
// A copy of one of the object's names under its state lock.
EOSSTS CopyName(std::mutex& state, const char* name, char* buffer, size_t size)
{
    // Nothing could be written here, not even a terminator.
    if (buffer == nullptr || size == 0)
        return OS_STS_FAIL;
    // Create, Open and Close rewrite the names under this same mutex, so a copy cannot mix an old
    // name with a new one.
    std::lock_guard lock(state);
    // A name that does not fit leaves the buffer as it was, as every bounded copy does.
    COsString::SStrCpy(buffer, size, name);
    return OS_STS_SUCCESS;
}
} // namespace

EOSSTS COsSyncImpl::GetName(char* buffer, size_t size) const
{
    return CopyName(m_mtxState, m_szName, buffer, size);
}

EOSSTS COsSyncImpl::GetGroup(char* buffer, size_t size) const
{
    return CopyName(m_mtxState, m_szGroup, buffer, size);
}

bool COsSyncImpl::Lock()
{
    // There is no mutex without an image, that is before the mapping and after CloseLocked.
    if (m_pmutex == nullptr)
        return false;
    const int rc = pthread_mutex_lock(m_pmutex);
    if (rc == 0)
        return true;
    // The mutex is already held by this thread in this case. If it were unlocked without being
    // marked consistent, it would become permanently unusable for all processes.
    if (rc == EOWNERDEAD) {
        // The holder died inside one of the short sections; the tables are rechecked by the stale pass.
        pthread_mutex_consistent(m_pmutex);
        return true;
    }
    return false;
}

void COsSyncImpl::Unlock()
{
    // The caller must hold the mutex; OsSyncFileLock keeps track of that and unlocks no more than
    // once per hold.
    if (m_pmutex != nullptr)
        pthread_mutex_unlock(m_pmutex);
}

EOSSTS COsSyncImpl::Create(EOSSYNCTYPE type, const char* name, const char* group, bool deleteFirst, bool loud)
{
    OsNoCancelScope noCancel;
    std::lock_guard state(m_mtxState);
    OS_LOG_DEBUG("sync>>> Create(%s,%s,%s,%d)", OsSyncTypeName(type), IsEmpty(name) ? "null" : name,
                 IsEmpty(group) ? "null" : group, int(deleteFirst));
    // A group member is found by others through a link bearing its own name, so a group alone is
    // not enough.
    if (IsEmpty(name) && !IsEmpty(group)) {
        OS_LOG_ERROR("sync>>> cannot specify a group for an unnamed event...");
        return OS_STS_FAIL;
    }
    if (IsEmpty(name) && type == OS_SYNCTYPE_MUTEX) {
        OS_LOG_ERROR("sync>>> a mutex must have a name...");
        return OS_STS_FAIL;
    }
    // One object stands for one image at a time; Close has to bring the state back to 0 before it
    // can be created or opened again.
    if (m_u32State != 0) {
        OS_LOG_ERROR("sync>>> this object is already in use...");
        return OS_STS_FAIL;
    }
    if ((!IsEmpty(name) && !IsGoodName(name)) || (!IsEmpty(group) && !IsGoodName(group))) {
        OS_LOG_ERROR("sync>>> bad name...<%s> <%s>", IsEmpty(name) ? "" : name, IsEmpty(group) ? "" : group);
        return OS_STS_FAIL;
    }

    // From here on the object counts as in use, and each failure below must pass through
    // CloseLocked to make it usable again.
    m_u32State = 1;
    m_u32Type = type;
    (void)std::snprintf(m_szName, sizeof m_szName, "%s", IsEmpty(name) ? "" : name);
    (void)std::snprintf(m_szGroup, sizeof m_szGroup, "%s", IsEmpty(group) ? "" : group);
    m_u64Tid = ThreadId();
    // The group wins over the name: name "a" with group "g" is a group object, name "a" alone is a
    // named one.
    m_u32Struct = !IsEmpty(group) ? OS_SYNCSTRUCT_GROUP : !IsEmpty(name) ? OS_SYNCSTRUCT_NAMED : OS_SYNCSTRUCT_UNNAMED;
    (void)loud;

    EOSSTS status = OS_STS_FAIL;
    if (m_u32Struct == OS_SYNCSTRUCT_UNNAMED) {
        status = CreateUnnamed();
    } else {
        pthread_mutexattr_init(&m_mutexattr);
        pthread_condattr_init(&m_condattr);
        // The mutex and condition variable lie in a mapping used by several processes; with the
        // default private attribute, their use across processes would be undefined.
        if (pthread_mutexattr_setpshared(&m_mutexattr, PTHREAD_PROCESS_SHARED) != 0 ||
            pthread_condattr_setpshared(&m_condattr, PTHREAD_PROCESS_SHARED) != 0) {
            OS_LOG_ERROR("sync>>> pthread_mutexattr_setpshared failed...");
        } else {
            // Robust means that the next locker is told when a holder died, instead of waiting
            // forever; Lock depends on this.
            pthread_mutexattr_setrobust(&m_mutexattr, PTHREAD_MUTEX_ROBUST);
            if (m_u32Struct == OS_SYNCSTRUCT_NAMED) {
                status = CreateGnu(OS_SYNCSTRUCT_NAMED, m_szName, deleteFirst);
            } else {
                // For a group the mapped file is group_<group>, and deleteFirst is not passed on,
                // because removing that file would cut new members off from the present ones.
                status = CreateGnu(OS_SYNCSTRUCT_GROUP, m_szGroup, false);
                if (status == OS_STS_SUCCESS && CreateGnuLink() != OS_STS_SUCCESS) {
                    OS_LOG_ERROR("sync>>> CreateGnuLink failed...");
                    // The registration has already succeeded here, so CloseLocked must take it out
                    // of the shared table as well as free the local resources.
                    CloseLocked();
                    return OS_STS_FAIL;
                }
            }
        }
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("sync>>> Create failed...");
        CloseLocked();
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsSyncImpl::CreateUnnamed()
{
    // The zeroed memory gives empty tables, just as a newly sized file reads as zeros.
    void* image = std::calloc(1, sizeof(OsSyncGroup));
    if (image == nullptr) {
        OS_LOG_ERROR("sync>>> calloc failed...");
        return OS_STS_FAIL;
    }
    m_possyncgroup = static_cast<OsSyncGroup*>(image);
    // Size 0 marks the image as heap memory, which CloseLocked frees instead of unmapping. The
    // created mark removes no file here, since m_iFd stays -1.
    m_sizetMapped = 0;
    m_u8CreatedFile = 1;
    m_pmutex = &m_possyncgroup->ossyncprivate.pthreadmutext.mutex;
    // Default attributes do here: no other process can reach this memory.
    pthread_mutexattr_init(&m_mutexattr);
    pthread_condattr_init(&m_condattr);
    if (!InitPrimitives())
        return OS_STS_FAIL;
    OsSyncFileLock lock(*this);
    if (!lock.Held()) {
        OS_LOG_ERROR("sync>>> Lock failed...");
        return OS_STS_FAIL;
    }
    m_possyncgroup->ossyncpublic.u64Size = kOsSyncFileSize;
    m_possyncgroup->ossyncpublic.u64OsSyncStruct = OS_SYNCSTRUCT_UNNAMED;
    return RegisterObject(OS_SYNCMODE_CREATE, OS_SYNCTYPE_EVENT, "", true);
}

// Call this when nobody uses the image: initialising a mutex that is held or waited for is
// undefined.
bool COsSyncImpl::InitPrimitives()
{
    if (pthread_mutex_init(m_pmutex, &m_mutexattr) != 0) {
        OS_LOG_ERROR("sync>>> pthread_mutex_init failed...");
        return false;
    }
    if (pthread_cond_init(&m_possyncgroup->ossyncprivate.pthreadcondt.cond, &m_condattr) != 0) {
        OS_LOG_ERROR("sync>>> pthread_cond_init failed...");
        return false;
    }
    // Waiters sleep on this counter and not on the condition variable, so it needs a known start
    // value too.
    std::atomic_ref<uint32_t>(*FutexWord()).store(0);
    return true;
}

EOSSTS COsSyncImpl::MapFile(int fd, bool create)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0) {
        OS_LOG_ERROR("sync>>> fstat failed...");
        return OS_STS_FAIL;
    }
    // Files from CreateSizedAndLock already have the full 5,328 bytes, so this usually changes
    // nothing. An existing short file is refused below, because touching mapped pages beyond a
    // file's end raises SIGBUS.
    if (create && uint64_t(info.st_size) < kOsSyncFileSize) {
        if (::ftruncate(fd, off_t(kOsSyncFileSize)) != 0) {
            OS_LOG_ERROR("sync>>> ftruncate failed...<%s>", m_szPath);
            return OS_STS_FAIL;
        }
    } else if (uint64_t(info.st_size) < kOsSyncFileSize) {
        // Everyone may write these files: a short one is not ours to trust.
        OS_LOG_ERROR("sync>>> file is too small...<%s> %lld", m_szPath, static_cast<long long>(info.st_size));
        return OS_STS_FAIL;
    }
    void* map = ::mmap(nullptr, kOsSyncFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        OS_LOG_ERROR("sync>>> mmap64 failed...");
        return OS_STS_FAIL;
    }
    m_possyncgroup = static_cast<OsSyncGroup*>(map);
    m_sizetMapped = kOsSyncFileSize;
    m_pmutex = &m_possyncgroup->ossyncprivate.pthreadmutext.mutex;
    // The identity is kept so that closing can tell whether a path still leads to this file or to
    // a successor.
    m_devFile = info.st_dev;
    m_inoFile = info.st_ino;
    return OS_STS_SUCCESS;
}

EOSSTS COsSyncImpl::CreateGnu(EOSSYNCSTRUCT structure, const char* name, bool deleteFirst)
{
    char folder[kOsSyncPathSize];
    if (const EOSSTS status = CreateGnuPath(structure, name, folder, sizeof folder); status != OS_STS_SUCCESS)
        return status;
    // Processes that have the old file mapped keep it and go on among themselves; later openers
    // get the new one. A missing file is no error, so the result is not looked at.
    if (deleteFirst)
        vtxwalk::Unlink(m_szPath);
    // A round is repeated when another creator was faster or when a stale file was removed; four
    // rounds without success count as failure.
    for (int attempt = 0; attempt < 4; ++attempt) {
        bool fresh = false;
        int fd = -1;
        if (const Attempt opened = CreateGnuOpen(structure, folder, &fd, &fresh); opened != Attempt::done) {
            if (opened == Attempt::again)
                continue;
            return OS_STS_FAIL;
        }
        // The file lock is held from here until the registration is done: two creators never both initialise.
        m_iFd = fd;
        // Marks the object that made the file, which also removes it on closing. Joining an
        // existing file leaves this at 0.
        m_u8CreatedFile = fresh ? 1 : 0;
        if (MapFile(fd, fresh) != OS_STS_SUCCESS)
            return OS_STS_FAIL;
        // The primitives are set up again when the stale pass returns false. When it returns true
        // they are left alone, since others may be using them.
        if (!RemoveStaleObjectsAndFlags(true) && !InitPrimitives())
            return OS_STS_FAIL;
        if (const Attempt registered = CreateGnuRegister(structure, fresh); registered != Attempt::again)
            return registered == Attempt::done ? OS_STS_SUCCESS : OS_STS_FAIL;
        // The file lock is still held at this point, so no other opener can register between the
        // finding that the file is stale and its removal.
        if (const EOSSTS status = CreateGnuDiscardStale(); status != OS_STS_SUCCESS) {
            if (status != OS_STS_FILE_ACCESSDENIED)
                return status;
            // Another user's file, which the sticky folder keeps: made anew in place, still locked by us.
            const Attempt inPlace = CreateGnuRegister(structure, true);
            // Registering as fresh uses create mode instead of join, so this call ends in done or
            // failed and cannot ask for another round.
            return inPlace == Attempt::done ? OS_STS_SUCCESS : OS_STS_FAIL;
        }
    }
    OS_LOG_ERROR("sync>>> fopen failed...<%s>", m_szPath);
    return OS_STS_FAIL;
}

// The object file's path in the sync folder, which is made when missing.
EOSSTS COsSyncImpl::CreateGnuPath(EOSSYNCSTRUCT structure, const char* name, char* folder, size_t size)
{
    OsSyncFolder(folder, size);
    if (!OsSyncMakeFolders(folder)) {
        OS_LOG_ERROR("sync>>> unable to create the folder...<%s>", folder);
        return OS_STS_FAIL;
    }
    // The prefix keeps kinds apart: group "x" lives in group_x, event "x" in event_x.
    if (!BuildPath(m_szPath, folder, structure == OS_SYNCSTRUCT_GROUP ? "group_" : Prefix(m_u32Type), name)) {
        OS_LOG_ERROR("sync>>> path is too long...<%s>", name);
        m_szPath[0] = '\0';
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Opens the object file, or creates it, with its file lock; another creator that came first means another try.
COsSyncImpl::Attempt COsSyncImpl::CreateGnuOpen(EOSSYNCSTRUCT structure, const char* folder, int* fd, bool* fresh)
{
    *fd = OpenAndLock(m_szPath);
    // Creation follows a missing file alone. Other errors, such as a symbolic link refused by
    // O_NOFOLLOW, end the attempt.
    if (*fd < 0 && errno == ENOENT) {
        *fd = CreateSizedAndLock(folder, m_szPath);
        // Another process linked its file between the open and the link; the next round opens that
        // one.
        if (*fd < 0 && errno == EEXIST)
            return Attempt::again;
        if (*fd >= 0) {
            OS_LOG_DEBUG("sync>>> creating %s", m_szPath);
            *fresh = true;
        }
    } else if (*fd >= 0) {
        if (structure == OS_SYNCSTRUCT_GROUP)
            OS_LOG_DEBUG("sync>>> creating %s", m_szPath);
        else
            OS_LOG_DEBUG("sync>>> open existing %s", m_szPath);
    }
    if (*fd < 0) {
        OS_LOG_ERROR("sync>>> fopen failed...<%s>", m_szPath);
        return Attempt::failed;
    }
    return Attempt::done;
}

// Registers under the file's mutex; a named file whose registrants are all gone asks for another try.
COsSyncImpl::Attempt COsSyncImpl::CreateGnuRegister(EOSSYNCSTRUCT structure, bool fresh)
{
    OsSyncFileLock lock(*this);
    if (!lock.Held()) {
        OS_LOG_ERROR("sync>>> Lock failed...");
        return Attempt::failed;
    }
    OsSyncPublic& table = m_possyncgroup->ossyncpublic;
    // Zero means that nobody has filled in the header yet. A file in use keeps the structure it
    // was first given.
    if (table.u64OsSyncStruct == 0) {
        table.u64Size = kOsSyncFileSize;
        table.u64OsSyncStruct = structure;
    }
    // A named object that a living registrant uses is joined; a group member is new in its group.
    const bool join = !fresh && structure == OS_SYNCSTRUCT_NAMED;
    const EOSSTS status =
        RegisterObject(join ? OS_SYNCMODE_OPEN : OS_SYNCMODE_CREATE, EOSSYNCTYPE(m_u32Type), m_szName, false);
    if (status == OS_STS_SUCCESS) {
        // The mutex goes first, then the file lock, the reverse of how they were taken. Release
        // also clears the held mark, so the destructor does not unlock a second time.
        lock.Release();
        ::flock(m_iFd, LOCK_UN);
        return Attempt::done;
    }
    // Not found is an expected answer when joining: the file exists but has no usable entry for
    // this name. In create mode it is a real failure.
    if (!join || status != OS_STS_FILE_NOTFOUND) {
        OS_LOG_ERROR("sync>>> RegisterObject failed...");
        return Attempt::failed;
    }
    // The mutex lies in the mapping that CreateGnuDiscardStale removes, so it must be released
    // before that. The file lock deliberately stays.
    lock.Release();
    return Attempt::again;
}

// Nobody alive uses that name: the file goes, to be made afresh.
EOSSTS COsSyncImpl::CreateGnuDiscardStale()
{
    OS_LOG_DEBUG("removing event file - it has all stale entries <%s>", m_szPath);
    if (vtxwalk::Unlink(m_szPath) != 0) {
        const int error = errno;
        // In a sticky folder an entry can be removed by the owner of the file or of the folder, or
        // with privilege. This status tells CreateGnu to keep mapping, descriptor and lock and to
        // reuse the file.
        if (error == EPERM || error == EACCES) {
            OS_LOG_DEBUG("sync>>> the stale file is another user's: it is taken over in place <%s>", m_szPath);
            return OS_STS_FILE_ACCESSDENIED;
        }
        OS_LOG_ERROR("unable to remove file that is all stale %d %s", error, m_szPath);
        return OS_STS_FAIL;
    }
    ::munmap(m_possyncgroup, m_sizetMapped);
    // The pointers and the descriptor are cleared so that a failure in the next round does not
    // make CloseLocked unmap or close them twice. Closing the descriptor also ends the file lock,
    // and waiting openers then notice the missing name.
    m_possyncgroup = nullptr;
    m_pmutex = nullptr;
    m_sizetMapped = 0;
    ::close(m_iFd);
    m_iFd = -1;
    return OS_STS_SUCCESS;
}

EOSSTS COsSyncImpl::CreateGnuLink()
{
    char folder[kOsSyncPathSize];
    OsSyncFolder(folder, sizeof folder);
    // The member's link has the same path that Open builds. For event "a" in group "g", event_a
    // and group_g are two names of one file, so opening "a" reaches the group's tables.
    if (!BuildPath(m_szLinkPath, folder, Prefix(m_u32Type), m_szName)) {
        m_szLinkPath[0] = '\0';
        return OS_STS_FAIL;
    }
    // linkat does not replace an existing name, so one left by an earlier object has to go first.
    vtxwalk::Unlink(m_szLinkPath);
    OS_LOG_DEBUG("sync>>> linking <%s> to <%s>", m_szLinkPath, m_szPath);
    // Linked by descriptor, so the member's name leads to the file mapped here even if the group's name was
    // replaced meanwhile.
    char self[64];
    (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_iFd);
    vtxwalk::OsWalkPlace place;
    if (!vtxwalk::HoldParent(m_szLinkPath, false, vtxwalk::kSharedFolderMode, place) ||
        ::linkat(AT_FDCWD, self, place.folder.Get(), place.leaf.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        OS_LOG_ERROR("sync>>> link failed...<%s> <%s>", m_szPath, m_szLinkPath);
        // An empty link path tells CloseLocked that there is no link to remove.
        m_szLinkPath[0] = '\0';
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsSyncImpl::Open(EOSSYNCTYPE type, const char* name, bool loud)
{
    OsNoCancelScope noCancel;
    std::lock_guard state(m_mtxState);
    OS_LOG_DEBUG("sync>>> Open(%s,%s)", OsSyncTypeName(type), IsEmpty(name) ? "null" : name);
    if (IsEmpty(name)) {
        OS_LOG_ERROR("sync>>> a_szName is null or empty...");
        return OS_STS_FAIL;
    }
    if (m_u32State != 0) {
        OS_LOG_ERROR("sync>>> this object is already in use...");
        return OS_STS_FAIL;
    }
    if (!IsGoodName(name)) {
        OS_LOG_ERROR("sync>>> bad name...<%s>", name);
        return OS_STS_FAIL;
    }
    // As in Create, the state is set before any resource is taken, so that CloseLocked can undo a
    // partial open.
    m_u32State = 2;
    m_u32Struct = OS_SYNCSTRUCT_NAMED;
    m_u32Type = type;
    (void)std::snprintf(m_szName, sizeof m_szName, "%s", name);
    m_u64Tid = ThreadId();

    char folder[kOsSyncPathSize];
    OsSyncFolder(folder, sizeof folder);
    EOSSTS status = OS_STS_FAIL;
    if (!BuildPath(m_szPath, folder, Prefix(type), name)) {
        OS_LOG_ERROR("sync>>> path is too long...<%s>", name);
        m_szPath[0] = '\0';
    } else {
        // Opening does not create a missing file, and the created mark stays 0, so closing an
        // opened object leaves the file in place.
        status = OpenExisting(m_szPath, OS_SYNCMODE_OPEN, loud);
    }
    if (status != OS_STS_SUCCESS) {
        CloseLocked();
        if (loud)
            OS_LOG_ERROR("sync>>> Open failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsSyncImpl::OpenExisting(const char* path, EOSSYNCMODE mode, bool loud)
{
    OS_LOG_DEBUG("sync>>> opening %s", path);
    m_iFd = OpenAndLock(path);
    if (m_iFd < 0) {
        // A missing file can be a normal answer for a caller that merely probes, so loud decides
        // whether it is logged as an error; other failures are logged as errors regardless.
        if (errno == ENOENT) {
            if (loud)
                OS_LOG_ERROR("sync>>> fopen did not find the file...<%s>", path);
            else
                OS_LOG_DEBUG("sync>>> fopen did not find the file...<%s>", path);
        } else {
            OS_LOG_ERROR("sync>>> fopen failed...<%s>", path);
        }
        return OS_STS_FAIL;
    }
    // Early returns leave mapping, descriptor and file lock behind for Open, whose CloseLocked
    // releases them.
    if (MapFile(m_iFd, false) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    OsSyncFileLock lock(*this);
    if (!lock.Held()) {
        OS_LOG_ERROR("sync>>> Lock failed...");
        return OS_STS_FAIL;
    }
    const EOSSTS status = RegisterObject(mode, EOSSYNCTYPE(m_u32Type), m_szName, loud);
    lock.Release();
    ::flock(m_iFd, LOCK_UN);
    if (status == OS_STS_FILE_NOTFOUND) {
        if (loud)
            OS_LOG_ERROR("sync>>> RegisterObject did not find the file...");
        else
            OS_LOG_DEBUG("sync>>> RegisterObject did not find the file...");
    } else if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("sync>>> RegisterObject failed...");
    }
    // Not found is told apart for the log alone; callers see plain success or failure.
    return status == OS_STS_SUCCESS ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsSyncImpl::Close(EOSSYNCTYPE type)
{
    OsNoCancelScope noCancel;
    std::unique_lock state(m_mtxState);
    // Closing a closed object succeeds, so Close may be repeated, and the destructor may follow
    // it.
    if (m_u32State == 0)
        return OS_STS_SUCCESS;
    if (type == OS_SYNCTYPE_EVENT && m_u32Type != OS_SYNCTYPE_EVENT) {
        OS_LOG_ERROR("sync>>> not an event...%d", int(m_u32Type));
        return OS_STS_FAIL;
    }
    if (type == OS_SYNCTYPE_MUTEX && m_u32Type != OS_SYNCTYPE_MUTEX) {
        OS_LOG_ERROR("sync>>> sync type isn't a mutex...%d", int(m_u32Type));
        return OS_STS_FAIL;
    }
    // Waiters of this object leave with 1 before the image goes away.
    m_blClosing = true;
    // wait_for gives up m_mtxState while it sleeps, which the OsSyncUse destructor needs to lower
    // the count. The waiters are woken again every 50 ms, in case one had not yet gone to sleep at
    // the previous wake.
    while (m_iUsers > 0) {
        WakeOwnWaiters();
        m_cvUsers.wait_for(state, std::chrono::milliseconds(50));
    }
    CloseLocked();
    m_blClosing = false;
    return OS_STS_SUCCESS;
}

bool COsSyncImpl::PathNamesMappedFile(const char* path) const
{
    struct stat named
    {
    };
    // lstat does not follow a symbolic link, so a link put in the file's place does not match, and
    // neither does a new file under the old name.
    return path[0] != '\0' && ::lstat(path, &named) == 0 && named.st_dev == m_devFile && named.st_ino == m_inoFile;
}

// The caller holds m_mtxState, and no operation may still be using the image. It must cope with
// any stage of a failed Create or Open, hence the separate checks for image, registration and
// descriptor.
void COsSyncImpl::CloseLocked()
{
    if (m_possyncgroup != nullptr) {
        OS_LOG_TRACE("sync>>> Close...%p (%s) (%s)", static_cast<void*>(this), m_szPath, m_szLinkPath);
        // Without a registration the tables hold nothing of this object, and the mutex may not
        // even be initialised, so neither is touched.
        if (m_iObject >= 0) {
            bool released = false;
            OsSyncFileLock lock(*this);
            if (lock.Held()) {
                // Flags still held are released and signalled so that waiters elsewhere can go on.
                // This precedes UnregisterObject, because a flag names its owner by object entry:
                // entry 3 is stored as 4.
                for (int flag = 0; flag < kOsSyncFlags; ++flag) {
                    if (m_au8Held[flag] == 0)
                        continue;
                    LockManager(OS_SYNCLOCKMANAGER_UNLOCK, flag);
                    m_possyncgroup->ossyncpublic.aossyncflag[flag].vi64Condition = 1;
                    released = true;
                }
                UnregisterObject();
            }
            lock.Release();
            // Waiters are woken after the mutex is free, so they need not block on it at once, and
            // before the unmapping, because the futex counter lies in the image.
            if (released)
                Broadcast();
        }
        if (m_u8CreatedFile != 0 && m_iFd >= 0) {
            // Others keep their mapping; only a path that still names this file is removed.
            if (PathNamesMappedFile(m_szLinkPath))
                vtxwalk::Unlink(m_szLinkPath);
            if (PathNamesMappedFile(m_szPath))
                vtxwalk::Unlink(m_szPath);
        }
        // Size 0 is the mark that CreateUnnamed set for heap memory.
        if (m_sizetMapped == 0)
            std::free(m_possyncgroup);
        else
            ::munmap(m_possyncgroup, m_sizetMapped);
    }
    if (m_iFd >= 0)
        ::close(m_iFd);
    if (m_u32State != 0) {
        pthread_mutexattr_destroy(&m_mutexattr);
        pthread_condattr_destroy(&m_condattr);
    }
    // All fields return to their initial values, so the same object can be created or opened anew.
    m_u32State = 0;
    m_u32Struct = 0;
    m_szName[0] = '\0';
    m_szGroup[0] = '\0';
    m_u64WatchedPid = 0;
    m_u64Tid = 0;
    m_u32Type = 0;
    m_u8CreatedFile = 0;
    m_szPath[0] = '\0';
    m_szLinkPath[0] = '\0';
    m_iFd = -1;
    m_possyncgroup = nullptr;
    m_sizetMapped = 0;
    m_iObject = -1;
    m_pmutex = nullptr;
    std::memset(m_au8Held, 0, sizeof m_au8Held);
    m_devFile = 0;
    m_inoFile = 0;
}

OsSyncUse::OsSyncUse(COsSyncImpl& impl) : m_impl(impl)
{
    std::lock_guard state(m_impl.m_mtxState);
    // Check and count happen under one lock, so Close either sees this user and waits, or the user
    // sees the closing mark and is refused. Callers must ask Ok before touching the image.
    m_blOk = m_impl.m_u32State != 0 && !m_impl.m_blClosing && m_impl.m_possyncgroup != nullptr;
    if (m_blOk)
        ++m_impl.m_iUsers;
}

OsSyncUse::~OsSyncUse()
{
    // A refused use was not counted, so it must not lower the count.
    if (!m_blOk)
        return;
    std::lock_guard state(m_impl.m_mtxState);
    // Only the last user to leave wakes Close, which waits for zero.
    if (--m_impl.m_iUsers == 0)
        m_impl.m_cvUsers.notify_all();
}
