// The simulated network scanner: one thread accepts on every listener, one thread serves each connection.
#include "os_test_netscanner.h"

#include "os_test_lockdesk.h"
#include "os_test_netscanner_rest.h"
#include "os_test_process.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vtxtest {

namespace {

constexpr size_t kHeader = 16;
constexpr size_t kEchoMax = 32;
constexpr uint32_t kMaxMessage = 256u << 20; // a client message beyond this is a fault of the test

// The few TLS server calls, from the system's libssl; typed loosely so that no OpenSSL header is needed.
struct Tls
{
    void* (*serverMethod)() = nullptr;
    void* (*ctxNew)(const void*) = nullptr;
    int (*useCertFile)(void*, const char*, int) = nullptr;
    int (*useKeyFile)(void*, const char*, int) = nullptr;
    void* (*sslNew)(void*) = nullptr;
    int (*setFd)(void*, int) = nullptr;
    int (*accept)(void*) = nullptr;
    int (*read)(void*, void*, int) = nullptr;
    int (*write)(void*, const void*, int) = nullptr;
    int (*shutdown)(void*) = nullptr;
    void (*sslFree)(void*) = nullptr;
    void* ctx = nullptr;
    bool ok = false;
};

template <class F> bool Bind(void* library, const char* name, F& target)
{
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

// One server context for the process, with a fresh self-signed certificate.
Tls& TlsServer()
{
    static Tls tls;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        bool bound = Bind(library, "TLS_server_method", tls.serverMethod) && Bind(library, "SSL_CTX_new", tls.ctxNew) &&
                     Bind(library, "SSL_CTX_use_certificate_file", tls.useCertFile) &&
                     Bind(library, "SSL_CTX_use_PrivateKey_file", tls.useKeyFile) &&
                     Bind(library, "SSL_new", tls.sslNew) && Bind(library, "SSL_set_fd", tls.setFd) &&
                     Bind(library, "SSL_accept", tls.accept) && Bind(library, "SSL_read", tls.read) &&
                     Bind(library, "SSL_write", tls.write) && Bind(library, "SSL_shutdown", tls.shutdown) &&
                     Bind(library, "SSL_free", tls.sslFree);
        if (!bound)
            return;
        char folder[] = "/tmp/netscanner-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        const std::string key = std::string(folder) + "/key.pem";
        const std::string cert = std::string(folder) + "/cert.pem";
        if (!RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", key, "-out", cert, "-subj", "/CN=scanner", "-days", "2"}))
            return;
        tls.ctx = tls.ctxNew(tls.serverMethod());
        constexpr int kPem = 1;
        tls.ok = tls.ctx != nullptr && tls.useCertFile(tls.ctx, cert.c_str(), kPem) == 1 &&
                 tls.useKeyFile(tls.ctx, key.c_str(), kPem) == 1;
    });
    return tls;
}

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint16_t GetLe16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

bool IsInPipe(int pipe)
{
    return pipe == kNetBulkIn || pipe == kNetControl || pipe == kNetImageFront || pipe == kNetImageRear ||
           pipe == kNetInterrupt || pipe == kNetBulkInterrupt || pipe == kNetLockIn || pipe == kNetMgrIn;
}

int PipeOfName(const std::string& name)
{
    static const std::map<std::string, int> kNames = {{"bulkin", kNetBulkIn},
                                                      {"bulkout", kNetBulkOut},
                                                      {"control", kNetControl},
                                                      {"imagefront", kNetImageFront},
                                                      {"imagerear", kNetImageRear},
                                                      {"interrupt", kNetInterrupt},
                                                      {"bulkinterrupt", kNetBulkInterrupt},
                                                      {"mgrin", kNetMgrIn},
                                                      {"mgrout", kNetMgrOut}};
    const auto found = kNames.find(name);
    return found == kNames.end() ? 0 : found->second;
}

struct Outgoing
{
    std::vector<uint8_t> frame;
    std::optional<size_t> resetAfter; // reset the connection after this many bytes
    bool closeAfter = false;
};

} // namespace

