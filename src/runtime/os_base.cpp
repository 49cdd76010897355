// State of the shared helpers that must exist once per loaded copy of the library.
#include "runtime/os_base_log.h"

std::atomic<uint32_t> g_uOsLogLevelHint{0};
