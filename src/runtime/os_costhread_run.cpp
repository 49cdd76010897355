// Starting and stopping a worker thread: the handshake through the started flag, the command word and the
// thread's event, with the time-outs of the services layer. Both sides wake on the change instead of polling.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/os_base_cancel.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_current.h"
#include "runtime/os_costhread_impl.h"

namespace {

constexpr int32_t kStartTimeoutMs = 5000;
constexpr int32_t kCleanupStopTimeoutMs = 70000;
constexpr int32_t kThreadWaitForeverMs = 999'999'999;
// How long a cancelled thread is waited for when the stop gave no time at all.
constexpr int32_t kCancelJoinMinMs = 1000;

// The start that the calling thread belongs to, and its object.
thread_local uint32_t t_u32Generation = 0;
thread_local const COsThreadImpl* t_pimplCurrent = nullptr;

uint64_t KernelThreadId()
{
    return uint64_t(::syscall(SYS_gettid));
}

void BuildThreadName(char* buffer, size_t size, const char* name)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    (void)std::snprintf(buffer, size, "%02d-%02d:%02d:%02d.%03d-%s", local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, int(now.tv_nsec / 1'000'000),
                        name != nullptr && name[0] != '\0' ? name : "(noname)");
}

} // namespace

bool OsThreadIsLibraryThread()
{
    return t_pimplCurrent != nullptr;
}

bool OsThreadStopRequested()
{
    // The object lives while its thread runs, also when a stop left the thread running.
    return t_pimplCurrent != nullptr && t_pimplCurrent->GetCommand() == OS_THREADCMD_STOP;
}

namespace vtxthread {
void LogNullArgument()
{
    OS_LOG_ERROR("a_pvArg is NULL...");
}
} // namespace vtxthread

COsThreadImpl::COsThreadImpl(COsThread* owner)
    : m_posthread(owner), m_posthreadFace(new (std::nothrow) COsThread(this)), m_possyncEvent(OS_NEW(COsSync))
{
}

COsThreadImpl::~COsThreadImpl()
{
    {
        // A thread that stopped itself is detached and may still be on its way out through this object.
        // The thread itself, deleting its own object, waits for nobody but the others.
        const int own = m_u64Tid.load() == KernelThreadId() ? 1 : 0;
        std::unique_lock life(m_mtxLife);
        m_cvLife.wait(life, [&] { return m_iLiveThreads <= own; });
    }
    {
        OsSpinGuard eventLock(m_spinEvent);
        OS_DELETE(m_possyncEvent);
    }
    ClosePipes();
    if (m_posthreadFace != nullptr) {
        // The face owns nothing: without its implementation its destructor does nothing.
        m_posthreadFace->m_posthreadimpl = nullptr;
        delete m_posthreadFace;
    }
}

void COsThreadImpl::Orphan()
{
    bool now = false;
    {
        std::lock_guard life(m_mtxLife);
        now = m_iLiveThreads == 0;
        m_blOrphaned = !now;
    }
    if (now)
        delete this;
}

uint32_t COsThreadImpl::GetState() const
{
    const uint32_t state = m_u32State.load();
    return state == 0 ? OS_THREADSTATE_STOPPED : state;
}

bool COsThreadImpl::IsStartedOrGone() const
{
    return m_blCameUp.load() || m_blEnded.load() || m_u32State.load() == OS_THREADSTATE_STOPPED;
}

bool COsThreadImpl::IsStoppedOrEnded() const
{
    return m_u32State.load() == OS_THREADSTATE_STOPPED || m_blEnded.load();
}

bool COsThreadImpl::WaitUntil(int32_t timeoutMs, bool (COsThreadImpl::*condition)() const)
{
    std::unique_lock life(m_mtxLife);
    return m_cvLife.wait_for(life, std::chrono::milliseconds(timeoutMs), [&] { return (this->*condition)(); });
}

void COsThreadImpl::RecordEnd(uint32_t generation)
{
    {
        std::lock_guard life(m_mtxLife);
        if (generation != m_u32Generation.load())
            return;
        m_blEnded.store(true);
    }
    m_cvLife.notify_all();
}

void COsThreadImpl::LeaveObject()
{
    bool last = false;
    {
        // Notified under the lock: once it is released, the object may be deleted.
        std::lock_guard life(m_mtxLife);
        --m_iLiveThreads;
        m_cvLife.notify_all();
        last = m_blOrphaned && m_iLiveThreads == 0;
    }
    // A stop left this thread running and its owner went on without this object: the thread ends it.
    if (last)
        delete this;
}

