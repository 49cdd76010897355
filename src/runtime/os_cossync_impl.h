// The implementation of COsSync: the 5,328-byte object file shared by every process that uses a named object,
// and the object's own state.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>

#include "os_cossync.h"

inline constexpr int kOsSyncObjects = 16;
inline constexpr int kOsSyncFlags = 8;
inline constexpr size_t kOsSyncNameSize = 512;
inline constexpr size_t kOsSyncPathSize = 512;

// One registration of one thread of one process.
struct OsSyncObject
{
    uint64_t u64OsSyncMode;
    uint64_t u64Pid;
    uint64_t u64Tid;
    uint64_t u64Object;
    uint64_t u64FlagIndex;
};

// One event or mutex.
struct OsSyncFlag
{
    uint64_t u64OsSyncType;
    char szName[kOsSyncNameSize];
    uint64_t u64ReferenceCount;
    int64_t vi64Condition;
    int64_t vi64ManualReset;
    uint64_t vu64Mutex; // 1 + the owning object entry's index; 0 free
};

struct OsSyncPublic
{
    uint64_t u64Size;
    uint64_t u64OsSyncStruct;
    OsSyncObject aossyncobject[kOsSyncObjects];
    OsSyncFlag aossyncflag[kOsSyncFlags];
};

// The condition field keeps the platform's condition variable at its start; waits sleep on a futex counter in its
// unused bytes, because a waiter killed inside pthread_cond_wait can stall every later broadcast.
inline constexpr size_t kOsSyncFutexOffset = 64;

struct OsSyncPrivate
{
    union {
        pthread_mutex_t mutex;
        unsigned char bytes[128];
    } pthreadmutext;
    union {
        pthread_cond_t cond;
        unsigned char bytes[128];
    } pthreadcondt;
};

struct OsSyncGroup
{
    OsSyncPublic ossyncpublic;
    OsSyncPrivate ossyncprivate;
};

static_assert(sizeof(OsSyncObject) == 40);
static_assert(sizeof(OsSyncFlag) == 552);
static_assert(sizeof(OsSyncPublic) == 5072);
static_assert(sizeof(OsSyncPrivate) == 256);
static_assert(sizeof(OsSyncGroup) == 5328);
static_assert(offsetof(OsSyncPublic, aossyncobject) == 16);
static_assert(offsetof(OsSyncPublic, aossyncflag) == 656);
static_assert(offsetof(OsSyncGroup, ossyncprivate) == 5072);
static_assert(sizeof(pthread_mutex_t) == 40 && sizeof(pthread_cond_t) == 48);

inline constexpr uint64_t kOsSyncFileSize = sizeof(OsSyncGroup);

const char* OsSyncTypeName(uint64_t type);
const char* OsSyncStructName(uint64_t structure);
const char* OsSyncModeName(uint64_t mode);

// The folder of the object files and the log folder; empty texts when unknown.
void OsSyncFolder(char* buffer, size_t size);
void OsSyncLogFolder(char* buffer, size_t size);
// Creates a folder and its parents (mode 0777, given to the configured user); true when it exists afterwards.
bool OsSyncMakeFolders(const char* path);
// Gives a new file to the configured user, by descriptor.
void OsSyncGiveToUser(int fd);

class OsSyncFileLock;

class COsSyncImpl
{
public:
    COsSyncImpl();
    ~COsSyncImpl();

    EOSSTS Create(EOSSYNCTYPE type, const char* name, const char* group, bool deleteFirst, bool loud);
    EOSSTS Open(EOSSYNCTYPE type, const char* name, bool loud);
    EOSSTS Close(EOSSYNCTYPE type);

    EOSSYNCTYPE GetType() const { return EOSSYNCTYPE(m_u32Type); }
    EOSSTS GetName(char* buffer, size_t size) const;
    EOSSTS GetGroup(char* buffer, size_t size) const;

    EOSSTS Wait(uint32_t timeoutMs, char* name, size_t size, EOSSYNCTYPE expected);
    EOSSTS Set();
    void Reset();
    void MutexRelease(const char* name);
    EOSSTS IncludeProcessId(EOSSYNCTYPE expected, uint64_t processId);
    EOSSTS DumpShare(const char* tag);

    static bool IsPidThreadRunning(uint64_t pid, uint64_t tid);

    // Locks the file's robust mutex; a holder that died leaves it usable again.
    bool Lock();
    void Unlock();

private:
    friend class OsSyncUse;
    friend class OsSyncFileLock;

