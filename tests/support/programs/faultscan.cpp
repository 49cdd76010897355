// One whole scan after another in this process, each with one tracked allocation or object creation failing:
// a first scan counts the places that allocate, then each place has an allocation of a scan fail, and a scan
// without failure follows. Run from the model's lib folder beside the example device manager, so that the
// library linked in here finds its installation as the installed device.so would; the pages come from the
// simulated scanner of the test that runs it, which feeds one two-sided sheet whenever this program says "feed".
//
//   faultscan [--after TARGET] [--only FILE:LINE] [--first TARGET]
//
// A target is FILE:LINE#K, the Kth allocation of that place in a scan. Each place fails at its first allocation,
// and one that allocates again also at its middle and its last. --first fails a target in the first scan of the
// process instead, for what a process allocates only once.
//
// Lines written: "sites K", then for each target "target I TARGET", "result I OUTCOME hit H close C" and
// "clean I OUTCOME"; "done" at the end. OUTCOME is completed (every task succeeded and the pixels are right),
// failed (a task reported a failure), wrong (all succeeded but an image is missing or wrong) or stalled (no
// image and no end for too long). C is ok, or what the close left behind.
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_cosmem.h"
#include "os_test_scanrig.h"
#include "runtime/os_cosmem_faults.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#ifdef VTX_FAULT_INJECTION

// --- the places that allocate ----------------------------------------------------------------------------------

struct Faults
{
    std::mutex mutex;
    bool counting = false;
    std::map<std::string, uint64_t> sites; // "file:line" -> allocations seen while counting
    std::string target;                    // the place of which one allocation fails
    uint64_t occurrence = 0;               // which of its allocations in the scan: 1 the first
    uint64_t seen = 0;
    std::atomic<bool> fired{false};
};
Faults g_faults;

// Runs under the tracker's lock: it allocates only from the C++ heap, and nobody who holds the mutex waits.
bool Filter(const char* file, int line, void* /*argument*/)
{
    std::string site = file != nullptr ? file : "?";
    site += ":" + std::to_string(line);
    const std::lock_guard guard(g_faults.mutex);
    if (g_faults.counting) {
        ++g_faults.sites[site];
        return false;
    }
    if (site != g_faults.target || g_faults.fired.load() || ++g_faults.seen != g_faults.occurrence)
        return false;
    g_faults.fired = true;
    return true;
}

// --- one scan, as the example caller makes it --------------------------------------------------------------------

int g_taskId = 0;

std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

std::string Status(const std::string& body)
{
    char head[128];
    std::snprintf(head, sizeof head, "<task bytes='00000000000000000000' id='%020d' reply='00000000000000000000'>\n",
                  ++g_taskId);
    const char* const reply = ScannerEntry((head + body + "\n</task>\n").c_str());
    return reply != nullptr ? std::string(reply) : std::string();
}

std::string g_firstRefusal; // the first task of a scan that did not succeed, and its status

bool Succeeds(const std::string& body)
{
    const std::string status = Between(Status(body), "<status>", "</status>");
    if (status != "success" && g_firstRefusal.empty())
        g_firstRefusal = body.substr(0, body.find('>') + 1) + status;
    return status == "success";
}

std::mutex g_imageMutex;
std::condition_variable g_imageWake;
unsigned g_announced = 0;

int ImageAvailable(const char* /*callback*/, void* /*unused*/)
{
    {
        const std::lock_guard lock(g_imageMutex);
        ++g_announced;
    }
    g_imageWake.notify_one();
    return 0;
}

enum class Outcome
{
    Completed,
    Failed,
    Wrong,
    Stalled,
};

const char* Name(Outcome outcome)
{
    static const char* const names[] = {"completed", "failed", "wrong", "stalled"};
    return names[int(outcome)];
}

