// Watching one file, or one folder for files that match patterns, on a thread of the object's own.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "os_cosmem.h"
#include "os_costhread.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_impl.h"
#include "runtime/os_base_object.h"

namespace {

// Reports changes of one file or of a folder's matching files through a callback. A start fills
// the shared monitor state, opens a stop pipe and an inotify watch, makes a first call on the
// caller's own thread and then launches the thread that runs Monitor. That thread polls both
// descriptors, and MonitorEvents turns notification bits into kinds, filters them and calls back
// under callbackLock. MonitorStop wakes the thread through the pipe, waits for it and gives
// everything back. Folder watches also keep a checksum list under snapshotLock, which
// SnapshotCompare brings up to date when asked.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
// Checks the sum of the kernel's bits: 0x2 + 0x8 + 0x40 + 0x80 + 0x100 + 0x200 = 0x3CA.
static_assert(kWatchMask == 0x3CA);
constexpr size_t kEventBuffer = 17408;

// The kind that each notification bit produces, in rising bit order.
struct KindOfBit
{
    uint32_t u32Bit;
    uint32_t u32Kind;
};
// IN_MODIFY has no row, so a write in progress wakes the thread but brings no call; the call comes
// with IN_CLOSE_WRITE. IN_IGNORED, which the kernel sends when a watch goes away, is reported as
// written.
constexpr KindOfBit kKinds[] = {
    {IN_CLOSE_WRITE, OS_FILEMONITOR_WRITTEN}, {IN_MOVED_FROM, OS_FILEMONITOR_MOVEDFROM},
    {IN_MOVED_TO, OS_FILEMONITOR_MOVEDTO},    {IN_CREATE, OS_FILEMONITOR_CREATED},
    {IN_DELETE, OS_FILEMONITOR_DELETED},      {IN_IGNORED, OS_FILEMONITOR_WRITTEN},
};

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Marking it closed makes a second call do nothing, instead of closing a descriptor that has
    // since been given the same number.
    fd = -1;
}

// The content's Internet checksum; an empty file is never opened, since closing any descriptor of a file drops
// the record locks that this process holds on it.
bool ChecksumOf(const OsFileInfo& entry, uint16_t& checksum)
{
    checksum = 0;
    if (entry.u64Size == 0)
        return true;
    char* content = nullptr;
    size_t length = 0;
    if (COsFile::ReadFile(entry.szFullPath, &content, true, 0, &length, -1) != OS_STS_SUCCESS)
        return false;
    checksum = length > 0 ? COsMem::ChecksumInternet(content, int(length)) : 0;
    vtxfile::TrackedFree(content, __FILE__, __LINE__);
    return true;
}

OsFileSnapshot* FindSnapshotNode(OsFileSnapshot* list, const char* path)
{
    OsFileSnapshot* node = list;
    while (node != nullptr && std::strcmp(node->szPath, path) != 0)
        node = node->posfilesnapshotNext;
    return node;
}

// A file the snapshot knows is seen again; true when that is a change.
bool NoteKnownFile(OsFileSnapshot& node, bool readable, uint16_t checksum)
{
    node.bSeen = 1;
    if (node.u32State == OS_FILESNAPSHOT_DELETED) {
        // Back after it was counted as gone: that is news, whatever its content.
        node.u32State = OS_FILESNAPSHOT_ADDED;
        if (readable)
            node.u16Checksum = checksum;
        return true;
    }
    // Each look starts from unchanged, so a state of added or changed lasts until the next look: a
    // file added in one look and untouched since is unchanged in the next.
    node.u32State = OS_FILESNAPSHOT_UNCHANGED;
    if (readable && checksum != node.u16Checksum) {
        node.u16Checksum = checksum;
        node.u32State = OS_FILESNAPSHOT_CHANGED;
        return true;
    }
    return false;
}

