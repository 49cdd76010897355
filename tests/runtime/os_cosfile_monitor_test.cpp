// File and folder watches: the initial call, written files, a vanished file, patterns and snapshots.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_cosfile_fixture.h"

namespace {

using vtxfiletest::WriteAll;

// What the callback saw, for the test thread to wait on.
struct Seen
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> kinds;
    std::vector<std::string> names;
    std::vector<std::string> paths;
    std::vector<EOSSTS> statuses;
    int initial = 0;
    pid_t caller = 0; // the thread that made the last call

    // Waits until the thread of the last call has ended.
    bool WaitCallerEnded(int ms = 5000)
    {
        pid_t thread = 0;
        {
            std::lock_guard lock(mutex);
            thread = caller;
        }
        const std::string task = "/proc/self/task/" + std::to_string(thread);
        for (int waited = 0; waited < ms; waited += 5) {
            if (::access(task.c_str(), F_OK) != 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool WaitFor(size_t count, int ms = 5000)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return kinds.size() >= count; });
    }
};

EOSSTS Callback(void* owner)
{
    auto* const file = static_cast<COsFile*>(owner);
    bool initial = false;
    EOSSTS status = OS_STS_SUCCESS;
    void* argument = nullptr;
    OsFileMonitorEvent event{};
    file->MonitorGetInfo(&initial, nullptr, 0, &status, nullptr, &argument, &event);
    auto* const seen = static_cast<Seen*>(argument);
    std::lock_guard lock(seen->mutex);
    if (initial) {
        ++seen->initial;
        return OS_STS_SUCCESS;
    }
    seen->kinds.push_back(event.u32Kind);
    seen->names.push_back(event.szName);
    seen->paths.push_back(event.szPath);
    seen->statuses.push_back(status);
    seen->changed.notify_all();
    return OS_STS_SUCCESS;
}

class FileMonitor : public vtxfiletest::FileTest
{
};

TEST_F(FileMonitor, FileWatchReportsClosedWritesOnly)
{
    const std::string path = Path("watched");
    WriteAll(path, "0");
    Seen seen;
    COsFile watch;
    ASSERT_EQ(
        watch.MonitorStart("test", path.c_str(), Callback, &seen, OS_FILEMONITOR_INITIAL | OS_FILEMONITOR_WRITTEN),
        OS_STS_SUCCESS);
    // A write straight after the start arrives.
    WriteAll(path, "1");
    ASSERT_TRUE(seen.WaitFor(1));
    EXPECT_EQ(seen.initial, 1);
    EXPECT_EQ(seen.kinds[0], OS_FILEMONITOR_WRITTEN);
    EXPECT_EQ(seen.paths[0], path + "/");
    EXPECT_EQ(watch.MonitorStart("test", path.c_str(), Callback, &seen, 9), OS_STS_SUCCESS); // same path
    EXPECT_EQ(watch.MonitorStart("test", Path("other").c_str(), Callback, &seen, 9), OS_STS_FAIL);

    // Modified but not closed: nothing; closed afterwards: one call.
    FILE* const open = fopen(path.c_str(), "w");
    fputs("2", open);
    fflush(open);
    EXPECT_FALSE(seen.WaitFor(2, 200));
    fclose(open);
    ASSERT_TRUE(seen.WaitFor(2));

    // Gone: one last call with 257.
    unlink(path.c_str());
    ASSERT_TRUE(seen.WaitFor(3));
    EXPECT_EQ(seen.statuses.back(), OS_STS_FILE_NOTFOUND);
    const auto start = std::chrono::steady_clock::now();
    watch.MonitorStop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    watch.MonitorStop();
}

TEST_F(FileMonitor, RenamingOverTheFileEndsItsReports)
{
    const std::string path = Path("watched");
    WriteAll(path, "0");
    Seen seen;
    COsFile watch;
    ASSERT_EQ(watch.MonitorStart("test", path.c_str(), Callback, &seen, 9), OS_STS_SUCCESS);
    WriteAll(Path("replacement"), "new");
    ASSERT_EQ(rename(Path("replacement").c_str(), path.c_str()), 0);
    ASSERT_TRUE(seen.WaitFor(1));
    EXPECT_EQ(seen.kinds[0], OS_FILEMONITOR_WRITTEN);
    WriteAll(path, "later");
    EXPECT_FALSE(seen.WaitFor(2, 200));
}

