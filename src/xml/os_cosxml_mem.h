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

// Object creation with its "mem>>>" lines for this module's own classes, whose constructors do not throw.
#include <new>
#include <utility>

#include "runtime/os_base_log.h"

template <class T, class... Args>
T* OsXmlNewObject(const char* a_szFile, int a_iLine, const char* a_szName, Args&&... a_args)
{
    T* object = new (std::nothrow) T(std::forward<Args>(a_args)...);
    if (object == nullptr) {
        OS_LOG_AT(a_szFile, a_iLine, OS_LOG_FLAG_ERROR, "OsMemNew failed...%s", a_szName);
        return nullptr;
    }
    OS_LOG_LEVELLED_AT(a_szFile, a_iLine, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p  size:%7d  new %s",
                       static_cast<void*>(object), static_cast<int>(sizeof(T)), a_szName);
    return object;
}

template <class T> void OsXmlDeleteObject(T*& a_object, const char* a_szFile, int a_iLine)
{
    if (a_object == nullptr)
        return;
    OS_LOG_LEVELLED_AT(a_szFile, a_iLine, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p delete-object",
                       static_cast<void*>(a_object));
    delete a_object;
    a_object = nullptr;
}

#define OS_XML_NEW(T, ...) OsXmlNewObject<T>(__FILE__, __LINE__, #T __VA_OPT__(, ) __VA_ARGS__)
#define OS_XML_DELETE(pointer) OsXmlDeleteObject(pointer, __FILE__, __LINE__)
