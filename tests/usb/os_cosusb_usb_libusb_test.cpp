// A connection to the simulated USB scanner over the real libusb: transfers in pieces, the write that times out
// half-way, a cancel, control transfers, the lock exchange over the lock pipes, and unplugs during a read and
// during the lock exchange, with another device in between.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/os_libusb.h"
#include "os_build.h"
#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_libusb.h"
#include "os_test_usbevents.h"
#include "os_test_usbscanner.h"
#include "os_usbvm_rig.h"
#include "transport/os_cosusb_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
// The simulated scanner and the record searched for share this id, which is also what FindScanner
// selects by.
constexpr uint16_t kPid = 0x0001;

// Ties one COsUsb to one simulated scanner. SetUp leaves the object initialised with the scanner
// selected but not open; each test then calls Open and moves data with Read, Write or Ioctl. What
// the scanner received is asked of m_scanner, connection changes are counted in m_events, and the
// state of the connection is read from m_record, which the object shares through its posusbinfo
// pointer.
class UsbLibusb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // Set ahead of Init, after which the check below expects a libusb object in the state.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELIBUSB, "1", false);
        ASSERT_TRUE(m_scanner.Start({.pid = kPid, .serial = "US000001"}));
        ASSERT_TRUE(vtxtest::UdevSettle());
        m_usb = std::make_unique<COsUsb>(nullptr, nullptr, nullptr, nullptr, false, Role());
        ASSERT_EQ(m_usb->Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
        ASSERT_NE(Libusb(), nullptr);
        OsUsbFind& found = m_record.osusbfind;
        found.eosusbwire = OS_USBWIRE_USB;
        std::strcpy(found.szGroup, "models");
        found.lVid = OS_BUILD_USB_VENDOR_ID;
        found.lPid = kPid;
        found.eosusbversion = OS_USBVERSION_20;
        // A stand-by serial number: the open replaces it with the one read from the device,
        // "US000001".
        std::strcpy(found.szSerialNumber, "0000000000000000");
        // The object works on the fixture's own record, so the tests can see its changes directly.
        State().posusbinfo = &m_record;
        ASSERT_TRUE(FindScanner());
        m_usb->RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, vtxtest::UsbEvents::OnConnection,
                                &m_events);
    }
    void TearDown() override
    {
        // Must be explicit and first. Members are destroyed in reverse order of declaration, so
        // m_events and m_record would otherwise go before the object that still points to them.
        m_usb.reset();
        m_scanner.Stop();
        OsServicesStop();
    }

    // Called from SetUp and not from a constructor, so a derived fixture's override takes effect.
    virtual EOSUSBMONITORMODE Role() const { return OS_USBMONITORMODE_UNDEFINED; }

    OsUsbState& State() { return *m_usb->GetImpl()->State(); }
    CLibusb* Libusb() { return State().usb.plibusb; }

    // The bus walk a probe does: the scanner's device becomes the current one.
    bool FindScanner() { return vtxtest::SelectUsbDevice(*m_usb, *Libusb(), kPid); }

    // Opens the lock pair on endpoint 1 and the bulk pair on endpoint 2. The endpoints are given
    // as bare numbers; the direction follows from the kind of pipe, so BULKIN with 2 ends up as
    // 0x82 in the record.
    EOSSTS Open()
    {
        OsUsbOpen open{};
        open.pvHandle = &m_record;
        open.osusbfind = m_record.osusbfind;
        open.u8Configuration = 1;
        const struct
        {
            EOSUSBPIPE kind;
            uint8_t endpoint;
        } pipes[] = {{OS_USBPIPE_LOCKIN, 1}, {OS_USBPIPE_LOCKOUT, 1}, {OS_USBPIPE_BULKIN, 2}, {OS_USBPIPE_BULKOUT, 2}};
        // Entries past the fourth keep the zeros from the initialiser.
        for (size_t i = 0; i < std::size(pipes); ++i) {
            open.aosusbopenpipe[i].eosusbpipe = pipes[i].kind;
            open.aosusbopenpipe[i].u8Endpoint = pipes[i].endpoint;
        }
        return m_usb->OpenAndLock(&open, true);
    }

    // The vector's size is the most that may be read, so the caller sizes it first. It is not
    // shrunk to what came; count tells that.
    EOSSTS Read(std::vector<uint8_t>& into, uint64_t& count, uint32_t timeout = 0)
    {
        return m_usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, into.data(), into.size(), &count, timeout);
    }
    EOSSTS Write(const std::vector<uint8_t>& data, uint64_t& count)
    {
        // Ioctl takes one non-const buffer for both directions, so the const has to be cast away
        // for sending.
        return m_usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, const_cast<uint8_t*>(data.data()), data.size(), &count, 0);
    }

    vtxtest::UsbScanner m_scanner;
    std::unique_ptr<COsUsb> m_usb;
    OsUsbInfo m_record{};
    vtxtest::UsbEvents m_events;
};

