// The implementation of the HTTP transport to one scanner: its state, grouped by concern, and the operations the
// transport's files share. The face (os_cosusbhttp.cpp) forwards every member operation here; static operations
// are defined in the file of their topic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "os_cossync.h"
#include "os_cosusbfind.h"
#include "os_cosusbhttp.h"
#include "runtime/os_costhread_owner.h"

class COsDeviceList;
class COsFile;
class COsLnk;
class COsSocket;
class COsThread;
class COsUsb;
class COsXml;
struct OsFileMonitorEvent;
struct OsUsbHttpReply;
enum class OsUsbHttpMethod;
struct WebApiData;

// A configuration value of section 1 as a number, or fallback when it is unset or empty.
long OsUsbHttpCfgNumber(uint32_t tag, long fallback);
// Copies at most size-1 characters of text and terminates the target.
void OsUsbHttpCopy(char* target, size_t size, const char* text);
// printf into a text of the size it needs.
std::string OsUsbHttpFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text for the inside of a JSON string: quote, backslash and control bytes escaped, everything else as it is.
std::string OsUsbHttpJsonEscape(std::string_view text);

// The scanner's base URL on the network for a TLS security level: "https://" whenever TLS is required; an
// announced multicast-DNS name only when it is a plain host name.
std::string OsUsbHttpServerUrl(int tlsSecurityLevel, const OsUsbFind& device);
// An event record: the scanner's event text with the timestamp, user name, owner and program members (those
// that are non-empty) put in front of the members of each of its objects, values JSON-escaped.
// programOwner, when not empty, is the user id of the buttons file's owner, carried as "programowner".
std::string OsUsbHttpEventRecord(std::string_view event, uint64_t timestamp, std::string_view userName,
                                 std::string_view owner, std::string_view program, std::string_view programOwner = {});
// Whether the record's "program", as a JSON reader finds it, is absent or this program, and the scanner's event
// text names no program (nor program owner) of its own.
bool OsUsbHttpRecordProgramIsOwn(const std::string& record, std::string_view event, std::string_view program);
// Whether the program info at infoPath may hand the scanner over to process pid: a user's file only to a process
// of that user, root's to any.
bool OsUsbHttpHandOverAllowed(const char* infoPath, uint64_t pid);
// Every USB transfer waits ForceHttpEventTimeoutGetEvent less 5000 ms.
uint32_t OsUsbHttpTransferTimeout();
// A copy of a request frame for the dump, with the panel PIN masked.
std::vector<uint8_t> OsUsbHttpMaskedFrame(const std::vector<uint8_t>& frame);
// The long poll's target below the base URL.
std::string OsUsbHttpLongPollUrl(const char* serverUrl, const char* pcid, uint32_t eventSeqNum, uint32_t holdSeconds);
// The pause before the next poll after this many error answers in a row: none for the first.
uint32_t OsUsbHttpPollBackoffMs(unsigned failures);
// The transport that a file monitor watches for, with the change it reports; null for the monitor's first
// report, which is no change.
COsUsbHttp* OsUsbHttpWatchOwner(void* fileMonitor, OsFileMonitorEvent& event);

inline constexpr uint32_t OS_USBHTTP_BUTTONS = 32; // records indexed by number; 0 is never used
inline constexpr uint32_t OS_USBHTTP_MAXBUTTONS_DEFAULT = 9;

// One <button> of the .buttons file.
struct OsUsbHttpButton
{
    uint32_t number;
    char text[2048];
    char paperSource[32];     // "ADF", "Flatbed" or "Either"
    char graphicLocation[32]; // "Left", "Top", "Bottom" or "Right"
    char* image;              // URL-safe Base64, owned; an empty string when there is none
    char program[512];
};

// An item of the reply and event queues: the HTTP status and a private copy of the text that the taker frees.
struct OsUsbHttpQueueItem
{
    uint64_t status;
    char* text;
    uint64_t length;
    uint64_t reserved;
};
static_assert(sizeof(OsUsbHttpQueueItem) == 32);

// Where the companion files are.
struct OsUsbHttpPaths
{
    char testFolder[512]; // empty, or the folder that takes the PC id, list, buttons and events files
    char buttonsFolder[512];
    char buttonsFileName[64];
    char buttonsPath[512];
    char piPath[512];          // .pi: the pairing id of a configuration
    char piStatusPath[512];    // .pistatus: its outcome word
    char piFilterSetPath[512]; // .pifilterset: a configuration is in progress
    char inquiryPath[512];
    char filterPath[512];
    char eventsPath[512];
    char pnpListPath[512];
};

