// Writing one message: the filters, the caller's slot, the line prefix and one append per line.
#include <sys/stat.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_coslog_header.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_coslog_impl.h"

namespace {

thread_local uint64_t t_u64ThreadId = 0;

constexpr int kLogRegistry = 16;
std::atomic<COsLogImpl*> g_aposlogimpl[kLogRegistry];

// In a forked child only the forking thread lives on: it keeps this thread's cache but not its id, and a lock
// word that another thread held at the fork would never be released.
void AfterForkInChild()
{
    t_u64ThreadId = 0;
    for (std::atomic<COsLogImpl*>& entry : g_aposlogimpl) {
        if (COsLogImpl* const impl = entry.load(std::memory_order_relaxed)) {
            impl->m_slotLock.store(0, std::memory_order_relaxed);
            impl->m_pathLock.store(0, std::memory_order_relaxed);
            impl->m_filterLock.store(0, std::memory_order_relaxed);
            impl->m_bHeaderWriting.store(false, std::memory_order_relaxed);
        }
    }
    // The thread that was at the log's internal work is gone; the child would drop every line until a Setup.
    int64_t busy = OS_LOGSTATE_BUSY;
    COsLogImpl::s_lHopeless.compare_exchange_strong(busy, OS_LOGSTATE_ACTIVE, std::memory_order_relaxed);
}

void EnsureForkHandler()
{
    static const bool registered = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;
    (void)registered;
}

uint64_t CallerThreadId()
{
    if (t_u64ThreadId == 0) [[unlikely]] {
        EnsureForkHandler();
        t_u64ThreadId = uint64_t(gettid());
    }
    return t_u64ThreadId;
}

char FlagLetter(uint32_t kind)
{
    switch (kind) {
    case OS_LOG_FLAG_ALWAYS:
        return 'A';
    case OS_LOG_FLAG_PROGRESS:
        return 'P';
    case OS_LOG_FLAG_ERROR:
        return 'E';
    default:
        return '.';
    }
}

bool IsMemoryKind(uint32_t kind)
{
    return kind == OS_LOG_FLAG_MEM || kind == OS_LOG_FLAG_MEMSHARED || kind == OS_LOG_FLAG_MEMDUMP ||
           kind == OS_LOG_FLAG_MEMDETAIL;
}

// The base name of the source file, cut at its last '.', in lower case.
void ModuleName(const char* file, char (&module)[512])
{
    const char* base = file != nullptr ? file : "";
    if (const char* const slash = std::strrchr(base, '/'))
        base = slash + 1;
    size_t length = std::strlen(base);
    if (const char* const dot = std::strrchr(base, '.'))
        length = size_t(dot - base);
    length = std::min(length, sizeof module - 1);
    // Source file names are ASCII; the host's locale has no say in a module's name.
    for (size_t i = 0; i < length; ++i)
        module[i] = base[i] >= 'A' && base[i] <= 'Z' ? char(base[i] - 'A' + 'a') : base[i];
    module[length] = '\0';
}

bool EndsWithLog(const char* path)
{
    const size_t length = std::strlen(path);
    return length >= 4 && std::strcmp(path + length - 4, ".log") == 0;
}

// Group and others get rights derived from the owner's, by descriptor.
void WidenWorld(int fd)
{
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || (info.st_mode & S_IRWXU) == 0)
        return;
    mode_t wanted = info.st_mode & 07777;
    if ((wanted & S_IXUSR) != 0) {
        wanted |= S_IXGRP | S_IXOTH;
        if ((wanted & S_IRUSR) != 0)
            wanted |= S_IRGRP | S_IROTH;
    } else {
        if ((wanted & S_IRUSR) != 0)
            wanted |= S_IRGRP | S_IROTH;
        if ((wanted & S_IWUSR) != 0)
            wanted |= S_IWGRP | S_IWOTH;
    }
    if (wanted != (info.st_mode & 07777))
        fchmod(fd, wanted);
}

// Opens for appending without following a planted link; a file made here gets 0666 and the configured user.
int OpenAppend(const char* path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = vtxwalk::Open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int created = vtxwalk::Open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (created >= 0) {
            fchmod(created, 0666); // the umask stays the host's; the log is shared by every user
            uid_t uid = 0;
            gid_t gid = 0;
            if (OsLogUserIds(&uid, &gid))
                (void)!fchown(created, uid, gid);
            return created;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Digits of a value, at least a_width of them, padded with a_pad in front.
char* AppendUnsigned(char* a_out, unsigned long long a_value, int a_width, char a_pad)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + a_value % 10);
        a_value /= 10;
    } while (a_value != 0);
    for (int pad = count; pad < a_width; ++pad)
        *a_out++ = a_pad;
    while (count > 0)
        *a_out++ = digits[--count];
    return a_out;
}

