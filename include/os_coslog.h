// The program log of one process, reached through g_poslog.
#pragma once

#include "os_types.h"

class COsLogImpl;
class COsLogCollector;

using OsLogHostCallback = EOSSTS (*)(char*);

class OS_EXPORT COsLog
{
public:
    COsLog(const char* appName, const char* logFile, uint32_t level, const char* filter,
           OsLogHostCallback hostCallback);
    ~COsLog();
    COsLog(const COsLog&) = delete;
    COsLog& operator=(const COsLog&) = delete;

    void Setup(const char* logFile, uint32_t level, const char* filter, uint8_t* dsState);
    void Message(const char* file, int line, uint32_t flag, const char* format, ...) OS_PRINTF(5, 6);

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
    void EnableAssert(int32_t mode);
    static void Assert(bool condition);
    static int64_t GetHopeless();
    static int64_t SetHopeless(int64_t value);
    uint64_t GetStackUsage() const;
    void LogMemoryUsage();
    void GetFilename(char* buffer, size_t size) const;
    EOSSTS GetLogFile(char* buffer, size_t size) const;
    int32_t DisplayLength() const;
    void Flush();
    void CleanMessageSlots(bool lock);

    // Folder services for the other modules of the stack: per-user data from the roaming to the local brand
    // folder, and removal of old "log.*" run folders (hours 0: any age) that no running process holds.
    static void CopyRoamingToLocal(const char* modelDir, bool overwrite, bool remove);
    static void DeleteLogFolders(const char* folder, uint32_t hours);

    static void LogSStrCat(char* destination, size_t size, const char* source);
    static int LogSStrCatf(char* destination, size_t size, const char* format, ...) OS_PRINTF(3, 4);
    static int LogSStrPrintf(char* destination, size_t size, const char* format, ...) OS_PRINTF(3, 4);

private:
    COsLogImpl* m_poslogimpl;
};

extern "C" OS_EXPORT COsLog* g_poslog;
