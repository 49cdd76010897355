// The public face of the ring buffer between processes.
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosringbuffer_impl.h"

COsRingBuffer::COsRingBuffer() : m_posringbufferimpl(OS_NEW(COsRingBufferImpl)) {}

COsRingBuffer::~COsRingBuffer()
{
    OS_DELETE(m_posringbufferimpl);
}

EOSSTS COsRingBuffer::Create(const char* name, bool writer, int32_t capacity)
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->Create(name, writer, capacity);
}

EOSSTS COsRingBuffer::Connect(const char* name, bool writer)
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->Connect(name, writer);
}

EOSSTS COsRingBuffer::Write(const void* buffer, int32_t offset, int32_t count, int32_t* written)
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->Write(buffer, offset, count, written);
}

EOSSTS COsRingBuffer::Read(void* buffer, int32_t offset, int32_t count, int32_t* read, int32_t* left)
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->Read(buffer, offset, count, read, left);
}

int32_t COsRingBuffer::AvailableBytes()
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, 0);
    return m_posringbufferimpl->AvailableBytes();
}

EOSSTS COsRingBuffer::UserAreaRead(void* buffer, int32_t size, int32_t* read)
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->UserAreaRead(buffer, size, read);
}

EOSSTS COsRingBuffer::UserAreaWrite(const void* buffer, int32_t size, int32_t* written)
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->UserAreaWrite(buffer, size, written);
}

EOSSTS COsRingBuffer::Close()
{
    OS_REQUIRE_IMPL(m_posringbufferimpl, OS_STS_FAIL);
    return m_posringbufferimpl->Close();
}

int32_t COsRingBuffer::BufferOverhead()
{
    return COsRingBufferImpl::kMemoryHeader + COsRingBufferImpl::kRecordHeader;
}

int32_t COsRingBuffer::UserAreaSize()
{
    return COsRingBufferImpl::kUserArea;
}

int32_t COsRingBuffer::RoundUp(int32_t count)
{
    return COsRingBufferImpl::RoundUp(count);
}
