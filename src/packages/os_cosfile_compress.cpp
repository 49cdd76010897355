// Compressing one file into the compressed-file format, appended to an open output file.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "packages/os_cosfile_compress.h"
#include "packages/os_cosfile_package_paths.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

// Packs one source file and appends the result to an output file that the caller has open.
// Compress checks the arguments, opens the source and settles the method, then hands a CompressJob
// to WriteSmall or WriteSplits. WriteSplits reads the source split by split, has CompressChunk
// code each one in memory, and writes a header once, followed by a length and a stream for each
// split. Every write goes through WriteCounted, which keeps the caller's byte count. Progress is
// drawn from job.remaining chunk by chunk, and CountItem settles what is left.
constexpr uint64_t kTransformLimit = 128ull * 1024 * 1024;
constexpr const char* kTextExtensions[] = {".hst", ".idp", ".inf", ".ini", ".list", ".log", ".profile", ".txt", ".xml"};

// Counts the bytes that arrived even when the write fails, so the caller knows how much was
// appended. A short write with a success status is turned into a failure.
EOSSTS WriteCounted(COsFile* out, const void* data, size_t size, unsigned long* written, const char* path)
{
    size_t put = 0;
    const EOSSTS status = out->Write(data, size, &put);
    *written += put;
    if (status != OS_STS_SUCCESS || put != size) {
        OS_LOG_ERROR("Write failed...<%s>", path);
        return status != OS_STS_SUCCESS ? status : OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Layout: tag at 0, header length at 8, length width at 12, whole source size at 16 as 64 bits,
// split size at 24. Numbers are little-endian.
void SplitHeader(uint8_t (&header)[OS_COMPRESS_SPLITHEADER], uint64_t size, uint32_t splitSize)
{
    const auto bytes = OsWritableBytes(header, sizeof header);
    std::copy_n(OS_COMPRESS_SPLITTAG, 8, header);
    OsWriteLe<uint32_t>(bytes, 8, OS_COMPRESS_SPLITHEADER);
    OsWriteLe<uint32_t>(bytes, 12, OS_COMPRESS_LENGTHWIDTH);
    OsWriteLe<uint64_t>(bytes, 16, size);
    OsWriteLe<uint32_t>(bytes, 24, splitSize);
}

// Any answer but success is a request to cancel; it is passed up and becomes the result of
// Compress. The callback must not be null here.
EOSSTS CallProgress(OsFilePackageCallback callback, OsFilePackageProgress* progress, const char* path)
{
    const EOSSTS answer = callback(progress);
    if (answer != OS_STS_SUCCESS)
        OS_LOG_DEBUG("Cancel requested...<%s>", path);
    return answer;
}

// One Compress call: the source, where its compressed form goes, and what it is still worth in the progress.
struct CompressJob
{
    COsFile* out = nullptr;
    unsigned long* count = nullptr; // bytes appended to out
    const char* path = nullptr;
    COsFile file;
    uint64_t size = 0;
    EOSFILECOMPRESSION method = OS_FILECOMPRESSION_AUTO;
    OsFilePackageCallback callback = nullptr;
    OsFilePackageProgress* progress = nullptr;
    // Progress bytes not yet reported. If the file is worth 100 but its only chunk has 60 bytes,
    // CompressChunk reports 60 and CountItem the other 40; if the chunk has 1000 bytes, it reports
    // 100 and CountItem 0. The sum is the starting value either way.
    uint64_t remaining = 0;
};

// Sharing for writing lets a log be packed while its owner has it open. The size is taken once:
// bytes added later are left out, and a file that shrinks makes a later read fail.
EOSSTS OpenSource(CompressJob& job)
{
    if (const EOSSTS status = job.file.Open(job.path, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", job.path);
        return status;
    }
    if (const EOSSTS status = job.file.Size64(&job.size); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Size64 failed...<%s>", job.path);
        return status;
    }
    return OS_STS_SUCCESS;
}

// A file of 0 or 1 bytes: a split header of split size 0, the size, and the byte itself.
EOSSTS WriteSmall(CompressJob& job)
{
    uint8_t header[OS_COMPRESS_SPLITHEADER];
    SplitHeader(header, job.size, 0);
    uint8_t tail[5] = {};
    OsWriteLe<uint32_t>(OsWritableBytes(tail, sizeof tail), 0, uint32_t(job.size));
    size_t got = 0;
    // The byte is read before anything is written, so a failed read appends nothing.
    if (job.size == 1 && (job.file.Read(tail + 4, 1, &got) != OS_STS_SUCCESS || got != 1)) {
        OS_LOG_ERROR("Read failed...<%s>", job.path);
        return OS_STS_FAIL;
    }
    if (const EOSSTS status = WriteCounted(job.out, header, sizeof header, job.count, job.path);
        status != OS_STS_SUCCESS)
        return status;
    // An empty file writes four zero bytes; a one-byte file writes 01 00 00 00 and then its byte.
    return WriteCounted(job.out, tail, 4 + job.size, job.count, job.path);
}

// Each split coded into one stream; the split header goes before the first stream, once it is coded.
EOSSTS WriteSplits(CompressJob& job)
{
    // Buffers follow the input: a small file costs little more than itself.
    const size_t window = size_t(std::min<uint64_t>(job.size, OS_COMPRESS_SPLIT));
    std::vector<uint8_t> input;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> work;
    // The stream buffer is sized by the bound for a full window, and work need hold just one
    // chunk, since chunks are coded one after another.
    if (!vtxpackage::Allocate(input, window) || !vtxpackage::Allocate(stream, OsCompressStreamBound(window)) ||
        !vtxpackage::Allocate(work, std::min<size_t>(window, OS_COMPRESS_CHUNK)))
        return OS_STS_FAIL;
    OsFileBwtWork bwt;
    // A file of two and a half splits makes three rounds: one header, then three pairs of length
    // and stream, the last from half a split of input.
    for (uint64_t done = 0; done < job.size;) {
        const size_t length = size_t(std::min<uint64_t>(OS_COMPRESS_SPLIT, job.size - done));
        size_t got = 0;
        if (job.file.Read(input.data(), length, &got) != OS_STS_SUCCESS || got != length) {
            OS_LOG_ERROR("Read failed...<%s>", job.path);
            return OS_STS_FAIL;
        }
        // Goes in as the buffer's capacity and comes back as the bytes used, so it must be set
        // afresh for each split.
        size_t streamLength = stream.size();
        if (const EOSSTS status =
                COsFileImpl::CompressChunk(stream.data(), &streamLength, input.data(), length, job.method, work.data(),
                                           work.size(), bwt, job.callback, job.progress, &job.remaining);
            status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Compress failed...<%s>", job.path);
            return status;
        }
        // Waiting for the first stream means that a failed read, a failed coding or a cancel in
        // the first split leaves the output untouched.
        if (done == 0) {
            uint8_t header[OS_COMPRESS_SPLITHEADER];
            SplitHeader(header, job.size, uint32_t(OS_COMPRESS_SPLIT));
            if (const EOSSTS status = WriteCounted(job.out, header, sizeof header, job.count, job.path);
                status != OS_STS_SUCCESS)
                return status;
        }
        // The stream's length goes in front of it, as its coded size varies from split to split.
        uint8_t field[4];
        OsWriteLe<uint32_t>(OsWritableBytes(field, sizeof field), 0, uint32_t(streamLength));
        if (const EOSSTS status = WriteCounted(job.out, field, sizeof field, job.count, job.path);
            status != OS_STS_SUCCESS)
            return status;
        if (const EOSSTS status = WriteCounted(job.out, stream.data(), streamLength, job.count, job.path);
            status != OS_STS_SUCCESS)
            return status;
        done += length;
    }
    return OS_STS_SUCCESS;
}

// The item is done: what the file is still worth goes to the progress record at once.
EOSSTS CountItem(CompressJob& job)
{
    if (job.callback == nullptr)
        return OS_STS_SUCCESS;
    // A file handled by WriteSmall has reported nothing so far, so its whole worth is added here.
    // All output is already written when this callback is asked, yet a cancel still becomes the
    // result.
    job.progress->u32ItemsDone += 1;
    job.progress->u64BytesDone += job.remaining;
    return CallProgress(job.callback, job.progress, job.path);
}

} // namespace

// Picks BWT for known text extensions and RLE for the rest, judging by name and size. Only logs
// with "trace_" or "dsp" in their path are also judged by content.
EOSFILECOMPRESSION COsFileImpl::ChooseMethod(const char* path, COsFile& file, uint64_t size)
{
    std::string lower(path, strnlen(path, 512));
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // The last dot of the whole path counts, even in a directory: "/a.b/c" gives the extension
    // ".b/c", which matches nothing and means RLE.
    const size_t dot = lower.rfind('.');
    if (dot == std::string::npos)
        return OS_FILECOMPRESSION_RLE;
    const std::string extension = lower.substr(dot);
    bool text = false;
    for (const char* known : kTextExtensions)
        text = text || extension == known;
    if (!text)
        return OS_FILECOMPRESSION_RLE;
    if (extension == ".log" && (lower.find("trace_") != std::string::npos || lower.find("dsp") != std::string::npos)) {
        // Too short to fill the 32-byte sample, so the name alone decides and the file is not
        // read.
        if (size < 32)
            return OS_FILECOMPRESSION_BWT;
        unsigned char head[32] = {};
        size_t got = 0;
        const EOSSTS status = file.Read(head, sizeof head, &got);
        // The sample moved the file position. Without going back, WriteSplits would start at byte
        // 32 and come up short at the end.
        file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 0);
        if (status != OS_STS_SUCCESS || got < sizeof head)
            return OS_FILECOMPRESSION_RLE;
        // The first three bytes are not judged, so text that begins with the UTF-8 mark EF BB BF
        // can still pass. One unprintable byte after them, such as 0, means RLE.
        for (size_t i = 3; i < sizeof head; ++i) {
            if (std::isspace(head[i]) == 0 && std::isprint(head[i]) == 0)
                return OS_FILECOMPRESSION_RLE;
        }
        return OS_FILECOMPRESSION_BWT;
    }
    // Exactly 128 MiB still gets BWT, one byte more gets RLE. Logs judged by content have returned
    // above, so this limit does not apply to them.
    return size > kTransformLimit ? OS_FILECOMPRESSION_RLE : OS_FILECOMPRESSION_BWT;
}

// Builds one stream: a header with the plain length, then chunks, each with its own header. On
// entry streamLength holds the capacity of stream; on return it holds the end of the last finished
// chunk, or 0 if there is none.
EOSSTS COsFileImpl::CompressChunk(uint8_t* stream, size_t* streamLength, const uint8_t* split, size_t splitLength,
                                  EOSFILECOMPRESSION method, uint8_t* work, size_t workSize, OsFileBwtWork& bwt,
                                  OsFilePackageCallback callback, OsFilePackageProgress* progress, uint64_t* remaining)
{
    const size_t capacity = *streamLength;
    *streamLength = 0;
    if (splitLength == 0 || capacity < OS_COMPRESS_STREAMHEADER) {
        OS_LOG_ALWAYS("Programmer goofed...");
        return OS_STS_FAIL;
    }
    const auto whole = OsWritableBytes(stream, capacity);
    std::copy_n(OS_COMPRESS_STREAMTAG, 8, stream);
    OsWriteLe<uint32_t>(whole, 8, OS_COMPRESS_STREAMHEADER);
    OsWriteLe<uint32_t>(whole, 12, OS_COMPRESS_CHUNKHEADER);
    OsWriteLe<uint64_t>(whole, 16, splitLength);
    size_t at = OS_COMPRESS_STREAMHEADER;
    for (size_t done = 0; done < splitLength;) {
        const size_t length = std::min<size_t>(OS_COMPRESS_CHUNK, splitLength - done);
        // Must come before room is worked out: the sizes are unsigned, and the subtraction would
        // wrap to a huge value if the chunk header did not fit.
        if (capacity - at < OS_COMPRESS_CHUNKHEADER) {
            OS_LOG_ALWAYS("Output buffer is too small...");
            return OS_STS_FAIL;
        }
        uint8_t* const place = stream + at + OS_COMPRESS_CHUNKHEADER;
        const size_t room = capacity - at - OS_COMPRESS_CHUNKHEADER;
        uint32_t primary = 0;
        size_t packed = 0;
        EOSSTS status = OS_STS_SUCCESS;
        if (method == OS_FILECOMPRESSION_BWT) {
            // The output area doubles as scratch space. The transform lands in place, MoveToFront
            // carries it into work, and PackBits then overwrites place with the final bytes, so
            // the order is fixed and work must hold a whole chunk.
            status = BWTTransform(place, room, split + done, length, &primary, bwt);
            if (status == OS_STS_SUCCESS)
                status = MoveToFront(work, workSize, place, length);
            if (status == OS_STS_SUCCESS)
                status = PackBits(place, room, work, length, &packed);
        } else if (method == OS_FILECOMPRESSION_RLE) {
            // RLE packs the source directly and leaves primary at 0, as there is no transform to
            // undo.
            status = PackBits(place, room, split + done, length, &packed);
        } else {
            // OS_FILECOMPRESSION_AUTO would end here too, so the caller must have settled the
            // method first.
            OS_LOG_ALWAYS("Looks like we need to add a new compression handler...");
            return OS_STS_FAIL;
        }
        if (status != OS_STS_SUCCESS)
            return status;
        // The header is filled in last because the packed length is known only now; its space was
        // left free in front of place.
        OsWriteLe<uint32_t>(whole, at, uint32_t(method));
        OsWriteLe<uint32_t>(whole, at + 4, primary);
        OsWriteLe<uint32_t>(whole, at + 8, uint32_t(length));
        OsWriteLe<uint32_t>(whole, at + 12, uint32_t(packed));
        at += OS_COMPRESS_CHUNKHEADER + packed;
        done += length;
        *streamLength = at;
        if (callback != nullptr) {
            // Capped at what remains, so a file worth less than its size cannot push the progress
            // past its share.
            const uint64_t step = std::min<uint64_t>(length, *remaining);
            progress->u64BytesDone += step;
            *remaining -= step;
            // A cancel drops the whole split: WriteSplits writes a stream only after success.
            if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
                OS_LOG_DEBUG("Cancel requested...");
                return answer;
            }
        }
    }
    return OS_STS_SUCCESS;
}

