// The private block of the legacy button monitor.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "device/dev_cdevdeviceevent_dispatch.h"
#include "os_cosusbfind.h"

class COsFile;
class COsSocket;
class COsSync;
class COsThread;
class COsUsb;

struct CDevDeviceEventLegacyBlock : DevEventBlockCommon
{
    COsUsb* posusb = nullptr;
    OsUsbFind osusbfind{};
    std::atomic<bool> blFirstUpdate{false};
    // The first button update after a monitorbegin sends the unlock task twice.
    std::atomic<bool> blFirstPass{true};
    unsigned long long ullTaskCounter = 0;
    COsFile* posfileButtons = nullptr;
    COsThread* posthreadHost = nullptr;
    COsSocket* possocket = nullptr;
    // Guards the channel pointer against a close or end that interrupts a running call without the entry's lock.
    std::mutex channelLock;
    // Set by that close or end: every wait of the running call on the channel ends, until monitorend runs.
    std::atomic<bool> blInterrupted{false};
    COsSync* possyncEvent = nullptr;
    COsThread* posthreadEvents = nullptr;
};
