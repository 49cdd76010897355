// The device lock of a network scanner against the simulated scanner: the three layers, nesting, the file lock
// between processes, the scanner's answers and what each failure leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_netscanner.h"
#include "os_test_process.h"
#include "os_test_sandbox.h"
#include "runtime/os_cosmem_faults.h"
#include "transport/os_cosusb_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the device lock and the network open of COsUsb over real sockets against a simulated
// scanner. UsbLock starts the services, the scanner and the connection, in that order, and lends
// the connection a record with the scanner's address and lock ports. The tests then compare three
// views of the lock: the count from IsLocked, the lock file as another process sees it through
// HeldByUs, and the requests the scanner received. Derived fixtures change the scanner through
// Options(). The later tests cover the pipe table, the interrupt thread, the list watch, the
// lookup by static address and what a failed open gives back.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether another process could take the byte that the device lock holds.
bool HeldByUs(const std::string& path)
{
    // A record lock belongs to a process, so a try from this process would succeed over its own
    // lock, and closing the file here would even drop that lock. A forked child does not inherit
    // the lock and can ask without disturbing it. It leaves with _exit, which skips the exit
    // handlers copied from the test program.
    const pid_t child = ::fork();
    if (child == 0) {
        // The file is not created here. If it is missing, the child reports that the byte is free,
        // so a lock that was never taken reads as not held.
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock range
        {
        };
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        // One byte from the start of the file, the range that the device lock uses.
        range.l_len = 1;
        ::_exit(fd >= 0 && ::fcntl(fd, F_SETLK, &range) != 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit code 1 means that the lock was refused. A child that crashed counts as not held.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// The connection borrows m_record, which is declared before m_usb so that it outlives it. A test
// that creates a new connection has to lend it the record again.
class UsbLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        Cfg(OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD, "3000");
        // Options is virtual and is called here, not in a constructor, so a derived fixture's
        // version is used. The scanner has to run before the record is filled, because its address
        // and ports are asked from it below.
        ASSERT_TRUE(m_scanner.Start(Options()));
        m_usb = std::make_unique<COsUsb>();
        ASSERT_NE(m_usb->GetImpl(), nullptr);
        OsUsbFind& found = m_record.osusbfind;
        found.eosusbwire = OS_USBWIRE_ETHER;
        std::strcpy(found.szGroup, "models");
        found.lVid = 0x1209;
        found.lPid = 0x0002;
        // The slash is deliberate: it cannot stand in a file name, and LockFile expects an
        // underscore in its place.
        std::strcpy(found.szSerialNumber, "NS/0001");
        std::strcpy(found.szAddress, m_scanner.Address().c_str());
        found.eossockettls = OS_SOCKETTLS_OFF;
        found.eosusbconnection = OS_USBCONNECTION_CONNECTED;
        std::snprintf(found.szLockPortIn, sizeof found.szLockPortIn, "%d", m_scanner.Port(vtxtest::kNetLockIn));
        std::snprintf(found.szLockPortOut, sizeof found.szLockPortOut, "%d", m_scanner.Port(vtxtest::kNetLockOut));
        // The state now points at the fixture's record and does not own it.
        State().posusbinfo = &m_record;
    }
    void TearDown() override
    {
        // The connection goes first, while the scanner and the services that it may still need for
        // closing are there.
        m_usb.reset();
        m_scanner.Stop();
        OsServicesStop();
    }

    virtual vtxtest::NetScannerOptions Options() { return {}; }

    static void Cfg(uint32_t tag, const char* value) { g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, tag, value, false); }

    OsUsbState& State() { return *m_usb->GetImpl()->State(); }

    // Builds a caller's pipe list with five entries in slots 0 to 4 and endpoints 1 to 5. The slot
    // is the place in the list, not the pipe's number, and the lock pipes come first. Slot 5 stays
    // free, and some tests put an interrupt line there.
    OsUsbOpen Settings()
    {
        OsUsbOpen open{};
        open.pvHandle = &m_record;
        open.osusbfind = m_record.osusbfind;
        const EOSUSBPIPE pipes[] = {OS_USBPIPE_LOCKIN, OS_USBPIPE_LOCKOUT, OS_USBPIPE_BULKIN, OS_USBPIPE_BULKOUT,
                                    OS_USBPIPE_CONTROL};
        for (size_t i = 0; i < std::size(pipes); ++i) {
            open.aosusbopenpipe[i].eosusbpipe = pipes[i];
            open.aosusbopenpipe[i].u8Endpoint = uint8_t(i + 1);
        }
        return open;
    }

    // The device layer's way: open without the lock, lock later.
    EOSSTS OpenUnlocked()
    {
        OsUsbOpen open = Settings();
        // The settings end with this function, so a later Lock has to work from what the open has
        // kept.
        return m_usb->OpenAndLock(&open, false);
    }

    // Its folder is made as well, as the first lock would.
    std::string LockFile() const
    {
        const char* const folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DEVICEDIRECTORYLEGACY);
        COsFile::Create(folder);
        // The name is built from vendor id, product id and serial number: 0x1209, 0x0002 and
        // "NS/0001" give usb12090002NS_0001.lock.
        return std::string(folder != nullptr ? folder : "") + "/usb12090002NS_0001.lock";
    }

    vtxtest::NetScanner m_scanner;
    OsUsbInfo m_record{};
    std::unique_ptr<COsUsb> m_usb;
};

