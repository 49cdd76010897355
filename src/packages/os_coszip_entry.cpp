// Extracting one file entry: its local header, the password check before the target is touched, the data in
// windows, and the inner log archive it may hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os_cossocket.h"
#include "packages/os_cosfile_package_paths.h"
#include "packages/os_coszip_impl.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"

namespace {

// Extracts one zip entry into a file and, where allowed, unpacks a log archive found inside.
// ExtractEntry takes an EntryJob through a fixed order: local header, plan, first window, target,
// remaining windows, finish. Nothing at the target changes until the first window has been read
// and its password byte accepted. The job borrows the buffers and cipher keys of its COsZipImpl,
// so one object can extract only one entry at a time. A CRC mismatch is reported beside the status
// and does not fail the entry.
constexpr size_t kLocal = 30;

// Needs a separator on both sides, so a folder named mylogviewer or a file named logviewer does
// not match.
bool UnderLogviewer(std::string_view path)
{
    return path.find("\\logviewer\\") != std::string_view::npos || path.find("/logviewer/") != std::string_view::npos;
}

// The local header's facts that the data needs.
struct LocalInfo
{
    uint64_t data = 0; // offset of the first data byte
    uint16_t flags = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
};

// Finds where the entry's data starts and proves that all of it lies inside the file. The sizes
// come from the OsZipEntry, not from the local header.
EOSSTS ReadLocal(int fd, uint64_t fileSize, const OsZipEntry& entry, LocalInfo& info)
{
    uint8_t raw[kLocal];
    uint32_t signature = 0;
    // The offset is tested before the subtraction so that it cannot wrap, and the range before the
    // read.
    if (entry.u64LocalOffset > fileSize || fileSize - entry.u64LocalOffset < kLocal ||
        !vtxpackage::ReadAt(fd, entry.u64LocalOffset, raw, kLocal) || !OsReadLe(OsBytes(raw, kLocal), 0, signature) ||
        signature != OS_ZIP_LOCALSIG) {
        OS_LOG_ERROR("OsMemSharedRemap out of sync...%llu", static_cast<unsigned long long>(entry.u64LocalOffset));
        return OS_STS_FAIL;
    }
    const auto view = OsBytes(raw, kLocal);
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    OsReadLe(view, 6, info.flags);
    OsReadLe(view, 10, info.time);
    OsReadLe(view, 12, info.date);
    OsReadLe(view, 14, info.crc);
    OsReadLe(view, 26, nameLength);
    OsReadLe(view, 28, extraLength);
    // The name and extra lengths must come from this header, as they may differ from those in the
    // central directory. An offset of 1000 with a name of 8 and an extra field of 28 puts the data
    // at 1066.
    info.data = entry.u64LocalOffset + kLocal + nameLength + extraLength;
    if (info.data > fileSize || entry.u64Compressed > fileSize - info.data) {
        OS_LOG_ERROR("OsMemSharedRemap out of sync...%llu", static_cast<unsigned long long>(info.data));
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

} // namespace

// One file entry on its way to the target: what its headers decided, and the output as it grows.
struct COsZipImpl::EntryJob
{
    COsZipImpl& zip;
    const OsZipEntry& entry;
    // The entry and target are references, so the caller's objects must outlive the job.
    const std::string& target;
    OsFilePackageCallback callback;
    OsFilePackageProgress* progress;
    LocalInfo local;
    bool encrypted = false;
    bool inflating = false;
    // Length of the first window as stored in the zip, including any encryption header.
    size_t window = 0;
    // CryptDecrypt looks only at the top byte, which is why the 16-bit time is shifted up by 16:
    // 0x7A31 becomes 0x7A310000 and is tested as 0x7A.
    uint32_t check = 0;      // what the encryption header is checked against
    unsigned long plain = 0; // bytes of the current window after decryption
    OsFd out;
    // Zeroed, which tells zlib to use its default memory functions.
    z_stream stream{};
    // The running register before the final inversion.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t written = 0;
    // Stays at Z_OK for data that is only copied, so Stream does not take it for the end of a
    // deflate stream.
    int result = Z_OK;

    EntryJob(COsZipImpl& owner, const OsZipEntry& what, const std::string& where, OsFilePackageCallback answer,
             OsFilePackageProgress* record)
        : zip(owner), entry(what), target(where), callback(answer), progress(record)
    {
    }
    EOSSTS Plan(const char* password);
    EOSSTS ReadFirstWindow(int fd, const char* password);
    EOSSTS OpenTarget();
    EOSSTS Put(const uint8_t* data, size_t count);
    EOSSTS Inflate(const uint8_t* data);
    EOSSTS Stream(int fd);
    EOSSTS Finish(EOSSTS status);
};

// Decides how the data is handled and checks that a password can open it, before any reading.
EOSSTS COsZipImpl::EntryJob::Plan(const char* password)
{
    encrypted = (entry.u16Flags & 1) != 0;
    if (encrypted && (password == nullptr || password[0] == '\0')) {
        OS_LOG_ERROR("password failed...");
        return OS_STS_FILE_ACCESSDENIED;
    }
    const uint64_t header = encrypted ? OS_ZIP_CRYPTHEADER : 0;
    const bool deflated = entry.u16Method == 8;
    // A log archive under logviewer may be stored inside a deflated entry; copied raw only when it really is.
    const bool raw = deflated && UnderLogviewer(target) && vtxpackage::EndsWith(target, ".zrlog.zip") &&
                     entry.u64Compressed >= header && entry.u64Compressed - header == entry.u64Uncompressed;
    // A raw archive shows by its sizes: with a 12-byte encryption header, 5012 stored and 5000
    // plain bytes leave nothing that deflate could have saved.
    inflating = deflated && !raw;
    window = size_t(std::min<uint64_t>(entry.u64Compressed, OS_ZIP_WINDOW));
    // At least one byte is asked for, so an empty entry has an input buffer too. The output buffer
    // is needed only for inflating.
    if (!zip.EnsureBuffers(std::max<size_t>(window, 1), inflating ? 0x10000 : 0))
        return OS_STS_FAIL;
    // Guarantees that the first window can hold the whole encryption header.
    if (encrypted && entry.u64Compressed < header) {
        OS_LOG_ERROR("password failed...");
        return OS_STS_FILE_ACCESSDENIED;
    }
    return OS_STS_SUCCESS;
}

// The first window is read and its password checked before anything at the target changes.
EOSSTS COsZipImpl::EntryJob::ReadFirstWindow(int fd, const char* password)
{
    // The keys are left over from the previous entry and must start afresh for this one.
    zip.CryptInitialize(reinterpret_cast<const unsigned char*>(encrypted ? password : ""));
    // With a data descriptor the check byte is the time's high byte.
    check = (local.flags & 8) != 0 ? uint32_t(local.time) << 16 : local.crc;
    // Right for unencrypted data; CryptDecrypt replaces it with the window less the encryption
    // header.
    plain = window;
    if (!vtxpackage::ReadAt(fd, local.data, zip.m_in.data(), window)) {
        OS_LOG_ERROR("OsMemSharedRemap failed...<%s>", target.c_str());
        return OS_STS_FAIL;
    }
    if (!encrypted)
        return OS_STS_SUCCESS;
    const EOSSTS status = zip.CryptDecrypt(true, check, zip.m_in.data(), window, zip.m_in.data(), window, &plain);
    // A refused password has already been logged by CryptDecrypt.
    if (status != OS_STS_SUCCESS && status != OS_STS_FILE_ACCESSDENIED)
        OS_LOG_ERROR("CryptDecrypt failed...%d", int(status));
    return status;
}

// Called only after the password check, since this is where an existing target is removed.
EOSSTS COsZipImpl::EntryJob::OpenTarget()
{
    // Depends on the target being the root, a slash and the entry's name. "/out/a/b.txt" with the
    // name "a/b.txt" has 12 characters; less 7 and 1 that leaves "/out".
    const std::string root = target.substr(0, target.size() - entry.name.size() - 1);
    if (const EOSSTS status = vtxpackage::MakeFolders(root, entry.name, false); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = vtxpackage::ClearTarget(target); status != OS_STS_SUCCESS)
        return status;
    // Exclusive creation fails if something has appeared at the name since it was cleared.
    out.Reset(vtxpackage::CreateExclusive(target));
    if (!out) {
        OS_LOG_ERROR("OsFileWriteFile failed...%d <%s>", errno, target.c_str());
        return OS_STS_FAIL;
    }
    // The negative value selects raw deflate data without a zlib header, which is how zip stores
    // it.
    if (inflating && inflateInit2(&stream, -15) != Z_OK) {
        OS_LOG_ERROR("inflateInit2 failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Appends plain bytes to the target, counts them and lets the caller cancel.
EOSSTS COsZipImpl::EntryJob::Put(const uint8_t* data, size_t count)
{
    // Stops data that unpacks to more than the entry declares, before the excess reaches the disk.
    // With 100 declared and 90 written, 11 more are refused. Written never exceeds the declared
    // size, so the subtraction cannot wrap.
    if (count > entry.u64Uncompressed - written) {
        OS_LOG_ERROR("inflate failed...%d", Z_DATA_ERROR);
        return OS_STS_FAIL;
    }
    if (!vtxpackage::WriteAll(out.Get(), data, count)) {
        OS_LOG_ERROR("OsFileWriteFile failed...%d <%s>", errno, target.c_str());
        return OS_STS_FAIL;
    }
    crc = zip.CrcUpdate(crc, data, count);
    written += count;
    // Bytes of an inner archive are left out, because the total covers the outer one.
    if (progress != nullptr && progress->u8InnerArchive == 0)
        progress->u64BytesDone += count;
    if (progress != nullptr && callback != nullptr) {
        if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
            // Marks the stop as a wish of the caller, which the status alone might not show.
            zip.m_blCancelled = true;
            OS_LOG_DEBUG("Cancel requested...%d <%s>", int(answer), target.c_str());
            return answer;
        }
    }
    return OS_STS_SUCCESS;
}

// Inflates one window of plain compressed bytes into the target.
EOSSTS COsZipImpl::EntryJob::Inflate(const uint8_t* data)
{
    // The cast only satisfies zlib's pointer type; inflate does not write to its input.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(plain);
    EOSSTS status = OS_STS_SUCCESS;
    do {
        stream.next_out = zip.m_out.data();
        stream.avail_out = uInt(zip.m_out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR is not in this list: it only says that no progress was possible, and the
        // next window may bring more input.
        if (result == Z_NEED_DICT || result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR) {
            OS_LOG_ERROR("inflate failed...%d", result);
            return OS_STS_FAIL;
        }
        // A full output buffer means zlib may still hold data, so the loop goes on even after the
        // input is used up.
        status = Put(zip.m_out.data(), zip.m_out.size() - stream.avail_out);
    } while (status == OS_STS_SUCCESS && result != Z_STREAM_END && (stream.avail_in != 0 || stream.avail_out == 0));
    return status;
}

// Writes the first window, already in the buffer, then reads, decrypts and writes the rest one window at a time.
EOSSTS COsZipImpl::EntryJob::Stream(int fd)
{
    const uint8_t* const data = zip.m_in.data(); // decrypted in place, the header dropped
    uint64_t at = 0;
    size_t length = window;
    for (;;) {
        const EOSSTS status = inflating ? Inflate(data) : Put(data, plain);
        // Counts stored bytes, encryption header included, because it serves as an offset into the
        // zip. The decrypted count is kept in plain.
        at += length;
        // Tested after the write, so an empty entry passes through once with a count of zero and
        // then ends.
        if (status != OS_STS_SUCCESS || at >= entry.u64Compressed || result == Z_STREAM_END)
            return status;
        length = size_t(std::min<uint64_t>(OS_ZIP_WINDOW, entry.u64Compressed - at));
        if (!vtxpackage::ReadAt(fd, local.data + at, zip.m_in.data(), length)) {
            OS_LOG_ERROR("OsMemSharedRemap failed...<%s>", target.c_str());
            return OS_STS_FAIL;
        }
        plain = length;
        if (!encrypted)
            continue;
        // The keys carry on from the previous window, and only the first window has a header to
        // check.
        if (const EOSSTS decrypted =
                zip.CryptDecrypt(false, check, zip.m_in.data(), length, zip.m_in.data(), length, &plain);
            decrypted != OS_STS_SUCCESS) {
            OS_LOG_ERROR("CryptDecrypt failed...%d", int(decrypted));
            return decrypted;
        }
    }
}

// Ends the stream and closes the target; a short or unfinished stream fails the entry.
EOSSTS COsZipImpl::EntryJob::Finish(EOSSTS status)
{
    // Has to run once OpenTarget has succeeded, even if Stream failed, to free zlib's memory.
    if (inflating) {
        inflateEnd(&stream);
        // The input ran out before the deflate stream reached its end.
        if (status == OS_STS_SUCCESS && result != Z_STREAM_END) {
            OS_LOG_ERROR("inflateEnd error...<%s>", target.c_str());
            status = OS_STS_FAIL;
        }
    }
    // Put already stops an excess, so this catches output that is too short.
    if (status == OS_STS_SUCCESS && written != entry.u64Uncompressed) {
        OS_LOG_ERROR("inflateEnd error...<%s>", target.c_str());
        status = OS_STS_FAIL;
    }
    // Release gives up ownership so that the descriptor is closed once, here, where a late write
    // error can still be seen. An earlier failure keeps its own status.
    if (close(out.Release()) != 0 && status == OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsFileWriteFile failed...%d <%s>", errno, target.c_str());
        status = OS_STS_FAIL;
    }
    return status;
}

// Success with crcGood false means that the file was written in full but its checksum differs; the
// caller must look at both.
EOSSTS COsZipImpl::ExtractEntry(const char* password, int fd, uint64_t fileSize, const OsZipEntry& entry,
                                const std::string& target, OsFilePackageCallback callback,
                                OsFilePackageProgress* progress, bool* crcGood)
{
    *crcGood = true;
    EntryJob job(*this, entry, target, callback, progress);
    if (const EOSSTS status = ReadLocal(fd, fileSize, entry, job.local); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.Plan(password); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.ReadFirstWindow(fd, password); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.OpenTarget(); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = job.Finish(job.Stream(fd)); status != OS_STS_SUCCESS)
        return status;
    // Applied after the close, so that no later write changes the file's time again.
    vtxpackage::ApplyDosAttributes(target, job.local.time, job.local.date, entry.u32External);
    // The inversion completes the CRC. An entry whose listed CRC is zero is not compared.
    if (entry.u32Crc != 0 && ~job.crc != entry.u32Crc) {
        OS_LOG_ERROR("CRC error...");
        m_blCrcMismatch = true;
        *crcGood = false;
    }
    return OS_STS_SUCCESS;
}

// Only a cancel at the opening callback gives a status other than success. An inner archive that
// is skipped or cannot be extracted stays on disk as an ordinary file.
EOSSTS COsZipImpl::ExtractInner(const std::string& target, const std::string& password, OsFilePackageCallback callback,
                                OsFilePackageProgress* progress)
{
    if (progress != nullptr && callback != nullptr) {
        // Raised for this one call only, so the callback can tell the announcement of an inner
        // archive from ordinary progress.
        progress->u8InnerArchiveOpen = 1;
        const EOSSTS answer = callback(progress);
        progress->u8InnerArchiveOpen = 0;
        if (answer != OS_STS_SUCCESS) {
            m_blCancelled = true;
            OS_LOG_DEBUG("Cancel requested...%d <%s>", int(answer), target.c_str());
            return answer;
        }
    }
    if (UnderLogviewer(target) || !COsSocket::IsVantrelCorvaneNetwork(false))
        return OS_STS_SUCCESS;
    // Limits how far archives within archives are followed, each level being a further nested
    // call.
    if (m_iNesting + 1 >= OS_ZIP_MAXNESTING) {
        OS_LOG_ERROR("Inner archive too deep...<%s>", target.c_str());
        return OS_STS_SUCCESS;
    }
    // A separate object is needed because the outer archive is still being read and its buffers,
    // keys and marks must not be disturbed.
    COsZipImpl inner;
    inner.SetNesting(m_iNesting + 1);
    const std::string folder = target.substr(0, target.find_last_of('/'));
    const bool moveUp = vtxpackage::EndsWith(target, "scannerservice.zrlog.zip") ||
                        vtxpackage::EndsWith(target, "scannertrace.zrlog.zip");
    // Saved and put back rather than cleared: at the second level it is already 1, and clearing it
    // would make the rest of the first inner archive count as outer bytes.
    const uint8_t flag = progress != nullptr ? progress->u8InnerArchive : 0;
    if (progress != nullptr)
        progress->u8InnerArchive = 1;
    const EOSSTS status =
        inner.Decompress(target.c_str(), password.c_str(), folder.c_str(), callback, progress, moveUp);
    if (progress != nullptr)
        progress->u8InnerArchive = flag;
    if (status == OS_STS_SUCCESS)
        (void)vtxwalk::Unlink(target.c_str());
    return OS_STS_SUCCESS;
}
