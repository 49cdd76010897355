// Restoring a package into a folder, or handing a zip log package to the zip reader. Header and entry sizes and
// names are checked against the file; names never leave the destination.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "os_cossocket.h"
#include "os_coszip.h"
#include "packages/os_cosfile_package.h"
#include "packages/os_cosfile_package_paths.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_base_log.h"

namespace {

// Restores a package into a destination folder, or passes a log archive straight to the zip
// reader. Unpackage prepares the folder, opens the package and lets ReadPackageHeader learn how
// long the package header and each entry header are. Reader::Walk then steps from entry header to
// entry header, checks each one and hands it to Folder or File. One progress record is shared by
// the walk, the decompressor and the inner archive step, and a callback answer other than success
// ends the walk. Dump writes a text record of the headers if the caller asked for one.
constexpr uint32_t kMaxEntryHeader = 0x10000;

// The optional dump of the walk.
class Dump
{
public:
    // Must succeed before the other methods write anything, since m_on is set only at the end. The
    // file is first created exclusively and then opened by name through COsFile, which supplies
    // Printf.
    EOSSTS Open(const char* package)
    {
        m_path = vtxfile::Join(vtxpackage::LogDirectory(), "ospackagedump.txt");
        // The log folder is shared by every user: a link planted at the dump's name is removed, never written.
        EOSSTS status = vtxpackage::ClearTarget(m_path);
        if (status == OS_STS_SUCCESS) {
            OsFd made(vtxpackage::CreateExclusive(m_path));
            status =
                made ? m_file.Open(m_path.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE)
                     : OS_STS_FILE_CREATEFAILED;
        }
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Open failed...<%s>", m_path.c_str());
            return status;
        }
        m_on = true;
        m_file.Printf("Package: %s\r\n\r\n", package);
        return OS_STS_SUCCESS;
    }
    // Reads the two 32-bit sizes at offsets 8 and 12 and the 64-bit sum at offset 16, all
    // little-endian. Pass total as false while only the first 16 bytes have been read, because the
    // sum lies beyond them.
    void Header(const char* title, const uint8_t* header, bool total)
    {
        if (!m_on)
            return;
        const auto bytes = OsBytes(header, OS_PACKAGE_HEADER);
        uint32_t headerSize = 0;
        uint32_t entrySize = 0;
        uint64_t sum = 0;
        OsReadLe(bytes, 8, headerSize);
        OsReadLe(bytes, 12, entrySize);
        OsReadLe(bytes, 16, sum);
        m_file.Printf("%s\r\n", title);
        m_file.Printf(" au8Tag...................%8.8s\r\n", reinterpret_cast<const char*>(header));
        m_file.Printf(" u32OsFilePackageHeader...%u\r\n", headerSize);
        m_file.Printf(" u32OsFilePackageChunk....%u\r\n", entrySize);
        if (total)
            m_file.Printf(" u64TotalOriginalBytes....%llu\r\n", static_cast<unsigned long long>(sum));
    }
    // Expects an entry that DecodeEntry has filled. Walk calls this before it checks the size and
    // name, so an entry that is then refused still shows up in the dump.
    void Entry(int count, uint64_t offset, const OsPackageEntry& e)
    {
        if (!m_on)
            return;
        m_file.Printf("\r\nPackage Chunk (count=%d offset=%llu)\r\n", count, static_cast<unsigned long long>(offset));
        m_file.Printf(" u64Size..................%llu\r\n", static_cast<unsigned long long>(e.u64Size));
        m_file.Printf(" szFilename...............%s\r\n", e.name.c_str());
        m_file.Printf(" u32OsFileType............%u (%s)\r\n", e.u32Type, e.u32Type == 1 ? "dir" : "file");
        m_file.Printf(" u32OsFileAccess..........%u (%s)\r\n", e.u32Access,
                      e.u32Access == 1 ? "readonly" : "readwrite");
        const OsTimeRecord& a = e.accessed;
        const OsTimeRecord& m = e.modified;
        m_file.Printf(" ostimerecordAccessed.....%04d/%02d/%02d %02d:%02d:%02d.%03d (%d)\r\n", a.u16Year, a.u16Month,
                      a.u16Day, a.u16Hour, a.u16Minute, a.u16Second, a.u16Millisecond, a.u16DayOfWeek);
        m_file.Printf(" ostimerecordModified.....%04d/%02d/%02d %02d:%02d:%02d.%03d (%d)\r\n", m.u16Year, m.u16Month,
                      m.u16Day, m.u16Hour, m.u16Minute, m.u16Second, m.u16Millisecond, m.u16DayOfWeek);
    }
    // The text goes through "%s" so that a percent sign in it is not taken as a format.
    void Line(const char* text)
    {
        if (m_on)
            m_file.Printf("%s", text);
    }

private:
    COsFile m_file;
    std::string m_path;
    bool m_on = false;
};