// A callback may stop its own watch: its thread ends there, and the object can watch again afterwards.
EOSSTS StoppingCallback(void* owner)
{
    auto* const file = static_cast<COsFile*>(owner);
    bool initial = false;
    void* argument = nullptr;
    file->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, &argument, nullptr);
    if (initial)
        return OS_STS_SUCCESS;
    auto* const seen = static_cast<Seen*>(argument);
    {
        std::lock_guard lock(seen->mutex);
        seen->kinds.push_back(OS_FILEMONITOR_WRITTEN);
        seen->caller = ::gettid();
        seen->changed.notify_all();
    }
    file->MonitorStop();
    return OS_STS_SUCCESS;
}

TEST_F(FileMonitor, ACallbackStopsItsOwnWatch)
{
    const std::string path = Path("watched");
    WriteAll(path, "0");
    Seen seen;
    COsFile watch;
    ASSERT_EQ(watch.MonitorStart("self", path.c_str(), StoppingCallback, &seen, 9), OS_STS_SUCCESS);
    WriteAll(path, "1");
    ASSERT_TRUE(seen.WaitFor(1));
    // Once the watch is gone, a start on another path is accepted.
    const std::string other = Path("other");
    WriteAll(other, "0");
    Seen again;
    // The callback reports before it stops, so the old watch may still run for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EOSSTS started = OS_STS_FAIL;
    while (started != OS_STS_SUCCESS && std::chrono::steady_clock::now() < deadline) {
        started = watch.MonitorStart("again", other.c_str(), Callback, &again, 9);
        if (started != OS_STS_SUCCESS)
            std::this_thread::yield();
    }
    ASSERT_EQ(started, OS_STS_SUCCESS);
    WriteAll(other, "1");
    EXPECT_TRUE(again.WaitFor(1));
    watch.MonitorStop();
}

// A start of the same path once a callback has stopped that watch watches anew, rather than counting the
// stopped watch, whose thread object is left behind, as the one asked for.
TEST_F(FileMonitor, TheSamePathStartsAgainAfterACallbackStoppedIt)
{
    const std::string path = Path("watched");
    WriteAll(path, "0");
    COsFile watch;
    for (int round = 0; round < 5; ++round) {
        Seen seen;
        ASSERT_EQ(watch.MonitorStart("self", path.c_str(), StoppingCallback, &seen, 9), OS_STS_SUCCESS);
        WriteAll(path, std::to_string(round + 1));
        ASSERT_TRUE(seen.WaitFor(1)) << round;
        // Until the callback has called the stop the watch is alive, and a start of its path is no new start.
        ASSERT_TRUE(seen.WaitCallerEnded()) << round;
    }
    Seen last;
    ASSERT_EQ(watch.MonitorStart("again", path.c_str(), Callback, &last, 9), OS_STS_SUCCESS);
    WriteAll(path, "x");
    EXPECT_TRUE(last.WaitFor(1));
    watch.MonitorStop();
}

TEST_F(FileMonitor, StartRefusesWrongKinds)
{
    COsFile watch;
    EXPECT_EQ(watch.MonitorStart("test", m_folder.c_str(), Callback, nullptr, 9), OS_STS_FILE_NOTFOUND);
    WriteAll(Path("file"), "");
    EXPECT_EQ(watch.MonitorStart("test", Path("file").c_str(), "*", Callback, nullptr, 9), OS_STS_FILE_NOTFOUND);
}

TEST_F(FileMonitor, EveryWriteRightAfterStartArrives)
{
    for (int round = 0; round < 20; ++round) {
        const std::string path = Path("quick" + std::to_string(round));
        WriteAll(path, "");
        Seen seen;
        COsFile watch;
        ASSERT_EQ(watch.MonitorStart("quick", path.c_str(), Callback, &seen, 9), OS_STS_SUCCESS);
        WriteAll(path, "now");
        EXPECT_TRUE(seen.WaitFor(1)) << round;
        watch.MonitorStop();
    }
}

