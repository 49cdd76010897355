// The pipes to a child: writing its standard input, reading its output in blocks or lines, and cancelling a read
// from another thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_impl.h"

namespace {

// Moves data over the pipes to a child process and lets another thread end a wait for its output.
// CreatePipes has to run before any transfer, because a negative descriptor marks an end as closed
// and makes writes and reads fail. Both read methods wait in WaitReadable, which watches the
// cancel, output and third pipes at once. SpawnReadLine collects bytes in m_vLine, a buffer that
// SpawnRead does not look at, so text left over from a line read reaches only the next line read.
constexpr char kCancelText[] = "X@X@X"; // written with its NUL: 6 bytes

// Setting the descriptor to -1 makes a second call harmless; otherwise it could close an unrelated
// file that was given the same number.
void CloseEnd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Writes without raising SIGPIPE in the host: the signal is blocked for the call, and one that the write raised
// is taken back.
ssize_t WriteQuietly(int fd, const void* data, size_t length)
{
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    // A SIGPIPE that was already pending is not this write's, so it is noted here and left pending
    // below.
    sigpending(&pendingBefore);
    sigset_t previous;
    // Blocking it in the calling thread is enough, since the kernel sends the SIGPIPE of a failed
    // write to the thread that wrote.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t written = ::write(fd, data, length);
    const int error = errno;
    if (written < 0 && error == EPIPE && sigismember(&pendingBefore, SIGPIPE) == 0) {
        // A zero time-out takes the pending signal without waiting for one.
        const timespec none{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The signal calls may change errno, and SpawnWrite chooses its result by the errno of the
    // write.
    errno = error;
    return written;
}

// Hands the first whole line to the caller and keeps what follows it for the next call.
EOSSTS HandOverLine(char* line, size_t& fill, const char* end, void* buffer, size_t size, size_t* read)
{
    // The newline counts as part of the line. With "ab\ncd" in the buffer (fill 5, newline at 2)
    // the length is 3, "cd" moves to the front, the 3 bytes behind it are zeroed and fill becomes
    // 2.
    const size_t lineLength = size_t(end - line) + 1;
    // Nothing has been moved yet, so the line stays buffered and a call with a larger buffer can
    // still fetch it.
    if (buffer == nullptr || lineLength > size) {
        OS_LOG_ERROR("Buffer is too small...%u %u", unsigned(lineLength), unsigned(size));
        return OS_STS_FAIL;
    }
    std::memcpy(buffer, line, lineLength);
    // A line that fills the buffer exactly is handed over without a terminating NUL; callers must
    // go by the length.
    if (lineLength < size)
        static_cast<char*>(buffer)[lineLength] = '\0';
    const size_t rest = fill - lineLength;
    std::memmove(line, line + lineLength, rest);
    std::memset(line + rest, 0, fill - rest);
    fill = rest;
    if (read != nullptr)
        *read = lineLength;
    return OS_STS_SUCCESS;
}

} // namespace

bool COsThreadImpl::CreatePipes()
{
    // A respawn gets new pipes; the previous ones are closed, not inherited by the next child.
    ClosePipes();
    // The pipes are built in a local array and reach the members only once all four exist, so a
    // failure halfway leaves no mixed set behind.
    OsSpawnPipe created[4];
    for (OsSpawnPipe& pipe : created) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            for (OsSpawnPipe& made : created) {
                CloseEnd(made.iRead);
                CloseEnd(made.iWrite);
            }
            return false;
        }
        pipe.iRead = ends[0];
        pipe.iWrite = ends[1];
    }
    // Our end of the child's input must not block past a write's time-out.
    ::fcntl(created[0].iWrite, F_SETFL, ::fcntl(created[0].iWrite, F_GETFL) | O_NONBLOCK);
    // Held only while the members change; the system calls are done before the spin lock is taken.
    OsSpinGuard pipes(m_spinPipes);
    m_pipeInput = created[0];
    m_pipeOutput = created[1];
    m_pipeThird = created[2];
    m_pipeCancel = created[3];
    return true;
}

