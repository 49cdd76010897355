// The installed library, the example device manager and the simulated network scanner of a whole scan.
#include "os_test_scanrig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "os_test_sandbox.h"

namespace vtxtest {

namespace {

// Installs the library, starts a simulated network scanner, feeds it known pages and checks the
// images that come out. Start prepares everything, Feed runs a thread that answers page requests,
// and StopFeeding ends that thread. The page sent and the check of a written image both take their
// pixels from ScanPixel, so they cannot drift apart.
const char kModelFolder[] = "vtx_alpha";
const char kModel[] = "Vantrel Alpha";

// Least significant byte first, whatever the host's byte order: 320 (0x140) goes out as 40 01 00
// 00.
void PutWord(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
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

} // namespace

uint8_t ScanPixel(int sheet, int side, uint32_t x, uint32_t y)
{
    // Wraps at 256: sheet 1, side 1, x 20, y 20 gives 60 + 40 + 50 + 128 = 278, stored as 22.
    return uint8_t((x * 3 + y * 2 + uint32_t(sheet) * 50 + uint32_t(side) * 128) & 0xff);
}

// A 16-byte header, then one byte per pixel, row by row: 320 by 240 makes 76,816 bytes, and 0 by 0
// leaves the header alone.
std::vector<uint8_t> ScanPage(int sheet, int side, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> page = {'V', 'P', 'G', '1'};
    PutWord(page, width);
    PutWord(page, height);
    PutWord(page, uint32_t(side));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            page.push_back(ScanPixel(sheet, side, x, y));
    return page;
}

bool ScanImageIsPage(const std::string& path, int sheet, int side)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    uint32_t width = 0;
    uint32_t height = 0;
    int depth = 0;
    file >> magic >> width >> height >> depth;
    // Takes the single whitespace byte after the depth; left in, it would count as a pixel and
    // fail the size check.
    file.get();
    if (!file || magic != "P5" || width != kScanWidth || height != kScanHeight || depth != 255)
        return false;
    std::vector<char> pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (pixels.size() != size_t(kScanWidth) * kScanHeight)
        return false;
    for (uint32_t y = 0; y < kScanHeight; ++y)
        for (uint32_t x = 0; x < kScanWidth; ++x)
            if (uint8_t(pixels[y * kScanWidth + x]) != ScanPixel(sheet, side, x, y))
                return false;
    return true;
}

std::vector<ScanFeed> ScanSheets(int sheets, int frontOnly)
{
    std::vector<ScanFeed> pages;
    for (int sheet = 1; sheet <= sheets; ++sheet) {
        pages.push_back({sheet, 0});
        // Sheets count from 1, so the default frontOnly of 0 matches none. ScanSheets(2, 1) gives
        // 1 front, 2 front, 2 rear.
        if (sheet != frontOnly)
            pages.push_back({sheet, 1});
    }
    return pages;
}

std::string ScanImageName(int sheet, int side)
{
    return "sheet" + std::to_string(sheet) + (side == 0 ? "_front.pgm" : "_rear.pgm");
}

ScanRig::~ScanRig()
{
    // The feeder thread uses m_scanner, so it has to end before the scanner stops.
    StopFeeding();
    m_scanner.Stop();
}

const char* ScanRig::Model()
{
    return kModel;
}

bool ScanRig::Start(std::string* error, bool tls)
{
    const std::string build = BuildDir();
    // The scanner service counts as installed: it is how a driver finds a network scanner.
    ::setenv("VTX_FORCEPROBE", "1", 1);
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, kModelFolder, false);
    const std::string service = PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    const std::string list = PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
    const std::string lib = "/opt/vantrel/" + std::string(kModelFolder) + "/lib";
    m_strLibrary = lib + "/device.so";
    bool ok = !service.empty() && !list.empty() &&
              Run("mkdir -p \"$(dirname '" + service + "')\" && touch '" + service + "'") &&
              Run("cmake --install '" + build + "' >/dev/null") &&
              Run("cp '" + build + "/examples/devicemanager.so' " + lib + "/devicemanager.so");
    if (!ok) {
        *error = "could not install";
    } else {
        NetScannerOptions options;
        options.pid = 0x0001;
        options.tls = tls;
        ok = m_scanner.Start(options) && m_scanner.WriteListFile(list, kModelFolder, kModel);
        if (!ok)
            *error = "the simulated scanner did not start";
    }
    OsServicesStop();
    return ok;
}

bool ScanRig::Setting(const std::string& name, const std::string& value)
{
    const std::string path = "/opt/vantrel/common/const/" + std::string(kModelFolder) + "_const.ini";
    std::ifstream in(path);
    std::string text;
    bool placed = false;
    for (std::string line; std::getline(in, line);) {
        text += line + "\n";
        // The setting goes directly below the first such section header; without that line the
        // file is left as it was.
        if (!placed && line == "[device.dsidentity]") {
            text += name + "=" + value + "\n";
            placed = true;
        }
    }
    if (!placed)
        return false;
    in.close();
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

void ScanRig::Feed(std::vector<ScanFeed> pages, ScanFault fault)
{
    // A running feeder must be joined first: assigning to a joinable std::thread terminates the
    // program. The records are cleared because the new thread counts requests from 1.
    StopFeeding();
    m_scanner.ClearRecords();
    m_blStop = false;
    // The scanner's side of the page protocol: each request on bulk out gets the next page on bulk in.
    m_threadFeeder = std::thread([this, pages = std::move(pages), fault] {
        const int count = int(pages.size());
        // One request more than there are pages, since the last is answered with the end-of-job
        // page: 3 pages mean 4 answers.
        for (int request = 1; request <= count + 1 && !m_blStop; ++request) {
            // Waits in short turns so that a stop is noticed while no request comes.
            while (!m_blStop && !m_scanner.WaitReceived(kNetBulkOut, size_t(request), 200)) {
            }
            if (m_blStop)
                break;
            std::vector<uint8_t> page = ScanPage(0, 0, 0, 0);
            if (request <= count) {
                const ScanFeed& feed = pages[size_t(request - 1)];
                page = ScanPage(feed.sheet, feed.side, kScanWidth, kScanHeight);
            }
            // A broken header wins over cutBytes when both are given. The cut is set up before the
            // Send it is meant for.
            if (request == fault.request && fault.badHeader)
                std::memcpy(page.data(), "BAD!", 4);
            else if (request == fault.request)
                m_scanner.ResetAfter(kNetBulkIn, fault.cutBytes);
            m_scanner.Send(kNetBulkIn, page);
        }
    });
}

void ScanRig::StopFeeding()
{
    m_blStop = true;
    if (m_threadFeeder.joinable())
        m_threadFeeder.join();
    // Only after the join, as a feeder still running could queue another page behind this call.
    m_scanner.DropPending();
}

} // namespace vtxtest
