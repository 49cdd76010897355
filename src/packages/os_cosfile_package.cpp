// Writing a package from a file, a pattern or a folder tree, new or appended; an append that fails leaves the
// package as it was.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "packages/os_cosfile_package.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

// Levels below the source, its own contents being level 1.
constexpr uint32_t kMaxLevel = 31;

// The top of what is stored: a folder is walked through its listing, a file or a pattern through itself.
struct PackageTop
{
    OsFileInfo info{};
    bool folder = false;
    std::string relative; // the name the top's items go under
    std::string walk;
};

PackageTop ResolveTop(const char* source, const std::string& prefix, const std::string& given)
{
    PackageTop top;
    const bool pattern = std::strpbrk(source, "*?") != nullptr;
    top.folder = !pattern && COsFile::GetFileInfo(source, &top.info) == OS_STS_SUCCESS &&
                 top.info.eosfiletype == OS_FILETYPE_FOLDER;
    const std::string lead = !prefix.empty() ? prefix : given;
    if (top.folder)
        top.relative = lead.empty() ? std::string(top.info.szName) : lead + "/" + top.info.szName;
    else
        top.relative = given.empty() ? std::string(".") : given;
    top.walk = top.folder ? vtxfile::Join(source, "*") : std::string(source);
    return top;
}

// The state of one Package call.
struct PackageWriter
{
    COsFileImpl* impl = nullptr;
    COsFile* package = nullptr;
    const char* packagePath = nullptr;
    const char* source = nullptr;
    bool images = false;
    bool recurse = false;
    EOSFILECOMPRESSION method = OS_FILECOMPRESSION_AUTO;
    uint64_t total = 0;
    bool counting = false;
    bool keep = false; // a failure that leaves what was written in place

