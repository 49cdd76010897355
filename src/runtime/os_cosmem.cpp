// The public face of the memory tracker: each call checks the implementation and forwards.
#include <atomic>
#include <cstdlib>
#include <new>

#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_impl.h"

#define OS_MEM_REQUIRE(...)                                                                                            \
    do {                                                                                                               \
        if (m_posmemimpl == nullptr) [[unlikely]] {                                                                    \
            OS_LOG_ALWAYS("mem>>> m_posmemimpl is null...");                                                           \
            return __VA_ARGS__;                                                                                        \
        }                                                                                                              \
    } while (0)

COsMem::COsMem(EOSMEMMETHOD method, int owning) : m_posmemimpl(nullptr)
{
    g_posmem = this;
    m_posmemimpl = new (std::nothrow) COsMemImpl(method, owning);
}

COsMem::~COsMem()
{
    if (m_posmemimpl != nullptr && m_posmemimpl->m_u32Owning != 0) {
        OS_LOG_DEBUG("mem>>> addr:%p delete-object", static_cast<void*>(m_posmemimpl));
        delete m_posmemimpl;
        m_posmemimpl = nullptr;
    }
    g_posmem = nullptr;
}

void* COsMem::Alloc(size_t size, const char* file, int line, uint32_t kind, bool lock, const char* name)
{
    OS_MEM_REQUIRE(nullptr);
    return m_posmemimpl->Alloc(size, file, line, kind, lock, name);
}

void* COsMem::AllocNotOwner(size_t size, const char* file, int line, uint32_t kind, bool lock, const char* name)
{
    OS_MEM_REQUIRE(nullptr);
    return m_posmemimpl->Alloc(size, file, line, kind, lock, name);
}

void COsMem::Free(const void* pointer, const char* file, int line, uint32_t kind, bool lock)
{
    OS_MEM_REQUIRE();
    m_posmemimpl->Free(pointer, file, line, kind, lock);
}

void COsMem::FreeNotOwner(const void* pointer, const char* file, int line, uint32_t kind, bool lock)
{
    OS_MEM_REQUIRE();
    m_posmemimpl->FreeNotOwner(pointer, file, line, kind, lock);
}

EOSSTS COsMem::RegisterNotOwnerFunctions(OsMemHostAllocFunction allocate, OsMemHostFreeFunction free,
                                         OsMemHostLockFunction lock, OsMemHostUnlockFunction unlock)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    return m_posmemimpl->RegisterNotOwnerFunctions(allocate, free, lock, unlock);
}

void* COsMem::Lock(void* handle)
{
    OS_MEM_REQUIRE(nullptr);
    return m_posmemimpl->Lock(handle);
}

void COsMem::Unlock(void* handle)
{
    OS_MEM_REQUIRE();
    m_posmemimpl->Unlock(handle);
}

EOSSTS COsMem::AddExternal(const void* pointer, uint64_t size)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    return m_posmemimpl->AddExternal(pointer, size);
}

EOSSTS COsMem::GetSettings(const char* name, OsMemSettings* settings, bool quiet)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (name == nullptr) {
        OS_LOG_ERROR("mem>>> a_szFile is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->GetSettings(name, nullptr, settings, quiet);
}

EOSSTS COsMem::GetSettings(const void* pointer, OsMemSettings* settings, bool quiet)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->GetSettings(nullptr, pointer, settings, quiet);
}

EOSSTS COsMem::SetAccess(const void* pointer, EOSMEMACCESS access)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    return m_posmemimpl->SetAccess(pointer, access);
}

void COsMem::Dump(const void* address)
{
    OS_MEM_REQUIRE();
    m_posmemimpl->Dump(address);
}

void COsMem::DumpSystem(const char* name)
{
    OS_MEM_REQUIRE();
    m_posmemimpl->DumpSystem(name);
}

int COsMem::Validate(const char* file, int line)
{
    OS_MEM_REQUIRE(1);
    if (g_poslog != nullptr && (g_poslog->GetDebugLevel() & 0x200) != 0)
        OS_LOG_AT(file, line, OS_LOG_FLAG_DEBUG, "mem>>> if validation worked, you'd see a message here...");
    return 1;
}

void COsMem::CleanRam() {}

void* COsMem::ReserveVirtualMemory(uint64_t size)
{
    OS_MEM_REQUIRE(nullptr);
    if (size == 0) {
        OS_LOG_ERROR("a_u64Size is 0...");
        return nullptr;
    }
    // Nothing is reserved on this platform; the caller gets a token to release.
    return m_posmemimpl->Alloc(1, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true, "reservevirtualmemory");
}

