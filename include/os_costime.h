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

// A timer's callback, run on the timer's own thread; a non-zero result ends the timer.
using OsTimerCallback = EOSSTS (*)(void* argument);

class COsTimeImpl;

// The static members keep no state and may be called from any thread, before start-up too. They return
// OS_STS_SUCCESS, or OS_STS_BADARG or OS_STS_FAIL for a missing argument or a value they cannot convert.
class OS_EXPORT COsTime
{
public:
    COsTime();
    ~COsTime();
    COsTime(const COsTime&) = delete;
    COsTime& operator=(const COsTime&) = delete;

    // Now in UTC or local time (GetLocalTime: of the given seconds since 1970 when not 0); *out is set to 0.
    static EOSSTS GetSystemTime(OsTimeRecord* record, uint64_t* out = nullptr);
    static EOSSTS GetLocalTime(OsTimeRecord* record, int64_t seconds = 0, uint64_t* out = nullptr);
    // Seconds since 1970.
    static int64_t GetTimeStamp();
    static EOSSTS ConvertSystemToTimet(const OsTimeRecord* record, int64_t* seconds);
    static EOSSTS ConvertTimetToSystem(int64_t seconds, OsTimeRecord* record);
    static EOSSTS ConvertSystemToLocal(OsTimeRecord* local, const OsTimeRecord* system);
    static EOSSTS ConvertLocalToSystem(OsTimeRecord* system, const OsTimeRecord* local);
    // a - b in milliseconds; -1 also when either is null.
    static int64_t GetDifference(const OsTimeRecord* a, const OsTimeRecord* b);
    // Seventeen digits from the year to the millisecond (Ex: and three of the counter); OS_STS_FAIL for a buffer of
    // 18 (Ex: 21) characters or fewer.
    static EOSSTS GetStringTime(const OsTimeRecord* record, char* buffer, size_t size);
    static EOSSTS GetStringTimeEx(const OsTimeRecord* record, uint64_t counter, char* buffer, size_t size);
    // Reads "YYYY/MM/DD hh:mm:ss" with an optional ".mmm"; OS_STS_FAIL for any other form.
    static EOSSTS GetTimeFromLexiconString(const char* text, OsTimeRecord* record);
    // There is no source of network time here: OS_STS_FAIL with a zeroed record.
    static EOSSTS GetNetworkTime(OsTimeRecord* record, const char* server);
    // Now plus the offset in seconds that a time server's answer ends with ("...+12.345 s"); writes into text.
    static EOSSTS ParseNetworkTime(char* text, OsTimeRecord* record);
    // base (default now, real-time clock) plus milliseconds; -1 gives a year ahead.
    static EOSSTS CalculateTimeSpec(timespec* result, int milliseconds, const timespec* base = nullptr);
    // Sleeps on the calling thread, through signals; negative returns at once. Always OS_STS_SUCCESS.
    static EOSSTS Sleep(int milliseconds, const char* file = nullptr, int line = 0);
    // A monotonic tick in nanoseconds, its resolution, and the seconds since a tick.
    static uint64_t OsTimeGetPerformanceTick();
    static uint64_t OsTimeGetPerformanceResolution();
    static double OsTimeGetPerformanceDiff(uint64_t start);

    // The periodic timer of this object: the callback runs on a thread of its own. The object's owner starts and
    // stops it; TimerStart fails for an interval under 1 ms, no callback or a timer already running.
    EOSSTS TimerStart(int intervalMs, OsTimerCallback callback, void* argument);
    // Asks the timer thread to end and returns without waiting, so the callback may call it; the destructor waits.
    EOSSTS TimerStop();
    // OS_THREADSTATUS_EXISTS while the timer thread runs, else OS_THREADSTATUS_GONE.
    int TimerStatus() const;
    // What TimerStart was given; null once the timer has ended.
    OsTimerCallback TimerGetCallBack() const;
    void* TimerGetArg() const;

private:
    friend class COsTimeImpl;
    COsTimeImpl* m_postimeimpl;
};
