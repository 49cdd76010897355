// The client roles of the log collector, the start of an application's own collector program, and the flush
// requests that any process may write.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "os_coslog.h"
#include "os_cosmem.h"
#include "os_cossocket.h"
#include "os_cosstring.h"
#include "os_costhread.h"
#include "os_costime.h"
#include "os_services.h"
#include "runtime/os_base_log.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_object.h"
#include "runtime/os_coslog_impl.h"
#include "runtime/os_coslogcollector_impl.h"

namespace {

// Connects a process's log to a collector, starts an application's own collector program, and
// writes request files for a running one. Start picks the path by mode: the central client takes
// address and port from the announcement file, the application client takes its port from the
// settings. Both then share ConnectClient, which opens the socket and registers the log file
// through Send. SpawnLogCollector stores the new program's port and process id in those same
// settings, and a port of 0 there makes the application client give up. Flush needs no connection,
// since it leaves its request in a file.
constexpr int kConnectAttempts = 8;
constexpr int kConnectTimeoutMs = 250;
constexpr uint32_t kSpawnReadMs = 3000;
constexpr int32_t kSpawnFlags = 0xc601; // pipes, signature check
constexpr size_t kSpawnArgumentMax = 65527;
constexpr size_t kAnnounceReadMax = 1024;

} // namespace

// Clears the stopping mark before any role begins, so that Stopping() does not report an earlier
// stop. The log file matters to the client roles, the lock test to the central collector alone.
EOSSTS COsLogCollectorImpl::Start(const char* logFile, bool lockTest)
{
    m_blStopping = false;
    switch (m_emode) {
    case OS_LOGCOLLECTORMODE_CLIENT:
        return StartCentralClient(logFile);
    case OS_LOGCOLLECTORMODE_APPCLIENT:
        return StartApplicationClient(logFile);
    case OS_LOGCOLLECTORMODE_CENTRAL:
        return StartCollector(lockTest);
    case OS_LOGCOLLECTORMODE_APPCOLLECTOR:
        return StartCollector(false);
    default:
        return OS_STS_FAIL;
    }
}

