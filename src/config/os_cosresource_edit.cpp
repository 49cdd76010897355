// Editing the resource block of a module file: add, replace, delete and read a resource, write one to a file,
// and move an appended block into the module's section with the section-editing script.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>
#include <vector>

#include "config/os_cosresource_impl.h"
#include "config/os_cosresource_static.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmem.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

constexpr size_t kMarkerEntry = OS_RESOURCE_FOOTER_ENTRIES - 1;
constexpr size_t kFirstEntry = 1;
constexpr size_t kLastEntry = OS_RESOURCE_FOOTER_ENTRIES - 2; // 62
constexpr size_t kVersionBuffer = 65535;
constexpr int32_t kScriptTimeoutMs = 120'000;

// A block copy from LoadFooter, freed through the tracker that made it.
struct BlockCopy
{
    uint8_t* p = nullptr;
    ~BlockCopy()
    {
        if (p != nullptr && g_posmem != nullptr)
            g_posmem->Free(p, __FILE__, __LINE__);
    }
};

void StoreDirectory(uint8_t* bytes, const OsResourceFooter* directory)
{
    const auto out = OsWritableBytes(bytes, OS_RESOURCE_FOOTER_SIZE);
    for (size_t i = 0; i < OS_RESOURCE_FOOTER_ENTRIES; ++i) {
        const size_t at = i * sizeof(OsResourceFooter);
        std::memcpy(bytes + at, directory[i].szName, sizeof directory[i].szName);
        OsWriteLe(out, at + 32, directory[i].u64Offset);
        OsWriteLe(out, at + 40, directory[i].u64Size);
        OsWriteLe(out, at + 48, directory[i].u64Flags);
    }
}

