// File access: the owner and group permission bits behind COsFile::SetAccess.
#include <sys/stat.h>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"

EOSSTS COsCfg::SetAccess(const char* file, EOSFILEACCESS access)
{
    struct stat status
    {
    };
    if (file == nullptr || ::stat(file, &status) != 0) {
        OS_LOG_DEBUG("file not found...<%s>", file != nullptr ? file : "(null)");
        return OS_STS_FAIL;
    }
    const mode_t old = status.st_mode & 07777;
    mode_t mode = old;
    switch (access) {
    case OS_FILEACCESS_READ:
        mode = (mode | 0440) & ~mode_t(0220);
        break;
    case OS_FILEACCESS_WRITE:
        mode = (mode | 0220) & ~mode_t(0440);
        break;
    case OS_FILEACCESS_READWRITE:
        mode |= 0660;
        break;
    case OS_FILEACCESS_EXECUTE:
        mode |= 0110;
        break;
    default:
        OS_LOG_ALWAYS("unrecognized a_eosfileaccess...%d", int(access));
        return OS_STS_FAIL;
    }
    if (mode == old)
        return OS_STS_SUCCESS;
    if (vtxwalk::Chmod(file, mode) != 0) {
        OS_LOG_DEBUG("chmod failed...<%s>", file);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}
