// Whole-file reads and writes under the one-byte lock at offset 0, and waiting for a file's size.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

namespace {

// A failure line: at debug level for a quiet caller, else as an error.
#define OS_FILE_LOG_QUIET(quiet, ...)                                                                                  \
    do {                                                                                                               \
        if (quiet)                                                                                                     \
            OS_LOG_DEBUG(__VA_ARGS__);                                                                                 \
        else                                                                                                           \
            OS_LOG_ERROR(__VA_ARGS__);                                                                                 \
    } while (0)

// Record locks belong to the process, so threads of this process would not exclude each other: the helpers
// also pass one at a time per file through this gate. It is left only after the stream is closed, because closing
// any stream of the file drops the process's record locks on it, a neighbour's too.
class FileGate
{
public:
    using Key = std::pair<dev_t, ino_t>;

    bool Enter(const Key& key, const OsDeadline& deadline)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        while (m_held.count(key) != 0) {
            if (deadline.Expired())
                return false;
            {
                OsNoCancelScope noCancel;
                m_changed.wait_for(guard, std::chrono::milliseconds(deadline.SliceMs(100)));
            }
            pthread_testcancel();
        }
        m_held.insert(key);
        return true;
    }

    void Leave(const Key& key)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_held.erase(key);
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<Key> m_held;
};

FileGate& Gate()
{
    static FileGate gate;
    return gate;
}

// The helper's pass through the gate, given back when the helper is done with the file.
class GatePass
{
public:
    GatePass() = default;
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    ~GatePass()
    {
        if (m_blHeld)
            Gate().Leave(m_key);
    }
    bool Enter(int fd, const OsDeadline& deadline)
    {
        struct stat status
        {
        };
        if (fstat(fd, &status) != 0)
            return true; // nothing to key on; the record lock still decides
        m_key = {status.st_dev, status.st_ino};
        m_blHeld = Gate().Enter(m_key, deadline);
        return m_blHeld;
    }

private:
    FileGate::Key m_key{};
    bool m_blHeld = false;
};

// Takes the gate and then {0, 1}, both within the one time-out.
EOSSTS TakeLock(COsFileImpl& file, GatePass& pass, const char* path, int32_t timeout)
{
    const OsDeadline deadline(timeout > 0 ? uint32_t(timeout) : 0);
    EOSSTS status = OS_STS_BUSY;
    if (pass.Enter(file.Descriptor(), deadline))
        status = file.Lock(0, 1, int32_t(deadline.RemainingMs()), path, true, false);
    else
        OS_LOG_DEBUG("File is already locked...<%s>", path);
    if (status == OS_STS_TIMEOUT)
        OS_LOG_DEBUG("Lock timeout...<%s>", path);
    else if (status != OS_STS_SUCCESS)
        OS_LOG_ERROR("Lock failed...<%s> %d", path, int(status));
    return status;
}

// Opens the file and, with a time-out of 0 or more, takes the gate and its lock; closed again when the lock fails.
EOSSTS OpenWhole(COsFileImpl& file, GatePass& pass, const char* path, EOSFILEOPEN open, EOSFILEACCESS access,
                 bool quiet, int32_t timeout)
{
    if (!file.HasState()) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    if (file.Open(path, open, access, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS) {
        OS_FILE_LOG_QUIET(quiet, "Open failed...<%s>", path);
        return OS_STS_FAIL;
    }
    if (timeout > -1) {
        if (const EOSSTS status = TakeLock(file, pass, path, timeout); status != OS_STS_SUCCESS) {
            file.Close();
            return status;
        }
    }
    return OS_STS_SUCCESS;
}

// Gives back the lock that OpenWhole took and closes the file; the status passes through.
EOSSTS CloseWhole(COsFileImpl& file, bool locked, EOSSTS status)
{
    if (locked)
        file.Unlock(0, 1);
    file.Close();
    return status;
}

// Reserves the blocks that the new content needs before anything is overwritten, so that a full disk fails the
// write while the old content is still whole. File systems without reservation go on as before.
bool Reserve(int fd, off_t offset, size_t length)
{
    if (length == 0)
        return true;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, off_t(length)) == 0)
        return true;
    return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

