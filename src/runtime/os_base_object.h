// Creating and deleting objects with their "mem>>>" lines, at the caller's file and line.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosmem_faults.h"

// Not noexcept: a cancellation inside a constructor must unwind through it.
template <class T, class... Args> T* OsNewObject(const char* file, int line, const char* name, Args&&... args)
{
    T* object = nullptr;
    try {
        if (!OS_MEM_FAULT_DUE(file, line))
            object = new (std::nothrow) T(std::forward<Args>(args)...);
    }
    OS_CATCH_ALL
    {
        object = nullptr;
    }
    if (object == nullptr) {
        OS_LOG_AT(file, line, OS_LOG_FLAG_ERROR, "mem>>> new failed...%s", name);
        return nullptr;
    }
    OS_LOG_LEVELLED_AT(file, line, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p  size:%7d  new %s", static_cast<void*>(object),
                       static_cast<int>(sizeof(T)), name);
    return object;
}

template <class T> void OsDeleteObject(T*& object, const char* file, int line) noexcept
{
    if (object == nullptr)
        return;
    OS_LOG_LEVELLED_AT(file, line, OS_LOG_FLAG_DEBUG, "mem>>> addr:%p delete-object", static_cast<void*>(object));
    delete object;
    object = nullptr;
}

// OS_NEW(COsFileImpl, args...) gives a raw owning pointer or null; OS_DELETE(pointer) deletes and clears it.
#define OS_NEW(T, ...) OsNewObject<T>(__FILE__, __LINE__, #T __VA_OPT__(, ) __VA_ARGS__)
#define OS_DELETE(pointer) OsDeleteObject(pointer, __FILE__, __LINE__)

// An owning pointer for internal objects, deleted with the same line.
template <class T> struct OsObjectDeleter
{
    void operator()(T* object) const noexcept { OsDeleteObject(object, __FILE__, __LINE__); }
};
template <class T> using OsUnique = std::unique_ptr<T, OsObjectDeleter<T>>;
#define OS_MAKE(T, ...) OsUnique<T>(OS_NEW(T __VA_OPT__(, ) __VA_ARGS__))
