// Restoring a compressed file. Every size, length, code and index is checked against its buffer and the input.
#include <cstring>
#include <new>
#include <vector>

#include "packages/os_cosfile_compress.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"

namespace {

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

struct ChunkHeader
{
    uint32_t method = 0;
    uint32_t primary = 0;
    uint32_t length = 0;
    uint32_t packed = 0;
};

// Fields past the declared header size count as zero.
ChunkHeader ReadChunkHeader(std::span<const std::byte> bytes, size_t at, size_t headerSize)
{
    uint8_t raw[OS_COMPRESS_CHUNKHEADER] = {};
    std::memcpy(raw, bytes.data() + at, std::min<size_t>(headerSize, sizeof raw));
    const auto view = OsBytes(raw, sizeof raw);
    ChunkHeader header;
    OsReadLe(view, 0, header.method);
    OsReadLe(view, 4, header.primary);
    OsReadLe(view, 8, header.length);
    OsReadLe(view, 12, header.packed);
    return header;
}

EOSSTS DecodeChunk(const ChunkHeader& chunk, const uint8_t* packed, uint8_t* out, uint8_t* work, size_t workSize,
                   OsFileBwtWork& bwt)
{
    size_t unpacked = 0;
    switch (chunk.method) {
    case OS_FILECOMPRESSION_BWT:
        if (chunk.length > workSize) {
            OS_LOG_ERROR("Output buffer is too small...");
            return OS_STS_FAIL;
        }
        if (COsFileImpl::UnpackBits(out, chunk.length, packed, chunk.packed, &unpacked) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("PackBits failed...");
            return OS_STS_FAIL;
        }
        if (unpacked != chunk.length) {
            OS_LOG_ERROR("PackBits failed: error unpacking...");
            return OS_STS_FAIL;
        }
        if (COsFileImpl::UnmoveToFront(work, workSize, out, unpacked) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("UnmoveToFront failed...");
            return OS_STS_FAIL;
        }
        if (COsFileImpl::BWTUntransform(out, chunk.length, work, unpacked, chunk.primary, bwt) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("BWTUntransform failed...");
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    case OS_FILECOMPRESSION_RLE:
        if (COsFileImpl::UnpackBits(out, chunk.length, packed, chunk.packed, &unpacked) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("PackBits failed...");
            return OS_STS_FAIL;
        }
        if (unpacked != chunk.length) {
            OS_LOG_ERROR("PackBits failed: error unpacking...");
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    case OS_FILECOMPRESSION_STORED:
        if (chunk.packed != chunk.length) {
            OS_LOG_ERROR("PackBits failed: error unpacking...");
            return OS_STS_FAIL;
        }
        std::memcpy(out, packed, chunk.length);
        return OS_STS_SUCCESS;
    default:
        OS_LOG_ALWAYS("Looks like we need to add a new decompression handler...%d", int(chunk.method));
        return OS_STS_FAIL;
    }
}

} // namespace

EOSSTS COsFileImpl::Decompress(uint8_t* out, size_t outCapacity, size_t* outLength, const uint8_t* stream,
                               size_t streamLength, uint8_t* work, size_t workSize, OsFileBwtWork& bwt)
{
    *outLength = 0;
    if (stream == nullptr || streamLength == 0) {
        OS_LOG_ALWAYS("Programmer goofed...");
        return OS_STS_FAIL;
    }
    const auto bytes = OsBytes(stream, streamLength);
    uint32_t headerSize = 0;
    uint32_t chunkHeaderSize = 0;
    uint64_t original = 0;
    if (streamLength < 16 || std::memcmp(stream, OS_COMPRESS_STREAMTAG, 8) != 0) {
        OS_LOG_ERROR("Not a compression file...");
        return OS_STS_FAIL;
    }
    OsReadLe(bytes, 8, headerSize);
    OsReadLe(bytes, 12, chunkHeaderSize);
    if (headerSize >= 24)
        OsReadLe(bytes, 16, original);
    if (original == 0)
        return OS_STS_SUCCESS;
    // A chunk header must hold the length fields, or the walk cannot advance or check anything.
    if (headerSize < 16 || headerSize > streamLength || chunkHeaderSize < 16 || original > outCapacity) {
        OS_LOG_ERROR("Not a compression file...");
        return OS_STS_FAIL;
    }
    size_t at = headerSize;
    size_t produced = 0;
    while (at < streamLength) {
        if (streamLength - at < chunkHeaderSize) {
            OS_LOG_ERROR("Error reading chunk...");
            return OS_STS_FAIL;
        }
        const ChunkHeader chunk = ReadChunkHeader(bytes, at, chunkHeaderSize);
        const size_t data = at + chunkHeaderSize;
        if (chunk.length == 0 || chunk.length > OS_COMPRESS_CHUNK || chunk.packed > streamLength - data ||
            chunk.length > original - produced) {
            OS_LOG_ERROR("Error reading chunk...");
            return OS_STS_FAIL;
        }
        if (const EOSSTS status = DecodeChunk(chunk, stream + data, out + produced, work, workSize, bwt);
            status != OS_STS_SUCCESS)
            return status;
        produced += chunk.length;
        at = data + chunk.packed;
    }
    if (produced != original) {
        OS_LOG_ERROR("Error reading chunk...");
        return OS_STS_FAIL;
    }
    *outLength = produced;
    return OS_STS_SUCCESS;
}

namespace {

struct SplitHeaderFields
{
    uint32_t headerSize = 0;
    uint32_t width = 0;
    uint64_t original = 0;
    uint32_t splitSize = 0;
};

// Reads the split header at the current position, keeping what this reader knows and skipping the rest.
EOSSTS ReadSplitHeader(COsFile* in, SplitHeaderFields& fields)
{
    uint8_t raw[OS_COMPRESS_SPLITHEADER] = {};
    size_t got = 0;
    if (in->Read(raw, 16, &got) != OS_STS_SUCCESS || got != 16) {
        OS_LOG_ERROR("Read failed...");
        return OS_STS_FAIL;
    }
    if (std::memcmp(raw, OS_COMPRESS_SPLITTAG, 8) != 0) {
        OS_LOG_ERROR("Not a split file...");
        return OS_STS_FAIL;
    }
    const auto view = OsBytes(raw, sizeof raw);
    OsReadLe(view, 8, fields.headerSize);
    if (fields.headerSize < 16) {
        OS_LOG_ERROR("Not a split file...");
        return OS_STS_FAIL;
    }
    const size_t keep = std::min<size_t>(fields.headerSize, sizeof raw);
    if (keep > 16 && (in->Read(raw + 16, keep - 16, &got) != OS_STS_SUCCESS || got != keep - 16)) {
        OS_LOG_ERROR("Read failed...");
        return OS_STS_FAIL;
    }
    if (fields.headerSize > sizeof raw &&
        in->SetFilePointer64(OS_FILEPOINTER_CURRENT, int64_t(fields.headerSize - sizeof raw)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("SetFilePointer64 failed...");
        return OS_STS_FAIL;
    }
    OsReadLe(view, 12, fields.width);
    OsReadLe(view, 16, fields.original);
    OsReadLe(view, 24, fields.splitSize);
    if (fields.width == 0 || fields.width > 4) {
        OS_LOG_ERROR("Error reading chunk...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS ReadExactly(COsFile* in, void* buffer, size_t size)
{
    size_t got = 0;
    if (in->Read(buffer, size, &got) != OS_STS_SUCCESS || got != size) {
        OS_LOG_ERROR("Error reading chunk...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS WriteExactly(COsFile& out, const void* data, size_t size, const char* path)
{
    size_t put = 0;
    if (out.Write(data, size, &put) != OS_STS_SUCCESS || put != size) {
        OS_LOG_ERROR("Write failed...<%s>", path);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS Progress(OsFilePackageCallback callback, OsFilePackageProgress* progress, const char* path)
{
    if (callback == nullptr || progress == nullptr)
        return OS_STS_SUCCESS;
    const EOSSTS answer = callback(progress);
    if (answer != OS_STS_SUCCESS)
        OS_LOG_DEBUG("Cancel requested...<%s>", path);
    return answer;
}

// The small-file form: the length field, then the one byte of a one-byte file.
EOSSTS RestoreSmall(COsFile* in, COsFile& out, const SplitHeaderFields& fields, const char* path)
{
    uint8_t field[4];
    if (const EOSSTS status = ReadExactly(in, field, fields.width); status != OS_STS_SUCCESS)
        return status;
    if (fields.original == 0)
        return OS_STS_SUCCESS;
    uint8_t byte = 0;
    if (const EOSSTS status = ReadExactly(in, &byte, 1); status != OS_STS_SUCCESS)
        return status;
    return WriteExactly(out, &byte, 1, path);
}

EOSSTS RestoreStreams(COsFile* in, COsFile& out, const SplitHeaderFields& fields, const char* path,
                      OsFilePackageCallback callback, OsFilePackageProgress* progress)
{
    if (fields.splitSize == 0 || fields.splitSize > OS_COMPRESS_SPLIT) {
        OS_LOG_ERROR("Not a split file...");
        return OS_STS_FAIL;
    }
    const size_t outSize = size_t(std::min<uint64_t>(fields.splitSize, fields.original));
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    std::vector<uint8_t> work;
    if (!Allocate(output, outSize) || !Allocate(work, std::min<size_t>(outSize, OS_COMPRESS_CHUNK)))
        return OS_STS_FAIL;
    OsFileBwtWork bwt;
    uint64_t total = 0;
    while (total < fields.original) {
        uint8_t field[4] = {};
        if (const EOSSTS status = ReadExactly(in, field, fields.width); status != OS_STS_SUCCESS)
            return status;
        uint32_t length = 0;
        OsReadLe(OsBytes(field, sizeof field), 0, length);
        if (length == 0 || length > uint64_t(fields.splitSize) + OS_COMPRESS_SLACK) {
            OS_LOG_ERROR("Error reading chunk...");
            return OS_STS_FAIL;
        }
        if (input.size() < length && !Allocate(input, length))
            return OS_STS_FAIL;
        if (const EOSSTS status = ReadExactly(in, input.data(), length); status != OS_STS_SUCCESS)
            return status;
        const size_t room = size_t(std::min<uint64_t>(outSize, fields.original - total));
        size_t restored = 0;
        if (COsFileImpl::Decompress(output.data(), room, &restored, input.data(), length, work.data(), work.size(),
                                    bwt) != OS_STS_SUCCESS ||
            restored == 0) {
            OS_LOG_ERROR("Decompress failed...");
            return OS_STS_FAIL;
        }
        if (const EOSSTS status = WriteExactly(out, output.data(), restored, path); status != OS_STS_SUCCESS)
            return status;
        total += restored;
        if (progress != nullptr && callback != nullptr) {
            progress->u64BytesDone += restored;
            if (const EOSSTS answer = Progress(callback, progress, path); answer != OS_STS_SUCCESS)
                return answer;
        }
    }
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS COsFileImpl::Decompress(const char* outPath, unsigned long* size, COsFile* in, unsigned long,
                               OsFilePackageCallback callback, OsFilePackageProgress* progress)
{
    if (size != nullptr)
        *size = 0;
    if (outPath == nullptr || in == nullptr) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_BADARG;
    }
    SplitHeaderFields fields;
    if (const EOSSTS status = ReadSplitHeader(in, fields); status != OS_STS_SUCCESS)
        return status;
    COsFile out;
    if (const EOSSTS status = out.Open(outPath, OS_FILEOPEN_CREATE, OS_FILEACCESS_WRITE, OS_FILESHARE_READWRITE);
        status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Open failed...<%s>", outPath);
        return status;
    }
    EOSSTS status = OS_STS_SUCCESS;
    if (fields.original <= 1) {
        status = RestoreSmall(in, out, fields, outPath);
        if (status == OS_STS_SUCCESS && progress != nullptr && callback != nullptr) {
            progress->u32ItemsDone += 1;
            progress->u64BytesDone += fields.original;
            status = Progress(callback, progress, outPath);
        }
    } else {
        status = RestoreStreams(in, out, fields, outPath, callback, progress);
        if (status == OS_STS_SUCCESS && progress != nullptr && callback != nullptr) {
            progress->u32ItemsDone += 1;
            status = Progress(callback, progress, outPath);
        }
    }
    if (out.Close() != OS_STS_SUCCESS && status == OS_STS_SUCCESS) {
        OS_LOG_ERROR("Write failed...<%s>", outPath);
        status = OS_STS_FAIL;
    }
    if (status != OS_STS_SUCCESS) {
        COsFile::Delete(outPath, OS_FILETYPE_FILE, OS_BOOL_FALSE);
        return status;
    }
    if (size != nullptr)
        *size = fields.original;
    return OS_STS_SUCCESS;
}