TEST_F(UsbLibusb, TheOpenLocksOverTheLockPipesAndReadsTheDevice)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    EXPECT_STREQ(m_record.osusbfind.szSerialNumber, "US000001");
    EXPECT_EQ(m_record.osusbfind.eosusbconnection, OS_USBCONNECTION_CONNECTED);
    // In a USB endpoint address the top bit means device to host: 0x80 | 2 is 0x82, while the
    // outgoing lock pipe on endpoint 1 stays 0x01.
    EXPECT_EQ(m_record.au32Endpoint[OS_USBPIPE_BULKIN], 0x82u);
    EXPECT_EQ(m_record.au32Endpoint[OS_USBPIPE_LOCKOUT], 0x01u);
    EXPECT_TRUE(m_scanner.LockHeld());
    // Both ends must hold the same lock id, which shows that the exchange really went over the
    // pipes.
    EXPECT_EQ(State().framing.u32LockId.load(), m_scanner.LockId());
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    const auto start = Clock::now();
    m_usb->Close();
    // Neither libusb's event time-out nor a wait for calls that are not running.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "the close waits for nothing";
    // Polled, because the scanner handles the unlock message on its own side and may count it
    // after Close has returned.
    EXPECT_TRUE(vtxtest::WaitUntil([&] { return m_scanner.UnlockRequests() == 1; }));
    EXPECT_FALSE(m_scanner.LockHeld());
}

TEST_F(UsbLibusb, TheInterruptThreadReadsTheBulkInterruptLineUntilCancelled)
{
    m_usb->RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, vtxtest::UsbEvents::OnData, &m_events);
    OsUsbOpen open{};
    open.pvHandle = &m_record;
    open.osusbfind = m_record.osusbfind;
    open.u8Configuration = 1;
    open.u8MonitorButtons = 1;
    // This open names no lock pipes, only the bulk pair and the interrupt line.
    open.aosusbopenpipe[0] = {OS_USBPIPE_BULKIN, 2, 0, {}};
    open.aosusbopenpipe[1] = {OS_USBPIPE_BULKOUT, 2, 0, {}};
    // The simulated scanner's bulk-interrupt line is endpoint 6 (its header tells why).
    open.aosusbopenpipe[2] = {
        OS_USBPIPE_INTERRUPT, 6, OS_USBPIPEFLAGS_BULKINTERRUPT | OS_USBPIPEFLAGS_MONITORBUTTONEVENTS, {}};
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    uint8_t report[8] = {};
    uint64_t count = 0;
    // Returns success before there is any data: the report is sent only on the next line and
    // arrives through the data callback.
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, report, sizeof report, &count, 0), OS_STS_SUCCESS);
    m_scanner.Send(vtxtest::kUsbBulkInterrupt, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.data.load() == 1; }));
    EXPECT_EQ(m_events.lastCount.load(), 8u);
    const auto start = Clock::now();
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500)) << "the thread sets the event after the cancel";
    // The cancel asked for here must not be counted as an end of the line.
    EXPECT_EQ(m_events.ended.load(), 0);
}

