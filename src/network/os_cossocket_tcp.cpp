// TCP servers and clients: create, listen, accept, connect with a time-out and a TLS choice, close.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_local.h"
#include "os_coscfg_tags.h"
#include "os_coslocale.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"

namespace {

// Opens and closes TCP connections for a socket object and sends the local kinds on to their own
// code. A server goes through Create, Listen and Accept, which trades the listening descriptor for
// a data descriptor; a client goes through Connect, which may add TLS and fall back to a plain
// connection. Both paths keep their descriptors, address and port in the one OsSocketState. They
// first close what is open and drain old cancels, and their failures lead back to Close, which
// returns the descriptors to -1. Buffer sizes apply to the data descriptor.
constexpr unsigned long kDefaultCloseDelayMs = 5000;

bool IsLocalKind(EOSSOCKETTYPE type)
{
    return OsSocketIsLocalKind(type);
}

// These two reserved texts stand in for a host address and make Connect take the local path.
bool IsLocalAddress(const char* addr)
{
    return addr != nullptr && (std::strcmp(addr, "@SHAREDMEMORY") == 0 || std::strcmp(addr, "@MESSAGEQUEUE") == 0);
}

// The locale's multibyte copy of an address text, bounded.
void AddressCopy(char* target, size_t size, const char* source)
{
    // The size must be at least 1, since the cut leaves room for the terminator: with a size of 4,
    // "12345" becomes "123". The source must not be null.
    size_t length = std::strlen(source);
    if (length >= size)
        length = size - 1;
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// Null and text without leading digits give 0, which lets the system choose when binding. The
// result is cut to 16 bits, so "70000" would give 4464.
uint16_t PortOf(const char* text)
{
    return static_cast<uint16_t>(std::strtoul(text != nullptr ? text : "0", nullptr, 10));
}

void FillAddress(sockaddr_in& address, const char* dotted, uint16_t port)
{
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_addr reads numeric IPv4 text and looks up no names; for other text it gives
    // INADDR_NONE.
    address.sin_addr.s_addr = inet_addr(dotted);
    OS_LOG_DEBUG("sock>>> sin_family:%d sin_port:%04x sin_addr.s_addr:%08x", address.sin_family, address.sin_port,
                 address.sin_addr.s_addr);
}

} // namespace

COsSocketImpl::COsSocketImpl() : m_pstate(new (std::nothrow) OsSocketState)
{
    if (m_pstate == nullptr) {
        OS_LOG_ERROR("Nope nope nope...");
        return;
    }
    // Non-blocking at both ends: a drain never waits and a cancel never blocks its caller.
    if (pipe2(m_pstate->aiCancelPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        // The object stays usable without its pipe; -1 marks the ends so that the destructor does
        // not close them.
        m_pstate->aiCancelPipe[0] = -1;
        m_pstate->aiCancelPipe[1] = -1;
        OS_LOG_ERROR("sock>>> pipe failed...%d", errno);
    }
}

// Close comes before the pipe ends go, because it can still raise a cancel. The state is deleted
// last, as each step before it works on that state.
COsSocketImpl::~COsSocketImpl()
{
    if (m_pstate == nullptr)
        return;
    m_pstate->blClosing = true;
    Close(false);
    LocalRelease();
    HttpReleaseReply();
    for (int& end : m_pstate->aiCancelPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    delete m_pstate;
    m_pstate = nullptr;
}

namespace {

// A socket of this object's own, with keep-alive, that sends at once.
bool OpenOwnSocket(OsSocketState& state)
{
    state.iListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (state.iListenFd < 0) {
        OS_LOG_ERROR("sock>>> create: socket failed...");
        return false;
    }
    // Set before the options are tried: if one of them fails, Create calls Close, which closes the
    // descriptor only when it is marked as owned.
    state.blOwnsListen = true;
    const int on = 1;
    // A fixed port stays free to bind while connections of an earlier server wait out their time-wait; a second
    // listener on a port in use is still refused.
    if (setsockopt(state.iListenFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(state.iListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        OS_LOG_ERROR("sock>>> create: setsockopt failed...");
        return false;
    }
    // Connections accepted here send at once too, as the connecting side does.
    if (setsockopt(state.iListenFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        OS_LOG_ERROR("sock>>> create: setsockopt failed...");
        return false;
    }
    return true;
}

// Binds the own socket to the address; port 0 takes the one the system gives.
bool BindOwnSocket(OsSocketState& state)
{
    if (bind(state.iListenFd, reinterpret_cast<const sockaddr*>(&state.sockaddrin), sizeof state.sockaddrin) != 0) {
        OS_LOG_ERROR("sock>>> create: bind failed...");
        return false;
    }
    // Asks which port was really bound. After a request for port 0 this is the only way to learn
    // the number that GetAddress hands out for clients; if the query fails, the requested number
    // stays.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(state.iListenFd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        state.u16Port = ntohs(bound.sin_port);
    return true;
}

} // namespace

// Prepares a server end. For TCP it either opens and binds a socket of its own or borrows the one
// of a listener, so several objects can accept from one port. The port text must not be null, even
// for local kinds that have no use for it.
EOSSTS COsSocketImpl::Create(const char* addr, const char* port, EOSSOCKETTYPE type, const char* name,
                             COsSocket* listener)
{
    OsSocketState& state = *m_pstate;
    if (port == nullptr) {
        OS_LOG_ERROR("a_szPort is null...");
        return OS_STS_FAIL;
    }
    // A channel still open is ended first; a cancel left by a Close must not end the new channel's first wait.
    if (state.iDataFd >= 0 || state.iListenFd >= 0)
        Close(false);
    // Runs after the Close above, because that Close may itself have raised a cancel.
    DrainCancel();
    if (IsLocalKind(type))
        return LocalCreate(addr, port, type, name);
    state.esockettype = type;
    if (type != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", type);
        Close(false);
        return OS_STS_FAIL;
    }
    (void)name;
    AddressCopy(state.szAddress, sizeof state.szAddress, addr != nullptr ? addr : "127.0.0.1");
    // Numeric IPv4 text needs at most 15 characters; longer text is cut to 64.
    char dotted[65];
    AddressCopy(dotted, sizeof dotted, state.szAddress);

    char portText[32] = {};
    if (listener != nullptr) {
        // The listener's socket and port, shared.
        state.iListenFd = listener->GetSocketListen();
        if (state.iListenFd < 0) {
            OS_LOG_ERROR("sock>>> create: socket failed...");
            Close(false);
            return OS_STS_FAIL;
        }
        // Asks for the port alone; a null address with size 0 is skipped by GetAddress.
        listener->GetAddress(nullptr, 0, portText, sizeof portText);
        port = portText;
        // A borrowed descriptor must survive this object: Accept and Close leave it open as long
        // as this flag is false.
        state.blOwnsListen = false;
    } else if (!OpenOwnSocket(state)) {
        Close(false);
        return OS_STS_FAIL;
    }
    state.u16Port = PortOf(port);
    FillAddress(state.sockaddrin, dotted, state.u16Port);
    // The listener's socket is bound already, and binding it a second time would fail.
    if (state.blOwnsListen && !BindOwnSocket(state)) {
        Close(false);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// The process-wide preference picks the transport. The caller's type counts only under a
// shared-memory preference, where it can choose the direction; OS_SOCKETTYPE_NONE falls back to
// the preference itself.
EOSSTS COsSocketImpl::Create(const char* name, EOSSOCKETTYPE type)
{
    const EOSSOCKETTYPE preferred = COsSocket::GetPreferredSocketType();
    switch (preferred) {
    case OS_SOCKETTYPE_TCPIP:
        // Loopback with port 0: the system picks a free port, which GetAddress then tells.
        return Create("127.0.0.1", "0", OS_SOCKETTYPE_TCPIP, name, nullptr);
    case OS_SOCKETTYPE_SHAREDMEMORY_READONLY:
    case OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY:
    case OS_SOCKETTYPE_SHAREDMEMORY_READWRITE:
        // The port is an empty string and not null, because the other Create refuses null.
        return Create(nullptr, "", type != OS_SOCKETTYPE_NONE ? type : preferred, name, nullptr);
    default:
        OS_LOG_ERROR("unrecognized socket type...%d", preferred);
        return OS_STS_FAIL;
    }
}

// Local channels are ready once created, so there is nothing to do for them. A TCP socket must
// come from Create first.
EOSSTS COsSocketImpl::Listen(int backlog)
{
    OsSocketState& state = *m_pstate;
    if (IsLocalKind(state.esockettype))
        return OS_STS_SUCCESS;
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    if (state.iListenFd < 0) {
        OS_LOG_ERROR("sock>>> listen: must call SocketCreate() first...");
        return OS_STS_BADARG;
    }
    if (listen(state.iListenFd, backlog) != 0) {
        OS_LOG_ERROR("sock>>> listen: listen failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Accepts a single TCP connection and then gives up the listening descriptor. Another call returns
// OS_STS_BADARG until Create has run again; to serve several clients, objects share a listener
// through Create.
EOSSTS COsSocketImpl::Accept(unsigned int timeout, COsThread* thread)
{
    OsSocketState& state = *m_pstate;
    if (OsSocketIsQueueKind(state.esockettype))
        return OS_STS_SUCCESS;
    if (OsSocketIsRingKind(state.esockettype))
        return RingAccept(timeout, thread);
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    if (state.iListenFd < 0) {
        OS_LOG_ERROR("sock>>> accept: must call SocketCreate() first...");
        return OS_STS_BADARG;
    }
    // Writes use MSG_NOSIGNAL, so the process's SIGPIPE disposition is left as the host set it.
    if (timeout != 0) {
        // A time-out of 0 skips this wait and goes straight to accept4, which then blocks on a
        // socket made by OpenOwnSocket, as that one is not non-blocking.
        OsSocketReady ready;
        const EOSSTS status = Select(ready, true, false, false, timeout, 0, true);
        if (status == OS_STS_TIMEOUT) {
            OS_LOG_ERROR("Select timeout on %d %d...", timeout, state.u16Port);
            return status;
        }
        if (status == OS_STS_PROCESSEXITED) {
            OS_LOG_ERROR("Select failed when process exited on %d %d...", timeout, state.u16Port);
            return status;
        }
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("Select failed on %d %d...", timeout, state.u16Port);
            return status;
        }
    }
    // The call overwrites the stored address structure with the peer's, while the address text and
    // port number keep the values of this end.
    socklen_t length = sizeof state.sockaddrin;
    const int fd =
        accept4(state.iListenFd, reinterpret_cast<sockaddr*>(&state.sockaddrin), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        OS_LOG_ERROR("sock>>> accept: accept failed...%d %d", timeout, state.u16Port);
        return OS_STS_FAIL;
    }
    // Only an own listening socket is closed; a borrowed one goes on serving the object it came
    // from. Either way this object forgets it.
    if (state.blOwnsListen)
        ::close(state.iListenFd);
    state.iListenFd = -1;
    state.blOwnsListen = false;
    state.iDataFd = fd;
    return OS_STS_SUCCESS;
}

// Makes one pass, or two when TLS is optional and fails. With OS_SOCKETTLS_TRY, the first pass
// connects and fails the handshake, then the type is set to OFF and the second pass connects again
// and returns without TLS.
EOSSTS COsSocketImpl::Connect(const char* addr, const char* port, const char* name, unsigned long processId, bool flag1,
                              int timeout, bool logFailure, bool, EOSSOCKETTLS tls)
{
    OS_LOG_DEBUG("sock>>> <%s> <%s> <%s> %llu %d %d %d", name != nullptr ? name : "",
                 COsString::StrRedactIpDns(addr != nullptr ? addr : "127.0.0.1"), port != nullptr ? port : "",
                 static_cast<unsigned long long>(processId), flag1 ? 1 : 0, timeout, tls);
    for (;;) {
        // On the second pass the connection is closed already. The drain after this matters on
        // both, since a cancel left by a Close would end the new connection's first wait.
        if (m_pstate->iDataFd >= 0 || m_pstate->iListenFd >= 0)
            Close(false);
        DrainCancel();
        if (IsLocalAddress(addr))
            return LocalConnect(addr, port, name, processId);
        m_pstate->esockettype = OS_SOCKETTYPE_TCPIP;
        if (const EOSSTS status = ConnectTcp(addr, port, timeout, logFailure); status != OS_STS_SUCCESS)
            return status;
        // UNSET is treated like TRY: TLS is attempted and may fall back. Only ON makes a failed
        // handshake final.
        if (tls != OS_SOCKETTLS_UNSET && tls != OS_SOCKETTLS_ON && tls != OS_SOCKETTLS_TRY)
            return OS_STS_SUCCESS;
        OS_LOG_DEBUG("sock>>> calling ConnectTls()...%d", tls);
        if (ConnectTls(timeout) == OS_STS_SUCCESS)
            return OS_STS_SUCCESS;
        // The failed handshake has left TLS bytes in the stream, so a plain connection cannot go
        // on with this one and needs a new socket.
        Close(false);
        if (tls == OS_SOCKETTLS_ON) {
            OS_LOG_ERROR("sock>>> ConnectTls failed...%d", tls);
            return OS_STS_FAIL;
        }
        // Scanners without TLS: give the peer time to forget the failed handshake, then connect plainly.
        if (OsSocketHaveCfg())
            COsTime::Sleep(static_cast<int>(OsSocketCfgNumber(OS_CFG_TAG_FORCEDELAYAFTERTLS, 0)), __FILE__, __LINE__);
        tls = OS_SOCKETTLS_OFF;
    }
}

// Opens the data socket and connects it. On failure all is closed again, so the caller may try
// once more without any clean-up.
EOSSTS COsSocketImpl::ConnectTcp(const char* addr, const char* port, int timeout, bool logFailure)
{
    OsSocketState& state = *m_pstate;
    AddressCopy(state.szAddress, sizeof state.szAddress, addr != nullptr ? addr : "127.0.0.1");
    char dotted[512];
    AddressCopy(dotted, sizeof dotted, state.szAddress);
    state.iDataFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (state.iDataFd < 0) {
        OS_LOG_ERROR("sock>>> connect: socket failed...");
        Close(false);
        return OS_STS_FAIL;
    }
    // A scanner answers a request on another pipe's connection and acknowledges this one late: each command and
    // request must go out at once, not wait for that acknowledgement.
    const int on = 1;
    // A failure here costs only speed, so it is logged and the connection goes on.
    if (setsockopt(state.iDataFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        OS_LOG_ERROR("sock>>> connect: setsockopt failed...");
    state.u16Port = PortOf(port);
    FillAddress(state.sockaddrin, dotted, state.u16Port);

    EOSSTS status = OS_STS_SUCCESS;
    // A blocking connect, limited by the system's own retry rules alone. Other values go through
    // WaitConnected.
    if (timeout == -1) {
        OS_LOG_DEBUG("connect(infinite)");
        if (connect(state.iDataFd, reinterpret_cast<const sockaddr*>(&state.sockaddrin), sizeof state.sockaddrin) != 0)
            status = OS_STS_FAIL;
    } else {
        status = WaitConnected(timeout);
    }
    if (status != OS_STS_SUCCESS) {
        // The flag changes only the log level, for callers that expect failures while they probe;
        // the result is the same.
        if (logFailure)
            OS_LOG_ERROR("sock>>> connect: connect failed...");
        else
            OS_LOG_DEBUG("sock>>> connect: connect failed...");
        Close(false);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Starts the connect on a non-blocking socket, waits until it is writable and then asks how it
// went. The socket is set back to blocking on success; on failure ConnectTcp closes it.
EOSSTS COsSocketImpl::WaitConnected(int timeout)
{
    OsSocketState& state = *m_pstate;
    const int flags = fcntl(state.iDataFd, F_GETFL);
    if (flags < 0 || fcntl(state.iDataFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return OS_STS_FAIL;
    if (connect(state.iDataFd, reinterpret_cast<const sockaddr*>(&state.sockaddrin), sizeof state.sockaddrin) != 0) {
        // EINPROGRESS is the normal answer for a connect that goes on in the background; other
        // errors, such as a refusal known at once, end here.
        if (errno != EAGAIN && errno != EINPROGRESS)
            return OS_STS_FAIL;
        const OsDeadline deadline(static_cast<uint32_t>(timeout < 0 ? 0 : timeout));
        for (;;) {
            // The test for a positive time lets a time-out of 0 still reach one poll, so a
            // connection that is made already is not reported as timed out.
            if (deadline.Expired() && timeout > 0) {
                errno = ETIMEDOUT;
                return OS_STS_FAIL;
            }
            pollfd entry{state.iDataFd, POLLOUT, 0};
            const int ready = poll(&entry, 1, deadline.PollTimeoutMs());
            // A signal is no result; the next round works with what is left of the same deadline.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return OS_STS_FAIL;
            if (ready == 0) {
                errno = ETIMEDOUT;
                return OS_STS_FAIL;
            }
            // A failed connect makes the socket writable as well. SO_ERROR holds the real outcome,
            // and 0 means connected.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(state.iDataFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                errno = error;
                return OS_STS_FAIL;
            }
            break;
        }
    }
    if (fcntl(state.iDataFd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return OS_STS_FAIL;
    return OS_STS_SUCCESS;
}

// Can be called in any state, also with nothing open. TLS is ended while the descriptor still
// works, then the stream is shut down and waiting calls are woken. The descriptor is closed last,
// so a woken waiter is less likely to meet a number that has been given to something else.
void COsSocketImpl::Close(bool graceful)
{
    OsSocketState& state = *m_pstate;
    LocalClose();
    CloseTls();
    if (state.esockettype == OS_SOCKETTYPE_TCPIP && state.iDataFd >= 0) {
        if (graceful) {
            // Ends only the sending side: the peer sees the end of the stream but can finish what
            // it is sending while GracefulWait reads it off.
            shutdown(state.iDataFd, SHUT_WR);
            CancelSelect();
            GracefulWait();
        } else {
            shutdown(state.iDataFd, SHUT_RDWR);
            CancelSelect();
        }
    }
    HttpReleaseIdleReply();
    if (state.iDataFd >= 0)
        ::close(state.iDataFd);
    state.iDataFd = -1;
    // A listener's descriptor is just forgotten here, not closed.
    if (state.iListenFd >= 0 && state.blOwnsListen)
        ::close(state.iListenFd);
    state.iListenFd = -1;
    state.blOwnsListen = false;
}

// Lingers until the peer ends the stream, at most ForceNetCloseDelay; the cancel just raised wakes others, not this.
void COsSocketImpl::GracefulWait()
{
    // The fixed five seconds apply only without a configuration; with one, an unset value gives 0
    // and no linger.
    const unsigned long delay = OsSocketHaveCfg()
                                    ? static_cast<unsigned long>(OsSocketCfgNumber(OS_CFG_TAG_FORCENETCLOSEDELAY, 0))
                                    : kDefaultCloseDelayMs;
    const OsDeadline deadline(static_cast<uint32_t>(delay));
    unsigned char sink[4096];
    while (!deadline.Expired()) {
        pollfd entry{m_pstate->iDataFd, POLLIN, 0};
        const int ready = poll(&entry, 1, deadline.PollTimeoutMs());
        if (ready < 0 && errno == EINTR)
            continue;
        // Nothing more came in the time left, or the poll failed, or the descriptor is no longer
        // open.
        if (ready <= 0 || (entry.revents & POLLNVAL) != 0)
            return;
        // What arrives is thrown away. It is read because closing a socket with unread data makes
        // Linux send a reset, which can cost the peer data it has not read yet.
        const ssize_t got = recv(m_pstate->iDataFd, sink, sizeof sink, MSG_DONTWAIT);
        // 0 is the peer's own end of stream, the result waited for. EAGAIN and EINTR only mean
        // another round.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

// Each output is optional: a null pointer or a size of 0 skips it. Texts too long for the buffer
// are cut, not refused.
EOSSTS COsSocketImpl::GetAddress(char* address, unsigned long addressSize, char* port, unsigned long portSize)
{
    OsSocketState& state = *m_pstate;
    if (IsLocalKind(state.esockettype))
        return LocalGetAddress(address, addressSize, port, portSize);
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    if (address != nullptr && addressSize > 0)
        AddressCopy(address, addressSize, state.szAddress);
    if (port != nullptr && portSize > 0) {
        char text[16];
        (void)std::snprintf(text, sizeof text, "%u", state.u16Port);
        AddressCopy(port, portSize, text);
    }
    return OS_STS_SUCCESS;
}

namespace {

// A negative ForceMaxChunkSocket forces both buffer sizes to its low 31 bits; 0 when nothing is forced.
unsigned long ForcedBufferSize()
{
    if (!OsSocketHaveCfg())
        return 0;
    // The sign bit is the switch and the other 31 bits are the size: -2147418112 is 0x80010000 and
    // forces 65,536 bytes. Positive values force nothing here.
    const auto chunk = static_cast<int32_t>(OsSocketCfgNumber(OS_CFG_TAG_FORCEMAXCHUNKSOCKET, 0));
    return chunk < 0 ? static_cast<uint32_t>(chunk) & 0x7FFFFFFFu : 0;
}

} // namespace

// Local kinds have no buffers to size; other kinds than TCP are refused.
std::optional<EOSSTS> COsSocketImpl::NoBuffersToSize() const
{
    // An empty result tells the caller to go on with the socket; a value is the final answer and
    // is returned as it is.
    if (IsLocalKind(m_pstate->esockettype))
        return OS_STS_SUCCESS;
    if (m_pstate->esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", m_pstate->esockettype.load());
        return OS_STS_FAIL;
    }
    return std::nullopt;
}

// A forced size replaces both arguments. The data descriptor is the one changed, so a connection
// has to exist. If the second option fails, the first stays set.
EOSSTS COsSocketImpl::SetBufferSizes(unsigned long send, unsigned long receive)
{
    OsSocketState& state = *m_pstate;
    if (const std::optional<EOSSTS> result = NoBuffersToSize())
        return *result;
    if (const unsigned long forced = ForcedBufferSize(); forced != 0) {
        send = forced;
        receive = forced;
    }
    // The socket options take a 32-bit int, while unsigned long is wider on 64-bit Linux, so its
    // address cannot be passed directly.
    const auto sendSize = static_cast<int32_t>(send);
    const auto receiveSize = static_cast<int32_t>(receive);
    if (setsockopt(state.iDataFd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize) != 0 ||
        setsockopt(state.iDataFd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize) != 0) {
        OS_LOG_ERROR("sock>>> setbuffersizes: setsockopt failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Reports a forced size as configured, without asking the system. Otherwise the system's figure is
// returned, which on Linux is usually double the requested one because it includes bookkeeping
// space.
EOSSTS COsSocketImpl::GetBufferSizes(unsigned long* send, unsigned long* receive)
{
    OsSocketState& state = *m_pstate;
    if (const std::optional<EOSSTS> result = NoBuffersToSize())
        return *result;
    if (const unsigned long forced = ForcedBufferSize(); forced != 0) {
        if (send != nullptr)
            *send = forced;
        if (receive != nullptr)
            *receive = forced;
        return OS_STS_SUCCESS;
    }
    // A null output counts as answered, so a caller can ask for one size alone.
    const auto query = [&](int option, unsigned long* out) {
        if (out == nullptr)
            return true;
        *out = 0;
        int32_t value = 0;
        socklen_t length = sizeof value;
        if (getsockopt(state.iDataFd, SOL_SOCKET, option, &value, &length) != 0)
            return false;
        *out = static_cast<unsigned long>(value);
        return true;
    };
    // The receive size is not queried when the send query fails, so its output then keeps the
    // caller's value.
    if (!query(SO_SNDBUF, send) || !query(SO_RCVBUF, receive)) {
        OS_LOG_ERROR("sock>>> getbuffersizes: getsockopt failed...");
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}
