// scan-small: three two-sided sheets from the simulated network scanner, end to end: the example caller's whole
// scan through the installed library (open, lock, set up, scan, collect, unlock, close). Peer: a bare loop that
// makes the same requests on the same connections with plain socket calls: the echo of each connection, the lock,
// the page requests, the unlock, with the pages written to files as the device manager writes them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_net.h"
#include "os_test_scanrig.h"

#define main ScanCallerMain
#include "../examples/scan_caller.cpp"
#undef main

namespace {

constexpr int kSheets = 3;
const std::string kOurs = "/tmp/bench_scan_small/ours";
const std::string kPeer = "/tmp/bench_scan_small/peer";

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

bool AllPagesIn(const std::string& folder, const std::vector<vtxtest::ScanFeed>& pages)
{
    for (const vtxtest::ScanFeed& feed : pages)
        if (!vtxtest::ScanImageIsPage(folder + "/" + vtxtest::ScanImageName(feed.sheet, feed.side), feed.sheet,
                                      feed.side))
            return false;
    return true;
}

// The caller prints a line a task: kept out of the row.
int QuietScan(const std::string& library, const std::string& folder)
{
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    std::string program = "scan_caller";
    std::vector<char*> argv = {program.data(), const_cast<char*>(library.c_str()), const_cast<char*>(folder.c_str()),
                               nullptr};
    const int result = ScanCallerMain(3, argv.data());
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return result;
}

// What the library sent on the lock connection in its scan: the lock and the unlock.
struct Requests
{
    std::vector<std::vector<uint8_t>> lockOut;
};

bool BareScan(const vtxtest::NetScanner& scanner, const Requests& requests, const std::vector<vtxtest::ScanFeed>& pages)
{
    vtxbench::BareClient lockOut;
    vtxbench::BareClient lockIn;
    std::vector<uint8_t> reply;
    if (requests.lockOut.size() < 2 || !lockOut.Connect(scanner, vtxtest::kNetLockOut) ||
        !lockIn.Connect(scanner, vtxtest::kNetLockIn) || !lockOut.SendMessage(requests.lockOut.front()) ||
        !lockIn.ReceiveMessage(reply))
        return false;
    vtxbench::BareClient data[4];
    const int pipes[4] = {vtxtest::kNetBulkIn, vtxtest::kNetBulkOut, vtxtest::kNetControl, vtxtest::kNetInterrupt};
    for (int i = 0; i < 4; ++i)
        if (!data[i].Connect(scanner, pipes[i]))
            return false;
    const std::vector<uint8_t> request = {'P', 'A', 'G', 'E'};
    std::vector<uint8_t> page;
    for (size_t at = 0; at <= pages.size(); ++at) {
        if (!data[1].SendMessage(request) || !data[0].ReceiveMessage(page) || page.size() < 16)
            return false;
        uint32_t width = 0;
        uint32_t height = 0;
        std::memcpy(&width, page.data() + 4, 4);
        std::memcpy(&height, page.data() + 8, 4);
        if (width == 0)
            break;
        if (at == pages.size() || page.size() != 16 + size_t(width) * height)
            return false;
        const std::string path = kPeer + "/" + vtxtest::ScanImageName(pages[at].sheet, pages[at].side);
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        std::fprintf(file, "P5\n%u %u\n255\n", width, height);
        const bool written = std::fwrite(page.data() + 16, 1, page.size() - 16, file) == page.size() - 16;
        if (std::fclose(file) != 0 || !written)
            return false;
    }
    return lockOut.SendMessage(requests.lockOut.back()) && lockIn.ReceiveMessage(reply);
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    vtxtest::ScanRig rig;
    std::string error;
    if (!rig.Start(&error) || !Run("mkdir -p " + kOurs + " " + kPeer)) {
        std::fprintf(stderr, "scan-small: %s\n", error.c_str());
        return 1;
    }
    const std::vector<vtxtest::ScanFeed> pages = vtxtest::ScanSheets(kSheets);
    // One scan first, to learn what the library asks on the lock connection.
    rig.Feed(pages);
    const bool learned = QuietScan(rig.Library(), kOurs) == 0 && AllPagesIn(kOurs, pages);
    rig.StopFeeding();
    Requests requests;
    requests.lockOut = rig.Scanner().Received(vtxtest::kNetLockOut);
    if (!learned || requests.lockOut.size() < 2) {
        std::fprintf(stderr, "scan-small: the first scan failed\n");
        return 1;
    }
    const vtxbench::Side ours{[&] {
                                  rig.Feed(pages);
                                  const bool good = QuietScan(rig.Library(), kOurs) == 0;
                                  rig.StopFeeding();
                                  return good && AllPagesIn(kOurs, pages);
                              },
                              [&] { return Run("rm -f " + kOurs + "/*.pgm"); }};
    const vtxbench::Side peer{[&] {
                                  rig.Feed(pages);
                                  const bool good = BareScan(rig.Scanner(), requests, pages);
                                  rig.StopFeeding();
                                  return good && AllPagesIn(kPeer, pages);
                              },
                              [&] { return Run("rm -f " + kPeer + "/*.pgm"); }};
    return vtxbench::Row("scan-small", 15, ours, peer);
}
