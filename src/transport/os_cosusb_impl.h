// The implementation of a scanner connection: its state, grouped by concern, and the operations the transport's
// files share. The USB back ends fill the USB parts; network scanners use the framing and lock parts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include <deque>

#include "discovery/os_libusb.h"
#include "discovery/os_openusb_api.h"
#include "os_cossync.h"
#include "os_cosusb.h"

class CLibusb;
class COpenUsb;
class COsMonitor;
class COsThread;
class COsUsbPnpList;
class COsUsbProbe;
class COsXmlTask;

// The 16-byte header in front of every message on a network scanner's connections; little-endian.
struct OsUsbFrameHeader
{
    uint32_t u32Total; // header length plus payload length
    uint16_t u16Version;
    uint16_t u16HeaderLength;
    uint32_t u32Reserved;
    uint32_t u32LockId;
};
static_assert(sizeof(OsUsbFrameHeader) == 16);
inline constexpr uint32_t OS_USBFRAME_HEADER = 16;
inline constexpr uint16_t OS_USBFRAME_VERSION = 1;

inline constexpr size_t OS_USBPIPES = OS_USBPIPE_LAST + 1; // tables indexed by pipe, 0 to 13
inline constexpr uint32_t OS_USBTIMEOUT_DEFAULT = 120000;
inline constexpr uint32_t OS_USBTIMEOUT_BULKINTERRUPT = 1000;

// Time-outs and retry settings of the pipes.
struct OsUsbPipeSettings
{
    // ms; on network wires the control entry is the lock connect time-out. Opens, locks and SetTimeout store
    // them while transfers on other threads read them.
    std::atomic<uint32_t> au32Timeout[OS_USBPIPE_LAST];
    int32_t ai32Retry[OS_USBPIPES][2]; // attempt count and second word
    // Ports of the lock reply, by pipe kind; an open on one thread stores them while a lock on another reads them.
    std::atomic<uint32_t> au32Ports[OS_USBPIPES];
    uint32_t u32ReadTimeoutFloor;             // ms
    EOSUSBPIPE aeosusbpipeOrder[OS_USBPIPES]; // data pipes in the order their sockets connect; 0 ends it
};

// The framing of the network wires: the header words sent, and per pipe a message only partly delivered.
struct OsUsbFraming
{
    uint16_t u16Version;
    std::atomic<uint32_t> u32LockId;
    uint32_t u32Reserved;
    bool ablPending[OS_USBPIPES];
    uint32_t au32Remaining[OS_USBPIPES]; // payload of the pending message still unread
    bool blResourceLockSent;
    bool blResourceUnlockSent;
    // Threads inside a transfer on each pipe's socket; the socket is freed only at zero.
    std::atomic<uint32_t> au32SocketUsers[OS_USBPIPES];
};

// Connection state shared by the transfers, the hot-plug handlers, the list watcher and the close.
struct OsUsbConnState
{
    OsSpinWord word;                    // serialises connection changes
    std::atomic<uint64_t> u64WordOwner; // thread holding the word, so a change on that thread does not retake it
    std::atomic<bool> blReconnectPending;
    std::atomic<uint32_t> u32OpensRunning; // opens under way, on any thread; connection changes are skipped meanwhile
    std::atomic<bool> blSessionEnd;
    std::atomic<bool> blDeviceReady;
    std::atomic<bool> blDisconnectWontUnlock;
    std::atomic<uint32_t> eosusbconnectionRequested;
};

// The device lock and the scanner resource lock.
struct OsUsbLockState
{
    OsSpinWord word;
    std::atomic<uint64_t> u64WordOwner;
    std::atomic<uint32_t> u32RefCount;
    std::atomic<bool> blScannerLockHeld;
    bool blSkipScannerLock;
    bool blDebugUsb;
    int32_t i32RetryIntervalMs;
    char szLockFilePath[512];
    COsFile* posfileLock;
    COsFile* posfileDebug;
    COsFile* posfilePing;
    uint32_t u32TaskCounter;
    COsXmlTask* apostask[3]; // lock with inquiry, lock without it, unlock
    char szLockMode[16];
    char szSavedReply[1024];
    char szPcid[64];
    bool blLockReleasedByWatcher;
};

// The callback tables, indexed by pipe and kind; the connection kinds use the last row.
struct OsUsbCallbacks
{
    std::atomic<void*> apfn[OS_USBPIPES][OS_USBCALLBACK_KINDS];
    std::atomic<void*> apvArg[OS_USBPIPES][OS_USBCALLBACK_KINDS];
};

// The interrupt thread and the request it serves.
struct OsUsbInterruptState
{
    OsUsbInterrupt osusbinterrupt;
    COsThread* posthread;
    std::atomic<bool> ablBusy[OS_USBPIPES];
    std::atomic<bool> blTaken;
    std::atomic<bool> blStarted;
    std::atomic<bool> blStopped; // the thread has ended
    // Raised by each stop, under the mutex: a waiter whose thread was stopped meanwhile does not wait on for the
    // flags of the next one.
    uint32_t u32Stops;
    // The USB thread's own read: done, with its back-end status and byte count.
    bool blUsbDone;
    int32_t i32UsbStatus;
    uint64_t u64UsbCount;
    // Signalled when the thread takes a request or ends; Ioctl waits on it. It also guards the thread object:
    // a stop lets go of it under the mutex before deleting it.
    std::mutex mutex;
    std::condition_variable changed;
};

