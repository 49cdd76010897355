// A host process of the library, as a scanning application is one: it runs the example caller round after round,
// each round loading the installed device.so, scanning and unloading it, and at the end says whether the process
// is as it was before the first round.
//
//   hostrounds <device.so> <output folder>
//
// Before each round it writes "round <n>" and waits for a line: "go" runs the round, anything else ends. After it,
// "result <n> <exit code>". At the end a line for each difference from before, then "state same" or "state differs".
#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The caller as users copy it, one round a call.
#define main ScanCallerMain
#include "../../examples/scan_caller.cpp"
#undef main

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

std::vector<std::string> Entries(const char* folder)
{
    std::vector<std::string> names;
    DIR* const dir = opendir(folder);
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// What a library may not leave changed in its host.
struct HostState
{
    std::set<std::string> descriptors; // "fd -> target"
    size_t threads = 0;
    size_t children = 0;
    std::vector<std::string> handlers;
    mode_t mask = 0;
    std::string folder;

    static HostState Now()
    {
        HostState state;
        for (const std::string& fd : Entries("/proc/self/fd")) {
            char target[512] = {};
            const std::string link = "/proc/self/fd/" + fd;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "/proc/", 6) != 0)
                state.descriptors.insert(fd + " -> " + target);
        }
        state.threads = Entries("/proc/self/task").size();
        const std::string self = std::to_string(getpid());
        for (const std::string& pid : Entries("/proc")) {
            FILE* const stat = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
            if (stat == nullptr)
                continue;
            char line[1024] = {};
            const bool read = std::fgets(line, sizeof line, stat) != nullptr;
            std::fclose(stat);
            const char* const close = read ? std::strrchr(line, ')') : nullptr;
            char status = 0;
            int parent = 0;
            if (close != nullptr && std::sscanf(close + 1, " %c %d", &status, &parent) == 2 &&
                std::to_string(parent) == self)
                ++state.children;
        }
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action
            {
            };
            if (sigaction(signal, nullptr, &action) != 0)
                continue;
            char text[128];
            std::snprintf(text, sizeof text, "%d %p %x", signal, reinterpret_cast<void*>(action.sa_handler),
                          unsigned(action.sa_flags));
            state.handlers.emplace_back(text);
        }
        state.mask = umask(022);
        umask(state.mask);
        char cwd[4096] = {};
        state.folder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
        return state;
    }
};

size_t Allocated()
{
    if (__sanitizer_get_current_allocated_bytes != nullptr)
        return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// Threads the library ends may still be leaving as its last call returns.
HostState Settled(const HostState& before)
{
    HostState now = HostState::Now();
    for (int i = 0; i < 100 && (now.threads != before.threads || now.children != before.children); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = HostState::Now();
    }
    return now;
}

int Compare(const HostState& before, const HostState& after)
{
    int changes = 0;
    auto say = [&changes](const std::string& what) {
        std::printf("  %s\n", what.c_str());
        ++changes;
    };
    for (const std::string& fd : after.descriptors)
        if (before.descriptors.count(fd) == 0)
            say("descriptor left open: " + fd);
    for (const std::string& fd : before.descriptors)
        if (after.descriptors.count(fd) == 0)
            say("descriptor of the host closed: " + fd);
    if (after.threads != before.threads)
        say("threads " + std::to_string(before.threads) + " -> " + std::to_string(after.threads));
    if (after.children != before.children)
        say("children " + std::to_string(before.children) + " -> " + std::to_string(after.children));
    if (after.handlers != before.handlers)
        say("signal handlers changed");
    if (after.mask != before.mask)
        say("umask changed");
    if (after.folder != before.folder)
        say("working folder " + before.folder + " -> " + after.folder);
    return changes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <device.so> <output folder>\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A sanitizer's runtime starts a thread of its own with the first one the program makes: before we count.
    std::thread([] {}).join();
    const HostState before = HostState::Now();
    size_t early = 0;
    int rounds = 0;
    std::string word;
    for (;;) {
        std::printf("round %d\n", rounds + 1);
        if (!std::getline(std::cin, word) || word != "go")
            break;
        char* arguments[] = {argv[0], argv[1], argv[2], nullptr};
        const auto start = std::chrono::steady_clock::now();
        const int code = ScanCallerMain(3, arguments);
        ++rounds;
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("result %d %d %lld ms\n", rounds, code, static_cast<long long>(took.count()));
        // Memory is compared from the tenth round on: the first loads pin what the system's libraries keep.
        if (rounds == 10)
            early = Allocated();
    }
    const HostState after = Settled(before);
    std::printf("rounds %d\n", rounds);
    std::printf("unloaded %s\n", dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) == nullptr ? "yes" : "no");
    if (rounds > 10)
        std::printf("memory growth %lld in %d rounds\n",
                    static_cast<long long>(Allocated()) - static_cast<long long>(early), rounds - 10);
    const int changes = Compare(before, after);
    std::printf(changes == 0 ? "state same\n" : "state differs\n");
    return 0;
}
