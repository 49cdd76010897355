// Network transfers against the simulated scanner: the bytes on the wire, messages larger or smaller than the
// caller's buffer, broken framing and lost connections, the interrupt pipe, TLS, and a close under running reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_coslog.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_netconnection.h"
#include "os_test_netscanner.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"
#include "transport/os_cosusb_impl.h"

namespace {

using vtxtest::NetScanner;
using vtxtest::NetScannerOptions;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t at = 0; at < size; ++at)
        bytes[at] = uint8_t(seed + at * 7 + (at >> 11));
    return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

struct Events
{
    std::atomic<int> connected{0};
    std::atomic<int> removed{0};
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> interrupts;
    std::atomic<int> ended{0};
};

EOSSTS OnConnection(OsUsbCallback* record)
{
    auto* const events = static_cast<Events*>(record->pvArg);
    if (record->eosusbconnectionevent == OS_USBCONNECTIONEVENT_CONNECTED)
        ++events->connected;
    else if (record->eosusbconnectionevent == OS_USBCONNECTIONEVENT_REMOVED)
        ++events->removed;
    return OS_STS_SUCCESS;
}

EOSSTS OnInterrupt(OsUsbCallback* record)
{
    auto* const events = static_cast<Events*>(record->pvArg);
    if (record->u32Status != OS_USBCALLBACKSTATUS_DATA) {
        ++events->ended;
        return OS_STS_SUCCESS;
    }
    const auto* data = static_cast<const uint8_t*>(record->osusbinterrupt.pvData);
    std::lock_guard guard(events->mutex);
    events->interrupts.emplace_back(data, data + record->osusbinterrupt.u64Transferred);
    return OS_STS_SUCCESS;
}

template <class Predicate> bool WaitFor(Predicate predicate, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class UsbSocket : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        if (getenv("CONN_DEBUG") != nullptr) {
            g_poslog->SetDebugLevel(0xffff);
            char path[512];
            g_poslog->GetLogFile(path, sizeof path);
            fprintf(stderr, "LOG %s\n", path);
        }
    }

    void TearDown() override
    {
        m_connection = {};
        m_scanner.Stop();
        if (getenv("CONN_DEBUG") != nullptr) {
            char path[512];
            g_poslog->GetLogFile(path, sizeof path);
            g_poslog->Flush();
            fprintf(stderr, "%s\n", ("cat " + std::string(path)).c_str());
            system(("cat " + std::string(path) + " >&2").c_str());
        }
        OsServicesStop();
    }

    // Starts the scanner and opens a connection to it, as the device layer does once it found the scanner.
    void Open(NetScannerOptions options = {})
    {
        options.inquiry = {"bulkin", "bulkout", "control", "interrupt", "imagefront", "imagerear"};
        ASSERT_TRUE(m_scanner.Start(options));
        EOSSTS status = OS_STS_FAIL;
        m_connection = vtxtest::OpenNetConnection(m_scanner, true, &status, OnConnection, OnInterrupt, &m_events);
        ASSERT_EQ(status, OS_STS_SUCCESS);
        m_usb = m_connection.usb.get();
        ASSERT_TRUE(m_scanner.WaitOpen(vtxtest::kNetBulkIn, 1));
    }

    EOSSTS Write(const std::vector<uint8_t>& data, uint64_t* written = nullptr, EOSUSBIOCTL code = OS_USBIOCTL_BULKOUT)
    {
        uint64_t ignored = 0;
        return m_usb->Ioctl(code, nullptr, 0, const_cast<uint8_t*>(data.data()), data.size(),
                            written != nullptr ? written : &ignored, 0);
    }

    EOSSTS Read(std::vector<uint8_t>& into, size_t size, EOSUSBIOCTL code = OS_USBIOCTL_BULKIN, uint32_t timeout = 0)
    {
        into.assign(size, 0);
        uint64_t got = 0;
        const EOSSTS status = m_usb->Ioctl(code, nullptr, 0, into.data(), into.size(), &got, timeout);
        into.resize(got);
        return status;
    }

    NetScanner m_scanner;
    vtxtest::NetConnection m_connection;
    COsUsb* m_usb = nullptr;
    Events m_events;
};

