// The program log of one process, reached through g_poslog.
#pragma once

#include "os_types.h"

class COsLogImpl;
class COsLogCollector;

// Never called: a host that passes one keeps its own log, so no collector is attached and Flush syncs the file.
using OsLogHostCallback = EOSSTS (*)(char*);

// Message and the getters and setters may be called from any thread: each thread writes through a slot of its own,
// and a message logged from inside the log's own work on the same thread is dropped. A member without an
// implementation does nothing and returns 0 or false.
class OS_EXPORT COsLog
{
public:
    // Writes nothing until Setup; OsServicesStart makes the process's one log. The destructor clears g_poslog.
    COsLog(const char* appName, const char* logFile, uint32_t level, const char* filter,
           OsLogHostCallback hostCallback);
    ~COsLog();
    COsLog(const COsLog&) = delete;
    COsLog& operator=(const COsLog&) = delete;

    // Reconfigures the live log (file, level bits, module filter, where the state byte lives); an empty file with no
    // current path turns the log off for good. Made by the configuration load, before worker threads exist.
    void Setup(const char* logFile, uint32_t level, const char* filter, uint8_t* dsState);
    // One line with the caller's file and line, if level, filter and log state let it through. Returns nothing and
    // keeps errno as it was.
    void Message(const char* file, int line, uint32_t flag, const char* format, ...) OS_PRINTF(5, 6);

    // The flags and state of the log; the level is 0 when logging is off.
    uint32_t GetDebugLevel() const;
    void SetDebugLevel(uint32_t level);
    uint32_t GetDebugFind() const;
    uint32_t GetIsDump() const;
    bool GetIsMdns() const;
    uint32_t GetIsPreserve() const;
    bool GetIsNetXfer() const;
    void SetNetXfer(bool on);
    uint32_t IsFlushing() const;
    void SetConsole(bool on);
    uint32_t GetDsState() const;
    void SetDsState(uint32_t state);
    uint32_t GetIsTWAIN() const;
    // An assertion has no effect on the program.
    void EnableAssert(int32_t mode);
    static void Assert(bool condition);
    // The process-wide log state shared by all log objects (0 active, 1 busy, 88 not set up, 99 off for good);
    // SetHopeless returns the previous state and refuses to leave 99, or 88 except to activate.
    static int64_t GetHopeless();
    static int64_t SetHopeless(int64_t value);
    // No measure of these exists here: 0, and nothing logged.
    uint64_t GetStackUsage() const;
    void LogMemoryUsage();
    // The log path; GetFilename leaves a buffer that is too small untouched, GetLogFile then gives OS_STS_BADARG.
    void GetFilename(char* buffer, size_t size) const;
    EOSSTS GetLogFile(char* buffer, size_t size) const;
    int32_t DisplayLength() const;
    // Syncs the log file to disk; only with a host callback.
    void Flush();
    // Frees the slots of threads that have ended; lock false only where the caller holds the slot lock.
    void CleanMessageSlots(bool lock);

    // Folder services for the other modules of the stack: per-user data from the roaming to the local brand
    // folder, and removal of old "log.*" run folders (hours 0: any age) that no running process holds. Any thread;
    // failures are logged only.
    static void CopyRoamingToLocal(const char* modelDir, bool overwrite, bool remove);
    static void DeleteLogFolders(const char* folder, uint32_t hours);

    // Bounded string helpers for the log's own use, which report on stderr instead of the log: the Catf and Printf
    // forms return the new length, or -1 for a null argument or a text that does not fit (the target then unchanged).
    static void LogSStrCat(char* destination, size_t size, const char* source);
    static int LogSStrCatf(char* destination, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int LogSStrPrintf(char* destination, size_t size, const char* format, ...) OS_PRINTF(3, 4);

private:
    COsLogImpl* m_poslogimpl;
};

// The process's log, set by OsServicesStart and cleared by OsServicesStop; test it before use.
extern "C" OS_EXPORT COsLog* g_poslog;
