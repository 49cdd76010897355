// Small helpers for tests that run other programs: the output of a command, and a lock held by another process.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vtxtest {

// Runs the program with its arguments, without a shell and with its output dropped; true when it exits with 0.
inline bool RunQuiet(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Everything a shell command writes to its standard output.
inline std::string Output(const std::string& command)
{
    std::string out;
    FILE* const pipe = ::popen(command.c_str(), "r");
    char chunk[4096];
    size_t got = 0;
    while (pipe != nullptr && (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, got);
    if (pipe != nullptr)
        ::pclose(pipe);
    return out;
}

// Another process holds the whole-file lock with flock(1) until it is killed.
class FlockHolder
{
public:
    explicit FlockHolder(const std::string& lockFile)
    {
        const std::string ready = lockFile + ".ready";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("flock", "flock", lockFile.c_str(), "sh", "-c", ("touch '" + ready + "'; exec sleep 60").c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat info
        {
        };
        for (int i = 0; i < 4000 && ::stat(ready.c_str(), &info) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::unlink(ready.c_str());
    }
    ~FlockHolder()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;

private:
    pid_t m_pid = -1;
};

// Another process holds the first byte of a lock file with a record lock (Python's lockf), until it is killed.
class RecordLockHolder
{
public:
    explicit RecordLockHolder(const std::string& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            const std::string script = "import fcntl, time\nf = open('" + path +
                                       "', 'a+')\nfcntl.lockf(f, fcntl.LOCK_EX, 1, 0)\nprint('held', flush=True)\n"
                                       "time.sleep(600)\n";
            ::execlp("python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char word[5] = "";
        m_held = ::read(ready[0], word, 4) == 4 && std::string(word) == "held";
        ::close(ready[0]);
    }
    ~RecordLockHolder() { Release(); }
    RecordLockHolder(const RecordLockHolder&) = delete;
    RecordLockHolder& operator=(const RecordLockHolder&) = delete;
    bool Held() const { return m_held; }
    void Release()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

} // namespace vtxtest