TEST_F(UsbSocket, WriteFramesTheDataWithTheGrantedLockId)
{
    Open();
    // The lock request went out framed, before any lock, with the computer's id and the inquiry.
    const auto lockHeaders = m_scanner.Headers(vtxtest::kNetLockOut);
    ASSERT_FALSE(lockHeaders.empty());
    EXPECT_EQ(Le32(lockHeaders[0], 12), 0u);
    const auto requests = m_scanner.Received(vtxtest::kNetLockOut);
    const std::string request(requests[0].begin(), requests[0].end());
    EXPECT_NE(request.find("<resourcelock>"), std::string::npos);
    EXPECT_NE(request.find("<getinquiry>true</getinquiry>"), std::string::npos);
    EXPECT_NE(request.find("<pcid>"), std::string::npos);

    const std::vector<uint8_t> data = Pattern(100, 3);
    uint64_t written = 0;
    ASSERT_EQ(Write(data, &written), OS_STS_SUCCESS);
    EXPECT_EQ(written, 100u);
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kNetBulkOut, 1));
    const std::vector<uint8_t> raw = m_scanner.Raw(vtxtest::kNetBulkOut);
    ASSERT_EQ(raw.size(), 116u);
    EXPECT_EQ(Le32(raw, 0), 116u);
    EXPECT_EQ(raw[4] | raw[5] << 8, 1);
    EXPECT_EQ(raw[6] | raw[7] << 8, 16);
    EXPECT_EQ(Le32(raw, 8), 0u);
    EXPECT_EQ(Le32(raw, 12), m_scanner.LockId());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), raw.begin() + 16));
}

TEST_F(UsbSocket, SmallBuffersTakeAMessageInPartsAndTheNextStartsWithItsHeader)
{
    Open();
    const std::vector<uint8_t> first = Pattern(25, 9);
    m_scanner.Send(vtxtest::kNetBulkIn, first);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(3, 40));
    std::vector<uint8_t> got;
    std::vector<uint8_t> all;
    for (const size_t expected : {size_t(10), size_t(10), size_t(5)}) {
        ASSERT_EQ(Read(got, 10), OS_STS_SUCCESS);
        ASSERT_EQ(got.size(), expected);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(all, first);
    // A buffer larger than the message gets exactly the message.
    ASSERT_EQ(Read(got, 64), OS_STS_SUCCESS);
    EXPECT_EQ(got, Pattern(3, 40));
}

TEST_F(UsbSocket, RemainderReadWithALargerBufferDeliversWhatRemains)
{
    Open();
    const std::vector<uint8_t> message = Pattern(30, 1);
    m_scanner.Send(vtxtest::kNetBulkIn, message);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(7, 2));
    std::vector<uint8_t> got;
    ASSERT_EQ(Read(got, 20), OS_STS_SUCCESS);
    ASSERT_EQ(Read(got, 100), OS_STS_SUCCESS);
    EXPECT_EQ(got, std::vector<uint8_t>(message.begin() + 20, message.end()));
    ASSERT_EQ(Read(got, 100), OS_STS_SUCCESS);
    EXPECT_EQ(got, Pattern(7, 2));
}

TEST_F(UsbSocket, VariableReadsKeepWhatTheyDidNotDeliver)
{
    Open();
    // The payload arrives in pieces; a variable read may stop after the first, but nothing may be lost.
    m_scanner.SetSplit(0, 40);
    const std::vector<uint8_t> message = Pattern(400, 5);
    m_scanner.Send(vtxtest::kNetBulkIn, message);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(9, 6));
    std::vector<uint8_t> all;
    std::vector<uint8_t> got;
    while (all.size() < message.size()) {
        ASSERT_EQ(Read(got, 400, OS_USBIOCTL_BULKINVARIABLE), OS_STS_SUCCESS);
        ASSERT_FALSE(got.empty());
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(all, message);
    ASSERT_EQ(Read(got, 400, OS_USBIOCTL_BULKINVARIABLE), OS_STS_SUCCESS);
    EXPECT_EQ(got, Pattern(9, 6));
}

TEST_F(UsbSocket, SixteenMebibytesEachWayWithHeadersInSingleBytes)
{
    Open();
    constexpr size_t kSize = 16u << 20;
    const std::vector<uint8_t> out = Pattern(kSize, 11);
    uint64_t written = 0;
    // Far beyond one send: the frame goes out whole or not at all.
    ASSERT_EQ(Write(out, &written), OS_STS_SUCCESS);
    EXPECT_EQ(written, kSize);
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kNetBulkOut, 1, 60000));
    EXPECT_TRUE(m_scanner.Received(vtxtest::kNetBulkOut)[0] == out);

    m_scanner.SetSplit(1, 1 << 16);
    const std::vector<uint8_t> in = Pattern(kSize, 12);
    m_scanner.Send(vtxtest::kNetBulkIn, in);
    std::vector<uint8_t> got;
    ASSERT_EQ(Read(got, kSize), OS_STS_SUCCESS);
    EXPECT_TRUE(got == in);
    // One byte more than the chunk is refused before anything is sent.
    std::vector<uint8_t> big(kSize + 1);
    EXPECT_EQ(Write(big), OS_STS_FAIL);
}