OsFileSnapshot* NewSnapshotNode(const OsFileInfo& entry, uint16_t checksum)
{
    auto* const node =
        reinterpret_cast<OsFileSnapshot*>(vtxfile::TrackedAlloc(sizeof(OsFileSnapshot), __FILE__, __LINE__));
    if (node == nullptr)
        return nullptr;
    vtxfile::Copy(node->szPath, sizeof node->szPath, entry.szFullPath);
    node->u32State = OS_FILESNAPSHOT_ADDED;
    node->u16Checksum = checksum;
    node->bSeen = 1;
    return node;
}

// Files known but not seen in this look are gone; true when any newly is.
bool MarkUnseenDeleted(OsFileSnapshot* list)
{
    bool changed = false;
    for (OsFileSnapshot* node = list; node != nullptr; node = node->posfilesnapshotNext) {
        if (node->bSeen == 0 && node->u32State != OS_FILESNAPSHOT_DELETED) {
            // The node stays in the list as deleted, and the state test above keeps it from being
            // counted as news again.
            node->u32State = OS_FILESNAPSHOT_DELETED;
            node->bSeen = 1;
            changed = true;
        }
    }
    return changed;
}

void FreeSnapshotList(OsFileSnapshot** list)
{
    while (OsFileSnapshot* const old = *list) {
        *list = old->posfilesnapshotNext;
        vtxfile::TrackedFree(old, __FILE__, __LINE__);
    }
}

// Copies the list node by node into the caller's empty list; false when memory runs out.
bool CopySnapshotList(const OsFileSnapshot* list, OsFileSnapshot** copy)
{
    OsFileSnapshot** out = copy;
    for (const OsFileSnapshot* node = list; node != nullptr; node = node->posfilesnapshotNext) {
        auto* const item =
            reinterpret_cast<OsFileSnapshot*>(vtxfile::TrackedAlloc(sizeof(OsFileSnapshot), __FILE__, __LINE__));
        // The nodes copied so far stay linked in the caller's list, which has to free them.
        if (item == nullptr) {
            OS_LOG_ALWAYS("OsMemNew filed...");
            return false;
        }
        *item = *node;
        // The struct copy also took the source's link. Left in place, a copy cut short by lack of
        // memory would run on into the live list, and freeing it would free live nodes.
        item->posfilesnapshotNext = nullptr;
        *out = item;
        out = &item->posfilesnapshotNext;
    }
    return true;
}

} // namespace

// More than a query: it can wait up to 5 s and can call MonitorStop, which clears the paths. Both
// starts therefore call it before they compare or fill szPath and szFolder. On the watch's own
// thread it does neither and returns true while the thread object exists.
bool COsFileImpl::MonitorRunning()
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    // A watch whose callback is stopping it is not running any more: its end is waited for, or a start of the
    // same path would be taken for the dying watch.
    if (monitor.posthread != nullptr && monitor.blStopping.load() &&
        monitor.posthread->GetId() != COsThread::GetThreadId()) {
        const OsDeadline deadline(5000);
        // The pauses double from 50 us: 100, 200 and so on to 6.4 ms, where the next doubling of
        // 12.8 ms is cut to 10 ms.
        for (long pauseNs = 50'000L; !monitor.blThreadEnded.load() && !deadline.Expired();
             pauseNs = std::min(pauseNs * 2, 10'000'000L)) {
            timespec pause{0, pauseNs};
            nanosleep(&pause, nullptr);
        }
    }
    // A callback that stopped its own watch left the thread object behind; once that thread has given
    // everything back (ended flag set, pipe closed), a new start takes the object back instead of refusing.
    if (monitor.posthread != nullptr && monitor.blThreadEnded.load() && monitor.aiPipe[0] < 0 &&
        monitor.posthread->GetId() != COsThread::GetThreadId())
        MonitorStop();
    return monitor.posthread != nullptr;
}