struct Conn
{
    int fd = -1;
    void* ssl = nullptr;
    int pipe = 0;
    std::mutex io;
    std::atomic<bool> dead{false};
    std::deque<Outgoing> queue;    // under the scanner's mutex
    std::shared_ptr<Conn> partner; // lock out: its lock in
    bool paired = false;           // lock out: a lock in was given to it
    std::optional<NetConnectCut> cut;
    std::thread thread;
};

struct NetScanner::State
{
    NetScannerOptions options;
    std::unique_ptr<NetScannerRest> rest;
    std::atomic<bool> running{false};
    std::atomic<bool> offline{false};
    int listen[kNetPipes] = {};
    int ports[kNetPipes] = {};
    int wake[2] = {-1, -1};
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // One for the senders of each pipe, so that a message wakes only the connections that may send it.
    std::condition_variable sendable[kNetPipes];
    void WakeSenders(int pipe)
    {
        for (int at = 0; at < kNetPipes; ++at) {
            if (pipe == 0 || at == pipe)
                sendable[at].notify_all();
        }
    }
    std::vector<std::shared_ptr<Conn>> conns;
    std::deque<Outgoing> pending[kNetPipes];
    std::vector<std::vector<uint8_t>> received[kNetPipes];
    std::vector<std::vector<uint8_t>> headers[kNetPipes];
    std::vector<uint8_t> raw[kNetPipes];
    std::vector<std::string> tokens;
    int accepted[kNetPipes] = {};
    size_t counts[kNetPipes] = {};

    // The lock, and the lock-in connection of its owner.
    LockDesk desk;
    std::shared_ptr<Conn> owner;

    // Misbehaviour.
    size_t headerPiece = 0;
    size_t payloadPiece = 0;
    uint32_t trickleMs = 0;
    bool badEcho = false;
    bool noEcho = false;
    size_t resetAfter[kNetPipes] = {};
    bool resetArmed[kNetPipes] = {};
    int resetSkip[kNetPipes] = {}; // messages that pass before the armed one
    std::atomic<int> cutsMade{0};
    struct ConnectCut
    {
        bool armed = false;
        int skip = 0;
        NetConnectCut where = NetConnectCut::kAtAccept;
    } connectCut[kNetPipes];
    bool badHeader[kNetPipes] = {};

    bool OpenListener(int pipe);
    void CloseListeners();
    void AcceptLoop();
    void Serve(const std::shared_ptr<Conn>& conn);
    bool Echo(Conn& conn);
    void ReadFrames(const std::shared_ptr<Conn>& conn);
    std::optional<size_t> TakeReset(int pipe);
    bool RecvUpTo(Conn& conn, uint8_t* data, size_t size, size_t& taken, size_t cut);
    void SendLoop(const std::shared_ptr<Conn>& conn);
    void HandleLock(const std::shared_ptr<Conn>& conn, const std::string& text);
    std::shared_ptr<Conn> PartnerOf(const std::shared_ptr<Conn>& conn);
    Outgoing Frame(int pipe, const std::vector<uint8_t>& payload, uint32_t id);

    bool RecvAll(Conn& conn, uint8_t* data, size_t size);
    bool SendAll(Conn& conn, const uint8_t* data, size_t size);
    bool SendFrame(Conn& conn, const Outgoing& out);
    static void Reset(Conn& conn);
    void Cut(Conn& conn)
    {
        Reset(conn);
        ++cutsMade;
    }
};

bool NetScanner::State::OpenListener(int pipe)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(ports[pipe]));
    inet_pton(AF_INET, options.address.c_str(), &at.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    ports[pipe] = ntohs(at.sin_port);
    this->listen[pipe] = fd;
    return true;
}

void NetScanner::State::CloseListeners()
{
    for (int& fd : listen) {
        if (fd > 0)
            close(fd);
        fd = 0;
    }
}

