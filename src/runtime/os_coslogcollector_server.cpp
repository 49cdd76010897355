// The collector roles of the log collector: listening, the announcement of the central collector, the accept
// thread, the watch of the flush request file, and stopping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_object.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

constexpr uint32_t kFlushMask = 9; // the initial call and writes
constexpr int32_t kThreadStopMs = 70000;
constexpr mode_t kAnnounceMode = 0644; // read by every client, written by the collector alone

void* LogAcceptLaunchpad(void* arg)
{
    return OsThreadLaunchpadRun(arg, [](COsThread& thread) {
        if (auto* const impl = static_cast<COsLogCollectorImpl*>(thread.GetArg()))
            impl->LogAccept();
    });
}

void* LogDataLaunchpad(void* arg)
{
    return OsThreadLaunchpadRun(arg, [](COsThread& thread) {
        auto* const connection = static_cast<OsLogConnection*>(thread.GetArg());
        if (connection != nullptr && connection->poslogcollectorimpl != nullptr)
            connection->poslogcollectorimpl->LogData(*connection);
    });
}

EOSSTS MonitorFlushCallbackLaunchpad(void* owner)
{
    auto* const monitor = static_cast<COsFile*>(owner);
    bool initial = false;
    char path[1024] = {};
    void* arg = nullptr;
    if (monitor == nullptr ||
        monitor->MonitorGetInfo(&initial, path, sizeof path, nullptr, nullptr, &arg, nullptr) != OS_STS_SUCCESS ||
        arg == nullptr)
        return OS_STS_SUCCESS;
    // A request left from an earlier run must not end a collector that has just started.
    auto* const impl = static_cast<COsLogCollectorImpl*>(arg);
    if (!initial && !impl->Stopping())
        impl->MonitorFlushCallback(path);
    return OS_STS_SUCCESS;
}

void DeleteConnectionObjects(OsLogConnection& connection)
{
    OS_DELETE(connection.posthread);
    OS_DELETE(connection.possocket);
    if (connection.possync != nullptr)
        (void)connection.possync->EventClose();
    OS_DELETE(connection.possync);
    OS_DELETE(connection.posthreadManage);
    connection.file = OsLogFile();
}

} // namespace

EOSSTS COsLogCollectorImpl::StartCollector(bool lockTest)
{
    if (m_blStarted)
        return OS_STS_SUCCESS;
    if (lockTest && LockTest())
        return OS_STS_BUSY;
    if (m_possocketServer == nullptr)
        m_possocketServer = OS_NEW(COsSocket);
    m_possync = OS_NEW(COsSync);
    m_posthreadAccept = OS_NEW(COsThread);
    if (m_possocketServer == nullptr || m_possync == nullptr || m_posthreadAccept == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        ReleaseCollector();
        return OS_STS_FAIL;
    }
    if (m_possync->EventCreate(nullptr, nullptr, false, true) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("EventCreate failed...");
        ReleaseCollector();
        return OS_STS_FAIL;
    }
    // Peers are told of the port only once it takes connections.
    if (Listen() != OS_STS_SUCCESS || !Announce()) {
        ReleaseCollector();
        return OS_STS_FAIL;
    }
    if (m_posthreadAccept->Start("LogAccept", &LogAcceptLaunchpad, this) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("Start failed...");
        ReleaseCollector();
        return OS_STS_FAIL;
    }
    m_blStarted = true;
    StartFlushWatch();
    return OS_STS_SUCCESS;
}

EOSSTS COsLogCollectorImpl::Listen()
{
    if (m_possocketServer->Create(m_szAddress, m_szPort, OS_SOCKETTYPE_TCPIP, "logaccept") != OS_STS_SUCCESS) {
        OS_LOG_ERROR("logcollector>>> Create failed...<%s>", m_szPort);
        return OS_STS_FAIL;
    }
    char address[kLogCollectorAddressSize] = {};
    char port[kLogCollectorPortSize] = {};
    if (m_possocketServer->GetAddress(address, sizeof address, port, sizeof port) == OS_STS_SUCCESS)
        (void)std::snprintf(m_szPort, sizeof m_szPort, "%s", port);
    if (m_emode == OS_LOGCOLLECTORMODE_APPCOLLECTOR && std::strcmp(m_szPort, OS_LOGCOLLECTOR_DEFAULTPORT) == 0) {
        // The central collector's port: this application's collector stands down.
        std::printf("<lc><port>abort</port></lc>");
        (void)std::fflush(stdout);
        m_possocketServer->Close(false);
        return OS_STS_FAIL;
    }
    if (m_possocketServer->Listen(kLogCollectorBacklog) != OS_STS_SUCCESS) {
        OS_LOG_ERROR("logcollector>>> Listen failed...<%s>", m_szPort);
        m_possocketServer->Close(false);
        return OS_STS_FAIL;
    }
    return OS_STS_SUCCESS;
}

