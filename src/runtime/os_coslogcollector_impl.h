// The private side of COsLogCollector: the role, the client connection, and in a collector the accept thread,
// the connections and the watch of the flush request file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "os_coslogcollector.h"
#include "runtime/os_base_fd.h"

class COsFile;
class COsSocket;
class COsSync;
class COsThread;
class COsLogCollectorImpl;

inline constexpr size_t kLogCollectorAddressSize = 256;
inline constexpr size_t kLogCollectorPortSize = 16;
inline constexpr size_t kLogCollectorPathSize = 512;
inline constexpr size_t kLogCollectorBufferSize = 65536;
inline constexpr int kLogCollectorBacklog = 32;

// Who is at the other end of a connection. An unknown peer counts as any user: only the others' mode bits serve it.
struct OsLogPeer
{
    bool blKnown = false;
    uid_t uid = 0;
    std::vector<gid_t> vecGroups; // its primary and supplementary groups
};

// A client's log file, held with the folder it is in, so that it is removed there and nowhere else.
struct OsLogFile
{
    OsFd fdFile;
    OsFd fdFolder;
    std::string strLeaf;
    bool blMade = false; // made by the collector for this connection
};

// One accepted connection; its thread owns the socket's reads and the log file.
struct OsLogConnection
{
    COsLogCollectorImpl* poslogcollectorimpl = nullptr;
    COsThread* posthread = nullptr;
    COsSocket* possocket = nullptr;
    COsSync* possync = nullptr;
    std::mutex mtxFile; // the flush handler writes through the file from another thread
    OsLogFile file;     // closed when the connection has ended
    std::atomic<bool> blHasFile{false};
    std::atomic<bool> blEnded{false};
    std::string strFile;
    COsThread* posthreadManage = nullptr; // the log-folder clean-up this connection started
    OsLogPeer peer;                       // told at accept
};

// One end of a TCP connection as the kernel's connection table prints it.
struct OsTcpEnd
{
    int family = AF_UNSPEC;
    uint32_t au32Address[4] = {}; // words of the address in host order
    uint16_t u16Port = 0;
};

// The user of the process that holds the connection from `remote` to `local`, from a connection table's text.
bool OsLogCollectorOwnerInTable(std::istream& table, const OsTcpEnd& local, const OsTcpEnd& remote, uid_t& uid);
// The user of the process at the other end of a collector's connection; false when it cannot be told.
bool OsLogCollectorPeerUid(COsSocket* socket, uid_t& uid);
void OsLogCollectorIdentifyPeer(OsLogConnection& connection);
// A client's close: the collector tells who wrote a log only by the user that holds the connection's other end,
// which an open socket alone shows. So the client ends its writing and keeps its end until the collector has
// taken everything and closed, for a second at most.
void OsLogCollectorHandOver(COsSocket* socket);
// Root and the collector's own user may have it act anywhere they name.
bool OsLogCollectorPeerIsPrivileged(const OsLogPeer& peer);
// Whether the mode bits grant the peer every bit of `want` (4 read, 2 write, 1 search): the owner's bits for the
// owner, else the group's for a member of the group, else the others'.
bool OsLogCollectorPeerMay(const OsLogPeer& peer, const struct stat& info, unsigned int want);
// One level below an open folder, as the peer would reach it: an existing folder must let the peer search it; a
// missing one is made, where the peer may write, and given to it. A link there is refused.
OsFd OsLogCollectorStepInto(const OsLogPeer& peer, const OsFd& parent, const std::string& name);
// The level just made below parent, opened and given to the peer: refused unless it is still an empty folder of
// the collector's own, which is what it made.
OsFd OsLogCollectorAdoptMade(const OsLogPeer& peer, const OsFd& parent, const std::string& name);
// An unprivileged peer's log file, opened for appending: from the nearest existing folder every level is opened
// through the one above it, no link is followed, nothing is made where the peer could not make it, and an
// existing file must let the peer write.
bool OsLogCollectorOpenForPeer(const OsLogPeer& peer, const std::string& path, OsLogFile& file);
// A privileged peer's log file: its folder is made when missing; only a link as the file itself is refused.
bool OsLogCollectorOpenPrivileged(const std::string& path, OsLogFile& file);
// Removes the file when it is still empty, is still the one in its folder, and was made for the peer or could be
// removed by the peer itself.
void OsLogCollectorRemoveIfEmpty(const OsLogPeer& peer, const OsLogFile& file);
// The IPv4 text to connect to for an announced collector address, which must be this machine's: loopback,
// "localhost" or an address of one of its interfaces, also in the IPv4-mapped form. False for anything else.
bool OsLogCollectorAnnouncedAddress(const std::string& announced, std::string& dotted);

