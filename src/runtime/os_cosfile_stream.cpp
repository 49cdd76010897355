// The object's open stream: open, close, read, write, positions, sizes, flushing and times.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "os_costhread.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_cosfile_walk.h"

namespace {

// Stream mode by access (rows 1 to 4) and open mode (columns 1, 2, 4 and 5; mode 3 has become 1 or 2).
const char* StreamMode(EOSFILEACCESS access, EOSFILEOPEN open)
{
    // Access 2 with open mode 1 gives "w", with open mode 2 it gives "r+". An empty entry means
    // that the pair has no stream, as in the whole last row and last column; OpenStream turns that
    // into a failure.
    static const char* const table[4][5] = {
        {"r+", "r", "", "r+", ""},
        {"w", "r+", "", "w", ""},
        {"w+", "r+", "", "w+", ""},
        {"", "", "", "", ""},
    };
    if (access < OS_FILEACCESS_READ || access > OS_FILEACCESS_EXECUTE || open < OS_FILEOPEN_CREATE ||
        open > OS_FILEOPEN_FOLDER)
        return "";
    return table[access - 1][open - 1];
}

// The flags for "w" and "w+" leave out O_TRUNC, because OpenStream may empty the file only after
// it holds the lock. The last line serves "w+".
int FlagsOf(const char* mode)
{
    if (std::strcmp(mode, "r") == 0)
        return O_RDONLY;
    if (std::strcmp(mode, "r+") == 0)
        return O_RDWR;
    if (std::strcmp(mode, "w") == 0)
        return O_WRONLY | O_CREAT;
    return O_RDWR | O_CREAT;
}

// Takes a saved error number instead of reading errno, since the callers close and log before they
// get here and both can change it.
EOSSTS OpenFailure(int error)
{
    switch (error) {
    case EIO:
        return OS_STS_FILE_CREATEFAILED;
    case ENOENT:
        return OS_STS_FILE_NOTFOUND;
    case EAGAIN:
        return OS_STS_FILE_INUSE;
    case EACCES:
    case EPERM:
        return OS_STS_FILE_ACCESSDENIED;
    default:
        return OS_STS_FAIL;
    }
}

// Whether the name is a link, or no longer names the file behind the descriptor.
bool NameIsNotThisFile(const char* path, int fd)
{
    struct stat byName
    {
    };
    struct stat byFd
    {
    };
    // If either lookup fails the answer is yes, so in doubt the callers leave the file alone.
    // Device and inode together identify a file; either number alone can occur twice.
    if (lstat(path, &byName) != 0 || fstat(fd, &byFd) != 0)
        return true;
    return S_ISLNK(byName.st_mode) || byName.st_dev != byFd.st_dev || byName.st_ino != byFd.st_ino;
}

} // namespace

COsFileImpl::COsFileImpl(COsFile* owner) : m_posstate(nullptr)
{
    // The state is built with placement new in a calloc block, so the destructor has to end it by
    // hand and use free. Without memory the pointer stays null, which the destructor checks.
    void* const block = calloc(1, sizeof(OsFileState));
    if (block == nullptr)
        return;
    m_posstate = new (block) OsFileState{};
    m_posstate->posfileOwner = owner;
    // Zero is a valid descriptor, so the zeroed block alone would not mean "none".
    m_posstate->monitor.aiPipe[0] = -1;
    m_posstate->monitor.aiPipe[1] = -1;
    m_posstate->monitor.iNotify = -1;
    m_posstate->monitor.iWatch = -1;
}

COsFileImpl::~COsFileImpl()
{
    if (m_posstate == nullptr)
        return;
    OsNoCancelScope noCancel;
    // The state block must go last: Close and the deletions below still read it. The monitor is
    // stopped while the stream and the state still exist.
    MonitorStop();
    Close();
    SharedLibraryFree();
    if (m_posstate->posthreadSound != nullptr)
        OS_DELETE(m_posstate->posthreadSound);
    EditLineCleanup();
    if (m_posstate->monitor.posthread != nullptr)
        OS_DELETE(m_posstate->monitor.posthread);
    m_posstate->~OsFileState();
    free(m_posstate);
    m_posstate = nullptr;
}

bool COsFileImpl::IsOpen()
{
    return m_posstate->pfile != nullptr;
}

// The descriptor still belongs to the stream, which closes it in Close; a caller must not close
// it. Without a stream the result is -1.
int COsFileImpl::Descriptor() const
{
    return m_posstate->pfile != nullptr ? fileno(m_posstate->pfile) : -1;
}

