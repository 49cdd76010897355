// The thread object of the services layer: a named thread with an argument, a command word and its own event.
// The same object starts, reads, waits for and stops one child process, and static operations look up processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "os_types.h"

class COsThreadImpl;

// A thread procedure; it is called with the COsThread object as its argument.
using OsThreadProc = void* (*)(void*);

// The command word: 1 while the thread is to run, 2 once a stop was asked; owners may define further values.
enum EOSTHREADCMD : uint32_t
{
    OS_THREADCMD_NONE = 1,
    OS_THREADCMD_STOP = 2,
};

enum EOSTHREADSTATE : uint32_t
{
    OS_THREADSTATE_RUNNING = 1,
    OS_THREADSTATE_STOPPED = 3,
};

// GetStatus: whether the thread still exists.
enum EOSTHREADSTATUS : uint32_t
{
    OS_THREADSTATUS_GONE = 1,
    OS_THREADSTATUS_EXISTS = 2,
};

// Spawn flags; other bits are ignored.
enum EOSSPAWNFLAGS : int32_t
{
    OS_SPAWNFLAGS_TERMINAL = 0x4,           // run inside a terminal window
    OS_SPAWNFLAGS_DETACH = 0x8,             // own session, not a child of the caller (not with STDIO)
    OS_SPAWNFLAGS_ALTSEARCH = 0x20,         // the child's LD_LIBRARY_PATH is the program's folder
    OS_SPAWNFLAGS_STDIO = 0x400,            // pipes for the child's standard input, output and error
    OS_SPAWNFLAGS_SIGNATUREOPTION = 0x4000, // passed on to the signature check
    OS_SPAWNFLAGS_VERIFYSIGNATURE = 0x8000, // verify the program file's signature first
    OS_SPAWNFLAGS_ASUSER = 0x20000,         // a detached child of the superuser runs as the logged-in user
};

// GetProcessIntegrity
inline constexpr int32_t OS_PROCESSINTEGRITY_MEDIUM = 4;
inline constexpr int32_t OS_PROCESSINTEGRITY_HIGH = 6;

// The owner starts and stops the thread from one thread at a time; the thread itself reads GetArg and GetCommand,
// waits on its event and ends with Exit; SetCommand, SetEvent and the getters may come from any thread. The child
// process of the same object belongs to one thread. A member without an implementation returns OS_STS_FAIL, 0 or
// false. The destructor stops the thread (30 s) and must not run on that thread.
// Stop, ThreadWait, Start's clean-up and the destructor never wait longer than their time-out for the thread to
// end, also after cancelling it (at least a second for a time-out of 0). A thread that still runs then (cancellation
// off, computing, or blocked on a lock the stopping thread holds) is left to end on its own: the thread object it
// was given and its event stay alive until it does, and this object goes on with a fresh state. What the owner's
// argument points to is the owner's to keep alive. The procedure is given a thread object of its own, which answers
// for the same thread as the owner's (tell threads apart by GetId, not by the object's address).
class OS_EXPORT COsThread
{
public:
    COsThread();
    ~COsThread();
    COsThread(const COsThread&) = delete;
    COsThread& operator=(const COsThread&) = delete;

    // --- threads ---------------------------------------------------------------------------------------------------
    // Returns once the thread runs: OS_STS_SUCCESS, OS_STS_BADARG for a null procedure, OS_STS_FAIL when this object
    // runs a thread already or the thread did not come up. The procedure gets this object; argument is GetArg().
    EOSSTS Start(const char* name, OsThreadProc procedure, void* argument);
    // Sets the stop command, signals the event, waits up to timeoutMs and then cancels and joins: always
    // OS_STS_SUCCESS. Called on the thread itself it returns at once with ignoreSelf, else it ends that thread.
    EOSSTS Stop(bool ignoreSelf, int32_t timeoutMs);
    // Ends the calling thread; only on the thread itself (anywhere else it logs and returns).
    void Exit();

    // With signal: OS_STS_FAIL when the thread is not running, OS_STS_BUSY while another command is pending, else the
    // command is stored and the event set.
    EOSSTS SetCommand(uint32_t command, bool signal);
    uint32_t GetCommand() const;
    void* GetArg() const;
    uint64_t GetId() const; // kernel thread id
    uint32_t GetState() const;
    uint32_t GetUserStatus() const;
    void SetUserStatus(uint32_t value);
    // Sets (non-zero) or resets the thread's event. WaitForEvent, on the thread itself: OS_STS_SUCCESS (the event is
    // reset by the wait), OS_STS_TIMEOUT or OS_STS_FAIL.
    void SetEvent(int32_t value);
    EOSSTS WaitForEvent(uint32_t timeoutMs, const char* file, int line);
    uint32_t GetStatus() const;
    // Waits for the thread to end by itself (negative: without limit) and cleans up: OS_STS_SUCCESS or OS_STS_TIMEOUT.
    EOSSTS ThreadWait(int32_t timeoutMs);

    // CPU masks of the first 32 processors; 1 and OS_STS_SUCCESS on a single processor; mask 0 keeps the current one.
    uint64_t AffinityGetMask();
    EOSSTS AffinitySetMask(uint64_t mask);
    // The process-wide mask that threads started later take; the CurrentThread form also applies it to the caller.
    static void AffinitySetGlobalMask(uint64_t mask);
    static EOSSTS AffinitySetMaskCurrentThread(uint64_t mask);

    // Whether a kernel thread id names a thread of this process. Any thread.
    static bool IsThreadRunning(uint64_t threadId);
    static uint64_t GetThreadId();
    static uint64_t GetProcessId();
    // No such thing on this platform: false, null, false.
    bool IsWow64() const;
    void* GetHwnd() const;
    bool SetModal(bool modal);
    // Stops in the debugger; without one the process gets SIGTRAP.
    static void DebugBreak();

