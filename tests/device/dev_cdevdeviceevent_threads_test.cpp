// The device-event entry called from several threads: closes and opens beside other tasks, and a filter callback
// that calls the entry while a close ends its watch.
#include "dev_cdevdeviceevent_fixture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <vector>

namespace {

using namespace vtxeventtest;

class DevEventThreads : public DeviceEventTest
{
};

TEST_F(DevEventThreads, TasksBesideClosesAndOpensNeverRunOnADeletedObject)
{
    constexpr int kRounds = 40;
    std::atomic<bool> done{false};
    std::vector<std::thread> users;
    for (int user = 0; user < 2; ++user) {
        users.emplace_back([&done, user] {
            for (int id = 0; !done.load(); ++id) {
                const std::string reply = DeviceEvent(
                    Task("<userchanged><loggedin>true</loggedin><username>u</username></userchanged>", 1000 + id)
                        .c_str());
                EXPECT_NE(Status(reply), "") << user << reply;
            }
        });
    }
    std::vector<std::thread> closers;
    for (int closer = 0; closer < 2; ++closer) {
        closers.emplace_back([closer] {
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(Status(DeviceEvent(Task(kOpen, 2 * round).c_str())), "success") << closer;
                EXPECT_EQ(Status(DeviceEvent(Task("<interfaceclose/>", 2 * round + 1).c_str())), "success") << closer;
            }
        });
    }
    for (std::thread& closer : closers)
        closer.join();
    done = true;
    for (std::thread& user : users)
        user.join();
    DeviceEvent(Task("<interfaceclose/>", 5000).c_str());
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
}

// The thread is blocked in a wait of the kernel: a futex, a sleep or a poll.
bool Blocked(pid_t a_tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(a_tid) + "/syscall");
    long number = -1;
    file >> number;
    return number == SYS_futex || number == SYS_nanosleep || number == SYS_clock_nanosleep || number == SYS_poll ||
           number == SYS_ppoll;
}

std::atomic<pid_t> s_closingThread{0};
std::atomic<int> s_callbacks{0};
std::atomic<bool> s_calledBack{false};

// The application's "filtersupdated" callback: it calls the entry once the close is under way.
int FiltersUpdated(const char* a_szText, void*)
{
    if (std::string(a_szText).find("filtersupdated") == std::string::npos || s_calledBack.exchange(true))
        return 0;
    ++s_callbacks;
    while (s_closingThread.load() == 0 || !Blocked(s_closingThread.load()))
        std::this_thread::yield();
    DeviceEvent(Task("<userchanged><username>v</username></userchanged>", 4000).c_str());
    return 0;
}

TEST_F(DevEventThreads, ACloseEndsWhileTheFilterCallbackCallsTheEntry)
{
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&FiltersUpdated));
    const std::string open = std::string("<interfaceopen><monitor><callbackname>filters</callbackname><functionptr>") +
                             function +
                             "</functionptr><userargumentptr>0x1</userargumentptr></monitor></interfaceopen>";
    // The monitor role answers with the service's own state, which this sandbox does not set up.
    ASSERT_NE(Status(Event(open)), "fail");
    ASSERT_EQ(Status(Event("<monitorbegin/>")), "success");
    const std::string folder = Path(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder);
    WriteText(folder + "/one.filter", "<filter/>");
    ASSERT_TRUE(WaitFor([] { return s_callbacks.load() == 1; }));
    // The callback calls the entry once the close waits: for the end of the watch, which waits for the callback.
    auto close = std::async(std::launch::async, [this] {
        s_closingThread = static_cast<pid_t>(::gettid());
        return Status(Event("<interfaceclose/>"));
    });
    if (close.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the close waits for a callback that waits for the close";
        std::_Exit(1);
    }
    EXPECT_EQ(close.get(), "success");
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
}

// A "filtersupdated" callback that closes the very object whose watch raised it.
std::atomic<bool> s_closedFromCallback{false};
std::string s_callbackCloseReply;

int ClosesFromTheCallback(const char* a_szText, void*)
{
    if (std::string(a_szText).find("filtersupdated") == std::string::npos || s_calledBack.exchange(true))
        return 0;
    s_callbackCloseReply = DeviceEvent(Task("<interfaceclose/>", 4100).c_str());
    s_closedFromCallback = true;
    return 0;
}

TEST_F(DevEventThreads, AFilterCallbackThatClosesTheObjectGetsItsReply)
{
    s_calledBack = false;
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&ClosesFromTheCallback));
    const std::string open = std::string("<interfaceopen><monitor><callbackname>filters</callbackname><functionptr>") +
                             function +
                             "</functionptr><userargumentptr>0x1</userargumentptr></monitor></interfaceopen>";
    ASSERT_NE(Status(Event(open)), "fail");
    ASSERT_EQ(Status(Event("<monitorbegin/>")), "success");
    const std::string folder = Path(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directories(folder);
    WriteText(folder + "/one.filter", "<filter/>");
    // The close deletes the watch whose thread runs the callback: the call still returns to it, and the object ends.
    ASSERT_TRUE(WaitFor([] { return s_closedFromCallback.load(); }, 10000));
    EXPECT_EQ(Status(s_callbackCloseReply), "success");
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
    // A new object opens and watches again.
    ASSERT_NE(Status(Event(open)), "fail");
    EXPECT_EQ(Status(Event("<interfaceclose/>")), "success");
}

} // namespace
