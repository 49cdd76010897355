// Callbacks into the caller: the registrations, the handlers given to the scanner connection, and the XML texts
// the caller's functions receive.
#include <cstring>
#include <string>

#include "device/dev_cdevcommandfsm.h"
#include "device/dev_cdevio.h"
#include "device/dev_cdevio_impl.h"
#include "os_cosstring.h"
#include "os_cosusb.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_base_log.h"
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

} // namespace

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
    unsigned int slotIndex = 0;
    const char* missing = "";
    switch (a_iEvent) {
    case DEVIO_EVENT_BUTTONPRESS:
        slotIndex = DEVIO_SLOT_BUTTONEVENT;
        missing = "CDevIO::Event - No Button Press callback registered";
        break;
    case DEVIO_EVENT_CONNECTIONCHANGEUPDATE:
    case DEVIO_EVENT_CONNECTIONCHANGE:
        slotIndex = DEVIO_SLOT_CONNECTIONCHANGE;
        missing = "CDevIO::Event - No Connection change callback registered";
        break;
    case DEVIO_EVENT_DEVICECHANGE:
        slotIndex = DEVIO_SLOT_PNPCHANGE;
        missing = "CDevIO::Event - No Device change callback registered";
        break;
    case DEVIO_EVENT_NONE:
        return OS_STS_SUCCESS;
    default:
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

    const char* const text = a_pvText != nullptr ? static_cast<const char*>(a_pvText) : "";
    if (a_iEvent == DEVIO_EVENT_BUTTONPRESS) {
        const int button = a_pvText != nullptr ? static_cast<unsigned char>(text[0]) : 0;
        (void)COsString::SStrPrintf(task, kCallbackText,
                                    "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                    "</userargumentptr>\n\t\t<button>%d</button>\n\t\t<devicetype>%s</devicetype>\t"
                                    "</callback>\n",
                                    slot.szName, slot.szArgument, button, block->osusbopen.osusbfind.szDeviceType);
    } else if (a_iEvent == DEVIO_EVENT_DEVICECHANGE) {
        const size_t length = a_uLength != 0 ? strnlen(text, a_uLength) : std::strlen(text);
        const std::string change(text, length);
        (void)COsString::SStrPrintf(task, kCallbackText,
                                    "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                    "</userargumentptr>\n\t\t%s\t</callback>\n",
                                    slot.szName, slot.szArgument, change.c_str());
    } else {
        (void)COsString::SStrPrintf(task, kCallbackText,
                                    "<callback>\n\t\t<callbackname>%s</callbackname>\n\t\t<userargumentptr>%s"
                                    "</userargumentptr>\n\t\t<deviceonline>%s</deviceonline>\n\t\t<wire>%s</wire>\n"
                                    "\t\t<update>%s</update>\n\t</callback>\n",
                                    slot.szName, slot.szArgument, block->blOnline ? "true" : "false", wire,
                                    a_iEvent == DEVIO_EVENT_CONNECTIONCHANGEUPDATE ? "true" : "false");
    }
    if (a_iEvent == DEVIO_EVENT_BUTTONPRESS)
        OS_LOG_DEBUG("CDevIO::Event - Button Press - szTask = [%s]", task);
    else if (a_iEvent == DEVIO_EVENT_DEVICECHANGE)
        OS_LOG_DEBUG("CDevIO::Event - Device change - szTask = [%s]", task);
    else
        OS_LOG_DEBUG("CDevIO::Event - Connection change - szTask = [%s]", task);
    const auto callback = reinterpret_cast<DevIOCallerCallback>(address); // NOLINT(performance-no-int-to-ptr)
    (void)callback(task, &block->osusbfindDevice);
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
        const unsigned char up = 1;
        const DevIOProcessed processed =
            Process(block->pfnDeviceManagerProcess, DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, &up, 1);
        if (processed.crashed) {
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager crashed "
                         "(DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, coming online)...");
            return OS_STS_FAIL;
        }
        if (!processed.ok) {
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager returned error during connection change "
                         "event handling (online)...");
            return OS_STS_FAIL;
        }
        (void)devio->Event(static_cast<int>(processed.event), processed.text, processed.length);
        if (const EOSSTS ready = posusb->DeviceIsReady(); ready != OS_STS_SUCCESS)
            OS_LOG_ERROR("deviocallbackProcessDeviceStatus: DeviceIsReady failed...<%d>", static_cast<int>(ready));
        return OS_STS_SUCCESS;
    }

    // Going offline: a scan in progress cannot go on.
    if (block->pdevcommandfsm != nullptr)
        block->pdevcommandfsm->ResetCommandFSM(DEV_STATE_INITIALIZED);
    const unsigned char down = 0;
    const DevIOProcessed processed =
        Process(block->pfnDeviceManagerProcess, DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, &down, 1);
    if (processed.crashed) {
        OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager crashed (DEVMGR_PROCESSTYPE_CONNECTIONCHANGE, "
                     "going offline)...");
        return OS_STS_FAIL;
    }
    if (!processed.ok) {
        OS_LOG_ERROR("deviocallbackProcessDeviceStatus: Device Manager returned error during connection change event "
                     "handling (offline)...");
        return OS_STS_FAIL;
    }
    (void)devio->Event(static_cast<int>(processed.event), processed.text, processed.length);
    return OS_STS_SUCCESS;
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