TEST_F(UsbLock, OpenLocksAllThreeLayersAndConnectsTheAnnouncedPipes)
{
    OsUsbOpen open = Settings();
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    EXPECT_TRUE(m_scanner.LockHeld());
    // The count alone would not prove this: the file is what keeps other processes out.
    EXPECT_TRUE(HeldByUs(LockFile())) << LockFile();
    // The first request asks for the pipes' ports; the announced pipes that the settings list are connected.
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kNetLockOut, 1));
    const auto requests = m_scanner.Received(vtxtest::kNetLockOut);
    const std::string first(requests[0].begin(), requests[0].end());
    EXPECT_NE(first.find("<resourcelock>"), std::string::npos) << first;
    EXPECT_NE(first.find("<getinquiry>true</getinquiry>"), std::string::npos) << first;
    EXPECT_NE(first.find("<pcid>"), std::string::npos) << first;
    EXPECT_NE(first.find("<userid><![CDATA["), std::string::npos) << first;
    EXPECT_EQ(first.back(), '\n') << "no zero byte goes on the wire";
    for (const int pipe : {vtxtest::kNetBulkIn, vtxtest::kNetBulkOut, vtxtest::kNetControl})
        EXPECT_TRUE(m_scanner.WaitOpen(pipe, 1)) << pipe;
    EXPECT_EQ(m_scanner.Open(vtxtest::kNetInterrupt), 0) << "the settings list no interrupt pipe";
    // The scanner's reply carries the lock id. It is kept because the release has to name it,
    // which is checked below.
    EXPECT_EQ(State().framing.u32LockId.load(), m_scanner.LockId());

    // Nested: only the count moves, and the last release gives everything back.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 2u);
    // The second lock sent nothing to the scanner.
    EXPECT_EQ(m_scanner.LockRequests(), 1);
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
    // One release of two: the file has to stay locked until the count reaches 0.
    EXPECT_TRUE(HeldByUs(LockFile()));
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
    // The release is the latest message on the lock-out connection and has to carry the id handed
    // out with the lock.
    const auto unlock = m_scanner.Received(vtxtest::kNetLockOut).back();
    const std::string text(unlock.begin(), unlock.end());
    EXPECT_NE(text.find("<lockid>" + std::to_string(m_scanner.LockId()) + "</lockid>"), std::string::npos) << text;
    EXPECT_FALSE(HeldByUs(LockFile()));
    EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS) << "a release at count 0 does nothing";

    // Locked again: the inquiry was answered once and is not asked again.
    ASSERT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    // The third message on this connection: lock, unlock, lock.
    ASSERT_TRUE(m_scanner.WaitReceived(vtxtest::kNetLockOut, 3));
    const auto again = m_scanner.Received(vtxtest::kNetLockOut).back();
    EXPECT_EQ(std::string(again.begin(), again.end()).find("<getinquiry>"), std::string::npos);
    // The count is still 1 here, so closing has to release the lock by itself.
    m_usb->Close();
    EXPECT_FALSE(HeldByUs(LockFile()));
}

TEST_F(UsbLock, AForcedReleaseUndoesEveryNestedLock)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    ASSERT_EQ(m_usb->IsLocked(), 3u);
    // With the first argument true a single call takes the count from 3 to 0, where Unlock would
    // be needed three times.
    EXPECT_EQ(m_usb->GetImpl()->DeviceUnlock(true, false), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_FALSE(HeldByUs(LockFile()));
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
    EXPECT_TRUE(m_scanner.WaitOpen(vtxtest::kNetLockIn, 0)) << "the scanner sees the lock connection closed";
}

