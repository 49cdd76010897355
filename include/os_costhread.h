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

class OS_EXPORT COsThread
{
public:
    COsThread();
    ~COsThread();
    COsThread(const COsThread&) = delete;
    COsThread& operator=(const COsThread&) = delete;

    // --- threads ---------------------------------------------------------------------------------------------------
    EOSSTS Start(const char* name, OsThreadProc procedure, void* argument);
    EOSSTS Stop(bool ignoreSelf, int32_t timeoutMs); // always 0
    void Exit();                                     // only on the thread itself

    EOSSTS SetCommand(uint32_t command, bool signal);
    uint32_t GetCommand() const;
    void* GetArg() const;
    uint64_t GetId() const; // kernel thread id
    uint32_t GetState() const;
    uint32_t GetUserStatus() const;
    void SetUserStatus(uint32_t value);
    void SetEvent(int32_t value);
    EOSSTS WaitForEvent(uint32_t timeoutMs, const char* file, int line);
    uint32_t GetStatus() const;
    EOSSTS ThreadWait(int32_t timeoutMs);

    uint64_t AffinityGetMask();
    EOSSTS AffinitySetMask(uint64_t mask);
    static void AffinitySetGlobalMask(uint64_t mask);
    static EOSSTS AffinitySetMaskCurrentThread(uint64_t mask);

    static bool IsThreadRunning(uint64_t threadId);
    static uint64_t GetThreadId();
    static uint64_t GetProcessId();
    bool IsWow64() const;
    void* GetHwnd() const;
    bool SetModal(bool modal);
    static void DebugBreak();

    // --- child process -----------------------------------------------------------------------------------------------
    // Starts program with the arguments after arg0, up to the first null; arg0 is not passed on (the child's first
    // argument is the path started).
    EOSSTS Spawn(int32_t flags, const char* program, const char* arg0, ...);
    EOSSTS SpawnWrite(const void* data, size_t length, size_t* written, uint32_t timeoutMs);
    EOSSTS SpawnRead(void* buffer, size_t length, size_t* read, uint32_t timeoutMs);
    EOSSTS SpawnReadLine(void* buffer, size_t size, size_t* read, uint32_t timeoutMs);
    void SpawnReadCancel();
    bool SpawnIsRunning();
    EOSSTS SpawnWait(int32_t timeoutMs);
    EOSSTS SpawnStop(int32_t timeoutMs);
    uint64_t SpawnProcessId(bool flag);
    uint64_t SpawnGetProcessId() const;
    int32_t SpawnExitCode() const; // 0 to 255, or 128 + the signal

    // --- process lookup ----------------------------------------------------------------------------------------------
    static bool IsProcessRunning(uint64_t processId, bool exitedResult, bool unused);
    static bool KillProcess(uint64_t processId, int32_t waitMs, int32_t signal);
    static bool IsProcessElevated();
    static int32_t GetProcessIntegrity();
    static uint64_t GetProcessStartTime(uint64_t processId, int32_t* unused);
    static EOSSTS FindProcessByName(const char* names, bool unused, uint64_t* processIds, size_t maxIds,
                                    const char* user, bool ignoreSelf, EOSSTS notFoundStatus);
    static EOSSTS SetPowerState(bool hibernate, int32_t seconds, bool unused1, bool unused2);

private:
    COsThreadImpl* m_posthreadimpl;
};

// Called by the services shutdown; there is nothing to clear. Inside the library only.
extern "C" void OsThreadCleanupStatic();

// Launchpads: thread procedures that take their owner from GetArg(), run it and end with Exit().
//
//   OsThreadLaunchpadRun(arg, [](COsThread& thread) { ... });       // a launchpad with its own prologue
//   thread.Start("name", OsThreadLaunchpad<&COsFoo::Body>, this);   // Body() or Body(COsThread*)
namespace vtxthread {
OS_EXPORT void LogNullArgument();
} // namespace vtxthread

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
