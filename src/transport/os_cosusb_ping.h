// What the reachability check and the scanner lock share: the echo test of a fresh connection, the echo switch
// and the configuration numbers they read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_types.h"

class COsSocket;

// A configuration value of section 1 as a number (base prefixes allowed); 0 without a configuration.
int64_t OsUsbCfgNumber(uint32_t tag);

// ForceNetConnectEcho, overridden by VTX_NETCONNECTECHO when that is set.
int32_t OsUsbReadEchoSwitch();

// Writes the token with its zero byte straight to the socket, unframed, and reads back at most 32 bytes.
// 0 when the same text came back; otherwise the failing status (a different text is OS_STS_FAIL) and the
// error line naming the pipe word. readStatus receives the read's own status (0 when it was not reached).
EOSSTS OsUsbEchoTest(COsSocket& socket, const char* token, uint32_t timeoutMs, const char* pipeWord,
                     EOSSTS* readStatus = nullptr);

// The name of the per-address ping lock: the address with its dots as zeros, read as a decimal number.
void OsUsbPingLockName(const char* address, char* name, size_t size);