TEST_F(UsbLock, AnotherProcessKeepsUsOutUntilItIsGone)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    // LockFile also creates the folder, which may not exist yet because this connection has not
    // locked anything.
    vtxtest::RecordLockHolder other(LockFile());
    ASSERT_TRUE(other.Held());
    auto start = Clock::now();
    EXPECT_EQ(m_usb->Lock(0), OS_STS_BUSY);
    // A time-out of 0 means one attempt and no waiting. The bound is generous so that a slow
    // machine does not fail the test.
    EXPECT_LT(MsSince(start), 500);
    start = Clock::now();
    EXPECT_EQ(m_usb->Lock(1000), OS_STS_BUSY);
    // Slightly less than the 1000 ms asked for, which leaves room for rounding in the wait.
    EXPECT_GE(MsSince(start), 950);
    // A negative time-out is one attempt as well, never a lock taken past the owner.
    EXPECT_EQ(m_usb->Lock(-5), OS_STS_BUSY);
    // Three failed attempts must leave no count behind, or a later Unlock would seem to have
    // something to release.
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    // The lock file is tried before the network, so the scanner hears nothing while another
    // process holds the file.
    EXPECT_EQ(m_scanner.LockRequests(), 0);
    other.Release();
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->IsLocked(), 1u);
}

TEST_F(UsbLock, ARetryIntervalOfZeroStillEndsAtTheTimeOut)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    // With no pause between attempts, a wait that added up its intervals would stay at 0 and never
    // reach the 300 ms. It has to go by the time that has passed.
    State().lock.i32RetryIntervalMs = 0;
    vtxtest::RecordLockHolder other(LockFile());
    ASSERT_TRUE(other.Held());
    const auto start = Clock::now();
    EXPECT_EQ(m_usb->Lock(300), OS_STS_BUSY);
    EXPECT_GE(MsSince(start), 290);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
}

TEST_F(UsbLock, ALockFileThatCannotBeOpenedIsTriedAgainNextTime)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    // A folder where the lock file belongs: it cannot be opened as a file. An earlier lock leaves the file.
    ::unlink(LockFile().c_str());
    ASSERT_EQ(::mkdir(LockFile().c_str(), 0777), 0) << LockFile();
    // A file that cannot be opened is a failure, unlike a file locked by someone else, which is
    // reported as busy.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_FAIL);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    ASSERT_EQ(::rmdir(LockFile().c_str()), 0);
    // The failed open must not be remembered: the same connection opens the file anew and takes
    // all layers.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    EXPECT_TRUE(HeldByUs(LockFile()));
    EXPECT_TRUE(m_scanner.LockHeld());
}

TEST_F(UsbLock, ARoleWithoutLockFileLocksNothing)
{
    // A second connection in the monitor role, which shares the fixture's record with m_usb.
    COsUsb monitor(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_MONITOR);
    ASSERT_NE(monitor.GetImpl(), nullptr);
    monitor.GetImpl()->State()->posusbinfo = &m_record;
    EXPECT_EQ(monitor.Lock(0), OS_STS_SUCCESS);
    // The call reports success but the count stays 0, so in this role success does not mean that
    // the scanner is locked.
    EXPECT_EQ(monitor.IsLocked(), 0u);
    EXPECT_EQ(m_scanner.LockRequests(), 0);
    // The record belongs to the fixture, so the pointer is cleared before this connection ends.
    monitor.GetImpl()->State()->posusbinfo = nullptr;
}

TEST_F(UsbLock, OpeningWithoutTheLockStillKnowsTheLockPorts)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    // The open has read the lock ports but has not connected to them; the connection is made by
    // the later lock.
    EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetLockOut), 0);
    // The later lock connects with the lock-out connect time-out.
    EXPECT_EQ(State().pipes.au32Timeout[OS_USBPIPE_CONTROL].load(), 10000u);
    EXPECT_EQ(m_usb->Lock(1000), OS_STS_SUCCESS);
    EXPECT_TRUE(m_scanner.LockHeld());
}

TEST_F(UsbLock, AMissingLockPortLocksNothing)
{
    // The port is removed before Settings copies the record, so both the record and the settings
    // lack it.
    m_record.osusbfind.szLockPortOut[0] = '\0';
    OsUsbOpen open = Settings();
    EXPECT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_FAIL);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    // The failure must not leave the file locked, or other processes would be kept out by a
    // connection that holds nothing.
    EXPECT_FALSE(HeldByUs(LockFile()));
}

