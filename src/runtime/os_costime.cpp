// Clocks, conversions between time records, seconds and texts, and sleeps. All static and reentrant.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os_costime.h"
#include "runtime/os_base_log.h"

namespace {

// Turns clock readings into calendar records and back, formats and parses those records as text,
// and works out deadlines, sleeps and elapsed time. The calendar work goes through the C library's
// tm: FromTm and ToTm bridge the two layouts, and the COsTime methods choose UTC (gmtime_r,
// timegm) or local time (localtime_r, mktime). No state is kept between calls; records and texts
// go into memory the caller supplies. A null record is refused, as OS_STS_BADARG in some methods,
// OS_STS_FAIL in others and -1 in GetDifference.
constexpr int64_t kOneYearSeconds = 31'536'000;
constexpr int kLongestSleepMs = 4'294'967; // the sleep count is 32 bits of microseconds

// tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2. It has no
// milliseconds, which is why they come separately.
void FromTm(const tm& broken, OsTimeRecord* record, uint16_t millisecond, bool keepDayOfWeek)
{
    record->u16Year = uint16_t(broken.tm_year + 1900);
    record->u16Month = uint16_t(broken.tm_mon + 1);
    // With keepDayOfWeek set, the weekday field is not written and keeps whatever the caller had
    // in it.
    if (!keepDayOfWeek)
        record->u16DayOfWeek = uint16_t(broken.tm_wday);
    record->u16Day = uint16_t(broken.tm_mday);
    record->u16Hour = uint16_t(broken.tm_hour);
    record->u16Minute = uint16_t(broken.tm_min);
    record->u16Second = uint16_t(broken.tm_sec);
    record->u16Millisecond = millisecond;
}

// The weekday and the milliseconds are not carried over; GetDifference adds the milliseconds back
// itself.
tm ToTm(const OsTimeRecord* record)
{
    tm broken{};
    // A year above 1900 is a full year; a smaller one counts from 1900.
    broken.tm_year = record->u16Year > 1900 ? record->u16Year - 1900 : record->u16Year;
    broken.tm_mon = record->u16Month - 1;
    broken.tm_mday = record->u16Day;
    broken.tm_hour = record->u16Hour;
    broken.tm_min = record->u16Minute;
    broken.tm_sec = record->u16Second;
    // -1 leaves daylight saving for mktime to work out. Callers that use timegm overwrite it with
    // 0.
    broken.tm_isdst = -1;
    return broken;
}

// Writes value only if all count characters are digits. A terminating NUL is not a digit, so it
// ends the loop too. "0472" builds up as 0, 4, 47, 472.
bool ReadDigits(const char* text, int count, uint16_t& value)
{
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    value = uint16_t(result);
    return true;
}

} // namespace