// The openusb requests of the pipes: the handle the library sees, and the bodies it points to.
struct OsUsbOpenusbRequests
{
    openusb_request_handle aopenusbrequest[OS_USBPIPES];
    openusb_bulk_request aopenusbbulk[OS_USBPIPES];
    openusb_intr_request openusbintr; // the interrupt pipe
    openusb_ctrl_request openusbctrl; // the control pipe, run synchronously
};

// Connection changes from hot-plug events, handed in order to a thread of their own: the back end's event thread
// must stay free to complete the transfers and locks that a change waits for.
struct OsUsbPnpQueue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<EOSUSBCONNECTION> pending;
    bool blStop;
    bool blBusy; // a change is being carried out
    COsThread* posthread;
};

// The USB side, filled by the USB open and its back ends.
struct OsUsbUsbState
{
    COsSync* aposyncEvent[OS_USBPIPES];
    std::atomic<uint64_t> au64Transferred[OS_USBPIPES];
    std::atomic<int32_t> aeosstsStatus[OS_USBPIPES];
    bool bl16KLimit;
    bool blLockPipes;
    uint32_t u32MinimumDataXfer;
    COpenUsb* popenusb;
    CLibusb* plibusb;
    OsUsbCancelCallback pfnCancel;
    void* pvCancelArg;
    OsUsbOpenusbRequests openusb;
    // A reopen after a replug reuses the events and the hot-plug registration of the first open.
    bool blEventsCreated;
    bool blHotplugRegistered;
    // The interface is claimed through the back end; a failed first open releases it.
    bool blClaimed;
    // A cancel and a submission of the same pipe exclude each other: either the cancel finds the transfer, or
    // the submission finds the cancel flag. It also keeps a transfer from being freed under a cancel.
    std::mutex mutexSubmit;
    OsUsbPnpQueue pnp;
};

// The close, and the calls it must wait for.
struct OsUsbCloseState
{
    OsSpinWord word;
    bool blBusy;
    std::atomic<bool> blIsClosing;
    std::atomic<bool> blReopening; // the close runs inside a reopen, on the list watch's thread
};

// The list watch of a network connection, and the monitor thread of the network open.
struct OsUsbWatchState
{
    COsFile* posfileWatch;
    bool blStarted;
    COsThread* posthreadMonitor;
    bool blUseNewPnpList;
};

// What Init and the open keep.
struct OsUsbKept
{
    std::string strDeviceConfig; // as constructed: a reopen rebuilds the connection from it
    std::string strDeviceList;
    std::string strOptions;
    std::string strOsUsbOpen;
    COsFile* posfileLibrary;
    uint32_t u32Wires;
    bool blSimulation;
};

// What a reopen carries from the old state into the rebuilt one.
struct OsUsbReopenKept
{
    uint32_t u32Wires;
    COsFile* posfileLibrary;
    COsFile* posfileWatch;
    bool blWatchStarted;
    EOSUSBMONITORMODE eosusbmonitormode;
    std::string strDeviceConfig;
    std::string strDeviceList;
    std::string strOptions;
    std::string strOsUsbOpen;
    OsUsbCallbacks* poscallbacks;
    OsUsbOpen osusbopen;
};

// The presence monitor's last user change.
struct OsUsbUser
{
    char szLoggedIn[16];
    char szSessionId[16];
    char szUserName[256];
};

struct OsUsbState
{
    COsUsb* posusb; // the owner, for callbacks
    std::atomic<int32_t> lIsOpen;
    EOSUSBMONITORMODE eosusbmonitormode;
    bool blSkipClose;
    std::atomic<OsUsbInfo*> posusbinfo;
    bool blOwnInfo; // the record is ours, not a probe's
    OsUsbOpen osusbopen;
    OsUsbPipeSettings pipes;
    OsUsbFraming framing;
    OsUsbConnState conn;
    OsUsbLockState lock;
    OsUsbCallbacks callbacks;
    OsUsbInterruptState interrupt;
    OsUsbUsbState usb;
    OsUsbCloseState close;
    OsUsbWatchState watch;
    OsUsbKept kept;
    OsUsbUser user;
    std::atomic<uint64_t> u64MaxChunkSize; // 0 until computed
    COsUsbPnpList* posusbpnplist;
    COsUsbProbe* posusbprobe;
    COsMonitor* posmonitor;
};

// One transfer of the socket path as its steps see it.
struct OsUsbSocketCall
{
    OsUsbInfo* info; // the record when the call began
    EOSUSBIOCTL code;
    EOSUSBPIPE pipe;
    void* command;
    uint64_t commandSize;
    bool lockExchange;
    uint32_t timeoutMs; // the call's; a read's is already the pipe's when the call gave none
};