    EOSSTS Write(const void* data, size_t size)
    {
        size_t put = 0;
        if (const EOSSTS status = package->Write(data, size, &put); status != OS_STS_SUCCESS || put != size) {
            OS_LOG_ERROR("Write failed...<%s>", packagePath);
            return status != OS_STS_SUCCESS ? status : OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }

    EOSSTS WriteEntry(const OsPackageEntry& entry)
    {
        const auto record = vtxpackage::EncodeEntry(entry);
        return Write(record.data(), record.size());
    }

    // An item of the walk: its access, and its modification time in both time fields.
    static OsPackageEntry EntryOf(const std::string& name, uint32_t type, const OsFileInfo& info)
    {
        OsPackageEntry entry;
        entry.name = name;
        entry.u32Type = type;
        entry.u32Access = info.eosfileaccess;
        entry.accessed = info.ostimerecordModified;
        entry.modified = info.ostimerecordModified;
        return entry;
    }

    static bool FitsName(const std::string& name)
    {
        if (name.size() < OS_PACKAGE_NAME)
            return true;
        OS_LOG_ERROR("Name too long for a package entry, left out...<%s>", name.c_str());
        return false;
    }

    // Rules b to d for both passes, rule a for the entries only.
    bool Skipped(const OsFileInfo& info) const
    {
        const std::string_view name = info.szName;
        const std::string_view path = info.szFullPath;
        if (!counting && !images && vtxpackage::IsImageName(name) && !vtxpackage::Contains(path, "profiles"))
            return true;
        if (vtxpackage::EqualsNoCase(name, "thumbs.db") || vtxpackage::Contains(name, ".nolog"))
            return true;
        const std::string_view socketIn = counting ? name : path;
        return vtxpackage::Contains(socketIn, ".socket") || vtxpackage::Contains(path, "walrus/tmp") ||
               vtxpackage::Contains(path, "walrus\\tmp");
    }

    EOSSTS File(const OsFileInfo& info, const std::string& relative)
    {
        if (Skipped(info))
            return OS_STS_SUCCESS;
        COsFile file;
        std::string temporary;
        EOSSTS first = OS_STS_SUCCESS;
        const EOSSTS opened = vtxpackage::OpenToStore(file, info.szFullPath, &temporary, &first);
        if (counting) {
            uint64_t size = 0;
            if (opened == OS_STS_SUCCESS)
                file.Size64(&size);
            total += temporary.empty() || first == OS_STS_SUCCESS ? size : vtxpackage::ProxyLength(first);
            file.Close();
            if (!temporary.empty())
                COsFile::Delete(temporary.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
            return OS_STS_SUCCESS;
        }
        if (opened != OS_STS_SUCCESS)
            return opened;
        const std::string stored = temporary.empty() ? std::string(info.szFullPath) : temporary;
        EOSSTS status = Store(file, info, relative + "/" + info.szName, stored);
        file.Close();
        if (!temporary.empty())
            COsFile::Delete(temporary.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
        return status;
    }

    EOSSTS Store(COsFile& file, const OsFileInfo& info, const std::string& name, const std::string& stored)
    {
        if (!FitsName(name))
            return OS_STS_SUCCESS;
        uint64_t size = 0;
        if (const EOSSTS status = file.Size64(&size); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Size64 failed...<%s>", stored.c_str());
            return status;
        }
        const OsPackageEntry entry = EntryOf(name, OS_FILETYPE_FILE, info);
        uint64_t start = 0;
        package->GetFilePointer64(&start);
        if (const EOSSTS status = WriteEntry(entry); status != OS_STS_SUCCESS)
            return status;
        if (size == 0)
            return OS_STS_SUCCESS;
        unsigned long written = 0;
        if (const EOSSTS status = impl->Compress(package, &written, stored.c_str(), method, nullptr, nullptr, nullptr);
            status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Compress failed...<%s>", stored.c_str());
            return status;
        }
        uint8_t field[8];
        OsWriteLe<uint64_t>(OsWritableBytes(field, sizeof field), 0, written);
        if (package->SetFilePointer64(OS_FILEPOINTER_BEGIN, int64_t(start)) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("SetFilePointer64...<%s>", packagePath);
            return OS_STS_FAIL;
        }
        if (const EOSSTS status = Write(field, sizeof field); status != OS_STS_SUCCESS)
            return status;
        if (package->SetFilePointer64(OS_FILEPOINTER_END, 0) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("SetFilePointer64...<%s>", packagePath);
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }

    EOSSTS Folder(const OsFileInfo& info, const std::string& name)
    {
        if (counting)
            return OS_STS_SUCCESS;
        return WriteEntry(EntryOf(name, OS_FILETYPE_FOLDER, info));
    }

    // The folder of a walk's pattern can be opened; it is then merely empty.
    static bool Listable(const std::string& pattern)
    {
        const size_t slash = pattern.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
        DIR* const directory = opendir(folder.c_str());
        if (directory == nullptr)
            return false;
        closedir(directory);
        return true;
    }

    EOSSTS Walk(const std::string& pattern, const std::string& relative, uint32_t level)
    {
        OsFileInfo info{};
        EOSSTS found = COsFile::FindFirst(pattern.c_str(), &info);
        if (found != OS_STS_SUCCESS) {
            // An empty folder lists nothing: that is no failure; a folder that cannot be listed is.
            if (level > 0 && Listable(pattern))
                return OS_STS_SUCCESS;
            OS_LOG_ERROR("FindFirst failed...<%s>", pattern.c_str());
            return found;
        }
        EOSSTS status = OS_STS_SUCCESS;
        for (; found == OS_STS_SUCCESS && status == OS_STS_SUCCESS; found = COsFile::FindNext(&info)) {
            if (std::strcmp(info.szName, ".") == 0 || std::strcmp(info.szName, "..") == 0)
                continue;
            if (info.eosfiletype == OS_FILETYPE_FILE) {
                status = File(info, relative);
            } else if (info.eosfiletype == OS_FILETYPE_FOLDER && recurse && info.bSymbolicLink == 0) {
                // A link to a folder is passed over: it can lead outside the tree, or round into it.
                status = SubFolder(info, relative, level);
            }
        }
        COsFile::FindClose(&info);
        return status;
    }

    EOSSTS SubFolder(const OsFileInfo& info, const std::string& relative, uint32_t level)
    {
        // The walk's level 0 is the source's contents, level 1 below it.
        const uint32_t opened = level + 2;
        if (opened > kMaxLevel) {
            OS_LOG_ERROR("Directory depth overflow...<%s> %d", source, int(opened));
            keep = true;
            return OS_STS_FAIL;
        }
        const std::string name = relative + "/" + info.szName;
        if (!FitsName(name))
            return OS_STS_SUCCESS;
        if (const EOSSTS status = Folder(info, name); status != OS_STS_SUCCESS)
            return status;
        if (const EOSSTS status = Walk(vtxfile::Join(info.szFullPath, "*"), name, level + 1); status != OS_STS_SUCCESS)
            return status;
        return Folder(info, name);
    }

    // A folder entry of the caller's name, in front of the new items.
    EOSSTS WriteNamed(const std::string& given)
    {
        OsPackageEntry entry;
        entry.name = given;
        entry.u32Type = OS_FILETYPE_FOLDER;
        entry.u32Access = OS_FILEACCESS_READWRITE;
        vtxpackage::NowLocal(&entry.accessed);
        entry.modified = entry.accessed;
        if (!FitsName(given))
            return OS_STS_FAIL;
        return WriteEntry(entry);
    }

    // Adds up what the entry pass will store; a folder source goes on whatever its listing gave.
    EOSSTS Count(const PackageTop& top)
    {
        counting = true;
        if (const EOSSTS status = Walk(top.walk, top.relative, 0); status != OS_STS_SUCCESS && !top.folder)
            return status;
        counting = false;
        keep = false;
        return OS_STS_SUCCESS;
    }

    // The header again, now with the total, then back to the end for the entries.
    EOSSTS WriteTotal()
    {
        const auto header = vtxpackage::EncodeHeader(total);
        if (package->SetFilePointer64(OS_FILEPOINTER_BEGIN, 0) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("SetFilePointer64...<%s>", packagePath);
            return OS_STS_FAIL;
        }
        if (const EOSSTS status = Write(header.data(), header.size()); status != OS_STS_SUCCESS)
            return status;
        if (package->SetFilePointer64(OS_FILEPOINTER_END, 0) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("SetFilePointer64...<%s>", packagePath);
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }

    // The entries, between the opening and the closing entry of a folder source.
    EOSSTS Entries(const PackageTop& top)
    {
        if (top.folder && !FitsName(top.relative))
            return OS_STS_FAIL;
        if (top.folder) {
            OsPackageEntry entry;
            entry.name = top.relative;
            entry.u32Type = OS_FILETYPE_FOLDER;
            entry.u32Access = top.info.eosfileaccess;
            entry.accessed = top.info.ostimerecordAccessed;
            entry.modified = top.info.ostimerecordModified;
            if (const EOSSTS status = WriteEntry(entry); status != OS_STS_SUCCESS)
                return status;
        }
        if (const EOSSTS status = Walk(top.walk, top.relative, 0); status != OS_STS_SUCCESS)
            return status;
        if (top.folder)
            return Folder(top.info, top.relative);
        return OS_STS_SUCCESS;
    }
};

// What an existing package tells an append: its total and the prefix of modes 3 to 5.
struct Existing
{
    uint64_t size = 0;
    uint64_t total = 0;
    std::vector<uint8_t> header;
    std::string prefix;
};

EOSSTS ReadExisting(COsFile& package, const char* path, EOSFILEPACKAGE mode, Existing& existing)
{
    existing.header.assign(OS_PACKAGE_HEADER, 0);
    size_t got = 0;
    if (package.Read(existing.header.data(), OS_PACKAGE_HEADER, &got) != OS_STS_SUCCESS || got != OS_PACKAGE_HEADER ||
        std::memcmp(existing.header.data(), OS_PACKAGE_TAG, 8) != 0) {
        OS_LOG_ERROR("Not a package file...<%s>", path);
        return OS_STS_FAIL;
    }
    const auto bytes = OsBytes(existing.header.data(), existing.header.size());
    uint32_t headerSize = 0;
    uint32_t entrySize = 0;
    OsReadLe(bytes, 8, headerSize);
    OsReadLe(bytes, 12, entrySize);
    OsReadLe(bytes, 16, existing.total);
    // New entries are written in this writer's sizes: a package of other sizes cannot take them.
    if (headerSize != OS_PACKAGE_HEADER || entrySize != OS_PACKAGE_ENTRY) {
        OS_LOG_ERROR("Not a package file...<%s>", path);
        return OS_STS_FAIL;
    }
    uint64_t position = OS_PACKAGE_HEADER;
    uint8_t record[OS_PACKAGE_ENTRY];
    while (position < existing.size) {
        OsPackageEntry entry;
        if (package.SetFilePointer64(OS_FILEPOINTER_BEGIN, int64_t(position)) != OS_STS_SUCCESS ||
            package.Read(record, sizeof record, &got) != OS_STS_SUCCESS || got != sizeof record ||
            !vtxpackage::DecodeEntry(record, entry)) {
            OS_LOG_ERROR("Error reading chunk...<%s>", path);
            return OS_STS_FAIL;
        }
        if (entry.u64Size > existing.size - position - OS_PACKAGE_ENTRY)
            break;
        if (existing.prefix.empty() && entry.u32Type == OS_FILETYPE_FOLDER && mode >= OS_FILEPACKAGE_APPENDEXTRA &&
            mode <= OS_FILEPACKAGE_APPENDNORMAL) {
            existing.prefix = entry.name + (mode == OS_FILEPACKAGE_APPENDEXTRA      ? "/extra"
                                            : mode == OS_FILEPACKAGE_APPENDLOCALLOW ? "_locallow"
                                                                                    : "_normal");
        }
        position += OS_PACKAGE_ENTRY + entry.u64Size;
    }
    if (position != existing.size) {
        OS_LOG_ERROR("Corrupt package file...%s (%llu != %llu)", path, static_cast<unsigned long long>(position),
                     static_cast<unsigned long long>(existing.size));
        return OS_STS_FAIL;
    }
    return package.SetFilePointer64(OS_FILEPOINTER_END, 0);
}

EOSSTS OpenPackage(COsFile& file, const char* package, EOSFILEPACKAGE mode, bool append, Existing& existing)
{
    if (const EOSSTS status = file.Open(package, append ? OS_FILEOPEN_ALWAYS : OS_FILEOPEN_CREATE,
                                        append ? OS_FILEACCESS_READWRITE : OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", package);
        return status;
    }
    if (const EOSSTS status = file.Size64(&existing.size); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Size64 failed...<%s>", package);
        return status;
    }
    if (existing.size == 0)
        return OS_STS_SUCCESS;
    // The checks of an existing package leave it as it was.
    return ReadExisting(file, package, mode, existing);
}

EOSSTS WritePackage(PackageWriter& writer, const Existing& existing, const char* name)
{
    if (existing.size == 0) {
        const auto header = vtxpackage::EncodeHeader(0);
        if (const EOSSTS status = writer.Write(header.data(), header.size()); status != OS_STS_SUCCESS)
            return status;
    }
    const std::string given = name != nullptr ? name : "";
    if (!given.empty()) {
        if (const EOSSTS status = writer.WriteNamed(given); status != OS_STS_SUCCESS)
            return status;
    }
    const PackageTop top = ResolveTop(writer.source, existing.prefix, given);
    if (const EOSSTS status = writer.Count(top); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = writer.WriteTotal(); status != OS_STS_SUCCESS)
        return status;
    return writer.Entries(top);
}

// Keeps what was written, removes a package that is new, or gives an append's package its old length and header.
EOSSTS Conclude(COsFile& file, const char* package, EOSSTS status, bool keep, const Existing& existing,
                bool appendedToOld)
{
    if (status == OS_STS_SUCCESS || keep) {
        if (file.Close() != OS_STS_SUCCESS && status == OS_STS_SUCCESS) {
            OS_LOG_ERROR("Write failed...<%s>", package);
            return OS_STS_FAIL;
        }
        return status;
    }
    if (existing.size == 0 && !appendedToOld) {
        file.Close();
        COsFile::Delete(package, OS_FILETYPE_FILE, OS_BOOL_FALSE);
        return status;
    }
    if (existing.size != 0) {
        file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 0);
        size_t put = 0;
        file.Write(existing.header.data(), existing.header.size(), &put);
    }
    // Cut through the file held open: by name, a folder swapped meanwhile would lead to another file.
    if (file.SetFilePointer64(OS_FILEPOINTER_BEGIN, int64_t(existing.size)) != OS_STS_SUCCESS ||
        file.SetEndOfFile() != OS_STS_SUCCESS)
        OS_LOG_ERROR("Unable to restore package...<%s>", package);
    file.Close();
    return status;
}

} // namespace

EOSSTS COsFileImpl::Package(const char* package, const char* source, bool images, EOSFILEPACKAGE mode, bool recurse,
                            EOSFILECOMPRESSION method, OsFilePackageCallback, const char* name)
{
    if (package == nullptr || source == nullptr || source[0] == '\0') {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_BADARG;
    }
    const bool append = mode >= OS_FILEPACKAGE_APPEND && mode <= OS_FILEPACKAGE_APPENDNORMAL;
    const bool existed = COsFile::Exists(package);
    COsFile file;
    Existing existing;
    if (const EOSSTS status = OpenPackage(file, package, mode, append, existing); status != OS_STS_SUCCESS)
        return status;
    PackageWriter writer;
    writer.impl = this;
    writer.package = &file;
    writer.packagePath = package;
    writer.source = source;
    writer.images = images;
    writer.recurse = recurse;
    writer.method = method;
    writer.total = existing.total;
    const EOSSTS status = WritePackage(writer, existing, name);
    return Conclude(file, package, status, writer.keep, existing, append && existed);
}
