// Message-queue channels of a socket object: POSIX queues of 1,024-byte messages, one for each direction; the
// client removes their names once it has them open, so no third process can join.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_local.h"
#include "os_coscfg_tags.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"

namespace {

// Moves bytes between two processes through POSIX message queues. One end creates the queues in
// QueueCreate and the other attaches in QueueOpen; both take the names from the slots of the
// object's OsSocketLocal state, which also keeps the descriptors. QueueRead waits in steps,
// looking for a cancel and for the end of the watched process, and leaves the fetching to
// QueueReceive. Bytes that did not fit the caller's buffer stay pending and go out before the
// queue is looked at again. QueueWrite cuts its data into messages under one deadline, and
// QueueClose undoes either kind of opening.
constexpr unsigned int kQueueLeastWaitMs = 10000;
// A read polls for this long at a time, so it bounds how late a cancel or the death of the peer is
// noticed.
constexpr unsigned int kQueueStepMs = 1000;
constexpr long kReceiveSliceMs = 100;

// "/" + the file part of a slot name; empty when the name has no folder part.
std::string QueueName(const char* slot)
{
    // POSIX wants a queue name with one leading slash and no other, so the folder is dropped:
    // "/tmp/abc" becomes "/abc", while "abc" without a folder gives an empty string.
    const char* const file = OsSocketFilePart(slot);
    return file[0] != '\0' ? std::string("/") + file : std::string();
}

// Non-null attributes mean create, null means open an existing queue. A missing name is reported
// the way mq_open reports its own failures, by errno and a descriptor of -1, so callers have one
// test to make.
mqd_t OpenQueue(const char* slot, int flags, mq_attr* attributes)
{
    const std::string name = QueueName(slot);
    if (name.empty()) {
        errno = EINVAL;
        return mqd_t(-1);
    }
    // O_EXCL makes the call fail when the name is already taken, so the creator never ends up
    // attached to a queue that another process set up with its own sizes. The process's umask
    // still narrows the mode.
    if (attributes != nullptr)
        return mq_open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0777, attributes);
    return mq_open(name.c_str(), flags | O_CLOEXEC);
}

// The timed queue calls take an absolute CLOCK_REALTIME time, not a duration. Nanoseconds must
// stay below one second, hence the carry: 2,500 ms from a clock at .7 s gives 1,200,000,000 ns, so
// three seconds are added and 200,000,000 ns remain.
timespec RealtimeIn(long long ms)
{
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    const long long ns = at.tv_nsec + (ms % 1000) * 1'000'000LL;
    at.tv_sec += time_t(ms / 1000 + ns / 1'000'000'000LL);
    at.tv_nsec = long(ns % 1'000'000'000LL);
    return at;
}

} // namespace

// Creates the queue for one direction, or both for the read-write type. The slots must be filled
// beforehand. When the second queue fails, the first stays open in its descriptor until QueueClose
// runs.
EOSSTS COsSocketImpl::QueueCreate(const char* addr, const char* port, EOSSOCKETTYPE type, const char* name)
{
    OsSocketLocal& local = *m_pstate->plocal;
    mq_attr attributes{};
    attributes.mq_flags = 0;
    // mq_open refuses a depth above the system's limit for an unprivileged process, so a
    // configured value beyond it makes the creation fail.
    attributes.mq_maxmsg = OsSocketHaveCfg() ? OsSocketCfgNumber(OS_CFG_TAG_FORCEMAXMSG, 10) : 0;
    attributes.mq_msgsize = kOsSocketQueueMessageSize;
    attributes.mq_curmsgs = 0;
    OS_LOG_DEBUG("a_szAddr..............................................<%s>", addr != nullptr ? addr : "");
    OS_LOG_DEBUG("a_szPort..............................................<%s>", port != nullptr ? port : "");
    OS_LOG_DEBUG("a_esockettype.........................................%d", type);
    OS_LOG_DEBUG("a_szSocketName........................................<%s>", name != nullptr ? name : "");
    OS_LOG_DEBUG("m_aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_READONLY]....<%s>",
                 local.aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_READONLY]);
    OS_LOG_DEBUG("m_aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY]...<%s>",
                 local.aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY]);
    OS_LOG_DEBUG("mqattr.mq_flags.......................................%d", int(attributes.mq_flags));
    OS_LOG_DEBUG("mqattr.mq_maxmsg......................................%d", int(attributes.mq_maxmsg));
    OS_LOG_DEBUG("mqattr.mq_msgsize.....................................%d", int(attributes.mq_msgsize));
    OS_LOG_DEBUG("mqattr.mq_curmsgs.....................................%d", int(attributes.mq_curmsgs));
    const bool both = type == OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE;
    if (type == OS_SOCKETTYPE_MESSAGEQUEUE_READONLY || both) {
        const char* const slot = local.aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_READONLY];
        local.mqdRead = OpenQueue(slot, O_RDONLY, &attributes);
        if (local.mqdRead == mqd_t(-1)) {
            if (both)
                OS_LOG_ERROR("mq_open read failed...<%s>", slot);
            else
                OS_LOG_ERROR("mq_open failed...<%s>", slot);
            return OS_STS_FAIL;
        }
    }
    if (type == OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY || both) {
        const char* const slot = local.aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY];
        local.mqdWrite = OpenQueue(slot, O_WRONLY, &attributes);
        if (local.mqdWrite == mqd_t(-1)) {
            if (both)
                OS_LOG_ERROR("mq_open write failed...<%s>", slot);
            else
                OS_LOG_ERROR("mq_open failed...<%s>", slot);
            return OS_STS_FAIL;
        }
    }
    return OS_STS_SUCCESS;
}