// "%5d": right-aligned in five places, the sign before the digits.
char* AppendSigned5(char* a_out, int32_t a_value)
{
    const bool negative = a_value < 0;
    const unsigned long long magnitude =
        negative ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(a_value)) : a_value;
    int count = 1;
    for (unsigned long long rest = magnitude / 10; rest != 0; rest /= 10)
        ++count;
    for (int pad = count + (negative ? 1 : 0); pad < 5; ++pad)
        *a_out++ = ' ';
    if (negative)
        *a_out++ = '-';
    return AppendUnsigned(a_out, magnitude, 0, '0');
}

} // namespace

size_t OsLogFormatPrefix(char* out, uint32_t sequence, const OsTimeRecord& time, const char* module, int32_t line,
                         int32_t error, uint64_t threadId, int state, char flag)
{
    char* p = AppendUnsigned(out, sequence, 5, '0');
    *p++ = ' ';
    p = AppendUnsigned(p, time.u16Hour, 2, '0');
    p = AppendUnsigned(p, time.u16Minute, 2, '0');
    p = AppendUnsigned(p, time.u16Second, 2, '0');
    p = AppendUnsigned(p, time.u16Millisecond, 3, '0');
    *p++ = ' ';
    const size_t name = strnlen(module, 32);
    std::memcpy(p, module, name);
    std::memset(p + name, ' ', 32 - name);
    p += 32;
    *p++ = ' ';
    p = AppendSigned5(p, line);
    *p++ = ' ';
    p = AppendSigned5(p, error);
    *p++ = ' ';
    *p++ = 'T';
    p = AppendUnsigned(p, threadId, 4, '0');
    *p++ = ' ';
    *p++ = 'S';
    if (state < 0) {
        *p++ = '-';
        p = AppendUnsigned(p, 0ULL - static_cast<unsigned long long>(state), 0, '0');
    } else {
        p = AppendUnsigned(p, static_cast<unsigned long long>(state), 0, '0');
    }
    *p++ = ' ';
    *p++ = 'V';
    *p++ = flag;
    *p++ = ' ';
    *p = '\0';
    return size_t(p - out);
}

void OsLogRegister(COsLogImpl* impl)
{
    EnsureForkHandler();
    for (std::atomic<COsLogImpl*>& entry : g_aposlogimpl) {
        COsLogImpl* expected = nullptr;
        if (entry.compare_exchange_strong(expected, impl))
            return;
    }
}

void OsLogUnregister(COsLogImpl* impl)
{
    for (std::atomic<COsLogImpl*>& entry : g_aposlogimpl) {
        COsLogImpl* expected = impl;
        if (entry.compare_exchange_strong(expected, nullptr))
            return;
    }
}

LogMessageTemp* COsLogImpl::FindSlot(uint64_t threadId)
{
    for (LogMessageTemp& slot : m_aslot) {
        if (slot.u64ThreadId.load(std::memory_order_acquire) == threadId)
            return &slot;
    }
    COsSync::SpinLock(&m_slotLock);
    LogMessageTemp* found = nullptr;
    for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
        if (pass == 1)
            CleanMessageSlots(false);
        for (LogMessageTemp& slot : m_aslot) {
            if (slot.u64ThreadId.load() == 0) {
                found = &slot;
                break;
            }
        }
    }
    if (found != nullptr) {
        found->pszBuffer = static_cast<char*>(std::calloc(size_t(m_iBufferSize), 1));
        if (found->pszBuffer == nullptr) {
            found = nullptr;
        } else {
            found->iBufferSize = m_iBufferSize;
            found->bBusy = false;
            found->u64ThreadId.store(threadId, std::memory_order_release);
        }
    }
    COsSync::SpinUnlock(&m_slotLock);
    return found;
}

bool COsLogImpl::ModuleFiltered(const char* module) const
{
    COsSync::SpinLock(&m_filterLock);
    bool anyInclusion = false;
    bool included = false;
    bool excluded = false;
    for (int i = 0; i < kLogFilterWords && m_apszFilter[i] != nullptr && !excluded; ++i) {
        const char* const word = m_apszFilter[i];
        if (word[0] == '~') {
            excluded = std::strstr(module, word + 1) != nullptr;
        } else {
            anyInclusion = true;
            if (std::strstr(module, word) != nullptr)
                included = true;
        }
    }
    COsSync::SpinUnlock(&m_filterLock);
    return excluded || (anyInclusion && !included);
}

