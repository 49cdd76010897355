// The header that opens a new log file: machine, program and versions.
#pragma once

#include "runtime/os_coslog_impl.h"

// Writes the header through the slot of the message that took the request for it.
void OsLogWriteHeader(COsLogImpl& impl, LogMessageTemp& slot, const char* logPath);