// What the scanner answers, what the lock returns, and whether the lock file stays held.
TEST_F(UsbLock, TheScannersAnswers)
{
    // One round: the scanner's answers in the order it gives them, the status DeviceLock has to
    // return, and how many lock requests that takes.
    struct Case
    {
        vtxtest::NetLockScript script;
        EOSSTS status;
        int requests;
    };
    // Busy and waking answers are asked again even with a time-out of 0, and the third busy answer
    // ends the call: three requests, then busy. The other failures end at the first answer. An
    // answer that is not known, "bogus", is reported as busy but is not asked again.
    const Case cases[] = {
        {{"busy", "success"}, OS_STS_SUCCESS, 2},
        {{"busy", "busy", "busy"}, OS_STS_BUSY, 3},
        {{"waking", "success"}, OS_STS_SUCCESS, 2},
        {{"notowner"}, OS_STS_NOTOWNER, 1},
        {{"badvid"}, OS_STS_OFFLINE, 1},
        {{"bogus"}, OS_STS_BUSY, 1},
    };
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    for (const Case& c : cases) {
        // One scanner serves every round, so requests are counted as a difference.
        const int before = m_scanner.LockRequests();
        m_scanner.ScriptLock(c.script);
        // Both ids start at 1, a value no scanner here reports, so an id that was not written
        // would show.
        uint16_t vid = 1;
        uint16_t pid = 1;
        const EOSSTS status = m_usb->GetImpl()->DeviceLock(0, "test", false, false, &vid, &pid);
        EXPECT_EQ(status, c.status) << c.script.front();
        EXPECT_EQ(m_scanner.LockRequests() - before, c.requests) << c.script.front();
        EXPECT_EQ(m_usb->IsLocked(), status == OS_STS_SUCCESS ? 1u : 0u) << c.script.front();
        // The file lock has to follow the result: held after a success, given back after any of
        // the failures.
        EXPECT_EQ(HeldByUs(LockFile()), status == OS_STS_SUCCESS) << c.script.front();
        // The reply's own vendor id is handed back, also when it is the wrong one.
        if (c.script.front() == "badvid") {
            EXPECT_NE(vid, 0);
            EXPECT_NE(vid, 0x1209);
        } else if (status == OS_STS_SUCCESS) {
            EXPECT_EQ(vid, 0x1209) << c.script.front();
            EXPECT_EQ(pid, 0x0002) << c.script.front();
        }
        if (status == OS_STS_SUCCESS) {
            // The next round expects to start from count 0, and a nested lock would not ask the
            // scanner at all.
            ASSERT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
        }
    }
}

TEST_F(UsbLock, AScannerThatIsGoneFailsEarlyAndLeavesNoFileLock)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    m_scanner.SetOffline(true);
    // An unreachable scanner is reported as busy, the same status as a lock held by somebody else.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_BUSY);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    // The file lock was taken before the connection failed, so it has to be undone on this path.
    EXPECT_FALSE(HeldByUs(LockFile()));
    m_scanner.SetOffline(false);
    // The same connection locks normally once the scanner is back, which shows that the failure
    // left nothing behind.
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
}

TEST_F(UsbLock, ABadEchoOnTheLockConnectionIsBusy)
{
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    m_scanner.SetBadEcho(true);
    EXPECT_EQ(m_usb->Lock(0), OS_STS_BUSY);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_FALSE(HeldByUs(LockFile()));
    // The echo is exchanged before the lock request. A wrong echo ends the attempt early, and the
    // scanner is never asked for the lock.
    EXPECT_EQ(m_scanner.LockRequests(), 0);
}

// A scanner without echo, with the echo turned off through the environment. Options runs in SetUp
// before the connection is created, so the variable is in place when the connection looks for it.
class UsbLockNoEcho : public UsbLock
{
protected:
    vtxtest::NetScannerOptions Options() override
    {
        setenv("VTX_NETCONNECTECHO", "0", 1);
        vtxtest::NetScannerOptions options;
        options.echo = false;
        return options;
    }
};

TEST_F(UsbLockNoEcho, TheEnvironmentTurnsTheEchoOff)
{
    // The setting asks for the echo and the environment forbids it; the environment has to win.
    Cfg(OS_CFG_TAG_FORCENETCONNECTECHO, "1");
    ASSERT_EQ(OpenUnlocked(), OS_STS_SUCCESS);
    EXPECT_EQ(m_usb->Lock(0), OS_STS_SUCCESS);
    // The scanner records the echo tokens it receives. None may arrive, not even one that it would
    // ignore.
    EXPECT_TRUE(m_scanner.Tokens().empty());
}

// The scanner announces the bulk-interrupt pipe before the interrupt pipe, so the second
// announcement meets a pipe that is already connected.
class UsbLockOrder : public UsbLock
{
protected:
    vtxtest::NetScannerOptions Options() override
    {
        vtxtest::NetScannerOptions options;
        options.inquiry = {"bulkinterrupt", "bulkin", "interrupt", "bulkout"};
        return options;
    }
};

