// The simulated USB scanner against real peers: lsusb, udevadm and libusb itself, without the library, so that
// a fault of the rig shows here and not as a fault of the library's USB tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "os_build.h"
#include "os_test_process.h"
#include "os_test_usbscanner.h"
#include "os_usbvm_rig.h"

namespace vtxtest {
namespace {

// Checks the simulated scanner from the host's side through plain libusb calls and the system's
// USB tools. A test starts a UsbScanner, opens it by ids and serial number with Open, moves data
// with Bulk and compares it with what the scanner object recorded. The fixture holds one context
// and at most one claimed handle, which TearDown gives back in the order that libusb needs:
// interface, handle, context.
class UsbvmScanner : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(libusb_init(&m_context), 0); }
    void TearDown() override
    {
        if (m_handle != nullptr) {
            libusb_release_interface(m_handle, 0);
            libusb_close(m_handle);
        }
        libusb_exit(m_context);
    }

    // Opens the device with these ids and serial number and claims its interface, giving the host up to five
    // seconds to enumerate a gadget that has just come up.
    bool Open(uint16_t vid, uint16_t pid, const std::string& serial)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (TryOpen(vid, pid, serial))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Goes through the devices once and keeps the first one that matches and can be claimed. A
    // false result is normal while the host is still enumerating, so Open calls it again.
    bool TryOpen(uint16_t vid, uint16_t pid, const std::string& serial)
    {
        libusb_device** list = nullptr;
        // An error gives a negative count, so the loop below does not run.
        const ssize_t count = libusb_get_device_list(m_context, &list);
        for (ssize_t i = 0; i < count && m_handle == nullptr; ++i) {
            libusb_device_descriptor descriptor{};
            libusb_device_handle* handle = nullptr;
            // The open stands last in the condition, so a device with other ids is not opened at
            // all and continue leaves no handle behind.
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != vid ||
                descriptor.idProduct != pid || libusb_open(list[i], &handle) != 0)
                continue;
            // Zeroed first, so a serial number that cannot be read compares as an empty string.
            unsigned char text[256] = {};
            libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
            // The handle is kept just when the interface is claimed too, which is why TearDown can
            // release it without asking. Otherwise it is closed here.
            if (serial == reinterpret_cast<char*>(text) && libusb_claim_interface(handle, 0) == 0)
                m_handle = handle;
            else
                libusb_close(handle);
        }
        // The 1 also drops the list's references to the devices. The open handle holds a reference
        // of its own, so m_handle stays good.
        libusb_free_device_list(list, 1);
        return m_handle != nullptr;
    }

    // The direction is in the top bit of the endpoint address: 0x82 reads and 0x02 writes. The
    // count in moved also tells how much went through before a time-out.
    int Bulk(unsigned char endpoint, std::vector<uint8_t>& data, int& moved, unsigned timeout = 5000)
    {
        return libusb_bulk_transfer(m_handle, endpoint, data.data(), int(data.size()), &moved, timeout);
    }

    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
};

TEST_F(UsbvmScanner, PresentsTheBuildsIdentityToLsusbAndLibusb)
{
    UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.pid = 0x0002, .serial = "US424242", .product = "Vantrel Beta"}));
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:0002", unsigned(OS_BUILD_USB_VENDOR_ID));
    const std::string listed = Output(std::string("lsusb -v -d ") + ids + " 2>/dev/null");
    EXPECT_NE(listed.find("US424242"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Vantrel Beta"), std::string::npos);
    // Three endpoints towards the host, with 0x80 set, and three away from it. The spaces in the
    // search text follow the column layout of lsusb.
    for (const char* endpoint : {"0x81", "0x01", "0x82", "0x02", "0x86", "0x07"})
        EXPECT_NE(listed.find(std::string("bEndpointAddress     ") + endpoint), std::string::npos) << endpoint;
    EXPECT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0002, "US424242"));
    EXPECT_GT(scanner.BusNumber(), 0);
    EXPECT_GT(scanner.Address(), 0);
}

