// task-relay: one relayed task through ScannerEntry (dispatch, state check, the device manager's answer rebuilt
// into the reply), against parsing and printing the same request and answer with pugixml.
#include <cstring>
#include <string>

#include "deviceentry.h"
#include "device/deviceentry_internal.h"
#include "os_bench.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_devicemanager.h"

#if defined(VTX_BENCH_PUGIXML)
#include <pugixml.hpp>
#include <sstream>
#endif

namespace {

// Times one getconfig task through ScannerEntry against pugixml work on the same texts. main
// starts the services, installs the device layer and sends kOpen once; after that, each call on
// our side relays kTask and looks for the success status. The open has to succeed first, since the
// timed task relies on the state it leaves behind.
constexpr char kOpen[] = "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000000'>"
                         "<interfaceopen><standalone>true</standalone></interfaceopen></task>";
constexpr char kTask[] = "<task bytes='00000000000000000000' id='00000000000000000002' reply='00000000000000000000'>\n"
                         "\t<getconfig>\n\t\t<id>lexicon</id>\n\t</getconfig>\n</task>";
// What the stand-in answers, and the request the relay builds from kTask.
constexpr char kAnswer[] =
    "<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n"
    "\t<reportstatus>\n\t\t<status>success</status>\n\t</reportstatus>\n</task>\n";
constexpr char kRequest[] =
    "<task bytes='00000000000000000076' id='00000000000000000001' reply='00000000000000000000'>\n"
    "\t<getconfig>\n\t\t<id>lexicon</id>\n\t</getconfig>\n</task>\n";

#if defined(VTX_BENCH_PUGIXML)
// Parses and prints all three texts, because a relay handles the caller's task, the request made
// from it and the answer that comes back.
bool PugiRound()
{
    std::string printed;
    for (const char* text : {kTask, kRequest, kAnswer}) {
        pugi::xml_document document;
        if (!document.load_string(text))
            return false;
        std::ostringstream out;
        document.save(out, "\t", pugi::format_default);
        printed += out.str();
    }
    // Of the three texts only kAnswer holds a status element, so finding it shows that the loop
    // got as far as printing the answer.
    return printed.find("<status>success</status>") != std::string::npos;
}
#endif

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    DevOsServicesStart();
    // An empty result means the device layer was not installed, and there is nothing to relay to.
    if (vtxtest::InstallDeviceLayer().empty())
        return 1;
    // Set before the open below, so that the setting is already in force when the open runs.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "1", false);
    if (std::strstr(ScannerEntry(kOpen), "<status>success</status>") == nullptr)
        return 1;
    const vtxbench::Side ours{[] { return std::strstr(ScannerEntry(kTask), "<status>success</status>") != nullptr; }};
#if defined(VTX_BENCH_PUGIXML)
    const vtxbench::Side peer{&PugiRound};
    return vtxbench::Row("task-relay", 2000, ours, peer);
#else
    std::printf("%-18s %16s %16s %8s\n", "task-relay", "no pugixml", "-", "-");
    return 1;
#endif
}
