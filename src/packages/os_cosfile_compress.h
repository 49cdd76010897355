// The compressed-file format: its constants and the block sort's reusable index arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/os_cosfile_impl.h"

inline constexpr char OS_COMPRESS_SPLITTAG[] = "VTXSPL01";
inline constexpr char OS_COMPRESS_STREAMTAG[] = "VTXCMP01";
inline constexpr uint32_t OS_COMPRESS_SPLITHEADER = 28;
inline constexpr uint32_t OS_COMPRESS_STREAMHEADER = 24;
inline constexpr uint32_t OS_COMPRESS_CHUNKHEADER = 16;
inline constexpr uint32_t OS_COMPRESS_LENGTHWIDTH = 4;
inline constexpr uint64_t OS_COMPRESS_SPLIT = 0x2000000;
inline constexpr uint32_t OS_COMPRESS_CHUNK = 0x10000;
// What a stream may hold beyond its split: the reader's input buffer is split size + this.
inline constexpr uint64_t OS_COMPRESS_SLACK = 0x100000;

// Index arrays of the block sort, made at the first chunk that needs them and kept for the call.
struct OsFileBwtWork
{
    std::vector<uint32_t> order;
    std::vector<uint32_t> shifted;
    std::vector<uint32_t> classes;
    std::vector<uint32_t> next;
    std::vector<uint32_t> count;
    uint32_t uCapacity = 0;
    void Reserve(uint32_t n);
};

// The room one coded split of n bytes can take: stream header, and per chunk its header and packed bytes.
inline size_t OsCompressStreamBound(size_t n)
{
    const size_t chunks = (n + OS_COMPRESS_CHUNK - 1) / OS_COMPRESS_CHUNK;
    // Each chunk packs to at most PackBound of its length: its bytes, a control byte per 127, and 4 spare.
    return OS_COMPRESS_STREAMHEADER + chunks * (OS_COMPRESS_CHUNKHEADER + 6) + n + n / 127;
}
