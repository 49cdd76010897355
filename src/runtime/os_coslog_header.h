// The header that opens a new log file: machine, program and versions.
#pragma once

#include "runtime/os_coslog_impl.h"

// Writes the header through the slot of the message that found it pending; returns at once when it is not.
void OsLogWriteHeader(COsLogImpl& impl, LogMessageTemp& slot, const char* logPath);
