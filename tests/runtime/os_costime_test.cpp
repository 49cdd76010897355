// Time records, texts, differences, deadlines and sleeps.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "os_costime.h"

namespace {

OsTimeRecord Record(int y, int mo, int d, int h, int mi, int s, int ms)
{
    OsTimeRecord r{};
    r.u16Year = uint16_t(y);
    r.u16Month = uint16_t(mo);
    r.u16Day = uint16_t(d);
    r.u16Hour = uint16_t(h);
    r.u16Minute = uint16_t(mi);
    r.u16Second = uint16_t(s);
    r.u16Millisecond = uint16_t(ms);
    return r;
}

} // namespace

TEST(Time, TimeTexts)
{
    const OsTimeRecord r = Record(2024, 1, 31, 23, 59, 59, 123);
    char text[32];
    EXPECT_EQ(COsTime::GetStringTime(&r, text, 18), OS_STS_FAIL);
    ASSERT_EQ(COsTime::GetStringTime(&r, text, 19), OS_STS_SUCCESS);
    EXPECT_STREQ(text, "20240131235959123");
    EXPECT_EQ(COsTime::GetStringTimeEx(&r, 7, text, 21), OS_STS_FAIL);
    ASSERT_EQ(COsTime::GetStringTimeEx(&r, 7, text, 22), OS_STS_SUCCESS);
    EXPECT_STREQ(text, "20240131235959123007");
    EXPECT_EQ(COsTime::GetStringTime(&r, nullptr, 19), OS_STS_FAIL);
}

TEST(Time, LexiconTexts)
{
    OsTimeRecord r{};
    ASSERT_EQ(COsTime::GetTimeFromLexiconString("2024/01/31 23:59:59", &r), OS_STS_SUCCESS);
    EXPECT_EQ(r.u16Year, 2024);
    EXPECT_EQ(r.u16Month, 1);
    EXPECT_EQ(r.u16Day, 31);
    EXPECT_EQ(r.u16Second, 59);
    EXPECT_EQ(r.u16Millisecond, 0);
    ASSERT_EQ(COsTime::GetTimeFromLexiconString("2024/01/31 23:59:59.045", &r), OS_STS_SUCCESS);
    EXPECT_EQ(r.u16Millisecond, 45);
    EXPECT_EQ(COsTime::GetTimeFromLexiconString("2024/01/31 23:59:59.5", &r), OS_STS_FAIL);
    EXPECT_EQ(COsTime::GetTimeFromLexiconString("2024-01-31 23:59:59", &r), OS_STS_FAIL);
    EXPECT_EQ(COsTime::GetTimeFromLexiconString(nullptr, &r), OS_STS_FAIL);
}

TEST(Time, DifferencesCountMillisecondsAlsoAcrossMidnight)
{
    const OsTimeRecord a = Record(2024, 3, 1, 10, 0, 1, 500);
    const OsTimeRecord b = Record(2024, 3, 1, 10, 0, 0, 0);
    EXPECT_EQ(COsTime::GetDifference(&a, &b), 1500);
    const OsTimeRecord late = Record(2024, 2, 29, 23, 59, 59, 900);
    const OsTimeRecord early = Record(2024, 3, 1, 0, 0, 0, 100);
    EXPECT_EQ(COsTime::GetDifference(&early, &late), 200);
    EXPECT_EQ(COsTime::GetDifference(&late, &early), -200);
    EXPECT_EQ(COsTime::GetDifference(nullptr, &a), -1);
}

TEST(Time, ConversionsBetweenRecordsAndSeconds)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const OsTimeRecord utc = Record(2024, 1, 15, 12, 30, 45, 999);
    int64_t seconds = 0;
    ASSERT_EQ(COsTime::ConvertSystemToTimet(&utc, &seconds), OS_STS_SUCCESS);
    EXPECT_EQ(seconds, 1705321845);
    OsTimeRecord back{};
    ASSERT_EQ(COsTime::ConvertTimetToSystem(seconds, &back), OS_STS_SUCCESS);
    EXPECT_EQ(back.u16DayOfWeek, 1); // a Monday
    EXPECT_EQ(back.u16Millisecond, 0);
    EXPECT_EQ(back.u16Hour, 12);
    OsTimeRecord local{};
    local.u16DayOfWeek = 6;
    ASSERT_EQ(COsTime::ConvertSystemToLocal(&local, &utc), OS_STS_SUCCESS);
    EXPECT_EQ(local.u16Month, 1);
    EXPECT_EQ(local.u16Hour, 12);
    EXPECT_EQ(local.u16DayOfWeek, 6); // left as it was
    OsTimeRecord again{};
    ASSERT_EQ(COsTime::ConvertLocalToSystem(&again, &local), OS_STS_SUCCESS);
    EXPECT_EQ(again.u16Minute, 30);
    setenv("TZ", "America/New_York", 1);
    tzset();
    ASSERT_EQ(COsTime::ConvertSystemToLocal(&local, &utc), OS_STS_SUCCESS);
    EXPECT_EQ(local.u16Hour, 7);
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(COsTime::ConvertSystemToTimet(nullptr, &seconds), OS_STS_BADARG);
}

