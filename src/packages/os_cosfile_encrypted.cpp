// Scrambled single files: the data zipped alone, and the archive's bytes stored in reverse order.
#include <algorithm>
#include <cstdio>
#include <string>

#include "os_costime.h"
#include "os_coszip.h"
#include "packages/os_cosfile_package.h"
#include "runtime/os_base_log.h"

namespace {

#define OS_ENCRYPTED_LOG(quiet, ...)                                                                                   \
    do {                                                                                                               \
        if (!(quiet))                                                                                                  \
            OS_LOG_ERROR(__VA_ARGS__);                                                                                 \
    } while (0)

// The two temporary names in the log folder: the tick, and the tick plus one.
void TemporaryNames(std::string* plain, std::string* archive)
{
    const std::string folder = vtxpackage::LogDirectory();
    const auto tick = static_cast<long long>(COsTime::OsTimeGetPerformanceTick());
    *plain = vtxfile::Join(folder, std::to_string(tick).c_str());
    *archive = vtxfile::Join(folder, std::to_string(tick + 1).c_str());
}

// The first entry of a folder whose name does not begin with ".".
std::string FirstEntry(const std::string& folder)
{
    OsFileInfo info{};
    const std::string pattern = vtxfile::Join(folder, "*");
    std::string found;
    for (EOSSTS status = COsFile::FindFirst(pattern.c_str(), &info); status == OS_STS_SUCCESS;
         status = COsFile::FindNext(&info)) {
        if (info.szName[0] != '.' && info.eosfiletype == OS_FILETYPE_FILE) {
            found = info.szFullPath;
            break;
        }
    }
    COsFile::FindClose(&info);
    return found;
}

} // namespace

EOSSTS COsFile::WriteFileEncrypted(const char* a_szFilename, const void* a_pvData, bool a_blQuiet, bool a_blFlush,
                                   int32_t a_i32LockTimeout, size_t a_sizetLength)
{
    if (a_szFilename == nullptr || a_pvData == nullptr) {
        OS_ENCRYPTED_LOG(a_blQuiet, "null argument...");
        return OS_STS_FAIL;
    }
    std::string plain;
    std::string archive;
    TemporaryNames(&plain, &archive);
    char* content = nullptr;
    EOSSTS status = WriteFile(plain.c_str(), a_pvData, a_blQuiet, false, -1, a_sizetLength);
    if (status != OS_STS_SUCCESS) {
        OS_ENCRYPTED_LOG(a_blQuiet, "OsFileWriteFile failed...%d", int(status));
    } else {
        COsZip zip;
        if ((status = zip.Compress(archive.c_str(), nullptr, nullptr, plain.c_str(), true, nullptr, nullptr)) !=
            OS_STS_SUCCESS)
            OS_ENCRYPTED_LOG(a_blQuiet, "Compress failed...%d", int(status));
    }
    size_t count = 0;
    if (status == OS_STS_SUCCESS &&
        (status = ReadFile(archive.c_str(), &content, a_blQuiet, 0, &count, -1)) != OS_STS_SUCCESS)
        OS_ENCRYPTED_LOG(a_blQuiet, "OsFileReadFile failed...%d", int(status));
    if (status == OS_STS_SUCCESS) {
        std::reverse(content, content + count);
        if ((status = WriteFile(a_szFilename, content, a_blQuiet, a_blFlush, a_i32LockTimeout, count)) !=
            OS_STS_SUCCESS)
            OS_ENCRYPTED_LOG(a_blQuiet, "OsFileWriteFile failed...%d", int(status));
    }
    vtxfile::TrackedFree(content, __FILE__, __LINE__);
    Delete(plain.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    Delete(archive.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    return status;
}

EOSSTS COsFile::ReadFileEncrypted(const char* a_szFilename, void* a_pvContent, bool a_blQuiet, size_t a_sizetBuffer,
                                  size_t* a_psizetRead, int32_t a_i32LockTimeout)
{
    if (a_szFilename == nullptr || a_pvContent == nullptr) {
        OS_ENCRYPTED_LOG(a_blQuiet, "null argument...");
        return OS_STS_FAIL;
    }
    if (a_psizetRead != nullptr)
        *a_psizetRead = 0;
    std::string archive;
    std::string folder;
    TemporaryNames(&archive, &folder);
    char* content = nullptr;
    size_t count = 0;
    EOSSTS status = ReadFile(a_szFilename, &content, a_blQuiet, 0, &count, a_i32LockTimeout);
    if (status == OS_STS_SUCCESS) {
        std::reverse(content, content + count);
        status = count != 0 ? WriteFile(archive.c_str(), content, a_blQuiet, false, -1, count) : OS_STS_FAIL;
    }
    if (status == OS_STS_SUCCESS && (status = Create(folder.c_str())) == OS_STS_SUCCESS) {
        COsZip zip;
        if ((status = zip.Decompress(archive.c_str(), nullptr, folder.c_str(), nullptr, nullptr, false)) !=
            OS_STS_SUCCESS)
            OS_ENCRYPTED_LOG(a_blQuiet, "Decompress failed...%d", int(status));
    }
    if (status == OS_STS_SUCCESS) {
        const std::string entry = FirstEntry(folder);
        status = entry.empty() ? OS_STS_FAIL
                               : ReadFile(entry.c_str(), a_pvContent, a_blQuiet, a_sizetBuffer, a_psizetRead, -1);
        if (status != OS_STS_SUCCESS)
            OS_ENCRYPTED_LOG(a_blQuiet, "ReadFile failed...%d", int(status));
    }
    vtxfile::TrackedFree(content, __FILE__, __LINE__);
    Delete(archive.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    Delete(folder.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
    return status;
}
