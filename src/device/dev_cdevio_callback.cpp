// Callbacks into the caller: the registrations, the handlers given to the scanner connection, and the XML texts
// the caller's functions receive.
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevio_impl.h"
#include "device/deviceentry_internal.h"
#include "os_costhread.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_text.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr size_t kCallbackText = 65536;
constexpr unsigned int kEventText = kDevDeviceManagerEventText;
constexpr size_t kEventBytesShown = 8;

// What DeviceManagerProcess made of raw data; ok is false after a failure or a crash.
struct DevIOProcessed
{
    bool ok = false;
    bool crashed = false;
    unsigned int event = 0;
    char text[kEventText] = {};
    unsigned int length = 0;
};

DevIOProcessed Process(DevDeviceManagerProcess a_pfn, EDEVMGRPROCESSTYPE a_type, const unsigned char* a_pu8Data,
                       unsigned long a_ulData)
{
    DevIOProcessed processed;
    if (a_pfn == nullptr)
        return processed;
    try {
        processed.ok = a_pfn(a_type, a_pu8Data, a_ulData, &processed.event, processed.text, sizeof processed.text,
                             &processed.length) == 0;
    }
    OS_CATCH_ALL
    {
        processed.ok = false;
        processed.crashed = true;
    }
    processed.text[sizeof processed.text - 1] = '\0';
    if (processed.length >= sizeof processed.text)
        processed.length = sizeof processed.text - 1;
    return processed;
}

CDevIO* DevIOOf(const OsUsbCallback* a_posusbcallback)
{
    return static_cast<CDevIO*>(a_posusbcallback->pvArg);
}

constexpr uint32_t kDeliveryWaitMs = 1000;
constexpr int32_t kDeliveryStopMs = 5000;

} // namespace

// Shared by the block and the delivery thread: each lets go of it, the last one deletes it, so that a thread that
// a stop had to leave running never reaches freed memory. Items carry their own copies.
struct DevIODelivery
{
    struct Item
    {
        uintptr_t address = 0;
        std::string text;
        OsUsbFind osusbfind{};
    };
    std::mutex mutex;
    std::deque<Item> items;
    int iUsers = 2;
    COsThread* posthread = nullptr; // the block's; the thread reads only its own thread object

    static void Release(DevIODelivery* a_pdeliver)
    {
        bool last = false;
        {
            const std::lock_guard lock(a_pdeliver->mutex);
            last = --a_pdeliver->iUsers == 0;
        }
        if (last)
            delete a_pdeliver;
    }
};

namespace {

void* DeliveryLaunchpad(void* a_pvThread)
{
    auto* const thread = static_cast<COsThread*>(a_pvThread);
    auto* const deliver = thread != nullptr ? static_cast<DevIODelivery*>(thread->GetArg()) : nullptr;
    if (deliver == nullptr)
        return nullptr;
    // Also when the thread is cancelled.
    struct Leave
    {
        DevIODelivery* pdeliver;
        ~Leave() { DevIODelivery::Release(pdeliver); }
    } leave{deliver};
    for (;;) {
        std::deque<DevIODelivery::Item> items;
        {
            const std::lock_guard lock(deliver->mutex);
            items.swap(deliver->items);
        }
        for (DevIODelivery::Item& item : items) {
            const auto callback =
                reinterpret_cast<DevIOCallerCallback>(item.address); // NOLINT(performance-no-int-to-ptr)
            (void)callback(item.text.c_str(), &item.osusbfind);
        }
        if (!items.empty())
            continue;
        if (thread->GetCommand() == OS_THREADCMD_STOP)
            break;
        thread->WaitForEvent(kDeliveryWaitMs, __FILE__, __LINE__);
    }
    return nullptr;
}

// Queued for the delivery thread, which starts with the first callback.
void Deliver(CDevIOBlock& a_block, uintptr_t a_address, const char* a_szText)
{
    const std::lock_guard guard(a_block.mtxDeliver);
    if (a_block.pdeliver == nullptr) {
        auto* const deliver = new (std::nothrow) DevIODelivery();
        COsThread* thread = deliver != nullptr ? OS_NEW(COsThread) : nullptr;
        if (thread == nullptr || thread->Start("CDevIO::Deliver", DeliveryLaunchpad, deliver) != OS_STS_SUCCESS) {
            OS_LOG_ERROR("callback>>> the delivery thread did not start, callback dropped...");
            OS_DELETE(thread);
            delete deliver;
            return;
        }
        deliver->posthread = thread;
        a_block.pdeliver = deliver;
    }
    {
        const std::lock_guard lock(a_block.pdeliver->mutex);
        a_block.pdeliver->items.push_back({a_address, a_szText, a_block.osusbfindDevice});
    }
    a_block.pdeliver->posthread->SetEvent(1);
}

} // namespace

