// What kind of module a file is, by its first bytes, and the file name that stands for this library.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "config/os_cosresource_impl.h"
#include "config/os_cosresource_lock.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

constexpr size_t kCacheSlots = 128;
constexpr size_t kHeader = 64;

struct FileTypeSlot
{
    char szPath[512];
    char szArchitecture[32];
    EOSCFGOSPLATFORM eosplatform;
};
FileTypeSlot s_afiletypecache[kCacheSlots];

void CopyArchitecture(char* output, size_t size, const char* text)
{
    if (output == nullptr || size == 0)
        return;
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(output, text, length);
    output[length] = '\0';
}

bool ReadExactly(int fd, void* out, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, static_cast<char*>(out) + done, length - done, off_t(offset + done));
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

const char* WindowsMachine(uint16_t machine)
{
    switch (machine) {
    case 0x014C:
        return "x86";
    case 0x01C0:
        return "arm";
    case 0x8664:
        return "x64";
    case 0xAA64:
        return "arm64";
    default:
        return "unknown";
    }
}

const char* ElfMachine(uint8_t machine)
{
    switch (machine) {
    case 3:
        return "x86";
    case 8:
        return "mips64el";
    case 40:
        return "arm";
    case 62:
        return "x64";
    case 183:
        return "arm64";
    default:
        return "unknown";
    }
}

} // namespace

int64_t COsResourceImpl::FileSize(const char* file)
{
    struct stat info
    {
    };
    return file != nullptr && stat(file, &info) == 0 ? int64_t(info.st_size) : -1;
}

namespace {

// The answer of an earlier call for the same file. The reader runs before the services start; it brings the
// tracker up itself, once. The services' start adopts the tracker held in g_posmem and the last stop deletes it.
bool CachedFileType(const char* file, char* architecture, size_t architectureSize, EOSCFGOSPLATFORM& platform)
{
    std::lock_guard guard(OsResourceLock());
    for (const FileTypeSlot& slot : s_afiletypecache) {
        if (slot.szPath[0] == '\0')
            break;
        if (strcasecmp(slot.szPath, file) == 0) {
            CopyArchitecture(architecture, architectureSize, slot.szArchitecture);
            platform = slot.eosplatform;
            return true;
        }
    }
    if (g_posmem == nullptr)
        g_posmem = OS_NEW(COsMem, OS_MEMMETHOD_GLOBALALLOC, 1);
    return false;
}

void CacheFileType(const char* file, const char* arch, EOSCFGOSPLATFORM platform)
{
    std::lock_guard guard(OsResourceLock());
    const size_t length = std::strlen(file);
    for (FileTypeSlot& slot : s_afiletypecache) {
        if (slot.szPath[0] != '\0')
            continue;
        if (length < sizeof slot.szPath) {
            std::memcpy(slot.szPath, file, length + 1);
            CopyArchitecture(slot.szArchitecture, sizeof slot.szArchitecture, arch);
            slot.eosplatform = platform;
        }
        break;
    }
}

// The platform of a file by its first bytes, and its architecture into arch.
EOSCFGOSPLATFORM ClassifyHeader(int fd, const uint8_t (&header)[kHeader], uint64_t size, bool report, const char*& arch)
{
    if (header[0] == 'M' && header[1] == 'Z') {
        uint32_t peOffset = 0;
        uint8_t machine[2];
        // The header offset comes from the file: the machine field must lie inside it.
        if (OsReadLe(OsBytes(header, sizeof header), 60, peOffset) && uint64_t(peOffset) + 6 <= size &&
            ReadExactly(fd, machine, sizeof machine, uint64_t(peOffset) + 4))
            arch = WindowsMachine(uint16_t(machine[0] | (machine[1] << 8)));
        return OS_CFGOSPLATFORM_WINDOWS;
    }
    if (header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F') {
        arch = ElfMachine(header[18]);
        return OS_CFGOSPLATFORM_ELF;
    }
    if ((header[0] == 0xCA && header[1] == 0xFE && header[2] == 0xBA && header[3] == 0xBE) ||
        ((header[0] == 0xCE || header[0] == 0xCF) && header[1] == 0xFA && header[2] == 0xED && header[3] == 0xFE)) {
        arch = "x64";
        return OS_CFGOSPLATFORM_MAC;
    }
    if (report)
        OS_LOG_ERROR("GetFileType>>> unrecognized file...(0x%02x 0x%02x 0x%02x 0x%02x)", header[0], header[1],
                     header[2], header[3]);
    else
        OS_LOG_DEBUG("GetFileType>>> unrecognized file...(0x%02x 0x%02x 0x%02x 0x%02x)", header[0], header[1],
                     header[2], header[3]);
    return OS_CFGOSPLATFORM_UNKNOWN;
}

} // namespace

EOSCFGOSPLATFORM COsResource::GetFileType(const char* file, char* architecture, size_t architectureSize, bool report)
{
    CopyArchitecture(architecture, architectureSize, "unknown");
    if (file == nullptr || file[0] == '\0')
        return OS_CFGOSPLATFORM_UNKNOWN;
    EOSCFGOSPLATFORM platform = OS_CFGOSPLATFORM_UNKNOWN;
    if (CachedFileType(file, architecture, architectureSize, platform))
        return platform;

    const OsFd fd(open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };
    if (!fd || fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) < kHeader)
        return OS_CFGOSPLATFORM_UNKNOWN;
    uint8_t header[kHeader];
    if (!ReadExactly(fd.Get(), header, sizeof header, 0)) {
        OS_LOG_ERROR("GetFileType>>> OsMemSharedAllocAndFlags failed...<%s>", file);
        return OS_CFGOSPLATFORM_UNKNOWN;
    }
    const char* arch = "unknown";
    platform = ClassifyHeader(fd.Get(), header, uint64_t(info.st_size), report, arch);
    CopyArchitecture(architecture, architectureSize, arch);
    CacheFileType(file, arch, platform);
    return platform;
}

EOSSTS COsResource::GetFullFilename(const char* file, char* output, size_t size)
{
    if (output == nullptr || size == 0)
        return OS_STS_BADARG;
    output[0] = '\0';
    if (file == nullptr || file[0] == '\0')
        return OS_STS_BADARG;
    if (std::strcmp(file, OS_RESOURCE_LOCAL) == 0) {
        const COsCfg* const cfg = g_poscfg;
        const char* const driver = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH) : "";
        if (driver != nullptr && driver[0] != '\0') {
            const size_t length = std::strlen(driver);
            if (length + 1 > size)
                return OS_STS_LOWMEMORY;
            std::memcpy(output, driver, length + 1);
            return OS_STS_SUCCESS;
        }
        return COsCfg::GetPath(output, static_cast<unsigned long>(size), OS_PATH_READABLE_FILE_MODULEPATH);
    }
    if (file[0] == '/') {
        const size_t length = std::strlen(file);
        if (length + 1 > size)
            return OS_STS_LOWMEMORY;
        std::memcpy(output, file, length + 1);
        return OS_STS_SUCCESS;
    }
    return COsFile::PathAbsolute(output, size, file);
}