EOSSTS COsFileImpl::GetName(char* name, size_t size)
{
    if (name == nullptr) {
        OS_LOG_ALWAYS("a_szName is null...");
        return OS_STS_FAIL;
    }
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("file must be open to get the name...");
        return OS_STS_FAIL;
    }
    return vtxfile::Copy(name, size, m_posstate->szPath) ? OS_STS_SUCCESS : OS_STS_FAIL;
}

// Bad arguments and the early read test return before any state changes. Once OpenStream has run,
// the open mode and the path are replaced, whether it succeeded or not.
EOSSTS COsFileImpl::Open(const char* path, EOSFILEOPEN open, EOSFILEACCESS access, EOSFILESHARE share)
{
    if (path == nullptr) {
        OS_LOG_ERROR("a_szFilename is null...");
        return OS_STS_BADARG;
    }
    if (open < OS_FILEOPEN_CREATE || open > OS_FILEOPEN_FOLDER) {
        OS_LOG_ERROR("a_eosfileopen is bad...");
        return OS_STS_BADARG;
    }
    if (access < OS_FILEACCESS_READ || access > OS_FILEACCESS_EXECUTE) {
        OS_LOG_ERROR("a_eosfileaccess is bad...");
        return OS_STS_BADARG;
    }
    if (share < OS_FILESHARE_EXCLUSIVE || share > OS_FILESHARE_READWRITE) {
        OS_LOG_ERROR("a_eosfileshare is bad...");
        return OS_STS_BADARG;
    }
    const bool readable = ::access(path, R_OK) == 0;
    if (!readable && open == OS_FILEOPEN_EXISTING) {
        // The error number is saved before the log call, which could change it. For this open mode
        // the read right is required even if the caller only wants to write.
        const int error = errno;
        OS_LOG_DEBUG("access failed...%d <%s>", -1, path);
        return error == ENOENT ? OS_STS_FILE_NOTFOUND : error == EACCES ? OS_STS_FILE_ACCESSDENIED : OS_STS_FAIL;
    }
    m_posstate->eosfileopen = open;
    m_posstate->blOpenedTemporary = false;
    const EOSSTS status = OpenStream(path, open, access, share);
    // Kept also when the open failed; a too long path is kept cut.
    if (!vtxfile::Copy(m_posstate->szPath, sizeof m_posstate->szPath, path)) {
        std::memcpy(m_posstate->szPath, path, sizeof m_posstate->szPath - 1);
        m_posstate->szPath[sizeof m_posstate->szPath - 1] = '\0';
    }
    return status;
}

namespace {

// The descriptor of an open, through the walk; a file that vanished since the read test is made again when
// recreate allows.
int OpenDescriptor(const char* path, int flags, bool recreate, const char*& mode, bool& created)
{
    // The second try always opens for reading and writing, so the mode is changed along with it;
    // the caller hands that mode to fdopen, where it must suit the descriptor.
    int fd = vtxwalk::Open(path, flags, 0666, &created);
    if (fd < 0 && errno == ENOENT && recreate) {
        fd = vtxwalk::Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666, &created);
        mode = "w+";
    }
    return fd;
}

// As opening with truncation would: devices and pipes are not cut, and that is no failure. 0, or the error.
int CutRegularFile(int fd, bool truncate, bool& regular)
{
    struct stat kind
    {
    };
    regular = fstat(fd, &kind) == 0 && S_ISREG(kind.st_mode);
    return truncate && regular && ftruncate(fd, 0) != 0 ? errno : 0;
}

// A file that root made writeable by itself alone (one that others trust) is never opened up again.
bool RootsPrivateFile(int fd)
{
    struct stat info
    {
    };
    // A root file with mode 0644 gives true; with 0666, or with another owner, the answer is
    // false. A failed fstat also gives false.
    return fstat(fd, &info) == 0 && info.st_uid == 0 && (info.st_mode & S_IWOTH) == 0;
}

} // namespace

