// Creating and deleting this module's objects with their "mem>>>" lines. The shared OS_NEW rethrows inside a
// noexcept function, which GCC refuses; these constructors do not throw, so nothing needs catching.
#pragma once

#include <new>
#include <utility>

#include "runtime/os_base_log.h"

template <class T, class... Args> T* OsModuleNew(const char* file, int line, const char* name, Args&&... args)
{
    T* const object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (object == nullptr) {
        OS_LOG_AT(file, line, OS_LOG_FLAG_ERROR, "mem>>> new failed...%s", name);
        return nullptr;
    }
    OS_LOG_LEVELLED_AT(file, line, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p  size:%7d  new %s", static_cast<void*>(object),
                       static_cast<int>(sizeof(T)), name);
    return object;
}

template <class T> void OsModuleDelete(T*& object, const char* file, int line)
{
    if (object == nullptr)
        return;
    OS_LOG_LEVELLED_AT(file, line, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p delete-object", static_cast<void*>(object));
    delete object;
    object = nullptr;
}

#define OS_MODULE_NEW(T, ...) OsModuleNew<T>(__FILE__, __LINE__, #T __VA_OPT__(, ) __VA_ARGS__)
#define OS_MODULE_DELETE(pointer) OsModuleDelete(pointer, __FILE__, __LINE__)