// The operator panel as the .buttons file describes it.
struct OsUsbHttpPanel
{
    COsXml* buttonsDispatcher;
    uint16_t buttonsChecksum; // of the last .buttons text pushed
    char* eventButtonsJson;   // the "EventButtons" list text, or null
    char displayImageFile[512];
    char* displayImageBase64; // or the placeholder "@@@DISPLAYIMAGE@@@"
    char securityPin[16];
    OsUsbHttpButton currentButton;
    OsUsbHttpButton buttons[OS_USBHTTP_BUTTONS];
    uint32_t maxButtons;
    std::atomic<bool> monitoringAnnounced;
    OsNamer namer; // who owns the .buttons file last read: the files it names are read with that user's rights
};

// Who is logged in; written by the caller's thread and read by the monitor thread, so copied under the lock.
struct OsUsbHttpUser
{
    mutable std::mutex lock;
    char loggedIn[16];
    char sessionId[16];
    char userName[256];
    char displayString[1024]; // the .buttons displaystring, or the user name
};

// The threads, queues and watcher of one start.
struct OsUsbHttpMonitor
{
    COsThread* monitorThread;
    std::atomic<uint32_t> monitorState; // EOSSTS: 11 while starting, then the thread's report
    std::atomic<bool> started;
    COsThread* eventThread;
    std::atomic<uint32_t> eventState;
    std::atomic<bool> stopping;
    std::atomic<bool> pushNeeded;
    COsLnk* replyQueue;   // solicited replies read from USB
    COsLnk* eventQueue;   // event texts for the event thread
    COsFile* fileWatcher; // the buttons folder
    char deviceListOverride[4096];
    char deviceConfigOverride[4096];
};

// The network route.
struct OsUsbHttpNetwork
{
    COsSocket* requestSocket; // every request but DELETE, and the long poll
    COsSocket* deleteSocket;
    char serverUrl[256];
};

// The USB route.
struct OsUsbHttpUsb
{
    COsUsb* usb;
    std::atomic<bool> suspended;        // polling paused for a started program
    std::atomic<uint64_t> suspendedPid; // OS_USBHTTP_PID_UNKNOWN, OS_USBHTTP_PID_FAILED or the program's id
    std::atomic<bool> usbClosed;        // the event reader has ended; UsbOpen refuses until the next start
    uint8_t drainBuffer[8192];
    OsSpinWord usbRequestLock;       // one request at a time on the write pipe
    std::atomic<int> repliesAwaited; // other threads' requests whose replies the monitor thread is to read
};
inline constexpr uint64_t OS_USBHTTP_PID_UNKNOWN = static_cast<uint64_t>(-1);
inline constexpr uint64_t OS_USBHTTP_PID_FAILED = static_cast<uint64_t>(-2);

// The time-outs of the network route in ms, read once per route.
struct OsUsbHttpNetworkTimeouts
{
    uint32_t getEvent; // the long poll's request time-out; 5000 less is its hold time
    uint32_t settling;
    uint32_t waiting;
    uint32_t coolDown;
    bool logoutSupported;
};

// Settings reads and registration changes.
struct OsUsbHttpRest
{
    OsSpinWord requestLock;                      // one settings read or registration change at a time
    std::shared_ptr<WebApiData> scannerSettings; // the last settings read, or null
};

class COsUsbHttpImpl
{
public:
    COsUsbHttpImpl(COsUsbHttp* face, unsigned int maxButtons, const char* testFolder, EOSSTS (*traceCallback)(void*),
                   bool readButtons, char* pcidOut, unsigned long pcidOutSize, bool watchOnly);
    ~COsUsbHttpImpl();
    COsUsbHttpImpl(const COsUsbHttpImpl&) = delete;
    COsUsbHttpImpl& operator=(const COsUsbHttpImpl&) = delete;

    void SetLinuxUsbSuspendButtonMonitoringPid(unsigned long pid);

