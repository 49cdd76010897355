// A host that calls the library as a driver does: every exported entry from several threads at once with opens and
// closes between, callbacks that call back in, and a device manager that sends a task and a control call from
// inside its entry. Nothing may crash, hang or be reported by the sanitizers; every case ends within its time-outs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../device/dev_cdevdevice_fixture.h"
#include "device/dev_cdevdevice.h"
#include "device/dev_cdevdeviceevent_internal.h"
#include "device/dev_cdevio.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_test_wait.h"

namespace {

using vtxdevtest::Answer;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Wraps a body in the envelope the entries take. The id is zero-padded to twenty digits, so 7
// becomes 00000000000000000007, while bytes and reply stay all zeros here.
std::string Task(const std::string& body, int id)
{
    // Twenty digits and the terminator take 21 of the 24 bytes; an int has at most ten digits, so
    // the padding sets the length.
    char number[24];
    std::snprintf(number, sizeof number, "%020d", id);
    return std::string("<task bytes='00000000000000000000' id='") + number + "' reply='00000000000000000000'>\n" +
           body + "\n</task>";
}

// Every reply is a whole one with a status word.
bool Whole(const char* a_szReply)
{
    // The null test must come first, because Has would build a std::string from the pointer. A
    // busy or fail reply still counts as whole: only the shape is judged, not the outcome.
    return a_szReply != nullptr && Has(a_szReply, "<status>") && Has(a_szReply, "</task>");
}

// Opens the device without a device manager address, unlike OpenWithDrvlet, which hands one over.
const std::string kStandaloneOpen =
    "<interfaceopen><simulate><simulation>false</simulation></simulate><standalone>true</standalone></interfaceopen>";

// Gives each case running services with its own ini values, and closes whatever the case left open
// before the services go down.
class HostConcurrency : public vtxdevtest::DeviceServicesTest
{
protected:
    void StartServices() override
    {
        // The services come first: the values below are set through g_poscfg, which has to exist
        // by then.
        DevOsServicesStart();
        ASSERT_NE(g_poscfg, nullptr);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "1", false);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, "10", false);
    }

    // Closes through all four entries, so that a case cut short by a failed ASSERT leaves no
    // object behind. The replies are not looked at, since the object may be closed already; what
    // counts is that both getters return null before the base class tears down.
    void TearDown() override
    {
        ScannerEntry(Task("<interfaceclose/>", 9999).c_str());
        DeviceEvent(Task("<interfaceclose/>", 9999).c_str());
        DeviceEventHttp(Task("<interfaceclose/>", 9999).c_str());
        DeviceEventLegacy(Task("<interfaceclose/>", 9999).c_str());
        EXPECT_EQ(DevGetDevice(), nullptr);
        EXPECT_EQ(DevGetDeviceEvent(), nullptr);
        DeviceServicesTest::TearDown();
    }
};

// Two copies of four loops and one filter thread make nine threads. They share no order, so an
// open or close from one can fall between any two calls of another; for that reason a reply only
// has to be whole, whatever its status.
TEST_F(HostConcurrency, EveryEntryFromSeveralThreadsWithOpensAndClosesBetween)
{
    constexpr int kRounds = 12;
    // Atomic because the reply-checking loops count into it at once; it is compared with zero only
    // after the joins.
    std::atomic<int> broken{0};
    const auto check = [&broken](const char* a_szReply) {
        if (!Whole(a_szReply))
            ++broken;
    };
    std::vector<std::thread> threads;
    for (int copy = 0; copy < 2; ++copy) {
        threads.emplace_back([&, copy] {
            for (int round = 0; round < kRounds; ++round) {
                check(ScannerEntry(Task(kStandaloneOpen, round).c_str()));
                check(ScannerEntry(Task("<getversionuser/>", round).c_str()));
                check(ScannerEntry(Task("<interfaceclose/>", round).c_str()));
                (void)copy;
            }
        });
        // The control calls run against a device that the other threads keep opening and closing,
        // so their status depends on timing and is dropped. Returning at all is what is tested.
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds * 4; ++round) {
                unsigned int returned = 0;
                (void)DeviceControl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, &returned);
                (void)DeviceControlWithTimeout(OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, &returned, 10);
                // With 48 rounds this holds at 7, 15, 23, 31, 39 and 47, so six times in each
                // copy. That call also passes no place for the returned count.
                if (round % 8 == 7)
                    (void)DeviceControl(OS_USBIOCTL_38, nullptr, 0, nullptr, 0, nullptr);
            }
        });
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                check(DeviceEvent(Task("<interfaceopen/>", round).c_str()));
                check(DeviceEvent(Task("<userchanged><username>u</username></userchanged>", round).c_str()));
                check(DeviceEvent(Task("<interfaceclose/>", round).c_str()));
            }
        });
        // One thread drives both entries in turn, each opened and closed within the round, while
        // the other copy of this loop does the same beside it.
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                check(DeviceEventHttp(Task("<interfaceopen/>", round).c_str()));
                check(DeviceEventHttp(Task("<userchanged><username>u</username></userchanged>", round).c_str()));
                check(DeviceEventHttp(Task("<interfaceclose/>", round).c_str()));
                check(DeviceEventLegacy(Task("<interfaceopen/>", round).c_str()));
                check(DeviceEventLegacy(Task("<interfaceclose/>", round).c_str()));
            }
        });
    }
    // Priming may succeed or fail here; an answer other than these two words is an error.
    threads.emplace_back([] {
        for (int round = 0; round < 3; ++round) {
            const std::string primed = PrimeFilterFile();
            EXPECT_TRUE(primed == "success" || primed == "fail") << primed;
        }
    });
    // The loops hold references to broken and check, so every thread has to end before this scope
    // does.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(broken.load(), 0);
}

