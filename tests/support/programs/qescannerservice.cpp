// A stand-in scanner service: it opens the monitor role of a connection, reports the logged-in user, and when
// the filters change ("filtersupdated") closes, stays down a second so that waiting clients see the empty list,
// and opens again. It ends on SIGTERM or SIGINT. VTX_TEST_QESSTATE names a file that records each opening as
// "open N <reply>" and the end as "closed".
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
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
    if (watch != nullptr && watch->MonitorGetInfo(&initial, nullptr, 0, nullptr, nullptr, nullptr, nullptr) ==
                                OS_STS_SUCCESS &&
        !initial)
        s_blFiltersUpdated.store(true);
    return OS_STS_SUCCESS;
}

COsUsb* Open(int a_iCount)
{
    char reply[256] = {};
    auto* const usb = new COsUsb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_MONITOR, nullptr, nullptr,
                                 nullptr, nullptr, true, reply, sizeof reply, false);
    usb->MonitorStart(false);
    const char* const user = std::getenv("VTX_USERNAME");
    usb->MonitorUserChanged("true", "1", user != nullptr ? user : "");
    std::string flat = reply;
    for (char& c : flat)
        if (c == '\n' || c == '\t')
            c = ' ';
    char filters[512] = {};
    COsCfg::GetPath(filters, sizeof filters, OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    Record("open " + std::to_string(a_iCount) + " " + flat + " " + filters);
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
