// A stand-in scanner service: it opens the monitor role of a connection, reports the logged-in user, and when
// the filters change ("filtersupdated") closes, stays down a second so that waiting clients see the empty list,
// and opens again. It ends on SIGTERM or SIGINT. VTX_TEST_QESSTATE names a file that records each opening as
// "open N <reply>" and the end as "closed".
//
// For tests without a USB bus it can also play the hot-plug watcher and the scanner's button: VTX_TEST_QESUSB
// ("vid:pid:serial:folder", hexadecimal ids) reports that USB scanner as arrived after each opening, and a file
// named by VTX_TEST_QESPRESS, once it appears, has the model's monitoring library report the callback it holds
// ("name" on the first line, the callback's content after it) on a thread of the library's own; the file is then
// deleted and "pressed" recorded.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosmonitor.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "transport/os_cosusb_impl.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace {

std::atomic<bool> s_blStop{false};
std::atomic<bool> s_blFiltersUpdated{false};

void OnSignal(int)
{
    s_blStop.store(true);
}

void Record(const std::string& text)
{
    if (const char* const path = std::getenv("VTX_TEST_QESSTATE")) {
        std::ofstream out(path, std::ios::app);
        out << text << "\n";
    }
}

// The service's own reading of the filter watch: every change after the first call is "filtersupdated".
EOSSTS FiltersChanged(void* a_pvFileMonitor)
{
    bool initial = false;
    auto* const watch = static_cast<COsFile*>(a_pvFileMonitor);
    if (watch != nullptr &&
        watch->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, nullptr, nullptr) == OS_STS_SUCCESS && !initial)
        s_blFiltersUpdated.store(true);
    return OS_STS_SUCCESS;
}

OsUsbFind s_scanner{};

// The USB scanner of VTX_TEST_QESUSB, as the hot-plug watcher would report it; false without one.
bool Scanner(OsUsbFind& a_record)
{
    const char* const described = std::getenv("VTX_TEST_QESUSB");
    if (described == nullptr)
        return false;
    std::istringstream in(described);
    std::string vid, pid, serial, folder;
    if (!std::getline(in, vid, ':') || !std::getline(in, pid, ':') || !std::getline(in, serial, ':') ||
        !std::getline(in, folder))
        return false;
    a_record = OsUsbFind{};
    a_record.eosusbwire = OS_USBWIRE_USB;
    a_record.lVid = int32_t(std::strtol(vid.c_str(), nullptr, 16));
    a_record.lPid = int32_t(std::strtol(pid.c_str(), nullptr, 16));
    COsString::SStrCpy(a_record.szSerialNumber, sizeof a_record.szSerialNumber, serial.c_str());
    COsString::SStrCpy(a_record.szFolder, sizeof a_record.szFolder, folder.c_str());
    COsString::SStrCpy(a_record.szGroup, sizeof a_record.szGroup, "models");
    a_record.bComplete = true;
    a_record.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    return true;
}

void Arrive(COsUsb* a_posusb)
{
    COsMonitor* const monitor = a_posusb->GetImpl() != nullptr ? a_posusb->GetImpl()->Monitor() : nullptr;
    if (monitor == nullptr || !Scanner(s_scanner))
        return;
    OsUsbFind record = s_scanner;
    COsMonitor::CallbackUsbLaunchpad(&record, monitor);
}

// The model's monitoring library, already loaded by button monitoring, reports the callback of the press file.
void Press()
{
    const char* const path = std::getenv("VTX_TEST_QESPRESS");
    if (path == nullptr || ::access(path, R_OK) != 0)
        return;
    std::ifstream in(path);
    std::string name;
    std::getline(in, name);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ::unlink(path);
    char library[512] = {};
    COsCfg::GetPath(library, sizeof library, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, "XMODELDIRX",
                    s_scanner.szFolder);
    void* const copy = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    auto* const fire = copy != nullptr
                           ? reinterpret_cast<bool (*)(const char*, const char*, void*)>(dlsym(copy, "StandinFire"))
                           : nullptr;
    bool fired = false;
    if (fire != nullptr) {
        OsUsbFind record = s_scanner;
        std::thread([&] { fired = fire(name.c_str(), content.c_str(), &record); }).join();
    }
    if (copy != nullptr)
        dlclose(copy);
    Record(fired ? "pressed" : "press failed");
}

COsUsb* Open(int a_iCount)
{
    char reply[256] = {};
    auto* const usb = new COsUsb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_MONITOR, nullptr, nullptr,
                                 nullptr, nullptr, true, reply, sizeof reply, false);
    usb->MonitorStart(false);
    // The desktop user it reports; a test may name an account that exists, for the programs that buttons start.
    const char* user = std::getenv("VTX_TEST_QESDESKTOPUSER");
    if (user == nullptr)
        user = std::getenv("VTX_USERNAME");
    usb->MonitorUserChanged("true", "1", user != nullptr ? user : "");
    std::string flat = reply;
    for (char& c : flat)
        if (c == '\n' || c == '\t')
            c = ' ';
    char filters[512] = {};
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    Record("open " + std::to_string(a_iCount) + " " + flat + " " + filters);
    Arrive(usb);
    return usb;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    OsServicesStart(nullptr, false, nullptr);
    char filters[512] = {};
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    COsFile::Create(filters);
    int count = 1;
    COsUsb* usb = Open(count);
    COsFile watch;
    watch.MonitorStart("qescannerservice(*.filter)", filters, "*.filter", FiltersChanged, nullptr, 9);
    while (!s_blStop.load()) {
        usleep(50 * 1000);
        Press();
        if (!s_blFiltersUpdated.exchange(false))
            continue;
        delete usb;
        usb = nullptr;
        sleep(1);
        // Changes made while it was down are in what the new monitor loads.
        s_blFiltersUpdated.store(false);
        usb = Open(++count);
    }
    watch.MonitorStop();
    delete usb;
    Record("closed");
    OsServicesStop();
    return 0;
}
