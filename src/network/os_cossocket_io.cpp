// Waits, reads and writes on a TCP connection, the cancel pipe, and the hex dump of socket traffic.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_local.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_costhread.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"

namespace {

constexpr unsigned int kSliceMs = 1000;
constexpr size_t kDumpMaxBytes = 21840;

std::atomic<int> s_iDumpWrites{0};

bool IsKind(EOSSOCKETTYPE type, std::initializer_list<int> kinds)
{
    for (const int kind : kinds) {
        if (type == kind)
            return true;
    }
    return false;
}

} // namespace

void OsSocketDump(bool write, const unsigned char* data, size_t size)
{
    if (OsSocketCfgNumber(OS_CFG_TAG_DEBUGSOCKETS, 0) == 0)
        return;
    if (g_poslog != nullptr && g_poslog->GetDebugLevel() != 0)
        return;
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return;
    char path[1024];
    const int pathLength =
        std::snprintf(path, sizeof path, "%ssocket_%llu_%llu.log", cfg->Get(1, OS_CFG_TAG_LOGDIRECTORY),
                      static_cast<unsigned long long>(COsThread::GetProcessId()),
                      static_cast<unsigned long long>(COsThread::GetThreadId()));
    if (pathLength < 0 || pathLength >= static_cast<int>(sizeof path))
        return;
    // Only while dumping: three characters a byte, at most kDumpMaxBytes of them.
    std::string text;
    text.reserve(16 + 3 * kDumpMaxBytes);
    char piece[16];
    if (write)
        text.append(piece, static_cast<size_t>(std::snprintf(piece, sizeof piece, "\n%03d wr:", ++s_iDumpWrites)));
    else
        text.append("    rd:");
    static constexpr char kHex[] = "0123456789abcdef";
    const size_t count = size < kDumpMaxBytes ? size : kDumpMaxBytes;
    for (size_t at = 0; at < count; ++at) {
        text.push_back(' ');
        text.push_back(kHex[data[at] >> 4]);
        text.push_back(kHex[data[at] & 0xF]);
    }
    text.push_back('\n');
    COsFile::WriteFile(path, text.c_str(), true, false, -1, text.size(), true);
}

namespace {

// The cancel lock is held.
void ClearCancel(OsSocketState& a_state)
{
    a_state.i32Cancel = 0;
    a_state.blCancelSeen = false;
    char sink[16];
    if (a_state.aiCancelPipe[0] >= 0) {
        while (::read(a_state.aiCancelPipe[0], sink, sizeof sink) > 0) {
        }
    }
}

// One wait that a cancel may end; a cancel still pending when the wait starts ends it too.
class CancelWait
{
public:
    explicit CancelWait(OsSocketState& a_state) : m_state(a_state)
    {
        const std::lock_guard lock(m_state.cancelLock);
        ++m_state.iCancelWaiters;
        m_u64Start = m_state.u64CancelCount.load() - (m_state.i32Cancel.load() != 0 ? 1 : 0);
    }
    ~CancelWait()
    {
        const std::lock_guard lock(m_state.cancelLock);
        if (--m_state.iCancelWaiters != 0 || !m_state.blCancelSeen)
            return;
        // Every wait the cancel was for has seen it: the next one starts clean.
        ClearCancel(m_state);
    }
    CancelWait(const CancelWait&) = delete;
    CancelWait& operator=(const CancelWait&) = delete;

    bool Cancelled()
    {
        if (m_state.u64CancelCount.load() == m_u64Start)
            return false;
        const std::lock_guard lock(m_state.cancelLock);
        m_state.blCancelSeen = true;
        return true;
    }

private:
    OsSocketState& m_state;
    uint64_t m_u64Start = 0;
};

} // namespace

void COsSocketImpl::DrainCancel()
{
    const std::lock_guard lock(m_pstate->cancelLock);
    ClearCancel(*m_pstate);
}

void COsSocketImpl::CancelSelect()
{
    OsSocketState& state = *m_pstate;
    if (state.esockettype == OS_SOCKETTYPE_NONE)
        return;
    if (OsSocketIsLocalKind(state.esockettype)) {
        LocalCancel();
        return;
    }
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return;
    }
    // Under the lock, so that the pipe holds a byte exactly while a cancel is pending.
    const std::lock_guard lock(state.cancelLock);
    state.i32Cancel = 1;
    ++state.u64CancelCount;
    const char wake = '\n';
    if (state.aiCancelPipe[1] >= 0)
        (void)!::write(state.aiCancelPipe[1], &wake, 1);
}

