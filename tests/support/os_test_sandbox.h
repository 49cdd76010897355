// The private namespaces that every test, benchmark and example runs in.
#pragma once

#include <string>

namespace vtxtest {

// Enters fresh user (unless root), mount, network, IPC, UTS and PID namespaces with tmpfs on /opt, /var, /run,
// /tmp and /home, brings lo up and cleans the environment. Returns only inside the sandbox, in a process whose
// parent reaps orphans; any failure ends the program with status 2, so nothing ever runs outside.
void EnterSandbox();

// True once EnterSandbox has succeeded in this process or an ancestor.
bool InSandbox();

// True when the tests run as the machine's real root: only then can they give files to other users (as anyone
// else they are root of their own user namespace only).
bool RealRoot();

// The user name and home folder that the sandbox sets.
inline constexpr const char* kUserName = "vtxtest";
inline constexpr const char* kHome = "/home/vtxtest";

// Paths of the build, for fixtures and test programs.
std::string BuildDir();
std::string SourceDir();

} // namespace vtxtest