// Appends only; on failure the bytes already written stay in the output, and *written says how
// many there are.
EOSSTS COsFileImpl::Compress(COsFile* out, unsigned long* written, const char* path, EOSFILECOMPRESSION method,
                             OsFilePackageCallback callback, OsFilePackageProgress* progress,
                             const unsigned long* progressBytes)
{
    unsigned long ignored = 0;
    unsigned long* const count = written != nullptr ? written : &ignored;
    *count = 0;
    if (out == nullptr || path == nullptr || (callback != nullptr && progress == nullptr)) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_BADARG;
    }
    CompressJob job;
    job.out = out;
    job.count = count;
    job.path = path;
    job.callback = callback;
    job.progress = progress;
    if (const EOSSTS status = OpenSource(job); status != OS_STS_SUCCESS)
        return status;
    job.remaining = progressBytes != nullptr ? *progressBytes : job.size;
    // A caller's explicit method is taken as given. For 0 or 1 bytes the choice has no effect, and
    // the size check in ChooseMethod keeps it from reading the byte that WriteSmall needs.
    job.method = method == OS_FILECOMPRESSION_AUTO ? ChooseMethod(path, job.file, job.size) : method;
    if (const EOSSTS status = job.size <= 1 ? WriteSmall(job) : WriteSplits(job); status != OS_STS_SUCCESS)
        return status;
    return CountItem(job);
}