namespace {

void StopDelivery(DevIODelivery* a_pdeliver)
{
    COsThread* thread = a_pdeliver->posthread;
    (void)thread->SetCommand(OS_THREADCMD_STOP, true);
    thread->Stop(false, kDeliveryStopMs);
    OS_DELETE(thread);
    DevIODelivery::Release(a_pdeliver);
}

// A callback that closed the device ends the delivery from the delivery thread itself, which cannot wait for its
// own end: another thread stops it once the callback has returned. The next such end, or the unload, waits for it.
DevLater s_later;

// False when no thread could take the stop.
bool StopDeliveryLater(DevIODelivery* a_pdeliver)
{
    if (s_later.Run([a_pdeliver] { StopDelivery(a_pdeliver); }))
        return true;
    OS_LOG_ERROR("callback>>> the delivery could not be ended by another thread, ended here...");
    return false;
}

} // namespace

void DevIOEndDelivery(CDevIOBlock& a_block)
{
    DevIODelivery* deliver = nullptr;
    {
        const std::lock_guard guard(a_block.mtxDeliver);
        deliver = a_block.pdeliver;
        a_block.pdeliver = nullptr;
    }
    if (deliver == nullptr)
        return;
    if (deliver->posthread->GetId() == COsThread::GetThreadId()) {
        (void)deliver->posthread->SetCommand(OS_THREADCMD_STOP, false);
        if (StopDeliveryLater(deliver))
            return;
    }
    StopDelivery(deliver);
}

EOSSTS CDevIO::RegisterCallback(const char* a_szName, const char* a_szFunction, const char* a_szArgument)
{
    OS_LOG_DEBUG("Entering RegisterCallback...<%s>", a_szName != nullptr ? a_szName : "");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    CDevIOBlock* const block = m_pdevioblock;
    for (unsigned int k = 0; a_szName != nullptr && k < kDevIOCallbacks; ++k) {
        if (std::strcmp(a_szName, kDevIOCallbackNames[k]) != 0)
            continue;
        DevIOCallbackSlot& slot = block->adeviocallbackslot[k];
        OsSpinGuard guard(block->spinCallbacks);
        (void)OsCopyText(slot.szName, sizeof slot.szName, a_szName);
        (void)OsCopyText(slot.szFunction, sizeof slot.szFunction, a_szFunction != nullptr ? a_szFunction : "");
        (void)OsCopyText(slot.szArgument, sizeof slot.szArgument, a_szArgument != nullptr ? a_szArgument : "");
        guard.Unlock();
        OS_LOG_DEBUG("Exiting RegisterCallback...<%s>", a_szName);
        return OS_STS_SUCCESS;
    }
    OS_LOG_ERROR("Exiting RegisterCallback: invalid callback: %s", a_szName != nullptr ? a_szName : "");
    return OS_STS_FAIL;
}

