// The public face of the file services: every member checks its implementation and forwards.
#include "os_cosfile.h"

#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosfile_impl.h"

COsFile::COsFile() : m_posfileimpl(nullptr)
{
    COsFileImpl* impl = OS_NEW(COsFileImpl, this);
    if (impl != nullptr && !impl->HasState()) {
        OS_LOG_ALWAYS("Nope nope nope...");
        OS_DELETE(impl);
    }
    m_posfileimpl = impl;
}

COsFile::~COsFile()
{
    OS_DELETE(m_posfileimpl);
}

bool COsFile::IsOpen()
{
    OS_REQUIRE_IMPL(m_posfileimpl, false);
    return m_posfileimpl->IsOpen();
}

EOSSTS COsFile::GetName(char* a_szName, size_t a_sizetName)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->GetName(a_szName, a_sizetName);
}

EOSSTS COsFile::Open(const char* a_szFilename, EOSFILEOPEN a_eosfileopen, EOSFILEACCESS a_eosfileaccess,
                     EOSFILESHARE a_eosfileshare, EOSFILEREDIRECTION)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Open(a_szFilename, a_eosfileopen, a_eosfileaccess, a_eosfileshare);
}

EOSSTS COsFile::Close()
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Close();
}

EOSSTS COsFile::Read(void* a_pBuffer, size_t a_sizetBytes, size_t* a_psizetRead)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Read(a_pBuffer, a_sizetBytes, a_psizetRead);
}

EOSSTS COsFile::Write(const void* a_pBuffer, size_t a_sizetBytes, size_t* a_psizetWritten)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Write(a_pBuffer, a_sizetBytes, a_psizetWritten);
}

int COsFile::Printf(const char* a_szFormat, ...)
{
    OS_REQUIRE_IMPL(m_posfileimpl, -1);
    if (a_szFormat == nullptr) {
        OS_LOG_ERROR("a_szFormat is null...");
        return -1;
    }
    va_list args;
    va_start(args, a_szFormat);
    const int result = m_posfileimpl->VPrintf(a_szFormat, args);
    va_end(args);
    return result;
}

int COsFile::VPrintf(const char* a_szFormat, va_list a_valist)
{
    OS_REQUIRE_IMPL(m_posfileimpl, -1);
    return m_posfileimpl->VPrintf(a_szFormat, a_valist);
}

EOSSTS COsFile::GetFilePointer64(uint64_t* a_pu64Bytes)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    if (a_pu64Bytes == nullptr) {
        OS_LOG_ALWAYS("a_pu64Bytes is NULL...");
        return OS_STS_FAIL;
    }
    return m_posfileimpl->GetFilePointer64(a_pu64Bytes);
}

EOSSTS COsFile::GetFilePointer(size_t* a_sizetBytes)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    if (a_sizetBytes == nullptr) {
        OS_LOG_ERROR("a_sizetBytes is NULL...");
        return OS_STS_BADARG;
    }
    uint64_t position = 0;
    const EOSSTS status = m_posfileimpl->GetFilePointer64(&position);
    if (status == OS_STS_SUCCESS)
        *a_sizetBytes = size_t(position);
    return status == OS_STS_FAIL ? OS_STS_BADARG : status;
}

EOSSTS COsFile::SetFilePointer64(EOSFILEPOINTER a_eosfilepointer, int64_t a_i64Offset)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->SetFilePointer64(a_eosfilepointer, a_i64Offset);
}

EOSSTS COsFile::SetFilePointer(EOSFILEPOINTER a_eosfilepointer, long a_lOffset)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->SetFilePointer64(a_eosfilepointer, int64_t(int32_t(uint32_t(uint64_t(a_lOffset)))));
}

EOSSTS COsFile::Size64(uint64_t* a_pu64Bytes)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    if (a_pu64Bytes == nullptr) {
        OS_LOG_ALWAYS("a_pu64Bytes is null...");
        return OS_STS_FAIL;
    }
    return m_posfileimpl->Size64(a_pu64Bytes);
}

EOSSTS COsFile::Size(size_t* a_psizetBytes)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    if (a_psizetBytes == nullptr) {
        OS_LOG_ALWAYS("a_psizetBytes is null...");
        return OS_STS_FAIL;
    }
    uint64_t size = 0;
    const EOSSTS status = m_posfileimpl->Size64(&size);
    if (status == OS_STS_SUCCESS)
        *a_psizetBytes = size_t(size);
    return status;
}

EOSSTS COsFile::SetEndOfFile()
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->SetEndOfFile();
}

EOSSTS COsFile::Flush()
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Flush();
}

EOSSTS COsFile::GetFileTimes(uint64_t* a_pu64Accessed, uint64_t* a_pu64Modified)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->GetFileTimes(a_pu64Accessed, a_pu64Modified);
}

EOSSTS COsFile::GetFileTimes(OsTimeRecord* a_postimerecordAccessed, OsTimeRecord* a_postimerecordModified)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->GetFileTimes(a_postimerecordAccessed, a_postimerecordModified);
}

