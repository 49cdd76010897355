// The package container's records, the collection's work area, and the steps that writing a package and
// writing a log package share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/os_cosfile_impl.h"

inline constexpr char OS_PACKAGE_TAG[] = "VTXPKG01";
inline constexpr uint32_t OS_PACKAGE_HEADER = 24;
inline constexpr uint32_t OS_PACKAGE_ENTRY = 304;
inline constexpr size_t OS_PACKAGE_NAME = 256;
inline constexpr uint32_t OS_PACKAGE_BLOCKSLOTS = 2048;
inline constexpr uint32_t OS_PACKAGE_BLOCKS = 100;

// One entry header as it stands in the file.
struct OsPackageEntry
{
    uint64_t u64Size = 0;
    std::string name;
    uint32_t u32Type = OS_FILETYPE_FILE;
    uint32_t u32Access = OS_FILEACCESS_READWRITE;
    OsTimeRecord accessed{};
    OsTimeRecord modified{};
};

// One collected item.
struct OsFilePackageItem
{
    char szSource[512];
    char szName[512];
    uint64_t u64Size;
    uint32_t u32Type;
    uint32_t u32Access;
    uint8_t bDeleteAfter;
    uint8_t bStored; // its own content reached the last package written
};

struct OsFilePackageBlock
{
    OsFilePackageItem aItems[OS_PACKAGE_BLOCKSLOTS];
    uint32_t u32Used;
};

// The work area of a collection.
struct OsFilePackageData
{
    bool blImages = false;
    COsFile osfilePackage;
    COsFile osfileItem;
    std::vector<std::unique_ptr<OsFilePackageBlock>> blocks;
    bool blRecurse = false;
    bool blDeleteAfter = false;
    uint32_t u32Depth = 0;
    std::string prefix;
    OsFilePackageCallback pfnCallback = nullptr;
    OsFilePackageProgress progress{};
};

namespace vtxpackage {

// Whether data is a work area that PackageBegin made and PackageEnd has not freed.
bool IsWorkArea(const OsFilePackageData* data);

std::vector<uint8_t> EncodeEntry(const OsPackageEntry& entry);
// False when the record does not hold a NUL-terminated name.
bool DecodeEntry(const uint8_t* record, OsPackageEntry& entry);
std::vector<uint8_t> EncodeHeader(uint64_t total);

void NowLocal(OsTimeRecord* record);
std::string LogDirectory();
bool Contains(std::string_view text, std::string_view part);
bool ContainsNoCase(std::string_view text, std::string_view part);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view end);
bool IsImageName(std::string_view name);

// Opens a file to be stored, falling back on a copy and then on a stand-in text; temporary receives the path of
// the copy or stand-in opened (to be deleted once stored), or stays empty. firstStatus receives the first open's
// answer.
EOSSTS OpenToStore(COsFile& file, const char* path, std::string* temporary, EOSSTS* firstStatus = nullptr);
// The length of the stand-in text for a given status.
size_t ProxyLength(EOSSTS status);

} // namespace vtxpackage