void ClearReadOutputs(char* callerBuffer, size_t bufferSize, char** newBuffer, size_t* read)
{
    if (callerBuffer != nullptr)
        std::memset(callerBuffer, 0, bufferSize);
    else
        *newBuffer = nullptr;
    if (read != nullptr)
        *read = 0;
}

// The bytes to read. Files under /proc report size 0: they are read up to the buffer, or 512 bytes.
bool WholeSize(COsFileImpl& file, const char* name, size_t bufferSize, uint64_t& size)
{
    if (std::strncmp(name, "/proc", 5) == 0) {
        size = bufferSize > 0 ? bufferSize : 512;
        return true;
    }
    return file.Size64(&size) == OS_STS_SUCCESS;
}

// One pause between looks; on a worker thread it ends early on the thread's event, and false means stopped.
bool Pause(COsThread* thread, uint32_t pause)
{
    if (thread == nullptr) {
        COsTime::Sleep(int(pause), __FILE__, __LINE__);
        return true;
    }
    if (thread->GetCommand() != OS_THREADCMD_NONE)
        return false;
    thread->WaitForEvent(pause, __FILE__, __LINE__);
    return thread->GetCommand() == OS_THREADCMD_NONE;
}

// Reads until wanted bytes are in or the file ends; false on a failed read.
bool ReadUpTo(COsFileImpl& file, char* target, size_t wanted, size_t& got)
{
    while (got < wanted) {
        size_t part = 0;
        if (file.Read(target + got, wanted - got, &part) != OS_STS_SUCCESS)
            return false;
        if (part == 0)
            break;
        got += part;
    }
    return true;
}

} // namespace

EOSSTS COsFile::ReadFile(const char* a_szFilename, void* a_pvContent, bool a_blQuiet, size_t a_sizetBuffer,
                         size_t* a_psizetRead, int32_t a_i32LockTimeout, EOSFILEREDIRECTION a_eosfileredirection)
{
    OS_LOG_DEBUG("OsFileReadFile(%s,%p,%d,%d,%p,%d,%d)", a_szFilename != nullptr ? a_szFilename : "(null)", a_pvContent,
                 int(a_blQuiet), int(a_sizetBuffer), static_cast<void*>(a_psizetRead), int(a_i32LockTimeout),
                 int(a_eosfileredirection));
    if (a_szFilename == nullptr || a_pvContent == nullptr) {
        OS_LOG_ERROR("null argument...");
        return OS_STS_FAIL;
    }
    char* const callerBuffer = a_sizetBuffer > 0 ? static_cast<char*>(a_pvContent) : nullptr;
    char** const newBuffer = a_sizetBuffer == 0 ? static_cast<char**>(a_pvContent) : nullptr;
    ClearReadOutputs(callerBuffer, a_sizetBuffer, newBuffer, a_psizetRead);
    if (!Exists(a_szFilename, a_eosfileredirection))
        return OS_STS_FILE_NOTFOUND;

    GatePass pass; // declared first: left only after the stream is closed
    COsFileImpl file(nullptr);
    if (const EOSSTS status =
            OpenWhole(file, pass, a_szFilename, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, a_blQuiet, a_i32LockTimeout);
        status != OS_STS_SUCCESS)
        return status;
    const bool locked = a_i32LockTimeout > -1;
    const auto finish = [&](EOSSTS status) { return CloseWhole(file, locked, status); };

    uint64_t size = 0;
    if (!WholeSize(file, a_szFilename, a_sizetBuffer, size)) {
        OS_FILE_LOG_QUIET(a_blQuiet, "Size failed...<%s>", a_szFilename);
        return finish(OS_STS_FAIL);
    }
    if (size == 0) {
        // An empty file still gives a new buffer its terminating NUL.
        if (newBuffer != nullptr && (*newBuffer = vtxfile::TrackedAlloc(1, __FILE__, __LINE__)) == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return finish(OS_STS_FAIL);
        }
        return finish(OS_STS_SUCCESS);
    }
    char* target = callerBuffer;
    size_t wanted = size_t(size);
    if (newBuffer != nullptr) {
        target = vtxfile::TrackedAlloc(wanted + 1, __FILE__, __LINE__);
        if (target == nullptr) {
            OS_LOG_ERROR("OsMemAlloc failed...");
            return finish(OS_STS_FAIL);
        }
    } else if (a_sizetBuffer <= size) {
        wanted = a_sizetBuffer - 1; // cut, and still NUL-terminated
    }
    size_t got = 0;
    if (!ReadUpTo(file, target, wanted, got)) {
        OS_FILE_LOG_QUIET(a_blQuiet, "Read failed...<%s>", a_szFilename);
        if (newBuffer != nullptr)
            vtxfile::TrackedFree(target, __FILE__, __LINE__);
        return finish(OS_STS_FAIL);
    }
    target[got] = '\0';
    if (newBuffer != nullptr)
        *newBuffer = target;
    if (a_psizetRead != nullptr)
        *a_psizetRead = got;
    return finish(OS_STS_SUCCESS);
}

