// Records through shared memory: creating, connecting, writing, reading and the user area.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "os_cosmem.h"
#include "runtime/os_base_bytes.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosringbuffer_impl.h"

namespace {

constexpr int32_t kLargest = 0x7FFFFFFF - 104;

int32_t ReadI32(const uint8_t* at)
{
    int32_t value = 0;
    OsReadLe(OsBytes(at, 4), 0, value);
    return value;
}

void WriteI32(uint8_t* at, int32_t value)
{
    OsWriteLe(OsWritableBytes(at, 4), 0, value);
}

} // namespace

COsRingBufferImpl::~COsRingBufferImpl()
{
    Close();
}

bool COsRingBufferImpl::Lock()
{
    COsMem* const mem = g_posmem;
    if (mem == nullptr || mem->SharedLock(m_pu8Memory, __FILE__, __LINE__) != OS_STS_LOCKED) {
        OS_LOG_DEBUG("memory is currently locked, need to retry");
        return false;
    }
    return true;
}

void COsRingBufferImpl::Unlock()
{
    if (COsMem* const mem = g_posmem)
        mem->SharedUnlock(m_pu8Memory, __FILE__, __LINE__);
}

// The header fields are not aligned: they are copied byte by byte.
void COsRingBufferImpl::LoadHeader()
{
    const uint8_t* m = m_pu8Memory;
    m_header.u8Version = m[0];
    m_header.lTotal = ReadI32(m + 2);
    m_header.lFree = ReadI32(m + 6);
    m_header.lWriter = ReadI32(m + 10);
    m_header.lReader = ReadI32(m + 14);
    m_header.u8Written = m[18];
    std::memcpy(m_header.au8User, m + kUserAreaOffset, kUserArea);
}

void COsRingBufferImpl::StoreHeader() const
{
    uint8_t* m = m_pu8Memory;
    m[0] = m_header.u8Version;
    m[1] = 1;
    WriteI32(m + 2, m_header.lTotal);
    WriteI32(m + 6, m_header.lFree);
    WriteI32(m + 10, m_header.lWriter);
    WriteI32(m + 14, m_header.lReader);
    m[18] = m_header.u8Written;
    std::memset(m + 19, 0, 5);
    std::memcpy(m + kUserAreaOffset, m_header.au8User, kUserArea);
}

bool COsRingBufferImpl::HeaderIsSound(int32_t roleOffset) const
{
    const int32_t data = m_lTotal - kMemoryHeader;
    const bool sound = m_header.u8Version == kVersion && m_header.lTotal == m_lTotal && m_header.lFree >= 0 &&
                       m_header.lFree <= data && roleOffset >= kMemoryHeader && roleOffset < m_lTotal &&
                       roleOffset % 8 == 0;
    if (!sound)
        OS_LOG_ERROR("memory header is not sound...v=%d t=%d f=%d o=%d", int(m_header.u8Version), m_header.lTotal,
                     m_header.lFree, roleOffset);
    return sound;
}

bool COsRingBufferImpl::LoadRecord(int32_t at)
{
    m_record.lLength = ReadI32(m_pu8Memory + at);
    m_record.lRead = ReadI32(m_pu8Memory + at + 4);
    return true;
}

int32_t COsRingBufferImpl::Wrap(int64_t at) const
{
    return at >= m_lTotal ? int32_t(kMemoryHeader + (at - m_lTotal)) : int32_t(at);
}

// Payloads continue at the start of the data area when they reach the end of the memory.
void COsRingBufferImpl::CopyIn(int32_t at, const uint8_t* source, int32_t count)
{
    at = Wrap(at);
    const int32_t first = std::min(count, m_lTotal - at);
    std::memcpy(m_pu8Memory + at, source, size_t(first));
    if (count > first)
        std::memcpy(m_pu8Memory + kMemoryHeader, source + first, size_t(count - first));
}

void COsRingBufferImpl::CopyOut(int32_t at, uint8_t* target, int32_t count) const
{
    at = Wrap(at);
    const int32_t first = std::min(count, m_lTotal - at);
    std::memcpy(target, m_pu8Memory + at, size_t(first));
    if (count > first)
        std::memcpy(target + first, m_pu8Memory + kMemoryHeader, size_t(count - first));
}

