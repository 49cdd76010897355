// The USB side of a connection over the openusb back end, against the openusb stand-in: transfers in pieces, the
// write that times out half-way, cancels, control transfers, the interrupt thread, unplug and replug, the lock
// exchange over the lock pipes, and a failed open.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "discovery/os_openusb.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_openusb.h"
#include "os_test_process.h"
#include "os_test_sandbox.h"
#include "os_test_usbevents.h"
#include "runtime/os_cosmem_faults.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_resourcelock.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kVid = 0x1209;
constexpr uint16_t kPid = 0x0001;

// Whether another process is kept from the byte that the device lock holds.
bool HeldAgainstOthers(const std::string& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock range
        {
        };
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &range) != 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class UsbOpenusb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        // This process uses openusb, whatever the system has.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELIBUSB, "0", false);
        ASSERT_TRUE(m_bus.Install());
        m_scanner = m_bus.Add(kVid, kPid, "S0001", LockPipes());
        m_usb = std::make_unique<COsUsb>();
        ASSERT_EQ(m_usb->Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
        ASSERT_NE(State().usb.popenusb, nullptr);
        ASSERT_TRUE(State().usb.popenusb->IsOpen());
        OsUsbFind& found = m_record.osusbfind;
        found.eosusbwire = OS_USBWIRE_USB;
        std::strcpy(found.szGroup, "models");
        found.lVid = kVid;
        found.lPid = kPid;
        // As the probe reports a scanner; the open reads the real values.
        found.eosusbversion = OS_USBVERSION_20;
        std::strcpy(found.szSerialNumber, "0000000000000000");
        m_record.u64OpenusbDevId = m_scanner;
        State().posusbinfo = &m_record;
        m_usb->RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, vtxtest::UsbEvents::OnConnection,
                                &m_events);
        m_usb->RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, vtxtest::UsbEvents::OnData, &m_events);
    }
    void TearDown() override
    {
        m_usb.reset();
        OsServicesStop();
    }

    virtual bool LockPipes() const { return false; }

    OsUsbState& State() { return *m_usb->GetImpl()->State(); }

    OsUsbOpen Settings(bool interrupt = false)
    {
        OsUsbOpen open{};
        open.pvHandle = &m_record;
        open.osusbfind = m_record.osusbfind;
        open.u8Configuration = 1;
        open.u8MonitorButtons = interrupt ? 1 : 0;
        size_t at = 0;
        auto add = [&](EOSUSBPIPE kind, uint8_t endpoint, uint32_t flags = 0) {
            open.aosusbopenpipe[at].eosusbpipe = kind;
            open.aosusbopenpipe[at].u8Endpoint = endpoint;
            open.aosusbopenpipe[at].u32Flags = flags;
            ++at;
        };
        if (LockPipes()) {
            add(OS_USBPIPE_LOCKIN, 1);
            add(OS_USBPIPE_LOCKOUT, 1);
        }
        add(OS_USBPIPE_BULKIN, 2);
        add(OS_USBPIPE_BULKOUT, 2);
        if (interrupt)
            add(OS_USBPIPE_INTERRUPT, 4, OS_USBPIPEFLAGS_MONITORBUTTONEVENTS);
        return open;
    }

    EOSSTS Open(bool interrupt = false)
    {
        OsUsbOpen open = Settings(interrupt);
        return m_usb->OpenAndLock(&open, true);
    }

    EOSSTS Read(std::vector<uint8_t>& into, uint64_t& count, uint32_t timeout = 0)
    {
        return m_usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, into.data(), into.size(), &count, timeout);
    }

    vtxtest::OpenusbStandin m_bus;
    uint64_t m_scanner = 0;
    std::unique_ptr<COsUsb> m_usb;
    OsUsbInfo m_record{};
    vtxtest::UsbEvents m_events;
};

TEST_F(UsbOpenusb, ReadsComeInPiecesAndAShortPieceEndsTheRead)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    EXPECT_STREQ(m_record.osusbfind.szSerialNumber, "S0001") << "the open reads the device's strings";
    EXPECT_EQ(m_record.u32MaxCtrlXfer, 4096u);
    struct Case
    {
        size_t sent;
        size_t asked;
        int pieces;
    };
    // The built-in 16 KiB limit: 1 MiB is 64 pieces; a message shorter than the read ends it with what came.
    const Case cases[] = {{1 << 20, 1 << 20, 64}, {40000, 65536, 3}, {16384, 16384, 1}, {100, 16384, 1}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> sent = vtxtest::UsbPattern(c.sent, uint8_t(c.pieces));
        m_bus.Queue(m_scanner, 0x82, sent);
        std::vector<uint8_t> got(c.asked);
        uint64_t count = 0;
        const int before = m_bus.Count("aio");
        ASSERT_EQ(Read(got, count), OS_STS_SUCCESS) << c.sent;
        EXPECT_EQ(count, c.sent);
        got.resize(size_t(count));
        EXPECT_EQ(got, sent);
        EXPECT_EQ(m_bus.Count("aio") - before, c.pieces) << c.sent;
    }
}

