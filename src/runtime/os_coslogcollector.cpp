// The public face of the log collector, its construction, and what every role shares: the lock test, Show and
// the helpers for the announcement file and the settings.
#include "os_coslogcollector.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cossocket.h"
#include "runtime/os_base_cancel.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_object.h"
#include "runtime/os_coslog_impl.h"
#include "runtime/os_coslogcollector_impl.h"

// Wraps an implementation object that is built for one role and does the work behind the public
// calls. The constructor settles address, port and log file by mode, but opens no connection; that
// waits for Start. The free helpers turn configuration into a path, a yes or no, or the text of
// one element, and the client code uses them too. An empty string from them means "not there", so
// callers test for it before going on. The exit flag is shared by the whole process, while the
// other state belongs to one object.
std::atomic<bool> COsLogCollectorImpl::s_blExit{false};

namespace {

constexpr const char* kAnnounceFile = "logcollector.txt";

void CopyText(char* target, size_t size, const char* text)
{
    (void)std::snprintf(target, size, "%s", text != nullptr ? text : "");
}

bool Given(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

} // namespace

// Remembers whether EnterBusy succeeded, so that the destructor calls LeaveBusy just for an entry
// this object made. With active false, or when the entry was refused, leaving the scope does
// nothing.
OsLogCollectorQuiet::OsLogCollectorQuiet(bool active)
{
    if (active)
        m_blEntered = COsLogImpl::EnterBusy();
}

OsLogCollectorQuiet::~OsLogCollectorQuiet()
{
    if (m_blEntered)
        COsLogImpl::LeaveBusy();
}

// Empty when there is no configuration or no folder is set. The slash is added where it is
// missing, so "/a" and "/a/" both give "/a/logcollector.txt".
std::string OsLogCollectorAnnouncePath()
{
    const COsCfg* const cfg = g_poscfg;
    if (cfg == nullptr)
        return {};
    std::string folder = cfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_ROOTCOMMONDIRECTORYLEGACY);
    if (folder.empty())
        return {};
    if (folder.back() != '/')
        folder += '/';
    return folder + kAnnounceFile;
}

bool OsLogCollectorModuleIsCollector()
{
    char module[1024] = {};
    COsCfg::GetModuleName(nullptr, module, sizeof module, false);
    // The whole zeroed buffer is lowered, which leaves its zero bytes as they are. The cast to
    // unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : module)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::strstr(module, "logcollector") != nullptr;
}

bool OsLogCollectorEnabled(size_t size, bool orCentral)
{
    // The size is the room for the environment value, which then serves as the default for the
    // "LogCollector" setting. Passing c_str() ends the text at its first zero byte, so the unused
    // rest of the string does not count.
    std::string fallback(size, '\0');
    COsCfg::GetEnv("VTX_LOGCOLLECTORXMLOVERRIDE", "disabled", fallback.size(), fallback.data(), false);
    const char* const value = COsCfg::SysConstGetValue("LogCollector", fallback.c_str(), nullptr);
    if (value == nullptr)
        return false;
    return strcasecmp(value, "enabled") == 0 || (orCentral && strcasecmp(value, "central") == 0);
}

std::string OsLogCollectorElement(std::string_view text, std::string_view tag, size_t max)
{
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const size_t start = text.find(open);
    if (start == std::string_view::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string_view::npos)
        return {};
    return std::string(text.substr(from, std::min(end - from, max)));
}

COsLogCollectorImpl::COsLogCollectorImpl(ELOGCOLLECTORMODE mode, const char* logFile, const char* address,
                                         const char* port)
    : m_emode(mode)
{
    OsLogCollectorQuiet quiet(Given(logFile));
    // Copied before the switch, so that a mode may replace them: the central collector and the
    // application client both set their own port below.
    if (Given(address))
        CopyText(m_szAddress, sizeof m_szAddress, address);
    if (Given(port))
        CopyText(m_szPort, sizeof m_szPort, port);
    switch (mode) {
    case OS_LOGCOLLECTORMODE_CENTRAL: {
        char value[32] = {};
        COsCfg::GetEnv("VTX_LOGCOLLECTOR", "", sizeof value, value, false);
        const long number = std::strtol(value, nullptr, 10);
        // Ports up to 1024 are refused. Text that is no number reads as 0 and also ends at the
        // default port: "1024" gives the default, "1025" is taken.
        if (number > 1024 && number <= 65535)
            (void)std::snprintf(m_szPort, sizeof m_szPort, "%d", int(number));
        else
            CopyText(m_szPort, sizeof m_szPort, OS_LOGCOLLECTOR_DEFAULTPORT);
        break;
    }
    case OS_LOGCOLLECTORMODE_APPCLIENT: {
        int32_t stored = 0;
        COsCfg::GetLogCollectorSettings(&stored, &m_i64ApplicationId, nullptr);
        (void)std::snprintf(m_szPort, sizeof m_szPort, "%d", stored);
        CopyText(m_szLogFile, sizeof m_szLogFile, logFile);
        break;
    }
    case OS_LOGCOLLECTORMODE_CLIENT:
        CopyText(m_szLogFile, sizeof m_szLogFile, logFile);
        break;
    case OS_LOGCOLLECTORMODE_APPCOLLECTOR:
        break;
    default:
        OS_LOG_ERROR("unsupported mode...%d", mode);
        // With this mode Start falls to its default case and returns OS_STS_FAIL, so an object
        // built with a wrong mode stays harmlessly idle.
        m_emode = OS_LOGCOLLECTORMODE_NONE;
        return;
    }
    // The server socket is made when a collector starts: a client that finds no collector costs nothing more.
}