TEST_F(UsbSocket, ImpossibleHeaderLengthIsALostConnection)
{
    Open();
    m_scanner.BadHeaderLength(vtxtest::kNetBulkIn);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(20, 1));
    std::vector<uint8_t> got;
    EXPECT_EQ(Read(got, 64), OS_STS_OFFLINE);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(m_events.removed.load(), 1);
    EXPECT_EQ(m_usb->GetOsUsbFind()->eosusbconnection, OS_USBCONNECTION_DISCONNECTED);
}

// The time-out bounds each read, not the message: a mebibyte in 64 KiB pieces 60 ms apart arrives whole with a
// time-out of 500 ms, while a scanner that falls silent for longer than the time-out is lost after about that long.
TEST_F(UsbSocket, TheTimeOutBoundsEachReadNotTheWholeMessage)
{
    Open();
    m_scanner.SetSplit(0, 65536);
    m_scanner.SetTrickle(60);
    const std::vector<uint8_t> image = Pattern(1 << 20, 2);
    m_scanner.Send(vtxtest::kNetBulkIn, image);
    std::vector<uint8_t> got;
    ASSERT_EQ(Read(got, image.size(), OS_USBIOCTL_BULKIN, 500), OS_STS_SUCCESS);
    EXPECT_TRUE(got == image);
    EXPECT_EQ(m_events.removed.load(), 0);

    m_scanner.SetTrickle(1500);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(30, 3));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(got, 64, OS_USBIOCTL_BULKIN, 500), OS_STS_OFFLINE);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 1400) << "the read waited for the silent scanner's next piece";
    EXPECT_EQ(m_events.removed.load(), 1);
}

TEST_F(UsbSocket, ResetInAFrameIsOfflineAndTheNextTransferReconnects)
{
    Open();
    m_scanner.ResetAfter(vtxtest::kNetBulkIn, 16 + 5);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(50, 1));
    std::vector<uint8_t> got;
    EXPECT_EQ(Read(got, 64), OS_STS_OFFLINE);
    EXPECT_EQ(m_events.removed.load(), 1);
    const int locks = m_scanner.LockRequests();
    // The next transfer reconnects, retakes the scanner's lock and reports the scanner back once.
    ASSERT_EQ(Write(Pattern(4, 1)), OS_STS_SUCCESS);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(8, 2));
    ASSERT_EQ(Read(got, 64), OS_STS_SUCCESS);
    EXPECT_EQ(got, Pattern(8, 2));
    EXPECT_GT(m_scanner.LockRequests(), locks);
    EXPECT_EQ(m_events.connected.load(), 1);
    EXPECT_EQ(m_events.removed.load(), 1);
}

TEST_F(UsbSocket, LostScannerThatComesBackGivesOneCallbackEachWay)
{
    Open();
    m_scanner.SetOffline(true);
    m_scanner.DropAll();
    std::vector<uint8_t> got;
    EXPECT_EQ(Read(got, 16), OS_STS_OFFLINE);
    // While it is away, transfers fail without further callbacks.
    EXPECT_EQ(Write(Pattern(4, 1)), OS_STS_OFFLINE);
    EXPECT_EQ(m_events.removed.load(), 1);
    m_scanner.SetOffline(false);
    ASSERT_EQ(Write(Pattern(4, 1)), OS_STS_SUCCESS);
    m_scanner.Send(vtxtest::kNetBulkIn, Pattern(6, 3));
    ASSERT_EQ(Read(got, 16), OS_STS_SUCCESS);
    EXPECT_EQ(got, Pattern(6, 3));
    EXPECT_EQ(m_events.connected.load(), 1);
    EXPECT_EQ(m_events.removed.load(), 1);
}

