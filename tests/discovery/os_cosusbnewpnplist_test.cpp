// The client's watcher of the scanner service's model list, against a stand-in service process.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os_cosdevicelist_fixture.h"
#include "os_cosfile.h"
#include "os_cosusbnewpnplist.h"

namespace {

struct Calls
{
    std::mutex lock;
    std::vector<std::string> texts; // "(null)" for a null text
};

EOSSTS Record(void* arg, const char* text)
{
    auto* calls = static_cast<Calls*>(arg);
    const std::lock_guard<std::mutex> guard(calls->lock);
    calls->texts.emplace_back(text != nullptr ? text : "(null)");
    return OS_STS_SUCCESS;
}

std::string PathOf(EOSPATH id)
{
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, id);
    return path;
}

std::string ListText(const std::string& address, const char* spacing = "\n")
{
    return std::string("<devicelist>") + spacing + "<device><group>models</group><devicetype>adf</devicetype>" +
           "<qescannerservice>true</qescannerservice><folder>vtx_alpha</folder>" + spacing +
           "<ether><vid>0x1209</vid><pid>0x2</pid><ipv4>" + address + "</ipv4></ether></device>" + spacing +
           "</devicelist>";
}

class NewPnpList : public vtxlisttest::ServicesTest
{
protected:
    void SetUp() override
    {
        ::setenv("VTX_FORCEPROBE", "1", 1);
        ServicesTest::SetUp();
        g_poscfg->Set(1, 24, "vtx_alpha", false); // the model whose list is watched
        list = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
        events = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS);
        online = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_ONLINE);
        const std::string program = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        for (const std::string& path : {list, online, program})
            ASSERT_EQ(std::system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str()), 0);
        ASSERT_EQ(std::system(("cp /bin/sleep " + program).c_str()), 0);
        std::ofstream(online) << "";
        StartService(program);
    }
    void TearDown() override
    {
        StopService();
        ServicesTest::TearDown();
    }
    // The stand-in service: a process of the service's name, and one that holds the lock on "online".
    void StartService(const std::string& program)
    {
        service = fork();
        if (service == 0) {
            execl(program.c_str(), program.c_str(), "1000", static_cast<char*>(nullptr));
            _exit(127);
        }
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder = fork();
        if (holder == 0) {
            const int fd = ::open(online.c_str(), O_RDWR);
            struct flock lock
            {
            };
            lock.l_type = F_WRLCK;
            lock.l_len = 1;
            const char byte = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &byte, 1);
            for (;;)
                pause();
        }
        char byte = 0;
        close(ready[1]);
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'y');
        close(ready[0]);
    }
    void StopService()
    {
        for (pid_t* child : {&service, &holder}) {
            if (*child > 0) {
                kill(*child, SIGKILL);
                waitpid(*child, nullptr, 0);
                *child = -1;
            }
        }
    }
    void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    size_t WaitFor(size_t count, int ms = 20000)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            {
                const std::lock_guard<std::mutex> guard(calls.lock);
                if (calls.texts.size() >= count)
                    return calls.texts.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::lock_guard<std::mutex> guard(calls.lock);
        return calls.texts.size();
    }
    size_t Settled()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::lock_guard<std::mutex> guard(calls.lock);
        return calls.texts.size();
    }
    // Puts a `ps` first on the path that counts its runs, then runs the real one.
    void CountListings()
    {
        const std::string bin = "/tmp/newpnplist-bin";
        const char* const real = ::access("/usr/bin/ps", X_OK) == 0 ? "/usr/bin/ps" : "/bin/ps";
        ASSERT_EQ(std::system(("mkdir -p " + bin).c_str()), 0);
        Write(bin + "/ps", "#!/bin/sh\necho ps >> " + runs + "\nexec " + real + " \"$@\"\n");
        ASSERT_EQ(::chmod((bin + "/ps").c_str(), 0755), 0);
        const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        if (path.rfind(bin + ":", 0) != 0) {
            ASSERT_EQ(::setenv("PATH", (bin + ":" + path).c_str(), 1), 0);
        }
    }
    size_t listings() const
    {
        std::ifstream in(runs);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }
    const std::string runs = "/tmp/newpnplist-ps.runs";
    std::string list, events, online;
    pid_t service = -1;
    pid_t holder = -1;
    Calls calls;
};

