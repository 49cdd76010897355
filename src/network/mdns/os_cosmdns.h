// The built-in multicast DNS engine's own part of the discovery monitor's state. It is allocated when the engine
// first needs it, so a monitor that browses with the system tool carries none of its tables.
#pragma once

#include <cstdint>

#include "network/mdns/os_cosdnsmessage.h"

struct OsMdnsEngine
{
    DnsCaptureTable* pdnscapturetable; // the capture of the message being handled
    int64_t llLastAdapterUpdate;       // seconds since 1970; 0 before the first
};

namespace osmdns {

// The engine state of a monitor, made on first use; null when memory is short.
OsMdnsEngine* Engine(OsMdnsEngine*& a_posmdnsengine);
// Releases the engine state and clears the pointer; the monitor calls it when it stops.
void EngineFree(OsMdnsEngine*& a_posmdnsengine);

} // namespace osmdns
