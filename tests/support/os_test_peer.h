// Real peer programs for network tests (openssl s_server, Python servers, dnsmasq), started inside the sandbox
// and ended by their own process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vtxtest {

class Peer
{
public:
    Peer() = default;
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Starts the program with its arguments; its output goes to the log file given (or nowhere).
    bool Start(const std::vector<std::string>& argv, const std::string& log = "");
    // Waits until something accepts TCP connections on the address and port.
    bool WaitTcp(const char* address, int port, int ms = 10000) const;
    // Waits until the file exists and is not empty.
    static bool WaitFile(const std::string& path, int ms = 10000);
    void Stop();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A free TCP port on the loopback address, found by binding port 0.
int FreePort(const char* address = "127.0.0.1");

// Writes a file whole, making its folder first.
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// A Python program run as "python3 -u path args..." from the given source text.
std::vector<std::string> PythonArgs(const std::string& name, const std::string& source,
                                    const std::vector<std::string>& args);

// dnsmasq answering on 127.0.0.1 port 53 from the records given (its options, such as
// "--host-record=scanner.test,127.0.0.9") alone, its output to the log; true once it takes connections.
bool StartNameServer(Peer& peer, const std::vector<std::string>& records, const std::string& log);

// /etc/resolv.conf names only the server at the address, with one attempt of two seconds: a bind mount, which
// the sandbox's own mount namespace keeps to this process.
bool UseNameServer(const std::string& address);

} // namespace vtxtest