void* COsThreadImpl::StartWrapper(void* arg)
{
    if (arg == nullptr) {
        OS_LOG_ERROR("a_pvArg is NULL...");
        return nullptr;
    }
    auto* const self = static_cast<COsThreadImpl*>(arg);
    // However the thread ends (return, Exit or cancellation, even at its first log line), its owner learns it.
    t_u32Generation = self->m_u32Generation.load();
    t_pimplCurrent = self;
    struct EndRecorder
    {
        COsThreadImpl* impl;
        uint32_t generation;
        ~EndRecorder()
        {
            impl->RecordEnd(generation);
            impl->LeaveObject();
        }
    } recorder{self, t_u32Generation};
    OS_LOG_DEBUG("thr>>> new thread starting...");

    const uint64_t tid = KernelThreadId();
    self->m_u64Tid.store(tid);
    const auto pid = static_cast<unsigned long long>(::getpid());
    const auto id = static_cast<unsigned long long>(tid);
    (void)std::snprintf(self->m_szEnvArguments, kOsThreadEnvNameSize, "VTX_OSSERVICESARGUMENTS_%llx_%llx", pid, id);
    (void)std::snprintf(self->m_szEnvArgumentsUnicode, kOsThreadEnvNameSize, "VTX_OSSERVICESARGUMENTSUNICODE_%llx_%llx",
                        pid, id);
    (void)std::snprintf(self->m_szEnvArgumentsB64, kOsThreadEnvNameSize, "VTX_OSSERVICESARGUMENTSB64_%llx_%llx", pid,
                        id);

    const uint64_t global = s_llGlobalAffinityMask.load();
    if (global != 0) {
        const uint64_t mask = self->AffinityGetMask() & global;
        if (mask != 0)
            self->AffinitySetMask(mask);
    }
    {
        std::lock_guard life(self->m_mtxLife);
        self->m_blStarted.store(true);
        self->m_blCameUp.store(true);
    }
    self->m_cvLife.notify_all();
    errno = 0;
    return self->m_pfnProcedure(self->m_posthreadFace != nullptr ? self->m_posthreadFace : self->m_posthread);
}

EOSSTS COsThreadImpl::Start(const char* name, OsThreadProc procedure, void* argument)
{
    OsNoCancelScope noCancel;
    char fullName[kOsThreadNameSize];
    BuildThreadName(fullName, sizeof fullName, name);
    if (const EOSSTS status = StartCheck(fullName, procedure); status != OS_STS_SUCCESS)
        return status;
    if (const EOSSTS status = StartEvent(fullName); status != OS_STS_SUCCESS)
        return status;
    StartArm(procedure, argument);
    if (const EOSSTS status = StartThread(); status != OS_STS_SUCCESS)
        return status;
    return StartAwait();
}

