// Shared-memory channels of a socket object: a ring buffer for each direction, whose wake-ups travel through
// named events, and whose user area names the two processes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_local.h"
#include "os_cosringbuffer.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

namespace {

// Carries a byte stream between two processes through one shared ring for each direction.
// CreateSharedMemory builds or joins a ring, exchanges process ids in its 16-byte user area and
// has MakeRingEvents set up the three events. The joining end then signals the event that the
// creating end awaits in RingAccept. SharedMemoryRead and SharedMemoryWrite try the ring first;
// RingBusy paces them while it is locked, and RingAwait sleeps on an event while it is empty or
// full. Cancels come in through RingWait, and CloseRing takes a ring and its events down.
constexpr int32_t kUserAreaBytes = 16;
// Indexed by EOSSOCKETEVENT, so the order must follow that enum. RingWait recognises a cancel by
// the word "Cancel" in the text of the event, so that word must stay in the third entry.
constexpr const char* kEventSuffix[3] = {"EventOkToRead", "EventOkToWrite", "EventCancel"};

// The file part of a ring's name without its extension, followed by the event's own word.
std::string EventName(const char* ringName, EOSSOCKETEVENT event)
{
    // Both ends must arrive at the same text, as the client opens the events by it.
    // "/tmp/ring7.shm" gives "ring7EventOkToRead" for the first event; a name without a dot is
    // used whole.
    std::string base = OsSocketFilePart(ringName);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos)
        base.resize(dot);
    return base + kEventSuffix[event];
}

// Index 0 holds the creating process and index 1 the joining one, eight bytes each. The copy
// avoids assuming that the byte area is aligned for a 64-bit value.
void PutPid(unsigned char* area, int index, uint64_t pid)
{
    std::memcpy(area + index * 8, &pid, sizeof pid);
}

uint64_t GetPid(const unsigned char* area, int index)
{
    uint64_t pid = 0;
    std::memcpy(&pid, area + index * 8, sizeof pid);
    return pid;
}

} // namespace

// A locked ring is tried again after the busy sleep, at most `retries` times.
EOSSTS COsSocketImpl::RingUserArea(COsRingBuffer& ring, unsigned char* area, bool write, int32_t retries)
{
    const OsSocketLocal& local = *m_pstate->plocal;
    // With 500 retries and a sleep of 10 ms, a lock that is never released costs 501 calls and
    // about five seconds before the busy status goes back to the caller.
    for (int32_t attempt = 0;; ++attempt) {
        int32_t moved = 0;
        const EOSSTS status =
            write ? ring.UserAreaWrite(area, kUserAreaBytes, &moved) : ring.UserAreaRead(area, kUserAreaBytes, &moved);
        if (status != OS_STS_BUSY)
            return status;
        // Tested before the sleep, so the last failed attempt returns at once.
        if (attempt >= retries)
            return OS_STS_BUSY;
        COsTime::Sleep(local.i32BusySleepMs, __FILE__, __LINE__);
    }
}

// Handles one direction at a time; a two-way channel needs one call for each. On failure, whatever
// was already built stays in the ring structure, where CloseRing finds it.
EOSSTS COsSocketImpl::CreateSharedMemory(EOSSOCKETTYPE type, bool server)
{
    if (type != OS_SOCKETTYPE_SHAREDMEMORY_READONLY && type != OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY) {
        OS_LOG_ERROR("This only create either readonly or writeonly shared memory socket type");
        return OS_STS_FAIL;
    }
    OsSocketLocal& local = *m_pstate->plocal;
    const bool writes = type == OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY;
    // The direction picks the ring structure, and the type itself is the index of the name slot,
    // so both always describe the same channel.
    OsSocketRing& ring = writes ? local.ringWrite : local.ringRead;
    const char* const name = local.aszFilename[type];
    ring.posringbuffer = OS_NEW(COsRingBuffer);
    if (ring.posringbuffer == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return OS_STS_FAIL;
    }
    // The size is passed by the creating end alone; the joining end takes the ring as it finds it.
    EOSSTS status = server ? ring.posringbuffer->Create(name, writes, local.i32RingSize)
                           : ring.posringbuffer->Connect(name, writes);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("RingBuffer.Create failed...<%d>", status);
        return OS_STS_FAIL;
    }

    unsigned char area[kUserAreaBytes] = {};
    if (server) {
        PutPid(area, 0, COsThread::GetProcessId());
    } else {
        // The area is written back as a whole, so the client reads it first. Writing a fresh area
        // would wipe out the server's id in the first half.
        status = RingUserArea(*ring.posringbuffer, area, false, local.i32BusyRetries);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("RingBuffer.UserAreaRead failed...<%d>", status);
            return OS_STS_FAIL;
        }
        PutPid(area, 1, COsThread::GetProcessId());
    }
    status = RingUserArea(*ring.posringbuffer, area, true, local.i32BusyRetries);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("RingBuffer.UserAreaWrite failed...<%d>", status);
        return OS_STS_FAIL;
    }
    // The events come last: for a client this call also signals the server, which then reads the
    // client's process id from the user area. The id must be there by that time.
    return MakeRingEvents(ring, name, writes, server);
}

