// Button monitoring of older USB scanners: the model's legacy driver runs in a driver host of its own, which this
// object starts and drives with XML tasks over a local channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/dev_cdevdeviceeventhttp.h"
#include "os_cosusb_codes.h"
#include "os_cosxml.h"
#include "os_types.h"

class COsSocket;
class COsUsb;
struct CDevDeviceEventLegacyBlock;
struct OsUsbFind;

class CDevDeviceEventLegacy
{
public:
    CDevDeviceEventLegacy();
    ~CDevDeviceEventLegacy();
    CDevDeviceEventLegacy(const CDevDeviceEventLegacy&) = delete;
    CDevDeviceEventLegacy& operator=(const CDevDeviceEventLegacy&) = delete;

    // The connection that DeviceControl uses while this object holds one; null otherwise.
    static COsUsb* GetPosusb();
    // One I/O control on that connection, safe against its deletion; false, with nothing done, when there is none.
    static bool PosusbIoctl(EOSUSBIOCTL a_eosusbioctl, void* a_pvIn, uint64_t a_u64In, void* a_pvOut, uint64_t a_u64Out,
                            uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs, EOSSTS* a_peossts);
    // Hands the object a transport as monitorbegin would, which it then owns; for tests.
    void SetPosusbForTest(COsUsb* a_posusb) { PublishPosusb(a_posusb); }

    int Init(const char* a_szTask);
    bool DeviceEventLegacy(const char* a_szTask, const char** a_pszReply);
    void Cleanup();
    // Without the entry's lock: ends the waits of a running call on the driver host's channel.
    void InterruptWait(bool a_blMonitorend);

    EOSSTS SendCommandReceiveReply(const char* a_szTask, char* a_szReply, size_t a_sizetReply);
    // Hands the object a connected channel to a driver host, which it then owns; for tests of the exchange.
    void SetChannelForTest(COsSocket* a_possocket);
    // False only when an installed driver host failed to start, connect or open.
    bool QesLegacyMonitorBegin(const OsUsbFind& a_osusbfind);
    void SetLegacyAdfOcpButtons(const char* a_szFolder);
    void UpdateLegacyOcp();
    void MonitorLegacyDriverEvents();
    static EOSSTS UpdateLegacyOcpLaunchpad(void* a_pvMonitor);

#define DEV_DEVICEEVENTLEGACY_DECLARE(Name) EOSSTS Name(OsXmlCallback* a_posxmlcallback);
    DEV_EVENT_BUTTON_HANDLERS(DEV_DEVICEEVENTLEGACY_DECLARE)
#undef DEV_DEVICEEVENTLEGACY_DECLARE
#define DEV_DEVICEEVENTLEGACY_ENTRY(Name) OS_XML_DISPATCH_ENTRY(CDevDeviceEventLegacy, Name)
    DEV_EVENT_BUTTON_HANDLERS(DEV_DEVICEEVENTLEGACY_ENTRY)
#undef DEV_DEVICEEVENTLEGACY_ENTRY

private:
    void MonitorEnd();
    void PublishPosusb(COsUsb* a_posusb);
    // Takes the transport from DeviceControl's reach; the caller deletes it after WaitPosusbIdle.
    COsUsb* WithdrawPosusb();
    void WaitPosusbIdle();
    // Ends an interruption once the interrupted call is over.
    void ClearInterrupt();
    // Starts a driver host on a fresh channel; false when any step fails.
    bool StartDriverHost(const char* a_szChannel, const std::string& a_szHost, const std::string& a_szLibrary);
    void StopDriverHost(bool a_blKeepEventThread);
    // The monitoring open and session tasks, the driver's event and the event thread; false when any fails.
    bool OpenMonitoringSession();
    // The first button update through the watch of the found scanner's .buttons file.
    void WatchButtonFile();
    // The unlock tasks of the first update, sent when no first update could run.
    void UnlockFirstPass();

    CDevDeviceEventLegacyBlock* m_pblock;
};

// The live object, for tests.
CDevDeviceEventLegacy* DevGetDeviceEventLegacy();

// --- the driver host's protocol, apart for tests ---
// The envelope of a task to the driver host around the command text.
std::string DevLegacyTask(std::string_view a_svCommand);
// The two placeholders filled with the task's length and the id; false when the task has none.
bool DevLegacyFrame(std::string& a_szTask, unsigned long long a_ullId);
// The button settings task made from a .buttons file's text: renamed elements, no number, owner, program or
// argument, and the language.
std::string DevLegacyButtonTask(std::string_view a_svFile, const char* a_szLanguage);
// True when the peer of a connected local or TCP socket is a process of this user.
bool DevLegacyPeerIsOurs(int a_iFd);
// The driver host's argument: "xmlb64:" and the encoded arguments; empty when they do not fit.
std::string DevLegacyHostArgument(const std::string& a_szLibrary, const char* a_szAddress, const char* a_szPort);