void COsThreadImpl::ClosePipes()
{
    // The lock keeps SpawnReadCancel from writing to a descriptor that is being closed here.
    OsSpinGuard pipes(m_spinPipes);
    for (OsSpawnPipe* pipe : {&m_pipeInput, &m_pipeOutput, &m_pipeThird, &m_pipeCancel}) {
        CloseEnd(pipe->iRead);
        CloseEnd(pipe->iWrite);
    }
}

void COsThreadImpl::SpawnReadCancel()
{
    // The text waits in the pipe, so a cancel that comes before the read starts is not lost.
    // WaitReadable only looks at the pipe and does not take the text out.
    OsSpinGuard pipes(m_spinPipes);
    if (m_pipeCancel.iWrite >= 0)
        (void)WriteQuietly(m_pipeCancel.iWrite, kCancelText, sizeof kCancelText);
}

EOSSTS COsThreadImpl::SpawnWrite(const void* data, size_t length, size_t* written, uint32_t timeoutMs)
{
    if (written != nullptr)
        *written = 0;
    if (m_pipeInput.iWrite < 0) {
        OS_LOG_ERROR("thr>>> not set up for standard io...");
        return OS_STS_FAIL;
    }
    // One deadline covers the whole transfer, however many partial writes it takes.
    const OsDeadline deadline(timeoutMs);
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t count = WriteQuietly(m_pipeInput.iWrite, bytes + done, length - done);
        if (count > 0) {
            // The count is passed on after each partial write, so after a time-out or a closed
            // pipe the caller still knows how much went into the pipe.
            done += size_t(count);
            if (written != nullptr)
                *written = done;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EPIPE) {
            OS_LOG_DEBUG("thr>>> pipe closed...");
            return OS_STS_CANCEL;
        }
        if (count < 0 && errno != EAGAIN) {
            OS_LOG_ERROR("thr>>> write failed...%d", errno);
            return OS_STS_FAIL;
        }
        // EAGAIN means the pipe is full, so wait until the child has read some. The events need no
        // check: if the child closed its end, poll returns and the next write reports EPIPE.
        pollfd wait{m_pipeInput.iWrite, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, deadline.PollTimeoutMs());
        if (ready == 0)
            return OS_STS_TIMEOUT;
        if (ready < 0 && errno != EINTR) {
            OS_LOG_ERROR("thr>>> select failed...");
            return OS_STS_FAIL;
        }
    }
    return OS_STS_SUCCESS;
}

// Waits for the cancel pipe, the output pipe or the third pipe. 0 time-out, 1 cancelled, 2 readable (the
// descriptor in readable), -1 a failed wait (errno set).
int COsThreadImpl::WaitReadable(uint32_t timeoutMs, int* readable)
{
    const OsDeadline deadline(timeoutMs);
    for (;;) {
        // poll skips negative descriptors, so a closed pipe in this list does not disturb the wait
        // for the others.
        pollfd waits[3] = {
            {m_pipeCancel.iRead, POLLIN, 0}, {m_pipeOutput.iRead, POLLIN, 0}, {m_pipeThird.iRead, POLLIN, 0}};
        const int ready = ::poll(waits, 3, deadline.PollTimeoutMs());
        if (ready < 0 && errno == EINTR)
            continue; // a signal only shortens the wait; the time left is waited next
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        // Cancel is looked at first and wins over output that is ready too. Any event counts, also
        // a hang-up, so that the read that follows finds the end of the pipe.
        if (waits[0].revents != 0)
            return 1;
        *readable = waits[1].revents != 0 ? waits[1].fd : waits[2].fd;
        return 2;
    }
}