EOSSTS COsThreadImpl::StartCheck(const char* fullName, OsThreadProc procedure)
{
    if (procedure == nullptr) {
        OS_LOG_ERROR("thr>>> a_osthreadproc is NULL...<%s>", fullName);
        return OS_STS_BADARG;
    }
    // A thread that has ended (by Exit or by returning) still has its handle and event: clean it up first.
    if (m_blHandle && IsStoppedOrEnded())
        Stop(false, kCleanupStopTimeoutMs);
    if (m_u32State.load() != OS_THREADSTATE_STOPPED) {
        OS_LOG_ALWAYS("thr>>> you're already running this thread...<%s>", fullName);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsThreadImpl::StartEvent(const char* fullName)
{
    OS_LOG_PROGRESS("thr>>> starting <%s>", fullName);
    (void)std::snprintf(m_szName, sizeof m_szName, "%s", fullName);
    OsSpinGuard eventLock(m_spinEvent);
    if (m_possyncEvent == nullptr || m_possyncEvent->EventCreate(nullptr, nullptr, false, true) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("thr>>> EventCreate failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Running from here on, with a fresh handshake of a new generation.
void COsThreadImpl::StartArm(OsThreadProc procedure, void* argument)
{
    m_u32State.store(OS_THREADSTATE_RUNNING);
    m_pvArg.store(argument);
    m_pfnProcedure = procedure;
    m_u32Command.store(OS_THREADCMD_NONE);
    m_blStarted.store(false);
    m_blCameUp.store(false);
    m_blEnded.store(false);
    m_u32Generation.fetch_add(1);
}

// A start that failed before the thread exists leaves the object stopped, without its event.
EOSSTS COsThreadImpl::StartFailed()
{
    m_u32State.store(OS_THREADSTATE_STOPPED);
    OsSpinGuard eventLock(m_spinEvent);
    m_possyncEvent->EventClose();
    return OS_STS_FAIL;
}

EOSSTS COsThreadImpl::StartThread()
{
    if (const int rc = pthread_attr_init(&m_pthreadattr); rc != 0) {
        OS_LOG_ERROR("thr>>> pthread_attr_init failed: %d", rc);
        return StartFailed();
    }
    m_u64Tid.store(0);
    {
        std::lock_guard life(m_mtxLife);
        ++m_iLiveThreads;
    }
    m_blHandle.store(true);
    const int rc = pthread_create(&m_pthread, &m_pthreadattr, StartWrapper, this);
    pthread_attr_destroy(&m_pthreadattr);
    if (rc != 0) {
        m_blHandle.store(false);
        {
            std::lock_guard life(m_mtxLife);
            --m_iLiveThreads;
        }
        OS_LOG_ERROR("thr>>> pthread_create failed...%d", rc);
        return StartFailed();
    }
    return OS_STS_SUCCESS;
}

// Waits for the new thread to set its started flag.
EOSSTS COsThreadImpl::StartAwait()
{
    const auto begun = std::chrono::steady_clock::now();
    WaitUntil(kStartTimeoutMs, &COsThreadImpl::IsStartedOrGone);
    // A thread that set its started flag counts as started, even if it has ended since.
    if (!m_blCameUp.load() && m_u32State.load() == OS_THREADSTATE_STOPPED) {
        OS_LOG_ERROR("thr>>> pthread_create halted while starting...");
        Stop(false, kCleanupStopTimeoutMs);
        return OS_STS_FAIL;
    }
    OS_LOG_PROGRESS("thr>>> id:%llu name:<%s>", static_cast<unsigned long long>(m_u64Tid.load()), m_szName);
    if (m_blCameUp.load())
        return OS_STS_SUCCESS;

    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    OS_LOG_ERROR("thr>>> pthread_create failed...%d %d", 0, int(waited));
    // It never came up: it is cancelled and joined here, so that nothing of it outlives this call, unless it
    // does not end within the start's time either.
    pthread_cancel(m_pthread);
    if (EndsWithin(kStartTimeoutMs))
        CleanUp(true);
    else
        LeaveRunning();
    return OS_STS_FAIL;
}

bool COsThreadImpl::EndsWithin(int32_t timeoutMs)
{
    return !m_blHandle.load() || WaitUntil(timeoutMs, &COsThreadImpl::HasEnded);
}

void COsThreadImpl::LeaveRunning()
{
    OS_LOG_ERROR("thr>>> the thread did not end within its time-out, it is left to end on its own...<%s>", m_szName);
    pthread_detach(m_pthread);
    // The event and the stop command stay: the thread may still wait on the one and read the other.
    m_blHandle.store(false);
    m_blStarted.store(false);
    {
        std::lock_guard life(m_mtxLife);
        m_u32State.store(OS_THREADSTATE_STOPPED);
    }
    m_blOrphanPending.store(true);
    m_cvLife.notify_all();
}

void COsThreadImpl::CleanUp(bool join)
{
    if (m_blHandle) {
        if (join) {
            OS_LOG_DEBUG("thr>>> joining...");
            pthread_join(m_pthread, nullptr);
        } else {
            pthread_detach(pthread_self()); // only the thread itself cleans up without a join
        }
    }
    OS_LOG_DEBUG("thr>>> free our event...");
    {
        OsSpinGuard eventLock(m_spinEvent);
        if (m_possyncEvent != nullptr)
            m_possyncEvent->EventClose();
    }
    m_blHandle.store(false);
    m_blStarted.store(false);
    {
        std::lock_guard life(m_mtxLife);
        m_u32State.store(OS_THREADSTATE_STOPPED);
    }
    m_u32Command.store(OS_THREADCMD_NONE);
    m_cvLife.notify_all();
}

EOSSTS COsThreadImpl::Stop(bool ignoreSelf, int32_t timeoutMs)
{
    OsNoCancelScope noCancel;
    OsSpinGuard stopLock(m_spinStop);
    if (!m_blStarted.load())
        return OS_STS_SUCCESS;
    // Told by the kernel id that the thread stored itself: the handle may not be written yet when a new thread
    // stops itself at once.
    const bool self =
        m_blHandle.load() && m_u64Tid.load() == KernelThreadId() && t_u32Generation == m_u32Generation.load();
    if (ignoreSelf && self) {
        OS_LOG_DEBUG("thr>>> ignoring request to stop ourselves (this is okay)...<%s>", m_szName);
        return OS_STS_SUCCESS;
    }
    m_blStarted.store(false);
    OS_LOG_DEBUG("thr>>> stopping...<%s>", m_szName);

    if (m_u32State.load() != OS_THREADSTATE_STOPPED && m_u32Command.load() != OS_THREADCMD_STOP &&
        m_u64Tid.load() != 0) {
        if (self) {
            OS_LOG_ALWAYS("thr>>> stop called from thread it's stopping (bad programmer)...<%s>", m_szName);
            CleanUp(false);
            stopLock.Unlock();
            ExitSelf();
        }
        OS_LOG_DEBUG("thr>>> request the halt...");
        m_u32Command.store(OS_THREADCMD_STOP);
        {
            OsSpinGuard eventLock(m_spinEvent);
            if (m_possyncEvent != nullptr)
                m_possyncEvent->EventSet();
        }
        OS_LOG_DEBUG("thr>>> wait for it to exit...");
        const bool ended = timeoutMs > 0 && WaitUntil(timeoutMs, &COsThreadImpl::IsStoppedOrEnded);
        if (!ended) {
            OS_LOG_ERROR("thr>>> something is wrong, a thread we asked to stop isn't terminating, so we're "
                         "terminating it...<%s> state=%d tmo=%d tid=%d",
                         m_szName, int(m_u32State.load()), int(timeoutMs), pthread_kill(m_pthread, 0));
            // Its waits give their locks back as they unwind, so it can usually be joined.
            pthread_cancel(m_pthread);
        }
    } else {
        OS_LOG_DEBUG("thr>>> jump to JOIN...");
    }
    // A thread with cancellation off, computing, or blocked on a lock this caller holds is not waited for
    // beyond the time-out.
    if (EndsWithin(std::max(timeoutMs, kCancelJoinMinMs)))
        CleanUp(true);
    else
        LeaveRunning();
    stopLock.Unlock();
    OS_LOG_DEBUG("thr>>> done, ready to exit...");
    return OS_STS_SUCCESS;
}

void COsThreadImpl::Exit()
{
    const uint64_t caller = KernelThreadId();
    if (caller != m_u64Tid.load() || t_u32Generation != m_u32Generation.load()) {
        OS_LOG_ALWAYS("thr>>> bad exit attempt...<%s> %llu %llu", m_szName, static_cast<unsigned long long>(caller),
                      static_cast<unsigned long long>(m_u64Tid.load()));
        return;
    }
    ExitSelf();
}

void COsThreadImpl::ExitSelf()
{
    // A thread that stopped itself may end after its object was started again: then nothing here is its own.
    const bool current = t_u32Generation == m_u32Generation.load();
    if (current && m_szEnvArguments[0] != '\0') {
        OsEnvUnset(m_szEnvArguments);
        OsEnvUnset(m_szEnvArgumentsUnicode);
        OsEnvUnset(m_szEnvArgumentsB64);
    }
    OS_LOG_PROGRESS("thr>>> Exiting...<%s>", m_szName);
    {
        std::lock_guard life(m_mtxLife);
        if (current)
            m_u32State.store(OS_THREADSTATE_STOPPED);
    }
    m_cvLife.notify_all();
    pthread_exit(nullptr);
}

EOSSTS COsThreadImpl::SetCommand(uint32_t command, bool signal)
{
    if (signal) {
        if (m_u32State.load() == OS_THREADSTATE_STOPPED)
            return OS_STS_FAIL;
        if (m_u32Command.load() != OS_THREADCMD_NONE)
            return OS_STS_BUSY;
    }
    m_u32Command.store(command);
    if (signal)
        SetEvent(1);
    return OS_STS_SUCCESS;
}

void COsThreadImpl::SetEvent(int32_t value)
{
    OsSpinGuard eventLock(m_spinEvent);
    if (m_possyncEvent == nullptr || m_possyncEvent->GetType() != OS_SYNCTYPE_EVENT)
        return;
    if (value != 0)
        m_possyncEvent->EventSet();
    else
        m_possyncEvent->EventReset();
}

EOSSTS COsThreadImpl::WaitForEvent(uint32_t timeoutMs, const char* file, int line)
{
    const EOSSTS status = m_possyncEvent != nullptr ? m_possyncEvent->EventWait(timeoutMs, nullptr, 0) : OS_STS_FAIL;
    if (status == OS_STS_SUCCESS || status == OS_STS_TIMEOUT)
        return status;
    (void)line;
    OS_LOG_ERROR("thr>>> unexpected status, assuming the thread is dead...%d <%s>", int(status),
                 file != nullptr ? file : "");
    return OS_STS_FAIL;
}

uint32_t COsThreadImpl::GetStatus() const
{
    // A thread whose routine has returned no longer exists, although its handle still answers signal 0.
    return !m_blHandle || m_blEnded.load() ? OS_THREADSTATUS_GONE : OS_THREADSTATUS_EXISTS;
}

EOSSTS COsThreadImpl::ThreadWait(int32_t timeoutMs)
{
    if (timeoutMs == 0)
        return OS_STS_TIMEOUT;
    const int32_t limit = timeoutMs < 0 ? kThreadWaitForeverMs : timeoutMs;
    if (!WaitUntil(limit, &COsThreadImpl::IsStoppedOrEnded))
        return OS_STS_TIMEOUT;
    Stop(false, kCleanupStopTimeoutMs);
    return OS_STS_SUCCESS;
}
