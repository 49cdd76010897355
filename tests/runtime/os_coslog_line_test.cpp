// The program log: the exact line, its modes and filter, and what it leaves alone.
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "os_coslog_fixture.h"
#include "runtime/os_base_log.h"

namespace {

const std::regex kLine(R"(^\d{5} \d{9} [a-z0-9_ .]{32} [ 0-9]{5} [ 0-9]{5} T\d{4,} S\d+ V[AEP.] .*$)");

std::vector<std::string> LinesWith(const vtxtest::LogFile& log, const std::string& text)
{
    std::vector<std::string> hits;
    for (const std::string& line : log.Lines()) {
        if (line.find(text) != std::string::npos)
            hits.push_back(line);
    }
    return hits;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

TEST(LogLine, PrefixHasEveryFieldInPlace)
{
    vtxtest::LogFile log(1);
    errno = 5;
    log.Log().Message("/src/Dev_CDevIO.CPP", 42, OS_LOG_FLAG_DEBUG, "hello %d", 7);
    EXPECT_EQ(errno, 5);
    log.Log().Message("os_cosfile.cpp", 7, OS_LOG_FLAG_ERROR, "broken");
    log.Log().Message("os_cosfile.cpp", 8, OS_LOG_FLAG_ALWAYS, "always");
    log.Log().Message("os_cosfile.cpp", 9, OS_LOG_FLAG_PROGRESS, "progress");
    const std::string text = log.Text();
    ASSERT_NE(text.find("hello 7\r\n"), std::string::npos);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u); // the set-up's own progress line first
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    // The header of the new file comes first; the messages go on numbering after it.
    const std::string& hello = lines[1];
    EXPECT_EQ(std::stoi(hello.substr(0, 5)), std::stoi(lines[0].substr(0, 5)) + 1);
    EXPECT_EQ(hello.substr(16, 33), std::string("dev_cdevio") + std::string(22, ' ') + " ");
    EXPECT_EQ(hello.substr(49, 12), "   42     5 ");
    char tid[32];
    std::snprintf(tid, sizeof tid, "T%04d", int(gettid()));
    EXPECT_NE(hello.find(std::string(" ") + tid + " S9 V. hello 7"), std::string::npos) << hello;
    EXPECT_NE(lines[2].find(" S9 VE broken"), std::string::npos);
    EXPECT_NE(lines[3].find(" S9 VA always"), std::string::npos);
    EXPECT_NE(lines[4].find(" S9 VP progress"), std::string::npos);
}

TEST(LogLine, ThePrefixIsWhatItsPrintfFormatGives)
{
    struct Case
    {
        uint32_t sequence;
        uint16_t hour, minute, second, millisecond;
        const char* module;
        int32_t line, error;
        uint64_t thread;
        int state;
        char flag;
    };
    const std::string longName(40, 'm');
    const std::string name31(31, 'a'), name33(33, 'b'), name511(511, 'c');
    const char unterminated[32] = {'n', 'o', '_', 'n', 'u', 'l', 'n', 'o', '_', 'n', 'u', 'l', 'n', 'o', '_', 'n',
                                   'u', 'l', 'n', 'o', '_', 'n', 'u', 'l', 'n', 'o', '_', 'n', 'u', 'l', 'x', 'y'};
    std::vector<Case> cases = {
        {1, 1, 1, 1, 1, name31.c_str(), 1, INT32_MIN, 1, -1, '.'},
        {2, 2, 2, 2, 2, name33.c_str(), -99999, -9999, 12345, INT32_MIN, 'E'},
        {3, 3, 3, 3, 3, name511.c_str(), -100000, 100000, 1, INT32_MAX, 'A'},
        {4, 4, 4, 4, 4, unterminated, 5, 5, 5, 9, 'P'},
        {0, 0, 0, 0, 0, "", 0, 0, 0, 0, '.'},
        {7, 9, 5, 3, 42, "os_cosusb.cpp", 123, 2, 17, 9, 'E'},
        {99999, 23, 59, 59, 999, "exactly_thirty_two_characters_ok", 99999, 99999, 9999, 255, 'V'},
        {100000, 65535, 65535, 65535, 65535, longName.c_str(), 100000, -1, 10000, 1, 'P'},
        {4294967295U, 1, 2, 3, 4, "a", INT32_MIN, INT32_MAX, UINT64_MAX, 0, 'A'},
        {12, 1, 2, 3, 4, "b", -1234, -12345, 123456789, 3, '.'},
    };
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 2000; ++i) {
        const uint64_t r = next();
        cases.push_back({uint32_t(r >> (r % 32)), uint16_t(r % 24), uint16_t(r % 61), uint16_t(r % 60),
                         uint16_t(r % 1000), (r & 1) != 0 ? "os_coslog.cpp" : longName.c_str() + r % 40,
                         int32_t(next() >> (r % 63)), int32_t(next() >> (32 + r % 32)), next() >> (r % 64),
                         int(r % 256), char('A' + r % 26)});
    }
    for (const Case& c : cases) {
        char expected[200];
        std::snprintf(expected, sizeof expected, "%05ld %02d%02d%02d%03d %-32.32s %5d %5d T%04llu S%d V%c ",
                      long(c.sequence), c.hour, c.minute, c.second, c.millisecond, c.module, c.line, c.error,
                      (unsigned long long)c.thread, c.state, c.flag);
        OsTimeRecord time{};
        time.u16Hour = c.hour;
        time.u16Minute = c.minute;
        time.u16Second = c.second;
        time.u16Millisecond = c.millisecond;
        char written[kLogPrefixMax + 1];
        std::memset(written, 'x', sizeof written);
        const size_t length =
            OsLogFormatPrefix(written, c.sequence, time, c.module, c.line, c.error, c.thread, c.state, c.flag);
        ASSERT_EQ(std::string(written, length), expected);
        ASSERT_LT(length, kLogPrefixMax);
        ASSERT_EQ(written[length], '\0');
    }
}