void COsLogImpl::ReadPath(char (&path)[kLogPathSize]) const
{
    COsSync::SpinLock(&m_pathLock);
    std::memcpy(path, m_szLogPath, strnlen(m_szLogPath, kLogPathSize - 1) + 1);
    path[kLogPathSize - 1] = '\0';
    COsSync::SpinUnlock(&m_pathLock);
}

void COsLogImpl::StorePath(const char* path)
{
    COsSync::SpinLock(&m_pathLock);
    (void)std::snprintf(m_szLogPath, sizeof m_szLogPath, "%s", path);
    COsSync::SpinUnlock(&m_pathLock);
}

bool COsLogImpl::CheckFolder(const char* path)
{
    if (m_bFolderChecked.load(std::memory_order_acquire))
        return true;
    if (!EnterBusy())
        return false;
    std::string folder = path;
    const size_t separator = folder.find_last_of("/\\");
    folder = separator == std::string::npos ? "." : (separator == 0 ? "/" : folder.substr(0, separator));
    struct stat info
    {
    };
    const bool exists = stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    LeaveBusy();
    if (exists)
        m_bFolderChecked = true;
    return exists;
}

void COsLogImpl::ApplyDebugDirectory()
{
    if (!m_bDebugDirectoryPending.load(std::memory_order_relaxed) || s_lHopeless.load() != OS_LOGSTATE_ACTIVE)
        return;
    if (!EnterBusy())
        return;
    const std::optional<std::string> variable = OsEnvGet("VTX_DEBUGDIR");
    const char* const folder = variable ? variable->c_str() : nullptr;
    std::string moved;
    if (folder != nullptr && folder[0] != '\0') {
        (void)vtxwalk::MakeFolders(folder, vtxwalk::BelowSharedRoot(folder) ? vtxwalk::kSharedFolderMode : 0777);
        OsTimeRecord now{};
        COsTime::GetLocalTime(&now);
        char stamp[32];
        COsTime::GetStringTime(&now, stamp, sizeof stamp);
        moved = std::string(folder) + "/" + stamp + ".log";
    }
    // The new path and the end of the request are one step, so that no line finds the request done and the old
    // path. Setup makes the log active while a move may be under way, so a second thread can move at once: only the
    // first stores its path, for which a line may already have taken the header.
    COsSync::SpinLock(&m_pathLock);
    if (m_bDebugDirectoryPending.load()) {
        if (!moved.empty())
            (void)std::snprintf(m_szLogPath, sizeof m_szLogPath, "%s", moved.c_str());
        m_bDebugDirectoryPending = false;
    }
    COsSync::SpinUnlock(&m_pathLock);
    LeaveBusy();
}

// The path this line goes to, read once the move into the debug folder is made, and whether the line writes the
// new file's header first. Both are settled in one step under the path's lock, so that the header is taken only for
// the path it was asked for, and no other line enters that file before its header. While the move is still to be
// made or a header is being written, another thread is at the log's internal work, which drops every line: written
// to the path it read, a line would make a file that the log leaves at once, or be emptied by the header.
bool COsLogImpl::SettlePath(char (&path)[kLogPathSize], bool& header)
{
    header = false;
    if (m_bDebugDirectoryPending.load())
        ApplyDebugDirectory();
    COsSync::SpinLock(&m_pathLock);
    bool settled = !m_bDebugDirectoryPending.load() && !m_bHeaderWriting.load();
    if (settled) {
        std::memcpy(path, m_szLogPath, strnlen(m_szLogPath, kLogPathSize - 1) + 1);
        path[kLogPathSize - 1] = '\0';
        // A Setup since the line was admitted may have stopped writing or named a file that is no log.
        settled = EndsWithLog(path);
    }
    if (settled && m_u32HeaderPending.load() != 0) {
        m_u32HeaderPending = 0;
        m_bHeaderWriting = true;
        header = true;
    }
    COsSync::SpinUnlock(&m_pathLock);
    return settled;
}