// The central collector's file appears already written and locked: it is made under another name and renamed.
bool COsLogCollectorImpl::Announce()
{
    if (m_emode == OS_LOGCOLLECTORMODE_APPCOLLECTOR) {
        std::printf("<lc><lcport>%s</lcport><lcpidlc>%lld</lcpidlc></lc>", m_szPort,
                    static_cast<long long>(COsThread::GetProcessId()));
        (void)std::fflush(stdout);
        return true;
    }
    m_strAnnounce = OsLogCollectorAnnouncePath();
    if (m_strAnnounce.empty())
        return false;
    const std::string folder = m_strAnnounce.substr(0, m_strAnnounce.rfind('/'));
    (void)COsFile::Create(folder.c_str());
    const std::string temporary = m_strAnnounce + ".new" + std::to_string(COsThread::GetProcessId());
    (void)vtxwalk::Unlink(temporary.c_str());
    // Clients connect where it says: only its writer may change it, and in the sticky folder none may replace it.
    OsFd fd(vtxwalk::Open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kAnnounceMode));
    if (!fd) {
        OS_LOG_ERROR("logcollector>>> open failed...<%s>", temporary.c_str());
        return false;
    }
    (void)::fchmod(fd.Get(), kAnnounceMode);
    char text[kLogCollectorAddressSize + 64];
    const int length = std::snprintf(text, sizeof text, " <log><ip>%s</ip><port>%s</port><log>", m_szAddress, m_szPort);
    struct flock range
    {
    };
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    const bool ok = length > 0 && ::write(fd.Get(), text, size_t(length)) == length && ::fsync(fd.Get()) == 0 &&
                    fcntl(fd.Get(), F_OFD_SETLK, &range) == 0 &&
                    vtxwalk::Rename(temporary.c_str(), m_strAnnounce.c_str()) == 0;
    if (!ok) {
        OS_LOG_ERROR("logcollector>>> announce failed...<%s>", m_strAnnounce.c_str());
        (void)vtxwalk::Unlink(temporary.c_str());
        return false;
    }
    const std::lock_guard<std::mutex> guard(m_mtxAnnounce);
    m_fdAnnounce = std::move(fd);
    return true;
}

// Only our own announcement is removed; a successor's stays.
void COsLogCollectorImpl::Withdraw()
{
    const std::lock_guard<std::mutex> guard(m_mtxAnnounce);
    if (!m_fdAnnounce)
        return;
    struct stat held
    {
    };
    struct stat named
    {
    };
    if (fstat(m_fdAnnounce.Get(), &held) == 0 && lstat(m_strAnnounce.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
        (void)vtxwalk::Unlink(m_strAnnounce.c_str());
    m_fdAnnounce.Reset();
}

void COsLogCollectorImpl::StartFlushWatch()
{
    char path[1024] = {};
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_LOGCOLLECTORFLUSH) != OS_STS_SUCCESS)
        return;
    // A watch needs the file; requests rewrite it in place. Only one made here is opened to everyone: the folder is
    // shared, and what another user put there meanwhile keeps its mode.
    if (!COsFile::Exists(path)) {
        const OsFd fd(vtxwalk::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd)
            (void)::fchmod(fd.Get(), 0666);
    }
    m_posfileFlush = OS_NEW(COsFile);
    if (m_posfileFlush == nullptr)
        return;
    if (m_posfileFlush->MonitorStart("LogCollectorFlush", path, &MonitorFlushCallbackLaunchpad, this, kFlushMask) !=
        OS_STS_SUCCESS) {
        OS_LOG_ERROR("logcollector>>> MonitorStart failed...<%s>", path);
        OS_DELETE(m_posfileFlush);
    }
}

