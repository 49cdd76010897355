// The one way to the files that the scanner service and its clients share: each file kind also has, or only has,
// a copy under the roaming folder, so that the writer puts a file where its reader looks.
#pragma once

#include <cstddef>

#include "os_cosfile.h"
#include "os_types.h"

OS_EXPORT EOSSTS QesWriteFile(const char* a_szPath, const char* a_szText, bool a_blQuiet, bool a_blFlush,
                              int a_iLockTimeoutMs, unsigned long a_ulLength = 0, bool a_blAppend = false,
                              EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL,
                              bool a_blOnlyIfChanged = false);
// a_ulBufferSize 0: *a_ppszBuffer receives a new terminated buffer that the caller frees with COsMem::Free.
OS_EXPORT EOSSTS QesReadFile(const char* a_szPath, char** a_ppszBuffer, bool a_blQuiet, unsigned long a_ulBufferSize,
                             unsigned long* a_pulLength, int a_iLockTimeoutMs,
                             EOSFILEREDIRECTION a_eosfileredirection = OS_FILEREDIRECTION_NORMAL);