class COsLogCollectorImpl
{
public:
    COsLogCollectorImpl(ELOGCOLLECTORMODE mode, const char* logFile, const char* address, const char* port);
    ~COsLogCollectorImpl();
    COsLogCollectorImpl(const COsLogCollectorImpl&) = delete;
    COsLogCollectorImpl& operator=(const COsLogCollectorImpl&) = delete;

    EOSSTS Start(const char* logFile, bool lockTest);
    void Stop(char* buffer, size_t size);
    bool Send(const char* data, size_t length);
    bool IsRunning() const { return !m_blFailed.load(); }
    bool LockTest() const;
    const char* Show(bool quiet);

    // Threads and callbacks (os_coslogcollector_server.cpp, os_coslogcollector_data.cpp).
    void LogAccept();
    void LogData(OsLogConnection& connection);
    void MonitorFlushCallback(const char* path);
    bool Stopping() const;

    static std::atomic<bool> s_blExit;

    ELOGCOLLECTORMODE m_emode = OS_LOGCOLLECTORMODE_NONE;
    char m_szAddress[kLogCollectorAddressSize] = "127.0.0.1";
    char m_szPort[kLogCollectorPortSize] = "0";
    int64_t m_i64ApplicationId = 0;
    char m_szLogFile[kLogCollectorPathSize] = {};
    char m_szManagedFolder[kLogCollectorPathSize] = {};

private:
    // Client (os_coslogcollector_client.cpp).
    EOSSTS StartCentralClient(const char* logFile);
    EOSSTS StartApplicationClient(const char* logFile);
    EOSSTS ConnectClient(const char* logFile);
    EOSSTS WriteAll(const char* data, size_t length);

    // Collector (os_coslogcollector_server.cpp).
    EOSSTS StartCollector(bool lockTest);
    EOSSTS Listen();
    bool Announce();
    void Withdraw();
    void StartFlushWatch();
    void ReleaseCollector();
    void StopConnections();
    void ReapEnded(const OsLogConnection* self);

    // Connection (os_coslogcollector_data.cpp).
    bool ReadRegistration(OsLogConnection& connection, std::string& buffer);
    bool OpenClientFile(OsLogConnection& connection, const std::string& path);
    void ManageFolderOf(OsLogConnection& connection, const std::string& path);
    void CopyStream(OsLogConnection& connection);
    void EndConnection(OsLogConnection& connection);

    COsThread* m_posthreadAccept = nullptr;
    COsSync* m_possync = nullptr;
    COsSocket* m_possocketServer = nullptr;
    COsSocket* m_possocketClient = nullptr;
    COsFile* m_posfileFlush = nullptr;
    std::atomic<bool> m_blConnected{false};
    std::atomic<bool> m_blFailed{false};
    // Per object: a client that stops must not stop a collector of the same process.
    std::atomic<bool> m_blStopping{false};
    bool m_blStarted = false;
    mutable std::mutex m_mtxAnnounce; // the accept thread withdraws while others test the lock
    OsFd m_fdAnnounce;                // "logcollector.txt", locked at byte 0 while the central collector runs
    std::string m_strAnnounce;

    std::mutex m_mtxConnections;
    std::vector<std::unique_ptr<OsLogConnection>> m_vecConnections;
    COsSocket* m_possocketPending = nullptr; // the socket an accept waits on, for Stop to cancel
};

// Holds the process's log quiet while the collector works for the log itself.
class OsLogCollectorQuiet
{
public:
    explicit OsLogCollectorQuiet(bool active);
    ~OsLogCollectorQuiet();
    OsLogCollectorQuiet(const OsLogCollectorQuiet&) = delete;
    OsLogCollectorQuiet& operator=(const OsLogCollectorQuiet&) = delete;

private:
    bool m_blEntered = false;
};

// Helpers shared by the collector's files.
std::string OsLogCollectorAnnouncePath();
bool OsLogCollectorModuleIsCollector();
bool OsLogCollectorEnabled(size_t size, bool orCentral);
// The text between <tag> and </tag>, at most max characters; empty when missing.
std::string OsLogCollectorElement(std::string_view text, std::string_view tag, size_t max);