// How a transfer's attempts ended: with a result, out of attempts, or refused before any traffic.
enum class OsUsbAttemptsEnd
{
    Done,
    Exhausted,
    Aborted,
};

class COsUsbImpl
{
public:
    COsUsbImpl(COsUsb* a_posusb, COsResource* a_posresource, const char* a_szDeviceFileName,
               const char* a_szFriendlyName, const char* a_szSerialNumber, bool a_blSkipClose,
               EOSUSBMONITORMODE a_eosusbmonitormode, const char* a_szDeviceConfig, const char* a_szCallbackName,
               OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg, bool a_blMonitorButtonEvents,
               char* a_szAnswer, size_t a_sizetAnswer, bool a_blLast);
    ~COsUsbImpl();
    COsUsbImpl(const COsUsbImpl&) = delete;
    COsUsbImpl& operator=(const COsUsbImpl&) = delete;

    // False when construction was abandoned: the public handle then drops the implementation.
    bool IsComplete() const { return m_blComplete; }
    // Whether a reopen holds calls off, and whether it holds the close's mark: a close waits for it then.
    bool CallsHeldOff() const { return m_blHoldOff.load(); }
    bool ReopenHoldsCloseMark() const { return m_blReopenHoldsCloseMark.load(); }
    // Whether this thread is the connection's interrupt thread.
    bool OnInterruptThread() const;
    OsUsbState* State() { return m_pstate; }
    OsUsbInfo* Info() { return m_pstate ? m_pstate->posusbinfo.load() : nullptr; }

    // --- the object ---
    EOSSTS Init(uint32_t a_u32Wires, const char* a_szDeviceList, const char* a_szOptions, COsFile* a_posfileLibrary);
    // full = false keeps the list watcher (the reopen).
    void Destructor(bool a_blFull);
    // Destruction waits for the list watch's work and a reopen running on other threads, and admits no more.
    // The wait has no limit, since that work uses the connection: a connection callback must never wait for a
    // thread that is deleting its connection.
    void AwaitWatchWork();
    uint32_t SetTimeout(EOSUSBPIPE a_eosusbpipe, uint32_t a_u32TimeoutMs);
    OsUsbFind* GetOsUsbFind();
    void SetSessionEndFlag();
    void SetSkipPhysicalScannerLock(bool a_blSkip);
    void SetDisconnectWontUnlock(bool a_blWontUnlock);
    EOSSTS DeviceIsReady();
    void SetOpenusbdevidt(uint64_t a_u64DevId);
    void SetLibusbDevice(void* a_pvDevice);
    void CancelCallbackSet(OsUsbCancelCallback a_pfnCallback, void* a_pvArg);
    // kind 1 pause, 2 resume; always 0.
    EOSSTS RemoteControl(OsUsbInfo* a_posusbinfo, EOSUSBPIPE a_eosusbpipe, int32_t a_i32Kind);
    EOSSTS UsbResetAll(int32_t a_i32, bool a_bl);

    // --- traffic log ---
    void Log(EOSUSBSTYLE a_eosusbstyle, EOSUSBIOCTL a_eosusbioctl, const void* a_pvCommand, uint64_t a_u64Command,
             const void* a_pvData, uint64_t a_u64Data, const uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs);

    // --- transfers ---
    // The public entry: checks, then the path of the wire.
    EOSSTS IoctlEntry(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                      uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs);
    // The USB path.
    EOSSTS Ioctl(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                 uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange, uint32_t a_u32TimeoutMs);
    EOSSTS BulkIOControl(EOSUSBPIPE a_eosusbpipe, void* a_pvBuffer, uint64_t a_u64Length, uint64_t* a_pu64Transferred,
                         void* a_pfnOpenusbCompletion, uint32_t a_u32TimeoutMs);
    void IoctlCallback(EOSUSBPIPE a_eosusbpipe, int32_t a_i32Status, uint64_t a_u64Transferred, uint64_t a_u64Length);
    uint64_t CalculateMaxChunkSize(uint32_t a_u32Wire, bool a_blUseCached);
    // Code 40 on every wire: the value is kept only.
    EOSSTS SetMinimumDataXfer(void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned);
    // The pipe settings both paths answer alike; a wrong size is logged under the calling file and line. The time-out
    // codes: the new time-out (a_u32DefaultMs without a command value), the previous one handed back.
    EOSSTS PipeSetTimeout(EOSUSBPIPE a_eosusbpipe, const void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                          uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32DefaultMs,
                          const char* a_szFile = __builtin_FILE(), int a_iLine = __builtin_LINE());
    // The retry codes: the pipe's count and time, cleared without a command value, handed back.
    EOSSTS PipeSetRetry(EOSUSBPIPE a_eosusbpipe, const void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                        uint64_t a_u64Data, uint64_t* a_pu64Returned, const char* a_szFile = __builtin_FILE(),
                        int a_iLine = __builtin_LINE());
    // The chunk-size codes, in four or eight bytes: the wire's chunk, the path's control size, eight for the
    // interrupt pipe; the bulk-out packet query gets a_u32Packet.
    EOSSTS PipeChunkSize(EOSUSBIOCTL a_eosusbioctl, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned,
                         uint32_t a_u32Packet, uint64_t a_u64Control, const char* a_szFile = __builtin_FILE(),
                         int a_iLine = __builtin_LINE());
    EOSSTS DeviceIoSimulation(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, int32_t a_i32Reserved,
                              void* a_pvCommand, uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data,
                              uint64_t* a_pu64Returned);
    // Hands an interrupt request to the interrupt thread and waits until it is taken.
    EOSSTS HandInterrupt(void* a_pvCommand, uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data,
                         uint32_t a_u32TimeoutMs);
    // The socket path of network scanners.
    EOSSTS IoctlSocket(EOSUSBIOCTL a_eosusbioctl, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                       uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange, uint32_t a_u32TimeoutMs);

