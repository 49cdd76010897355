// Row net-write: 1 MiB messages to a simulated network scanner written through COsUsb::Ioctl, against a bare
// send loop writing the same frames to a second scanner of the same kind.
#include <cstdio>

#include "bench_net.h"
#include "os_bench.h"
#include "os_services.h"
#include "os_test_netconnection.h"

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    constexpr size_t kSize = 1u << 20;
    constexpr int kMessages = 32;
    vtxtest::NetScannerOptions options;
    options.record = false;
    vtxtest::NetScanner ours;
    vtxtest::NetScanner peer;
    options.address = "127.0.0.2";
    const bool started = ours.Start(options);
    options.address = "127.0.0.3";
    if (!started || !peer.Start(options)) {
        std::fprintf(stderr, "net-write: no scanner\n");
        return 1;
    }
    vtxtest::NetConnection connection = vtxtest::OpenNetConnection(ours);
    vtxbench::BareClient bare;
    if (connection.usb == nullptr || !bare.Connect(peer, vtxtest::kNetBulkOut)) {
        std::fprintf(stderr, "net-write: no connection\n");
        return 1;
    }
    std::vector<uint8_t> message = vtxbench::Pattern(kSize, 9);
    size_t oursSent = 0;
    size_t peerSent = 0;
    const vtxbench::Side oursSide{[&] {
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at) {
            uint64_t written = 0;
            good = connection.usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, message.data(), message.size(), &written,
                                         0) == OS_STS_SUCCESS &&
                   written == kSize;
        }
        oursSent += kMessages;
        // Done when the scanner has read every frame whole.
        return good && ours.WaitReceived(vtxtest::kNetBulkOut, oursSent, 60000);
    }};
    const vtxbench::Side peerSide{[&] {
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at)
            good = bare.SendMessage(message);
        peerSent += kMessages;
        return good && peer.WaitReceived(vtxtest::kNetBulkOut, peerSent, 60000);
    }};
    const int status = vtxbench::Row("net-write", 15, oursSide, peerSide);
    connection = {};
    ours.Stop();
    peer.Stop();
    OsServicesStop();
    return status;
}
