// The monitor cache of one scanner: what its button events need.
#pragma once

class COsUsbHttp;

class COsMonitorCache
{
public:
    // Starts the program of a <button> item's content with its <argument> elements (at most 16, plain or CDATA).
    // A start within the debounce time of the last one starts nothing and counts as done. flags 0 gives the
    // spawn options 0x20209, any other value gets 0x20000 added. A transport, when given, is told the program's
    // process id, or -2 when it could not be started. False for a badly formed item or a failed start.
    static bool Spawn(const char* item, int flags, COsUsbHttp* transport);
};
