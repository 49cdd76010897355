// The implementation of COsThread: one worker thread with its command word and event, and one child process.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "os_cossync.h"
#include "os_costhread.h"

inline constexpr size_t kOsThreadNameSize = 512;
inline constexpr size_t kOsThreadEnvNameSize = 128;
inline constexpr size_t kOsSpawnLineBufferSize = 65536;

// A pipe's two ends; -1 when closed.
struct OsSpawnPipe
{
    int iRead = -1;
    int iWrite = -1;
};

// The fields keep the order of the thread object's description rather than the tightest packing.
class COsThreadImpl // NOLINT(clang-analyzer-optin.performance.Padding)
{
public:
    explicit COsThreadImpl(COsThread* owner);
    ~COsThreadImpl();

    // --- threads ---------------------------------------------------------------------------------------------------
    EOSSTS Start(const char* name, OsThreadProc procedure, void* argument);
    EOSSTS Stop(bool ignoreSelf, int32_t timeoutMs);
    // A stop whose bounded join expired left the thread running: the owner hands this object over to it.
    bool OrphanPending() const { return m_blOrphanPending.load(); }
    bool OwnedBy(const COsThread* a_posthread) const { return m_posthread == a_posthread; }
    // Deletes the object now when no thread of it is left, else lets the last thread delete it.
    void Orphan();
    void Exit();
    [[noreturn]] void ExitSelf();
    EOSSTS SetCommand(uint32_t command, bool signal);
    uint32_t GetCommand() const { return m_u32Command.load(); }
    void* GetArg() const { return m_pvArg.load(); }
    uint64_t GetId() const { return m_u64Tid.load(); }
    uint32_t GetState() const;
    uint32_t GetUserStatus() const { return m_u32UserStatus.load(); }
    void SetUserStatus(uint32_t value) { m_u32UserStatus.store(value); }
    void SetEvent(int32_t value);
    EOSSTS WaitForEvent(uint32_t timeoutMs, const char* file, int line);
    uint32_t GetStatus() const;
    EOSSTS ThreadWait(int32_t timeoutMs);
    uint64_t AffinityGetMask();
    EOSSTS AffinitySetMask(uint64_t mask);

    static std::atomic<uint64_t> s_llGlobalAffinityMask;

    // --- child process ---------------------------------------------------------------------------------------------
    EOSSTS Spawn(int32_t flags, const char* program, const char* const* args, size_t count);
    EOSSTS SpawnWrite(const void* data, size_t length, size_t* written, uint32_t timeoutMs);
    EOSSTS SpawnRead(void* buffer, size_t length, size_t* read, uint32_t timeoutMs);
    EOSSTS SpawnReadLine(void* buffer, size_t size, size_t* read, uint32_t timeoutMs);
    void SpawnReadCancel();
    bool SpawnIsRunning();
    EOSSTS SpawnWait(int32_t timeoutMs);
    EOSSTS SpawnStop(int32_t timeoutMs);
    uint64_t SpawnProcessId();
    uint64_t SpawnGetProcessId() const { return m_u64ChildPid.load(); }
    int32_t SpawnExitCode() const { return m_i32ExitCode.load(); }

private:
    static void* StartWrapper(void* arg);
    EOSSTS StartCheck(const char* fullName, OsThreadProc procedure);
    EOSSTS StartEvent(const char* fullName);
    void StartArm(OsThreadProc procedure, void* argument);
    EOSSTS StartThread();
    EOSSTS StartFailed();
    EOSSTS StartAwait();
    void RecordEnd(uint32_t generation);
    void LeaveObject();
    bool HasEnded() const { return m_blEnded.load(); }
    void CleanUp(bool join);
    // True once the thread has ended, within the time; LeaveRunning detaches one that has not, for good.
    bool EndsWithin(int32_t timeoutMs);
    void LeaveRunning();
    bool WaitUntil(int32_t timeoutMs, bool (COsThreadImpl::*condition)() const);
    bool IsStartedOrGone() const;
    bool IsStoppedOrEnded() const;

    // Child process: the caller holds no lock; the pipes are guarded by m_spinPipes against SpawnReadCancel.
    EOSSTS SpawnDirect(int32_t flags, const char* path, char* const* argv, char* const* envp);
    EOSSTS SpawnDetached(int32_t flags, const char* path, char* const* argv, char* const* envp);
    bool CreatePipes();
    void ClosePipes();
    void ClearChild(int exitCode);
    bool ChildIsOurs() const;
    bool ChildHasEnded(int* exitCode);
    int WaitReadable(uint32_t timeoutMs, int* readable);

    COsThread* const m_posthread;
    COsThread* m_posthreadFace = nullptr; // given to the procedure; the implementation's own

    // Fields of the thread, in the order of its description.
    std::atomic<void*> m_pvArg{nullptr};
    OsThreadProc m_pfnProcedure = nullptr;
    std::atomic<uint32_t> m_u32State{OS_THREADSTATE_STOPPED};
    std::atomic<uint32_t> m_u32Command{OS_THREADCMD_NONE};
    std::atomic<uint32_t> m_u32UserStatus{0};
    char m_szName[kOsThreadNameSize] = {};
    uint64_t m_u64AffinityMask = 0;
    OsSpinWord m_spinStop{0};
    std::atomic<bool> m_blStarted{false};

    // Child-process line buffer and exit code.
    std::vector<char> m_vLine;
    size_t m_sizetLineFill = 0;
    std::atomic<int32_t> m_i32ExitCode{0};

    char m_szEnvArguments[kOsThreadEnvNameSize] = {};
    char m_szEnvArgumentsUnicode[kOsThreadEnvNameSize] = {};
    char m_szEnvArgumentsB64[kOsThreadEnvNameSize] = {};

    pthread_t m_pthread{};
    std::atomic<bool> m_blHandle{false}; // set before the thread runs: it may stop itself at once
    pthread_attr_t m_pthreadattr{};
    COsSync* m_possyncEvent = nullptr; // the thread's event, created with the object

    std::atomic<uint64_t> m_u64ChildPid{0};
    std::atomic<uint64_t> m_u64Tid{0};
    OsSpinWord m_spinEvent{0};
    char m_szProcPid[512] = {};
    uint64_t m_u64ProcIdentity = 0; // start time of the child, which tells it from a later process with its id
    bool m_blChildIsOwn = false;    // a direct child, which this process reaps
    OsSpawnPipe m_pipeInput;
    OsSpawnPipe m_pipeOutput;
    OsSpawnPipe m_pipeThird;
    OsSpawnPipe m_pipeCancel;
    OsSpinWord m_spinPipes{0};

    // The end of the thread, recorded by the start routine however it ends.
    std::atomic<bool> m_blEnded{false};
    std::atomic<uint32_t> m_u32Generation{0}; // one per start: a detached thread that ends late changes nothing
    std::atomic<bool> m_blCameUp{false};      // set with the started flag, which a stop clears; Start looks at this
    int m_iLiveThreads = 0;    // threads whose start routine may still touch this object, detached ones too
    bool m_blOrphaned = false; // owned by its threads: the last to leave deletes it
    std::atomic<bool> m_blOrphanPending{false};
    std::mutex m_mtxLife;
    std::condition_variable m_cvLife;
};
