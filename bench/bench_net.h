// What the network rows share: a bare client of the simulated scanner that speaks the framing with plain
// socket calls (or with libssl called directly), as the peer of the connection's Ioctl.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os_bench.h"
#include "os_services.h"
#include "os_test_netconnection.h"
#include "os_test_netscanner.h"

namespace vtxbench {

// The few TLS client calls, loaded from the system's libssl.
struct TlsClient
{
    // The types are plain void pointers, so no TLS header is needed. All members stay null until
    // Load fills them.
    void* (*clientMethod)() = nullptr;
    void* (*ctxNew)(const void*) = nullptr;
    void* (*sslNew)(void*) = nullptr;
    int (*setFd)(void*, int) = nullptr;
    int (*connect)(void*) = nullptr;
    int (*read)(void*, void*, int) = nullptr;
    int (*write)(void*, const void*, int) = nullptr;
    void (*sslFree)(void*) = nullptr;
    void* ctx = nullptr;

    // Must return true before the object is handed to BareClient::Connect, which calls through
    // these pointers unchecked. True means that the library, all eight functions and the context
    // were found.
    bool Load()
    {
        // RTLD_NOW binds the library's symbols here rather than during a measured round. The
        // handle stays open because the pointers below lead into the library.
        void* const library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        clientMethod = reinterpret_cast<void* (*)()>(dlsym(library, "TLS_client_method"));
        ctxNew = reinterpret_cast<void* (*)(const void*)>(dlsym(library, "SSL_CTX_new"));
        sslNew = reinterpret_cast<void* (*)(void*)>(dlsym(library, "SSL_new"));
        setFd = reinterpret_cast<int (*)(void*, int)>(dlsym(library, "SSL_set_fd"));
        connect = reinterpret_cast<int (*)(void*)>(dlsym(library, "SSL_connect"));
        read = reinterpret_cast<int (*)(void*, void*, int)>(dlsym(library, "SSL_read"));
        write = reinterpret_cast<int (*)(void*, const void*, int)>(dlsym(library, "SSL_write"));
        sslFree = reinterpret_cast<void (*)(void*)>(dlsym(library, "SSL_free"));
        if (clientMethod == nullptr || ctxNew == nullptr || sslNew == nullptr || setFd == nullptr ||
            connect == nullptr || read == nullptr || write == nullptr || sslFree == nullptr)
            return false;
        // One context serves every session that BareClient::Connect creates from this object.
        ctx = ctxNew(clientMethod());
        return ctx != nullptr;
    }
};

// One bare connection to a pipe of the scanner, echo done.
class BareClient
{
public:
    // The session goes before the socket it runs on. SSL_set_fd leaves the descriptor with its
    // caller, so it is closed here as well. This also cleans up after a Connect that failed
    // halfway.
    ~BareClient()
    {
        if (m_ssl != nullptr)
            m_tls->sslFree(m_ssl);
        if (m_fd >= 0)
            close(m_fd);
    }

    // Makes one connection per object. The scanner must already be running, and a given tls must
    // outlive this client, which keeps the pointer for sending, receiving and freeing the session.
    bool Connect(const vtxtest::NetScanner& scanner, int pipe, TlsClient* tls = nullptr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(uint16_t(scanner.Port(pipe)));
        inet_pton(AF_INET, scanner.Address().c_str(), &at.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            return false;
        const int one = 1;
        // Without this, a small frame could be held back until earlier data is acknowledged, and
        // the row would measure that wait.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (tls != nullptr) {
            // Set before the session is created, so the destructor can free a session whose
            // handshake failed.
            m_tls = tls;
            m_ssl = tls->sslNew(tls->ctx);
            if (m_ssl == nullptr || tls->setFd(m_ssl, m_fd) != 1 || tls->connect(m_ssl) != 1)
                return false;
        }
        // The array size includes the closing zero, so five bytes go out and the same five must
        // come back before any framed message.
        const char token[] = "4711";
        char echo[sizeof token] = {};
        return Send(token, sizeof token) && Receive(echo, sizeof token) && std::memcmp(echo, token, sizeof token) == 0;
    }