EOSSTS CDevIO::RegisterOSCallbacks()
{
    OS_LOG_TRACE("Entering RegisterOSCallbacks");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    COsUsb* const posusb = m_pdevioblock->posusb;
    if (posusb == nullptr)
        return OS_STS_FAIL;
    EOSSTS result = OS_STS_SUCCESS;
    if (posusb->RegisterCallback(OS_USBPIPE_INTERRUPT, OS_USBCALLBACK_DATA, &CDevIO::deviocallbackProcessEvent, this) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("RegisterOSCallbacks: Failed to register deviocallbackProcessEvent callback...");
        result = OS_STS_FAIL;
    }
    if (posusb->RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_CONNECTIONCHANGED,
                                 &CDevIO::deviocallbackProcessDeviceStatus, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("RegisterOSCallbacks: Failed to register deviocallbackProcessDeviceStatus...");
        result = OS_STS_FAIL;
    }
    if (posusb->RegisterCallback(OS_USBPIPE_LAST, OS_USBCALLBACK_PNPCHANGE, &CDevIO::deviocallbackProcessPnpChange,
                                 this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("RegisterOSCallbacks: Failed to register deviocallbackProcessPnpChange...");
        result = OS_STS_FAIL;
    }
    return result;
}

namespace {

// The registration slot of an event and the line logged when nobody registered it; false for an unknown event.
bool SlotOfEvent(int a_iEvent, unsigned int& a_uSlot, const char*& a_szMissing)
{
    switch (a_iEvent) {
    case DEVIO_EVENT_BUTTONPRESS:
        a_uSlot = DEVIO_SLOT_BUTTONEVENT;
        a_szMissing = "CDevIO::Event - No Button Press callback registered";
        return true;
    case DEVIO_EVENT_CONNECTIONCHANGEUPDATE:
    case DEVIO_EVENT_CONNECTIONCHANGE:
        a_uSlot = DEVIO_SLOT_CONNECTIONCHANGE;
        a_szMissing = "CDevIO::Event - No Connection change callback registered";
        return true;
    case DEVIO_EVENT_DEVICECHANGE:
        a_uSlot = DEVIO_SLOT_PNPCHANGE;
        a_szMissing = "CDevIO::Event - No Device change callback registered";
        return true;
    default:
        return false;
    }
}

// The callback text of an event into the 64 KiB buffer, logged as the event's own line.
void FormatCallback(char* a_szTask, int a_iEvent, const DevIOCallbackSlot& a_slot, const char* a_szText,
                    unsigned int a_uLength, const char* a_szDeviceType, bool a_blOnline, const char* a_szWire)
{
    if (a_iEvent == DEVIO_EVENT_BUTTONPRESS) {
        (void)COsString::SStrPrintf(a_szTask, kCallbackText,
                                    "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                    "</userargumentptr>\n\t\t<button>%d</button>\n\t\t<devicetype>%s</devicetype>\t"
                                    "</callback>\n",
                                    a_slot.szName, a_slot.szArgument, static_cast<unsigned char>(a_szText[0]),
                                    a_szDeviceType);
        OS_LOG_DEBUG("CDevIO::Event - Button Press - szTask = [%s]", a_szTask);
        return;
    }
    if (a_iEvent == DEVIO_EVENT_DEVICECHANGE) {
        const size_t length = a_uLength != 0 ? strnlen(a_szText, a_uLength) : std::strlen(a_szText);
        const std::string change(a_szText, length);
        (void)COsString::SStrPrintf(a_szTask, kCallbackText,
                                    "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                    "</userargumentptr>\n\t\t%s\t</callback>\n",
                                    a_slot.szName, a_slot.szArgument, change.c_str());
        OS_LOG_DEBUG("CDevIO::Event - Device change - szTask = [%s]", a_szTask);
        return;
    }
    (void)COsString::SStrPrintf(a_szTask, kCallbackText,
                                "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                "</userargumentptr>\n\t\t<deviceonline>%s</deviceonline>\n\t\t<wire>%s</wire>\n"
                                "\t\t<update>%s</update>\n\t</callback>\n",
                                a_slot.szName, a_slot.szArgument, a_blOnline ? "true" : "false", a_szWire,
                                a_iEvent == DEVIO_EVENT_CONNECTIONCHANGEUPDATE ? "true" : "false");
    OS_LOG_DEBUG("CDevIO::Event - Connection change - szTask = [%s]", a_szTask);
}

} // namespace

EOSSTS CDevIO::Event(int a_iEvent, const void* a_pvText, unsigned int a_uLength)
{
    OS_LOG_TRACE("Entering Event");
    OS_REQUIRE_IMPL(m_pdevioblock, OS_STS_FAIL);
    CDevIOBlock* const block = m_pdevioblock;
    OsMemBlock buffer(kCallbackText, __FILE__, __LINE__);
    char* const task = buffer.Get<char>();
    if (task == nullptr) {
        OS_LOG_ERROR("OsMemAlloc failed...");
        return OS_STS_FAIL;
    }
    if (a_iEvent == DEVIO_EVENT_NONE)
        return OS_STS_SUCCESS;
    unsigned int slotIndex = 0;
    const char* missing = "";
    if (!SlotOfEvent(a_iEvent, slotIndex, missing)) {
        OS_LOG_ALWAYS("CDevIO::Event - Unrecognized event type <%d>", a_iEvent);
        return OS_STS_FAIL;
    }

    // The wire name and the ready mark need the connection, which a close may be taking away.
    char wire[64] = {};
    {
        const DevIOConnectionUse use(*block);
        if (a_iEvent == DEVIO_EVENT_CONNECTIONCHANGEUPDATE && block->blOnline && use.Get() != nullptr) {
            const EOSSTS ready = use.Get()->DeviceIsReady();
            OS_LOG_DEBUG("DeviceIsReady...%d", static_cast<int>(ready));
        }
        (void)OsCopyText(wire, sizeof wire, use.Get() != nullptr ? use.Get()->GetWire(nullptr) : "WIRE-???");
    }

    DevIOCallbackSlot slot;
    {
        OsSpinGuard guard(block->spinCallbacks);
        slot = block->adeviocallbackslot[slotIndex];
    }
    if (slot.szName[0] == '\0') {
        OS_LOG_DEBUG("%s", missing);
        return OS_STS_SUCCESS;
    }
    const uintptr_t address = COsString::StrToFastHexIntPtr(slot.szFunction);
    if (address == 0) {
        OS_LOG_ALWAYS("devcallback is null...");
        return OS_STS_FAIL;
    }
    FormatCallback(task, a_iEvent, slot, a_pvText != nullptr ? static_cast<const char*>(a_pvText) : "", a_uLength,
                   block->osusbopen.osusbfind.szDeviceType, block->blOnline, wire);
    // Always from the delivery thread: the thread that runs a task holds the task lock the callback may need, a
    // caller's thread (a control call that reconnects) may hold a use of the device that a close waits for, and
    // the connection's own threads would be stopped by a close that the callback sends.
    Deliver(*block, address, task);
    return OS_STS_SUCCESS;
}

EOSSTS CDevIO::deviocallbackProcessEvent(OsUsbCallback* a_posusbcallback)
{
    if (a_posusbcallback == nullptr) {
        OS_LOG_ERROR("No argument passed to deviocallbackProcessEvent.");
        return OS_STS_FAIL;
    }
    CDevIO* const devio = DevIOOf(a_posusbcallback);
    if (devio == nullptr || devio->m_pdevioblock == nullptr) {
        OS_LOG_ERROR("deviocallbackProcessEvent: Null pointer passed as DevIO object.");
        return OS_STS_FAIL;
    }
    const OsUsbInterrupt& interrupt = a_posusbcallback->osusbinterrupt;
    const auto* const data = static_cast<const unsigned char*>(interrupt.pvData);
    if (a_posusbcallback->u32Status != OS_USBCALLBACKSTATUS_DATA || data == nullptr || interrupt.u64Transferred == 0)
        return OS_STS_SUCCESS;
    CDevIOBlock* const block = devio->m_pdevioblock;
    // Only the bytes that arrived are shown.
    unsigned int shown[kEventBytesShown] = {};
    for (size_t k = 0; k < kEventBytesShown && k < interrupt.u64Transferred; ++k)
        shown[k] = data[k];
    OS_LOG_DEVICE("%s EVENT DATA ------>[%ld]: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x",
                  block->pdevdata != nullptr && block->pdevdata->GetMonitorButtonEvents() ? "BUTTON" : "SCAN",
                  static_cast<long>(interrupt.u64Transferred), shown[0], shown[1], shown[2], shown[3], shown[4],
                  shown[5], shown[6], shown[7]);
    const DevIOProcessed processed = Process(block->pfnDeviceManagerProcess, DEVMGR_PROCESSTYPE_DEVICEEVENT, data,
                                             static_cast<unsigned long>(interrupt.u64Transferred));
    if (!processed.ok) {
        OS_LOG_ERROR("deviocallbackProcessEvent: Device Manager returned error during device event handling...");
        return OS_STS_FAIL;
    }
    (void)devio->Event(static_cast<int>(processed.event), processed.text, processed.length);
    return OS_STS_SUCCESS;
}

namespace {

// The device manager's event for a connection that came or went, raised towards the caller.
EOSSTS RaiseConnectionChange(CDevIO& a_devio, const CDevIOBlock& a_block, bool a_blOnline)
{
    const unsigned char state = a_blOnline ? 1 : 0;
    const DevIOProcessed processed =
        Process(a_block.pfnDeviceManagerProcess, DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, &state, 1);
    if (processed.crashed) {
        if (a_blOnline)
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager crashed "
                         "(DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, coming online)...");
        else
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager crashed "
                         "(DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, going offline)...");
        return OS_STS_FAIL;
    }
    if (!processed.ok) {
        if (a_blOnline)
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager returned error during connection change "
                         "event handling (online)...");
        else
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager returned error during connection change "
                         "event handling (offline)...");
        return OS_STS_FAIL;
    }
    (void)a_devio.Event(static_cast<int>(processed.event), processed.text, processed.length);
    return OS_STS_SUCCESS;
}

} // namespace

