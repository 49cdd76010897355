// Events and mutexes within one process: signalling, claiming, refusals and closing under a waiter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os_cossync.h"

namespace {

// The tests look here for the files behind named objects: an event called inuse is expected as
// event_inuse, a group called panel as group_panel. The trailing slash lets a file name be
// appended directly.
const std::string kFolder = "/var/vantrel/common/";

// lstat does not follow a symbolic link, so a link counts as present even if its target is gone.
// Any failure of the call reads as absent.
bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

TEST(SyncEvent, SetReleasesOneWaitAndResetsItself)
{
    // Runs once unnamed and once named. The cast gives both list elements the same type, without
    // which the loop's list would not compile.
    for (const char* name : {static_cast<const char*>(nullptr), "selfreset"}) {
        COsSync event;
        ASSERT_EQ(event.EventCreate(name, nullptr, true, true), OS_STS_SUCCESS);
        EXPECT_EQ(event.EventWait(0, nullptr, 0), OS_STS_TIMEOUT);
        EXPECT_EQ(event.EventSet(), OS_STS_SUCCESS);
        // Starting from junk proves that the wait on an unnamed event writes an empty string
        // instead of leaving the buffer alone.
        char got[64] = "junk";
        EXPECT_EQ(event.EventWait(0, got, sizeof got), OS_STS_SUCCESS);
        EXPECT_STREQ(got, name == nullptr ? "" : name);
        EXPECT_EQ(event.EventWait(30, nullptr, 0), OS_STS_TIMEOUT);
        event.EventSet();
        event.EventReset();
        EXPECT_EQ(event.EventWait(0, nullptr, 0), OS_STS_TIMEOUT);
    }
}

TEST(SyncEvent, WaitWakesOnASetFromAnotherThread)
{
    COsSync event;
    ASSERT_EQ(event.SimpleEventOpen(nullptr, true), OS_STS_SUCCESS);
    std::thread setter([&] {
        // The delay lets the main thread reach its wait first. If it does not, the set is kept and
        // the wait still succeeds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        event.SimpleEventSet();
    });
    EXPECT_EQ(event.SimpleEventWait(OS_WAIT_FOREVER), OS_STS_SUCCESS);
    setter.join();
}

TEST(SyncEvent, RefusalsAndMisuse)
{
    // One object takes all the refusals in turn, so a refused call that left it half open would
    // show in the type check below.
    COsSync sync;
    EXPECT_EQ(sync.MutexCreate("", nullptr, false), OS_STS_FAIL);
    EXPECT_EQ(sync.MutexCreate(nullptr, nullptr, false), OS_STS_FAIL);
    EXPECT_EQ(sync.EventCreate(nullptr, "group", false, true), OS_STS_FAIL);
    EXPECT_EQ(sync.SimpleEventOpen(nullptr, false), OS_STS_FAIL);
    EXPECT_EQ(sync.SimpleEventOpen("", true), OS_STS_FAIL);
    // A name is part of a path: it may not leave the folder.
    EXPECT_EQ(sync.EventCreate("../escape", nullptr, false, true), OS_STS_FAIL);
    EXPECT_EQ(sync.EventOpen("a/b", true), OS_STS_FAIL);
    EXPECT_FALSE(Exists("/var/vantrel/event_escape"));
    EXPECT_EQ(sync.EventOpen("nosuchevent", false), OS_STS_FAIL);
    EXPECT_EQ(sync.GetType(), OS_SYNCTYPE_UNDEFINED);
    EXPECT_EQ(sync.EventWait(0, nullptr, 0), OS_STS_FAIL);
    EXPECT_EQ(sync.EventSet(), OS_STS_FAIL);
    // Closing an object that holds nothing succeeds, whereas waiting on it or setting it fails.
    EXPECT_EQ(sync.EventClose(), OS_STS_SUCCESS);

    // From here the object holds an event: another create is refused until it is closed, and the
    // mutex calls fail on it.
    ASSERT_EQ(sync.EventCreate("inuse", nullptr, true, true), OS_STS_SUCCESS);
    EXPECT_EQ(sync.EventCreate("other", nullptr, true, true), OS_STS_FAIL);
    EXPECT_EQ(sync.MutexClose(), OS_STS_FAIL);
    EXPECT_EQ(sync.MutexClaim(0, nullptr, 0), OS_STS_FAIL);
    char name[8];
    // A buffer given with length zero is refused. The event is not set, so an accepted call would
    // have returned a time-out instead.
    EXPECT_EQ(sync.EventWait(0, name, 0), OS_STS_FAIL);
    EXPECT_EQ(sync.GetName(name, sizeof name), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "inuse");
    char small[3] = "ab"; // too small: left as it was
    // The name needs six bytes with its terminator and the buffer has three. The status is still
    // success, so a caller cannot tell from it that nothing was copied.
    EXPECT_EQ(sync.GetName(small, sizeof small), OS_STS_SUCCESS);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(sync.EventClose(), OS_STS_SUCCESS);
    EXPECT_FALSE(Exists(kFolder + "event_inuse"));
}

TEST(SyncEvent, OpenerSharesTheEventAndShortFilesAreRefused)
{
    COsSync creator;
    COsSync opener;
    ASSERT_EQ(creator.EventCreate("shared", nullptr, true, true), OS_STS_SUCCESS);
    ASSERT_EQ(opener.EventOpen("shared", true), OS_STS_SUCCESS);
    EXPECT_EQ(opener.EventSet(), OS_STS_SUCCESS);
    EXPECT_EQ(creator.EventWait(0, nullptr, 0), OS_STS_SUCCESS);
    // Repeated opens and closes give their entries back.
    for (int i = 0; i < 40; ++i) {
        // Closed by its destructor on each pass. Two entries of the sixteen are already taken, so
        // if closing leaked one, the open at i = 14 would fail.
        COsSync again;
        ASSERT_EQ(again.EventOpen("shared", true), OS_STS_SUCCESS) << i;
    }

    // A second create of a name in use joins it; a simple open with create starts a new file under the name.
    COsSync joiner;
    ASSERT_EQ(joiner.EventCreate("shared", nullptr, false, true), OS_STS_SUCCESS);
    joiner.EventSet();
    EXPECT_EQ(creator.EventWait(0, nullptr, 0), OS_STS_SUCCESS);
    struct stat before
    {
    };
    ASSERT_EQ(::stat((kFolder + "event_shared").c_str(), &before), 0);
    COsSync fresh;
    ASSERT_EQ(fresh.SimpleEventOpen("shared", true), OS_STS_SUCCESS);
    struct stat after
    {
    };
    ASSERT_EQ(::stat((kFolder + "event_shared").c_str(), &after), 0);
    // The path is the same, so a different inode number shows that the file was replaced and not
    // reused.
    EXPECT_NE(before.st_ino, after.st_ino);
    fresh.SimpleEventSet();
    // The creator stays attached to the old file, so a set made through the new one does not reach
    // it.
    EXPECT_EQ(creator.EventWait(0, nullptr, 0), OS_STS_TIMEOUT);
    EXPECT_EQ(fresh.SimpleEventWait(0), OS_STS_SUCCESS);

    // Everyone may write the folder: a file shorter than the format is not trusted.
    const std::string path = kFolder + "event_short";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("short", file);
    std::fclose(file);
    COsSync reader;
    EXPECT_EQ(reader.EventOpen("short", true), OS_STS_FAIL);
}

TEST(SyncEvent, CreatorsRacingForOneNameAllJoinOneFile)
{
    // A file is never seen before it has its size: every racing creator either makes it or joins it.
    for (int round = 0; round < 20; ++round) {
        constexpr int kCreators = 6;
        std::vector<std::unique_ptr<COsSync>> events;
        for (int i = 0; i < kCreators; ++i)
            events.push_back(std::make_unique<COsSync>());
        // Start gate: each thread counts itself in and spins until all six are there, so that the
        // creates overlap instead of following the order of thread start.
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kCreators; ++i) {
            // The index is copied because the loop changes it while the thread runs. The rest is
            // captured by reference and outlives the join.
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kCreators) {
                }
                if (events[size_t(i)]->EventCreate("race", nullptr, false, true) != OS_STS_SUCCESS)
                    ++failed;
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(failed.load(), 0) << round;
        // All of them share one flag: a set by any one is seen by another.
        ASSERT_EQ(events.back()->EventSet(), OS_STS_SUCCESS);
        int woken = 0;
        // The last object made the set, so the other five are polled. The first to look consumes
        // the flag, giving a sum of 1; separate files could give 0, and a flag that stayed set
        // would give 5.
        for (int i = 0; i + 1 < kCreators; ++i)
            woken += events[size_t(i)]->EventWait(0, nullptr, 0) == OS_STS_SUCCESS ? 1 : 0;
        EXPECT_EQ(woken, 1) << round;
        // Destroying every object removes the file, so the next round races to create it again.
        events.clear();
        EXPECT_FALSE(Exists(kFolder + "event_race")) << round;
    }
}