// Makes or opens the events by names derived from the ring's. A client also wakes the server: if
// it writes, it sets OkToRead, the event a reading server awaits in RingAccept; if it reads, it
// sets OkToWrite.
EOSSTS COsSocketImpl::MakeRingEvents(OsSocketRing& ring, const char* ringName, bool writes, bool server)
{
    // All three objects are made before any is named, so the code below can use each without a
    // null test.
    for (COsSync*& sync : ring.apossync) {
        sync = OS_NEW(COsSync);
        if (sync == nullptr) {
            OS_LOG_ERROR("OsMemNew failed to create ossync...");
            return OS_STS_FAIL;
        }
    }
    const std::string group = OsSocketFilePart(ringName);
    const std::string okToRead = EventName(ringName, OS_SOCKETEVENT_OKTOREAD);
    const std::string okToWrite = EventName(ringName, OS_SOCKETEVENT_OKTOWRITE);
    const std::string cancel = EventName(ringName, OS_SOCKETEVENT_CANCEL);
    EOSSTS status = OS_STS_SUCCESS;
    if (server) {
        // The server's own wait is in the group, beside Cancel; the peer's event stands alone.
        const char* const readGroup = writes ? nullptr : group.c_str();
        // For a server that writes, OkToWrite and Cancel share the group named after the ring's
        // file part, and OkToRead gets no group. A wait can thus end because of Cancel, which is
        // why RingWait looks at the text it gets back.
        const char* const writeGroup = writes ? group.c_str() : nullptr;
        // The chain stops at the first failure, so the logged status is that of the event that
        // failed.
        if ((status = ring.apossync[OS_SOCKETEVENT_OKTOREAD]->EventCreate(okToRead.c_str(), readGroup, true, true)) !=
                OS_STS_SUCCESS ||
            (status = ring.apossync[OS_SOCKETEVENT_OKTOWRITE]->EventCreate(okToWrite.c_str(), writeGroup, true,
                                                                           true)) != OS_STS_SUCCESS ||
            (status = ring.apossync[OS_SOCKETEVENT_CANCEL]->EventCreate(cancel.c_str(), group.c_str(), true, true)) !=
                OS_STS_SUCCESS) {
            OS_LOG_ERROR("OsSync.EventCreate failed...<%d>", status);
            return OS_STS_FAIL;
        }
        return OS_STS_SUCCESS;
    }
    if ((status = ring.apossync[OS_SOCKETEVENT_OKTOREAD]->EventOpen(okToRead.c_str(), true)) != OS_STS_SUCCESS ||
        (status = ring.apossync[OS_SOCKETEVENT_OKTOWRITE]->EventOpen(okToWrite.c_str(), true)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsSync.EventCreate failed...<%d>", status);
        return OS_STS_FAIL;
    }
    if ((status = ring.apossync[OS_SOCKETEVENT_CANCEL]->EventOpen(cancel.c_str(), true)) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsSync.EventOpen failed...<%d>", status);
        return OS_STS_FAIL;
    }
    // The server waits in Accept for this.
    status = ring.apossync[writes ? OS_SOCKETEVENT_OKTOREAD : OS_SOCKETEVENT_OKTOWRITE]->EventSet();
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("OsSync.EventSet failed...<%d>", status);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// Works on a partly built ring as well, since each pointer is tested before its close.
void COsSocketImpl::CloseRing(OsSocketRing& ring)
{
    if (ring.posringbuffer != nullptr)
        (void)ring.posringbuffer->Close();
    OS_DELETE(ring.posringbuffer);
    for (COsSync*& sync : ring.apossync) {
        if (sync != nullptr)
            (void)sync->EventClose();
        OS_DELETE(sync);
    }
}

// Waits until the client has joined, then adds the client's process to the awaited event. A
// cancel, time-out or failure of the wait leaves the channel open; a failure after it closes the
// channel.
EOSSTS COsSocketImpl::RingAccept(unsigned int timeout, COsThread* thread)
{
    OsSocketLocal& local = *m_pstate->plocal;
    const EOSSOCKETTYPE type = m_pstate->esockettype;
    OS_LOG_DEBUG("Accept(sockettype=%d,timeout=%ld,thread=%p) lretry=%ld timeout=%ld", type, long(timeout),
                 static_cast<void*>(thread), long(local.i32BusyRetries), long(local.i32BusySleepMs));
    const bool writes = type == OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY;
    OsSocketRing& ring = writes ? local.ringWrite : local.ringRead;
    // This is the event the client sets as the last step of joining, and later the one this end
    // waits on for data or room.
    COsSync* const awaited = ring.apossync[writes ? OS_SOCKETEVENT_OKTOWRITE : OS_SOCKETEVENT_OKTOREAD];
    if (ring.posringbuffer == nullptr || awaited == nullptr) {
        OS_LOG_ERROR("sock>>> accept: must call SocketCreate() first...");
        return OS_STS_BADARG;
    }
    // A spawned child is added before the wait, because its id reaches the user area only after it
    // has connected. The result is ignored, as the id is added again from that area below.
    if (thread != nullptr) {
        if (const uint64_t child = thread->SpawnProcessId(false); child != 0)
            (void)awaited->EventIncludeProcessId(child, 0);
    }
    EOSSTS status = RingWait(ring, writes ? OS_SOCKETEVENT_OKTOWRITE : OS_SOCKETEVENT_OKTOREAD, timeout);
    if (status == OS_STS_CANCEL) {
        OS_LOG_DEBUG("Accept: EventWait cancelled...");
        return status;
    }
    if (status != OS_STS_SUCCESS) {
        OS_LOG_DEBUG("Accept: EventWait failed...%d", status);
        return status;
    }
    const uint32_t budget = std::max<uint32_t>(timeout, uint32_t(local.i32BusyRetries));
    if (int32_t(budget) < 0)
        return OS_STS_SUCCESS;
    unsigned char area[kUserAreaBytes] = {};
    status = RingUserArea(*ring.posringbuffer, area, false, int32_t(budget));
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Accept: RingBuffer.UserAreaRead failed...");
        LocalClose();
        return OS_STS_FAIL;
    }
    // Slot 1 was filled by the client before it set the event, so it is valid here.
    if (awaited->EventIncludeProcessId(GetPid(area, 1), 0) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Accept: OsSync.EventIncludeProcessId failed...");
        LocalClose();
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// One wait on the ring's event; a cancel of this object, found before or after it, ends it with 8.
EOSSTS COsSocketImpl::RingWait(OsSocketRing& ring, EOSSOCKETEVENT event, uint32_t timeoutMs)
{
    OsSocketLocal& local = *m_pstate->plocal;
    // Takes the cancel request away and lowers the Cancel event along with it; left raised, the
    // event would end the next wait too.
    const auto cancelled = [&]() {
        if (m_pstate->i32Cancel.exchange(0) == 0)
            return false;
        if (ring.apossync[OS_SOCKETEVENT_CANCEL] != nullptr)
            ring.apossync[OS_SOCKETEVENT_CANCEL]->EventReset();
        return true;
    };
    if (cancelled())
        return OS_STS_CANCEL;
    // Cleared so that the search below cannot find "Cancel" in the text of an earlier wait.
    local.szEventText[0] = '\0';
    const EOSSTS status = ring.apossync[event]->EventWait(timeoutMs, local.szEventText, sizeof local.szEventText);
    // The own flag is tested again because it may have been set during the wait, and it wins even
    // when the awaited event arrived. The text covers a Cancel event raised without that flag.
    if (cancelled() || (status == OS_STS_SUCCESS && std::strstr(local.szEventText, "Cancel") != nullptr))
        return OS_STS_CANCEL;
    return status;
}

// A locked ring is tried again after the busy sleep; false when the retries are used up.
bool COsSocketImpl::RingBusy(int32_t& busy, const char* operation)
{
    const OsSocketLocal& local = *m_pstate->plocal;
    // The count lives in the caller, which sets it back to 0 when it goes on to wait, so the limit
    // applies to one unbroken spell of locking. With 500 retries the 501st busy result gives up.
    if (busy++ >= local.i32BusyRetries) {
        if (std::strcmp(operation, "Read") == 0)
            OS_LOG_ERROR("Retry %d for the busy RingBuffer.Read()", busy);
        else
            OS_LOG_ERROR("Retry %d for the busy RingBuffer.Write()", busy);
        return false;
    }
    COsTime::Sleep(local.i32BusySleepMs, __FILE__, __LINE__);
    return true;
}

// Waits for the peer for the time left: 0 to try again, else the result of the transfer (5, 8 or 1).
EOSSTS COsSocketImpl::RingAwait(OsSocketRing& ring, EOSSOCKETEVENT event, const OsDeadline& deadline)
{
    // The caller has just tried the ring, so with no time left there is no reason to wait again.
    if (!deadline.IsForever() && deadline.Expired())
        return OS_STS_TIMEOUT;
    const EOSSTS waited = RingWait(ring, event, deadline.RemainingMs());
    if (waited == OS_STS_SUCCESS || waited == OS_STS_TIMEOUT || waited == OS_STS_CANCEL)
        return waited;
    // The peer's death (13) ends a transfer as a failure.
    if (waited != OS_STS_PROCESSEXITED)
        OS_LOG_ERROR("Event Failed %d...", waited);
    return OS_STS_FAIL;
}

// Returns as soon as the ring has given something; it does not wait to fill the buffer. The ring
// is tried before the deadline is looked at, so data already there is delivered even with a short
// time-out.
EOSSTS COsSocketImpl::SharedMemoryRead(unsigned char* buffer, unsigned long size, unsigned long* got,
                                       unsigned int timeout)
{
    OsSocketLocal& local = *m_pstate->plocal;
    OsSocketRing& ring = local.ringRead;
    if (ring.posringbuffer == nullptr) {
        OS_LOG_ERROR("sock>>> read: must open a socket first...");
        return OS_STS_BADARG;
    }
    if (buffer == nullptr || size == 0)
        return OS_STS_BADARG;
    const OsDeadline deadline(timeout);
    // The ring counts in 32-bit signed numbers, so a larger request is cut to INT32_MAX.
    const auto count = int32_t(std::min<unsigned long>(size, INT32_MAX));
    int32_t busy = 0;
    for (;;) {
        int32_t read = 0;
        int32_t left = 0;
        const EOSSTS status = ring.posringbuffer->Read(buffer, 0, count, &read, &left);
        // A locked ring is a short state without an event of its own, so it is polled. These
        // retries have their own limit and do not look at the deadline.
        if (status == OS_STS_BUSY) {
            if (!RingBusy(busy, "Read"))
                return OS_STS_FAIL;
            continue;
        }
        if (status == OS_STS_NODATA) {
            busy = 0;
            // Success means only that the event fired, so the ring is read again instead of taking
            // data for granted.
            if (const EOSSTS waited = RingAwait(ring, OS_SOCKETEVENT_OKTOREAD, deadline); waited != OS_STS_SUCCESS)
                return waited;
            continue;
        }
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("RingBuffer.Read failed...");
            return OS_STS_FAIL;
        }
        *got = static_cast<unsigned long>(read);
        // The writer may go on once a record is read to its end.
        if (left == 0)
            (void)ring.apossync[OS_SOCKETEVENT_OKTOWRITE]->EventSet();
        return OS_STS_SUCCESS;
    }
}

// Goes on until all bytes are in the ring, in several parts if room is short, and reports the size
// only then.
EOSSTS COsSocketImpl::SharedMemoryWrite(const unsigned char* data, unsigned long size, unsigned long* written,
                                        long long timeout)
{
    OsSocketLocal& local = *m_pstate->plocal;
    OsSocketRing& ring = local.ringWrite;
    if (ring.posringbuffer == nullptr) {
        OS_LOG_ERROR("sock>>> write: must open a socket first...");
        return OS_STS_BADARG;
    }
    if (size == 0)
        return OS_STS_SUCCESS;
    if (data == nullptr)
        return OS_STS_BADARG;
    // A negative time means no limit. A large finite one is capped just below OS_WAIT_FOREVER, so
    // it can neither become endless nor wrap round to a short wait in 32 bits.
    const OsDeadline deadline(timeout < 0 ? OS_WAIT_FOREVER
                                          : uint32_t(std::min<long long>(timeout, OS_WAIT_FOREVER - 1)));
    unsigned long done = 0;
    int32_t busy = 0;
    for (;;) {
        const auto count = int32_t(std::min<unsigned long>(size - done, INT32_MAX));
        int32_t put = 0;
        const EOSSTS status = ring.posringbuffer->Write(data + done, 0, count, &put);
        if (status == OS_STS_BUSY) {
            if (!RingBusy(busy, "Write"))
                return OS_STS_FAIL;
            continue;
        }
        if (status == OS_STS_SUCCESS) {
            // The reader is woken after each part, not just the last. It has to empty the ring
            // before more fits, so holding the event back would leave both ends waiting for each
            // other.
            done += static_cast<unsigned long>(put);
            (void)ring.apossync[OS_SOCKETEVENT_OKTOREAD]->EventSet();
            if (done == size) {
                *written = size;
                return OS_STS_SUCCESS;
            }
        } else if (status != OS_STS_NODATA) {
            OS_LOG_ERROR("RingBuffer.Write failed...");
            return OS_STS_FAIL;
        }
        // No room, or only part of it: wait until the reader has taken a record.
        busy = 0;
        if (const EOSSTS waited = RingAwait(ring, OS_SOCKETEVENT_OKTOWRITE, deadline); waited != OS_STS_SUCCESS)
            return waited;
    }
}