TEST(LogLine, LongModuleNamesAreCutAtThirtyTwo)
{
    vtxtest::LogFile log(1);
    log.Log().Message("a/b/os_averyveryverylongmodulenamethatgoeson_topic.cpp", 1, OS_LOG_FLAG_DEBUG, "x");
    const auto lines = LinesWith(log, " x");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(16, 33), "os_averyveryverylongmodulenameth ");
}

TEST(LogLine, ZeroFieldsModeWritesZeros)
{
    vtxtest::LogFile log(0x20 | 1);
    errno = 13;
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "first");
    log.Log().Message("os_cosfile.cpp", 2, OS_LOG_FLAG_DEBUG, "second");
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.substr(0, 16), "00000 000000000 ") << line;
        EXPECT_EQ(line.substr(55, 6), "    0 ") << line;
    }
}

TEST(LogLine, FlushingBitLeavesTheLevelAtTheFirstLine)
{
    vtxtest::LogFile log(4);
    // The set-up's progress line already passed, so bit 4 is gone and flushing stays on.
    EXPECT_EQ(log.Log().GetDebugLevel(), 0u);
    EXPECT_EQ(log.Log().IsFlushing(), 1u);
    EXPECT_EQ(g_uOsLogLevelHint.load(), 0u);
    EXPECT_FALSE(OsLogIsOn());
    // The log itself does not compare kind and level.
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "still written");
    EXPECT_TRUE(log.Contains("still written"));
}

TEST(LogLine, LevelHintFollowsTheLevel)
{
    vtxtest::LogFile log(1);
    EXPECT_EQ(g_uOsLogLevelHint.load(), 1u);
    EXPECT_TRUE(OsLogIsOn());
    log.Log().SetDebugLevel(0);
    EXPECT_FALSE(OsLogIsOn());
    OS_LOG_DEBUG("dropped by the macro");
    log.Log().SetDebugLevel(0x80);
    OS_LOG_DEBUG("sent by the macro");
    EXPECT_FALSE(log.Contains("dropped by the macro"));
    EXPECT_TRUE(log.Contains("sent by the macro"));
}

TEST(LogLine, RemovedLevelBitsSetFlagsOnly)
{
    vtxtest::LogFile log(0x100 | 0x400 | 0x2000 | 0x4000 | 0x2);
    EXPECT_EQ(log.Log().GetDebugLevel(), 0u);
    EXPECT_EQ(log.Log().GetIsDump(), 1u);
    EXPECT_EQ(log.Log().GetDebugFind(), 1u);
    EXPECT_TRUE(log.Log().GetIsMdns());
    EXPECT_TRUE(log.Log().GetIsNetXfer());
    EXPECT_EQ(log.Log().GetIsPreserve(), 1u);
    log.Log().SetNetXfer(false);
    EXPECT_FALSE(log.Log().GetIsNetXfer());
}

TEST(LogLine, ModesChooseKinds)
{
    struct Case
    {
        uint32_t level;
        uint32_t kind;
        bool written;
    };
    const Case cases[] = {
        {0x10 | 1, OS_LOG_FLAG_DEVICE, true},  {0x10 | 1, OS_LOG_FLAG_DEBUG, false},
        {0x10 | 1, OS_LOG_FLAG_ERROR, true},   {0x40 | 1, OS_LOG_FLAG_MEMSHARED, true},
        {0x40 | 1, OS_LOG_FLAG_DEBUG, false},  {0x800 | 1, OS_LOG_FLAG_PROGRESS, true},
        {0x800 | 1, OS_LOG_FLAG_DEBUG, false}, {0x800 | 1, OS_LOG_FLAG_ALWAYS, true},
        {1, OS_LOG_FLAG_FIND, false},          {0x400 | 1, OS_LOG_FLAG_FIND, true},
    };
    for (const Case& c : cases) {
        vtxtest::LogFile log(c.level);
        log.Log().Message("os_cosfile.cpp", 1, c.kind, "probe");
        EXPECT_EQ(log.Contains(" probe"), c.written) << std::hex << c.level << " " << c.kind;
    }
}

TEST(LogLine, EapOnlyLevelStillSendsProgress)
{
    vtxtest::LogFile log(0x800);
    EXPECT_EQ(log.Log().GetDebugLevel(), 0x800u);
    OS_LOG_PROGRESS("progress sent");
    OS_LOG_DEBUG("debug dropped");
    EXPECT_TRUE(log.Contains(" VP progress sent"));
    EXPECT_FALSE(log.Contains("debug dropped"));
}

