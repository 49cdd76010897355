// What writing packages shares: the records, the open chain with its copy and stand-in text, and name tests.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "os_coscfg.h"
#include "os_costime.h"
#include "packages/os_cosfile_package.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace vtxpackage {

namespace {

void PutTime(std::span<std::byte> bytes, size_t at, const OsTimeRecord& record)
{
    const uint16_t fields[8] = {record.u16Year, record.u16Month,  record.u16DayOfWeek, record.u16Day,
                                record.u16Hour, record.u16Minute, record.u16Second,    record.u16Millisecond};
    for (int i = 0; i < 8; ++i)
        OsWriteLe<uint16_t>(bytes, at + 2 * size_t(i), fields[i]);
}

void GetTime(std::span<const std::byte> bytes, size_t at, OsTimeRecord& record)
{
    uint16_t* const fields[8] = {&record.u16Year, &record.u16Month,  &record.u16DayOfWeek, &record.u16Day,
                                 &record.u16Hour, &record.u16Minute, &record.u16Second,    &record.u16Millisecond};
    for (int i = 0; i < 8; ++i)
        OsReadLe<uint16_t>(bytes, at + 2 * size_t(i), *fields[i]);
}

} // namespace

std::vector<uint8_t> EncodeEntry(const OsPackageEntry& entry)
{
    std::vector<uint8_t> record(OS_PACKAGE_ENTRY, 0);
    const auto bytes = OsWritableBytes(record.data(), record.size());
    OsWriteLe<uint64_t>(bytes, 0, entry.u64Size);
    std::memcpy(record.data() + 8, entry.name.data(), std::min(entry.name.size(), OS_PACKAGE_NAME - 1));
    OsWriteLe<uint32_t>(bytes, 264, entry.u32Type);
    OsWriteLe<uint32_t>(bytes, 268, entry.u32Access);
    PutTime(bytes, 272, entry.accessed);
    PutTime(bytes, 288, entry.modified);
    return record;
}

bool DecodeEntry(const uint8_t* record, OsPackageEntry& entry)
{
    const auto bytes = OsBytes(record, OS_PACKAGE_ENTRY);
    const auto* name = reinterpret_cast<const char*>(record + 8);
    const size_t length = strnlen(name, OS_PACKAGE_NAME);
    if (length == OS_PACKAGE_NAME)
        return false;
    entry.name.assign(name, length);
    OsReadLe(bytes, 0, entry.u64Size);
    OsReadLe(bytes, 264, entry.u32Type);
    OsReadLe(bytes, 268, entry.u32Access);
    GetTime(bytes, 272, entry.accessed);
    GetTime(bytes, 288, entry.modified);
    return true;
}

std::vector<uint8_t> EncodeHeader(uint64_t total)
{
    std::vector<uint8_t> header(OS_PACKAGE_HEADER, 0);
    const auto bytes = OsWritableBytes(header.data(), header.size());
    std::memcpy(header.data(), OS_PACKAGE_TAG, 8);
    OsWriteLe<uint32_t>(bytes, 8, OS_PACKAGE_HEADER);
    OsWriteLe<uint32_t>(bytes, 12, OS_PACKAGE_ENTRY);
    OsWriteLe<uint64_t>(bytes, 16, total);
    return header;
}

void NowLocal(OsTimeRecord* record)
{
    COsTime::GetLocalTime(record);
}

std::string LogDirectory()
{
    std::string folder = vtxfile::CfgValue(OS_CFG_TAG_LOGDIRECTORY);
    if (folder.empty()) {
        char temp[512] = {};
        COsFile::GetTempDirFromOs(temp, sizeof temp);
        folder = temp;
    }
    return folder;
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    if (part.size() > text.size())
        return false;
    for (size_t at = 0; at + part.size() <= text.size(); ++at) {
        if (EqualsNoCase(text.substr(at, part.size()), part))
            return true;
    }
    return false;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool EndsWithNoCase(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

bool IsImageName(std::string_view name)
{
    for (const char* image : {".jpg", ".tif", ".bmp", ".pdf", ".png"}) {
        if (Contains(name, image))
            return true;
    }
    return false;
}

size_t ProxyLength(EOSSTS status)
{
    char text[128];
    return size_t(std::snprintf(text, sizeof text, "Unable to package file: eossts=0x%x\r\n", unsigned(status)));
}

EOSSTS OpenToStore(COsFile& file, const char* path, std::string* temporary, EOSSTS* firstStatus)
{
    temporary->clear();
    EOSSTS status = file.Open(path, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE);
    const std::string_view name = path;
    if (status == OS_STS_FILE_INUSE && !Contains(name, ".lock") && !Contains(name, ".xml") &&
        !Contains(name, "ui.log") && !Contains(name, "online")) {
        COsTime::Sleep(100);
        status = file.Open(path, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE);
    }
    if (firstStatus != nullptr)
        *firstStatus = status;
    if (status == OS_STS_SUCCESS)
        return OS_STS_SUCCESS;
    const std::string folder = LogDirectory();
    const std::string copy = vtxfile::Join(folder, "copy.tmp");
    if (COsFile::Copy(path, copy.c_str(), false) == OS_STS_SUCCESS) {
        if (file.Open(copy.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE) ==
            OS_STS_SUCCESS) {
            *temporary = copy;
            return OS_STS_SUCCESS;
        }
        COsFile::Delete(copy.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        OS_LOG_ERROR("Unable to copy file's contents...<%s>", path);
    }
    const std::string proxy = vtxfile::Join(folder, "package.proxy");
    char text[128];
    const int length = std::snprintf(text, sizeof text, "Unable to package file: eossts=0x%x\r\n", unsigned(status));
    EOSSTS result = file.Open(proxy.c_str(), OS_FILEOPEN_CREATE, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE);
    if (result != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", proxy.c_str());
    } else if (size_t put = 0;
               (result = file.Write(text, size_t(length), &put)) != OS_STS_SUCCESS || put != size_t(length)) {
        OS_LOG_ERROR("Write failed...<%s>", proxy.c_str());
        result = result != OS_STS_SUCCESS ? result : OS_STS_FAIL;
    } else if ((result = file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 0)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("SetFilePointer64 failed...<%s>", proxy.c_str());
    }
    if (result != OS_STS_SUCCESS) {
        file.Close();
        COsFile::Delete(proxy.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        return result;
    }
    *temporary = proxy;
    return OS_STS_SUCCESS;
}

} // namespace vtxpackage
