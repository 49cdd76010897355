// The simulated USB scanner as a process of its own, for the rig's guest: tests that need the scanner to outlive
// or compete with them, and benchmarks. Inside the sandbox it enters itself.
// usbscanner [--udc NAME] [--pid HEX] [--vid HEX] [--serial TEXT] [--echo] [--serve BYTES] [--ready FILE]
// Plugs in, writes "bus address" to the ready file, serves until SIGTERM or stdin ends, then unplugs. With
// --serve, bulk in always has so many bytes queued, so that a reader never waits for data.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "os_test_sandbox.h"
#include "os_test_usbscanner.h"

namespace {

volatile sig_atomic_t s_stop = 0;

void OnSignal(int)
{
    s_stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    vtxtest::UsbScannerOptions options;
    std::string ready;
    size_t serve = 0;
    for (int at = 1; at < argc; ++at) {
        const std::string arg = argv[at];
        const bool more = at + 1 < argc;
        if (arg == "--udc" && more)
            options.udc = argv[++at];
        else if (arg == "--pid" && more)
            options.pid = uint16_t(std::strtoul(argv[++at], nullptr, 16));
        else if (arg == "--vid" && more)
            options.vid = uint16_t(std::strtoul(argv[++at], nullptr, 16));
        else if (arg == "--serial" && more)
            options.serial = argv[++at];
        else if (arg == "--echo")
            options.echo = true;
        else if (arg == "--serve" && more)
            serve = std::strtoul(argv[++at], nullptr, 10);
        else if (arg == "--ready" && more)
            ready = argv[++at];
        else {
            std::fprintf(stderr, "usbscanner: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    vtxtest::EnterSandbox();
    if (!vtxtest::UsbScanner::Available()) {
        std::fprintf(stderr, "usbscanner: no gadget can be made here (the USB rig's guest has them)\n");
        return 1;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    vtxtest::UsbScanner scanner;
    if (!scanner.Start(options))
        return 1;
    if (!ready.empty())
        std::ofstream(ready) << scanner.BusNumber() << " " << scanner.Address() << "\n";
    while (s_stop == 0) {
        if (serve != 0 && scanner.Pending(vtxtest::kUsbBulkIn) < serve)
            scanner.Send(vtxtest::kUsbBulkIn, std::vector<uint8_t>(serve, 0x5a));
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, serve != 0 ? 1 : 100) > 0) {
            char byte;
            if (::read(0, &byte, 1) <= 0)
                break;
        }
    }
    scanner.Stop();
    return 0;
}
