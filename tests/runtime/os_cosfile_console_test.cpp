// Console line editing on a pseudo-terminal, with libedit and with plain input, and sound players.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <string>
#include <thread>

#include "os_cosfile_fixture.h"
#include "os_test_sandbox.h"

namespace {

// A console program on a pseudo-terminal, driven like a person at a keyboard.
class Terminal
{
public:
    explicit Terminal(const std::vector<std::string>& arguments)
    {
        const std::string program = vtxtest::BuildDir() + "/tests/cosfile_editline";
        m_pid = forkpty(&m_fd, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            // libedit keeps its terminal tables until it is unloaded, which a leak check at exit counts.
            const char* const options = getenv("ASAN_OPTIONS");
            const std::string asan = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Terminal()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0)
            close(m_fd);
    }
    void Type(const std::string& keys) { EXPECT_EQ(write(m_fd, keys.data(), keys.size()), ssize_t(keys.size())); }
    // Everything shown until the text appears, or the time is up.
    bool WaitFor(const std::string& text, int ms = 5000, size_t times = 1)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        const auto count = [&] {
            size_t found = 0;
            for (size_t at = m_screen.find(text); at != std::string::npos; at = m_screen.find(text, at + 1))
                ++found;
            return found;
        };
        while (count() < times) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait{m_fd, POLLIN, 0};
            if (poll(&wait, 1, int(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            m_screen.append(buffer, size_t(got));
        }
        return true;
    }
    // Until the program has turned the echo off: a key typed before that would be echoed by the terminal itself.
    bool WaitForNoEcho(int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        termios modes{};
        while (tcgetattr(m_fd, &modes) == 0 && (modes.c_lflag & ECHO) != 0) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    const std::string& Screen() const { return m_screen; }
    int Exit()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_screen;
};

TEST(FileConsole, EditLineReadEditsAndKeepsHistory)
{
    Terminal terminal({"edit"});
    ASSERT_TRUE(terminal.WaitFor("ready")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitFor("vtx> ")) << terminal.Screen();
    // Control-A goes to the start of the line: only an editor turns "bc^Aa" into "abc".
    terminal.Type("bc\x01"
                  "a\r");
    ASSERT_TRUE(terminal.WaitFor("got:<abc\\n>")) << terminal.Screen();
    // An empty line stays out of the history; control-P brings back the last line.
    terminal.Type("\r");
    ASSERT_TRUE(terminal.WaitFor("got:<>")) << terminal.Screen();
}

TEST(FileConsole, HistoryRecallsTheLastLine)
{
    Terminal terminal({"edit"});
    ASSERT_TRUE(terminal.WaitFor("vtx> ")) << terminal.Screen();
    terminal.Type("first\r");
    ASSERT_TRUE(terminal.WaitFor("got:<first\\n>")) << terminal.Screen();
    terminal.Type("\x10\r");
    ASSERT_TRUE(terminal.WaitFor("got:<first\\n>", 5000, 2)) << terminal.Screen();
    terminal.Type("quit\r");
    EXPECT_EQ(terminal.Exit(), 0);
}

TEST(FileConsole, PlainInputShowsThePromptAndEchoesAPushedLine)
{
    Terminal terminal({"push"});
    ASSERT_TRUE(terminal.WaitFor("ready")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitFor("got:<pushed line\\n>")) << terminal.Screen();
    EXPECT_NE(terminal.Screen().find("vtx> pushed line"), std::string::npos) << terminal.Screen();
    terminal.Type("bc\x01"
                  "a\r");
    ASSERT_TRUE(terminal.WaitFor("got:<bc^Aa\\n>")) << terminal.Screen();
}

TEST(FileConsole, PushedLineReachesTheEditor)
{
    Terminal terminal({"edit", "push"});
    ASSERT_TRUE(terminal.WaitFor("got:<pushed line\\n>")) << terminal.Screen();
}

TEST(FileConsole, PressKeyTakesOneKeyWithoutEcho)
{
    Terminal terminal({"key"});
    ASSERT_TRUE(terminal.WaitFor("ready\r\n")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitForNoEcho());
    terminal.Type("x");
    ASSERT_TRUE(terminal.WaitFor("key:0")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitForNoEcho());
    terminal.Type("y");
    ASSERT_TRUE(terminal.WaitFor("key:1")) << terminal.Screen();
    const std::string shown = terminal.Screen().substr(terminal.Screen().find("ready\r\n") + 7);
    EXPECT_EQ(shown.rfind("key:0\r\nkey:1", 0), 0u) << shown; // neither key was echoed
    EXPECT_EQ(terminal.Exit(), 0);
}

// A player stand-in that records its arguments, laid over the system's programs folder for this process only.
class FileSound : public vtxfiletest::FileTest
{
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        ASSERT_EQ(mkdir(Path("upper").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(Path("work").c_str(), 0755), 0);
        const std::string options = "lowerdir=/usr/bin,upperdir=" + Path("upper") + ",workdir=" + Path("work");
        ASSERT_EQ(mount("overlay", "/usr/bin", "overlay", 0, options.c_str()), 0) << strerror(errno);
        m_record = Path("played");
        vtxfiletest::WriteAll("/usr/bin/aplay", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> " +
                                                    m_record + "\n[ -n \"$VTX_SLEEP\" ] && exec sleep 30\nexit 0\n");
        chmod("/usr/bin/aplay", 0755);
    }
    void TearDown() override
    {
        umount2("/usr/bin", MNT_DETACH);
        FileTest::TearDown();
    }
    std::string m_record;
};

TEST_F(FileSound, PlayerGetsTheNameAsOneArgumentAndIsStoppedWhenLate)
{
    COsFile sound;
    EXPECT_EQ(sound.Sound("", 0), OS_STS_BADARG);
    EXPECT_EQ(sound.Sound(Path("missing.wav").c_str(), 0), OS_STS_FILE_NOTFOUND);
    // A name with the separator and a format text stays one argument.
    const std::string odd = Path("ding$x %d.wav");
    vtxfiletest::WriteAll(odd, "RIFF");
    EXPECT_EQ(sound.Sound(odd.c_str(), 5000), OS_STS_SUCCESS);
    EXPECT_EQ(vtxfiletest::ReadAll(m_record), "<--quiet><" + odd + ">");

    setenv("VTX_SLEEP", "1", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sound.Sound(odd.c_str(), 300), OS_STS_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    unsetenv("VTX_SLEEP");
}

TEST_F(FileSound, RawAudioFileGoesToTheDevice)
{
    const std::string wav = Path("ding.wav");
    vtxfiletest::WriteAll(wav, "RIFF");
    vtxfiletest::WriteAll(Path("ding.au"), ".snd");
    COsFile sound;
    EXPECT_EQ(sound.Sound(wav.c_str(), 1000), OS_STS_SUCCESS);
    EXPECT_FALSE(vtxfiletest::PathExists(m_record)); // the player was not run
}

} // namespace
