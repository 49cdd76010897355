// A tracked block that is freed on every path, and the allocation macros that pass the caller's file and line.
#pragma once

#include <utility>

#include "os_cosmem.h"

// OS_MEM_ALLOC(size): a zeroed tracked block or null (also without a tracker); OS_MEM_FREE(pointer) releases it.
#define OS_MEM_ALLOC(size)                                                                                             \
    (g_posmem != nullptr ? g_posmem->Alloc((size), __FILE__, __LINE__, OS_LOG_FLAG_MEM, true, nullptr) : nullptr)
// The pointer expression is evaluated twice and the caller's variable keeps its old value, so pass
// a plain variable and do not use it afterwards.
#define OS_MEM_FREE(pointer)                                                                                           \
    do {                                                                                                               \
        if (g_posmem != nullptr && (pointer) != nullptr)                                                               \
            g_posmem->Free((pointer), __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);                                      \
    } while (0)

// Moving hands over the one right to free the block; a null m_pv means that there is nothing to
// free.
class OsMemBlock
{
public:
    OsMemBlock() noexcept = default;
    // Nothing is thrown: without a tracker, or when Alloc gives null, m_pv stays null and the
    // caller must test the block. The file pointer is stored, not copied, so its text must outlive
    // the block, as __FILE__ does.
    OsMemBlock(size_t size, const char* file, int line, const char* name = nullptr) noexcept
        : m_pszFile(file), m_iLine(line)
    {
        if (g_posmem != nullptr)
            m_pv = g_posmem->Alloc(size, file, line, OS_LOG_FLAG_MEM, true, name);
    }
    ~OsMemBlock() { Reset(); }
    OsMemBlock(OsMemBlock&& other) noexcept
        : m_pv(std::exchange(other.m_pv, nullptr)), m_pszFile(other.m_pszFile), m_iLine(other.m_iLine)
    {
    }
    OsMemBlock& operator=(OsMemBlock&& other) noexcept
    {
        // Without this test a move onto itself would free the block in Reset and leave null.
        if (this != &other) {
            Reset();
            m_pv = std::exchange(other.m_pv, nullptr);
            m_pszFile = other.m_pszFile;
            m_iLine = other.m_iLine;
        }
        return *this;
    }
    OsMemBlock(const OsMemBlock&) = delete;
    OsMemBlock& operator=(const OsMemBlock&) = delete;

    template <class T = void> T* Get() const noexcept { return static_cast<T*>(m_pv); }
    explicit operator bool() const noexcept { return m_pv != nullptr; }
    // Hands the block to the caller, who frees it with COsMem::Free.
    void* Release() noexcept { return std::exchange(m_pv, nullptr); }
    void Reset() noexcept
    {
        if (m_pv != nullptr && g_posmem != nullptr)
            g_posmem->Free(m_pv, m_pszFile, m_iLine, OS_LOG_FLAG_MEM, true);
        // Cleared after the free so that a second Reset, or the destructor after a Reset, does
        // nothing.
        m_pv = nullptr;
    }

private:
    void* m_pv = nullptr;
    const char* m_pszFile = nullptr;
    int m_iLine = 0;
};

#define OS_MEM_BLOCK(size) OsMemBlock((size), __FILE__, __LINE__)
