// The public face of COsSocket: each method checks its implementation and passes its arguments on.
#include "os_cossocket.h"

#include <cstdlib>

#include "config/os_coscfg_number.h"
#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_static.h"
#include "os_coscfg.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"

// An object whose state record could not be made answers like one without an implementation.
#define OS_SOCKET_REQUIRE(...)                                                                                         \
    OS_REQUIRE_IMPL(m_possocketimpl, __VA_ARGS__);                                                                     \
    if (!m_possocketimpl->HasState())                                                                                  \
    return __VA_ARGS__

COsSocket::COsSocket() : m_possocketimpl(nullptr)
{
    // A failed allocation leaves the pointer null and the object still constructed. The caller
    // learns of it later, when the guard in each method returns that method's failure value.
    m_possocketimpl = OS_NEW(COsSocketImpl);
    if (m_possocketimpl == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

COsSocket::~COsSocket()
{
    // Declared before the delete so that the scope covers the whole teardown of the implementation
    // and ends only after it.
    OsNoCancelScope noCancel;
    OS_DELETE(m_possocketimpl);
}

EOSSTS COsSocket::Create(const char* a_szAddr, const char* a_szPort, EOSSOCKETTYPE a_esockettype,
                         const char* a_szSocketName, COsSocket* a_possocketListener)
{
    // The guard expands to more than one statement, so it must stand on its own and not as the
    // body of an unbraced if. The null check comes first because HasState is called through the
    // pointer.
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->Create(a_szAddr, a_szPort, a_esockettype, a_szSocketName, a_possocketListener);
}

EOSSTS COsSocket::Create(const char* a_szSocketName, EOSSOCKETTYPE a_esockettype)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->Create(a_szSocketName, a_esockettype);
}

EOSSTS COsSocket::Connect(const char* a_szAddr, const char* a_szPort, const char* a_szSocketName,
                          unsigned long a_ulProcessId, bool a_bl1, int a_iTimeout, bool a_blLogFailure, bool a_bl2,
                          EOSSOCKETTLS a_esockettls)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->Connect(a_szAddr, a_szPort, a_szSocketName, a_ulProcessId, a_bl1, a_iTimeout,
                                    a_blLogFailure, a_bl2, a_esockettls);
}

EOSSTS COsSocket::Listen(int a_iBacklog)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->Listen(a_iBacklog);
}

// The sync object and the last flag are accepted but ignored; only the timeout and the thread
// reach the implementation.
EOSSTS COsSocket::Accept(unsigned int a_uTimeout, COsThread* a_posthread, COsSync*, bool)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->Accept(a_uTimeout, a_posthread);
}

EOSSTS COsSocket::Read(unsigned char* a_pu8Buffer, unsigned long a_ulSize, unsigned long* a_pulGot,
                       unsigned int a_uTimeout, unsigned int a_uTag, COsThread*, COsSync*, bool a_blQuiet)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    // The final true asks for zero filling and is the only difference from ReadRaw, which passes
    // false. The thread and sync arguments are dropped.
    return m_possocketimpl->Read(a_pu8Buffer, a_ulSize, a_pulGot, a_uTimeout, a_uTag, a_blQuiet, true);
}

EOSSTS COsSocket::ReadRaw(unsigned char* a_pu8Buffer, unsigned long a_ulSize, unsigned long* a_pulGot,
                          unsigned int a_uTimeout, unsigned int a_uTag, bool a_blQuiet)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->Read(a_pu8Buffer, a_ulSize, a_pulGot, a_uTimeout, a_uTag, a_blQuiet, false);
}

EOSSTS COsSocket::ReadString(char* a_szText, unsigned long a_ulSize, unsigned long* a_pulGot, unsigned int a_uTimeout,
                             unsigned int, bool)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->ReadString(a_szText, a_ulSize, a_pulGot, a_uTimeout);
}

EOSSTS COsSocket::Write(const unsigned char* a_pu8Data, unsigned long a_ulSize, unsigned long* a_pulWritten,
                        unsigned int a_uTimeout, unsigned int, bool a_blLog)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    // The implementation takes the log flag before the timeout, the reverse of this signature.
    // Both convert implicitly, so swapping them would still compile.
    return m_possocketimpl->Write(a_pu8Data, a_ulSize, a_pulWritten, a_blLog, a_uTimeout);
}

void COsSocket::MonitorChildProcess(unsigned long a_ulProcessId)
{
    OS_SOCKET_REQUIRE();
    m_possocketimpl->MonitorChildProcess(a_ulProcessId);
}

