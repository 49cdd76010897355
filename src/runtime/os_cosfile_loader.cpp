// The run-time loader of optional libraries.
#include "runtime/os_cosfile_loader.h"

#include <dlfcn.h>

#include <cstdio>

#include "os_coscfg.h"

#include "runtime/os_base_cancel.h"

OsLibrary::~OsLibrary()
{
    Close();
}

bool OsLibrary::Open(const char* path, bool keepMapped)
{
    Close();
    if (path == nullptr || *path == '\0')
        return false;
    try {
        m_pvHandle = dlopen(path, RTLD_LAZY | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
    }
    OS_CATCH_ALL
    {
        m_pvHandle = nullptr;
    }
    return m_pvHandle != nullptr;
}

void OsLibrary::Close() noexcept
{
    if (m_pvHandle != nullptr)
        dlclose(m_pvHandle);
    m_pvHandle = nullptr;
}

const char* OsLibrary::Resolve(std::initializer_list<Entry> entries) noexcept
{
    const char* missing = nullptr;
    for (const Entry& entry : entries) {
        *entry.ppvSlot = m_pvHandle != nullptr ? dlsym(m_pvHandle, entry.szName) : nullptr;
        if (*entry.ppvSlot == nullptr && missing == nullptr)
            missing = entry.szName;
    }
    if (missing != nullptr) {
        for (const Entry& entry : entries)
            *entry.ppvSlot = nullptr;
    }
    return missing;
}

bool OsLibrary::Load(const char* path, bool keepMapped, const char*& missing, std::initializer_list<Entry> entries)
{
    missing = nullptr;
    if (Open(path, keepMapped)) {
        missing = Resolve(entries);
        if (missing == nullptr)
            return true;
    } else {
        for (const Entry& entry : entries)
            *entry.ppvSlot = nullptr;
    }
    Close();
    return false;
}

bool OsLibraryForcedPath(uint32_t tag, char* path, size_t size)
{
    const COsCfg* const cfg = g_poscfg;
    const char* const forced = cfg != nullptr ? cfg->Get(1, tag) : "";
    if (forced == nullptr || *forced == '\0')
        return false;
    if (size > 0 && std::snprintf(path, size, "%s", forced) >= static_cast<int>(size))
        path[0] = '\0';
    return true;
}