void COsLogCollectorImpl::LogAccept()
{
    while (!Stopping()) {
        auto connection = std::make_unique<OsLogConnection>();
        connection->poslogcollectorimpl = this;
        connection->posthread = OS_NEW(COsThread);
        connection->possocket = OS_NEW(COsSocket);
        connection->possync = OS_NEW(COsSync);
        if (connection->posthread == nullptr || connection->possocket == nullptr || connection->possync == nullptr ||
            connection->possync->EventCreate(nullptr, nullptr, false, true) != OS_STS_SUCCESS ||
            connection->possocket->Create(nullptr, "0", OS_SOCKETTYPE_TCPIP, "logcollector", m_possocketServer) !=
                OS_STS_SUCCESS) {
            DeleteConnectionObjects(*connection);
            break;
        }
        {
            const std::lock_guard<std::mutex> guard(m_mtxConnections);
            m_possocketPending = connection->possocket;
        }
        const EOSSTS status = Stopping() ? OS_STS_CANCEL : connection->possocket->Accept(OS_WAIT_FOREVER);
        {
            const std::lock_guard<std::mutex> guard(m_mtxConnections);
            m_possocketPending = nullptr;
        }
        if (status != OS_STS_SUCCESS) {
            DeleteConnectionObjects(*connection);
            break;
        }
        // Told now, while the peer surely still holds its end.
        OsLogCollectorIdentifyPeer(*connection);
        ReapEnded(nullptr);
        OsLogConnection* const started = connection.get();
        {
            const std::lock_guard<std::mutex> guard(m_mtxConnections);
            m_vecConnections.push_back(std::move(connection));
        }
        if (started->posthread->Start("Log", &LogDataLaunchpad, started) != OS_STS_SUCCESS)
            started->blEnded = true;
    }
    if (m_possocketServer != nullptr)
        m_possocketServer->Close(false);
    // Nobody is taking connections any more: clients must not be sent here.
    Withdraw();
}

// Connections that have ended give back their objects; their threads have finished or are finishing.
void COsLogCollectorImpl::ReapEnded(const OsLogConnection* self)
{
    std::vector<std::unique_ptr<OsLogConnection>> ended;
    {
        const std::lock_guard<std::mutex> guard(m_mtxConnections);
        for (auto it = m_vecConnections.begin(); it != m_vecConnections.end();) {
            if ((*it)->blEnded.load() && it->get() != self) {
                ended.push_back(std::move(*it));
                it = m_vecConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : ended)
        DeleteConnectionObjects(*connection);
}

void COsLogCollectorImpl::StopConnections()
{
    std::vector<std::unique_ptr<OsLogConnection>> all;
    {
        const std::lock_guard<std::mutex> guard(m_mtxConnections);
        all.swap(m_vecConnections);
    }
    for (auto& connection : all) {
        if (connection->possocket != nullptr)
            connection->possocket->CancelSelect();
        if (connection->possync != nullptr)
            (void)connection->possync->EventSet();
        if (connection->posthread != nullptr)
            (void)connection->posthread->Stop(false, kThreadStopMs);
    }
    for (auto& connection : all)
        DeleteConnectionObjects(*connection);
}

void COsLogCollectorImpl::ReleaseCollector()
{
    OS_DELETE(m_posthreadAccept);
    if (m_possync != nullptr)
        (void)m_possync->EventClose();
    OS_DELETE(m_possync);
    if (m_possocketServer != nullptr)
        m_possocketServer->Close(false);
    Withdraw();
}

void COsLogCollectorImpl::Stop(char* buffer, size_t size)
{
    m_blStopping = true;
    if (m_posfileFlush != nullptr) {
        m_posfileFlush->MonitorStop();
        OS_DELETE(m_posfileFlush);
    }
    if (m_blStarted) {
        if (m_possync != nullptr)
            (void)m_possync->EventSet();
        {
            const std::lock_guard<std::mutex> guard(m_mtxConnections);
            if (m_possocketPending != nullptr)
                m_possocketPending->CancelSelect();
        }
        if (m_posthreadAccept != nullptr)
            (void)m_posthreadAccept->Stop(false, kThreadStopMs);
        StopConnections();
        ReleaseCollector();
        m_blStarted = false;
    }
    if (m_possocketClient != nullptr) {
        if (COsCfg::IsTopmostApplication() && m_emode == OS_LOGCOLLECTORMODE_APPCLIENT && m_blConnected.load()) {
            (void)WriteAll(OS_LOGCOLLECTOR_EXITMARKER, std::strlen(OS_LOGCOLLECTOR_EXITMARKER));
            COsTime::Sleep(10, __FILE__, __LINE__);
        }
        if (m_blConnected.load())
            OsLogCollectorHandOver(m_possocketClient);
        m_possocketClient->Close(false);
        OS_DELETE(m_possocketClient);
        m_blConnected = false;
    }
    OS_DELETE(m_possocketServer);
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
        if (m_szManagedFolder[0] != '\0' && COsFile::Exists(m_szManagedFolder))
            (void)std::snprintf(buffer, size, "%s", m_szManagedFolder);
    }
}