TEST_F(NewPnpList, ListAndEventChangesAreReportedAsTexts)
{
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
    ASSERT_EQ(WaitFor(1), 1u);                   // the first call sees the list
    Write(list, ListText("10.0.1.2", "\n\t  ")); // white space only
    EXPECT_EQ(Settled(), 1u);
    Write(list, ListText("10.0.2.1")); // the same 16-bit checksum, another address
    ASSERT_EQ(WaitFor(2), 2u);
    Write(events, "{\"button\":1}");
    ASSERT_EQ(WaitFor(3), 3u);
    Write(events, "{\"button\":1}");
    EXPECT_EQ(Settled(), 3u);
    const std::lock_guard<std::mutex> guard(calls.lock);
    EXPECT_EQ(calls.texts[0], "(null)");
    EXPECT_EQ(calls.texts[1], "(null)");
    EXPECT_EQ(calls.texts[2], "{\"button\":1}");
}

TEST_F(NewPnpList, DeletedOnlineIsReportedOnce)
{
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
    ASSERT_EQ(WaitFor(1), 1u);
    std::remove(online.c_str());
    Write(list, ListText("10.0.3.3")); // a change in the folder while the service is gone
    ASSERT_EQ(WaitFor(2), 2u);
    Write(list, ListText("10.0.4.4"));
    EXPECT_EQ(Settled(), 2u);
}

TEST_F(NewPnpList, AnIdleWatcherSleepsAndSeesTheServiceEnd)
{
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
    ASSERT_EQ(WaitFor(1), 1u);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto micros = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    // A watcher that polls uses a good part of the two seconds; one that sleeps on its folder uses next to nothing,
    // also on a loaded machine and under the sanitizers.
    EXPECT_LT(micros(after) - micros(before), 200000L);
    StopService();
    EXPECT_EQ(WaitFor(2), 2u);
}

// The alive thread sleeps on the service process a second at a time; a stop must not wait that out.
TEST_F(NewPnpList, AStopWakesTheAliveThreadAtOnce)
{
    Write(list, ListText("10.0.1.2"));
    for (int round = 0; round < 2; ++round) {
        COsUsbNewPnpList watcher(nullptr);
        ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
        ASSERT_EQ(WaitFor(size_t(round) + 1), size_t(round) + 1);
        // Past the thread's first wait, so that it waits on the process.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto start = std::chrono::steady_clock::now();
        watcher.MonitorStop();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::milliseconds(300)) << "round " << round;
    }
}

