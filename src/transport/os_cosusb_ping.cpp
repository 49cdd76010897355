// Whether a network scanner is there: a connect to its lock-out port and an echo, without opening a connection.
#include <ctime>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "config/os_coscfg_number.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosusb.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_ping.h"

namespace {

constexpr const char* kPingText = "ping";
constexpr const char* kNoEchoModel = "vtx_m40xxwn";
constexpr int kMorePasses = 3;
constexpr int32_t kPingLockTimeoutMs = 2000;
constexpr size_t kEchoMax = 32;

// -1 until the first connected ping of the process reads it.
std::atomic<int32_t> s_i32PingEcho{-1};
// When "Scanner not found" was last logged, seconds since the epoch.
std::atomic<int64_t> s_i64NotFoundLogged{0};

// The per-address lock that keeps pings of one scanner from several processes apart. Losing it only costs
// the serialisation, so every failure here lets the ping go on.
class PingLock
{
public:
    PingLock(const char* modelFolder, const char* address)
    {
        char folder[512] = {};
        if (COsCfg::GetPath(folder, sizeof folder, OS_PATH_WRITEABLE_FOLDER_XMODELDIRX_DATA, "XMODELDIRX",
                            modelFolder) != OS_STS_SUCCESS ||
            folder[0] == '\0')
            return;
        COsString::SStrReplace(folder, sizeof folder, "data", "common", true);
        COsFile::Create(folder);
        char name[64];
        OsUsbPingLockName(address, name, sizeof name);
        char path[600];
        if (COsString::SStrPrintf(path, sizeof path, "%s/%s", folder, name) < 0)
            return;
        m_file = OS_MAKE(COsFile);
        if (m_file == nullptr ||
            m_file->Open(path, OS_FILEOPEN_ALWAYS, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE) != OS_STS_SUCCESS) {
            m_file.reset();
            return;
        }
        m_locked = m_file->Lock(0, 1, kPingLockTimeoutMs, "ping") == OS_STS_SUCCESS;
    }
    ~PingLock()
    {
        if (m_file == nullptr)
            return;
        if (m_locked)
            m_file->Unlock(0, 1);
        m_file->Close();
    }
    PingLock(const PingLock&) = delete;
    PingLock& operator=(const PingLock&) = delete;

private:
    OsUnique<COsFile> m_file;
    bool m_locked = false;
};

bool EchoIsOn()
{
    int32_t echo = s_i32PingEcho.load();
    if (echo < 0) {
        echo = OsUsbReadEchoSwitch();
        s_i32PingEcho.store(echo);
    }
    return echo != 0 && OsUsbCfgNumber(OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO) != 0;
}

void LogNotFound(const char* host, const char* port, const char* address)
{
    const int64_t now = int64_t(std::time(nullptr));
    const int64_t last = s_i64NotFoundLogged.load();
    const int64_t throttle = OsUsbCfgNumber(OS_CFG_TAG_FORCESTATICIPLOGTHROTTLE);
    // A clock that went back logs again.
    if (last != 0 && now >= last && now - last < throttle)
        return;
    s_i64NotFoundLogged.store(now);
    char redactedHost[256];
    COsString::SStrCpy(redactedHost, sizeof redactedHost, COsString::StrRedactIpDns(host));
    OS_LOG_DEBUG("usbpnp>>> COsUsb::Ping: Scanner not found...<%s> <%s> <%s>", redactedHost, port,
                 COsString::StrRedactIpDns(address));
}

// One pass: connect up to the tries, then the echo. Returns whether it connected; another pass is asked for
// through more.
bool PingPass(const char* host, const char* address, const char* target, const char* port, int32_t tries,
              int32_t timeoutMs, EOSSOCKETTLS* tlsOut, bool throttleLog, EOSSOCKETTLS tls, const char* modelFolder,
              bool& more, bool& failed)
{
    more = false;
    failed = false;
    OsUnique<COsSocket> socket = OS_MAKE(COsSocket);
    if (socket == nullptr) {
        OS_LOG_ERROR("usbpnp>>> COsUsb::Ping: OsMemNew failed...");
        failed = true;
        return false;
    }
    EOSSTS status = OS_STS_FAIL;
    for (int32_t attempt = 0; attempt < tries && status != OS_STS_SUCCESS; ++attempt)
        status = socket->Connect(target, port, "COsUsb::Ping:Lockportout", 0, false, timeoutMs, false, false, tls);
    const bool connected = status == OS_STS_SUCCESS;
    if (std::strcmp(modelFolder, kNoEchoModel) == 0) {
        more = status == OS_STS_BUSY;
    } else if (!connected) {
        if (throttleLog)
            LogNotFound(host, port, address);
        more = status == OS_STS_BUSY;
    } else {
        if (tlsOut != nullptr)
            *tlsOut = socket->IsSecure() != 0 ? OS_SOCKETTLS_ON : OS_SOCKETTLS_OFF;
        if (EchoIsOn()) {
            EOSSTS readStatus = OS_STS_SUCCESS;
            const uint32_t echoMs = uint32_t(OsUsbCfgNumber(OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO));
            // A scanner that drops the line at the echo has answered; no further pass.
            if (OsUsbEchoTest(*socket, kPingText, echoMs, "lockout", &readStatus) != OS_STS_SUCCESS)
                more = readStatus != OS_STS_OFFLINE;
        }
    }
    socket->Close(false);
    return connected;
}

} // namespace

