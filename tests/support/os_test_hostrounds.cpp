// The survival tests' host as a child process.
#include "os_test_hostrounds.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "os_test_sandbox.h"
#include "os_test_scanrig.h"

extern char** environ;

namespace vtxtest {

HostRounds::HostRounds(const std::string& library, const std::string& output)
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = BuildDir() + "/tests/hostrounds";
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(library.c_str()),
                               const_cast<char*>(output.c_str()), nullptr};
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_to = fdopen(in[1], "w");
    m_from = out[0];
}

HostRounds::~HostRounds()
{
    if (m_to != nullptr)
        std::fclose(m_to);
    if (m_from >= 0)
        close(m_from);
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool HostRounds::Line(std::string* line, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const size_t newline = m_strBuffer.find('\n');
        if (newline != std::string::npos) {
            *line = m_strBuffer.substr(0, newline);
            m_strLog += m_strBuffer.substr(0, newline + 1);
            m_strBuffer.erase(0, newline + 1);
            return true;
        }
        int wait = -1;
        if (ms >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            wait = int(left);
        }
        pollfd entry{m_from, POLLIN, 0};
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = read(m_from, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        m_strBuffer.append(chunk, size_t(got));
    }
}

void HostRounds::Say(const char* word)
{
    if (m_to == nullptr)
        return;
    std::fprintf(m_to, "%s\n", word);
    std::fflush(m_to);
}

int HostRounds::Wait()
{
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostRounds::Tail() const
{
    const std::string all = m_strLog + m_strBuffer;
    return all.substr(all.size() > 6000 ? all.size() - 6000 : 0);
}

bool HostSheetArrived(const std::string& folder, int sheet)
{
    return ScanImageIsPage(folder + "/" + ScanImageName(sheet, 0), sheet, 0) &&
           ScanImageIsPage(folder + "/" + ScanImageName(sheet, 1), sheet, 1);
}

} // namespace vtxtest
