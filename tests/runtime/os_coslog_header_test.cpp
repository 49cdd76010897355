// The header of a new log file: its lines, their numbers and times, and a preserved file.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "os_coslog_fixture.h"
#include "runtime/os_base_log.h"
#include "runtime/os_coslog_header.h"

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

// The thread waits in write() on the descriptor, as the kernel reports its system call.
bool WaitsWriting(pid_t thread, int fd)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string first;
    in >> number >> first;
    char wanted[32];
    (void)std::snprintf(wanted, sizeof wanted, "0x%x", fd);
    return number == SYS_write && first == wanted;
}

TEST(LogHeader, WhileItIsWrittenTheLogAndAChildForkedMeanwhileKeepAStateThatIsNotActive)
{
    // A line may be admitted while the log is active, and the log disabled for good or constructed anew before that
    // line writes the header. Only an active log is busy during the header, and busy is what a forked child ends.
    const struct
    {
        int64_t before;
        int64_t during;
    } cases[] = {{OS_LOGSTATE_ACTIVE, OS_LOGSTATE_BUSY},
                 {OS_LOGSTATE_DISABLED, OS_LOGSTATE_DISABLED},
                 {OS_LOGSTATE_NOTSETUP, OS_LOGSTATE_NOTSETUP}};
    LogFile log(1);
    COsLogImpl& impl = LogFile::ImplOf(log.Log());
    for (const auto& c : cases) {
        // The state word lasts for the process: each case runs in a child.
        EXPECT_EXIT(
            {
                int pipes[2];
                if (pipe2(pipes, O_CLOEXEC) != 0)
                    std::exit(2);
                // A full pipe holds the header at its first line.
                (void)fcntl(pipes[1], F_SETFL, O_NONBLOCK);
                const char filler[4096] = {};
                while (::write(pipes[1], filler, sizeof filler) > 0) {
                }
                (void)fcntl(pipes[1], F_SETFL, 0);
                LogMessageTemp slot;
                slot.iBufferSize = 8192;
                slot.pszBuffer = static_cast<char*>(std::calloc(size_t(slot.iBufferSize), 1));
                slot.iFd = pipes[1];
                COsLogImpl::s_lHopeless.store(c.before);
                std::atomic<pid_t> writer{0};
                std::thread header([&] {
                    writer = gettid();
                    OsLogWriteHeader(impl, slot, log.Path().c_str());
                });
                bool waits = false;
                for (int i = 0; i < 10000 && !waits; ++i) {
                    waits = writer != 0 && WaitsWriting(writer, pipes[1]);
                    if (!waits)
                        usleep(1000);
                }
                const int64_t during = COsLog::GetHopeless();
                const pid_t child = fork();
                if (child == 0)
                    _exit(int(COsLog::GetHopeless()));
                int status = -1;
                (void)waitpid(child, &status, 0);
                // The header's remaining writes fail and it ends.
                signal(SIGPIPE, SIG_IGN);
                ::close(pipes[0]);
                header.join();
                std::free(slot.pszBuffer);
                const int64_t after = COsLog::GetHopeless();
                const int64_t inChild = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                // The child starts from the state that the parent returns to.
                const bool good = waits && during == c.during && inChild == c.before && after == c.before;
                if (!good)
                    (void)std::fprintf(stderr, "waits %d, during %lld, child %lld, after %lld\n", int(waits),
                                       (long long)during, (long long)inChild, (long long)after);
                std::exit(good ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "state before the header " << c.before;
    }
}

} // namespace