TEST_F(UsbOpenusb, AWriteThatTimesOutHalfWayResumesAndSendsNoByteTwice)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    const std::vector<uint8_t> data = vtxtest::UsbPattern(65536, 3);
    // The scanner takes 20000 bytes, then the piece times out; the second attempt goes on after those.
    m_bus.Stall(20000, 1);
    uint64_t count = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, const_cast<uint8_t*>(data.data()), data.size(), &count, 0),
              OS_STS_SUCCESS);
    EXPECT_EQ(count, data.size());
    EXPECT_EQ(m_bus.Received(m_scanner, 0x02), data);

    // Three time-outs in a row: 5 after three submissions, with what was taken counted.
    m_bus.Stall(1000, 3);
    const int before = m_bus.Count("aio");
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, const_cast<uint8_t*>(data.data()), data.size(), &count, 0),
              OS_STS_TIMEOUT);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(m_bus.Count("aio") - before, 3);
    EXPECT_EQ(m_bus.Received(m_scanner, 0x02).size(), data.size() + 1000);
}

TEST_F(UsbOpenusb, AReadTimesOutAtOnceAndACancelEndsAWaitingRead)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    std::vector<uint8_t> got(65536);
    uint64_t count = 0;
    EXPECT_EQ(Read(got, count, 50), OS_STS_TIMEOUT);
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, nullptr, 100, &count, 0), OS_STS_FAIL) << "no buffer";

    // One whole piece has come; the read waits for the next one when the cancel arrives.
    m_bus.Queue(m_scanner, 0x82, vtxtest::UsbPattern(16384, 1));
    auto read = std::async(std::launch::async, [&] {
        uint64_t n = 99;
        const EOSSTS status = Read(got, n);
        return std::make_pair(status, n);
    });
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_bus.Count("aio") >= 3; }));
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [status, n] = read.get();
    EXPECT_EQ(status, OS_STS_CANCEL);
    EXPECT_EQ(n, 0u);

    // The next read clears the cancel.
    m_bus.Queue(m_scanner, 0x82, vtxtest::UsbPattern(10, 2));
    EXPECT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, 10u);
}

TEST_F(UsbOpenusb, ControlAndQueryCodes)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    // Device to host, four bytes by the setup packet; the data length does not count.
    uint8_t setup[8] = {0xC0, 0x05, 0x34, 0x12, 0x00, 0x00, 0x04, 0x00};
    uint8_t data[64] = {};
    uint64_t count = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CONTROL, setup, sizeof setup, data, 0, &count, 0), OS_STS_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(data[0], 0xA0);
    EXPECT_EQ(data[3], 0xA3);
    EXPECT_EQ(data[4], 0);
    EXPECT_EQ(m_bus.LastControl(), "c0 05 1234 0000 4");
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CONTROL, nullptr, 0, data, 4, &count, 0), OS_STS_FAIL);

    uint32_t packet = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_GETCHUNKSIZEBULKOUT, nullptr, 0, &packet, 63, &count, 0), OS_STS_SUCCESS);
    EXPECT_EQ(packet, 512u) << "a USB 2.0 device";
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_SCANBEGIN, nullptr, 0, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    EXPECT_EQ(count, 8u);
    uint64_t chunk = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_GETCHUNKSIZEBULKIN, nullptr, 0, &chunk, 8, &count, 0), OS_STS_SUCCESS);
    EXPECT_EQ(chunk, 4194304u);
    uint32_t timeout = 2500;
    uint32_t previous = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_TIMEOUTBULKIN, &timeout, 4, &previous, 4, &count, 0), OS_STS_SUCCESS);
    EXPECT_EQ(previous, 120000u);
    EXPECT_EQ(m_usb->SetTimeout(OS_USBPIPE_BULKIN, 120000), 2500u);
    // The one-byte reset command runs release, configuration 0, configuration and claim.
    const int configurations = m_bus.Count("setconfiguration");
    const uint8_t reset = 1;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_RESETALL, const_cast<uint8_t*>(&reset), 1, nullptr, 0, &count, 0),
              OS_STS_SUCCESS);
    EXPECT_EQ(m_bus.Count("setconfiguration") - configurations, 2);
    EXPECT_EQ(m_bus.Claimed(), 1);
    // The cancel of the bulk-out-interrupt pipe has a name but no meaning on any wire, the SCSI codes neither.
    for (const EOSUSBIOCTL refused : {OS_USBIOCTL_CANCELIOBULKOUTINTERRUPT, EOSUSBIOCTL(20), EOSUSBIOCTL(21)}) {
        const int aborts = m_bus.Count("abort");
        EXPECT_EQ(m_usb->Ioctl(refused, nullptr, 0, nullptr, 0, &count, 0), OS_STS_FAIL) << refused;
        EXPECT_EQ(m_bus.Count("abort"), aborts) << refused;
    }
}

