// The built-in multicast DNS engine's own part of the discovery monitor's state. It is made when the engine first
// needs it, so a monitor that browses with the system tool carries none of its tables.
#pragma once

#include <atomic>
#include <cstdint>

#include "network/mdns/os_cosdnsmessage.h"
#include "network/mdns/os_cosdnsmonitor_impl.h"

struct OsDnsEngineState
{
    DnsCaptureTable* pdnscapturetable; // the capture of the message being handled
    int64_t llLastAdapterUpdate;       // seconds since 1970; 0 before the first
};

// Console printing of the messages the engine handles; set by the presence monitor's start.
extern std::atomic<bool> g_blPrintf;

namespace osmdns {

// The engine state of a monitor, made on first use (with its release function); null when memory is short.
OsDnsEngineState* Engine(OsDnsMonitorState* a_pstate);

// Prints a handled message on standard output when console printing is on.
void PrintMessage(OsDnsMonitorState* a_pstate, DnsPacket* a_pdnspacket,
                  const SocketDataList* a_psocketdatalist);

} // namespace osmdns
