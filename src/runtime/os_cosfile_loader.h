// A library loaded at run time with a table of its entry points, resolved by name. One loader for every such
// library of the services layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <sys/types.h>

class OsLibrary
{
public:
    // One entry of a table: the symbol's name and where its address goes.
    struct Entry
    {
        const char* szName;
        void** ppvSlot;
    };

    OsLibrary() noexcept = default;
    ~OsLibrary();
    OsLibrary(const OsLibrary&) = delete;
    OsLibrary& operator=(const OsLibrary&) = delete;

    // Lazy binding, local symbols; false when the library cannot be loaded. With keepMapped the code stays mapped
    // after Close, for libraries whose exit handlers or thread data outlive their use.
    bool Open(const char* path, bool keepMapped = false);
    void Close() noexcept;
    bool IsOpen() const noexcept { return m_pvHandle != nullptr; }
    void* Handle() const noexcept { return m_pvHandle; }

    // Fills every slot; on any missing name every slot is cleared and the name is returned.
    const char* Resolve(std::initializer_list<Entry> entries) noexcept;

    // Open and Resolve in one step. False when the library cannot be opened (missing is then null) or a name is
    // missing (missing names the first); either way the library is closed again and every slot cleared.
    bool Load(const char* path, bool keepMapped, const char*& missing, std::initializer_list<Entry> entries);

    // A table entry for a typed slot: OsLibrary::Slot("el_gets", table.pfnElGets).
    template <class F> static Entry Slot(const char* name, F& slot) noexcept
    {
        return Entry{name, reinterpret_cast<void**>(&slot)};
    }

private:
    void* m_pvHandle = nullptr;
};

// What dlopen may be given for a library: a bare name, for the system's search, as it stands; a path only when the
// file and every folder above it belong to root or this process's user and no one else may write them, as the
// real path of the file, so that no link can be turned elsewhere meanwhile. Empty (logged) when refused.
std::string OsLibraryGuardedPath(const char* path);
// The owner that root's files show inside the user namespace that this uid_map text describes: the overflow id
// when no range of the map gives that id to a user of the namespace; -1 (none) otherwise.
uid_t OsLibraryUnmappedOwner(std::string_view uidMap, uid_t overflow);

// The path that a setting (section 1, this tag) forces for a library, into path: true when the setting is given.
// A setting too long for the buffer leaves path empty, so that nothing is loaded rather than a cut path.
bool OsLibraryForcedPath(uint32_t tag, char* path, size_t size);