TEST(SyncEvent, MutexClaimRelease)
{
    COsSync holder;
    COsSync other;
    ASSERT_EQ(holder.MutexCreate("claim", nullptr, true), OS_STS_SUCCESS);
    ASSERT_EQ(other.MutexOpen("claim", true), OS_STS_SUCCESS);
    char name[64] = {};
    EXPECT_EQ(holder.MutexClaim(0, name, sizeof name), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "claim");
    EXPECT_EQ(holder.MutexClaim(0, nullptr, 0), OS_STS_SUCCESS); // the holder again, at once
    EXPECT_EQ(other.MutexClaim(0, nullptr, 0), OS_STS_TIMEOUT);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(other.MutexClaim(200, nullptr, 0), OS_STS_TIMEOUT);
    // The bound is 10 ms below the requested 200, which leaves room for small timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(190));

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The holder claimed twice but releases once, and the other object then gets the mutex:
        // repeated claims do not nest. The release also comes from a different thread than the
        // claims, so ownership belongs to the object.
        holder.MutexRelease("claim");
    });
    EXPECT_EQ(other.MutexClaim(5000, nullptr, 0), OS_STS_SUCCESS);
    releaser.join();
    EXPECT_EQ(holder.MutexClaim(0, nullptr, 0), OS_STS_TIMEOUT);
    // Closing releases what the object holds.
    other.MutexClose();
    EXPECT_EQ(holder.MutexClaim(3000, nullptr, 0), OS_STS_SUCCESS);
}

