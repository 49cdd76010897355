// Looks at /proc and at ended children without reaping them: the exit code stays for whoever waits for it.
#include "runtime/os_costhread_procfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads /proc/<pid>/stat; the fields after the command name, which may hold blanks and parentheses, start at
// the last ')'.
bool ReadStat(uint64_t pid, char* buffer, size_t size, const char** afterName)
{
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%llu/stat", static_cast<unsigned long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    // In "12 (a b) c) S 1" the first ')' belongs to the name; the last one is followed by a blank
    // and then the state, so the fields start two characters on.
    const char* close = std::strrchr(buffer, ')');
    // A text that ends at the ')' is refused, since two characters on would lie behind its
    // terminator.
    if (close == nullptr || close[1] == '\0')
        return false;
    *afterName = close + 2;
    return true;
}

} // namespace

bool OsProcExists(uint64_t pid)
{
    if (!OsIsProcessIdValid(pid))
        return false;
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%llu", static_cast<unsigned long long>(pid));
    struct stat info
    {
    };
    return ::stat(path, &info) == 0;
}

bool OsProcIsZombie(uint64_t pid)
{
    char buffer[1024];
    const char* fields = nullptr;
    if (!OsIsProcessIdValid(pid) || !ReadStat(pid, buffer, sizeof buffer, &fields))
        return false;
    // Z is a zombie and X a dead process; both have ended.
    return fields[0] == 'Z' || fields[0] == 'X';
}

uint64_t OsProcStartTicks(uint64_t pid)
{
    char buffer[1024];
    const char* fields = nullptr;
    if (!OsIsProcessIdValid(pid) || !ReadStat(pid, buffer, sizeof buffer, &fields))
        return 0;
    // state is field 3; starttime is field 22.
    const char* at = fields;
    // Each round steps over one blank, so 19 rounds lead from field 3 to field 22. A line with too
    // few fields makes at null and the result 0.
    for (int field = 3; field < 22 && at != nullptr; ++field) {
        at = std::strchr(at, ' ');
        if (at != nullptr)
            ++at;
    }
    return at == nullptr ? 0 : std::strtoull(at, nullptr, 10);
}

bool OsProcThreadExists(uint64_t pid, uint64_t tid)
{
    char path[96];
    (void)std::snprintf(path, sizeof path, "/proc/%llu/task/%llu", static_cast<unsigned long long>(pid),
                        static_cast<unsigned long long>(tid));
    struct stat info
    {
    };
    return ::stat(path, &info) == 0;
}

bool OsProcIsEndedChild(uint64_t pid, int* exitStatus, bool* failed)
{
    // Set before the first return, so the caller can rely on it even for an invalid id.
    if (failed != nullptr)
        *failed = false;
    if (!OsIsProcessIdValid(pid))
        return false;
    // Zeroed because waitid also returns 0 when the child is still running; si_pid then stays 0
    // and the comparison below tells the two cases apart.
    siginfo_t info{};
    int rc = 0;
    do {
        rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // ECHILD only means that the process is not a child of the caller.
        if (errno != ECHILD && failed != nullptr)
            *failed = true;
        return false;
    }
    if (info.si_pid != pid_t(pid))
        return false;
    // Follows the shell's convention: an exit with 3 gives 3, an end by signal 9 gives 128 + 9 =
    // 137. It is left untouched when the result is false.
    if (exitStatus != nullptr) {
        if (info.si_code == CLD_EXITED)
            *exitStatus = info.si_status & 0xff;
        else
            *exitStatus = 128 + info.si_status;
    }
    return true;
}
