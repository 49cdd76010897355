// The header of a new log file: its lines, their numbers and times, and a preserved file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "os_coslog_fixture.h"
#include "runtime/os_base_log.h"

namespace {

using vtxtest::LogFile;

// The lines of the header and the message after it.
struct Header
{
    std::vector<std::string> lines;
    size_t logLine = 0;
};

Header ReadHeader(const std::vector<std::string>& lines, size_t from)
{
    Header header;
    for (size_t i = from; i < lines.size(); ++i) {
        header.lines.push_back(lines[i]);
        if (lines[i].find("### log <") != std::string::npos) {
            header.logLine = header.lines.size() - 1;
            break;
        }
    }
    return header;
}

TEST(LogHeader, ANewFileOpensWithNumberedLinesThenTheMessage)
{
    LogFile log(4);
    log.Log().Message(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "the first message");
    const std::vector<std::string> lines = log.AllLines();
    const Header header = ReadHeader(lines, 0);
    ASSERT_GE(header.logLine, 4u) << log.Text();
    ASSERT_LE(header.logLine, 5u);

    const std::regex plain(R"(^(\d{5}) (\d{9}) (.{32}) +\d+ +\d+ T\d{4,} S\d V. (.*)$)");
    const std::regex extended(R"(^(\d{5}) (\d{9})000 (.{32}) +\d+ +\d+ T\d{4,} S\d V. (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(header.lines[0], m, plain)) << header.lines[0];
    EXPECT_EQ(m[1], "00000");
    const std::string hhmmssmmm = m[2];
    // The time after the date is the time of the prefix: the time of the message that triggered the header.
    const std::regex first(
        R"(^### \(\d{4}/\d{2}/\d{2} (\d{2}):(\d{2}):(\d{2})\.(\d{3})\) Debug=4 DebugFilter=<.*> Version=~19\.16\.0\.0$)");
    const std::string text0 = m[4];
    std::smatch t;
    ASSERT_TRUE(std::regex_match(text0, t, first)) << text0;
    EXPECT_EQ(std::string(t[1]) + std::string(t[2]) + std::string(t[3]) + std::string(t[4]), hhmmssmmm);

    ASSERT_TRUE(std::regex_match(header.lines[1], m, plain));
    EXPECT_EQ(m[1], "00001");
    EXPECT_TRUE(std::regex_search(
        header.lines[1], std::regex(R"(### systemInfo <arch:(9|0) ps:\d+ pmask:0x00000000 ncpu:\d+ cputype:-?\d+ )"
                                    R"(cpulevel:-?\d+ cpurev:0 bits:proc-\d+/mach-\d+ spd:~-?\d+ pid:\d+ )"
                                    R"(pmem:-?\d+/-?\d+ vmem:-?\d+/-?\d+ memload:-?\d+ integrity:(high|medium)>$)")))
        << header.lines[1];
    ASSERT_TRUE(std::regex_match(header.lines[2], m, extended)) << header.lines[2];
    EXPECT_EQ(m[1], "00002");
    EXPECT_EQ(std::string(m[4]).rfind("### osInfo <Os:", 0), 0u);
    ASSERT_TRUE(std::regex_match(header.lines[3], m, plain));
    EXPECT_EQ(m[1], "00003");
    EXPECT_TRUE(std::regex_search(
        header.lines[3],
        std::regex(
            R"(### appInfo <[^>]*test_runtime> cd=\(n/a\) versioncfg=\S+ versionresource=\S+ versionsimple=\S+$)")))
        << header.lines[3];
    if (header.logLine == 5) {
        EXPECT_NE(header.lines[4].find("### dllInfo <"), std::string::npos);
    }
    ASSERT_TRUE(std::regex_match(header.lines[header.logLine], m, extended));
    EXPECT_EQ(std::stoi(m[1]), int(header.logLine));
    EXPECT_EQ(std::string(m[4]), "### log <" + log.Path() + ">");

    ASSERT_GT(lines.size(), header.logLine + 1);
    ASSERT_TRUE(std::regex_match(lines[header.logLine + 1], m, plain));
    EXPECT_EQ(std::stoi(m[1]), int(header.logLine) + 1);
    // The message that triggered the header (set-up's own line) follows, then the first message.
    ASSERT_GT(lines.size(), header.logLine + 2);
    EXPECT_NE(lines[header.logLine + 2].find("the first message"), std::string::npos);
    // Exactly one header.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("### log <") != std::string::npos; }),
              1);
}

TEST(LogHeader, ASecondLogOnTheFileEmptiesItUnlessPreserved)
{
    const struct
    {
        uint32_t level;
        size_t headers;
    } cases[] = {{4, 1}, {4 | 0x2, 2}};
    for (const auto& c : cases) {
        LogFile first(c.level);
        first.Log().Message(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "from the first");
        COsLog* const saved = g_poslog;
        {
            COsLog second("second", first.Path().c_str(), c.level, nullptr, nullptr);
            g_poslog = &second;
            second.Setup(first.Path().c_str(), c.level, nullptr, nullptr);
            second.Message(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, "from the second");
        }
        g_poslog = saved;
        const std::string text = first.Text();
        size_t headers = 0;
        for (size_t at = text.find("### log <"); at != std::string::npos; at = text.find("### log <", at + 1))
            ++headers;
        EXPECT_EQ(headers, c.headers) << c.level;
        EXPECT_EQ(text.find("from the first") != std::string::npos, c.headers == 2) << c.level;
        EXPECT_NE(text.find("from the second"), std::string::npos);
    }
}

} // namespace
