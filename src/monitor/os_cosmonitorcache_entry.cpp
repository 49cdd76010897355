// One task to the model library's entry point, with its byte count and id, retried while the library is busy.
#include <errno.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/dev_cdevdata_redact.h"
#include "monitor/os_cosmonitorcache_impl.h"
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
void LogTask(const char* marker, const char* text)
{
    if (!OsLogIsOn())
        return;
    const std::string masked = DevRedactForLog(text != nullptr ? text : "");
    OS_LOG_PROGRESS("<%s>%s</%s>", marker, COsString::StrRedactFilterFile(masked.c_str()), marker);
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

    // Counted in while the entry point is there, so that the cleanup can wait for this call before unloading.
    OsMonitorCacheEntryPoint entry = nullptr;
    {
        const std::lock_guard calls(block.mutexCalls);
        entry = block.pfnEntryPoint;
        if (entry != nullptr)
            ++block.u32CallsRunning;
    }
    if (entry == nullptr) {
        OS_LOG_ERROR("scannerentry is null...");
        return failed;
    }
    struct CallCount
    {
        OsMonitorCacheBlock& block;
        ~CallCount()
        {
            {
                const std::lock_guard calls(block.mutexCalls);
                --block.u32CallsRunning;
            }
            block.cvCalls.notify_all();
        }
    } counted{block};

    const size_t length = ::strnlen(a_szTask, a_ulSize);
    Stamp(a_szTask, kZeroBytes, length);
    if (a_iAttempts < 1)
        return failed;
    const char* reply = nullptr;
    for (int attempt = 1;; ++attempt) {
        const uint32_t id = ++block.u32TaskCounter;
        Stamp(a_szTask, kZeroId, id);
        LogTask("OSQES2DRV", a_szTask);
        errno = 0;
        try {
            reply = entry(a_szTask);
        }
        OS_CATCH_ALL
        {
            OS_LOG_ERROR("scannerentry crashed...");
            reply = failed;
        }
        LogTask("DRV2OSQES", reply);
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
