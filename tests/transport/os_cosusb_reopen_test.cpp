// Opens and reopens of a network connection that overlap other threads' work: connection changes while opens run,
// and the destruction of a connection while a reopen rebuilds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_netconnection.h"
#include "os_test_netscanner.h"
#include "os_test_sandbox.h"
#include "os_test_wait.h"
#include "transport/os_cosusb_impl.h"

namespace {

using vtxtest::WaitFor;

// Connection callbacks seen; the first "removed" can be held until the test lets it go.
struct Connection
{
    std::atomic<int> removed{0};
    std::atomic<bool> holdRemoved{false};
    std::atomic<bool> heldRemoved{false};
    std::atomic<bool> go{false};
};

EOSSTS OnConnection(OsUsbCallback* record)
{
    auto* const connection = static_cast<Connection*>(record->pvArg);
    if (record->eosusbconnectionevent != OS_USBCONNECTIONEVENT_REMOVED)
        return OS_STS_SUCCESS;
    ++connection->removed;
    if (connection->holdRemoved.load() && !connection->heldRemoved.exchange(true)) {
        while (!connection->go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return OS_STS_SUCCESS;
}

class UsbReopen : public ::testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }

    void TearDown() override
    {
        m_connection = {};
        m_scanner.Stop();
        OsServicesStop();
    }

    void Open(bool lock)
    {
        vtxtest::NetScannerOptions options;
        options.inquiry = {"bulkin", "bulkout", "control", "interrupt"};
        ASSERT_TRUE(m_scanner.Start(options));
        EOSSTS status = OS_STS_FAIL;
        m_connection = vtxtest::OpenNetConnection(m_scanner, lock, &status, OnConnection, nullptr, &m_events);
        ASSERT_EQ(status, OS_STS_SUCCESS);
        m_impl = m_connection.usb->GetImpl();
    }

    vtxtest::NetScanner m_scanner;
    vtxtest::NetConnection m_connection;
    COsUsbImpl* m_impl = nullptr;
    Connection m_events;
};

// The reopen runs on the list watch's thread: the running watch survives it, in place of the one the rebuilt state
// would make, with the role and the device configuration the connection was made with.
TEST_F(UsbReopen, TheRunningListWatchAndTheRoleSurviveTheRebuild)
{
    const char* const config = "<deviceconfig><usenewpnplist>true</usenewpnplist></deviceconfig>";
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER, config);
    ASSERT_NE(usb.GetImpl(), nullptr);
    COsFile* const watch = usb.GetImpl()->State()->watch.posfileWatch;
    ASSERT_NE(watch, nullptr);
    usb.GetImpl()->State()->watch.blStarted = true;
    OsUsbInfo record{};
    usb.GetImpl()->State()->posusbinfo = &record;
    OsUsbFind found{};
    found.eosusbwire = OS_USBWIRE_STATICIP;
    (void)usb.GetImpl()->Reopen(&found);
    const OsUsbState& state = *usb.GetImpl()->State();
    EXPECT_EQ(state.watch.posfileWatch, watch);
    EXPECT_TRUE(state.watch.blStarted);
    EXPECT_EQ(state.eosusbmonitormode, OS_USBMONITORMODE_DRIVER);
    EXPECT_EQ(state.kept.strDeviceConfig, config);
    // The watch never ran: there is nothing for the close to stop.
    usb.GetImpl()->State()->watch.blStarted = false;
}

TEST_F(UsbReopen, AConnectionChangeIsSkippedWhileAnyOpenRuns)
{
    // The lock reply never comes: the locking open stays inside until the scanner goes away.
    ASSERT_TRUE(g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD, "60000", false) ==
                OS_STS_SUCCESS);
    Open(false);
    m_scanner.ScriptLock({"silent"});
    std::atomic<bool> lockingDone{false};
    std::thread locking([&] {
        (void)m_impl->OpenSocketAndDeviceLock(nullptr, true, false);
        lockingDone = true;
    });
    ASSERT_TRUE(WaitFor([&] { return m_scanner.LockRequests() == 1; }));
    // Another open begins and ends meanwhile; the first still runs.
    EXPECT_EQ(m_impl->OpenSocketAndDeviceLock(nullptr, false, false), OS_STS_SUCCESS);
    EXPECT_EQ(m_impl->OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, false, false, false), OS_STS_SUCCESS);
    EXPECT_FALSE(lockingDone.load()) << "the locking open ended early; nothing was proven";
    EXPECT_EQ(m_events.removed.load(), 0);
    EXPECT_EQ(OsUsbConnectionOf(m_impl->Info()).load(), OS_USBCONNECTION_CONNECTED);
    m_scanner.SetOffline(true);
    m_scanner.DropAll();
    locking.join();
    // With no open left, a change is carried out again.
    EXPECT_EQ(m_impl->OsUsbSetConnection(OS_USBCONNECTION_DISCONNECTED, false, false, false), OS_STS_SUCCESS);
    EXPECT_EQ(m_events.removed.load(), 1);
}