void COsRingBufferImpl::Forget()
{
    if (COsMem* const mem = g_posmem; mem != nullptr && m_pu8Memory != nullptr)
        mem->Free(m_pu8Memory, __FILE__, __LINE__, OS_LOG_FLAG_MEM, true);
    m_pu8Memory = nullptr;
    m_lTotal = 0;
    m_u8RecordsRead = 0;
    m_header = Header{};
    m_record = Record{};
}

EOSSTS COsRingBufferImpl::Create(const char* name, bool writer, int32_t capacity)
{
    if (m_pu8Memory != nullptr || name == nullptr) {
        OS_LOG_ERROR("memory already created or connected to");
        return OS_STS_FAIL;
    }
    // The total must fit the header's signed 32-bit field, also after rounding up.
    const int64_t wanted = int64_t(kMemoryHeader) + kRecordHeader + ((int64_t(capacity) + 7) & ~int64_t(7));
    if (capacity < 0 || capacity > kLargest || wanted > INT32_MAX) {
        OS_LOG_ERROR("requested size too large");
        return OS_STS_FAIL;
    }
    const int32_t total = int32_t(wanted);
    COsMem* const mem = g_posmem;
    void* memory = mem == nullptr ? nullptr
                                  : mem->SharedAlloc(OS_SHAREDALLOC_CREATETEMP, name, uint64_t(total), 0, total,
                                                     OS_SHAREDLOCK_LOCK, OS_SHAREDFLAG_KEEPFILE, __FILE__, __LINE__);
    if (memory == nullptr) {
        OS_LOG_ERROR("unable to create the memory");
        return OS_STS_FAIL;
    }
    m_pu8Memory = static_cast<uint8_t*>(memory);
    m_lTotal = total;
    m_header = Header{};
    m_header.u8Version = kVersion;
    m_header.lTotal = total;
    m_header.lFree = total - kMemoryHeader;
    (writer ? m_header.lWriter : m_header.lReader) = kMemoryHeader;
    // The creator took the lock when mapping; taking it again only confirms it.
    mem->SharedLock(m_pu8Memory, __FILE__, __LINE__);
    StoreHeader();
    Unlock();
    m_blWriter = writer;
    m_u8RecordsRead = 0;
    if (writer)
        OS_LOG_DEBUG("created as a writer process");
    else
        OS_LOG_DEBUG("created as a reader process");
    return OS_STS_SUCCESS;
}

EOSSTS COsRingBufferImpl::TakeRole(bool writer, int64_t mapped)
{
    if (!Lock()) {
        Forget();
        return OS_STS_BUSY;
    }
    LoadHeader();
    if (m_header.u8Version != kVersion) {
        OS_LOG_ERROR("version number not compatible");
        Unlock();
        Forget();
        return OS_STS_FAIL;
    }
    const int32_t total = m_header.lTotal;
    if (total < kMemoryHeader + kRecordHeader || total > mapped || (total - kMemoryHeader) % 8 != 0) {
        OS_LOG_ERROR("memory header is not sound...t=%d m=%lld", total, static_cast<long long>(mapped));
        Unlock();
        Forget();
        return OS_STS_FAIL;
    }
    m_lTotal = total;
    int32_t& role = writer ? m_header.lWriter : m_header.lReader;
    if (role != 0) {
        if (writer)
            OS_LOG_ERROR("writer process is already in use");
        else
            OS_LOG_ERROR("reader process is already in use");
        Unlock();
        Forget();
        return OS_STS_FAIL;
    }
    role = kMemoryHeader;
    StoreHeader();
    Unlock();
    return OS_STS_SUCCESS;
}

