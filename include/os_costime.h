// Time: the broken-down time record, clocks, conversions, time texts, sleeps and a periodic timer.
#pragma once

#include <time.h>

#include "os_types.h"

// Eight 16-bit fields; UTC or local time as each operation says. Month 1 to 12, day of week 0 (Sunday) to 6.
struct OsTimeRecord
{
    uint16_t u16Year;
    uint16_t u16Month;
    uint16_t u16DayOfWeek;
    uint16_t u16Day;
    uint16_t u16Hour;
    uint16_t u16Minute;
    uint16_t u16Second;
    uint16_t u16Millisecond;
};

// A timer's callback; a non-zero result ends the timer.
using OsTimerCallback = EOSSTS (*)(void* argument);

class COsTimeImpl;

class OS_EXPORT COsTime
{
public:
    COsTime();
    ~COsTime();
    COsTime(const COsTime&) = delete;
    COsTime& operator=(const COsTime&) = delete;

    static EOSSTS GetSystemTime(OsTimeRecord* record, uint64_t* out = nullptr);
    static EOSSTS GetLocalTime(OsTimeRecord* record, int64_t seconds = 0, uint64_t* out = nullptr);
    static int64_t GetTimeStamp();
    static EOSSTS ConvertSystemToTimet(const OsTimeRecord* record, int64_t* seconds);
    static EOSSTS ConvertTimetToSystem(int64_t seconds, OsTimeRecord* record);
    static EOSSTS ConvertSystemToLocal(OsTimeRecord* local, const OsTimeRecord* system);
    static EOSSTS ConvertLocalToSystem(OsTimeRecord* system, const OsTimeRecord* local);
    static int64_t GetDifference(const OsTimeRecord* a, const OsTimeRecord* b);
    static EOSSTS GetStringTime(const OsTimeRecord* record, char* buffer, size_t size);
    static EOSSTS GetStringTimeEx(const OsTimeRecord* record, uint64_t counter, char* buffer, size_t size);
    static EOSSTS GetTimeFromLexiconString(const char* text, OsTimeRecord* record);
    static EOSSTS GetNetworkTime(OsTimeRecord* record, const char* server);
    static EOSSTS ParseNetworkTime(char* text, OsTimeRecord* record);
    static EOSSTS CalculateTimeSpec(timespec* result, int milliseconds, const timespec* base = nullptr);
    static EOSSTS Sleep(int milliseconds, const char* file = nullptr, int line = 0);
    static uint64_t OsTimeGetPerformanceTick();
    static uint64_t OsTimeGetPerformanceResolution();
    static double OsTimeGetPerformanceDiff(uint64_t start);

    // The periodic timer of this object: the callback runs on a thread of its own.
    EOSSTS TimerStart(int intervalMs, OsTimerCallback callback, void* argument);
    EOSSTS TimerStop();
    int TimerStatus() const;
    OsTimerCallback TimerGetCallBack() const;
    void* TimerGetArg() const;

private:
    friend class COsTimeImpl;
    COsTimeImpl* m_postimeimpl;
};