TEST(SyncEvent, GroupCreatorTakesEveryMembersEvent)
{
    COsSync creator;
    ASSERT_EQ(creator.EventCreate("first", "panel", true, true), OS_STS_SUCCESS);
    COsSync member;
    ASSERT_EQ(member.EventCreate("second", "panel", false, true), OS_STS_SUCCESS);
    EXPECT_TRUE(Exists(kFolder + "group_panel"));
    EXPECT_TRUE(Exists(kFolder + "event_second"));
    COsSync twin;
    // Within a group a name in use is refused, unlike a plain event, where a second create joins
    // the first.
    EXPECT_EQ(twin.EventCreate("second", "panel", false, true), OS_STS_FAIL); // already exists

    // A member set before the wait is not missed.
    ASSERT_EQ(member.EventSet(), OS_STS_SUCCESS);
    char name[64] = {};
    // The creator's own event was never set. Its wait ends on the member's flag, and the buffer
    // tells which event it was.
    EXPECT_EQ(creator.EventWait(0, name, sizeof name), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "second");

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        member.EventSet();
    });
    EXPECT_EQ(creator.EventWait(5000, name, sizeof name), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "second");
    setter.join();

    // The member's link opens the group file by the member's own name.
    COsSync opener;
    // The opener gives only the member's name, not the group's, and still reaches the flag the
    // creator waits on.
    ASSERT_EQ(opener.EventOpen("second", true), OS_STS_SUCCESS);
    opener.EventSet();
    EXPECT_EQ(creator.EventWait(0, name, sizeof name), OS_STS_SUCCESS);
    EXPECT_STREQ(name, "second");
}

TEST(SyncEvent, TablesAreBounded)
{
    // Sixteen registrations in one file; the seventeenth has no room.
    std::vector<std::unique_ptr<COsSync>> objects;
    objects.push_back(std::make_unique<COsSync>());
    ASSERT_EQ(objects.back()->EventCreate("crowd", nullptr, true, true), OS_STS_SUCCESS);
    // The creator holds the first entry and this loop adds fifteen. The vector keeps the objects
    // alive, since destroying one would free its entry.
    for (int i = 1; i < 16; ++i) {
        objects.push_back(std::make_unique<COsSync>());
        ASSERT_EQ(objects.back()->EventOpen("crowd", true), OS_STS_SUCCESS) << i;
    }
    COsSync seventeenth;
    EXPECT_EQ(seventeenth.EventOpen("crowd", true), OS_STS_FAIL);

    // Eight flags in a group; the ninth has no room.
    std::vector<std::unique_ptr<COsSync>> members;
    for (int i = 0; i < 8; ++i) {
        members.push_back(std::make_unique<COsSync>());
        ASSERT_EQ(members.back()->EventCreate(("m" + std::to_string(i)).c_str(), "full", i == 0, true), OS_STS_SUCCESS)
            << i;
    }
    COsSync ninth;
    // Eight members use only eight of the sixteen registrations, so this refusal comes from the
    // flag limit.
    EXPECT_EQ(ninth.EventCreate("m8", "full", false, true), OS_STS_FAIL);
}

TEST(SyncEvent, CloseWakesAWaiterWhichReturnsOne)
{
    for (const char* name : {static_cast<const char*>(nullptr), "closing"}) {
        COsSync event;
        ASSERT_EQ(event.EventCreate(name, nullptr, true, true), OS_STS_SUCCESS);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = event.EventWait(OS_WAIT_FOREVER, nullptr, 0); });
        // Gives the waiter time to block. Should the close come first, the wait finds an unopened
        // object and fails as well, so the expected result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(event.EventClose(), OS_STS_SUCCESS);
        // The join must come before the end of the pass, because the thread uses the event and the
        // result by reference. It would hang here if the close did not wake the endless wait.
        waiter.join();
        EXPECT_EQ(result.load(), OS_STS_FAIL);
        EXPECT_EQ(event.GetType(), OS_SYNCTYPE_UNDEFINED);
    }
}

} // namespace
