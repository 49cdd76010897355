// The scanner's resource lock: one computer at a time owns a network scanner. The request goes out on the
// lock-out connection, the reply comes back on the lock-in connection, and a granted lock names the ports of the
// data pipes, which are connected in the order the reply lists them.
#include <algorithm>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "transport/os_cosusb_impl.h"
#include "transport/os_cosusb_lock.h"
#include "transport/os_cosusb_ping.h"
#include "transport/os_cosusb_resourcelock.h"

namespace {

constexpr size_t kRequestSize = 2048;
constexpr size_t kReplySize = 2048;
constexpr size_t kUnlockReplySize = 1024;
constexpr size_t kUsbRequestMax = 511;
constexpr int kRetries = 2;
constexpr int kLockOutConnects = 3;
constexpr int kRetrySleepMs = 1000;
constexpr int kWakingSlack = 3;

// -1 until the first device lock of the process reads it.
std::atomic<int32_t> s_i32LockEcho{-1};

// A constant table of a few rows: its field order follows the rows as written, not the padding.
struct PipeRow // NOLINT(clang-analyzer-optin.performance.Padding)
{
    EOSUSBPIPE kind;
    uint32_t connectTag;
    uint32_t echoTag;
    uint32_t transferTag;
    bool readFloor;       // a read pipe: its time-out is at least the reply's floor
    const char* name;     // of the connection
    const char* nameBoth; // when its port equals the twin's
    EOSUSBPIPE twin;
    const char* portWord; // in the port log line
    const char* pipeWord; // in the failure lines
};

constexpr PipeRow kRows[] = {
    {OS_USBPIPE_LOCKOUT, OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECT, OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTLOCKOUTWRITE, false, "UsbPipeLockOut", nullptr, OS_USBPIPE_UNDEFINED, "LockOut",
     "lockout"},
    {OS_USBPIPE_LOCKIN, OS_CFG_TAG_FORCENETTIMEOUTLOCKINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTLOCKINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD, false, "UsbPipeLockIn", "UsbPipeLockInOut", OS_USBPIPE_LOCKOUT, "LockIn",
     "lockin"},
    {OS_USBPIPE_CONTROL, OS_CFG_TAG_FORCENETTIMEOUTLOCKINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTLOCKINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTLOCKINREAD, false, "UsbPipeControl", nullptr, OS_USBPIPE_UNDEFINED, "Control",
     "control"},
    {OS_USBPIPE_BULKIN, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTBULKINREAD, true, "UsbPipeBulkIn", "UsbPipeBulkInOut", OS_USBPIPE_BULKOUT, "BulkIn",
     "bulkin"},
    {OS_USBPIPE_BULKOUT, OS_CFG_TAG_FORCENETTIMEOUTBULKOUTCONNECT, OS_CFG_TAG_FORCENETTIMEOUTBULKOUTCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTBULKOUTWRITE, false, "UsbPipeBulkOut", nullptr, OS_USBPIPE_UNDEFINED, "BulkOut",
     "bulkout"},
    {OS_USBPIPE_IMAGEFRONT, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTBULKINREAD, true, "UsbPipeImageFront", nullptr, OS_USBPIPE_UNDEFINED, "ImageFront",
     "imagefront"},
    {OS_USBPIPE_IMAGEREAR, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTBULKINREAD, true, "UsbPipeImageRear", nullptr, OS_USBPIPE_UNDEFINED, "ImageRear",
     "imagerear"},
    {OS_USBPIPE_INTERRUPT, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTBULKINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTBULKINREAD, true, "UsbPipeInterrupt", nullptr, OS_USBPIPE_UNDEFINED, "Interrupt",
     "interrupt"},
    {OS_USBPIPE_MGRIN, OS_CFG_TAG_FORCENETTIMEOUTMGRINCONNECT, OS_CFG_TAG_FORCENETTIMEOUTMGRINCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTMGRINREAD, true, "UsbPipeMgrIn", "UsbPipeMgrInOut", OS_USBPIPE_MGROUT, "MgrIn", "mgrin"},
    {OS_USBPIPE_MGROUT, OS_CFG_TAG_FORCENETTIMEOUTMGROUTCONNECT, OS_CFG_TAG_FORCENETTIMEOUTMGROUTCONNECTECHO,
     OS_CFG_TAG_FORCENETTIMEOUTMGROUTWRITE, false, "UsbPipeMgrOut", nullptr, OS_USBPIPE_UNDEFINED, "MgrOut", "mgrout"},
    {OS_USBPIPE_BULKOUTINTERRUPT, OS_CFG_TAG_FORCENETTIMEOUTBULKOUTINTERRUPTCONNECT,
     OS_CFG_TAG_FORCENETTIMEOUTBULKOUTINTERRUPTCONNECTECHO, OS_CFG_TAG_FORCENETTIMEOUTBULKOUTINTERRUPTWRITE, false,
     "UsbPipeBulkOutInterrupt", nullptr, OS_USBPIPE_UNDEFINED, "BulkOutInterrupt", "bulkoutinterrupt"},
};

const PipeRow* RowOf(EOSUSBPIPE kind)
{
    for (const PipeRow& row : kRows) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

bool IsNormalMode(const char* mode)
{
    return mode[0] == '\0' || std::strcmp(mode, "normal") == 0;
}

// One transfer of the exchange on the lock pipes. Exchange transfers never reconnect: a reconnection would lock
// again under the word this thread holds.
EOSSTS OsUsbLockTransfer(COsUsbImpl& impl, bool usb, EOSUSBIOCTL code, void* data, uint64_t size, uint64_t* done)
{
    if (usb)
        return impl.Ioctl(code, nullptr, 0, data, size, done, true, 0);
    return impl.IoctlSocket(code, nullptr, 0, data, size, done, true, 0);
}

// Which line a full release logs.
enum class FullLine
{
    Failed,
    Busy,
    Waking,
    NotOwner,
    Unrecognized,
    Mismatch,
};

void LogFull(FullLine line, int ref, EOSSTS status)
{
    switch (line) {
    case FullLine::Failed:
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: failed to lock the scanner...(ref=%d)...%d", ref, status);
        break;
    case FullLine::Busy:
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: scanner reports busy...(ref=%d)...%d", ref, status);
        break;
    case FullLine::Waking:
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: ResourceLock: waking...(ref=%d)...%d", ref, status);
        break;
    case FullLine::NotOwner:
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: scanner reports notowner...(ref=%d)...%d", ref, status);
        break;
    case FullLine::Unrecognized:
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: unrecognized error...(ref=%d)...%d", ref, status);
        break;
    case FullLine::Mismatch:
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: VID/PID mismatch...(ref=%d)...%d", ref, status);
        break;
    }
}

// How one attempt ended.
enum class Outcome
{
    Granted,
    Again, // sockets closed, ping lock released, one second later a new attempt
    Early, // the file lock stays; the count drops
    Full,  // everything is released
};

class Exchange
{
public:
    Exchange(COsUsbImpl& impl, OsUsbState& state, bool usb, uint16_t* vid, uint16_t* pid)
        : m_impl(impl), m_state(state), m_info(*state.posusbinfo.load()), m_usb(usb), m_vid(vid), m_pid(pid)
    {
    }

    EOSSTS Run()
    {
        for (;;) {
            m_status = OS_STS_SUCCESS;
            const Outcome outcome = m_usb ? AttemptUsb() : AttemptNet();
            switch (outcome) {
            case Outcome::Granted:
                ReleasePingLock();
                m_state.lock.blScannerLockHeld = true;
                return OS_STS_SUCCESS;
            case Outcome::Again:
                if (!m_usb)
                    m_impl.FreeSockets();
                ReleasePingLock();
                COsTime::Sleep(kRetrySleepMs, __FILE__, __LINE__);
                continue;
            case Outcome::Early:
                return FailEarly();
            case Outcome::Full:
                return FailFull();
            }
        }
    }

private:
    // --- the attempts ---

    Outcome AttemptNet()
    {
        COsString::SStrPrintf(m_token, sizeof m_token, "%llu",
                              static_cast<unsigned long long>(COsTime::OsTimeGetPerformanceTick()));
        m_madeSockets = false;
        if (HasAnySocket())
            m_impl.FreeSockets();
        if (!TakePingLock())
            return Early(OS_STS_BUSY);
        if (const Outcome outcome = ConnectLockPipes(); outcome != Outcome::Granted)
            return outcome;
        if (const Outcome outcome = SendAndEvaluate(); outcome != Outcome::Granted)
            return outcome;
        return m_madeSockets ? ConnectDataPipes() : Outcome::Granted;
    }

    Outcome AttemptUsb() { return SendAndEvaluate(); }

    Outcome SendAndEvaluate()
    {
        std::string reply;
        if (const Outcome outcome = SendRequest(reply); outcome != Outcome::Granted)
            return outcome;
        OS_LOG_DEBUG("usb>>> %s", reply.c_str());
        return Evaluate(reply);
    }

    // --- ping lock ---

    bool TakePingLock()
    {
        OsUsbLockState& lock = m_state.lock;
        if (lock.posfilePing == nullptr)
            return true;
        if (!lock.posfilePing->IsOpen()) {
            char path[600] = {};
            const COsCfg* const cfg = g_poscfg;
            const char* const root =
                cfg != nullptr ? cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYSHARED) : nullptr;
            COsString::SStrPrintf(path, sizeof path, "%s/qescannerservice/ping", root != nullptr ? root : "");
            COsFile::Create(path);
            COsString::SStrCat(path, sizeof path, "/lock");
            const EOSSTS status =
                lock.posfilePing->Open(path, OS_FILEOPEN_ALWAYS, OS_FILEACCESS_READWRITE, OS_FILESHARE_READWRITE);
            if (status != OS_STS_SUCCESS) {
                OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: device lock deviceLock failed to open Lock file...<%s> %d",
                             path, status);
                OS_DELETE(lock.posfilePing);
                return true;
            }
        }
        const int32_t timeout = int32_t(OsUsbCfgNumber(OS_CFG_TAG_FORCENETPINGLOCKTIMEOUT) * 10);
        const EOSSTS status = lock.posfilePing->Lock(0, 1, timeout, "devicelock.ping");
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: ping failed, we're changing this to a busy...%d", status);
            return false;
        }
        m_pingLocked = true;
        return true;
    }

    void ReleasePingLock()
    {
        if (m_pingLocked && m_state.lock.posfilePing != nullptr && m_state.lock.posfilePing->IsOpen())
            m_state.lock.posfilePing->Unlock(0, 1);
        m_pingLocked = false;
    }

    // --- connections ---

    bool HasAnySocket() const
    {
        for (size_t kind = OS_USBPIPE_BULKIN; kind < OS_USBPIPE_LAST; ++kind) {
            if (OsUsbSocketOf(&m_info, EOSUSBPIPE(kind)) != nullptr)
                return true;
        }
        return false;
    }

    // The scanner's host as a dotted address: connects take nothing else.
    const char* Host()
    {
        if (m_host[0] == '\0') {
            const char* const name =
                m_info.osusbfind.szIpdns[0] != '\0' ? m_info.osusbfind.szIpdns : m_info.osusbfind.szAddress;
            if (COsUsb::DnsLookup(name, m_host, sizeof m_host) != OS_STS_SUCCESS)
                m_host[0] = '\0';
        }
        return m_host;
    }

    const char* ConnectionName(const PipeRow& row) const
    {
        if (row.nameBoth == nullptr)
            return row.name;
        const auto& pipes = m_state.osusbopen.aosusbopenpipe;
        return std::strcmp(pipes[row.kind].szSocketPort, pipes[row.twin].szSocketPort) == 0 ? row.nameBoth : row.name;
    }

    void NotePort(const PipeRow& row, EOSUSBPIPE entry, uint32_t port, const char* word)
    {
        char* const text = m_state.osusbopen.aosusbopenpipe[entry].szSocketPort;
        OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: %s: port %s -> %d", word, text, int(port));
        COsString::SStrPrintf(text, sizeof m_state.osusbopen.aosusbopenpipe[entry].szSocketPort, "%u", port);
        (void)row;
    }

    uint32_t TransferTimeout(const PipeRow& row) const
    {
        const uint32_t timeout = uint32_t(OsUsbCfgNumber(row.transferTag));
        return row.readFloor ? std::max(timeout, m_state.pipes.u32ReadTimeoutFloor) : timeout;
    }

    // Creates and connects the socket of one entry; false with the status when it did not connect.
    bool Connect(const PipeRow& row, EOSUSBPIPE entry, int tries, bool& created)
    {
        created = false;
        COsSocket* socket = OS_NEW(COsSocket);
        if (socket == nullptr)
            return false;
        created = true;
        std::atomic_ref<COsSocket*>(m_info.apossocket[entry]).store(socket);
        m_state.pipes.au32Timeout[entry] = TransferTimeout(row);
        const char* const port = m_state.osusbopen.aosusbopenpipe[entry].szSocketPort;
        const int timeout = int(OsUsbCfgNumber(row.connectTag));
        m_status = OS_STS_FAIL;
        for (int attempt = 0; attempt < tries; ++attempt) {
            m_status = Host()[0] == '\0' ? OS_STS_FAIL
                                         : socket->Connect(Host(), port, ConnectionName(row), 0, false, timeout, false,
                                                           false, m_info.osusbfind.eossockettls);
            if (m_status == OS_STS_SUCCESS)
                return true;
            if (tries == 1 || (m_status != OS_STS_FAIL && m_status != OS_STS_PROCESSEXITED))
                break;
            COsTime::Sleep(kRetrySleepMs, __FILE__, __LINE__);
        }
        return false;
    }

    bool Echo(const PipeRow& row, EOSUSBPIPE entry)
    {
        const uint32_t timeout = uint32_t(OsUsbCfgNumber(row.echoTag));
        if (s_i32LockEcho.load() == 0 || timeout == 0)
            return true;
        return OsUsbEchoTest(*OsUsbSocketOf(&m_info, entry), m_token, timeout, row.pipeWord) == OS_STS_SUCCESS;
    }

    Outcome ConnectLockPipe(EOSUSBPIPE kind, uint32_t port, int tries, const char* failure)
    {
        const PipeRow& row = *RowOf(kind);
        NotePort(row, kind, port, row.portWord);
        bool created = false;
        if (!Connect(row, kind, tries, created)) {
            if (!created) {
                OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: OsMemNew failed...");
                m_impl.FreeSockets();
                return Early(OS_STS_FAIL);
            }
            OS_LOG_ERROR("%s", failure);
            m_impl.FreeSockets();
            return Early(OS_STS_BUSY);
        }
        if (!Echo(row, kind)) {
            m_impl.FreeSockets();
            return Early(OS_STS_BUSY);
        }
        return Outcome::Granted;
    }

    Outcome ConnectLockPipes()
    {
        // Each port read once: an open on another thread may store new ones meanwhile.
        if (const uint32_t out = m_state.pipes.au32Ports[OS_USBPIPE_LOCKOUT]; out != 0) {
            const Outcome outcome = ConnectLockPipe(
                OS_USBPIPE_LOCKOUT, out, kLockOutConnects,
                "usb>>> COsUsbImpl::DeviceLock: Connect failed: lockout, we're changing this to a busy...");
            if (outcome != Outcome::Granted)
                return outcome;
        }
        // Without a lock-in port no data pipes are connected later either.
        const uint32_t in = m_state.pipes.au32Ports[OS_USBPIPE_LOCKIN];
        if (in == 0)
            return Outcome::Granted;
        const Outcome outcome =
            ConnectLockPipe(OS_USBPIPE_LOCKIN, in, 1,
                            "usb>>> COsUsbImpl::DeviceLock: Connect failed: lockin, we're changing this to a busy...");
        if (outcome != Outcome::Granted)
            return outcome;
        m_madeSockets = true;
        return Outcome::Granted;
    }

    Outcome ConnectDataPipes()
    {
        bool interruptDone = false;
        for (const EOSUSBPIPE kind : m_state.pipes.aeosusbpipeOrder) {
            if (kind == OS_USBPIPE_UNDEFINED)
                break;
            const bool interrupt = kind == OS_USBPIPE_INTERRUPT || kind == OS_USBPIPE_BULKINTERRUPT;
            if (interrupt && interruptDone)
                continue;
            const EOSUSBPIPE entry = interrupt ? OS_USBPIPE_INTERRUPT : kind;
            const PipeRow* const row = RowOf(entry);
            // One interrupt connection: the bulk-interrupt port wins over the interrupt port.
            // Each port read once: an open on another thread may store new ones meanwhile.
            const auto& ports = m_state.pipes.au32Ports;
            const uint32_t bulkInterrupt = ports[OS_USBPIPE_BULKINTERRUPT];
            const uint32_t entryPort = ports[entry];
            const uint32_t port = interrupt && bulkInterrupt != 0 ? bulkInterrupt : entryPort;
            if (row == nullptr || m_state.osusbopen.aosusbopenpipe[entry].eosusbpipe == OS_USBPIPE_UNDEFINED ||
                port == 0)
                continue;
            if (interrupt) {
                interruptDone = true;
                NotePort(*row, entry, entryPort, "Interrupt");
                if (bulkInterrupt != 0)
                    NotePort(*row, entry, bulkInterrupt, "BulkInterrupt");
            } else {
                NotePort(*row, entry, port, row->portWord);
            }
            bool created = false;
            const int ref = int(m_state.lock.u32RefCount.load());
            if (!Connect(*row, entry, 1, created)) {
                if (!created)
                    OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: OsMemNew failed...(ref=%d)...%d", ref, m_status);
                else
                    OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: Connect failed: %s...(ref=%d)...%d (changing to busy)",
                                 row->pipeWord, ref, m_status);
                return Full(OS_STS_BUSY, FullLine::Failed);
            }
            if (!Echo(*row, entry)) {
                OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: socket echo test failed: %s...(ref=%d)", row->pipeWord,
                             ref);
                return Full(OS_STS_BUSY, FullLine::Failed);
            }
        }
        return Outcome::Granted;
    }

    // --- request and reply ---

    EOSSTS Transfer(EOSUSBIOCTL code, void* data, uint64_t size, uint64_t* done)
    {
        return OsUsbLockTransfer(m_impl, m_usb, code, data, size, done);
    }

    Outcome SendRequest(std::string& reply)
    {
        OsUsbLockState& lock = m_state.lock;
        ++lock.u32TaskCounter;
        char request[kRequestSize] = {};
        uint64_t length = 0;
        m_impl.GetTaskLock(request, sizeof request, &length, lock.u32TaskCounter);
        OS_LOG_DEBUG("usb>>> %s", request);
        std::string text(request, size_t(length));
        if (m_usb) {
            if (lock.apostask[0] != nullptr) {
                text = OsUsbLockWithoutInquiry(text).substr(0, kUsbRequestMax);
            } else if (!IsNormalMode(lock.szLockMode)) {
                // The scanner keeps its lock in this mode: what it said before stands.
                reply = lock.szSavedReply;
                return Outcome::Granted;
            }
        }
        uint64_t sent = 0;
        EOSSTS status = Transfer(OS_USBIOCTL_LOCKOUT, text.data(), text.size(), &sent);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: failed to lock the scanner...%s", lock.szLockFilePath);
            return Full(status, FullLine::Failed);
        }
        char buffer[kReplySize] = {};
        uint64_t got = 0;
        status = Transfer(OS_USBIOCTL_LOCKIN, buffer, sizeof buffer - 1, &got);
        if (status != OS_STS_SUCCESS) {
            if ((status == OS_STS_BUSY || status == OS_STS_OFFLINE) && m_offlineRetries >= 1) {
                OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: offline (we might be waking up)...(%d > 0)",
                             m_offlineRetries);
                --m_offlineRetries;
                return Outcome::Again;
            }
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: failed to lock the scanner...%d %d %s", status,
                         m_offlineRetries, lock.szLockFilePath);
            return Full(status, FullLine::Failed);
        }
        buffer[std::min<uint64_t>(got, sizeof buffer - 1)] = '\0';
        reply = buffer;
        return Outcome::Granted;
    }

    Outcome Evaluate(const std::string& text)
    {
        OsUsbLockState& lock = m_state.lock;
        const OsUsbLockReply reply = OsUsbParseLockReply(text);
        if (reply.blHasVid) {
            if (m_vid != nullptr)
                *m_vid = uint16_t(reply.u32Vid);
            if (m_pid != nullptr)
                *m_pid = uint16_t(reply.u32Pid);
            const uint32_t vid = reply.u32Vid & 0xFFFFu;
            const uint32_t pid = reply.u32Pid & 0xFFFFu;
            const int32_t ownVid = m_info.osusbfind.lVid;
            const int32_t ownPid = m_info.osusbfind.lPid;
            if ((ownVid != 0 && uint32_t(ownVid) != vid) || (ownPid != 0 && uint32_t(ownPid) != pid)) {
                OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: VID/PID mismatch: vid=0x%04x/0x%04x pid=0x%04x/0x%04x",
                             vid, unsigned(ownVid), pid, unsigned(ownPid));
                return Full(OS_STS_OFFLINE, FullLine::Mismatch);
            }
        }
        if (reply.strStatus == "success")
            return Granted(reply, text);
        if (reply.strStatus == "waking")
            OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: failed to lock the scanner...<%s>", text.c_str());
        else
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: failed to lock the scanner...<%s>", text.c_str());
        if (reply.strStatus == "busy") {
            if (m_busyRetries >= 1) {
                OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: busy...(%d > 0)", m_busyRetries);
                --m_busyRetries;
                return Outcome::Again;
            }
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: scanner reports busy...%s", lock.szLockFilePath);
            return Full(OS_STS_BUSY, FullLine::Busy);
        }
        if (reply.strStatus == "waking") {
            const char* const count = reply.strWakingCount.c_str();
            const char* const most = reply.strWakingMax.c_str();
            OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceLock: waking...<%s> <%s>", count, most);
            if (std::strtol(count, nullptr, 10) >= std::strtol(most, nullptr, 10) + kWakingSlack) {
                OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: timeout waiting for scanner to wake...<%s> <%s>", count,
                             most);
                return Full(OS_STS_BUSY, FullLine::Waking);
            }
            return Outcome::Again;
        }
        if (reply.strStatus == "notowner") {
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: scanner reports notowner...%s", lock.szLockFilePath);
            return Full(OS_STS_NOTOWNER, FullLine::NotOwner);
        }
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: unrecognized error...<%s>", text.c_str());
        return Full(OS_STS_BUSY, FullLine::Unrecognized);
    }

    Outcome Granted(const OsUsbLockReply& reply, const std::string& text)
    {
        OsUsbLockState& lock = m_state.lock;
        OsUsbPipeSettings& pipes = m_state.pipes;
        m_state.framing.u32LockId = reply.u32LockId;
        if (!reply.blInquiry)
            return Outcome::Granted;
        for (size_t kind = OS_USBPIPE_BULKIN; kind <= OS_USBPIPE_BULKOUTINTERRUPT; ++kind) {
            if (kind != OS_USBPIPE_LOCKIN && kind != OS_USBPIPE_LOCKOUT)
                pipes.au32Ports[kind] = reply.au32Ports[kind];
        }
        pipes.u32ReadTimeoutFloor = reply.u32ReadTimeoutFloorMs;
        COsString::SStrCpy(lock.szLockMode, sizeof lock.szLockMode, reply.strLockMode.c_str());
        std::memcpy(pipes.aeosusbpipeOrder, reply.aeosusbpipeOrder, sizeof pipes.aeosusbpipeOrder);
        OS_DELETE(lock.apostask[0]);
        const std::string saved = OsUsbLockSavedReply(text);
        COsString::SStrNcpy(lock.szSavedReply, sizeof lock.szSavedReply, saved.c_str(),
                            std::min(saved.size(), sizeof lock.szSavedReply - 1));
        return Outcome::Granted;
    }

    // --- failures ---

    Outcome Early(EOSSTS status)
    {
        m_status = status;
        return Outcome::Early;
    }

    Outcome Full(EOSSTS status, FullLine line)
    {
        m_status = status;
        m_fullLine = line;
        return Outcome::Full;
    }

    EOSSTS FailEarly()
    {
        OsUsbLockState& lock = m_state.lock;
        const uint32_t count = OsUsbDeviceLockDrop(m_state);
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceLock: failed to lock the scanner...(ref=%d)...%s %d", int(count),
                     lock.szLockFilePath, m_status);
        ReleasePingLock();
        return m_status;
    }

    EOSSTS FailFull()
    {
        OsUsbLockState& lock = m_state.lock;
        if (lock.u32RefCount > 0)
            --lock.u32RefCount;
        LogFull(m_fullLine, int(lock.u32RefCount.load()), m_status);
        m_impl.DeviceUnlock(true, true);
        ReleasePingLock();
        return m_status;
    }

    COsUsbImpl& m_impl;
    OsUsbState& m_state;
    OsUsbInfo& m_info;
    const bool m_usb;
    uint16_t* const m_vid;
    uint16_t* const m_pid;
    int m_busyRetries = kRetries;
    int m_offlineRetries = kRetries;
    bool m_madeSockets = false;
    bool m_pingLocked = false;
    EOSSTS m_status = OS_STS_SUCCESS;
    FullLine m_fullLine = FullLine::Failed;
    char m_token[32] = {};
    char m_host[256] = {};
};

