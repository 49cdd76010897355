/*
 * Moves the calling process into namespaces of its own and rebuilds there the file system,
 * loopback interface and environment that tests see. EnterSandbox drives it all: it unshares, maps
 * ids if needed, and forks twice. The original process waits for the status, the first child sets
 * everything up and then reaps, and only the second child returns to the caller. A marker in the
 * environment, set at the end of the setup, tells later calls and started programs that they are
 * already inside. A failed setup step ends its process with status 2, which the waiting processes
 * pass on.
 */
#include "os_test_sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vtxtest {
namespace {

constexpr const char* kMarker = "VTX_TEST_SANDBOX";

[[noreturn]] void Die(const char* what)
{
    // Prints errno, so it must be called before anything else can change it.
    std::fprintf(stderr, "sandbox: %s failed: %s\n", what, std::strerror(errno));
    std::_Exit(2);
}

void WriteProcFile(const char* path, const char* text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        Die(path);
    const ssize_t length = ssize_t(std::strlen(text));
    // The kernel takes an id map in one single write, so a short write counts as a failure and is
    // not continued.
    if (::write(fd, text, size_t(length)) != length)
        Die(path);
    ::close(fd);
}

void MapIdsToRoot(uid_t uid, gid_t gid)
{
    char map[64];
    // Without this the kernel refuses a gid_map written by an unprivileged user.
    WriteProcFile("/proc/self/setgroups", "deny");
    // For user 1000 the line is "0 1000 1": id 0 inside is id 1000 outside, for a range of one id.
    std::snprintf(map, sizeof map, "0 %u 1\n", unsigned(uid));
    WriteProcFile("/proc/self/uid_map", map);
    std::snprintf(map, sizeof map, "0 %u 1\n", unsigned(gid));
    WriteProcFile("/proc/self/gid_map", map);
}

void MountTmpfs(const char* where)
{
    ::mkdir(where, 0755);
    if (::mount("tmpfs", where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        Die(where);
}

constexpr const char* kPrivateRoots[] = {"/opt", "/var", "/run", "/tmp", "/home"};

bool IsUnder(std::string_view path, std::string_view root)
{
    // The character after the root must be a slash: "/tmp/x" is under "/tmp", "/tmp2" is not.
    return path.size() >= root.size() && path.substr(0, root.size()) == root &&
           (path.size() == root.size() || path[root.size()] == '/');
}

// A folder of the project that a private root would hide (a checkout in /tmp or /home), held open across the mount.
struct KeptFolder
{
    std::string path;
    int fd = -1;
};

std::vector<KeptFolder> HoldHiddenProjectFolders(const std::string& workingFolder)
{
    std::vector<KeptFolder> kept;
    for (const std::string& path : {SourceDir(), BuildDir(), workingFolder}) {
        bool hidden = false;
        for (const char* root : kPrivateRoots)
            hidden = hidden || IsUnder(path, root);
        // With the source in /home/u/p, a build in /home/u/p/build comes back with it and needs no
        // mount of its own.
        bool covered = false;
        for (const KeptFolder& folder : kept)
            covered = covered || IsUnder(path, folder.path);
        if (!hidden || covered || path.empty())
            continue;
        // O_PATH gives a handle to the place itself, which stays valid when a tmpfs later covers
        // the path.
        const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            Die(path.c_str());
        kept.push_back({path, fd});
    }
    return kept;
}

void MakeFolders(const std::string& path)
{
    // For "/home/u/p" this makes "/home" and "/home/u"; the last folder follows after the loop.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

void RestoreProjectFolders(const std::vector<KeptFolder>& kept)
{
    for (const KeptFolder& folder : kept) {
        MakeFolders(folder.path);
        // The path now leads into the empty tmpfs, but the descriptor's link in /proc still leads
        // to the real folder.
        const std::string source = "/proc/self/fd/" + std::to_string(folder.fd);
        if (::mount(source.c_str(), folder.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            Die(folder.path.c_str());
        ::close(folder.fd);
    }
}

void BuildFileSystem()
{
    char workingFolder[4096] = "";
    if (::getcwd(workingFolder, sizeof workingFolder) == nullptr)
        workingFolder[0] = '\0';
    // Must come before the tmpfs mounts, after which these paths can no longer be opened.
    const std::vector<KeptFolder> kept = HoldHiddenProjectFolders(workingFolder);
    // Comes before the first mount, which could otherwise spread to the machine's own mount tree.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        Die("private mounts");
    // A new proc shows the processes of the new PID namespace, which is why this runs in the child
    // and not right after unshare.
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        Die("mount /proc");
    for (const char* where : kPrivateRoots)
        MountTmpfs(where);
    ::chmod("/tmp", 01777);
    if (::symlink("/run", "/var/run") != 0)
        Die("link /var/run");
    ::mkdir("/var/tmp", 01777);
    ::chmod("/var/tmp", 01777);
    ::mkdir(kHome, 0755);
    // Comes after all the tmpfs mounts, or they would cover the restored folders again.
    RestoreProjectFolders(kept);
    // The process still stands in the folder from before the mounts; going there by path moves it
    // into the new tree.
    if (workingFolder[0] != '\0' && ::chdir(workingFolder) != 0)
        Die("chdir");
}

void BringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Die("socket for lo");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new network namespace starts with lo down. Its flags are read first so that the others
    // keep their values.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        Die("read lo flags");
    request.ifr_flags = short(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        Die("bring lo up");
    ::close(fd);
}

bool IsInherited(std::string_view entry)
{
    const auto name = entry.substr(0, entry.find('='));
    if (name.starts_with("VTX_"))
        return false;
    // Only loopback exists in here, so a proxy of the machine could not be reached.
    for (std::string_view proxy : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                   "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"})
        if (name == proxy)
            return false;
    return true;
}

void CleanEnvironment()
{
    // Collects the names to remove, one per line. unsetenv moves the later entries of environ
    // down, so removing them inside the loop would skip some.
    std::string kept;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!IsInherited(*entry))
            kept.append(std::string_view(*entry).substr(0, std::string_view(*entry).find('='))).push_back('\n');
    size_t start = 0;
    while (start < kept.size()) {
        const size_t end = kept.find('\n', start);
        ::unsetenv(kept.substr(start, end - start).c_str());
        start = end + 1;
    }
    ::setenv("VTX_USERNAME", kUserName, 1);
    ::setenv("HOME", kHome, 1);
    ::setenv("TERM", "xterm", 1);
    ::setenv("TMPDIR", "/tmp", 1);
    ::setenv(kMarker, "1", 1);
}

// Waits for a child; returns the status as a process exit code.
int WaitForExit(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            Die("waitpid");
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // As shells do: a child killed by signal 9 gives 137.
    return 128 + WTERMSIG(status);
}

// The namespace's first process: runs the tests in a child and reaps every orphan until that child ends.
[[noreturn]] void RunAsInit(pid_t tests)
{
    // Orphans of the namespace become children of this process, so waitpid(-1) collects them too.
    // When it exits, the kernel kills whatever is still running in the namespace.
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0 && errno == EINTR)
            continue;
        if (ended < 0)
            Die("reap");
        if (ended == tests)
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

} // namespace

bool InSandbox()
{
    // The environment survives exec, so programs that a test starts see the marker too.
    const char* marker = std::getenv(kMarker);
    return marker != nullptr && std::string_view(marker) == "1";
}

bool RealRoot()
{
    // Each line maps ids inside to ids outside: real root when id 0 is the outside's 0.
    std::FILE* const map = std::fopen("/proc/self/uid_map", "r");
    if (map == nullptr)
        return false;
    unsigned inside = 1;
    unsigned outside = 1;
    bool real = false;
    // "0 0 4294967295" is real root, "0 1000 1" is not. Without a line for id 0 the answer stays
    // false.
    while (std::fscanf(map, "%u %u %*u", &inside, &outside) == 2)
        if (inside == 0) {
            real = outside == 0;
            break;
        }
    std::fclose(map);
    return real && ::geteuid() == 0;
}

void EnterSandbox()
{
    if (InSandbox())
        return;
    // Read before unshare: in a new user namespace the ids appear as the overflow id until they
    // are mapped.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    int flags = CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWUTS;
    // Root needs no user namespace and stays the machine's root, which RealRoot relies on.
    if (::geteuid() != 0)
        flags |= CLONE_NEWUSER;
    if (::unshare(flags) != 0)
        Die("unshare");
    if ((flags & CLONE_NEWUSER) != 0)
        MapIdsToRoot(uid, gid);

    // The next child is the namespace's first process; this one only passes its status on.
    const pid_t init = ::fork();
    if (init < 0)
        Die("fork");
    if (init > 0)
        std::_Exit(WaitForExit(init));

    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    BuildFileSystem();
    BringLoopbackUp();
    CleanEnvironment();
    // The tests get a process of their own because the kernel shields a namespace's first process
    // from signals it has no handler for. The parent-death signal is not inherited across fork, so
    // the child asks for it again.
    const pid_t tests = ::fork();
    if (tests < 0)
        Die("fork");
    if (tests > 0)
        RunAsInit(tests);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

std::string BuildDir()
{
    return VTX_TEST_BUILD_DIR;
}

std::string SourceDir()
{
    return VTX_TEST_SOURCE_DIR;
}

} // namespace vtxtest