// Opens the announcement once and does the ownership check and the read on that descriptor, so
// that what is read is the file that was checked. OS_STS_BUSY means that no collector holds the
// lock; the other refusals here give OS_STS_FAIL.
EOSSTS COsLogCollectorImpl::StartCentralClient(const char* logFile)
{
    OsLogCollectorQuiet quiet(true);
    const std::string path = OsLogCollectorAnnouncePath();
    if (path.empty())
        return OS_STS_FAIL;
    const OsFd fd(vtxwalk::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!fd)
        return OS_STS_FAIL;
    // Where our log goes: only root or this process's own user may have said so.
    if (!vtxwalk::OwnedAndGuarded(fd.Get(), ::geteuid())) {
        OS_LOG_ERROR("logcollector>>> announcement not trusted, owner or mode is wrong...<%s>", path.c_str());
        return OS_STS_FAIL;
    }
    if (!LockTest()) {
        // Nobody holds it: a stale announcement, removed unless a new collector has replaced it meanwhile.
        struct stat opened
        {
        };
        struct stat named
        {
        };
        // The same inode number can occur on two devices, so both fields must match before the
        // name is removed. lstat looks at the name itself, so a link put there is not taken for
        // the opened file.
        if (fstat(fd.Get(), &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            (void)vtxwalk::Unlink(path.c_str());
        return OS_STS_BUSY;
    }
    char text[kAnnounceReadMax + 1] = {};
    // Reading starts at byte 1, because byte 0 is the one the lock test asks about. At most 1024
    // bytes are taken; an element whose closing tag lies beyond them comes out empty.
    const ssize_t got = ::pread(fd.Get(), text, kAnnounceReadMax, 1);
    if (got < 0)
        return OS_STS_FAIL;
    const std::string_view announced(text, size_t(got));
    // One less than each field's size, so that the copies below fit with their ending zero.
    const std::string address = OsLogCollectorElement(announced, "ip", kLogCollectorAddressSize - 1);
    const std::string port = OsLogCollectorElement(announced, "port", kLogCollectorPortSize - 1);
    std::string dotted;
    if (!OsLogCollectorAnnouncedAddress(address, dotted)) {
        OS_LOG_ERROR("logcollector>>> not a local IPv4 address...<%s>", COsString::StrRedactIpDns(address.c_str()));
        return OS_STS_FAIL;
    }
    (void)std::snprintf(m_szAddress, sizeof m_szAddress, "%s", dotted.c_str());
    (void)std::snprintf(m_szPort, sizeof m_szPort, "%s", port.c_str());
    return ConnectClient(logFile);
}

EOSSTS COsLogCollectorImpl::StartApplicationClient(const char* logFile)
{
    // The collector program must not become a client of a collector itself.
    if (OsLogCollectorModuleIsCollector())
        return OS_STS_FAIL;
    EOSSTS status = OS_STS_FAIL;
    {
        // The inner block ends the quiet scope before the progress message below is logged.
        OsLogCollectorQuiet quiet(true);
        int32_t port = 0;
        // Read again although the constructor did so, since a collector may have been started and
        // its port stored in between.
        COsCfg::GetLogCollectorSettings(&port, &m_i64ApplicationId, nullptr);
        (void)std::snprintf(m_szPort, sizeof m_szPort, "%d", port);
        // Without a collector there is nothing to wait for.
        if (port == 0)
            return OS_STS_FAIL;
        status = ConnectClient(logFile);
    }
    if (status == OS_STS_SUCCESS)
        OS_LOG_PROGRESS("LogCollector initialization complete...");
    return status;
}

// Tries up to eight times without a pause of its own; with 250 ms as the limit for each, attempts
// that time out add up to about two seconds. A socket that is already there is used again, and a
// failed allocation ends the loop at once.
EOSSTS COsLogCollectorImpl::ConnectClient(const char* logFile)
{
    const unsigned long application =
        m_emode == OS_LOGCOLLECTORMODE_APPCLIENT ? static_cast<unsigned long>(m_i64ApplicationId) : 0;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (m_possocketClient == nullptr)
            m_possocketClient = OS_NEW(COsSocket);
        if (m_possocketClient == nullptr)
            break;
        if (m_possocketClient->Connect(m_szAddress, m_szPort, "log", application, false, kConnectTimeoutMs, false,
                                       false, OS_SOCKETTLS_OFF) != OS_STS_SUCCESS)
            continue;
        // Must be set before the registration goes out, because Send refuses to write while it is
        // false.
        m_blConnected = true;
        m_blFailed = false;
        char file[1025] = {};
        (void)std::snprintf(file, sizeof file, "%s", logFile != nullptr ? logFile : m_szLogFile);
        // The text around the name takes 42 characters and the name at most 1024, so 1067 bytes
        // with the ending zero fit into these 1089. The length given to Send is therefore the full
        // text.
        char registration[sizeof file + 64];
        const int length =
            std::snprintf(registration, sizeof registration, "<log><logfile><![CDATA[%s]]></logfile></log>", file);
        (void)Send(registration, size_t(length));
        return OS_STS_SUCCESS;
    }
    OS_DELETE(m_possocketClient);
    return OS_STS_FAIL;
}

// One write may take just a part, so the next goes on behind it: after 600 of 1000 bytes it starts
// at offset 600 with 400 left. On an error the caller is not told how much had already gone.
EOSSTS COsLogCollectorImpl::WriteAll(const char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        unsigned long written = 0;
        const EOSSTS status = m_possocketClient->Write(reinterpret_cast<const unsigned char*>(data + done),
                                                       length - done, &written, 0, 0, false);
        if (status != OS_STS_SUCCESS)
            return status;
        done += written;
    }
    return OS_STS_SUCCESS;
}

bool COsLogCollectorImpl::Send(const char* data, size_t length)
{
    if (m_possocketClient == nullptr || !m_blConnected.load())
        return false;
    // An empty send still writes one byte, so its result tells of a real write on the connection.
    if (data == nullptr || length == 0) {
        data = " ";
        length = 1;
    }
    const EOSSTS status = WriteAll(data, length);
    if (status == OS_STS_SUCCESS)
        return true;
    // A slow collector is not a broken connection: the caller learns the data did not all go, and may go on.
    if (status != OS_STS_TIMEOUT)
        m_blFailed = true;
    return false;
}

// True only when both port and id are set. The outputs are filled only if all of them are given,
// and then even when the answer is false; SpawnLogCollector passes none and uses this as a plain
// test.
bool COsLogCollector::SpawnLogCollectorDataGet(char* a_szPort, size_t a_sizetPort, int64_t* a_pi64ApplicationId)
{
    int32_t port = 0;
    int64_t application = 0;
    COsCfg::GetLogCollectorSettings(&port, &application, nullptr);
    if (a_szPort != nullptr && a_sizetPort != 0 && a_pi64ApplicationId != nullptr) {
        (void)std::snprintf(a_szPort, a_sizetPort, "%d", port);
        *a_pi64ApplicationId = application;
    }
    return port != 0 && application != 0;
}

namespace {

// Reads the program's answer until it is whole; false when it does not come or does not fit.
bool ReadSpawnReply(COsThread& thread, std::string& reply)
{
    std::string buffer(kLogCollectorBufferSize, '\0');
    size_t used = 0;
    while (reply.find("</lc>") == std::string::npos) {
        // One byte of the buffer stays unused, so the read below is never asked for zero bytes. An
        // answer that fills the rest without its end tag is given up.
        if (used + 1 >= buffer.size())
            return false;
        size_t got = 0;
        // The time limit holds for each read and not for the whole answer.
        if (thread.SpawnRead(buffer.data() + used, buffer.size() - 1 - used, &got, kSpawnReadMs) != OS_STS_SUCCESS)
            return false;
        used += got;
        // Rebuilt from everything read so far, so an end tag split over two reads, "</l" and then
        // "c>", is still found.
        reply.assign(buffer.data(), used);
    }
    return true;
}

} // namespace