TEST(LogLine, ModuleFilter)
{
    {
        vtxtest::LogFile log(1, "usb ~usbpnp");
        log.Log().Message("os_cosusb.cpp", 1, OS_LOG_FLAG_DEBUG, "usb passes");
        log.Log().Message("os_cosusbpnp.cpp", 1, OS_LOG_FLAG_DEBUG, "pnp dropped");
        log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "file dropped");
        log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "file error written");
        EXPECT_TRUE(log.Contains("usb passes"));
        EXPECT_FALSE(log.Contains("pnp dropped"));
        EXPECT_FALSE(log.Contains("file dropped"));
        EXPECT_TRUE(log.Contains("file error written"));
    }
    {
        vtxtest::LogFile log(1, "~xml");
        log.Log().Message("os_cosxmltask.cpp", 1, OS_LOG_FLAG_DEBUG, "xml dropped");
        log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "file written");
        EXPECT_FALSE(log.Contains("xml dropped"));
        EXPECT_TRUE(log.Contains("file written"));
    }
}

TEST(LogLine, FilterCaseAndTooManyWords)
{
    const std::string folder = "/tmp/logcase";
    mkdir(folder.c_str(), 0777);
    const std::string path = folder + "/case.log";
    COsLog log("test", path.c_str(), 1, "USB", nullptr);
    g_poslog = &log;
    log.Setup(path.c_str(), 1, nullptr, nullptr); // keeps the constructor's words
    log.Message("os_cosusb.cpp", 1, OS_LOG_FLAG_DEBUG, "upper never matches");
    log.Setup(path.c_str(), 1, "  USB\tfile ", nullptr);
    log.Message("os_cosusb.cpp", 1, OS_LOG_FLAG_DEBUG, "lowered matches");
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "w" + std::to_string(i) + " ";
    log.Setup(path.c_str(), 1, (many + "usb").c_str(), nullptr); // words past 32 are ignored
    log.Message("os_cosusb.cpp", 1, OS_LOG_FLAG_DEBUG, "past the table");
    log.Message("os_w3.cpp", 1, OS_LOG_FLAG_DEBUG, "inside the table");
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("upper never matches"), std::string::npos);
    EXPECT_NE(text.find("lowered matches"), std::string::npos);
    EXPECT_EQ(text.find("past the table"), std::string::npos);
    EXPECT_NE(text.find("inside the table"), std::string::npos);
}

// A host may set its own locale; in a Turkish one std::tolower leaves 'I' as it is. Module names and the words
// that Setup lowers must still meet.
TEST(LogLine, AHostLocaleChangesNoModuleNameNorFilterWord)
{
    const std::string locales = "/tmp/locales" + std::to_string(getpid());
    const std::string build = "mkdir -p " + locales + " && localedef -i tr_TR -f UTF-8 " + locales + "/tr_TR.UTF-8";
    if (std::system((build + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "localedef or the tr_TR locale source is missing";
    ASSERT_EQ(setenv("LOCPATH", locales.c_str(), 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr);
    ASSERT_EQ(std::tolower('I'), 'I'); // else the locale shows nothing here
    {
        vtxtest::LogFile log(1, "DevIO");
        log.Log().Message("/src/Dev_CDevIO.CPP", 1, OS_LOG_FLAG_DEBUG, "in turkish");
        EXPECT_TRUE(log.Contains(std::string("dev_cdevio") + std::string(22, ' ') + "     1 "));
        EXPECT_TRUE(log.Contains("in turkish"));
    }
    std::setlocale(LC_ALL, "C");
}

TEST(LogLine, OnlyDotLogPathsAreWritten)
{
    vtxtest::LogFile log(1, nullptr, "upper.LOG");
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "never");
    struct stat info
    {
    };
    EXPECT_NE(stat(log.Path().c_str(), &info), 0);
}

TEST(LogLine, LongTextIsWrittenWhole)
{
    vtxtest::LogFile log(1);
    const std::string big(100000, 'x');
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "%s", big.c_str());
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "after");
    const auto lines = LinesWith(log, "xxxxx");
    ASSERT_EQ(lines.size(), 1u);
    const size_t tid = std::max<size_t>(4, std::to_string(gettid()).size());
    EXPECT_EQ(lines[0].size(), 69 + tid + 100000);
    EXPECT_TRUE(log.Contains("after"));
}

TEST(LogLine, ErrnoAndUmaskUnchangedNewFileIsShared)
{
    const mode_t previous = umask(022);
    vtxtest::LogFile log(1);
    errno = EAGAIN;
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ALWAYS, "one");
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(umask(022), 022);
    struct stat info
    {
    };
    ASSERT_EQ(stat(log.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    umask(previous);
}

TEST(LogLine, PlantedLinkIsNotFollowed)
{
    const std::string folder = "/tmp/logplant";
    mkdir(folder.c_str(), 0777);
    const std::string victim = folder + "/victim.txt";
    {
        std::ofstream(victim) << "precious";
    }
    const std::string path = folder + "/planted.log";
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    COsLog log("test", path.c_str(), 1, nullptr, nullptr);
    g_poslog = &log;
    log.Setup(path.c_str(), 1, nullptr, nullptr);
    log.Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "diverted");
    std::ifstream in(victim);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "precious");
    char current[512] = {};
    EXPECT_EQ(log.GetLogFile(current, sizeof current), OS_STS_SUCCESS);
    EXPECT_STREQ(current, "/tmp/vtx.log");
    std::ifstream last("/tmp/vtx.log");
    const std::string lastText((std::istreambuf_iterator<char>(last)), {});
    EXPECT_NE(lastText.find("diverted"), std::string::npos);
}