// One message is one event: a message longer than the buffer gives the buffer's worth of its head, and its tail
// is dropped instead of becoming an event of its own.
TEST_F(UsbSocket, InterruptMessagesReachTheCallbackOneEventEach)
{
    Open();
    uint8_t buffer[8] = {};
    // A request without a buffer would never be taken.
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, nullptr, 0, nullptr, 0), OS_STS_FAIL);
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0), OS_STS_SUCCESS);
    const std::vector<uint8_t> event = Pattern(12, 21);
    // The third one's tail is longer than the drain's own buffer.
    const std::vector<uint8_t> longEvent = Pattern(600, 23);
    m_scanner.Send(vtxtest::kNetInterrupt, event);
    m_scanner.Send(vtxtest::kNetInterrupt, Pattern(3, 22));
    m_scanner.Send(vtxtest::kNetInterrupt, longEvent);
    m_scanner.Send(vtxtest::kNetInterrupt, Pattern(5, 24));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(m_events.mutex);
        return m_events.interrupts.size() >= 4;
    }));
    std::lock_guard guard(m_events.mutex);
    ASSERT_EQ(m_events.interrupts.size(), 4u);
    EXPECT_EQ(m_events.interrupts[0], std::vector<uint8_t>(event.begin(), event.begin() + 8));
    EXPECT_EQ(m_events.interrupts[1], Pattern(3, 22));
    EXPECT_EQ(m_events.interrupts[2], std::vector<uint8_t>(longEvent.begin(), longEvent.begin() + 8));
    EXPECT_EQ(m_events.interrupts[3], Pattern(5, 24));
    EXPECT_EQ(m_events.ended.load(), 0);
}

TEST_F(UsbSocket, ALostConnectionUnderAnInterruptRequestReconnectsForReal)
{
    Open();
    uint8_t buffer[16] = {};
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0), OS_STS_SUCCESS);
    const int locks = m_scanner.LockRequests();
    // The interrupt thread sees the loss and ends its request once; the lock stays counted for it.
    m_scanner.DropAll();
    ASSERT_TRUE(WaitFor([&] { return m_events.ended.load() == 1; }));
    // The scanner's lock went with its connection: the next transfer must make the exchange and connect again.
    ASSERT_EQ(Write(Pattern(6, 2)), OS_STS_SUCCESS);
    EXPECT_GT(m_scanner.LockRequests(), locks);
    ASSERT_TRUE(WaitFor([&] { return m_scanner.Received(vtxtest::kNetBulkOut).size() == 1; }));
    EXPECT_EQ(m_scanner.Received(vtxtest::kNetBulkOut)[0], Pattern(6, 2));
    EXPECT_EQ(m_events.ended.load(), 1);
}

// The interrupt thread's reconnect after a lost connection takes no second reference to the lock the caller
// holds: its one unlock gives the scanner back.
TEST_F(UsbSocket, TheInterruptThreadsReconnectLeavesOneUnlockToGiveTheScannerBack)
{
    Open();
    ASSERT_EQ(m_usb->IsLocked(), 1u);
    // Two attempts: the second reconnects.
    uint32_t retry[2] = {2, 0};
    uint64_t count = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_RETRYINTERRUPT, retry, sizeof retry, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    uint8_t buffer[16] = {};
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0), OS_STS_SUCCESS);
    const int accepted = m_scanner.Accepted(vtxtest::kNetInterrupt);
    m_scanner.DropAll();
    ASSERT_TRUE(WaitFor([&] { return m_scanner.Accepted(vtxtest::kNetInterrupt) > accepted; }));
    // One attempt from the next message on: the unlock below ends the request instead of locking again.
    retry[0] = 1;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_RETRYINTERRUPT, retry, sizeof retry, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    m_scanner.Send(vtxtest::kNetInterrupt, Pattern(5, 23));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(m_events.mutex);
        return !m_events.interrupts.empty();
    }));
    EXPECT_EQ(m_events.ended.load(), 0);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    const int unlocks = m_scanner.UnlockRequests();
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(unlocks + 1)) << "the scanner stays locked for us";
    ASSERT_TRUE(WaitFor([&] { return m_events.ended.load() == 1; }));
    EXPECT_EQ(m_usb->IsLocked(), 0u);
}

