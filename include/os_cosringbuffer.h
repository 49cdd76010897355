// Framed records from one writer process to one reader process through a named block of shared memory,
// with a small user area both may read and write. Nothing waits: BUSY and NODATA mean try again later.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsRingBufferImpl;

// Needs g_posmem (a started services layer). An object is used by one thread at a time: the lock on the memory
// excludes the other process only. Operations give OS_STS_FAIL for a wrong role, bad arguments or a damaged header.
class OS_EXPORT COsRingBuffer
{
public:
    COsRingBuffer();
    ~COsRingBuffer();
    COsRingBuffer(const COsRingBuffer&) = delete;
    COsRingBuffer& operator=(const COsRingBuffer&) = delete;

    // Creates the named memory for `capacity` payload bytes and takes the writer or the reader role.
    EOSSTS Create(const char* name, bool writer, int32_t capacity);
    // Maps memory another process created and takes the other role; OS_STS_BUSY while the memory is locked,
    // OS_STS_FAIL when the role is taken or the layout is not ours.
    EOSSTS Connect(const char* name, bool writer);
    // Writer: one record from buffer + offset; the count written may be less than asked. OS_STS_NODATA when there is
    // no room, OS_STS_BUSY while the reader holds the memory.
    EOSSTS Write(const void* buffer, int32_t offset, int32_t count, int32_t* written);
    // Reader: the next bytes of the current record into buffer + offset, with what is left of it in *left.
    // OS_STS_NODATA when nothing is written, OS_STS_BUSY while the writer holds the memory.
    EOSSTS Read(void* buffer, int32_t offset, int32_t count, int32_t* read, int32_t* left);
    // Reader: bytes still unread in the current record, 0 when there is none.
    int32_t AvailableBytes();
    // The user area, for either role: OS_STS_SUCCESS, OS_STS_BUSY, OS_STS_FAIL.
    EOSSTS UserAreaRead(void* buffer, int32_t size, int32_t* read);
    EOSSTS UserAreaWrite(const void* buffer, int32_t size, int32_t* written);
    // Gives up the role and unmaps; the destructor does it too. Always OS_STS_SUCCESS with an implementation.
    EOSSTS Close();

    // The memory header and one record header; the sizes are fixed by the layout both processes share.
    static int32_t BufferOverhead();
    static int32_t UserAreaSize();
    static int32_t RoundUp(int32_t count);

private:
    COsRingBufferImpl* m_posringbufferimpl;
};