EOSSTS COsTime::GetSystemTime(OsTimeRecord* record, uint64_t* out)
{
    if (out != nullptr)
        *out = 0;
    if (record == nullptr) {
        OS_LOG_ERROR("a_ptimerecord is NULL...");
        return OS_STS_BADARG;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm broken{};
    gmtime_r(&now.tv_sec, &broken);
    FromTm(broken, record, uint16_t(now.tv_nsec / 1'000'000), false);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::GetLocalTime(OsTimeRecord* record, int64_t seconds, uint64_t* out)
{
    if (out != nullptr)
        *out = 0;
    if (record == nullptr) {
        OS_LOG_ERROR("a_ptimerecord is NULL...");
        return OS_STS_BADARG;
    }
    timespec now{};
    uint16_t millisecond = 0;
    // Zero stands for the present moment, the only case with milliseconds; any other second is
    // stored with 0.
    if (seconds == 0) {
        clock_gettime(CLOCK_REALTIME, &now);
        millisecond = uint16_t(now.tv_nsec / 1'000'000);
    } else {
        now.tv_sec = time_t(seconds);
    }
    tm broken{};
    if (localtime_r(&now.tv_sec, &broken) == nullptr)
        return OS_STS_FAIL;
    FromTm(broken, record, millisecond, false);
    return OS_STS_SUCCESS;
}

int64_t COsTime::GetTimeStamp()
{
    return int64_t(time(nullptr));
}

EOSSTS COsTime::ConvertSystemToTimet(const OsTimeRecord* record, int64_t* seconds)
{
    if (record == nullptr || seconds == nullptr) {
        OS_LOG_ERROR("a_ptimerecord or a_ptimet are NULL...");
        return OS_STS_BADARG;
    }
    tm broken = ToTm(record);
    broken.tm_isdst = 0;
    // -1 is both timegm's error value and the valid time one second before the epoch. Clearing
    // errno first lets the test below tell them apart; a leftover errno would turn that valid time
    // into a failure.
    errno = 0;
    const time_t value = timegm(&broken);
    if (value == time_t(-1) && errno != 0)
        return OS_STS_FAIL;
    *seconds = int64_t(value);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::ConvertTimetToSystem(int64_t seconds, OsTimeRecord* record)
{
    if (record == nullptr) {
        OS_LOG_ERROR("a_ptimerecord is NULL...");
        return OS_STS_BADARG;
    }
    const time_t value = time_t(seconds);
    tm broken{};
    if (gmtime_r(&value, &broken) == nullptr)
        return OS_STS_FAIL;
    FromTm(broken, record, 0, false);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::ConvertSystemToLocal(OsTimeRecord* local, const OsTimeRecord* system)
{
    if (local == nullptr || system == nullptr)
        return OS_STS_FAIL;
    // The input is copied before the output is written, so both pointers may name the same record.
    tm broken = ToTm(system);
    broken.tm_isdst = 0;
    const time_t value = timegm(&broken);
    tm converted{};
    if (value == time_t(-1) || localtime_r(&value, &converted) == nullptr)
        return OS_STS_FAIL;
    FromTm(converted, local, 0, true);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::ConvertLocalToSystem(OsTimeRecord* system, const OsTimeRecord* local)
{
    if (local == nullptr || system == nullptr)
        return OS_STS_FAIL;
    tm broken = ToTm(local); // tm_isdst -1: the system decides daylight saving
    // mktime reads the fields in the process's time zone. In a zone two hours ahead of UTC, 01:30
    // on 5 May becomes 23:30 on 4 May.
    const time_t value = mktime(&broken);
    tm converted{};
    if (value == time_t(-1) || gmtime_r(&value, &converted) == nullptr)
        return OS_STS_FAIL;
    FromTm(converted, system, 0, true);
    return OS_STS_SUCCESS;
}

int64_t COsTime::GetDifference(const OsTimeRecord* a, const OsTimeRecord* b)
{
    if (a == nullptr || b == nullptr) {
        OS_LOG_ALWAYS("argument is null...");
        return -1;
    }
    const auto dayMs = [](const OsTimeRecord* r) {
        return int64_t(r->u16Hour) * 3'600'000 + int64_t(r->u16Minute) * 60'000 + int64_t(r->u16Second) * 1'000 +
               r->u16Millisecond;
    };
    // On one date the times of day are enough: 10:00:01.250 minus 10:00:00.500 is 36,001,250 -
    // 36,000,500 = 750. The result is positive when a is the later one.
    if (a->u16Year == b->u16Year && a->u16Month == b->u16Month && a->u16Day == b->u16Day)
        return dayMs(a) - dayMs(b);
    // Across days the milliseconds still count: 23:59:59.900 to 00:00:00.100 is 200 ms.
    tm ta = ToTm(a);
    tm tb = ToTm(b);
    ta.tm_isdst = tb.tm_isdst = 0;
    const int64_t seconds = int64_t(timegm(&ta)) - int64_t(timegm(&tb));
    return seconds * 1000 + int64_t(a->u16Millisecond) - int64_t(b->u16Millisecond);
}

EOSSTS COsTime::GetStringTime(const OsTimeRecord* record, char* buffer, size_t size)
{
    if (buffer == nullptr) {
        OS_LOG_ALWAYS("a_szTime is null...");
        return OS_STS_FAIL;
    }
    // Fields of normal width give 17 characters, such as 20240305070809012. The smallest size
    // accepted is 19, and snprintf is told size - 1, which holds the 17 and the terminator.
    if (size <= 18) {
        OS_LOG_ALWAYS("a_lTimeSize must be at least 18...%d", int(size));
        return OS_STS_FAIL;
    }
    if (record == nullptr) {
        OS_LOG_ERROR("a_ptimerecord is NULL...");
        return OS_STS_FAIL;
    }
    std::memset(buffer, 0, size);
    std::snprintf(buffer, size - 1, "%04d%02d%02d%02d%02d%02d%03d", record->u16Year, record->u16Month, record->u16Day,
                  record->u16Hour, record->u16Minute, record->u16Second, record->u16Millisecond);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::GetStringTimeEx(const OsTimeRecord* record, uint64_t counter, char* buffer, size_t size)
{
    if (buffer == nullptr) {
        OS_LOG_ALWAYS("a_szTime is null...");
        return OS_STS_FAIL;
    }
    // The counter adds at least three characters to the 17 of GetStringTime: 7 is appended as 007,
    // while 1234 takes four.
    if (size <= 21) {
        OS_LOG_ALWAYS("a_lTimeSize must be at least 21...%d", int(size));
        return OS_STS_FAIL;
    }
    if (record == nullptr) {
        OS_LOG_ERROR("a_ptimerecord is NULL...");
        return OS_STS_FAIL;
    }
    std::memset(buffer, 0, size);
    std::snprintf(buffer, size, "%04d%02d%02d%02d%02d%02d%03d%03llu", record->u16Year, record->u16Month, record->u16Day,
                  record->u16Hour, record->u16Minute, record->u16Second, record->u16Millisecond,
                  (unsigned long long)counter);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::GetTimeFromLexiconString(const char* text, OsTimeRecord* record)
{
    if (text == nullptr || record == nullptr) {
        OS_LOG_ERROR("a_szTime or a_ptimerecord are null...");
        return OS_STS_FAIL;
    }
    const long length = long(std::strlen(text));
    // "2024/03/05 07:08:09" has 19 characters, and with ".012" added it has 23. Settling the
    // length first makes the fixed offsets below valid indexes.
    if (length != 19 && length != 23) {
        OS_LOG_ERROR("a_lTimeSize not proper length...<%s> %ld", text, length);
        return OS_STS_FAIL;
    }
    *record = OsTimeRecord{};
    const bool separators = text[4] == '/' && text[7] == '/' && text[10] == ' ' && text[13] == ':' && text[16] == ':' &&
                            (length == 19 || text[19] == '.');
    // The chain stops at the first bad field, when earlier ones are already in the record; that is
    // why a failure clears it again.
    const bool digits = ReadDigits(text, 4, record->u16Year) && ReadDigits(text + 5, 2, record->u16Month) &&
                        ReadDigits(text + 8, 2, record->u16Day) && ReadDigits(text + 11, 2, record->u16Hour) &&
                        ReadDigits(text + 14, 2, record->u16Minute) && ReadDigits(text + 17, 2, record->u16Second) &&
                        (length == 19 || ReadDigits(text + 20, 3, record->u16Millisecond));
    if (!separators || !digits) {
        *record = OsTimeRecord{};
        OS_LOG_ERROR("a_lTimeSize not format...<%s>", text);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::GetNetworkTime(OsTimeRecord* record, const char* /*server*/)
{
    if (record == nullptr) {
        OS_LOG_ERROR("a_ptimerecord is NULL...");
        return OS_STS_BADARG;
    }
    // There is no source of network time here.
    *record = OsTimeRecord{};
    return OS_STS_FAIL;
}

// Takes a clock offset from the end of a line such as "offset -12.345678s" and stores the present
// UTC time shifted by it. It works backwards: the final s, the last dot, the digits before it,
// then the sign or space. Only whole seconds count, here -12. The caller's text is changed, as the
// dot is overwritten.
EOSSTS COsTime::ParseNetworkTime(char* text, OsTimeRecord* record)
{
    if (text == nullptr || text[0] == '\0' || record == nullptr)
        return OS_STS_BADARG;
    long end = long(std::strlen(text)) - 1;
    while (end >= 0 && (text[end] == '\r' || text[end] == '\n' || text[end] == '\t' || text[end] == ' '))
        --end;
    if (end < 0 || text[end] != 's')
        return OS_STS_FAIL;
    long dot = end - 1;
    while (dot >= 0 && text[dot] != '.')
        --dot;
    if (dot < 0)
        return OS_STS_FAIL;
    text[dot] = '\0';
    long sign = dot - 1;
    while (sign >= 0 && text[sign] >= '0' && text[sign] <= '9')
        --sign;
    // An index of 0 or below means that the number, with or without a sign, began the text; some
    // text must come first.
    if (sign <= 0 || (text[sign] != '+' && text[sign] != '-' && text[sign] != ' '))
        return OS_STS_FAIL;
    const long long offset = std::strtoll(text + sign + (text[sign] == ' ' ? 1 : 0), nullptr, 10);
    return ConvertTimetToSystem(int64_t(time(nullptr)) + offset, record);
}

EOSSTS COsTime::CalculateTimeSpec(timespec* result, int milliseconds, const timespec* base)
{
    if (result == nullptr)
        return OS_STS_BADARG;
    timespec start{};
    if (base != nullptr)
        start = *base;
    else
        clock_gettime(CLOCK_REALTIME, &start);
    // -1 asks for a far deadline, 365 days after the start. Other negative values are ordinary
    // offsets into the past.
    if (milliseconds == -1) {
        result->tv_sec = start.tv_sec + kOneYearSeconds;
        result->tv_nsec = 0;
        return OS_STS_SUCCESS;
    }
    // Base 10 s 900,000,000 ns plus 1,250 ms: the 250 ms make 1,150,000,000 ns, the seconds become
    // 11, and the carry gives 12 s 150,000,000 ns.
    int64_t nanoseconds = int64_t(start.tv_nsec) + int64_t(milliseconds % 1000) * 1'000'000;
    int64_t seconds = int64_t(start.tv_sec) + milliseconds / 1000;
    seconds += nanoseconds / 1'000'000'000;
    nanoseconds %= 1'000'000'000;
    // Division truncates towards zero, so a negative offset can leave negative nanoseconds, which
    // a timespec may not hold. Base 5 s 100,000,000 ns with -300 ms gives -200,000,000 ns, which
    // becomes 4 s 800,000,000 ns.
    if (nanoseconds < 0) {
        nanoseconds += 1'000'000'000;
        --seconds;
    }
    result->tv_sec = time_t(seconds);
    result->tv_nsec = long(nanoseconds);
    return OS_STS_SUCCESS;
}

EOSSTS COsTime::Sleep(int milliseconds, const char* /*file*/, int /*line*/)
{
    if (milliseconds < 0)
        return OS_STS_SUCCESS;
    timespec left{};
    if (milliseconds == 0) {
        // Zero still sleeps, for one microsecond.
        left.tv_nsec = 1000;
    } else {
        // Longer requests are cut to about 71 minutes and still return success.
        const int ms = milliseconds > kLongestSleepMs ? kLongestSleepMs : milliseconds;
        left.tv_sec = ms / 1000;
        left.tv_nsec = long(ms % 1000) * 1'000'000;
    }
    // When a signal interrupts the sleep, nanosleep writes the time remaining into left, so the
    // next round sleeps only for that.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return OS_STS_SUCCESS;
}

uint64_t COsTime::OsTimeGetPerformanceTick()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint64_t(now.tv_sec) * 1'000'000'000u + uint64_t(now.tv_nsec);
}

uint64_t COsTime::OsTimeGetPerformanceResolution()
{
    return 1'000'000'000u;
}

double COsTime::OsTimeGetPerformanceDiff(uint64_t start)
{
    // The unsigned difference is read as signed, so a start later than now gives a negative result
    // instead of a huge one. 1,500,000,000 ticks are 1.5 seconds.
    return double(int64_t(OsTimeGetPerformanceTick() - start)) / 1e9;
}