EOSSTS COsSocket::WriteString(const char* a_szText, unsigned long* a_pulWritten, bool a_blLog)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    // Null text counts as empty, so the implementation is still called, with a length of zero.
    const auto* data = reinterpret_cast<const unsigned char*>(a_szText != nullptr ? a_szText : "");
    size_t length = 0;
    // Counts the bytes before the terminator, which is not sent: "abc" gives a length of 3.
    while (data[length] != 0)
        ++length;
    // No timeout is passed, so the implementation's default of 0 applies.
    return m_possocketimpl->Write(data, length, a_pulWritten, a_blLog);
}

void COsSocket::CancelSelect()
{
    OS_SOCKET_REQUIRE();
    m_possocketimpl->CancelSelect();
}

void COsSocket::Close(bool a_blGraceful)
{
    OS_SOCKET_REQUIRE();
    m_possocketimpl->Close(a_blGraceful);
}

EOSSTS COsSocket::GetAddress(char* a_szAddress, unsigned long a_ulAddress, char* a_szPort, unsigned long a_ulPort)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->GetAddress(a_szAddress, a_ulAddress, a_szPort, a_ulPort);
}

EOSSTS COsSocket::SetBufferSizes(unsigned long a_ulSend, unsigned long a_ulReceive)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->SetBufferSizes(a_ulSend, a_ulReceive);
}

EOSSTS COsSocket::GetBufferSizes(unsigned long* a_pulSend, unsigned long* a_pulReceive)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->GetBufferSizes(a_pulSend, a_pulReceive);
}

int COsSocket::GetSocketListen()
{
    // The same value as a fresh state's listening descriptor, so -1 does not tell a missing state
    // from a socket that is not listening.
    OS_SOCKET_REQUIRE(-1);
    return m_possocketimpl->GetSocketListen();
}

void COsSocket::SetRetry(int a_iRetry)
{
    OS_SOCKET_REQUIRE();
    // State() dereferences the record, which is why the guard has to run first.
    m_possocketimpl->State().i32Retry = a_iRetry;
}

int COsSocket::GetRetry()
{
    // Without a state the answer is 1, whereas a fresh state holds 8.
    OS_SOCKET_REQUIRE(1);
    return m_possocketimpl->State().i32Retry;
}

void COsSocket::SetSleepTime(int a_iSleepTime)
{
    OS_SOCKET_REQUIRE();
    m_possocketimpl->State().i32SleepTime = a_iSleepTime;
}

int COsSocket::GetSleepTime()
{
    // Without a state the answer is 1, whereas a fresh state holds 100.
    OS_SOCKET_REQUIRE(1);
    return m_possocketimpl->State().i32SleepTime;
}

int COsSocket::IsSecure()
{
    OS_SOCKET_REQUIRE(0);
    return m_possocketimpl->IsSecure();
}

// The callback and its argument are ignored. A reply is kept only when both reply pointers are
// given; on success its buffer then passes to the caller, otherwise the bytes are read and
// dropped. The timeout is in milliseconds, raised to at least 5000 and cut to whole seconds: 2000
// gives 5 seconds, 7500 gives 7.
EOSSTS COsSocket::HttpRequest(const char* a_szUrl, const char* a_szVerb, const void* a_pvBody,
                              unsigned long a_ulBodyLength, void** a_ppvReply, unsigned long* a_pulReplyLength,
                              unsigned int a_uTimeout, EOSSTS (*)(void*), void*, int* a_piHttpStatus)
{
    OS_SOCKET_REQUIRE(OS_STS_FAIL);
    return m_possocketimpl->HttpRequest(a_szUrl, a_szVerb, a_pvBody, a_ulBodyLength, a_ppvReply, a_pulReplyLength,
                                        a_uTimeout, a_piHttpStatus);
}

// A true value stays set, so later requests return OS_STS_OFFLINE until a call with false clears
// it.
void COsSocket::HttpCancel(bool a_blCancel)
{
    OS_SOCKET_REQUIRE();
    m_possocketimpl->HttpCancel(a_blCancel);
}

long OsSocketCfgNumber(uint32_t tag, long fallback)
{
    return long(OsCfgNumber(tag, fallback));
}

bool OsSocketHaveCfg()
{
    // Tells only that a configuration store exists, not that it holds any given tag.
    return g_poscfg != nullptr;
}

extern "C" {

void OsSocketOsServicesStart() {}

bool OsSocketInitializeStatic()
{
    return true;
}

void OsSocketCleanupStatic()
{
    OsTlsCleanupStatic();
    // No HttpRequest may be running here: a transfer uses the libcurl function table without
    // holding the mutex, and this call empties that table. The next request loads the library
    // again.
    OsHttpCleanupStatic();
}
}