bool COsFileImpl::MonitorMatches(const char* name, bool ignoreCase) const
{
    const OsFileMonitorState& monitor = m_posstate->monitor;
    if (monitor.apszPatterns[0] == nullptr)
        return true;
    // A full table has no null at its end, so the index is tested before the entry is read.
    for (size_t i = 0; i < OS_FILE_PATTERNS && monitor.apszPatterns[i] != nullptr; ++i) {
        if (vtxfile::WildMatch(monitor.apszPatterns[i], name, ignoreCase))
            return true;
    }
    return false;
}

// Fills the shared event and calls back while holding callbackLock, so no other call can rewrite
// the event meanwhile. The callback gets just the owner and reads the event through
// MonitorGetInfo.
void COsFileImpl::MonitorCall(uint32_t kind, std::string_view name)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    if (monitor.pfnCallback == nullptr)
        return;
    OsSpinGuard guard(monitor.callbackLock);
    std::memset(&monitor.event, 0, sizeof monitor.event);
    vtxfile::Copy(monitor.event.szName, sizeof monitor.event.szName, name);
    // A folder watch has "*" at the end of szPath, so the full path is built from szFolder:
    // "/data" and "a.txt" give "/data/a.txt".
    if (monitor.blFolder) {
        std::string path = monitor.szFolder;
        path += '/';
        path += name;
        vtxfile::Copy(monitor.event.szPath, sizeof monitor.event.szPath, path);
    } else {
        vtxfile::Copy(monitor.event.szPath, sizeof monitor.event.szPath, monitor.szPath);
        COsFile::PathAppend(monitor.event.szPath, sizeof monitor.event.szPath, std::string(name).c_str());
    }
    monitor.event.u32Kind = kind;
    monitor.pfnCallback(m_posstate->posfileOwner);
}

// Leaves the event as it was, so the callback sees the kind and name of the call before; the
// failure shows in eosstsStatus, which must be set first.
void COsFileImpl::MonitorCallOnly()
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    if (monitor.pfnCallback == nullptr)
        return;
    OsSpinGuard guard(monitor.callbackLock);
    monitor.pfnCallback(m_posstate->posfileOwner);
}

