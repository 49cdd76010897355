// Latency of a button press from the scanner's answer to the application's callback. Ours: the stand-in scanner
// service monitors a network scanner's buttons through the model's copy of this library, whose long poll gets
// the answer and writes the event file; a client in this process watches the lists and calls back. The peer: a
// bare libcurl long poll in a process of its own that writes the answer to a file, which this process watches
// with inotify. Each side has its own simulated scanner, and a round ends once its press has arrived.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "os_bench.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosmonitor.h"
#include "os_services.h"
#include "os_test_echoport.h"
#include "os_test_netscanner_rest.h"
#include "os_test_peer.h"

namespace {

constexpr int kRounds = 15;
constexpr const char* kOurs = "127.0.0.31";
constexpr const char* kPeers = "127.0.0.32";
constexpr const char* kWatched = "/tmp/peerwatch";
constexpr int kRoundMs = 15000;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Collect(char* data, size_t size, size_t count, void* into)
{
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// The peer's poller: long polls in a loop, and each answered event goes to the watched folder as one rename.
[[noreturn]] void CurlPoller()
{
    void* const curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (curl == nullptr)
        std::_Exit(3);
    const auto init = reinterpret_cast<decltype(&curl_easy_init)>(dlsym(curl, "curl_easy_init"));
    const auto setopt = reinterpret_cast<decltype(&curl_easy_setopt)>(dlsym(curl, "curl_easy_setopt"));
    const auto perform = reinterpret_cast<decltype(&curl_easy_perform)>(dlsym(curl, "curl_easy_perform"));
    const auto info = reinterpret_cast<decltype(&curl_easy_getinfo)>(dlsym(curl, "curl_easy_getinfo"));
    CURL* const handle = init != nullptr ? init() : nullptr;
    if (handle == nullptr || setopt == nullptr || perform == nullptr || info == nullptr)
        std::_Exit(3);
    int sequence = 0;
    for (;;) {
        std::string body;
        const std::string url = std::string("http://") + kPeers +
                                "/api/scanner/event?PCID=peer&EventSeqNum=" + std::to_string(sequence) +
                                "&Timeout=30&LP";
        setopt(handle, CURLOPT_URL, url.c_str());
        setopt(handle, CURLOPT_WRITEFUNCTION, &Collect);
        setopt(handle, CURLOPT_WRITEDATA, &body);
        setopt(handle, CURLOPT_TIMEOUT_MS, 40000L);
        // A fresh connection for each poll: on a kept one the simulated scanner's separate writes of head and
        // body wait out the delayed acknowledgement (40 ms), which would measure the scanner, not the poll.
        setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        long status = 0;
        if (perform(handle) != CURLE_OK || info(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
            usleep(10 * 1000); // the scanner is not up yet, or the poll expired
            continue;
        }
        ++sequence;
        const std::string temporary = std::string(kWatched) + "/.event";
        std::ofstream(temporary) << body;
        std::rename(temporary.c_str(), (std::string(kWatched) + "/event").c_str());
    }
}

// What the client in this process was called back with.
struct Callbacks
{
    std::mutex mutex;
    std::condition_variable changed;
    int buttons = 0;
};
Callbacks s_callbacks;

int Callback(const char* xml, void*)
{
    if (xml == nullptr || std::strstr(xml, "<event>button</event>") == nullptr)
        return 0;
    {
        const std::lock_guard guard(s_callbacks.mutex);
        ++s_callbacks.buttons;
    }
    s_callbacks.changed.notify_all();
    return 0;
}

bool WaitButtons(int count)
{
    std::unique_lock lock(s_callbacks.mutex);
    return s_callbacks.changed.wait_for(lock, std::chrono::milliseconds(kRoundMs),
                                        [count] { return s_callbacks.buttons >= count; });
}

// Waits for the watched file to be renamed in with the event numbered so.
bool WaitPeerEvent(int watch, int sequence)
{
    const std::string wanted = "\"EventSeqNum\":\"" + std::to_string(sequence) + "\"";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoundMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            alignas(inotify_event) char buffer[4096];
            (void)::read(watch, buffer, sizeof buffer);
        }
        if (ReadFile(std::string(kWatched) + "/event").find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

// Waits up to 30 s for the file (which may be empty).
bool Exists(const std::string& path)
{
    for (int i = 0; i < 1500; ++i) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string PathOf(EOSPATH id, const char* model = nullptr)
{
    char path[512] = {};
    if (model != nullptr)
        COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", model);
    else
        COsCfg::GetPath(path, sizeof path, id);
    return path;
}

// The service's files: its program, the model's driver and monitoring copy (this library), a filter naming the
// scanner at its address, and button 3 assigned to a program.
bool Install()
{
    const std::string build = vtxtest::BuildDir();
    const std::string service = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    const std::string filters = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    const std::string lists = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS);
    const std::string buttons = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, "vtx_beta");
    std::string setUp = "set -e; mkdir -p \"$(dirname " + service + ")\" \"$(dirname " + buttons + ")\" " + filters +
                        " " + lists + " " + kWatched + " && cp " + build + "/tests/qescannerservice " + service;
    for (EOSPATH id : {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL}) {
        const std::string library = PathOf(id, "vtx_beta");
        setUp += " && mkdir -p \"$(dirname " + library + ")\" && cp " + build + "/device.so " + library;
    }
    if (std::system(setUp.c_str()) != 0)
        return false;
    std::ofstream(filters + "/vtx_beta.filter")
        << "<devicelist>\n\t<device>\n\t\t<folder>vtx_beta</folder>\n\t\t<group>models</group>\n\t\t<devicetype>"
           "adf</devicetype>\n\t\t<qescannerservice>true</qescannerservice>\n\t\t<staticip>\n\t\t\t<vid>0x1209</vid>"
           "\n\t\t\t<pid>0x0002</pid>\n\t\t\t<serialnumber>NS000001</serialnumber>\n\t\t\t<ipdns>"
        << kOurs << "</ipdns>\n\t\t</staticip>\n\t</device>\n</devicelist>\n";
    std::ofstream(buttons) << "<ocpbuttons><securitypin>8642</securitypin><button><buttonnumber>3</buttonnumber>"
                              "<text>Scan</text><program>/bin/true</program><owner>any</owner></button></ocpbuttons>";
    return true;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    if (std::system((std::string("mkdir -p ") + kWatched).c_str()) != 0)
        return 1;
    // Forked before any thread exists.
    const pid_t poller = fork();
    if (poller == 0)
        CurlPoller();

    // The model is one the service probes, as the installed settings would say.
    setenv("VTX_FORCEPROBE", "1", 1);
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_beta", false);
    int status = 1;
    vtxtest::NetScannerRest ours;
    vtxtest::NetScannerRest peers;
    vtxtest::Peer echo;
    vtxtest::Peer service;
    const std::string online = PathOf(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_LISTS) + "/online";
    if (!Install() || !ours.Start(kOurs) || !peers.Start(kPeers) || !vtxtest::StartLockEcho(echo, kOurs)) {
        std::fprintf(stderr, "set-up failed: build device, qescannerservice\n");
    } else if (!service.Start({"/usr/bin/env", "VTX_MONITORMASK=12", "VTX_LEXTSTASQESCANNERSERVICE=1",
                               PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE)},
                              "/tmp/bench_qes.log")) {
        std::fprintf(stderr, "the service did not start\n");
    } else if (!Exists(online)) {
        std::fprintf(stderr, "the service did not come online: %s\n", ReadFile("/tmp/bench_qes.log").c_str());
    } else {
        COsMonitor client(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "bench", Callback, nullptr, false, nullptr, 0,
                          true, false);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // The service finds the scanner on its first pass and its copy then holds a long poll.
        if (!client.MonitorStart(false) || watch < 0 ||
            inotify_add_watch(watch, kWatched, IN_MOVED_TO | IN_CLOSE_WRITE) < 0 ||
            !ours.WaitRequests("GET", "api/scanner/event", 1, 120000) ||
            !peers.WaitRequests("GET", "api/scanner/event", 1, 30000)) {
            std::fprintf(stderr, "no long poll reached the scanners\n");
        } else {
            int oursCount = 0;
            int peersCount = 0;
            // The row times a press from the scanner's answer: each round starts once the side's next long
            // poll is held, which its prepare step waits for.
            vtxbench::Side oursSide;
            oursSide.prepare = [&] {
                return ours.WaitRequests("GET", "api/scanner/event", size_t(oursCount) + 1, kRoundMs);
            };
            oursSide.round = [&] {
                ++oursCount;
                if (ours.PushEvent(3) && WaitButtons(oursCount))
                    return true;
                std::fprintf(
                    stderr, "ours: no callback for press %d; events: %s\n", oursCount,
                    ReadFile(PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, "vtx_beta")).c_str());
                return false;
            };
            vtxbench::Side peerSide;
            peerSide.prepare = [&] {
                return peers.WaitRequests("GET", "api/scanner/event", size_t(peersCount) + 1, kRoundMs);
            };
            peerSide.round = [&] {
                ++peersCount;
                if (peers.PushEvent(3) && WaitPeerEvent(watch, peersCount))
                    return true;
                std::fprintf(stderr, "peer: no file for press %d: %s\n", peersCount,
                             ReadFile(std::string(kWatched) + "/event").c_str());
                return false;
            };
            status = vtxbench::Row("button-latency", kRounds, oursSide, peerSide);
        }
        if (watch >= 0)
            ::close(watch);
        client.MonitorStop();
    }
    kill(poller, SIGKILL);
    waitpid(poller, nullptr, 0);
    service.Stop();
    echo.Stop();
    ours.Stop();
    peers.Stop();
    OsServicesStop();
    return status;
}