EOSSTS COsRingBufferImpl::Connect(const char* name, bool writer)
{
    if (m_pu8Memory != nullptr || name == nullptr) {
        OS_LOG_ERROR("memory already created or connected to");
        return OS_STS_FAIL;
    }
    COsMem* const mem = g_posmem;
    struct stat info
    {
    };
    void* memory = nullptr;
    if (mem != nullptr && stat(name, &info) == 0 && info.st_size > 0)
        memory = mem->SharedAlloc(OS_SHAREDALLOC_OPEN, name, 0, 0, -1, OS_SHAREDLOCK_NONE, 0, __FILE__, __LINE__);
    if (memory == nullptr) {
        OS_LOG_ERROR("unable to map view of file");
        return OS_STS_FAIL;
    }
    m_pu8Memory = static_cast<uint8_t*>(memory);
    // What was mapped bounds every offset the memory may name from now on.
    OsMemSettings settings{};
    const int64_t mapped = mem->GetSettings(memory, &settings, true) == OS_STS_SUCCESS && settings.u64View != 0
                               ? int64_t(std::min<uint64_t>(settings.u64View, uint64_t(info.st_size)))
                               : int64_t(info.st_size);
    if (mapped < kMemoryHeader) {
        OS_LOG_ERROR("unable to map view of file");
        Forget();
        return OS_STS_FAIL;
    }
    if (const EOSSTS taken = TakeRole(writer, mapped); taken != OS_STS_SUCCESS)
        return taken;
    m_blWriter = writer;
    m_u8RecordsRead = 0;
    if (writer)
        OS_LOG_DEBUG("connected as a writer process");
    else
        OS_LOG_DEBUG("connected as a reader process");
    return OS_STS_SUCCESS;
}

EOSSTS COsRingBufferImpl::Write(const void* buffer, int32_t offset, int32_t count, int32_t* written)
{
    if (written != nullptr)
        *written = 0;
    if (m_pu8Memory == nullptr || !m_blWriter || buffer == nullptr || count <= 0 || offset < 0) {
        OS_LOG_ERROR("memory not created/connected OR not setup as writer");
        return OS_STS_FAIL;
    }
    if (!Lock())
        return OS_STS_BUSY;
    LoadHeader();
    if (!HeaderIsSound(m_header.lWriter)) {
        Unlock();
        return OS_STS_FAIL;
    }
    // A record header never wraps: the few bytes before the end are skipped and count as used.
    if (m_header.lWriter + kRecordHeader > m_lTotal) {
        m_header.lFree -= m_lTotal - m_header.lWriter;
        m_header.lWriter = kMemoryHeader;
    }
    if (m_header.lFree < kSmallestRecord) {
        Unlock();
        OS_LOG_DEBUG("not enough free space, need to retry...%d < (%d + %d)", m_header.lFree, kRecordHeader, 8);
        return OS_STS_NODATA;
    }
    const int32_t n = std::min(count, m_header.lFree - kRecordHeader);
    const int32_t at = m_header.lWriter;
    CopyIn(at + kRecordHeader, static_cast<const uint8_t*>(buffer) + offset, n);
    uint8_t* record = m_pu8Memory + at;
    WriteI32(record, n);
    WriteI32(record + 4, 0);
    std::memset(record + 8, 0, 8);
    const int32_t used = kRecordHeader + RoundUp(n);
    m_header.lFree -= used;
    m_header.lWriter = Wrap(int64_t(at) + used);
    ++m_header.u8Written;
    StoreHeader();
    Unlock();
    OS_LOG_DEBUG("wrote %d bytes to memory", n);
    if (written != nullptr)
        *written = n;
    return OS_STS_SUCCESS;
}

// Empty only when every record written was read and all the space is free again: the 8-bit count alone
// cannot tell 256 unread records from none.
bool COsRingBufferImpl::QuickEmpty()
{
    LoadHeader();
    return m_header.u8Written == m_u8RecordsRead && m_header.lFree == m_lTotal - kMemoryHeader;
}

