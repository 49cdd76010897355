// The library's one connection endpoint: TCP clients and servers (optionally secured by TLS), local channels,
// the HTTP client, and static network utilities that need no connection.
#pragma once

#include "os_types.h"

class COsSocketImpl;
class COsThread;
class COsSync;

// The kind of channel of one object.
enum EOSSOCKETTYPE : int32_t
{
    OS_SOCKETTYPE_NONE = 0,
    OS_SOCKETTYPE_TCPIP = 1,
    OS_SOCKETTYPE_UNSUPPORTED = 2, // refused by every operation
    OS_SOCKETTYPE_SHAREDMEMORY_READONLY = 3,
    OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY = 4,
    OS_SOCKETTYPE_SHAREDMEMORY_READWRITE = 5,
    OS_SOCKETTYPE_MESSAGEQUEUE_READONLY = 6,
    OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY = 7,
    OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE = 8,
    OS_SOCKETTYPE_LAST = 9,
};

// The TLS choice of a connection; UNSET and TRY fall back to a plain connection when the handshake fails.
enum EOSSOCKETTLS : uint32_t
{
    OS_SOCKETTLS_UNSET = 0, // tries TLS, as OS_SOCKETTLS_TRY
    OS_SOCKETTLS_OFF = 1,
    OS_SOCKETTLS_ON = 2,
    OS_SOCKETTLS_TRY = 3,
};

// What IsSecure reports for a TLS connection (0 for a plain one).
inline constexpr int OS_SOCKETSECURE_TLS12 = 303;
inline constexpr int OS_SOCKETSECURE_TLS13 = 304;

// One thread at a time uses an object, except for CancelSelect and the HTTP calls. Stop every thread that reads,
// writes or accepts on it before Close, Create, Connect or the destructor. Without an implementation every
// operation answers OS_STS_FAIL or a neutral value.
class OS_EXPORT COsSocket
{
public:
    COsSocket();
    ~COsSocket();
    COsSocket(const COsSocket&) = delete;
    COsSocket& operator=(const COsSocket&) = delete;

    // --- TCP servers and clients --------------------------------------------------------------------------------
    // The server end, or a local channel of the given kind: OS_STS_SUCCESS, else OS_STS_FAIL with the object
    // closed.
    EOSSTS Create(const char* a_szAddr, const char* a_szPort, EOSSOCKETTYPE a_esockettype, const char* a_szSocketName,
                  COsSocket* a_possocketListener = nullptr);
    EOSSTS Create(const char* a_szSocketName, EOSSOCKETTYPE a_esockettype);
    // The client end, with TLS as chosen: OS_STS_SUCCESS, else OS_STS_FAIL with the object closed.
    EOSSTS Connect(const char* a_szAddr, const char* a_szPort, const char* a_szSocketName, unsigned long a_ulProcessId,
                   bool a_bl1, int a_iTimeout, bool a_blLogFailure, bool a_bl2, EOSSOCKETTLS a_esockettls);
    EOSSTS Listen(int a_iBacklog);
    // One connection into this object: OS_STS_SUCCESS, OS_STS_BADARG without a listener, OS_STS_TIMEOUT,
    // OS_STS_CANCEL after CancelSelect, else OS_STS_FAIL.
    EOSSTS Accept(unsigned int a_uTimeout, COsThread* a_posthread = nullptr, COsSync* a_possync = nullptr,
                  bool a_bl = false);
    // One wait and one receive: a message may arrive in several reads. OS_STS_SUCCESS with got > 0,
    // OS_STS_BADARG without a connection, OS_STS_TIMEOUT, OS_STS_OFFLINE when cancelled, closing or failed,
    // OS_STS_PROCESSEXITED when the peer ended the stream, OS_STS_FAIL when the wait failed.
    EOSSTS Read(unsigned char* a_pu8Buffer, unsigned long a_ulSize, unsigned long* a_pulGot, unsigned int a_uTimeout,
                unsigned int a_uTag = 0, COsThread* a_posthread = nullptr, COsSync* a_possync = nullptr,
                bool a_blQuiet = false);
    // As Read, without zero-filling the buffer first: for framed readers that receive large messages in pieces.
    EOSSTS ReadRaw(unsigned char* a_pu8Buffer, unsigned long a_ulSize, unsigned long* a_pulGot, unsigned int a_uTimeout,
                   unsigned int a_uTag = 0, bool a_blQuiet = false);
    // As Read, into the zero-filled text buffer (a read that fills it leaves no terminator); a local channel
    // reports its time-out as OS_STS_RETRY.
    EOSSTS ReadString(char* a_szText, unsigned long a_ulSize, unsigned long* a_pulGot, unsigned int a_uTimeout,
                      unsigned int a_u = 0, bool a_bl = false);
    // One send: it may take only part of the bytes (written < size) and still return success. OS_STS_BADARG
    // without a connection, OS_STS_OFFLINE once the retries failed.
    EOSSTS Write(const unsigned char* a_pu8Data, unsigned long a_ulSize, unsigned long* a_pulWritten,
                 unsigned int a_uTimeout = 0, unsigned int a_u = 0, bool a_blLog = true);
    // Write of the text without its terminator.
    EOSSTS WriteString(const char* a_szText, unsigned long* a_pulWritten, bool a_blLog = true);
    // Ends every Read or Accept waiting on this object, on any number of threads; one made while none waits
    // ends the next wait. Any thread, at any time.
    void CancelSelect();
    // Local message queues: a queue read ends with OS_STS_PROCESSEXITED once this child has ended.
    void MonitorChildProcess(unsigned long a_ulProcessId);
    void Close(bool a_blGraceful);
    // The connection's address and port texts.
    EOSSTS GetAddress(char* a_szAddress, unsigned long a_ulAddress, char* a_szPort, unsigned long a_ulPort);
    EOSSTS SetBufferSizes(unsigned long a_ulSend, unsigned long a_ulReceive);
    EOSSTS GetBufferSizes(unsigned long* a_pulSend, unsigned long* a_pulReceive);
    // The listening descriptor, -1 when none; it stays the object's.
    int GetSocketListen();
    void SetRetry(int a_iRetry);
    int GetRetry();
    void SetSleepTime(int a_iSleepTime);
    int GetSleepTime();
    // 0 plain, OS_SOCKETSECURE_TLS12 or OS_SOCKETSECURE_TLS13 (or 300 + the minor version) over TLS.
    int IsSecure();