TEST_F(UsbOpenusb, TheInterruptThreadReadsUntilCancelled)
{
    ASSERT_EQ(Open(true), OS_STS_SUCCESS);
    uint8_t report[8] = {};
    uint64_t count = 0;
    // Without a buffer the thread would never take the request: it is refused at once.
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, nullptr, 0, &count, 0), OS_STS_FAIL);
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, report, sizeof report, &count, 0), OS_STS_SUCCESS);
    m_bus.Queue(m_scanner, 0x84, {1, 2, 3, 4, 5, 6, 7, 8});
    m_bus.Queue(m_scanner, 0x84, {9, 9, 9});
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.data.load() == 2; }));
    EXPECT_EQ(m_events.lastCount.load(), 3u);
    EXPECT_EQ(m_bus.Count("bulkwait"), 0);
    const auto start = Clock::now();
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(m_events.ended.load(), 0) << "a cancel puts the thread to sleep, it does not end the reading";
    // And it takes the next request.
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, report, sizeof report, &count, 0), OS_STS_SUCCESS);
    m_bus.Queue(m_scanner, 0x84, {7});
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.data.load() == 3; }));
}

// An interrupt pipe marked as a bulk line is read with bulk requests, an ordinary one with interrupt requests.
TEST_F(UsbOpenusb, AnInterruptPipeMarkedAsABulkLineIsReadAsBulk)
{
    OsUsbOpen open = Settings(true);
    open.aosusbopenpipe[2].u32Flags |= OS_USBPIPEFLAGS_BULKINTERRUPT;
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    uint8_t report[8] = {};
    uint64_t count = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, report, sizeof report, &count, 0), OS_STS_SUCCESS);
    m_bus.Queue(m_scanner, 0x84, {4, 3, 2, 1});
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.data.load() == 1; }));
    EXPECT_EQ(m_events.lastCount.load(), 4u);
    EXPECT_GE(m_bus.Count("bulkwait"), 1);
    EXPECT_EQ(m_bus.Count("interruptwait"), 0);
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, &count, 0), OS_STS_SUCCESS);
}

TEST_F(UsbOpenusb, ASecondUnitOfTheModelArrivingWhileOursIsInUseIsNotTaken)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    const uint64_t ours = m_record.u64OpenusbDevId;
    // The stand-in calls the handler before Plug returns, so its answer is settled here.
    const uint64_t twin = m_bus.Add(kVid, kPid, "S0002", false);
    m_bus.Plug(twin, true);
    EXPECT_EQ(m_record.u64OpenusbDevId, ours);
    EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_CONNECTED);
    m_bus.Queue(ours, 0x82, vtxtest::UsbPattern(100, 1));
    std::vector<uint8_t> got(100);
    uint64_t count = 0;
    EXPECT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, 100u);
}

