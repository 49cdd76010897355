// Starting the real avahi daemon, its bus and its publishers inside the sandbox, and ending them by their ids.
#include "os_test_avahi.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "os_test_sandbox.h"

namespace vtxtest {
namespace {

// Scratch directory for the generated configs, the logs and the rewritten account files. The
// constructor creates it before any of the steps that write into it.
constexpr const char* kFolder = "/run/vtxavahi";
constexpr const char* kNamespace = "vtxavahi";
constexpr int kStartMs = 30000; // a loaded machine; the daemon probes its host name first

// A file that is missing or can't be opened reads as an empty string, so callers only search the
// text and need no separate error path.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs a program to its end; true when it exited 0.
bool Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execvp finds the end of the argument list by this null entry. The other entries point into
    // the strings of argv, which outlive the call.
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Only standard output is dropped; error messages of a failing command still reach the
        // test's own error output.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR means waiting again.
    // Giving up here would leave status at 0, which reads as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal counts as failed, and so does a program that could not be
    // executed, because the child then exits with 127.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts a program in its own process group with its output on a pipe (returned in out) or in a file.
pid_t Launch(const std::vector<std::string>& argv, int* out, const std::string& log)
{
    // Close-on-exec keeps both pipe ends out of programs started later. The launched program still
    // gets its output, since dup2 makes descriptors 1 and 2 without that flag.
    int pipeFds[2] = {-1, -1};
    if (out != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // A pid returned from here only proves that the fork worked. A failed exec shows up later as
    // an ended child, which closes the pipe or is noticed by WaitForFileText.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int file = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // avahi-publish confirms on its error output, so a pipe takes both.
        ::dup2(out != nullptr ? pipeFds[1] : file, 1);
        ::dup2(out != nullptr ? pipeFds[1] : file, 2);
        ::setpgid(0, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent must give up its copy of the write end. While it held one, read would not report
    // end of file after the child's exit, and WaitForMarker would sit out its full time.
    if (out != nullptr) {
        ::close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

// Reads the pipe until a line holds the marker, the writer ends or the time is up.
bool WaitForMarker(int fd, const std::string& marker, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Everything read is collected because a marker may be split over two reads: "un" followed by
    // "ix:" still matches "unix:".
    std::string seen;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wait{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time alone
        // decides whether to give up.
        if (::poll(&wait, 1, int(left.count())) <= 0)
            continue;
        char chunk[512];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // Zero means that every writer has closed the pipe, so the marker can no longer arrive.
        if (got <= 0)
            return false;
        seen.append(chunk, size_t(got));
        if (seen.find(marker) != std::string::npos)
            return true;
    }
}

bool WaitForFileText(const std::string& path, const std::string& marker, int ms, pid_t pid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(path).find(marker) != std::string::npos)
            return true;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. This
        // stops the wait early when a daemon fails at startup, instead of using up the whole time.
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Without real root the user namespace maps only root: the daemon's own user must then be root as well.
bool MapAvahiUserToRoot()
{
    // The initial user namespace maps the full range of 4294967295 ids, so finding that count
    // means the avahi user's id is usable and the account files can stay as they are.
    if (ReadFile("/proc/self/uid_map").find("4294967295") != std::string::npos)
        return true;
    std::string passwd;
    std::istringstream users(ReadFile("/etc/passwd"));
    for (std::string line; std::getline(users, line);)
        passwd += (line.starts_with("avahi:") ? std::string("avahi:x:0:0:avahi:/run/avahi-daemon:/usr/sbin/nologin")
                                              : line) + "\n";
    std::string group;
    std::istringstream groups(ReadFile("/etc/group"));
    for (std::string line; std::getline(groups, line);)
        group += (line.starts_with("avahi:") ? std::string("avahi:x:0:") : line) + "\n";
    const std::string passwdFile = std::string(kFolder) + "/passwd";
    const std::string groupFile = std::string(kFolder) + "/group";
    WriteFile(passwdFile, passwd);
    WriteFile(groupFile, group);
    // The bind mounts lay the edited copies over the account files without writing to the
    // originals. They must be in place before the bus and the daemon start and look up users.
    return ::mount(passwdFile.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(groupFile.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

TestAvahi::TestAvahi(int links) : m_iLinks(links)
{
    // A refused construction leaves m_blOk false and starts nothing; callers learn of it through
    // Ok(), not through an exception.
    if (!InSandbox() || links < 1 || links > 8) {
        std::fprintf(stderr, "avahi: only inside the sandbox, with 1 to 8 links\n");
        return;
    }
    ::mkdir(kFolder, 0755);
    ::mkdir("/run/dbus", 0755);
    // The order matters, and the first failure skips the rest. The daemon comes last because its
    // config names the interfaces that SetUpLinks creates and it connects to the bus that StartBus
    // brings up.
    m_blOk = MapAvahiUserToRoot() && SetUpLinks() && StartBus() && StartDaemon();
}

TestAvahi::~TestAvahi()
{
    // Teardown runs against the start order: publishers first, while daemon and bus still run,
    // then the daemon, then the bus.
    for (Publisher& publisher : m_vPublishers)
        EndPublisher(publisher, SIGTERM);
    m_vPublishers.clear();
    End(m_pidDaemon, SIGTERM);
    End(m_pidBus, SIGTERM);
    // Deleting one end of a veth pair removes its peer too, so the daemon's side needs no command
    // of its own. Results are ignored because setup may have stopped before a link existed.
    for (int link = 0; link < m_iLinks; ++link)
        (void)Run({"ip", "link", "del", Interface(link)});
    (void)Run({"ip", "netns", "del", kNamespace});
}

std::string TestAvahi::Interface(int link)
{
    return "vtxmdns" + std::to_string(link);
}

std::string TestAvahi::Address(int link)
{
    return "169.254." + std::to_string(213 + link) + ".1";
}

std::string TestAvahi::PeerAddress(int link)
{
    return "169.254." + std::to_string(213 + link) + ".2";
}

bool TestAvahi::SetUpLinks()
{
    if (!Run({"ip", "netns", "add", kNamespace}) || !Run({"ip", "-n", kNamespace, "link", "set", "lo", "up"}))
        return false;
    for (int link = 0; link < m_iLinks; ++link) {
        const std::string ours = Interface(link);
        const std::string theirs = ours + "p";
        // The peer is created directly inside the namespace, which is why its address and its up
        // state are set with "ip -n" while the near end uses plain "ip".
        if (!Run({"ip", "link", "add", ours, "type", "veth", "peer", "name", theirs, "netns", kNamespace}) ||
            !Run({"ip", "addr", "add", Address(link) + "/24", "dev", ours}) ||
            !Run({"ip", "-n", kNamespace, "addr", "add", PeerAddress(link) + "/24", "dev", theirs}) ||
            !Run({"ip", "link", "set", ours, "up"}) || !Run({"ip", "-n", kNamespace, "link", "set", theirs, "up"}))
            return false;
    }
    return true;
}

bool TestAvahi::StartBus()
{
    const std::string config = std::string(kFolder) + "/bus.conf";
    // The open policy lets any user own any name, so the daemon can claim its bus name without a
    // policy file installed for it.
    WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>system</type>\n"
                      "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow user=\"*\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "    <allow send_destination=\"*\"/>\n"
                      "    <allow receive_sender=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n");
    int out = -1;
    // The bus prints its address once it listens.
    m_pidBus = Launch({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
                      &out, std::string(kFolder) + "/bus.log");
    if (m_pidBus < 0)
        return false;
    // The address goes to descriptor 1, which Launch has connected to the pipe. If the bus exits
    // early, the pipe closes and this returns false without waiting for the deadline.
    const bool up = WaitForMarker(out, "unix:", kStartMs);
    ::close(out);
    return up;
}

bool TestAvahi::StartDaemon()
{
    std::string interfaces;
    // Builds a comma-separated list of the daemon's ends; two links give "vtxmdns0p,vtxmdns1p".
    for (int link = 0; link < m_iLinks; ++link)
        interfaces += (link == 0 ? "" : ",") + Interface(link) + "p";
    const std::string config = std::string(kFolder) + "/avahi-daemon.conf";
    WriteFile(config, "[server]\nhost-name=vtxavahi\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" + interfaces +
                          "\nenable-dbus=yes\nratelimit-interval-usec=0\n"
                          "[wide-area]\nenable-wide-area=no\n"
                          "[publish]\npublish-workstation=no\npublish-hinfo=no\npublish-addresses=yes\n");
    const std::string log = std::string(kFolder) + "/daemon.log";
    // The log must be emptied before each start. After a restart, the startup line of the previous
    // daemon would otherwise satisfy the wait below at once. Log() therefore covers only the
    // latest start.
    WriteFile(log, "");
    // "ip netns exec" replaces itself with the program it runs, so the stored pid is the daemon's
    // own and signals reach it directly.
    m_pidDaemon = Launch({"ip", "netns", "exec", kNamespace, "avahi-daemon", "-f", config, "--no-drop-root",
                          "--no-chroot", "--no-rlimits"},
                         nullptr, log);
    return m_pidDaemon > 0 && WaitForFileText(log, "Server startup complete", kStartMs, m_pidDaemon);
}

int TestAvahi::Publish(const std::string& name, int port, const std::vector<std::string>& txt,
                       const std::string& type)
{
    if (!m_blOk)
        return 0;
    std::vector<std::string> argv = {"avahi-publish", "-s", name, type, std::to_string(port)};
    argv.insert(argv.end(), txt.begin(), txt.end());
    int out = -1;
    // The publisher runs in the test's namespace and reaches the daemon over the system bus, not
    // over the links.
    pid_t pid = Launch(argv, &out, std::string(kFolder) + "/publish.log");
    if (pid < 0)
        return 0;
    // The pipe stays open while the publisher lives, so that a later message of its own cannot end it.
    if (!WaitForMarker(out, "Established under name", kStartMs)) {
        End(pid, SIGKILL);
        ::close(out);
        return 0;
    }
    m_vPublishers.push_back({m_iNextId, pid, out});
    // Ids start at 1 and advance only on success, so 0 stays free to mean failure and an id is not
    // handed out twice, even after Restart.
    return m_iNextId++;
}

bool TestAvahi::Withdraw(int id)
{
    for (auto publisher = m_vPublishers.begin(); publisher != m_vPublishers.end(); ++publisher) {
        if (publisher->id != id)
            continue;
        // Ending the process and closing its pipe has to happen before the erase, because
        // Publisher has no destructor that would do either.
        EndPublisher(*publisher, SIGTERM);
        // Erasing invalidates the iterator, so the loop must be left right after it. A second
        // Withdraw with the same id finds nothing and returns false.
        m_vPublishers.erase(publisher);
        return true;
    }
    return false;
}

void TestAvahi::Kill()
{
    // The daemon has to die first. If a publisher ended while it was still running, the daemon
    // would notice and send a goodbye for that service.
    End(m_pidDaemon, SIGKILL);
    for (Publisher& publisher : m_vPublishers)
        EndPublisher(publisher, SIGKILL);
    m_vPublishers.clear();
}

bool TestAvahi::Restart()
{
    // The links and the bus are kept, so only the daemon is started again. Ids given out earlier
    // are no longer known to Withdraw.
    Kill();
    // A killed daemon leaves its pid file, which would make the next one refuse to start.
    ::unlink("/run/avahi-daemon/pid");
    m_blOk = StartDaemon();
    return m_blOk;
}

std::string TestAvahi::Log() const
{
    return ReadFile(std::string(kFolder) + "/daemon.log");
}

void TestAvahi::EndPublisher(Publisher& publisher, int signal)
{
    End(publisher.pid, signal);
    ::close(publisher.out);
    publisher.out = -1;
}

void TestAvahi::End(pid_t& pid, int signal)
{
    // Ending something twice is harmless, as pid is set to -1 afterwards. The check also keeps
    // kill away from 0 and -1, which address a whole process group or every process it may signal.
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    // A daemon that ignores the polite signal gets the hard one after a while.
    for (int i = 0; i < 500; ++i) {
        // Reaping the child here frees its process entry. The loop makes up to 500 tries 10 ms
        // apart, about 5 seconds, before SIGKILL.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace vtxtest
