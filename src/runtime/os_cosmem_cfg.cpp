// The settings that the memory tracker reads. Without a configuration they take their built-in defaults.
#include <pwd.h>

#include <cstdlib>

#include "os_coscfg.h"
#include "runtime/os_cosmem_impl.h"

const char* OsMemCfgValue(uint32_t /*tag*/)
{
    return "";
}

long OsMemCfgNumber(uint32_t tag, long defaultValue)
{
    const char* const text = OsMemCfgValue(tag);
    if (text == nullptr || text[0] == '\0')
        return defaultValue;
    return std::strtol(text, nullptr, 0);
}

const char* OsMemSysConst(const char* /*name*/, const char* defaultValue)
{
    return defaultValue;
}

bool OsMemUserIds(uid_t* /*uid*/, gid_t* /*gid*/)
{
    return false;
}
