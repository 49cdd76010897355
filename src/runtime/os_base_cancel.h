// Thread cancellation unwinds the stack: catch-alls must let it pass, and cleanup must not be cut short.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

// try { ... } OS_CATCH_ALL { return OS_STS_FAIL; }
#define OS_CATCH_ALL                                                                                                   \
    catch (abi::__forced_unwind&)                                                                                      \
    {                                                                                                                  \
        throw;                                                                                                         \
    }                                                                                                                  \
    catch (...)

// Holds cancellation off for a scope, e.g. a destructor that closes or logs.
class OsNoCancelScope
{
public:
    OsNoCancelScope() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_iPrevious); }
    ~OsNoCancelScope() { pthread_setcancelstate(m_iPrevious, nullptr); }
    OsNoCancelScope(const OsNoCancelScope&) = delete;
    OsNoCancelScope& operator=(const OsNoCancelScope&) = delete;

private:
    int m_iPrevious = PTHREAD_CANCEL_ENABLE;
};
