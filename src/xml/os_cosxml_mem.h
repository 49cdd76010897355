// Tracked memory for the XML module: blocks handed to callers must be freeable through the memory tracker.
#pragma once

#include <cstddef>

void* OsXmlMemAlloc(size_t a_sizetBytes, const char* a_szFile, int a_iLine);
void OsXmlMemFree(void* a_pvMem, const char* a_szFile, int a_iLine);

#define OS_XML_ALLOC(bytes) OsXmlMemAlloc((bytes), __FILE__, __LINE__)
#define OS_XML_FREE(pointer) OsXmlMemFree((pointer), __FILE__, __LINE__)

// Frees a tracked block at the end of a scope.
class OsXmlMemBlock
{
public:
    explicit OsXmlMemBlock(void* a_pvMem = nullptr) noexcept : m_pvMem(a_pvMem) {}
    ~OsXmlMemBlock() { OS_XML_FREE(m_pvMem); }
    OsXmlMemBlock(const OsXmlMemBlock&) = delete;
    OsXmlMemBlock& operator=(const OsXmlMemBlock&) = delete;
    void* Get() const noexcept { return m_pvMem; }
    void* Release() noexcept
    {
        void* mem = m_pvMem;
        m_pvMem = nullptr;
        return mem;
    }

private:
    void* m_pvMem;
};