TEST(LogLine, StateWordRules)
{
    // The state word lasts for the process: try it in a child.
    EXPECT_EXIT(
        {
            COsLog::SetHopeless(0);
            bool good = COsLog::SetHopeless(88) == 0 && COsLog::SetHopeless(5) == 88 && COsLog::GetHopeless() == 88 &&
                        COsLog::SetHopeless(11) == 88 && COsLog::GetHopeless() == 0 && COsLog::SetHopeless(1) == 0 &&
                        COsLog::SetHopeless(11) == 1 && COsLog::SetHopeless(99) == 0 && COsLog::SetHopeless(11) == 99 &&
                        COsLog::GetHopeless() == 99;
            std::exit(good ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LogLine, NoLoggingMeansNothingEver)
{
    EXPECT_EXIT(
        {
            setenv("VTX_NOLOGGING", "1", 1);
            bool good = false;
            {
                vtxtest::LogFile log(1);
                log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "never");
                struct stat info
                {
                };
                good = stat(log.Path().c_str(), &info) != 0 && COsLog::GetHopeless() == 99;
            }
            unsetenv("VTX_NOLOGGING");
            vtxtest::LogFile again(1); // a new log does not revive it
            again.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "never");
            good = good && !again.Contains("never");
            std::exit(good ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LogLine, EmptySetupWithoutPathDisables)
{
    EXPECT_EXIT(
        {
            // Disabled for good straight from "not set up": a later set-up with a file does not revive it.
            COsLog log("test", nullptr, 1, nullptr, nullptr);
            log.Setup(nullptr, 1, nullptr, nullptr);
            bool good = COsLog::GetHopeless() == 99;
            const std::string path = "/tmp/logempty" + std::to_string(getpid()) + ".log";
            log.Setup(path.c_str(), 1, nullptr, nullptr);
            log.Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "never");
            struct stat info
            {
            };
            good = good && COsLog::GetHopeless() == 99 && stat(path.c_str(), &info) != 0;
            std::exit(good ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LogLine, DataSourceStateByte)
{
    vtxtest::LogFile log(1);
    EXPECT_EQ(log.Log().GetDsState(), 9u);
    EXPECT_EQ(log.Log().GetIsTWAIN(), 0u);
    uint8_t state = 0;
    log.Log().Setup(log.Path().c_str(), 1, nullptr, &state);
    EXPECT_EQ(log.Log().GetIsTWAIN(), 1u);
    log.Log().SetDsState(0x105);
    EXPECT_EQ(state, 5);
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "stated");
    EXPECT_EQ(LinesWith(log, " S5 V. stated").size(), 1u);
}

TEST(LogLine, VariablePathForm)
{
    setenv("VTX_LOGTEST_DIR", "/tmp/varform", 1);
    mkdir("/tmp/varform", 0777);
    COsLog log("test", "@VTX_LOGTEST_DIR@/sub\\name.txt", 1, nullptr, nullptr);
    char path[512] = {};
    ASSERT_EQ(log.GetLogFile(path, sizeof path), OS_STS_SUCCESS);
    // Without a configuration the module's file name is empty.
    EXPECT_STREQ(path, "/tmp/varform/sub/name_.log");
    log.Setup("@VTX_LOGTEST_DIR@/run.log", 1, nullptr, nullptr);
    ASSERT_EQ(log.GetLogFile(path, sizeof path), OS_STS_SUCCESS);
    EXPECT_STREQ(path, "/tmp/varform/run.log");
    EXPECT_EQ(log.GetLogFile(path, 5), OS_STS_BADARG);
}

TEST(LogLine, SlotsOfLiveThreadsAndTheSixtyFifth)
{
    vtxtest::LogFile log(1);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    int releaseOne = -1;
    std::atomic<int> logged{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < 63; ++i) { // the test's own thread holds the 64th slot
        holders.emplace_back([&, i] {
            log.Log().Message("os_cosfile.cpp", i, OS_LOG_FLAG_DEBUG, "holder %d", i);
            ++logged;
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release || releaseOne == i; });
        });
    }
    while (logged.load() < 63)
        std::this_thread::yield();
    std::thread lost([&] { log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "sixty-fifth lost"); });
    lost.join();
    {
        std::lock_guard lock(mutex);
        releaseOne = 0;
    }
    cv.notify_all();
    holders[0].join();
    std::thread reused([&] { log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "slot reused"); });
    reused.join();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    for (size_t i = 1; i < holders.size(); ++i)
        holders[i].join();
    EXPECT_FALSE(log.Contains("sixty-fifth lost"));
    EXPECT_TRUE(log.Contains("slot reused"));
}

TEST(LogLine, AChildForkedWhileAnotherThreadIsAtTheLogsOwnWorkLogs)
{
    vtxtest::LogFile log(1);
    log.Log().Message("os_parent.cpp", 1, OS_LOG_FLAG_DEBUG, "before the fork");
    // As another thread does while it checks the folder, moves the file or writes a header.
    ASSERT_TRUE(COsLogImpl::EnterBusy());
    const pid_t child = fork();
    if (child == 0) {
        log.Log().Message("os_child.cpp", 1, OS_LOG_FLAG_DEBUG, "the forked child logs");
        _exit(0);
    }
    COsLogImpl::LeaveBusy();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(log.Contains("the forked child logs"));
}

TEST(LogLine, ThreadsAndProcessesWriteWholeLines)
{
    vtxtest::LogFile log(1);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    log.Log().Message("os_parent.cpp", 1, OS_LOG_FLAG_DEBUG, "before the fork"); // this thread's id is known
    const pid_t child = fork();
    if (child == 0) {
        // The forked copy logs under its own thread id, not the forking thread's.
        log.Log().Message("os_child.cpp", 1, OS_LOG_FLAG_DEBUG, "forked copy T%04d", int(gettid()));
        // Preserving: the second log's header must not empty the file the parent writes.
        COsLog other("child", log.Path().c_str(), 1 | 0x2, nullptr, nullptr);
        other.Setup(log.Path().c_str(), 1 | 0x2, nullptr, nullptr);
        for (int i = 0; i < kLines; ++i)
            other.Message("os_child.cpp", i, OS_LOG_FLAG_DEBUG, "child line %d %s", i, std::string(200, 'c').c_str());
        _exit(0);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.Log().Message("os_parent.cpp", i, OS_LOG_FLAG_DEBUG, "thread %d line %d %s", t, i,
                                  std::string(100, 'p').c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    int parentLines = 0;
    int childLines = 0;
    const std::regex body(R"(.* V\. (thread \d line \d+ p{100}|child line \d+ c{200})$)");
    int forkedLines = 0;
    for (const auto& line : log.Lines()) {
        if (line.find("OsServicesStart") != std::string::npos || line.find("before the fork") != std::string::npos)
            continue;
        if (const size_t at = line.find("forked copy "); at != std::string::npos) {
            ++forkedLines;
            EXPECT_NE(line.find(" " + line.substr(at + 12) + " S9 V. forked copy"), std::string::npos) << line;
            continue;
        }
        EXPECT_TRUE(std::regex_match(line, kLine) && std::regex_match(line, body)) << line;
        (line.find("child line") != std::string::npos ? childLines : parentLines)++;
    }
    EXPECT_EQ(parentLines, kThreads * kLines);
    EXPECT_EQ(childLines, kLines);
    EXPECT_EQ(forkedLines, 1);
}

namespace {

int OpenDescriptors()
{
    int count = 0;
    if (DIR* const folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr)
            ++count;
        closedir(folder);
    }
    return count;
}

void* LogUntilCancelled(void* arg)
{
    auto* const log = static_cast<COsLog*>(arg);
    for (;;) {
        log->Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "until cancelled");
        pthread_testcancel();
    }
    return nullptr;
}

} // namespace

TEST(LogLine, CancelledLoggerLeaksNothing)
{
    vtxtest::LogFile log(1);
    const int before = OpenDescriptors();
    for (int round = 0; round < 20; ++round) {
        pthread_t thread{};
        ASSERT_EQ(pthread_create(&thread, nullptr, LogUntilCancelled, &log.Log()), 0);
        // Counted in the text as it stands: the log grows while it is read, and splitting it into lines each
        // time makes the wait slower than the logger.
        while (Occurrences(log.Text(), "until cancelled") < size_t(round + 1) * 3)
            std::this_thread::yield();
        pthread_cancel(thread);
        pthread_join(thread, nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "still logging");
    EXPECT_TRUE(log.Contains("still logging"));
}

TEST(LogLine, StderrHelpers)
{
    char buffer[8] = "ab";
    COsLog::LogSStrCat(buffer, sizeof buffer, "cde");
    EXPECT_STREQ(buffer, "abcde");
    COsLog::LogSStrCat(buffer, sizeof buffer, "xyz"); // does not fit: unchanged
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(COsLog::LogSStrCatf(buffer, sizeof buffer, "%d", 12), 7);
    EXPECT_EQ(COsLog::LogSStrCatf(buffer, sizeof buffer, "%d", 1), -1);
    EXPECT_EQ(COsLog::LogSStrPrintf(buffer, sizeof buffer, "%s", "1234567"), 7);
    EXPECT_EQ(COsLog::LogSStrPrintf(buffer, sizeof buffer, "%s", "12345678"), -1);
    EXPECT_EQ(COsLog::LogSStrPrintf(nullptr, 4, "%s", "x"), -1);
}

// Each new path opens with a header, which looks for the version resources in the whole test program; the
// thread sanitizer checks every byte of that search, so it gets fewer changes, still many against four loggers.
#if defined(__SANITIZE_THREAD__)
constexpr int kPathChanges = 200;
constexpr int kNewFiles = 40;
constexpr int kDebugFolderFiles = 8; // each header there searches the resources again
constexpr int kDebugFolderMoves = 12;
#else
constexpr int kPathChanges = 3000;
constexpr int kNewFiles = 300;
constexpr int kDebugFolderFiles = 300;
constexpr int kDebugFolderMoves = 300;
#endif

TEST(LogLine, PathChangedWhileThreadsLog)
{
    vtxtest::LogFile log(1);
    const std::string first = log.Folder() + "/aaaaaaaaaaaa.log";
    const std::string second = log.Folder() + "/bbbbbbbbbbbb.log";
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!done.load())
                log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "moving target");
        });
    }
    for (int i = 0; i < kPathChanges; ++i)
        log.Log().Setup((i % 2 == 0 ? first : second).c_str(), 1, nullptr, nullptr);
    done = true;
    for (auto& thread : threads)
        thread.join();
    // Every line went to one of the paths as a whole: no file under a mixed name.
    std::vector<std::string> names;
    if (DIR* const folder = opendir(log.Folder().c_str())) {
        while (const dirent* const entry = readdir(folder)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        }
        closedir(folder);
    }
    for (const std::string& name : names)
        EXPECT_TRUE(name == "test.log" || name == "aaaaaaaaaaaa.log" || name == "bbbbbbbbbbbb.log") << name;
}