void BuildLockRequests(OsUsbLockState& lock)
{
    const char* const user = COsCfg::InfoGetString(OS_CFGINFO_OS_USERNAME, 0, false);
    for (int variant = 0; variant < 2; ++variant) {
        COsXmlTask*& task = lock.apostask[variant];
        if (task == nullptr) {
            // The variant with the inquiry goes for good after its first answer.
            if (variant == 0)
                continue;
            task = OS_NEW(COsXmlTask);
            if (task == nullptr)
                continue;
        }
        if (task->Size() != 0 && task->GetTaskBuffer() != nullptr && task->GetTaskBuffer()[0] != '\0')
            continue;
        task->Clear();
        task->StartTask(1, 0, nullptr, nullptr);
        task->StartCommand("resourcelock", 1);
        task->AddArgumentSafe("userid", user != nullptr ? user : "");
        if (variant == 0)
            task->AddArgument("getinquiry", "true");
        task->AddArgument("pcid", lock.szPcid);
        task->FinalizeCommand("resourcelock");
        task->FinalizeTask(false, false);
    }
}

} // namespace

void OsUsbLockReadEchoSwitch()
{
    if (s_i32LockEcho.load() < 0)
        s_i32LockEcho.store(OsUsbReadEchoSwitch());
}

EOSSTS OsUsbScannerLock(COsUsbImpl& impl, OsUsbState& state, uint16_t* vid, uint16_t* pid)
{
    OsUsbInfo* const info = state.posusbinfo.load();
    if (info == nullptr)
        return OS_STS_FAIL;
    const bool usb = info->osusbfind.eosusbwire == OS_USBWIRE_USB;
    Exchange exchange(impl, state, usb, vid, pid);
    return exchange.Run();
}

