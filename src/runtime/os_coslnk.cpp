// The public face of the pooled list.
#include <new>

#include "runtime/os_base_log.h"
#include "runtime/os_coslnk_impl.h"

// The implementation's constructor cannot throw, so a nothrow new is the whole of the creation.
COsLnk::COsLnk(uint32_t itemSize, uint32_t itemsPerPool, OsLnkCompareFunction compare)
    : m_poslnkimpl(new (std::nothrow) COsLnkImpl(itemSize, itemsPerPool, compare))
{
    if (m_poslnkimpl == nullptr)
        OS_LOG_ERROR("mem>>> new failed...%s", "COsLnkImpl");
    else
        OS_LOG_DEBUG("mem>>> addr:%p  size:%7d  new %s", static_cast<void*>(m_poslnkimpl), int(sizeof(COsLnkImpl)),
                     "COsLnkImpl");
}

COsLnk::~COsLnk()
{
    if (m_poslnkimpl == nullptr)
        return;
    OS_LOG_DEBUG("mem>>> addr:%p delete-object", static_cast<void*>(m_poslnkimpl));
    delete m_poslnkimpl;
    m_poslnkimpl = nullptr;
}

void* COsLnk::AddAndLock(const void* item, const void* afterItem, bool lock, bool newHead, bool warn)
{
    OS_REQUIRE_IMPL(m_poslnkimpl, nullptr);
    return m_poslnkimpl->AddAndLock(item, afterItem, lock, newHead, warn);
}

bool COsLnk::Add(const void* item, const void* afterItem, bool newHead)
{
    OS_REQUIRE_IMPL(m_poslnkimpl, false);
    return m_poslnkimpl->Add(item, afterItem, newHead);
}

void* COsLnk::GetFirstAndLock(const char* function, const char* file, int line, bool lock, bool warn)
{
    OS_REQUIRE_IMPL(m_poslnkimpl, nullptr);
    return m_poslnkimpl->GetFirstAndLock(function, file, line, lock, warn);
}

void* COsLnk::GetNext(const void* item)
{
    OS_REQUIRE_IMPL(m_poslnkimpl, nullptr);
    return m_poslnkimpl->GetNext(item);
}

void* COsLnk::FindAndLock(const char* function, const char* file, int line, const void* key)
{
    OS_REQUIRE_IMPL(m_poslnkimpl, nullptr);
    return m_poslnkimpl->FindAndLock(function, file, line, key);
}

void COsLnk::Remove(const void* key, bool all, bool lock)
{
    OS_REQUIRE_IMPL(m_poslnkimpl);
    m_poslnkimpl->Remove(key, all, lock);
}

void COsLnk::Unlock()
{
    OS_REQUIRE_IMPL(m_poslnkimpl);
    m_poslnkimpl->Unlock();
}

bool COsLnk::IsEmpty()
{
    OS_REQUIRE_IMPL(m_poslnkimpl, true);
    return m_poslnkimpl->IsEmpty();
}

int32_t COsLnk::GetCount(bool lock)
{
    OS_REQUIRE_IMPL(m_poslnkimpl, 0);
    return m_poslnkimpl->GetCount(lock);
}

void COsLnk::Sort(OsLnkSortFunction compare, bool lock)
{
    OS_REQUIRE_IMPL(m_poslnkimpl);
    m_poslnkimpl->Sort(compare, lock);
}

int32_t OsLnkCompareCallback(const void* item, const void* key, uint32_t itemSize)
{
    if (item == nullptr || key == nullptr)
        return -999;
    const auto* a = static_cast<const uint8_t*>(item);
    const auto* b = static_cast<const uint8_t*>(key);
    for (uint32_t i = 0; i < itemSize; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}
