// The ring buffer behind COsRingBuffer. The shared memory's layout is a format between processes:
//   0 u8 version (1) | 1 u8 set to 1 | 2 i32 total | 6 i32 free | 10 i32 writer offset | 14 i32 reader offset |
//   18 u8 records written mod 256 | 19..23 zero | 24..87 user area | 88.. data area (a ring up to total)
// A record (at a multiple of 8): i32 length | i32 bytes read | 8 zero | payload padded to 8, which may wrap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosringbuffer.h"

class COsRingBufferImpl
{
public:
    static constexpr int32_t kMemoryHeader = 88;
    static constexpr int32_t kRecordHeader = 16;
    static constexpr int32_t kUserArea = 64;
    static constexpr int32_t kUserAreaOffset = 24;
    static constexpr int32_t kSmallestRecord = kRecordHeader + 8;
    static constexpr int32_t kVersion = 1;

    COsRingBufferImpl() = default;
    ~COsRingBufferImpl();
    COsRingBufferImpl(const COsRingBufferImpl&) = delete;
    COsRingBufferImpl& operator=(const COsRingBufferImpl&) = delete;

    EOSSTS Create(const char* name, bool writer, int32_t capacity);
    EOSSTS Connect(const char* name, bool writer);
    EOSSTS Write(const void* buffer, int32_t offset, int32_t count, int32_t* written);
    EOSSTS Read(void* buffer, int32_t offset, int32_t count, int32_t* read, int32_t* left);
    int32_t AvailableBytes();
    EOSSTS UserAreaRead(void* buffer, int32_t size, int32_t* read);
    EOSSTS UserAreaWrite(const void* buffer, int32_t size, int32_t* written);
    EOSSTS Close();

    static int32_t RoundUp(int32_t count) { return int32_t((int64_t(count) + 7) & ~int64_t(7)); }

private:
    // The working copy of the memory header.
    struct Header
    {
        uint8_t u8Version;
        int32_t lTotal;
        int32_t lFree;
        int32_t lWriter;
        int32_t lReader;
        uint8_t u8Written;
        uint8_t au8User[kUserArea];
    };
    struct Record
    {
        int32_t lLength;
        int32_t lRead;
    };

    bool Lock();
    void Unlock();
    // Copies between the caller's buffer and the user area, into it when write is set.
    EOSSTS UserAreaCopy(void* buffer, int32_t size, int32_t* copied, bool write);
    void LoadHeader();
    void StoreHeader() const;
    // False when the shared fields point outside the mapping: the memory is writable by everyone.
    bool HeaderIsSound(int32_t roleOffset) const;
    bool LoadRecord(int32_t at);
    bool QuickEmpty();
    int32_t Wrap(int64_t at) const;
    void CopyIn(int32_t at, const uint8_t* source, int32_t count);
    void CopyOut(int32_t at, uint8_t* target, int32_t count) const;
    void Forget();
    // Under the memory's lock: checks the header against what was mapped and takes the reader's or the writer's
    // place. On failure the memory is let go.
    EOSSTS TakeRole(bool writer, int64_t mapped);

    uint8_t* m_pu8Memory = nullptr;
    int32_t m_lTotal = 0; // fixed when the memory is created or connected to
    bool m_blWriter = false;
    uint8_t m_u8RecordsRead = 0;
    Header m_header{};
    Record m_record{};
};