    // --- the .buttons reader ---
    EOSSTS EnterOcpbuttons(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttons(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsDisplayimage(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsDisplaystring(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsSecuritypin(OsXmlCallback* callback);
    EOSSTS EnterOcpbuttonsButton(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButton(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButtonButtonnumber(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButtonText(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButtonPapersource(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButtonFilename(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButtonOcpgraphiclocation(OsXmlCallback* callback);
    EOSSTS ExitOcpbuttonsButtonProgram(OsXmlCallback* callback);

    // --- monitoring ---
    bool MonitorStart(const char* deviceList, bool useOverrides, const char* deviceConfig);
    void MonitorStop(bool deregister);
    void MonitorUserChanged(const char* loggedIn, const char* sessionId, const char* userName);
    EOSSTS CancelCallback();
    EOSSTS Monitor(COsThread* thread);
    EOSSTS Event(COsThread* thread);
    EOSSTS MonitorNetwork(COsThread* thread);
    EOSSTS MonitorUsb(COsThread* thread);
    void ProgramInfoMonitor(const char* path);

    // --- raw HTTP over USB ---
    EOSSTS UsbOpen();
    void UsbClose();
    EOSSTS ReadUsb(COsThread* thread, char** reply, unsigned long* replyLength, int timeoutMs, bool solicited,
                   bool returnOnError, unsigned char tag, bool rawReply, int* httpStatus);
    void DrainUsb(int timeoutMs);
    // The USB side of WriteRead, taken when there is no request socket.
    EOSSTS WriteReadUsb(const char* method, const char* path, const char* body, unsigned long bodyLength, char** reply,
                        unsigned long* replyLength, int timeoutMs, bool returnOnError, int* httpStatus, bool rawReply);

    // --- REST calls and the operator panel ---
    EOSSTS WriteRead(const char* method, const char* path, const char* body, unsigned long bodyLength, char** reply,
                     unsigned long* replyLength, int timeoutMs, bool returnOnError, int* httpStatus, bool rawReply);
    EOSSTS GetApiConfigSettings(bool deleteFirst);
    EOSSTS DeleteApiScannerEvent(bool drainUsb, bool retry, bool takeLock, bool once);
    EOSSTS UsbHttpTest();
    EOSSTS PostApiScannerEvent(bool withButtons, bool force);
    bool UpdateOcp(bool cancelPoll);

    // --- shared steps ---
    // Whether the calling thread is the monitor thread.
    bool IsMonitorThread() const;
    // Queues {status, copy of text} and, for the event queue, wakes the event thread.
    bool QueueAdd(COsLnk* queue, uint32_t status, const char* text, size_t length, bool wakeEventThread);
    // Takes the first item; false when the queue is empty.
    static bool QueueTake(COsLnk* queue, OsUsbHttpQueueItem* item);
    // Empties a queue, freeing its texts.
    static void QueueClear(COsLnk* queue);
    // The user name, copied under its lock.
    std::string UserName() const;
    // Whether monitoring is to end: MonitorStop began, or the thread was told to stop.
    bool ShouldStop(const COsThread* thread) const;
    // Starts the buttons-folder watcher with the .buttons and .pifilterset pattern.
    EOSSTS StartButtonsWatcher(bool usbRoute);
    // The event sequence number of a 200 answer ("Registered.EventSeqNum" when it holds "Registered"; "skip"
    // keeps it). The network logs any 0 as bad; USB only a value other than "0" that reads as 0.
    void UpdateEventSeqNum(const char* text, size_t valueLimit, bool onNetwork);

    COsUsbHttp* face;
    OsUsbFind device; // the scanner, from the first record of the device list
    bool watchOnly;
    EOSSTS (*traceCallback)(void*);
    char pcid[64];
    std::atomic<uint32_t> eventSeqNum;
    // Guards the pointers of sockets and the USB transport against deletion while another thread cancels
    // through them; the monitor thread uses its own objects without it.
    std::mutex objectLock;
    OsUsbHttpPaths paths;
    OsUsbHttpPanel panel;
    OsUsbHttpUser user;
    OsUsbHttpMonitor monitor;
    OsUsbHttpNetwork network;
    OsUsbHttpUsb usb;
    OsUsbHttpRest rest;

    // --- REST calls, panel, filter priming, web status ---
    // Removing the registration: the not-owner outcome, one DELETE, and DELETE until it is settled.
    EOSSTS DeleteNotOwner();
    EOSSTS DeleteOnce(const char* path);
    EOSSTS DeleteRetrying(const char* path, int* httpStatus);
    // The steps of a settings read, under requestLock.
    EOSSTS FetchSettings(const char* path, int timeoutMs, bool deleteFirst, std::string& reply);
    void FetchStatusOnce(int timeoutMs, std::string& reply);
    EOSSTS ReadAndStoreSettings(bool deleteFirst, WebApiData& previous, WebApiData& fresh);
    EOSSTS UpdateFilter(const WebApiData& fresh, const WebApiData& previous, WebApiData& merged);
    // The steps of the panel push, on the monitor thread.
    void BuildPanelPicture();
    EOSSTS ReadPairing(std::string& pairingId, bool& found);
    EOSSTS Register(const std::string& text, bool withButtons, bool force, const std::string& pairingId, bool found,
                    bool hasButtons, bool& posted);
    std::string RegistrationBody(bool withButtons, const std::string& pairingId, bool found);
    EOSSTS SendRegistration(const std::string& body, bool hasButtons);
    void WritePairingOutcome(EOSSTS result);
    bool MultiPcMode();
    // --- end ---

private:
    void InitPcid(const char* testFolder, char* pcidOut, unsigned long pcidOutSize);
    void InitPaths();
    void InitDispatcher();
    // The USB event reader's state across its cycles.
    struct EventCycles
    {
        COsThread* thread;
        uint32_t coolDown;
        const char* logoutPath; // empty without logout support
        const char* handOverPath;
        uint8_t* buffer;          // the read buffer
        unsigned failedPolls = 0; // polls answered with an error in a row
    };

    // The monitor thread's steps: the first device of the list, and the route it takes.
    enum class ListOutcome
    {
        wait,   // no usable list yet
        failed, // the text does not load
        found,  // device holds the first record
    };
    ListOutcome TakeFirstDevice(COsDeviceList& list);
    char* ReadDeviceListText();
    void ReportMonitorState(EOSSTS state);
    void WaitForDeviceList(COsThread* thread);
    // false when monitoring ends; true when the list is to be read again.
    bool FollowRoute(COsThread* thread);

    void HandleEvent(const std::string& text);
    EOSSTS OpenTransport(const char* deviceConfig);
    // Holds usbRequestLock for one USB request; a DELETE that cannot get it goes on without it.
    class UsbRequestLock
    {
    public:
        UsbRequestLock(COsUsbHttpImpl& owner, bool isDelete);
        ~UsbRequestLock();
        UsbRequestLock(const UsbRequestLock&) = delete;
        UsbRequestLock& operator=(const UsbRequestLock&) = delete;

    private:
        OsSpinWord* m_word;
    };
    // The steps of a USB request.
    EOSSTS BuildUsbRequest(OsUsbHttpMethod kind, const char* method, const char* path, std::string_view body,
                           std::string& url, std::vector<uint8_t>& frame);
    void LogUsbRequest(const char* method, const std::string& url, std::string_view body, int timeoutMs,
                       const std::vector<uint8_t>& frame);
    EOSSTS SendUsbRequest(const std::vector<uint8_t>& frame);
    EOSSTS AwaitQueuedReply(int timeoutMs, char** reply, unsigned long* replyLength, int* httpStatus);
    static EOSSTS HandOver(EOSSTS status, char* text, unsigned long length, char** reply, unsigned long* replyLength);
    void DumpRequest(const std::vector<uint8_t>& frame);
    bool WaitWhileSuspended(COsThread* thread, bool watchHandOver, const char* handOverPath);
    void CheckHandOver(const char* path);
    OsUsbHttpReply ParseLogged(const uint8_t* bytes, uint64_t received);
    bool AnswerSolicited(const OsUsbHttpReply& parsed, bool returnOnError, bool rawReply, char** reply,
                         unsigned long* replyLength, EOSSTS& status);
    EOSSTS EventReader(COsThread* thread);
    EOSSTS RunEventCycles(EventCycles& cycles);
    EOSSTS SendLongPoll();
    EOSSTS ReadPollAnswer(EventCycles& cycles, bool* next);
    void PauseAfterFailedPoll(EventCycles& cycles);
    void RouteReply(const OsUsbHttpReply& parsed, const std::string& body);
    void PollLoop(COsThread* thread, const OsUsbHttpNetworkTimeouts& timeouts, const char* logoutPath);
    bool ReadyToPoll(COsThread* thread, const OsUsbHttpNetworkTimeouts& timeouts, const char* logoutPath,
                     bool& logoutSeen);
    bool LongPollOnce(COsThread* thread, const OsUsbHttpNetworkTimeouts& timeouts, unsigned& failures);
};
