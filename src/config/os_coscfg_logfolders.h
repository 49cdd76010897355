// Folder steps of the log-folder manager, shared with the services stop.
#pragma once

#include <string>

namespace oscfg {

// Tries the run's "log.lock" as the pruning does: 0 free, 257 missing, 260 held by a living process, 258 else.
int OpenLockForCheck(const std::string& folder);
// Deletes a folder with everything in it, without following links.
bool DeleteTree(const std::string& folder);
// Deletes a folder that holds nothing but empty folders.
bool DeleteIfEmptyTree(const std::string& folder);

} // namespace oscfg