// The steps run in a fixed order: choose the mode, open without emptying, take the lock, cut, hand
// over, wrap in a stream, widen the rights. The stream is stored only after all steps that can
// fail, so until then each error path closes the descriptor itself.
EOSSTS COsFileImpl::OpenStream(const char* path, EOSFILEOPEN open, EOSFILEACCESS access, EOSFILESHARE share)
{
    // "Open always" is settled by this test: a readable file is opened as existing, anything else
    // as to be created. A missing file with write access thus gets "w", a readable one "r+".
    const bool readable = ::access(path, R_OK) == 0;
    const EOSFILEOPEN effective =
        open == OS_FILEOPEN_ALWAYS ? (readable ? OS_FILEOPEN_EXISTING : OS_FILEOPEN_CREATE) : open;
    const char* mode = StreamMode(access, effective);
    if (*mode == '\0') {
        OS_LOG_DEBUG("fopen64 failed...%s <%s>", mode, path);
        return OS_STS_FAIL;
    }
    // Open or create never empties a file, and a share-1 open empties only once it holds the lock.
    const bool truncate = mode[0] == 'w' && open != OS_FILEOPEN_ALWAYS;
    const bool shared = vtxwalk::BelowSharedRoot(path); // files of the shared folders are open to every user
    // Below the shared root and the user's folder the walk follows no link, also for reading.
    const int flags = FlagsOf(mode) | O_CLOEXEC;
    bool created = false;
    // Only opens that write may bring a vanished file back; one for reading reports it as not
    // found.
    const bool recreate =
        effective == OS_FILEOPEN_EXISTING && (access == OS_FILEACCESS_WRITE || access == OS_FILEACCESS_READWRITE);
    const int fd = OpenDescriptor(path, flags, recreate, mode, created);
    if (fd < 0) {
        const int error = errno;
        OS_LOG_DEBUG("fopen64 failed...%s <%s>", mode, path);
        // These are the errors met when a link, or something other than a folder, stands where the
        // walk will not pass. They are told apart here because OpenFailure would give them the
        // general failure.
        if (error == ELOOP || error == ENOTDIR)
            return OS_STS_FILE_ACCESSDENIED;
        return OpenFailure(error);
    }
    // The attempt does not wait: a lock held elsewhere gives EWOULDBLOCK at once, while other
    // errors, such as a file system without locks, do not stop the open. It has to come before the
    // cut, or a file in use elsewhere would be emptied. The lock ends when the stream is closed.
    if (share == OS_FILESHARE_EXCLUSIVE && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        OS_LOG_DEBUG("file inuse...<%s>", path);
        return OS_STS_FILE_INUSE;
    }
    bool regular = false;
    // This step is needed because fdopen does not empty a file, not even with "w".
    if (const int error = CutRegularFile(fd, truncate, regular); error != 0) {
        ::close(fd);
        OS_LOG_DEBUG("fopen64 failed...%s <%s>", mode, path);
        return OpenFailure(error);
    }
    // A device or pipe opened for writing is never given away or widened.
    const bool foreignName = !regular || NameIsNotThisFile(path, fd);
    // Only a file made by this call is handed over; one that was there before keeps its owner.
    if (created && !foreignName)
        vtxfile::GiveToUser(fd);
    // If this succeeds, the stream owns the descriptor and fclose closes it too; if it fails, the
    // descriptor must still be closed here.
    FILE* const file = fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        OS_LOG_DEBUG("fopen64 failed...%s <%s>", mode, path);
        return OpenFailure(error);
    }
    m_posstate->pfile = file;
    m_posstate->blOpenedTemporary = open == OS_FILEOPEN_TEMPORARY;
    // The rights are changed through the descriptor, so they reach the opened file even if its
    // name is replaced meanwhile. A private file of root is widened only if this call made it.
    if (shared && !foreignName && (created || !RootsPrivateFile(fd)))
        COsFile::SetAccessWorld(nullptr, fd);
    return OS_STS_SUCCESS;
}

// May be called with nothing open, as the destructor does: it then only resets the lock table and
// the temporary mode. The result is always success.
EOSSTS COsFileImpl::Close()
{
    if (m_posstate->pfile != nullptr) {
        // Only the file this object opened goes: a stored name that was cut or now names another file stays.
        const bool remove =
            m_posstate->blOpenedTemporary && !NameIsNotThisFile(m_posstate->szPath, fileno(m_posstate->pfile));
        (void)fclose(m_posstate->pfile);
        m_posstate->pfile = nullptr;
        // The decision was made above while the descriptor could still be compared with the name;
        // the name itself goes only after the close.
        if (remove)
            (void)vtxwalk::Unlink(m_posstate->szPath);
    }
    {
        // Recorded locks do not outlive the stream, so the next Open starts with an empty table.
        OsSpinGuard guard(m_posstate->lockTableLock);
        std::memset(m_posstate->aLocks, 0, sizeof m_posstate->aLocks);
    }
    if (m_posstate->eosfileopen == OS_FILEOPEN_TEMPORARY)
        m_posstate->eosfileopen = OS_FILEOPEN_NONE;
    m_posstate->blOpenedTemporary = false;
    return OS_STS_SUCCESS;
}

