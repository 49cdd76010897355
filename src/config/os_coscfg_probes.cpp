// Machine probes beside the system facts: video adapters, the program version, the command runner and the
// report plug-in.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "config/os_coscfg_impl.h"
#include "config/os_coscfg_pathutil.h"
#include "config/os_coscfg_paths_impl.h"
#include "config/os_coscfg_peers.h"
#include "os_cosfile.h"
#include "os_coslocale.h"
#include "os_cosresource.h"
#include "os_cosstring.h"
#include "os_costime.h"
#include "os_cosxmltask.h"
#include "runtime/os_base_log.h"
#include "runtime/os_base_fd.h"
#include "runtime/os_cosfile_walk.h"
#include "runtime/os_base_object.h"
#include "runtime/os_base_env.h"

using namespace oscfg;

namespace {

constexpr size_t kVideoSize = 1024;
constexpr size_t kReportSize = 2048;

// Runs lshw with its output in a file of the log folder; no shell sees the folder's name.
std::string ListDisplays()
{
    const std::string file = PathJoin(Tag(OS_CFG_TAG_LOGDIRECTORY), "video_" + std::to_string(COsTime::GetTimeStamp()));
    // Opened here, through the walk: the log folder may be one that every user writes.
    const OsFd output(vtxwalk::Open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!output)
        return {};
    pid_t child = -1;
    {
        // The child's copy of the environment, whose PATH the exec searches, is taken whole.
        const OsEnvScope environment;
        child = ::fork();
        if (child == 0) {
            const int fd = output.Get();
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::execlp("lshw", "lshw", "-quiet", "-C", "display", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    if (child < 0)
        return {};
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text;
    ReadText(file, text, 1 << 20);
    (void)vtxwalk::Unlink(file.c_str());
    return text;
}

std::string VideoReport(const std::string& listing)
{
    if (listing.empty())
        return "<reportvideoinfo></reportvideoinfo>";
    std::string report = "<reportvideoinfo>";
    std::string product;
    std::string vendor;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string_view line(listing.data() + start, end - start);
        start = end + 1;
        const auto after = [&](std::string_view key) {
            const size_t at = IFind(line, key);
            const size_t colon = line.find(": ", at);
            return colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 2, 64));
        };
        if (IContains(line, "product:"))
            product = after("product:");
        else if (IContains(line, "vendor:"))
            vendor = after("vendor:");
        if (!product.empty() && !vendor.empty()) {
            std::string entry = "<videoinfo><description><![CDATA[";
            entry.append(vendor).append(" ").append(product).append("]]></description></videoinfo>");
            if (report.size() + entry.size() + 18 < kVideoSize)
                report += entry;
            product.clear();
            vendor.clear();
        }
    }
    return report + "</reportvideoinfo>";
}

int RunShell(const char* command, bool wide)
{
    if (command == nullptr)
        return -1;
    const std::string line = Trim(command);
    if (line.empty())
        return -1;
    struct sigaction previous
    {
    };
    struct sigaction standard
    {
    };
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &standard, &previous);
    const int status = std::system(line.c_str());
    ::sigaction(SIGCHLD, &previous, nullptr);
    if (status == -1) {
        if (wide)
            OS_LOG_ERROR("error creating process %d", errno);
        else
            OS_LOG_ERROR("error creating process %d <%s>", errno, line.c_str());
        return -1;
    }
    if (!WIFEXITED(status)) {
        if (wide)
            OS_LOG_ERROR("error executing command %d", status);
        else
            OS_LOG_ERROR("error executing command %d <%s>", status, line.c_str());
        return -1;
    }
    const int code = WEXITSTATUS(status);
    if (code != 0) {
        if (wide)
            OS_LOG_DEBUG("return from command %d", code);
        else
            OS_LOG_DEBUG("return from command %d <%s>", code, line.c_str());
    }
    return code;
}

using OsjitEntryFunction = char* (*)(const char*);

} // namespace

const char* COsCfg::GetVideoInfo()
{
    static std::string s_video;
    static std::once_flag s_once;
    std::call_once(s_once, [] { s_video = VideoReport(ListDisplays()); });
    return s_video.c_str();
}

bool COsCfg::IsVirtualMachine()
{
    const std::string_view video = GetVideoInfo();
    for (const char* word : {"vmware", "hyper-v", "vbox", "citrix"})
        if (IContains(video, word))
            return true;
    return false;
}

