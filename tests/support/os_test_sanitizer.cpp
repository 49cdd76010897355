// The sanitizer run time of a built module, found as the loader resolves it.
#include "os_test_sanitizer.h"

#include <cstdio>
#include <cstdlib>

namespace vtxtest {

std::string SanitizerRuntime(const std::string& module)
{
    std::string path;
    const std::string command = "ldd '" + module + "' | awk '/libasan|libtsan/ {print $3; exit}'";
    if (FILE* const pipe = ::popen(command.c_str(), "r")) {
        char line[512] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr)
            path = line;
        ::pclose(pipe);
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
        path.pop_back();
    return path;
}

std::vector<std::string> SanitizerEnvironment(const std::string& module)
{
    const std::string runtime = SanitizerRuntime(module);
    if (runtime.empty())
        return {};
    // The options the test run set stay; only the leak check is added.
    const char* const inherited = std::getenv("ASAN_OPTIONS");
    std::string options = "ASAN_OPTIONS=";
    if (inherited != nullptr && *inherited != '\0')
        options += std::string(inherited) + ":";
    return {"LD_PRELOAD=" + runtime, options + "detect_leaks=0"};
}

} // namespace vtxtest