TEST_F(UsbLockOrder, TheInterruptPipeConnectsOnceToTheBulkInterruptPort)
{
    OsUsbOpen open = Settings();
    open.u8MonitorButtons = 1;
    // Slot 5 is the first one that Settings leaves free.
    open.aosusbopenpipe[5].eosusbpipe = OS_USBPIPE_INTERRUPT;
    open.aosusbopenpipe[5].u8Endpoint = 6;
    open.aosusbopenpipe[5].u32Flags = OS_USBPIPEFLAGS_MONITORBUTTONEVENTS;
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    EXPECT_TRUE(m_scanner.WaitOpen(vtxtest::kNetBulkInterrupt, 1));
    // Both announced pipes could serve the interrupt line. It must connect to the bulk-interrupt
    // port and must not connect again when the interrupt port is reached in the list.
    EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetInterrupt), 0);
    EXPECT_EQ(m_scanner.Accepted(vtxtest::kNetBulkInterrupt), 1);
    // The table in the state is indexed by pipe number, unlike the caller's list, which is indexed
    // by position. The interrupt entry has to hold the port that was really used.
    EXPECT_EQ(std::string(State().osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT].szSocketPort),
              std::to_string(m_scanner.Port(vtxtest::kNetBulkInterrupt)));
    m_usb->Close();
}

} // namespace

namespace {

// The current model's device library, carrying the build's device configuration.
bool InstallModelLibrary()
{
    char library[512] = {};
    // The path comes from the settings, so the services have to be started before this function is
    // called.
    COsCfg::GetPath(library, sizeof library, OS_PATH_READABLE_FILE_MODELDIR_DEVICEDLL);
    const std::string path = library;
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string block = "/tmp/model-block";
    const std::string make = "mkdir -p " + folder + " && cp /bin/true " + path;
    const std::string pack = "python3 " + vtxtest::SourceDir() + "/cmake/vtx_resource_pack.py " + block +
                             " DEVICECONFIG=" + vtxtest::BuildDir() + "/resources/DEVICECONFIG";
    const std::string add =
        "objcopy --add-section .vtxvtxvtx=" + block + " --set-section-flags .vtxvtxvtx=contents,readonly " + path;
    // The order matters: the copy and the block both have to exist before objcopy joins them.
    return std::system(make.c_str()) == 0 && std::system(pack.c_str()) == 0 && std::system(add.c_str()) == 0;
}

TEST(UsbStaticipModel, TheScannersIdsPickTheModelsStaticEntry)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_TRUE(InstallModelLibrary());
    // Vendor 0x1209, product 0x0002: the second model. A static address has no TLS choice yet, so TLS is tried.
    vtxtest::NetScannerOptions options;
    // The address alone does not say whether the scanner uses TLS, so a scanner that does use it
    // shows that the lookup tries it.
    options.tls = true;
    vtxtest::NetScanner scanner;
    ASSERT_TRUE(scanner.Start(options));
    {
        COsUsb usb;
        const std::string out = std::to_string(scanner.Port(vtxtest::kNetLockOut));
        const std::string in = std::to_string(scanner.Port(vtxtest::kNetLockIn));
        // The buffer starts with old text, so an entry that was not written cannot pass for a
        // result.
        char entry[4096] = "stale";
        usb.DiscoverStaticipModel(scanner.Address().c_str(), out.c_str(), in.c_str(), "0", entry, sizeof entry);
        const std::string text = entry;
        EXPECT_NE(text.find("<staticip>"), std::string::npos) << text;
        EXPECT_NE(text.find("Vantrel Beta"), std::string::npos) << text;
        EXPECT_NE(text.find("<ipdns><![CDATA[" + scanner.Address() + "]]></ipdns>"), std::string::npos) << text;
        EXPECT_NE(text.find("<lockportout>" + out + "</lockportout>"), std::string::npos) << text;
        EXPECT_NE(text.find("<lockportin>" + in + "</lockportin>"), std::string::npos) << text;
        // The lookup learns the ids from the reply to a lock, so it locks the scanner once and has
        // to release it again.
        EXPECT_EQ(scanner.LockRequests(), 1);
        EXPECT_TRUE(scanner.WaitUnlockRequests(1));

        // The caller's ports land in the entry as numbers: text that would close their element forges nothing.
        const std::string forgedOut = out + "</lockportout><forged/><lockportout>";
        std::strcpy(entry, "stale");
        usb.DiscoverStaticipModel(scanner.Address().c_str(), forgedOut.c_str(), in.c_str(), "0", entry, sizeof entry);
        const std::string forged = entry;
        EXPECT_NE(forged.find("<lockportout>" + out + "</lockportout>"), std::string::npos) << forged;
        EXPECT_EQ(forged.find("<forged"), std::string::npos) << forged;
        // The scanner's counter runs on, so 2 is the sum of both lookups.
        EXPECT_TRUE(scanner.WaitUnlockRequests(2));
        // The borrowed record is gone again: the connection is neither open nor holding a record.
        EXPECT_EQ(usb.GetImpl()->Info(), nullptr);
        EXPECT_EQ(usb.GetImpl()->State()->lIsOpen.load(), 0);
        EXPECT_EQ(usb.IsLocked(), 0u);

        // An address where no scanner answers leaves the entry empty.
        scanner.SetOffline(true);
        std::strcpy(entry, "stale");
        usb.DiscoverStaticipModel(scanner.Address().c_str(), out.c_str(), in.c_str(), nullptr, entry, sizeof entry);
        // The old text has to be gone even though nothing was found; otherwise a caller could take
        // it for a new entry.
        EXPECT_STREQ(entry, "");
        EXPECT_EQ(usb.GetImpl()->Info(), nullptr);
    }
    scanner.Stop();
    OsServicesStop();
}

