// Watching, waiting for and stopping the child of a thread object. A direct child is reaped here; a detached one
// is judged by its /proc entry and its start time, so a later process with the same id is never taken for it.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_impl.h"
#include "config/os_coscfg_internal.h"
#include "runtime/os_costhread_procfs.h"

namespace {

int ExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 0;
}

// A non-blocking wait for a direct child: 1 reaped (code set), 0 still there, -1 the wait failed.
int ReapIfEnded(uint64_t pid, int* code)
{
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid_t(pid), &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    OsServicesChildEnded(pid);
    *code = ExitCode(status);
    return 1;
}

} // namespace

void COsThreadImpl::ClearChild(int exitCode)
{
    m_i32ExitCode.store(exitCode);
    m_u64ChildPid.store(0);
    m_u64ProcIdentity = 0;
    m_szProcPid[0] = '\0';
}

bool COsThreadImpl::ChildIsOurs() const
{
    const uint64_t pid = m_u64ChildPid.load();
    return OsProcExists(pid) && OsProcStartTicks(pid) == m_u64ProcIdentity;
}

bool COsThreadImpl::SpawnIsRunning()
{
    const uint64_t pid = m_u64ChildPid.load();
    if (pid == 0)
        return false;
    if (m_blChildIsOwn) {
        int code = 0;
        const int reaped = ReapIfEnded(pid, &code);
        if (reaped > 0) {
            OS_LOG_DEBUG("process has exited...%llu", static_cast<unsigned long long>(pid));
            ClearChild(code);
            return false;
        }
        if (reaped < 0) {
            OS_LOG_ERROR("waitpid failed...%llu", static_cast<unsigned long long>(pid));
            ClearChild(0);
            return false;
        }
        return true;
    }
    // A zombie has ended, whoever reaps it.
    if (ChildIsOurs() && !OsProcIsZombie(pid))
        return true;
    OS_LOG_DEBUG("process not found...%llu", static_cast<unsigned long long>(pid));
    ClearChild(0);
    return false;
}

uint64_t COsThreadImpl::SpawnProcessId()
{
    const uint64_t pid = m_u64ChildPid.load();
    if (pid == 0)
        return 0;
    if (m_blChildIsOwn) {
        int code = 0;
        const int reaped = ReapIfEnded(pid, &code);
        if (reaped < 0) {
            OS_LOG_ERROR("waitpid failed...%llu", static_cast<unsigned long long>(pid));
            ClearChild(0);
            return 0;
        }
        if (reaped > 0) {
            OS_LOG_DEBUG("process has exited...%llu", static_cast<unsigned long long>(pid));
            ClearChild(code);
            return 0;
        }
    }
    if (!OsProcExists(pid)) {
        OS_LOG_DEBUG("process not found...%llu", static_cast<unsigned long long>(pid));
        ClearChild(0);
        return 0;
    }
    if (!ChildIsOurs()) {
        OS_LOG_DEBUG("not our process...%llu", static_cast<unsigned long long>(pid));
        ClearChild(0);
        return 0;
    }
    if (!m_blChildIsOwn && OsProcIsZombie(pid)) {
        ClearChild(0);
        return 0;
    }
    return pid;
}

EOSSTS COsThreadImpl::SpawnWait(int32_t timeoutMs)
{
    const uint64_t pid = m_u64ChildPid.load();
    if (pid == 0)
        return OS_STS_SUCCESS;
    const auto collect = [&] {
        int code = 0;
        if (m_blChildIsOwn)
            ReapIfEnded(pid, &code);
        ClearChild(code);
        return OS_STS_SUCCESS;
    };
    if (!OsProcExists(pid)) {
        OS_LOG_DEBUG("process not found...%llu", static_cast<unsigned long long>(pid));
        return collect();
    }
    if (!ChildIsOurs()) {
        OS_LOG_DEBUG("not our process...%llu", static_cast<unsigned long long>(pid));
        return collect();
    }
    OS_LOG_DEBUG("waiting for process to exit...%llu", static_cast<unsigned long long>(pid));
    if (timeoutMs < 1)
        return OS_STS_TIMEOUT;

    // The process descriptor becomes readable when the child ends, so the wait wakes then, not at a poll.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    const OsDeadline deadline{uint32_t(timeoutMs)};
    for (;;) {
        if (m_blChildIsOwn) {
            int code = 0;
            const int reaped = ReapIfEnded(pid, &code);
            if (reaped != 0) {
                ClearChild(reaped > 0 ? code : 0);
                break;
            }
        } else if (!ChildIsOurs() || OsProcIsZombie(pid)) {
            ClearChild(0);
            break;
        }
        if (deadline.Expired()) {
            if (pidfd >= 0)
                ::close(pidfd);
            return OS_STS_TIMEOUT;
        }
        if (pidfd >= 0) {
            pollfd wait{pidfd, POLLIN, 0};
            ::poll(&wait, 1, deadline.PollTimeoutMs());
        } else {
            ::usleep(useconds_t(deadline.SliceMs(100)) * 1000);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return OS_STS_SUCCESS;
}

EOSSTS COsThreadImpl::SpawnStop(int32_t timeoutMs)
{
    const uint64_t pid = m_u64ChildPid.load();
    if (pid == 0 || !SpawnIsRunning())
        return OS_STS_SUCCESS;
    ::kill(pid_t(pid), SIGTERM);
    const EOSSTS status = SpawnWait(timeoutMs);
    if (status != OS_STS_TIMEOUT)
        return status;
    if (::kill(pid_t(pid), SIGKILL) != 0)
        return OS_STS_FAIL;
    return SpawnWait(timeoutMs);
}
