// Starting and ending the real peers of network tests.
#include "os_test_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace vtxtest {

// True means only that the fork worked. A program that cannot be run ends its child with status
// 127, which the caller notices through WaitTcp giving up early. A peer that this object still
// runs is ended first, so one object holds one process at a time.
bool Peer::Start(const std::vector<std::string>& argv, const std::string& log)
{
    Stop();
    // Built before the fork, so the child need not allocate: another thread may have held the
    // heap's lock when the process was copied. The pointers lead into argv's own strings, and
    // execvp finds the end by the null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Without a log file the peer simply keeps the test's own output.
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // In a process group of its own the peer does not get the signals that a terminal sends to
        // the test's group, such as Ctrl-C.
        setpgid(0, 0);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and buffered output
        // that the child copied from the test.
        _exit(127);
    }
    m_pid = pid;
    return true;
}

bool Peer::WaitTcp(const char* address, int port, int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // A new socket for each try, because the state of a socket after a failed connect is not
        // dependable.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &target.sin_addr);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        close(fd);
        if (up)
            return true;
        // A peer that has already ended will never listen, so the wait stops at once instead of
        // using up its whole time.
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Peer::WaitFile(const std::string& path, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        struct stat info
        {
        };
        // A file that was just created but not yet written has size 0 and does not count.
        if (stat(path.c_str(), &info) == 0 && info.st_size > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Peer::Stop()
{
    // Makes a repeated Stop harmless, and keeps -1 away from kill, where it would mean every
    // process that may be signalled.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait is short. It also collects the status, so no zombie
    // stays behind.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int FreePort(const char* address)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    inet_pton(AF_INET, address, &bound.sin_addr);
    // The port is still 0 here, which lets the kernel choose; getsockname then reads the choice
    // back. Closing the socket gives the port up again, so it is free but not reserved. If the
    // bind fails the result is 0.
    bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    close(fd);
    return ntohs(bound.sin_port);
}

void WriteText(const std::string& path, const std::string& text)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    // Makes each parent in turn: for "/tmp/a/b.txt" first "/tmp", then "/tmp/a". Starting at 1
    // skips the leading slash, and folders that exist already just make mkdir fail unnoticed.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/')
            mkdir(folder.substr(0, at).c_str(), 0777);
    }
    // The temporary stream closes at the end of this statement, so the text is handed to the
    // system before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as an empty string, the same as an empty one.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> PythonArgs(const std::string& name, const std::string& source,
                                    const std::vector<std::string>& args)
{
    const std::string path = "/tmp/" + name + ".py";
    // The same name replaces the earlier script. The list returned is ready for Peer::Start, and
    // -u lets output reach the log without buffering.
    WriteText(path, source);
    std::vector<std::string> argv = {"/usr/bin/python3", "-u", path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool StartNameServer(Peer& peer, const std::vector<std::string>& records, const std::string& log)
{
    // -d keeps dnsmasq in the foreground, so the process that Peer started is the server itself
    // and Stop ends it. The next options shut out the machine's own configuration, name servers
    // and hosts file.
    std::vector<std::string> argv = {"dnsmasq",           "-d",         "--conf-file=/dev/null",
                                     "--no-resolv",       "--no-hosts", "--listen-address=127.0.0.1",
                                     "--bind-interfaces", "--port=53"};
    argv.insert(argv.end(), records.begin(), records.end());
    argv.insert(argv.end(), {"--user=root", "--group=root", "--pid-file="});
    return peer.Start(argv, log) && peer.WaitTcp("127.0.0.1", 53);
}

bool UseNameServer(const std::string& address)
{
    const std::string path = "/tmp/resolv." + address;
    // The file must exist before it can be the source of a bind mount. Its name holds the address,
    // so each server has its own.
    WriteText(path, "nameserver " + address + "\noptions attempts:1 timeout:2\n");
    return ::mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace vtxtest
