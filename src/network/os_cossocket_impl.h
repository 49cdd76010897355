// The private side of COsSocket: one state record per object, grouped by concern.
#pragma once

#include <netinet/in.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "os_cossocket.h"
#include "os_cossync.h"

struct ssl_st;
using OsTlsHandle = ssl_st;
struct OsSocketLocal;
struct OsSocketRing;
class COsRingBuffer;
class OsDeadline;
enum EOSSOCKETEVENT : int;

// Where a wait looks; the results of Select.
struct OsSocketReady
{
    int iReadable = 0;
    int iWritable = 0;
    int iExceptional = 0;
};

struct OsSocketHttpState
{
    OsSpinWord lock{0};
    bool blBusy = false;
    std::atomic<bool> blCancel{false};
    std::atomic<bool> blAbort{false}; // the running transfer is to stop
    int iTransferFd = -1;             // the transfer's connection, shut down by a cancel
    unsigned char* pu8Reply = nullptr;
    size_t sizetReplyLength = 0;
    const unsigned char* pu8Body = nullptr;
    size_t sizetBodyLength = 0;
    size_t sizetBodyPosition = 0;
    void* pvTransfer = nullptr; // the easy handle while a transfer runs
};

struct OsSocketState
{
    int32_t i32Retry = 8;
    int32_t i32BusyRetries = 500;
    int32_t i32SleepTime = 100;
    std::atomic<EOSSOCKETTYPE> esockettype{OS_SOCKETTYPE_NONE}; // CancelSelect reads it from any thread
    std::atomic<int32_t> i32Cancel{0};
    // A cancel ends every wait that runs when it comes: each wait keeps the count it started at, and the last
    // wait to leave after a cancel clears it.
    std::mutex cancelLock;
    std::atomic<uint64_t> u64CancelCount{0};
    int iCancelWaiters = 0;
    bool blCancelSeen = false;
    char szAddress[512] = {};
    std::atomic<bool> blClosing{false};
    OsSocketHttpState http;
    bool blOwnsListen = false;
    int iListenFd = -1;
    int iDataFd = -1;
    int aiCancelPipe[2] = {-1, -1};
    uint16_t u16Port = 0;
    sockaddr_in sockaddrin{};
    OsTlsHandle* ptls = nullptr;
    OsSocketLocal* plocal = nullptr; // the rings or queues of a local channel, made on first use
};

class COsSocketImpl
{
public:
    COsSocketImpl();
    ~COsSocketImpl();
    COsSocketImpl(const COsSocketImpl&) = delete;
    COsSocketImpl& operator=(const COsSocketImpl&) = delete;

    bool HasState() const { return m_pstate != nullptr; }

    // TCP (os_cossocket_tcp.cpp)
    EOSSTS Create(const char* addr, const char* port, EOSSOCKETTYPE type, const char* name, COsSocket* listener);
    EOSSTS Create(const char* name, EOSSOCKETTYPE type);
    EOSSTS Connect(const char* addr, const char* port, const char* name, unsigned long processId, bool flag1,
                   int timeout, bool logFailure, bool flag2, EOSSOCKETTLS tls);
    EOSSTS Listen(int backlog);
    EOSSTS Accept(unsigned int timeout, COsThread* thread = nullptr);
    void Close(bool graceful);
    EOSSTS GetAddress(char* address, unsigned long addressSize, char* port, unsigned long portSize);
    EOSSTS SetBufferSizes(unsigned long send, unsigned long receive);
    EOSSTS GetBufferSizes(unsigned long* send, unsigned long* receive);
    // Nothing for a TCP socket, whose buffers are sized; the result of the call for any other kind.
    std::optional<EOSSTS> NoBuffersToSize() const;
    int GetSocketListen() const { return m_pstate->iListenFd; }
    int GetSocketData() const { return m_pstate->iDataFd; }

    // Waits and transfers (os_cossocket_io.cpp)
    EOSSTS Select(OsSocketReady& ready, bool read, bool write, bool except, unsigned int timeout, unsigned int tag,
                  bool log);
    EOSSTS Read(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout, unsigned int tag,
                bool quiet, bool zeroFill);
    EOSSTS ReadString(char* text, unsigned long size, unsigned long* got, unsigned int timeout);
    EOSSTS Write(const unsigned char* data, unsigned long size, unsigned long* written, bool log,
                 unsigned int timeout = 0);
    void CancelSelect();
    void DrainCancel();

    // TLS (os_cossocket_tls.cpp)
    EOSSTS ConnectTls(int connectTimeout);
    void CloseTls();
    int IsSecure() const;
    bool TlsPending() const;
    // One TLS read or write; OS_STS_RETRY when the socket must first become readable or writable.
    EOSSTS TlsRead(unsigned char* buffer, unsigned long size, unsigned long* got, bool& wantWrite);
    EOSSTS TlsWrite(const unsigned char* data, unsigned long size, unsigned long* written, bool& wantWrite);