    // Life of the object; the caller holds m_mtxState.
    EOSSTS CreateUnnamed();
    EOSSTS CreateGnu(EOSSYNCSTRUCT structure, const char* name, bool deleteFirst);
    enum class Attempt
    {
        done,
        again,
        failed,
    };
    EOSSTS CreateGnuPath(EOSSYNCSTRUCT structure, const char* name, char* folder, size_t size);
    Attempt CreateGnuOpen(EOSSYNCSTRUCT structure, const char* folder, int* fd, bool* fresh);
    Attempt CreateGnuRegister(EOSSYNCSTRUCT structure, bool fresh);
    EOSSTS CreateGnuDiscardStale();
    EOSSTS CreateGnuLink();
    EOSSTS OpenExisting(const char* path, EOSSYNCMODE mode, bool loud);
    EOSSTS MapFile(int fd, bool create);
    bool InitPrimitives();
    void CloseLocked();
    bool PathNamesMappedFile(const char* path) const;

    // Tables; the caller holds the file's mutex.
    EOSSTS RegisterObject(EOSSYNCMODE mode, EOSSYNCTYPE type, const char* name, bool loud);
    void UnregisterObject();
    bool RemoveStaleObjectsAndFlags(bool stopAtFirstLiving);
    void ClearObject(int index);
    EOSSTS LockManager(EOSSYNCLOCKMANAGER operation, int flagIndex);
    int OwnFlag() const;
    // The own flag for a caller holding the file's lock; -1, logged, when the lock was not had or there is none.
    int LockedOwnFlag(const OsSyncFileLock& lock) const;
    bool FlagNameIs(int flag, EOSSYNCTYPE type, const char* name) const;

    // Waiting; the caller holds the file's mutex.
    enum class Take
    {
        none,
        taken,
        failed,
    };
    Take TryTake(bool polled, bool fromLowest, char* name, size_t size);
    Take TakeFlag(int flag, char* name, size_t size);
    bool IsPolled() const;
    struct WaitState;
    std::optional<EOSSTS> FirstLook(int own, char* name, size_t size);
    std::optional<EOSSTS> LookForTheDead(const WaitState& wait, char* name, size_t size);
    std::optional<EOSSTS> SleepOnWord(WaitState& wait, OsSyncFileLock& lock);
    uint32_t* FutexWord() const;
    void Broadcast();
    void WakeOwnWaiters();

    // State that Create, Open and Close change, and the users that Close waits for.
    mutable std::mutex m_mtxState;
    std::condition_variable m_cvUsers;
    int m_iUsers = 0;
    std::atomic<bool> m_blClosing{false};

    // The fields of the object, in the order of the file's description.
    uint32_t m_u32State = 0; // 0 closed, 1 created, 2 opened
    uint32_t m_u32Struct = 0;
    char m_szName[kOsSyncNameSize] = {};
    char m_szGroup[kOsSyncNameSize] = {};
    std::atomic<uint64_t> m_u64WatchedPid{0};
    uint64_t m_u64Tid = 0;
    uint32_t m_u32Type = 0;
    uint8_t m_u8CreatedFile = 0;
    char m_szPath[kOsSyncPathSize] = {};
    char m_szLinkPath[kOsSyncPathSize] = {};
    int m_iFd = -1;
    OsSyncGroup* m_possyncgroup = nullptr;
    size_t m_sizetMapped = 0;
    int m_iObject = -1;
    pthread_mutexattr_t m_mutexattr{};
    pthread_condattr_t m_condattr{};
    pthread_mutex_t* m_pmutex = nullptr;
    uint8_t m_au8Held[kOsSyncFlags] = {};
    dev_t m_devFile = 0;
    ino_t m_inoFile = 0;
};

// Marks an operation on the object; Close waits until every use has ended.
class OsSyncUse
{
public:
    explicit OsSyncUse(COsSyncImpl& impl);
    ~OsSyncUse();
    OsSyncUse(const OsSyncUse&) = delete;
    OsSyncUse& operator=(const OsSyncUse&) = delete;
    bool Ok() const { return m_blOk; }

private:
    COsSyncImpl& m_impl;
    bool m_blOk;
};

// Holds the file's mutex for a scope, and knows whether it holds it: a wait that is cancelled while it sleeps
// must not release what it does not hold.
class OsSyncFileLock
{
public:
    explicit OsSyncFileLock(COsSyncImpl& impl) : m_impl(impl), m_blHeld(impl.Lock()) {}
    ~OsSyncFileLock()
    {
        if (m_blHeld)
            m_impl.Unlock();
    }
    OsSyncFileLock(const OsSyncFileLock&) = delete;
    OsSyncFileLock& operator=(const OsSyncFileLock&) = delete;
    bool Held() const { return m_blHeld; }
    void Release()
    {
        if (m_blHeld)
            m_impl.Unlock();
        m_blHeld = false;
    }
    bool Retake() { return m_blHeld = m_impl.Lock(); }

private:
    COsSyncImpl& m_impl;
    bool m_blHeld;
};