TEST_F(UsbvmScanner, EchoesBulkDataAndServesItInPieces)
{
    UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.echo = true}));
    ASSERT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0001, "US000001"));
    std::vector<uint8_t> out(1000);
    // The cast keeps the low 8 bits: byte 37 is 259 and becomes 3. A shifted or swapped piece
    // would therefore show.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(i * 7);
    int moved = 0;
    ASSERT_EQ(Bulk(0x02, out, moved), 0);
    EXPECT_EQ(moved, 1000);
    // The buffer is larger than the echo. As 1000 is not a multiple of the packet size, the last
    // packet is short and ends the read at 1000 bytes.
    std::vector<uint8_t> in(4096);
    ASSERT_EQ(Bulk(0x82, in, moved), 0);
    ASSERT_EQ(moved, 1000);
    in.resize(1000);
    EXPECT_EQ(in, out);
    EXPECT_EQ(scanner.Received(kUsbBulkOut), out);

    // 1 MiB served in writes of 64 KiB reaches a reader of 16 KiB pieces whole; a short write ends a read.
    std::vector<uint8_t> image(1 << 20);
    // Mixing in the higher bits makes neighbouring blocks of 256 bytes differ: byte 0 is 0 and
    // byte 256 is 1.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i ^ (i >> 8));
    scanner.SetPiece(65536);
    scanner.Send(kUsbBulkIn, image);
    // Queued behind the image, so it must come out as a read of its own and not join the image's
    // last piece.
    scanner.Send(kUsbBulkIn, std::vector<uint8_t>(100, 0x55));
    std::vector<uint8_t> got;
    std::vector<uint8_t> piece(16384);
    while (got.size() < image.size()) {
        ASSERT_EQ(Bulk(0x82, piece, moved), 0);
        // A piece of 64 KiB fills exactly four reads of 16 KiB, so none of the 64 reads may come
        // up short.
        ASSERT_EQ(moved, 16384);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of bytes.
    EXPECT_TRUE(got == image);
    ASSERT_EQ(Bulk(0x82, piece, moved), 0);
    EXPECT_EQ(moved, 100);
}

TEST_F(UsbvmScanner, OutPipeThatStopsTakingDataTimesTheWriterOut)
{
    UsbScanner scanner;
    ASSERT_TRUE(scanner.Start());
    ASSERT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0001, "US000001"));
    scanner.AcceptOnly(kUsbBulkOut, 4096);
    std::vector<uint8_t> out(16384, 0xa5);
    int moved = 0;
    // The scanner stops after 4096 of 16384 bytes, so the transfer runs into its 1000 ms limit but
    // still reports the part that was taken.
    EXPECT_EQ(Bulk(0x02, out, moved, 1000), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(moved, 4096);
    EXPECT_EQ(scanner.Received(kUsbBulkOut).size(), 4096u);
    scanner.Resume(kUsbBulkOut);
    // Goes on where the first transfer stopped: 12288 bytes remain, and with the 4096 before they
    // make up the 16384 expected below.
    std::vector<uint8_t> rest(out.begin() + moved, out.end());
    EXPECT_EQ(Bulk(0x02, rest, moved), 0);
    // The host's transfer may finish before the scanner object has recorded the data, so the test
    // waits before it counts.
    EXPECT_TRUE(scanner.WaitReceived(kUsbBulkOut, 16384));
    EXPECT_EQ(scanner.Received(kUsbBulkOut).size(), 16384u);
}

TEST_F(UsbvmScanner, AnswersVendorControlRequests)
{
    UsbScanner scanner;
    ASSERT_TRUE(scanner.Start());
    ASSERT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0001, "US000001"));
    scanner.SetControlReply({1, 2, 3, 4, 5, 6, 7, 8});
    unsigned char in[4] = {};
    // 0xc0 is a vendor request that reads from the device. The host asks for 4 of the 8 prepared
    // bytes, so the last one it gets is 4.
    EXPECT_EQ(libusb_control_transfer(m_handle, 0xc0, 0x42, 0x1234, 0, in, 4, 2000), 4);
    EXPECT_EQ(in[3], 4);
    unsigned char out[3] = {9, 8, 7};
    // 0x40 is the writing counterpart; the three bytes must turn up in the second recorded
    // request.
    EXPECT_EQ(libusb_control_transfer(m_handle, 0x40, 0x43, 1, 2, out, 3, 2000), 3);
    ASSERT_TRUE(scanner.WaitControlRequests(2));
    const std::vector<UsbControlRequest> requests = scanner.ControlRequests();
    EXPECT_EQ(requests[0].request, 0x42);
    EXPECT_EQ(requests[0].value, 0x1234);
    EXPECT_EQ(requests[1].data, (std::vector<uint8_t>{9, 8, 7}));
}