TEST_F(FileMonitor, FolderWatchFiltersAndNamesTheFile)
{
    Seen seen;
    COsFile watch;
    ASSERT_EQ(watch.MonitorStart("events", m_folder.c_str(), "*.events", Callback, &seen,
                                 OS_FILEMONITOR_CREATED | OS_FILEMONITOR_WRITTEN),
              OS_STS_SUCCESS);
    WriteAll(Path("skip.txt"), "x");
    WriteAll(Path("one.events"), "x");
    ASSERT_TRUE(seen.WaitFor(2));
    EXPECT_EQ(seen.kinds[0], OS_FILEMONITOR_CREATED);
    EXPECT_EQ(seen.kinds[1], OS_FILEMONITOR_WRITTEN);
    EXPECT_EQ(seen.names[0], "one.events");
    EXPECT_EQ(seen.paths[1], Path("one.events"));
    EXPECT_FALSE(seen.WaitFor(3, 200));
    char watched[512];
    watch.MonitorGetInfo(nullptr, watched, sizeof watched, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(watched), m_folder + "/*");
}

TEST_F(FileMonitor, SnapshotsCountChangesAndReturns)
{
    WriteAll(Path("a.list"), "first");
    WriteAll(Path("b.list"), "second");
    WriteAll(Path("online"), "");
    COsFile watch;
    ASSERT_EQ(watch.MonitorStart("lists", m_folder.c_str(), "*.list;online", nullptr, nullptr, 9), OS_STS_SUCCESS);
    EXPECT_FALSE(watch.SnapshotCompare(nullptr));

    WriteAll(Path("a.list"), "changed");
    OsFileSnapshot* copy = nullptr;
    EXPECT_TRUE(watch.SnapshotCompare(&copy));
    std::vector<std::pair<std::string, uint32_t>> states;
    for (OsFileSnapshot* node = copy; node != nullptr; node = node->posfilesnapshotNext)
        states.emplace_back(node->szPath, node->u32State);
    EXPECT_EQ(states.size(), 3u);
    for (const auto& [nodePath, state] : states)
        EXPECT_EQ(state, nodePath == Path("a.list") ? OS_FILESNAPSHOT_CHANGED : OS_FILESNAPSHOT_UNCHANGED) << nodePath;

    unlink(Path("b.list").c_str());
    EXPECT_TRUE(watch.SnapshotCompare(nullptr));
    // Back with its old content after it was counted as gone: a change, listed as new.
    WriteAll(Path("b.list"), "second");
    EXPECT_TRUE(watch.SnapshotCompare(&copy));
    bool listed = false;
    for (OsFileSnapshot* node = copy; node != nullptr; node = node->posfilesnapshotNext) {
        if (std::string(node->szPath) == Path("b.list")) {
            listed = true;
            EXPECT_EQ(node->u32State, OS_FILESNAPSHOT_ADDED);
        }
    }
    EXPECT_TRUE(listed);
    watch.SnapshotClean(&copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(watch.SnapshotCompare(nullptr));
}

TEST_F(FileMonitor, SnapshotsPassOverPipesAndSockets)
{
    // Only files are in the snapshot that the start takes, so the first compare finds nothing new either.
    WriteAll(Path("a.list"), "first");
    ASSERT_EQ(mkfifo(Path("pipe.list").c_str(), 0666), 0);
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("socket.list");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    COsFile watch;
    ASSERT_EQ(watch.MonitorStart("lists", m_folder.c_str(), "*.list", nullptr, nullptr, 9), OS_STS_SUCCESS);
    OsFileSnapshot* copy = nullptr;
    EXPECT_FALSE(watch.SnapshotCompare(&copy));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy->szPath), Path("a.list"));
    EXPECT_EQ(copy->posfilesnapshotNext, nullptr);
    watch.SnapshotClean(&copy);
    close(server);
}

TEST_F(FileMonitor, SnapshotLeavesTheLocksOnEmptyFilesAlone)
{
    // The service's presence is its lock on the empty "online" file; a watch in the same process keeps it.
    const std::string online = Path("online");
    WriteAll(online, "");
    COsFile holder;
    ASSERT_EQ(holder.Open(online.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE),
              OS_STS_SUCCESS);
    ASSERT_EQ(holder.Lock(0, 1, 0), OS_STS_SUCCESS);
    COsFile watch;
    ASSERT_EQ(watch.MonitorStart("online", m_folder.c_str(), "online", nullptr, nullptr, 9), OS_STS_SUCCESS);
    watch.SnapshotCompare(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        COsFile probe;
        probe.Open(online.c_str(), OS_FILEOPEN_EXISTING, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE);
        _exit(probe.TestLock(0, 1) == OS_STS_BUSY ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
