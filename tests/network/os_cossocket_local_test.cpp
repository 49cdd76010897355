// Local channels between two processes: shared-memory rings and message queues, with messages larger than a
// ring, cancels on either end, and writers that exit at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_sandbox.h"
#include "runtime/os_base_fd.h"

extern char** environ;

namespace {

constexpr size_t kLargerThanRing = 300000;

unsigned char Pattern(size_t at)
{
    return static_cast<unsigned char>((at * 131u + 7u) & 0xFF);
}

std::vector<unsigned char> Patterned(size_t size)
{
    std::vector<unsigned char> data(size);
    for (size_t at = 0; at < size; ++at)
        data[at] = Pattern(at);
    return data;
}

struct Address
{
    std::string address;
    std::string port;
};

Address AddressOf(COsSocket& socket)
{
    char address[64] = {};
    char port[1200] = {};
    EXPECT_EQ(socket.GetAddress(address, sizeof address, port, sizeof port), OS_STS_SUCCESS);
    return {address, port};
}

// With `input`, the peer's standard input is that descriptor.
pid_t StartPeer(const Address& at, const std::string& action, size_t bytes, int input = -1)
{
    const std::string program = vtxtest::BuildDir() + "/tests/socket_local_peer";
    const std::string count = std::to_string(bytes);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(at.address.c_str()),
                               const_cast<char*>(at.port.c_str()), const_cast<char*>(action.c_str()),
                               const_cast<char*>(count.c_str()),   nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int PeerExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

EOSSTS ReadAll(COsSocket& socket, std::vector<unsigned char>& data, unsigned int timeout = 30000)
{
    size_t done = 0;
    while (done < data.size()) {
        unsigned long got = 0;
        const EOSSTS status = socket.Read(data.data() + done, data.size() - done, &got, timeout);
        if (status != OS_STS_SUCCESS)
            return status;
        done += got;
    }
    return OS_STS_SUCCESS;
}

class LocalChannelTest : public testing::Test
{
protected:
    void SetUp() override { OsServicesStart(nullptr, false, nullptr); }
    void TearDown() override { OsServicesStop(); }
};

TEST_F(LocalChannelTest, BothWaysChannelsCarryMoreThanTheRingBetweenProcesses)
{
    struct Case
    {
        EOSSOCKETTYPE type;
        const char* address;
        const char* extension;
        size_t bytes;
    };
    for (const Case& c : {Case{OS_SOCKETTYPE_SHAREDMEMORY_READWRITE, "@SHAREDMEMORY", ".socket", kLargerThanRing},
                          Case{OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE, "@MESSAGEQUEUE", ".messagequeue", 5000}}) {
        SCOPED_TRACE(c.type);
        COsSocket server;
        ASSERT_EQ(server.Create(nullptr, "0", c.type, "pair"), OS_STS_SUCCESS);
        const Address at = AddressOf(server);
        EXPECT_EQ(at.address, c.address);
        // The read name, ';', the write name, each "r" or "w", the time, the name, the id and the kind.
        const size_t split = at.port.find(';');
        ASSERT_NE(split, std::string::npos) << at.port;
        const std::string readName = at.port.substr(0, split);
        const std::string writeName = at.port.substr(split + 1);
        const std::string pid = "pair_pid" + std::to_string(getpid()) + c.extension;
        EXPECT_EQ(readName.substr(readName.rfind('/') + 1, 1), "r");
        EXPECT_EQ(writeName.substr(writeName.rfind('/') + 1, 1), "w");
        EXPECT_TRUE(readName.ends_with(pid)) << readName;
        EXPECT_TRUE(writeName.ends_with(pid)) << writeName;

        const pid_t peer = StartPeer(at, "echo", c.bytes);
        ASSERT_EQ(server.Accept(OS_WAIT_FOREVER), OS_STS_SUCCESS);
        const std::vector<unsigned char> sent = Patterned(c.bytes);
        unsigned long written = 0;
        ASSERT_EQ(server.Write(sent.data(), sent.size(), &written, 30000), OS_STS_SUCCESS);
        EXPECT_EQ(written, sent.size());
        std::vector<unsigned char> back(c.bytes);
        ASSERT_EQ(ReadAll(server, back), OS_STS_SUCCESS);
        EXPECT_EQ(back, sent);
        EXPECT_EQ(PeerExit(peer), 0);
        server.Close(false);
    }
}

TEST_F(LocalChannelTest, WhatAWriterSentBeforeItExitedIsReadThenItsEndIsSeen)
{
    struct Case
    {
        EOSSOCKETTYPE type;
        size_t bytes;
        EOSSTS afterEnd;
    };
    // A ring read learns of the death through its event (1); a queue read through the watched child (13).
    for (const Case& c : {Case{OS_SOCKETTYPE_SHAREDMEMORY_READONLY, kLargerThanRing, OS_STS_FAIL},
                          Case{OS_SOCKETTYPE_MESSAGEQUEUE_READONLY, 3000, OS_STS_PROCESSEXITED}}) {
        SCOPED_TRACE(c.type);
        COsSocket server;
        ASSERT_EQ(server.Create(nullptr, "0", c.type, "exit"), OS_STS_SUCCESS);
        const Address at = AddressOf(server);
        const pid_t peer = StartPeer(at, "send", c.bytes);
        // A finite wait: only then does the server learn who the client is.
        ASSERT_EQ(server.Accept(30000), OS_STS_SUCCESS);
        if (c.type == OS_SOCKETTYPE_MESSAGEQUEUE_READONLY) {
            // The writer is gone before the first read: its messages still come first.
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, peer, &info, WEXITED | WNOWAIT), 0);
            EXPECT_EQ(info.si_status, 0);
            server.MonitorChildProcess(static_cast<unsigned long>(peer));
        }
        std::vector<unsigned char> got(c.bytes);
        ASSERT_EQ(ReadAll(server, got), OS_STS_SUCCESS);
        EXPECT_EQ(got, Patterned(c.bytes));
        unsigned char more = 0;
        unsigned long count = 0;
        EXPECT_EQ(server.Read(&more, 1, &count, 30000), c.afterEnd);
        if (c.type == OS_SOCKETTYPE_SHAREDMEMORY_READONLY) {
            EXPECT_EQ(PeerExit(peer), 0);
        }
        server.Close(false);
    }
}