TEST_F(UsbReopen, TheDestructorWaitsForAReopenOnAnotherThread)
{
    Open(true);
    OsUsbFind elsewhere = m_connection.record->osusbfind;
    elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
    m_events.holdRemoved = true;
    // The reopen reports the scanner gone first, and is held there.
    std::thread reopen([&] { (void)m_impl->Reopen(&elsewhere); });
    ASSERT_TRUE(WaitFor([&] { return m_events.heldRemoved.load(); }));
    std::atomic<bool> destroyed{false};
    std::thread destroy([&] {
        m_connection.usb.reset();
        destroyed = true;
    });
    // A close alone is done well within this time; the deletion must wait for the reopen.
    EXPECT_FALSE(WaitFor([&] { return destroyed.load(); }, 3000));
    m_events.go = true;
    reopen.join();
    destroy.join();
    EXPECT_TRUE(destroyed.load());
}

// A public open is a call like any other: while a reopen holds calls off it waits for the rebuild to end.
TEST_F(UsbReopen, APublicOpenWaitsWhileAReopenHoldsCallsOff)
{
    Open(true);
    OsUsbFind elsewhere = m_connection.record->osusbfind;
    elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
    // A call still running keeps the reopen waiting with calls held off.
    std::optional<OsUsbCallScope> running(std::in_place, *m_impl);
    std::thread reopen([&] { (void)m_impl->Reopen(&elsewhere); });
    ASSERT_TRUE(WaitFor([&] { return m_impl->CallsHeldOff(); }));
    std::atomic<bool> opened{false};
    std::atomic<bool> openedWhileHeldOff{false};
    std::thread open([&] {
        (void)m_connection.usb->OpenAndLock(nullptr, false);
        openedWhileHeldOff = m_impl->CallsHeldOff();
        opened = true;
    });
    // Until the running call ends the reopen holds calls off, unless a close wins over it meanwhile.
    (void)WaitFor([&] { return opened.load(); }, 1000);
    EXPECT_FALSE(openedWhileHeldOff.load()) << "the open ran under the rebuild";
    running.reset();
    reopen.join();
    EXPECT_TRUE(WaitFor([&] { return opened.load(); }));
    open.join();
}

// An interrupt callback that holds the interrupt thread until the test lets it go.
struct HeldInterrupt
{
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
};

EOSSTS HoldOnInterrupt(OsUsbCallback* record)
{
    auto* const held = static_cast<HeldInterrupt*>(record->pvArg);
    if (record->u32Status != OS_USBCALLBACKSTATUS_DATA || held->entered.exchange(true))
        return OS_STS_SUCCESS;
    while (!held->go.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return OS_STS_SUCCESS;
}

// A reopen holds the close's mark while it stops the interrupt thread, which may take long: a close asked for
// meanwhile waits for it instead of giving up and leaving the connection open.
TEST_F(UsbReopen, ACloseIsNotLostWhileAReopenStopsTheInterruptThread)
{
    Open(true);
    HeldInterrupt held;
    ASSERT_EQ(m_connection.usb->RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, HoldOnInterrupt, &held),
              OS_STS_SUCCESS);
    uint8_t buffer[8] = {};
    ASSERT_EQ(m_connection.usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0),
              OS_STS_SUCCESS);
    m_scanner.Send(vtxtest::kNetInterrupt, {1, 2, 3, 4});
    ASSERT_TRUE(WaitFor([&] { return held.entered.load(); }));
    OsUsbFind elsewhere = m_connection.record->osusbfind;
    elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
    std::thread reopen([&] { (void)m_impl->Reopen(&elsewhere); });
    ASSERT_TRUE(WaitFor([&] { return m_impl->ReopenHoldsCloseMark(); }));
    std::atomic<bool> closed{false};
    std::thread close([&] {
        m_connection.usb->Close();
        closed = true;
    });
    // Longer than the close's limit for another close's mark.
    EXPECT_FALSE(WaitFor([&] { return closed.load(); }, 2000)) << "the close gave up";
    held.go = true;
    reopen.join();
    close.join();
    EXPECT_EQ(m_impl->State()->lIsOpen.load(), 0) << "the connection stayed open";
}