EOSSTS CDevIO::deviocallbackProcessDeviceStatus(OsUsbCallback* a_posusbcallback)
{
    OS_LOG_TRACE("Entering deviocallbackProcessDeviceStatus");
    if (a_posusbcallback == nullptr) {
        OS_LOG_ERROR("No argument passed to deviocallbackProcessDeviceStatus.");
        return OS_STS_FAIL;
    }
    CDevIO* const devio = DevIOOf(a_posusbcallback);
    if (devio == nullptr || devio->m_pdevioblock == nullptr) {
        OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Null pointer passed as DevIO object...");
        return OS_STS_FAIL;
    }
    COsUsb* const posusb = a_posusbcallback->posusb;
    if (posusb == nullptr) {
        OS_LOG_ERROR("deviocallbackProcessDeviceStatus: COsUsb pointer is NULL...");
        return OS_STS_FAIL;
    }
    CDevIOBlock* const block = devio->m_pdevioblock;
    const EOSUSBCONNECTIONEVENT state = a_posusbcallback->eosusbconnectionevent;
    const bool online = state == OS_USBCONNECTIONEVENT_CONNECTED || state == OS_USBCONNECTIONEVENT_STILLCONNECTED;
    const bool wasOnline = block->blOnline.exchange(online);

    if (state == OS_USBCONNECTIONEVENT_STILLCONNECTED) {
        char wire[32] = {};
        (void)COsString::SStrNcpy(wire, sizeof wire, posusb->GetWire(nullptr), sizeof wire - 1);
        (void)devio->Event(DEVIO_EVENT_CONNECTIONCHANGE, wire, static_cast<unsigned int>(std::strlen(wire) + 1));
        return OS_STS_SUCCESS;
    }
    if (state == OS_USBCONNECTIONEVENT_CONNECTED) {
        if (wasOnline) {
            OS_LOG_DEBUG("deviocallbackProcessDeviceStatus: Device was already online, so we're skipping "
                         "re-initialization of scanner");
            return OS_STS_SUCCESS;
        }
        if (RaiseConnectionChange(*devio, *block, true) != OS_STS_SUCCESS)
            return OS_STS_FAIL;
        if (const EOSSTS ready = posusb->DeviceIsReady(); ready != OS_STS_SUCCESS)
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: DeviceIsReady failed...<%d>", static_cast<int>(ready));
        return OS_STS_SUCCESS;
    }

    // Going offline: a scan in progress cannot go on.
    if (block->pdevcommandfsm != nullptr)
        block->pdevcommandfsm->ResetCommandFSM(DEV_STATE_INITIALIZED);
    return RaiseConnectionChange(*devio, *block, false);
}

EOSSTS CDevIO::deviocallbackProcessPnpChange(OsUsbCallback* a_posusbcallback)
{
    OS_LOG_TRACE("Entering deviocallbackProcessPnpChange");
    if (a_posusbcallback == nullptr) {
        OS_LOG_ERROR("No argument passed to deviocallbackProcessPnpChange.");
        return OS_STS_FAIL;
    }
    CDevIO* const devio = DevIOOf(a_posusbcallback);
    if (devio == nullptr || devio->m_pdevioblock == nullptr) {
        OS_LOG_ERROR("deviocallbackProcessPnpChange: Null pointer passed as DevIO object...");
        return OS_STS_FAIL;
    }
    COsUsb* const posusb = a_posusbcallback->posusb;
    if (posusb == nullptr) {
        OS_LOG_ERROR("deviocallbackProcessPnpChange: COsUsb pointer is NULL...");
        return OS_STS_FAIL;
    }
    (void)devio->Event(DEVIO_EVENT_DEVICECHANGE, posusb->PnpGetChange(), 0);
    return OS_STS_SUCCESS;
}
