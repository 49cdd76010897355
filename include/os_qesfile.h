// The one way to the files that the scanner service and its clients share: each file kind also has, or only has,
// a copy under the roaming folder, so that the writer puts a file where its reader looks.
#pragma once

#include <cstddef>

#include "os_cosfile.h"
#include "os_types.h"

// Both may be called from any thread; they coordinate with other processes as COsFile::ReadFile and WriteFile do
// and return their statuses (OS_STS_FAIL also for a path of 512 characters or more).
// Writes the file where its readers look: service files at the path and under the roaming folder (the first
// path's failure is the answer), lists and filters at both, other files in the roaming folder when there is one.
OS_EXPORT EOSSTS QesWriteFile(const char* a_szPath, const char* a_szText, bool a_blQuiet, bool a_blFlush,
                              int a_iLockTimeoutMs, unsigned long a_ulLength = 0, bool a_blAppend = false,
                              EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL,
                              bool a_blOnlyIfChanged = false);
// Reads from where the writer put the file. a_ulBufferSize 0: *a_ppszBuffer receives a new terminated buffer that the
// caller frees with COsMem::Free; otherwise a_ppszBuffer is the caller's buffer itself, cast, of that size.
OS_EXPORT EOSSTS QesReadFile(const char* a_szPath, char** a_ppszBuffer, bool a_blQuiet, unsigned long a_ulBufferSize,
                             unsigned long* a_pulLength, int a_iLockTimeoutMs,
                             EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