EOSSTS COsRingBufferImpl::Read(void* buffer, int32_t offset, int32_t count, int32_t* read, int32_t* left)
{
    if (read != nullptr)
        *read = 0;
    if (left != nullptr)
        *left = 0;
    if (m_pu8Memory == nullptr || m_blWriter || buffer == nullptr || count <= 0 || offset < 0) {
        OS_LOG_ERROR("memory not created/connected OR not setup as reader");
        return OS_STS_FAIL;
    }
    if (QuickEmpty())
        return OS_STS_NODATA;
    if (!Lock())
        return OS_STS_BUSY;
    LoadHeader();
    if (!HeaderIsSound(m_header.lReader)) {
        Unlock();
        return OS_STS_FAIL;
    }
    // The writer skipped these bytes when it found no room for a record header.
    if (m_header.lReader + kRecordHeader > m_lTotal) {
        m_header.lFree += m_lTotal - m_header.lReader;
        m_header.lReader = kMemoryHeader;
    }
    const int32_t at = m_header.lReader;
    LoadRecord(at);
    const bool data = m_header.lWriter != at || m_header.lFree < m_lTotal - kMemoryHeader;
    if (!data || m_record.lLength == 0) {
        Unlock();
        OS_LOG_DEBUG("no data to read");
        return OS_STS_NODATA;
    }
    const int32_t padded = RoundUp(m_record.lLength);
    if (m_record.lLength < 0 || padded > m_lTotal - kMemoryHeader - kRecordHeader || m_record.lRead < 0 ||
        m_record.lRead >= m_record.lLength || m_header.lFree + kRecordHeader + padded > m_lTotal - kMemoryHeader) {
        Unlock();
        OS_LOG_ERROR("record header is not sound...l=%d r=%d", m_record.lLength, m_record.lRead);
        return OS_STS_FAIL;
    }
    const int32_t n = std::min(count, m_record.lLength - m_record.lRead);
    CopyOut(int32_t(Wrap(int64_t(at) + kRecordHeader + m_record.lRead)), static_cast<uint8_t*>(buffer) + offset, n);
    m_record.lRead += n;
    int32_t remaining = m_record.lLength - m_record.lRead;
    if (remaining > 0) {
        WriteI32(m_pu8Memory + at + 4, m_record.lRead);
    } else {
        std::memset(m_pu8Memory + at, 0, kRecordHeader);
        m_header.lFree += kRecordHeader + padded;
        m_header.lReader = Wrap(int64_t(at) + kRecordHeader + padded);
        StoreHeader();
        ++m_u8RecordsRead;
        remaining = 0;
    }
    Unlock();
    OS_LOG_DEBUG("read %d bytes from memory", n);
    if (read != nullptr)
        *read = n;
    if (left != nullptr)
        *left = remaining;
    return OS_STS_SUCCESS;
}

int32_t COsRingBufferImpl::AvailableBytes()
{
    if (m_pu8Memory == nullptr || m_blWriter) {
        OS_LOG_ERROR("memory not created/connected OR not setup as reader");
        return 0;
    }
    if (QuickEmpty() || !HeaderIsSound(m_header.lReader))
        return 0;
    int32_t at = m_header.lReader;
    if (at + kRecordHeader > m_lTotal)
        at = kMemoryHeader;
    LoadRecord(at);
    const bool data = m_header.lWriter != at || m_header.lFree < m_lTotal - kMemoryHeader;
    if (!data || m_record.lLength <= 0 || RoundUp(m_record.lLength) > m_lTotal - kMemoryHeader - kRecordHeader ||
        m_record.lRead < 0 || m_record.lRead >= m_record.lLength)
        return 0;
    return m_record.lLength - m_record.lRead;
}

EOSSTS COsRingBufferImpl::UserAreaCopy(void* buffer, int32_t size, int32_t* copied, bool write)
{
    if (copied != nullptr)
        *copied = 0;
    if (m_pu8Memory == nullptr || buffer == nullptr || size < 0) {
        OS_LOG_ERROR("memory not created/connected");
        return OS_STS_FAIL;
    }
    if (!Lock())
        return OS_STS_BUSY;
    LoadHeader();
    const int32_t n = std::min(size, kUserArea);
    if (write) {
        std::memcpy(m_header.au8User, buffer, size_t(n));
        StoreHeader();
    } else {
        std::memcpy(buffer, m_header.au8User, size_t(n));
    }
    Unlock();
    if (write)
        OS_LOG_DEBUG("wrote %d bytes to user area", n);
    else
        OS_LOG_DEBUG("read %d bytes from user data", n);
    if (copied != nullptr)
        *copied = n;
    return OS_STS_SUCCESS;
}

EOSSTS COsRingBufferImpl::UserAreaRead(void* buffer, int32_t size, int32_t* read)
{
    return UserAreaCopy(buffer, size, read, false);
}

EOSSTS COsRingBufferImpl::UserAreaWrite(const void* buffer, int32_t size, int32_t* written)
{
    // The area is only read from on this path.
    return UserAreaCopy(const_cast<void*>(buffer), size, written, true);
}

EOSSTS COsRingBufferImpl::Close()
{
    // The role offsets stay as they are: a role once taken is not given back.
    Forget();
    return OS_STS_SUCCESS;
}
