// One connection of a collector: the client's registration, its log file, what it sends, the clean-up of its
// log folder, and the flush requests that reach every open file.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/os_coscfg_impl.h"
#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_cossocket.h"
#include "os_cossync.h"
#include "os_costhread.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

constexpr std::string_view kRegistrationEnd = "</log>";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr int32_t kManageStopMs = 1000;

// Only one connection of the process starts the clean-up of a log folder.
OsSpinWord s_manageLock{0};

bool EndsWithIgnoringCase(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() &&
           strncasecmp(text.data() + text.size() - end.size(), end.data(), end.size()) == 0;
}

// A log file takes what it is given whole; a short write goes on with the rest.
bool WriteWhole(const OsFd& fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd.Get(), data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(size_t(written));
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The nearest folder above the file whose name starts with "log."; empty when there is none.
std::string RunFolderOf(const std::string& path)
{
    std::string folder = FolderOf(path);
    while (!folder.empty()) {
        const size_t slash = folder.find_last_of("/\\");
        const std::string_view name = std::string_view(folder).substr(slash == std::string::npos ? 0 : slash + 1);
        if (name.size() >= 4 && strncasecmp(name.data(), "log.", 4) == 0)
            return folder;
        if (slash == std::string::npos)
            break;
        folder.resize(slash);
    }
    return {};
}

std::string LogFileOf(std::string_view registration)
{
    std::string file = OsLogCollectorElement(registration, "logfile", kLogCollectorBufferSize);
    if (file.starts_with(kCdataOpen) && file.ends_with(kCdataClose))
        file = file.substr(kCdataOpen.size(), file.size() - kCdataOpen.size() - kCdataClose.size());
    if (file.size() > kLogCollectorPathSize)
        file.clear();
    return file;
}

struct OsLogManageJob
{
    std::string folder;
};

void* ManageLogDirectoriesLaunchpad(void* arg)
{
    return OsThreadLaunchpadRun(arg, [](COsThread& thread) {
        auto* const job = static_cast<OsLogManageJob*>(thread.GetArg());
        COsCfgImpl* const store = COsCfg::StoreImpl();
        if (job != nullptr && store != nullptr)
            store->ManageLogDirectories(&thread, job->folder.c_str());
        delete job;
    });
}

} // namespace

bool COsLogCollectorImpl::ReadRegistration(OsLogConnection& connection, std::string& buffer)
{
    // A registration may come in pieces; it must be whole within the buffer.
    std::string data(kLogCollectorBufferSize - 1, '\0');
    size_t used = 0;
    while (used < data.size()) {
        unsigned long got = 0;
        const EOSSTS status = connection.possocket->ReadRaw(reinterpret_cast<unsigned char*>(data.data() + used),
                                                            data.size() - used, &got, OS_WAIT_FOREVER, 0, true);
        if (status != OS_STS_SUCCESS || got == 0 || Stopping())
            return false;
        used += got;
        if (std::string_view(data.data(), used).find(kRegistrationEnd) != std::string_view::npos) {
            buffer.assign(data.data(), used);
            return true;
        }
    }
    OS_LOG_ERROR("logcollector>>> registration too long...");
    return false;
}

// Any local process may register: only a log file, missing or plain, is appended to.
bool COsLogCollectorImpl::OpenClientFile(OsLogConnection& connection, const std::string& path)
{
    // A NUL would let the name checked differ from the name opened.
    if (path.empty() || !path.ends_with(".log") || path.find('\0') != std::string::npos) {
        OS_LOG_ERROR("logcollector>>> refused...<%s>", path.c_str());
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) == 0 ? !S_ISREG(info.st_mode) : errno != ENOENT) {
        OS_LOG_ERROR("logcollector>>> refused...<%s>", path.c_str());
        return false;
    }
    // The collector may hold more rights than the peer: it writes only where the peer could write itself.
    OsLogFile file;
    const bool opened = OsLogCollectorPeerIsPrivileged(connection.peer)
                            ? OsLogCollectorOpenPrivileged(path, file)
                            : OsLogCollectorOpenForPeer(connection.peer, path, file);
    if (!opened) {
        OS_LOG_ERROR("logcollector>>> refused or failed...<%s>", path.c_str());
        return false;
    }
    const std::lock_guard<std::mutex> guard(connection.mtxFile);
    connection.file = std::move(file);
    connection.strFile = path;
    connection.blHasFile = true;
    return true;
}