    // --- callbacks and connection state ---
    EOSSTS RegisterCallback(EOSUSBPIPE a_eosusbpipe, EOSUSBCALLBACK a_eosusbcallback, void* a_pfn, void* a_pvArg);
    EOSSTS SetDeviceConnection(EOSUSBCONNECTION a_eosusbconnection);
    EOSSTS OsUsbSetConnection(EOSUSBCONNECTION a_eosusbconnection, bool a_blAfterFailedTransfer, bool a_blKeepLock,
                              bool a_blLockHeld);
    EOSSTS MonitorStart(bool a_blFlag);
    void MonitorStop();
    // The presence monitor of the monitor roles, and what the connection forwards to it.
    void CreateMonitor(EOSUSBMONITORMODE a_eosusbmonitormode, const char* a_szDeviceConfig,
                       const char* a_szCallbackName, OsUsbMonitorCallback a_pfnCallback, void* a_pvCallbackArg,
                       bool a_blMonitorButtonEvents, char* a_szAnswer, size_t a_sizetAnswer, bool a_blLast);
    void DeleteMonitor();
    // Hands a connection-changed callback to a presence monitor on the new lists.
    void MonitorSetConnectionCallback(void* a_pfn, void* a_pvArg);
    COsMonitor* Monitor() const { return m_pstate != nullptr ? m_pstate->posmonitor : nullptr; }
    void MonitorUserChanged(const char* a_szLoggedIn, const char* a_szSessionId, const char* a_szUserName);
    // Calls a registered callback of the pipe row and kind; 7 when none can be called.
    EOSSTS InvokeCallback(EOSUSBPIPE a_eosusbpipe, EOSUSBCALLBACK a_eosusbcallback, OsUsbCallback* a_posusbcallback);
    // The connection callback with an event.
    EOSSTS InvokeConnectionCallback(EOSUSBCONNECTIONEVENT a_eosusbconnectionevent);
    static void* OsUsbInterruptThreadLaunchpad(void* a_pvThread);
    void InterruptThreadNet(COsThread* a_posthread);
    void InterruptThreadUsb(COsThread* a_posthread);
    EOSSTS MonitorPnpList(COsFile* a_posfile);
    static EOSSTS MonitorPnpListLaunchpad(void* a_pvFileMonitor);

    // --- device information ---
    EOSSTS GnuGetInfo(uint64_t a_u64OpenusbDevId, void* a_pvLibusbDevice, OsUsbInfo* a_posusbinfo);
    EOSSTS CopyOsUsbFindFromOsUsbInfo(OsUsbFind* a_posusbfind, const OsUsbInfo* a_posusbinfo);
    const char* GetWire(const OsUsbFind* a_posusbfind);

    // --- open and close ---
    EOSSTS OpenAndLock(OsUsbOpen* a_posusbopen, bool a_blLock);
    EOSSTS OpenAndDeviceLock(OsUsbOpen* a_posusbopen);
    EOSSTS Close(bool a_blDisconnect, const char* a_szCaller, int a_iLine);
    EOSSTS Reopen(OsUsbFind* a_posusbfind);
    int32_t ForceUsbReset();
    bool ForceOpenusbReset(bool* a_pblReset);

    // --- device lock ---
    EOSSTS DeviceLock(int32_t a_i32TimeoutMs, const char* a_szCaller, bool a_blReexchange, bool a_blHoldsSpinLock,
                      uint16_t* a_pu16Vid = nullptr, uint16_t* a_pu16Pid = nullptr);
    EOSSTS DeviceUnlock(bool a_blForce, bool a_blHoldsSpinLock);
    uint32_t IsDeviceLocked();
    uint64_t GetTaskLock(char* a_szBuffer, size_t a_sizetBuffer, uint64_t* a_pu64Length, uint32_t a_u32Id);
    void FreeSockets();

