// The caches of one presence monitor, and which cache of a scanner seen on several wires runs its
// reconnection thread: the lowest wire value wins.
#include <cstring>
#include <string>

#include "monitor/os_cosmonitorcache_impl.h"
#include "os_coslnk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// A list item holds the cache's address, not the cache.
struct CacheItem
{
    COsMonitorCache* cache;
};
constexpr uint32_t kItemSize = sizeof(CacheItem);
constexpr uint32_t kItemsPerPool = 8;
static_assert(kItemSize == 8);

COsMonitorCache* CacheOf(const void* item)
{
    CacheItem held{nullptr};
    if (item != nullptr)
        std::memcpy(&held, item, sizeof held);
    return held.cache;
}

bool SameIds(const COsMonitorCache* a, const COsMonitorCache* b)
{
    return a->GetVid() == b->GetVid() && a->GetPid() == b->GetPid();
}

struct Removed
{
    uint32_t vid;
    uint32_t pid;
    std::string serial;
};

} // namespace

COsMonitorCacheMgr::COsMonitorCacheMgr() : m_poslnk(nullptr), m_pvCursor(nullptr) {}

COsMonitorCacheMgr::~COsMonitorCacheMgr()
{
    if (m_poslnk == nullptr)
        return;
    for (;;) {
        void* const item = m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false);
        COsMonitorCache* cache = CacheOf(item);
        if (cache == nullptr) {
            m_poslnk->Unlock();
            break;
        }
        CacheItem held{cache};
        m_poslnk->Remove(&held, false, false);
        m_poslnk->Unlock();
        OS_DELETE(cache);
    }
    OS_DELETE(m_poslnk);
}

COsMonitorCache* COsMonitorCacheMgr::New(bool a_blSpawn, bool a_blReconnect, const char* a_szEntry,
                                         const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName,
                                         OsMonitorCacheCallback a_pfnCallback, void* a_pvArgument)
{
    const std::lock_guard serialised(m_mutexChange);
    if (m_poslnk == nullptr) {
        m_poslnk = OS_NEW(COsLnk, kItemSize, kItemsPerPool, nullptr);
        if (m_poslnk == nullptr) {
            OS_LOG_ERROR("OsMemNew failed...");
            return nullptr;
        }
    }
    COsMonitorCache* cache = OS_NEW(COsMonitorCache, a_blSpawn, a_szEntry, a_szLoggedIn, a_szSessionId, a_szUserName,
                                    a_pfnCallback, a_pvArgument);
    // A cache without its block could do nothing and would distort the wire choice.
    if (cache != nullptr && !cache->IsValid())
        OS_DELETE(cache);
    if (cache == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return nullptr;
    }
    if (a_blReconnect) {
        COsMonitorCache* best = cache;
        for (void* item = m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false); item != nullptr;
             item = m_poslnk->GetNext(item)) {
            COsMonitorCache* const listed = CacheOf(item);
            if (!SameIds(listed, cache))
                continue;
            if (listed->GetWire() >= best->GetWire())
                listed->ReconnectionStop();
            else
                best = listed;
        }
        best->ReconnectionStart();
        m_poslnk->Unlock();
    }
    CacheItem held{cache};
    if (!m_poslnk->Add(&held, nullptr, false)) {
        OS_LOG_ERROR("Add failed...");
        OS_DELETE(cache);
        return nullptr;
    }
    return cache;
}

void COsMonitorCacheMgr::Delete(COsMonitorCache** a_pposmonitorcache)
{
    if (a_pposmonitorcache == nullptr || *a_pposmonitorcache == nullptr || m_poslnk == nullptr)
        return;
    const std::lock_guard serialised(m_mutexChange);
    COsMonitorCache* cache = *a_pposmonitorcache;
    CacheItem held{cache};
    // A cache found by one walker may already be gone through another: only a listed one is destroyed.
    if (m_poslnk->FindAndLock(__func__, __FILE__, __LINE__, &held) == nullptr) {
        *a_pposmonitorcache = nullptr;
        return;
    }
    m_poslnk->Remove(&held, false, false);
    m_poslnk->Unlock();
    const bool running = cache->ReconnectionStop();
    const Removed removed{cache->GetVid(), cache->GetPid(), cache->GetSerialnumber()};
    OS_DELETE(cache);
    *a_pposmonitorcache = nullptr;
    if (!running)
        return;

    COsMonitorCache* successor = nullptr;
    for (void* item = m_poslnk->GetFirstAndLock(__func__, __FILE__, __LINE__, true, false); item != nullptr;
         item = m_poslnk->GetNext(item)) {
        COsMonitorCache* const listed = CacheOf(item);
        if (listed->GetVid() != removed.vid || listed->GetPid() != removed.pid)
            continue;
        if (listed->GetWire() != OS_USBWIRE_USB && removed.serial != listed->GetSerialnumber())
            continue;
        // A later candidate must beat the one chosen so far, not the removed one.
        if (successor == nullptr || listed->GetWire() < successor->GetWire())
            successor = listed;
    }
    if (successor != nullptr)
        successor->ReconnectionStart();
    m_poslnk->Unlock();
}

COsMonitorCache* COsMonitorCacheMgr::GetFirstAndLock(const char* a_szFunction, const char* a_szFile, int a_iLine)
{
    if (m_poslnk == nullptr)
        return nullptr;
    // The cursor belongs to the walk that holds the lock: it is set only once the lock is ours.
    m_pvCursor = m_poslnk->GetFirstAndLock(a_szFunction, a_szFile, a_iLine, true, false);
    return CacheOf(m_pvCursor);
}

COsMonitorCache* COsMonitorCacheMgr::GetNext()
{
    if (m_poslnk == nullptr || m_pvCursor == nullptr)
        return nullptr;
    m_pvCursor = m_poslnk->GetNext(m_pvCursor);
    return CacheOf(m_pvCursor);
}

void COsMonitorCacheMgr::Unlock()
{
    if (m_poslnk != nullptr)
        m_poslnk->Unlock();
}
