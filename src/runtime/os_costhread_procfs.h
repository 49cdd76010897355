// What /proc tells about a process: whether it exists, whether it has ended, and when it started.
#pragma once

#include <climits>
#include <cstdint>

// Ids that name one process: 1 to INT_MAX. Anything else would address a group or every process.
inline bool OsIsProcessIdValid(uint64_t pid)
{
    return pid >= 1 && pid <= uint64_t(INT_MAX);
}

// True while /proc/<pid> exists (a zombie too).
bool OsProcExists(uint64_t pid);
// True when the process exists and has ended but has not been reaped.
bool OsProcIsZombie(uint64_t pid);
// The process's start time in clock ticks after boot (field 22 of /proc/<pid>/stat); 0 when unknown. Unlike the
// id, it tells a process from a later one that got the same id.
uint64_t OsProcStartTicks(uint64_t pid);
// True when a thread of the process exists.
bool OsProcThreadExists(uint64_t pid, uint64_t tid);
// True when the process is an ended child of the caller; it is not reaped. exitStatus receives its wait status.
bool OsProcIsEndedChild(uint64_t pid, int* exitStatus, bool* failed);
