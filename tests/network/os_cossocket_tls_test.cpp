// TLS client connections against openssl s_server (TLS 1.2 and 1.3), a plain peer, a silent peer and a slow
// Python reader; the library's choice, a missing or unusable library and loading again after clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/os_coslog_fixture.h"
#include "network/os_cossocket_impl.h"
#include "network/os_cossocket_static.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_coslog.h"
#include "os_cossocket.h"
#include "os_services.h"
#include "os_test_peer.h"

namespace {

// Drives the TLS client side of COsSocket against openssl and Python peers in separate processes,
// and against a listener that never answers. The fixture starts the services and makes a key and
// certificate once; a test then starts its peer on a free port, waits until it accepts, connects
// and exchanges data. The TLS library is loaded on connect and stays loaded for the process, so
// tests that switch it through the settings call OsSocketCleanupStatic first.
const std::string kKey = "/tmp/tls.key";
const std::string kCert = "/tmp/tls.crt";

class TlsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        g_poscfg->Set(1, OS_CFG_TAG_FORCEDELAYAFTERTLS, "10", false);
        // The word struct is needed because stat is also the name of the function called below.
        struct stat info
        {
        };
        // The pair of files is made only when the certificate is missing, so later tests reuse
        // what the first one created.
        if (stat(kCert.c_str(), &info) != 0) {
            // The key is written without a passphrase (-nodes), so the peers can load it without a
            // prompt.
            const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                        "-keyout " +
                                        kKey + " -out " + kCert + " -subj /CN=scanner -days 2 >/dev/null 2>&1";
            // A fatal failure in SetUp skips the test body, so no test runs without a certificate.
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
    }
    void TearDown() override
    {
        // Runs after each test, including those that never start a peer, so Stop has to cope with
        // that case.
        m_peer.Stop();
        OsServicesStop();
    }

    // s_server in its reversing mode: each line comes back reversed.
    std::string StartServer(const char* version)
    {
        const int port = vtxtest::FreePort();
        // EXPECT is used because ASSERT can't return from a function that has a result. The
        // version is an option of openssl, such as -tls1_3, that holds the server to that version.
        EXPECT_TRUE(m_peer.Start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", kCert,
                                  "-key", kKey, version, "-rev", "-quiet"},
                                 "/tmp/s_server.log"));
        // Without this wait the first connect could come before the server listens and be refused.
        EXPECT_TRUE(m_peer.WaitTcp("127.0.0.1", port));
        return std::to_string(port);
    }

    // Sends a line and collects the answer up to its newline. A failure comes back as a text in
    // brackets that matches no expected reply, so the caller's comparison shows which half went
    // wrong.
    static std::string Exchange(COsSocket& socket, const std::string& line)
    {
        unsigned long written = 0;
        if (socket.WriteString(line.c_str(), &written) != OS_STS_SUCCESS)
            return "(write failed)";
        std::string reply;
        // A reply may arrive in pieces, so reading goes on until the newline. The 5000 ms apply to
        // each read, not to the whole reply.
        while (reply.find('\n') == std::string::npos) {
            char text[256] = {};
            unsigned long got = 0;
            if (socket.ReadString(text, sizeof text - 1, &got, 5000) != OS_STS_SUCCESS)
                return "(read failed)";
            reply.append(text, got);
        }
        return reply;
    }

    vtxtest::Peer m_peer;
};