TEST(UsbDebugMarker, ShowsTheOwnerWhileTheLockIsHeld)
{
    // Set before the services start and the connection is created, so that both can see it.
    setenv("VTX_DEBUGUSB", "1", 1);
    OsServicesStart(nullptr, false, nullptr);
    vtxtest::NetScanner scanner;
    ASSERT_TRUE(scanner.Start());
    {
        COsUsb usb;
        OsUsbInfo record{};
        record.osusbfind.eosusbwire = OS_USBWIRE_ETHER;
        record.osusbfind.lVid = 0x1209;
        record.osusbfind.lPid = 2;
        std::strcpy(record.osusbfind.szSerialNumber, "DBG1");
        usb.GetImpl()->State()->posusbinfo = &record;
        // No lock-in pipe in the settings: only the count and the file.
        const char* const logs = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY);
        std::string folder = logs != nullptr ? logs : "";
        // If the log directory's path contains "device", the marker is expected one folder higher.
        if (folder.find("device") != std::string::npos)
            folder += "/..";
        // The name is built like the lock file's: 0x1209 and 2 become 1209 and 0002, followed by
        // the serial number.
        const std::string marker = folder + "/usb12090002DBG1.lock";
        ASSERT_EQ(usb.Lock(0), OS_STS_SUCCESS);
        EXPECT_TRUE(COsFile::Exists(marker.c_str())) << marker;
        ASSERT_EQ(usb.Unlock(), OS_STS_SUCCESS);
        EXPECT_FALSE(COsFile::Exists(marker.c_str())) << marker;
        // The record was declared after the connection and is destroyed first, so the connection
        // must not keep pointing at it.
        usb.GetImpl()->State()->posusbinfo = nullptr;
    }
    scanner.Stop();
    OsServicesStop();
}

} // namespace

namespace {

// A scanner that announces no plain interrupt pipe, so interrupts have to travel over the
// bulk-interrupt pipe. WithButtonLine adds the matching line to the caller's list.
class UsbNetOpen : public UsbLock
{
protected:
    vtxtest::NetScannerOptions Options() override
    {
        vtxtest::NetScannerOptions options;
        options.inquiry = {"bulkin", "bulkout", "bulkinterrupt"};
        return options;
    }

