// The public face of COsSync: every operation checks the implementation and forwards to it.
#include "os_cossync.h"

#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cossync_impl.h"

// A macro and not a function, because it must return from the calling method. The argument is that
// method's return value; with none it expands to a plain return, for the void methods. The
// do-while makes it act as one statement.
#define OS_SYNC_REQUIRE_IMPL(...)                                                                                      \
    do {                                                                                                               \
        if (m_possyncimpl == nullptr) [[unlikely]] {                                                                   \
            OS_LOG_ALWAYS("sync>>> m_possyncimpl is null...");                                                         \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

// A constructor has no status to return, so a null result of OS_NEW shows up only later, when an
// operation checks the pointer.
COsSync::COsSync() : m_possyncimpl(OS_NEW(COsSyncImpl)) {}

COsSync::~COsSync()
{
    // The scope lasts until the destructor returns, so it covers both the closing and the
    // deletion.
    OsNoCancelScope noCancel;
    // Close must run while the implementation still exists. No particular type is named, as the
    // destructor does not know whether an event or a mutex was opened.
    if (m_possyncimpl != nullptr)
        m_possyncimpl->Close(OS_SYNCTYPE_UNDEFINED);
    OS_DELETE(m_possyncimpl);
}

EOSSTS COsSync::EventCreate(const char* name, const char* group, bool deleteFirst, bool loud)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->Create(OS_SYNCTYPE_EVENT, name, group, deleteFirst, loud);
}

EOSSTS COsSync::MutexCreate(const char* name, const char* group, bool deleteFirst)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    // The last argument is `loud`, which callers can choose for events but which is fixed to true
    // for mutexes.
    return m_possyncimpl->Create(OS_SYNCTYPE_MUTEX, name, group, deleteFirst, true);
}

EOSSTS COsSync::EventOpen(const char* name, bool loud)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->Open(OS_SYNCTYPE_EVENT, name, loud);
}

EOSSTS COsSync::MutexOpen(const char* name, bool loud)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->Open(OS_SYNCTYPE_MUTEX, name, loud);
}

// Null with `create` makes an unnamed event. Null without `create` is refused, as there is nothing
// to look up, and an empty name is refused in both cases.
EOSSTS COsSync::SimpleEventOpen(const char* name, bool create)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    if (name == nullptr && create)
        return m_possyncimpl->Create(OS_SYNCTYPE_EVENT, nullptr, nullptr, false, true);
    if (name == nullptr || name[0] == '\0') {
        OS_LOG_ERROR("sync>>> bad argument...");
        return OS_STS_FAIL;
    }
    // Here deleteFirst is true, unlike the unnamed case above, which has no name that an earlier
    // object could be using.
    if (create)
        return m_possyncimpl->Create(OS_SYNCTYPE_EVENT, name, nullptr, true, true);
    return m_possyncimpl->Open(OS_SYNCTYPE_EVENT, name, true);
}

EOSSTS COsSync::EventClose()
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->Close(OS_SYNCTYPE_EVENT);
}

EOSSTS COsSync::MutexClose()
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->Close(OS_SYNCTYPE_MUTEX);
}

EOSSTS COsSync::SimpleEventClose()
{
    return EventClose();
}

// Does not log a missing implementation but reports OS_SYNCTYPE_UNDEFINED, so it can be called
// just to probe the state.
EOSSYNCTYPE COsSync::GetType() const
{
    return m_possyncimpl == nullptr ? OS_SYNCTYPE_UNDEFINED : m_possyncimpl->GetType();
}

EOSSTS COsSync::GetName(char* buffer, size_t size) const
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->GetName(buffer, size);
}

EOSSTS COsSync::GetGroup(char* buffer, size_t size) const
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->GetGroup(buffer, size);
}

// Returns null in every state, so callers cannot wait on the event by a handle and must use
// EventWait.
void* COsSync::EventGetNativeHandle() const
{
    return nullptr;
}

EOSSTS COsSync::EventWait(uint32_t timeoutMs, char* name, size_t size)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    // A mutex is turned away without a log line. An undefined type is let through, so that Wait
    // gives the answer for an object that is not open.
    if (m_possyncimpl->GetType() != OS_SYNCTYPE_EVENT && m_possyncimpl->GetType() != OS_SYNCTYPE_UNDEFINED)
        return OS_STS_FAIL;
    return m_possyncimpl->Wait(timeoutMs, name, size, OS_SYNCTYPE_EVENT);
}

// Passes no buffer, so the caller does not learn a name from the wait.
EOSSTS COsSync::SimpleEventWait(uint32_t timeoutMs)
{
    return EventWait(timeoutMs, nullptr, 0);
}

EOSSTS COsSync::MutexClaim(uint32_t timeoutMs, char* name, size_t size)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    // Stricter than EventWait: an object of undefined type is refused as well, and the refusal is
    // logged.
    if (m_possyncimpl->GetType() != OS_SYNCTYPE_MUTEX) {
        OS_LOG_ERROR("sync>>> sync type isn't a mutex...%d", int(m_possyncimpl->GetType()));
        return OS_STS_FAIL;
    }
    return m_possyncimpl->Wait(timeoutMs, name, size, OS_SYNCTYPE_MUTEX);
}

EOSSTS COsSync::EventSet()
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->Set();
}

// Drops the status; callers that need to know whether the event was set should use EventSet.
void COsSync::SimpleEventSet()
{
    (void)EventSet();
}

void COsSync::EventReset()
{
    OS_SYNC_REQUIRE_IMPL();
    m_possyncimpl->Reset();
}

void COsSync::SimpleEventReset()
{
    EventReset();
}

// Makes no type check of its own, unlike MutexClaim, and returns nothing.
void COsSync::MutexRelease(const char* name)
{
    OS_SYNC_REQUIRE_IMPL();
    m_possyncimpl->MutexRelease(name);
}

// The second parameter is unnamed and ignored; only the process id is passed on.
EOSSTS COsSync::EventIncludeProcessId(uint64_t processId, int64_t)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->IncludeProcessId(OS_SYNCTYPE_EVENT, processId);
}

EOSSTS COsSync::MutexIncludeProcessId(uint64_t processId, int64_t)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->IncludeProcessId(OS_SYNCTYPE_MUTEX, processId);
}

// Writes the contents of this object's table, so it needs the implementation, while Dump writes
// only the layout of the structures.
EOSSTS COsSync::DumpShare(const char* tag)
{
    OS_SYNC_REQUIRE_IMPL(OS_STS_FAIL);
    return m_possyncimpl->DumpShare(tag);
}