EOSSTS COsSocketImpl::Select(OsSocketReady& ready, bool read, bool write, bool except, unsigned int timeout,
                             unsigned int, bool log)
{
    OsSocketState& state = *m_pstate;
    ready = OsSocketReady{};
    if (IsKind(state.esockettype, {3, 4, 5}))
        return OS_STS_SUCCESS;
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    const int fd = state.iDataFd >= 0 ? state.iDataFd : state.iListenFd;
    if (fd < 0) {
        if (log)
            OS_LOG_ERROR("sock>>> select: must open a socket first...");
        return OS_STS_BADARG;
    }
    // poll, not select: descriptors above 1023 are common in long-running hosts.
    const OsDeadline deadline(timeout == 0 ? 1 : timeout);
    CancelWait wait(state);
    for (;;) {
        pollfd entries[2] = {};
        entries[0].fd = fd;
        entries[0].events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0) | (except ? POLLPRI : 0));
        nfds_t count = 1;
        if (read && state.aiCancelPipe[0] >= 0) {
            entries[1].fd = state.aiCancelPipe[0];
            entries[1].events = POLLIN;
            count = 2;
        }
        const int result = poll(entries, count, static_cast<int>(deadline.SliceMs(kSliceMs)));
        // The pipe stays readable until every wait has seen the cancel: its byte alone proves nothing.
        if (wait.Cancelled()) {
            OS_LOG_DEBUG("sock>>> select: canceled...");
            return OS_STS_CANCEL;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 || (entries[0].revents & POLLNVAL) != 0) {
            if (log)
                OS_LOG_ERROR("sock>>> select: select failed...");
            return OS_STS_FAIL;
        }
        const short got = entries[0].revents;
        if (got != 0) {
            // An error or hang-up reads as readable: the receive then reports it.
            ready.iReadable = read && (got & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
            ready.iWritable = write && (got & (POLLOUT | POLLERR | POLLHUP)) != 0 ? 1 : 0;
            // Reported whatever was asked: a wait for exceptions alone must not spin on a hung-up descriptor.
            ready.iExceptional = except && (got & (POLLPRI | POLLERR | POLLHUP)) != 0 ? 1 : 0;
            if (ready.iReadable != 0 || ready.iWritable != 0 || ready.iExceptional != 0)
                return OS_STS_SUCCESS;
        }
        if (deadline.Expired()) {
            if (log)
                OS_LOG_DEBUG("sock>>> select: select timeout...");
            return OS_STS_TIMEOUT;
        }
    }
}

EOSSTS COsSocketImpl::Read(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout,
                           unsigned int tag, bool quiet, bool zeroFill)
{
    OsSocketState& state = *m_pstate;
    unsigned long ignored = 0;
    if (got == nullptr)
        got = &ignored;
    *got = 0;
    if (IsKind(state.esockettype, {3, 5}))
        return SharedMemoryRead(buffer, size, got, timeout);
    if (IsKind(state.esockettype, {6, 8}))
        return QueueRead(buffer, size, got, timeout);
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    if (state.iDataFd < 0) {
        OS_LOG_ERROR("sock>>> read: must open a socket first...");
        return OS_STS_BADARG;
    }
    if (buffer == nullptr)
        size = 0;
    const OsDeadline deadline(timeout);
    // A TLS read may first have to send (a key update's answer): then the wait is for room to write.
    bool wantWrite = false;
    for (;;) {
        if (timeout != 0 && (wantWrite || !(state.ptls != nullptr && TlsPending()))) {
            if (Cancelled()) {
                OS_LOG_ERROR("Cancel on %d...%d %d, turning it into a disconnect...", state.u16Port, tag, timeout);
                return OS_STS_OFFLINE;
            }
            OS_LOG_DEBUG(">>> socket Select(read,%d,%d)", timeout, tag);
            OsSocketReady ready;
            const EOSSTS status = Select(ready, !wantWrite, wantWrite, false, deadline.RemainingMs(), tag, !quiet);
            if (status == OS_STS_TIMEOUT) {
                OS_LOG_ERROR("Select timeout on %d...%d %d", state.u16Port, tag, timeout);
                return status;
            }
            if (Cancelled() || status == OS_STS_CANCEL) {
                OS_LOG_ERROR("Cancel on %d...%d %d, turning it into a disconnect...", state.u16Port, tag, timeout);
                return OS_STS_OFFLINE;
            }
            if (status != OS_STS_SUCCESS) {
                if (quiet)
                    OS_LOG_DEBUG("Select failed on %d...%d", state.u16Port, status);
                else
                    OS_LOG_ERROR("Select failed on %d...%d", state.u16Port, status);
                return status;
            }
        }
        const EOSSTS status = Receive(buffer, size, got, timeout, tag, zeroFill, wantWrite);
        // A TLS record that is not yet whole: wait again for the time left.
        if (status == OS_STS_RETRY && timeout != 0 && !deadline.Expired())
            continue;
        if (status == OS_STS_RETRY) {
            OS_LOG_ERROR("Select timeout on %d...%d %d", state.u16Port, tag, timeout);
            return OS_STS_TIMEOUT;
        }
        return status;
    }
}

