// Installer detection: either uninstaller counts, by program name in any case, with its process id.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "os_build.h"
#include "os_cosusb.h"
#include "os_services.h"
#include "os_test_peer.h"
#include "os_test_sandbox.h"

namespace {

// The process list is read with ps: a process just started may not be in it yet.
template <class Condition> bool WaitUntil(Condition condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(UsbInstaller, EitherUninstallerIsFoundWithItsId)
{
    OsServicesStart(nullptr, false, nullptr);
    ::mkdir("/tmp/uninstallers", 0777);
    for (const std::string name : {"UNWISE.EXE", "unwise.exe", OS_BUILD_UNINSTALLER}) {
        SCOPED_TRACE(name);
        const std::string program = "/tmp/uninstallers/" + name;
        ASSERT_EQ(std::system(("cp /bin/sleep '" + program + "'").c_str()), 0);
        uint64_t pid = 7;
        EXPECT_FALSE(COsUsb::IsInstallerRunning(2, &pid));
        EXPECT_EQ(pid, 0u);
        {
            vtxtest::Peer uninstaller;
            ASSERT_TRUE(uninstaller.Start({program, "60"}));
            ASSERT_TRUE(WaitUntil([&] { return COsUsb::IsInstallerRunning(2, &pid); }));
            EXPECT_EQ(pid, uint64_t(uninstaller.Pid()));
            EXPECT_TRUE(COsUsb::IsInstallerRunning(3, nullptr));
            EXPECT_FALSE(COsUsb::IsInstallerRunning(1, nullptr)) << "an uninstaller is not the connection tool";
        }
        EXPECT_TRUE(WaitUntil([] { return !COsUsb::IsInstallerRunning(2, nullptr); }));
        std::remove(program.c_str());
    }
    OsServicesStop();
}

} // namespace
