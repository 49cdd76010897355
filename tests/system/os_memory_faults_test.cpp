// Memory running out in the middle of a scan: every place that allocates during a whole scan has an allocation
// fail in turn, and the scan then completes with the right pixels or reports a failure, the library closes and
// leaves nothing behind, and the next scan works. The scans run in faultscan, one process, linked with the
// library, installed beside the example device manager; a crash or a hang ends that process, is noted against
// its place, and a new one goes on after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os_test_sandbox.h"
#include "os_test_scanrig.h"

extern char** environ;

namespace {

#ifdef VTX_FAULT_INJECTION

// A scan waits at most 20 s for an image; more than this between two lines is a hang.
constexpr int kLineTimeoutMs = 150000;

class Child
{
public:
    Child(const std::string& program, const std::vector<std::string>& arguments, const std::string& errors)
    {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_to = in[1];
        m_from = out[0];
    }
    ~Child()
    {
        Kill();
        close(m_to);
        close(m_from);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Ok() const { return m_pid > 0; }

    // The next line; false at the end of the output or when none came in time (timedOut tells which).
    bool Line(std::string* line, bool* timedOut)
    {
        *timedOut = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
        for (;;) {
            if (const size_t end = m_buffer.find('\n'); end != std::string::npos) {
                *line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                *timedOut = true;
                return false;
            }
            pollfd wait{m_from, POLLIN, 0};
            if (poll(&wait, 1, int(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(m_from, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            m_buffer.append(chunk, size_t(got));
        }
    }

    void Say(const char* word)
    {
        const std::string text = std::string(word) + "\n";
        (void)!write(m_to, text.data(), text.size());
    }

    // How the process ended: "exit N" or "signal N".
    std::string Kill()
    {
        if (m_pid <= 0)
            return "gone";
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit " + std::to_string(WEXITSTATUS(status));
    }

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
    std::string m_buffer;
};

std::string Tail(const std::string& path)
{
    FILE* const file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return {};
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    std::fclose(file);
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

// The program where the installed library lies, carrying the library's resource block as device.so does.
std::string InstallProgram(const std::string& library)
{
    const std::string build = vtxtest::BuildDir();
    const std::string program = library.substr(0, library.rfind('/')) + "/faultscan";
    const std::string command = "cp '" + build + "/tests/faultscan' '" + program + "' && objcopy --add-section " +
                                ".vtxvtxvtx='" + build + "/resources/resource.block' --set-section-flags " +
                                ".vtxvtxvtx=contents,readonly '" + program + "'";
    return std::system(command.c_str()) == 0 ? program : std::string();
}

struct Tally
{
    void Fault(const std::string& text)
    {
        // Shown as found: a whole run takes minutes.
        std::printf("FAULT %s\n", text.c_str());
        std::fflush(stdout);
        faults.push_back(text);
    }

    size_t sites = 0;
    int targets = 0;
    int hit = 0;
    int failed = 0;
    int completed = 0;
    std::vector<std::string> unreached; // places not reached again after the first scan of a process
    std::vector<std::string> faults;
};

// Reads one run of the program until its end; the place it was at when it ended early, or "" when it finished.
std::string Follow(Child& child, vtxtest::ScanRig& rig, Tally& tally, const std::string& errors)
{
    std::string line;
    std::string target;
    bool timedOut = false;
    while (child.Line(&line, &timedOut)) {
        char text[1024] = {};
        char outcome[32] = {};
        char close[64] = {};
        int index = 0;
        int hit = 0;
        if (line == "feed") {
            rig.Feed(vtxtest::ScanSheets(1));
            child.Say("go");
        } else if (line == "done") {
            return {};
        } else if (std::sscanf(line.c_str(), "sites %zu", &tally.sites) == 1) {
        } else if (std::sscanf(line.c_str(), "target %d %1023s", &index, text) == 2) {
            target = text;
            ++tally.targets;
        } else if (std::sscanf(line.c_str(), "result %d %31s hit %d close %63s", &index, outcome, &hit, close) == 4) {
            tally.hit += hit;
            // A later allocation of a place need not come again in every scan; the first must.
            if (hit == 0 && target.ends_with("#1"))
                tally.unreached.push_back(target);
            const std::string what = outcome;
            tally.completed += what == "completed" ? 1 : 0;
            tally.failed += what == "failed" ? 1 : 0;
            if (what != "completed" && what != "failed")
                tally.Fault(target + ": the scan " + what);
            if (std::string(close) != "ok")
                tally.Fault(target + ": the close left " + close);
        } else if (std::sscanf(line.c_str(), "clean %d %31s close %63s", &index, outcome, close) == 3) {
            if (std::string(outcome) != "completed" || std::string(close) != "ok")
                tally.Fault(target + ": the next scan " + outcome + ", its close " + close);
        } else {
            tally.Fault("unexpected: " + line);
        }
    }
    const std::string end = child.Kill();
    tally.Fault((target.empty() ? std::string("before the first place") : target) + ": " + (timedOut ? "hang" : end) +
                "\n" + Tail(errors));
    return target.empty() ? std::string("?") : target;
}

TEST(MemoryFaults, EachPlaceThatAllocatesInAScanMayFailWithoutHarm)
{
    vtxtest::ScanRig rig;
    std::string error;
    ASSERT_TRUE(rig.Start(&error)) << error;
    const std::string program = InstallProgram(rig.Library());
    ASSERT_FALSE(program.empty());
    const std::string errors = "/tmp/faultscan.errors";

    Tally tally;
    std::string after;
    // Each early end is one fault noted; the next run starts after its place.
    for (int run = 0; run < 50; ++run) {
        std::vector<std::string> arguments;
        if (!after.empty())
            arguments = {"--after", after};
        std::remove(errors.c_str());
        Child child(program, arguments, errors);
        ASSERT_TRUE(child.Ok());
        after = Follow(child, rig, tally, errors);
        if (after.empty() || after == "?")
            break;
    }
    EXPECT_NE(after, "?") << "the counting scan did not finish";
    // What only a process's first scan allocates fails in a first scan.
    const std::vector<std::string> unreached = std::move(tally.unreached);
    tally.unreached.clear();
    int reachedFirst = 0;
    for (const std::string& place : unreached) {
        std::remove(errors.c_str());
        Child child(program, {"--first", place}, errors);
        ASSERT_TRUE(child.Ok());
        const int before = tally.hit;
        Follow(child, rig, tally, errors);
        reachedFirst += tally.hit - before;
    }
    rig.StopFeeding();
    std::string report;
    for (const std::string& fault : tally.faults)
        report += fault + "\n";
    std::printf("%zu places allocate in a scan; %d failures asked for, %d made (%d of them in a first scan of "
                "%zu): %d scans completed, %d failed; still not reached: %zu\n",
                tally.sites, tally.targets, tally.hit, reachedFirst, unreached.size(), tally.completed, tally.failed,
                tally.unreached.size());
    EXPECT_TRUE(tally.faults.empty()) << report;
    // A scan allocates in many places, each fails at least once, and failing them must really fail scans.
    EXPECT_GT(tally.sites, 50u);
    std::string missed;
    for (const std::string& place : tally.unreached)
        missed += place + "\n";
    // A place on a thread of its own (the log folders' keeper) may not come round again within a scan: a few such
    // are let be, not a share that would leave the scan's own paths untried.
    EXPECT_LE(tally.unreached.size(), tally.sites / 20) << missed;
    EXPECT_GT(tally.failed, 0);
}

#endif

} // namespace