TEST_F(UsbLibusb, AMebibyteInPiecesAndAShortPiece)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    const std::vector<uint8_t> image = vtxtest::UsbPattern(1 << 20, 5);
    m_scanner.Send(vtxtest::kUsbBulkIn, image);
    // The buffer is exactly as large as the image. 1,048,576 bytes are 2,048 full packets of 512,
    // so no short packet marks the end and the read has to stop by its count.
    std::vector<uint8_t> got(image.size());
    uint64_t count = 0;
    ASSERT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, image.size());
    EXPECT_TRUE(got == image);

    // 40,000 bytes end in a short packet: the read ends there with what came.
    const std::vector<uint8_t> shorter = vtxtest::UsbPattern(40000, 6);
    m_scanner.Send(vtxtest::kUsbBulkIn, shorter);
    // Larger than what is sent: 40,000 bytes are 78 packets of 512 and one of 64, and that last
    // one ends the read with room left in the buffer.
    std::vector<uint8_t> more(65536);
    ASSERT_EQ(Read(more, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, shorter.size());
    more.resize(size_t(count));
    EXPECT_TRUE(more == shorter);

    const std::vector<uint8_t> sent = vtxtest::UsbPattern(100000, 7);
    ASSERT_EQ(Write(sent, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, sent.size());
    // A write can return before the scanner has noted all the bytes, so the comparison waits for
    // the full amount.
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kUsbBulkOut, sent.size()));
    EXPECT_TRUE(m_scanner.Received(vtxtest::kUsbBulkOut) == sent);
}

TEST_F(UsbLibusb, AWriteThatTimesOutHalfWaySendsNoByteTwice)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    // In milliseconds; the 4 passed below is the size of this variable.
    uint32_t timeout = 1000;
    uint64_t count = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_TIMEOUTBULKOUT, &timeout, 4, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    const std::vector<uint8_t> data = vtxtest::UsbPattern(65536, 8);
    // The scanner takes 20,480 bytes and then nothing: the second piece times out part-way.
    m_scanner.AcceptOnly(vtxtest::kUsbBulkOut, 20480);
    // Runs on a thread of its own, because the write blocks while the scanner refuses data and
    // this thread has to let it go on.
    auto write = std::async(std::launch::async, [&] {
        uint64_t n = 0;
        const EOSSTS status = Write(data, n);
        return std::make_pair(status, n);
    });
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kUsbBulkOut, 20480));
    // Past the first attempt's time-out, well inside the second's.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // At about 1.5 seconds the first attempt has given up after 1 second and the second still
    // runs. 45,056 of the 65,536 bytes are left to send.
    m_scanner.Resume(vtxtest::kUsbBulkOut);
    ASSERT_EQ(write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [status, n] = write.get();
    EXPECT_EQ(status, OS_STS_SUCCESS);
    EXPECT_EQ(n, data.size());
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kUsbBulkOut, data.size()));
    // The total alone would not show a fault in the order: a retry that began before byte 20,480
    // would repeat data, and the pattern would no longer match.
    EXPECT_TRUE(m_scanner.Received(vtxtest::kUsbBulkOut) == data) << "every byte once, in order";
}

TEST_F(UsbLibusb, ACancelEndsAWaitingReadAndAControlTransferTakesItsLengthFromTheSetup)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    std::vector<uint8_t> got(65536);
    auto read = std::async(std::launch::async, [&] {
        // Starts at 99, so that the zero checked later must have been written by the cancelled
        // read.
        uint64_t n = 99;
        const EOSSTS status = Read(got, n);
        return std::make_pair(status, n);
    });
    // Gives the read time to be under way, so the cancel meets a waiting transfer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t count = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [status, n] = read.get();
    EXPECT_EQ(status, OS_STS_CANCEL);
    EXPECT_EQ(n, 0u);

    m_scanner.SetControlReply({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    // A USB setup packet with its 16-bit fields low byte first: vendor request 0x07 to the device,
    // data coming in, value 1, index 2, length 4.
    uint8_t setup[8] = {0xC0, 0x07, 0x01, 0x00, 0x02, 0x00, 0x04, 0x00};
    uint8_t data[63] = {};
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_CONTROL, setup, sizeof setup, data, sizeof data, &count, 0), OS_STS_SUCCESS);
    // The reply holds six bytes and the buffer 63, but the length in the setup packet is 4, so
    // four bytes come back. data[3] is 0x44, and data[4] keeps its zero where 0x55 would have
    // gone.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(data[3], 0x44);
    EXPECT_EQ(data[4], 0);
    const std::vector<vtxtest::UsbControlRequest> requests = m_scanner.ControlRequests();
    ASSERT_FALSE(requests.empty());
    // The last request is the one looked at, since others may have reached the scanner earlier.
    EXPECT_EQ(requests.back().request, 0x07);
    EXPECT_EQ(requests.back().index, 2);
}