void NetScanner::State::AcceptLoop()
{
    while (running) {
        std::vector<pollfd> entries;
        std::vector<int> pipes;
        entries.push_back({wake[0], POLLIN, 0});
        pipes.push_back(0);
        {
            std::lock_guard guard(mutex);
            for (int pipe = 1; pipe < kNetPipes; ++pipe) {
                if (listen[pipe] > 0) {
                    entries.push_back({listen[pipe], POLLIN, 0});
                    pipes.push_back(pipe);
                }
            }
        }
        if (poll(entries.data(), entries.size(), 100) <= 0)
            continue;
        if ((entries[0].revents & POLLIN) != 0) {
            char sink[16];
            (void)!read(wake[0], sink, sizeof sink);
            continue;
        }
        for (size_t i = 1; i < entries.size(); ++i) {
            if ((entries[i].revents & POLLIN) == 0)
                continue;
            const int fd = accept4(entries[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_shared<Conn>();
            conn->fd = fd;
            conn->pipe = pipes[i];
            std::lock_guard guard(mutex);
            ++accepted[conn->pipe];
            ConnectCut& cut = connectCut[conn->pipe];
            if (cut.armed && cut.skip-- == 0) {
                cut.armed = false;
                conn->cut = cut.where;
            }
            conns.push_back(conn);
            conn->thread = std::thread([this, conn] { Serve(conn); });
        }
    }
}

bool NetScanner::State::RecvAll(Conn& conn, uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t got = 0;
        if (conn.ssl != nullptr)
            got = TlsServer().read(conn.ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        else
            got = recv(conn.fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool NetScanner::State::SendAll(Conn& conn, const uint8_t* data, size_t size)
{
    std::lock_guard guard(conn.io);
    while (size > 0) {
        ssize_t sent = 0;
        if (conn.ssl != nullptr)
            sent = TlsServer().write(conn.ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
        else
            sent = send(conn.fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void NetScanner::State::Reset(Conn& conn)
{
    if (conn.fd < 0)
        return;
    const linger hard{1, 0};
    setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    shutdown(conn.fd, SHUT_RDWR);
    conn.dead = true;
}

bool NetScanner::State::SendFrame(Conn& conn, const Outgoing& out)
{
    size_t headerPieceNow = 0;
    size_t payloadPieceNow = 0;
    uint32_t trickleMsNow = 0;
    {
        std::lock_guard guard(mutex);
        headerPieceNow = headerPiece;
        payloadPieceNow = payloadPiece;
        trickleMsNow = trickleMs;
    }
    const size_t limit = std::min(out.resetAfter.value_or(SIZE_MAX), out.frame.size());
    size_t at = 0;
    while (at < limit) {
        const bool inHeader = at < kHeader;
        size_t piece = inHeader ? (headerPieceNow == 0 ? kHeader - at : headerPieceNow)
                                : (payloadPieceNow == 0 ? limit - at : payloadPieceNow);
        if (inHeader)
            piece = std::min(piece, kHeader - at);
        piece = std::min(piece, limit - at);
        if (!SendAll(conn, out.frame.data() + at, piece))
            return false;
        at += piece;
        // A pause so that the reader sees the header in separate pieces.
        if (trickleMsNow != 0 && at < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(trickleMsNow));
        else if (inHeader && headerPieceNow != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (out.resetAfter) {
        Cut(conn);
        return false;
    }
    return true;
}

bool NetScanner::State::Echo(Conn& conn)
{
    uint8_t token[kEchoMax + 1] = {};
    size_t got = 0;
    while (got < kEchoMax) {
        if (!RecvAll(conn, token + got, 1))
            return false;
        if (token[got++] == 0)
            break;
    }
    bool bad = false;
    bool none = false;
    {
        std::lock_guard guard(mutex);
        tokens.emplace_back(reinterpret_cast<const char*>(token));
        bad = badEcho;
        none = noEcho;
    }
    if (conn.cut == NetConnectCut::kAfterToken) {
        Cut(conn);
        return false;
    }
    if (none) {
        // Hold the connection without answering until the peer gives up.
        uint8_t sink = 0;
        RecvAll(conn, &sink, 1);
        return false;
    }
    if (bad)
        token[0] = token[0] == '9' ? '8' : '9';
    return SendAll(conn, token, got);
}

Outgoing NetScanner::State::Frame(int pipe, const std::vector<uint8_t>& payload, uint32_t id)
{
    Outgoing out;
    out.frame.resize(kHeader + payload.size());
    PutLe32(out.frame.data(), static_cast<uint32_t>(out.frame.size()));
    out.frame[4] = 1; // version
    out.frame[6] = static_cast<uint8_t>(kHeader);
    PutLe32(out.frame.data() + 12, id);
    std::copy(payload.begin(), payload.end(), out.frame.begin() + kHeader);
    if (badHeader[pipe]) {
        badHeader[pipe] = false;
        out.frame[6] = 0xff; // header length above the total
        out.frame[7] = 0xff;
    }
    out.resetAfter = TakeReset(pipe);
    return out;
}

std::optional<size_t> NetScanner::State::TakeReset(int pipe)
{
    if (!resetArmed[pipe] || resetSkip[pipe]-- > 0)
        return std::nullopt;
    resetArmed[pipe] = false;
    return resetAfter[pipe];
}

bool NetScanner::State::RecvUpTo(Conn& conn, uint8_t* data, size_t size, size_t& taken, size_t cut)
{
    const size_t now = std::min(size, cut > taken ? cut - taken : 0);
    if (now > 0 && !RecvAll(conn, data, now))
        return false;
    taken += now;
    if (now == size)
        return true;
    Cut(conn);
    return false;
}

void NetScanner::State::Serve(const std::shared_ptr<Conn>& conn)
{
    bool ok = true;
    // A cut at accept comes before a TLS handshake; any cut of a scanner that makes no echo, before its first read.
    if (conn->cut == NetConnectCut::kAtAccept) {
        Cut(*conn);
        ok = false;
    }
    if (ok && options.tls) {
        Tls& tls = TlsServer();
        conn->ssl = tls.ok ? tls.sslNew(tls.ctx) : nullptr;
        ok = conn->ssl != nullptr && tls.setFd(conn->ssl, conn->fd) == 1 && tls.accept(conn->ssl) == 1;
    }
    if (ok && conn->cut && !options.echo) {
        Cut(*conn);
        ok = false;
    }
    if (ok && options.echo)
        ok = Echo(*conn);
    if (ok && conn->cut == NetConnectCut::kAfterEcho) {
        Cut(*conn);
        ok = false;
    }
    if (ok) {
        if (conn->pipe == kNetLockIn) {
            std::lock_guard guard(mutex);
            // The client connects lock out, then lock in: pair it with the newest lock out still alone.
            for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
                if ((*it)->pipe == kNetLockOut && !(*it)->paired && !(*it)->dead) {
                    (*it)->partner = conn;
                    (*it)->paired = true;
                    break;
                }
            }
            changed.notify_all();
        }
        if (IsInPipe(conn->pipe))
            SendLoop(conn);
        else
            ReadFrames(conn);
    }
    std::lock_guard guard(mutex);
    conn->dead = true;
    // Closed here, by the connection's own thread: with the linger of a reset it goes out as one.
    if (conn->ssl != nullptr)
        TlsServer().sslFree(conn->ssl);
    conn->ssl = nullptr;
    close(conn->fd);
    conn->fd = -1;
    if (owner == conn) {
        // The owner is gone: a killed client frees the scanner.
        owner.reset();
        desk.Forget();
    }
    changed.notify_all();
    WakeSenders(0);
}

void NetScanner::State::ReadFrames(const std::shared_ptr<Conn>& conn)
{
    for (;;) {
        uint8_t header[kHeader];
        // A message counts for a cut once its first byte is here, not while the reader waits for one.
        if (!RecvAll(*conn, header, 1))
            return;
        std::optional<size_t> armed;
        {
            std::lock_guard guard(mutex);
            armed = TakeReset(conn->pipe);
        }
        const size_t cut = armed.value_or(SIZE_MAX);
        size_t taken = 1;
        if (!RecvUpTo(*conn, header + 1, kHeader - 1, taken, cut))
            return;
        const uint32_t total = GetLe32(header);
        const uint16_t headerLength = GetLe16(header + 6);
        if (headerLength > total || total > kMaxMessage)
            return;
        std::vector<uint8_t> payload(total - headerLength);
        std::vector<uint8_t> extra(headerLength > kHeader ? headerLength - kHeader : 0);
        if (!extra.empty() && !RecvUpTo(*conn, extra.data(), extra.size(), taken, cut))
            return;
        if (!payload.empty() && !RecvUpTo(*conn, payload.data(), payload.size(), taken, cut))
            return;
        // All of it arrived, but the connection dies before the scanner acts on it.
        if (armed) {
            Cut(*conn);
            return;
        }
        {
            std::lock_guard guard(mutex);
            ++counts[conn->pipe];
            if (options.record) {
                headers[conn->pipe].emplace_back(header, header + kHeader);
                raw[conn->pipe].insert(raw[conn->pipe].end(), header, header + kHeader);
                raw[conn->pipe].insert(raw[conn->pipe].end(), payload.begin(), payload.end());
                received[conn->pipe].push_back(payload);
            }
            if (options.echoPayload && conn->pipe == kNetBulkOut) {
                pending[kNetBulkIn].push_back(Frame(kNetBulkIn, payload, desk.LockId()));
                WakeSenders(kNetBulkIn);
            }
            changed.notify_all();
        }
        if (conn->pipe == kNetLockOut)
            HandleLock(conn, std::string(payload.begin(), payload.end()));
    }
}

void NetScanner::State::SendLoop(const std::shared_ptr<Conn>& conn)
{
    for (;;) {
        Outgoing out;
        {
            std::unique_lock guard(mutex);
            for (;;) {
                if (!running || conn->dead)
                    return;
                if (!conn->queue.empty()) {
                    out = std::move(conn->queue.front());
                    conn->queue.pop_front();
                    break;
                }
                // Messages of the pipe go to its newest connection.
                std::shared_ptr<Conn> newest;
                for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
                    if ((*it)->pipe == conn->pipe && !(*it)->dead) {
                        newest = *it;
                        break;
                    }
                }
                if (newest == conn && !pending[conn->pipe].empty()) {
                    out = std::move(pending[conn->pipe].front());
                    pending[conn->pipe].pop_front();
                    break;
                }
                sendable[conn->pipe].wait_for(guard, std::chrono::milliseconds(20));
                guard.unlock();
                // The peer's close shows as a hang-up; nothing is read here, so TLS keeps one reader.
                pollfd entry{conn->fd, POLLRDHUP, 0};
                const bool gone = poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
                guard.lock();
                if (gone)
                    return;
            }
        }
        if (!SendFrame(*conn, out))
            return;
        if (out.closeAfter) {
            shutdown(conn->fd, SHUT_RDWR);
            return;
        }
    }
}

std::shared_ptr<Conn> NetScanner::State::PartnerOf(const std::shared_ptr<Conn>& conn)
{
    std::unique_lock guard(mutex);
    changed.wait_for(guard, std::chrono::seconds(5), [&] { return conn->partner != nullptr || !running; });
    return conn->partner;
}

void NetScanner::State::HandleLock(const std::shared_ptr<Conn>& conn, const std::string& text)
{
    if (text.find("<resourceunlock>") == std::string::npos && text.find("<resourcelock>") == std::string::npos)
        return;
    std::shared_ptr<Conn> partner = PartnerOf(conn);
    std::unique_lock guard(mutex);
    if (partner == nullptr && !desk.ResetPending())
        return;
    const LockAnswer answer = desk.Answer(text, owner == nullptr || owner->dead,
                                          [this](const std::string& name) { return ports[PipeOfName(name)]; });
    changed.notify_all();
    if (answer.kind == LockAnswer::kReset) {
        Reset(*conn);
        if (partner)
            Reset(*partner);
        return;
    }
    if (answer.kind != LockAnswer::kReply)
        return;
    if (answer.granted)
        owner = partner;
    else if (answer.unlock && !desk.Held())
        owner.reset();
    Outgoing out = Frame(kNetLockIn, std::vector<uint8_t>(answer.text.begin(), answer.text.end()), desk.LockId());
    out.closeAfter = answer.unlock && options.closeAfterUnlock;
    partner->queue.push_back(std::move(out));
    WakeSenders(kNetLockIn);
    if (answer.unlock && options.closeAfterUnlock)
        shutdown(conn->fd, SHUT_RDWR);
}

NetScanner::NetScanner() : m_pstate(std::make_unique<State>()) {}

NetScanner::~NetScanner()
{
    Stop();
}

bool NetScanner::Start(const NetScannerOptions& options)
{
    Stop();
    State& state = *m_pstate;
    state.options = options;
    LockDeskOptions lock;
    lock.vid = options.vid;
    lock.pid = options.pid;
    lock.firstLockId = options.firstLockId;
    lock.inquiry = options.inquiry;
    lock.readTimeoutSeconds = options.readTimeoutSeconds;
    lock.lockMode = options.lockMode;
    lock.wakingMax = options.wakingMax;
    state.desk.Configure(lock);
    if (options.tls && !TlsServer().ok)
        return false;
    // A TLS write to a peer that left raises SIGPIPE inside libssl; the scanner only wants the error.
    signal(SIGPIPE, SIG_IGN);
    if (options.rest) {
        state.rest = std::make_unique<NetScannerRest>();
        RestIdentity identity;
        identity.vid = options.vid;
        identity.pid = options.pid;
        identity.serial = options.serial;
        identity.hostName = options.hostName;
        if (!state.rest->Start(options.address, identity)) {
            state.rest.reset();
            return false;
        }
    }
    if (pipe2(state.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        state.rest.reset();
        return false;
    }
    std::fill(std::begin(state.ports), std::end(state.ports), 0);
    bool ok = state.OpenListener(kNetLockOut) && state.OpenListener(kNetLockIn);
    for (const std::string& name : options.inquiry) {
        const int pipe = PipeOfName(name);
        if (pipe != 0 && state.listen[pipe] == 0)
            ok = ok && state.OpenListener(pipe);
    }
    if (!ok) {
        state.CloseListeners();
        state.rest.reset();
        return false;
    }
    state.running = true;
    state.acceptor = std::thread([&state] { state.AcceptLoop(); });
    return true;
}

void NetScanner::Stop()
{
    State& state = *m_pstate;
    if (!state.running.exchange(false))
        return;
    state.rest.reset();
    (void)!write(state.wake[1], "x", 1);
    state.acceptor.join();
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard guard(state.mutex);
        state.CloseListeners();
        conns = state.conns;
        for (const auto& conn : conns) {
            if (conn->fd >= 0)
                shutdown(conn->fd, SHUT_RDWR);
        }
        state.changed.notify_all();
        state.WakeSenders(0);
    }
    for (const auto& conn : conns) {
        if (conn->thread.joinable())
            conn->thread.join();
    }
    std::lock_guard guard(state.mutex);
    state.conns.clear();
    state.owner.reset();
    state.desk.Forget();
    for (auto& queue : state.pending)
        queue.clear();
    close(state.wake[0]);
    close(state.wake[1]);
    state.wake[0] = state.wake[1] = -1;
}

NetScannerRest* NetScanner::Rest() const
{
    return m_pstate->rest.get();
}

const NetScannerOptions& NetScanner::Options() const
{
    return m_pstate->options;
}

const std::string& NetScanner::Address() const
{
    return m_pstate->options.address;
}

int NetScanner::Port(int pipe) const
{
    return pipe > 0 && pipe < kNetPipes ? m_pstate->ports[pipe] : 0;
}

std::string NetScanner::DeviceEntry(const std::string& modelFolder, const std::string& model,
                                    const std::string& wire) const
{
    const NetScannerOptions& o = m_pstate->options;
    char ids[64];
    std::snprintf(ids, sizeof ids, "<vid>0x%x</vid>\n<pid>0x%x</pid>\n", o.vid, o.pid);
    const int eventPort = Port(kNetBulkInterrupt) != 0 ? Port(kNetBulkInterrupt) : Port(kNetInterrupt);
    std::string entry = "\t<device>\n<group>models</group>\n<devicetype>adf</devicetype>\n<model><![CDATA[" + model +
                        "]]></model>\n<devicefriendlyname><![CDATA[" + model +
                        "]]></devicefriendlyname>\n"
                        "<folder><![CDATA[" +
                        modelFolder +
                        "]]></folder>\n<deviceapi>vtx</deviceapi>\n"
                        "<qescannerservice>true</qescannerservice>\n<" +
                        wire + ">\n" + ids + "<serialnumber><![CDATA[" + o.serial + "]]></serialnumber>\n";
    if (wire == "staticip")
        entry += "<ipdns><![CDATA[" + o.address + "]]></ipdns>\n";
    entry += "<ipv4><![CDATA[" + o.address + "]]></ipv4>\n<lockportin>" + std::to_string(Port(kNetLockIn)) +
             "</lockportin>\n<lockportout>" + std::to_string(Port(kNetLockOut)) + "</lockportout>\n<eventportin>" +
             std::to_string(eventPort) + "</eventportin>\n<tls>" + (o.tls ? "on" : "off") + "</tls>\n</" + wire +
             ">\n\t</device>\n";
    return entry;
}

bool NetScanner::WriteListFile(const std::string& path, const std::string& modelFolder, const std::string& model,
                               const std::string& wire) const
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        RunQuiet({"mkdir", "-p", path.substr(0, slash)});
    std::ofstream out(path, std::ios::trunc);
    out << "<devicelist>\n" << DeviceEntry(modelFolder, model, wire) << "</devicelist>";
    return static_cast<bool>(out);
}

void NetScanner::Send(int pipe, std::vector<uint8_t> payload)
{
    State& state = *m_pstate;
    std::lock_guard guard(state.mutex);
    state.pending[pipe].push_back(state.Frame(pipe, payload, state.desk.LockId()));
    state.WakeSenders(pipe);
}

std::vector<std::vector<uint8_t>> NetScanner::Received(int pipe) const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->received[pipe];
}

std::vector<uint8_t> NetScanner::Raw(int pipe) const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->raw[pipe];
}

std::vector<std::vector<uint8_t>> NetScanner::Headers(int pipe) const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->headers[pipe];
}

bool NetScanner::WaitReceived(int pipe, size_t count, int ms) const
{
    std::unique_lock guard(m_pstate->mutex);
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->counts[pipe] >= count; });
}

void NetScanner::ClearRecords()
{
    std::lock_guard guard(m_pstate->mutex);
    for (int pipe = 0; pipe < kNetPipes; ++pipe) {
        m_pstate->received[pipe].clear();
        m_pstate->headers[pipe].clear();
        m_pstate->raw[pipe].clear();
        m_pstate->counts[pipe] = 0;
    }
    m_pstate->tokens.clear();
}

void NetScanner::DropPending()
{
    std::lock_guard guard(m_pstate->mutex);
    for (int pipe = 0; pipe < kNetPipes; ++pipe) {
        m_pstate->pending[pipe].clear();
        m_pstate->resetArmed[pipe] = false;
        m_pstate->connectCut[pipe].armed = false;
    }
}

int NetScanner::Accepted(int pipe) const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->accepted[pipe];
}

int NetScanner::Open(int pipe) const
{
    std::lock_guard guard(m_pstate->mutex);
    return static_cast<int>(std::count_if(m_pstate->conns.begin(), m_pstate->conns.end(),
                                          [&](const auto& conn) { return conn->pipe == pipe && !conn->dead; }));
}

bool NetScanner::WaitOpen(int pipe, int count, int ms) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock guard(m_pstate->mutex);
    for (;;) {
        const int open =
            static_cast<int>(std::count_if(m_pstate->conns.begin(), m_pstate->conns.end(),
                                           [&](const auto& conn) { return conn->pipe == pipe && !conn->dead; }));
        if (open == count)
            return true;
        if (m_pstate->changed.wait_until(guard, end) == std::cv_status::timeout)
            return false;
    }
}

std::vector<std::string> NetScanner::Tokens() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->tokens;
}