EOSSTS OsUsbScannerUnlock(COsUsbImpl& impl, OsUsbState& state)
{
    OsUsbLockState& lock = state.lock;
    OsUsbInfo* const info = state.posusbinfo.load();
    if (info == nullptr)
        return OS_STS_FAIL;
    const bool usb = info->osusbfind.eosusbwire == OS_USBWIRE_USB;
    ++lock.u32TaskCounter;
    COsXmlTask*& task = lock.apostask[2];
    if (task == nullptr)
        task = OS_NEW(COsXmlTask);
    if (task == nullptr)
        return OS_STS_LOWMEMORY;
    task->Clear();
    task->StartTask(uint32_t(lock.u32TaskCounter), 0u, nullptr, nullptr);
    task->StartCommand("resourceunlock", 1);
    task->AddArgument("lockid", (unsigned int)state.framing.u32LockId.load());
    task->FinalizeCommand("resourceunlock");
    task->FinalizeTask(false, false);
    const char* const text = task->GetTaskBuffer();
    OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceUnlock: %s", text != nullptr ? text : "");
    if (text == nullptr)
        return OS_STS_FAIL;
    if (usb && !IsNormalMode(lock.szLockMode))
        return OS_STS_SUCCESS;

    std::string request(text);
    uint64_t sent = 0;
    const EOSSTS status = OsUsbLockTransfer(impl, usb, OS_USBIOCTL_LOCKOUT, request.data(), request.size(), &sent);
    if (status != OS_STS_SUCCESS) {
        OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceUnlock: failed to unlock the scanner...%d", status);
    } else {
        char reply[kUnlockReplySize] = {};
        uint64_t got = 0;
        const EOSSTS read = OsUsbLockTransfer(impl, usb, OS_USBIOCTL_LOCKIN, reply, sizeof reply - 1, &got);
        if (read != OS_STS_SUCCESS) {
            OS_LOG_ERROR("usb>>> COsUsbImpl::DeviceUnlock: failed to unlock the scanner, but we're going to keep "
                         "going...%d",
                         read);
        } else {
            reply[std::min<uint64_t>(got, sizeof reply - 1)] = '\0';
            OS_LOG_DEBUG("usb>>> COsUsbImpl::DeviceUnlock: %s", reply);
        }
    }
    if (IsNormalMode(lock.szLockMode))
        state.framing.u32LockId = 0;
    return status;
}