EOSSTS COsFileImpl::MonitorPrepare(const char* name, uint32_t mask)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    vtxfile::Copy(monitor.szName, sizeof monitor.szName, name != nullptr ? name : "");
    monitor.u32Mask = mask;
    monitor.eosstsStatus = OS_STS_SUCCESS;
    // Clears what an earlier watch left: a stale ended flag would make MonitorStop give up its
    // wait before the new thread is done.
    monitor.blThreadEnded.store(false);
    monitor.blStopping.store(false);
    if (pipe2(monitor.aiPipe, O_CLOEXEC) != 0) {
        monitor.aiPipe[0] = monitor.aiPipe[1] = -1;
        OS_LOG_ERROR("monitor>>> pipe failed...<%s>", monitor.szName);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::MonitorAddWatch(const char* target)
{
    // Before the initial call: a change made during it or just after MonitorStart returns is never lost.
    OsFileMonitorState& monitor = m_posstate->monitor;
    // Non-blocking, so a read after poll returns EAGAIN when no event is left, and the thread goes
    // back to a poll that also watches the stop pipe.
    monitor.iNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (monitor.iNotify < 0) {
        OS_LOG_ERROR("monitor>>> inotify_init failed...<%s>", target);
        return OS_STS_FAIL;
    }
    monitor.iWatch = inotify_add_watch(monitor.iNotify, target, kWatchMask);
    if (monitor.iWatch < 0) {
        OS_LOG_ERROR("monitor>>> inotify_add_watch failed...<%s>", target);
        CloseFd(monitor.iNotify);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

EOSSTS COsFileImpl::MonitorLaunch(const char* threadName, OsFileMonitorCallback callback, void* arg)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    monitor.posthread = OS_NEW(COsThread);
    if (monitor.posthread == nullptr) {
        OS_LOG_ALWAYS("OsMemNew failed...<%s>", threadName);
        return OS_STS_FAIL;
    }
    monitor.pfnCallback = callback;
    monitor.pvArg = arg;
    if (callback != nullptr) {
        // The first call runs on the starting thread, before the watch thread exists, with an
        // empty name and path. The guard ends with this block, so the new thread is free to call
        // back at once.
        OsSpinGuard guard(monitor.callbackLock);
        std::memset(&monitor.event, 0, sizeof monitor.event);
        monitor.event.u32Kind = OS_FILEMONITOR_INITIAL;
        monitor.blInitial = true;
        callback(m_posstate->posfileOwner);
        monitor.blInitial = false;
    }
    const EOSSTS status =
        monitor.posthread->Start(threadName, OsThreadLaunchpad<&COsFile::Monitor>, m_posstate->posfileOwner);
    OS_LOG_DEBUG("file>>> <%s> %ull", monitor.szName, unsigned(COsThread::GetThreadId()));
    return status;
}

EOSSTS COsFileImpl::MonitorStartFile(const char* name, const char* path, OsFileMonitorCallback callback, void* arg,
                                     uint32_t mask)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    if (path == nullptr)
        return OS_STS_BADARG;
    if (MonitorRunning()) {
        // A repeated start changes nothing: the callback, arg and mask of the first start stay in
        // force.
        if (std::strcmp(monitor.szPath, path) == 0) {
            OS_LOG_DEBUG("Object is already in use (but this is okay in this instance)...<%s>", path);
            return OS_STS_SUCCESS;
        }
        OS_LOG_ALWAYS("Object is already in use...<%s> <%s>", monitor.szPath, path);
        return OS_STS_FAIL;
    }
    OsFileInfo info;
    if (COsFile::GetFileInfo(path, &info) != OS_STS_SUCCESS || info.eosfiletype == OS_FILETYPE_FOLDER) {
        OS_LOG_ERROR("File not found or not a file...<%s> <%d>", path, int(info.eosfiletype));
        return OS_STS_FILE_NOTFOUND;
    }
    if (!vtxfile::Copy(monitor.szPath, sizeof monitor.szPath, path))
        return OS_STS_FAIL;
    if (const EOSSTS status = MonitorPrepare(name, mask); status != OS_STS_SUCCESS)
        return status;
    monitor.blFolder = false;
    monitor.apszPatterns[0] = nullptr;
    const char* const slash = std::strrchr(path, '/');
    char threadName[256];
    (void)snprintf(threadName, sizeof threadName, "monitorfile-%s", slash != nullptr ? slash + 1 : path);
    return MonitorLaunchWatched(MonitorAddWatch(path) == OS_STS_SUCCESS, threadName, callback, arg);
}

// Both starts end here: a failed snapshot, watch or launch goes through MonitorStop, which gives
// back the pipe, the snapshot list and the thread object and clears the paths.
EOSSTS COsFileImpl::MonitorLaunchWatched(bool watching, const char* threadName, OsFileMonitorCallback callback,
                                         void* arg)
{
    if (!watching) {
        MonitorStop();
        return OS_STS_FAIL;
    }
    const EOSSTS status = MonitorLaunch(threadName, callback, arg);
    if (status != OS_STS_SUCCESS)
        MonitorStop();
    return status;
}

EOSSTS COsFileImpl::MonitorStartFolder(const char* name, const char* folder, const char* filter,
                                       OsFileMonitorCallback callback, void* arg, uint32_t mask)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    OS_LOG_DEBUG("MonitorStart: name-<%s> folder-<%s> filter-<%s>", name != nullptr ? name : "(null)",
                 folder != nullptr ? folder : "(null)", filter != nullptr ? filter : "(null)");
    if (folder == nullptr)
        return OS_STS_BADARG;
    if (MonitorRunning()) {
        if (std::strcmp(monitor.szFolder, folder) == 0) {
            OS_LOG_DEBUG("Object is already in use (but this is okay in this instance)...<%s> <%s>", folder,
                         filter != nullptr ? filter : "(null)");
            return OS_STS_SUCCESS;
        }
        OS_LOG_ALWAYS("Object is already in use...<%s> <%s>", monitor.szFolder, folder);
        return OS_STS_FAIL;
    }
    OsFileInfo info;
    if (COsFile::GetFileInfo(folder, &info) != OS_STS_SUCCESS || info.eosfiletype != OS_FILETYPE_FOLDER) {
        OS_LOG_ERROR("File not found or not a folder...<%s> <%d>", folder, int(info.eosfiletype));
        return OS_STS_FILE_NOTFOUND;
    }
    if (COsFile::PathSet(monitor.szFolder, sizeof monitor.szFolder, folder) != OS_STS_SUCCESS)
        return OS_STS_FAIL;
    COsFile::PathRemoveTrailingSlash(monitor.szFolder);
    if (monitor.szFolder[0] == '\0')
        vtxfile::Copy(monitor.szFolder, sizeof monitor.szFolder, "/");
    if (const EOSSTS status = MonitorPrepare(name, mask); status != OS_STS_SUCCESS)
        return status;
    monitor.blFolder = true;
    char threadName[256];
    (void)snprintf(threadName, sizeof threadName, "monitorfolder-%s", monitor.szName);

    // Patterns: up to 32 of the ";"-separated list; none means every file.
    vtxfile::Copy(monitor.szFilter, sizeof monitor.szFilter, filter != nullptr ? filter : "");
    std::memset(monitor.apszPatterns, 0, sizeof monitor.apszPatterns);
    size_t count = 0;
    char* state = nullptr;
    // strtok_r cuts szFilter in place and the patterns point into it, so it must not be rewritten
    // while the watch runs. "*.txt;;*.log" gives two patterns, as empty parts are skipped, and ";"
    // alone gives none.
    for (char* part = strtok_r(monitor.szFilter, ";", &state); part != nullptr && count < OS_FILE_PATTERNS;
         part = strtok_r(nullptr, ";", &state))
        monitor.apszPatterns[count++] = part;
    if (count == 0) {
        vtxfile::Copy(monitor.szFilter, sizeof monitor.szFilter, "*");
        monitor.apszPatterns[0] = monitor.szFilter;
    }
    vtxfile::Copy(monitor.szPath, sizeof monitor.szPath, monitor.szFolder);
    COsFile::PathAppend(monitor.szPath, sizeof monitor.szPath, "*");

    // The list comes before the first call, so a callback may already use SnapshotCompare there.
    // If the list fails, no watch is added.
    const bool watching = SnapshotBuild() && MonitorAddWatch(monitor.szFolder) == OS_STS_SUCCESS;
    return MonitorLaunchWatched(watching, threadName, callback, arg);
}

