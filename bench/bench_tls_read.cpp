// Row tls-read: 1 MiB messages from a simulated network scanner over TLS read through COsUsb::Ioctl, against a
// bare SSL_read loop reading the same messages from a second scanner of the same kind.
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
    options.tls = true;
    vtxtest::NetScanner ours;
    vtxtest::NetScanner peer;
    options.address = "127.0.0.2";
    const bool started = ours.Start(options);
    options.address = "127.0.0.3";
    vtxbench::TlsClient tls;
    if (!started || !peer.Start(options) || !tls.Load()) {
        std::fprintf(stderr, "tls-read: no scanner or no libssl\n");
        return 1;
    }
    vtxtest::NetConnection connection = vtxtest::OpenNetConnection(ours);
    vtxbench::BareClient bare;
    if (connection.usb == nullptr || !bare.Connect(peer, vtxtest::kNetBulkIn, &tls)) {
        std::fprintf(stderr, "tls-read: no connection\n");
        return 1;
    }
    const std::vector<uint8_t> message = vtxbench::Pattern(kSize, 5);
    std::vector<uint8_t> buffer(kSize);
    const vtxbench::Side oursSide{[&] {
        for (int at = 0; at < kMessages; ++at)
            ours.Send(vtxtest::kNetBulkIn, message);
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at) {
            uint64_t got = 0;
            good = connection.usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, buffer.data(), buffer.size(), &got, 0) ==
                       OS_STS_SUCCESS &&
                   got == kSize;
        }
        return good && buffer == message;
    }};
    const vtxbench::Side peerSide{[&] {
        for (int at = 0; at < kMessages; ++at)
            peer.Send(vtxtest::kNetBulkIn, message);
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at)
            good = bare.ReceiveMessage(buffer) && buffer.size() == kSize;
        return good && buffer == message;
    }};
    const int status = vtxbench::Row("tls-read", 11, oursSide, peerSide);
    connection = {};
    ours.Stop();
    peer.Stop();
    OsServicesStop();
    return status;
}