int64_t SizeOf(const std::string& file)
{
    struct stat info
    {
    };
    return ::stat(file.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

bool TruncateTo(const std::string& file, uint64_t size)
{
    COsFile stream;
    if (stream.Open(file.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...");
        return false;
    }
    const bool done = stream.SetFilePointer64(OS_FILEPOINTER_BEGIN, int64_t(size)) == OS_STS_SUCCESS &&
                      stream.SetEndOfFile() == OS_STS_SUCCESS && stream.Flush() == OS_STS_SUCCESS;
    stream.Close();
    return done;
}

bool Append(const std::string& file, const uint8_t* data, size_t length)
{
    return COsFile::WriteFile(file.c_str(), data, true, true, 0, length, true) == OS_STS_SUCCESS;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TimeText()
{
    static std::atomic<uint64_t> s_u64Counter{0};
    OsTimeRecord now{};
    COsTime::GetLocalTime(&now);
    char text[64] = {};
    COsTime::GetStringTimeEx(&now, s_u64Counter.fetch_add(1) % 1000, text, sizeof text);
    return text;
}

std::string LogDirectory()
{
    const COsCfg* const cfg = g_poscfg;
    const char* folder = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY) : nullptr;
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A name the directory can hold with its terminator.
bool NameFits(const char* name)
{
    return name != nullptr && name[0] != '\0' && std::strlen(name) < sizeof(OsResourceFooter::szName);
}

// One edit of a module's block: the block as loaded, the directory as changed, and the block that replaces it.
struct BlockEdit
{
    OsResourceFooter old[OS_RESOURCE_FOOTER_ENTRIES] = {};
    uint64_t blockStart = 0;
    uint64_t blockEnd = 0;
    uint64_t blockLength = 0;
    BlockCopy copy;
    bool haveBlock = false;
    OsResourceFooter work[OS_RESOURCE_FOOTER_ENTRIES];
    size_t target = 0;
    uint64_t total = 0;
    std::vector<uint8_t> block;
    OsResourceFooter fresh[OS_RESOURCE_FOOTER_ENTRIES] = {};
};

// A file without a block starts from an empty directory that holds only the end marker.
void StartFromEmptyDirectory(BlockEdit& edit)
{
    std::memset(edit.old, 0, sizeof edit.old);
    std::memcpy(edit.old[kMarkerEntry].szName, OsResourceEndMarker(), OS_RESOURCE_MARKER_LENGTH);
}

// The working directory: the old one with this name's entry changed, added in the highest free entry, or
// cleared when the new size is 0.
EOSSTS ChangeEntry(BlockEdit& edit, const char* name, size_t size)
{
    OsResourceFooter* const work = edit.work;
    std::memcpy(work, edit.old, sizeof edit.work);
    for (size_t i = kFirstEntry; edit.haveBlock && i <= kLastEntry; ++i) {
        if (OsResourceEntryUsed(work[i]) && strcasecmp(work[i].szName, name) == 0) {
            edit.target = i;
            break;
        }
    }
    if (edit.target != 0) {
        if (size > 0)
            work[edit.target].u64Size = size;
        else
            work[edit.target] = OsResourceFooter{};
        return OS_STS_SUCCESS;
    }
    for (size_t i = kLastEntry; i >= kFirstEntry && edit.target == 0; --i) {
        if (!OsResourceEntryUsed(work[i]))
            edit.target = i;
    }
    if (edit.target == 0) {
        OS_LOG_DEBUG("Update ran out of room in the footer...");
        return OS_STS_LOWMEMORY;
    }
    work[edit.target] = OsResourceFooter{};
    std::memcpy(work[edit.target].szName, name, std::strlen(name));
    work[edit.target].u64Size = size;
    return OS_STS_SUCCESS;
}

// The new block: data in ascending entry order from offset 0, then the directory packed from entry 62 down.
// False when there is no memory for it.
bool BuildBlock(BlockEdit& edit, const void* data)
{
    const OsResourceFooter* const work = edit.work;
    OsResourceFooter* const fresh = edit.fresh;
    for (size_t i = kFirstEntry; i <= kLastEntry; ++i) {
        if (OsResourceEntryUsed(work[i]))
            edit.total += work[i].u64Size;
    }
    if (edit.total == 0)
        return true;
    try {
        edit.block.assign(size_t(edit.total) + OS_RESOURCE_FOOTER_SIZE, 0);
    } catch (...) {
        OS_LOG_DEBUG("OsMemQuickAlloc failed...");
        return false;
    }
    fresh[kMarkerEntry] = work[kMarkerEntry];
    fresh[kMarkerEntry].u64Flags |= OS_RESOURCE_FLAG_RELATIVE;
    fresh[kMarkerEntry].u64Size = edit.total + OS_RESOURCE_FOOTER_SIZE;
    // Source entry of each packed slot, to copy its bytes.
    size_t source[OS_RESOURCE_FOOTER_ENTRIES] = {};
    size_t slot = kLastEntry;
    for (size_t i = kLastEntry; i >= kFirstEntry; --i) {
        if (OsResourceEntryUsed(work[i])) {
            fresh[slot] = work[i];
            source[slot] = i;
            --slot;
        }
    }
    uint64_t offset = 0;
    for (size_t i = kFirstEntry; i <= kLastEntry; ++i) {
        if (!OsResourceEntryUsed(fresh[i]))
            continue;
        fresh[i].u64Offset = offset;
        const size_t from = source[i];
        if (from == edit.target)
            std::memcpy(edit.block.data() + offset, data, size_t(fresh[i].u64Size));
        else
            std::memcpy(edit.block.data() + offset, edit.copy.p + edit.old[from].u64Offset,
                        size_t(edit.old[from].u64Size));
        offset += fresh[i].u64Size;
    }
    return true;
}

// Appends the new block, its offsets made absolute when asked; a failed append puts the old block back.
EOSSTS AppendBlock(const std::string& module, BlockEdit& edit, bool absolute)
{
    OsResourceFooter* const fresh = edit.fresh;
    const int64_t base = SizeOf(module);
    if (absolute) {
        for (size_t i = kFirstEntry; i <= kLastEntry; ++i) {
            if (OsResourceEntryUsed(fresh[i]))
                fresh[i].u64Offset += uint64_t(base);
        }
        fresh[kMarkerEntry].u64Flags &= ~OS_RESOURCE_FLAG_RELATIVE;
        fresh[kMarkerEntry].u64Size = 0;
    }
    StoreDirectory(edit.block.data() + edit.total, fresh);
    OS_LOG_DEBUG("Update>>> appending to the binary (old style)");
    if (base >= 0 && Append(module, edit.block.data(), edit.block.size()))
        return OS_STS_SUCCESS;
    OS_LOG_DEBUG("OsFileWriteFile failed...");
    // Nothing is lost: the partial block goes and the old block comes back.
    if (base >= 0 && TruncateTo(module, uint64_t(base)) && edit.haveBlock)
        Append(module, edit.copy.p, size_t(edit.blockLength));
    return OS_STS_FAIL;
}

} // namespace

EOSSTS COsResource::UpdateObjCopy(const char* architecture, const char* file, bool add)
{
    (void)architecture;
    if (file == nullptr || file[0] == '\0')
        return OS_STS_FAIL;
    const std::string module = file;
    const std::string folder = FolderOf(module);
    COsFile::Delete((folder + "/objcopy_status_*.txt").c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE, true);
    const std::string status = folder + "/objcopy_status_" + TimeText() + ".txt";

    // A build setting, not a value a user's file could change: root runs it.
    const char* const script = OS_BUILD_RESOURCE_SECTION_SCRIPT;
    if (script[0] == '\0' || ::access(script, X_OK) != 0) {
        OS_LOG_DEBUG("Update>>> <%s>", script);
        OS_LOG_DEBUG("Update>>> iResult=%d", -1);
        return OS_STS_FAIL;
    }
    // An argument vector, never a shell: the module's path is passed as it stands.
    COsThread child;
    EOSSTS spawned = OS_STS_FAIL;
    if (::geteuid() == 0)
        spawned = child.Spawn(0, script, script, module.c_str(), status.c_str(), add ? "add" : nullptr, nullptr);
    else
        spawned = child.Spawn(0, "/usr/bin/sudo", "sudo", "-n", script, module.c_str(), status.c_str(),
                              add ? "add" : nullptr, nullptr);
    int32_t result = -1;
    if (spawned == OS_STS_SUCCESS && child.SpawnWait(kScriptTimeoutMs) == OS_STS_SUCCESS)
        result = child.SpawnExitCode();
    else if (spawned == OS_STS_SUCCESS)
        child.SpawnStop(1000);
    OS_LOG_DEBUG("Update>>> <%s>", script);
    OS_LOG_DEBUG("Update>>> iResult=%d", int(result));

    std::ifstream in(status, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    OS_LOG_DEBUG("Update>>> status <%s>", text.c_str());
    if (OsLogIsOn() && COsFile::Exists(status.c_str()))
        COsFile::Copy(status.c_str(), (LogDirectory() + "/" + BaseName(status)).c_str(), false);
    COsFile::Delete(status.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    // A script that could not run or failed has not changed the section as asked.
    return result == 0 ? OS_STS_SUCCESS : OS_STS_FAIL;
}

EOSSTS COsResource::UpdateRemoveResource(EOSCFGOSPLATFORM platform, const char* architecture, const char* file,
                                         uint64_t fileSize, uint64_t blockStart, uint64_t blockEnd)
{
    if (file == nullptr)
        return OS_STS_FAIL;
    if (blockEnd == fileSize) {
        if (m_posresourceimpl != nullptr && m_posresourceimpl->m_posmapping != nullptr)
            m_posresourceimpl->m_posmapping->Unmap();
        OS_LOG_DEBUG("Update>>> truncating <%s> %d %d==%d", file, int(blockStart), int(blockEnd), int(fileSize));
        return TruncateTo(file, blockStart) ? OS_STS_SUCCESS : OS_STS_FAIL;
    }
    if (platform == OS_CFGOSPLATFORM_ELF && UpdateObjCopy(architecture, file, false) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("UpdateObjCopy failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsResource::UpdateDump(const char* file, const char* name, size_t bufferSize, void* buffer,
                               uint64_t* sizeOutput, EOSRESOURCETYPE type)
{
    const EOSSTS opened = Open(file, name, type);
    if (opened != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("Update>>> resource <%s> not found in <%s>", name != nullptr ? name : "(null)",
                     file != nullptr ? file : "(null)");
        return opened;
    }
    const uint64_t size = GetSize();
    if (sizeOutput != nullptr)
        *sizeOutput = size;
    if (buffer == nullptr || size > bufferSize) {
        OS_LOG_DEBUG("Update>>> buffer too small to get resource <%s> found in <%s>", name, file);
        Close();
        return OS_STS_LOWMEMORY;
    }
    std::memcpy(buffer, GetPointer(), size_t(size));
    Close();
    return OS_STS_SUCCESS;
}

EOSSTS COsResource::Update(const char* file, const char* name, EOSRESOURCETYPE type, size_t size, const void* data,
                           bool flag, uint64_t* sizeOutput, bool switchToSection, bool absolute)
{
    OS_LOG_DEBUG("Update>>> <%s> <%s> %d %d", file != nullptr ? file : "(null)", name != nullptr ? name : "(null)",
                 int(size), int(flag));
    if (sizeOutput != nullptr)
        return UpdateDump(file, name, size, const_cast<void*>(data), sizeOutput, type);
    if (switchToSection)
        return UpdateSwitchToElf(file);
    if (!NameFits(name))
        return OS_STS_BADARG;
    if (size > 0 && data == nullptr)
        return OS_STS_BADARG;

    char path[512] = {};
    char architecture[64] = {};
    const EOSCFGOSPLATFORM platform = file != nullptr && GetFullFilename(file, path, sizeof path) == OS_STS_SUCCESS
                                          ? GetFileType(path, architecture, sizeof architecture, false)
                                          : OS_CFGOSPLATFORM_UNKNOWN;
    if (platform == OS_CFGOSPLATFORM_UNKNOWN) {
        OS_LOG_DEBUG("Update>>> file not found...<%s>", file != nullptr ? file : "(null)");
        return OS_STS_FAIL;
    }
    if (m_posresourceimpl == nullptr) {
        OS_LOG_DEBUG("Update>>> m_posresourceimpl is null...");
        return OS_STS_FAIL;
    }
    if (type != OS_RESOURCETYPE_DATA && type != OS_RESOURCETYPE_ICON) {
        OS_LOG_DEBUG("Unrecognized resource type: %d", int(type));
        return OS_STS_FAIL;
    }
    const std::string module = path;

    BlockEdit edit;
    const EOSSTS loaded = LoadFooter(module.c_str(), nullptr, edit.old, nullptr, &edit.blockStart, &edit.blockEnd,
                                     &edit.copy.p, &edit.blockLength);
    if (loaded != OS_STS_SUCCESS && loaded != OS_STS_NODATA) {
        OS_LOG_DEBUG("LoadFooter failed: %d", int(loaded));
        return OS_STS_FAIL;
    }
    edit.haveBlock = loaded == OS_STS_SUCCESS && edit.copy.p != nullptr;
    if (!edit.haveBlock)
        StartFromEmptyDirectory(edit);
    if (const EOSSTS changed = ChangeEntry(edit, name, size); changed != OS_STS_SUCCESS)
        return changed;
    if (!BuildBlock(edit, data))
        return OS_STS_FAIL;

    const int64_t fileSize = SizeOf(module);
    if (edit.haveBlock && UpdateRemoveResource(platform, architecture, module.c_str(), uint64_t(fileSize),
                                               edit.blockStart, edit.blockEnd) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("UpdateRemoveResource failed...");
        OsResourceCleanupStatic();
        return OS_STS_FAIL;
    }
    const EOSSTS result = edit.total > 0 ? AppendBlock(module, edit, absolute) : OS_STS_SUCCESS;
    Close();
    // The edit may leave the file's time as it was; no cached directory may outlive it.
    OsResourceCleanupStatic();
    return result;
}

EOSSTS COsResource::UpdateSwitchToElf(const char* file)
{
    if (file == nullptr || file[0] == '\0') {
        OS_LOG_DEBUG("null or empty arg...");
        return OS_STS_FAIL;
    }
    char path[512] = {};
    if (GetFullFilename(file, path, sizeof path) != OS_STS_SUCCESS || !COsFile::Exists(path)) {
        OS_LOG_DEBUG("file not found...");
        return OS_STS_FAIL;
    }
    char architecture[64] = {};
    const EOSCFGOSPLATFORM platform = GetFileType(path, architecture, sizeof architecture, false);
    if (platform != OS_CFGOSPLATFORM_ELF) {
        OS_LOG_DEBUG("UpdateSwitchToElf>>> unsupported platform...<%d> <%s>", int(platform), path);
        return OS_STS_FAIL;
    }
    const std::string module = path;
    OsResourceFooter directory[OS_RESOURCE_FOOTER_ENTRIES] = {};
    uint64_t blockStart = 0;
    uint64_t blockEnd = 0;
    uint64_t blockLength = 0;
    BlockCopy copy;
    const EOSSTS loaded =
        LoadFooter(module.c_str(), nullptr, directory, nullptr, &blockStart, &blockEnd, &copy.p, &blockLength);
    if (loaded == OS_STS_NODATA || (loaded == OS_STS_SUCCESS && copy.p == nullptr))
        return OS_STS_SUCCESS;
    if (loaded != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("UpdateSwitchToElf>>> LoadFooter failed: %d", int(loaded));
        return OS_STS_FAIL;
    }
    const int64_t fileSize = SizeOf(module);
    if (fileSize < 0 || blockEnd < uint64_t(fileSize))
        return OS_STS_SUCCESS; // already in the section

    std::string base = BaseName(module);
    base = base.substr(0, base.find('.'));
    const std::string record = LogDirectory() + "/resource_" + TimeText() + "_" + base + ".txt";
    if (COsFile::WriteFile(record.c_str(), copy.p, true, true, 0, size_t(blockLength)) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("OsFileWriteFile failed...");
        return OS_STS_FAIL;
    }
    const std::string working = FolderOf(module) + "/resource.txt";
    if (COsFile::Copy(record.c_str(), working.c_str(), false) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("OsFileWriteFile failed...");
        return OS_STS_FAIL;
    }
    EOSSTS result = OS_STS_SUCCESS;
    if (UpdateRemoveResource(platform, architecture, module.c_str(), uint64_t(fileSize), blockStart, blockEnd) !=
        OS_STS_SUCCESS) {
        OS_LOG_DEBUG("UpdateRemoveResource failed...");
        result = OS_STS_FAIL;
    } else if (UpdateObjCopy(architecture, module.c_str(), true) != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("Update>>> UpdateObjCopy failed...");
        // The block was cut off: it goes back at the end, where it was.
        Append(module, copy.p, size_t(blockLength));
        result = OS_STS_FAIL;
    }
    COsFile::Delete(working.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
    OsResourceCleanupStatic();
    return result;
}

EOSSTS COsResource::Dump(const char* file, const char* name, const char* outputFile, bool flag, EOSRESOURCETYPE type)
{
    (void)flag;
    if (m_posresourceimpl == nullptr) {
        OS_LOG_DEBUG("m_posresourceimpl is null...");
        return OS_STS_FAIL;
    }
    if (name == nullptr || outputFile == nullptr)
        return OS_STS_BADARG;
    if (strncasecmp(name, "VERSION", 7) != 0) {
        const EOSSTS opened = Open(file, name, type);
        if (opened != OS_STS_SUCCESS)
            return opened;
        const EOSSTS written = COsFile::WriteFile(outputFile, GetPointer(), true, true, 0, size_t(GetSize()));
        Close();
        return written;
    }
    std::vector<uint8_t> buffer(kVersionBuffer);
    uint64_t size = 0;
    EOSSTS status = Update(file, name, type, buffer.size(), buffer.data(), false, &size, false, false);
    if (status == OS_STS_LOWMEMORY) {
        OS_LOG_DEBUG("Buffer not big enough <%d> <%d>", int(buffer.size()), int(size));
        try {
            buffer.assign(size_t(size), 0);
        } catch (...) {
            OS_LOG_DEBUG("OsMemQuickAlloc failed...");
            return OS_STS_FAIL;
        }
        status = Update(file, name, type, buffer.size(), buffer.data(), false, &size, false, false);
    }
    if (status == OS_STS_NODATA && strcasecmp(name, "VERSION") == 0) {
        char version[32] = {};
        char packed[32] = {};
        if (GetVersion(file, version, sizeof version, nullptr, false) != OS_STS_SUCCESS)
            return OS_STS_NODATA;
        COsString::StrConvertVersion(packed, sizeof packed, false, version);
        buffer.assign(packed, packed + std::strlen(packed));
        size = buffer.size();
        status = OS_STS_SUCCESS;
    }
    if (status != OS_STS_SUCCESS)
        return status;
    const EOSSTS written = COsFile::WriteFile(outputFile, buffer.data(), true, true, 0, size_t(size));
    if (written != OS_STS_SUCCESS)
        OS_LOG_DEBUG("Write failed...<%s>", outputFile);
    return written;
}