EOSSTS COsThreadImpl::SpawnRead(void* buffer, size_t length, size_t* read, uint32_t timeoutMs)
{
    if (read != nullptr)
        *read = 0;
    if (m_pipeCancel.iRead < 0) {
        OS_LOG_ERROR("thr>>> not set up for standard io...");
        return OS_STS_FAIL;
    }
    int fd = -1;
    const int ready = WaitReadable(timeoutMs, &fd);
    if (ready < 0) {
        OS_LOG_ERROR("thr>>> select failed...");
        return OS_STS_FAIL;
    }
    if (ready == 0)
        return OS_STS_TIMEOUT;
    if (ready == 1) {
        OS_LOG_DEBUG("thr>>> select canceled...");
        return OS_STS_CANCEL;
    }
    // One block is read, as much as is there up to length; the call does not wait for the buffer
    // to fill and adds no NUL.
    ssize_t count = 0;
    do {
        count = ::read(fd, buffer, length);
    } while (count < 0 && errno == EINTR);
    // The end of the pipe gives the same status as a cancel here, whereas SpawnReadLine returns
    // OS_STS_PROCESSEXITED for it.
    if (count <= 0) {
        OS_LOG_DEBUG("thr>>> pipe closed...");
        return OS_STS_CANCEL;
    }
    if (read != nullptr)
        *read = size_t(count);
    return OS_STS_SUCCESS;
}

EOSSTS COsThreadImpl::SpawnReadLine(void* buffer, size_t size, size_t* read, uint32_t timeoutMs)
{
    if (read != nullptr)
        *read = 0;
    // The line buffer is allocated on first use and keeps its full size; m_sizetLineFill tells how
    // much of it is in use.
    if (m_vLine.empty()) {
        try {
            m_vLine.assign(kOsSpawnLineBufferSize, '\0');
        } catch (const std::bad_alloc&) {
            OS_LOG_ERROR("OsMemQuickAlloc failed...");
            return OS_STS_FAIL;
        }
        m_sizetLineFill = 0;
    }
    if (buffer != nullptr && size > 0)
        std::memset(buffer, 0, size);

    const OsDeadline deadline(timeoutMs);
    char* const line = m_vLine.data();
    // An earlier read may have brought several lines. One that is already complete is returned
    // without waiting or touching the pipes.
    char* end = static_cast<char*>(std::memchr(line, '\n', m_sizetLineFill));
    while (end == nullptr) {
        if (m_pipeCancel.iRead < 0) {
            OS_LOG_ERROR("thr>>> not set up for standard io...");
            return OS_STS_FAIL;
        }
        int fd = -1;
        const int ready = WaitReadable(deadline.RemainingMs(), &fd);
        if (ready < 0) {
            OS_LOG_DEBUG("thr>>> select failed (process exited?)...%d", errno);
            return OS_STS_PROCESSEXITED;
        }
        if (ready == 0)
            return OS_STS_TIMEOUT; // what came so far stays for the next call
        if (ready == 1) {
            OS_LOG_DEBUG("thr>>> select canceled...");
            return OS_STS_CANCEL;
        }
        const size_t room = kOsSpawnLineBufferSize - m_sizetLineFill;
        // Without this check, read would be asked for 0 bytes, return 0 and look like a closed
        // pipe.
        if (room == 0) {
            OS_LOG_ERROR("Buffer is too small...%u %u", unsigned(m_sizetLineFill), unsigned(size));
            return OS_STS_FAIL;
        }
        ssize_t count = 0;
        do {
            count = ::read(fd, line + m_sizetLineFill, room);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            OS_LOG_DEBUG("thr>>> pipe closed...");
            return OS_STS_PROCESSEXITED;
        }
        // Only the new bytes are searched, as those before them are known to hold no newline. The
        // search has to come before the fill is advanced.
        end = static_cast<char*>(std::memchr(line + m_sizetLineFill, '\n', size_t(count)));
        m_sizetLineFill += size_t(count);
        // For now this is the size of the last block; HandOverLine replaces it with the length of
        // the line.
        if (read != nullptr)
            *read = size_t(count);
    }
    return HandOverLine(line, m_sizetLineFill, end, buffer, size, read);
}