bool NetScanner::LockHeld() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.Held();
}

uint32_t NetScanner::LockId() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.LockId();
}

int NetScanner::LockRequests() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.LockRequests();
}

int NetScanner::UnlockRequests() const
{
    std::lock_guard guard(m_pstate->mutex);
    return m_pstate->desk.UnlockRequests();
}

bool NetScanner::WaitUnlockRequests(int count, int ms) const
{
    std::unique_lock guard(m_pstate->mutex);
    return m_pstate->changed.wait_for(guard, std::chrono::milliseconds(ms),
                                      [&] { return m_pstate->desk.UnlockRequests() >= count; });
}

void NetScanner::ScriptLock(const NetLockScript& script)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->desk.Script(script);
}

void NetScanner::SetSplit(size_t headerPiece, size_t payloadPiece)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->headerPiece = headerPiece;
    m_pstate->payloadPiece = payloadPiece;
}

void NetScanner::SetTrickle(uint32_t gapMs)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->trickleMs = gapMs;
}

void NetScanner::SetBadEcho(bool bad)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->badEcho = bad;
}

void NetScanner::SetNoEcho(bool none)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->noEcho = none;
}

void NetScanner::ResetAfter(int pipe, size_t bytes, int nth)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->resetAfter[pipe] = bytes;
    m_pstate->resetArmed[pipe] = true;
    m_pstate->resetSkip[pipe] = std::max(nth, 1) - 1;
}

