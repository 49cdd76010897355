// The private block of the device input and output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/dev_cdevdata.h"
#include "os_cossync.h"
#include "os_cosusbfind.h"
#include "os_cosusbopen.h"

class CDevCommandFSM;
class CDevProcessCommands;
class CDeviceConfig;
class COsUsb;

inline constexpr unsigned int kDevIOCallbacks = 4;

// One registration of a caller's callback; an empty name is none.
struct DevIOCallbackSlot
{
    char szName[kDevText];
    char szFunction[kDevText];
    char szArgument[kDevText];
};

// The slot names, in slot order.
inline constexpr const char* kDevIOCallbackNames[kDevIOCallbacks] = {"connectionchange", "buttonevent",
                                                                     "interfaceopencomplete", "pnpchange"};
enum EDEVIOCALLBACKSLOT : unsigned int
{
    DEVIO_SLOT_CONNECTIONCHANGE = 0,
    DEVIO_SLOT_BUTTONEVENT = 1,
    DEVIO_SLOT_INTERFACEOPENCOMPLETE = 2,
    DEVIO_SLOT_PNPCHANGE = 3,
};

// The caller's function: the callback text and the open scanner's record.
using DevIOCallerCallback = int (*)(const char* a_szCallback, OsUsbFind* a_posusbfind);

// Callbacks raised on the thread that runs a task reach the caller from a thread of their own, in order, once the
// task lock is no longer needed for them: a callback that sends a task would otherwise wait for itself.
struct DevIODelivery;
struct CDevIOBlock;
// Delivers what is queued and ends the delivery thread, waiting for it no longer than its time-out.
void DevIOEndDelivery(CDevIOBlock& a_block);

struct CDevIOBlock
{
    COsUsb* posusb = nullptr;
    bool blFound = false;
    bool blOpened = false;
    std::atomic<bool> blOnline{true};
    OsUsbFind osusbfindDevice{};
    OsUsbFind osusbfindSearch{};
    OsUsbOpen osusbopen{};
    // The registrations are read by the connection's threads while a task rewrites them.
    OsSpinWord spinCallbacks{0};
    DevIOCallbackSlot adeviocallbackslot[kDevIOCallbacks]{};
    DevIODelivery* pdeliver = nullptr; // made on first use; its thread may outlive the block
    std::mutex mtxDeliver;             // callbacks may be raised on several threads at once
    CDeviceConfig* pdeviceconfig = nullptr;
    CDevData* pdevdata = nullptr;
    CDevCommandFSM* pdevcommandfsm = nullptr;
    CDevProcessCommands* pdevprocesscommands = nullptr;
    DevDeviceManagerProcess pfnDeviceManagerProcess = nullptr;
    std::atomic<bool> blClosing{false};

    // Calls of Control that may still use the connection; the close waits for them before deleting it.
    OsSpinWord spinConnection{0};
    std::mutex mtxUsers;
    std::condition_variable cvUsers;
    unsigned int uUsers = 0;
};

// The connection for one call that may run beside a task (DeviceControl); the close waits for it to end.
class DevIOConnectionUse
{
public:
    explicit DevIOConnectionUse(CDevIOBlock& a_block) : m_block(a_block)
    {
        OsSpinGuard guard(a_block.spinConnection);
        m_posusb = a_block.posusb;
        if (m_posusb == nullptr)
            return;
        std::lock_guard users(a_block.mtxUsers);
        ++a_block.uUsers;
    }
    ~DevIOConnectionUse()
    {
        if (m_posusb == nullptr)
            return;
        {
            std::lock_guard users(m_block.mtxUsers);
            --m_block.uUsers;
        }
        m_block.cvUsers.notify_all();
    }
    DevIOConnectionUse(const DevIOConnectionUse&) = delete;
    DevIOConnectionUse& operator=(const DevIOConnectionUse&) = delete;

    COsUsb* Get() const { return m_posusb; }

private:
    CDevIOBlock& m_block;
    COsUsb* m_posusb = nullptr;
};
