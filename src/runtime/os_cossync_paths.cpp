// Where the object files live, and the owner and rights they get.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cossync_impl.h"

namespace {

// Leaves an empty string when there is no configuration or no value for the tag, and OsSyncFolder
// tests for exactly that to choose its fallback. The first byte is written unconditionally, so
// size must be at least 1; a longer value is cut to size - 1 characters.
void ConfiguredValue(uint32_t tag, char* buffer, size_t size)
{
    buffer[0] = '\0';
    if (g_poscfg == nullptr)
        return;
    const char* value = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, tag);
    if (value != nullptr)
        (void)std::snprintf(buffer, size, "%s", value);
}

} // namespace

void OsSyncFolder(char* buffer, size_t size)
{
    ConfiguredValue(OS_CFG_TAG_ROOTCOMMONDIRECTORY, buffer, size);
    // Before the configuration exists the installation's built-in root still keeps every process together.
    if (buffer[0] == '\0')
        (void)std::snprintf(buffer, size, "/var/%s/common", OS_BUILD_BRAND_MASTER);
}

void OsSyncLogFolder(char* buffer, size_t size)
{
    ConfiguredValue(OS_CFG_TAG_LOGDIRECTORY, buffer, size);
}

bool OsSyncMakeFolders(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    (void)COsFile::Create(path);
    struct stat info
    {
    };
    // The result of Create is ignored because only the outcome counts: a folder that already
    // existed passes, while a plain file under that name fails.
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

void OsSyncGiveToUser(int fd)
{
    if (fd < 0 || ::geteuid() != 0 || g_poscfg == nullptr)
        return;
    const char* user = COsCfg::GetUsername();
    if (user == nullptr || user[0] == '\0')
        return;
    passwd entry{};
    passwd* found = nullptr;
    char scratch[4096];
    // getpwnam_r also returns 0 for an unknown user and then leaves found null, so both are
    // tested.
    if (::getpwnam_r(user, &entry, scratch, sizeof scratch, &found) == 0 && found != nullptr)
        if (::fchown(fd, found->pw_uid, found->pw_gid) != 0)
            OS_LOG_DEBUG("sync>>> fchown failed...%d", errno);
}