// --- a device manager and callbacks that call back in ----------------------------------------------------------

std::string s_managerAnswer;
// Zero until ManagerCallsBackIn first answers a getversionuser; from then on the id of the thread
// that ran it. It is not set back, so it also marks that the inner calls have been made.
std::atomic<pid_t> s_taskThread{0};
// Counts finished callbacks, from CallsBackIn as well as CountsOnly, over all cases run in this
// process.
std::atomic<int> s_callbacks{0};
std::atomic<int> s_busyOnTaskThread{0};
std::atomic<int> s_callbacksOnTaskThread{0};
std::string s_innerReply;
std::atomic<EOSSTS> s_innerControl{OS_STS_SUCCESS};

// Each callback sends a task and a control call; it must not come on the task thread.
int CallsBackIn(const char*, OsUsbFind*)
{
    if (static_cast<pid_t>(::gettid()) == s_taskThread.load())
        ++s_callbacksOnTaskThread;
    (void)ScannerEntry(Task("<getversionuser/>", 600).c_str());
    (void)DeviceControl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr);
    // Counted after both calls, so a test that waits for the number knows that the callback's own
    // calls have returned.
    ++s_callbacks;
    return 0;
}

// Inside the task it answers: a task (answered at once), a control call, and an event of each kind the device layer
// raises towards the caller.
const char* ManagerCallsBackIn(const char* a_szTask)
{
    if (Has(a_szTask, "<drvletdevicemanager>"))
        return "<status>success</status>";
    // The test for zero lets only the first getversionuser in. Later ones, such as those
    // CallsBackIn sends, get the plain answer, so the events do not set off further events without
    // end.
    if (Has(a_szTask, "<getversionuser") && static_cast<pid_t>(::gettid()) != s_taskThread.load() &&
        s_taskThread.load() == 0) {
        // Stored before the events are raised, because the callbacks compare their own thread with
        // it.
        s_taskThread = static_cast<pid_t>(::gettid());
        // Enters the library again on the thread that is still inside the outer task. The test
        // expects the answer busy at once; waiting for the outer task here could never end.
        s_innerReply = ScannerEntry(Task("<getversionuser/>", 500).c_str());
        s_innerControl = DeviceControlWithTimeout(OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, nullptr, 10);
        if (Has(s_innerReply, "<status>busy</status>"))
            ++s_busyOnTaskThread;
        CDevIO* const io = DevGetDevice()->GetDevIO();
        // The three kinds carry their data differently: one raw byte, then "usb" with its
        // terminator counted (4), then a text passed with length 0.
        io->Event(DEVIO_EVENT_BUTTONPRESS, "\x02", 1);
        io->Event(DEVIO_EVENT_CONNECTIONCHANGE, "usb", 4);
        io->Event(DEVIO_EVENT_DEVICECHANGE, "<added>1</added>\n", 0);
    }
    // The text lives in a static string so that the returned pointer outlasts this function; the
    // next answer overwrites it.
    s_managerAnswer = Answer("success");
    return s_managerAnswer.c_str();
}

