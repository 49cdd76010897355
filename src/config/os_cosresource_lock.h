// The one lock of the resource reader's process-wide data: the directory cache, the file-type cache and the
// section and marker texts. Monitor threads read resources while other threads do.
#pragma once

#include <mutex>

std::mutex& OsResourceLock();