// A lock on one thread reads the ports that opens on another store; the thread sanitizer sees any plain access.
TEST_F(UsbReopen, OpensAndLocksOnTwoThreadsShareThePorts)
{
    Open(false);
    char real[sizeof(OsUsbFind::szEventPortIn)] = {};
    std::snprintf(real, sizeof real, "%d", m_scanner.Port(vtxtest::kNetInterrupt));
    OsUsbFind& kept = m_impl->State()->osusbopen.osusbfind;
    std::atomic<bool> stop{false};
    std::thread opens([&] {
        for (int round = 0; !stop.load(); ++round) {
            // A port that changes is stored: without the interrupt port the lock connects no interrupt pipe. Each
            // lock uses the ports as it read them once, so none fails.
            std::snprintf(kept.szEventPortIn, sizeof kept.szEventPortIn, "%s", round % 2 == 0 ? "0" : real);
            (void)m_impl->OpenSocketAndDeviceLock(nullptr, false, false);
        }
    });
    int locked = 0;
    for (int round = 0; round < 20; ++round) {
        const EOSSTS status = m_connection.usb->Lock(5000);
        EXPECT_EQ(status, OS_STS_SUCCESS) << round;
        if (status == OS_STS_SUCCESS) {
            ++locked;
            (void)m_connection.usb->Unlock();
        }
    }
    stop = true;
    opens.join();
    EXPECT_EQ(locked, 20);
    EXPECT_GE(m_scanner.LockRequests(), 20);
}

// Opens and interrupt requests on another thread while a reopen stops the interrupt thread: each finds no thread,
// or one that it can still use, and none waits for ever.
TEST_F(UsbReopen, OpensAndInterruptRequestsOnAnotherThreadOutlastAReopen)
{
    Open(true);
    // The interrupt thread reads into it until the connection is closed.
    static uint8_t buffer[8];
    for (int round = 0; round < 8; ++round) {
        if (round > 0) {
            m_connection = {};
            EOSSTS status = OS_STS_FAIL;
            m_connection = vtxtest::OpenNetConnection(m_scanner, true, &status, OnConnection, nullptr, &m_events);
            ASSERT_EQ(status, OS_STS_SUCCESS) << round;
            m_impl = m_connection.usb->GetImpl();
        }
        OsUsbFind elsewhere = m_connection.record->osusbfind;
        elsewhere.eosusbwire = OS_USBWIRE_STATICIP;
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::thread other([&] {
            while (!stop.load()) {
                (void)m_connection.usb->OpenAndLock(nullptr, false);
                (void)m_connection.usb->Ioctl(OS_USBIOCTL_INTERRUPT, nullptr, 0, buffer, sizeof buffer, nullptr, 0);
                ++calls;
            }
        });
        ASSERT_TRUE(WaitFor([&] { return calls.load() > round; }));
        (void)m_impl->Reopen(&elsewhere);
        const int before = calls.load();
        EXPECT_TRUE(WaitFor([&] { return calls.load() > before + 2; })) << "the calls hang after round " << round;
        stop = true;
        other.join();
    }
}

// Closes its connection when the scanner is reported gone.
struct Closer
{
    COsUsb* usb = nullptr;
    std::atomic<int> closed{0};
};

EOSSTS CloseOnRemoved(OsUsbCallback* record)
{
    auto* const closer = static_cast<Closer*>(record->pvArg);
    if (record->eosusbconnectionevent == OS_USBCONNECTIONEVENT_REMOVED) {
        closer->usb->Close();
        ++closer->closed;
    }
    return OS_STS_SUCCESS;
}

// A close in the callback that hears of the removal is the user's last word: the reopen does not rebuild the
// connection, which would open and lock the scanner again behind it.
TEST_F(UsbReopen, ACloseInTheRemovedCallbackEndsTheReopen)
{
    vtxtest::NetScannerOptions options;
    options.inquiry = {"bulkin", "bulkout"};
    ASSERT_TRUE(m_scanner.Start(options));
    COsUsb usb(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_CONFIGURE);
    ASSERT_NE(usb.GetImpl(), nullptr);
    ASSERT_EQ(usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
    OsUsbInfo record = vtxtest::NetScannerRecord(m_scanner);
    OsUsbOpen open{};
    open.pvHandle = &record;
    open.u32RetryTimeout = 5000;
    const int32_t kinds[] = {OS_USBPIPE_BULKIN, OS_USBPIPE_BULKOUT, OS_USBPIPE_LOCKIN, OS_USBPIPE_LOCKOUT};
    for (size_t at = 0; at < std::size(kinds); ++at) {
        open.aosusbopenpipe[at].eosusbpipe = kinds[at];
        open.aosusbopenpipe[at].u8Endpoint = uint8_t(at + 1);
    }
    Closer closer;
    closer.usb = &usb;
    ASSERT_EQ(usb.RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, CloseOnRemoved, &closer),
              OS_STS_SUCCESS);
    ASSERT_EQ(usb.OpenAndLock(&open, true), OS_STS_SUCCESS);
    OsUsbFind elsewhere = usb.GetImpl()->Info()->osusbfind;
    EXPECT_NE(usb.GetImpl()->Reopen(&elsewhere), OS_STS_SUCCESS);
    EXPECT_EQ(closer.closed.load(), 1);
    // As the close left it: a rebuild would have found, opened and locked the scanner again.
    EXPECT_EQ(usb.GetImpl()->State()->lIsOpen.load(), 0);
    EXPECT_EQ(usb.GetImpl()->Info(), nullptr) << "the reopen rebuilt what the callback closed";
}

} // namespace