TEST_F(TlsTest, EachVersionIsReachedAndReportedAndTheConnectionCarriesData)
{
    const struct
    {
        const char* version;
        int secure;
    } cases[] = {{"-tls1_2", OS_SOCKETSECURE_TLS12}, {"-tls1_3", OS_SOCKETSECURE_TLS13}};
    for (const auto& entry : cases) {
        const std::string port = StartServer(entry.version);
        // Against a TLS server all three modes must end up encrypted. What separates them shows
        // only with a plain peer, in a later test.
        for (const EOSSOCKETTLS tls : {OS_SOCKETTLS_ON, OS_SOCKETTLS_UNSET, OS_SOCKETTLS_TRY}) {
            COsSocket socket;
            ASSERT_EQ(socket.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, tls),
                      OS_STS_SUCCESS);
            EXPECT_EQ(socket.IsSecure(), entry.secure) << entry.version;
            // The server reverses the characters before the newline and leaves the newline last,
            // so "scanner" returns as "rennacs".
            EXPECT_EQ(Exchange(socket, "scanner\n"), "rennacs\n") << entry.version;
            // Nothing more comes: a read with a time-out ends with it, even with a ticket or half a record pending.
            unsigned char byte = 0;
            unsigned long got = 0;
            EXPECT_EQ(socket.Read(&byte, 1, &got, 200), OS_STS_TIMEOUT);
            socket.Close(false);
        }
        // With TLS off nothing is negotiated, so connecting to a TLS server still succeeds at the
        // TCP level and IsSecure gives 0.
        COsSocket plain;
        ASSERT_EQ(plain.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_OFF),
                  OS_STS_SUCCESS);
        EXPECT_EQ(plain.IsSecure(), 0);
    }
}

TEST_F(TlsTest, ATlsReadIsCancelledFromAnotherThread)
{
    const std::string port = StartServer("-tls1_3");
    COsSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_SUCCESS);
    std::thread canceller([&] {
        // Far shorter than the 30000 ms limit of the read, which would end in a time-out status
        // instead of OS_STS_OFFLINE.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        socket.CancelSelect();
    });
    unsigned char byte = 0;
    unsigned long got = 0;
    EXPECT_EQ(socket.Read(&byte, 1, &got, 30000), OS_STS_OFFLINE);
    canceller.join();
}

TEST_F(TlsTest, APlainPeerFailsARequiredHandshakeAndServesTheFallbacks)
{
    // A plain echo peer: the handshake's bytes come back as garbage.
    const int port = vtxtest::FreePort();
    // Each connection gets its own thread, so neither the readiness probe nor an abandoned
    // handshake blocks the next client.
    ASSERT_TRUE(m_peer.Start(vtxtest::PythonArgs("plain_echo", R"(
import socket, sys, threading
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1]))); server.listen(8)
def serve(connection):
    while True:
        data = connection.recv(65536)
        if not data:
            break
        connection.sendall(data)
    connection.close()
while True:
    threading.Thread(target=serve, args=(server.accept()[0],), daemon=True).start()
)",
                                                 {std::to_string(port)})));
    ASSERT_TRUE(m_peer.WaitTcp("127.0.0.1", port));
    const std::string text = std::to_string(port);
    COsSocket required;
    // The echoed bytes are no valid server answer, and with TLS required there is no fallback, so
    // Connect itself fails.
    EXPECT_EQ(required.Connect("127.0.0.1", text.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_FAIL);
    for (const EOSSOCKETTLS tls : {OS_SOCKETTLS_UNSET, OS_SOCKETTLS_TRY}) {
        COsSocket fallback;
        ASSERT_EQ(fallback.Connect("127.0.0.1", text.c_str(), "tls", 0, false, 5000, true, false, tls), OS_STS_SUCCESS);
        EXPECT_EQ(fallback.IsSecure(), 0);
        // The exact match also shows that no echoed handshake bytes are left in front of the data.
        EXPECT_EQ(Exchange(fallback, "plain\n"), "plain\n");
    }
}

TEST_F(TlsTest, ASilentPeerEndsTheHandshakeAtItsLimit)
{
    // Accepts through its backlog and never answers.
    COsSocket silent;
    ASSERT_EQ(silent.Create("127.0.0.1", "0", OS_SOCKETTYPE_TCPIP, "silent"), OS_STS_SUCCESS);
    // Listening is enough for the kernel to complete the TCP connection. The client therefore gets
    // as far as the handshake and waits there, as Accept is never called.
    ASSERT_EQ(silent.Listen(8), OS_STS_SUCCESS);
    char port[16] = {};
    silent.GetAddress(nullptr, 0, port, sizeof port);
    const auto start = std::chrono::steady_clock::now();
    COsSocket client;
    EXPECT_EQ(client.Connect("127.0.0.1", port, "tls", 0, false, 100, true, false, OS_SOCKETTLS_ON), OS_STS_FAIL);
    const auto spent = std::chrono::steady_clock::now() - start;
    // The handshake has a limit of its own: the connect time-out is only 100 ms, yet nearly five
    // seconds must pass. The upper bound shows that it does end by itself.
    EXPECT_GE(spent, std::chrono::milliseconds(4900));
    EXPECT_LT(spent, std::chrono::seconds(20));
}

