// The README's first scan as a user runs it: the least caller loads the installed library, scans the simulated
// network scanner's sheets and hands every image back. The README shows the program as it is in examples/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "os_test_process.h"
#include "os_test_sandbox.h"
#include "os_test_sanitizer.h"
#include "os_test_scanrig.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The first scan's output against the rig, ended by its exit line; the scanner feeds so many sheets, or is
// stopped when there are none.
std::string RunFirstScan(int sheets)
{
    const std::string caller = vtxtest::BuildDir() + "/examples/first_scan";
    if (::access(caller.c_str(), X_OK) != 0)
        return caller + " is not built";
    vtxtest::ScanRig rig;
    std::string error;
    if (!rig.Start(&error))
        return error;
    if (sheets > 0)
        rig.Feed(vtxtest::ScanSheets(sheets));
    else
        rig.Scanner().Stop();
    const std::string output = vtxtest::Output(caller + " " + rig.Library() + " 2>&1; echo \"exit $?\"");
    rig.StopFeeding();
    return output;
}

size_t Count(const std::string& text, const std::regex& pattern)
{
    return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(DeviceScanFirstScan, EverySideArrivesAndIsHandedBack)
{
    const std::string output = RunFirstScan(2);
    EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
    EXPECT_EQ(Count(output, std::regex("imageend +success")), 4U) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("getoutput +endofoutput\\s+scanend +success\\s+resourceunlock "
                                                     "+success\\s+sessionend +success\\s+interfaceclose +success")))
        << output;
}

TEST(DeviceScanFirstScan, AScannerThatDoesNotAnswerFailsTheScanAndIsStillLetGo)
{
    const std::string output = RunFirstScan(0);
    EXPECT_NE(output.find("exit 1"), std::string::npos) << output;
    EXPECT_EQ(output.find("scanbegin"), std::string::npos) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("interfaceclose +success"))) << output;
}

// As the README tells a newcomer: the program built with its exact line, run by the one command against the
// simulated scanner.
TEST(DeviceScanFirstScan, TheReadmesOwnBuildLineAndCommandScan)
{
    const std::string readme = ReadFile(vtxtest::SourceDir() + "/README.md");
    const std::smatch line = [&] {
        std::smatch found;
        std::regex_search(readme, found, std::regex("`(g\\+\\+ [^`]*first_scan\\.cpp[^`]*)`"));
        return found;
    }();
    ASSERT_FALSE(line.empty()) << "the README gives no build line for first_scan.cpp";
    const std::string folder = "/tmp/newcomer";
    ASSERT_EQ(std::system(("rm -rf " + folder + " && mkdir -p " + folder + " && cp '" + vtxtest::SourceDir() +
                           "/examples/first_scan.cpp' " + folder)
                              .c_str()),
              0);
    const std::string built = vtxtest::Output("cd " + folder + " && " + line[1].str() + " 2>&1; echo \"exit $?\"");
    ASSERT_NE(built.find("exit 0"), std::string::npos) << line[1].str() << "\n" << built;
    // A plain program cannot load a sanitized library without its run time, which the demo's shells cannot bear.
    if (!vtxtest::SanitizerRuntime(vtxtest::BuildDir() + "/device.so").empty())
        GTEST_SKIP() << "a plain caller and a sanitized library";
    const std::string output = vtxtest::Output(vtxtest::BuildDir() + "/tests/demo " + folder + "/out 2 --caller " +
                                               folder + "/first_scan 2>&1; echo \"exit $?\"");
    EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
    EXPECT_EQ(Count(output, std::regex("imageend +success")), 4U) << output;
    EXPECT_NE(output.find("getoutput      endofoutput"), std::string::npos) << output;
}

TEST(DeviceScanFirstScan, TheReadmeShowsTheExampleAsItIs)
{
    const std::string readme = ReadFile(vtxtest::SourceDir() + "/README.md");
    const std::string program = ReadFile(vtxtest::SourceDir() + "/examples/first_scan.cpp");
    ASSERT_FALSE(program.empty());
    EXPECT_NE(readme.find("```cpp\n" + program + "```\n"), std::string::npos);
}

} // namespace