// Takes the first look, the base for SnapshotCompare: what is found counts as unchanged, not
// added. A file that cannot be read is left out, so the first compare that can read it reports it
// as added.
bool COsFileImpl::SnapshotBuild()
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    OsSpinGuard guard(monitor.snapshotLock);
    OsFileSnapshot** tail = &monitor.posfilesnapshot;
    while (*tail != nullptr)
        tail = &(*tail)->posfilesnapshotNext;
    OsFileInfo entry;
    for (EOSSTS found = COsFile::FindFirst(monitor.szPath, &entry); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&entry)) {
        if (entry.eosfiletype != OS_FILETYPE_FILE || !MonitorMatches(entry.szNameLower, false))
            continue;
        auto* const node =
            reinterpret_cast<OsFileSnapshot*>(vtxfile::TrackedAlloc(sizeof(OsFileSnapshot), __FILE__, __LINE__));
        if (node == nullptr) {
            OS_LOG_ERROR("monitor>>> OsMemAlloc failed...<%s>", entry.szFullPath);
            COsFile::FindClose(&entry);
            return false;
        }
        uint16_t checksum = 0;
        if (!ChecksumOf(entry, checksum)) {
            vtxfile::TrackedFree(node, __FILE__, __LINE__);
            continue;
        }
        vtxfile::Copy(node->szPath, sizeof node->szPath, entry.szFullPath);
        node->u32State = OS_FILESNAPSHOT_UNCHANGED;
        node->u16Checksum = checksum;
        *tail = node;
        tail = &node->posfilesnapshotNext;
    }
    COsFile::FindClose(&entry);
    return true;
}