COsLogCollectorImpl::~COsLogCollectorImpl()
{
    OsNoCancelScope noCancel;
    Stop(nullptr, 0);
}

bool COsLogCollectorImpl::Stopping() const
{
    return m_blStopping.load();
}

// True means that some process holds the announcement lock. The application roles do not use that
// file and answer false, and so does each failure to open or ask.
bool COsLogCollectorImpl::LockTest() const
{
    if (m_emode == OS_LOGCOLLECTORMODE_APPCLIENT || m_emode == OS_LOGCOLLECTORMODE_APPCOLLECTOR)
        return false;
    // The central collector itself holds the lock through its own descriptor.
    {
        const std::lock_guard<std::mutex> guard(m_mtxAnnounce);
        if (m_fdAnnounce)
            return true;
    }
    const std::string path = OsLogCollectorAnnouncePath();
    if (path.empty())
        return false;
    const OsFd fd(vtxwalk::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!fd)
        return false;
    // Asked, not taken: a test never disturbs the holder, nor drops a lock of this process.
    struct flock probe
    {
    };
    // A read lock conflicts with a write lock but not with other read locks, so just a writer on
    // byte 0 is reported. The empty braces above also zero l_pid, which the F_OFD commands
    // require.
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    if (fcntl(fd.Get(), F_OFD_GETLK, &probe) != 0)
        return false;
    // The kernel sets l_type to F_UNLCK when nothing stands in the way; otherwise it describes the
    // lock that does.
    return probe.l_type != F_UNLCK;
}

// The result is a fixed string that the caller must not free. The quiet flag suppresses the
// printing and leaves the answer unchanged.
const char* COsLogCollectorImpl::Show(bool quiet)
{
    if (m_emode == OS_LOGCOLLECTORMODE_CENTRAL || m_emode == OS_LOGCOLLECTORMODE_APPCOLLECTOR) {
        if (!quiet) {
            // The list lock is taken first and each connection's file lock inside it. Code that
            // needs both must keep this order, or two threads can block each other.
            const std::lock_guard<std::mutex> guard(m_mtxConnections);
            for (const auto& connection : m_vecConnections) {
                const std::lock_guard<std::mutex> file(connection->mtxFile);
                std::printf("log: <%s>\r\n", connection->strFile.empty() ? "(null)" : connection->strFile.c_str());
            }
            (void)std::fflush(stdout);
        }
        return "success";
    }
    if (LockTest()) {
        if (!quiet)
            std::printf("log collector is running in another process...\r\n");
        return "notowner";
    }
    if (!quiet)
        std::printf("log collector is not running...\r\n");
    return "notavailable";
}

COsLogCollector::COsLogCollector(ELOGCOLLECTORMODE a_emode, const char* a_szLogFile, const char* a_szAddress,
                                 const char* a_szPort)
    : m_poslogcollectorimpl(nullptr)
{
    m_poslogcollectorimpl = OS_NEW(COsLogCollectorImpl, a_emode, a_szLogFile, a_szAddress, a_szPort);
    // A failed allocation leaves a null pointer and no other sign to the caller, which is why the
    // forwarding methods test it and answer with failure, false or an empty string.
    if (m_poslogcollectorimpl == nullptr)
        OS_LOG_ERROR("OsMemNew failed...");
}

COsLogCollector::~COsLogCollector()
{
    OsNoCancelScope noCancel;
    // The implementation's destructor calls Stop, so the owner need not have done it before.
    OS_DELETE(m_poslogcollectorimpl);
}

EOSSTS COsLogCollector::Start(const char* a_szLogFile, bool a_blLockTest)
{
    if (m_poslogcollectorimpl == nullptr)
        return OS_STS_FAIL;
    return m_poslogcollectorimpl->Start(a_szLogFile, a_blLockTest);
}

void COsLogCollector::Stop(char* a_szBuffer, size_t a_sizetBuffer)
{
    if (m_poslogcollectorimpl != nullptr)
        m_poslogcollectorimpl->Stop(a_szBuffer, a_sizetBuffer);
}

bool COsLogCollector::Send(const char* a_szData, size_t a_sizetLength)
{
    return m_poslogcollectorimpl != nullptr && m_poslogcollectorimpl->Send(a_szData, a_sizetLength);
}

bool COsLogCollector::IsRunning()
{
    return m_poslogcollectorimpl != nullptr && m_poslogcollectorimpl->IsRunning();
}

bool COsLogCollector::IsExiting()
{
    // Reads the static flag, so the answer does not depend on this object or on its implementation
    // having been made.
    return COsLogCollectorImpl::s_blExit.load();
}

bool COsLogCollector::LockTest()
{
    return m_poslogcollectorimpl != nullptr && m_poslogcollectorimpl->LockTest();
}

const char* COsLogCollector::Show(bool a_blQuiet)
{
    if (m_poslogcollectorimpl == nullptr)
        return "";
    return m_poslogcollectorimpl->Show(a_blQuiet);
}