EOSSTS COsFile::WriteFile(const char* a_szFilename, const void* a_pvData, bool a_blQuiet, bool a_blFlush,
                          int32_t a_i32LockTimeout, size_t a_sizetLength, bool a_blAppend,
                          EOSFILEREDIRECTION a_eosfileredirection, bool a_blOnlyIfChanged)
{
    OS_LOG_DEBUG("OsLogWriteFile(%s)", a_szFilename != nullptr ? a_szFilename : "(null)");
    if (a_szFilename == nullptr || a_pvData == nullptr) {
        OS_LOG_ERROR("null argument...");
        return OS_STS_FAIL;
    }
    const char* const data = static_cast<const char*>(a_pvData);
    const size_t length = a_sizetLength != 0 ? a_sizetLength : strlen(data);

    if (a_blOnlyIfChanged) {
        char* old = nullptr;
        size_t oldLength = 0;
        if (ReadFile(a_szFilename, &old, true, 0, &oldLength, a_i32LockTimeout, a_eosfileredirection) ==
            OS_STS_SUCCESS) {
            const bool same = oldLength == length && (length == 0 || std::memcmp(old, data, length) == 0);
            vtxfile::TrackedFree(old, __FILE__, __LINE__);
            if (same)
                return OS_STS_SUCCESS;
        }
    }

    GatePass pass; // declared first: left only after the stream is closed
    COsFileImpl file(nullptr);
    if (const EOSSTS status =
            OpenWhole(file, pass, a_szFilename, OS_FILEOPEN_ALWAYS, OS_FILEACCESS_WRITE, a_blQuiet, a_i32LockTimeout);
        status != OS_STS_SUCCESS)
        return status;
    const bool locked = a_i32LockTimeout > -1;
    const auto finish = [&](EOSSTS status) { return CloseWhole(file, locked, status); };
    const auto fail = [&] {
        OS_FILE_LOG_QUIET(a_blQuiet, "Write failed...<%s>", a_szFilename);
        return finish(OS_STS_FAIL);
    };

    const int fd = file.Descriptor();
    // Kernel files, devices and pipes are written as they are: they can be neither positioned nor cut.
    struct stat kind
    {
    };
    const bool regular = fstat(fd, &kind) == 0 && S_ISREG(kind.st_mode);
    uint64_t start = 0;
    if (regular && a_blAppend && file.Size64(&start) != OS_STS_SUCCESS)
        return fail();
    if (regular && !Reserve(fd, off_t(start), length))
        return fail();
    if (regular && file.SetFilePointer64(a_blAppend ? OS_FILEPOINTER_END : OS_FILEPOINTER_BEGIN, 0) != OS_STS_SUCCESS)
        return fail();
    if (length > 0 && file.Write(data, length, nullptr) != OS_STS_SUCCESS)
        return fail();
    // The buffer reaches the file before the lock is given back, or a locking reader could see it empty.
    if (file.FlushBuffer() != OS_STS_SUCCESS)
        return fail();
    // Rewritten in place: the old tail goes only once the new content is there.
    if (regular && !a_blAppend && ftruncate(fd, off_t(length)) != 0)
        return fail();
    if (a_blFlush && file.Flush() != OS_STS_SUCCESS)
        return fail();
    return finish(a_blOnlyIfChanged ? OS_STS_UPDATE : OS_STS_SUCCESS);
}

