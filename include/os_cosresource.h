// The reader of the resource block that a module file of the driver stack carries: named blobs such as the
// device configuration, the version texts and the brand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os_types.h"

class COsResourceImpl;
struct OsFileInfo;
struct OsResourceMapping;

// The platform of a module file, as GetFileType finds it.
enum EOSCFGOSPLATFORM : uint32_t
{
    OS_CFGOSPLATFORM_UNKNOWN = 0,
    OS_CFGOSPLATFORM_WINDOWS = 1,
    OS_CFGOSPLATFORM_MAC = 2,
    OS_CFGOSPLATFORM_ELF = 3,
};

// The kind of a resource; the reader only logs it, callers pass OS_RESOURCETYPE_DATA.
enum EOSRESOURCETYPE : uint32_t
{
    OS_RESOURCETYPE_UNDEFINED = 0,
    OS_RESOURCETYPE_DATA = 1,
    OS_RESOURCETYPE_ICON = 2,
};

// One entry of the 64-entry directory that ends a block (little-endian on disk).
struct OsResourceFooter
{
    char szName[32];    // NUL-padded; first byte 0 = unused entry
    uint64_t u64Offset; // relative to the block start, or absolute (see the end marker's flag)
    uint64_t u64Size;   // bytes; in the end-marker entry the length of the whole block
    uint64_t u64Flags;  // bit 0 of the end-marker entry: offsets are relative
};
static_assert(sizeof(OsResourceFooter) == 56);

inline constexpr size_t OS_RESOURCE_FOOTER_ENTRIES = 64;
inline constexpr size_t OS_RESOURCE_FOOTER_SIZE = OS_RESOURCE_FOOTER_ENTRIES * sizeof(OsResourceFooter);
inline constexpr uint64_t OS_RESOURCE_FLAG_RELATIVE = 0x1;
// The file name that stands for this library's own module file.
inline constexpr const char* OS_RESOURCE_LOCAL = "OsResourceGetLocal";

// One image of an icon resource's directory, as UpdateIconOne copies it out.
struct OsResourceIconInfo
{
    uint8_t u8Width;
    uint8_t u8Height;
    uint8_t u8Colours;
    uint8_t u8Reserved;
    uint16_t u16Planes;
    uint16_t u16BitCount;
    uint64_t u64Size;
    uint32_t u32Id;
};

// An object (its open resource, its name list) belongs to one thread at a time; objects on different threads may read
// at once, the process-wide directory cache is locked. A member without an implementation returns OS_STS_FAIL, null
// or 0.
class OS_EXPORT COsResource
{
public:
    COsResource();
    ~COsResource();
    COsResource(const COsResource&) = delete;
    COsResource& operator=(const COsResource&) = delete;

    // Finds a resource by name (ignoring case) and maps it read-only until Close or the destructor. OS_STS_NODATA
    // when the file has no block or no such resource, OS_STS_FAIL when the file is missing or this object holds one
    // open already, OS_STS_BADARG for no name. OS_RESOURCE_LOCAL names this library's module file.
    EOSSTS Open(const char* file, const char* resourceName, EOSRESOURCETYPE type = OS_RESOURCETYPE_DATA);
    // The open resource's bytes (not terminated), size and offset in the file; the mapping is the object's, valid
    // until Close. Null and 0 when nothing is open.
    const void* GetPointer();
    uint64_t GetSize();
    uint64_t GetOffset();
    // Always OS_STS_SUCCESS with an implementation.
    EOSSTS Close();

    // Lists the resource names of a file, the first into name: OS_STS_SUCCESS, OS_STS_ENDOFLIST after the last,
    // OS_STS_NODATA for a file without a block, OS_STS_FAIL for a missing file, OS_STS_LOWMEMORY when a name does
    // not fit. The optional outputs describe its block (as LoadFooter); FindClose drops the list.
    EOSSTS FindFirst(const char* file, char* name, size_t nameSize, uint64_t* blockStart = nullptr,
                     uint64_t* blockEnd = nullptr, uint8_t** blockCopy = nullptr, uint64_t* blockLength = nullptr,
                     EOSCFGOSPLATFORM* platform = nullptr, char* architecture = nullptr, size_t architectureSize = 0,
                     char* location = nullptr, size_t locationSize = 0, EOSRESOURCETYPE type = OS_RESOURCETYPE_DATA);
    EOSSTS FindNext(char* name, size_t nameSize);
    void FindClose();

