// The libusb back end on the host: the real library without a scanner, the library made unloadable, the choice
// between the back ends, the claim count and the event loop's life across a hot-plug shutdown.
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb.h"
#include "os_coscfg.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_sandbox.h"
#include "transport/os_cosusb_impl.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string LibraryFile()
{
    char folder[1024] = "";
    COsCfg::GetPath(folder, sizeof folder, OS_PATH_READABLE_FOLDER_USRLIB);
    return std::string(folder) + "/libusb-1.0.so.0";
}

// Runs a scenario in a child process of its own: a mount or an environment that must not outlive it.
template <class Body> int InChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class Libusb : public ::testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override
    {
        ::unsetenv("VTX_USELIBUSB");
        OsServicesStop();
    }
    static void Cfg(uint32_t tag, const char* value) { g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, tag, value, false); }
};

TEST_F(Libusb, TheChoiceOfBackEnd)
{
    struct Case
    {
        const char* environment; // null: unset
        const char* forced;
        const char* application;
        bool libusb;
    };
    // The environment wins even in the scanner service; an empty one is passed over.
    const Case cases[] = {
        {"0", "", "qescannerservice", false},
        {"1", "0", "driver", true},
        {"", "1", "driver", true},
        {nullptr, "0", "qescannerservice", false},
        {nullptr, "", "/opt/x/qescannerservice", true},
        {"", "", "driver", false},
    };
    for (const Case& c : cases) {
        if (c.environment != nullptr)
            ::setenv("VTX_USELIBUSB", c.environment, 1);
        else
            ::unsetenv("VTX_USELIBUSB");
        Cfg(OS_CFG_TAG_FORCEUSELIBUSB, c.forced);
        Cfg(OS_CFG_TAG_APPLICATION, c.application);
        EXPECT_EQ(CLibusb::UseLibusb(), c.libusb)
            << (c.environment ? c.environment : "(unset)") << " " << c.forced << " " << c.application;
    }
}