TEST_F(TlsTest, ThirtyTwoMegabytesReachASlowTlsReaderThenAResetEndsTheWriter)
{
    const int port = vtxtest::FreePort();
    // The script receives the port, certificate and key as arguments. It keeps accepting until a
    // handshake succeeds, because the readiness probe connects first without one. It answers with
    // the digest only after the last byte, and the pause after each read keeps it slower than the
    // writer.
    ASSERT_TRUE(m_peer.Start(vtxtest::PythonArgs("tls_sink", R"(
import hashlib, socket, ssl, sys, time
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server = socket.socket(); server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1]))); server.listen(1)
connection = None
while connection is None:
    try:
        connection = context.wrap_socket(server.accept()[0], server_side=True)
    except (ssl.SSLError, OSError):
        pass  # the readiness probe
digest = hashlib.sha256(); total = 0
while total < 32 * 1024 * 1024:
    data = connection.recv(65536)
    if not data:
        break
    digest.update(data); total += len(data)
    time.sleep(0.0005)
connection.sendall((digest.hexdigest() + "\n").encode())
connection.recv(16)
# A reset: close the raw socket with unread data behind it.
raw = connection
raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
raw.close()
time.sleep(30)
)",
                                                 {std::to_string(port), kCert, kKey})));
    ASSERT_TRUE(m_peer.WaitTcp("127.0.0.1", port));
    const std::string text = std::to_string(port);
    COsSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", text.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_SUCCESS);
    constexpr size_t kTotal = 32u << 20;
    std::vector<unsigned char> data(kTotal);
    // The cast keeps the low byte: position 0 gives 3, position 36 gives 255 and position 37 wraps
    // from 262 to 6.
    for (size_t at = 0; at < kTotal; ++at)
        data[at] = static_cast<unsigned char>(at * 7 + 3);
    size_t sent = 0;
    while (sent < kTotal) {
        unsigned long written = 0;
        // Write may accept less than offered, so sent moves on by the reported count. A failure
        // prints the position reached.
        ASSERT_EQ(socket.Write(data.data() + sent, kTotal - sent, &written), OS_STS_SUCCESS) << sent;
        sent += written;
    }
    std::string reply;
    while (reply.find('\n') == std::string::npos) {
        char chunk[128] = {};
        unsigned long got = 0;
        // The long limit covers what the peer still has to read. A TLS record carries at most
        // 16384 bytes, so the whole transfer takes it at least 2048 reads, over a second of pauses
        // alone.
        ASSERT_EQ(socket.ReadString(chunk, sizeof chunk - 1, &got, 20000), OS_STS_SUCCESS);
        reply.append(chunk, got);
    }
    // The digest the peer computed must be that of what was sent.
    const std::string sum = "/tmp/tls_sent.bin";
    vtxtest::WriteText(sum, std::string(data.begin(), data.end()));
    FILE* pipe = popen(("sha256sum " + sum).c_str(), "r");
    char expected[65] = {};
    // sha256sum prints 64 hex digits before the file name. Only those are read, and the 65th byte
    // stays zero as terminator.
    ASSERT_EQ(fread(expected, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(reply, std::string(expected) + "\n");
    unsigned long written = 0;
    // The peer is blocked in a last read and needs this text to go on to its reset.
    ASSERT_EQ(socket.WriteString("bye-and-more-bytes", &written), OS_STS_SUCCESS);
    EOSSTS status = OS_STS_SUCCESS;
    // Writes may succeed until the reset arrives. The pauses give it at least a second, 200 rounds
    // of 5 ms, before the loop gives up.
    for (int round = 0; round < 200 && status == OS_STS_SUCCESS; ++round) {
        status = socket.Write(data.data(), 65536, &written);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status, OS_STS_OFFLINE);
}

TEST_F(TlsTest, AMissingLibraryFailsClearlyAndCleanUpLoadsItAgain)
{
    const std::string port = StartServer("-tls1_3");
    g_poscfg->Set(1, OS_CFG_TAG_FORCELIBSSL, "/nowhere/libssl.so.3", false);
    // Already loaded by an earlier connect in this process? Then clean-up first, as a stop would.
    OsSocketCleanupStatic();
    COsSocket required;
    // With TLS required, a library that can't be loaded fails the connect, although the server
    // itself is reachable.
    EXPECT_EQ(required.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_FAIL);
    g_poscfg->Set(1, OS_CFG_TAG_FORCELIBSSL, "", false);
    COsSocket again;
    // No clean-up comes between the failure and this connect, so a failed load must not be
    // remembered.
    ASSERT_EQ(again.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_SUCCESS);
    EXPECT_EQ(again.IsSecure(), OS_SOCKETSECURE_TLS13);
    again.Close(false);
    // A full stop and start must leave the library loadable too. The services are left running
    // because TearDown stops them again.
    OsServicesStop();
    OsServicesStart(nullptr, false, nullptr);
    COsSocket restarted;
    EXPECT_EQ(restarted.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_SUCCESS);
}

// A library that lacks calls of several kinds names the first kind that is missing.
TEST_F(TlsTest, AnUnusableLibraryIsReportedByWhatItLacksFirst)
{
    const std::string port = StartServer("-tls1_3");
    struct Case
    {
        const char* library;
        const char* reported;
    };
    // zlib lacks every call: the init calls are looked at first.
    for (const Case& c : {Case{"/nowhere/libssl.so.3", "libssl not installed...</nowhere/libssl.so.3>"},
                          Case{"libz.so.1", "libssl can't load all init functions...<libz.so.1>"}}) {
        // Needed in each round: with a library still loaded, the changed setting would not be
        // looked at.
        OsSocketCleanupStatic();
        g_poscfg->Set(1, OS_CFG_TAG_FORCELIBSSL, c.library, false);
        {
            // The log lives in an inner block, so it is gone before the next round opens its own.
            vtxtest::LogFile log(1);
            COsSocket socket;
            EXPECT_EQ(socket.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
                      OS_STS_FAIL)
                << c.library;
            EXPECT_TRUE(log.Contains(c.reported)) << log.Text();
            // zlib lacks the ordinary calls as well, but only the first missing kind may be
            // reported.
            EXPECT_EQ(log.Text().find("libssl can't load all functions"), std::string::npos) << log.Text();
        }
    }
    g_poscfg->Set(1, OS_CFG_TAG_FORCELIBSSL, "", false);
    // Ends with a working load, which shows that the failed rounds leave nothing behind that
    // blocks a later connect.
    COsSocket again;
    EXPECT_EQ(again.Connect("127.0.0.1", port.c_str(), "tls", 0, false, 5000, true, false, OS_SOCKETTLS_ON),
              OS_STS_SUCCESS);
}

TEST(TlsLibrary, TheGreatestRegularFileWinsAndLinksAreIgnored)
{
    char pattern[] = "/tmp/sslXXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and is copied to folder only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    char path[512];
    // A folder without a candidate gives false.
    EXPECT_FALSE(OsTlsChooseLibrary(folder.c_str(), path, sizeof path));
    vtxtest::WriteText(folder + "/libssl.so.1.1", "x");
    vtxtest::WriteText(folder + "/libssl.so.3", "x");
    vtxtest::WriteText(folder + "/libssl.so.10", "x");
    vtxtest::WriteText(folder + "/libssl3.so", "x");
    // The link points to an existing file and its name sorts after libssl.so.3, so it would win if
    // links counted.
    ASSERT_EQ(symlink("libssl.so.1.1", (folder + "/libssl.so.9").c_str()), 0);
    ASSERT_TRUE(OsTlsChooseLibrary(folder.c_str(), path, sizeof path));
    // Names are compared as text, not as version numbers: "3" sorts after "10" because its first
    // character is greater. libssl3.so would sort higher still, so its absence here shows that
    // such a name is no candidate.
    EXPECT_EQ(std::string(path), folder + "/libssl.so.3");
    EXPECT_FALSE(OsTlsChooseLibrary("/nowhere", path, sizeof path));
}

} // namespace
