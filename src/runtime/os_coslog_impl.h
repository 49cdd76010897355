// The program log's private state: its level and modes, the module filter, the path and one slot per thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "os_coslog.h"
#include "os_cossync.h"
#include "os_costime.h"

// Level bits given to the constructor or Setup.
inline constexpr uint32_t OS_LOGLEVEL_PRESERVE = 0x2;
inline constexpr uint32_t OS_LOGLEVEL_FLUSHING = 0x4;
inline constexpr uint32_t OS_LOGLEVEL_DEVICEONLY = 0x10;
inline constexpr uint32_t OS_LOGLEVEL_ZEROFIELDS = 0x20;
inline constexpr uint32_t OS_LOGLEVEL_MEMONLY = 0x40;
inline constexpr uint32_t OS_LOGLEVEL_DUMP = 0x100;
inline constexpr uint32_t OS_LOGLEVEL_DEBUGFIND = 0x400;
inline constexpr uint32_t OS_LOGLEVEL_EAPONLY = 0x800;
inline constexpr uint32_t OS_LOGLEVEL_MDNS = 0x2000;
inline constexpr uint32_t OS_LOGLEVEL_NETXFER = 0x4000;

// Values of the process-wide log state.
inline constexpr int64_t OS_LOGSTATE_ACTIVE = 0;
inline constexpr int64_t OS_LOGSTATE_BUSY = 1;
inline constexpr int64_t OS_LOGSTATE_ACTIVATE = 11;
inline constexpr int64_t OS_LOGSTATE_NOTSETUP = 88;
inline constexpr int64_t OS_LOGSTATE_DISABLED = 99;

inline constexpr int kLogSlots = 64;
inline constexpr int kLogFilterWords = 32;
inline constexpr size_t kLogPathSize = 512;

// The scratch slot of one thread that logs.
struct LogMessageTemp
{
    int32_t iErrno = 0;
    char szModule[512] = {};
    int32_t iLine = 0;
    OsTimeRecord timerecord{};
    uint64_t u64Time = 0;
    std::atomic<uint64_t> u64ThreadId{0}; // 0: the slot is free
    bool bBusy = false;
    char cFlag = '.';
    int32_t iBufferSize = 0;
    char* pszBuffer = nullptr;
    int iFd = -1;
};

// The fixed prefix of a line, as "%05ld %02d%02d%02d%03d %-32.32s %5d %5d T%04llu S%d V%c " formats it, written
// without printf (the prefix is most of a line's own work). out needs room for kLogPrefixMax bytes: the longest
// prefix, with every field at its widest and the NUL after it, is 128.
inline constexpr size_t kLogPrefixMax = 160;
size_t OsLogFormatPrefix(char* out, uint32_t sequence, const OsTimeRecord& time, const char* module, int32_t line,
                         int32_t error, uint64_t threadId, int state, char flag);

class COsLogImpl
{
public:
    COsLogImpl(const char* appName, const char* logFile, uint32_t level, const char* filter,
               OsLogHostCallback hostCallback);
    ~COsLogImpl();

    void Setup(const char* logFile, uint32_t level, const char* filter, uint8_t* dsState);
    void Message(const char* file, int line, uint32_t flag, const char* format, va_list args);
    void Flush();
    void CleanMessageSlots(bool lock);
    void SetLevel(uint32_t level);

    // The log path is read by every logging thread while Setup, the debug folder or the fallback may change it.
    void ReadPath(char (&path)[kLogPathSize]) const;
    void StorePath(const char* path);

    // Enters the busy state only from active, and only the thread that entered leaves it.
    static bool EnterBusy();
    static void LeaveBusy();

    static std::atomic<int64_t> s_lHopeless;

    OsSpinWord m_slotLock{0};
    mutable OsSpinWord m_pathLock{0};
    mutable OsSpinWord m_filterLock{0}; // the filter words are rebuilt by Setup while other threads log
    std::atomic<uint32_t> m_u32Level{0};
    bool m_bConsole = false;
    uint8_t* m_pu8DsState = nullptr;
    int32_t m_iAssertMode = 3;
    std::atomic<bool> m_bDebugDirectoryPending{false};
    const char* m_apszFilter[kLogFilterWords + 1] = {};
    char m_szFilter[128] = {};
    char m_szLogPath[kLogPathSize] = {};
    std::atomic<uint32_t> m_u32RawLevel{0}; // Setup sets it while other threads may write a header
    char m_szFilterDisplay[128] = {};
    std::atomic<uint32_t> m_u32Dump{0};
    char m_szAppName[64] = {};
    std::atomic<bool> m_bMdns{false};
    std::atomic<bool> m_bNetXfer{false};
    std::atomic<uint32_t> m_u32Preserve{0};
    std::atomic<uint32_t> m_u32HeaderPending{0};
    std::atomic<bool> m_bHeaderWriting{false}; // a thread has taken the request and writes the header
    std::atomic<uint32_t> m_u32Sequence{0};
    std::atomic<uint32_t> m_u32Flushing{0};
    std::atomic<uint32_t> m_u32DebugFind{0};
    std::atomic<bool> m_bFolderChecked{false};
    std::atomic<bool> m_bEapOnly{false}; // these flags are set by Setup while other threads log
    LogMessageTemp m_aslot[kLogSlots];
    uint8_t m_u8DsState = 9;
    COsLogCollector* m_poslogcollector = nullptr;
    COsLog* m_poslog = nullptr; // the face, to tell whether this log is g_poslog
    OsLogHostCallback m_pfnHost = nullptr;
    int32_t m_iBufferSize = 8192;

private:
    void TakeLevelBits(uint32_t level, bool setup);
    void AttachCollector();
    void SetFilterWords(const char* filter, bool normalise);
    LogMessageTemp* FindSlot(uint64_t threadId);
    bool ModuleFiltered(const char* module) const;
    bool CheckFolder(const char* path);
    void ApplyDebugDirectory();
    bool SettlePath(char (&path)[kLogPathSize], bool& header);
    int OpenLog(char (&path)[kLogPathSize]);
    void WriteLine(LogMessageTemp& slot, uint32_t kind, const char* format, va_list args);
    // The steps of Message.
    struct MessageState;
    enum class Admission;
    void EchoToConsole(uint32_t flag, const char* format, va_list args);
    Admission Admit(MessageState& message, const char* format);
    LogMessageTemp* ClaimSlot(const MessageState& message);
    void WriteToFile(LogMessageTemp& slot, MessageState& message, const char* format, va_list args);
    void CloseMessage(const MessageState& message, const char* format);
};

// Live logs, so that a forked child can free the lock words that other threads held.
void OsLogRegister(COsLogImpl* impl);
void OsLogUnregister(COsLogImpl* impl);

// Settings and facts that the log reads; defaults without a configuration.
const char* OsLogSysConst(const char* name, const char* defaultValue);
int32_t OsLogDisplayLength();
bool OsLogUserIds(uid_t* uid, gid_t* gid);
void OsLogModulePath(char* buffer, size_t size);
void OsLogWriteableRoot(char* buffer, size_t size);