// An unlock frees the sockets on purpose: a request with attempts to spare ends instead of reconnecting, which
// would lock the scanner again with a reference nobody gives back.
TEST_F(UsbSocket, AnUnlockUnderAnInterruptRequestWithAttemptsLeftDoesNotLockAgain)
{
    Open();
    ASSERT_EQ(m_usb->IsLocked(), 1u);
    uint32_t retry[2] = {3, 0};
    uint64_t count = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_RETRYINTERRUPT, retry, sizeof retry, nullptr, 0, &count, 0), OS_STS_SUCCESS);
    uint8_t buffer[16] = {};
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0), OS_STS_SUCCESS);
    const int locks = m_scanner.LockRequests();
    const int unlocks = m_scanner.UnlockRequests();
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(unlocks + 1));
    // The thread ends with the request, the sockets gone.
    ASSERT_TRUE(WaitFor([&] { return m_usb->GetImpl()->State()->interrupt.blStopped.load(); }))
        << "the request goes on, locked again";
    EXPECT_EQ(m_usb->IsLocked(), 0u) << "the scanner stays locked for us";
    EXPECT_EQ(m_scanner.LockRequests(), locks);
}

TEST_F(UsbSocket, CancelEndsAWaitingReadAsALostConnection)
{
    Open();
    std::atomic<EOSSTS> result{OS_STS_SUCCESS};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<uint8_t> into;
        result = Read(into, 64, OS_USBIOCTL_BULKIN, 60000);
        done = true;
    });
    // Cancels until the read has reached its socket and ended: the cancel itself always answers 0.
    uint64_t got = 0;
    EXPECT_TRUE(WaitFor([&] {
        EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, &got, 0), OS_STS_SUCCESS);
        return done.load();
    }));
    reader.join();
    EXPECT_EQ(result.load(), OS_STS_OFFLINE);
    EXPECT_EQ(m_events.removed.load(), 1);
}

TEST_F(UsbSocket, AReadWithoutTimeOutStillEndsOnCancel)
{
    Open();
    // Time-out 0 on the pipe and on the call: the read waits for ever, but must stay cancellable.
    uint32_t none = 0;
    uint64_t got = 0;
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_TIMEOUTBULKIN, &none, sizeof none, nullptr, 0, &got, 0), OS_STS_SUCCESS);
    std::atomic<EOSSTS> result{OS_STS_SUCCESS};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<uint8_t> into;
        result = Read(into, 64, OS_USBIOCTL_BULKIN, 0);
        done = true;
    });
    // The read has reached its socket before the first cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool ended = WaitFor([&] {
        EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOBULKIN, nullptr, 0, nullptr, 0, &got, 0), OS_STS_SUCCESS);
        return done.load();
    });
    // A read the cancel could not end is freed by the scanner going away, so the test itself ends.
    if (!ended)
        m_scanner.Stop();
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.load(), OS_STS_OFFLINE);
}

TEST_F(UsbSocket, CloseEndsBlockedReadsOnThreePipes)
{
    Open();
    constexpr uint32_t kLong = 60000;
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    std::vector<EOSSTS> results(3, OS_STS_SUCCESS);
    const EOSUSBIOCTL codes[] = {OS_USBIOCTL_BULKIN, OS_USBIOCTL_IMAGEFRONT, OS_USBIOCTL_IMAGEREAR};
    for (size_t at = 0; at < 3; ++at) {
        readers.emplace_back([&, at] {
            std::vector<uint8_t> into(64);
            uint64_t got = 0;
            results[at] = m_usb->Ioctl(codes[at], nullptr, 0, into.data(), into.size(), &got, kLong);
            ++done;
        });
    }
    // Let the reads reach their sockets; the close must not wait for their time-outs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    m_usb->Close();
    EXPECT_TRUE(WaitFor([&] { return done.load() == 3; }, 20000));
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    for (const EOSSTS status : results)
        EXPECT_NE(status, OS_STS_SUCCESS);
    // The scanner's lock was given back on the way.
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
}

TEST_F(UsbSocket, UnlockAnsweredByAClosedConnectionSucceeds)
{
    NetScannerOptions options;
    options.closeAfterUnlock = true;
    Open(options);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
}

TEST_F(UsbSocket, ResetInTheLockIsRetriedAndResetInTheUnlockStillUnlocks)
{
    // The exchange itself neither reconnects nor reports a connection change: the lock retries on its own.
    m_scanner.ScriptLock({"reset"});
    Open();
    EXPECT_EQ(m_scanner.LockRequests(), 2);
    EXPECT_EQ(m_events.removed.load(), 0);
    m_scanner.ResetOnLockMessage(true);
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_EQ(m_scanner.UnlockRequests(), 1);
    EXPECT_EQ(m_events.removed.load(), 0);
}

