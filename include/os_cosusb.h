// The connection to one scanner, on any wire: opening, locking, I/O control, callbacks and closing, plus the
// static utilities of the transport (device configuration, scanner service, reachability, network names).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os_cosmonitoronline.h"
#include "os_cosusb_codes.h"
#include "os_cosusbfind.h"
#include "os_cosusbopen.h"
#include "os_types.h"

class COsDeviceList;
class COsDnsResolver;
class COsFile;
class COsResource;
class COsUsb;
class COsUsbImpl;

// Kinds of RegisterCallback.
enum EOSUSBCALLBACK : int32_t
{
    OS_USBCALLBACK_UNDEFINED = 0,
    OS_USBCALLBACK_DATA = 1,              // per pipe: interrupt data and the end of the reading
    OS_USBCALLBACK_CONNECTIONCHANGED = 2, // the connection: added, still connected, removed
    OS_USBCALLBACK_3 = 3,                 // stored only
    OS_USBCALLBACK_4 = 4,                 // per pipe, stored only
    OS_USBCALLBACK_SIMULATION = 5,        // per pipe: transfers of a simulated device
    OS_USBCALLBACK_6 = 6,
    OS_USBCALLBACK_7 = 7,
    OS_USBCALLBACK_PNPCHANGE = 8, // stored only
    OS_USBCALLBACK_LAST = 9,
};
inline constexpr size_t OS_USBCALLBACK_KINDS = 10;

// The connection event of a connection callback.
enum EOSUSBCONNECTIONEVENT : uint32_t
{
    OS_USBCONNECTIONEVENT_NONE = 0,
    OS_USBCONNECTIONEVENT_CONNECTED = 1,
    OS_USBCONNECTIONEVENT_REMOVED = 2,
    OS_USBCONNECTIONEVENT_STILLCONNECTED = 3,
};

// Status of a data callback.
inline constexpr uint32_t OS_USBCALLBACKSTATUS_DATA = 0;  // data present
inline constexpr uint32_t OS_USBCALLBACKSTATUS_ENDED = 1; // the interrupt reading ended

// The request handed to the interrupt thread.
struct OsUsbInterrupt
{
    uint64_t u64Size; // 64
    COsUsb* posusb;
    EOSUSBPIPE eosusbpipe; // always the interrupt pipe
    const void* pvCommand;
    uint64_t u64Command;
    void* pvData;
    uint64_t u64Data;
    uint64_t u64Transferred;
};
static_assert(sizeof(OsUsbInterrupt) == 64);

// The record every transport callback receives.
struct OsUsbCallback
{
    uint32_t u32Size; // 400
    EOSUSBPIPE eosusbpipe;
    EOSUSBCALLBACK eosusbcallback;
    void* pvArg;
    uint32_t u32Timeout;
    uint32_t u32Reserved;
    uint32_t u32Status;
    OsUsbInterrupt osusbinterrupt;
    EOSUSBCONNECTIONEVENT eosusbconnectionevent;
    COsUsb* posusb;
    uint8_t au8Reserved[280];
};
static_assert(sizeof(OsUsbCallback) == 400);

// Runs on the interrupt thread or the USB back end's event thread; the record lives only during the call.
using OsUsbCallbackFunction = EOSSTS (*)(OsUsbCallback* a_posusbcallback);
// A simulated device: (code, 0, command, command length, data, data length).
using OsUsbSimulationFunction = EOSSTS (*)(int32_t a_i32Code, int32_t a_i32Reserved, void* a_pvCommand,
                                           uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data);
// The presence monitor's caller callback: a callback XML text, valid during the call, and the caller's argument;
// called from the monitor's watcher threads.
using OsUsbMonitorCallback = int (*)(const char* a_szText, void* a_pvArg);
// Called after pending transfers were cancelled at hot-plug shutdown.
using OsUsbCancelCallback = void (*)(void* a_pvArg);

// One openusb request of a pipe.
struct OsUsbOpenusbRequest
{
    uint64_t u64DevHandle;
    uint8_t u8Interface;
    uint8_t u8Endpoint;
    int32_t i32Type;
    void* pvRequest;
    void* pvCallback;
    void* pvArg;
};

