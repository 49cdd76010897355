// Process lookup: whether a process runs, stopping one, finding processes by program, start times, rights and
// the power state.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os_build.h"
#include "config/os_coscfg_internal.h"
#include "os_costhread.h"
#include "runtime/os_base_deadline.h"
#include "runtime/os_base_env.h"
#include "runtime/os_base_log.h"
#include "runtime/os_costhread_procfs.h"

namespace {

// Checks, stops and finds processes, and puts the machine to sleep. The lookups by id rest on the
// /proc helpers, which refuse ids outside the valid range. The lookup by name takes its candidate
// ids from a ps child, but compares the program that /proc/<pid>/cmdline gives for each, with
// ProcessSearch carrying the state from step to step. That child's output is read to the end and
// closed before the child is reaped. StartPs and GetProcessStartTime hold an OsEnvScope while they
// start their child, because it is given this process's environment.
constexpr size_t kMaxNames = 4;
constexpr size_t kNameSize = 512;
constexpr size_t kNamesSize = 1024;
// Limits both the part of a ps line that is looked at and the part of a command line that
// ProgramOf reads; a program path is compared by its first 511 bytes at most.
constexpr size_t kLineSize = 512;
constexpr uint32_t kFindTraceLevel = 0x8000;

std::string BaseName(const std::string& path)
{
    // "/usr/bin/ps" gives "ps"; a path that ends in a slash gives an empty name.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lower(std::string text)
{
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The program path of a process: the first string of its command line. 0 found, 1 unreadable, 2 empty.
int ProgramOf(uint64_t pid, std::string& program)
{
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%llu/cmdline", static_cast<unsigned long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    char text[kLineSize] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got < 0)
        return 1;
    // The arguments in cmdline are separated by NULs, so the length up to the first one is the
    // program alone. The array is one byte larger than the read, for the terminator.
    program.assign(text, ::strnlen(text, size_t(got)));
    // Kernel threads and zombies have an empty command line, which is why this result is kept
    // apart from an unreadable one.
    return program.empty() ? 2 : 0;
}

// Runs ps without a shell, so that a user name is never interpreted; its output comes through a pipe.
pid_t StartPs(const char* user, int* output)
{
    // Both ends close on exec, and the copy made for standard output does not, so ps keeps only
    // that one. The parent closes its own write end after the spawn; otherwise the reader would
    // never see the end of the list. On success the caller owns the read end and must reap the
    // process.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    std::vector<const char*> argv{"ps"};
    if (user != nullptr && user[0] != '\0') {
        // Only that user's processes: -e beside -u would list everyone's.
        argv.insert(argv.end(), {"-u", user, "-o", "pid,args"});
    } else {
        argv.insert(argv.end(), {"-eo", "pid,args"});
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Publishing the services arguments reallocates the environment that the spawn reads; that lock comes first.
    const bool locked = OsCfgArgumentsLockTake();
    int rc = 0;
    {
        const OsEnvScope environment;
        rc = posix_spawnp(&pid, "ps", &actions, nullptr, const_cast<char* const*>(argv.data()), environment.Entries());
    }
    if (locked)
        OsCfgArgumentsLockGive();
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // posix_spawnp returns the error number itself, so success is 0 and errno is not consulted.
    if (rc != 0) {
        ::close(ends[0]);
        return -1;
    }
    *output = ends[0];
    return pid;
}

// What the steps of one lookup by name share.
struct ProcessSearch
{
    bool trace = false;
    // Set when the wanted names hold no path separator; programs are then compared by their last
    // path part.
    bool baseNames = false;
    bool ignoreSelf = false;
    uint64_t self = 0;
    std::vector<std::string> wanted;
    // The caller's array; it may be null when only the existence of a match matters.
    uint64_t* processIds = nullptr;
    size_t maxIds = 0;
    size_t added = 0;
    // Kept apart from added, since a match counts even when there is no array or it is full.
    bool found = false;
};

// Each step of the search is traced at a debug level of its own.
#define step(...)                                                                                                      \
    do {                                                                                                               \
        if (search.trace)                                                                                              \
            g_poslog->Message(__FILE__, __LINE__, OS_LOG_FLAG_DEBUG, __VA_ARGS__);                                     \
    } while (0)

// Up to four names split at '|', lower-cased; the service's brand name stands for the scanner service's.
void TakeWantedNames(ProcessSearch& search, const char* names)
{
    const std::string all(names, ::strnlen(names, kNamesSize - 1));
    // A single slash or backslash in any of the names makes all of them compare as full paths.
    search.baseNames = all.find('/') == std::string::npos && all.find('\\') == std::string::npos;
    const std::string serviceSuffix = std::string(OS_BUILD_BRAND_COMPANYPREFIX) + "scanner";
    // For "a|b" the first round takes 0 to 1 and goes on at 2, the second takes "b" up to the size
    // 3 and sets start to 4, which ends the loop. Names after the fourth are ignored.
    for (size_t start = 0; start <= all.size() && search.wanted.size() < kMaxNames;) {
        size_t end = all.find('|', start);
        if (end == std::string::npos)
            end = all.size();
        std::string name = all.substr(start, std::min(end - start, kNameSize - 1));
        if (search.baseNames)
            name = BaseName(name);
        // The ending is replaced whatever its case, and what stands before it is kept. With a
        // prefix of "ab", "/opt/abscanner" would become "/opt/qescannerservice".
        if (name.size() >= serviceSuffix.size() &&
            strcasecmp(name.c_str() + name.size() - serviceSuffix.size(), serviceSuffix.c_str()) == 0)
            name = name.substr(0, name.size() - serviceSuffix.size()) + "qescannerservice";
        name = Lower(name);
        step("basename[%d] <%s>", int(search.wanted.size()), name.c_str());
        search.wanted.push_back(name);
        start = end + 1;
    }
}

// One line of the list, cut to the line size; the rest of an overlong line is skipped.
bool ReadListLine(FILE* list, char (&line)[4096])
{
    if (std::fgets(line, sizeof line, list) == nullptr)
        return false;
    const size_t length = std::strlen(line);
    // No newline at the end means that fgets stopped at its limit. The tail must be consumed, or
    // the next call would take it for a new line and could read digits in it as a process id.
    if (length > 0 && line[length - 1] != '\n') {
        int c = 0;
        while ((c = std::fgetc(list)) != EOF && c != '\n') {
        }
    }
    line[std::min(length, kLineSize - 1)] = '\0';
    return true;
}

// Compares the program of the line's process with the wanted names, and records its id on a match.
void CheckListedProcess(ProcessSearch& search, const char* line)
{
    step("process cmd <%s>", line);
    char* after = nullptr;
    const unsigned long long pid = std::strtoull(line, &after, 10);
    // The heading of the list starts with no number, so strtoull consumes nothing and the line is
    // skipped.
    if (after == line || pid == 0)
        return;
    if (search.ignoreSelf && pid == search.self) {
        step("ignoring self");
        return;
    }
    step("checking process id <%llu>", pid);
    std::string program;
    const int got = ProgramOf(pid, program);
    // A process may end between the listing and this look; it is passed over and the search goes
    // on.
    if (got == 1) {
        step("unable to get path <%llu> <%d>", pid, errno);
        return;
    }
    if (got == 2) {
        step("command line was empty <%llu>", pid);
        return;
    }
    step("process path <%s>", program.c_str());
    if (search.baseNames) {
        program = BaseName(program);
        step("ignoring path, so strip path <%s>", program.c_str());
    }
    for (const std::string& name : search.wanted) {
        step("checking <%s>", name.c_str());
        if (strcasecmp(program.c_str(), name.c_str()) != 0)
            continue;
        step("found <%llu> <%s>", pid, program.c_str());
        search.found = true;
        // Ids beyond maxIds are dropped, and the search still succeeds.
        if (search.processIds != nullptr && search.added < search.maxIds)
            search.processIds[search.added++] = pid;
        // Returning at the first matching name keeps an id from being recorded twice when several
        // names fit.
        return;
    }
}

void ReapPs(pid_t ps)
{
    // A signal can interrupt the wait; giving up then would leave ps behind as a zombie.
    while (::waitpid(ps, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

bool COsThread::IsProcessRunning(uint64_t processId, bool exitedResult, bool)
{
    if (!OsIsProcessIdValid(processId))
        return false;
    errno = 0;
    int code = 0;
    bool failed = false;
    // Asked before /proc, because an ended child keeps its /proc entry until it is reaped and
    // would look as if it were running. The caller chooses through exitedResult what such a child
    // counts as.
    if (OsProcIsEndedChild(processId, &code, &failed)) {
        OS_LOG_DEBUG("process has exited...pid=%llu stat_loc=%d", static_cast<unsigned long long>(processId), code);
        return exitedResult;
    }
    // Not being a child of this process is no failure; such a process goes on to the /proc check.
    if (failed) {
        OS_LOG_ERROR("waitpid failed...pid=%llu stat_loc=%d", static_cast<unsigned long long>(processId), 0);
        return false;
    }
    if (OsProcExists(processId))
        return true;
    OS_LOG_DEBUG("process not found...%llu", static_cast<unsigned long long>(processId));
    OsProcIsEndedChild(processId, &code, &failed);
    return false;
}

bool COsThread::KillProcess(uint64_t processId, int32_t waitMs, int32_t signal)
{
    // The check must precede the cast to pid_t: 4294967295 would turn into -1, and kill would then
    // signal every process it may.
    if (!OsIsProcessIdValid(processId))
        return false;
    // Taken before the signal, so that the descriptor names this process and not a later one with its id.
    const int pidfd = waitMs >= 1 ? int(::syscall(SYS_pidfd_open, pid_t(processId), 0)) : -1;
    if (::kill(pid_t(processId), signal) != 0) {
        if (pidfd >= 0)
            ::close(pidfd);
        return false;
    }
    if (waitMs >= 1) {
        const OsDeadline deadline{uint32_t(waitMs)};
        // With false for exitedResult, a child that has ended but is not yet reaped counts as gone
        // and ends the wait.
        while (IsProcessRunning(processId, false, false) && !deadline.Expired()) {
            // The descriptor becomes readable when the process ends, which cuts the slice short.
            // Where it could not be opened, the loop sleeps between checks instead.
            if (pidfd >= 0) {
                pollfd wait{pidfd, POLLIN, 0};
                ::poll(&wait, 1, int(deadline.SliceMs(100)));
            } else {
                ::usleep(useconds_t(deadline.SliceMs(100)) * 1000);
            }
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    // True says that the signal was sent; the process may still be running when the wait runs out
    // or none was asked for.
    return true;
}

bool COsThread::IsProcessElevated()
{
    // The effective user decides, so a program that runs with root's rights through set-user-ID
    // counts too.
    return ::geteuid() == 0;
}

int32_t COsThread::GetProcessIntegrity()
{
    // Worked out on the first call and kept, so a later change of the effective user does not show
    // here.
    static const int32_t integrity = IsProcessElevated() ? OS_PROCESSINTEGRITY_HIGH : OS_PROCESSINTEGRITY_MEDIUM;
    return integrity;
}

uint64_t COsThread::GetProcessStartTime(uint64_t processId, int32_t* unused)
{
    if (unused != nullptr)
        *unused = 0;
    // An id of 0 asks for the calling process.
    const uint64_t pid = processId == 0 ? uint64_t(::getpid()) : processId;
    // A process that does not exist has no start time (ps would print nothing, and date would read that as today).
    if (!OsProcExists(pid))
        return 0;
    // ps prints the start as a date text, which date converts to seconds since 1970. These are not
    // the ticks since boot of OsProcStartTicks, so the two must not be compared. Only a number is
    // put into the command, so the shell has nothing to interpret.
    char command[160];
    (void)std::snprintf(command, sizeof command, "date -d \"`ps -p %llu -o lstart=`\" +'%%s'",
                        static_cast<unsigned long long>(pid));
    (void)std::fflush(stdout);
    FILE* pipe = nullptr;
    {
        // The shell is started with this process's environment.
        const OsEnvScope environment;
        pipe = ::popen(command, "re");
    }
    if (pipe == nullptr)
        return 0;
    char text[33] = {};
    // Up to 32 of the 33 bytes are filled, which leaves room for the NUL; strtoull then stops at
    // the newline after the digits.
    const size_t got = std::fread(text, 1, 32, pipe);
    ::pclose(pipe);
    text[got] = '\0';
    return std::strtoull(text, nullptr, 10);
}

EOSSTS COsThread::FindProcessByName(const char* names, bool, uint64_t* processIds, size_t maxIds, const char* user,
                                    bool ignoreSelf, EOSSTS notFoundStatus)
{
    if (names == nullptr || names[0] == '\0') {
        OS_LOG_ALWAYS("a_szName is null...");
        return OS_STS_FAIL;
    }
    ProcessSearch search;
    search.trace = g_poslog != nullptr && (g_poslog->GetDebugLevel() & kFindTraceLevel) != 0;
    search.ignoreSelf = ignoreSelf;
    search.processIds = processIds;
    search.maxIds = maxIds;
    step("FindProcessByName>>> args <%s> %d %p %d <%s> %d %d", names, 0, static_cast<void*>(processIds), int(maxIds),
         user != nullptr ? user : "", int(ignoreSelf), int(notFoundStatus));
    // The number of matches is not returned, so the zeroed entries show the caller where the ids
    // end; 0 is never a valid id.
    if (processIds != nullptr && maxIds != 0)
        std::memset(processIds, 0, maxIds * sizeof *processIds);
    TakeWantedNames(search, names);

    int output = -1;
    const pid_t ps = StartPs(user, &output);
    if (ps < 0) {
        OS_LOG_ALWAYS("popen failed...");
        return OS_STS_FAIL;
    }
    FILE* list = ::fdopen(output, "r");
    // Until fdopen succeeds the descriptor is still ours to close. It is closed before the
    // reaping, so that ps cannot stay blocked on a full pipe while we wait for it.
    if (list == nullptr) {
        ::close(output);
        ReapPs(ps);
        OS_LOG_ALWAYS("popen failed...");
        return OS_STS_FAIL;
    }
    search.self = uint64_t(::getpid());
    char line[4096];
    while (ReadListLine(list, line))
        CheckListedProcess(search, line);
    (void)std::fclose(list);
    ReapPs(ps);
    return search.found ? OS_STS_SUCCESS : notFoundStatus;
}

#undef step

EOSSTS COsThread::SetPowerState(bool hibernate, int32_t seconds, bool, bool)
{
    char command[64];
    if (hibernate)
        (void)std::snprintf(command, sizeof command, "rtcwake -m disk -s %d", int(seconds));
    else
        (void)std::snprintf(command, sizeof command, "rtcwake -m standby -s %d", int(seconds));
    const int rc = std::system(command);
    // system returns -1 when it could not start a child and a wait status otherwise, so success
    // needs a normal exit with code 0.
    const bool good = rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    if (!good)
        OS_LOG_ALWAYS("system failed...%d <%s>", rc, command);
    ::sleep(2);
    return good ? OS_STS_SUCCESS : OS_STS_FAIL;
}
