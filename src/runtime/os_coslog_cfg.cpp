// The settings and facts that the log reads. Without a configuration they take their built-in defaults.
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/os_coscfg_number.h"
#include "os_coscfg.h"
#include "runtime/os_coslog_impl.h"

namespace {

constexpr uint32_t kSectionIdentity = 1;
constexpr uint32_t kTagDebugDisplayLength = 40;

} // namespace

// System constants are read before any singleton exists: the log is made before the configuration.
const char* OsLogSysConst(const char* name, const char* defaultValue)
{
    const char* const value = COsCfg::SysConstGetValue(name, defaultValue, nullptr);
    return value != nullptr ? value : defaultValue;
}

int32_t OsLogDisplayLength()
{
    return int32_t(OsCfgNumber(kSectionIdentity, kTagDebugDisplayLength, 0));
}

// The configured user's ids, looked up once: every line of the log would otherwise ask the user database.
bool OsLogUserIds(uid_t* uid, gid_t* gid)
{
    static std::once_flag once;
    static std::atomic<bool> found{false};
    static uid_t s_uid = 0;
    static gid_t s_gid = 0;
    std::call_once(once, [] {
        const char* const name = COsCfg::GetUsername(nullptr);
        if (name == nullptr || name[0] == '\0')
            return;
        passwd entry{};
        passwd* result = nullptr;
        char buffer[4096];
        if (getpwnam_r(name, &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr) {
            s_uid = entry.pw_uid;
            s_gid = entry.pw_gid;
            found = true;
        }
    });
    if (!found.load())
        return false;
    *uid = s_uid;
    *gid = s_gid;
    return true;
}

void OsLogModulePath(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    if (g_poscfg != nullptr && COsCfg::GetPath(buffer, size, OS_PATH_READABLE_FILE_MODULEPATH) != OS_STS_SUCCESS)
        buffer[0] = '\0';
}

void OsLogWriteableRoot(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    if (g_poscfg != nullptr && COsCfg::GetPath(buffer, size, OS_PATH_WRITEABLE_FOLDER_ROOT) != OS_STS_SUCCESS)
        buffer[0] = '\0';
}