TEST_F(UsbvmScanner, AnswersTheLockExchangeOnTheLockPipes)
{
    UsbScanner scanner;
    ASSERT_TRUE(scanner.Start());
    ASSERT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0001, "US000001"));
    // Scripts the answer to the first lock request; with the script used up, the second is
    // granted.
    scanner.ScriptLock({"busy"});
    // Writes the request to the lock-out pipe and reads one answer from the lock-in pipe. It uses
    // EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    auto exchange = [&](const std::string& request) {
        std::vector<uint8_t> out(request.begin(), request.end());
        int moved = 0;
        EXPECT_EQ(Bulk(0x01, out, moved), 0);
        std::vector<uint8_t> in(2048);
        EXPECT_EQ(Bulk(0x81, in, moved), 0);
        return std::string(in.begin(), in.begin() + moved);
    };
    const std::string lock = "<task><resourcelock><pcid>pc1</pcid></resourcelock></task>";
    EXPECT_NE(exchange(lock).find("<status>busy</status>"), std::string::npos);
    const std::string granted = exchange(lock);
    EXPECT_NE(granted.find("<status>success</status>"), std::string::npos) << granted;
    EXPECT_TRUE(scanner.LockHeld());
    // The unlock has to name the lock that was granted, so its id is taken from the scanner at
    // this point.
    const std::string unlock =
        "<task><resourceunlock><lockid>" + std::to_string(scanner.LockId()) + "</lockid></resourceunlock></task>";
    EXPECT_NE(exchange(unlock).find("<resourceunlock><status>success"), std::string::npos);
    EXPECT_FALSE(scanner.LockHeld());
    // The refused request counts as well, which makes two locks against one unlock.
    EXPECT_EQ(scanner.LockRequests(), 2);
    EXPECT_EQ(scanner.UnlockRequests(), 1);
}

TEST_F(UsbvmScanner, UnplugsReplugsAndShowsUdevEvents)
{
    UsbScanner scanner;
    ASSERT_TRUE(scanner.Start({.serial = "US777"}));
    ASSERT_TRUE(UdevSettle());
    int out[2];
    // Both ends close on exec. The copy that dup2 makes as the child's standard output does not
    // inherit the flag, so that one stays open in udevadm.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t monitor = ::fork();
    if (monitor == 0) {
        ::dup2(out[1], 1);
        ::execlp("stdbuf", "stdbuf", "-oL", "udevadm", "monitor", "--udev", "--subsystem-match=usb", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its writing end, so reading reaches the end of the file if the monitor
    // dies instead of blocking for good.
    FILE* lines = ::fdopen(out[0], "r");
    char line[1024];
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr); // its banner: it listens
    ASSERT_TRUE(scanner.Unplug());
    EXPECT_FALSE(scanner.Plugged());
    EXPECT_TRUE(scanner.SysfsPath().empty());
    ASSERT_TRUE(scanner.Plug());
    // The host enumerates the replugged device in its own time.
    ASSERT_TRUE(UdevSettle());
    // The serial number has survived the replugging, so the same unit can be opened again.
    ASSERT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0001, "US777"));
    std::string seen;
    // Reads on until both words have been seen, in whatever order and among whatever other events;
    // the spaces keep unbind from passing for bind.
    while (seen.find(" bind ") == std::string::npos || seen.find(" remove ") == std::string::npos) {
        if (std::fgets(line, sizeof line, lines) == nullptr)
            break;
        seen += line;
    }
    ::kill(monitor, SIGTERM);
    ::waitpid(monitor, nullptr, 0);
    std::fclose(lines);
    EXPECT_NE(seen.find(" remove "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" bind "), std::string::npos) << seen;
}

TEST_F(UsbvmScanner, ASecondUnitAndAnotherDeviceStandBesideTheFirst)
{
    UsbScanner first;
    UsbScanner second;
    UsbScanner other;
    ASSERT_TRUE(first.Start({.serial = "US1"}));
    // The same ids on a second controller, which gives the unit its own bus; the serial number is
    // what Open tells them apart by.
    ASSERT_TRUE(second.Start({.udc = "dummy_udc.1", .serial = "US2"}));
    EXPECT_NE(first.BusNumber(), second.BusNumber());
    ASSERT_TRUE(Open(OS_BUILD_USB_VENDOR_ID, 0x0001, "US2"));
    second.Send(kUsbBulkIn, {1, 2, 3});
    std::vector<uint8_t> in(512);
    int moved = 0;
    ASSERT_EQ(Bulk(0x82, in, moved), 0);
    EXPECT_EQ(moved, 3);
    // The data was queued at the second unit, so nothing may have ended up at the first.
    EXPECT_EQ(first.Pending(kUsbBulkIn), 0u);
    // Frees the controller that the first unit used, so that the third device, which names none
    // either, can take it.
    first.Stop();
    ASSERT_TRUE(other.Start({.vid = 0x1d6b, .pid = 0x0104, .serial = "OTHER"}));
    // lsusb prints nothing when no device has these ids, so output of any kind shows that the
    // foreign device is there.
    EXPECT_NE(Output("lsusb -d 1d6b:0104"), "");
}

} // namespace
} // namespace vtxtest
