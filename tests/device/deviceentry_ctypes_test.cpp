// The installed library as a foreign program sees it: loaded by absolute path through Python's ctypes, its
// dispatcher finding its handlers in its own module, and the model's device manager beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "os_test_devicemanager.h"
#include "os_test_sandbox.h"
#include "os_test_sanitizer.h"

namespace {

const std::string kLib = "/opt/vantrel/vtx_alpha/lib";

TEST(DevCtypesCaller, OpensAsksAndClosesThroughTheInstalledLibrary)
{
    if (::access((vtxtest::BuildDir() + "/device.so").c_str(), R_OK) != 0)
        GTEST_SKIP() << "device.so is not built";
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "no python3";
    ASSERT_TRUE(vtxtest::Sh("cmake --install '" + vtxtest::BuildDir() + "' >/dev/null"));
    const std::string manager = vtxtest::StandinLibrary();
    ASSERT_FALSE(manager.empty());
    ASSERT_TRUE(vtxtest::Sh("cp " + manager + " " + kLib + "/devicemanager.so"));
    const std::string caller = vtxtest::SourceDir() + "/tests/device/deviceentry_ctypes_caller.py";
    // A sanitized library needs its run time loaded first; Python's own allocations are not ours to check. The
    // interpreter itself is started, not a wrapper script, which a sanitizer's run time may crash.
    std::string prefix = "/usr/bin/env ";
    for (const std::string& word : vtxtest::SanitizerEnvironment(vtxtest::BuildDir() + "/device.so"))
        prefix += "'" + word + "' ";
    EXPECT_TRUE(vtxtest::Sh(prefix + "/usr/bin/python3 " + caller + " " + kLib + "/device.so"));
}

} // namespace
