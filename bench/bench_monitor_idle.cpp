// Idle cost of the scanner monitoring: the stand-in scanner service (its monitor role with the USB watcher) and a
// client (an application's monitor on the service's lists) as separate processes, each left alone for 30 s. The
// share of a core is the process's own CPU time; the programs it ran and waited for (ps and the like) are given
// apart. Each must stay under 0.5% of a core.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "os_bench.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosmonitor.h"
#include "os_services.h"
#include "os_test_peer.h"

namespace {

constexpr int kSeconds = 30;
constexpr double kLimit = 0.5; // percent of a core

struct Ticks
{
    long self = 0;     // utime + stime
    long children = 0; // cutime + cstime of waited-for children
};

Ticks Read(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold blanks, start after its closing parenthesis.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long values[15] = {};
    for (int index = 0; index < 15 && rest >> field; ++index)
        values[index] = std::atol(field.c_str());
    // state is field 3; utime 14, stime 15, cutime 16, cstime 17 (1-based), so 11..14 here.
    return {values[11] + values[12], values[13] + values[14]};
}

double Percent(long ticks, double seconds)
{
    return 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / seconds;
}

// The client: an application's monitor on the model's list, started and then left alone.
[[noreturn]] void Client()
{
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
    auto* const monitor = new COsMonitor(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "bench",
                                         [](const char*, void*) { return 0; }, nullptr, false, nullptr, 0, true, false);
    if (!monitor->MonitorStart(false))
        std::_Exit(2);
    for (;;)
        pause();
}

bool Report(const char* name, const Ticks& before, const Ticks& after, double seconds)
{
    const double self = Percent(after.self - before.self, seconds);
    const double children = Percent(after.children - before.children, seconds);
    std::printf("%-18s %8.3f%% of a core over %.0f s, its child programs %8.3f%%\n", name, self, seconds, children);
    return self < kLimit;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    char program[512] = {};
    char filters[512] = {};
    char lists[512] = {};
    COsCfg::GetPath(program, sizeof program, OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    COsCfg::GetPath(lists, sizeof lists, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    OsServicesStop();
    const std::string copy = "mkdir -p \"$(dirname " + std::string(program) + ")\" " + filters + " " + lists +
                             " && cp " + vtxtest::BuildDir() + "/tests/qescannerservice " + program;
    if (std::system(copy.c_str()) != 0) {
        std::fprintf(stderr, "build the qescannerservice target\n");
        return 1;
    }
    vtxtest::Peer service;
    if (!service.Start({program}) || !vtxtest::Peer::WaitFile(std::string(lists) + "/online", 20000)) {
        std::fprintf(stderr, "the service did not come online\n");
        return 1;
    }
    const pid_t client = fork();
    if (client == 0)
        Client();
    // Both settle before they are left alone.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Both are left alone over the same time.
    const Ticks serviceBefore = Read(service.Pid());
    const Ticks clientBefore = Read(client);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const Ticks serviceAfter = Read(service.Pid());
    const Ticks clientAfter = Read(client);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool serviceIdle = Report("monitor-idle-qes", serviceBefore, serviceAfter, seconds);
    const bool clientIdle = Report("monitor-idle-app", clientBefore, clientAfter, seconds);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    service.Stop();
    return serviceIdle && clientIdle ? 0 : 1;
}
