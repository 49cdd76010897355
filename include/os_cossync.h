// Spin-lock words, and events and mutexes shared by the threads of a process (unnamed) or by processes (named:
// one file per object in the common folder, or up to eight objects in one group file).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsSyncImpl;

// A spin-lock word: 0 free, 1 held. It records no owner, does not nest and grants in no particular order.
using OsSpinWord = std::atomic<uintptr_t>;

enum EOSSYNCTYPE : uint32_t
{
    OS_SYNCTYPE_UNDEFINED = 0,
    OS_SYNCTYPE_EVENT = 1,
    OS_SYNCTYPE_MUTEX = 2,
    OS_SYNCTYPE_LAST = 3,
};

enum EOSSYNCSTRUCT : uint32_t
{
    OS_SYNCSTRUCT_UNDEFINED = 0,
    OS_SYNCSTRUCT_UNNAMED = 1, // private to the process
    OS_SYNCSTRUCT_NAMED = 2,   // one file per object
    OS_SYNCSTRUCT_GROUP = 3,   // one file for up to 8 objects
    OS_SYNCSTRUCT_LAST = 4,
};

enum EOSSYNCMODE : uint32_t
{
    OS_SYNCMODE_UNDEFINED = 0, // a free entry
    OS_SYNCMODE_CREATE = 1,
    OS_SYNCMODE_OPEN = 2,
    OS_SYNCMODE_LAST = 3,
};

enum EOSSYNCLOCKMANAGER : uint32_t
{
    OS_SYNCLOCKMANAGER_LOCK = 1,   // claim a mutex
    OS_SYNCLOCKMANAGER_UNLOCK = 2, // release it
};

// One object is one event or one mutex. Waits, sets, resets and Close may come from different threads at once: Close
// wakes a waiter, which then returns OS_STS_FAIL. Operations return OS_STS_SUCCESS or OS_STS_FAIL (logged) unless
// they say otherwise. The destructor closes what is open.
class OS_EXPORT COsSync
{
public:
    COsSync();
    ~COsSync();
    COsSync(const COsSync&) = delete;
    COsSync& operator=(const COsSync&) = delete;

    // Spin locks on a word that any structure can embed, from any thread; OS_STS_BADARG for null. A waiter that
    // spins long sleeps; the wait is no cancellation point. Keep held sections short and never nest them.
    static EOSSTS SpinLock(OsSpinWord* word);
    static EOSSTS SpinLockNoWait(OsSpinWord* word); // OS_STS_BUSY when held
    static void SpinUnlock(OsSpinWord* word);

    // Life of a sync object. A name may not hold '/'. Create makes an unnamed event (null name, no group), a named
    // object's file (deleteFirst discards a stale one) or a place in a group file; Open finds an existing named one.
    // OS_STS_FAIL also when this object is already in use. SimpleEventOpen with create and no name is unnamed.
    EOSSTS EventCreate(const char* name, const char* group, bool deleteFirst, bool loud);
    EOSSTS MutexCreate(const char* name, const char* group, bool deleteFirst);
    EOSSTS EventOpen(const char* name, bool loud);
    EOSSTS MutexOpen(const char* name, bool loud);
    EOSSTS SimpleEventOpen(const char* name, bool create);
    EOSSTS EventClose();
    EOSSTS MutexClose();
    EOSSTS SimpleEventClose();

    // The object's kind, name and group; GetName and GetGroup fail for a null buffer or size 0.
    EOSSYNCTYPE GetType() const;
    EOSSTS GetName(char* buffer, size_t size) const;
    EOSSTS GetGroup(char* buffer, size_t size) const;
    void* EventGetNativeHandle() const; // null on this platform

    // Waiting and signalling; time-outs in ms, OS_WAIT_FOREVER for none. EventWait takes a set event (and resets it)
    // or claims the mutex: OS_STS_SUCCESS, OS_STS_TIMEOUT, OS_STS_PROCESSEXITED when the watched process died, or
    // OS_STS_FAIL; name, when given, receives the name of the object taken. A mutex left by a dead owner is claimed.
    EOSSTS EventWait(uint32_t timeoutMs, char* name, size_t size);
    EOSSTS SimpleEventWait(uint32_t timeoutMs);
    EOSSTS MutexClaim(uint32_t timeoutMs, char* name, size_t size);
    EOSSTS EventSet();
    void SimpleEventSet();
    void EventReset();
    void SimpleEventReset();
    void MutexRelease(const char* name);
    // Watches a process during waits (0 stops watching); OS_STS_FAIL when no such process runs or the kind is wrong.
    EOSSTS EventIncludeProcessId(uint64_t processId, int64_t unused);
    EOSSTS MutexIncludeProcessId(uint64_t processId, int64_t unused);

    // Dumps into the log folder: the file layout ("ossync.txt"), and this object's mapped file. Any thread.
    static EOSSTS Dump();
    EOSSTS DumpShare(const char* tag);

private:
    COsSyncImpl* m_possyncimpl;
};

// Holds a spin-lock word for a scope, on one thread.
class OsSpinGuard
{
public:
    explicit OsSpinGuard(OsSpinWord& word) noexcept : m_pword(&word) { COsSync::SpinLock(m_pword); }
    ~OsSpinGuard()
    {
        if (m_pword != nullptr)
            COsSync::SpinUnlock(m_pword);
    }
    OsSpinGuard(const OsSpinGuard&) = delete;
    OsSpinGuard& operator=(const OsSpinGuard&) = delete;

    // Releases early; the destructor then does nothing.
    void Unlock() noexcept
    {
        if (m_pword != nullptr)
            COsSync::SpinUnlock(m_pword);
        m_pword = nullptr;
    }

private:
    OsSpinWord* m_pword;
};
