// Row net-command: a 64-byte command written and its 64-byte reply read through COsUsb::Ioctl, against the same
// exchange with bare socket calls to a second scanner of the same kind.
#include "bench_net.h"

int main()
{
    constexpr size_t kSize = 64;
    constexpr int kExchanges = 500;
    vtxbench::ScannerPair pair;
    vtxtest::NetScannerOptions options;
    options.echoPayload = true;
    vtxbench::BareClient bareOut;
    vtxbench::BareClient bareIn;
    if (!pair.Start(options, "net-command") || !bareOut.Connect(pair.peer, vtxtest::kNetBulkOut) ||
        !bareIn.Connect(pair.peer, vtxtest::kNetBulkIn))
        return 1;
    std::vector<uint8_t> command = vtxbench::Pattern(kSize, 3);
    std::vector<uint8_t> reply(kSize);
    const vtxbench::Side ours{[&] {
        for (int at = 0; at < kExchanges; ++at) {
            uint64_t count = 0;
            if (pair.connection.usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, command.data(), kSize, &count, 0) !=
                    OS_STS_SUCCESS ||
                pair.connection.usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, reply.data(), kSize, &count, 0) !=
                    OS_STS_SUCCESS ||
                count != kSize)
                return false;
        }
        return reply == command;
    }};
    const vtxbench::Side peer{[&] {
        for (int at = 0; at < kExchanges; ++at) {
            if (!bareOut.SendMessage(command) || !bareIn.ReceiveMessage(reply) || reply.size() != kSize)
                return false;
        }
        return reply == command;
    }};
    return vtxbench::Row("net-command", 11, ours, peer);
}
