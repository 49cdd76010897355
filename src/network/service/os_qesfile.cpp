// The files that the scanner service and its clients share, each kind written and read where the other side looks.
#include "os_qesfile.h"
#include "network/service/os_qesfile_path.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"

namespace {

constexpr size_t kPathSize = 512;
constexpr size_t kModelMax = 63;

enum class Kind
{
    Service,
    ListOrFilter,
    Other,
};

Kind KindOf(std::string_view path)
{
    // Case matters: "USB.LIST" is not the service's list.
    for (const char* const end : {".displaystring", "net.list", "nic.list", "pcid.txt", "usb.list", "user.list"}) {
        if (path.ends_with(end))
            return Kind::Service;
    }
    for (const char* const end : {".adf", ".filter", ".flatbed", ".pi", ".pifilterset", ".pistatus", ".pnp.list"}) {
        if (path.ends_with(end))
            return Kind::ListOrFilter;
    }
    return Kind::Other;
}

// The file name up to its first '.'.
void ModelOf(const char* path, char (&model)[kModelMax + 1])
{
    const char* name = std::strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    size_t length = std::strcspn(name, ".");
    if (length > kModelMax)
        length = kModelMax;
    std::memcpy(model, name, length);
    model[length] = '\0';
}

// The roaming copy's path when the rule gives one; an empty model stands for the program's own.
bool RoamingOf(const char* path, bool allModels, char (&roaming)[kPathSize])
{
    std::memcpy(roaming, path, std::strlen(path) + 1);
    if (allModels)
        return COsCfg::FixLocalLogPath(roaming, sizeof roaming, nullptr, false, true);
    char model[kModelMax + 1];
    ModelOf(path, model);
    return COsCfg::FixLocalLogPath(roaming, sizeof roaming, model[0] != '\0' ? model : nullptr, false, false);
}

// The service's lists say what is attached and who is logged in, and its event records what runs: written by root,
// they are root's alone.
bool IsTrustedList(std::string_view path)
{
    if (::geteuid() != 0)
        return false;
    for (const char* const end : {"net.list", "nic.list", "usb.list", "user.list", ".events"}) {
        if (path.ends_with(end))
            return true;
    }
    return false;
}

bool Acceptable(const char* path)
{
    return path != nullptr && std::strlen(path) < kPathSize;
}

} // namespace

EOSSTS QesWriteFile(const char* a_szPath, const char* a_szText, bool a_blQuiet, bool a_blFlush, int a_iLockTimeoutMs,
                    unsigned long a_ulLength, bool a_blAppend, EOSFILEREDIRECTION a_eosfileredirection,
                    bool a_blOnlyIfChanged)
{
    if (!Acceptable(a_szPath))
        return OS_STS_FAIL;
    COsCfg::SetLocalLogFlags();
    const auto write = [&](const char* path) {
        const bool trusted = IsTrustedList(path);
        if (trusted && vtxwalk::TakeOver(path) != 0)
            OS_LOG_ERROR("OsFileWriteFile: another's file stays...<%s>", path);
        const EOSSTS status = COsFile::WriteFile(path, a_szText, a_blQuiet, a_blFlush, a_iLockTimeoutMs, a_ulLength,
                                                 a_blAppend, a_eosfileredirection, a_blOnlyIfChanged);
        if (trusted)
            (void)vtxwalk::Chmod(path, vtxwalk::kTrustedFileMode);
        return status;
    };
    char roaming[kPathSize];
    switch (KindOf(a_szPath)) {
    case Kind::Service: {
        EOSSTS status = write(a_szPath);
        if (status != OS_STS_SUCCESS && status != OS_STS_UPDATE)
            OS_LOG_ERROR("OsFileWriteFile failed...<%s>", a_szPath);
        if (RoamingOf(a_szPath, true, roaming)) {
            const EOSSTS copy = write(roaming);
            if (copy != OS_STS_SUCCESS && copy != OS_STS_UPDATE)
                OS_LOG_ERROR("OsFileWriteFile failed...<%s>", roaming);
            // Readers of service files look at the first path: its failure is the answer.
            if (status == OS_STS_SUCCESS || status == OS_STS_UPDATE)
                status = copy;
        }
        return status;
    }
    case Kind::ListOrFilter: {
        EOSSTS status = write(a_szPath);
        if (RoamingOf(a_szPath, false, roaming))
            status = write(roaming);
        return status;
    }
    case Kind::Other:
        break;
    }
    return write(RoamingOf(a_szPath, false, roaming) ? roaming : a_szPath);
}

std::string QesReadPath(const char* a_szPath)
{
    if (!Acceptable(a_szPath))
        return {};
    COsCfg::SetLocalLogFlags();
    char roaming[kPathSize];
    if (KindOf(a_szPath) != Kind::Service && RoamingOf(a_szPath, false, roaming))
        return roaming;
    return a_szPath;
}

EOSSTS QesReadFile(const char* a_szPath, char** a_ppszBuffer, bool a_blQuiet, unsigned long a_ulBufferSize,
                   unsigned long* a_pulLength, int a_iLockTimeoutMs, EOSFILEREDIRECTION a_eosfileredirection)
{
    if (!Acceptable(a_szPath))
        return OS_STS_FAIL;
    const std::string where = QesReadPath(a_szPath);
    const char* const path = where.c_str();
    // Handed on unchanged: with a size it is the caller's buffer itself, without one where the new buffer goes.
    void* const content = static_cast<void*>(a_ppszBuffer);
    size_t length = 0;
    const EOSSTS status =
        COsFile::ReadFile(path, content, a_blQuiet, a_ulBufferSize, &length, a_iLockTimeoutMs, a_eosfileredirection);
    if (a_pulLength != nullptr)
        *a_pulLength = length;
    return status;
}
