// The process's one device object, its creation and destruction, and the start of the services layer with the
// device layer's own configuration table.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "os_cossync.h"
#include "os_types.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_costhread_current.h"

class CDevDevice;

// The device layer's configuration section and tags.
inline constexpr int kDevCfgSection = 1001;
enum EDEVCFGTAG : int
{
    DEV_CFG_FORCELOCKTIMEOUT = 1001,
    DEV_CFG_FORCECLEANUPDELAY = 1002,
    DEV_CFG_FORCEUSBSWITCH = 1003,
    DEV_CFG_APPLICATIONSCANIMAGE = 1004,
    DEV_CFG_FORCEWIAWAITCOUNTDOWN = 1005,
    DEV_CFG_FORCEWIAWAITSLEEP = 1006,
    DEV_CFG_FORCEMAXBUTTONS = 1007,
    DEV_CFG_FORCEDEVICECONTROLDELAY = 1008,
};

// As large as the device's reply builder, so that every reply survives the device.
inline constexpr size_t kDevReplyTask = 65536;

// Null when a device was created; otherwise the reply to return.
const char* CreateDevice(const char* a_szTask, CDevDevice** a_ppdevdevice);
// Keeps the reply, deletes the device and stops the services; returns the kept copy.
const char* DestroyDevice(const char* a_szReplyTask, CDevDevice** a_ppdevdevice);
void DevOsServicesStart();
void OsCfgSharedLibraryMain();

// The device layer's own setting as a number (strtol, base 0); the fallback when the services are down.
long DevCfgGetLong(int a_iTag, long a_lFallback);

// The live device, for tests.
CDevDevice* DevGetDevice();

// True the first time for this cleaned-up flag: the clean-up of an object runs once.
inline bool DevCleanupOnce(OsSpinWord& a_lock, bool& a_blCleanedUp)
{
    const OsSpinGuard guard(a_lock);
    if (a_blCleanedUp)
        return false;
    a_blCleanedUp = true;
    return true;
}

// One task at a time on an object. A task from the thread that already runs one (a callback or a device manager
// calling back in) would wait for itself for ever: it is refused at once, and the entry answers "busy". A library
// thread (one delivering a callback) that its owner asks to stop meanwhile gives up the wait, as the task's
// holder may be the one waiting for it to end.
class DevTaskLock
{
public:
    // False, without waiting, when this thread runs a task already; false when a stop ends the wait.
    bool Enter()
    {
        if (m_owner.load() == std::this_thread::get_id())
            return false;
        if (!OsThreadIsLibraryThread()) {
            m_mutex.lock();
        } else {
            // Tried in short steps rather than with a timed lock, which the thread sanitizer cannot follow.
            while (!m_mutex.try_lock()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
                if (OsThreadStopRequested())
                    return false;
            }
        }
        m_owner = std::this_thread::get_id();
        return true;
    }
    void Leave()
    {
        m_owner = std::thread::id();
        m_mutex.unlock();
    }
    bool HeldHere() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    static constexpr int kSliceMs = 2;
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

// Replies copied for their calling threads while the entry's lock is held: another thread's call cannot change a
// reply before its caller has read it. A reply stays valid until its thread's next call of the same entry, or until
// a further kDevKeptReplies threads have called it. Static storage, not thread-local: the library must unload.
inline constexpr size_t kDevKeptReplies = 64;
class DevKeptReplies
{
public:
    const char* Keep(const char* a_szReply);

private:
    struct Kept
    {
        std::thread::id thread;
        std::string szReply;
    };
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Kept>> m_kept; // the most recent caller last; a kept text never moves
};

// True on the thread that runs a task of the device, which holds its task lock.
bool DevRunsTask();

// Takes an entry's lock. A library thread (one delivering a callback) that its owner asks to stop meanwhile gives
// up: the lock's holder may be the one waiting for it to end. False then, and the entry answers "busy".
bool DevLockEntry(std::recursive_mutex& a_mutex);

class DevTaskScope
{
public:
    DevTaskScope(DevTaskLock& a_lock, const char* a_szTask);
    ~DevTaskScope()
    {
        if (m_blEntered)
            m_lock.Leave();
    }
    DevTaskScope(const DevTaskScope&) = delete;
    DevTaskScope& operator=(const DevTaskScope&) = delete;
    // False: the task came on the thread that runs one, and is to be answered "busy".
    bool Entered() const { return m_blEntered; }

private:
    DevTaskLock& m_lock;
    bool m_blEntered = false;
};

// Work that a thread cannot do itself (stop its own thread, end the object it runs in) runs on one thread of its
// own. The next hand-over, an await, or the unload waits for the one before.
namespace {

// In each file its own: the thread state type of a class with linkage would be exported.
class DevLater
{
public:
    ~DevLater() { Await(); }
    // False when no thread could take the work; the caller then does it or leaves it.
    bool Run(std::function<void()> a_work)
    {
        const std::lock_guard lock(m_mutex);
        if (m_thread.joinable())
            m_thread.join();
        try {
            // A lambda of ours, not the bare function object: the thread's state type stays the library's own.
            m_thread = std::thread([work = std::move(a_work)] { work(); });
            return true;
        }
        OS_CATCH_ALL
        {
            return false;
        }
    }
    void Await()
    {
        const std::lock_guard lock(m_mutex);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::thread m_thread;
};

} // namespace