    // --- HTTP client ------------------------------------------------------------------------------------------------
    // One request at a time per object; the reply buffer goes to the caller, who frees it with COsMem::Free.
    // OS_STS_SUCCESS once a transfer completed, whatever its HTTP status (in the status output, 0 without a
    // reply); OS_STS_OFFLINE when cancelled; OS_STS_CANCEL when the object is busy, closing or without libcurl;
    // else OS_STS_FAIL. The callback is not called.
    EOSSTS HttpRequest(const char* a_szUrl, const char* a_szVerb, const void* a_pvBody, unsigned long a_ulBodyLength,
                       void** a_ppvReply, unsigned long* a_pulReplyLength, unsigned int a_uTimeout,
                       EOSSTS (*a_pfnCallback)(void*) = nullptr, void* a_pvCallbackArgument = nullptr,
                       int* a_piHttpStatus = nullptr);
    // Ends a request running on this object, from any thread. True also refuses later requests until it is
    // called again with false.
    void HttpCancel(bool a_blCancel);

    // --- utilities without a connection -----------------------------------------------------------------------------
    // Any thread. OS_STS_SUCCESS once the name resolved (the text stays empty without an IPv4 address), else
    // OS_STS_FAIL.
    static EOSSTS GetIPv4(const char* a_szName, char* a_szAddress, unsigned long a_ulSize, const char* a_sz = nullptr);
    // The host name of an IPv4 address: OS_STS_SUCCESS or OS_STS_FAIL.
    static EOSSTS GetDnsName(const char* a_szAddress, char* a_szName, unsigned long a_ulSize);
    // The ICMP echo test: OS_STS_SUCCESS answered, OS_STS_TIMEOUT no answer, OS_STS_FAIL could not be sent.
    static EOSSTS Ping(const char* a_szName, int a_iAttempts, int a_iTimeout);
    // Whether an adapter's hardware address starts with the prefix ("xx-xx-..."); every failure is false.
    static bool CheckMacAddressPrefix(const char* a_szPrefix);
    // Worked out once a process and kept.
    static bool IsVantrelCorvaneNetwork(bool a_blDeveloper);
    // The "SocketType" system constant, TCP for a bad value; read once a process.
    static EOSSOCKETTYPE GetPreferredSocketType();
    // Does nothing here; always OS_STS_SUCCESS.
    static EOSSTS FirewallAddApplication(const char* a_sz1, const char* a_sz2, const char* a_sz3, const char* a_sz4,
                                         const char* a_sz5, bool a_bl);

    // The implementation, for the socket layer's own transfer callbacks; it stays the object's.
    COsSocketImpl* GetImpl() { return m_possocketimpl; }

private:
    COsSocketImpl* m_possocketimpl;
};

extern "C" {
// The HTTP client's transfer callbacks, as libcurl calls them on the requesting thread; 0 for a null socket.
OS_EXPORT size_t ReadCallbackLaunchpad(char* a_pchBuffer, size_t a_sizetSize, size_t a_sizetCount, void* a_pvSocket);
OS_EXPORT size_t WriteCallbackLaunchpad(char* a_pchData, size_t a_sizetSize, size_t a_sizetCount, void* a_pvSocket);
OS_EXPORT size_t WriteCallbackDiscardLaunchpad(char* a_pchData, size_t a_sizetSize, size_t a_sizetCount,
                                               void* a_pvSocket);
}

// A small log of its own beside the program log, in LogDirectory + "socketsidelog.txt"; any thread, one line at a
// time.
OS_EXPORT void SideLog(int a_iLevel, const char* a_szFile, int a_iLine, const char* a_szFormat, ...) OS_PRINTF(4, 5);
