// ScannerEntry with any text as a task, on a device that stays open between inputs as long as they let it: every
// input gets a reply, and the device survives whatever the task holds.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_devicemanager.h"
#include "os_test_sandbox.h"

namespace {

constexpr char kOpen[] = "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000000'>"
                         "<interfaceopen><standalone>true</standalone></interfaceopen></task>";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    // Held for the whole run, so that the device's own starts and stops nest inside it.
    DevOsServicesStart();
    const std::string manager = vtxtest::InstallDeviceLayer();
    if (manager.empty())
        std::abort();
    // The device unloads its manager on every close, but the fuzzer reads the coverage counters of each module it
    // has seen after every input: pinned here, the manager stays mapped for the whole run.
    if (dlopen(manager.c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr)
        std::abort();
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDRETRIES, "1", false);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSBFINDFIRSTCONNECTEDDELAY, "0", false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (DevGetDevice() == nullptr)
        ScannerEntry(kOpen);
    const std::string task(reinterpret_cast<const char*>(data), size);
    const char* const reply = ScannerEntry(task.c_str());
    if (reply == nullptr || std::strstr(reply, "<reportstatus>") == nullptr)
        std::abort();
    return 0;
}
