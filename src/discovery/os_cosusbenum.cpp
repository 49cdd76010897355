// The enumerator's public face.
#include "os_cosusbenum.h"

#include "discovery/os_cosusbenum_impl.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

#define OS_USBENUM_REQUIRE(...)                                                                                        \
    do {                                                                                                               \
        if (m_posusbenumimpl == nullptr) [[unlikely]] {                                                                \
            OS_LOG_ALWAYS("m_posusbenumimpl is null...");                                                              \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

COsUsbEnum::COsUsbEnum() : m_posusbenumimpl(OS_NEW(COsUsbEnumImpl)) {}

COsUsbEnum::~COsUsbEnum()
{
    OS_DELETE(m_posusbenumimpl);
}

void COsUsbEnum::UpdateList()
{
    OS_USBENUM_REQUIRE();
    try {
        m_posusbenumimpl->UpdateList();
    }
    OS_CATCH_ALL
    {
        OS_LOG_ERROR("usb>>> exception thrown while listing devices...");
    }
}

OsUsbFind* COsUsbEnum::GetFirst(const char* a_szCaller, const char* a_szFile, int a_iLine)
{
    OS_USBENUM_REQUIRE(nullptr);
    return m_posusbenumimpl->GetFirst(a_szCaller, a_szFile, a_iLine);
}

OsUsbFind* COsUsbEnum::GetNext()
{
    OS_USBENUM_REQUIRE(nullptr);
    return m_posusbenumimpl->GetNext();
}

void COsUsbEnum::CleanStatic()
{
    // The enumerator keeps nothing process-wide.
}
