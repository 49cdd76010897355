// The process environment, read and changed from many threads: one lock for this copy of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// A plain lock whose whole state is one atomic word, so that a forked child can make it free again, which the
// child's copy of a held std::mutex does not allow.
class OsEnvLock
{
public:
    void lock() noexcept
    {
        while (m_i32Held.exchange(1, std::memory_order_acquire) != 0)
            m_i32Held.wait(1, std::memory_order_relaxed);
    }
    void unlock() noexcept
    {
        m_i32Held.store(0, std::memory_order_release);
        m_i32Held.notify_one();
    }
    // In a forked child only: the thread that held it does not exist there.
    void ResetInChild() noexcept { m_i32Held.store(0, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_i32Held{0};
};

// Held around every read, write and walk of the environment: a setenv on one thread may move or free the array
// that another thread walks. It is not recursive: hold it only around the libc call and the copy, never while
// logging, waiting or calling anything that may take it again. Where the services-arguments lock is taken too,
// that one comes first.
OsEnvLock& OsEnvironmentLock();

// A copy of a variable's value, or nothing when it is unset.
std::optional<std::string> OsEnvGet(const char* name);
// What setenv and unsetenv return: 0, or -1 with errno set.
int OsEnvSet(const char* name, const char* value);
int OsEnvUnset(const char* name);

// Holds the lock while its owner walks the environment, or spawns a child that reads it (the search of PATH
// reads it too).
class OsEnvScope
{
public:
    OsEnvScope() : m_lock(OsEnvironmentLock()) {}
    OsEnvScope(const OsEnvScope&) = delete;
    OsEnvScope& operator=(const OsEnvScope&) = delete;
    // The environment array, valid while the lock is held.
    char** Entries() const;
    // Gives the lock back early, before the scope ends.
    void Release() { m_lock.unlock(); }

private:
    std::unique_lock<OsEnvLock> m_lock;
};
