// A whole scan the way a user's programs make it: the example caller loads the installed library, which finds the
// simulated network scanner, opens and locks it, and relays to the example device manager, which fetches every
// page through the library's control call. The demo program checks each pixel of the images collected.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "os_test_process.h"
#include "os_test_sandbox.h"

namespace {

TEST(DeviceScanDemo, TwoSidedSheetsArriveWholeAndInOrder)
{
    const std::string build = vtxtest::BuildDir();
    for (const char* part : {"/device.so", "/tests/demo", "/examples/scan_caller", "/examples/devicemanager.so"})
        ASSERT_EQ(::access((build + part).c_str(), R_OK), 0) << part << " is not built";
    const std::string output = vtxtest::Output("bash -c 'mktemp -d /tmp/scan.XXXXXX'");
    ASSERT_FALSE(output.empty());
    const std::string folder = output.substr(0, output.size() - 1);
    const std::string log = vtxtest::Output(build + "/tests/demo " + folder + " 4 2>&1; echo \"exit $?\"");
    EXPECT_NE(log.find("exit 0"), std::string::npos) << log;
    EXPECT_NE(log.find("8 images"), std::string::npos) << log;
    EXPECT_EQ(log.find("WRONG"), std::string::npos) << log;
}

} // namespace