// getoutput until the end of the job; each image is checked against the page fed, then handed back.
Outcome CollectImages()
{
    // Generous for the sanitizers, short enough that a scan that never ends shows as one.
    constexpr auto kPatience = std::chrono::seconds(20);
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    unsigned seen = 0;
    int images = 0;
    int sides = 0;
    bool right = true;
    for (;;) {
        const std::string reply = Status("<getoutput></getoutput>");
        const std::string status = Between(reply, "<status>", "</status>");
        if (status == "noimageready" || status == "endofsheet") {
            if (std::chrono::steady_clock::now() > deadline)
                return Outcome::Stalled;
            std::unique_lock lock(g_imageMutex);
            g_imageWake.wait_for(lock, std::chrono::milliseconds(200), [&] { return g_announced != seen; });
            seen = g_announced;
            continue;
        }
        if (status == "endofoutput")
            return images == 2 && right ? Outcome::Completed : Outcome::Wrong;
        if (status != "success") {
            if (g_firstRefusal.empty())
                g_firstRefusal = "<getoutput>" + status;
            return Outcome::Failed;
        }
        const std::string file = Between(reply, "<imagefilename>", "</imagefilename>");
        if (file.empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return Outcome::Stalled;
            continue;
        }
        deadline = std::chrono::steady_clock::now() + kPatience;
        // With a producer for each side the rear page may come first; the device manager names each by its side.
        const int side = file.ends_with("_rear.pgm") ? 1 : 0;
        right = right && (sides & (1 << side)) == 0 && vtxtest::ScanImageIsPage(file, 1, side);
        sides |= 1 << side;
        ++images;
        if (!Succeeds("<imageend><imagefilename>" + file + "</imagefilename></imageend>"))
            return Outcome::Failed;
    }
}

// What the parent must do before each scan: feed one sheet.
bool AwaitFeed()
{
    std::printf("feed\n");
    std::fflush(stdout);
    std::string word;
    return static_cast<bool>(std::getline(std::cin, word)) && word == "go";
}

std::string RegisterImageAvailable()
{
    char body[256];
    std::snprintf(body, sizeof body,
                  "<registercallback><callbackname>imageavailable</callbackname><functionptr>%p</functionptr>"
                  "<userargumentptr>0</userargumentptr></registercallback>",
                  reinterpret_cast<void*>(&ImageAvailable));
    return body;
}

Outcome Scan()
{
    g_firstRefusal.clear();
    const bool ready = Succeeds("<interfaceopen></interfaceopen>") && Succeeds("<sessionbegin></sessionbegin>") &&
                       Succeeds("<resourcelock></resourcelock>") && Succeeds(RegisterImageAvailable()) &&
                       Succeeds("<setupbegin></setupbegin>") &&
                       Succeeds("<createcamera><cameratype>front</cameratype><cameraid>0</cameraid></createcamera>") &&
                       Succeeds("<createcamera><cameratype>rear</cameratype><cameraid>1</cameraid></createcamera>") &&
                       Succeeds("<windowadd><cameraid>0</cameraid><windowid>1</windowid></windowadd>") &&
                       Succeeds("<windowadd><cameraid>1</cameraid><windowid>2</windowid></windowadd>") &&
                       Succeeds("<setwindoworder><windowid>1</windowid><windowid>2</windowid></setwindoworder>") &&
                       Succeeds("<setconfig></setconfig>") && Succeeds("<setupend></setupend>");
    Outcome outcome = Outcome::Failed;
    if (ready && Succeeds("<scanbegin><imagebuffercount>4</imagebuffercount></scanbegin>")) {
        outcome = CollectImages();
        if (!Succeeds("<scanend></scanend>") && outcome == Outcome::Completed)
            outcome = Outcome::Failed;
    }
    // Given back whatever happened; a give-back that fails after a good scan makes the scan a failed one.
    const bool unlocked = Succeeds("<resourceunlock></resourceunlock>");
    const bool ended = Succeeds("<sessionend></sessionend>");
    const bool closed = Succeeds("<interfaceclose></interfaceclose>");
    if (outcome == Outcome::Completed && !(unlocked && ended && closed))
        outcome = Outcome::Failed;
    return outcome;
}

// --- what a close must leave ------------------------------------------------------------------------------------

size_t Threads()
{
    size_t count = 0;
    if (DIR* const folder = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(folder))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(folder);
    }
    return count;
}

// "ok", or what the library left: its device, its services or threads of its own (which end soon after a close).
std::string AfterClose(size_t threadsBefore)
{
    if (DevGetDevice() != nullptr)
        return "device-left";
    if (g_posmem != nullptr)
        return "services-left";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Threads() > threadsBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Threads() > threadsBefore)
        return "threads-left:" + std::to_string(Threads() - threadsBefore);
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0)
        return "leak";
#endif
    return "ok";
}