// A test's log over a live one, as over the services' log, whose threads write through the pointer they read: the
// live log is lent to the test's file and given back, never replaced or deleted under them.
TEST(LogLine, ATestLogOverALiveLogLendsIt)
{
    vtxtest::LogFile outer(1);
    COsLog* const live = g_poslog;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) {
            OS_LOG_DEBUG("from a thread of the services");
            usleep(200);
        }
    });
    for (int i = 0; i < 20; ++i) {
        {
            vtxtest::LogFile inner(1);
            EXPECT_EQ(g_poslog, live);
            EXPECT_EQ(&inner.Log(), live);
            OS_LOG_DEBUG("lent %d", i);
            EXPECT_TRUE(inner.Contains("lent " + std::to_string(i)));
        }
        ASSERT_EQ(g_poslog, live);
        OS_LOG_DEBUG("given back %d", i);
        EXPECT_TRUE(outer.Contains("given back " + std::to_string(i)));
    }
    done = true;
    writer.join();
}

// A new file's header belongs to the new file alone, also while other threads log across Setup: written into the
// old file it would empty that file, and the new one would open without it.
TEST(LogLine, SetupToANewFileWhileThreadsLogHeadsTheNewFile)
{
    vtxtest::LogFile log(1);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "busy");
                usleep(100);
            }
        });
    }
    int headless = 0;
    for (int i = 0; i < kNewFiles; ++i) {
        const std::string path = log.Folder() + "/run" + std::to_string(i) + ".log";
        log.Log().Setup(path.c_str(), 1, nullptr, nullptr);
        // The threads write the header soon, also on a loaded machine; one the old file took never comes.
        bool headed = false;
        for (int wait = 0; wait < 2000 && !headed; ++wait) {
            // Setup makes the log active again, so that other threads' lines may stand amid the header.
            std::ifstream in(path, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            headed = text.str().find("### log <") != std::string::npos;
            if (!headed)
                usleep(5000);
        }
        std::remove(path.c_str());
        if (!headed) {
            headless = i + 1;
            break;
        }
    }
    done = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(headless, 0) << "the first file without its header, counted from 1";
}

