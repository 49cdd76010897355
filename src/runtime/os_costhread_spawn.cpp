// Starting one child process: directly (optionally with pipes for its standard input and output), or detached
// through a double fork into a session of its own.
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "os_coscfg.h"
#include "os_cosfile.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_impl.h"
#include "runtime/os_costhread_owner.h"
#include "config/os_coscfg_internal.h"
#include "runtime/os_costhread_procfs.h"

namespace {

constexpr const char* kTerminal = "/usr/bin/gnome-terminal";
constexpr int kStartCheckMs = 1000;
constexpr int kDetachReportMs = 5000;

// What the forked copies report through their private pipe; a copy after fork may only make plain system calls.
enum class Report : int
{
    pid = 1,
    forkFailed,
    setsidFailed,
    groupsFailed,
    groupFailed,
    userFailed,
    execFailed,
};

struct ReportRecord
{
    Report kind;
    int value;
};

void SendReport(int fd, Report kind, int value)
{
    const ReportRecord record{kind, value};
    while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

// Holds the services arguments published in the environment until the child has started. A thread that holds
// them already (a library being loaded starts a child) has them published: taking the lock again would never end.
class ServicesArgumentsLock
{
public:
    ServicesArgumentsLock() : m_blTaken(g_poscfg != nullptr && !OsCfgArgumentsLockHeld())
    {
        if (m_blTaken)
            COsCfg::ServicesArgumentsSetAndLock(true);
    }
    ~ServicesArgumentsLock() { Release(); }
    ServicesArgumentsLock(const ServicesArgumentsLock&) = delete;
    ServicesArgumentsLock& operator=(const ServicesArgumentsLock&) = delete;
    void Release()
    {
        if (m_blTaken)
            COsCfg::ServicesArgumentsSetAndLock(false);
        m_blTaken = false;
    }

private:
    bool m_blTaken;
};

// Whether a variable holds a secret that a program of another user must not get. The path of an existing file
// (XAUTHORITY, SSH_AUTH_SOCK) is none: that file keeps its own rights.
bool HoldsSecret(const std::string& entry)
{
    if (OsCfgDumpMaskEntry(entry) == entry)
        return false;
    const size_t equals = entry.find('=');
    const char* const value = equals != std::string::npos ? entry.c_str() + equals + 1 : "";
    return value[0] != '/' || std::strstr(value, "://") != nullptr || ::access(value, F_OK) != 0;
}

// The child's environment: the caller's, with the library search path replaced when asked. The caller's own
// variable is never touched. A program that runs as another user gets none of the variables that hold a secret.
std::vector<std::string> ChildEnvironment(const std::string& libraryFolder, bool otherUser)
{
    std::vector<std::string> entries;
    bool replaced = false;
    {
        const OsEnvScope environment;
        for (char** entry = environment.Entries(); entry != nullptr && *entry != nullptr; ++entry) {
            if (!libraryFolder.empty() && std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) == 0) {
                entries.push_back("LD_LIBRARY_PATH=" + libraryFolder);
                replaced = true;
                continue;
            }
            entries.emplace_back(*entry);
        }
    }
    if (otherUser)
        std::erase_if(entries, HoldsSecret);
    if (!libraryFolder.empty() && !replaced)
        entries.push_back("LD_LIBRARY_PATH=" + libraryFolder);
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseInheritedDescriptors(int keep)
{
    // close_range spares the descriptor that reports back.
    const bool below = keep <= 3 || ::syscall(SYS_close_range, 3U, unsigned(keep - 1), 0U) == 0;
    if (!below || ::syscall(SYS_close_range, unsigned(keep + 1), ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            if (fd != keep)
                ::close(fd);
    }
}

bool CheckSpawnArguments(const char* program, const char* const* args, size_t count)
{
    if (program == nullptr || program[0] == '\0') {
        OS_LOG_ERROR("Spawn: a_szProgram is NULL or empty...");
        return false;
    }
    if (count == 0 || args[0] == nullptr) {
        OS_LOG_ERROR("Spawn: a_szArg0 is NULL...");
        return false;
    }
    return true;
}

// The file to run must exist and be executable. Only checked: a mode changed here, through a link perhaps, would
// open up a file of root's that a user's file names.
bool CheckExecutable(const char* path, const char* program)
{
    struct stat info
    {
    };
    if (::stat(path, &info) != 0) {
        OS_LOG_ERROR("Spawn: file not found...<%s> <%s>", path, program);
        return false;
    }
    if ((info.st_mode & 0555) != 0)
        return true;
    OS_LOG_ERROR("Spawn: can't execute...<%s> <%s> 0%o", path, program, unsigned(info.st_mode & 07777));
    return false;
}

// The child's arguments; in a terminal, the terminal runs the program from the current folder.
std::vector<std::string> ChildArguments(const char* path, bool terminal, const char* program, const char* const* args,
                                        size_t count)
{
    std::vector<std::string> texts{path};
    if (terminal) {
        texts.emplace_back("-x");
        texts.push_back(program[0] == '.' || program[0] == '/' ? std::string(program) : std::string("./") + program);
    }
    for (size_t i = 1; i < count; ++i)
        texts.emplace_back(args[i]);
    return texts;
}

// With the alternative search, the program's own folder becomes the child's library search path.
std::string AltLibraryFolder(int32_t flags, const char* path)
{
    std::string folder;
    if ((flags & OS_SPAWNFLAGS_ALTSEARCH) != 0) {
        const char* slash = std::strrchr(path, '/');
        if (slash != nullptr)
            folder.assign(path, size_t(slash - path));
    }
    return folder;
}

void LogSpawn(int32_t flags, const std::string& libraryFolder, const char* path,
              const std::vector<std::string>& argvTexts)
{
    if (!OsLogIsOn())
        return;
    const std::optional<std::string> previous = OsEnvGet("LD_LIBRARY_PATH");
    OS_LOG_DEBUG("Spawn: a_lSpawnFlags...0x%08x", unsigned(flags));
    OS_LOG_DEBUG("Spawn: alt search......%s", libraryFolder.c_str());
    OS_LOG_DEBUG("Spawn: alt prev........%s", previous ? previous->c_str() : "");
    OS_LOG_PROGRESS("Spawn: a_szProgram.....%s", path);
    OS_LOG_DEBUG("Spawn: a_szArg[0]......%s", path);
    for (size_t i = 1; i <= argvTexts.size(); ++i)
        OS_LOG_DEBUG("Spawn: aszArgs[%u]......%s", unsigned(i), i < argvTexts.size() ? argvTexts[i].c_str() : "--");
}

// The user a detached program runs as: looked up before fork, since the copies may not allocate.
struct DetachedUser
{
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Empty when the switch asked for cannot be made: the program then does not run, and never as root instead.
std::optional<DetachedUser> LookUpDetachedUser(int32_t flags)
{
    DetachedUser result;
    if (const OsRunUser* const named = OsSpawnRunUser(); named != nullptr) {
        result.asUser = named->blSwitch;
        result.uid = named->uid;
        result.gid = named->gid;
        result.groups = named->groups;
        return result;
    }
    if ((flags & OS_SPAWNFLAGS_ASUSER) == 0 || ::getuid() != 0)
        return result;
    const char* user = g_poscfg != nullptr ? COsCfg::GetUsername() : nullptr;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (user == nullptr || user[0] == '\0' || ::getpwnam_r(user, &entry, scratch.data(), scratch.size(), &found) != 0 ||
        found == nullptr || found->pw_uid == 0) {
        OS_LOG_ERROR("Spawn: no user to run as...<%s>", user != nullptr ? user : "");
        return std::nullopt;
    }
    result.asUser = true;
    result.uid = found->pw_uid;
    result.gid = found->pw_gid;
    int count = 64;
    result.groups.resize(size_t(count));
    if (::getgrouplist(user, result.gid, result.groups.data(), &count) < 0) {
        result.groups.resize(size_t(count));
        ::getgrouplist(user, result.gid, result.groups.data(), &count);
    }
    result.groups.resize(size_t(count));
    return result;
}

// In a forked copy: standard input, output and error go to /dev/null.
void RedirectStandardToNull()
{
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    if (in > STDERR_FILENO)
        ::close(in);
    if (out > STDERR_FILENO)
        ::close(out);
}

void SetSignalAction(int signal, void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    ::sigaction(signal, &action, nullptr);
}

// In the program's copy: gives up root for the user; false, reported, when a step fails.
bool BecomeUser(int reportFd, const DetachedUser& user)
{
    if (!user.asUser)
        return true;
    if (::setgroups(user.groups.size(), user.groups.data()) != 0) {
        SendReport(reportFd, Report::groupsFailed, errno);
        return false;
    }
    if (::setgid(user.gid) != 0) {
        SendReport(reportFd, Report::groupFailed, errno);
        return false;
    }
    if (::setuid(user.uid) != 0) {
        SendReport(reportFd, Report::userFailed, errno);
        return false;
    }
    return true;
}

// The middle copy: a session of its own, then a second copy that runs the program, whose id it reports before
// it ends. Only plain system calls from here on.
[[noreturn]] void RunDetachedCopies(int reportFd, const char* path, char* const* argv, char* const* envp,
                                    const DetachedUser& user)
{
    CloseInheritedDescriptors(reportFd);
    RedirectStandardToNull();
    SetSignalAction(SIGCHLD, SIG_IGN);
    SetSignalAction(SIGHUP, SIG_IGN);
    if (::setsid() < 0)
        SendReport(reportFd, Report::setsidFailed, errno);
    // Not fork: that would run the host's fork handlers in this copy.
    const pid_t child = ::_Fork();
    if (child < 0) {
        SendReport(reportFd, Report::forkFailed, errno);
        ::_exit(0);
    }
    if (child > 0) {
        SendReport(reportFd, Report::pid, int(child));
        ::_exit(0);
    }
    // The program gets the usual SIGCHLD and no blocked signals.
    SetSignalAction(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!BecomeUser(reportFd, user))
        ::_exit(0);
    ::execve(path, argv, envp);
    SendReport(reportFd, Report::execFailed, errno);
    ::_exit(127);
}

struct DetachedOutcome
{
    pid_t child = 0;
    bool failed = false;
};

// Logs one report of the copies; false when it means the start failed.
bool TakeReport(const ReportRecord& record, const char* path, DetachedOutcome& outcome)
{
    switch (record.kind) {
    case Report::pid:
        outcome.child = pid_t(record.value);
        return true;
    case Report::setsidFailed:
        OS_LOG_ERROR("Spawn: setsid failed...<%s>", path);
        return true;
    case Report::forkFailed:
        OS_LOG_ERROR("Spawn: fork failed...<%s>", path);
        return false;
    case Report::groupsFailed:
    case Report::groupFailed:
        OS_LOG_ERROR("Spawn: nope...<%s>", path);
        return false;
    case Report::userFailed:
        OS_LOG_ERROR("Spawn: nope nope...<%s>", path);
        return false;
    case Report::execFailed:
        OS_LOG_ERROR("Spawn: execve failed...<%s>", path);
        return false;
    }
    return true;
}

// Reads the copies' reports until the pipe ends, which it does when the program has started: its copy of the
// write end closes on exec.
DetachedOutcome ReadReports(int reportFd, const char* path)
{
    DetachedOutcome outcome;
    const OsDeadline deadline(kDetachReportMs);
    for (;;) {
        ReportRecord record{};
        pollfd wait{reportFd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, deadline.PollTimeoutMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::read(reportFd, &record, sizeof record);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof record))
            break;
        if (!TakeReport(record, path, outcome))
            outcome.failed = true;
    }
    return outcome;
}

// The id file tells other tools which program was started last; the id itself came through the pipe.
void WriteSpawnPidFile(pid_t child)
{
    if (g_poscfg == nullptr)
        return;
    const char* folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY);
    if (folder == nullptr || folder[0] == '\0')
        return;
    char file[1024];
    char text[32];
    (void)std::snprintf(file, sizeof file, "%s/spawnpid", folder);
    (void)std::snprintf(text, sizeof text, "%d", int(child));
    COsFile::WriteFile(file, text, true, false, 1000);
}

} // namespace

EOSSTS COsThreadImpl::Spawn(int32_t flags, const char* program, const char* const* args, size_t count)
{
    if (!CheckSpawnArguments(program, args, count))
        return OS_STS_FAIL;
    if (SpawnProcessId() != 0) {
        OS_LOG_ERROR("Spawn: This object already has something spawned...");
        return OS_STS_FAIL;
    }
    m_vLine.clear();
    m_vLine.shrink_to_fit();
    m_sizetLineFill = 0;
    m_i32ExitCode.store(0);

    if ((flags & OS_SPAWNFLAGS_VERIFYSIGNATURE) != 0) {
        const EOSSTS status = COsFile::VerifySignature(uint32_t(flags & OS_SPAWNFLAGS_SIGNATUREOPTION), program);
        if (status != OS_STS_SUCCESS) {
            OS_LOG_ERROR("corrupted binary...");
            return status;
        }
    }
    const bool terminal = (flags & OS_SPAWNFLAGS_TERMINAL) != 0;
    const char* const path = terminal ? kTerminal : program;
    if (!CheckExecutable(path, program))
        return OS_STS_FAIL;

    ServicesArgumentsLock servicesArguments;
    std::vector<std::string> argvTexts = ChildArguments(path, terminal, program, args, count);
    const std::string libraryFolder = AltLibraryFolder(flags, path);
    const OsRunUser* const named = OsSpawnRunUser();
    std::vector<std::string> envTexts = ChildEnvironment(libraryFolder, named != nullptr && named->blSwitch);
    // The child gets this copy: the published arguments need not stay locked while it starts.
    servicesArguments.Release();

    const bool stdio = (flags & OS_SPAWNFLAGS_STDIO) != 0;
    if (stdio && !CreatePipes()) {
        OS_LOG_ERROR("Spawn: pipe failed...<%s> <%s>", path, program);
        return OS_STS_FAIL;
    }
    LogSpawn(flags, libraryFolder, path, argvTexts);

    std::vector<char*> argv = Pointers(argvTexts);
    std::vector<char*> envp = Pointers(envTexts);
    if (!stdio && (flags & OS_SPAWNFLAGS_DETACH) != 0)
        return SpawnDetached(flags, path, argv.data(), envp.data());
    if (named != nullptr && named->blSwitch) {
        // A direct start cannot change its user.
        OS_LOG_ERROR("Spawn: only a detached program runs as another user...<%s>", path);
        ClosePipes();
        return OS_STS_FAIL;
    }
    return SpawnDirect(flags, path, argv.data(), envp.data());
}

EOSSTS COsThreadImpl::SpawnDirect(int32_t flags, const char* path, char* const* argv, char* const* envp)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const bool stdio = (flags & OS_SPAWNFLAGS_STDIO) != 0;
    if (stdio) {
        posix_spawn_file_actions_adddup2(&actions, m_pipeInput.iRead, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, m_pipeOutput.iWrite, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, m_pipeOutput.iWrite, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int rc = 0;
    {
        // A name without a slash is looked up in PATH, which the spawn reads from this process's environment.
        const OsEnvScope environment;
        rc = posix_spawnp(&pid, path, &actions, &attributes, argv, envp);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        OS_LOG_ERROR("posix_spawnp failed...<%s>", path);
        ClosePipes();
        return OS_STS_FAIL;
    }
    if (stdio) {
        // The child's ends belong to the child alone: its exit then shows as the end of its output.
        OsSpinGuard pipes(m_spinPipes);
        ::close(m_pipeInput.iRead);
        m_pipeInput.iRead = -1;
        ::close(m_pipeOutput.iWrite);
        m_pipeOutput.iWrite = -1;
    }
    // The id is stored last: another thread that reads it (to stop the child, say) finds the rest in place.
    m_blChildIsOwn = true;
    // Shutdown may reap it if nobody waits for it; it never reaps the host's own children.
    OsServicesChildStarted(uint64_t(pid));
    m_u64ProcIdentity = OsProcStartTicks(uint64_t(pid));
    (void)std::snprintf(m_szProcPid, sizeof m_szProcPid, "/proc/%llu", static_cast<unsigned long long>(pid));
    m_u64ChildPid.store(uint64_t(pid));
    OS_LOG_DEBUG("Spawn: m_szProcPid...%s", m_szProcPid);

    const OsDeadline deadline(kStartCheckMs);
    bool started = COsThread::IsProcessRunning(uint64_t(pid), true, true);
    while (!started && !deadline.Expired()) {
        ::usleep(100'000);
        started = COsThread::IsProcessRunning(uint64_t(pid), true, true);
    }
    if (!started) {
        OS_LOG_ERROR("Spawn: Timeout waiting for process to be created...<%s> <%s>", path, argv[0]);
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("Spawn: <%s> <%s>, pid=%llu", path, argv[0], static_cast<unsigned long long>(pid));
    return OS_STS_SUCCESS;
}

EOSSTS COsThreadImpl::SpawnDetached(int32_t flags, const char* path, char* const* argv, char* const* envp)
{
    // Everything the forked copies need is prepared here: after fork they may only make plain system calls.
    const std::optional<DetachedUser> asUser = LookUpDetachedUser(flags);
    if (!asUser)
        return OS_STS_FAIL;
    const DetachedUser& user = *asUser;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        OS_LOG_ERROR("Spawn: pipe failed...<%s> <%s>", path, argv[0]);
        return OS_STS_FAIL;
    }
    OS_LOG_DEBUG("Spawn: detaching...");
    const pid_t middle = ::fork();
    if (middle < 0) {
        OS_LOG_ERROR("Spawn: fork failed...<%s>", path);
        ::close(report[0]);
        ::close(report[1]);
        return OS_STS_FAIL;
    }
    if (middle == 0) {
        ::close(report[0]);
        RunDetachedCopies(report[1], path, argv, envp, user);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    const DetachedOutcome outcome = ReadReports(report[0], path);
    ::close(report[0]);
    if (outcome.failed || outcome.child <= 0)
        return OS_STS_FAIL;

    const pid_t child = outcome.child;
    m_blChildIsOwn = false;
    m_u64ProcIdentity = OsProcStartTicks(uint64_t(child));
    (void)std::snprintf(m_szProcPid, sizeof m_szProcPid, "/proc/%llu", static_cast<unsigned long long>(child));
    m_u64ChildPid.store(uint64_t(child));
    WriteSpawnPidFile(child);
    OS_LOG_DEBUG("Spawn: <%s> <%s>, pid=%llu", path, argv[0], static_cast<unsigned long long>(child));
    return OS_STS_SUCCESS;
}