    // --- reachability, finding and network open ---
    void DiscoverStaticipModel(const char* a_szAddress, const char* a_szLockPortOut, const char* a_szLockPortIn,
                               const char* a_szEventPortIn, char* a_szEntry, size_t a_sizetEntry);
    EOSSTS FindFirst(OsUsbFind* a_posusbfind, const char* a_szGroup);
    EOSSTS FindNext(OsUsbFind* a_posusbfind, const char* a_szGroup);
    EOSSTS FindFirstConstraint(OsUsbFind* a_posusbfind);
    EOSSTS FindNextConstraint(OsUsbFind* a_posusbfind);
    EOSSTS FindFirstDeviceSelection(OsUsbFind* a_posusbfind);
    EOSSTS FindNextDeviceSelection(OsUsbFind* a_posusbfind);
    bool Validate(const OsUsbFind* a_posusbfind);
    EOSSTS LoadOsUsbOpen(const char* a_szOsUsbOpen, OsUsbOpen* a_posusbopen);
    EOSSTS GetDeviceInfo(char* a_szBuffer, uint64_t a_u64Size, uint64_t* a_pu64Length);
    EOSSTS PnpAdd(const char* a_szEntry);
    void PnpRemove();
    EOSSTS PnpGetSerialNumbers(char* a_szBuffer, size_t a_sizetBuffer);
    EOSSTS IsResourceAvailable(const char* a_szDeviceFileName);
    EOSSTS OpenSocketAndDeviceLock(OsUsbOpen* a_posusbopen, bool a_blLock, bool a_blHoldsSpinLock);

    // --- lock, reachability, finding and open ---
    // Steps of the network open.
    // The caller's settings as the kept copy, with the pipe table by kind; 1 without a found scanner.
    EOSSTS AdoptNetOpenSettings(const OsUsbOpen& a_osusbopen, OsUsbInfo* a_posusbinfo, bool a_blHoldsSpinLock);
    void ReadNetPorts(OsUsbInfo* a_posusbinfo);
    // The device lock, whose scanner lock connects the sockets; the flag tells whether this call took it.
    EOSSTS LockNetScanner(OsUsbInfo* a_posusbinfo, bool a_blHoldsSpinLock, bool& a_blLockedHere);
    EOSSTS UnwindNetOpen(EOSSTS a_eosstsStatus, bool a_blLockedHere, bool a_blHoldsSpinLock);
    void SetControlBufferSizes(OsUsbInfo* a_posusbinfo, bool a_blHoldsSpinLock);
    EOSSTS StartListWatch();
    void CreateUsbMonitorThread();
    EOSSTS StartNetInterruptThread();
    // --- end ---

    // --- probe ---
    // --- end ---

    // --- USB transfers, open and hot-plug ---
    // The USB path of Ioctl, by code.
    EOSSTS UsbRead(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command,
                   void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange,
                   uint32_t a_u32TimeoutMs);
    EOSSTS UsbWrite(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command,
                    void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange,
                    uint32_t a_u32TimeoutMs);
    EOSSTS UsbControl(void* a_pvCommand, uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data,
                      uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs);
    EOSSTS UsbInterrupt(EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                        uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs);
    EOSSTS UsbCancel(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe);
    EOSSTS UsbCancelInterrupt(EOSUSBPIPE a_eosusbpipe);
    EOSSTS UsbResetPipes(const void* a_pvCommand, uint64_t a_u64Command);
    EOSSTS UsbChunkSize(EOSUSBIOCTL a_eosusbioctl, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned);
    // One bulk transfer of any length, in pieces, resuming after the bytes delivered.
    EOSSTS BulkPieces(EOSUSBPIPE a_eosusbpipe, uint8_t* a_pu8Buffer, uint64_t a_u64Length, uint64_t& a_u64Done,
                      void* a_pfnOpenusbCompletion, uint32_t a_u32TimeoutMs, bool a_blLockExchange);
    // Submits one piece and waits for its completion; the piece's status.
    EOSSTS SubmitPiece(EOSUSBPIPE a_eosusbpipe, uint8_t* a_pu8Buffer, uint64_t a_u64Piece, void* a_pfnOpenusbCompletion,
                       uint32_t a_u32TimeoutMs, bool a_blLockExchange);
    // One piece of a bulk transfer, as handed to the back end.
    struct OsUsbPiece
    {
        EOSUSBPIPE eosusbpipe;
        uint8_t* pu8Buffer;
        uint64_t u64Length;
        void* pfnOpenusbCompletion;
        uint32_t u32TimeoutMs;
    };
    // The steps of one piece: the back end's request, filled and submitted, and the two early ends.
    EOSSTS SubmitOpenusbPiece(COpenUsb& a_openusb, const OsUsbPiece& a_piece, COsSync& a_event);
    EOSSTS SubmitLibusbPiece(CLibusb& a_libusb, const OsUsbPiece& a_piece, COsSync& a_event);
    EOSSTS CancelledBeforeSubmit(EOSUSBPIPE a_eosusbpipe);
    EOSSTS SubmitFailed(int32_t a_i32Result, bool a_blVanished, const char* a_szText);
    // The endpoint address of a pipe (0x80 added for in pipes).
    uint8_t EndpointAddress(EOSUSBPIPE a_eosusbpipe) const;
    // Marks the device gone after a failed transfer; exchange transfers leave the connection alone.
    void TransferLost(bool a_blLockExchange);