    // --- child process -----------------------------------------------------------------------------------------------
    // Starts program with the arguments after arg0, up to the first null; arg0 is not passed on (the child's first
    // argument is the path started). OS_STS_SUCCESS once it runs; OS_STS_FAIL when this object has a child already,
    // the program is no executable or the start failed; a failed signature check's status.
    EOSSTS Spawn(int32_t flags, const char* program, const char* arg0, ...);
    // The STDIO pipes: OS_STS_SUCCESS, OS_STS_TIMEOUT, OS_STS_CANCEL after SpawnReadCancel (which any thread may
    // call) or at end of output, OS_STS_FAIL. SpawnReadLine also gives OS_STS_PROCESSEXITED; after a time-out the
    // part of a line read so far stays for the next call.
    EOSSTS SpawnWrite(const void* data, size_t length, size_t* written, uint32_t timeoutMs);
    EOSSTS SpawnRead(void* buffer, size_t length, size_t* read, uint32_t timeoutMs);
    EOSSTS SpawnReadLine(void* buffer, size_t size, size_t* read, uint32_t timeoutMs);
    void SpawnReadCancel();
    bool SpawnIsRunning();
    // Waits for the child to end and reaps it: OS_STS_SUCCESS (also with no child), OS_STS_TIMEOUT. SpawnStop sends
    // SIGTERM, then SIGKILL after timeoutMs; OS_STS_FAIL only when the kill fails.
    EOSSTS SpawnWait(int32_t timeoutMs);
    EOSSTS SpawnStop(int32_t timeoutMs);
    // The child's process id, or 0 once it has ended (SpawnProcessId reaps it); SpawnGetProcessId only reads.
    uint64_t SpawnProcessId(bool flag);
    uint64_t SpawnGetProcessId() const;
    int32_t SpawnExitCode() const; // 0 to 255, or 128 + the signal, once the child was reaped

    // --- process lookup (any thread) -------------------------------------------------------------------------------
    // Whether the process exists; a child of this process that has ended is reaped and gives exitedResult.
    static bool IsProcessRunning(uint64_t processId, bool exitedResult, bool unused);
    // Sends the signal and waits up to waitMs for the process to go; false when the signal could not be sent.
    static bool KillProcess(uint64_t processId, int32_t waitMs, int32_t signal);
    // Whether the effective user is root; the integrity is HIGH for root, else MEDIUM.
    static bool IsProcessElevated();
    static int32_t GetProcessIntegrity();
    // Seconds since 1970 when the process (0: this one) started, or 0 when it does not exist; runs ps and date.
    static uint64_t GetProcessStartTime(uint64_t processId, int32_t* unused);
    // Looks through ps for programs of the given names (of a user, when given); found ids go to processIds.
    // OS_STS_SUCCESS when one was found, else notFoundStatus; OS_STS_FAIL for no names or when ps cannot run.
    static EOSSTS FindProcessByName(const char* names, bool unused, uint64_t* processIds, size_t maxIds,
                                    const char* user, bool ignoreSelf, EOSSTS notFoundStatus);
    // Suspends the machine through rtcwake for the given seconds: OS_STS_SUCCESS or OS_STS_FAIL.
    static EOSSTS SetPowerState(bool hibernate, int32_t seconds, bool unused1, bool unused2);

private:
    friend class COsThreadImpl;
    // The face that a thread's procedure is given: it lives as long as its implementation, not as the owner's.
    explicit COsThread(COsThreadImpl* a_posthreadimpl) : m_posthreadimpl(a_posthreadimpl) {}
    // After a stop that left its thread running: that implementation goes to the thread, this object gets a new one.
    void HandOverOrphan();

    COsThreadImpl* m_posthreadimpl;
};

// Launchpads: thread procedures that take their owner from GetArg(), run it and end with Exit().
//
//   OsThreadLaunchpadRun(arg, [](COsThread& thread) { ... });       // a launchpad with its own prologue
//   thread.Start("name", OsThreadLaunchpad<&COsFoo::Body>, this);   // Body() or Body(COsThread*)
namespace vtxthread {
// What a launchpad given no thread object logs.
OS_EXPORT void LogNullArgument();
} // namespace vtxthread

// Runs body on the thread's own object and ends the thread; null when the object is missing.
template <class Body> void* OsThreadLaunchpadRun(void* arg, Body&& body)
{
    auto* const thread = static_cast<COsThread*>(arg);
    if (thread == nullptr) {
        vtxthread::LogNullArgument();
        return nullptr;
    }
    body(*thread);
    thread->Exit();
    return nullptr;
}

template <class T> struct OsThreadMemberTraits;
template <class R, class C, class... A> struct OsThreadMemberTraits<R (C::*)(A...)>
{
    using Owner = C;
};
template <class R, class C, class... A> struct OsThreadMemberTraits<R (C::*)(A...) noexcept>
{
    using Owner = C;
};

// Calls Member on the owner that Start was given as argument; a null owner ends the thread at once.
template <auto Member> void* OsThreadLaunchpad(void* arg)
{
    using Owner = typename OsThreadMemberTraits<decltype(Member)>::Owner;
    return OsThreadLaunchpadRun(arg, [](COsThread& thread) {
        auto* const owner = static_cast<Owner*>(thread.GetArg());
        if (owner == nullptr)
            return;
        if constexpr (std::is_invocable_v<decltype(Member), Owner*, COsThread*>)
            (owner->*Member)(&thread);
        else
            (owner->*Member)();
    });
}
