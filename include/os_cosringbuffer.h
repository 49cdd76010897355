// Framed records from one writer process to one reader process through a named block of shared memory,
// with a small user area both may read and write. Nothing waits: BUSY and NODATA mean try again later.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsRingBufferImpl;

class OS_EXPORT COsRingBuffer
{
public:
    COsRingBuffer();
    ~COsRingBuffer();
    COsRingBuffer(const COsRingBuffer&) = delete;
    COsRingBuffer& operator=(const COsRingBuffer&) = delete;

    // Creates the named memory for `capacity` payload bytes and takes the writer or the reader role.
    EOSSTS Create(const char* name, bool writer, int32_t capacity);
    // Maps memory another process created and takes the other role.
    EOSSTS Connect(const char* name, bool writer);
    // Writer: one record from buffer + offset; the count written may be less than asked.
    EOSSTS Write(const void* buffer, int32_t offset, int32_t count, int32_t* written);
    // Reader: the next bytes of the current record into buffer + offset.
    EOSSTS Read(void* buffer, int32_t offset, int32_t count, int32_t* read, int32_t* left);
    // Reader: bytes still unread in the current record.
    int32_t AvailableBytes();
    EOSSTS UserAreaRead(void* buffer, int32_t size, int32_t* read);
    EOSSTS UserAreaWrite(const void* buffer, int32_t size, int32_t* written);
    EOSSTS Close();

    // The memory header and one record header.
    static int32_t BufferOverhead();
    static int32_t UserAreaSize();
    static int32_t RoundUp(int32_t count);

private:
    COsRingBufferImpl* m_posringbufferimpl;
};
