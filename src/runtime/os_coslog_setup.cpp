// Construction and reconfiguration of the log: level bits, the module filter and the log path.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "os_coslogcollector.h"
#include "os_costhread.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_object.h"
#include "runtime/os_coslogcollector_impl.h"
#include "runtime/os_base_log.h"
#include "runtime/os_coslog_impl.h"

std::atomic<int64_t> COsLogImpl::s_lHopeless{OS_LOGSTATE_ACTIVE};

namespace {

void NormaliseSeparators(std::string& path)
{
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
}

// "@NAME@rest": the value of NAME (default ".") followed by rest; false when the text has no such form.
bool ExpandVariableForm(const char* text, std::string& expanded)
{
    if (text[0] != '@')
        return false;
    const char* const last = std::strrchr(text + 1, '@');
    if (last == nullptr)
        return false;
    const std::string variable(text + 1, size_t(last - text - 1));
    const std::optional<std::string> value = OsEnvGet(variable.c_str());
    expanded = value.value_or(".") + (last + 1);
    return true;
}

void CopyBounded(char* target, size_t size, const std::string& text)
{
    (void)std::snprintf(target, size, "%s", text.c_str());
}

// A new file's header is asked for together with its path, under the path's lock: the thread that takes the
// request finds the path it was made for. Asked for before the path is stored, another thread could write it into
// the old file, which the header empties; asked for apart from it, a header already pending could be taken for
// the old file and the new file would open without one. The move into the debug folder is asked for in the same
// step, so that no line writes to the new path before it is moved.
void StorePathAskingHeader(COsLogImpl& impl, const char* logFile, const char* path)
{
    COsSync::SpinLock(&impl.m_pathLock);
    if (std::strcmp(logFile, impl.m_szLogPath) != 0)
        impl.m_u32HeaderPending = 1;
    (void)std::snprintf(impl.m_szLogPath, sizeof impl.m_szLogPath, "%s", path);
    impl.m_bDebugDirectoryPending = true;
    COsSync::SpinUnlock(&impl.m_pathLock);
}

} // namespace

bool COsLogImpl::EnterBusy()
{
    int64_t expected = OS_LOGSTATE_ACTIVE;
    return s_lHopeless.compare_exchange_strong(expected, OS_LOGSTATE_BUSY);
}

void COsLogImpl::LeaveBusy()
{
    // Only from busy: a log disabled for good meanwhile stays disabled.
    int64_t expected = OS_LOGSTATE_BUSY;
    s_lHopeless.compare_exchange_strong(expected, OS_LOGSTATE_ACTIVE);
}

void COsLogImpl::SetLevel(uint32_t level)
{
    m_u32Level.store(level);
    if (g_poslog == nullptr || g_poslog == m_poslog)
        g_uOsLogLevelHint.store(level);
}

void COsLogImpl::TakeLevelBits(uint32_t level, bool setup)
{
    m_u32RawLevel = level;
    // These bits only set their flags; later calls never clear them.
    if ((level & OS_LOGLEVEL_DUMP) != 0)
        m_u32Dump = 1;
    if ((level & OS_LOGLEVEL_MDNS) != 0)
        m_bMdns = true;
    if ((level & OS_LOGLEVEL_NETXFER) != 0)
        m_bNetXfer = true;
    if ((level & OS_LOGLEVEL_DEBUGFIND) != 0)
        m_u32DebugFind = 1;
    if ((level & OS_LOGLEVEL_EAPONLY) != 0)
        m_bEapOnly = true;
    // The E/A/P bit stays: a level made of it alone must still let callers send their progress lines.
    uint32_t removed = OS_LOGLEVEL_DUMP | OS_LOGLEVEL_MDNS | OS_LOGLEVEL_NETXFER | OS_LOGLEVEL_DEBUGFIND;
    if (setup) {
        if ((level & OS_LOGLEVEL_PRESERVE) != 0)
            m_u32Preserve = 1;
        removed |= OS_LOGLEVEL_PRESERVE;
    }
    SetLevel(level & ~removed);
}