// Passes the function's address as text within the open task, the same one for the feeder and the
// flatbed entry. The function must therefore have exactly this signature.
std::string OpenWithDrvlet(const char* (*a_drvlet)(const char*))
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", reinterpret_cast<const void*>(a_drvlet));
    return std::string("<interfaceopen><cfgmgrdata><drvletdevicemanager><drvletentryadf>") + address +
           "</drvletentryadf><drvletentryflatbed>" + address +
           "</drvletentryflatbed></drvletdevicemanager></cfgmgrdata><simulate><simulation>false"
           "</simulation></simulate><standalone>true</standalone></interfaceopen>";
}

// One task makes the manager call back in and raise three events; after their callbacks have come,
// two threads open and close the device side by side.
TEST_F(HostConcurrency, ADeviceManagerAndCallbacksThatCallBackInWhileOtherThreadsClose)
{
    ASSERT_TRUE(Has(ScannerEntry(Task(OpenWithDrvlet(&ManagerCallsBackIn), 1).c_str()), "<status>success</status>"));
    ScannerEntry(Task("<sessionbegin><monitorbuttonevents>true</monitorbuttonevents></sessionbegin>", 2).c_str());
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&CallsBackIn));
    int registered = 0;
    // Counts the registrations that succeed, and the wait below asks for that many callbacks: with
    // all three accepted it waits for three, with two for two.
    for (const char* name : {"buttonevent", "connectionchange", "pnpchange"}) {
        const std::string reply =
            ScannerEntry(Task(std::string("<registercallback><callbackname>") + name + "</callbackname><functionptr>" +
                                  function + "</functionptr><userargumentptr>0x2</userargumentptr></registercallback>",
                              3)
                             .c_str());
        registered += Has(reply, "<status>success</status>") ? 1 : 0;
    }
    ASSERT_GT(registered, 0);
    EXPECT_TRUE(Whole(ScannerEntry(Task("<getversionuser/>", 4).c_str())));
    // Exactly one busy answer also proves that the inner block ran; the starting value of
    // s_innerControl would pass the next check by itself.
    EXPECT_EQ(s_busyOnTaskThread.load(), 1) << s_innerReply;
    EXPECT_NE(s_innerControl.load(), OS_STS_BUSY);
    // The callbacks come once the task has let its lock go, from another thread; then other threads close and open.
    EXPECT_TRUE(vtxtest::WaitFor([&] { return s_callbacks.load() >= registered; }));
    std::vector<std::thread> closers;
    for (int closer = 0; closer < 2; ++closer) {
        closers.emplace_back([] {
            for (int round = 0; round < 5; ++round) {
                EXPECT_TRUE(Whole(ScannerEntry(Task(kStandaloneOpen, 10 + round).c_str())));
                EXPECT_TRUE(Whole(ScannerEntry(Task("<interfaceclose/>", 20 + round).c_str())));
            }
        });
    }
    for (std::thread& closer : closers)
        closer.join();
    // Checked last, when the closers have ended, so that a callback delivered during their rounds
    // is counted too.
    EXPECT_EQ(s_callbacksOnTaskThread.load(), 0);
}

// Raises a device change in every task it answers; the callback then calls the entry, which a close may hold.
std::atomic<int> s_rounds{0};
std::atomic<int> s_inCallback{0};

int CallsInWhileAClosePends(const char*, OsUsbFind*)
{
    // Counted before the call, the reverse of CallsBackIn: the test wants to know that the
    // callback has begun, while its call into the entry may still be waiting.
    ++s_inCallback;
    (void)ScannerEntry(Task("<getversionuser/>", 700).c_str());
    return 0;
}

// Only a getversionuser raises the change; the session and registration tasks do not. As
// CallsInWhileAClosePends sends a getversionuser itself, one task can keep the events coming until
// the device is closed.
const char* ManagerRaisesEveryTask(const char* a_szTask)
{
    if (Has(a_szTask, "<drvletdevicemanager>"))
        return "<status>success</status>";
    if (Has(a_szTask, "<getversionuser") && DevGetDevice() != nullptr)
        DevGetDevice()->GetDevIO()->Event(DEVIO_EVENT_DEVICECHANGE, "<added>1</added>\n", 0);
    s_managerAnswer = Answer("success");
    return s_managerAnswer.c_str();
}