void Counting(bool on)
{
    const std::lock_guard guard(g_faults.mutex);
    g_faults.counting = on;
}

void Arm(const std::string& target)
{
    const std::lock_guard guard(g_faults.mutex);
    // "FILE:LINE#K" names the Kth allocation of the place; without "#K" the first.
    const size_t mark = target.find('#');
    g_faults.target = target.substr(0, mark);
    g_faults.occurrence = mark == std::string::npos ? 1 : std::stoull(target.substr(mark + 1));
    g_faults.seen = 0;
    // Disarming keeps what the scan did, for its result line.
    if (!target.empty())
        g_faults.fired = false;
}

// One scan with the place failing, and one without: "result" and "clean" lines of index 0.
int FailFirst(const std::string& target, size_t threads)
{
    std::printf("target 0 %s\n", target.c_str());
    Arm(target);
    if (!AwaitFeed())
        return 2;
    const Outcome outcome = Scan();
    Arm("");
    std::printf("result 0 %s hit %d close %s\n", Name(outcome), g_faults.fired.load() ? 1 : 0,
                AfterClose(threads).c_str());
    if (!AwaitFeed())
        return 2;
    const Outcome clean = Scan();
    std::printf("clean 0 %s close %s\n", Name(clean), AfterClose(threads).c_str());
    std::printf("done\n");
    return 0;
}

int Run(const std::string& after, const std::string& only, const std::string& first)
{
    const size_t threads = Threads();
    OsMemFaultSetFilter(&Filter, nullptr);
    // What a process allocates once, in its first scan, can only fail there.
    if (!first.empty())
        return FailFirst(first, threads);
    if (!AwaitFeed())
        return 2;
    Counting(true);
    const Outcome counted = Scan();
    Counting(false);
    if (counted != Outcome::Completed || AfterClose(threads) != "ok") {
        std::printf("counting scan %s at %s\n", Name(counted), g_firstRefusal.c_str());
        return 1;
    }
    std::vector<std::string> targets;
    // The first allocation of each place; of a place that allocates again later in the scan also the middle one
    // and the last, which fall in other tasks of the scan.
    for (const auto& [site, count] : g_faults.sites) {
        if (!only.empty() && site != only)
            continue;
        targets.push_back(site + "#1");
        if (count > 2)
            targets.push_back(site + "#" + std::to_string((count + 1) / 2));
        if (count > 1)
            targets.push_back(site + "#" + std::to_string(count));
    }
    std::sort(targets.begin(), targets.end());
    std::erase_if(targets, [&](const std::string& target) { return !after.empty() && target <= after; });
    std::printf("sites %zu\n", g_faults.sites.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        std::printf("target %zu %s\n", i, targets[i].c_str());
        Arm(targets[i]);
        if (!AwaitFeed())
            return 2;
        const Outcome outcome = Scan();
        Arm("");
        std::printf("result %zu %s hit %d close %s\n", i, Name(outcome), g_faults.fired.load() ? 1 : 0,
                    AfterClose(threads).c_str());
        std::fflush(stdout);
        if (!AwaitFeed())
            return 2;
        const Outcome clean = Scan();
        std::printf("clean %zu %s close %s\n", i, Name(clean), AfterClose(threads).c_str());
        std::fflush(stdout);
    }
    std::printf("done\n");
    return 0;
}

#endif

#if !defined(__SANITIZE_ADDRESS__)
// A crash leaves its stack on standard error, for the test's report (addresses resolve with addr2line); the
// address sanitizer shows its own.
void ShowStack(int signal)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}
#endif

} // namespace

int main(int argc, char** argv)
{
#if !defined(__SANITIZE_ADDRESS__)
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE})
        ::signal(signal, &ShowStack);
#endif
#ifdef VTX_FAULT_INJECTION
    std::string after;
    std::string only;
    std::string first;
    for (int at = 1; at + 1 < argc; at += 2) {
        if (std::strcmp(argv[at], "--after") == 0)
            after = argv[at + 1];
        else if (std::strcmp(argv[at], "--only") == 0)
            only = argv[at + 1];
        else if (std::strcmp(argv[at], "--first") == 0)
            first = argv[at + 1];
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return Run(after, only, first);
#else
    (void)argc;
    (void)argv;
    std::printf("built without VTX_FAULT_INJECTION\n");
    return 3;
#endif
}
