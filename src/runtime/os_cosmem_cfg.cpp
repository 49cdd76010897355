// The settings that the memory tracker reads. Without a configuration they take their built-in defaults.
#include <cstdlib>

#include "os_coscfg.h"
#include "runtime/os_coslog_impl.h"
#include "runtime/os_cosmem_impl.h"

const char* OsMemCfgValue(uint32_t tag)
{
    if (g_poscfg == nullptr)
        return "";
    const char* const value = g_poscfg->Get(1, tag);
    return value != nullptr ? value : "";
}

const char* OsMemSysConst(const char* name, const char* defaultValue)
{
    return OsLogSysConst(name, defaultValue);
}

bool OsMemUserIds(uid_t* uid, gid_t* gid)
{
    return OsLogUserIds(uid, gid);
}

int32_t OsMemSystemFact(int32_t id)
{
    return g_poscfg != nullptr ? COsCfg::InfoGetLong(EOSCFGINFO(id), 0, false) : 0;
}
