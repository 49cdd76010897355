// The private state of a COsXmlTask builder.
#pragma once

#include <cstdint>

#include "os_cosxml.h"
#include "os_cosxmltask.h"

// Smaller requests are raised to this, so the task header fits into any buffer that could be
// allocated.
inline constexpr uint32_t OS_XMLTASK_MIN_SIZE = 65536;
inline constexpr size_t OS_XMLTASK_HEADER_LENGTH = 91;
// The digits of the largest unsigned 64-bit number.
inline constexpr size_t OS_XMLTASK_FIELD = 20;

// Holds the buffer, the write position and the order state of one text at a time. A Start call
// resets everything, additions move the length forward, and a Finalize call ends the text. There
// is no lock around the members.
class COsXmlTaskImpl
{
public:
    COsXmlTaskImpl(const char* a_szBufferName, uint32_t a_u32Size);
    ~COsXmlTaskImpl();
    // A copy would free the same buffer again, or give up a use of the name that was not counted.
    COsXmlTaskImpl(const COsXmlTaskImpl&) = delete;
    COsXmlTaskImpl& operator=(const COsXmlTaskImpl&) = delete;

    char* Buffer();
    void Clear();
    uint64_t Size() const { return m_u64Length; }
    uint32_t Capacity() const { return m_u32Size; }
    bool IsError(bool a_blClear)
    {
        const bool error = m_blError;
        if (a_blClear)
            m_blError = false;
        return error;
    }
    void SetError() { m_blError = true; }

    // Ids are unsigned 32-bit values; a negative id is no id (StartTask) or refused (SetId, SetReplyId).
    void StartTask(int64_t a_i64TaskId, int64_t a_i64ReplyId, const char* a_szStatus, const char* a_szStatusInfo);
    void SetId(int64_t a_i64TaskId);
    void SetReplyId(int64_t a_i64ReplyId);
    void SetBytes();
    void StartCommand(const char* a_pszName, uint32_t a_u32Depth);
    void FinalizeCommand(const char* a_pszName);
    void AddArgument(const char* a_pszName, const char* a_pszValue, bool a_blCdata, bool a_blInline, bool a_blCheck);
    void AddStatus(const char* a_pszStatus, const char* a_pszStatusInfo);
    void AddPassThrough(const char* a_pszText, size_t a_sizetText, int a_iTabs);
    void FinalizeTask(bool a_blNoBytes, bool a_blPrettify);
    EOSSTS SetTaskBuffer(const char* a_szTask);
    void StartNonTask(const char* a_pszName, uint32_t a_u32Depth);
    void FinalizeNonTask(const char* a_pszName);

private:
    bool Append(const char* a_sz, size_t a_sizet);
    bool AppendTag(size_t a_sizetTabs, bool a_blEnd, const char* a_pszName);
    void OutOfOrder(const char* a_szName);
    void SetField(uint64_t a_u64Offset, uint64_t a_u64Value);
    void PassThrough(const char* a_pszText, size_t a_sizetText);

    // Set only for a builder without a name; the destructor frees it.
    char* m_szOwn = nullptr;
    uint64_t m_u64Length = 0;
    // Offsets of the first digit of each field in the text, with 0 for a field that is absent.
    uint64_t m_u64Bytes = 0;
    uint64_t m_u64Id = 0;
    uint64_t m_u64Reply = 0;
    bool m_blTask = false;
    // True while the depth is above 0, so that arguments have a command to belong to.
    bool m_blCommand = false;
    char m_szName[64] = {};
    uint64_t m_u64Serial; // tells this builder's kept per-thread buffer from another's
    uint32_t m_u32Size;
    uint32_t m_u32Depth = 0;
    // Additions do not look at this flag, so a text can go on growing after one part was refused.
    // Check it before using the result.
    bool m_blError = false;
};