// A cancel from another thread ends a wait on either end, whichever event that end waits on.
TEST_F(LocalChannelTest, ACancelEndsAWaitOnEitherEnd)
{
    for (const EOSSOCKETTYPE type : {OS_SOCKETTYPE_SHAREDMEMORY_READWRITE, OS_SOCKETTYPE_MESSAGEQUEUE_READWRITE}) {
        SCOPED_TRACE(type);
        COsSocket server;
        ASSERT_EQ(server.Create(nullptr, "0", type, "cancel"), OS_STS_SUCCESS);
        const Address at = AddressOf(server);
        const pid_t reader = StartPeer(at, "cancelread", 0);
        ASSERT_EQ(server.Accept(OS_WAIT_FOREVER), OS_STS_SUCCESS);
        const unsigned char accepted = 1;
        unsigned long written = 0;
        ASSERT_EQ(server.Write(&accepted, 1, &written, 30000), OS_STS_SUCCESS);
        EXPECT_EQ(PeerExit(reader), OS_STS_CANCEL);
        server.Close(false);

        // The server's end, while its peer lives: a dead peer would end the wait by itself.
        COsSocket waiting;
        ASSERT_EQ(waiting.Create(nullptr, "0", type, "cancelserver"), OS_STS_SUCCESS);
        const pid_t live = StartPeer(AddressOf(waiting), "echo", 1);
        ASSERT_EQ(waiting.Accept(OS_WAIT_FOREVER), OS_STS_SUCCESS);
        std::atomic<int> result{-1};
        std::thread blocked([&] {
            unsigned char byte = 0;
            unsigned long got = 0;
            result = int(waiting.Read(&byte, 1, &got, 60000));
        });
        const auto start = std::chrono::steady_clock::now();
        while (result.load() < 0) {
            waiting.CancelSelect();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        blocked.join();
        EXPECT_EQ(result.load(), OS_STS_CANCEL);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        // The peer ends either way: a shared-memory cancel reaches both ends, a queue's only this one.
        (void)waiting.Write(&accepted, 1, &written, 5000);
        (void)PeerExit(live);
        waiting.Close(false);
    }
    // An accept that no client answers.
    {
        COsSocket lonely;
        ASSERT_EQ(lonely.Create(nullptr, "0", OS_SOCKETTYPE_SHAREDMEMORY_READONLY, "lonely"), OS_STS_SUCCESS);
        std::atomic<int> accepted{-1};
        std::thread waiting([&] { accepted = int(lonely.Accept(OS_WAIT_FOREVER)); });
        while (accepted.load() < 0) {
            lonely.CancelSelect();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        waiting.join();
        EXPECT_EQ(accepted.load(), OS_STS_CANCEL);
    }
    // A client writer that waits for room in a ring nobody reads.
    COsSocket server;
    ASSERT_EQ(server.Create(nullptr, "0", OS_SOCKETTYPE_SHAREDMEMORY_READONLY, "full"), OS_STS_SUCCESS);
    // The peer cancels only when told that the server has accepted: a cancel before that ends the accept instead.
    int go[2] = {-1, -1};
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const OsFd told(go[0]);
    OsFd tell(go[1]);
    const pid_t writer = StartPeer(AddressOf(server), "cancelwrite", kLargerThanRing, told.Get());
    ASSERT_EQ(server.Accept(OS_WAIT_FOREVER), OS_STS_SUCCESS);
    ASSERT_EQ(write(tell.Get(), "g", 1), 1);
    tell.Reset();
    EXPECT_EQ(PeerExit(writer), OS_STS_CANCEL);
}

TEST_F(LocalChannelTest, ClientsChooseTheirDirectionByTheNameTheyAreGiven)
{
    COsSocket server;
    ASSERT_EQ(server.Create(nullptr, "0", OS_SOCKETTYPE_SHAREDMEMORY_WRITEONLY, "dir"), OS_STS_SUCCESS);
    const Address at = AddressOf(server);
    EXPECT_EQ(at.port.substr(at.port.rfind('/') + 1, 1), "w");
    // The channel's address is matched exactly: in another case it is no local channel and names no host.
    for (const char* other : {"@sharedmemory", "@SharedMemory", "@messagequeue"}) {
        COsSocket lower;
        EXPECT_EQ(lower.Connect(other, at.port.c_str(), "dir", 0, false, 1000, false, false, OS_SOCKETTLS_OFF),
                  OS_STS_FAIL)
            << other;
    }
    // "w" on the server reads on the client; another first letter is refused.
    COsSocket reader;
    ASSERT_EQ(reader.Connect("@SHAREDMEMORY", at.port.c_str(), "dir", 0, false, 1000, true, false, OS_SOCKETTLS_OFF),
              OS_STS_SUCCESS);
    const std::string folder = at.port.substr(0, at.port.rfind('/') + 1);
    COsSocket odd;
    EXPECT_EQ(odd.Connect("@SHAREDMEMORY", (folder + "x123.socket").c_str(), "dir", 0, false, 1000, true, false,
                          OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    EXPECT_EQ(odd.Connect("@SHAREDMEMORY", "", "dir", 0, false, 1000, true, false, OS_SOCKETTLS_OFF), OS_STS_FAIL);

    const char text[] = "hello";
    unsigned long written = 0;
    ASSERT_EQ(server.Write(reinterpret_cast<const unsigned char*>(text), 5, &written), OS_STS_SUCCESS);
    char got[16] = {};
    unsigned long count = 0;
    ASSERT_EQ(reader.ReadString(got, sizeof got - 1, &count, 5000), OS_STS_SUCCESS);
    EXPECT_STREQ(got, "hello");
    // A time-out of a local channel reads as "retry".
    EXPECT_EQ(reader.ReadString(got, sizeof got - 1, &count, 0), OS_STS_RETRY);
}

TEST_F(LocalChannelTest, QueuesAreClosedToOthersOnceConnectedAndKeepWhatASmallBufferLeaves)
{
    COsSocket server;
    ASSERT_EQ(server.Create(nullptr, "0", OS_SOCKETTYPE_MESSAGEQUEUE_WRITEONLY, "q"), OS_STS_SUCCESS);
    const Address at = AddressOf(server);
    COsSocket client;
    ASSERT_EQ(client.Connect("@MESSAGEQUEUE", at.port.c_str(), "q", 0, false, 1000, true, false, OS_SOCKETTLS_OFF),
              OS_STS_SUCCESS);
    COsSocket second;
    EXPECT_EQ(second.Connect("@MESSAGEQUEUE", at.port.c_str(), "q", 0, false, 1000, true, false, OS_SOCKETTLS_OFF),
              OS_STS_FAIL);
    const std::string name = "/" + at.port.substr(at.port.rfind('/') + 1);
    EXPECT_EQ(mq_open(name.c_str(), O_RDONLY), mqd_t(-1));

    const std::vector<unsigned char> sent = Patterned(1500);
    unsigned long written = 0;
    ASSERT_EQ(server.Write(sent.data(), sent.size(), &written, 0), OS_STS_SUCCESS);
    ASSERT_EQ(written, sent.size());
    // Two messages, 1,024 and 476 bytes, read through a buffer of 100 bytes: nothing lost, nothing overrun.
    std::vector<unsigned char> got;
    unsigned char buffer[101];
    while (got.size() < sent.size()) {
        buffer[100] = 0xEE;
        unsigned long count = 0;
        ASSERT_EQ(client.Read(buffer, 100, &count, 5000), OS_STS_SUCCESS);
        ASSERT_LE(count, 100u);
        ASSERT_EQ(buffer[100], 0xEE);
        got.insert(got.end(), buffer, buffer + count);
    }
    EXPECT_EQ(got, sent);
}

} // namespace