EOSSTS COsFile::SetFileTimes(const OsTimeRecord* a_postimerecordAccessed, const OsTimeRecord* a_postimerecordModified)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->SetFileTimes(a_postimerecordAccessed, a_postimerecordModified);
}

EOSSTS COsFile::Print(const char*, const void*, size_t)
{
    return OS_STS_SUCCESS;
}

void COsFile::CleanStatic() {}

void COsFile::Shutdown() {}

EOSSTS COsFile::Lock(uint64_t a_u64Offset, uint64_t a_u64Region, int32_t a_i32Timeout, const char* a_szName,
                     bool a_blLogWhenBusy, bool a_blReleaseAtOnce)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Lock(a_u64Offset, a_u64Region, a_i32Timeout, a_szName, a_blLogWhenBusy, a_blReleaseAtOnce);
}

EOSSTS COsFile::Unlock(uint64_t a_u64Offset, uint64_t a_u64Region)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Unlock(a_u64Offset, a_u64Region);
}

EOSSTS COsFile::TestLock(uint64_t a_u64Offset, uint64_t a_u64Region)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->TestLock(a_u64Offset, a_u64Region);
}

EOSSTS COsFile::SharedLibraryLoad(const char* a_szLibrary, EOSFILEOPEN a_eosfileopen, const char* a_szAlternate,
                                  uint32_t a_u32Flags)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->SharedLibraryLoad(a_szLibrary, a_eosfileopen, a_szAlternate, a_u32Flags);
}

void* COsFile::SharedLibraryGetProc(const char* a_szProcedure, void* a_pvHandle, EOSFILEMANGLE a_eosfilemangle)
{
    OS_REQUIRE_IMPL(m_posfileimpl, nullptr);
    return m_posfileimpl->SharedLibraryGetProc(a_szProcedure, a_pvHandle, a_eosfilemangle);
}

void COsFile::SharedLibraryFree()
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->SharedLibraryFree();
}

bool COsFile::SharedLibraryInUse()
{
    OS_REQUIRE_IMPL(m_posfileimpl, false);
    return m_posfileimpl->SharedLibraryInUse();
}

EOSSTS COsFile::MonitorStart(const char* a_szName, const char* a_szFilename, OsFileMonitorCallback a_pfnCallback,
                             void* a_pvArg, uint32_t a_u32Mask)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->MonitorStartFile(a_szName, a_szFilename, a_pfnCallback, a_pvArg, a_u32Mask);
}

EOSSTS COsFile::MonitorStart(const char* a_szName, const char* a_szFolder, const char* a_szFilter,
                             OsFileMonitorCallback a_pfnCallback, void* a_pvArg, uint32_t a_u32Mask)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->MonitorStartFolder(a_szName, a_szFolder, a_szFilter, a_pfnCallback, a_pvArg, a_u32Mask);
}

EOSSTS COsFile::MonitorGetInfo(bool* a_pblInitial, char* a_szPath, size_t a_sizetPath, EOSSTS* a_peosstsStatus,
                               OsFileMonitorCallback* a_ppfnCallback, void** a_ppvArg, OsFileMonitorEvent* a_posevent)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->MonitorGetInfo(a_pblInitial, a_szPath, a_sizetPath, a_peosstsStatus, a_ppfnCallback, a_ppvArg,
                                         a_posevent);
}

void COsFile::MonitorStop()
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->MonitorStop();
}

bool COsFile::SnapshotCompare(OsFileSnapshot** a_pposfilesnapshot)
{
    OS_REQUIRE_IMPL(m_posfileimpl, false);
    return m_posfileimpl->SnapshotCompare(a_pposfilesnapshot);
}

void COsFile::SnapshotClean(OsFileSnapshot** a_pposfilesnapshot)
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->SnapshotClean(a_pposfilesnapshot);
}

EOSSTS COsFile::Monitor(COsThread* a_posthread)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Monitor(a_posthread);
}

void COsFile::EditLineInit()
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->EditLineInit();
}

void COsFile::EditLineRead(const char* a_szColor, const char* a_szPrompt, char* a_szBuffer, size_t a_sizetBuffer)
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->EditLineRead(a_szColor, a_szPrompt, a_szBuffer, a_sizetBuffer);
}

void COsFile::EditLinePush(const char* a_szText)
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->EditLinePush(a_szText);
}

void COsFile::EditLineDisplay(const char* a_szText)
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->EditLineDisplay(a_szText);
}

void COsFile::EditLineCleanup()
{
    OS_REQUIRE_IMPL(m_posfileimpl);
    m_posfileimpl->EditLineCleanup();
}

EOSSTS COsFile::Sound(const char* a_szSoundName, uint32_t a_u32Timeout)
{
    OS_REQUIRE_IMPL(m_posfileimpl, OS_STS_FAIL);
    return m_posfileimpl->Sound(a_szSoundName, a_u32Timeout);
}