// Attaches to queues that the other end has already made. The directions are those of this end:
// the slot read here must name the queue that the peer writes.
EOSSTS COsSocketImpl::QueueOpen(const char* addr, const char* port, const char* name)
{
    OsSocketLocal& local = *m_pstate->plocal;
    const EOSSOCKETTYPE type = m_pstate->esockettype;
    OS_LOG_DEBUG("a_szAddr...........................................<%s>", addr != nullptr ? addr : "");
    OS_LOG_DEBUG("a_szPort...........................................<%s>", port != nullptr ? port : "");
    OS_LOG_DEBUG("a_szSocketName.....................................<%s>", name != nullptr ? name : "");
    OS_LOG_DEBUG("m_aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_READONLY]....<%s>",
                 local.aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_READONLY]);
    OS_LOG_DEBUG("m_aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY]...<%s>",
                 local.aszFilename[OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY]);
    const bool both = type == OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE;
    const auto open = [&](EOSSOCKETTYPE slotType, int flags, mqd_t& queue, const char* direction) {
        const char* const slot = local.aszFilename[slotType];
        // Null attributes: the queue keeps the depth and message size its creator chose, which is
        // why reads and writes ask for them with mq_getattr.
        queue = OpenQueue(slot, flags, nullptr);
        if (queue == mqd_t(-1)) {
            OS_LOG_ERROR("mq_open %sfailed...<%s>", direction, slot);
            return false;
        }
        // Once both ends hold it, nobody else may open it.
        (void)mq_unlink(QueueName(slot).c_str());
        // Removing the name does not end the queue; it lives on until the last descriptor is
        // closed. A second open by the same name fails from here on.
        return true;
    };
    if ((type == OS_SOCKETTYPE_MESSAGEQUEUE_READONLY || both) &&
        !open(OS_SOCKETTYPE_MESSAGEQUEUE_READONLY, O_RDONLY, local.mqdRead, both ? "read " : ""))
        return OS_STS_FAIL;
    if ((type == OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY || both) &&
        !open(OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY, O_WRONLY, local.mqdWrite, both ? "write " : ""))
        return OS_STS_FAIL;
    // The peer to watch travels inside the port text: the digits after "_pid" are taken, so
    // "_pid4321" gives 4321. Without digits the result is 0, which QueuePeerGone takes as nobody
    // to watch.
    const char* const pid = port != nullptr ? std::strstr(port, "_pid") : nullptr;
    if (pid != nullptr) {
        local.u64WatchedPid = std::strtoull(pid + 4, nullptr, 10);
        // The peer named in the port is not a child of this process, so it is probed with kill
        // instead of waitpid.
        local.blWatchedIsChild = false;
    }
    return OS_STS_SUCCESS;
}

// Can be called with one, both or no queues open; closed descriptors return to -1, so a second
// call skips them.
void COsSocketImpl::QueueClose()
{
    OsSocketLocal& local = *m_pstate->plocal;
    const auto close = [&](mqd_t& queue, EOSSOCKETTYPE slotType) {
        if (queue == mqd_t(-1))
            return;
        const char* const slot = local.aszFilename[slotType];
        // The name may still exist when no client has opened the queue, so it is removed here too.
        // If the client was faster, the unlink just fails, and that result is ignored.
        if (std::strchr(slot, '/') != nullptr && OsSocketFilePart(slot)[0] != '\0')
            (void)mq_unlink(QueueName(slot).c_str());
        (void)mq_close(queue);
        queue = mqd_t(-1);
    };
    close(local.mqdRead, OS_SOCKETTYPE_MESSAGEQUEUE_READONLY);
    close(local.mqdWrite, OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY);
    // Left-over bytes belong to the closed channel and must not turn up in the first read of the
    // next one.
    local.vecPending.clear();
    local.sizetPendingAt = 0;
}