TEST_F(UsbLibusb, AnUnplugDuringAReadThenAnotherDeviceThenTheScannerAgain)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    std::vector<uint8_t> got(65536);
    auto read = std::async(std::launch::async, [&] {
        uint64_t n = 0;
        return Read(got, n);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(m_scanner.Unplug());
    ASSERT_EQ(read.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    // A lost device must be told apart from a cancelled read, which gives OS_STS_CANCEL.
    EXPECT_EQ(read.get(), OS_STS_OFFLINE);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.removed.load() == 1; }));
    EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_DISCONNECTED);

    vtxtest::UsbScanner other;
    // Attached while the scanner is away, on another controller and with another product id, so
    // its arrival reaches the hot-plug handling at the moment a return is awaited.
    ASSERT_TRUE(other.Start({.udc = "dummy_udc.1", .pid = 0x0002, .serial = "OTHER001"}));
    ASSERT_TRUE(vtxtest::UdevSettle());
    // An event that must not come cannot be waited for, so it gets a fixed time in which to show
    // up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_events.connected.load(), 0) << "another device is not the scanner";

    ASSERT_TRUE(m_scanner.Plug());
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.connected.load() == 1; }));
    EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_CONNECTED);
    // The connection is back without a new Open; the test takes the lock again before it reads.
    ASSERT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    const std::vector<uint8_t> image = vtxtest::UsbPattern(50000, 9);
    m_scanner.Send(vtxtest::kUsbBulkIn, image);
    uint64_t count = 0;
    ASSERT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, image.size());
}

TEST_F(UsbLibusb, AnUnplugDuringTheLockExchangeEndsItAndTheScannerComesBack)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    // The open has already taken the lock. Giving it back makes the next Lock go through the
    // message exchange again.
    ASSERT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    // The scanner goes away on the next lock message instead of answering it.
    m_scanner.ResetOnLockMessage(true);
    auto lock = std::async(std::launch::async, [&] { return m_usb->Lock(0); });
    // The wait has a limit, as get() alone would block for as long as the exchange did.
    ASSERT_EQ(lock.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the exchange must not hang";
    // The exact error is left open, since the unplug may strike at different points of the
    // exchange.
    EXPECT_NE(lock.get(), OS_STS_SUCCESS);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.removed.load() == 1; }));

    ASSERT_TRUE(m_scanner.Plug());
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.connected.load() == 1; }));
    // The broken exchange must leave nothing behind that stops a fresh one over the same open
    // connection.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    EXPECT_TRUE(m_scanner.LockHeld());
    const std::vector<uint8_t> image = vtxtest::UsbPattern(3000, 10);
    m_scanner.Send(vtxtest::kUsbBulkIn, image);
    std::vector<uint8_t> got(8192);
    uint64_t count = 0;
    ASSERT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, image.size());
}

// The scanning driver's connection while the scanner service runs carries a presence monitor. A disconnect
// keeps its hot-plug registration, so the scanner is found again after a power cycle, after a full close and a
// new open as well.
class UsbLibusbDriverRole : public UsbLibusb
{
protected:
    // SetUp passes this to the COsUsb constructor, which is the only difference from the base
    // fixture.
    EOSUSBMONITORMODE Role() const override { return OS_USBMONITORMODE_DRIVER; }
};

TEST_F(UsbLibusbDriverRole, TheScannerIsFoundAgainAfterEachUnplug)
{
    // Without the presence monitor the rounds below would only repeat the base fixture's case.
    ASSERT_NE(State().posmonitor, nullptr);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Open(), OS_STS_SUCCESS);
        ASSERT_TRUE(m_scanner.Unplug());
        // The counters run on over the rounds, so the second unplug is seen when removed reaches
        // 2. Each wait thus also checks that no event was counted twice.
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.removed.load() == round; }));
        ASSERT_TRUE(m_scanner.Plug());
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.connected.load() == round; }))
            << "the scanner that came back was not seen";
        EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_CONNECTED);
        ASSERT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
        const std::vector<uint8_t> image = vtxtest::UsbPattern(4000, uint8_t(20 + round));
        m_scanner.Send(vtxtest::kUsbBulkIn, image);
        std::vector<uint8_t> got(8192);
        uint64_t count = 0;
        ASSERT_EQ(Read(got, count), OS_STS_SUCCESS);
        EXPECT_EQ(count, image.size());
        m_usb->Close();
        // The next open walks the bus again, as a probe does.
        State().posusbinfo = &m_record;
        // Readies the next round's Open, and after the second round checks that the scanner can
        // still be found once everything is closed.
        ASSERT_TRUE(FindScanner());
    }
}

} // namespace
