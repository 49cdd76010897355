// The builder of XML task envelopes and replies, and the canned status replies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsXmlTaskImpl;

class OS_EXPORT COsXmlTask
{
public:
    // A named builder keeps each thread's text in that thread's block of this name.
    explicit COsXmlTask(const char* a_szBufferName = nullptr, uint32_t a_u32Size = 65536);
    ~COsXmlTask();
    COsXmlTask(const COsXmlTask&) = delete;
    COsXmlTask& operator=(const COsXmlTask&) = delete;

    void Clear();
    char* GetTaskBuffer();
    uint64_t Size();
    bool IsError(bool a_blClear);

    void StartTask(int a_nTaskId, int a_nReplyId, const char* a_szStatus, const char* a_szStatusInfo);
    void SetId(int a_nTaskId);
    void SetReplyId(int a_nReplyId);
    void SetBytes();
    void StartCommand(const char* a_pszName, uint32_t a_u32Depth);
    void FinalizeCommand(const char* a_pszName);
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
    void FinalizeTask(bool a_blNoBytes = false, bool a_blPrettify = false);
    EOSSTS SetTaskBuffer(const char* a_szTask);
    void StartNonTask(const char* a_pszName, uint32_t a_u32Depth);
    void FinalizeNonTask(const char* a_pszName);
    int GetTaskId(const char* a_szTask);

    // The answer rebuilt in a_posxmltask as the reply to a_szTask, with a new id from *a_piCounter.
    static const char* FixReplyTaskAttributes(const char* a_szTask, const char* a_szAnswer, COsXmlTask* a_posxmltask,
                                              int* a_piCounter);
    // Rewrites the header fields of a reply in place.
    static void FixDestroyReplyTaskAttributes(const char* a_szTask, char* a_szReply, int* a_piCounter);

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
