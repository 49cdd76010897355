// TCP servers and clients: ports, one-shot and shared listeners, reads that end by data, time-out, cancel or the
// peer's end, partial and refused writes, big descriptors and buffer sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_cossocket.h"
#include "os_services.h"
#include "network/os_cossocket_impl.h"
#include "os_test_peer.h"

namespace {

// Runs COsSocket over live loopback TCP connections and checks the status, bytes and timing each
// call gives back. Many tests begin with Connect, which fills a Pair with a listener, a client and
// the accepted end; one end is then driven while the other reads, closes or stays silent. Send
// turns a short write into a failure, and InPoll tells when a reader thread has really begun to
// wait. Tests that change settings start the services before they touch g_poscfg and stop them at
// the end.
struct Pair
{
    // Members are destroyed in reverse order, so the listener goes last, after the accepted end
    // that was created from it.
    COsSocket server;
    COsSocket accepted;
    COsSocket client;
};

// A server on a port the system chooses, one client connected to it and the accepted end.
void Connect(Pair& pair, int connectTimeout = 2000)
{
    // The ASSERT macros return from the enclosing function, so this helper must stay void and
    // hands its sockets back through the reference.
    ASSERT_EQ(pair.server.Create("127.0.0.1", "0", OS_SOCKETTYPE_TCPIP, "test"), OS_STS_SUCCESS);
    ASSERT_EQ(pair.server.Listen(4), OS_STS_SUCCESS);
    char port[16] = {};
    // Null and 0 leave the address out. The port has to be read back because "0" was asked for and
    // both later calls need the real number.
    ASSERT_EQ(pair.server.GetAddress(nullptr, 0, port, sizeof port), OS_STS_SUCCESS);
    // One thread is enough: the kernel completes the connection into the listen backlog before
    // anybody calls Accept.
    ASSERT_EQ(pair.client.Connect("127.0.0.1", port, "test", 0, false, connectTimeout, true, false, OS_SOCKETTLS_OFF),
              OS_STS_SUCCESS);
    // Handing over the server lets this object accept from that listener, which stays open for
    // further connections.
    ASSERT_EQ(pair.accepted.Create("127.0.0.1", port, OS_SOCKETTYPE_TCPIP, "test", &pair.server), OS_STS_SUCCESS);
    ASSERT_EQ(pair.accepted.Accept(2000), OS_STS_SUCCESS);
}

// Passes a failed status through and turns a success with too few bytes into OS_STS_FAIL: "ping"
// with written at 3 fails. The text must hold no zero byte, since only its pointer is passed on
// and size() would count beyond it.
EOSSTS Send(COsSocket& socket, const std::string& text)
{
    unsigned long written = 0;
    const EOSSTS status = socket.WriteString(text.c_str(), &written);
    return status == OS_STS_SUCCESS && written != text.size() ? OS_STS_FAIL : status;
}

// The thread is blocked in poll (its system call, read from its own task entry).
bool InPoll(pid_t a_tid)
{
    // The first field is the number of the system call in progress. If the file can't be opened,
    // number stays -1; a running thread shows a word instead, and the failed extraction stores 0.
    // Neither counts as poll.
    std::ifstream file("/proc/self/task/" + std::to_string(a_tid) + "/syscall");
    long number = -1;
    file >> number;
    // The C library may carry out a poll by either call, so both are accepted.
    return number == SYS_poll || number == SYS_ppoll;
}

TEST(SocketTcp, PortZeroIsReportedAsChosenAndAOneShotServerTakesOneConnection)
{
    COsSocket server;
    // No address is given; the check below shows that the server is then bound to 127.0.0.1.
    ASSERT_EQ(server.Create(nullptr, "0", OS_SOCKETTYPE_TCPIP, "once"), OS_STS_SUCCESS);
    char address[64] = {};
    char port[16] = {};
    ASSERT_EQ(server.GetAddress(address, sizeof address, port, sizeof port), OS_STS_SUCCESS);
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_NE(std::string(port), "0");
    ASSERT_EQ(server.Listen(1), OS_STS_SUCCESS);
    COsSocket client;
    ASSERT_EQ(client.Connect("127.0.0.1", port, "c", 0, false, 1000, true, false, OS_SOCKETTLS_OFF), OS_STS_SUCCESS);
    // Without a shared server the object gives up its own listener for the connection. The
    // descriptor is then -1, and a second Accept reports a bad argument instead of waiting for its
    // time-out.
    EXPECT_EQ(server.Accept(1000), OS_STS_SUCCESS);
    EXPECT_EQ(server.GetSocketListen(), -1);
    EXPECT_EQ(server.Accept(1000), OS_STS_BADARG);
    COsSocket none;
    // Each of the two calls has just one unusable argument, first the port and then the type, so
    // that argument alone explains the failure.
    EXPECT_EQ(none.Create("127.0.0.1", nullptr, OS_SOCKETTYPE_TCPIP, "x"), OS_STS_FAIL);
    EXPECT_EQ(none.Create("127.0.0.1", "0", OS_SOCKETTYPE_UNSUPPORTED, "x"), OS_STS_FAIL);
}

// Commands and requests go out at once on both ends: none waits for the peer's delayed acknowledgement.
TEST(SocketTcp, BothEndsSendWithoutDelay)
{
    Pair pair;
    Connect(pair);
    // The option belongs to a single socket, and the two ends are set up by different calls,
    // Connect and Accept, so each is asked separately.
    for (COsSocket* end : {&pair.client, &pair.accepted}) {
        // Starts at 0 so that only a value filled in by the kernel can pass the check.
        int delayOff = 0;
        socklen_t length = sizeof delayOff;
        ASSERT_EQ(getsockopt(end->GetImpl()->GetSocketData(), IPPROTO_TCP, TCP_NODELAY, &delayOff, &length), 0);
        EXPECT_NE(delayOff, 0);
    }
}

TEST(SocketTcp, ASharedListenerKeepsAcceptingAndDataFlowsBothWays)
{
    COsSocket server;
    ASSERT_EQ(server.Create("127.0.0.1", "0", OS_SOCKETTYPE_TCPIP, "many"), OS_STS_SUCCESS);
    ASSERT_EQ(server.Listen(8), OS_STS_SUCCESS);
    char port[16] = {};
    server.GetAddress(nullptr, 0, port, sizeof port);
    // The client and the accepted end are destroyed after each round while the server stays, so
    // rounds two and three prove that the listener outlives an accepted connection.
    for (int round = 0; round < 3; ++round) {
        COsSocket client;
        ASSERT_EQ(client.Connect("127.0.0.1", port, "c", 0, false, 1000, true, false, OS_SOCKETTLS_OFF),
                  OS_STS_SUCCESS);
        COsSocket accepted;
        ASSERT_EQ(accepted.Create("127.0.0.1", port, OS_SOCKETTYPE_TCPIP, "a", &server), OS_STS_SUCCESS);
        ASSERT_EQ(accepted.Accept(1000), OS_STS_SUCCESS);
        ASSERT_EQ(Send(client, "ping"), OS_STS_SUCCESS);
        char text[16] = {};
        unsigned long got = 0;
        // One byte is kept back and the array starts zeroed, so the text is terminated whatever
        // length arrives.
        ASSERT_EQ(accepted.ReadString(text, sizeof text - 1, &got, 1000), OS_STS_SUCCESS);
        EXPECT_STREQ(text, "ping");
        ASSERT_EQ(Send(accepted, "pong"), OS_STS_SUCCESS);
        // A size that the message fills leaves no terminator: the caller keeps one byte back.
        char exact[4];
        std::memset(exact, 'x', sizeof exact);
        ASSERT_EQ(client.ReadString(exact, sizeof exact, &got, 1000), OS_STS_SUCCESS);
        // Built with an explicit length of 4, because the array has no room for a terminator.
        EXPECT_EQ(std::string(exact, 4), "pong");
        accepted.Close(false);
        // The peer's end is 13 with nothing read, not a failure.
        unsigned char byte = 0;
        EXPECT_EQ(client.Read(&byte, 1, &got, 1000), OS_STS_PROCESSEXITED);
        EXPECT_EQ(got, 0u);
    }
    // Unlike the one-shot server, whose listener becomes -1, this one still holds its descriptor
    // after three connections.
    EXPECT_GE(server.GetSocketListen(), 0);
}

TEST(SocketTcp, ConnectFailsOnARefusedPortAHostNameAndAnUnsupportedChannel)
{
    // Finds a port with no listener: the probe is bound to a port the system picks, and its
    // destructor releases it when the lambda returns.
    const int port = [] {
        COsSocket probe;
        probe.Create("127.0.0.1", "0", OS_SOCKETTYPE_TCPIP, "p");
        char text[16] = {};
        probe.GetAddress(nullptr, 0, text, sizeof text);
        return std::atoi(text);
    }();
    const std::string text = std::to_string(port);
    COsSocket client;
    EXPECT_EQ(client.Connect("127.0.0.1", text.c_str(), "c", 0, false, 500, false, false, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    // The refusal has to end the call with a time-out of -1 too.
    EXPECT_EQ(client.Connect("127.0.0.1", text.c_str(), "c", 0, false, -1, false, false, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    EXPECT_EQ(client.Connect("localhost", text.c_str(), "c", 0, false, 500, false, false, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    EXPECT_EQ(client.Connect("@SHAREDMEMORY", "0", "c", 0, false, 500, false, false, OS_SOCKETTLS_OFF), OS_STS_FAIL);
    unsigned char byte = 0;
    unsigned long got = 0;
    // After the failed attempts the object holds no connection, so Read reports a bad argument
    // rather than a time-out.
    EXPECT_EQ(client.Read(&byte, 1, &got, 100), OS_STS_BADARG);
}

TEST(SocketTcp, ReadsEndByTimeOutCancelAndThePendingCancelOfAnEarlierCall)
{
    Pair pair;
    Connect(pair);
    unsigned char buffer[8];
    unsigned long got = 0;
    // Nothing was sent, so the wait runs out. The connection survives this and serves the next
    // reads.
    EXPECT_EQ(pair.client.Read(buffer, sizeof buffer, &got, 150), OS_STS_TIMEOUT);
    // A cancel from another thread ends the wait as a disconnect.
    std::thread canceller([&] {
        // The pause lets the main thread get into Read first. Should the cancel come earlier, it
        // stays pending and ends that Read all the same, so the result does not depend on timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pair.client.CancelSelect();
    });
    EXPECT_EQ(pair.client.Read(buffer, sizeof buffer, &got, 30000), OS_STS_OFFLINE);
    canceller.join();
    // A cancel while nobody waits ends the next wait at once.
    pair.accepted.CancelSelect();
    EXPECT_EQ(pair.accepted.Read(buffer, sizeof buffer, &got, 30000), OS_STS_OFFLINE);
    // An accepted end does not block: no data is a failed receive.
    EXPECT_EQ(pair.accepted.Read(buffer, sizeof buffer, &got, 0), OS_STS_OFFLINE);
    pair.server.CancelSelect();
    // The pending cancel also works on a listener, but Accept reports it as OS_STS_CANCEL where
    // Read says OS_STS_OFFLINE.
    EXPECT_EQ(pair.server.Accept(30000), OS_STS_CANCEL);
}

TEST(SocketTcp, OneCancelEndsTheWaitsOfEveryThreadAndTheNextWaitStartsClean)
{
    Pair pair;
    Connect(pair);
    // Serves as the limit of both reads and as the yardstick: the cancelled waits must be over
    // within half of it, 4000 ms, which a time-out could not manage.
    constexpr unsigned int kLongWait = 8000;
    std::atomic<int> offline{0};
    // Zero means that the thread has not yet published its id.
    std::atomic<pid_t> tids[2] = {0, 0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (std::atomic<pid_t>& tid : tids) {
        // The captured tid is itself a reference to an array element, so it stays valid after the
        // loop has moved on.
        readers.emplace_back([&] {
            // The kernel's thread id is needed here, because it names the entry under /proc that
            // InPoll reads.
            tid = static_cast<pid_t>(::gettid());
            unsigned char buffer[8];
            unsigned long got = 0;
            if (pair.client.Read(buffer, sizeof buffer, &got, kLongWait) == OS_STS_OFFLINE)
                ++offline;
        });
    }
    // Both inside their wait, so that the cancel finds two waiters rather than a pending cancel.
    for (std::atomic<pid_t>& tid : tids) {
        // The id is tested first, since InPoll can look up a thread only once its id is known.
        while (tid.load() == 0 || !InPoll(tid.load()))
            std::this_thread::yield();
    }
    pair.client.CancelSelect();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(offline.load(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWait / 2));
    unsigned char buffer[8];
    unsigned long got = 0;
    // Had the cancel outlived the two waits it ended, this read would return OS_STS_OFFLINE at
    // once. It must run to its time-out, and the connection must then still deliver data.
    EXPECT_EQ(pair.client.Read(buffer, sizeof buffer, &got, 100), OS_STS_TIMEOUT);
    ASSERT_EQ(Send(pair.accepted, "x"), OS_STS_SUCCESS);
    EXPECT_EQ(pair.client.Read(buffer, sizeof buffer, &got, 2000), OS_STS_SUCCESS);
}

TEST(SocketTcp, CreateOnAClosedObjectClearsTheCancelThatCloseLeft)
{
    COsSocket server;
    // The second round is the real test: a cancel left by the first round's Close would end its
    // Accept with OS_STS_CANCEL.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(server.Create("127.0.0.1", "0", OS_SOCKETTYPE_TCPIP, "reuse"), OS_STS_SUCCESS);
        ASSERT_EQ(server.Listen(1), OS_STS_SUCCESS);
        char port[16] = {};
        server.GetAddress(nullptr, 0, port, sizeof port);
        COsSocket client;
        ASSERT_EQ(client.Connect("127.0.0.1", port, "c", 0, false, 1000, true, false, OS_SOCKETTLS_OFF),
                  OS_STS_SUCCESS);
        EXPECT_EQ(server.Accept(2000), OS_STS_SUCCESS) << round;
        server.Close(false);
    }
}

TEST(SocketTcp, WritingToAClosedPeerFailsWithoutKillingTheProcess)
{
    // The default action of SIGPIPE ends the process. Setting it here keeps an ignored signal,
    // inherited or set earlier, from hiding a write that raises it.
    signal(SIGPIPE, SIG_DFL);
    Pair pair;
    Connect(pair);
    pair.accepted.Close(false);
    const std::vector<unsigned char> block(65536, 0x5a);
    EOSSTS status = OS_STS_SUCCESS;
    // The first writes may still succeed, because the kernel takes the data before the peer's
    // reset comes back. The loop stops at the first failure, or after 100 blocks of 65536 bytes.
    for (int round = 0; round < 100 && status == OS_STS_SUCCESS; ++round) {
        unsigned long written = 0;
        status = pair.client.Write(block.data(), block.size(), &written);
    }
    EXPECT_EQ(status, OS_STS_OFFLINE);
    unsigned long written = 0;
    // An empty text succeeds even on the broken connection, with written at 0.
    EXPECT_EQ(pair.client.WriteString("", &written), OS_STS_SUCCESS);
    EXPECT_EQ(written, 0u);
}

TEST(SocketTcp, ThirtyTwoMegabytesReachASlowReaderThenAResetEndsTheWriter)
{
    Pair pair;
    Connect(pair);
    constexpr size_t kTotal = 32u << 20;
    std::atomic<size_t> received{0};
    std::atomic<bool> corrupt{false};
    std::thread reader([&] {
        std::vector<unsigned char> buffer(256 * 1024);
        while (received < kTotal) {
            unsigned long got = 0;
            // A failure or time-out ends the thread, so the join below can't hang on a reader that
            // waits for missing bytes.
            if (pair.accepted.ReadRaw(buffer.data(), buffer.size(), &got, 10000) != OS_STS_SUCCESS)
                return;
            for (unsigned long at = 0; at < got; ++at) {
                // The expected value follows from the position in the whole stream. As 251 does
                // not divide the usual block sizes, a lost or repeated block shows: a shift of
                // 65536 bytes changes each value by 25, modulo 251.
                if (buffer[at] != static_cast<unsigned char>((received + at) % 251))
                    corrupt = true;
            }
            // Raised only after the check, which uses the old total as the position of buffer[0].
            received += got;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<unsigned char> data(kTotal);
    for (size_t at = 0; at < kTotal; ++at)
        data[at] = static_cast<unsigned char>(at % 251);
    size_t sent = 0;
    while (sent < kTotal) {
        unsigned long written = 0;
        // A write may take only part of the data, so each round goes on from the bytes already
        // accepted.
        ASSERT_EQ(pair.client.Write(data.data() + sent, kTotal - sent, &written), OS_STS_SUCCESS);
        sent += written;
    }
    reader.join();
    EXPECT_EQ(received.load(), kTotal);
    EXPECT_FALSE(corrupt);
    // Closing with unread data resets the connection: later writes fail with 7.
    unsigned long unread = 0;
    ASSERT_EQ(pair.client.Write(data.data(), 4096, &unread), OS_STS_SUCCESS);
    // Gives the 4096 bytes time to reach the accepted end, where they must lie unread for its
    // close to reset the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.accepted.Close(false);
    EOSSTS status = OS_STS_SUCCESS;
    for (int round = 0; round < 100 && status == OS_STS_SUCCESS; ++round) {
        unsigned long written = 0;
        status = pair.client.Write(data.data(), 65536, &written);
    }
    EXPECT_EQ(status, OS_STS_OFFLINE);
}

TEST(SocketTcp, RetryCountBoundsTheAttemptsOfABlockedSend)
{
    Pair pair;
    Connect(pair);
    pair.client.SetRetry(-1);
    pair.client.SetSleepTime(10);
    EXPECT_EQ(pair.client.GetRetry(), -1);
    EXPECT_EQ(pair.client.GetSleepTime(), 10);
    const std::vector<unsigned char> block(1 << 20, 1);
    EOSSTS status = OS_STS_SUCCESS;
    // Nobody reads: the socket fills and a send with no further attempt fails.
    for (int round = 0; round < 1000 && status == OS_STS_SUCCESS; ++round) {
        unsigned long written = 0;
        // The failure of a send that finds no room has the same status as a broken connection,
        // although the peer is still there.
        status = pair.client.Write(block.data(), block.size(), &written);
    }
    EXPECT_EQ(status, OS_STS_OFFLINE);
}

TEST(SocketTcp, TheLargestRetryCountStillSends)
{
    Pair pair;
    Connect(pair);
    // The border case for any arithmetic on the count: adding one to INT_MAX would overflow.
    pair.client.SetRetry(INT_MAX);
    ASSERT_EQ(Send(pair.client, "abc"), OS_STS_SUCCESS);
    char text[8] = {};
    unsigned long got = 0;
    EXPECT_EQ(pair.accepted.ReadString(text, sizeof text, &got, 2000), OS_STS_SUCCESS);
    EXPECT_STREQ(text, "abc");
}

TEST(SocketTcp, WaitsWorkOnDescriptorsAbove1023)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Sets the soft limit to 4096, or to the hard limit if that is lower, which needs no
    // privilege. A hard limit of 1024 gives 1024 and the test is skipped below.
    limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit " << limit.rlim_cur;
    std::vector<int> filler;
    // dup returns the lowest free number, so the loop closes every gap below 1100 and later
    // sockets have to land above it.
    for (int fd = dup(0); fd >= 0 && fd < 1100; fd = dup(0))
        filler.push_back(fd);
    const int next = dup(0);
    // An fd_set for select covers descriptors 0 to 1023 only; this makes sure that the sockets
    // made next lie beyond that range.
    ASSERT_GT(next, 1023);
    close(next);
    Pair pair;
    Connect(pair);
    unsigned char buffer[8];
    unsigned long got = 0;
    EXPECT_EQ(pair.client.Read(buffer, sizeof buffer, &got, 100), OS_STS_TIMEOUT);
    ASSERT_EQ(Send(pair.accepted, "hi"), OS_STS_SUCCESS);
    EXPECT_EQ(pair.client.Read(buffer, sizeof buffer, &got, 1000), OS_STS_SUCCESS);
    EXPECT_EQ(got, 2u);
    for (const int fd : filler)
        close(fd);
}

TEST(SocketTcp, GracefulCloseLetsThePeerSeeTheEndAndWaitsForItsOwn)
{
    OsServicesStart(nullptr, false, nullptr);
    // The delay is set long, so that ending within the 10 seconds checked below shows that the
    // peer's close ended the wait.
    g_poscfg->Set(1, OS_CFG_TAG_FORCENETCLOSEDELAY, "20000", false);
    Pair pair;
    Connect(pair);
    // The peer needs a thread of its own: Close(true) waits in the main thread for an end that
    // only this one can send.
    std::thread peer([&] {
        unsigned char byte = 0;
        unsigned long got = 0;
        // The end of the client's stream arrives first; then this side ends its own.
        EXPECT_EQ(pair.accepted.Read(&byte, 1, &got, 10000), OS_STS_PROCESSEXITED);
        pair.accepted.Close(false);
    });
    const auto start = std::chrono::steady_clock::now();
    pair.client.Close(true);
    peer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    OsServicesStop();
}

TEST(SocketTcp, BufferSizesFollowTheConfiguredChunk)
{
    OsServicesStart(nullptr, false, nullptr);
    Pair pair;
    Connect(pair);
    unsigned long send = 0;
    unsigned long receive = 0;
    // The configured chunk overrides the arguments: 4096 is asked for, yet 16777216 is reported,
    // which is twice 8388608 because the kernel doubles a requested size.
    ASSERT_EQ(pair.client.SetBufferSizes(4096, 4096), OS_STS_SUCCESS);
    ASSERT_EQ(pair.client.GetBufferSizes(&send, &receive), OS_STS_SUCCESS);
    EXPECT_EQ(send, 16777216u);
    EXPECT_EQ(receive, 16777216u);
    // With the chunk at 0 the arguments count again, and each is reported doubled.
    g_poscfg->Set(1, OS_CFG_TAG_FORCEMAXCHUNKSOCKET, "0", false);
    ASSERT_EQ(pair.client.SetBufferSizes(65536, 131072), OS_STS_SUCCESS);
    ASSERT_EQ(pair.client.GetBufferSizes(&send, &receive), OS_STS_SUCCESS);
    // The kernel doubles what it is given.
    EXPECT_EQ(send, 131072u);
    EXPECT_EQ(receive, 262144u);
    OsServicesStop();
}

TEST(SocketTcp, DebugSocketsDumpsTrafficAsHex)
{
    OsServicesStart(nullptr, false, nullptr);
    g_poscfg->Set(1, OS_CFG_TAG_DEBUGSOCKETS, "1", false);
    Pair pair;
    Connect(pair);
    ASSERT_EQ(Send(pair.client, "hi"), OS_STS_SUCCESS);
    unsigned char buffer[8];
    unsigned long got = 0;
    ASSERT_EQ(pair.accepted.Read(buffer, sizeof buffer, &got, 1000), OS_STS_SUCCESS);
    // The file name holds the process and thread ids. Both ends are used from this thread, so the
    // write and the read land in the same file.
    const std::string path = std::string(g_poscfg->Get(1, OS_CFG_TAG_LOGDIRECTORY)) + "socket_" +
                             std::to_string(getpid()) + "_" + std::to_string(gettid()) + ".log";
    // 68 and 69 are the hex codes of "h" and "i". The exact comparison also shows that connecting
    // adds no line of its own.
    EXPECT_EQ(vtxtest::ReadText(path), "\n001 wr: 68 69\n    rd: 68 69\n");
    OsServicesStop();
}

} // namespace