    // The built-in pipe list's button line: a bulk pipe carrying interrupts, for button monitoring.
    OsUsbOpen WithButtonLine(bool monitorButtons, uint32_t extraFlags = 0)
    {
        OsUsbOpen open = Settings();
        open.u8MonitorButtons = monitorButtons ? 1 : 0;
        OsUsbOpenPipe& line = open.aosusbopenpipe[5];
        // Extra flags let a test mark the line for removal on a network connection.
        line.eosusbpipe = OS_USBPIPE_BULKINTERRUPT;
        line.u8Endpoint = 3;
        line.u32Flags = OS_USBPIPEFLAGS_BULKINTERRUPT | OS_USBPIPEFLAGS_MONITORBUTTONEVENTS | extraFlags;
        return open;
    }
};

TEST_F(UsbNetOpen, AButtonLineBecomesTheInterruptPipeWithItsThread)
{
    OsUsbOpen open = WithButtonLine(true);
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    const OsUsbOpenPipe* const table = State().osusbopen.aosusbopenpipe;
    // The line moves from the bulk-interrupt entry to the interrupt entry. It keeps endpoint 3,
    // loses the flag for interrupts on a bulk pipe and keeps the one for button monitoring. The
    // entry it came from is undefined afterwards.
    EXPECT_EQ(table[OS_USBPIPE_INTERRUPT].eosusbpipe, OS_USBPIPE_INTERRUPT);
    EXPECT_EQ(table[OS_USBPIPE_INTERRUPT].u8Endpoint, 3);
    EXPECT_EQ(table[OS_USBPIPE_INTERRUPT].u32Flags, uint32_t(OS_USBPIPEFLAGS_MONITORBUTTONEVENTS));
    EXPECT_EQ(table[OS_USBPIPE_BULKINTERRUPT].eosusbpipe, OS_USBPIPE_UNDEFINED);
    EXPECT_NE(State().interrupt.posthread, nullptr);
    EXPECT_TRUE(State().interrupt.blStarted.load());
    // The entry is now called the interrupt pipe, but its connection still goes to the scanner's
    // bulk-interrupt port.
    EXPECT_TRUE(m_scanner.WaitOpen(vtxtest::kNetBulkInterrupt, 1));
    EXPECT_EQ(State().lIsOpen.load(), 1);
    m_usb->Close();
}

TEST_F(UsbNetOpen, WithoutButtonsOrOffTheNetTheLineIsDropped)
{
    for (const bool buttons : {false, true}) {
        SCOPED_TRACE(buttons);
        // Each round needs a connection that has not been opened yet, and a new one has no record
        // until it is lent one.
        m_usb = std::make_unique<COsUsb>();
        State().posusbinfo = &m_record;
        // The first round has no button monitoring; the second has it, but the line is flagged to
        // be removed from a network connection. Either reason alone has to drop the line.
        OsUsbOpen open = WithButtonLine(buttons, buttons ? uint32_t(OS_USBPIPEFLAGS_REMOVEFROMNET) : 0u);
        ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
        EXPECT_EQ(State().osusbopen.aosusbopenpipe[OS_USBPIPE_INTERRUPT].eosusbpipe, OS_USBPIPE_UNDEFINED);
        EXPECT_EQ(State().osusbopen.aosusbopenpipe[OS_USBPIPE_BULKINTERRUPT].eosusbpipe, OS_USBPIPE_UNDEFINED);
        // Without an interrupt pipe there must be no thread either.
        EXPECT_EQ(State().interrupt.posthread, nullptr);
        m_usb->Close();
    }
}

TEST_F(UsbNetOpen, TheWalkEndsAtTheFirstEntryThatIsNoPipe)
{
    OsUsbOpen open = Settings();
    // Slot 2 becomes the end of the list. The lock pipes in slots 0 and 1 are kept, while bulk out
    // in slot 3 and control in slot 4 are dropped although they are valid.
    open.aosusbopenpipe[2].eosusbpipe = OS_USBPIPE_UNDEFINED; // bulk in
    ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    const OsUsbOpenPipe* const table = State().osusbopen.aosusbopenpipe;
    EXPECT_EQ(table[OS_USBPIPE_LOCKOUT].eosusbpipe, OS_USBPIPE_LOCKOUT);
    EXPECT_EQ(table[OS_USBPIPE_BULKOUT].eosusbpipe, OS_USBPIPE_UNDEFINED);
    EXPECT_EQ(table[OS_USBPIPE_CONTROL].eosusbpipe, OS_USBPIPE_UNDEFINED);
    m_usb->Close();
}

TEST_F(UsbNetOpen, TheScannerServiceWatchesNotItsOwnList)
{
    // The program is told apart by its name at the end of the path. The folder is the same in both
    // rounds.
    for (const char* application : {"/opt/x/qescannerservice", "/opt/x/app"}) {
        SCOPED_TRACE(application);
        // Set before the new connection is created, so that the connection is made under this
        // application name.
        Cfg(OS_CFG_TAG_APPLICATION, application);
        m_usb = std::make_unique<COsUsb>(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
        State().posusbinfo = &m_record;
        OsUsbOpen open = Settings();
        ASSERT_EQ(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
        EXPECT_EQ(State().watch.blStarted, std::string(application) == "/opt/x/app");
        m_usb->Close();
    }
}

} // namespace

namespace {

TEST_F(UsbNetOpen, AListWatchThatCannotStartGivesTheLockBack)
{
    Cfg(OS_CFG_TAG_APPLICATION, "/opt/x/app");
    // Neither list can be watched: a folder where the old list belongs, a file where the new one's folder is.
    char path[512] = {};
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_PNPLIST);
    const std::string old = path;
    COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
    const std::string fresh = path;
    const std::string folder = fresh.substr(0, fresh.rfind('/'));
    // Both paths are cleared first, since earlier tests may have left files there. The folder
    // above the new list's folder is created, but the folder itself becomes a file.
    ASSERT_EQ(std::system(("rm -rf " + old + " " + folder + " && mkdir -p " + old + " " +
                           folder.substr(0, folder.rfind('/')) + " && touch " + folder)
                              .c_str()),
              0);
    m_usb = std::make_unique<COsUsb>(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
    State().posusbinfo = &m_record;
    OsUsbOpen open = Settings();
    // The exact status is left open; what counts is that the open fails and undoes its work.
    EXPECT_NE(m_usb->OpenAndLock(&open, true), OS_STS_SUCCESS);
    EXPECT_FALSE(State().watch.blStarted);
    EXPECT_EQ(State().lIsOpen.load(), 0);
    EXPECT_EQ(m_usb->IsLocked(), 0u);
    EXPECT_FALSE(HeldByUs(LockFile()));
    // An unlock request shows that the scanner had been locked, so the failure came after the lock
    // and the open really had something to give back.
    EXPECT_TRUE(m_scanner.WaitUnlockRequests(1));
    EXPECT_FALSE(m_scanner.LockHeld());
}

} // namespace

#ifdef VTX_FAULT_INJECTION
namespace {

// In a driver role the interrupt thread is the one object that the network open itself creates.
bool FailNetOpenObjects(const char* file, int, void*)
{
    // Returning true makes the allocation fail. The comparison goes by the end of the path,
    // because the folder in front of it depends on where the sources are built.
    return std::string_view(file).ends_with("os_cosusb_netopen.cpp");
}

TEST_F(UsbNetOpen, AnInterruptThreadThatCannotStartGivesBackOnlyTheLockThisOpenTook)
{
    // The scanner service watches no list, so nothing but the thread can fail.
    Cfg(OS_CFG_TAG_APPLICATION, "/opt/x/qescannerservice");
    // The first round lets the open take the lock itself; the second tells it not to lock.
    for (const bool noDeviceLock : {false, true}) {
        SCOPED_TRACE(noDeviceLock);
        m_usb = std::make_unique<COsUsb>(nullptr, nullptr, nullptr, nullptr, false, OS_USBMONITORMODE_DRIVER);
        State().posusbinfo = &m_record;
        OsUsbOpen open = WithButtonLine(true);
        open.u8NoDeviceLock = noDeviceLock ? 1 : 0;
        // The scanner's counters run on over both rounds, so the expected numbers are relative to
        // these.
        const int locks = m_scanner.LockRequests();
        const int unlocks = m_scanner.UnlockRequests();
        // The filter is active during the open alone, so creating the connection, checking and
        // closing get their memory as usual.
        OsMemFaultSetFilter(FailNetOpenObjects, nullptr);
        const EOSSTS status = m_usb->OpenAndLock(&open, true);
        OsMemFaultSetFilter(nullptr, nullptr);
        EXPECT_EQ(status, OS_STS_LOWMEMORY);
        EXPECT_EQ(State().interrupt.posthread, nullptr);
        EXPECT_EQ(State().lIsOpen.load(), 0);
        EXPECT_EQ(m_usb->IsLocked(), 0u);
        EXPECT_FALSE(HeldByUs(LockFile()));
        if (noDeviceLock) {
            // Without a lock taken by the open, the scanner must see neither a lock nor an unlock
            // request.
            EXPECT_EQ(m_scanner.LockRequests(), locks);
            EXPECT_EQ(m_scanner.UnlockRequests(), unlocks);
            // A lock the caller already holds is not this open's to give back.
            ASSERT_EQ(m_usb->Lock(1000), OS_STS_SUCCESS);
            OsMemFaultSetFilter(FailNetOpenObjects, nullptr);
            const EOSSTS again = m_usb->OpenAndLock(&open, true);
            OsMemFaultSetFilter(nullptr, nullptr);
            EXPECT_EQ(again, OS_STS_LOWMEMORY);
            // The caller's lock survives the failed open: the count stays 1, the file stays locked
            // and the scanner gets no release.
            EXPECT_EQ(m_usb->IsLocked(), 1u);
            EXPECT_TRUE(HeldByUs(LockFile()));
            EXPECT_TRUE(m_scanner.LockHeld());
            EXPECT_EQ(m_scanner.UnlockRequests(), unlocks);
            EXPECT_EQ(m_usb->Unlock(), OS_STS_SUCCESS);
        } else {
            // Here the open took the lock, so exactly one lock request is answered by one release.
            EXPECT_EQ(m_scanner.LockRequests(), locks + 1);
            EXPECT_TRUE(m_scanner.WaitUnlockRequests(unlocks + 1));
            EXPECT_FALSE(m_scanner.LockHeld());
        }
    }
}

} // namespace
#endif
