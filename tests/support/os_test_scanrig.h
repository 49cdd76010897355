// A whole scan as users' programs make it, for the demo and the host tests: the library installed for the demo
// model with the example device manager beside it, and the simulated network scanner named in the service's list
// file, feeding two-sided sheets of known pixels when the device manager asks for pages.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "os_test_netscanner.h"

namespace vtxtest {

constexpr uint32_t kScanWidth = 320;
constexpr uint32_t kScanHeight = 240;

// The pixel of a side (0 front, 1 rear) of a sheet; bands differ between sheets and sides, so a swapped or repeated
// page shows.
uint8_t ScanPixel(int sheet, int side, uint32_t x, uint32_t y);
// The page message the device manager reads; a page of 0 by 0 ends the job.
std::vector<uint8_t> ScanPage(int sheet, int side, uint32_t width, uint32_t height);
// The image a caller wrote: a PGM of the rig's size whose pixels are that side's.
bool ScanImageIsPage(const std::string& path, int sheet, int side);
// The caller's file name of a side.
std::string ScanImageName(int sheet, int side);

// A page the scanner feeds: a side (0 front, 1 rear) of a sheet.
struct ScanFeed
{
    int sheet;
    int side;
};
// The pages of so many two-sided sheets, in order; the sheet frontOnly names has no rear page.
std::vector<ScanFeed> ScanSheets(int sheets, int frontOnly = 0);

// How the scanner misbehaves on the page message of one request (counted from 1; 0 none): the message stops after
// cutBytes and its connection is reset, or it goes out with a broken header.
struct ScanFault
{
    int request = 0;
    size_t cutBytes = 0;
    bool badHeader = false;
};

class ScanRig
{
public:
    ScanRig() = default;
    ~ScanRig();
    ScanRig(const ScanRig&) = delete;
    ScanRig& operator=(const ScanRig&) = delete;

    // Installs the build into the sandbox's /opt, puts the device manager beside the library and starts the
    // scanner, over TLS when asked; false with the reason.
    bool Start(std::string* error, bool tls = false);
    // The installed device.so.
    std::string Library() const { return m_strLibrary; }
    static const char* Model();
    NetScanner& Scanner() { return m_scanner; }
    // Sets a value of the device's settings in the installed settings file, for every later load of the library.
    bool Setting(const std::string& name, const std::string& value);

    // Answers the next page requests with these pages and then the end of the job, on a thread of its own.
    void Feed(std::vector<ScanFeed> pages, ScanFault fault = {});
    // Stops answering, and forgets requests and pages that no connection took.
    void StopFeeding();

private:
    NetScanner m_scanner;
    std::string m_strLibrary;
    std::thread m_threadFeeder;
    std::atomic<bool> m_blStop{false};
};

} // namespace vtxtest
