// The public face of COsThread: every operation checks the implementation and forwards to it.
#include "os_costhread.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <vector>

#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_impl.h"
#include "runtime/os_costhread_static.h"

COsThread::COsThread() : m_posthreadimpl(OS_NEW(COsThreadImpl, this)) {}

COsThread::~COsThread()
{
    OsNoCancelScope noCancel;
    if (m_posthreadimpl == nullptr)
        return;
    m_posthreadimpl->Stop(false, 30000);
    if (m_posthreadimpl->OrphanPending()) {
        m_posthreadimpl->Orphan();
        m_posthreadimpl = nullptr;
        return;
    }
    OS_DELETE(m_posthreadimpl);
}

void COsThread::HandOverOrphan()
{
    // Only the owner's object goes on with a new implementation; the face the thread was given stays with it.
    if (m_posthreadimpl == nullptr || !m_posthreadimpl->OrphanPending() || !m_posthreadimpl->OwnedBy(this))
        return;
    COsThreadImpl* const left = m_posthreadimpl;
    m_posthreadimpl = OS_NEW(COsThreadImpl, this);
    left->Orphan();
}

EOSSTS COsThread::Start(const char* name, OsThreadProc procedure, void* argument)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    const EOSSTS status = m_posthreadimpl->Start(name, procedure, argument);
    HandOverOrphan();
    return status;
}

EOSSTS COsThread::Stop(bool ignoreSelf, int32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    const EOSSTS status = m_posthreadimpl->Stop(ignoreSelf, timeoutMs);
    HandOverOrphan();
    return status;
}

void COsThread::Exit()
{
    OS_REQUIRE_IMPL(m_posthreadimpl);
    m_posthreadimpl->Exit();
}

EOSSTS COsThread::SetCommand(uint32_t command, bool signal)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->SetCommand(command, signal);
}

uint32_t COsThread::GetCommand() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->GetCommand();
}

void* COsThread::GetArg() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, nullptr);
    return m_posthreadimpl->GetArg();
}

uint64_t COsThread::GetId() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->GetId();
}

uint32_t COsThread::GetState() const
{
    if (m_posthreadimpl == nullptr)
        return OS_THREADSTATE_STOPPED;
    return m_posthreadimpl->GetState();
}

uint32_t COsThread::GetUserStatus() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->GetUserStatus();
}

void COsThread::SetUserStatus(uint32_t value)
{
    OS_REQUIRE_IMPL(m_posthreadimpl);
    m_posthreadimpl->SetUserStatus(value);
}

void COsThread::SetEvent(int32_t value)
{
    OS_REQUIRE_IMPL(m_posthreadimpl);
    m_posthreadimpl->SetEvent(value);
}

EOSSTS COsThread::WaitForEvent(uint32_t timeoutMs, const char* file, int line)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->WaitForEvent(timeoutMs, file, line);
}

uint32_t COsThread::GetStatus() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_THREADSTATUS_GONE);
    return m_posthreadimpl->GetStatus();
}

EOSSTS COsThread::ThreadWait(int32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    const EOSSTS status = m_posthreadimpl->ThreadWait(timeoutMs);
    HandOverOrphan();
    return status;
}

uint64_t COsThread::AffinityGetMask()
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->AffinityGetMask();
}

EOSSTS COsThread::AffinitySetMask(uint64_t mask)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->AffinitySetMask(mask);
}

bool COsThread::IsThreadRunning(uint64_t threadId)
{
    if (threadId == 0 || threadId > uint64_t(INT_MAX))
        return false;
    return ::syscall(SYS_tgkill, ::getpid(), pid_t(threadId), 0) == 0;
}

uint64_t COsThread::GetThreadId()
{
    return uint64_t(::syscall(SYS_gettid));
}

uint64_t COsThread::GetProcessId()
{
    return uint64_t(::getpid());
}

bool COsThread::IsWow64() const
{
    return false;
}

void* COsThread::GetHwnd() const
{
    return nullptr;
}

bool COsThread::SetModal(bool)
{
    return false;
}

void COsThread::DebugBreak()
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("int3");
#else
    raise(SIGTRAP);
#endif
}

EOSSTS COsThread::Spawn(int32_t flags, const char* program, const char* arg0, ...)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    std::vector<const char*> args{arg0};
    va_list list;
    va_start(list, arg0);
    for (const char* arg = arg0 != nullptr ? va_arg(list, const char*) : nullptr; arg != nullptr;
         arg = va_arg(list, const char*))
        args.push_back(arg);
    va_end(list);
    return m_posthreadimpl->Spawn(flags, program, args.data(), args.size());
}

EOSSTS COsThread::SpawnWrite(const void* data, size_t length, size_t* written, uint32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->SpawnWrite(data, length, written, timeoutMs);
}

EOSSTS COsThread::SpawnRead(void* buffer, size_t length, size_t* read, uint32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->SpawnRead(buffer, length, read, timeoutMs);
}

EOSSTS COsThread::SpawnReadLine(void* buffer, size_t size, size_t* read, uint32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->SpawnReadLine(buffer, size, read, timeoutMs);
}

void COsThread::SpawnReadCancel()
{
    OS_REQUIRE_IMPL(m_posthreadimpl);
    m_posthreadimpl->SpawnReadCancel();
}

bool COsThread::SpawnIsRunning()
{
    OS_REQUIRE_IMPL(m_posthreadimpl, false);
    return m_posthreadimpl->SpawnIsRunning();
}

EOSSTS COsThread::SpawnWait(int32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->SpawnWait(timeoutMs);
}

EOSSTS COsThread::SpawnStop(int32_t timeoutMs)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, OS_STS_FAIL);
    return m_posthreadimpl->SpawnStop(timeoutMs);
}

uint64_t COsThread::SpawnProcessId(bool)
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->SpawnProcessId();
}

uint64_t COsThread::SpawnGetProcessId() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->SpawnGetProcessId();
}

int32_t COsThread::SpawnExitCode() const
{
    OS_REQUIRE_IMPL(m_posthreadimpl, 0);
    return m_posthreadimpl->SpawnExitCode();
}

void OsThreadCleanupStatic() {}