TEST(Time, CurrentTimeAndStamps)
{
    OsTimeRecord now{};
    uint64_t out = 5;
    ASSERT_EQ(COsTime::GetSystemTime(&now, &out), OS_STS_SUCCESS);
    EXPECT_EQ(out, 0u);
    EXPECT_GE(now.u16Year, 2024);
    EXPECT_LE(now.u16Millisecond, 999);
    int64_t seconds = 0;
    COsTime::ConvertSystemToTimet(&now, &seconds);
    EXPECT_LE(std::llabs(seconds - COsTime::GetTimeStamp()), 2);
    EXPECT_EQ(COsTime::GetSystemTime(nullptr), OS_STS_BADARG);
    OsTimeRecord fixed{};
    ASSERT_EQ(COsTime::GetLocalTime(&fixed, 86400), OS_STS_SUCCESS);
    EXPECT_EQ(fixed.u16Millisecond, 0);
    const uint64_t tick = COsTime::OsTimeGetPerformanceTick();
    EXPECT_EQ(COsTime::OsTimeGetPerformanceResolution(), 1'000'000'000u);
    EXPECT_GE(COsTime::OsTimeGetPerformanceDiff(tick), 0.0);
    EXPECT_EQ(COsTime::GetNetworkTime(&fixed, "pool"), OS_STS_FAIL);
    EXPECT_EQ(fixed.u16Year, 0);
    EXPECT_EQ(COsTime::GetNetworkTime(nullptr, "pool"), OS_STS_BADARG);
}

TEST(Time, TimeSpecs)
{
    const timespec base{10, 600'000'000};
    timespec result{};
    ASSERT_EQ(COsTime::CalculateTimeSpec(&result, 1500, &base), OS_STS_SUCCESS);
    EXPECT_EQ(result.tv_sec, 12);
    EXPECT_EQ(result.tv_nsec, 100'000'000);
    ASSERT_EQ(COsTime::CalculateTimeSpec(&result, -1, &base), OS_STS_SUCCESS);
    EXPECT_EQ(result.tv_sec, 10 + 31'536'000);
    EXPECT_EQ(result.tv_nsec, 0);
}

TEST(Time, NetworkTimeText)
{
    const int64_t now = COsTime::GetTimeStamp();
    struct Case
    {
        const char* text;
        EOSSTS status;
        int64_t offset;
    };
    const Case cases[] = {
        {"offset +12.345 s\r\n", OS_STS_SUCCESS, 12},
        {"offset -12.345 s", OS_STS_SUCCESS, -12},
        {"offset 12.5 s", OS_STS_SUCCESS, 12},
        {"offset +12.345 x", OS_STS_FAIL, 0},
        {"+12.3 s", OS_STS_FAIL, 0},
        {"offset 12 s", OS_STS_FAIL, 0},
        {"", OS_STS_BADARG, 0},
    };
    for (const Case& c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        OsTimeRecord r{};
        ASSERT_EQ(COsTime::ParseNetworkTime(text, &r), c.status) << c.text;
        if (c.status != OS_STS_SUCCESS)
            continue;
        int64_t seconds = 0;
        COsTime::ConvertSystemToTimet(&r, &seconds);
        EXPECT_LE(std::llabs(seconds - (now + c.offset)), 2) << c.text;
    }
}

TEST(Time, Sleeps)
{
    const uint64_t start = COsTime::OsTimeGetPerformanceTick();
    COsTime::Sleep(-5, __FILE__, __LINE__);
    COsTime::Sleep(0, __FILE__, __LINE__);
    EXPECT_LT(COsTime::OsTimeGetPerformanceDiff(start), 0.5);
    const uint64_t again = COsTime::OsTimeGetPerformanceTick();
    COsTime::Sleep(20, __FILE__, __LINE__);
    EXPECT_GE(COsTime::OsTimeGetPerformanceDiff(again), 0.019);
}
