// Compressing one file into the compressed-file format, appended to an open output file.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "packages/os_cosfile_compress.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

constexpr uint64_t kTransformLimit = 128ull * 1024 * 1024;
constexpr const char* kTextExtensions[] = {".hst", ".idp", ".inf", ".ini", ".list", ".log", ".profile", ".txt", ".xml"};

// Byte buffers whose failed allocation is a status, not an exception.
bool Allocate(std::vector<uint8_t>& buffer, size_t size)
{
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return false;
    }
}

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

void SplitHeader(uint8_t (&header)[OS_COMPRESS_SPLITHEADER], uint64_t size, uint32_t splitSize)
{
    const auto bytes = OsWritableBytes(header, sizeof header);
    std::copy_n(OS_COMPRESS_SPLITTAG, 8, header);
    OsWriteLe<uint32_t>(bytes, 8, OS_COMPRESS_SPLITHEADER);
    OsWriteLe<uint32_t>(bytes, 12, OS_COMPRESS_LENGTHWIDTH);
    OsWriteLe<uint64_t>(bytes, 16, size);
    OsWriteLe<uint32_t>(bytes, 24, splitSize);
}

EOSSTS CallProgress(OsFilePackageCallback callback, OsFilePackageProgress* progress, const char* path)
{
    const EOSSTS answer = callback(progress);
    if (answer != OS_STS_SUCCESS)
        OS_LOG_DEBUG("Cancel requested...<%s>", path);
    return answer;
}

} // namespace

EOSFILECOMPRESSION COsFileImpl::ChooseMethod(const char* path, COsFile& file, uint64_t size)
{
    std::string lower(path, strnlen(path, 512));
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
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
        if (size < 32)
            return OS_FILECOMPRESSION_BWT;
        unsigned char head[32] = {};
        size_t got = 0;
        const EOSSTS status = file.Read(head, sizeof head, &got);
        file.SetFilePointer64(OS_FILEPOINTER_BEGIN, 0);
        if (status != OS_STS_SUCCESS || got < sizeof head)
            return OS_FILECOMPRESSION_RLE;
        for (size_t i = 3; i < sizeof head; ++i) {
            if (std::isspace(head[i]) == 0 && std::isprint(head[i]) == 0)
                return OS_FILECOMPRESSION_RLE;
        }
        return OS_FILECOMPRESSION_BWT;
    }
    return size > kTransformLimit ? OS_FILECOMPRESSION_RLE : OS_FILECOMPRESSION_BWT;
}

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
            status = BWTTransform(place, room, split + done, length, &primary, bwt);
            if (status == OS_STS_SUCCESS)
                status = MoveToFront(work, workSize, place, length);
            if (status == OS_STS_SUCCESS)
                status = PackBits(place, room, work, length, &packed);
        } else if (method == OS_FILECOMPRESSION_RLE) {
            status = PackBits(place, room, split + done, length, &packed);
        } else {
            OS_LOG_ALWAYS("Looks like we need to add a new compression handler...");
            return OS_STS_FAIL;
        }
        if (status != OS_STS_SUCCESS)
            return status;
        OsWriteLe<uint32_t>(whole, at, uint32_t(method));
        OsWriteLe<uint32_t>(whole, at + 4, primary);
        OsWriteLe<uint32_t>(whole, at + 8, uint32_t(length));
        OsWriteLe<uint32_t>(whole, at + 12, uint32_t(packed));
        at += OS_COMPRESS_CHUNKHEADER + packed;
        done += length;
        *streamLength = at;
        if (callback != nullptr) {
            const uint64_t step = std::min<uint64_t>(length, *remaining);
            progress->u64BytesDone += step;
            *remaining -= step;
            if (const EOSSTS answer = callback(progress); answer != OS_STS_SUCCESS) {
                OS_LOG_DEBUG("Cancel requested...");
                return answer;
            }
        }
    }
    return OS_STS_SUCCESS;
}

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
    COsFile file;
    if (const EOSSTS status = file.Open(path, OS_FILEOPEN_EXISTING, OS_FILEACCESS_READ, OS_FILESHARE_READWRITE);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", path);
        return status;
    }
    uint64_t size = 0;
    if (const EOSSTS status = file.Size64(&size); status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Size64 failed...<%s>", path);
        return status;
    }
    uint64_t remaining = progressBytes != nullptr ? *progressBytes : size;
    if (method == OS_FILECOMPRESSION_AUTO)
        method = ChooseMethod(path, file, size);

    uint8_t header[OS_COMPRESS_SPLITHEADER];
    if (size <= 1) {
        SplitHeader(header, size, 0);
        uint8_t tail[5] = {};
        OsWriteLe<uint32_t>(OsWritableBytes(tail, sizeof tail), 0, uint32_t(size));
        size_t got = 0;
        if (size == 1 && (file.Read(tail + 4, 1, &got) != OS_STS_SUCCESS || got != 1)) {
            OS_LOG_ERROR("Read failed...<%s>", path);
            return OS_STS_FAIL;
        }
        if (const EOSSTS status = WriteCounted(out, header, sizeof header, count, path); status != OS_STS_SUCCESS)
            return status;
        if (const EOSSTS status = WriteCounted(out, tail, 4 + size, count, path); status != OS_STS_SUCCESS)
            return status;
        if (callback == nullptr)
            return OS_STS_SUCCESS;
        progress->u32ItemsDone += 1;
        progress->u64BytesDone += remaining;
        return CallProgress(callback, progress, path);
    }

    // Buffers follow the input: a small file costs little more than itself.
    const size_t window = size_t(std::min<uint64_t>(size, OS_COMPRESS_SPLIT));
    std::vector<uint8_t> input;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> work;
    if (!Allocate(input, window) || !Allocate(stream, OsCompressStreamBound(window)) ||
        !Allocate(work, std::min<size_t>(window, OS_COMPRESS_CHUNK)))
        return OS_STS_FAIL;
    OsFileBwtWork bwt;
    for (uint64_t done = 0; done < size;) {
        const size_t length = size_t(std::min<uint64_t>(OS_COMPRESS_SPLIT, size - done));
        size_t got = 0;
        if (file.Read(input.data(), length, &got) != OS_STS_SUCCESS || got != length) {
            OS_LOG_ERROR("Read failed...<%s>", path);
            return OS_STS_FAIL;
        }
        size_t streamLength = stream.size();
        if (const EOSSTS status = CompressChunk(stream.data(), &streamLength, input.data(), length, method, work.data(),
                                                work.size(), bwt, callback, progress, &remaining);
            status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Compress failed...<%s>", path);
            return status;
        }
        if (done == 0) {
            SplitHeader(header, size, uint32_t(OS_COMPRESS_SPLIT));
            if (const EOSSTS status = WriteCounted(out, header, sizeof header, count, path); status != OS_STS_SUCCESS)
                return status;
        }
        uint8_t field[4];
        OsWriteLe<uint32_t>(OsWritableBytes(field, sizeof field), 0, uint32_t(streamLength));
        if (const EOSSTS status = WriteCounted(out, field, sizeof field, count, path); status != OS_STS_SUCCESS)
            return status;
        if (const EOSSTS status = WriteCounted(out, stream.data(), streamLength, count, path); status != OS_STS_SUCCESS)
            return status;
        done += length;
    }
    if (callback == nullptr)
        return OS_STS_SUCCESS;
    progress->u32ItemsDone += 1;
    progress->u64BytesDone += remaining;
    return CallProgress(callback, progress, path);
}
