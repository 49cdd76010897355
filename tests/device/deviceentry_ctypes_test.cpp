// The installed library as a foreign program sees it: loaded by absolute path through Python's ctypes, its
// dispatcher finding its handlers in its own module, and the model's device manager beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "os_test_devicemanager.h"
#include "os_test_sandbox.h"

namespace {

const std::string kLib = "/opt/vantrel/vtx_alpha/lib";

TEST(DevCtypesCaller, OpensAsksAndClosesThroughTheInstalledLibrary)
{
    if (::access((vtxtest::BuildDir() + "/device.so").c_str(), R_OK) != 0)
        GTEST_SKIP() << "device.so is not built";
    if (!vtxtest::Sh("command -v python3 >/dev/null"))
        GTEST_SKIP() << "no python3";
    ASSERT_TRUE(vtxtest::Sh("cmake --install '" + vtxtest::BuildDir() + "' >/dev/null"));
    const std::string manager = vtxtest::StandinLibrary();
    ASSERT_FALSE(manager.empty());
    ASSERT_TRUE(vtxtest::Sh("cp " + manager + " " + kLib + "/devicemanager.so"));
    const std::string caller = vtxtest::SourceDir() + "/tests/device/deviceentry_ctypes_caller.py";
    // A sanitized library needs its run time loaded first; Python's own allocations are not ours to check.
#if defined(__SANITIZE_ADDRESS__)
    const std::string prefix = "LD_PRELOAD=\"$(${CXX:-c++} -print-file-name=libasan.so)\" ASAN_OPTIONS=detect_leaks=0 ";
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's run time cannot be preloaded into an uninstrumented Python";
    const std::string prefix;
#else
    const std::string prefix;
#endif
    EXPECT_TRUE(vtxtest::Sh(prefix + "python3 " + caller + " " + kLib + "/device.so"));
}

} // namespace