// Probe state of a transport record.
enum EOSUSBPROBESTATE : uint32_t
{
    OS_USBPROBESTATE_NONE = 0,
    OS_USBPROBESTATE_LISTED = 1,
    OS_USBPROBESTATE_ONLINE = 2,
};

// The transport record of one device. It begins with a complete found-scanner record, so it can be used wherever
// one is expected.
struct OsUsbInfo
{
    OsUsbFind osusbfind;
    uint32_t u32ProbeState; // EOSUSBPROBESTATE; 2 and 3 count as connected
    COsSocket* apossocket[OS_USBPIPE_LAST + 1];
    uint32_t au32Endpoint[OS_USBPIPE_LAST + 1]; // a non-zero lock-in entry: the scanner takes the resource lock
    uint32_t u32MaxCtrlXfer;
    uint32_t u32MaxBulkXfer;
    uint32_t u32MaxIntrXfer;
    uint32_t u32MaxIsocXfer;
    uint8_t au8Cancel[OS_USBPIPE_LAST + 1]; // accessed atomically: a cancel runs beside the transfer
    uint64_t u64OpenusbDevId;
    uint64_t u64OpenusbDevHandle;
    OsUsbOpenusbRequest aosusbopenusbrequest[OS_USBPIPE_LAST + 1];
    void* pvLibusbDevice;
    void* apvLibusbTransfer[OS_USBPIPE_LAST + 1];
};
static_assert(offsetof(OsUsbInfo, osusbfind) == 0);

// Each public operation forwards to the implementation of the same name, in the file of its topic. Construction,
// Init, finding, opening, closing and destruction belong to the owner's thread; transfers of different pipes and a
// cancel may come from other threads. Without an implementation an operation logs and answers its failure value:
// OS_STS_FAIL, null, false or 0.
class OS_EXPORT COsUsb
{
public:
    // The resource and the three names only register a flatbed in the device-access role; the monitor arguments
    // go unchanged to the presence monitor.
    COsUsb(COsResource* a_posresource = nullptr, const char* a_szDeviceFileName = nullptr,
           const char* a_szFriendlyName = nullptr, const char* a_szSerialNumber = nullptr, bool a_blSkipClose = false,
           EOSUSBMONITORMODE a_eosusbmonitormode = OS_USBMONITORMODE_UNDEFINED, const char* a_szDeviceConfig = nullptr,
           const char* a_szCallbackName = nullptr, OsUsbMonitorCallback a_pfnCallback = nullptr,
           void* a_pvCallbackArg = nullptr, bool a_blMonitorButtonEvents = false, char* a_szAnswer = nullptr,
           size_t a_sizetAnswer = 0, bool a_blLast = false);
    // Deleting (or fully closing) a connection waits for the work of its list watch, a running connection
    // callback included: a callback must never wait for a thread that deletes or closes its connection, and must
    // not delete it itself (closing it is allowed).
    ~COsUsb();
    COsUsb(const COsUsb&) = delete;
    COsUsb& operator=(const COsUsb&) = delete;

    // --- the object ---
    // Picks the back end, sets the time-outs and registers the device list: OS_STS_SUCCESS, or OS_STS_FAIL (while
    // open, bad wires, a failed back end or registration) with the object usable for a later Init.
    EOSSTS Init(uint32_t a_u32Wires, const char* a_szDeviceList, const char* a_szOptions, COsFile* a_posfileLibrary);
    // The previous time-out of the pipe.
    uint32_t SetTimeout(EOSUSBPIPE a_eosusbpipe, uint32_t a_u32TimeoutMs);
    // The current device record (a transport record) that the connection owns, or null.
    OsUsbFind* GetOsUsbFind();
    // Always null: the transport keeps no plug-and-play change text.
    const char* PnpGetChange();
    void SetSessionEndFlag();
    void SetSkipPhysicalScannerLock(bool a_blSkip);
    void SetDisconnectWontUnlock(bool a_blWontUnlock);
    // Sets the device-ready flag: OS_STS_SUCCESS.
    EOSSTS DeviceIsReady();
    void SetOpenusbdevidt(uint64_t a_u64DevId);
    void SetLibusbDevice(void* a_pvDevice);
    // libusb only: called once after pending transfers were cancelled at hot-plug shutdown.
    void CancelCallbackSet(OsUsbCancelCallback a_pfnCallback, void* a_pvArg);
    // Does nothing here: OS_STS_SUCCESS.
    EOSSTS RemoteControl(int32_t a_i32Vid, int32_t a_i32Pid, const char* a_szSerialNumber, EOSUSBPIPE a_eosusbpipe,
                         int32_t a_i32Kind, uint32_t a_u32Length, void* a_pvData);
    // Platform hooks without effect here: the empty text (the buffer is emptied too), false, nothing.
    static const char* GetInfData(const char* a_szName, char* a_szBuffer, size_t a_sizetBuffer);
    static bool IsFileFlagSessionAware();
    static void WaitForWia(EOSUSBCONNECTION a_eosusbconnection);