    // Sends the whole range or fails. A single call may take only part of it, so the loop moves on
    // by what was taken; a size of 0 succeeds without a call.
    bool Send(const void* data, size_t size)
    {
        const auto* at = static_cast<const uint8_t*>(data);
        while (size > 0) {
            // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE
            // that would end the benchmark. The TLS call takes an int, so a size must fit one.
            const long sent = m_ssl != nullptr ? m_tls->write(m_ssl, at, int(size)) : send(m_fd, at, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            at += sent;
            size -= size_t(sent);
        }
        return true;
    }

    // Fills the buffer with exactly size bytes, however the stream splits them. A connection
    // closed early returns 0 and counts as a failure.
    bool Receive(void* data, size_t size)
    {
        auto* at = static_cast<uint8_t*>(data);
        while (size > 0) {
            const long got = m_ssl != nullptr ? m_tls->read(m_ssl, at, int(size)) : recv(m_fd, at, size, 0);
            if (got <= 0)
                return false;
            at += got;
            size -= size_t(got);
        }
        return true;
    }

    // One framed message: the header, then its payload into the buffer.
    bool ReceiveMessage(std::vector<uint8_t>& payload)
    {
        uint8_t header[16];
        if (!Receive(header, sizeof header))
            return false;
        // The total counts the header too: a 64-byte payload arrives with a total of 80. The
        // header length is in bytes 6 and 7, low byte first.
        uint32_t total = 0;
        std::memcpy(&total, header, 4);
        const uint16_t headerLength = uint16_t(header[6] | header[7] << 8);
        // A total below 16 has to be refused before the subtraction, which is unsigned and would
        // wrap to a huge size.
        if (headerLength != 16 || total < 16)
            return false;
        // A buffer that already has the capacity is reused, so equal-sized messages cost no new
        // allocation.
        payload.resize(total - 16);
        return Receive(payload.data(), payload.size());
    }

    // Header and payload are joined in one buffer and sent together. The vector starts zeroed, so
    // only the nonzero header bytes are set; a 64-byte payload makes an 80-byte frame.
    bool SendMessage(const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> frame(16 + payload.size());
        const uint32_t total = uint32_t(frame.size());
        std::memcpy(frame.data(), &total, 4);
        frame[4] = 1;
        frame[6] = 16;
        std::memcpy(frame.data() + 16, payload.data(), payload.size());
        return Send(frame.data(), frame.size());
    }

private:
    int m_fd = -1;
    void* m_ssl = nullptr;
    TlsClient* m_tls = nullptr;
};

// Two scanners of the same kind on their own addresses, ours with an open connection, inside the sandbox with
// the services started.
struct ScannerPair
{
    vtxtest::NetScanner ours;
    vtxtest::NetScanner peer;
    vtxtest::NetConnection connection;

    // The options are taken by value because the address is changed between the two starts. On
    // false the destructor still does the clean-up.
    bool Start(vtxtest::NetScannerOptions options, const char* row)
    {
        vtxtest::EnterSandbox();
        OsServicesStart(nullptr, false, nullptr);
        options.record = false;
        // The whole 127 network is loopback, so each scanner gets its own address without any
        // set-up.
        options.address = "127.0.0.2";
        const bool started = ours.Start(options);
        options.address = "127.0.0.3";
        if (!started || !peer.Start(options)) {
            std::fprintf(stderr, "%s: no scanner\n", row);
            return false;
        }
        connection = vtxtest::OpenNetConnection(ours);
        if (connection.usb == nullptr) {
            std::fprintf(stderr, "%s: no connection\n", row);
            return false;
        }
        return true;
    }

    ~ScannerPair()
    {
        // The connection is released first, while its scanner and the services are still running.
        connection = {};
        ours.Stop();
        peer.Stop();
        OsServicesStop();
    }
};

// Bytes step by 13 and wrap at 256: seed 7 gives 7, 20, 33 and so on, with 254 followed by 11. The
// sequence repeats after 256 bytes, so shifted data shows up in a comparison unless the shift is a
// multiple of 256.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t at = 0; at < size; ++at)
        bytes[at] = uint8_t(seed + at * 13);
    return bytes;
}

} // namespace vtxbench

namespace vtxbench {

// The read rows: 32 messages of 1 MiB a round, sent by the scanner and read whole.
inline int ReadRow(const char* row, bool tls, int rounds)
{
    constexpr size_t kSize = 1u << 20;
    constexpr int kMessages = 32;
    // Declared first and so destroyed last: the bare client closes its session and socket before
    // the scanners stop.
    ScannerPair pair;
    vtxtest::NetScannerOptions options;
    options.tls = tls;
    TlsClient client;
    BareClient bare;
    // The order matters: the scanners must listen before the bare client connects, and libssl is
    // loaded only for a TLS row.
    if (!pair.Start(options, row) || (tls && !client.Load()) ||
        !bare.Connect(pair.peer, vtxtest::kNetBulkIn, tls ? &client : nullptr)) {
        std::fprintf(stderr, "%s: no bare client\n", row);
        return 1;
    }
    const std::vector<uint8_t> message = Pattern(kSize, 7);
    std::vector<uint8_t> buffer(kSize);
    const Side ours{[&] {
        for (int at = 0; at < kMessages; ++at)
            pair.ours.Send(vtxtest::kNetBulkIn, message);
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at) {
            uint64_t got = 0;
            good = pair.connection.usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, buffer.data(), buffer.size(), &got,
                                              0) == OS_STS_SUCCESS &&
                   got == kSize;
        }
        // Each message overwrites the one before, so the content check covers the last of the 32;
        // the earlier ones are checked by status and length.
        return good && buffer == message;
    }};
    const Side peer{[&] {
        for (int at = 0; at < kMessages; ++at)
            pair.peer.Send(vtxtest::kNetBulkIn, message);
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at)
            good = bare.ReceiveMessage(buffer) && buffer.size() == kSize;
        return good && buffer == message;
    }};
    return Row(row, rounds, ours, peer);
}

} // namespace vtxbench