TEST_F(HostConcurrency, ACloseBesideACallbackThatCallsTheEntryEndsWithinItsTimeOuts)
{
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&CallsInWhileAClosePends));
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(
            Has(ScannerEntry(Task(OpenWithDrvlet(&ManagerRaisesEveryTask), 1).c_str()), "<status>success</status>"));
        ScannerEntry(Task("<sessionbegin><monitorbuttonevents>false</monitorbuttonevents></sessionbegin>", 2).c_str());
        ASSERT_TRUE(Has(
            ScannerEntry(Task(std::string("<registercallback><callbackname>pnpchange</callbackname>"
                                          "<functionptr>") +
                                  function + "</functionptr><userargumentptr>0x2</userargumentptr></registercallback>",
                              3)
                             .c_str()),
            "<status>success</status>"));
        // The counter runs on over the rounds, so each round waits for a value above its own
        // start.
        const int before = s_inCallback.load();
        // Sent from a thread of its own, which leaves this one free to close while that task and
        // its callback are under way.
        std::thread sender([] { (void)ScannerEntry(Task("<getversionuser/>", 4).c_str()); });
        // The close comes while the callback's own call waits for the entry.
        ASSERT_TRUE(vtxtest::WaitFor([&] { return s_inCallback.load() > before; }));
        // The clock starts once the callback is in, so the three seconds cover the close alone.
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_TRUE(Whole(ScannerEntry(Task("<interfaceclose/>", 5).c_str())));
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3)) << round;
        sender.join();
        EXPECT_EQ(DevGetDevice(), nullptr);
    }
}

// The application's "filtersupdated" callback, on the watch's thread: it calls every entry while other threads
// close and open the objects it calls.
std::atomic<int> s_filterCallbacks{0};

// Other texts are ignored and not counted. The calls include DeviceEvent, the entry whose object
// runs the watch, and a close of the http object that another thread keeps opening.
int FiltersCallIn(const char* a_szText, void*)
{
    if (!Has(a_szText, "filtersupdated"))
        return 0;
    (void)DeviceEvent(Task("<userchanged><username>w</username></userchanged>", 800).c_str());
    (void)ScannerEntry(Task("<getversionuser/>", 801).c_str());
    (void)DeviceControl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr);
    (void)DeviceEventHttp(Task("<interfaceclose/>", 802).c_str());
    // Counted once all four calls have returned, so the wait in the test covers them as well.
    ++s_filterCallbacks;
    return 0;
}

// Calls nothing itself, so in the case below the calls from inside a callback come from
// FiltersCallIn alone.
int CountsOnly(const char*, OsUsbFind*)
{
    ++s_callbacks;
    return 0;
}

