// Row usb-read: image reads from the simulated USB scanner through Ioctl, against a loop of libusb_bulk_transfer
// calls with the same piece size on the same open device. It needs the USB rig: on the host the program runs
// itself in the rig's virtual machine (scripts/usbvm/run) and prints the row measured there.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/os_libusb.h"
#include "os_bench.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_libusb.h"
#include "os_test_sandbox.h"
#include "os_test_usbscanner.h"
#include "transport/os_cosusb_impl.h"

namespace {

// Times reads of a 4 MiB image through COsUsb::Ioctl against direct libusb bulk transfers on the
// same open device. main picks the path: Measure runs the row where a USB scanner can be
// simulated, and RunInRig otherwise starts this same program in the virtual machine, where it
// comes back through the test-style arguments and reaches Measure.
constexpr const char* kRow = "usb-read";
constexpr size_t kImage = 4u << 20;
// Our side asks for 1 MiB at a time, so an image takes four calls; the peer needs 256 transfers of
// kPiece if each one is full.
constexpr size_t kRead = 1u << 20;
constexpr int kPiece = 16384;
constexpr int kRounds = 9;
constexpr uint16_t kPid = 0x0001;

// The rig's runner lists the program's tests and runs each: this program has one, the row.
int RunInRig(const char* self)
{
    // Done before EnterSandbox, so the path is built from the HOME the program was started with. A
    // value already set is kept.
    if (std::getenv("USBVM_CACHE") == nullptr && std::getenv("HOME") != nullptr)
        ::setenv("USBVM_CACHE", (std::string(std::getenv("HOME")) + "/.cache/vtx-usbvm").c_str(), 1);
    vtxtest::EnterSandbox();
    const std::string command = vtxtest::SourceDir() + "/scripts/usbvm/run " + self + " UsbRead.Row 2>&1";
    FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 1;
    char line[512];
    bool printed = false;
    std::string log;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        log += line;
        // Only lines that begin with the row's name reach standard output. The others are kept in
        // the log, which is shown if no row appears.
        if (std::strncmp(line, kRow, std::strlen(kRow)) == 0) {
            std::fputs(line, stdout);
            printed = true;
        }
    }
    const int status = ::pclose(pipe);
    if (!printed) {
        std::fputs(log.c_str(), stderr);
        std::printf("%-18s %16s %16s %8s\n", kRow, "FAILED", "-", "-");
    }
    // A printed row is not enough: the rig's run must also have ended with status 0.
    return printed && status == 0 ? 0 : 1;
}

int Measure()
{
    vtxtest::EnterSandbox();
    OsServicesStart(nullptr, false, nullptr);
    // Set before the connection is created and initialised, so that Init already sees it.
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELIBUSB, "1", false);
    int result = 1;
    {
        vtxtest::UsbScanner scanner;
        COsUsb usb;
        OsUsbInfo record{};
        if (!scanner.Start({.pid = kPid, .serial = "BENCH001"}) ||
            usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr) != OS_STS_SUCCESS) {
            std::fprintf(stderr, "%s: no scanner or no connection\n", kRow);
        } else {
            // The peer borrows the libusb object of our own connection, which is how both sides
            // come to use one open device.
            CLibusb& libusb = *usb.GetImpl()->State()->usb.plibusb;
            record.osusbfind.eosusbwire = OS_USBWIRE_USB;
            record.osusbfind.lVid = OS_BUILD_USB_VENDOR_ID;
            record.osusbfind.lPid = kPid;
            usb.GetImpl()->State()->posusbinfo = &record;
            OsUsbOpen open{};
            open.pvHandle = &record;
            open.u8Configuration = 1;
            open.u8NoDeviceLock = 1;
            open.aosusbopenpipe[0] = {OS_USBPIPE_IMAGEFRONT, 2, 0, {}};
            open.aosusbopenpipe[1] = {OS_USBPIPE_BULKOUT, 2, 0, {}};
            // The device is selected first, and OpenAndLock then works on that selection.
            if (!vtxtest::SelectUsbDevice(usb, libusb, kPid) || usb.OpenAndLock(&open, false) != OS_STS_SUCCESS) {
                std::fprintf(stderr, "%s: the open failed\n", kRow);
            } else {
                std::vector<uint8_t> image(kImage);
                // The pattern moves on by one every 4,096 bytes, so a piece delivered at the wrong
                // place shows up: offset 0 holds 0 and offset 4096 holds 1.
                for (size_t i = 0; i < image.size(); ++i)
                    image[i] = uint8_t(i * 31 + (i >> 12));
                std::vector<uint8_t> got(kImage);
                const vtxbench::Side ours{[&] {
                    scanner.Send(vtxtest::kUsbBulkIn, image);
                    // Each call must deliver exactly 1 MiB; a short read fails the round even when
                    // the status is success.
                    for (size_t at = 0; at < kImage; at += kRead) {
                        uint64_t count = 0;
                        if (usb.Ioctl(OS_USBIOCTL_IMAGEFRONT, nullptr, 0, got.data() + at, kRead, &count, 0) !=
                                OS_STS_SUCCESS ||
                            count != kRead)
                            return false;
                    }
                    return got == image;
                }};
                const vtxbench::Side peer{[&] {
                    scanner.Send(vtxtest::kUsbBulkIn, image);
                    // The step is the number of bytes moved, since a transfer may be short. One
                    // that moves nothing counts as failure, or the loop would never end.
                    for (size_t at = 0; at < kImage;) {
                        int moved = 0;
                        if (libusb.LibusbBulkTransfer(0x82, got.data() + at, kPiece, &moved, 120000) != 0 || moved <= 0)
                            return false;
                        at += size_t(moved);
                    }
                    return got == image;
                }};
                result = vtxbench::Row(kRow, kRounds, ours, peer);
            }
        }
    }
    // Runs after the inner block has ended, so the connection and the scanner are gone before the
    // services stop.
    OsServicesStop();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Answers the rig's request for a test list in the layout of a test program, naming the
        // one test that RunInRig asks for.
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            std::printf("UsbRead.\n  Row\n");
            return 0;
        }
        // The filter's value is not looked at, because there is just one thing to run.
        if (std::strncmp(argv[i], "--gtest_filter=", 15) == 0)
            return Measure();
    }
    if (vtxtest::UsbScanner::Available())
        return Measure();
    return RunInRig(argv[0]);
}
