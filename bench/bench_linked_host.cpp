// linked-host: a host linked against the installed device.so when it is built, which reads and writes the
// library's exported variables from its own code, starts and stops the services and loads a second copy beside
// it. Ours: built by g++ as a fixed-address program, which copies those variables into itself; peer: built by
// clang++ as a position-independent program, which reaches them through the library's own. A round fails when the
// host saw other globals than the library did.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os_bench.h"
#include "os_test_process.h"

namespace {

const std::string kLib = "/opt/vantrel/vtx_alpha/lib";

std::string Build(const std::string& compiler, const std::string& flags, const std::string& program)
{
    const std::string command = compiler + " -std=c++20 -O2 " + flags + " -I" + vtxtest::SourceDir() + "/include " +
                                vtxtest::SourceDir() + "/tests/host/linkedhost.cpp -o " + program + " -L" + kLib +
                                " -l:device.so -Wl,-rpath," + kLib + " -ldl 2>&1";
    return vtxtest::Output(command);
}

bool RunHost(const std::string& program)
{
    const std::string output = vtxtest::Output(program + " " + kLib + "/deviceevent.so 2>&1; echo \"exit $?\"");
    const bool same = output.find("linked same\nexit 0") != std::string::npos;
    if (!same)
        std::fprintf(stderr, "%s", output.c_str());
    return same;
}

} // namespace

int main()
{
    vtxtest::EnterSandbox();
    if (std::system(("cmake --install '" + vtxtest::BuildDir() + "' >/dev/null").c_str()) != 0) {
        std::fprintf(stderr, "linked-host: could not install\n");
        return 1;
    }
    const std::string fixed = "/tmp/linkedhost_fixed";
    const std::string pie = "/tmp/linkedhost_pie";
    const std::string fixedLog = Build("g++", "-no-pie -fno-PIE", fixed);
    const std::string pieLog = Build("clang++", "-pie -fPIE", pie);
    if (::access(fixed.c_str(), X_OK) != 0 || ::access(pie.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "linked-host: the hosts did not build\n%s%s", fixedLog.c_str(), pieLog.c_str());
        return 1;
    }
    const vtxbench::Side ours{[&] { return RunHost(fixed); }};
    const vtxbench::Side peer{[&] { return RunHost(pie); }};
    return vtxbench::Row("linked-host", 7, ours, peer);
}