void COsFileImpl::MonitorEvents(const char* buffer, ssize_t length)
{
    const OsFileMonitorState& monitor = m_posstate->monitor;
    // Records vary in length: a 16-byte header followed by len bytes of zero-padded name, so with
    // len 16 the next record starts at 32. A failed read gives a negative length and no turn of
    // the loop.
    for (ssize_t offset = 0; length > 0 && offset + ssize_t(sizeof(inotify_event)) <= length;) {
        const auto* const event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += ssize_t(sizeof(inotify_event) + event->len);
        const char* const name = event->len > 0 ? event->name : "";
        if (monitor.blFolder && !MonitorMatches(name, true))
            continue;
        for (const KindOfBit& row : kKinds) {
            // An event must pass the patterns of a folder watch and the caller's mask. One record
            // with several bits set brings a call for each that passes.
            if ((event->mask & row.u32Bit) != 0 && (monitor.u32Mask & row.u32Kind) != 0)
                MonitorCall(row.u32Kind, name);
        }
    }
}

EOSSTS COsFileImpl::Monitor(COsThread*)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    OS_LOG_DEBUG("file>>> COsFileImpl::Monitor: %llu %s", static_cast<unsigned long long>(COsThread::GetThreadId()),
                 monitor.szPath);
    monitor.blThreadEnded.store(false);
    const char* const watched = monitor.blFolder ? monitor.szFolder : monitor.szPath;
    // Shared way out of the thread. The pipe is left for MonitorStop to close, and a failure is
    // told through eosstsStatus and one more call, as the return value is success either way.
    const auto end = [&](bool failed) {
        if (monitor.iWatch >= 0 && monitor.iNotify >= 0)
            inotify_rm_watch(monitor.iNotify, monitor.iWatch);
        monitor.iWatch = -1;
        CloseFd(monitor.iNotify);
        if (failed) {
            monitor.eosstsStatus = OS_STS_FILE_NOTFOUND;
            MonitorCallOnly();
        }
        // Set last, since a waiting MonitorStop takes it to mean that the thread has finished with
        // the state.
        monitor.blThreadEnded.store(true);
        return OS_STS_SUCCESS;
    };
    struct stat status
    {
    };
    if (stat(watched, &status) != 0) {
        OS_LOG_ERROR("monitor>>> _wstat failed...<%s>", watched);
        return end(true);
    }
    OS_LOG_DEBUG("monitor>>> begin...<%s>", watched);
    alignas(inotify_event) char buffer[kEventBuffer];
    for (;;) {
        pollfd waits[2] = {{monitor.iNotify, POLLIN, 0}, {monitor.aiPipe[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            OS_LOG_ERROR("monitor>>> poll failed...<%s>", watched);
            break;
        }
        // Tested before the events, so notifications still waiting at a stop are dropped. POLLHUP
        // makes a closed write end count as a stop.
        if ((waits[1].revents & (POLLIN | POLLHUP)) != 0) {
            OS_LOG_DEBUG("monitor>>> end...<%s>", watched);
            return end(false);
        }
        if ((waits[0].revents & POLLIN) == 0)
            continue;
        std::memset(buffer, 0, sizeof buffer);
        const ssize_t got = read(monitor.iNotify, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // When the watched path is gone, the batch just read is not passed on; the callback gets
        // the failure call from end instead.
        if (stat(watched, &status) != 0) {
            OS_LOG_ERROR("monitor>>> _wstat failed...<%s>", watched);
            break;
        }
        MonitorEvents(buffer, got);
    }
    return end(true);
}

// Each out pointer may be null. No lock is taken, so the event is steady while a callback runs,
// under callbackLock, and may be rewritten at other times.
EOSSTS COsFileImpl::MonitorGetInfo(bool* initial, char* path, size_t size, EOSSTS* status,
                                   OsFileMonitorCallback* callback, void** arg, OsFileMonitorEvent* event)
{
    const OsFileMonitorState& monitor = m_posstate->monitor;
    if (initial != nullptr)
        *initial = monitor.blInitial;
    if (path != nullptr && size > 0)
        vtxfile::Copy(path, size, monitor.szPath);
    if (status != nullptr)
        *status = monitor.eosstsStatus;
    if (callback != nullptr)
        *callback = monitor.pfnCallback;
    if (arg != nullptr)
        *arg = monitor.pvArg;
    if (event != nullptr)
        *event = monitor.event;
    return OS_STS_SUCCESS;
}

// Has two ways: from another thread it wakes the watch thread, waits and deletes the thread
// object; from the watch's own callback it cannot wait for itself, so it gives back the
// descriptors, marks the end and exits, leaving the object for MonitorRunning to take back.
void COsFileImpl::MonitorStop()
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    if (monitor.szPath[0] != '\0')
        OS_LOG_DEBUG("file>>> COsFileImpl::MonitorStop: <%s>", monitor.szPath);
    bool sameThread = false;
    if (monitor.posthread != nullptr) {
        sameThread = monitor.posthread->GetId() == COsThread::GetThreadId() &&
                     monitor.posthread->GetState() == OS_THREADSTATE_RUNNING;
        if (sameThread)
            monitor.blStopping.store(true);
        if (!sameThread) {
            if (monitor.aiPipe[1] >= 0) {
                OS_LOG_DEBUG("file>>> COsFileImpl::MonitorStop: ");
                const char stop = 'x';
                (void)!write(monitor.aiPipe[1], &stop, 1);
                sched_yield();
                bool ended = monitor.posthread->GetState() != OS_THREADSTATE_RUNNING;
                // The thread ends within moments of the wake: look again soon, then less often, up to 5 s.
                const OsDeadline deadline(5000);
                for (long pauseNs = 50'000L; !ended; pauseNs = std::min(pauseNs * 2, 10'000'000L)) {
                    ended = monitor.blThreadEnded.load();
                    if (ended || deadline.Expired())
                        break;
                    timespec pause{0, pauseNs};
                    nanosleep(&pause, nullptr);
                }
                if (!ended)
                    OS_LOG_ERROR("file>>> timeout waiting for monitor thread to exit...");
            }
            monitor.posthread->Stop(false, 70000);
            OS_DELETE(monitor.posthread);
        } else {
            OS_LOG_ALWAYS("MonitorStop, same thread, monitor...");
        }
    }
    SnapshotFreeNodes();
    // The thread's own end may have done this already; the -1 values make the second pass do
    // nothing.
    if (monitor.iWatch >= 0 && monitor.iNotify >= 0)
        inotify_rm_watch(monitor.iNotify, monitor.iWatch);
    monitor.iWatch = -1;
    CloseFd(monitor.iNotify);
    // MonitorRunning reads a closed pipe with a set ended flag as everything given back, so the
    // pipe goes after the rest and before the flag.
    CloseFd(monitor.aiPipe[0]);
    CloseFd(monitor.aiPipe[1]);
    if (sameThread) {
        // A callback stopped its own watch: the thread ends here, its unwinding gives the callback lock back,
        // and the thread object is deleted with the object. The path stays: another thread may be reading it
        // to start a watch, and clears it when it takes the object back.
        monitor.blThreadEnded.store(true);
        monitor.posthread->Exit();
        return;
    }
    monitor.szPath[0] = '\0';
    monitor.szFolder[0] = '\0';
    monitor.blStopping.store(false);
}

void COsFileImpl::SnapshotFreeNodes()
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    OsSpinGuard guard(monitor.snapshotLock);
    while (OsFileSnapshot* const node = monitor.posfilesnapshot) {
        monitor.posfilesnapshot = node->posfilesnapshotNext;
        vtxfile::TrackedFree(node, __FILE__, __LINE__);
    }
}