    // The dotted version text of a file from its version resource ("VERSION" when no name is given), else (unless
    // resourceOnly) from the file itself: OS_STS_SUCCESS, OS_STS_FILE_NOTFOUND, OS_STS_NODATA when it has none.
    EOSSTS GetVersion(const char* file, char* output, size_t size, const char* resourceName = nullptr,
                      bool resourceOnly = false);
    // The platform and architecture of a module file by its header, cached per path; UNKNOWN for a missing or
    // unreadable file. Any thread.
    static EOSCFGOSPLATFORM GetFileType(const char* file, char* architecture, size_t architectureSize, bool report);
    // The absolute path of a file (OS_RESOURCE_LOCAL: this library's module): OS_STS_BADARG, OS_STS_LOWMEMORY when
    // it does not fit. Any thread.
    static EOSSTS GetFullFilename(const char* file, char* output, size_t size);
    // No description exists on this platform: the file name itself; OS_STS_LOWMEMORY when it does not fit.
    EOSSTS GetVersionFileDescription(const char* file, char* output, size_t size);
    // Nothing to check on this platform: OS_STS_SUCCESS.
    EOSSTS CheckVersion(const char* file, bool flag1, bool flag2);

    // Locates and copies the directory of a file's block: OS_STS_SUCCESS, OS_STS_NODATA when there is none,
    // OS_STS_FAIL. The four block outputs are all given (editor mode:
    // the block is copied into *blockCopy, which the caller frees with COsMem::Free) or all null (reader mode:
    // the directory comes back with absolute offsets). The mapping, when asked for, stays with the caller.
    EOSSTS LoadFooter(const char* file, OsResourceMapping** mapping, OsResourceFooter* directory, OsFileInfo* fileInfo,
                      uint64_t* blockStart, uint64_t* blockEnd, uint8_t** blockCopy, uint64_t* blockLength);

    // Editing, for a resource editor, with no reader of the file at work: size > 0 adds or replaces the named
    // resource, size 0 deletes it; with a size output it reads the resource into data instead (UpdateDump); with
    // switchToSection it moves an appended block into the module's section. The rebuilt block is appended, with
    // relative offsets unless absolute is set. OS_STS_SUCCESS, OS_STS_BADARG for a bad name or no data, OS_STS_FAIL.
    EOSSTS Update(const char* file, const char* name, EOSRESOURCETYPE type, size_t size, const void* data, bool flag,
                  uint64_t* sizeOutput = nullptr, bool switchToSection = false, bool absolute = false);
    // Copies the resource into the caller's buffer and its size into *sizeOutput: OS_STS_LOWMEMORY when the buffer is
    // too small (the size is still given), else Open's status.
    EOSSTS UpdateDump(const char* file, const char* name, size_t bufferSize, void* buffer, uint64_t* sizeOutput,
                      EOSRESOURCETYPE type = OS_RESOURCETYPE_DATA);
    // Writes the resource into outputFile (a missing "VERSION" as the file's packed version): Open's or the
    // write's status.
    EOSSTS Dump(const char* file, const char* name, const char* outputFile, bool flag,
                EOSRESOURCETYPE type = OS_RESOURCETYPE_DATA);
    // The steps of Update: cut the block off the file, move it into the section, run the build's section script (as
    // root, or through sudo). OS_STS_SUCCESS or OS_STS_FAIL.
    EOSSTS UpdateRemoveResource(EOSCFGOSPLATFORM platform, const char* architecture, const char* file,
                                uint64_t fileSize, uint64_t blockStart, uint64_t blockEnd);
    EOSSTS UpdateSwitchToElf(const char* file);
    EOSSTS UpdateObjCopy(const char* architecture, const char* file, bool add);
    // Icon resources: validated into the caller's records, never written on this platform, so UpdateIcon always
    // ends with OS_STS_FAIL. The records carry their count, so an icon with more images than records is refused
    // rather than copied past them.
    EOSSTS UpdateIcon(const void* iconData, size_t dataSize, std::span<OsResourceIconInfo> records, const char* file,
                      uint32_t firstId);
    EOSSTS UpdateIconGetIds(const char* file, uint32_t firstId);
    EOSSTS UpdateIconOne(const void* iconData, size_t dataSize, std::span<OsResourceIconInfo> records,
                         uint32_t firstId);

private:
    COsResourceImpl* m_posresourceimpl;
};
