// The children this library started: shutdown reaps a finished one of these, and never a child of its host.
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

#include "config/os_coscfg_internal.h"

namespace {

std::mutex s_childrenLock;
std::vector<pid_t>& Children()
{
    static std::vector<pid_t> children;
    return children;
}

} // namespace

extern "C" void OsServicesChildStarted(uint64_t processId)
{
    const std::lock_guard guard(s_childrenLock);
    Children().push_back(static_cast<pid_t>(processId));
}

extern "C" void OsServicesChildEnded(uint64_t processId)
{
    const std::lock_guard guard(s_childrenLock);
    auto& children = Children();
    children.erase(std::remove(children.begin(), children.end(), static_cast<pid_t>(processId)), children.end());
}

bool OsServicesReapOneOwnChild()
{
    const std::lock_guard guard(s_childrenLock);
    auto& children = Children();
    for (auto it = children.begin(); it != children.end(); ++it) {
        int status = 0;
        const pid_t reaped = waitpid(*it, &status, WNOHANG);
        if (reaped == *it || (reaped < 0 && errno == ECHILD)) {
            children.erase(it);
            return reaped > 0;
        }
    }
    return false;
}
