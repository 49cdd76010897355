// `make demo`: inside the sandbox, installs the library, puts the example device manager in the model's folder,
// starts the simulated network scanner with a few two-sided sheets, runs the example caller against the installed
// device.so, and checks every pixel of the images it collected, and that the device manager left no folder behind.
//
//   demo <output folder> [sheets] [--front-only SHEET] [--bad-page PAGE]
//
// --front-only feeds that sheet without its rear page; --bad-page sends a broken header in place of that page
// (counted from 1), which fails the scan.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_netscanner.h"
#include "os_test_sandbox.h"

extern char** environ;

namespace {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
const char kModelFolder[] = "vtx_alpha";
const char kModel[] = "Vantrel Alpha";

uint8_t Pixel(int sheet, int side, uint32_t x, uint32_t y)
{
    // Bands that differ from sheet to sheet and side to side, so a swapped or repeated page shows.
    return uint8_t((x * 3 + y * 2 + uint32_t(sheet) * 50 + uint32_t(side) * 128) & 0xff);
}

void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

std::vector<uint8_t> Page(int sheet, int side, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> page = {'V', 'P', 'G', '1'};
    PutWord(page, width);
    PutWord(page, height);
    PutWord(page, uint32_t(side));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            page.push_back(Pixel(sheet, side, x, y));
    return page;
}

bool Run(const std::string& command)
{
    std::printf("$ %s\n", command.c_str());
    std::fflush(stdout);
    return std::system(command.c_str()) == 0;
}

std::string PathOf(EOSPATH id)
{
    char path[1024] = {};
    return COsCfg::GetPath(path, sizeof path, id) == OS_STS_SUCCESS ? path : "";
}

// The image as the caller left it: a PGM of the demo's size whose pixels are the page's.
bool ImageIsPage(const std::string& path, int sheet, int side)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    file >> magic >> width >> height >> depth;
    file.get();
    if (!file || magic != "P5" || width != kWidth || height != kHeight || depth != 255)
        return false;
    std::vector<char> pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (pixels.size() != size_t(kWidth) * kHeight)
        return false;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if (uint8_t(pixels[y * kWidth + x]) != Pixel(sheet, side, x, y))
                return false;
    return true;
}

struct Feed
{
    int sheet;
    int side; // 0 front, 1 rear
};

// The pages the scanner feeds, in order.
std::vector<Feed> Pages(int sheets, int frontOnly)
{
    std::vector<Feed> pages;
    for (int sheet = 1; sheet <= sheets; ++sheet) {
        pages.push_back({sheet, 0});
        if (sheet != frontOnly)
            pages.push_back({sheet, 1});
    }
    return pages;
}

// The device manager's page folders still in the temporary folder; it must remove its own.
std::vector<std::string> PageFoldersLeft()
{
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error))
        if (entry.path().filename().string().starts_with("devicemanager."))
            left.push_back(entry.path().string());
    return left;
}

pid_t Start(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    return posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? child : -1;
}

int Wait(pid_t child)
{
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [sheets]\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    int sheets = 3;
    int frontOnly = 0;
    int badPage = 0;
    for (int at = 2; at < argc; ++at) {
        if (std::strcmp(argv[at], "--front-only") == 0 && at + 1 < argc)
            frontOnly = std::atoi(argv[++at]);
        else if (std::strcmp(argv[at], "--bad-page") == 0 && at + 1 < argc)
            badPage = std::atoi(argv[++at]);
        else
            sheets = std::atoi(argv[at]);
    }
    const std::vector<Feed> pages = Pages(sheets, frontOnly);
    vtxtest::EnterSandbox();
    const std::string build = vtxtest::BuildDir();

    // The scanner service counts as installed: it is how a driver finds a network scanner.
    ::setenv("VTX_FORCEPROBE", "1", 1);
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, kModelFolder, false);
    const std::string service = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    const std::string list = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
    const std::string lib = "/opt/vantrel/" + std::string(kModelFolder) + "/lib";
    if (service.empty() || list.empty() ||
        !Run("mkdir -p \"$(dirname '" + service + "')\" && touch '" + service + "'") ||
        !Run("cmake --install '" + build + "' >/dev/null") ||
        !Run("cp '" + build + "/examples/devicemanager.so' " + lib + "/devicemanager.so") ||
        !Run("mkdir -p '" + output + "' && rm -f '" + output + "'/*.pgm")) {
        std::fprintf(stderr, "demo: could not install\n");
        return 1;
    }

    vtxtest::NetScannerOptions options;
    options.pid = 0x0001;
    vtxtest::NetScanner scanner;
    if (!scanner.Start(options) || !scanner.WriteListFile(list, kModelFolder, kModel)) {
        std::fprintf(stderr, "demo: the simulated scanner did not start\n");
        return 1;
    }
    std::printf("scanner %s at %s with %d sheets\n", kModel, scanner.Address().c_str(), sheets);
    OsServicesStop();
    std::fflush(stdout);

    const pid_t caller = Start({build + "/examples/scan_caller", lib + "/device.so", output});
    // The scanner's side of the protocol: each page request on bulk out gets the next page on bulk in.
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const int count = int(pages.size());
        for (int request = 1; request <= count + 1 && !done; ++request) {
            while (!done && !scanner.WaitReceived(vtxtest::kNetBulkOut, size_t(request), 200)) {
            }
            if (done)
                break;
            std::vector<uint8_t> page = Page(0, 0, 0, 0);
            if (request <= count) {
                const Feed& feed = pages[size_t(request - 1)];
                page = Page(feed.sheet, feed.side, kWidth, kHeight);
            }
            if (request == badPage)
                std::memcpy(page.data(), "BAD!", 4);
            scanner.Send(vtxtest::kNetBulkIn, page);
        }
    });
    const int result = Wait(caller);
    done = true;
    feeder.join();
    scanner.Stop();
    int wrong = 0;
    for (const std::string& folder : PageFoldersLeft()) {
        std::printf("%-40s WRONG: the device manager left it behind\n", folder.c_str());
        ++wrong;
    }
    if (result != 0) {
        std::fprintf(stderr, "demo: the caller failed (%d); the end of the library's log:\n", result);
        Run("tail -n 40 $(find /var -name 'device_*.log' 2>/dev/null) >&2");
        return 1;
    }
    for (const Feed& feed : pages) {
        const std::string file =
            output + "/sheet" + std::to_string(feed.sheet) + (feed.side == 0 ? "_front.pgm" : "_rear.pgm");
        const bool same = ImageIsPage(file, feed.sheet, feed.side);
        std::printf("%-40s %s\n", file.c_str(), same ? "pixels as scanned" : "WRONG");
        wrong += same ? 0 : 1;
    }
    return wrong == 0 ? 0 : 1;
}
