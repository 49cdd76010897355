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
#include <filesystem>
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
    long running = 0;  // utime + stime of the children still running (the hot-plug watcher's udevadm)
};

// Fields 3 to 17 of /proc/<pid>/stat: state, ppid, ..., utime (14), stime, cutime, cstime (17).
bool Fields(pid_t pid, long (&values)[15])
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    // The command name may hold blanks: the fields start after its closing parenthesis.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int index = 0; index < 15 && rest >> field; ++index)
        values[index] = std::atol(field.c_str());
    return true;
}

Ticks Read(pid_t pid)
{
    long values[15] = {};
    Ticks ticks;
    if (!Fields(pid, values))
        return ticks;
    ticks.self = values[11] + values[12];
    ticks.children = values[13] + values[14];
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        long child[15] = {};
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            Fields(pid_t(std::atol(name.c_str())), child) && child[1] == pid)
            ticks.running += child[11] + child[12];
    }
    return ticks;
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
    auto* const monitor = new COsMonitor(
        OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "bench", [](const char*, void*) { return 0; }, nullptr, false,
        nullptr, 0, true, false);
    if (!monitor->MonitorStart(false))
        std::_Exit(2);
    for (;;)
        pause();
}

bool Report(const char* name, const Ticks& before, const Ticks& after, double seconds)
{
    const double self = Percent(after.self - before.self, seconds);
    const double children = Percent(after.children - before.children, seconds);
    const double running = Percent(after.running - before.running, seconds);
    std::printf("%-18s %8.3f%% of a core over %.0f s; programs it ran and waited for (ps) %.3f%%, its running "
                "children (udevadm) %.3f%%\n",
                name, self, seconds, children, running);
    return self < kLimit;
}

// The service has opened its monitor and holds its online file (which may be empty).
bool Opened(const std::string& state, const std::string& online)
{
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(state);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("open 1") != std::string::npos && ::access(online.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    char program[512] = {};
    char filters[512] = {};
    char lists[512] = {};
    char device[512] = {};
    char deviceEvent[512] = {};
    COsCfg::GetPath(program, sizeof program, OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    COsCfg::GetPath(lists, sizeof lists, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    COsCfg::GetPath(device, sizeof device, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, "XMODELDIRX", "vtx_alpha");
    COsCfg::GetPath(deviceEvent, sizeof deviceEvent, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, "XMODELDIRX",
                    "vtx_alpha");
    OsServicesStop();
    // One installed model with its monitoring library and a filter for one of its USB scanners, none attached.
    const std::string build = vtxtest::BuildDir();
    std::string setUp = "set -e; mkdir -p \"$(dirname " + std::string(program) + ")\" " + filters + " " + lists +
                        " /tmp/model && cp " + build + "/tests/qescannerservice " + program + " && python3 " +
                        vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py /tmp/model/block DEVICECONFIG=" + build +
                        "/resources/DEVICECONFIG";
    for (const char* library : {device, deviceEvent})
        setUp += std::string(" && mkdir -p \"$(dirname ") + library + ")\" && cp " + build +
                 "/tests/deviceevent_standin.so " + library +
                 " && objcopy --add-section .vtxvtxvtx=/tmp/model/block "
                 "--set-section-flags .vtxvtxvtx=contents,readonly " +
                 library;
    setUp += std::string(" && printf '<devicelist>\\n\\t<device>\\n\\t\\t<folder>vtx_alpha</folder>\\n\\t\\t"
                         "<group>models</group>\\n\\t\\t<usb>\\n\\t\\t\\t<vid>0x1209</vid>\\n\\t\\t\\t"
                         "<pid>0x0001</pid>\\n\\t\\t</usb>\\n\\t</device>\\n</devicelist>\\n' > ") +
             filters + "/vtx_alpha.filter";
    if (std::system(setUp.c_str()) != 0) {
        std::fprintf(stderr, "build the qescannerservice and deviceevent_standin targets\n");
        return 1;
    }
    setenv("VTX_TEST_QESSTATE", "/tmp/bench_qesstate.txt", 1);
    vtxtest::Peer service;
    if (!service.Start({program}, "/tmp/bench_qes.log") ||
        !Opened("/tmp/bench_qesstate.txt", std::string(lists) + "/online")) {
        std::ifstream state("/tmp/bench_qesstate.txt");
        std::ifstream log("/tmp/bench_qes.log");
        std::fprintf(stderr, "the service did not come online: %s %s\n",
                     std::string((std::istreambuf_iterator<char>(state)), {}).c_str(),
                     std::string((std::istreambuf_iterator<char>(log)), {}).c_str());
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