TEST_F(Libusb, TheDeviceListIsFetchedOnceAndCloseDoesNotWaitForTheEventTimeOut)
{
    auto libusb = std::make_unique<CLibusb>();
    ASSERT_TRUE(libusb->HasLibrary());
    ASSERT_TRUE(libusb->HasContext());
    const int64_t count = libusb->LibusbGetDeviceList(false);
    EXPECT_GE(count, 0);
    EXPECT_TRUE(libusb->EventThreadStarted());
    EXPECT_EQ(libusb->LibusbGetDeviceList(false), count) << "the held list";
    int walked = 0;
    for (libusb_device* device = libusb->GetDeviceFirst(); device != nullptr; device = libusb->GetDeviceNext())
        ++walked;
    EXPECT_EQ(walked, count);
    libusb->GetDeviceDone();
    EXPECT_EQ(libusb->CurrentDevice(), nullptr) << "nothing chosen";
    // Without an open handle a claim succeeds and counts nothing; so does a release.
    EXPECT_EQ(libusb->LibusbClaimInterface(), 0);
    EXPECT_EQ(libusb->ClaimCount(), 0u);
    EXPECT_EQ(libusb->LibusbReleaseInterface(), 0);
    EXPECT_EQ(libusb->LibusbOpen(), LIBUSB_ERROR_NO_DEVICE) << "no current device, no call";
    EXPECT_EQ(libusb->LibusbControlTransfer(0xC0, 1, 0, 0, nullptr, 0, 100), LIBUSB_ERROR_NO_DEVICE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    libusb.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "libusb waits up to a minute for an event";
}

TEST_F(Libusb, AHotPlugShutdownStopsTheLoopUntilTheNextDeviceList)
{
    CLibusb libusb;
    ASSERT_TRUE(libusb.HasContext());
    libusb.LibusbGetDeviceList(true);
    auto callback = [](libusb_context*, libusb_device*, libusb_hotplug_event, void*) -> int { return 0; };
    EXPECT_EQ(
        libusb.LibusbHotplugRegisterCallback(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
                                             -1, -1, -1, callback, nullptr),
        0);
    bool cancelled = false;
    libusb.CancelCallbackSet([](void* argument) { *static_cast<bool*>(argument) = true; }, &cancelled);
    const auto start = Clock::now();
    libusb.LibusbHotplugDeregisterCallback();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(libusb.EventLoopEnded());
    EXPECT_EQ(libusb.LibusbHandleEvents(), 0) << "stopped: no call";
    // The same back end opens a scanner again later: its transfers need the loop.
    libusb.LibusbGetDeviceList(true);
    EXPECT_FALSE(libusb.EventLoopEnded());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(libusb.EventLoopEnded()) << "the loop runs again";
}

std::set<std::string> Tasks()
{
    std::set<std::string> tasks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tasks.insert(entry.path().filename().string());
    return tasks;
}

TEST_F(Libusb, ASignalDoesNotEndTheEventLoop)
{
    CLibusb libusb;
    ASSERT_TRUE(libusb.HasContext());
    const std::set<std::string> before = Tasks();
    libusb.LibusbGetDeviceList(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A handler without restart: the loop's wait is interrupted, as by any signal the host process uses.
    struct sigaction action
    {
    };
    action.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &action, nullptr);
    int signalled = 0;
    for (const std::string& task : Tasks()) {
        if (before.count(task) == 0 && ::syscall(SYS_tgkill, ::getpid(), std::stoi(task), SIGUSR1) == 0)
            ++signalled;
    }
    ASSERT_GE(signalled, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(libusb.EventLoopEnded()) << "interrupted is not an end";
}

TEST_F(Libusb, AnUnloadableLibraryMakesNoCallAndAnOpenFailsCleanly)
{
    const int result = InChild([] {
        // A file that exists but is no library: the back end is chosen and cannot load it.
        if (::mount("/dev/null", LibraryFile().c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 10;
        CLibusb libusb;
        if (libusb.HasLibrary() || libusb.HasContext())
            return 11;
        if (libusb.LibusbGetDeviceList(false) >= 0 || libusb.GetDeviceFirst() != nullptr)
            return 12;
        if (libusb.LibusbOpen() != LIBUSB_ERROR_NOT_SUPPORTED || libusb.LibusbAllocTransfer() != nullptr)
            return 13;
        if (libusb.LibusbStrerror(LIBUSB_ERROR_NO_DEVICE) == nullptr || libusb.LibusbStrerror(-99) == nullptr)
            return 14;
        if (libusb.LibusbHotplugRegisterCallback(3, 0, -1, -1, -1, nullptr, nullptr) != 0)
            return 15;
        // A connection with this back end: the open fails and nothing hangs.
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEUSELIBUSB, "1", false);
        COsUsb usb;
        if (usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr) != OS_STS_SUCCESS)
            return 16;
        OsUsbInfo record{};
        record.osusbfind.eosusbwire = OS_USBWIRE_USB;
        record.osusbfind.lVid = 0x1209;
        record.osusbfind.lPid = 1;
        usb.GetImpl()->State()->posusbinfo = &record;
        OsUsbOpen open{};
        open.pvHandle = &record;
        open.u8Configuration = 1;
        open.aosusbopenpipe[0] = {OS_USBPIPE_BULKIN, 2, 0, {}};
        if (usb.OpenAndLock(&open, true) != OS_STS_FAIL || usb.GetImpl()->IsDeviceLocked() != 0)
            return 17;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(Libusb, WithNeitherLibraryAnOpenFailsCleanly)
{
    // openusb is chosen, and there is none.
    ::setenv("VTX_USELIBUSB", "0", 1);
    COsUsb usb;
    ASSERT_EQ(usb.Init(OS_USBWIRE_USB, nullptr, nullptr, nullptr), OS_STS_SUCCESS);
    OsUsbState& state = *usb.GetImpl()->State();
    ASSERT_NE(state.usb.popenusb, nullptr);
    EXPECT_FALSE(state.usb.popenusb->HasLibrary());
    EXPECT_FALSE(state.usb.popenusb->IsOpen());
    EXPECT_NE(state.usb.popenusb->OpenusbStrerror(OPENUSB_UNKNOWN_DEVICE), nullptr);
    openusb_dev_handle_t handle = 7;
    EXPECT_NE(state.usb.popenusb->OpenusbOpenDevice(1, 0, &handle), OPENUSB_SUCCESS);
    EXPECT_EQ(handle, 0u);
    OsUsbInfo record{};
    record.osusbfind.eosusbwire = OS_USBWIRE_USB;
    record.u64OpenusbDevId = 1;
    state.posusbinfo = &record;
    OsUsbOpen open{};
    open.pvHandle = &record;
    open.u8Configuration = 1;
    open.aosusbopenpipe[0] = {OS_USBPIPE_BULKIN, 2, 0, {}};
    EXPECT_EQ(usb.OpenAndLock(&open, true), OS_STS_FAIL);
    uint64_t count = 0;
    uint8_t data[4];
    EXPECT_EQ(usb.Ioctl(OS_USBIOCTL_BULKIN, nullptr, 0, data, sizeof data, &count, 0), OS_STS_FAIL);
}

} // namespace
