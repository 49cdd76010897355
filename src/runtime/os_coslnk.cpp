// The public face of the pooled list.
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_coslnk_impl.h"

// The list's own guard: its missing implementation is an "always" line, not an error line.
#define OS_LNK_REQUIRE_IMPL(...)                                                                                       \
    do {                                                                                                               \
        if (m_poslnkimpl == nullptr) [[unlikely]] {                                                                    \
            OS_LOG_ALWAYS("m_poslnkimpl is null...");                                                                  \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

// Each operation below checks m_poslnkimpl and then passes its arguments on unchanged, so the
// rules for locking, pools and order live in COsLnkImpl. Without an implementation a call logs and
// returns the value named in its guard, and no lock is taken.
COsLnk::COsLnk(uint32_t itemSize, uint32_t itemsPerPool, OsLnkCompareFunction compare)
    : m_poslnkimpl(OS_NEW(COsLnkImpl, itemSize, itemsPerPool, compare))
{
}

COsLnk::~COsLnk()
{
    // Frees the pools and with them every item. Items are plain bytes to the list, so nothing is
    // run for them, and pointers handed out earlier are dead from here on.
    OS_DELETE(m_poslnkimpl);
}

// A lock taken here is still held on return, so the caller must end with Unlock.
void* COsLnk::AddAndLock(const void* item, const void* afterItem, bool lock, bool newHead, bool warn)
{
    OS_LNK_REQUIRE_IMPL(nullptr);
    return m_poslnkimpl->AddAndLock(item, afterItem, lock, newHead, warn);
}

bool COsLnk::Add(const void* item, const void* afterItem, bool newHead)
{
    OS_LNK_REQUIRE_IMPL(false);
    return m_poslnkimpl->Add(item, afterItem, newHead);
}

void* COsLnk::GetFirstAndLock(const char* function, const char* file, int line, bool lock, bool warn)
{
    OS_LNK_REQUIRE_IMPL(nullptr);
    return m_poslnkimpl->GetFirstAndLock(function, file, line, lock, warn);
}

void* COsLnk::GetNext(const void* item)
{
    OS_LNK_REQUIRE_IMPL(nullptr);
    return m_poslnkimpl->GetNext(item);
}

// The lock stays held when an item is found and is released when none is, so Unlock belongs to the
// success path.
void* COsLnk::FindAndLock(const char* function, const char* file, int line, const void* key)
{
    OS_LNK_REQUIRE_IMPL(nullptr);
    return m_poslnkimpl->FindAndLock(function, file, line, key);
}

void COsLnk::Remove(const void* key, bool all, bool lock)
{
    OS_LNK_REQUIRE_IMPL();
    m_poslnkimpl->Remove(key, all, lock);
}

void COsLnk::Unlock()
{
    OS_LNK_REQUIRE_IMPL();
    m_poslnkimpl->Unlock();
}

bool COsLnk::IsEmpty()
{
    // A missing implementation reads as empty, in step with the count of 0 that GetCount gives.
    OS_LNK_REQUIRE_IMPL(true);
    return m_poslnkimpl->IsEmpty();
}

int32_t COsLnk::GetCount(bool lock)
{
    OS_LNK_REQUIRE_IMPL(0);
    return m_poslnkimpl->GetCount(lock);
}

void COsLnk::Sort(OsLnkSortFunction compare, bool lock)
{
    OS_LNK_REQUIRE_IMPL();
    m_poslnkimpl->Sort(compare, lock);
}

// Compares bytes from the lowest address up, so key must have itemSize readable bytes. The sign is
// not a numeric order for wider integers: on a little-endian machine 256 (bytes 0, 1) sorts before
// 1 (bytes 1, 0).
int32_t OsLnkCompareCallback(const void* item, const void* key, uint32_t itemSize)
{
    // Any non-zero result means no match to the list, so a null never matches.
    if (item == nullptr || key == nullptr)
        return -999;
    const auto* a = static_cast<const uint8_t*>(item);
    const auto* b = static_cast<const uint8_t*>(key);
    for (uint32_t i = 0; i < itemSize; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}
