// The process environment under one lock: reads, writes and removals through the library while other threads
// start children that inherit it, so that a walk never meets an array a setenv has just freed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_services.h"
#include "runtime/os_base_env.h"

namespace {

constexpr int32_t kPiped = OS_SPAWNFLAGS_STDIO | 0x201;
constexpr const char* kFixed = "VTX_ENVTEST_FIXED";
constexpr int kNamesPerWriter = 48;
constexpr int kSpawns = 50;

// Asks a real child process for the value instead of looking at this process's own array, so the
// answer shows what was inherited at the start. Only the first line of the value comes back, and a
// failed start gives a text that no test expects.
std::string ChildSees(const char* variable)
{
    COsThread child;
    // For kFixed the shell receives printf '%s\n' "$VTX_ENVTEST_FIXED". The double quotes keep a
    // value with blanks in one piece.
    const std::string script = std::string("printf '%s\\n' \"$") + variable + "\"";
    if (child.Spawn(kPiped, "/bin/sh", "/bin/sh", "-c", script.c_str(), nullptr) != OS_STS_SUCCESS)
        return "(spawn failed)";
    char line[256];
    size_t read = 0;
    std::string seen;
    // The count includes the line feed: "stable" arrives as 7 characters and 6 are kept. The check
    // for more than 0 keeps the subtraction from wrapping around.
    if (child.SpawnReadLine(line, sizeof line, &read, 10000) == OS_STS_SUCCESS && read > 0)
        seen.assign(line, read - 1); // without its line feed
    child.SpawnWait(10000);
    return seen;
}

// Many distinct names grow and shrink the array, which moves it: the case a walk must not race.
void Churn(int writer, const std::atomic<bool>& done)
{
    // The names are built before the loop, so that the loop spends its time on environment calls.
    // Each carries the writer's number, so two writers do not touch the same variable.
    std::vector<std::string> names;
    names.reserve(kNamesPerWriter);
    for (int i = 0; i < kNamesPerWriter; ++i)
        names.push_back("VTX_ENVTEST_" + std::to_string(writer) + "_" + std::to_string(i));
    // The flag is looked at only between rounds. A round that has set its names also removes them,
    // so nothing is left behind when the thread ends.
    while (!done.load()) {
        for (const std::string& name : names) {
            // Even writers go through COsCfg and odd ones through the OsEnv functions, so the two
            // ways in also race each other.
            if (writer % 2 == 0)
                COsCfg::SetEnv(name.c_str(), "churn");
            else
                OsEnvSet(name.c_str(), "churn");
        }
        for (const std::string& name : names) {
            if (writer % 2 == 0)
                COsCfg::SetEnv(name.c_str(), nullptr);
            else
                OsEnvUnset(name.c_str());
        }
    }
}

} // namespace

TEST(BaseEnv, ReadSetAndUnsetGiveCopies)
{
    ASSERT_EQ(OsEnvSet("VTX_ENVTEST_ONE", "first"), 0);
    std::optional<std::string> value = OsEnvGet("VTX_ENVTEST_ONE");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "first");
    // The copy outlives a change of the variable.
    ASSERT_EQ(OsEnvSet("VTX_ENVTEST_ONE", ""), 0);
    EXPECT_EQ(*value, "first");
    // Set but empty is not unset.
    EXPECT_EQ(OsEnvGet("VTX_ENVTEST_ONE"), std::optional<std::string>(""));
    ASSERT_EQ(OsEnvUnset("VTX_ENVTEST_ONE"), 0);
    EXPECT_FALSE(OsEnvGet("VTX_ENVTEST_ONE").has_value());
    // Removing a variable that is already gone counts as success.
    EXPECT_EQ(OsEnvUnset("VTX_ENVTEST_ONE"), 0);
    // What libc refuses is reported, not hidden.
    EXPECT_EQ(OsEnvSet("BAD=NAME", "x"), -1);
    EXPECT_EQ(OsEnvUnset(""), -1);
}

TEST(BaseEnv, ScopeWalksAndIsTheOneLock)
{
    ASSERT_EQ(OsEnvSet("VTX_ENVTEST_WALK", "here"), 0);
    {
        OsEnvScope environment;
        bool found = false;
        // The array itself may be null as well as end in a null entry, so both are checked.
        for (char** entry = environment.Entries(); entry != nullptr && *entry != nullptr; ++entry)
            found = found || std::string(*entry) == "VTX_ENVTEST_WALK=here";
        EXPECT_TRUE(found);
        // The configuration's reads wait for this very lock.
        std::atomic<bool> read{false};
        // The read must come from a second thread: this one holds the lock through the scope
        // object.
        std::thread reader([&] {
            char value[32];
            COsCfg::GetEnv("VTX_ENVTEST_WALK", "", sizeof value, value, false);
            read.store(true);
        });
        // Gives the reader time to arrive at the lock. A thread that starts late also leaves the
        // flag false, so a slow machine does not break the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(read.load());
        // Has to come before the join, which would otherwise wait for a reader that waits for this
        // lock.
        environment.Release();
        reader.join();
        EXPECT_TRUE(read.load());
    }
    OsEnvUnset("VTX_ENVTEST_WALK");
}