    // HTTP (os_cossocket_http.cpp)
    EOSSTS HttpRequest(const char* url, const char* verb, const void* body, unsigned long bodyLength, void** reply,
                       unsigned long* replyLength, unsigned int timeout, int* httpStatus);
    void HttpCancel(bool cancel);
    size_t ReadCallback(char* buffer, size_t size, size_t count);
    size_t WriteCallback(const char* data, size_t size, size_t count);
    int HttpOpenSocket(int family, int type, int protocol);
    int HttpCloseSocket(int fd);
    bool HttpAborted() const { return m_pstate->http.blAbort.load(); }
    void HttpReleaseReply();
    void HttpReleaseIdleReply();

    // Local channels (os_cossocket_local.cpp, os_cossocket_shm.cpp, os_cossocket_mq.cpp)
    EOSSTS LocalCreate(const char* addr, const char* port, EOSSOCKETTYPE type, const char* name);
    EOSSTS LocalConnect(const char* addr, const char* port, const char* name, unsigned long processId);
    EOSSTS RingAccept(unsigned int timeout, COsThread* thread);
    EOSSTS SharedMemoryRead(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout);
    EOSSTS SharedMemoryWrite(const unsigned char* data, unsigned long size, unsigned long* written, long long timeout);
    EOSSTS QueueRead(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout);
    EOSSTS QueueWrite(const unsigned char* data, unsigned long size, unsigned long* written, unsigned int timeout);
    void LocalCancel();
    void LocalClose();
    void LocalRelease();
    EOSSTS LocalGetAddress(char* address, unsigned long addressSize, char* port, unsigned long portSize);
    void MonitorChildProcess(unsigned long processId);

    OsSocketState& State() { return *m_pstate; }

private:
    EOSSTS ConnectTcp(const char* addr, const char* port, int timeout, bool logFailure);
    EOSSTS WaitConnected(int timeout);
    bool Cancelled() const { return m_pstate->i32Cancel.load() != 0 || m_pstate->blClosing.load(); }
    EOSSTS Receive(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout,
                   unsigned int tag, bool zeroFill, bool& wantWrite);
    void GracefulWait();
    EOSSTS HttpTransfer(const char* url, const char* verb, unsigned int timeout, bool wantReply, int* httpStatus);

    OsSocketLocal* Local();
    bool SetSharedFilename(const char* addr, const char* port, EOSSOCKETTYPE type, const char* socketName, bool server);
    EOSSTS CreateSharedMemory(EOSSOCKETTYPE type, bool server);
    EOSSTS MakeRingEvents(OsSocketRing& ring, const char* ringName, bool writes, bool server);
    EOSSTS RingUserArea(COsRingBuffer& ring, unsigned char* area, bool write, int32_t retries);
    EOSSTS RingWait(OsSocketRing& ring, EOSSOCKETEVENT event, uint32_t timeoutMs);
    EOSSTS RingAwait(OsSocketRing& ring, EOSSOCKETEVENT event, const OsDeadline& deadline);
    bool RingBusy(int32_t& busy, const char* operation);
    void CloseRing(OsSocketRing& ring);
    EOSSTS QueueCreate(const char* addr, const char* port, EOSSOCKETTYPE type, const char* name);
    EOSSTS QueueOpen(const char* addr, const char* port, const char* name);
    void QueueClose();
    EOSSTS QueuePeerGone(const char* message);
    unsigned long QueueTakePending(unsigned char* buffer, unsigned long size);
    EOSSTS QueueReceive(unsigned char* buffer, unsigned long size, unsigned long* got, unsigned int timeout,
                        long messageSize);

    OsSocketState* m_pstate;
};

// Configuration of section 1 as a number with base detection; the fallback when there is no store.
long OsSocketCfgNumber(uint32_t tag, long fallback);
bool OsSocketHaveCfg();

// The hex dump of socket traffic, when DebugSockets asks for it.
void OsSocketDump(bool write, const unsigned char* data, size_t size);

// Holds SIGPIPE back on this thread for a scope and swallows one that the scope raised.
class OsSigpipeHold
{
public:
    OsSigpipeHold() noexcept;
    ~OsSigpipeHold();
    OsSigpipeHold(const OsSigpipeHold&) = delete;
    OsSigpipeHold& operator=(const OsSigpipeHold&) = delete;

private:
    bool m_blWasPending = false;
    bool m_blBlocked = false;
    sigset_t m_sigsetOld{};
};

// The loader of the TLS library, exposed for the tests: the file that a search of the folder chooses.
bool OsTlsChooseLibrary(const char* folder, char* path, size_t size);
void OsTlsCleanupStatic();
void OsHttpCleanupStatic();
