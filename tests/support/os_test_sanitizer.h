// What a foreign, uninstrumented caller (Python's ctypes) needs to load a module of a sanitized build.
#pragma once

#include <string>
#include <vector>

namespace vtxtest {

// The sanitizer run time that the module links, or empty for a plain build.
std::string SanitizerRuntime(const std::string& module);

// "NAME=value" words for env(1) or a shell command: the run time preloaded, since it cannot be loaded later, and
// no leak check of the caller's own allocations. Empty for a plain build. The preload must reach the interpreter
// itself, not a wrapper script: a shell under the thread sanitizer's run time crashes.
std::vector<std::string> SanitizerEnvironment(const std::string& module);

} // namespace vtxtest