void COsLogImpl::SetFilterWords(const char* filter, bool normalise)
{
    if (filter == nullptr) {
        COsSync::SpinLock(&m_filterLock);
        m_szFilter[0] = '\0';
        m_apszFilter[0] = nullptr;
        COsSync::SpinUnlock(&m_filterLock);
        return;
    }
    std::string text;
    if (normalise) {
        // Words at blanks and tabs, joined by single blanks, lower case.
        std::string word;
        for (const char* c = filter;; ++c) {
            if (*c == '\0' || *c == ' ' || *c == '\t') {
                if (!word.empty())
                    text += (text.empty() ? "" : " ") + word;
                word.clear();
                if (*c == '\0')
                    break;
            } else {
                // ASCII only, as module names are: under a host's locale std::tolower may leave 'I' as it is.
                word += *c >= 'A' && *c <= 'Z' ? char(*c - 'A' + 'a') : *c;
            }
        }
    } else {
        text = filter;
    }
    COsSync::SpinLock(&m_filterLock);
    CopyBounded(m_szFilter, sizeof m_szFilter, text);
    CopyBounded(m_szFilterDisplay, sizeof m_szFilterDisplay, text);
    int words = 0;
    char* cursor = m_szFilter;
    while (*cursor != '\0') {
        while (*cursor == ' ' || (normalise && *cursor == '\t'))
            *cursor++ = '\0';
        if (*cursor == '\0')
            break;
        // Words beyond the table are ignored.
        if (words < kLogFilterWords)
            m_apszFilter[words++] = cursor;
        while (*cursor != '\0' && *cursor != ' ' && !(normalise && *cursor == '\t'))
            ++cursor;
    }
    m_apszFilter[words] = nullptr;
    COsSync::SpinUnlock(&m_filterLock);
}

COsLogImpl::COsLogImpl(const char* appName, const char* logFile, uint32_t level, const char* filter,
                       OsLogHostCallback hostCallback)
{
    m_pu8DsState = &m_u8DsState;
    OsLogRegister(this);
    if (appName != nullptr)
        (void)std::snprintf(m_szAppName, sizeof m_szAppName, "%s", appName);
    m_bDebugDirectoryPending = true;
    long bufferSize = std::strtol(OsLogSysConst("LogMaxFinal", "8192"), nullptr, 0);
    m_iBufferSize = int32_t(bufferSize < 8192 ? 8192 : (bufferSize > 65536 ? 65536 : bufferSize));
    m_pfnHost = hostCallback;
    const std::optional<std::string> noLogging = OsEnvGet("VTX_NOLOGGING");
    COsLog::SetHopeless(noLogging ? std::strtol(noLogging->c_str(), nullptr, 0) : 0);
    COsLog::SetHopeless(COsLog::GetHopeless() != 0 ? OS_LOGSTATE_DISABLED : OS_LOGSTATE_NOTSETUP);
    const std::optional<std::string> assertMode = OsEnvGet("VTX_ASSERT");
    m_iAssertMode = assertMode ? int32_t(std::strtol(assertMode->c_str(), nullptr, 0)) : 3;

    TakeLevelBits(level, false);
    std::string path;
    if (logFile != nullptr && logFile[0] != '\0') {
        std::string expanded;
        if (ExpandVariableForm(logFile, expanded)) {
            NormaliseSeparators(expanded);
            if (const size_t dot = expanded.rfind('.'); dot != std::string::npos)
                expanded.resize(dot);
            char module[kLogPathSize] = {};
            OsLogModulePath(module, sizeof module);
            std::string modulePath = module;
            for (int pass = 0; pass < 2; ++pass) {
                const size_t separator = modulePath.find_last_of("/\\");
                if (separator != std::string::npos && separator >= 1 && separator <= 7)
                    modulePath.resize(separator);
            }
            const size_t separator = modulePath.find_last_of("/\\");
            path = expanded + "_" + (separator == std::string::npos ? modulePath : modulePath.substr(separator + 1)) +
                   ".log";
        } else if (logFile[0] == '@') {
            path = logFile;
        } else {
            path = logFile;
            NormaliseSeparators(path);
        }
    }
    StorePath(path.c_str());
    SetFilterWords(filter, false);
    if (filter == nullptr)
        m_szFilterDisplay[0] = '\0';
    m_u32HeaderPending = 1;
    m_u32Preserve = 0;
    m_u32Sequence = UINT32_MAX; // the first line numbers 0
    m_u32Flushing = 0;
}

