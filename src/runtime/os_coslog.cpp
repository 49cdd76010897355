// The public face of the program log, its state word and its stderr string helpers.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_coslog_impl.h"

COsLog::COsLog(const char* appName, const char* logFile, uint32_t level, const char* filter,
               OsLogHostCallback hostCallback)
    : m_poslogimpl(nullptr)
{
    m_poslogimpl = new (std::nothrow) COsLogImpl(appName, logFile, level, filter, hostCallback);
    if (m_poslogimpl != nullptr) {
        m_poslogimpl->m_poslog = this;
        m_poslogimpl->SetLevel(m_poslogimpl->m_u32Level.load());
    }
}

COsLog::~COsLog()
{
    if (m_poslogimpl != nullptr && m_poslogimpl->m_u32Level.load() != 0)
        Message(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p delete-object", static_cast<void*>(this));
    g_uOsLogLevelHint.store(0);
    g_poslog = nullptr;
    delete m_poslogimpl;
    m_poslogimpl = nullptr;
}

void COsLog::Setup(const char* logFile, uint32_t level, const char* filter, uint8_t* dsState)
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->Setup(logFile, level, filter, dsState);
}

void COsLog::Message(const char* file, int line, uint32_t flag, const char* format, ...)
{
    if (m_poslogimpl == nullptr)
        return;
    va_list args;
    va_start(args, format);
    m_poslogimpl->Message(file, line, flag, format, args);
    va_end(args);
}

uint32_t COsLog::GetDebugLevel() const
{
    return m_poslogimpl != nullptr ? m_poslogimpl->m_u32Level.load(std::memory_order_relaxed) : 0;
}

void COsLog::SetDebugLevel(uint32_t level)
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->SetLevel(level);
}

uint32_t COsLog::GetDebugFind() const
{
    return m_poslogimpl != nullptr ? m_poslogimpl->m_u32DebugFind.load() : 0;
}

uint32_t COsLog::GetIsDump() const
{
    return m_poslogimpl != nullptr ? m_poslogimpl->m_u32Dump.load() : 0;
}

bool COsLog::GetIsMdns() const
{
    return m_poslogimpl != nullptr && m_poslogimpl->m_bMdns;
}

uint32_t COsLog::GetIsPreserve() const
{
    return m_poslogimpl != nullptr ? m_poslogimpl->m_u32Preserve.load() : 0;
}

bool COsLog::GetIsNetXfer() const
{
    return m_poslogimpl != nullptr && m_poslogimpl->m_bNetXfer.load();
}

void COsLog::SetNetXfer(bool on)
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->m_bNetXfer = on;
}

uint32_t COsLog::IsFlushing() const
{
    return m_poslogimpl != nullptr ? m_poslogimpl->m_u32Flushing.load() : 0;
}

void COsLog::SetConsole(bool on)
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->m_bConsole = on;
}

uint32_t COsLog::GetDsState() const
{
    if (m_poslogimpl == nullptr)
        return 0;
    return m_poslogimpl->m_pu8DsState != nullptr ? *m_poslogimpl->m_pu8DsState : 1;
}

void COsLog::SetDsState(uint32_t state)
{
    if (m_poslogimpl != nullptr && m_poslogimpl->m_pu8DsState != nullptr)
        *m_poslogimpl->m_pu8DsState = uint8_t(state & 0xFF);
}

uint32_t COsLog::GetIsTWAIN() const
{
    if (m_poslogimpl == nullptr || m_poslogimpl->m_pu8DsState == nullptr)
        return 0;
    const uint8_t state = *m_poslogimpl->m_pu8DsState;
    if (state == 9)
        return 0;
    return state == 0 ? 1 : state;
}

void COsLog::EnableAssert(int32_t mode)
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->m_iAssertMode = mode;
}

void COsLog::Assert(bool condition)
{
    if (condition)
        return;
    // Read once, and used by nothing: an assertion has no effect on the program.
    static const int32_t s_iAssert = [] {
        const std::optional<std::string> value = OsEnvGet("VTX_ASSERT");
        return value ? int32_t(std::strtol(value->c_str(), nullptr, 0)) : 3;
    }();
    (void)s_iAssert;
}

int64_t COsLog::GetHopeless()
{
    return COsLogImpl::s_lHopeless.load();
}