EOSSTS COsSocketImpl::Receive(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout,
                              unsigned int tag, bool zeroFill, bool& wantWrite)
{
    OsSocketState& state = *m_pstate;
    wantWrite = false;
    if (Cancelled()) {
        OS_LOG_ERROR("Cancel on %d...%d %d, turning it into a disconnect...", state.u16Port, tag, timeout);
        return OS_STS_OFFLINE;
    }
    if (state.ptls != nullptr) {
        CancelWait wait(state);
        for (;;) {
            const EOSSTS status = TlsRead(buffer, size, got, wantWrite);
            if (status != OS_STS_RETRY || timeout != 0)
                return status;
            // No time-out given: the read blocks, as a plain receive would.
            pollfd entries[2] = {{state.iDataFd, static_cast<short>(wantWrite ? POLLOUT : POLLIN), 0},
                                 {state.aiCancelPipe[0], POLLIN, 0}};
            if (poll(entries, state.aiCancelPipe[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
                return OS_STS_OFFLINE;
            if (wait.Cancelled() || Cancelled())
                return OS_STS_OFFLINE;
        }
    }
    if (zeroFill && size > 0)
        std::memset(buffer, 0, size);
    ssize_t received;
    do {
        received = recv(state.iDataFd, buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        OS_LOG_ERROR("sock>>> read: recv failed...");
        return OS_STS_OFFLINE;
    }
    if (received == 0) {
        OS_LOG_DEBUG("The remote process has died...");
        return OS_STS_PROCESSEXITED;
    }
    *got = static_cast<unsigned long>(received);
    OsSocketDump(false, buffer, *got);
    return OS_STS_SUCCESS;
}

EOSSTS COsSocketImpl::ReadString(char* text, unsigned long size, unsigned long* got, unsigned int timeout)
{
    if (text == nullptr || size == 0) {
        OS_LOG_ERROR("bad argument...");
        return OS_STS_FAIL;
    }
    unsigned long ignored = 0;
    if (got == nullptr)
        got = &ignored;
    *got = 0;
    std::memset(text, 0, size);
    OsSocketState& state = *m_pstate;
    if (OsSocketIsLocalKind(state.esockettype)) {
        const EOSSTS status = Read(reinterpret_cast<unsigned char*>(text), size, got, timeout, 0, false, false);
        return status == OS_STS_TIMEOUT ? OS_STS_RETRY : status;
    }
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        OS_LOG_ALWAYS("Unsupported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    if (state.iDataFd < 0) {
        OS_LOG_ERROR("sock>>> readstring: must open a socket first...");
        return OS_STS_BADARG;
    }
    return Read(reinterpret_cast<unsigned char*>(text), size, got, timeout, 0, false, false);
}

EOSSTS COsSocketImpl::Write(const unsigned char* data, unsigned long size, unsigned long* written, bool log,
                            unsigned int timeout)
{
    OsSocketState& state = *m_pstate;
    unsigned long ignored = 0;
    if (written == nullptr)
        written = &ignored;
    *written = 0;
    if (IsKind(state.esockettype, {4, 5}))
        return SharedMemoryWrite(data, size, written, -1);
    if (IsKind(state.esockettype, {7, 8}))
        return QueueWrite(data, size, written, timeout);
    if (state.esockettype != OS_SOCKETTYPE_TCPIP) {
        if (log)
            OS_LOG_ALWAYS("Unsuppported...%d", state.esockettype.load());
        return OS_STS_FAIL;
    }
    if (state.iDataFd < 0) {
        if (log)
            OS_LOG_ERROR("sock>>> write: must open a socket first...");
        return OS_STS_BADARG;
    }
    if (size == 0)
        return OS_STS_SUCCESS;
    OsSocketDump(true, data, size);

    // Widened before adding: a retry count near the top of its range still gives at least one attempt.
    const int64_t attempts = state.i32Retry < 0 ? 1 : int64_t{state.i32Retry} + 2;
    bool wantWrite = true;
    for (int64_t attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            if (log)
                OS_LOG_DEBUG("sock>>> write: send failed EWOULDBLOCK. Sleep (%d) and retry again (%d)",
                             state.i32SleepTime, static_cast<int>(attempt - 1));
            // Wait for room instead of sleeping a fixed time; the limit stays the sleep time.
            pollfd entry{state.iDataFd, static_cast<short>(wantWrite ? POLLOUT : POLLIN), 0};
            poll(&entry, 1, state.i32SleepTime < 0 ? 0 : state.i32SleepTime);
        }
        if (state.ptls != nullptr) {
            const EOSSTS status = TlsWrite(data, size, written, wantWrite);
            if (status == OS_STS_SUCCESS)
                return status;
            if (status != OS_STS_RETRY)
                break;
            continue;
        }
        const ssize_t sent = send(state.iDataFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            *written = static_cast<unsigned long>(sent);
            return OS_STS_SUCCESS;
        }
        if (errno != EAGAIN && errno != EINTR)
            break;
    }
    if (log) {
        if (state.ptls != nullptr)
            OS_LOG_ERROR("sock>>> write: pfnsslwrite failed...");
        else
            OS_LOG_ERROR("sock>>> write: send failed...");
    }
    *written = 0;
    return OS_STS_OFFLINE;
}