namespace {

// Only the head of the file is read: the header opens it, and the threads' lines make it grow fast.
bool FileHolds(const std::string& path, const std::string& part)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    return head.find(part) != std::string::npos;
}

// Threads that log errors, which every level writes, until they are stopped.
class Loggers
{
public:
    Loggers(COsLog& log, int count)
    {
        for (int t = 0; t < count; ++t) {
            m_threads.emplace_back([this, &log] {
                while (!m_done.load()) {
                    log.Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "busy");
                    usleep(50);
                }
            });
        }
    }
    ~Loggers()
    {
        m_done = true;
        for (auto& thread : m_threads)
            thread.join();
    }
    Loggers(const Loggers&) = delete;
    Loggers& operator=(const Loggers&) = delete;

private:
    std::atomic<bool> m_done{false};
    std::vector<std::thread> m_threads;
};

} // namespace

// A header still pending when Setup moves on to another file moves with it, also when a thread takes the pending
// one for the old file meanwhile: the last file of two quick Setups opens with its header.
TEST(LogLine, SetupPastAPendingHeaderHeadsTheLastFile)
{
    vtxtest::LogFile log(1);
    int headless = 0;
    {
        Loggers loggers(log.Log(), 3);
        for (int i = 0; i < kNewFiles && headless == 0; ++i) {
            const std::string first = log.Folder() + "/first" + std::to_string(i) + ".log";
            const std::string last = log.Folder() + "/last" + std::to_string(i) + ".log";
            // Level 0: Setup writes no line of its own, so the first file's header stays pending for the threads.
            log.Log().Setup(first.c_str(), 0, nullptr, nullptr);
            log.Log().Setup(last.c_str(), 0, nullptr, nullptr);
            bool headed = false;
            for (int wait = 0; wait < 2000 && !headed; ++wait) {
                headed = FileHolds(last, "### log <" + last + ">");
                if (!headed)
                    usleep(5000);
            }
            std::remove(first.c_str());
            std::remove(last.c_str());
            if (!headed)
                headless = i + 1;
        }
    }
    log.Log().Setup(log.Path().c_str(), 1, nullptr, nullptr);
    EXPECT_EQ(headless, 0) << "the first round whose last file has no header, counted from 1";
}