// The caller must hold snapshotLock, as SnapshotClean and SnapshotCompare do. link is the pointer
// that leads to the node: with b deleted in a, b, c, the link inside a is set to c and stays in
// place to test c.
void COsFileImpl::SnapshotDropDeleted()
{
    OsFileSnapshot** link = &m_posstate->monitor.posfilesnapshot;
    while (OsFileSnapshot* const node = *link) {
        if (node->u32State == OS_FILESNAPSHOT_DELETED) {
            *link = node->posfilesnapshotNext;
            vtxfile::TrackedFree(node, __FILE__, __LINE__);
        } else {
            link = &node->posfilesnapshotNext;
        }
    }
}

void COsFileImpl::SnapshotClean(OsFileSnapshot** copy)
{
    if (copy != nullptr) {
        while (OsFileSnapshot* const node = *copy) {
            *copy = node->posfilesnapshotNext;
            vtxfile::TrackedFree(node, __FILE__, __LINE__);
        }
    }
    OsSpinGuard guard(m_posstate->monitor.snapshotLock);
    SnapshotDropDeleted();
}

// Looks at the folder again and updates the live list. From a and b, with b gone and c new, it
// marks c added and b deleted and returns true; a further look with no change returns false. A
// file watch has no list and returns true without a look.
bool COsFileImpl::SnapshotCompare(OsFileSnapshot** copy)
{
    OsFileMonitorState& monitor = m_posstate->monitor;
    if (!monitor.blFolder)
        return true;
    OsSpinGuard guard(monitor.snapshotLock);
    // Cleared for the whole list first, so that what is still 0 after the search is gone from the
    // folder.
    for (OsFileSnapshot* node = monitor.posfilesnapshot; node != nullptr; node = node->posfilesnapshotNext)
        node->bSeen = 0;
    bool changed = false;
    OsFileSnapshot** tail = &monitor.posfilesnapshot;
    while (*tail != nullptr)
        tail = &(*tail)->posfilesnapshotNext;
    OsFileInfo entry;
    for (EOSSTS found = COsFile::FindFirst(monitor.szPath, &entry); found == OS_STS_SUCCESS;
         found = COsFile::FindNext(&entry)) {
        if (std::strcmp(entry.szName, ".") == 0 || std::strcmp(entry.szName, "..") == 0 ||
            entry.eosfiletype != OS_FILETYPE_FILE || !MonitorMatches(entry.szNameLower, false))
            continue;
        uint16_t checksum = 0;
        const bool readable = ChecksumOf(entry, checksum);
        if (OsFileSnapshot* const known = FindSnapshotNode(monitor.posfilesnapshot, entry.szFullPath)) {
            // The call stands before || so that it runs for every known file; the other way round,
            // one change would skip the marking and later files would count as deleted.
            changed = NoteKnownFile(*known, readable, checksum) || changed;
            continue;
        }
        if (!readable) {
            if (entry.szFullPath[0] == '\0')
                OS_LOG_ERROR("empty filename...");
            continue;
        }
        OsFileSnapshot* const node = NewSnapshotNode(entry, checksum);
        if (node == nullptr) {
            OS_LOG_ERROR("monitor>>> OsMemAlloc failed...");
            COsFile::FindClose(&entry);
            return true;
        }
        *tail = node;
        tail = &node->posfilesnapshotNext;
        changed = true;
    }
    COsFile::FindClose(&entry);
    changed = MarkUnseenDeleted(monitor.posfilesnapshot) || changed;
    if (copy == nullptr)
        return changed;
    // copy must hold null or a list from an earlier call, since it is freed here.
    FreeSnapshotList(copy);
    // Deleted nodes go before copying, so the copy holds just files still present, and deletions
    // show in the return value alone. With a null copy they stay in the live list until
    // SnapshotClean or a later look with a copy.
    SnapshotDropDeleted();
    if (!CopySnapshotList(monitor.posfilesnapshot, copy))
        return false;
    return changed;
}