int64_t COsLog::SetHopeless(int64_t value)
{
    std::atomic<int64_t>& state = COsLogImpl::s_lHopeless;
    int64_t current = state.load();
    for (;;) {
        if (current == OS_LOGSTATE_DISABLED)
            return current;
        if (current == OS_LOGSTATE_NOTSETUP && value != OS_LOGSTATE_ACTIVATE)
            return current;
        const int64_t next = value == OS_LOGSTATE_ACTIVATE ? OS_LOGSTATE_ACTIVE : value;
        if (state.compare_exchange_weak(current, next))
            return current;
    }
}

uint64_t COsLog::GetStackUsage() const
{
    return 0;
}

void COsLog::LogMemoryUsage() {}

void COsLog::GetFilename(char* buffer, size_t size) const
{
    if (buffer == nullptr || size == 0 || m_poslogimpl == nullptr)
        return;
    char path[kLogPathSize];
    m_poslogimpl->ReadPath(path);
    for (char* c = path; *c != '\0'; ++c) {
        if (*c == '\\')
            *c = '/';
    }
    if (std::strlen(path) < size)
        std::memcpy(buffer, path, std::strlen(path) + 1);
}

EOSSTS COsLog::GetLogFile(char* buffer, size_t size) const
{
    if (m_poslogimpl == nullptr)
        return OS_STS_FAIL;
    char path[kLogPathSize];
    m_poslogimpl->ReadPath(path);
    const size_t length = std::strlen(path);
    if (buffer == nullptr || size == 0 || length > size - 1)
        return OS_STS_BADARG;
    std::memcpy(buffer, path, length + 1);
    return OS_STS_SUCCESS;
}

int32_t COsLog::DisplayLength() const
{
    return m_poslogimpl != nullptr ? OsLogDisplayLength() : 0;
}

void COsLog::Flush()
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->Flush();
}

void COsLog::CleanMessageSlots(bool lock)
{
    if (m_poslogimpl != nullptr)
        m_poslogimpl->CleanMessageSlots(lock);
}

// --- string helpers that report on stderr, never in the log ---------------------------------------------------------

void COsLog::LogSStrCat(char* destination, size_t size, const char* source)
{
    if (destination == nullptr || size == 0 || source == nullptr) {
        (void)std::fprintf(stderr, "LogSStrCat failed...%p %u %p", static_cast<void*>(destination), unsigned(size),
                           static_cast<const void*>(source));
        (void)std::fflush(stderr);
        return;
    }
    const size_t current = strnlen(destination, size);
    const size_t added = std::strlen(source);
    if (size > current + added) {
        std::memcpy(destination + current, source, added + 1);
        return;
    }
    (void)std::fprintf(stderr, "LogSStrCat failed...<%s>", source);
    (void)std::fflush(stderr);
}

int COsLog::LogSStrCatf(char* destination, size_t size, const char* format, ...)
{
    if (destination == nullptr || size == 0 || format == nullptr) {
        (void)std::fprintf(stderr, "LogSStrCatf failed...%p %u %p", static_cast<void*>(destination), unsigned(size),
                           static_cast<const void*>(format));
        (void)std::fflush(stderr);
        return -1;
    }
    const size_t current = strnlen(destination, size);
    va_list args;
    va_start(args, format);
    char scratch[1];
    va_list measure;
    va_copy(measure, args);
    const int added = std::vsnprintf(scratch, 0, format, measure);
    va_end(measure);
    if (added >= 0 && size > current + size_t(added)) {
        (void)std::vsnprintf(destination + current, size - current, format, args);
        va_end(args);
        return int(current + size_t(added));
    }
    va_end(args);
    (void)std::fprintf(stderr, "LogSStrCatf failed...<%s>", format);
    (void)std::fflush(stderr);
    return -1;
}

int COsLog::LogSStrPrintf(char* destination, size_t size, const char* format, ...)
{
    if (destination == nullptr || size == 0 || format == nullptr) {
        (void)std::fprintf(stderr, "LogSStrPrintf failed...%p %u %p", static_cast<void*>(destination), unsigned(size),
                           static_cast<const void*>(format));
        (void)std::fflush(stderr);
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(destination, size, format, args);
    va_end(args);
    if (length >= 0 && size_t(length) < size) {
        errno = 0;
        return length;
    }
    (void)std::fprintf(stderr, "LogSStrPrintf failed...<%s>", format);
    (void)std::fflush(stderr);
    return -1;
}