void COsLogCollectorImpl::ManageFolderOf(OsLogConnection& connection, const std::string& path)
{
    if (path.find("/log.") == std::string::npos && path.find("\\log.") == std::string::npos)
        return;
    // The clean-up deletes by path with the collector's rights: only a peer that holds those rights may start it.
    if (!OsLogCollectorPeerIsPrivileged(connection.peer))
        return;
    const std::string run = RunFolderOf(path);
    OsSpinGuard guard(s_manageLock);
    if (m_szManagedFolder[0] != '\0')
        return;
    (void)std::snprintf(m_szManagedFolder, sizeof m_szManagedFolder, "%s",
                        run.empty() ? FolderOf(path).c_str() : run.c_str());
    if (run.empty() || COsCfg::StoreImpl() == nullptr)
        return;
    auto* const job = new (std::nothrow) OsLogManageJob{run};
    connection.posthreadManage = job != nullptr ? OS_NEW(COsThread) : nullptr;
    if (connection.posthreadManage == nullptr ||
        connection.posthreadManage->Start("ManageLogDirectories", &ManageLogDirectoriesLaunchpad, job) !=
            OS_STS_SUCCESS) {
        delete job;
        OS_DELETE(connection.posthreadManage);
    }
}

void COsLogCollectorImpl::LogData(OsLogConnection& connection)
{
    ReapEnded(&connection);
    std::string registration;
    if (ReadRegistration(connection, registration)) {
        const std::string path = LogFileOf(registration);
        if (OpenClientFile(connection, path)) {
            ManageFolderOf(connection, path);
            const size_t after = registration.find(kRegistrationEnd) + kRegistrationEnd.size();
            std::string first = registration.substr(after);
            bool exit = false;
            if (EndsWithIgnoringCase(first, OS_LOGCOLLECTOR_EXITMARKER)) {
                first.resize(first.size() - std::strlen(OS_LOGCOLLECTOR_EXITMARKER));
                exit = true;
            }
            bool ok = true;
            {
                const std::lock_guard<std::mutex> guard(connection.mtxFile);
                ok = WriteWhole(connection.file.fdFile, first);
            }
            if (ok && !exit)
                CopyStream(connection);
        }
    }
    EndConnection(connection);
}

void COsLogCollectorImpl::CopyStream(OsLogConnection& connection)
{
    const size_t markerLength = std::strlen(OS_LOGCOLLECTOR_EXITMARKER);
    std::string data(kLogCollectorBufferSize, '\0');
    while (!Stopping()) {
        unsigned long got = 0;
        const EOSSTS status = connection.possocket->ReadRaw(reinterpret_cast<unsigned char*>(data.data()), data.size(),
                                                            &got, OS_WAIT_FOREVER, 0, true);
        if (status != OS_STS_SUCCESS || got == 0)
            return;
        std::string_view piece(data.data(), got);
        // The marker may end a read that carries other data first.
        const bool exit = EndsWithIgnoringCase(piece, OS_LOGCOLLECTOR_EXITMARKER);
        if (exit)
            piece.remove_suffix(markerLength);
        {
            const std::lock_guard<std::mutex> guard(connection.mtxFile);
            if (!WriteWhole(connection.file.fdFile, piece))
                return;
        }
        if (exit)
            return;
    }
}

void COsLogCollectorImpl::EndConnection(OsLogConnection& connection)
{
    {
        const std::lock_guard<std::mutex> guard(connection.mtxFile);
        OsLogCollectorRemoveIfEmpty(connection.peer, connection.file);
        connection.file = OsLogFile();
    }
    bool others = false;
    if (!Stopping()) {
        const std::lock_guard<std::mutex> guard(m_mtxConnections);
        connection.blHasFile = false;
        for (const auto& other : m_vecConnections) {
            if (other.get() != &connection && other->blHasFile.load())
                others = true;
        }
    }
    if (connection.posthreadManage != nullptr)
        (void)connection.posthreadManage->Stop(true, kManageStopMs);
    if (m_emode == OS_LOGCOLLECTORMODE_APPCOLLECTOR && !others)
        s_blExit = true;
    if (connection.possocket != nullptr)
        connection.possocket->Close(false);
    // Last: from here on another thread may give back this connection's objects.
    connection.blEnded = true;
}

void COsLogCollectorImpl::MonitorFlushCallback(const char* path)
{
    char request[1024] = {};
    size_t got = 0;
    if (COsFile::ReadFile(path, request, true, sizeof request - 1, &got, -1) != OS_STS_SUCCESS)
        return;
    const std::string_view text(request, std::min(got, sizeof request - 1));
    const std::string command = OsLogCollectorElement(text, "cmd", 64);
    if (command != "flush" && command != "exitall" && command != "exit")
        return;
    {
        const std::lock_guard<std::mutex> guard(m_mtxConnections);
        for (const auto& connection : m_vecConnections) {
            const std::lock_guard<std::mutex> file(connection->mtxFile);
            if (connection->file.fdFile)
                (void)::fdatasync(connection->file.fdFile.Get());
        }
    }
    if (command == "exitall") {
        s_blExit = true;
    } else if (command == "exit") {
        int32_t port = 0;
        int64_t application = 0;
        COsCfg::GetLogCollectorSettings(&port, &application, nullptr);
        const long askedPort = std::strtol(OsLogCollectorElement(text, "lcport", 32).c_str(), nullptr, 10);
        const long long askedApplication =
            std::strtoll(OsLogCollectorElement(text, "lcpidapp", 32).c_str(), nullptr, 10);
        if (askedPort == port && askedApplication == application)
            s_blExit = true;
    }
}