    // --- transfers; the time-out is in ms, 0 the pipe's own ---
    // Blocks until the pipe's transfer ends: OS_STS_SUCCESS, OS_STS_FAIL (not open, too much data, a failure),
    // OS_STS_BUSY, OS_STS_TIMEOUT, OS_STS_OFFLINE (disconnected), OS_STS_CANCEL, OS_STS_NOTOWNER. One transfer per
    // pipe at a time; a cancel code may come from another thread.
    EOSSTS Ioctl(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                 uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs);

    // --- callbacks and connection state ---
    // Stores (or replaces) the callback of the pipe, or of every pipe: OS_STS_SUCCESS, OS_STS_FAIL for an unknown
    // kind. Callbacks run on the connection's own threads (its interrupt thread, its list watch); see ~COsUsb.
    EOSSTS RegisterCallback(EOSUSBPIPE a_eosusbpipe, EOSUSBCALLBACK a_eosusbcallback, OsUsbCallbackFunction a_pfn,
                            void* a_pvArg);
    // OS_STS_SUCCESS for connected or disconnected, else OS_STS_FAIL.
    EOSSTS SetDeviceConnection(EOSUSBCONNECTION a_eosusbconnection);
    // Starts the presence monitor, when there is one: OS_STS_SUCCESS.
    EOSSTS MonitorStart(bool a_blFlag);
    void MonitorStop();
    // --- the presence monitor's forwarders; without a monitor the failure value ---
    void MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName);
    // A new list that the caller releases with MonitorFreeSnapshot, or null.
    COsDeviceList* MonitorGetSnapshot(bool a_blServiceList, bool a_blCache, EOSUSBWIRE a_eosusbwire);
    // Deletes the list and nulls the pointer.
    void MonitorFreeSnapshot(COsDeviceList** a_pposdevicelist);
    // A snapshot's records under its lock, which the caller ends with MonitorLinkUnlock; null for a null list or
    // record.
    OsUsbFind* MonitorLinkGetFirstAndLock(const char* a_szCaller, const char* a_szFile, int a_iLine,
                                          COsDeviceList* a_posdevicelist);
    OsUsbFind* MonitorLinkGetNext(COsDeviceList* a_posdevicelist, OsUsbFind* a_posusbfind);
    void MonitorLinkUnlock(COsDeviceList* a_posdevicelist);
    // The model's filter text in the monitor's buffer: not freed, not kept past the next call.
    const char* MonitorConfigureGet();
    // The model's filter set to the configuration given; *a_ppszReply, when asked for, may receive a text the
    // caller frees with COsMem::Free. OS_STS_FAIL without a presence monitor. Blocks for up to minutes.
    EOSSTS MonitorConfigureSet(const char* a_szConfiguration, const char* a_szPairingIds,
                               const char* a_szUseEdresDataOnly, char** a_ppszReply, const char* a_szDisplayImage,
                               const char* a_szDisplayString);
    // A new text that the caller frees with COsMem::Free, or null.
    char* MonitorConfigureNicsGet();
    // True when applied.
    bool MonitorConfigureNicsSet(const char* a_szFile, const char* a_szText);
    bool MonitorConfigureNicsRevert(const char* a_szFile, const char* a_szText);

    // --- device information ---
    // Fills the record from the openusb device (non-zero id) or the libusb device: OS_STS_SUCCESS or OS_STS_FAIL.
    EOSSTS GnuGetInfo(uint64_t a_u64OpenusbDevId, void* a_pvLibusbDevice, OsUsbInfo* a_posusbinfo);
    // Text naming the record's wire, or the open device's for a null record. A formatted answer lives in one
    // shared buffer until the next one: copy it before another thread asks. "???" without an implementation.
    const char* GetWire(const OsUsbFind* a_posusbfind = nullptr);

    // --- open and close ---
    // Opens the found scanner that the settings' handle names (null settings reopen with the last ones) and takes
    // the device lock when asked: OS_STS_SUCCESS, OS_STS_FAIL, or the lock's status (OS_STS_BUSY, OS_STS_OFFLINE,
    // OS_STS_NOTOWNER).
    EOSSTS OpenAndLock(OsUsbOpen* a_posusbopen, bool a_blLock);
    // Waits up to about a second for a close running on another thread, then gives up with a log line.
    void Close(bool a_blDisconnect = false, const char* a_szCaller = "COsUsb::Close", long a_lLine = 0);

    // --- device lock ---
    // Counted; -1 waits without end. OS_STS_SUCCESS: the scanner is ours until the matching Unlock. OS_STS_BUSY
    // another process or computer holds it, OS_STS_OFFLINE gone or another scanner, OS_STS_NOTOWNER, OS_STS_FAIL.
    // Serialised per connection; a waiting lock holds back the connection's other lock calls.
    EOSSTS Lock(int32_t a_i32TimeoutMs);
    // OS_STS_SUCCESS, or the status of the failed release (the count is 0 all the same).
    EOSSTS Unlock();
    // The number of locks outstanding.
    uint32_t IsLocked();
    // The lock request text, copied into the buffer; its length (0 without an implementation).
    uint64_t GetTaskLock(char* a_szBuffer, size_t a_sizetBuffer, uint64_t* a_pu64Length, uint32_t a_u32Id);

    // --- reachability of network scanners ---
    // Whether the scanner's lock port could be connected on the last pass; the outputs receive its TLS use and
    // address. Any thread; pings of one scanner are serialised across processes.
    static bool Ping(const char* a_szHost, uint32_t a_u32LockOutPort, uint32_t a_u32LockInPort, int32_t a_i32Tries,
                     int32_t a_i32TimeoutMs, EOSSOCKETTLS* a_peossockettls, char* a_szAddress, size_t a_sizetAddress,
                     bool a_blLogThrottle, EOSSOCKETTLS a_eossockettls, const char* a_szFolder);
    // The scanner's host name: OS_STS_SUCCESS, or OS_STS_FAIL with the name empty.
    static EOSSTS GetDnsName(const char* a_szModel, EOSUSBWIRE a_eosusbwire, const char* a_szIpv4, char* a_szName,
                             size_t a_sizetName, EOSSOCKETTLS a_eossockettls);
    // COsDnsResolver::DnsLookup.
    static EOSSTS DnsLookup(const char* a_szHost, char* a_szAddress, size_t a_sizetAddress);
    // The device-list entry of the scanner at the address, or an empty entry; uses this connection, which must
    // not be open.
    void DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut, const char* a_szLockPortIn,
                               const char* a_szEventPortIn, char* a_szEntry, size_t a_sizetEntry);

    // --- finding scanners ---
    // The owner's thread, before the open. Probes, then copies the first (next) found scanner of the group into
    // the record: OS_STS_SUCCESS, OS_STS_ENDOFLIST, OS_STS_FAIL (open, null record, no probe before), or the
    // probe's status.
    EOSSTS FindFirstConnected(OsUsbFind* a_posusbfind, const char* a_szGroup = nullptr);
    EOSSTS FindNextConnected(OsUsbFind* a_posusbfind, const char* a_szGroup = nullptr);
    // Copies of the devices registered for probing, and of those the last probe found: OS_STS_SUCCESS, or
    // OS_STS_ENDOFLIST at the end.
    EOSSTS FindFirstConstraint(OsUsbFind* a_posusbfind);
    EOSSTS FindNextConstraint(OsUsbFind* a_posusbfind);
    EOSSTS FindFirstDeviceSelection(OsUsbFind* a_posusbfind);
    EOSSTS FindNextDeviceSelection(OsUsbFind* a_posusbfind);
    // Reads an <osusbopen> text into the settings: OS_STS_SUCCESS or OS_STS_FAIL.
    EOSSTS LoadOsUsbOpen(const char* a_szOsUsbOpen, OsUsbOpen* a_posusbopen);
    // The shared plug-and-play list of this connection: OS_STS_BUSY when it cannot be had.
    EOSSTS PnpAdd(const char* a_szEntry);
    void PnpRemove();
    EOSSTS PnpGetSerialNumbers(char* a_szBuffer, size_t a_sizetBuffer);
    // OS_STS_SUCCESS free, OS_STS_BUSY in use, OS_STS_FILE_NOTFOUND not listed.
    EOSSTS IsResourceAvailable(const char* a_szDeviceFileName);
    // A process-wide text, not to be freed.
    static const char* SimulateSerialNumber(bool a_blDocumentFeeder, bool a_blDefaults);
    // COsDeviceList::ParseDeviceList and COsDeviceList::CreateDeviceList, with their ownership.
    static OsUsbFind* ParseDeviceList(const char* a_szLibraryPath, const char* a_szText);
    static char* CreateDeviceList(COsDeviceList* a_posdevicelist, bool a_blPnpList, const OsUsbFind* a_posusbfind,
                                  char* a_szBuffer, size_t a_sizetBuffer, const OsUsbFind* a_posusbfindFilter,
                                  bool a_blStaticDuplicates, bool a_blAddressChoice, COsDnsResolver* a_posdnsresolver,
                                  bool a_blStoredAddress, bool a_blProcessId, bool a_blNoUsb);

    // A new copy of a device library's "DEVICECONFIG" resource followed by a zero byte, allocated through the
    // memory tracker and freed by the caller with COsMem::Free; an empty text on every failure, null only when
    // the memory tracker does not exist. A null or empty path means the current model's device library. With
    // keep given, the opened resource is handed over instead of being closed; the caller deletes it. Any thread.
    static char* DeviceConfig(const char* libraryPath, bool whql, COsResource** keep = nullptr);

    // The scanner service. Availability: 0 scanners are found directly, 1 its lists are used but it does not
    // run (or is forced), 2 it runs. Worked out once a process; only the running test is repeated. Any thread.
    static int32_t IsQeScannerServiceAvailable(bool unused, bool* netButtonSupport = nullptr);
    // True, with its process id, while the service runs; cheap enough to poll.
    static bool IsQeScannerServiceRunning(uint64_t* processId = nullptr);
    // Returns only after the wait when it had to start the service; below 1 the configured time-out. A start that
    // another process has begun is left to it.
    static void StartQescannerserviceDesktop(int32_t waitMs, bool writeProgramInfo);
    // what: 2 an uninstaller, else 1 the scanner-connection tool. True, with its process id, when one runs.
    static bool IsInstallerRunning(uint32_t what, uint64_t* processId = nullptr);
    // The PC-id file's path in a process-wide text, not to be freed.
    static const char* GetPcidFilePath();
    // 1 some scanner lock file is held by another process, 0 none is, -1 no device folder.
    static int32_t IsBusy(const char* folder);

    // The Wi-Fi network-name record; false for bad arguments.
    static bool SsidNameClear(OsUsbSsidName* record);
    static bool SsidNameCopy(OsUsbSsidName* target, const OsUsbSsidName* source);
    static bool SsidNameSetFromOctet(OsUsbSsidName* record, const uint8_t* octets, uint32_t count);
    static bool SsidNameSetFromName(OsUsbSsidName* record, const char* name);
    static bool SsidNameSetFromHex(OsUsbSsidName* record, const char* hex);

    // The implementation, for the transport's own threads and callbacks; it stays the connection's.
    COsUsbImpl* GetImpl() { return m_posusbimpl; }

    // --- lock, reachability, finding and open ---
    // The one <device> entry of a model that is present now: a network scanner of the model's plug-and-play list
    // that answers, else an attached USB scanner with matching ids; adf picks entries of type "adf...", otherwise
    // "flatbed...". A new text freed with COsMem::Free, or null. extra receives the list text or a copy.
    static char* DeviceConfigOnline(const char* a_szDriverPath, char** a_pszExtra, const char* a_szSimulation,
                                    bool a_blAdf, bool a_blSkipPnpList);
    // --- end ---

    // --- probe ---
    // --- end ---

private:
    COsUsbImpl* m_posusbimpl;
};