TEST_F(UsbOpenusb, AnUnplugDuringAReadThenAnotherDeviceThenTheScannerAgain)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    const int registrations = m_bus.Count("register");
    std::vector<uint8_t> got(65536);
    auto read = std::async(std::launch::async, [&] {
        uint64_t n = 0;
        return Read(got, n);
    });
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_bus.Count("aio") >= 1; }));
    m_bus.Plug(m_scanner, false);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(read.get(), OS_STS_OFFLINE);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.removed.load() == 1; }));
    EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_DISCONNECTED);
    uint64_t count = 0;
    EXPECT_EQ(Read(got, count), OS_STS_OFFLINE);

    // Another device arrives: nothing changes.
    const uint64_t other = m_bus.Add(kVid, 0x0002, "OTHER", false);
    m_bus.Plug(other, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_events.connected.load(), 0);
    EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_DISCONNECTED);

    // The scanner comes back: opened again, reported, and it reads.
    m_bus.Plug(m_scanner, true);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.connected.load() == 1; }));
    EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_CONNECTED);
    m_bus.Queue(m_scanner, 0x82, vtxtest::UsbPattern(5000, 4));
    EXPECT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(m_bus.Count("register"), registrations) << "the reopen keeps the hot-plug registration";
    EXPECT_EQ(m_bus.OpenHandles(), 1) << "the handle of the device that went was closed";
    // The reopen gives the lock back; the next lock claims the interface again.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    EXPECT_EQ(m_bus.Claimed(), 1);

    m_usb->Close();
    EXPECT_EQ(m_bus.OpenHandles(), 0);
    EXPECT_EQ(m_bus.Count("deregister"), 2);
}

// A nested lock whose claim fails gives back only its own reference: the lock held around it stays, byte and all.
TEST_F(UsbOpenusb, AFailedClaimOfANestedLockKeepsTheOuterLock)
{
    const char* const folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
    ASSERT_NE(folder, nullptr);
    const std::string file =
        std::string(folder) + "/" + OsUsbLockFileName(kVid, kPid, m_record.osusbfind.szSerialNumber);
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    ASSERT_EQ(m_usb->IsLocked(), 1u);
    // The reset sequence gives the interface up and cannot claim it again; neither can the nested lock.
    m_bus.FailClaims(2);
    const uint8_t reset = 1;
    uint64_t count = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_RESETALL, const_cast<uint8_t*>(&reset), 1, nullptr, 0, &count, 0),
              OS_STS_SUCCESS);
    ASSERT_EQ(m_bus.Claimed(), 0);
    EXPECT_EQ(m_usb->Lock(0), OS_STS_FAIL);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    EXPECT_TRUE(HeldAgainstOthers(file)) << "the outer lock was given away";
}

#ifdef VTX_FAULT_INJECTION
// The open makes its 14 pipe events and then its interrupt thread in one file: the 15th allocation there is the
// thread's object.
bool FailTheInterruptThread(const char* file, int, void* argument)
{
    auto* const seen = static_cast<std::atomic<int>*>(argument);
    return file != nullptr && std::string_view(file).ends_with("os_cosusb_usb_open.cpp") && ++*seen == 15;
}

// An interrupt thread that cannot be made fails the open and gives the device back, as one that cannot start.
TEST_F(UsbOpenusb, AnInterruptThreadWithoutMemoryFailsTheOpen)
{
    std::atomic<int> seen{0};
    OsMemFaultSetFilter(&FailTheInterruptThread, &seen);
    const EOSSTS opened = Open(true);
    OsMemFaultSetFilter(nullptr, nullptr);
    ASSERT_GE(seen.load(), 15);
    EXPECT_EQ(opened, OS_STS_LOWMEMORY);
    EXPECT_EQ(m_bus.OpenHandles(), 0);
    EXPECT_EQ(m_usb->GetImpl()->IsDeviceLocked(), 0u);
    EXPECT_EQ(Open(true), OS_STS_SUCCESS);
}
#endif

// A full close stops the hot-plug thread, also one that never had a change to carry; the next open hears of the
// scanner going and coming again.
TEST_F(UsbOpenusb, AfterAFullCloseTheNextOpenStillHearsTheScannerGoAndComeBack)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    m_usb->Close();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // As the probe does before each open.
        State().posusbinfo = &m_record;
        ASSERT_EQ(Open(), OS_STS_SUCCESS);
        m_bus.Plug(m_scanner, false);
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.removed.load() == round; }));
        m_bus.Plug(m_scanner, true);
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.connected.load() == round; }));
        EXPECT_EQ(OsUsbConnectionOf(&m_record).load(), OS_USBCONNECTION_CONNECTED);
        m_usb->Close();
        EXPECT_EQ(m_bus.OpenHandles(), 0);
    }
}