// Events reach the owner without a process listing each: once the service's process is known, its end is what
// counts. A service that ends and starts again is found again.
TEST_F(NewPnpList, EventsRunNoProcessListingAndARestartedServiceIsFoundAgain)
{
    CountListings();
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
    ASSERT_EQ(WaitFor(1), 1u);
    const size_t before = listings();
    ASSERT_GT(before, 0u); // the wrapper is the one that runs
    for (size_t press = 1; press <= 5; ++press) {
        Write(events, "{\"Event\":\"" + std::to_string(press) + "\"}");
        ASSERT_EQ(WaitFor(1 + press), 1 + press);
    }
    EXPECT_EQ(listings(), before);

    // The process ends while its "online" lock stays held: the alive thread reports the loss.
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    service = -1;
    ASSERT_EQ(WaitFor(7), 7u);
    const std::string program = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    service = fork();
    if (service == 0) {
        execl(program.c_str(), program.c_str(), "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int waited = 0; waited < 20000; waited += 10) {
        std::ifstream in("/proc/" + std::to_string(service) + "/cmdline");
        std::string first;
        std::getline(in, first, '\0');
        if (first == program)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Write(list, ListText("10.0.1.2")); // the same list, seen again once the new process is found
    ASSERT_EQ(WaitFor(8), 8u);
    const std::lock_guard<std::mutex> guard(calls.lock);
    EXPECT_EQ(calls.texts[5], "{\"Event\":\"5\"}");
    EXPECT_EQ(calls.texts[6], "(null)");
    EXPECT_EQ(calls.texts[7], "(null)");
}

// The end of the service process that was found is reported even when another one runs by then.
TEST_F(NewPnpList, TheEndOfTheKnownServiceIsReportedThoughANewOneRuns)
{
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
    ASSERT_EQ(WaitFor(1), 1u);
    Write(events, "{\"Event\":\"1\"}"); // the process is known once an event has passed
    ASSERT_EQ(WaitFor(2), 2u);
    const std::string program = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    const pid_t next = fork();
    if (next == 0) {
        execl(program.c_str(), program.c_str(), "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(next, 0);
    for (int waited = 0; waited < 20000; waited += 10) {
        std::ifstream in("/proc/" + std::to_string(next) + "/cmdline");
        std::string first;
        std::getline(in, first, '\0');
        if (first == program)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    service = next;
    ASSERT_EQ(WaitFor(3), 3u);
    Write(list, ListText("10.0.1.2")); // the new process is found with the next change
    ASSERT_EQ(WaitFor(4), 4u);
    const std::lock_guard<std::mutex> guard(calls.lock);
    EXPECT_EQ(calls.texts[2], "(null)");
    EXPECT_EQ(calls.texts[3], "(null)");
}

// The known process counts only for the user it was found for: the lookup may search that user's processes alone.
// The owner's polls ask too; no watch runs, so the settings change under no reader.
TEST_F(NewPnpList, AnotherConfiguredUserIsLookedUpAgain)
{
    CountListings();
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    const auto polled = [&watcher] { delete watcher.Poll(); };
    size_t seen = listings();
    polled();
    EXPECT_GT(listings(), seen); // found by a lookup
    seen = listings();
    polled();
    EXPECT_EQ(listings(), seen); // the process found is kept
    // The store keeps the text it is given, so it must outlive the watcher.
    static const std::string other = std::string(g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_USERNAME)) + "x";
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_USERNAME, other.c_str(), false);
    polled();
    EXPECT_GT(listings(), seen);
    seen = listings();
    polled();
    EXPECT_EQ(listings(), seen);
}

// The descriptors of the service process: none reaches a spawned program, and none is left once watching stops.
TEST_F(NewPnpList, TheServiceDescriptorIsPrivateAndEndsWithTheWatch)
{
    const auto pidfds = [] {
        std::vector<int> found;
        for (int fd = 0; fd < 1024; ++fd) {
            char target[64] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "anon_inode:[pidfd]")
                found.push_back(fd);
        }
        return found;
    };
    ASSERT_TRUE(pidfds().empty());
    Write(list, ListText("10.0.1.2"));
    COsUsbNewPnpList watcher(nullptr);
    ASSERT_EQ(watcher.MonitorStart(Record, &calls), OS_STS_SUCCESS);
    ASSERT_EQ(WaitFor(1), 1u);
    Write(events, "{\"Event\":\"1\"}");
    ASSERT_EQ(WaitFor(2), 2u);
    const std::vector<int> open = pidfds();
    ASSERT_FALSE(open.empty());
    for (const int fd : open)
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    watcher.MonitorStop();
    EXPECT_TRUE(pidfds().empty());
}

TEST_F(NewPnpList, PollReportsTheFirstRecordAddedReplacedAndRemoved)
{
    COsUsbNewPnpList watcher(nullptr);
    EXPECT_EQ(watcher.Poll(), nullptr); // no list yet
    auto firstActions = [](COsDeviceList* result) {
        std::vector<std::pair<int, std::string>> out;
        for (OsUsbFind* r = result->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
             r = result->LinkGetNext(r))
            out.emplace_back(static_cast<int>(r->eosusbmonitoraction), r->szIpv4);
        result->LinkUnlock();
        delete result;
        return out;
    };
    Write(list, ListText("10.0.1.2"));
    COsDeviceList* result = watcher.Poll();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(firstActions(result), (std::vector<std::pair<int, std::string>>{{1, "10.0.1.2"}}));
    EXPECT_EQ(watcher.Poll(), nullptr); // unchanged
    Write(list, ListText("10.0.2.1"));
    result = watcher.Poll();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(firstActions(result), (std::vector<std::pair<int, std::string>>{{2, "10.0.1.2"}, {1, "10.0.2.1"}}));
    Write(list, "<devicelist>\n</devicelist>");
    result = watcher.Poll();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(firstActions(result), (std::vector<std::pair<int, std::string>>{{2, "10.0.2.1"}}));
    EXPECT_EQ(watcher.Poll(), nullptr);
}

// As real root: a list that another user wrote in place of the service's names no scanner.
TEST_F(NewPnpList, AListOfAnotherUsersIsNotBelieved)
{
    COsUsbNewPnpList watcher(nullptr);
    Write(list, ListText("10.0.1.2"));
    if (::chown(list.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs real root";
    EXPECT_EQ(watcher.Poll(), nullptr);
    ASSERT_EQ(::chown(list.c_str(), 0, 0), 0);
    COsDeviceList* const result = watcher.Poll();
    EXPECT_NE(result, nullptr);
    delete result;
}

} // namespace