void COsMem::ReleaseVirtualMemory(void* token)
{
    OS_MEM_REQUIRE();
    if (token != nullptr)
        m_posmemimpl->Free(token, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
}

EOSSTS COsMem::GetFreeContiguousList(OsMemList* list)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (list == nullptr) {
        OS_LOG_ERROR("mem>>> a_posmemlist is null...");
        return OS_STS_FAIL;
    }
    *list = OsMemList{};
    list->u32Count = 1;
    list->au64Size[0] = 0x40000000;
    return OS_STS_SUCCESS;
}

size_t COsMem::GetPageSize()
{
    OS_MEM_REQUIRE(0);
    return m_posmemimpl->GetPageSize();
}

int32_t COsMem::ReportimageSize()
{
    OS_MEM_REQUIRE(0);
    static std::atomic<int32_t> cached{0};
    int32_t size = cached.load(std::memory_order_acquire);
    if (size != 0)
        return size;
    size = int32_t(std::strtol(OsMemSysConst("ReportImageSize", "32768"), nullptr, 0));
    if (size < 16384)
        size = 16384;
    int32_t expected = 0;
    if (cached.compare_exchange_strong(expected, size))
        OS_LOG_DEBUG("reportimagesize set to...%d", int(size));
    return cached.load();
}

// --- shared memory and per-thread blocks ---------------------------------------------------------------------------

void* COsMem::SharedAlloc(EOSSHAREDALLOC mode, const char* name, uint64_t bytes, uint64_t offset, int64_t view,
                          EOSSHAREDLOCK lock, int flags, const char* file, int line, EOSSTS* status)
{
    if (status != nullptr)
        *status = OS_STS_FAIL;
    OS_MEM_REQUIRE(nullptr);
    return m_posmemimpl->SharedAlloc(mode, name, bytes, offset, view, lock, flags, file, line, status);
}

void* COsMem::SharedRemap(const void* pointer, uint64_t offset, int64_t view, const char* file, int line, bool lock,
                          int64_t newSize)
{
    OS_MEM_REQUIRE(nullptr);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return nullptr;
    }
    return m_posmemimpl->SharedRemap(pointer, offset, view, file, line, lock, newSize);
}

EOSSTS COsMem::SharedLock(const void* pointer, const char* file, int line)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->SharedLockOp(0, pointer, file, line);
}

EOSSTS COsMem::SharedUnlock(const void* pointer, const char* file, int line)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->SharedLockOp(1, pointer, file, line);
}

EOSSTS COsMem::SharedTestLock(const void* pointer, const char* file, int line)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->SharedLockOp(2, pointer, file, line);
}

EOSSTS COsMem::SharedFlush(const void* pointer)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->SharedFlush(pointer, false);
}

EOSSTS COsMem::SharedSync(const void* pointer)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    if (pointer == nullptr) {
        OS_LOG_ERROR("mem>>> a_pvMem is NULL...");
        return OS_STS_FAIL;
    }
    return m_posmemimpl->SharedFlush(pointer, true);
}

EOSSTS COsMem::SharedCopy(const char* source, const char* destination, bool temporary, uint8_t** out)
{
    if (out != nullptr)
        *out = nullptr;
    OS_MEM_REQUIRE(OS_STS_FAIL);
    return m_posmemimpl->SharedCopy(source, destination, temporary, out);
}

EOSSTS COsMem::SharedSetMode(EOSSHAREDMODE mode, const char* /*file*/, int /*line*/)
{
    OS_MEM_REQUIRE(OS_STS_FAIL);
    m_posmemimpl->SetSharedMode(mode);
    return OS_STS_SUCCESS;
}

EOSSHAREDMODE COsMem::SetSharedMode(EOSSHAREDMODE mode)
{
    OS_MEM_REQUIRE(OS_SHAREDMODE_UNDEFINED);
    return m_posmemimpl->SetSharedMode(mode);
}

void* COsMem::ThreadSafeAlloc(const char* name, uint64_t bytes, const char* file, int line, uint32_t kind)
{
    OS_MEM_REQUIRE(nullptr);
    return m_posmemimpl->ThreadSafeAlloc(name, bytes, file, line, kind);
}

void COsMem::ThreadSafeFree(const char* name, const char* file, int line, uint32_t kind)
{
    OS_MEM_REQUIRE();
    m_posmemimpl->ThreadSafeFree(name, file, line, kind);
}
