// Row net-write: 1 MiB messages to a simulated network scanner written through COsUsb::Ioctl, against a bare
// send loop writing the same frames to a second scanner of the same kind.
#include "bench_net.h"

int main()
{
    constexpr size_t kSize = 1u << 20;
    constexpr int kMessages = 32;
    vtxbench::ScannerPair pair;
    vtxbench::BareClient bare;
    if (!pair.Start({}, "net-write") || !bare.Connect(pair.peer, vtxtest::kNetBulkOut))
        return 1;
    std::vector<uint8_t> message = vtxbench::Pattern(kSize, 9);
    size_t oursSent = 0;
    size_t peerSent = 0;
    const vtxbench::Side ours{[&] {
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at) {
            uint64_t written = 0;
            good = pair.connection.usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, message.data(), message.size(),
                                              &written, 0) == OS_STS_SUCCESS &&
                   written == kSize;
        }
        oursSent += kMessages;
        // Done when the scanner has read every frame whole.
        return good && pair.ours.WaitReceived(vtxtest::kNetBulkOut, oursSent, 60000);
    }};
    const vtxbench::Side peer{[&] {
        bool good = true;
        for (int at = 0; at < kMessages && good; ++at)
            good = bare.SendMessage(message);
        peerSent += kMessages;
        return good && pair.peer.WaitReceived(vtxtest::kNetBulkOut, peerSent, 60000);
    }};
    return vtxbench::Row("net-write", 15, ours, peer);
}