// Returns 1 when a collector is already recorded in the settings or has just been started, and 0
// otherwise.
int COsLogCollector::SpawnLogCollector()
{
    if (COsLogImpl::s_lHopeless.load() == OS_LOGSTATE_DISABLED)
        return 0;
    // The value "central" does not count here: that setting calls for no collector program of the
    // application's own.
    if (!OsLogCollectorEnabled(512, false))
        return 0;
    char program[1024] = {};
    if (OsLogCollectorModuleIsCollector() ||
        COsCfg::GetPath(program, sizeof program, OS_PATH_READABLE_FILE_LOGCOLLECTOREXE) != OS_STS_SUCCESS ||
        !COsFile::Exists(program))
        return 0;
    if (SpawnLogCollectorDataGet(nullptr, 0, nullptr))
        return 1;

    // The program is told which process it belongs to. An id has at most 20 characters, which
    // makes 50 with the tags, and 68 in Base64, well within both buffers.
    char xml[128];
    (void)std::snprintf(xml, sizeof xml, "<lc><lcpidapp>%lld</lcpidapp></lc>",
                        static_cast<long long>(COsThread::GetProcessId()));
    char encoded[512] = {};
    int count = 0;
    if (COsMem::ConvertToBase64(encoded, sizeof encoded, &count, xml, int(std::strlen(xml)), true) != OS_STS_SUCCESS ||
        size_t(count) > kSpawnArgumentMax)
        return 0;
    const std::string argument = std::string("--xmlb64=") + std::string(encoded, size_t(count));

    COsThread* thread = OS_NEW(COsThread);
    if (thread == nullptr)
        return 0;
    int result = 0;
    std::string reply;
    // The answer is read only after the start succeeded, and a program that answers with the abort
    // port counts as not started.
    if (thread->Spawn(kSpawnFlags, program, program, argument.c_str(), static_cast<const char*>(nullptr)) ==
            OS_STS_SUCCESS &&
        ReadSpawnReply(*thread, reply) && reply.find("<port>abort</port>") == std::string::npos) {
        const std::string port = OsLogCollectorElement(reply, "lcport", 16);
        const std::string collector = OsLogCollectorElement(reply, "lcpidlc", 16);
        COsCfg::SetLogCollectorSettings(int32_t(std::strtol(port.c_str(), nullptr, 10)),
                                        std::strtoll(collector.c_str(), nullptr, 10));
        OsServicesSetLogCollectorArguments(true);
        COsCfg::ServicesArgumentsSetAndLock(true);
        COsCfg::ServicesArgumentsSetAndLock(false);
        result = 1;
    }
    // The program keeps running; only its pipes close.
    OS_DELETE(thread);
    return result;
}

// Null and empty commands are ignored. Any process may ask for "flush", other commands need the
// topmost application, and the collector program itself writes none. Here "central" does count as
// enabled.
void COsLogCollector::Flush(const char* a_szCommand)
{
    if (a_szCommand == nullptr || a_szCommand[0] == '\0')
        return;
    const bool flush = strcasecmp(a_szCommand, "flush") == 0;
    if (!(COsCfg::IsTopmostApplication() || flush) || OsLogCollectorModuleIsCollector() ||
        !OsLogCollectorEnabled(32, true))
        return;
    char path[1024] = {};
    if (COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_LOGCOLLECTORFLUSH) != OS_STS_SUCCESS)
        return;
    char request[256];
    // Case does not matter. A command that is neither "exitall" nor "exit" ends in the last branch
    // and is written as a plain flush.
    if (strcasecmp(a_szCommand, "exitall") == 0) {
        (void)std::snprintf(request, sizeof request, "<flush><cmd>exitall</cmd></flush>");
    } else if (strcasecmp(a_szCommand, "exit") == 0) {
        // "exit" is meant for one collector, so the request carries the port and id from the
        // settings; "exitall" names none.
        int32_t port = 0;
        int64_t application = 0;
        COsCfg::GetLogCollectorSettings(&port, &application, nullptr);
        (void)std::snprintf(request, sizeof request,
                            "<flush><cmd>exit</cmd><lcport>%d</lcport><lcpidapp>%lld</lcpidapp></flush>", port,
                            static_cast<long long>(application));
    } else {
        (void)std::snprintf(request, sizeof request, "<flush><cmd>flush</cmd></flush>");
    }
    (void)COsFile::WriteFile(path, request, true, true, -1);
}