    // Steps of the USB open.
    void BuildUsbPipeTable(const OsUsbOpen& a_osusbopen);
    EOSSTS EarlyDeviceLock(int32_t a_i32TimeoutMs);
    EOSSTS OpenUsbDevice();
    EOSSTS OpenLibusbDevice();
    EOSSTS OpenOpenusbDevice();
    // Gives the pipes whose endpoint number matches a descriptor's endpoint their address.
    void MapEndpoint(uint8_t a_u8Address, uint8_t a_u8Attributes);
    bool OpenResetDecision();
    void RunOpenReset();
    void ResetPipesAfterOpen();
    void DumpPipeTable();
    EOSSTS CreatePipeEvents();
    void RegisterHotplug();
    EOSSTS StartUsbInterruptThread();
    // A failed open releases what it took of the device, so the next open starts clean.
    void ReleaseFailedOpen(bool a_blWasOpen);
    // The release, configuration 0, configuration, claim sequence of the resets.
    void ResetSequence(const char* a_szMessage, bool a_blSleepFirst);
    // Close steps of the USB device.
    void CloseUsbDevice(bool a_blFull);
    // Cancels the pending transfers of pipes 1 to 12; the transfers stay allocated.
    void CancelUsbTransfers();
    void DestroyPipeEvents();

    // Hot-plug.
    static int LIBUSB_CALL OsUsbLibusbPnpEventLaunchpad(libusb_context* a_pcontext, libusb_device* a_pdevice,
                                                        libusb_hotplug_event a_event, void* a_pvConnection);
    static void OsUsbOpenusbPnpEventLaunchpad(openusb_handle_t a_handle, openusb_devid_t a_devid,
                                              openusb_event_t a_event, void* a_pvConnection);
    void LibusbPnpEvent(libusb_device* a_pdevice, int a_iEvent);
    void OpenusbPnpEvent(openusb_devid_t a_devid, int a_iEvent);
    // Hands a connection change to the hot-plug thread.
    void QueueConnectionChange(EOSUSBCONNECTION a_eosusbconnection);
    static void* PnpWorkerLaunchpad(void* a_pvThread);
    void PnpWorker(COsThread* a_posthread);
    void StopPnpWorker();
    // --- end ---

private:
    // Construction steps.
    void Construct(COsResource* a_posresource, const char* a_szDeviceFileName, const char* a_szFriendlyName,
                   const char* a_szSerialNumber, bool a_blSkipClose, EOSUSBMONITORMODE a_eosusbmonitormode,
                   const char* a_szDeviceConfig, const char* a_szCallbackName, OsUsbMonitorCallback a_pfnCallback,
                   void* a_pvCallbackArg, bool a_blMonitorButtonEvents, char* a_szAnswer, size_t a_sizetAnswer,
                   bool a_blLast);
    bool CreateRequestBuilders();
    bool ConstructDriverRole(COsResource* a_posresource, const char* a_szDeviceFileName, const char* a_szFriendlyName,
                             const char* a_szSerialNumber);
    bool RegisterFlatbed(COsResource* a_posresource, const char* a_szDeviceFileName, const char* a_szFriendlyName,
                         const char* a_szSerialNumber);
    EOSSTS InitBackEnd(const char* a_szOptions);
    // Init steps: the transfer limit of old kernels, the kept device list and options, and the first record.
    void Init16KLimit();
    EOSSTS KeepInitTexts(const char* a_szDeviceList, const char* a_szOptions);
    EOSSTS InitFirstRecord();
    void DeleteBackEnds();
    // The device library's simulated device, when the probe runs in simulation mode.
    EOSSTS InitSimulation();

