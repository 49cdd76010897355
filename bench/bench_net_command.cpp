// Row net-command: a 64-byte command written and its 64-byte reply read through COsUsb::Ioctl, against the same
// exchange with bare socket calls to a second scanner of the same kind.
#include <cstdio>

#include "bench_net.h"
#include "os_bench.h"
#include "os_services.h"
#include "os_test_netconnection.h"

int main()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    constexpr size_t kSize = 64;
    constexpr int kExchanges = 500;
    vtxtest::NetScannerOptions options;
    options.record = false;
    options.echoPayload = true;
    vtxtest::NetScanner ours;
    vtxtest::NetScanner peer;
    options.address = "127.0.0.2";
    const bool started = ours.Start(options);
    options.address = "127.0.0.3";
    if (!started || !peer.Start(options)) {
        std::fprintf(stderr, "net-command: no scanner\n");
        return 1;
    }
    vtxtest::NetConnection connection = vtxtest::OpenNetConnection(ours);
    vtxbench::BareClient bareOut;
    vtxbench::BareClient bareIn;
    if (connection.usb == nullptr || !bareOut.Connect(peer, vtxtest::kNetBulkOut) ||
        !bareIn.Connect(peer, vtxtest::kNetBulkIn)) {
        std::fprintf(stderr, "net-command: no connection\n");
        return 1;
    }
    std::vector<uint8_t> command = vtxbench::Pattern(kSize, 3);
    std::vector<uint8_t> reply(kSize);
    const vtxbench::Side oursSide{[&] {
        for (int at = 0; at < kExchanges; ++at) {
            uint64_t count = 0;
            if (connection.usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, command.data(), kSize, &count, 0) !=
                    OS_STS_SUCCESS ||
                connection.usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, reply.data(), kSize, &count, 0) !=
                    OS_STS_SUCCESS ||
                count != kSize)
                return false;
        }
        return reply == command;
    }};
    const vtxbench::Side peerSide{[&] {
        for (int at = 0; at < kExchanges; ++at) {
            if (!bareOut.SendMessage(command) || !bareIn.ReceiveMessage(reply) || reply.size() != kSize)
                return false;
        }
        return reply == command;
    }};
    const int status = vtxbench::Row("net-command", 11, oursSide, peerSide);
    connection = {};
    ours.Stop();
    peer.Stop();
    OsServicesStop();
    return status;
}