// A header that overlaps another thread's internal work (here the move into the debug folder) leaves the log
// active once both are done: left busy, it would drop every line of every thread until the next Setup.
TEST(LogLine, AHeaderAmidOtherInternalWorkLeavesTheLogActive)
{
    vtxtest::LogFile log(1);
    const std::string debug = log.Folder() + "/debug/a/b/c";
    setenv("VTX_DEBUGDIR", debug.c_str(), 1);
    int stuck = 0;
    std::string seen;
    {
        Loggers loggers(log.Log(), 4);
        for (int i = 0; i < kDebugFolderFiles && stuck == 0; ++i) {
            const std::string path = log.Folder() + "/run" + std::to_string(i) + ".log";
            log.Log().Setup(path.c_str(), 1, nullptr, nullptr);
            // Once the header stands, in the given file or the debug folder's, nothing keeps the log busy.
            bool active = false;
            for (int wait = 0; wait < 2000 && !active; ++wait) {
                char current[512] = {};
                (void)log.Log().GetLogFile(current, sizeof current);
                active =
                    (FileHolds(path, "### log <") || FileHolds(current, "### log <")) && COsLog::GetHopeless() == 0;
                if (!active)
                    usleep(5000);
            }
            std::remove(path.c_str());
            // Only a log left busy fails here; one whose header went missing with the debug folder's move is
            // active all the same.
            if (!active && COsLog::GetHopeless() != 0) {
                stuck = i + 1;
                char current[512] = {};
                (void)log.Log().GetLogFile(current, sizeof current);
                seen = "state " + std::to_string(COsLog::GetHopeless()) + ", path " + current + ", header " +
                       (FileHolds(current, "### log <") ? "written" : "missing");
            }
        }
    }
    unsetenv("VTX_DEBUGDIR");
    COsLog::SetHopeless(11);
    log.Log().Setup(log.Path().c_str(), 1, nullptr, nullptr);
    EXPECT_EQ(stuck, 0) << "the first round after which the log stayed busy, counted from 1: " << seen;
}

namespace {

std::vector<std::string> FolderFiles(const std::string& folder)
{
    std::vector<std::string> paths;
    if (DIR* const entries = opendir(folder.c_str())) {
        while (const dirent* const entry = readdir(entries)) {
            if (entry->d_type == DT_REG)
                paths.push_back(folder + "/" + entry->d_name);
        }
        closedir(entries);
    }
    return paths;
}

// The file's first line opens a header, and that header names the file itself.
bool OpensWithItsHeader(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::getline(in, first);
    return first.compare(0, 6, "00000 ") == 0 && first.find(" ### (") != std::string::npos &&
           FileHolds(path, "### log <" + path + ">\r\n");
}

} // namespace

// With a debug folder every Setup's file goes there under a new name. Threads that log across those moves write
// no line under the given name nor into a moved file before its header: each file made opens with its own header.
TEST(LogLine, DebugFolderMovesWhileThreadsLogHeadEveryNewFile)
{
    vtxtest::LogFile log(1);
    const std::string debug = log.Folder() + "/debug";
    setenv("VTX_DEBUGDIR", debug.c_str(), 1);
    int headless = 0;
    std::string seen;
    {
        Loggers loggers(log.Log(), 4);
        for (int i = 0; i < kDebugFolderMoves && headless == 0; ++i) {
            const std::string given = log.Folder() + "/run" + std::to_string(i) + ".log";
            log.Log().Setup(given.c_str(), 1, nullptr, nullptr);
            bool headed = false;
            std::string current;
            for (int wait = 0; wait < 2000 && !headed; ++wait) {
                char path[512] = {};
                (void)log.Log().GetLogFile(path, sizeof path);
                current = path;
                headed = current.starts_with(debug + "/") && FileHolds(current, "### log <" + current + ">");
                if (!headed)
                    usleep(5000);
            }
            if (!headed) {
                headless = i + 1;
                seen = current;
            }
        }
    }
    unsetenv("VTX_DEBUGDIR");
    log.Log().Setup(log.Path().c_str(), 1, nullptr, nullptr);
    EXPECT_EQ(headless, 0) << "the first round whose log file has no header, counted from 1: " << seen;
    std::vector<std::string> made = FolderFiles(debug);
    EXPECT_FALSE(made.empty());
    for (const std::string& path : FolderFiles(log.Folder())) {
        if (path != log.Path())
            made.push_back(path);
    }
    int wrong = 0;
    for (const std::string& path : made) {
        if (!OpensWithItsHeader(path) && ++wrong <= 3)
            ADD_FAILURE() << "without its header: " << path;
    }
    EXPECT_EQ(wrong, 0) << "of " << made.size() << " files";
}

