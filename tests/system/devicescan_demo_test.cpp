// A whole scan the way a user's programs make it: the example caller loads the installed library, which finds the
// simulated network scanner, opens and locks it, and relays to the example device manager, which fetches every
// page through the library's control call. The demo program checks each pixel of the images collected, and that
// the device manager removed its page folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>

#include "os_test_process.h"
#include "os_test_sandbox.h"

namespace {

// The demo's output for one scan into a fresh folder, ended by its exit line.
std::string RunDemo(const std::string& arguments)
{
    const std::string build = vtxtest::BuildDir();
    for (const char* part : {"/device.so", "/tests/demo", "/examples/scan_caller", "/examples/devicemanager.so"})
        if (::access((build + part).c_str(), R_OK) != 0)
            return std::string(part) + " is not built";
    const std::string output = vtxtest::Output("bash -c 'mktemp -d /tmp/scan.XXXXXX'");
    if (output.empty())
        return "no output folder";
    const std::string folder = output.substr(0, output.size() - 1);
    return vtxtest::Output(build + "/tests/demo " + folder + " " + arguments + " 2>&1; echo \"exit $?\"");
}

TEST(DeviceScanDemo, TwoSidedSheetsArriveWholeAndInOrder)
{
    const std::string log = RunDemo("4");
    EXPECT_NE(log.find("exit 0"), std::string::npos) << log;
    EXPECT_NE(log.find("8 images"), std::string::npos) << log;
    EXPECT_EQ(log.find("WRONG"), std::string::npos) << log;
}

TEST(DeviceScanDemo, ASheetWithoutItsRearPageShiftsNoOtherName)
{
    // Sheet 2 comes without its rear page: from there on the pages do not alternate front and rear.
    const std::string log = RunDemo("4 --front-only 2");
    EXPECT_NE(log.find("exit 0"), std::string::npos) << log;
    EXPECT_NE(log.find("7 images"), std::string::npos) << log;
    EXPECT_EQ(log.find("WRONG"), std::string::npos) << log;
}

TEST(DeviceScanDemo, AFailedScanIsStillEndedAndLeavesNoPageFolder)
{
    const std::string log = RunDemo("3 --bad-page 3");
    EXPECT_NE(log.find("exit 1"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("getoutput +fail"))) << log;
    // The scan began, so it is ended before the session is given back.
    EXPECT_TRUE(std::regex_search(log, std::regex("scanend +success[\\s\\S]*resourceunlock"))) << log;
    EXPECT_EQ(log.find("left it behind"), std::string::npos) << log;
}

} // namespace
