// Starting and stopping monitoring, the monitor thread that finds the scanner in the model's list file and takes its
// route, the user's log-in and log-out, and the transport's cancel request.
#include <sched.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cosdevicelist.h"
#include "os_cosfile.h"
#include "os_coslnk.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_cosusb.h"
#include "os_qesfile.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_owner.h"
#include "runtime/os_base_object.h"
#include "runtime/os_cosmem_block.h"

namespace {

constexpr uint32_t kQueueItemsPerPool = 16;
constexpr int32_t kThreadStopMs = 70000;
constexpr uint32_t kListWaitMs = 5000;
constexpr uint32_t kListLockMs = 5000;
constexpr size_t kShortestList = 31; // a list text this short names no scanner

// One for all objects: a stop is tested and begun under it.
OsSpinWord s_stopLock{0};

// Waits for a thread's first report; a report comes within moments, so the wait yields, then naps.
void WaitWhileStarting(const std::atomic<uint32_t>& state)
{
    for (int round = 0; state.load() == OS_STS_NOTCOMPLETE; ++round) {
        if (round < 1000)
            sched_yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The first record of a device-list text merged into the device (every non-empty field overwrites).
void MergeFirstRecord(const char* deviceList, OsUsbFind* device)
{
    if (deviceList == nullptr || deviceList[0] == '\0')
        return;
    COsDeviceList* list = OS_NEW(COsDeviceList);
    if (list == nullptr)
        return;
    if (list->Load(false, deviceList) == OS_STS_SUCCESS) {
        if (OsUsbFind* const first = list->LinkGetFirstAndLock("COsUsbHttp::MonitorStart", __FILE__, __LINE__, true))
            COsDeviceList::Update(device, first);
        list->LinkUnlock();
    }
    OS_DELETE(list);
}

} // namespace

bool COsUsbHttpImpl::MonitorStart(const char* deviceList, bool useOverrides, const char* deviceConfig)
{
    if (monitor.started.exchange(true))
        return true;
    monitor.stopping = false;
    // A stopped route may start again: the USB reader's end and a hand-over belong to the last start.
    usb.usbClosed = false;
    usb.suspended = false;
    usb.suspendedPid = OS_USBHTTP_PID_UNKNOWN;
    monitor.deviceListOverride[0] = '\0';
    monitor.deviceConfigOverride[0] = '\0';
    if (useOverrides && deviceList != nullptr && deviceList[0] != '\0') {
        OsUsbHttpCopy(monitor.deviceListOverride, sizeof monitor.deviceListOverride, deviceList);
        if (deviceConfig != nullptr && deviceConfig[0] != '\0')
            OsUsbHttpCopy(monitor.deviceConfigOverride, sizeof monitor.deviceConfigOverride, deviceConfig);
    }
    MergeFirstRecord(deviceList, &device);

    {
        std::lock_guard guard(objectLock);
        monitor.replyQueue = OS_NEW(COsLnk, uint32_t(sizeof(OsUsbHttpQueueItem)), kQueueItemsPerPool, nullptr);
        if (monitor.replyQueue != nullptr)
            monitor.fileWatcher = OS_NEW(COsFile);
        if (monitor.fileWatcher != nullptr)
            monitor.eventQueue = OS_NEW(COsLnk, uint32_t(sizeof(OsUsbHttpQueueItem)), kQueueItemsPerPool, nullptr);
        if (monitor.eventQueue != nullptr)
            monitor.eventThread = OS_NEW(COsThread);
        if (monitor.eventThread != nullptr)
            monitor.monitorThread = OS_NEW(COsThread);
    }
    if (monitor.monitorThread == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        MonitorStop(true);
        return false;
    }
    monitor.eventState = OS_STS_NOTCOMPLETE;
    if (monitor.eventThread->Start("COsUsbHttps::Event", &COsUsbHttp::EventLaunchpad, face) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Start failed...");
        MonitorStop(true);
        return false;
    }
    monitor.monitorState = OS_STS_NOTCOMPLETE;
    if (monitor.monitorThread->Start("COsUsbHttps::Monitor", &COsUsbHttp::MonitorLaunchpad, face) != OS_STS_SUCCESS) {
        monitor.monitorState = OS_STS_FAIL;
        OS_LOG_ERROR("Start failed...");
        MonitorStop(true);
        return false;
    }
    WaitWhileStarting(monitor.eventState);
    WaitWhileStarting(monitor.monitorState);
    const uint32_t state = monitor.monitorState.load();
    if (state == OS_STS_SUCCESS)
        return true;
    OS_LOG_ERROR("COsUsbHttps::Monitor ran into a problem...%d", static_cast<int>(state));
    MonitorStop(true);
    return false;
}

void COsUsbHttpImpl::MonitorStop(bool deregister)
{
    {
        OsSpinGuard guard(s_stopLock);
        if (monitor.stopping.exchange(true))
            return;
    }
    COsSocket* requestSocket = nullptr;
    {
        std::lock_guard guard(objectLock);
        requestSocket = network.requestSocket;
    }
    // The sockets live until the end of this stop, so they are used here without the lock.
    if (deregister && requestSocket != nullptr)
        DeleteApiScannerEvent(false, false, true, false);
    {
        std::lock_guard guard(objectLock);
        if (usb.usb != nullptr)
            usb.usb->Close(); // a pending USB read returns
        if (network.requestSocket != nullptr)
            network.requestSocket->HttpCancel(true); // the poll ends, and no new one starts
    }
    if (monitor.monitorThread != nullptr)
        monitor.monitorThread->Stop(true, kThreadStopMs);
    if (monitor.fileWatcher != nullptr)
        monitor.fileWatcher->MonitorStop();
    if (monitor.eventThread != nullptr)
        monitor.eventThread->Stop(true, kThreadStopMs);
    UsbClose();
    QueueClear(monitor.replyQueue);
    QueueClear(monitor.eventQueue);

    std::lock_guard guard(objectLock);
    OS_DELETE(network.requestSocket);
    OS_DELETE(network.deleteSocket);
    OS_DELETE(monitor.fileWatcher);
    OS_DELETE(monitor.eventThread);
    OS_DELETE(monitor.monitorThread);
    OS_DELETE(monitor.replyQueue);
    OS_DELETE(monitor.eventQueue);
    monitor.started = false;
}

void COsUsbHttpImpl::MonitorUserChanged(const char* loggedIn, const char* sessionId, const char* userName)
{
    OS_LOG_DEBUG("event>>> MonitorUserChanged(%s,%s,%s)", loggedIn != nullptr ? loggedIn : "",
                 sessionId != nullptr ? sessionId : "", userName != nullptr ? userName : "");
    OsDesktopUserSet(loggedIn, userName);
    bool present = false;
    {
        std::lock_guard guard(user.lock);
        OsUsbHttpCopy(user.loggedIn, sizeof user.loggedIn, loggedIn);
        OsUsbHttpCopy(user.sessionId, sizeof user.sessionId, sessionId);
        present = loggedIn != nullptr && std::strcmp(loggedIn, "true") == 0;
        if (present) {
            OsUsbHttpCopy(user.userName, sizeof user.userName, userName);
            OsUsbHttpCopy(user.displayString, sizeof user.displayString, userName);
            if (OsUsbHttpCfgNumber(OS_CFG_TAG_FORCEHTTPEVENTADDHOSTNAME, 0) != 0) {
                const char* const host = COsCfg::InfoGetString(OS_CFGINFO_NETWORK_HOSTNAME, 0, false);
                COsString::SStrCatf(user.displayString, sizeof user.displayString, " - %s",
                                    host != nullptr ? host : "");
            }
        } else {
            user.userName[0] = '\0';
            user.displayString[0] = '\0';
        }
    }
    if (!present) {
        bool onNetwork = false;
        {
            std::lock_guard guard(objectLock);
            if (network.requestSocket != nullptr && !monitor.stopping) {
                network.requestSocket->HttpCancel(false);
                onNetwork = true;
            }
        }
        if (onNetwork) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard guard(objectLock);
            // The stop may have begun meanwhile; it deletes the registration itself.
            if (!monitor.stopping && network.requestSocket != nullptr)
                DeleteApiScannerEvent(false, true, true, false);
        }
    }
    monitor.pushNeeded = true;
    std::lock_guard guard(objectLock);
    if (monitor.monitorThread != nullptr)
        monitor.monitorThread->SetEvent(1);
}

EOSSTS COsUsbHttpImpl::CancelCallback()
{
    return DeleteApiScannerEvent(false, false, false, true);
}

EOSSTS COsUsbHttpImpl::Monitor(COsThread* thread)
{
    COsDeviceList* list = OS_NEW(COsDeviceList);
    if (list == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        monitor.monitorState = OS_STS_FAIL;
        return OS_STS_FAIL;
    }
    while (!ShouldStop(thread)) {
        const ListOutcome outcome = TakeFirstDevice(*list);
        if (outcome == ListOutcome::wait) {
            WaitForDeviceList(thread);
            continue;
        }
        if (outcome == ListOutcome::failed || !FollowRoute(thread))
            break;
    }
    OS_DELETE(list);
    ReportMonitorState(OS_STS_SUCCESS);
    return OS_STS_SUCCESS;
}

// A failure stays reported: MonitorStart must not read a later 0 over it.
void COsUsbHttpImpl::ReportMonitorState(EOSSTS state)
{
    uint32_t expected = monitor.monitorState.load();
    while (expected != OS_STS_FAIL && !monitor.monitorState.compare_exchange_weak(expected, state)) {
    }
}

void COsUsbHttpImpl::WaitForDeviceList(COsThread* thread)
{
    ReportMonitorState(OS_STS_SUCCESS);
    thread->WaitForEvent(kListWaitMs, __FILE__, __LINE__);
}

char* COsUsbHttpImpl::ReadDeviceListText()
{
    char* text = nullptr;
    if (monitor.deviceListOverride[0] != '\0') {
        // The caller's list is used once; later rounds read the list file.
        text = static_cast<char*>(OS_MEM_ALLOC(sizeof monitor.deviceListOverride));
        if (text != nullptr)
            OsUsbHttpCopy(text, sizeof monitor.deviceListOverride, monitor.deviceListOverride);
        monitor.deviceListOverride[0] = '\0';
    } else if (QesReadFile(paths.pnpListPath, &text, true, 0, nullptr, kListLockMs) != OS_STS_SUCCESS) {
        OS_MEM_FREE(text);
        text = nullptr;
    }
    return text;
}

COsUsbHttpImpl::ListOutcome COsUsbHttpImpl::TakeFirstDevice(COsDeviceList& list)
{
    char* const text = ReadDeviceListText();
    if (text == nullptr)
        return ListOutcome::wait;
    if (std::strlen(text) <= kShortestList) {
        OS_MEM_FREE(text);
        return ListOutcome::wait;
    }
    const EOSSTS loaded = list.Load(false, text);
    OS_MEM_FREE(text);
    if (loaded != OS_STS_SUCCESS) {
        OS_LOG_ERROR("event>>> list load failed...");
        monitor.monitorState = OS_STS_FAIL;
        return ListOutcome::failed;
    }
    OsUsbFind* const first = list.LinkGetFirstAndLock("COsUsbHttp::Monitor", __FILE__, __LINE__, true);
    if (first != nullptr)
        std::memcpy(static_cast<void*>(&device), first, sizeof device);
    list.LinkUnlock();
    return first != nullptr ? ListOutcome::found : ListOutcome::wait;
}

bool COsUsbHttpImpl::FollowRoute(COsThread* thread)
{
    // The network route returns only to end monitoring.
    if (device.eosusbwire != OS_USBWIRE_USB) {
        MonitorNetwork(thread);
        return false;
    }
    const EOSSTS result = MonitorUsb(thread);
    if (monitor.stopping) {
        OS_LOG_DEBUG("event>>> exit...");
        return false;
    }
    if (result == OS_STS_SUCCESS)
        return true;
    if (result == OS_STS_UPDATE)
        OS_LOG_ERROR("event>>> .filter has been updated...");
    else if (result == OS_STS_OFFLINE)
        OS_LOG_ERROR("event>>> offline...");
    return false;
}
