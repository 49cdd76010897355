// The process-wide singletons of the services layer, and other state of the shared helpers that must exist
// once per loaded copy of the library.
#include "runtime/os_base_log.h"

class COsMem;
class COsString;
class COsCfg;
class COsLocale;

std::atomic<uint32_t> g_uOsLogLevelHint{0};

extern "C" {
OS_EXPORT COsLog* g_poslog = nullptr;
OS_EXPORT COsMem* g_posmem = nullptr;
OS_EXPORT COsString* g_posstring = nullptr;
OS_EXPORT COsCfg* g_poscfg = nullptr;
OS_EXPORT COsLocale* g_poslocale = nullptr;
}
