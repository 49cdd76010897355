// The traffic log of the connection's I/O control calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosusb_codes.h"

// Logs one call: style says what is shown. pipeTimeoutMs is the configured time-out of the code's pipe (shown
// for the plain transfer codes, -1 otherwise); in the result style, returned (when given) is the count that came
// back and bounds the dump. Writes nothing while the log's debug level is 0 or both lengths are 0.
void OsUsbTrafficLog(EOSUSBSTYLE style, int32_t code, const void* command, size_t commandLength, const void* data,
                     size_t dataLength, const size_t* returned, int32_t pipeTimeoutMs, int32_t timeoutMs);