int COsLogImpl::OpenLog(char (&path)[kLogPathSize])
{
    int fd = OpenAppend(path);
    if (fd >= 0)
        return fd;
    // Widen the folders of the path, but only those inside the stack's own writeable root and never a link.
    char root[kLogPathSize] = {};
    OsLogWriteableRoot(root, sizeof root);
    const size_t rootLength = std::strlen(root);
    if (rootLength > 1) {
        std::vector<std::string> parts;
        std::string part;
        for (const char* c = path;; ++c) {
            if (*c == '/' || *c == '\\' || *c == '\0') {
                if (!part.empty() && parts.size() < 32)
                    parts.push_back(part);
                part.clear();
                if (*c == '\0')
                    break;
            } else {
                part += *c;
            }
        }
        std::string joined = path[0] == '/' ? "" : ".";
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            joined += "/" + parts[i];
            if (joined.back() == ':' || joined.size() <= rootLength || joined.compare(0, rootLength, root) != 0 ||
                (joined.size() > rootLength && joined[rootLength] != '/'))
                continue;
            const int folderFd = vtxwalk::Open(joined.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (folderFd >= 0) {
                WidenWorld(folderFd);
                ::close(folderFd);
            }
        }
        fd = OpenAppend(path);
        if (fd >= 0) {
            WidenWorld(fd);
            return fd;
        }
    }
    (void)std::snprintf(path, sizeof path, "%s", "/tmp/vtx.log");
    StorePath(path);
    fd = OpenAppend(path);
    if (fd >= 0) {
        WidenWorld(fd);
        return fd;
    }
    COsLog::SetHopeless(OS_LOGSTATE_DISABLED);
    return -1;
}

void COsLogImpl::WriteLine(LogMessageTemp& slot, uint32_t kind, const char* format, va_list args)
{
    const uint32_t level = m_u32Level.load(std::memory_order_relaxed);
    uint32_t sequence = m_u32Sequence.fetch_add(1) + 1;
    if ((level & OS_LOGLEVEL_ZEROFIELDS) != 0) {
        m_u32Sequence = 0;
        sequence = 0;
        slot.iErrno = 0;
        slot.timerecord.u16Hour = slot.timerecord.u16Minute = slot.timerecord.u16Second = 0;
        slot.timerecord.u16Millisecond = 0;
    }
    const uint8_t state = m_pu8DsState != nullptr ? *m_pu8DsState : m_u8DsState;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const size_t size = size_t(slot.iBufferSize);
        if (size < kLogPrefixMax + 256)
            return;
        const size_t prefix = OsLogFormatPrefix(slot.pszBuffer, sequence, slot.timerecord, slot.szModule, slot.iLine,
                                                slot.iErrno, slot.u64ThreadId.load(), int(state), slot.cFlag);
        va_list copy;
        va_copy(copy, args);
        const int text = std::vsnprintf(slot.pszBuffer + prefix, size - prefix, format, copy);
        va_end(copy);
        if (text < 0)
            return;
        // A text that leaves less than 256 bytes spare gets a buffer of its length and 8,448 bytes.
        if (size_t(text) + 256 >= size) {
            if (attempt == 1)
                return;
            char* const larger = static_cast<char*>(std::calloc(size_t(text) + 8448, 1));
            if (larger == nullptr) {
                COsLog::SetHopeless(OS_LOGSTATE_DISABLED);
                return;
            }
            std::free(slot.pszBuffer);
            slot.pszBuffer = larger;
            slot.iBufferSize = int32_t(size_t(text) + 8448);
            continue;
        }
        size_t length = prefix + size_t(text);
        slot.pszBuffer[length++] = '\r';
        slot.pszBuffer[length++] = '\n';
        const ssize_t written = ::write(slot.iFd, slot.pszBuffer, length);
        (void)written;
        if (m_u32Flushing.load(std::memory_order_relaxed) != 0 ||
            (kind & (OS_LOG_FLAG_ERROR | 0x10 | OS_LOG_FLAG_ALWAYS)) != 0)
            fsync(slot.iFd);
        return;
    }
}

// What the steps of one message share.
struct COsLogImpl::MessageState
{
    const char* file = nullptr;
    int line = 0;
    uint32_t kind = 0;
    int savedErrno = 0;
    uint32_t level = 0;
    OsTimeRecord now{};
    char path[kLogPathSize];
};

// What the filters say of a message: written, dropped with the closing work done, or dropped at once.
enum class COsLogImpl::Admission
{
    write,
    close,
    drop,
};

void COsLogImpl::EchoToConsole(uint32_t flag, const char* format, va_list args)
{
    if (!m_bConsole || (flag & OS_LOG_FLAG_CONSOLE) == 0 || format == nullptr)
        return;
    va_list copy;
    va_copy(copy, args);
    (void)std::vfprintf(stdout, format, copy);
    va_end(copy);
    (void)std::fputc('\n', stdout);
    (void)std::fflush(stdout);
}

// An always-line in assert mode is echoed to stderr and flushed; errno is the caller's again in any case.
void COsLogImpl::CloseMessage(const MessageState& message, const char* format)
{
    if (message.kind == OS_LOG_FLAG_ALWAYS && m_iAssertMode != 0) {
        if (m_u32Level.load() != 0 && (m_iAssertMode & 2) != 0) {
            (void)std::fprintf(stderr, "<%s> <%d> <%s>\r\n", message.file != nullptr ? message.file : "", message.line,
                               format != nullptr ? format : "");
            (void)std::fflush(stderr);
        }
        Flush();
    }
    errno = message.savedErrno;
}

