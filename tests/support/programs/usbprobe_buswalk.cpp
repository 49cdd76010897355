// A driver process whose USB back end walks a bus of three devices: it probes the scanner service's list of its
// model and prints which device each online entry and the selected scanner were given.
#include <cstdio>
#include <cstring>

#include "discovery/os_cosusbprobe_bus.h"
#include "os_coscfg.h"
#include "os_cosusbprobe.h"
#include "os_services.h"
#include "os_test_sandbox.h"

// The bus: the scanner twice under its ids (the second with the listed serial number), and another product.
EOSSTS OsUsbProbeWalkBus(COsUsbProbeStrategy& a_strategy, const OsUsbProbeBusRules& a_rules,
                         OsUsbProbeBusResult& a_result)
{
    if (!a_rules.blFilterRequired || a_rules.blVendorCheck)
        return OS_STS_FAIL;
    a_result = OsUsbProbeBusResult{};
    const struct
    {
        int32_t pid;
        const char* serial;
        uintptr_t device;
    } bus[] = {{0x1, "0000000000000000", 0x11}, {0x1, "150", 0x22}, {0x2, "150", 0x33}};
    for (const auto& device : bus) {
        OsUsbInfo* const entry = a_strategy.AppendOnline();
        if (entry == nullptr)
            return OS_STS_FAIL;
        entry->osusbfind = a_strategy.Filter(0).osusbfind;
        entry->osusbfind.lPid = device.pid;
        std::strcpy(entry->osusbfind.szSerialNumber, device.serial);
        entry->pvLibusbDevice = reinterpret_cast<void*>(device.device);
        entry->u32ProbeState = OS_USBPROBESTATE_ONLINE;
    }
    return OS_STS_SUCCESS;
}

int main(int argc, char** argv)
{
    vtxtest::EnterSandbox();
    if (argc < 2)
        return 2;
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(1, 24, "vtx_alpha", false);
    int result = 1;
    {
        COsUsbProbe probe(nullptr, nullptr, true);
        int backEnd = 0;
        probe.SetLibusb(reinterpret_cast<CLibusb*>(&backEnd));
        if (probe.RegisterDevicesForProbe(argv[1], nullptr) == OS_STS_SUCCESS) {
            std::printf("status=%d\n", int(probe.Probe()));
            for (OsUsbInfo* info = probe.GetFirstOnline(); info != nullptr; info = probe.GetNextOnline())
                std::printf("online=%p\n", info->pvLibusbDevice);
            OsUsbInfo* const selected = probe.GetFirst();
            std::printf("selected=%p\n", selected != nullptr ? selected->pvLibusbDevice : nullptr);
            result = 0;
        }
    }
    OsServicesStop();
    return result;
}
