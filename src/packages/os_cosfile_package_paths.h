// Where entry names of archives and packages land: inside the destination only, never through a planted link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os_types.h"

namespace vtxpackage {

// False for a name with a ".." component (between "/" or "\") or a NUL; "./x" is fine.
bool IsSafeName(std::string_view name);

// Creates the folders of destination + "/" + relative, one component at a time, refusing a component that is a
// link or no folder (1). With `last` false the final component is a file name and is not created.
EOSSTS MakeFolders(const std::string& destination, std::string_view relative, bool last);

// Makes room for a new file at path: an existing file or link there is removed (never what a link points to);
// a folder there fails with 1.
EOSSTS ClearTarget(const std::string& path);

// pread and write of exactly count bytes, retried on interruption.
bool ReadAt(int fd, uint64_t offset, void* into, size_t count);
bool WriteAll(int fd, const uint8_t* data, size_t count);

bool EndsWith(std::string_view text, std::string_view end);

// Sets a restored item's times from a DOS time and date (local time) and, with bit 0 of the external
// attributes, makes it read-only.
void ApplyDosAttributes(const std::string& path, uint16_t time, uint16_t date, uint32_t external);

// Creates path exclusively, not following a link; the descriptor, or -1.
int CreateExclusive(const std::string& path);

} // namespace vtxpackage