    // Socket path steps.
    // The time-out, retry and chunk-size codes of the socket path.
    EOSSTS SocketSetTimeout(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand,
                            uint64_t a_u64Command, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned);
    EOSSTS SocketSetRetry(EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command, void* a_pvData,
                          uint64_t a_u64Data, uint64_t* a_pu64Returned);
    EOSSTS SocketChunkSize(EOSUSBIOCTL a_eosusbioctl, void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned);
    EOSSTS SocketControl(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command,
                         void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, uint32_t a_u32TimeoutMs);
    EOSSTS SocketWrite(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command,
                       const void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange,
                       uint32_t a_u32TimeoutMs);
    EOSSTS SocketRead(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, void* a_pvCommand, uint64_t a_u64Command,
                      void* a_pvData, uint64_t a_u64Data, uint64_t* a_pu64Returned, bool a_blLockExchange,
                      uint32_t a_u32TimeoutMs);
    // The steps of a write and a read: the attempts, and what a lost connection changes.
    EOSSTS SocketWriteAttempts(const OsUsbSocketCall& a_call, std::span<const uint8_t> a_message, int32_t a_i32Attempts,
                               bool a_blIsLock, uint64_t& a_u64Written, OsUsbAttemptsEnd& a_end);
    EOSSTS SocketWriteLost(const OsUsbSocketCall& a_call, bool a_blIsLock, EOSSTS a_eosstsStatus);
    EOSSTS SocketReadAttempt(const OsUsbSocketCall& a_call, int32_t a_i32Attempt, int32_t a_i32Attempts,
                             std::span<uint8_t> a_data, uint64_t& a_u64Returned, OsUsbAttemptsEnd& a_end);
    void SocketReadLost(const OsUsbSocketCall& a_call, EOSSTS a_eosstsStatus);
    EOSSTS SocketWriteMessage(EOSUSBPIPE a_eosusbpipe, std::span<const uint8_t> a_message, uint64_t& a_u64Written,
                              uint32_t a_u32TimeoutMs);
    EOSSTS SocketReadMessage(EOSUSBIOCTL a_eosusbioctl, EOSUSBPIPE a_eosusbpipe, std::span<uint8_t> a_data,
                             uint64_t& a_u64Delivered, uint32_t a_u32TimeoutMs, bool a_blQuiet);
    EOSSTS SocketReadHeader(EOSUSBPIPE a_eosusbpipe, OsUsbFrameHeader& a_header, uint32_t a_u32TimeoutMs,
                            bool a_blQuiet);
    EOSSTS SocketReadExactly(EOSUSBPIPE a_eosusbpipe, std::span<uint8_t> a_buffer, uint64_t& a_u64Got,
                             uint32_t a_u32TimeoutMs, bool a_blQuiet, bool a_blFirstOnly);
    EOSSTS SocketReconnect();
    // The start of one attempt of a transfer: its log line, and a reconnection when the pipe has no socket.
    EOSSTS SocketAttempt(EOSUSBPIPE a_eosusbpipe, int32_t a_i32Attempt, int32_t a_i32Attempts, bool a_blLockExchange);
    // Sockets of pipes 1 to 12: cancel each, wait for its users, delete it.
    void CloseSocketsWhenIdle();
    // Ends the waits of every pipe's socket; the sockets stay.
    void CancelSockets();
    void CloseSocketWhenIdle(EOSUSBPIPE a_eosusbpipe);

    // The two directions of a connection change.
    EOSSTS ConnectionUp(bool a_blAfterFailedTransfer, bool a_blLockHeld);
    EOSSTS ConnectionDown(bool a_blAfterFailedTransfer, bool a_blKeepLock, bool a_blLockHeld);

    // Reads interrupt messages for one request until it ends; true when the thread is to end.
    // The end of an interrupt request (one data callback with the ended status) and one message's delivery.
    void EndInterrupt(const OsUsbInterrupt& a_request, EOSSTS a_eossts);
    void DeliverInterrupt(OsUsbInterrupt& a_request, std::span<const uint8_t> data, uint64_t delivered);
    bool ServeInterruptNet(OsUsbInterrupt& a_request, const std::function<bool()>& a_stopping);
    // Reads and drops what is left of an interrupt message that the caller's buffer could not hold.
    EOSSTS DropInterruptExcess();
    // Whether the connection still holds the device lock once an unlock in progress on another thread is through.
    bool HoldsDeviceLockAfterUnlocks();

    // Close steps.
    EOSSTS CloseDisconnectPath();
    EOSSTS CloseFullPath();
    void StopInterruptThread();
    void StopListWatch();
    // Reopen steps.
    void ReopenReport(EOSUSBCONNECTIONEVENT a_eosusbconnectionevent);
    bool ReopenHoldCallsOff();
    bool ReopenKeep(OsUsbReopenKept& a_kept);
    bool ReopenRebuild(const OsUsbReopenKept& a_kept);
    EOSSTS ReopenOpen(OsUsbReopenKept& a_kept, const OsUsbFind& a_osusbfind);

    COsUsb* m_posusb;
    OsUsbState* m_pstate;
    bool m_blComplete;
    // Outside the state, which a reopen rebuilds: calls running now, and whether new ones must wait.
    std::atomic<int32_t> m_i32Calls{0};
    std::atomic<bool> m_blHoldOff{false};
    // The list watch's work and reopens running now, and whether the destructor has begun.
    std::atomic<int32_t> m_i32Watching{0};
    std::atomic<bool> m_blDestroying{false};
    // A reopen holds the close's in-progress mark while it stops the interrupt thread.
    std::atomic<bool> m_blReopenHoldsCloseMark{false};

    friend class OsUsbCallScope;
    friend class OsUsbWatchScope;
};

// Counts the list watch's work or a reopen while it runs, so that the destructor waits for it; once the destructor
// has begun, none is admitted. The destructor does not wait on the thread of the work itself.
class OsUsbWatchScope
{
public:
    explicit OsUsbWatchScope(COsUsbImpl& a_impl);
    ~OsUsbWatchScope();
    OsUsbWatchScope(const OsUsbWatchScope&) = delete;
    OsUsbWatchScope& operator=(const OsUsbWatchScope&) = delete;
    bool Admitted() const { return m_blAdmitted; }
    // Whether this thread runs such work of the connection.
    static bool OnThisThread(const COsUsbImpl& a_impl);

private:
    COsUsbImpl& m_impl;
    bool m_blAdmitted;
};

