// Entry names joined to a destination: checked components, no links followed on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "os_cosfile.h"

#include "packages/os_cosfile_package_paths.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_cosfile_impl.h"

namespace vtxpackage {

bool IsSafeName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

EOSSTS MakeFolders(const std::string& destination, std::string_view relative, bool last)
{
    std::string path = destination;
    size_t start = 0;
    while (start < relative.size()) {
        // Only '/' separates on this system: the folders made must be the ones the target path goes through.
        size_t end = relative.find('/', start);
        const bool final = end == std::string_view::npos;
        if (final)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        start = end + 1;
        if (final && !last)
            break;
        if (part.empty() || part == ".")
            continue;
        path += '/';
        path += part;
        struct stat status
        {
        };
        if (lstat(path.c_str(), &status) == 0) {
            if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode)) {
                OS_LOG_ERROR("OsFileCreateDirectory failed...%d <%s>", EEXIST, path.c_str());
                return OS_STS_FAIL;
            }
            continue;
        }
        if (vtxwalk::MakeFolders(path.c_str(), vtxwalk::BelowSharedRoot(path) ? vtxwalk::kSharedFolderMode : 0777) !=
                0 &&
            errno != EEXIST) {
            OS_LOG_ERROR("OsFileCreateDirectory failed...%d <%s>", errno, path.c_str());
            return OS_STS_FAIL;
        }
    }
    return OS_STS_SUCCESS;
}

EOSSTS ClearTarget(const std::string& path)
{
    struct stat status
    {
    };
    if (lstat(path.c_str(), &status) != 0)
        return OS_STS_SUCCESS;
    if (S_ISDIR(status.st_mode) || vtxwalk::Unlink(path.c_str()) != 0) {
        OS_LOG_ERROR("Open failed...<%s>", path.c_str());
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

bool ReadAt(int fd, uint64_t offset, void* into, size_t count)
{
    auto* bytes = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, bytes + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t count)
{
    while (count > 0) {
        const ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        count -= size_t(put);
    }
    return true;
}

bool Allocate(std::vector<uint8_t>& buffer, size_t size)
{
    if (buffer.size() >= size)
        return true;
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return false;
    }
}

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void ApplyDosAttributes(const std::string& path, uint16_t time, uint16_t date, uint32_t external)
{
    struct tm local
    {
    };
    local.tm_year = ((date >> 9) & 0x7F) + 80;
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = (time >> 11) & 0x1F;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    local.tm_isdst = -1;
    OsTimeRecord record{};
    vtxfile::TimeToRecord(mktime(&local), &record);
    if (COsFile::SetFileTimes(path.c_str(), &record, &record) != OS_STS_SUCCESS)
        OS_LOG_ERROR("SetFileTimes failed...<%s>", path.c_str());
    struct stat status
    {
    };
    if ((external & 1) != 0 && lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode))
        (void)vtxwalk::Chmod(path.c_str(), status.st_mode & 07555);
}

int CreateExclusive(const std::string& path)
{
    return vtxwalk::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

} // namespace vtxpackage
