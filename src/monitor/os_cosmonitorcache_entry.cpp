// One task to the model library's entry point, with its byte count and id, retried while the library is busy.
#include <errno.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "monitor/os_cosmonitorcache_impl.h"
#include "network/rest/os_cosusbhttp_redact.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"

namespace {

constexpr const char* kZeroBytes = "bytes='00000000000000000000'";
constexpr const char* kZeroId = "id='00000000000000000000'";

// Writes a 20-digit field over its zero text, in place; nothing when the zero text is gone.
void Stamp(char* task, const char* zero, unsigned long long value)
{
    char* const at = std::strstr(task, zero);
    if (at == nullptr)
        return;
    char digits[32] = {};
    const int length = std::snprintf(digits, sizeof digits, "%020llu", value);
    const char* const quote = std::strchr(zero, '\'');
    if (length == 20 && quote != nullptr)
        std::memcpy(at + (quote - zero) + 1, digits, 20);
}

// The task as the log may show it: the panel PIN masked, filter-file texts redacted.
void LogTask(bool toLibrary, const char* text)
{
    if (!OsLogIsOn())
        return;
    const std::string masked = OsUsbHttpRedactPin(text != nullptr ? text : "");
    const char* const shown = COsString::StrRedactFilterFile(masked.c_str());
    if (toLibrary)
        OS_LOG_PROGRESS("<OSQES2DRV>%s</OSQES2DRV>", shown);
    else
        OS_LOG_PROGRESS("<DRV2OSQES>%s</DRV2OSQES>", shown);
}

// Counts a call in while the entry point is there, so that the cleanup can wait for it before unloading.
class CountedCall
{
public:
    explicit CountedCall(OsMonitorCacheBlock& a_block) : m_block(a_block)
    {
        const std::lock_guard calls(m_block.mutexCalls);
        m_entry = m_block.pfnEntryPoint;
        if (m_entry != nullptr)
            ++m_block.u32CallsRunning;
    }
    ~CountedCall()
    {
        if (m_entry == nullptr)
            return;
        {
            const std::lock_guard calls(m_block.mutexCalls);
            --m_block.u32CallsRunning;
        }
        m_block.cvCalls.notify_all();
    }
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;
    OsMonitorCacheEntryPoint Entry() const { return m_entry; }

private:
    OsMonitorCacheBlock& m_block;
    OsMonitorCacheEntryPoint m_entry = nullptr;
};

// One call of the entry point, logged both ways; a library that throws answers "fail".
const char* CallEntry(OsMonitorCacheEntryPoint a_entry, char* a_szTask, const char* a_szFailed)
{
    LogTask(true, a_szTask);
    errno = 0;
    const char* reply = nullptr;
    try {
        reply = a_entry(a_szTask);
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("scannerentry crashed...");
        reply = a_szFailed;
    }
    LogTask(false, reply);
    return reply;
}

} // namespace

const char* COsMonitorCache::DeviceEntry(char* a_szTask, unsigned long a_ulSize, int a_iAttempts, int a_iSleepMs)
{
    const char* const failed = COsXmlTask::ReportStatusFail();
    if (m_pblock == nullptr || a_szTask == nullptr)
        return failed;
    OsMonitorCacheBlock& block = *m_pblock;
    if (std::strstr(a_szTask, "<monitorend>") != nullptr)
        block.blMonitoringBegun = false;
    if (std::strstr(a_szTask, "<interfaceclose>") != nullptr)
        block.blInterfaceOpen = false;

    const CountedCall call(block);
    if (call.Entry() == nullptr) {
        OS_LOG_ERROR("scannerentry is null...");
        return failed;
    }
    Stamp(a_szTask, kZeroBytes, ::strnlen(a_szTask, a_ulSize));
    if (a_iAttempts < 1)
        return failed;
    for (int attempt = 1;; ++attempt) {
        // Only the first stamp finds the zero id: a retried task keeps its id.
        const uint32_t id = ++block.u32TaskCounter;
        Stamp(a_szTask, kZeroId, id);
        const char* const reply = CallEntry(call.Entry(), a_szTask, failed);
        if (reply == nullptr)
            return failed;
        if (OsMonitorCacheReplyIs(reply, "success") || !OsMonitorCacheReplyIs(reply, "busy"))
            return reply;
        COsTime::Sleep(a_iSleepMs, __FILE__, __LINE__);
        if (attempt >= a_iAttempts)
            return reply;
    }
}

bool COsMonitorCache::SendTask(const char* a_szBody, int a_iAttempts, int a_iSleepMs)
{
    std::string task = OsMonitorCacheTask(a_szBody);
    const char* const reply = DeviceEntry(task.data(), task.size() + 1, a_iAttempts, a_iSleepMs);
    return OsMonitorCacheReplyIs(reply, "success");
}