// A claim that fails gives the file lock back and keeps the lock file: the next lock is a real one again, and
// another process cannot take the scanner meanwhile.
TEST_F(UsbOpenusb, AFailedClaimReleasesTheFileLockAndTheNextLockTakesItAgain)
{
    const char* const folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
    ASSERT_NE(folder, nullptr);
    const std::string file =
        std::string(folder) + "/" + OsUsbLockFileName(kVid, kPid, m_record.osusbfind.szSerialNumber);
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    ASSERT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    ASSERT_EQ(m_bus.Claimed(), 0);
    m_bus.FailClaims(1);
    EXPECT_EQ(m_usb->Lock(0), OS_STS_FAIL);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_FALSE(HeldAgainstOthers(file)) << "the failed lock left the file locked";
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    EXPECT_EQ(m_bus.Claimed(), 1);
    EXPECT_TRUE(HeldAgainstOthers(file)) << "a second process could own the scanner beside us";
}

// The full close ends a read that waits on another thread and waits for its caller to leave, but not for the
// close's own call.
TEST_F(UsbOpenusb, AFullCloseEndsAWaitingReadAndWaitsOnlyForItsCaller)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    std::vector<uint8_t> got(65536);
    auto read = std::async(std::launch::async, [&] {
        uint64_t n = 0;
        return Read(got, n);
    });
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_bus.Count("aio") >= 1; }));
    const auto start = Clock::now();
    m_usb->Close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the reader left before the close";
    EXPECT_NE(read.get(), OS_STS_SUCCESS);
    EXPECT_EQ(m_bus.OpenHandles(), 0);
}

// A reopen ends the USB transfers running on other threads, as the close does, instead of waiting out their
// time-out before it rebuilds the connection.
TEST_F(UsbOpenusb, AReopenCancelsARunningReadInsteadOfWaitingItOut)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    std::vector<uint8_t> got(65536);
    // The read's own submission: the reopen must find it running.
    const int before = m_bus.Count("aio");
    auto read = std::async(std::launch::async, [&] {
        uint64_t n = 0;
        return Read(got, n, 60000);
    });
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_bus.Count("aio") > before; }));
    OsUsbFind found = m_record.osusbfind;
    auto reopen = std::async(std::launch::async, [&] { return m_usb->GetImpl()->Reopen(&found); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the reopen waited out the read";
    EXPECT_EQ(read.get(), OS_STS_CANCEL);
    ASSERT_EQ(reopen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    (void)reopen.get();
}

TEST_F(UsbOpenusb, AFailedFirstOpenGivesTheDeviceBack)
{
    OsUsbOpen open = Settings();
    // Alternate 1 does not exist: the open fails after it claimed the interface.
    open.u8Alternate = 1;
    EXPECT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_FAIL);
    EXPECT_EQ(m_bus.Count("open"), 1);
    EXPECT_EQ(m_bus.Claimed(), 0);
    EXPECT_EQ(m_bus.OpenHandles(), 0);
    EXPECT_EQ(m_usb->GetImpl()->IsDeviceLocked(), 0u);
    // The next open starts clean.
    EXPECT_EQ(Open(), OS_STS_SUCCESS);
    EXPECT_EQ(m_bus.Claimed(), 1);
    EXPECT_EQ(m_bus.OpenHandles(), 1);
    // A second open with settings is refused and changes nothing.
    EXPECT_EQ(Open(), OS_STS_FAIL);
    EXPECT_EQ(m_bus.Count("open"), 2);
    EXPECT_EQ(m_bus.OpenHandles(), 1);
}

// Without lock pipes the device lock comes before the open: a busy lock is tried five more times, a second
// apart, so an owner that lets go meanwhile lets the open through; one that stays makes it fail with busy
// before the device is touched.
TEST_F(UsbOpenusb, TheEarlyLockRetriesABusyLockFiveTimesASecondApart)
{
    const char* const folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
    ASSERT_NE(folder, nullptr);
    COsFile::Create(folder);
    const std::string file =
        std::string(folder) + "/" + OsUsbLockFileName(kVid, kPid, m_record.osusbfind.szSerialNumber);
    {
        vtxtest::RecordLockHolder owner(file);
        ASSERT_TRUE(owner.Held());
        const auto start = Clock::now();
        EXPECT_EQ(Open(), OS_STS_BUSY);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4900)) << "five pauses of a second";
        EXPECT_EQ(m_bus.Count("open"), 0);
        EXPECT_EQ(m_usb->GetImpl()->IsDeviceLocked(), 0u);
    }
    vtxtest::RecordLockHolder owner(file);
    ASSERT_TRUE(owner.Held());
    const auto start = Clock::now();
    std::thread release([&] {
        // Well inside the five retries, after the first of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        owner.Release();
    });
    EXPECT_EQ(Open(), OS_STS_SUCCESS);
    release.join();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(m_bus.Count("open"), 1);
    EXPECT_NE(m_usb->GetImpl()->IsDeviceLocked(), 0u);
}

