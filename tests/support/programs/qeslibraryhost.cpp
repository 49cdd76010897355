// A stand-in scanner service that monitors as the installed service does: it loads the model's monitoring copy
// of the library named by its argument and drives it only through the exported DeviceEvent, in the monitor role:
// interfaceopen, monitorbegin and the logged-in user (VTX_USERNAME), then, on SIGTERM or SIGINT, monitorend and
// interfaceclose. VTX_TEST_QESSTATE names a file that records each reply's status as "<command> <status>" and the
// end as "closed".
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "os_test_sandbox.h"

namespace {

std::atomic<bool> s_blStop{false};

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

using DeviceEventFunction = const char* (*)(const char*);

// The service's own callback, handed over in the interfaceopen task as the installed service hands over its own.
int OnMonitor(const char*, void*)
{
    return 0;
}

void Send(DeviceEventFunction a_pfn, const char* a_szCommand, const std::string& a_body)
{
    static int s_iTask = 0;
    char envelope[64];
    std::snprintf(envelope, sizeof envelope, "<task bytes='00000000000000000000' id='%020d' ", ++s_iTask);
    const std::string task = std::string(envelope) + "reply='00000000000000000000'>\n" + a_body + "\n</task>";
    const char* const reply = a_pfn(task.c_str());
    const std::string text = reply != nullptr ? reply : "";
    const size_t at = text.find("<status>");
    const size_t end = text.find("</status>");
    Record(std::string(a_szCommand) + " " +
           (at != std::string::npos && end != std::string::npos ? text.substr(at + 8, end - at - 8) : "(none)"));
}

} // namespace

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MONITORING_LIBRARY\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    void* const library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto* const entry =
        library != nullptr ? reinterpret_cast<DeviceEventFunction>(dlsym(library, "DeviceEvent")) : nullptr;
    if (entry == nullptr) {
        Record(std::string("load failed ") + (library == nullptr ? dlerror() : "no DeviceEvent"));
        return 1;
    }
    // The desktop user it reports; a test may name an account that exists, for the programs that buttons start.
    const char* user = std::getenv("VTX_TEST_QESDESKTOPUSER");
    if (user == nullptr)
        user = std::getenv("VTX_USERNAME");
    char callback[160];
    std::snprintf(callback, sizeof callback,
                  "<callbackname>monitor</callbackname><functionptr>%llx</functionptr><userargumentptr>0"
                  "</userargumentptr>",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&OnMonitor)));
    Send(entry, "interfaceopen",
         std::string("<interfaceopen><monitor>") + callback +
             "<monitorbuttonevents>true</monitorbuttonevents></monitor></interfaceopen>");
    Send(entry, "monitorbegin", "<monitorbegin/>");
    Send(entry, "userchanged",
         std::string("<userchanged><loggedin>true</loggedin><sessionid>1</sessionid><username><![CDATA[") +
             (user != nullptr ? user : "") + "]]></username></userchanged>");
    while (!s_blStop.load())
        usleep(50 * 1000);
    Send(entry, "monitorend", "<monitorend/>");
    Send(entry, "interfaceclose", "<interfaceclose/>");
    dlclose(library);
    Record("closed");
    return 0;
}
