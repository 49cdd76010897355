// The environment lock and the small reads and writes made under it.
#include "runtime/os_base_env.h"

#include <pthread.h>

#include <cstdlib>

extern char** environ;

namespace {

OsEnvLock s_environmentLock;

// A fork copies the lock as it was: held, when another thread was reading. That thread does not exist in the
// child, which would wait for ever at its first log line or read.
void AfterForkInChild()
{
    s_environmentLock.ResetInChild();
}

} // namespace

OsEnvLock& OsEnvironmentLock()
{
    // Hidden, like all of this library: a second copy loaded into the process has a lock of its own.
    static const bool registered = pthread_atfork(nullptr, nullptr, AfterForkInChild) == 0;
    (void)registered;
    return s_environmentLock;
}

std::optional<std::string> OsEnvGet(const char* name)
{
    std::lock_guard guard(OsEnvironmentLock());
    const char* const value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

int OsEnvSet(const char* name, const char* value)
{
    std::lock_guard guard(OsEnvironmentLock());
    return ::setenv(name, value, 1);
}

int OsEnvUnset(const char* name)
{
    std::lock_guard guard(OsEnvironmentLock());
    return ::unsetenv(name);
}

char** OsEnvScope::Entries() const
{
    return environ;
}