TEST_F(HostConcurrency, AFilterCallbackAndCallbacksOfEveryKindCallInWhileOtherThreadsClose)
{
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&FiltersCallIn));
    // Kept as a string because the same role is opened again after each close in the last rounds.
    const std::string monitor = std::string("<interfaceopen><monitor><callbackname>filters</callbackname>"
                                            "<functionptr>") +
                                function +
                                "</functionptr><userargumentptr>0x1</userargumentptr></monitor></interfaceopen>";
    // The monitor role answers with the service's own state, which this sandbox does not set up.
    ASSERT_NE(Has(DeviceEvent(Task(monitor, 1).c_str()), "<status>fail</status>"), true);
    ASSERT_TRUE(Has(DeviceEvent(Task("<monitorbegin/>", 2).c_str()), "<status>success</status>"));
    char folder[512] = "";
    COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    // With an empty folder the files below would be written to the root directory, as
    // "/f0.filter".
    ASSERT_NE(folder[0], '\0');
    std::filesystem::create_directories(folder);

    // The device with each of the callbacks a caller registers; interfaceopencomplete and imageavailable are
    // taken too, though nothing here raises them.
    ASSERT_TRUE(
        Has(ScannerEntry(Task(OpenWithDrvlet(&ManagerRaisesEveryTask), 3).c_str()), "<status>success</status>"));
    ScannerEntry(Task("<sessionbegin><monitorbuttonevents>false</monitorbuttonevents></sessionbegin>", 4).c_str());
    char counts[32];
    std::snprintf(counts, sizeof counts, "%p", reinterpret_cast<void*>(&CountsOnly));
    // Unlike the case above, each of these names must be accepted.
    for (const char* name : {"connectionchange", "buttonevent", "interfaceopencomplete", "pnpchange", "imageavailable"})
        EXPECT_TRUE(Has(ScannerEntry(Task(std::string("<registercallback><callbackname>") + name +
                                              "</callbackname><functionptr>" + counts +
                                              "</functionptr><userargumentptr>0x2</userargumentptr>"
                                              "</registercallback>",
                                          4)
                                         .c_str()),
                        "<status>success</status>"))
            << name;

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // A close of each object from its own thread at every step of the callbacks.
    threads.emplace_back([&] {
        // Ends when the files are done or after 200 rounds, whichever comes first. Rounds 2, 5, 8
        // and so on close the device and open it again at once; the callbacks are not registered
        // anew.
        for (int round = 0; !done.load() && round < 200; ++round) {
            EXPECT_TRUE(Whole(ScannerEntry(Task("<getversionuser/>", 10 + round).c_str())));
            if (round % 3 == 2) {
                EXPECT_TRUE(Whole(ScannerEntry(Task("<interfaceclose/>", 10 + round).c_str())));
                EXPECT_TRUE(Whole(ScannerEntry(Task(OpenWithDrvlet(&ManagerRaisesEveryTask), 10 + round).c_str())));
            }
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; !done.load() && round < 200; ++round) {
            EXPECT_TRUE(Whole(DeviceEventHttp(Task("<interfaceopen/>", 30 + round).c_str())));
            EXPECT_TRUE(Whole(DeviceEventHttp(Task("<interfaceclose/>", 30 + round).c_str())));
        }
    });
    // Each written filter raises the callback; the last rounds close the watching object under it.
    for (int file = 0; file < 6; ++file) {
        // Files 0 to 3 each wait for a callback beyond this count. Files 4 and 5 do not wait: the
        // close follows the write directly and may meet the callback at any step.
        const int before = s_filterCallbacks.load();
        std::ofstream(std::string(folder) + "/f" + std::to_string(file) + ".filter") << "<filter/>";
        if (file < 4) {
            EXPECT_TRUE(vtxtest::WaitFor([&] { return s_filterCallbacks.load() > before; })) << file;
            continue;
        }
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_TRUE(Whole(DeviceEvent(Task("<interfaceclose/>", 50 + file).c_str())));
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10)) << file;
        // Opened and begun again so that file 5 has a watch too; the one begun after file 5 is
        // closed by TearDown.
        ASSERT_NE(Has(DeviceEvent(Task(monitor, 60 + file).c_str()), "<status>fail</status>"), true);
        ASSERT_TRUE(Has(DeviceEvent(Task("<monitorbegin/>", 70 + file).c_str()), "<status>success</status>"));
    }
    done = true;
    for (std::thread& thread : threads)
        thread.join();
    // Four are certain from the files that were waited for; whether 4 and 5 are reported before
    // their close is left to timing.
    EXPECT_GE(s_filterCallbacks.load(), 4);
}

// A pnpchange callback that closes the device whose delivery thread runs it.
std::atomic<int> s_closesFromCallback{0};
std::string s_closeReply;

int ClosesTheDevice(const char*, OsUsbFind*)
{
    // The reply is copied before the counter goes up. The test reads the string only after it has
    // seen the new count, so the atomic orders the two threads.
    s_closeReply = ScannerEntry(Task("<interfaceclose/>", 900).c_str());
    ++s_closesFromCallback;
    return 0;
}

TEST_F(HostConcurrency, ACallbackThatClosesTheDeviceGetsItsReplyAndTheDeviceEnds)
{
    char function[32];
    std::snprintf(function, sizeof function, "%p", reinterpret_cast<void*>(&ClosesTheDevice));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(
            Has(ScannerEntry(Task(OpenWithDrvlet(&ManagerRaisesEveryTask), 1).c_str()), "<status>success</status>"));
        ScannerEntry(Task("<sessionbegin><monitorbuttonevents>false</monitorbuttonevents></sessionbegin>", 2).c_str());
        ASSERT_TRUE(Has(
            ScannerEntry(Task(std::string("<registercallback><callbackname>pnpchange</callbackname>"
                                          "<functionptr>") +
                                  function + "</functionptr><userargumentptr>0x2</userargumentptr></registercallback>",
                              3)
                             .c_str()),
            "<status>success</status>"));
        const int before = s_closesFromCallback.load();
        // This task makes the manager raise the change; the close then comes from the callback,
        // not from this thread.
        EXPECT_TRUE(Whole(ScannerEntry(Task("<getversionuser/>", 4).c_str())));
        // The close ends the delivery thread that runs it; it must not wait out that thread's stop.
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(vtxtest::WaitFor([&] { return s_closesFromCallback.load() > before; }, 10000)) << round;
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3)) << round;
        // A whole reply is not enough here: the close has to succeed although it runs on a thread
        // of the device it ends. The next round then opens a new device.
        EXPECT_TRUE(Has(s_closeReply, "<status>success</status>")) << s_closeReply;
        EXPECT_EQ(DevGetDevice(), nullptr);
    }
}

} // namespace