namespace {
// Clears the caller's count and checks that there is a stream and a buffer.
EOSSTS StartTransfer(const FILE* stream, const void* buffer, size_t* done)
{
    // Cleared before the checks, so a refused call also reports 0 bytes.
    if (done != nullptr)
        *done = 0;
    if (stream == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    if (buffer == nullptr) {
        OS_LOG_ERROR("a_pBuffer is NULL...");
        return OS_STS_BADARG;
    }
    return OS_STS_SUCCESS;
}
} // namespace

// The end of the file is a success with count 0. Only an error without a single byte fails; bytes
// that arrived before an error are delivered as success.
EOSSTS COsFileImpl::Read(void* buffer, size_t count, size_t* read)
{
    if (const EOSSTS status = StartTransfer(m_posstate->pfile, buffer, read); status != OS_STS_SUCCESS)
        return status;
    // One call moves at most 2147483647 bytes, so a larger request comes back short and the caller
    // has to look at the count.
    const size_t wanted = count > size_t(INT32_MAX) ? size_t(INT32_MAX) : count;
    const size_t got = fread(buffer, 1, wanted, m_posstate->pfile);
    // A request for 100 bytes that gets 40 puts a NUL at index 40. A full read has no room for
    // one, so callers must not count on a terminated text.
    if (got < wanted)
        static_cast<char*>(buffer)[got] = '\0';
    if (read != nullptr)
        *read = got;
    if (got == 0 && ferror(m_posstate->pfile) != 0) {
        // Without this the old error flag would make a later empty read at the end of the file
        // look like a failure.
        clearerr(m_posstate->pfile);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Success means that the stream took the bytes, not that they are on disk; some errors show only
// in FlushBuffer or Flush. After a short write the count still tells how much was taken.
EOSSTS COsFileImpl::Write(const void* buffer, size_t count, size_t* written)
{
    if (const EOSSTS status = StartTransfer(m_posstate->pfile, buffer, written); status != OS_STS_SUCCESS)
        return status;
    const size_t wanted = count > size_t(INT32_MAX) ? size_t(INT32_MAX) : count;
    const size_t put = fwrite(buffer, 1, wanted, m_posstate->pfile);
    if (written != nullptr)
        *written = put;
    // A full disk must not pass for success.
    if (put < count) {
        clearerr(m_posstate->pfile);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Formats twice, first to learn the length and then into a buffer of that size, and passes the
// text to Write. The result is the number of bytes, or -1 on failure and also when the text comes
// out empty.
int COsFileImpl::VPrintf(const char* format, va_list args)
{
    if (format == nullptr || *format == '\0') {
        OS_LOG_ERROR("a_szFormat is null or empty...");
        return -1;
    }
    if (args == nullptr) {
        OS_LOG_ERROR("a_valist is null...");
        return -1;
    }
    va_list measure;
    // Formatting uses up an argument list, so each pass gets its own copy of it.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return -1;
    // The measured length leaves out the NUL, which the extra 1024 bytes cover: "hello" gets 1029.
    const size_t size = size_t(length) + 1024;
    char* const text = static_cast<char*>(calloc(1, size));
    if (text == nullptr) {
        OS_LOG_ALWAYS("OsMemAlloc failed...");
        return -1;
    }
    va_list format_args;
    va_copy(format_args, args);
    const int made = vsnprintf(text, size, format, format_args);
    va_end(format_args);
    int result = -1;
    size_t written = 0;
    if (made >= 0 && Write(text, size_t(made), &written) == OS_STS_SUCCESS && written > 0 && written <= size_t(made))
        result = int(written);
    free(text);
    return result;
}

EOSSTS COsFileImpl::GetFilePointer64(uint64_t* position)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_FAIL;
    }
    // The position includes bytes still waiting in the stream buffer, so it can be ahead of the
    // descriptor's own.
    const off_t where = ftello(m_posstate->pfile);
    if (where < 0)
        return OS_STS_FAIL;
    *position = uint64_t(where);
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::SetFilePointer64(EOSFILEPOINTER origin, int64_t offset)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    int whence = SEEK_SET;
    switch (origin) {
    case OS_FILEPOINTER_BEGIN:
        whence = SEEK_SET;
        break;
    case OS_FILEPOINTER_CURRENT:
        whence = SEEK_CUR;
        break;
    case OS_FILEPOINTER_END:
        whence = SEEK_END;
        break;
    default:
        OS_LOG_ALWAYS("Unrecognized a_eosfilepointer...%d", int(origin));
        return OS_STS_FAIL;
    }
    // A position past the end is accepted, and a later write there leaves a gap that reads as
    // zeros; one before the start fails.
    return fseeko(m_posstate->pfile, off_t(offset), whence) == 0 ? OS_STS_SUCCESS : OS_STS_FAIL;
}

// Measures by seeking to the end and back, which also counts bytes that were still buffered. At
// position 10 of a 500-byte file the size is 500 and the position 10 again; a pipe cannot seek and
// fails.
EOSSTS COsFileImpl::Size64(uint64_t* size)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    FILE* const file = m_posstate->pfile;
    const off_t where = ftello(file);
    if (where < 0 || fseeko(file, 0, SEEK_END) != 0)
        return OS_STS_FAIL;
    const off_t end = ftello(file);
    // The way back is taken before the end is checked, so a failed measurement does not leave the
    // stream at the end.
    const bool back = fseeko(file, where, SEEK_SET) == 0;
    if (end < 0 || !back)
        return OS_STS_FAIL;
    *size = uint64_t(end);
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::SetEndOfFile()
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    (void)fflush(m_posstate->pfile);
    // The flush above comes first because ftruncate knows only the descriptor: bytes still
    // buffered would be written after the cut. At position 100 a file of 500 bytes shrinks to 100,
    // while a position past the end lengthens it with zeros.
    const off_t where = ftello(m_posstate->pfile);
    if (where < 0 || ftruncate(fileno(m_posstate->pfile), where) != 0) {
        OS_LOG_DEBUG("ftruncate64 failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Hands the buffered bytes to the system but does not wait for the disk; Flush adds that step.
EOSSTS COsFileImpl::FlushBuffer()
{
    if (m_posstate->pfile == nullptr)
        return OS_STS_BADARG;
    if (fflush(m_posstate->pfile) != 0) {
        clearerr(m_posstate->pfile);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::Flush()
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    // This must precede fsync, which cannot see bytes that are still in the stream's own buffer.
    if (FlushBuffer() != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    // A pipe or another stream that cannot be synchronised is no failure; a disk that refuses is.
    if (fsync(fileno(m_posstate->pfile)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        return OS_STS_FAIL;
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::GetFileTimes(uint64_t* accessed, uint64_t* modified)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    // Buffered writes have to reach the file first, or its modified time would be too old. A
    // failed flush is ignored and the times are still given; since Flush also synchronises, the
    // question can cost a disk write.
    Flush();
    struct stat status
    {
    };
    if (fstat(fileno(m_posstate->pfile), &status) != 0)
        return OS_STS_FAIL;
    // Counts steps of 100 nanoseconds since 1970: 2 seconds and 500 nanoseconds give 20000005.
    const auto units = [](const timespec& time) {
        return uint64_t(time.tv_sec) * 10'000'000u + uint64_t(time.tv_nsec) / 100u;
    };
    if (accessed != nullptr)
        *accessed = units(status.st_atim);
    if (modified != nullptr)
        *modified = units(status.st_mtim);
    return OS_STS_SUCCESS;
}

// Unlike the overload above, this one always reports success. Without a stream, or when fstat
// fails, the records stay zeroed, and only that shows the caller that no times were found.
// Fractions of a second are dropped.
EOSSTS COsFileImpl::GetFileTimes(OsTimeRecord* accessed, OsTimeRecord* modified)
{
    if (accessed != nullptr)
        *accessed = {};
    if (modified != nullptr)
        *modified = {};
    if (m_posstate->pfile == nullptr)
        return OS_STS_SUCCESS;
    Flush();
    struct stat status
    {
    };
    if (fstat(fileno(m_posstate->pfile), &status) != 0)
        return OS_STS_SUCCESS;
    vtxfile::TimeToRecord(status.st_atim.tv_sec, accessed);
    vtxfile::TimeToRecord(status.st_mtim.tv_sec, modified);
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::SetFileTimes(const OsTimeRecord* accessed, const OsTimeRecord* modified)
{
    if (m_posstate->pfile == nullptr) {
        OS_LOG_ERROR("Need to open a file first...");
        return OS_STS_BADARG;
    }
    // Bytes still buffered would otherwise land later and move the time again.
    if (FlushBuffer() != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    // UTIME_OMIT leaves a time as it is, so a null record changes nothing for its half. Times that
    // are given are set to whole seconds.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (accessed != nullptr)
        times[0] = {vtxfile::RecordToTime(accessed), 0};
    if (modified != nullptr)
        times[1] = {vtxfile::RecordToTime(modified), 0};
    if (futimens(fileno(m_posstate->pfile), times) != 0) {
        OS_LOG_DEBUG("utime failed...%d <%s>", errno, m_posstate->szPath);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}
