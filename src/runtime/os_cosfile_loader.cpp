// The run-time loader of optional libraries.
#include "runtime/os_cosfile_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cstdio>

#include "os_coscfg.h"

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"

// Checks who may change a library's file and folders, opens it with dlopen and fills a caller's
// table of function slots by name. Load runs Open, which passes the path through
// OsLibraryGuardedPath, and then Resolve; it ends with a full table and an open handle, or with
// cleared slots and no handle. The methods share m_pvHandle, and Open closes an earlier library
// before anything else, so one object holds at most one.
OsLibrary::~OsLibrary()
{
    Close();
}

namespace {

// Inside a user namespace that maps only some ids, files of the host's root show the overflow id.
uid_t UnmappedOwner()
{
    static const uid_t s_uid = [] {
        std::string map;
        if (FILE* file = std::fopen("/proc/self/uid_map", "r")) {
            char line[128];
            while (std::fgets(line, sizeof line, file) != nullptr)
                map += line;
            (void)std::fclose(file);
        }
        unsigned long overflow = 65534;
        if (FILE* file = std::fopen("/proc/sys/kernel/overflowuid", "r")) {
            if (std::fscanf(file, "%lu", &overflow) != 1)
                overflow = 65534;
            (void)std::fclose(file);
        }
        // When uid_map cannot be read the map is empty and the answer is -1, so Guarded accepts no
        // extra owner.
        return OsLibraryUnmappedOwner(map, uid_t(overflow));
    }();
    return s_uid;
}

// A sticky folder (as /tmp) lets no one else rename or delete what root or this user owns in it; every level below
// is checked in turn.
bool Guarded(const struct stat& info)
{
    const bool owner = info.st_uid == 0 || info.st_uid == ::geteuid() || info.st_uid == UnmappedOwner();
    const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    // A root-owned folder of mode 0755 passes and 0775 does not, while 1777 passes through its
    // sticky bit. A file gets no such exception.
    return owner && (sticky || (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

} // namespace

// With the map "0 1000 1" and overflow 65534, 65534 - 0 is not below 1, so 65534 is returned. With
// "0 100000 65536" it is below, and the result is -1.
uid_t OsLibraryUnmappedOwner(std::string_view uidMap, uid_t overflow)
{
    std::string rest(uidMap);
    bool any = false;
    for (size_t start = 0; start < rest.size();) {
        size_t end = rest.find('\n', start);
        if (end == std::string::npos)
            end = rest.size();
        unsigned long inside = 0;
        unsigned long outside = 0;
        unsigned long count = 0;
        // sscanf skips newlines as white space, so each line is cut out first; a short line would
        // otherwise borrow numbers from the next.
        if (std::sscanf(rest.substr(start, end - start).c_str(), "%lu %lu %lu", &inside, &outside, &count) == 3) {
            any = true;
            if (inside == 0 && outside == 0 && count == 4294967295UL)
                return uid_t(-1); // the initial namespace: every owner is real
            // The overflow id is a user of this namespace: its files are that user's.
            if (overflow >= inside && overflow - inside < count)
                return uid_t(-1);
        }
        start = end + 1;
    }
    return any ? overflow : uid_t(-1);
}

std::string OsLibraryGuardedPath(const char* path)
{
    if (path == nullptr || std::strchr(path, '/') == nullptr)
        return path != nullptr ? path : "";
    char* const real = ::realpath(path, nullptr);
    if (real == nullptr)
        return path; // dlopen fails on it just the same
    std::string resolved(real);
    std::free(real);
    struct stat info
    {
    };
    bool guarded = ::stat(resolved.c_str(), &info) == 0 && S_ISREG(info.st_mode) && Guarded(info);
    for (std::string folder = resolved; guarded && folder.size() > 1;) {
        // /usr/lib/a.so gives /usr/lib, /usr and then /, where the max keeps the slash; the size
        // of 1 ends the loop once / itself is checked.
        folder.erase(std::max<size_t>(folder.rfind('/'), 1));
        guarded = ::stat(folder.c_str(), &info) == 0 && Guarded(info);
    }
    if (!guarded) {
        OS_LOG_ERROR("library refused: others may change it...<%s> <%s>", path, resolved.c_str());
        return {};
    }
    return resolved;
}

bool OsLibrary::Open(const char* path, bool keepMapped)
{
    Close();
    if (path == nullptr || *path == '\0')
        return false;
    const std::string guarded = OsLibraryGuardedPath(path);
    if (guarded.empty())
        return false;
    try {
        m_pvHandle = dlopen(guarded.c_str(), RTLD_LAZY | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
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

// Looks up every name even after a miss and reports the first: with b and c missing from a, b, c
// it returns b and nulls all three slots.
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
        // Resolve clears the slots on its own failure, so this loop serves the failed Open.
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
    // snprintf returns the length it wanted: 8 characters into a buffer of 8 give 8, which counts
    // as cut because the ending zero needs a place.
    if (size > 0 && std::snprintf(path, size, "%s", forced) >= static_cast<int>(size))
        path[0] = '\0';
    return true;
}
