// The settings and facts that the log reads. Without a configuration they take their built-in defaults.
#include <cstdio>

#include "os_coscfg.h"
#include "runtime/os_coslog_impl.h"

const char* OsLogSysConst(const char* /*name*/, const char* defaultValue)
{
    return defaultValue;
}

int32_t OsLogDisplayLength()
{
    return 0;
}

bool OsLogUserIds(uid_t* /*uid*/, gid_t* /*gid*/)
{
    return false;
}

void OsLogModulePath(char* buffer, size_t size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
}

void OsLogWriteableRoot(char* buffer, size_t size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
}
