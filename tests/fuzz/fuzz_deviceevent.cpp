// The three event entries with any text as a task; the first byte picks the entry. Each object stays open between
// inputs as long as they let it: every input gets a reply, and a PIN never reaches the reply of another task.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/dev_cdevdeviceevent_internal.h"
#include "device/dev_cdevdeviceeventhttp.h"
#include "device/dev_cdevdeviceeventlegacy.h"
#include "device/deviceentry_internal.h"
#include "deviceentry.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace {

constexpr char kOpen[] = "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000000'>"
                         "<interfaceopen/></task>";

using Entry = const char* (*)(const char*);

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    // Held for the whole run, so that the objects' own starts and stops nest inside it.
    DevOsServicesStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    static constexpr Entry kEntries[] = {DeviceEvent, DeviceEventHttp, DeviceEventLegacy};
    const Entry entry = kEntries[data[0] % 3];
    const bool open = entry == DeviceEvent       ? DevGetDeviceEvent() != nullptr
                      : entry == DeviceEventHttp ? DevGetDeviceEventHttp() != nullptr
                                                 : DevGetDeviceEventLegacy() != nullptr;
    if (!open)
        entry(kOpen);
    const std::string task(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* const reply = entry(task.c_str());
    if (reply == nullptr || std::strstr(reply, "<status>") == nullptr)
        std::abort();
    return 0;
}