// 13 when the watched process has ended; the child is reaped then.
EOSSTS COsSocketImpl::QueuePeerGone(const char* message)
{
    // Asks without waiting, so it can run before each step of a transfer. A child is asked for
    // with waitpid, another process with the null signal.
    OsSocketLocal& local = *m_pstate->plocal;
    if (local.u64WatchedPid == 0)
        return OS_STS_SUCCESS;
    const auto pid = pid_t(local.u64WatchedPid);
    if (local.blWatchedIsChild) {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        // No such child is left to wait for, for example because it was reaped elsewhere, so it
        // counts as ended.
        if (reaped < 0) {
            OS_LOG_ERROR("waitpid failed...%d", int(pid));
            local.u64WatchedPid = 0;
            return OS_STS_PROCESSEXITED;
        }
        if (reaped == pid) {
            OS_LOG_DEBUG("process has exited...%d", int(pid));
            // Once reaped, the number may be given to an unrelated process, so watching stops. The
            // end of a child is therefore reported once, and later calls return success.
            local.u64WatchedPid = 0;
            return OS_STS_PROCESSEXITED;
        }
        return OS_STS_SUCCESS;
    }
    // Signal 0 delivers nothing and only tests that the process exists. Only ESRCH means it is
    // gone; a refusal such as EPERM still proves that it is there.
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        OS_LOG_DEBUG("%s", message);
        return OS_STS_PROCESSEXITED;
    }
    return OS_STS_SUCCESS;
}

// Copies the next part of the stored message. With 1,024 bytes pending and a 400-byte buffer,
// three calls give 400, 400 and 224 bytes; the last one empties the store, and that sends the next
// read back to the queue.
unsigned long COsSocketImpl::QueueTakePending(unsigned char* buffer, unsigned long size)
{
    OsSocketLocal& local = *m_pstate->plocal;
    const size_t left = local.vecPending.size() - local.sizetPendingAt;
    const size_t count = std::min<size_t>(left, size);
    std::memcpy(buffer, local.vecPending.data() + local.sizetPendingAt, count);
    local.sizetPendingAt += count;
    if (local.sizetPendingAt == local.vecPending.size()) {
        local.vecPending.clear();
        local.sizetPendingAt = 0;
    }
    return static_cast<unsigned long>(count);
}

// Returns the bytes of at most one message. A pending cancel comes before everything else, then
// left-over bytes, then the queue.
EOSSTS COsSocketImpl::QueueRead(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout)
{
    OsSocketLocal& local = *m_pstate->plocal;
    const auto cancelled = [&]() {
        // The exchange takes the cancel away as it is seen, so one cancel ends one read and not
        // the one after it.
        if (!local.blQueueReadCancel.exchange(false))
            return false;
        OS_LOG_DEBUG("Socket read canceled...");
        return true;
    };
    if (cancelled())
        return OS_STS_CANCEL;
    if (local.mqdRead == mqd_t(-1)) {
        OS_LOG_ERROR("sock>>> read: must open a socket first...");
        return OS_STS_BADARG;
    }
    if (buffer == nullptr || size == 0)
        return OS_STS_BADARG;
    if (!local.vecPending.empty()) {
        *got = QueueTakePending(buffer, size);
        return OS_STS_SUCCESS;
    }
    // Waits shorter than ten seconds are raised to ten. The remaining time goes down in whole
    // steps: 12,500 ms allows twelve empty polls, and the 500 ms left over end the loop.
    long long left = std::max(timeout, kQueueLeastWaitMs);
    for (;;) {
        mq_attr attributes{};
        if (mq_getattr(local.mqdRead, &attributes) != 0) {
            OS_LOG_ERROR("mq_getattr failed...");
            return OS_STS_FAIL;
        }
        // What a peer sent before it died is still delivered.
        if (attributes.mq_curmsgs > 0)
            return QueueReceive(buffer, size, got, timeout, attributes.mq_msgsize);
        // Asked only once the queue was found empty; the other order would lose the last messages
        // of a process that wrote and then exited.
        if (const EOSSTS gone = QueuePeerGone("The remote process has died..."); gone != OS_STS_SUCCESS)
            return gone;
        if (left < kQueueStepMs) {
            OS_LOG_DEBUG("mq_timedsend timeout...%u", timeout);
            return OS_STS_TIMEOUT;
        }
        // A Linux queue descriptor is a file descriptor, so poll works on it. A cancel flag does
        // not wake this call; it is seen when the step ends.
        pollfd entry{local.mqdRead, POLLIN, 0};
        (void)poll(&entry, 1, int(kQueueStepMs));
        if (cancelled())
            return OS_STS_CANCEL;
        // A step that brought a message costs no time; the loop goes round to fetch it.
        if ((entry.revents & POLLIN) == 0)
            left -= kQueueStepMs;
    }
}