// Marks an open under way for its whole call; while any runs, connection changes are skipped. Counted: a
// reconnection and another thread's open may overlap, and the first to end must not clear the mark.
class OsUsbOpenRunning
{
public:
    explicit OsUsbOpenRunning(OsUsbConnState& a_conn) : m_conn(a_conn), m_pouter(t_pinnermost)
    {
        ++m_conn.u32OpensRunning;
        t_pinnermost = this;
    }
    ~OsUsbOpenRunning()
    {
        t_pinnermost = m_pouter;
        --m_conn.u32OpensRunning;
    }
    OsUsbOpenRunning(const OsUsbOpenRunning&) = delete;
    OsUsbOpenRunning& operator=(const OsUsbOpenRunning&) = delete;
    // Whether this thread is inside an open of the connection: the list watch's first look runs there.
    static bool OnThisThread(const OsUsbConnState& a_conn)
    {
        for (const OsUsbOpenRunning* open = t_pinnermost; open != nullptr; open = open->m_pouter) {
            if (&open->m_conn == &a_conn)
                return true;
        }
        return false;
    }

private:
    OsUsbConnState& m_conn;
    const OsUsbOpenRunning* m_pouter;
    static inline thread_local const OsUsbOpenRunning* t_pinnermost = nullptr;
};

// Counts a call while it runs and holds it off while a reopen rebuilds the connection. A call made inside
// another on the same thread (a callback's) is not held off: the reopen waits for the outer one.
class OsUsbCallScope
{
public:
    explicit OsUsbCallScope(COsUsbImpl& a_impl);
    ~OsUsbCallScope();
    // How many of the connection's calls this thread is inside: a close waits only for the others.
    static int32_t OnThisThread(const COsUsbImpl& a_impl);
    OsUsbCallScope(const OsUsbCallScope&) = delete;
    OsUsbCallScope& operator=(const OsUsbCallScope&) = delete;

private:
    COsUsbImpl& m_impl;
    OsUsbCallScope* m_pouter;
};

// A USB string descriptor into text: whole code units only, "?" for those beyond one byte.
EOSSTS GnuConvertString(char* a_szDestination, size_t a_sizetDestination, const uint8_t* a_pu8Descriptor);
// The completion functions of the pipes, per back end; null for pipes that have none (3 and 6).
libusb_transfer_cb_fn OsUsbLibusbCompletionOf(EOSUSBPIPE a_eosusbpipe);
openusb_request_callback_t OsUsbOpenusbCompletionOf(EOSUSBPIPE a_eosusbpipe);

// The debug output handed to the openusb back end.
void OsUsbDebugCallback(int32_t a_i32Level, const char* a_szFormat, va_list a_args);

// The socket of a pipe as it stands now; transfers and closes change it from other threads.
inline COsSocket* OsUsbSocketOf(OsUsbInfo* a_posusbinfo, EOSUSBPIPE a_eosusbpipe)
{
    return std::atomic_ref<COsSocket*>(a_posusbinfo->apossocket[a_eosusbpipe]).load();
}

// The record's connection state; transfers, the interrupt thread and closes change it from other threads.
inline std::atomic_ref<EOSUSBCONNECTION> OsUsbConnectionOf(OsUsbInfo* a_posusbinfo)
{
    return std::atomic_ref<EOSUSBCONNECTION>(a_posusbinfo->osusbfind.eosusbconnection);
}

// A pipe's part-read message; the close clears it from another thread.
inline std::atomic_ref<bool> OsUsbPending(OsUsbFraming& a_framing, EOSUSBPIPE a_eosusbpipe)
{
    return std::atomic_ref<bool>(a_framing.ablPending[a_eosusbpipe]);
}
inline std::atomic_ref<uint32_t> OsUsbRemaining(OsUsbFraming& a_framing, EOSUSBPIPE a_eosusbpipe)
{
    return std::atomic_ref<uint32_t>(a_framing.au32Remaining[a_eosusbpipe]);
}

// The marks of the last lock-out message; every write, and the lock on another thread, change them.
inline std::atomic_ref<bool> OsUsbLockSent(OsUsbFraming& a_framing)
{
    return std::atomic_ref<bool>(a_framing.blResourceLockSent);
}
inline std::atomic_ref<bool> OsUsbUnlockSent(OsUsbFraming& a_framing)
{
    return std::atomic_ref<bool>(a_framing.blResourceUnlockSent);
}

// Holds a pipe's socket in use for one transfer; the close waits for the last holder.
class OsUsbSocketUse
{
public:
    OsUsbSocketUse(OsUsbState* a_pstate, EOSUSBPIPE a_eosusbpipe);
    ~OsUsbSocketUse();
    OsUsbSocketUse(const OsUsbSocketUse&) = delete;
    OsUsbSocketUse& operator=(const OsUsbSocketUse&) = delete;
    // The socket, or null when the pipe has none.
    COsSocket* Socket() const { return m_possocket; }

private:
    OsUsbState* m_pstate;
    EOSUSBPIPE m_eosusbpipe;
    COsSocket* m_possocket;
};
