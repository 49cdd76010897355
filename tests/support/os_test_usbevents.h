// What the USB tests of a connection share: a wait for a condition, a data pattern, and the connection's
// callbacks counted.
//
//   vtxtest::UsbEvents events;
//   usb.RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED, vtxtest::UsbEvents::OnConnection, &events);
//   usb.RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, vtxtest::UsbEvents::OnData, &events);
//   ASSERT_TRUE(vtxtest::WaitUntil([&] { return events.data.load() == 1; }));
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "os_cosusb.h"

namespace vtxtest {

// Polls the condition until it holds or the time is up; false on time-out.
template <class Predicate> bool WaitUntil(Predicate predicate, int ms = 15000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Bytes that differ from piece to piece, so that a piece lost, doubled or moved shows.
inline std::vector<uint8_t> UsbPattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 13 + (i >> 9));
    return bytes;
}

// The connection's callbacks, counted.
struct UsbEvents
{
    std::atomic<int> connected{0};
    std::atomic<int> removed{0};
    std::atomic<int> data{0};
    std::atomic<int> ended{0};
    std::atomic<uint64_t> lastCount{0};

    static EOSSTS OnConnection(OsUsbCallback* record)
    {
        auto* const events = static_cast<UsbEvents*>(record->pvArg);
        if (record->eosusbconnectionevent == OS_USBCONNECTIONEVENT_CONNECTED)
            ++events->connected;
        else if (record->eosusbconnectionevent == OS_USBCONNECTIONEVENT_REMOVED)
            ++events->removed;
        return OS_STS_SUCCESS;
    }

    static EOSSTS OnData(OsUsbCallback* record)
    {
        auto* const events = static_cast<UsbEvents*>(record->pvArg);
        if (record->u32Status == OS_USBCALLBACKSTATUS_DATA) {
            events->lastCount = record->osusbinterrupt.u64Transferred;
            ++events->data;
        } else {
            ++events->ended;
        }
        return OS_STS_SUCCESS;
    }
};

} // namespace vtxtest