TEST_F(UsbSocket, FailedReopenOnAnotherWireIsNotReportedConnected)
{
    Open();
    // The scanner comes back on another wire, but nothing finds it there: the rebuilt connection stays closed.
    OsUsbFind elsewhere = m_connection.record->osusbfind;
    elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
    EXPECT_NE(m_usb->GetImpl()->Reopen(&elsewhere), OS_STS_SUCCESS);
    EXPECT_EQ(m_events.removed.load(), 1);
    EXPECT_EQ(m_events.connected.load(), 0);
    EXPECT_TRUE(m_scanner.WaitOpen(vtxtest::kNetBulkIn, 0));
    uint8_t byte = 0;
    uint64_t got = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, &byte, 1, &got, 0), OS_STS_FAIL);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
}

TEST_F(UsbSocket, LockCallsOnOtherThreadsWaitWhileAReopenRebuildsTheConnection)
{
    Open();
    OsUsbFind elsewhere = m_connection.record->osusbfind;
    elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread other([&] {
        while (!stop.load()) {
            (void)m_usb->Lock(0);
            (void)m_usb->IsLocked();
            (void)m_usb->Unlock();
            ++rounds;
        }
    });
    // Each reopen throws the old state away; a lock call inside it would use freed memory.
    for (int i = 0; i < 20; ++i) {
        while (rounds.load() < 2 * (i + 1))
            std::this_thread::yield();
        EXPECT_NE(m_usb->GetImpl()->Reopen(&elsewhere), OS_STS_SUCCESS);
    }
    stop = true;
    other.join();
    EXPECT_EQ(m_usb->IsLocked(), 0u);
}

// An interrupt callback that, once let go, asks the connection whether it is locked.
struct AskingCallback
{
    COsUsb* usb = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    std::atomic<int> asked{0};
};

EOSSTS AskOnInterrupt(OsUsbCallback* record)
{
    auto* const user = static_cast<AskingCallback*>(record->pvArg);
    if (record->u32Status != OS_USBCALLBACKSTATUS_DATA || user->entered.exchange(true))
        return OS_STS_SUCCESS;
    while (!user->go.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)user->usb->IsLocked();
    ++user->asked;
    return OS_STS_SUCCESS;
}

TEST_F(UsbSocket, AReopenDoesNotStrandAnInterruptCallbackThatUsesTheConnection)
{
    Open();
    AskingCallback user;
    user.usb = m_usb;
    ASSERT_EQ(m_usb->RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, AskOnInterrupt, &user),
              OS_STS_SUCCESS);
    uint8_t buffer[8] = {};
    ASSERT_EQ(m_usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0), OS_STS_SUCCESS);
    m_scanner.Send(vtxtest::kNetInterrupt, Pattern(4, 5));
    ASSERT_TRUE(WaitFor([&] { return user.entered.load(); }));
    OsUsbFind elsewhere = m_connection.record->osusbfind;
    elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
    const auto start = std::chrono::steady_clock::now();
    std::thread reopen([&] { (void)m_usb->GetImpl()->Reopen(&elsewhere); });
    // Let the callback go once the reopen is under way; it must still be answered, and the reopen end soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    user.go = true;
    reopen.join();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(user.asked.load(), 1);
    EXPECT_LT(took, 20000) << "the interrupt thread was stopped by force";
}

TEST_F(UsbSocket, ASecondClientGetsTheScannerOnceTheFirstClosed)
{
    Open();
    EOSSTS status = OS_STS_FAIL;
    // The first gives the scanner's lock back on its close; the next connection locks and transfers.
    vtxtest::NetConnection first = std::move(m_connection);
    m_usb = nullptr;
    first.usb->Close();
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
    EXPECT_FALSE(m_scanner.LockHeld());
    vtxtest::NetConnection second = vtxtest::OpenNetConnection(m_scanner, true, &status);
    ASSERT_EQ(status, OS_STS_SUCCESS);
    EXPECT_TRUE(m_scanner.LockHeld());
    uint64_t written = 0;
    std::vector<uint8_t> data = Pattern(10, 8);
    EXPECT_EQ(second.usb->Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, data.data(), data.size(), &written, 0),
              OS_STS_SUCCESS);
    EXPECT_EQ(written, 10u);
}

