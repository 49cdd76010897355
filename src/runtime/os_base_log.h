// The library's log macros. Errors and "always" lines need only a log; the others also need a debug level, and
// cost one predictable branch while logging is off.
#pragma once

#include <atomic>

#include "os_coslog.h"

// Non-zero while g_poslog exists with a non-zero debug level; kept by COsLog.
extern std::atomic<uint32_t> g_uOsLogLevelHint;

inline bool OsLogIsOn()
{
    if (g_uOsLogLevelHint.load(std::memory_order_relaxed) == 0) [[likely]]
        return false;
    const COsLog* const log = g_poslog;
    return log != nullptr && log->GetDebugLevel() != 0;
}

#define OS_LOG_AT(file, line, flag, ...)                                                                               \
    do {                                                                                                               \
        if (COsLog* const os_log_ = g_poslog)                                                                          \
            os_log_->Message(file, line, flag, __VA_ARGS__);                                                           \
    } while (0)

#define OS_LOG_LEVELLED_AT(file, line, flag, ...)                                                                      \
    do {                                                                                                               \
        if (OsLogIsOn()) [[unlikely]]                                                                                  \
            OS_LOG_AT(file, line, flag, __VA_ARGS__);                                                                  \
    } while (0)

#define OS_LOG_ERROR(...) OS_LOG_AT(__FILE__, __LINE__, OS_LOG_FLAG_ERROR, __VA_ARGS__)
#define OS_LOG_ALWAYS(...) OS_LOG_AT(__FILE__, __LINE__, OS_LOG_FLAG_ALWAYS, __VA_ARGS__)
#define OS_LOG_TRACE(...) OS_LOG_LEVELLED_AT(__FILE__, __LINE__, OS_LOG_FLAG_TRACE, __VA_ARGS__)
#define OS_LOG_DEBUG(...) OS_LOG_LEVELLED_AT(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, __VA_ARGS__)
#define OS_LOG_DEVICE(...) OS_LOG_LEVELLED_AT(__FILE__, __LINE__, OS_LOG_FLAG_DEVICE, __VA_ARGS__)
#define OS_LOG_FIND(...) OS_LOG_LEVELLED_AT(__FILE__, __LINE__, OS_LOG_FLAG_FIND, __VA_ARGS__)
#define OS_LOG_PROGRESS(...) OS_LOG_LEVELLED_AT(__FILE__, __LINE__, OS_LOG_FLAG_PROGRESS, __VA_ARGS__)
#define OS_LOG_KIND(flag, ...) OS_LOG_LEVELLED_AT(__FILE__, __LINE__, flag, __VA_ARGS__)

// A public method's guard for its implementation pointer: logs "<member> is null..." and returns.
#define OS_REQUIRE_IMPL(impl, ...)                                                                                     \
    do {                                                                                                               \
        if ((impl) == nullptr) [[unlikely]] {                                                                          \
            OS_LOG_ERROR("%s is null...", #impl);                                                                      \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)
