// The builder of XML task envelopes and replies, and the canned status replies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsXmlTaskImpl;

// A builder is used by one thread at a time. Building never returns a status: a refusal (overflow, wrong order, a
// negative id) logs and sets the error flag that IsError reports, so check it once the text is finalised. Without an
// implementation every member does nothing and returns 0, null or OS_STS_FAIL.
class OS_EXPORT COsXmlTask
{
public:
    // A named builder keeps each thread's text in that thread's block of this name (from the memory tracker, freed
    // with the builder); an unnamed one owns a buffer of a_u32Size bytes, at least 64 KiB.
    explicit COsXmlTask(const char* a_szBufferName = nullptr, uint32_t a_u32Size = 65536);
    ~COsXmlTask();
    COsXmlTask(const COsXmlTask&) = delete;
    COsXmlTask& operator=(const COsXmlTask&) = delete;

    // Empties the text and resets the error flag.
    void Clear();
    // The builder's text, owned by the builder and valid until it is cleared, rebuilt or deleted; null without one.
    char* GetTaskBuffer();
    // The length of the text built so far.
    uint64_t Size();
    // Whether a refusal happened since the last clear; a_blClear resets the flag.
    bool IsError(bool a_blClear);

    // Starts the 91-character task header (id and reply as 20-digit fields) and optionally the status block.
    void StartTask(int a_nTaskId, int a_nReplyId, const char* a_szStatus, const char* a_szStatusInfo);
    void SetId(int a_nTaskId);
    void SetReplyId(int a_nReplyId);
    // Ids are unsigned 32-bit: these take all of them (pass both ids as uint32_t).
    void StartTask(uint32_t a_u32TaskId, uint32_t a_u32ReplyId, const char* a_szStatus, const char* a_szStatusInfo);
    void SetId(uint32_t a_u32TaskId);
    void SetReplyId(uint32_t a_u32ReplyId);
    void SetBytes();
    void StartCommand(const char* a_pszName, uint32_t a_u32Depth);
    void FinalizeCommand(const char* a_pszName);
    // Text values go in CDATA when asked (Safe: always; Check: when they hold '<' or '>'); a value that would end the
    // CDATA section is refused.
    void AddArgument(const char* a_pszName, const char* a_pszValue, bool a_blInline = false, bool a_blCheck = true);
    void AddArgument(const char* a_pszName, int a_iValue, bool a_blInline = false);
    void AddArgument(const char* a_pszName, unsigned int a_uValue, bool a_blInline = false);
    void AddArgument(const char* a_pszName, long a_lValue, bool a_blInline = false);
    void AddArgument(const char* a_pszName, unsigned long a_ulValue, bool a_blInline = false);
    void AddArgumentDouble(const char* a_pszName, double a_dValue, bool a_blInline = false);
    void AddArgumentHexPtr(const char* a_pszName, const void* a_pvValue);
    void AddArgumentSafe(const char* a_pszName, const char* a_pszValue);
    void AddArgumentCheck(const char* a_pszName, const char* a_pszValue);
    void AddStatus(const char* a_pszStatus);
    void AddPassThrough(const char* a_pszText, size_t a_sizetText, int a_iTabs);
    // Closes the task and patches its byte count (unless a_blNoBytes).
    void FinalizeTask(bool a_blNoBytes = false, bool a_blPrettify = false);
    // Copies a finished task into the builder so that its fields can be patched: OS_STS_SUCCESS, or OS_STS_FAIL when
    // it does not fit.
    EOSSTS SetTaskBuffer(const char* a_szTask);
    void StartNonTask(const char* a_pszName, uint32_t a_u32Depth);
    void FinalizeNonTask(const char* a_pszName);
    // The task's 20-digit id, or 0 when it has none.
    int GetTaskId(const char* a_szTask);

    // The answer rebuilt in a_posxmltask as the reply to a_szTask, with a new id from *a_piCounter (incremented under
    // a process-wide lock, as an unsigned 32-bit count): the builder's text, or the answer itself when there is no
    // builder or it is no task, or the canned fail reply for an empty answer; a reply that did not fit becomes
    // "fail" under the same ids, and so does the reply to a task whose id is beyond 32 bits (with reply id 0).
    static const char* FixReplyTaskAttributes(const char* a_szTask, const char* a_szAnswer, COsXmlTask* a_posxmltask,
                                              int* a_piCounter);
    // Rewrites the header fields of a reply in place; a reply without the standard header stays as it is. The counter
    // is incremented without a lock, so only one thread may use it.
    static void FixDestroyReplyTaskAttributes(const char* a_szTask, char* a_szReply, int* a_piCounter);

    // Canned replies: static texts, never freed, that any thread may read.
    static const char* ReportStatusSuccess();
    static const char* ReportStatusFail();
    static const char* ReportStatusBusy();
    static const char* ReportStatusDisconnected();
    static const char* ReportStatusNotavailable();
    static const char* ReportStatusNotowner();
    static const char* ReportStatusTimeout();

private:
    COsXmlTaskImpl* m_posxmltaskimpl;
};
