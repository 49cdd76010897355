// The library inside someone else's process: one host loads, scans with and unloads the installed device.so two
// hundred times, some scans cut off in the middle, and is left with the descriptors, threads, children, signal
// handlers, umask and working folder it had, the library gone and its memory where it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os_test_process.h"
#include "os_test_sandbox.h"
#include "os_test_scanrig.h"

extern char** environ;

namespace {

constexpr int kRounds = 200;
constexpr int kCutEvery = 5;

// Where a cut round stops the scanner's page message: (request, bytes sent before the reset). A page's message is
// a 16-byte header and 76,816 bytes of page; the end of the job a header and 16 bytes.
struct Cut
{
    int request;
    size_t bytes;
};
const std::vector<Cut> kCuts = {{1, 0},  {1, 8},     {1, 16}, {1, 17}, {1, 40000}, {1, 76831}, {2, 0},
                                {2, 16}, {2, 76831}, {3, 0},  {3, 8},  {3, 16},    {3, 31}};

// The host as a child with its input and output on pipes.
class Host
{
public:
    Host(const std::string& library, const std::string& output)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = vtxtest::BuildDir() + "/tests/hostrounds";
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(library.c_str()),
                                   const_cast<char*>(output.c_str()), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_to = fdopen(in[1], "w");
        m_from = fdopen(out[0], "r");
    }
    ~Host()
    {
        if (m_to != nullptr)
            std::fclose(m_to);
        if (m_from != nullptr)
            std::fclose(m_from);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ok() const { return m_pid > 0 && m_to != nullptr && m_from != nullptr; }
    // The next line the host wrote; false at its end. Everything read is kept for the failure message.
    bool Line(std::string* line)
    {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, m_from) == nullptr)
            return false;
        *line = buffer;
        m_strLog += *line;
        if (!line->empty() && line->back() == '\n')
            line->pop_back();
        return true;
    }
    void Say(const char* word)
    {
        std::fprintf(m_to, "%s\n", word);
        std::fflush(m_to);
    }
    int Wait()
    {
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Tail() const { return m_strLog.substr(m_strLog.size() > 6000 ? m_strLog.size() - 6000 : 0); }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
    std::string m_strLog;
};

bool BothSides(const std::string& folder)
{
    return vtxtest::ScanImageIsPage(folder + "/" + vtxtest::ScanImageName(1, 0), 1, 0) &&
           vtxtest::ScanImageIsPage(folder + "/" + vtxtest::ScanImageName(1, 1), 1, 1);
}

TEST(HostSurvival, TwoHundredRoundsSomeCutLeaveTheHostAsItWas)
{
    vtxtest::ScanRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    const std::string output = vtxtest::Output("bash -c 'mktemp -d /tmp/rounds.XXXXXX'");
    ASSERT_FALSE(output.empty());
    const std::string folder = output.substr(0, output.size() - 1);
    Host host(rig.Library(), folder);
    ASSERT_TRUE(host.Ok());

    int failedCuts = 0;
    std::string line;
    bool cut = false;
    while (host.Line(&line)) {
        int round = 0;
        int code = 0;
        if (std::sscanf(line.c_str(), "round %d", &round) == 1 && line.rfind("round ", 0) == 0) {
            std::system(("rm -f '" + folder + "'/*.pgm").c_str());
            if (round > kRounds) {
                rig.StopFeeding();
                host.Say("end");
                continue;
            }
            cut = round % kCutEvery == 0;
            const Cut& where = kCuts[size_t(round / kCutEvery) % kCuts.size()];
            rig.Feed(vtxtest::ScanSheets(1), {cut ? where.request : 0, where.bytes, false});
            host.Say("go");
        } else if (line.rfind("result ", 0) == 0 && std::sscanf(line.c_str(), "result %d %d", &round, &code) == 2) {
            // A cut scan either completes with the right pixels or fails; any other scan completes.
            if (code == 0)
                ASSERT_TRUE(BothSides(folder)) << "round " << round << "\n" << host.Tail();
            else
                ASSERT_TRUE(cut) << "round " << round << " failed\n" << host.Tail();
            failedCuts += code != 0 ? 1 : 0;
        } else if (line.rfind("unloaded ", 0) == 0) {
            EXPECT_EQ(line, "unloaded yes");
        } else if (line.rfind("memory growth ", 0) == 0) {
            // What a round allocates goes with it. The C library keeps every environment text it was once given,
            // and each load passes its children a log path of its own: about 5 KB a round that no one can free.
            long long growth = 0;
            int counted = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "memory growth %lld in %d rounds", &growth, &counted), 2) << line;
            EXPECT_LT(growth, counted * 8 * 1024LL) << line;
        } else if (line.rfind("state ", 0) == 0) {
            EXPECT_EQ(line, "state same") << host.Tail();
        }
    }
    EXPECT_EQ(host.Wait(), 0) << host.Tail();
    EXPECT_NE(host.Tail().find("rounds 200"), std::string::npos) << host.Tail();
    // The cuts must really have cut something.
    EXPECT_GT(failedCuts, 0);
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
