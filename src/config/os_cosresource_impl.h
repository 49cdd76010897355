// The resource reader's private side: the open resource, the directory copy, the name list and the mapping of
// the module file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os_cosresource.h"
#include "runtime/os_base_fd.h"

// An open module file and, while a resource is open, its page-aligned read-only view.
struct OsResourceMapping
{
    OsFd fd;
    uint64_t u64FileSize = 0;
    void* pvView = nullptr;
    size_t sizetView = 0;

    ~OsResourceMapping() { Unmap(); }
    void Unmap();
};

// The end marker, built at run time as the section name is: neither may stand as a literal in the library,
// since the search takes the first occurrence of each in the file.
const char* OsResourceEndMarker(); // 9 characters
inline constexpr size_t OS_RESOURCE_SECTIONNAME_LENGTH = 10;
inline constexpr size_t OS_RESOURCE_MARKER_LENGTH = 9;

class COsResourceImpl
{
public:
    COsResourceImpl();
    ~COsResourceImpl();
    COsResourceImpl(const COsResourceImpl&) = delete;
    COsResourceImpl& operator=(const COsResourceImpl&) = delete;

    EOSSTS Open(const char* file, const char* resourceName, EOSRESOURCETYPE type);
    EOSSTS Close();
    EOSSTS FindFirst(const char* file, char* name, size_t nameSize, uint64_t* blockStart, uint64_t* blockEnd,
                     uint8_t** blockCopy, uint64_t* blockLength, EOSCFGOSPLATFORM* platform, char* architecture,
                     size_t architectureSize, char* location, size_t locationSize);
    EOSSTS FindNext(char* name, size_t nameSize);
    void FindClose();
    EOSSTS LoadFooter(const char* file, OsResourceMapping** mapping, OsResourceFooter* directory, OsFileInfo* fileInfo,
                      uint64_t* blockStart, uint64_t* blockEnd, uint8_t** blockCopy, uint64_t* blockLength);

    static int64_t FileSize(const char* file);

    // The used directory entry of that name, in any case; null when there is none.
    const OsResourceFooter* FindEntry(const char* name) const;
    // Maps the entry's data out of the loaded file: 0, or 14 when the file no longer holds it.
    EOSSTS MapEntry(OsResourceMapping& mapping, const OsResourceFooter& entry);

    const uint8_t* m_pu8Data = nullptr;
    uint64_t m_u64Size = 0;
    uint64_t m_u64Offset = 0;
    std::string m_strNameList;
    size_t m_sizetNameCursor = 0;
    bool m_blListed = false;
    OsResourceMapping* m_posmapping = nullptr;
    OsResourceFooter m_aosresourcefooter[OS_RESOURCE_FOOTER_ENTRIES] = {};
};

// The directory of one file from the little-endian bytes of a block's last 3,584 bytes.
bool OsResourceParseDirectory(const uint8_t* bytes, OsResourceFooter* directory);

// Whether a name field is a used entry with a terminated name.
inline bool OsResourceEntryUsed(const OsResourceFooter& entry)
{
    return entry.szName[0] != '\0';
}

// Runs a program with an argument vector and gives its output and errors, at most 'limit' bytes.
bool OsResourceRunTool(const char* const* argv, size_t limit, std::string& output);