// On one thread a new file given to Setup goes to the debug folder, made with its parents, under the time of the
// move; it opens with its header and then the line that moved it, and the given name is never made. A Setup
// without a file moves on to a new name too, but asks for no header.
TEST(LogLine, DebugFolderTakesSetupsFileWithItsHeaderThenTheLine)
{
    vtxtest::LogFile log(1);
    const std::string debug = log.Folder() + "/debug/a/b";
    const std::string given = log.Folder() + "/given.log";
    const std::regex moved(debug + R"(/\d{17}\.log)");
    const auto current = [&log] {
        char path[512] = {};
        (void)log.Log().GetLogFile(path, sizeof path);
        return std::string(path);
    };
    const auto linesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };
    setenv("VTX_DEBUGDIR", debug.c_str(), 1);
    // Level 0: Setup writes no line of its own, so the test's first line is the one that moves the file.
    log.Log().Setup(given.c_str(), 0, nullptr, nullptr);
    log.Log().Message("os_cosfile.cpp", 1, OS_LOG_FLAG_ERROR, "first");
    log.Log().Message("os_cosfile.cpp", 2, OS_LOG_FLAG_ERROR, "second");
    const std::string first = current();
    EXPECT_TRUE(std::regex_match(first, moved)) << first;
    const std::vector<std::string> lines = linesOf(first);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].compare(0, 6, "00000 "), 0) << lines[0];
    EXPECT_NE(lines[0].find(" ### ("), std::string::npos) << lines[0];
    const size_t body = lines.size() - 2;
    EXPECT_NE(lines[body - 1].find("### log <" + first + ">\r"), std::string::npos) << lines[body - 1];
    for (size_t i = 0; i < body; ++i)
        EXPECT_TRUE(vtxtest::LogFile::IsHeaderLine(lines[i])) << lines[i];
    EXPECT_NE(lines[body].find(" VE first\r"), std::string::npos) << lines[body];
    EXPECT_NE(lines[body + 1].find(" VE second\r"), std::string::npos) << lines[body + 1];

    // The next name is the time of the next move: wait until the clock shows another one.
    for (int wait = 0; wait < 1000; ++wait) {
        OsTimeRecord now{};
        COsTime::GetLocalTime(&now);
        char stamp[32] = {};
        COsTime::GetStringTime(&now, stamp, sizeof stamp);
        if (first.find(stamp) == std::string::npos)
            break;
        usleep(1000);
    }
    log.Log().Setup(nullptr, 0, nullptr, nullptr);
    log.Log().Message("os_cosfile.cpp", 3, OS_LOG_FLAG_ERROR, "third");
    const std::string next = current();
    EXPECT_TRUE(std::regex_match(next, moved)) << next;
    EXPECT_NE(next, first);
    const std::vector<std::string> nextLines = linesOf(next);
    ASSERT_EQ(nextLines.size(), 1u);
    EXPECT_NE(nextLines[0].find(" VE third\r"), std::string::npos) << nextLines[0];
    EXPECT_EQ(linesOf(first).size(), lines.size());

    unsetenv("VTX_DEBUGDIR");
    log.Log().Setup(log.Path().c_str(), 1, nullptr, nullptr);
    EXPECT_EQ(access(given.c_str(), F_OK), -1);
}

// A lent log comes back as it was: its file keeps what it held and gets no second header, and what the test's
// level and filter set for good (E/A/P only, the flags, flushing, preserve) is undone.
TEST(LogLine, ALentLogComesBackAsItWas)
{
    vtxtest::LogFile outer(1);
    COsLog& live = outer.Log();
    live.Message("os_cosfile.cpp", 1, OS_LOG_FLAG_DEBUG, "before lending");
    {
        vtxtest::LogFile inner(1 | 0x2 | 0x4 | 0x100 | 0x400 | 0x800 | 0x2000 | 0x4000, "cos");
        ASSERT_EQ(&inner.Log(), &live);
        live.Message("os_cosusb.cpp", 1, OS_LOG_FLAG_PROGRESS, "lent");
        ASSERT_TRUE(inner.Contains("lent"));
        ASSERT_TRUE(live.GetIsDump() && live.GetIsMdns() && live.GetIsNetXfer() && live.GetDebugFind() &&
                    live.GetIsPreserve() && live.IsFlushing());
    }
    EXPECT_EQ(live.GetDebugLevel(), 1u);
    EXPECT_FALSE(live.GetIsDump());
    EXPECT_FALSE(live.GetIsMdns());
    EXPECT_FALSE(live.GetIsNetXfer());
    EXPECT_EQ(live.GetDebugFind(), 0u);
    EXPECT_EQ(live.GetIsPreserve(), 0u);
    EXPECT_EQ(live.IsFlushing(), 0u);
    // A debug line of a module the test's filter left out: neither E/A/P only nor the filter outlive the test.
    live.Message("dev_cdevio.cpp", 1, OS_LOG_FLAG_DEBUG, "given back");
    const std::string text = outer.Text();
    EXPECT_NE(text.find("before lending"), std::string::npos) << text;
    EXPECT_NE(text.find("given back"), std::string::npos) << text;
    EXPECT_EQ(Occurrences(text, "### log <"), 1u) << text;
}