TEST(BaseEnv, ForkedChildReadsThoughAnotherThreadHeldTheLock)
{
    ASSERT_EQ(OsEnvSet("VTX_ENVTEST_FORK", "kept"), 0);
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const OsEnvScope environment;
        holding.store(true);
        holding.notify_one();
        release.wait(false);
    });
    // The fork must not happen before the holder has the lock. Waiting on false returns once the
    // flag is true, also when the store came first.
    holding.wait(false);
    // The child gets a copy of the memory, with the lock as it was held, but of the threads only
    // the one that called fork. The holder does not exist there and cannot let go.
    const pid_t child = ::fork();
    if (child == 0) {
        // A child stuck on the copied lock ends by the alarm, not by exit.
        ::alarm(20);
        const std::optional<std::string> value = OsEnvGet("VTX_ENVTEST_FORK");
        ::_exit(value == std::optional<std::string>("kept") ? 0 : 1);
    }
    // The holder is released and joined before the first check on the child. A failed ASSERT
    // returns from the test, and destroying a thread that is still joinable would end the whole
    // program.
    release.store(true);
    release.notify_one();
    holder.join();
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that the alarm ended did not exit normally, so a hang shows up here and a wrong
    // value shows in the exit status below.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    OsEnvUnset("VTX_ENVTEST_FORK");
}

TEST(BaseEnv, ChangesRaceNoChildStartOrRead)
{
    // Set once before the writers start and left alone until they have ended. Any other value seen
    // in between comes from the array moving around it.
    ASSERT_EQ(COsCfg::SetEnv(kFixed, "stable"), OS_STS_SUCCESS);
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    writers.reserve(2);
    for (int writer = 0; writer < 2; ++writer)
        writers.emplace_back(Churn, writer, std::cref(done));

    std::atomic<int> wrongChildren{0};
    // A plain string is enough: only the spawner writes it, and it is read after that thread was
    // joined.
    std::string firstWrong;
    std::atomic<int> wrongReads{0};
    std::atomic<int> badGuids{0};
    std::thread spawner([&] {
        for (int i = 0; i < kSpawns; ++i) {
            const std::string seen = ChildSees(kFixed);
            // fetch_add returns the count before the addition, so only the first wrong answer is
            // kept for the message.
            if (seen != "stable" && wrongChildren.fetch_add(1) == 0)
                firstWrong = seen;
        }
    });
    std::thread guids([&] {
        for (int i = 0; i < kSpawns; ++i) {
            char text[64];
            GUID guid{};
            if (!COsString::StrCreateGuid(text, sizeof text, &guid, false))
                badGuids.fetch_add(1);
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            char value[32];
            if (COsCfg::GetEnv(kFixed, "", sizeof value, value, false) != OS_STS_SUCCESS ||
                std::string(value) != "stable" || OsEnvGet(kFixed) != std::optional<std::string>("stable"))
                wrongReads.fetch_add(1);
        }
    });
    // These two threads end by themselves after kSpawns rounds. The reader and the writers run
    // until the flag is set, so joining one of them earlier would hang.
    spawner.join();
    guids.join();
    done.store(true);
    reader.join();
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(wrongChildren.load(), 0) << firstWrong;
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_EQ(badGuids.load(), 0);
    COsCfg::SetEnv(kFixed, nullptr);
}

TEST(BaseEnv, ASpawnFromAThreadThatHoldsThePublishedArgumentsStarts)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_NE(g_poscfg, nullptr);
    ASSERT_EQ(COsCfg::SetEnv(kFixed, "stable"), OS_STS_SUCCESS);
    // As a library being loaded does: the arguments are published and held while it starts a child.
    std::packaged_task<std::string()> task([] {
        // The lock is taken and given back by the same thread, with the spawn in between.
        COsCfg::ServicesArgumentsSetAndLock(true);
        std::string seen = ChildSees(kFixed);
        COsCfg::ServicesArgumentsSetAndLock(false);
        return seen;
    });
    // The future has to be fetched before the task is moved into the thread.
    std::future<std::string> seen = task.get_future();
    std::thread loader(std::move(task));
    // A join has no time limit, so the wait goes through the future. If the time runs out the
    // thread cannot be joined, and the process ends at once with a failure instead of hanging.
    if (seen.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the spawn waits for the lock its own thread holds";
        std::_Exit(1);
    }
    loader.join();
    EXPECT_EQ(seen.get(), "stable");
    COsCfg::SetEnv(kFixed, nullptr);
    OsServicesStop();
}