int64_t OsUsbCfgNumber(uint32_t tag)
{
    return OsCfgNumber(tag, 0);
}

int32_t OsUsbReadEchoSwitch()
{
    int32_t echo = int32_t(OsUsbCfgNumber(OS_CFG_TAG_FORCENETCONNECTECHO));
    if (COsCfg::ExistEnv("VTX_NETCONNECTECHO") == OS_STS_SUCCESS)
        echo = COsCfg::GetEnvLong("VTX_NETCONNECTECHO", echo);
    return echo;
}

EOSSTS OsUsbEchoTest(COsSocket& socket, const char* token, uint32_t timeoutMs, const char* pipeWord, EOSSTS* readStatus)
{
    if (readStatus != nullptr)
        *readStatus = OS_STS_SUCCESS;
    const size_t length = std::strlen(token) + 1;
    unsigned long written = 0;
    EOSSTS status =
        socket.Write(reinterpret_cast<const unsigned char*>(token), (unsigned long)length, &written, timeoutMs);
    if (status == OS_STS_SUCCESS && written != length)
        status = OS_STS_FAIL;
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: write echo failed: %s, we're changing this to a busy...%d <%s> %d",
                     pipeWord, status, token, int(written));
        return status;
    }
    // The echo may come in pieces; it ends with its zero byte.
    unsigned char echo[kEchoMax + 1] = {};
    size_t have = 0;
    const OsDeadline deadline(timeoutMs);
    while (have < kEchoMax && (have == 0 || echo[have - 1] != 0)) {
        unsigned long got = 0;
        status = socket.ReadRaw(echo + have, (unsigned long)(kEchoMax - have), &got,
                                std::max<uint32_t>(deadline.RemainingMs(), 1));
        if (status != OS_STS_SUCCESS)
            break;
        have += got;
    }
    if (readStatus != nullptr)
        *readStatus = status;
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: read echo failed: %s, we're changing this to a busy...%d <%s> %d",
                     pipeWord, status, token, int(have));
        return status;
    }
    echo[kEchoMax] = 0;
    if (std::strcmp(reinterpret_cast<const char*>(echo), token) != 0) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: echo compare failed(%s,%s): %s, we're changing this to a busy...",
                     reinterpret_cast<const char*>(echo), token, pipeWord);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

void OsUsbPingLockName(const char* address, char* name, size_t size)
{
    char digits[64] = {};
    COsString::SStrCpy(digits, sizeof digits, address != nullptr ? address : "");
    COsString::SStrReplace(digits, sizeof digits, ".", "0", true);
    const unsigned long long number = std::strtoull(digits, nullptr, 10);
    COsString::SStrPrintf(name, size, "ping_%llx.lock", number);
}

bool COsUsb::Ping(const char* host, uint32_t lockOutPort, uint32_t lockInPort, int32_t tries, int32_t timeoutMs,
                  EOSSOCKETTLS* tlsOut, char* addressOut, size_t addressSize, bool throttleLog, EOSSOCKETTLS tls,
                  const char* modelFolder)
{
    if (addressOut != nullptr && addressSize > 0)
        addressOut[0] = '\0';
    // No check asked for: the static-address poller relies on this being reachable.
    if (tries == 0 || timeoutMs == 0)
        return true;
    char outPort[16];
    char inPort[16];
    COsString::SStrPrintf(outPort, sizeof outPort, "%u", lockOutPort != 0 ? lockOutPort : 5000u);
    COsString::SStrPrintf(inPort, sizeof inPort, "%u", lockInPort != 0 ? lockInPort : 5001u);
    (void)inPort;
    if (tlsOut != nullptr)
        *tlsOut = OS_SOCKETTLS_UNSET;
    if (modelFolder == nullptr || modelFolder[0] == '\0') {
        OS_LOG_ERROR("a_szFolder is null or empty...");
        return false;
    }
    if (host == nullptr || host[0] == '\0') {
        OS_LOG_ERROR("null argument...");
        return false;
    }
    char address[256] = {};
    if (addressOut != nullptr || tlsOut == nullptr) {
        if (DnsLookup(host, address, sizeof address) != OS_STS_SUCCESS || address[0] == '\0') {
            OS_LOG_DEBUG("QueryA failed...<%s>", COsString::StrRedactIpDns(host));
            return false;
        }
    }
    // Connects take dotted addresses only: with just a TLS output the host is resolved for the connect alone,
    // and a name that does not resolve is a failed connect.
    char target[256] = {};
    if (address[0] != '\0')
        COsString::SStrCpy(target, sizeof target, address);
    else if (DnsLookup(host, target, sizeof target) != OS_STS_SUCCESS || target[0] == '\0')
        return false;
    const PingLock lock(modelFolder, address);
    for (int retry = 0;; ++retry) {
        bool more = false;
        bool failed = false;
        const bool connected = PingPass(host, address, target, outPort, tries, timeoutMs, tlsOut, throttleLog, tls,
                                        modelFolder, more, failed);
        if (failed)
            return false;
        if (addressOut != nullptr && addressSize > 0 && address[0] != '\0' && connected)
            COsString::SStrCpy(addressOut, addressSize, address);
        if (!more || retry >= kMorePasses)
            return connected;
        OS_LOG_DEBUG("usbpnp>>> ping retry %d", retry + 1);
        COsTime::Sleep(0, __FILE__, __LINE__);
    }
}