COsLogImpl::~COsLogImpl()
{
    // The configuration and the memory tracker may be gone already; the client needs neither.
    OsLogUnregister(this);
    OS_DELETE(m_poslogcollector);
    for (LogMessageTemp& slot : m_aslot) {
        std::free(slot.pszBuffer);
        slot.pszBuffer = nullptr;
    }
}

void COsLogImpl::Setup(const char* logFile, uint32_t level, const char* filter, uint8_t* dsState)
{
    // A new file asks for the move with its path below: asked for here, a thread could move the old path into the
    // debug folder before the new one is stored, and write that file without a header.
    if (logFile == nullptr)
        m_bDebugDirectoryPending = true;
    char current[kLogPathSize];
    ReadPath(current);
    if ((logFile == nullptr || logFile[0] == '\0') && current[0] == '\0') {
        // Off for good, also from "not set up", where SetHopeless would refuse it and a later Setup revive it.
        s_lHopeless.store(OS_LOGSTATE_DISABLED);
        return;
    }
    if (logFile == nullptr)
        m_u32HeaderPending = 0;
    if (filter != nullptr) {
        SetFilterWords(filter, true);
    } else {
        COsSync::SpinLock(&m_filterLock);
        m_szFilterDisplay[0] = '\0';
        COsSync::SpinUnlock(&m_filterLock);
    }
    TakeLevelBits(level, true);
    if (logFile != nullptr) {
        std::string expanded;
        if (!ExpandVariableForm(logFile, expanded))
            expanded = logFile;
        StorePathAskingHeader(*this, logFile, expanded.c_str());
    }
    AttachCollector();
    if (dsState != nullptr)
        m_pu8DsState = dsState;
    COsLog::SetHopeless(OS_LOGSTATE_ACTIVATE);
    if (m_u32Level.load() != 0 && m_poslog != nullptr)
        m_poslog->Message(__FILE__, __LINE__, OS_LOG_FLAG_PROGRESS, "### OsServicesStart...");
}

// A client of the collector that the settings name; without a collector it is given up at once.
void COsLogImpl::AttachCollector()
{
    char path[kLogPathSize];
    ReadPath(path);
    if (m_poslogcollector != nullptr || m_pfnHost != nullptr || path[0] == '\0')
        return;
    // The same rule as the start of the application's collector, so that its client finds it.
    const ELOGCOLLECTORMODE mode =
        OsLogCollectorEnabled(512, false) ? OS_LOGCOLLECTORMODE_APPCLIENT : OS_LOGCOLLECTORMODE_CLIENT;
    COsLogCollector* client = OS_NEW(COsLogCollector, mode, path, nullptr, nullptr);
    if (client != nullptr && client->Start(path, false) == OS_STS_SUCCESS)
        m_poslogcollector = client;
    else
        OS_DELETE(client);
}

void COsLogImpl::CleanMessageSlots(bool lock)
{
    if (lock)
        COsSync::SpinLock(&m_slotLock);
    for (LogMessageTemp& slot : m_aslot) {
        const uint64_t owner = slot.u64ThreadId.load();
        if (owner == 0 || COsThread::IsThreadRunning(owner))
            continue;
        std::free(slot.pszBuffer);
        slot.pszBuffer = nullptr;
        slot.iBufferSize = 0;
        slot.bBusy = false;
        slot.iFd = -1;
        slot.szModule[0] = '\0';
        slot.u64ThreadId.store(0);
    }
    if (lock)
        COsSync::SpinUnlock(&m_slotLock);
}