// Called once a message has been seen in the queue. The short deadline keeps the call from
// blocking if another reader takes that message first.
EOSSTS COsSocketImpl::QueueReceive(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout,
                                   long messageSize)
{
    OsSocketLocal& local = *m_pstate->plocal;
    const timespec deadline = RealtimeIn(kReceiveSliceMs);
    // A buffer too small for a whole message receives through the object's own; the rest waits for the next read.
    const bool direct = size >= static_cast<unsigned long>(messageSize);
    std::vector<unsigned char> own;
    if (!direct)
        own.resize(size_t(messageSize));
    unsigned char* const target = direct ? buffer : own.data();
    const size_t capacity = direct ? size : own.size();
    const ssize_t received =
        mq_timedreceive(local.mqdRead, reinterpret_cast<char*>(target), capacity, nullptr, &deadline);
    if (received < 0) {
        if (errno == ETIMEDOUT) {
            OS_LOG_DEBUG("mq_timedsend timeout...%u", timeout);
            return OS_STS_TIMEOUT;
        }
        OS_LOG_ERROR("mq_timedreceive failed...");
        return OS_STS_FAIL;
    }
    if (direct) {
        *got = static_cast<unsigned long>(received);
        return OS_STS_SUCCESS;
    }
    // Cut to the bytes that really arrived, because QueueTakePending measures what is left by the
    // size of the vector.
    own.resize(size_t(received));
    local.vecPending = std::move(own);
    local.sizetPendingAt = 0;
    *got = QueueTakePending(buffer, size);
    return OS_STS_SUCCESS;
}

// Sends the data as consecutive messages and reports the size only when the last one is queued. An
// empty write succeeds without touching the queue.
EOSSTS COsSocketImpl::QueueWrite(const unsigned char* data, unsigned long size, unsigned long* written,
                                 unsigned int timeout)
{
    OsSocketLocal& local = *m_pstate->plocal;
    if (local.mqdWrite == mqd_t(-1)) {
        OS_LOG_ERROR("sock>>> write: must open a socket first...");
        return OS_STS_BADARG;
    }
    if (size == 0)
        return OS_STS_SUCCESS;
    if (data == nullptr)
        return OS_STS_BADARG;
    mq_attr attributes{};
    if (mq_getattr(local.mqdWrite, &attributes) != 0 || attributes.mq_msgsize <= 0) {
        OS_LOG_ERROR("mq_timedsend failed...");
        return OS_STS_FAIL;
    }
    const unsigned int used = std::max(timeout, kQueueLeastWaitMs);
    // One absolute deadline covers all pieces, so neither a long write nor a repeat after a signal
    // extends it.
    const timespec deadline = RealtimeIn(used);
    for (unsigned long done = 0; done < size;) {
        if (const EOSSTS gone = QueuePeerGone("Our parent process has died..."); gone != OS_STS_SUCCESS)
            return gone;
        // With 1,024-byte messages, 2,500 bytes go out as 1,024, 1,024 and 452. The common
        // priority of 1 keeps them in order, since a queue delivers equal priorities first in,
        // first out.
        const size_t piece = std::min<size_t>(size - done, size_t(attributes.mq_msgsize));
        if (mq_timedsend(local.mqdWrite, reinterpret_cast<const char*>(data + done), piece, 1, &deadline) != 0) {
            if (errno == EINTR)
                continue;
            if (errno == ETIMEDOUT) {
                OS_LOG_DEBUG("mq_timedsend timeout...%u %u", timeout, used);
                return OS_STS_TIMEOUT;
            }
            OS_LOG_ERROR("mq_timedsend failed...");
            return OS_STS_FAIL;
        }
        done += piece;
    }
    *written = size;
    return OS_STS_SUCCESS;
}
