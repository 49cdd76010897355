// A scanner's lock-out port on the fixed port 5000 that name checks and online picks ping: it answers each
// connection's zero-ended token as it came and closes it. For a scanner that a service in another process polls,
// the port can also run as a process of its own that echoes all that comes until the connection ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "os_test_peer.h"

namespace vtxtest {

// Starts the echoing process on the address's port 5000 and waits until it listens.
inline bool StartLockEcho(Peer& peer, const std::string& address)
{
    static const char* const kLockEcho = R"(
import socketserver, sys
class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            data = self.request.recv(64)
            if not data:
                return
            self.request.sendall(data)
socketserver.ThreadingTCPServer.allow_reuse_address = True
server = socketserver.ThreadingTCPServer((sys.argv[1], 5000), Echo)
open(sys.argv[2], "w").write("up")
server.serve_forever()
)";
    const std::string ready = "/tmp/lockecho." + address + ".ready";
    ::unlink(ready.c_str());
    return peer.Start(PythonArgs("lockecho", kLockEcho, {address, ready})) && Peer::WaitFile(ready);
}

class EchoPort
{
public:
    explicit EchoPort(const char* host, int port = 5000)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &address.sin_addr);
        m_ok =
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listen, 8) == 0;
        if (m_ok)
            m_thread = std::thread([this] { Serve(); });
    }
    ~EchoPort()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    EchoPort(const EchoPort&) = delete;
    EchoPort& operator=(const EchoPort&) = delete;

    bool Ok() const { return m_ok; }
    int Served() const { return m_served; }

private:
    void Serve()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            char byte = 1;
            std::string token;
            while (byte != 0 && token.size() < 32 && ::recv(fd, &byte, 1, 0) == 1)
                token.push_back(byte);
            // Counted before the answer, so a caller that has its echo sees the count.
            ++m_served;
            ::send(fd, token.data(), token.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    int m_listen = -1;
    bool m_ok = false;
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

} // namespace vtxtest
