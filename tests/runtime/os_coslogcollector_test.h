// What the collector's tests share: a plain TCP client of the collector's protocol, written apart from the
// library, and small file helpers.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vtxlogtest {

// Provides what the collector's tests drive and observe it with: a bare TCP client on the loopback
// address, the registration text it sends first, and helpers that read files or poll for a
// condition. A file that cannot be opened reads as empty text.
inline std::string Read(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

template <class Condition> bool WaitFor(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string Registration(const std::string& file)
{
    // Inside CDATA a path may hold & or < unescaped, but not the sequence ]]>.
    return "<log><logfile><![CDATA[" + file + "]]></logfile></log>";
}

class Peer
{
public:
    explicit Peer(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connected() const { return m_connected; }
    void Send(const std::string& text)
    {
        // MSG_NOSIGNAL turns a send to a closed connection into a failed assertion instead of a
        // SIGPIPE.
        ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // The -1 makes a second Close, such as the destructor's, do nothing.
        m_fd = -1;
    }
    // True when the collector ends the connection.
    bool ClosedByCollector() { return ClosedWithin(20000); }
    bool ClosedWithin(int ms)
    {
        pollfd entry{m_fd, POLLIN, 0};
        char byte = 0;
        // Readable may mean data or the end: recv gives 0 only for an orderly end, 1 for data and
        // -1 for a reset.
        return ::poll(&entry, 1, ms) == 1 && ::recv(m_fd, &byte, 1, 0) == 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

} // namespace vtxlogtest