EOSSTS Simulated(int32_t code, int32_t, void*, uint64_t, void* data, uint64_t length)
{
    if (code == OS_USBIOCTL_BULKIN && data != nullptr && length > 0)
        static_cast<uint8_t*>(data)[0] = 0x5A;
    return OS_STS_SUCCESS;
}

TEST_F(UsbOpenusb, ASimulatedScannerOpensWithoutTheBackEndAndKeepsItsInterruptThread)
{
    State().kept.blSimulation = true;
    m_usb->GetImpl()->RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_SIMULATION, reinterpret_cast<void*>(&Simulated),
                                       nullptr);
    ASSERT_EQ(Open(true), OS_STS_SUCCESS);
    EXPECT_EQ(m_bus.Count("open"), 0);
    EXPECT_NE(State().interrupt.posthread, nullptr);
    uint8_t byte = 0;
    uint64_t count = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, &byte, 1, &count, 0), OS_STS_SUCCESS);
    EXPECT_EQ(byte, 0x5A);
}

TEST_F(UsbOpenusb, AButtonInterruptIsDroppedForASessionThatDoesNotWatchButtonsAndTheResetFollowsTheEnvironment)
{
    OsUsbOpen open = Settings(true);
    open.u8MonitorButtons = 0;
    ::setenv("VTX_OPENUSBRESET", "1", 1);
    const int configurations = m_bus.Count("setconfiguration");
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    ::unsetenv("VTX_OPENUSBRESET");
    EXPECT_EQ(State().osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT].eosusbpipe, 0);
    EXPECT_EQ(State().interrupt.posthread, nullptr);
    // The open reset: configuration 0, then 1, on top of the open's own selection.
    EXPECT_EQ(m_bus.Count("setconfiguration") - configurations, 3);
    const char* const folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
    EXPECT_EQ(::access((std::string(folder) + "/usbresetskip").c_str(), F_OK), 0);
}

class UsbOpenusbLockPipes : public UsbOpenusb
{
protected:
    bool LockPipes() const override { return true; }
};

TEST_F(UsbOpenusbLockPipes, TheLockExchangeRunsOverTheLockPipes)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    EXPECT_NE(m_record.au32Endpoint[OS_USBPIPE_LOCKIN], 0u);
    const std::vector<uint8_t> request = m_bus.Received(m_scanner, 0x01);
    EXPECT_NE(std::string(request.begin(), request.end()).find("<resourcelock>"), std::string::npos);
    EXPECT_EQ(State().framing.u32LockId.load(), 101u);
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    const std::vector<uint8_t> both = m_bus.Received(m_scanner, 0x01);
    EXPECT_NE(std::string(both.begin(), both.end()).find("<resourceunlock>"), std::string::npos);
}

TEST_F(UsbOpenusbLockPipes, AnUnplugDuringTheLockExchangeEndsItAndTheScannerComesBack)
{
    ASSERT_EQ(Open(), OS_STS_SUCCESS);
    ASSERT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    // The scanner stops answering: the lock waits for its reply when the scanner goes.
    m_bus.AnswerLock(false);
    m_usb->SetTimeout(OS_USBPIPE_LOCKIN, 0);
    auto lock = std::async(std::launch::async, [&] { return m_usb->Lock(0); });
    ASSERT_TRUE(vtxtest::WaitUntil([&] {
        const std::vector<uint8_t> sent = m_bus.Received(m_scanner, 0x01);
        const std::string text(sent.begin(), sent.end());
        return text.rfind("<resourcelock>") > text.rfind("<resourceunlock>");
    }));
    m_bus.Plug(m_scanner, false);
    ASSERT_EQ(lock.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "no deadlock";
    EXPECT_NE(lock.get(), OS_STS_SUCCESS);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.removed.load() == 1; }));

    m_bus.AnswerLock(true);
    m_bus.Plug(m_scanner, true);
    ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_events.connected.load() == 1; }));
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    std::vector<uint8_t> got(100);
    m_bus.Queue(m_scanner, 0x82, vtxtest::UsbPattern(100, 9));
    uint64_t count = 0;
    EXPECT_EQ(Read(got, count), OS_STS_SUCCESS);
    EXPECT_EQ(count, 100u);
}

} // namespace
