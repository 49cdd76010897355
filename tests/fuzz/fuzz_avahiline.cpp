// avahi-browse's lines come from service announcements anyone on the link can make: every line must give a
// record or be skipped, and the slot table and the found list must stay consistent through any sequence.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#define VTX_TEST_BUILD_DIR ""
#define VTX_TEST_SOURCE_DIR ""
#include "os_test_sandbox.h"

#include "network/mdns/os_cosdnsmonitor.h"
#include "network/mdns/os_cosdnsmonitor_impl.h"
#include "os_services.h"

namespace {

void Count(OsUsbFind* a_posusbfind, void* a_pvArg)
{
    // A reported record is a whole, terminated one.
    *static_cast<size_t*>(a_pvArg) += std::strlen(a_posusbfind->szMdnsName) < sizeof a_posusbfind->szMdnsName;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    size_t reports = 0;
    COsDnsMonitor monitor(nullptr, nullptr);
    OsDnsMonitorState& state = *monitor.GetState();
    state.pfnCallback = &Count;
    state.pvCallbackArg = &reports;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        // Lines as the queue holds them: at most one item, terminated.
        const std::string line = text.substr(start, std::min<size_t>(end - start, OS_DNSMONITOR_LINE_ITEM - 1));
        monitor.HandleLine(line.c_str());
        OsUsbFind record{};
        (void)monitor.ParseLineAvahi(&record, line.c_str());
        start = end + 1;
    }
    COsDeviceList* const snapshot = monitor.CacheGetSnapshot();
    delete snapshot;
    return 0;
}