TEST_F(UsbSocket, TlsCarriesLargeWritesInSlicesAndNamesTheWire)
{
    NetScannerOptions options;
    options.tls = true;
    Open(options);
    EXPECT_STREQ(m_usb->GetWire(), "ETHER/TLS1.3");
    const std::vector<uint8_t> data = Pattern(40000, 4);
    uint64_t written = 0;
    ASSERT_EQ(Write(data, &written), OS_STS_SUCCESS);
    EXPECT_EQ(written, 40000u);
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kNetBulkOut, 1));
    EXPECT_EQ(m_scanner.Received(vtxtest::kNetBulkOut)[0], data);
    const std::vector<uint8_t> in = Pattern(1 << 20, 5);
    m_scanner.Send(vtxtest::kNetBulkIn, in);
    std::vector<uint8_t> got;
    ASSERT_EQ(Read(got, in.size()), OS_STS_SUCCESS);
    EXPECT_TRUE(got == in);
}

TEST_F(UsbSocket, ControlCodesOfTheSocketPath)
{
    Open();
    uint64_t got = 0;
    uint8_t setup[8] = {0x80, 6};
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CONTROL, setup, sizeof setup, nullptr, 0, &got, 0), OS_STS_FAIL);
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_RESETALL, nullptr, 0, nullptr, 0, &got, 0), OS_STS_SUCCESS);
    uint32_t answer = 1;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_GETCHUNKSIZEBULKOUT, nullptr, 0, &answer, 63, &got, 0), OS_STS_SUCCESS);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(got, 4u);
    uint64_t chunk = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_GETCHUNKSIZEBULKIN, nullptr, 0, &chunk, sizeof chunk, &got, 0), OS_STS_SUCCESS);
    EXPECT_EQ(chunk, 16u << 20);
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_GETCHUNKSIZECONTROL, nullptr, 0, &answer, sizeof answer, &got, 0),
              OS_STS_SUCCESS);
    EXPECT_EQ(answer, 4096u);
    uint32_t timeout = 2500;
    uint32_t previous = 0;
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_TIMEOUTBULKIN, &timeout, sizeof timeout, &previous, sizeof previous, &got, 0),
              OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->SetTimeout(OS_USBPIPE_BULKIN, 3000), 2500u);
    // A code that has a name but no path on any wire.
    EXPECT_EQ(m_usb->Ioctl(OS_USBIOCTL_CANCELIOBULKOUTINTERRUPT, nullptr, 0, nullptr, 0, &got, 0), OS_STS_FAIL);
}

} // namespace

