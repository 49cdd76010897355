// The local channels of a socket object: ring buffers in named shared memory with named events, and POSIX
// message queues. The server end makes and names the channel, the client opens it by those names.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "os_cossocket.h"
#include "os_cossync.h"
#include "os_types.h"

class COsRingBuffer;

inline constexpr size_t kOsSocketNameSize = 512;
inline constexpr int32_t kOsSocketRingSize = 131072;
inline constexpr long kOsSocketQueueMessageSize = 1024;

// The three events of one ring.
enum EOSSOCKETEVENT : int
{
    OS_SOCKETEVENT_OKTOREAD = 0,
    OS_SOCKETEVENT_OKTOWRITE = 1,
    OS_SOCKETEVENT_CANCEL = 2,
};

struct OsSocketRing
{
    COsRingBuffer* posringbuffer = nullptr;
    COsSync* apossync[3] = {};
};

struct OsSocketLocal
{
    // Indexed by socket type: 3 the ring read, 4 the ring written, 6 the queue read, 7 the queue written.
    char aszFilename[OS_SOCKETTYPE_LAST][kOsSocketNameSize] = {};
    int32_t i32BusyRetries = 500;
    int32_t i32BusySleepMs = 10;
    int32_t i32RingSize = kOsSocketRingSize;
    OsSocketRing ringRead;  // slot 3
    OsSocketRing ringWrite; // slot 4
    char szEventText[kOsSocketNameSize] = {};
    mqd_t mqdRead = mqd_t(-1);
    mqd_t mqdWrite = mqd_t(-1);
    std::atomic<bool> blQueueReadCancel{false};
    std::atomic<bool> blQueueWriteCancel{false};
    uint64_t u64WatchedPid = 0;
    bool blWatchedIsChild = false;
    // What a queue read had no room for, handed out by the next reads.
    std::vector<unsigned char> vecPending;
    size_t sizetPendingAt = 0;
};

bool OsSocketIsLocalKind(EOSSOCKETTYPE type);
bool OsSocketIsRingKind(EOSSOCKETTYPE type);
bool OsSocketIsQueueKind(EOSSOCKETTYPE type);

// The file part of a slot name: after its last '/'; empty when there is none.
const char* OsSocketFilePart(const char* name);