// Without a callback the answer is success. Any other answer is handed back unchanged, and the
// callers return it as their own status, which is how a cancel travels up to Unpackage.
EOSSTS Call(OsFilePackageCallback callback, OsFilePackageProgress* progress, const std::string& target)
{
    if (callback == nullptr)
        return OS_STS_SUCCESS;
    const EOSSTS answer = callback(progress);
    if (answer != OS_STS_SUCCESS)
        OS_LOG_DEBUG("Cancel requested...<%s>", target.c_str());
    return answer;
}

// An inner log archive, opened on the maker's network only; deleted once extracted.
void ExtractInner(const std::string& target, OsFilePackageCallback callback, OsFilePackageProgress* progress)
{
    // Off that network the archive simply stays where it was restored.
    if (!COsSocket::IsVantrelCorvaneNetwork(false))
        return;
    const bool trace = vtxpackage::EndsWith(target, "scannertrace.zrlog.zip");
    const bool service = vtxpackage::EndsWith(target, "scannerservice.zrlog.zip");
    // Walk builds the target with a slash in it, so the search finds one: /out/logs/a.zrlog.zip
    // gives /out/logs.
    const std::string folder = target.substr(0, target.find_last_of('/'));
    // While this is set the zip reader leaves u64BytesDone alone, since these bytes are not part
    // of the outer package's count. It must be reset on the way out, whatever the result.
    progress->u8InnerArchive = 1;
    COsZip zip;
    // Copied into a string because GetPassword answers from one process-wide buffer that its next
    // call overwrites.
    std::string password = COsZip::GetPassword(trace ? "trace" : "service", nullptr, nullptr);
    EOSSTS status =
        zip.Decompress(target.c_str(), password.c_str(), folder.c_str(), callback, progress, trace || service);
    // The second try asks for the service password under a fixed brand. GetPassword gives empty
    // text if that brand is not the configured one, and encrypted entries are then refused.
    if (status != OS_STS_SUCCESS) {
        password = COsZip::GetPassword("service", "fennick", nullptr);
        status = zip.Decompress(target.c_str(), password.c_str(), folder.c_str(), callback, progress, service);
    }
    progress->u8InnerArchive = 0;
    // If both tries fail the archive is kept. Nothing is returned, so the outer entry still counts
    // as restored.
    if (status == OS_STS_SUCCESS)
        COsFile::Delete(target.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
}

// The first folder entry's target is cleared, but never the destination itself, and never through a link.
EOSSTS ClearFirstFolder(const std::string& destination, const std::string& target)
{
    struct stat a
    {
    };
    struct stat b
    {
    };
    // lstat looks at the name itself and not at what a link points to. A name that cannot be
    // examined leaves nothing to clear.
    if (lstat(target.c_str(), &a) != 0)
        return OS_STS_SUCCESS;
    if (S_ISLNK(a.st_mode) || !S_ISDIR(a.st_mode)) {
        OS_LOG_ERROR("OsFileCreateDirectory failed...<%s>", target.c_str());
        return OS_STS_FAIL;
    }
    // Device and inode are compared rather than text, because one folder can be reached by
    // differently spelled paths.
    if (stat(destination.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return OS_STS_SUCCESS;
    return COsFile::Delete(target.c_str(), OS_FILETYPE_FOLDER, OS_BOOL_TRUE);
}

// The state of one walk. Unpackage fills it with a brace list, so the order of the fields down to
// dump must match that list. The file and dump are held by reference and must outlive it.
struct Reader
{
    COsFileImpl* impl;
    COsFile& file;
    const char* package;
    std::string destination;
    // True leaves an existing first folder and its contents in place.
    bool keep;
    OsFilePackageCallback callback;
    // Never null here: Unpackage puts in its own record if the caller gave none.
    OsFilePackageProgress* progress;
    Dump& dump;
    // Length of the package in bytes and the bound for each check in Walk. It must be set before
    // Walk runs; at zero the loop would end without restoring anything.
    uint64_t size = 0;
    // Only the first folder entry may be cleared. A later folder could already hold files restored
    // by this same walk.
    bool firstFolder = true;

    // Makes the folder, first emptying an old one if this is the first folder entry and keep is
    // off. The entry's times are then applied, and a failure there is only logged.
    EOSSTS Folder(const OsPackageEntry& entry, const std::string& target)
    {
        if (firstFolder && !keep && !entry.name.empty()) {
            // A link on the way would have the tree behind it deleted: the walk to the folder is checked first.
            if (const EOSSTS status = vtxpackage::MakeFolders(destination, entry.name, true);
                status != OS_STS_SUCCESS) {
                OS_LOG_ERROR("OsFileCreateDirectory failed...<%s>", target.c_str());
                return status;
            }
            if (const EOSSTS status = ClearFirstFolder(destination, target); status != OS_STS_SUCCESS)
                return status;
        }
        // Dropped even if nothing was cleared, so that with keep set or an empty name no later
        // folder takes over the role of the first.
        firstFolder = false;
        // Needed a second time because ClearFirstFolder may just have deleted the folder.
        if (const EOSSTS status = vtxpackage::MakeFolders(destination, entry.name, true); status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("OsFileCreateDirectory failed...<%s>", target.c_str());
            return status;
        }
        if (COsFile::SetFileTimes(target.c_str(), &entry.accessed, &entry.modified) != OS_STS_SUCCESS)
            OS_LOG_ERROR("SetFileTimes failed...<%s>", target.c_str());
        if (callback == nullptr)
            return OS_STS_SUCCESS;
        progress->u32ItemsDone += 1;
        return Call(callback, progress, target);
    }

    // Relies on the package's file pointer standing at dataStart, where Walk's read of the entry
    // header leaves it. Folders are made and the old target removed before any data is written;
    // access and times follow once the content is complete.
    EOSSTS File(const OsPackageEntry& entry, const std::string& target, uint64_t dataStart)
    {
        if (const EOSSTS status = vtxpackage::MakeFolders(destination, entry.name, false); status != OS_STS_SUCCESS)
            return status;
        if (const EOSSTS status = vtxpackage::ClearTarget(target); status != OS_STS_SUCCESS)
            return status;
        // An empty entry has no data to decompress, so the item is counted and the callback asked
        // here. The file itself comes into being in the open call further down.
        if (entry.u64Size == 0) {
            if (callback != nullptr) {
                progress->u32ItemsDone += 1;
                if (const EOSSTS answer = Call(callback, progress, target); answer != OS_STS_SUCCESS)
                    return answer;
            }
        } else {
            unsigned long restored = 0;
            if (const EOSSTS status = impl->Decompress(target.c_str(), &restored, &file, 0, callback, progress);
                status != OS_STS_SUCCESS) {
                OS_LOG_ERROR("Decompress failed...<%s>", target.c_str());
                return status;
            }
            // Zero can never match the expected end, as dataStart lies past a package header of at
            // least 16 bytes. A pointer query that leaves the variable untouched therefore fails
            // the check.
            uint64_t position = 0;
            file.GetFilePointer64(&position);
            // The decompressor must consume exactly the entry's bytes. With dataStart 1000 and a
            // size of 250 the pointer has to stand at 1250; stopping short or running on into the
            // next entry deletes the restored file and ends the walk.
            if (position != dataStart + entry.u64Size) {
                OS_LOG_ERROR("Corrupt package file...%s (%llu != %llu)", package,
                             static_cast<unsigned long long>(position),
                             static_cast<unsigned long long>(dataStart + entry.u64Size));
                COsFile::Delete(target.c_str(), OS_FILETYPE_FILE, OS_BOOL_FALSE);
                return OS_STS_FAIL;
            }
        }
        COsFile out;
        // Creates the file for an empty entry. For the others it must already exist, which
        // confirms that decompression left a file behind.
        if (const EOSSTS status =
                out.Open(target.c_str(), entry.u64Size == 0 ? OS_FILEOPEN_CREATE : OS_FILEOPEN_EXISTING,
                         OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE);
            status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Open failed...<%s>", target.c_str());
            return status;
        }
        out.Close();
        // Only the read value gives a read-only file; any other number in the entry becomes
        // read-write. Failures here and with the times are logged without failing the entry.
        if (COsFile::SetAccess(target.c_str(),
                               entry.u32Access == OS_FILEACCESS_READ ? OS_FILEACCESS_READ : OS_FILEACCESS_READWRITE) !=
            OS_STS_SUCCESS)
            OS_LOG_ERROR("SetAccess failed...<%s>", target.c_str());
        if (COsFile::SetFileTimes(target.c_str(), &entry.accessed, &entry.modified) != OS_STS_SUCCESS)
            OS_LOG_ERROR("SetFileTimes failed...<%s>", target.c_str());
        // Comes last because the archive has to be complete and closed before it is read, and it
        // may be deleted afterwards.
        if (vtxpackage::EndsWith(target, ".zrlog.zip"))
            ExtractInner(target, callback, progress);
        return OS_STS_SUCCESS;
    }

    // Both sizes must have passed ReadPackageHeader, which caps entrySize at 65536 and so the
    // buffer made here. Each turn moves forward by at least entrySize, so the loop ends even if
    // all entries are empty.
    EOSSTS Walk(uint32_t headerSize, uint32_t entrySize)
    {
        std::vector<uint8_t> record(entrySize);
        int count = 0;
        for (uint64_t position = headerSize; position < size;) {
            // Set afresh from the package offset for each entry, replacing whatever was added
            // while the previous one was being restored.
            progress->u64BytesDone = position;
            size_t got = 0;
            OsPackageEntry entry;
            // Position is below size here, so the subtraction cannot wrap. A tail too short for a
            // whole entry header is an error, not a quiet end.
            if (size - position < entrySize ||
                file.SetFilePointer64(OS_FILEPOINTER_BEGIN, int64_t(position)) != OS_STS_SUCCESS ||
                file.Read(record.data(), entrySize, &got) != OS_STS_SUCCESS || got != entrySize ||
                !vtxpackage::DecodeEntry(record.data(), entry)) {
                OS_LOG_ERROR("Error reading chunk...<%s>", package);
                return OS_STS_FAIL;
            }
            dump.Entry(++count, position, entry);
            const uint64_t dataStart = position + entrySize;
            // The size is compared with the bytes left instead of being added to the offset, where
            // a huge value could wrap. With size 5000 and dataStart 4200, 800 is accepted and 801
            // refused. The name is checked before a path is built from it.
            if (entry.u64Size > size - dataStart || !vtxpackage::IsSafeName(entry.name)) {
                OS_LOG_ERROR("Corrupt package file...%s (%llu != %llu)", package,
                             static_cast<unsigned long long>(position), static_cast<unsigned long long>(size));
                return OS_STS_FAIL;
            }
            const std::string target = destination + "/" + entry.name;
            // The callback sees the name before anything at the target changes, so a cancel here
            // leaves that target as it was.
            if (callback != nullptr) {
                vtxfile::Copy(progress->szCurrentName, sizeof progress->szCurrentName, target);
                if (const EOSSTS answer = Call(callback, progress, target); answer != OS_STS_SUCCESS)
                    return answer;
            }
            // Any type other than folder is restored as a file.
            const EOSSTS status =
                entry.u32Type == OS_FILETYPE_FOLDER ? Folder(entry, target) : File(entry, target, dataStart);
            if (status != OS_STS_SUCCESS)
                return status;
            // Goes from the unpacked position of this entry to the next header: with position
            // 1000, an entrySize of 4096 and 50 data bytes the next one is at 5146.
            position = dataStart + entry.u64Size;
        }
        return OS_STS_SUCCESS;
    }
};

// An existing folder, or one made for the package.
EOSSTS PrepareDestination(const std::string& root, const char* destination)
{
    struct stat status
    {
    };
    // stat follows links, so a link to a folder is accepted as destination.
    if (stat(root.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            OS_LOG_ERROR("Destination not a directory...<%s>", destination);
            return OS_STS_FAIL;
        }
    } else if (const EOSSTS created = COsFile::Create(root.c_str()); created != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileFindFirst failed...<%s>", destination);
        return created;
    }
    return OS_STS_SUCCESS;
}

// The sizes that steer Walk: headerSize is the offset of the first entry header and entrySize the
// length of each one. A total of zero means the package names none.
struct PackageHeader
{
    uint32_t headerSize = 0;
    uint32_t entrySize = 0;
    uint64_t total = 0;
};

// The common header and then the whole package header, checked against the file's size.
EOSSTS ReadPackageHeader(COsFile& file, const char* package, uint64_t fileSize, Dump& dump, PackageHeader& out)
{
    // Zero-filled so that fields a shorter header does not reach read as zero.
    uint8_t header[OS_PACKAGE_HEADER] = {};
    size_t got = 0;
    // The first 16 bytes hold the 8-byte tag and the two sizes, which must be known before the
    // rest can be read.
    if (file.Read(header, 16, &got) != OS_STS_SUCCESS || got != 16 || std::memcmp(header, OS_PACKAGE_TAG, 8) != 0) {
        OS_LOG_ERROR("Not a package file...<%s>", package);
        return OS_STS_FAIL;
    }
    dump.Header("Package Common Header", header, false);
    const auto bytes = OsBytes(header, sizeof header);
    OsReadLe(bytes, 8, out.headerSize);
    OsReadLe(bytes, 12, out.entrySize);
    // A header may not be shorter than those 16 bytes or longer than the file, and an entry header
    // must have room for the fields DecodeEntry reads. The upper limit keeps a damaged size from
    // asking for a huge buffer.
    if (out.headerSize < 16 || out.headerSize > fileSize || out.entrySize < OS_PACKAGE_ENTRY ||
        out.entrySize > kMaxEntryHeader) {
        OS_LOG_ERROR("Not a package file...<%s>", package);
        return OS_STS_FAIL;
    }
    // Back to the start, because the second read fetches the header again as a whole.
    file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 0);
    // A longer header is allowed: only the part that fits the array is read, and Walk seeks past
    // the rest by headerSize.
    const size_t keepBytes = std::min<size_t>(out.headerSize, OS_PACKAGE_HEADER);
    if (file.Read(header, keepBytes, &got) != OS_STS_SUCCESS || got != keepBytes) {
        OS_LOG_ERROR("Read failed...<%s>", package);
        return OS_STS_FAIL;
    }
    dump.Line("\r\n");
    dump.Header("Package Header", header, true);
    OsReadLe(bytes, 16, out.total);
    return OS_STS_SUCCESS;
}

} // namespace

// The null and empty checks come first, before anything is created. Success means that the walk
// reached the end of the package; on an error or a cancel the entries restored so far stay in
// place.
EOSSTS COsFileImpl::Unpackage(const char* destination, const char* package, bool keep, OsFilePackageCallback callback,
                              OsFilePackageProgress* progress, bool dumpIt)
{
    if (destination == nullptr || package == nullptr || destination[0] == '\0') {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_BADARG;
    }
    OsFilePackageProgress own{};
    own.u32Size = sizeof own;
    OsFilePackageProgress* const record = progress != nullptr ? progress : &own;
    // Log archives have no package header and take this way out before the dump is opened, so keep
    // and dumpIt play no part for them.
    if (vtxpackage::EndsWith(package, ".zrlog.zip")) {
        const bool moveUp = vtxpackage::EndsWith(package, "scannerservice.zrlog.zip") ||
                            vtxpackage::EndsWith(package, "scannertrace.zrlog.zip");
        COsZip zip;
        return zip.Decompress(package, nullptr, destination, callback, record, moveUp);
    }
    Dump dump;
    if (dumpIt) {
        if (const EOSSTS status = dump.Open(package); status != OS_STS_SUCCESS)
            return status;
    }
    std::string root = destination;
    // "/out//" becomes "/out", while a lone "/" is kept. Walk adds its own slash before each name.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (const EOSSTS ready = PrepareDestination(root, destination); ready != OS_STS_SUCCESS)
        return ready;
    COsFile file;
    if (const EOSSTS opened = file.Open(package, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE);
        opened != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", package);
        return opened;
    }
    Reader reader{this, file, package, root, keep, callback, record, dump};
    if (const EOSSTS sized = file.Size64(&reader.size); sized != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Size64 failed...<%s>", package);
        return sized;
    }
    PackageHeader header;
    if (const EOSSTS read = ReadPackageHeader(file, package, reader.size, dump, header); read != OS_STS_SUCCESS)
        return read;
    // Falls back to the package's own length so that a callback does not meet a total of zero.
    record->u64TotalBytes = header.total != 0 ? header.total : reader.size;
    return reader.Walk(header.headerSize, header.entrySize);
}
