// The environment of every USB test: refuses to run outside the rig, and starts udevd in the test's sandbox (its
// network namespace hides the events of any daemon outside).
#include "os_usbvm_rig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "os_test_sandbox.h"
#include "os_test_usbscanner.h"

// Adds a global gtest environment during static initialisation, so the check for the rig and the
// start of udevd come before the first test, and the daemon is ended after the last one. Tests
// call UdevSettle after plugging a device, to let that daemon catch up.
extern char** environ;

namespace vtxtest {

bool UdevSettle(int seconds)
{
    // The output is thrown away because the exit status alone decides: a time-out makes udevadm
    // fail, which gives false.
    const std::string command = "udevadm settle --timeout=" + std::to_string(seconds) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

namespace {

class UsbRigEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        if (!InSandbox() || !UsbScanner::Available()) {
            std::fprintf(stderr, "These tests need the USB rig's virtual machine: run them with `ctest -L usb` "
                                 "(scripts/usbvm/run).\n");
            // Ends the process at once with a failure status, so no test runs and no exit handler
            // either.
            std::_Exit(1);
        }
        StartUdevd();
    }

    void TearDown() override
    {
        // A process id of -1 would make kill signal every process that this one may signal, so the
        // daemon must really have been started.
        if (m_udevd > 0) {
            ::kill(m_udevd, SIGTERM);
            ::waitpid(m_udevd, nullptr, 0);
        }
        m_udevd = -1;
    }

private:
    void StartUdevd()
    {
        const char* daemon = access("/lib/systemd/systemd-udevd", X_OK) == 0 ? "/lib/systemd/systemd-udevd"
                                                                             : "/usr/lib/systemd/systemd-udevd";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/tmp/udevd.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Comes after the open of descriptor 1, so error output lands in the same log.
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        char* argv[] = {const_cast<char*>(daemon), const_cast<char*>("--resolve-names=never"), nullptr};
        const int failed = posix_spawn(&m_udevd, daemon, &files, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        ASSERT_EQ(failed, 0) << "udevd not started";
        struct stat info
        {
        };
        // Up to 2000 tries of 10 ms, about 20 s, for the control socket that shows udevd is ready.
        for (int i = 0; i < 2000 && ::stat("/run/udev/control", &info) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::stat("/run/udev/control", &info), 0) << "udevd did not come up";
    }

    pid_t m_udevd = -1;
};

// gtest takes ownership of the object and deletes it; the variable is there to make the call
// happen.
[[maybe_unused]] testing::Environment* const g_rig = testing::AddGlobalTestEnvironment(new UsbRigEnvironment);

} // namespace
} // namespace vtxtest
