// Writing zip archives: local headers, data in windows (CRC pass, then deflate or store, encrypted on the way),
// central records kept in memory, and the end records with ZIP64 where sizes, offsets or counts need it.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "os_coscfg.h"
#include "os_costime.h"
#include "packages/os_cosfile_package_paths.h"
#include "packages/os_coszip_impl.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

namespace {

std::string s_defaultComment; // process-wide, unguarded like its callers expect

constexpr uint16_t kVersion = 20;
constexpr size_t kLocalHeader = 30;
constexpr size_t kCentralHeader = 46;
// The ZIP64 fields hold exactly the values whose header field reads 0xFFFFFFFF: both sizes in a local header,
// both sizes and the offset in a central record. Other readers reject any more.
constexpr size_t kZip64LocalExtra = 4 + 16;
constexpr size_t kZip64CentralExtra = 4 + 24;
constexpr size_t kMaxDefaultComment = 8191;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr char kUnreadable[] = "unable to get this file's data...";

// A little-endian record under construction.
class Record
{
public:
    explicit Record(size_t size) : m_bytes(size, 0) {}
    template <class T> void Put(size_t at, T value)
    {
        OsWriteLe<T>(OsWritableBytes(m_bytes.data(), m_bytes.size()), at, value);
    }
    void Append(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

void DosTime(const OsTimeRecord& utc, uint16_t* time, uint16_t* date)
{
    const time_t seconds = vtxfile::RecordToTime(&utc);
    struct tm local
    {
    };
    localtime_r(&seconds, &local);
    if (local.tm_year < 80) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    *time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    *date = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

std::vector<uint8_t> Zip64Extra(uint64_t uncompressed, uint64_t compressed, const uint64_t* offset)
{
    Record extra(offset != nullptr ? kZip64CentralExtra : kZip64LocalExtra);
    extra.Put<uint16_t>(0, 0x0001);
    extra.Put<uint16_t>(2, uint16_t(extra.Bytes().size() - 4));
    extra.Put<uint64_t>(4, uncompressed);
    extra.Put<uint64_t>(12, compressed);
    if (offset != nullptr)
        extra.Put<uint64_t>(20, *offset);
    return extra.Bytes();
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, surrogate or value past U+10FFFF),
// or 0.
size_t Utf8SequenceAt(const std::string& name, size_t at)
{
    const auto lead = static_cast<unsigned char>(name[at]);
    const size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                    : 0;
    if (n == 0 || name.size() - at < n)
        return 0;
    uint32_t value = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(name[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    const bool shortest = n == 2 || (n == 3 && value >= 0x800) || (n == 4 && value >= 0x10000);
    return shortest && (value < 0xD800 || value > 0xDFFF) && value <= 0x10FFFF ? n : 0;
}

// A folder whose search finds nothing is empty only when it can be opened; one that cannot hides what it holds.
bool Listable(const char* folder)
{
    DIR* const directory = opendir(folder);
    if (directory == nullptr)
        return false;
    closedir(directory);
    return true;
}

// Names beyond ASCII that are UTF-8 get bit 11, which tells other readers so. Other bytes (a Latin-1 file name)
// stay unflagged: a flagged name that does not decode makes some readers refuse the whole archive.
uint16_t NameFlags(const std::string& name)
{
    bool wide = false;
    for (size_t at = 0; at < name.size();) {
        if (static_cast<unsigned char>(name[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t n = Utf8SequenceAt(name, at);
        if (n == 0)
            return 0;
        wide = true;
        at += n;
    }
    return wide ? kFlagUtf8 : 0;
}

struct LocalFields
{
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;
};

std::vector<uint8_t> LocalHeader(const LocalFields& f, const std::string& name, bool zip64, bool final)
{
    Record header(kLocalHeader);
    header.Put<uint32_t>(0, OS_ZIP_LOCALSIG);
    header.Put<uint16_t>(4, kVersion);
    header.Put<uint16_t>(6, f.flags);
    header.Put<uint16_t>(8, final ? f.method : 0);
    header.Put<uint16_t>(10, f.time);
    header.Put<uint16_t>(12, f.date);
    header.Put<uint32_t>(14, final ? f.crc : 0);
    // A ZIP64 header keeps both sizes in its extra field, so that the rewrite never changes its length.
    header.Put<uint32_t>(18, zip64 ? OS_ZIP_MAX32 : (final ? uint32_t(f.compressed) : 0));
    header.Put<uint32_t>(22, zip64 ? OS_ZIP_MAX32 : (final ? uint32_t(f.uncompressed) : 0));
    header.Put<uint16_t>(26, uint16_t(name.size()));
    header.Put<uint16_t>(28, zip64 ? uint16_t(kZip64LocalExtra) : 0);
    header.Append(name.data(), name.size());
    if (zip64) {
        const auto extra = Zip64Extra(f.uncompressed, final ? f.compressed : 0, nullptr);
        header.Append(extra.data(), extra.size());
    }
    return header.Bytes();
}

std::vector<uint8_t> CentralRecord(const LocalFields& f, const std::string& name, const std::string& comment,
                                   bool zip64, uint32_t external)
{
    Record central(kCentralHeader);
    central.Put<uint32_t>(0, OS_ZIP_CENTRALSIG);
    central.Put<uint16_t>(4, kVersion);
    central.Put<uint16_t>(6, kVersion);
    central.Put<uint16_t>(8, f.flags);
    central.Put<uint16_t>(10, f.method);
    central.Put<uint16_t>(12, f.time);
    central.Put<uint16_t>(14, f.date);
    central.Put<uint32_t>(16, f.crc);
    central.Put<uint32_t>(20, zip64 ? OS_ZIP_MAX32 : uint32_t(f.compressed));
    central.Put<uint32_t>(24, zip64 ? OS_ZIP_MAX32 : uint32_t(f.uncompressed));
    central.Put<uint16_t>(28, uint16_t(name.size()));
    central.Put<uint16_t>(30, zip64 ? uint16_t(kZip64CentralExtra) : 0);
    central.Put<uint16_t>(32, uint16_t(comment.size()));
    central.Put<uint32_t>(38, external);
    central.Put<uint32_t>(42, zip64 ? OS_ZIP_MAX32 : uint32_t(f.offset));
    // The entry comment stands before the extra field: the reader looks for it there.
    central.Append(name.data(), name.size());
    central.Append(comment.data(), comment.size());
    if (zip64) {
        const auto extra = Zip64Extra(f.uncompressed, f.compressed, &f.offset);
        central.Append(extra.data(), extra.size());
    }
    return central.Bytes();
}

std::string TempFolder()
{
    char folder[OS_ZIP_TEXT] = {};
    COsFile::GetTempDir(folder, sizeof folder);
    if (folder[0] == '\0')
        COsFile::GetTempDirFromOs(folder, sizeof folder);
    return folder;
}

} // namespace

// Where an item's bytes come from: the caller's mapping, the file, or a private stand-in text.
struct COsZipImpl::ItemSource
{
    OsFd fd;
    const uint8_t* memory = nullptr;
    uint64_t size = 0;

    EOSSTS Read(uint64_t offset, uint8_t* into, size_t count, const uint8_t** data) const
    {
        if (memory != nullptr) {
            *data = memory + offset;
            return OS_STS_SUCCESS;
        }
        if (!vtxpackage::ReadAt(fd.Get(), offset, into, count)) {
            OS_LOG_ERROR("OsMemSharedRemap failed...");
            return OS_STS_FAIL;
        }
        *data = into;
        return OS_STS_SUCCESS;
    }
};

void COsZipImpl::SetComment(const char* comment)
{
    s_defaultComment.assign(comment != nullptr ? comment : "",
                            comment != nullptr ? strnlen(comment, kMaxDefaultComment) : 0);
}

bool COsZipImpl::EnsureBuffers(size_t in, size_t out)
{
    return vtxpackage::Allocate(m_in, in) && vtxpackage::Allocate(m_out, out);
}

EOSSTS COsZipImpl::CompressStart(const char* zipPath, const char* password, bool useBaseName)
{
    if (zipPath == nullptr || zipPath[0] == '\0') {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    m_fdArchive.Reset(vtxwalk::Open(zipPath, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666));
    if (!m_fdArchive) {
        OS_LOG_ERROR("Open failed...<%s>", zipPath);
        return OS_STS_FAIL;
    }
    m_zipPath = zipPath;
    m_u64Offset = 0;
    m_records.clear();
    m_password = password != nullptr ? password : "";
    m_baseName.clear();
    m_basePath.clear();
    if (useBaseName) {
        const char* const slash = std::strrchr(zipPath, '/');
        std::string file = slash != nullptr ? slash + 1 : zipPath;
        std::string lower = file;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const size_t cut = lower.find(".zrlog");
        m_baseName = cut != std::string::npos ? file.substr(0, cut) : file;
    }
    return OS_STS_SUCCESS;
}

std::string COsZipImpl::EntryName(const OsFileInfo& item, const char* name) const
{
    std::string entry;
    if (name != nullptr) {
        entry = name;
    } else {
        entry = item.szFullPath;
        if (!m_basePath.empty() && entry.compare(0, m_basePath.size(), m_basePath) == 0)
            entry.erase(0, m_basePath.size());
    }
    for (char& c : entry)
        c = c == '\\' ? '/' : c;
    while (!entry.empty() && entry.front() == '/')
        entry.erase(0, 1);
    if (!m_baseName.empty())
        entry = m_baseName + "/" + entry;
    if (item.eosfiletype == OS_FILETYPE_FOLDER && (entry.empty() || entry.back() != '/'))
        entry += '/';
    return entry;
}

std::string COsZipImpl::EntryComment(const char* itemType) const
{
    if (itemType == nullptr || (std::strcmp(itemType, "5") != 0 && std::strcmp(itemType, "7") != 0))
        return {};
    const COsCfg* const cfg = g_poscfg;
    const char* const brand = cfg != nullptr ? cfg->Get(OS_CFG_SECTION_BRAND, OS_CFG_TAG_COMPANYNAMESHORT) : nullptr;
    if (brand == nullptr || brand[0] == '\0')
        return {};
    const char* const modeldir = cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL);
    char text[1024];
    (void)std::snprintf(text, sizeof text, "{'type':'%s','brand':'%s','modeldir':'%s','version':'%c'}", itemType, brand,
                        modeldir != nullptr ? modeldir : "", 'A');
    return text;
}

EOSSTS COsZipImpl::CompressWrite(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t put = pwrite(m_fdArchive.Get(), bytes + done, size - done, off_t(m_u64Offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            OS_LOG_ERROR("Write failed...%d", errno);
            return OS_STS_FAIL;
        }
        done += size_t(put);
        m_u64Offset += uint64_t(put);
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::CompressStartItem(ItemSource& source, const OsFileInfo& item, unsigned char** mapping)
{
    if (mapping != nullptr && *mapping != nullptr) {
        source.memory = *mapping;
        source.size = item.u64Size;
        return OS_STS_SUCCESS;
    }
    source.fd.Reset(vtxwalk::Open(item.szFullPath, O_RDONLY | O_CLOEXEC, 0));
    struct stat status
    {
    };
    if (source.fd && fstat(source.fd.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
        source.size = uint64_t(status.st_size);
        return OS_STS_SUCCESS;
    }
    // An unreadable file is still stored, as a stand-in text in a private temporary file.
    const std::string pattern = vtxfile::Join(TempFolder(), "ziptmpXXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    source.fd.Reset(mkstemp(name.data()));
    if (!source.fd) {
        OS_LOG_ERROR("OsMemSharedAllocReadonly failed...<%s>", item.szFullPath);
        return OS_STS_FILE_INUSE;
    }
    unlink(name.data());
    if (write(source.fd.Get(), kUnreadable, sizeof kUnreadable - 1) != ssize_t(sizeof kUnreadable - 1)) {
        OS_LOG_ERROR("OsFileWriteFile failed...%d <%s>", errno, name.data());
        return OS_STS_FAIL;
    }
    source.size = sizeof kUnreadable - 1;
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::CompressCrcPass(ItemSource& source, uint64_t size, uint32_t* crc)
{
    uint32_t running = 0xFFFFFFFFu;
    for (uint64_t at = 0; at < size;) {
        const size_t window = size_t(std::min<uint64_t>(OS_ZIP_WINDOW, size - at));
        const uint8_t* data = nullptr;
        if (const EOSSTS status = source.Read(at, m_in.data(), window, &data); status != OS_STS_SUCCESS)
            return status;
        running = CrcUpdate(running, data, window);
        at += window;
    }
    *crc = ~running;
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::CompressDataPass(ItemSource& source, uint64_t size, bool compress, bool encrypt,
                                    OsFilePackageCallback callback, OsFilePackageProgress* progress, uint64_t* packed)
{
    z_stream stream{};
    if (compress && deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        OS_LOG_ERROR("deflateInit2 failed...%d", 0);
        return OS_STS_FAIL;
    }
    EOSSTS status = OS_STS_SUCCESS;
    const auto emit = [&](uint8_t* data, size_t count) {
        if (encrypt && CryptEncrypt(data, count, data, count) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("CryptDecrypt failed...%d", 1);
            return OS_STS_FAIL;
        }
        *packed += count;
        return CompressWrite(data, count);
    };
    for (uint64_t at = 0; at < size && status == OS_STS_SUCCESS;) {
        const size_t window = size_t(std::min<uint64_t>(OS_ZIP_WINDOW, size - at));
        const uint8_t* data = nullptr;
        if (status = source.Read(at, m_in.data(), window, &data); status != OS_STS_SUCCESS)
            break;
        at += window;
        if (!compress) {
            if (data != m_in.data())
                std::memcpy(m_in.data(), data, window);
            status = emit(m_in.data(), window);
        } else {
            stream.next_in = const_cast<Bytef*>(data);
            stream.avail_in = uInt(window);
            const int flush = at == size ? Z_FINISH : Z_NO_FLUSH;
            int result = Z_OK;
            do {
                stream.next_out = m_out.data();
                stream.avail_out = uInt(m_out.size());
                result = deflate(&stream, flush);
                if (result == Z_STREAM_ERROR) {
                    OS_LOG_ERROR("deflate failed...");
                    status = OS_STS_FAIL;
                    break;
                }
                if (const size_t got = m_out.size() - stream.avail_out; got > 0)
                    status = emit(m_out.data(), got);
            } while (status == OS_STS_SUCCESS &&
                     (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END)));
            if (status == OS_STS_SUCCESS && stream.avail_in != 0) {
                OS_LOG_ERROR("zstream.avail_in is not zero...");
                status = OS_STS_FAIL;
            }
        }
        if (status == OS_STS_SUCCESS && progress != nullptr) {
            progress->u64BytesDone += window;
            if (callback != nullptr) {
                if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
                    OS_LOG_DEBUG("Cancel requested...%d", int(answer));
                    status = answer;
                }
            }
        }
    }
    if (compress)
        deflateEnd(&stream);
    return status;
}

// One item on its way into the archive: its entry's name, comment, header fields and where its bytes come from.
struct COsZipImpl::ItemJob
{
    COsZipImpl& zip;
    const OsFileInfo& item;
    OsFilePackageCallback callback;
    OsFilePackageProgress* progress;
    std::string entry;
    std::string secret;
    std::string comment;
    LocalFields fields;
    uint32_t external = 0;
    bool folder = false;
    bool zip64Local = false;
    uint64_t packed = 0; // bytes after the local header, encryption header included
    ItemSource source;

    ItemJob(COsZipImpl& owner, const OsFileInfo& what, OsFilePackageCallback answer, OsFilePackageProgress* record)
        : zip(owner), item(what), callback(answer), progress(record)
    {
    }
    EOSSTS Describe(const char* name, const char* password, const char* itemType);
    EOSSTS WriteEmpty();
    EOSSTS WriteFirstHeader();
    EOSSTS WriteCryptHeader();
    EOSSTS WriteFinalHeader(bool compress);
    EOSSTS AddCentral();
    EOSSTS CountDone() const;
};

EOSSTS COsZipImpl::ItemJob::Describe(const char* name, const char* password, const char* itemType)
{
    entry = zip.EntryName(item, name);
    if (entry.size() > 0xFFFF) {
        OS_LOG_ERROR("CompressItem failed...%d", 1);
        return OS_STS_FAIL;
    }
    secret = password != nullptr && password[0] != '\0' ? std::string(password) : zip.m_password;
    comment = zip.EntryComment(itemType);
    fields.flags = NameFlags(entry);
    DosTime(item.ostimerecordModified, &fields.time, &fields.date);
    fields.offset = zip.m_u64Offset;
    folder = item.eosfiletype == OS_FILETYPE_FOLDER;
    external = folder ? 0x10 : (item.eosfileaccess == OS_FILEACCESS_READ ? 0x21 : 0x20);
    return OS_STS_SUCCESS;
}

// A folder or an empty file: a local header alone, no data, no CRC, no encryption.
EOSSTS COsZipImpl::ItemJob::WriteEmpty()
{
    const bool zip64 = fields.offset >= OS_ZIP_MAX32;
    const auto local = LocalHeader(fields, entry, zip64, true);
    if (const EOSSTS status = zip.CompressWrite(local.data(), local.size()); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CompressWriteLocalFileHeader failed...%d", int(status));
        return status;
    }
    zip.m_records.push_back(CentralRecord(fields, entry, comment, zip64 || zip.m_u64Offset >= OS_ZIP_MAX32, external));
    return OS_STS_SUCCESS;
}

// The local header's first form, before the data: sizes and method are filled in by the rewrite.
EOSSTS COsZipImpl::ItemJob::WriteFirstHeader()
{
    fields.uncompressed = source.size;
    if (!secret.empty())
        fields.flags |= kFlagEncrypted;
    zip64Local = source.size >= OS_ZIP_MAX32 || fields.offset >= OS_ZIP_MAX32;
    const auto first = LocalHeader(fields, entry, zip64Local, false);
    if (const EOSSTS status = zip.CompressWrite(first.data(), first.size()); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CompressWriteLocalFileHeader failed...%d", int(status));
        return status;
    }
    return OS_STS_SUCCESS;
}

// The encryption header ends with the CRC's top byte, which the reader checks the password against.
EOSSTS COsZipImpl::ItemJob::WriteCryptHeader()
{
    uint8_t header[OS_ZIP_CRYPTHEADER];
    const uint64_t tick = COsTime::OsTimeGetPerformanceTick() * uint64_t(getpid());
    static const auto s_started = uint32_t(time(nullptr));
    const uint32_t mix = uint32_t(getpid()) * s_started;
    std::memcpy(header, &tick, 8);
    header[8] = 0;
    header[9] = uint8_t(mix);
    header[10] = uint8_t(mix >> 16);
    header[11] = uint8_t(fields.crc >> 24);
    zip.CryptEncrypt(header, sizeof header, header, sizeof header);
    if (const EOSSTS status = zip.CompressWrite(header, sizeof header); status != OS_STS_SUCCESS)
        return status;
    packed = OS_ZIP_CRYPTHEADER;
    return OS_STS_SUCCESS;
}

// Rewrites the local header in place with the method, the CRC and the compressed size.
EOSSTS COsZipImpl::ItemJob::WriteFinalHeader(bool compress)
{
    fields.method = compress ? 8 : 0;
    fields.compressed = packed;
    const auto final = LocalHeader(fields, entry, zip64Local, true);
    if (pwrite(zip.m_fdArchive.Get(), final.data(), final.size(), off_t(fields.offset)) != ssize_t(final.size())) {
        OS_LOG_ERROR("CompressWriteLocalFileHeader failed...%d", errno);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::ItemJob::AddCentral()
{
    const bool zip64Central = source.size >= OS_ZIP_MAX32 || zip.m_u64Offset >= OS_ZIP_MAX32;
    try {
        zip.m_records.push_back(CentralRecord(fields, entry, comment, zip64Central, external));
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("CompressAddToCentralDirectory failed...%d", 2);
        return OS_STS_LOWMEMORY;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::ItemJob::CountDone() const
{
    if (progress == nullptr)
        return OS_STS_SUCCESS;
    progress->u32ItemsDone += 1;
    if (callback != nullptr) {
        if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
            OS_LOG_DEBUG("Cancel requested...");
            return answer;
        }
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::CompressItem(OsFileInfo* item, bool compress, OsFilePackageCallback callback,
                                OsFilePackageProgress* progress, unsigned char** mapping, const char* password,
                                const char* name, const char* itemType)
{
    if (item == nullptr || !m_fdArchive) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    ItemJob job(*this, *item, callback, progress);
    if (const EOSSTS status = job.Describe(name, password, itemType); status != OS_STS_SUCCESS)
        return status;
    if (!job.folder && item->u64Size != 0) {
        if (const EOSSTS status = CompressStartItem(job.source, *item, mapping); status != OS_STS_SUCCESS)
            return status;
    }
    if (job.folder || job.source.size == 0)
        return job.WriteEmpty();
    const uint64_t size = job.source.size;
    const size_t window = size_t(std::min<uint64_t>(size, OS_ZIP_WINDOW));
    if (!EnsureBuffers(window, compress ? std::min<size_t>(window + 4096, OS_ZIP_WINDOW) : 0))
        return OS_STS_FAIL;

    const bool encrypt = !job.secret.empty();
    CryptInitialize(reinterpret_cast<const unsigned char*>(job.secret.c_str()));
    if (const EOSSTS status = CompressCrcPass(job.source, size, &job.fields.crc); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.WriteFirstHeader(); status != OS_STS_SUCCESS)
        return status;
    if (encrypt) {
        if (const EOSSTS status = job.WriteCryptHeader(); status != OS_STS_SUCCESS)
            return status;
    }
    if (const EOSSTS status = CompressDataPass(job.source, size, compress, encrypt, callback, progress, &job.packed);
        status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.WriteFinalHeader(compress); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.AddCentral(); status != OS_STS_SUCCESS)
        return status;
    return job.CountDone();
}

// The comment stays in the plain end record alone: readers take a ZIP64 record of its fixed 56 bytes only.
EOSSTS COsZipImpl::CompressWriteEnd64(uint64_t count, uint64_t centralSize, uint64_t centralOffset)
{
    const uint64_t recordOffset = m_u64Offset;
    Record end64(56);
    end64.Put<uint32_t>(0, OS_ZIP_EOCD64SIG);
    end64.Put<uint64_t>(4, 44);
    end64.Put<uint16_t>(12, kVersion);
    end64.Put<uint16_t>(14, kVersion);
    end64.Put<uint64_t>(24, count);
    end64.Put<uint64_t>(32, count);
    end64.Put<uint64_t>(40, centralSize);
    end64.Put<uint64_t>(48, centralOffset);
    Record locator(20);
    locator.Put<uint32_t>(0, OS_ZIP_LOCATORSIG);
    locator.Put<uint64_t>(8, recordOffset);
    locator.Put<uint32_t>(16, 1); // standard tools reject 0 disks
    const EOSSTS result = CompressWrite(end64.Bytes().data(), end64.Bytes().size());
    return result == OS_STS_SUCCESS ? CompressWrite(locator.Bytes().data(), locator.Bytes().size()) : result;
}

EOSSTS COsZipImpl::CompressWriteEnd(uint64_t count, uint64_t centralSize, uint64_t centralOffset, bool zip64,
                                    const std::string& comment)
{
    Record end(22);
    const auto entries = uint16_t(count > 0xFFFF ? 0xFFFF : count);
    end.Put<uint32_t>(0, OS_ZIP_EOCDSIG);
    end.Put<uint16_t>(8, entries);
    end.Put<uint16_t>(10, entries);
    end.Put<uint32_t>(12, centralSize >= OS_ZIP_MAX32 ? OS_ZIP_MAX32 : uint32_t(centralSize));
    end.Put<uint32_t>(16, zip64 ? OS_ZIP_MAX32 : uint32_t(centralOffset));
    end.Put<uint16_t>(20, uint16_t(comment.size()));
    end.Append(comment.data(), comment.size());
    return CompressWrite(end.Bytes().data(), end.Bytes().size());
}

EOSSTS COsZipImpl::CompressFinalize(EOSSTS status, const char* comment)
{
    if (!m_fdArchive) {
        m_records.clear();
        return OS_STS_FAIL;
    }
    const std::string text = comment != nullptr && comment[0] != '\0' ? std::string(comment) : s_defaultComment;
    // An end record holds 65,535 bytes of comment: a longer one is refused, never cut.
    const bool fits = text.size() <= kMaxComment;
    if (status != OS_STS_SUCCESS || !fits) {
        if (!fits)
            OS_LOG_ERROR("bad argument...");
        m_fdArchive.Reset();
        (void)vtxwalk::Unlink(m_zipPath.c_str());
        m_records.clear();
        return fits ? OS_STS_SUCCESS : OS_STS_BADARG;
    }
    const uint64_t centralOffset = m_u64Offset;
    for (const auto& record : m_records) {
        if (const EOSSTS written = CompressWrite(record.data(), record.size()); written != OS_STS_SUCCESS) {
            m_fdArchive.Reset();
            m_records.clear();
            return written;
        }
    }
    const uint64_t count = m_records.size();
    const uint64_t centralSize = m_u64Offset - centralOffset;
    const bool zip64 = m_u64Offset >= OS_ZIP_MAX32 || count >= 0x10000 || centralOffset >= OS_ZIP_MAX32;
    EOSSTS result = zip64 ? CompressWriteEnd64(count, centralSize, centralOffset) : OS_STS_SUCCESS;
    if (result == OS_STS_SUCCESS)
        result = CompressWriteEnd(count, centralSize, centralOffset, zip64, text);
    if (result == OS_STS_SUCCESS && close(m_fdArchive.Release()) != 0) {
        OS_LOG_ERROR("Write failed...%d", errno);
        result = OS_STS_FAIL;
    }
    m_fdArchive.Reset();
    m_records.clear();
    return result;
}

EOSSTS COsZipImpl::CompressTree(const char* source, bool compress, OsFilePackageCallback callback,
                                OsFilePackageProgress* progress, int depth)
{
    OsFileInfo info{};
    if (const EOSSTS status = COsFile::GetFileInfo(source, &info); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Compress failed...%d", int(status));
        return status;
    }
    if (info.eosfiletype != OS_FILETYPE_FOLDER) {
        const EOSSTS status = CompressItem(&info, compress, callback, progress, nullptr, nullptr, nullptr, "n");
        if (status != OS_STS_SUCCESS)
            OS_LOG_ERROR("CompressItem failed...%d", int(status));
        return status;
    }
    if (const EOSSTS status = CompressItem(&info, compress, callback, progress, nullptr, nullptr, nullptr, "n");
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CompressItem failed...%d", int(status));
        return status;
    }
    const std::string pattern = vtxfile::Join(source, "*");
    OsFileInfo walk{};
    EOSSTS found = COsFile::FindFirst(pattern.c_str(), &walk);
    if (found != OS_STS_SUCCESS && !Listable(source)) {
        OS_LOG_ERROR("FindFirst failed...<%s>", pattern.c_str());
        return found;
    }
    EOSSTS status = OS_STS_SUCCESS;
    for (; found == OS_STS_SUCCESS && status == OS_STS_SUCCESS; found = COsFile::FindNext(&walk)) {
        if (std::strcmp(walk.szName, ".") == 0 || std::strcmp(walk.szName, "..") == 0)
            continue;
        if (walk.eosfiletype == OS_FILETYPE_FOLDER) {
            // A link to a folder can lead out of the tree or round in a loop.
            if (walk.bSymbolicLink != 0)
                continue;
            status = CompressTree(walk.szFullPath, compress, callback, progress, depth + 1);
        } else if (walk.eosfiletype == OS_FILETYPE_FILE) {
            status = CompressItem(&walk, compress, callback, progress, nullptr, nullptr, nullptr, "n");
            if (status != OS_STS_SUCCESS)
                OS_LOG_ERROR("CompressItem failed...%d", int(status));
        }
    }
    COsFile::FindClose(&walk);
    return status;
}

EOSSTS COsZipImpl::Compress(const char* zipPath, const char* password, const char* comment, const char* source,
                            bool compress, OsFilePackageCallback callback, OsFilePackageProgress* progress)
{
    if (source == nullptr || source[0] == '\0') {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_BADARG;
    }
    if (progress != nullptr)
        progress->u32Size = sizeof(OsFilePackageProgress);
    EOSSTS status = CompressStart(zipPath, password, false);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("CompressStart failed...%d", int(status));
        return status;
    }
    // Entries begin with the source's own name: the base is its parent folder, from the absolute path, since
    // the walk names every item by its absolute path.
    OsFileInfo top{};
    std::string base = COsFile::GetFileInfo(source, &top) == OS_STS_SUCCESS ? std::string(top.szFullPath) : source;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const size_t slash = base.rfind('/');
    m_basePath = slash != std::string::npos ? base.substr(0, slash + 1) : std::string();
    status = CompressTree(base.c_str(), compress, callback, progress, 0);
    if (const EOSSTS finished = CompressFinalize(status, comment); finished != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Compress failed...%d", int(finished));
        return finished;
    }
    return status;
}

EOSSTS COsZipImpl::GetBasePath(char* buffer, unsigned long size)
{
    if (buffer == nullptr || !vtxfile::Copy(buffer, size, m_basePath))
        return OS_STS_FAIL;
    return OS_STS_SUCCESS;
}

EOSSTS COsZipImpl::GetZipFilename(char* buffer, unsigned long size)
{
    if (buffer == nullptr || !vtxfile::Copy(buffer, size, m_zipPath))
        return OS_STS_FAIL;
    return OS_STS_SUCCESS;
}