// The log's state, path, kind and level modes decide whether the message is written at all.
COsLogImpl::Admission COsLogImpl::Admit(MessageState& message, const char* format)
{
    const uint32_t kind = message.kind;
    if (format == nullptr || s_lHopeless.load(std::memory_order_relaxed) != OS_LOGSTATE_ACTIVE)
        return Admission::close;
    ReadPath(message.path);
    if (!EndsWithLog(message.path))
        return Admission::close;
    if (kind == OS_LOG_FLAG_FIND && m_u32DebugFind == 0)
        return Admission::drop;
    bool skipModes = false;
    if (m_bEapOnly) {
        if (kind != OS_LOG_FLAG_ERROR && kind != OS_LOG_FLAG_ALWAYS && kind != OS_LOG_FLAG_PROGRESS)
            return Admission::drop;
        skipModes = kind == OS_LOG_FLAG_ALWAYS;
    }
    message.level = m_u32Level.load(std::memory_order_relaxed);
    if (!skipModes && kind != OS_LOG_FLAG_ERROR && kind != OS_LOG_FLAG_ALWAYS) {
        if ((message.level & OS_LOGLEVEL_DEVICEONLY) != 0) {
            if (kind != OS_LOG_FLAG_DEVICE)
                return Admission::close;
        } else if ((message.level & OS_LOGLEVEL_MEMONLY) != 0 && !IsMemoryKind(kind)) {
            return Admission::close;
        }
    }
    return Admission::write;
}

// The calling thread's slot, marked busy and filled with the line's fields; null when there is none or when the
// log is already at work on this thread, whose call is then dropped.
LogMessageTemp* COsLogImpl::ClaimSlot(const MessageState& message)
{
    LogMessageTemp* const slot = FindSlot(CallerThreadId());
    if (slot == nullptr || slot->bBusy)
        return nullptr;
    slot->bBusy = true;
    slot->iErrno = message.savedErrno;
    slot->cFlag = FlagLetter(message.kind);
    ModuleName(message.file, slot->szModule);
    slot->iLine = message.line;
    return slot;
}

void COsLogImpl::WriteToFile(LogMessageTemp& slot, MessageState& message, const char* format, va_list args)
{
    if (message.kind != OS_LOG_FLAG_ERROR && ModuleFiltered(slot.szModule))
        return;
    if ((message.level & OS_LOGLEVEL_FLUSHING) != 0) {
        SetLevel(m_u32Level.load() & ~OS_LOGLEVEL_FLUSHING);
        m_u32Flushing = 1;
    }
    slot.timerecord = message.now;
    if (!CheckFolder(message.path))
        return;
    bool header = false;
    if (!SettlePath(message.path, header))
        return;
    slot.iFd = OpenLog(message.path);
    if (slot.iFd >= 0) {
        // A new log file opens with its header, and the line that asked for it follows.
        if (header)
            OsLogWriteHeader(*this, slot, message.path);
        WriteLine(slot, message.kind, format, args);
        ::close(slot.iFd);
        slot.iFd = -1;
    }
    if (header)
        m_bHeaderWriting = false;
}

void COsLogImpl::Message(const char* file, int line, uint32_t flag, const char* format, va_list args)
{
    MessageState message;
    message.savedErrno = errno;
    message.file = file;
    message.line = line;
    message.kind = flag & ~uint32_t(OS_LOG_FLAG_CONSOLE);
    // A cancellation inside open, write or fsync would leak the descriptor and leave the slot busy.
    const OsNoCancelScope noCancel;
    EchoToConsole(flag, format, args);
    COsTime::GetLocalTime(&message.now);
    switch (Admit(message, format)) {
    case Admission::drop:
        errno = message.savedErrno;
        return;
    case Admission::close:
        return CloseMessage(message, format);
    case Admission::write:
        break;
    }
    LogMessageTemp* const slot = ClaimSlot(message);
    if (slot == nullptr)
        return CloseMessage(message, format);
    WriteToFile(*slot, message, format, args);
    slot->bBusy = false;
    CloseMessage(message, format);
}

void COsLogImpl::Flush()
{
    if (m_pfnHost == nullptr)
        return;
    char path[kLogPathSize];
    ReadPath(path);
    if (path[0] == '\0')
        return;
    const int fd = OpenAppend(path);
    if (fd < 0)
        return;
    fsync(fd);
    ::close(fd);
}