const char* COsCfg::GetVersion()
{
    static char s_szVersion[32];
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        const COsCfgImpl* const impl = StoreImpl();
        if (impl == nullptr || impl->m_u8VersionOverridden == 0) {
            COsResource resource;
            if (resource.Open(OS_RESOURCE_LOCAL, "VERSION") == OS_STS_SUCCESS && resource.GetPointer() != nullptr) {
                const std::string packed(
                    static_cast<const char*>(resource.GetPointer()),
                    ::strnlen(static_cast<const char*>(resource.GetPointer()), size_t(resource.GetSize())));
                resource.Close();
                COsString::StrConvertVersion(s_szVersion, sizeof s_szVersion, true, Trim(packed).c_str());
                if (s_szVersion[0] != '\0')
                    return;
            }
        }
        const auto field = [](EOSCFGTAG tag) { return int32_t(std::strtol(Tag(tag).c_str(), nullptr, 10)); };
        COsString::StrConvertVersionFromFields(s_szVersion, sizeof s_szVersion, true,
                                               field(OS_CFG_TAG_VERSION_MAJORNUM), field(OS_CFG_TAG_VERSION_MINORNUM),
                                               field(OS_CFG_TAG_VERSION_PATCHNUM), field(OS_CFG_TAG_VERSION_BUILDNUM));
    });
    return s_szVersion;
}

int COsCfg::System(const char* command)
{
    return RunShell(command, false);
}

int COsCfg::System(const wchar_t* command)
{
    if (command == nullptr)
        return -1;
    std::string text(std::wcslen(command) * 4 + 1, '\0');
    COsLocale::CopyUtf8FromUnicode(text.data(), text.size(), command, std::wcslen(command));
    text.resize(std::strlen(text.c_str()));
    return RunShell(text.c_str(), true);
}

const char* COsCfg::OsjitGetReportFunctions()
{
    OS_REQUIRE_IMPL(m_poscfgimpl, nullptr);
    return m_poscfgimpl->OsjitGetReportFunctions();
}

const char* COsCfgImpl::OsjitGetReportFunctions()
{
    OsCfgOsjit& osjit = m_oscfgosjit;
    if (osjit.m_blTried)
        return osjit.m_pszReport;
    osjit.m_blTried = true;
    const char* const driverPath = Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_DRIVERPATH);
    osjit.m_posfileLibrary = OS_NEW(COsFile);
    if (osjit.m_posfileLibrary == nullptr) {
        OS_LOG_ERROR("OsMemNew failed...");
        return nullptr;
    }
    COsFile& loader = *osjit.m_posfileLibrary;
    bool loaded = false;
    if (driverPath != nullptr && driverPath[0] != '\0') {
        const std::string library = PathJoin(DropLast(driverPath), "osjit.so");
        loaded = loader.SharedLibraryLoad(library.c_str(), OS_FILEOPEN_CREATE, nullptr, OS_SHAREFLAG_QUIETNOTFOUND) ==
                 OS_STS_SUCCESS;
    }
    if (!loaded) {
        char path[OS_PATH_BUFFER] = {};
        COsCfg::GetPath(path, sizeof path, OS_PATH_READABLE_FILE_MODELDIR_OSJITDLL);
        loaded =
            loader.SharedLibraryLoad(path, OS_FILEOPEN_CREATE, nullptr, OS_SHAREFLAG_QUIETNOTFOUND) == OS_STS_SUCCESS;
    }
    std::string reply;
    if (loaded) {
        osjit.m_pvEntry = loader.SharedLibraryGetProc("OsjitEntry", OS_SHARELIBRARY_OWN, OS_FILEMANGLE_NONE);
        if (osjit.m_pvEntry == nullptr) {
            OS_LOG_ALWAYS("SharedLibraryGetProc failed...");
            return nullptr;
        }
        COsXmlTask task;
        task.StartTask(0, 0, nullptr, nullptr);
        task.StartCommand("interfaceopen", 1);
        task.FinalizeCommand("interfaceopen");
        task.FinalizeTask();
        const char* const answer = reinterpret_cast<OsjitEntryFunction>(osjit.m_pvEntry)(task.GetTaskBuffer());
        if (answer != nullptr)
            reply.assign(answer, ::strnlen(answer, kReportSize - 1));
    }
    if (reply.empty())
        reply = COsXmlTask::ReportStatusSuccess();
    osjit.m_pszReport = static_cast<char*>(std::calloc(kReportSize, 1));
    if (osjit.m_pszReport == nullptr) {
        OS_LOG_ERROR("allocation failed...");
        return nullptr;
    }
    CopyOut(osjit.m_pszReport, kReportSize, reply);
    return osjit.m_pszReport;
}

void COsCfgImpl::OsjitRelease()
{
    m_oscfgosjit.Release();
}

OsCfgOsjit::~OsCfgOsjit()
{
    Release();
}

void OsCfgOsjit::Release()
{
    OsCfgOsjit& osjit = *this;
    if (osjit.m_pvEntry != nullptr)
        reinterpret_cast<OsjitEntryFunction>(osjit.m_pvEntry)("<task><interfaceclose></interfaceclose></task>");
    if (osjit.m_posfileLibrary != nullptr)
        osjit.m_posfileLibrary->SharedLibraryFree();
    OS_DELETE(osjit.m_posfileLibrary);
    std::free(osjit.m_pszReport);
    osjit.m_pvEntry = nullptr;
    osjit.m_pszReport = nullptr;
    osjit.m_blTried = false;
}