uint64_t COsUsbImpl::GetTaskLock(char* a_szBuffer, size_t a_sizetBuffer, uint64_t* a_pu64Length, uint32_t a_u32Id)
{
    OsUsbLockState& lock = m_pstate->lock;
    BuildLockRequests(lock);
    COsXmlTask* const task = lock.apostask[0] != nullptr ? lock.apostask[0] : lock.apostask[1];
    uint64_t length = 0;
    if (task != nullptr) {
        task->SetId(a_u32Id);
        const char* const text = task->GetTaskBuffer();
        length = text != nullptr ? std::strlen(text) : 0;
        if (a_szBuffer != nullptr && a_sizetBuffer > 0 && text != nullptr)
            COsString::SStrCpy(a_szBuffer, a_sizetBuffer, text);
    }
    if (a_pu64Length != nullptr)
        *a_pu64Length = length;
    return length;
}

uint64_t COsUsb::GetTaskLock(char* a_szBuffer, size_t a_sizetBuffer, uint64_t* a_pu64Length, uint32_t a_u32Id)
{
    OS_REQUIRE_IMPL(m_posusbimpl, 0);
    return m_posusbimpl->GetTaskLock(a_szBuffer, a_sizetBuffer, a_pu64Length, a_u32Id);
}

void COsUsbImpl::FreeSockets()
{
    OS_LOG_DEBUG("usb>>> FreeSockets...");
    OsUsbInfo* const info = Info();
    OsUsbFraming& framing = m_pstate->framing;
    const EOSUSBWIRE wire = info != nullptr ? info->osusbfind.eosusbwire : OS_USBWIRE_UNDEFINED;
    if (wire != OS_USBWIRE_ETHER && wire != OS_USBWIRE_WIFI && wire != OS_USBWIRE_STATICIP) {
        OsUsbLockSent(framing).store(false);
        OsUsbUnlockSent(framing).store(false);
        return;
    }
    // Transfers still running read these; each pipe's own close clears them again once its users have left.
    for (size_t pipe = 0; pipe < OS_USBPIPES; ++pipe) {
        OsUsbPending(framing, EOSUSBPIPE(pipe)).store(false);
        OsUsbRemaining(framing, EOSUSBPIPE(pipe)).store(0);
    }
    const EOSUSBPIPE* const order = m_pstate->pipes.aeosusbpipeOrder;
    size_t used = 0;
    while (used < OS_USBPIPES && order[used] != OS_USBPIPE_UNDEFINED)
        ++used;
    // Data pipes last-connected first, then whatever is left in pipe order: lock in before lock out.
    for (size_t slot = used; slot-- > 0;) {
        const EOSUSBPIPE kind = order[slot] == OS_USBPIPE_BULKINTERRUPT ? OS_USBPIPE_INTERRUPT : order[slot];
        if (kind >= OS_USBPIPE_BULKIN && kind < OS_USBPIPE_LAST && OsUsbSocketOf(info, kind) != nullptr)
            CloseSocketWhenIdle(kind);
    }
    for (int kind = OS_USBPIPE_BULKIN; kind < OS_USBPIPE_LAST; ++kind) {
        if (OsUsbSocketOf(info, EOSUSBPIPE(kind)) != nullptr)
            CloseSocketWhenIdle(EOSUSBPIPE(kind));
    }
    OsUsbLockSent(framing).store(false);
    OsUsbUnlockSent(framing).store(false);
}