int NetScanner::CutsMade() const
{
    return m_pstate->cutsMade.load();
}

void NetScanner::ResetConnection(int pipe, int nth, NetConnectCut where)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->connectCut[pipe] = {true, std::max(nth, 1) - 1, where};
}

void NetScanner::ResetOnLockMessage(bool reset)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->desk.ResetOnNextMessage(reset);
}

void NetScanner::BadHeaderLength(int pipe)
{
    std::lock_guard guard(m_pstate->mutex);
    m_pstate->badHeader[pipe] = true;
}

void NetScanner::DropAll()
{
    std::lock_guard guard(m_pstate->mutex);
    for (const auto& conn : m_pstate->conns) {
        if (!conn->dead && conn->fd >= 0)
            State::Reset(*conn);
    }
    m_pstate->changed.notify_all();
    m_pstate->WakeSenders(0);
}

void NetScanner::SetOffline(bool offline)
{
    State& state = *m_pstate;
    std::lock_guard guard(state.mutex);
    if (offline == state.offline.exchange(offline))
        return;
    if (offline) {
        state.CloseListeners();
    } else {
        for (int pipe = 1; pipe < kNetPipes; ++pipe) {
            if (state.ports[pipe] != 0)
                state.OpenListener(pipe);
        }
    }
    (void)!write(state.wake[1], "x", 1);
}

} // namespace vtxtest