namespace {

// The whole road of a driver: the scanner service's list names the scanner, finding binds it to the model's
// registered devices, and the open locks it and connects its pipes.
class UsbFoundNetScanner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("VTX_FORCEPROBE", "1", 1);
        OsServicesStart(nullptr, false, nullptr);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
        char path[512] = {};
        ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE), OS_STS_SUCCESS);
        ASSERT_EQ(std::system((std::string("mkdir -p $(dirname ") + path + ") && touch " + path).c_str()), 0);
        // The model's device library: an ADF scanner that uses the service's own lists.
        ASSERT_EQ(
            COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, "XMODELDIRX", "vtx_alpha"),
            OS_STS_SUCCESS);
        const std::string library = path;
        const std::string pack =
            "mkdir -p /tmp/lib-alpha $(dirname " + library + ") && printf '%s' '<deviceconfig><devicetype>adf" +
            "</devicetype><usenewpnplist>true</usenewpnplist></deviceconfig>' > /tmp/lib-alpha/DEVICECONFIG && " +
            "python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py /tmp/lib-alpha/block " +
            "DEVICECONFIG=/tmp/lib-alpha/DEVICECONFIG && cp /bin/true " + library +
            " && objcopy --add-section .vtxvtxvtx=/tmp/lib-alpha/block --set-section-flags " +
            ".vtxvtxvtx=contents,readonly " + library;
        ASSERT_EQ(std::system(pack.c_str()), 0);
        m_options.pid = 1;
        m_options.serial = "150";
        ASSERT_TRUE(m_scanner.Start(m_options));
        ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST),
                  OS_STS_SUCCESS);
        m_list = path;
        ASSERT_TRUE(m_scanner.WriteListFile(m_list, "vtx_alpha", "Vantrel Alpha"));
    }
    void TearDown() override
    {
        m_scanner.Stop();
        OsServicesStop();
    }

    void FindAndOpen(COsUsb& usb, const std::function<void()>& beforeOpen = {})
    {
        const std::string registered = "<devicelist><qescannerservice>true</qescannerservice><device><group>models"
                                       "</group><devicetype>adf</devicetype><model>Vantrel Alpha</model>"
                                       "<devicefriendlyname>Vantrel Alpha</devicefriendlyname><folder>vtx_alpha"
                                       "</folder><minimumserialnumber>100</minimumserialnumber>"
                                       "<maximumserialnumber>200</maximumserialnumber>"
                                       "<ether><vid>0x1209</vid><pid>0x1</pid></ether></device></devicelist>";
        ASSERT_EQ(usb.Init(OS_USBWIRE_USB, registered.c_str(), nullptr, nullptr), OS_STS_SUCCESS);
        OsUsbFind found{};
        ASSERT_EQ(usb.FindFirstConnected(&found, "models"), OS_STS_SUCCESS);
        EXPECT_EQ(found.eosusbwire, OS_USBWIRE_ETHER);
        EXPECT_STREQ(found.szSerialNumber, m_options.serial.c_str());
        OsUsbOpen open{};
        open.pvHandle = found.pvHandle;
        const int32_t kinds[] = {OS_USBPIPE_BULKIN, OS_USBPIPE_BULKOUT, OS_USBPIPE_LOCKIN, OS_USBPIPE_LOCKOUT};
        for (size_t at = 0; at < std::size(kinds); ++at)
            open.aosusbopenpipe[at].eosusbpipe = kinds[at];
        if (beforeOpen)
            beforeOpen();
        ASSERT_EQ(usb.OpenAndLock(&open, true), OS_STS_SUCCESS);
        EXPECT_TRUE(m_scanner.LockHeld());
    }

    bool Transfer(COsUsb& usb, uint8_t seed)
    {
        std::vector<uint8_t> data = Pattern(12, seed);
        uint64_t written = 0;
        const size_t before = m_scanner.Received(vtxtest::kNetBulkOut).size();
        return usb.Ioctl(OS_USBIOCTL_BULKOUT, nullptr, 0, data.data(), data.size(), &written, 0) == OS_STS_SUCCESS &&
               WaitFor([&] { return m_scanner.Received(vtxtest::kNetBulkOut).size() > before; }) &&
               m_scanner.Received(vtxtest::kNetBulkOut).back() == data;
    }

    NetScannerOptions m_options;
    NetScanner m_scanner;
    std::string m_list;
};

TEST_F(UsbFoundNetScanner, TheServiceListLeadsToTheScanner)
{
    {
        COsUsb usb;
        FindAndOpen(usb);
        EXPECT_TRUE(Transfer(usb, 1));
    }
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
}

TEST_F(UsbFoundNetScanner, TheListWatchReportsTheScannerLeavingAndComingBack)
{
    Events events;
    // The driver's connection while the scanner service runs watches the service's list.
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
    ASSERT_EQ(usb.RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, OnConnection, &events),
              OS_STS_SUCCESS);
    FindAndOpen(usb);
    vtxtest::WriteText(m_list, "<devicelist></devicelist>");
    ASSERT_TRUE(WaitFor([&] { return events.removed.load() == 1; }));
    ASSERT_TRUE(m_scanner.WriteListFile(m_list, "vtx_alpha", "Vantrel Alpha"));
    ASSERT_TRUE(WaitFor([&] { return events.connected.load() == 1; }));
    EXPECT_TRUE(Transfer(usb, 2));
    EXPECT_EQ(events.removed.load(), 1);
    EXPECT_EQ(events.connected.load(), 1);
}

TEST_F(UsbFoundNetScanner, AListNamingAnotherWireWhenTheWatchStartsLeavesTheOpenWhole)
{
    Events events;
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
    ASSERT_EQ(usb.RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, OnConnection, &events),
              OS_STS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(FindAndOpen(usb, [&] {
        // Found on ether; by the open the list names the scanner on another wire. The watch's first look runs
        // inside the open, which a rebuild there would pull away beneath it.
        ASSERT_TRUE(m_scanner.WriteListFile(m_list, "vtx_alpha", "Vantrel Alpha", "wifi"));
    }));
    EXPECT_EQ(usb.GetOsUsbFind()->eosusbwire, OS_USBWIRE_ETHER);
    EXPECT_TRUE(Transfer(usb, 3));
    EXPECT_EQ(usb.IsLocked(), 1u);
    EXPECT_EQ(events.removed.load(), 0);
}

} // namespace
