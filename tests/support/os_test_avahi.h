// The real avahi daemon for discovery tests, inside the test's sandbox.
//
// The daemon runs in a network namespace of its own ("vtxavahi"), a host on the far side of one or two veth pairs;
// the test's own ends are named vtxmdns0, vtxmdns1, ... with the addresses 169.254.213.1, 169.254.214.1, ... and
// the daemon's ends vtxmdns0p, ... with .2. A system bus on /run/dbus/system_bus_socket connects it with
// avahi-browse and avahi-publish, which run in the test's namespace. Multicast never leaves the sandbox.
//
//   vtxtest::TestAvahi avahi(2);                   // two links to the daemon's host
//   ASSERT_TRUE(avahi.Ok()) << avahi.Log();
//   const int front = avahi.Publish("Front desk", 80, {"vid=1209", "pid=1", "lockportin=5001"});
//   ...
//   avahi.Withdraw(front);                         // the daemon sends the goodbye
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vtxtest {

class TestAvahi
{
public:
    // Lays out the links, starts the bus and the daemon and waits until the daemon has started up (Ok()).
    explicit TestAvahi(int links = 1);
    ~TestAvahi(); // withdraws what is published and ends the daemon and the bus
    TestAvahi(const TestAvahi&) = delete;
    TestAvahi& operator=(const TestAvahi&) = delete;

    bool Ok() const { return m_blOk; }
    // The test side of link n and its address; the daemon's address is the same with .2 at the end.
    static std::string Interface(int link);
    static std::string Address(int link);
    static std::string PeerAddress(int link);
    // The daemon's host name, as avahi resolves it ("vtxavahi.local").
    static std::string HostName() { return "vtxavahi.local"; }

    // Announces a service until it is withdrawn. The TXT strings are passed as they stand. Returns an id (> 0)
    // once avahi has established the name, 0 when it did not.
    int Publish(const std::string& name, int port, const std::vector<std::string>& txt,
                const std::string& type = "_scanner._tcp");
    bool Withdraw(int id);

    // Ends the daemon without goodbyes, as a crash would; Restart starts it again with what is published lost.
    void Kill();
    bool Restart();

    // What the daemon has logged so far.
    std::string Log() const;

private:
    struct Publisher
    {
        int id;
        pid_t pid;
        int out; // its output, read until avahi confirmed the name
    };
    bool SetUpLinks();
    bool StartBus();
    bool StartDaemon();
    static void EndPublisher(Publisher& publisher, int signal);
    static void End(pid_t& pid, int signal);

    int m_iLinks;
    bool m_blOk = false;
    pid_t m_pidBus = -1;
    pid_t m_pidDaemon = -1;
    int m_iNextId = 1;
    std::vector<Publisher> m_vPublishers;
};

} // namespace vtxtest
