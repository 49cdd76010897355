// Recording stand-ins for programs that must not really run in a test (rtcwake, terminal windows): a script is
// mounted over the program inside the sandbox's private mount namespace and writes its arguments to a file.
#pragma once

#include <string>

namespace vtxtest {

// Puts a stand-in at programPath that appends its arguments, one line per call, to RecordPath(programPath) and
// exits with exitCode; with passThrough, it then runs its arguments as a command line (a terminal stand-in that
// still starts the program it was given). A missing program gets one through an overlay on its folder.
// Returns false when the stand-in could not be mounted.
bool InstallRecorder(const std::string& programPath, int exitCode = 0, bool passThrough = false);

// The file in which the stand-in of programPath records its calls.
std::string RecordPath(const std::string& programPath);

// What the stand-in recorded so far.
std::string ReadRecord(const std::string& programPath);

} // namespace vtxtest
