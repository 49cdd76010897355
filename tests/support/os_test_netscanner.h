// A simulated network scanner for tests and benchmarks. It listens on a loopback address of the sandbox with a
// lock-out, a lock-in and one port for each data pipe, answers the connect echo, speaks the 16-byte framing and
// the lock exchange, records what it receives and misbehaves on request. It shares no code with the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtxtest {

class NetScannerRest;

// Pipe numbers as the scanner's peers use them.
enum NetPipe : int
{
    kNetBulkIn = 1,
    kNetBulkOut = 2,
    kNetControl = 3,
    kNetImageFront = 4,
    kNetImageRear = 5,
    kNetInterrupt = 6,
    kNetBulkInterrupt = 7,
    kNetLockIn = 8,
    kNetLockOut = 9,
    kNetMgrIn = 10,
    kNetMgrOut = 11,
    kNetBulkOutInterrupt = 12,
    kNetPipes = 13,
};

struct NetScannerOptions
{
    std::string address = "127.0.0.2";
    bool tls = false;
    bool echo = true; // every connection starts with the zero-ended token, answered as it came
    uint32_t vid = 0x1209;
    uint32_t pid = 0x0002;
    std::string serial = "NS000001";
    uint32_t firstLockId = 4660;
    // Data pipes announced in the lock reply, in this order, by their element names ("bulkin", "bulkinterrupt").
    std::vector<std::string> inquiry = {"bulkin", "bulkout", "control", "interrupt"};
    uint32_t readTimeoutSeconds = 0;
    std::string lockMode = "normal";
    uint32_t wakingMax = 5;
    // A message to bulk out comes back on bulk in.
    bool echoPayload = false;
    // The scanner closes the client's connections after answering an unlock.
    bool closeAfterUnlock = false;
    // Keep what arrives (benchmarks turn it off).
    bool record = true;
    // Also serve the REST calls on ports 80 and 443 (os_test_netscanner_rest.h), as the host name given.
    bool rest = false;
    std::string hostName = "scan01";
};

// Where a connection that the scanner accepts is reset: at once (before a TLS handshake), once its echo token
// arrived (unanswered), or right after its echo was answered.
enum class NetConnectCut
{
    kAtAccept,
    kAfterToken,
    kAfterEcho,
};

// What one lock request gets: "success", "busy", "waking", "notowner", "badvid" (a vendor id not the record's),
// "bogus" (an unknown status), "reset" (the lock-in connection is reset instead of answering), "silent" (no answer).
using NetLockScript = std::vector<std::string>;

class NetScanner
{
public:
    NetScanner();
    ~NetScanner();
    NetScanner(const NetScanner&) = delete;
    NetScanner& operator=(const NetScanner&) = delete;

    bool Start(const NetScannerOptions& options = {});
    void Stop();

    const NetScannerOptions& Options() const;
    // The REST side, while the scanner runs with options.rest; else null.
    NetScannerRest* Rest() const;
    const std::string& Address() const;
    // The listening port of a pipe; 0 when the scanner has none. Lock in and lock out always listen.
    int Port(int pipe) const;

    // The scanner service's list file of the model, naming this scanner on the wire ("ether", "wifi" or
    // "staticip"), written to the path given.
    bool WriteListFile(const std::string& path, const std::string& modelFolder, const std::string& model,
                       const std::string& wire = "ether") const;
    // The one device entry of that file.
    std::string DeviceEntry(const std::string& modelFolder, const std::string& model,
                            const std::string& wire = "ether") const;

    // Queues a message on an in pipe; it goes out on the pipe's newest connection, now or once one exists.
    void Send(int pipe, std::vector<uint8_t> payload);
    // Messages received on an out pipe, payloads only, oldest first; and the raw bytes after the echo.
    std::vector<std::vector<uint8_t>> Received(int pipe) const;
    std::vector<uint8_t> Raw(int pipe) const;
    // The headers received on a pipe, 16 bytes each.
    std::vector<std::vector<uint8_t>> Headers(int pipe) const;
    // Waits until so many messages arrived on the pipe since the start or the last ClearRecords, kept or not.
    bool WaitReceived(int pipe, size_t count, int ms = 10000) const;
    void ClearRecords();
    // Forgets the messages queued on in pipes that no connection took yet, and the resets not yet done.
    void DropPending();
    // Connections accepted on a pipe so far, and those open now.
    int Accepted(int pipe) const;
    int Open(int pipe) const;
    bool WaitOpen(int pipe, int count, int ms = 10000) const;
    std::vector<std::string> Tokens() const;

    // The lock as the scanner holds it.
    bool LockHeld() const;
    uint32_t LockId() const;
    // Lock requests and unlock requests seen.
    int LockRequests() const;
    int UnlockRequests() const;
    bool WaitUnlockRequests(int count, int ms = 10000) const;

    // Misbehaviour.
    void ScriptLock(const NetLockScript& script); // consumed one entry a request; then "success"
    // Headers go out in pieces of headerPiece bytes, a little apart, payloads in pieces of payloadPiece; 0 whole.
    void SetSplit(size_t headerPiece, size_t payloadPiece = 0);
    // Every piece of a message waits so long after the one before: a scanner that trickles.
    void SetTrickle(uint32_t gapMs);
    void SetBadEcho(bool bad); // the echo answers another text
    void SetNoEcho(bool none); // the echo is never answered
    // The nth message from now on the pipe stops after so many bytes (of its header and payload) and the
    // connection is reset: on an in pipe the nth sent, on an out pipe the nth received, which is not acted on even
    // when all of it arrived.
    void ResetAfter(int pipe, size_t bytes, int nth = 1);
    // The nth connection accepted from now on the pipe is reset at that point.
    void ResetConnection(int pipe, int nth, NetConnectCut where = NetConnectCut::kAtAccept);
    // The resets that ResetAfter and ResetConnection asked for and that were made, so far.
    int CutsMade() const;
    // The next lock-out message (lock or unlock) resets both lock connections instead of being answered.
    void ResetOnLockMessage(bool reset);
    // The next message sent on the pipe states a header length larger than its total.
    void BadHeaderLength(int pipe);
    // Resets every connection; offline, the listeners refuse new ones until online again.
    void DropAll();
    void SetOffline(bool offline);

private:
    struct State;
    std::unique_ptr<State> m_pstate;
};

} // namespace vtxtest
