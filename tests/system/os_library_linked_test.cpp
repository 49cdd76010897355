// A host linked against the installed device.so when it is built, not loaded with dlopen: its own code reads and
// writes the exported variables, which the library must share with it, while a second copy loaded beside it keeps
// its own. Built with both compilers, as a position-independent and a fixed-address program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "os_test_process.h"
#include "os_test_sandbox.h"

namespace {

const std::string kLib = "/opt/vantrel/vtx_alpha/lib";
const std::string kInclude = "/opt/vantrel/vtx_alpha/include";

struct Build
{
    const char* compiler;
    const char* flags;
};

class LinkedHost : public testing::TestWithParam<Build>
{
};

// A sanitized library needs its runtime in the host too, which only the compiler that built it brings.
std::string SanitizerFlags(const std::string& library)
{
    const std::string dynamic = vtxtest::Output("readelf -d '" + library + "' 2>/dev/null");
    std::string flags;
    for (const auto& [runtime, flag] : {std::pair<const char*, const char*>{"libasan", " -fsanitize=address"},
                                        {"libubsan", " -fsanitize=undefined"},
                                        {"libtsan", " -fsanitize=thread"}})
        if (dynamic.find(runtime) != std::string::npos)
            flags += flag;
    return flags;
}

TEST_P(LinkedHost, SharesTheGlobalsAndASecondCopyKeepsItsOwn)
{
    if (::access((vtxtest::BuildDir() + "/device.so").c_str(), R_OK) != 0)
        GTEST_SKIP() << "device.so is not built";
    const Build build = GetParam();
    if (vtxtest::Output(std::string("command -v ") + build.compiler).empty())
        GTEST_SKIP() << build.compiler << " is not installed";
    const std::string sanitizers = SanitizerFlags(vtxtest::BuildDir() + "/device.so");
    if (!sanitizers.empty() && std::string(build.compiler) != "g++")
        GTEST_SKIP() << "a sanitized library takes hosts of its own compiler only";
    if (sanitizers.find("thread") != std::string::npos && std::string(build.flags).find("no-pie") != std::string::npos)
        GTEST_SKIP() << "the thread sanitizer takes position-independent hosts only";
    ASSERT_EQ(std::system(("cmake --install '" + vtxtest::BuildDir() + "' >/dev/null").c_str()), 0);
    const std::string program = "/tmp/linkedhost";
    // The README's line, against the installed headers and library (the host's own threads add -pthread).
    const std::string compile = std::string(build.compiler) + " -std=c++20 " + build.flags + sanitizers + " -I" +
                                kInclude + " " + vtxtest::SourceDir() + "/tests/host/linkedhost.cpp -o " + program +
                                " -L" + kLib + " -l:device.so -Wl,-rpath," + kLib + " -ldl -pthread 2>&1";
    const std::string compiled = vtxtest::Output(compile);
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << compiled;
    // The second copy defines the same globals on purpose, which the address sanitizer takes for a violation of
    // the one-definition rule.
    std::string environment;
    if (sanitizers.find("address") != std::string::npos) {
        const char* const options = std::getenv("ASAN_OPTIONS");
        environment = "ASAN_OPTIONS='detect_odr_violation=0" +
                      (options != nullptr && options[0] != '\0' ? ":" + std::string(options) : std::string()) + "' ";
    }
    const std::string output =
        vtxtest::Output(environment + program + " " + kLib + "/deviceevent.so 2>&1; echo \"exit $?\"");
    EXPECT_NE(output.find("linked same\nexit 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("bad "), std::string::npos) << output;
    ::unlink(program.c_str());
}

INSTANTIATE_TEST_SUITE_P(Compilers, LinkedHost,
                         testing::Values(Build{"g++", "-pie -fPIE"}, Build{"g++", "-no-pie -fno-PIE"},
                                         Build{"clang++", "-pie -fPIE"}, Build{"clang++", "-no-pie -fno-PIE"}),
                         [](const testing::TestParamInfo<Build>& param) {
                             return std::string(param.param.compiler[0] == 'g' ? "Gcc" : "Clang") +
                                    (std::string(param.param.flags).find("no-pie") != std::string::npos ? "Fixed"
                                                                                                        : "Pie");
                         });

} // namespace