namespace {

enum class Condition
{
    Less,
    LessOrEqual,
    Equal,
    NotEqual,
    GreaterOrEqual,
    Greater,
    EmptyOrNotFound,
    Unknown,
};

Condition ParseCondition(const char* text)
{
    static const struct
    {
        const char* szName;
        Condition condition;
    } table[] = {
        {"<", Condition::Less},      {"<=", Condition::LessOrEqual},    {"=", Condition::Equal},
        {"!=", Condition::NotEqual}, {">=", Condition::GreaterOrEqual}, {">", Condition::Greater},
    };
    for (const auto& row : table) {
        if (std::strcmp(text, row.szName) == 0)
            return row.condition;
    }
    return strcasecmp(text, "empty-or-notfound") == 0 ? Condition::EmptyOrNotFound : Condition::Unknown;
}

bool Holds(Condition condition, size_t size, size_t value)
{
    switch (condition) {
    case Condition::Less:
        return size < value;
    case Condition::LessOrEqual:
    case Condition::EmptyOrNotFound:
        return size <= value;
    case Condition::Equal:
        return size == value;
    case Condition::NotEqual:
        return size != value;
    case Condition::GreaterOrEqual:
        return size >= value;
    case Condition::Greater:
        return size > value;
    default:
        return false;
    }
}

} // namespace

EOSSTS COsFile::WaitForFile(const char* a_szFilename, int32_t a_i32Timeout, int32_t a_i32Interval, char** a_pszContent,
                            size_t* a_psizetRead, const char* a_szCondition, size_t a_sizetValue,
                            COsThread* a_posthread)
{
    OS_LOG_DEBUG("WaitForFile: <%s> %d %d (%s %d)", a_szFilename != nullptr ? a_szFilename : "(null)",
                 int(a_i32Timeout), int(a_i32Interval), a_szCondition != nullptr ? a_szCondition : "(null)",
                 int(a_sizetValue));
    if (a_pszContent != nullptr)
        *a_pszContent = nullptr;
    if (a_psizetRead != nullptr)
        *a_psizetRead = 0;
    if (a_szFilename == nullptr || *a_szFilename == '\0' || a_i32Timeout < 1 || a_i32Interval < 1) {
        OS_LOG_ALWAYS("bad argument...");
        return OS_STS_BADARG;
    }
    if (a_szCondition == nullptr) {
        OS_LOG_ALWAYS("null argument");
        return OS_STS_BADARG;
    }
    const Condition condition = ParseCondition(a_szCondition);
    if (condition == Condition::Unknown) {
        OS_LOG_ALWAYS("We don't support %s", a_szCondition);
        return OS_STS_BADARG;
    }
    // The time spent waiting for the lock counts too.
    const OsDeadline deadline{uint32_t(a_i32Timeout)};
    for (;;) {
        char* content = nullptr;
        size_t size = 0;
        const int32_t lockWait = int32_t(deadline.SliceMs(uint32_t(a_i32Interval)));
        const EOSSTS status = ReadFile(a_szFilename, &content, true, 0, &size, lockWait);
        bool met = false;
        if (status == OS_STS_SUCCESS) {
            met = Holds(condition, size, a_sizetValue);
            if (!met) {
                vtxfile::TrackedFree(content, __FILE__, __LINE__);
                content = nullptr;
            }
        } else if (status != OS_STS_BUSY && status != OS_STS_TIMEOUT && !Exists(a_szFilename)) {
            met = condition == Condition::EmptyOrNotFound;
        }
        if (met) {
            if (a_pszContent != nullptr)
                *a_pszContent = content;
            else
                vtxfile::TrackedFree(content, __FILE__, __LINE__);
            if (a_psizetRead != nullptr)
                *a_psizetRead = size;
            return OS_STS_SUCCESS;
        }
        if (deadline.Expired())
            return OS_STS_FILE_NOTFOUND;
        if (!Pause(a_posthread, deadline.SliceMs(uint32_t(a_i32Interval))))
            return OS_STS_CANCEL;
        if (deadline.Expired())
            return OS_STS_FILE_NOTFOUND;
    }
}
