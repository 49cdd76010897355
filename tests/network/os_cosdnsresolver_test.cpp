// The resolver against dnsmasq and against a responder that lies about lengths; literals and the scanners that
// discovery listed in "net.list".
#include <gtest/gtest.h>

#include <string>

#include "os_coscfg.h"
#include "os_cosdnsresolver.h"
#include "os_services.h"
#include "os_test_peer.h"

namespace {

// Points this process's resolver at one name server.
std::string Query(COsDnsResolver& resolver, const char* name, EOSSTS expected)
{
    char address[64] = "stale";
    EXPECT_EQ(resolver.QueryA(name, address, sizeof address), expected) << name;
    return address;
}

class ResolverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        ASSERT_TRUE(vtxtest::UseNameServer("127.0.0.1"));
        ASSERT_TRUE(vtxtest::StartNameServer(
            m_peer, {"--host-record=scanner.test,127.0.0.9", "--cname=alias.test,scanner.test"}, "/tmp/dnsmasq.log"));
    }
    void TearDown() override
    {
        s_u32ForceMonitorMask = 0;
        m_peer.Stop();
        OsServicesStop();
    }
    vtxtest::Peer m_peer;
};

TEST_F(ResolverTest, LiteralsNamesAliasesAndNamesWithoutAnAnswer)
{
    bool loaded = false;
    COsDnsResolver resolver(&loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(Query(resolver, "192.168.1.20", OS_STS_SUCCESS), "192.168.1.20");
    // Not canonical: looked up as a name, which has no answer.
    EXPECT_EQ(Query(resolver, "192.168.001.020", OS_STS_FAIL), "");
    EXPECT_EQ(Query(resolver, "scanner.test", OS_STS_SUCCESS), "127.0.0.9");
    // The answer starts with the alias; the A record after it counts.
    EXPECT_EQ(Query(resolver, "alias.test", OS_STS_SUCCESS), "127.0.0.9");
    EXPECT_EQ(Query(resolver, "nothing.test", OS_STS_FAIL), "");
    char small[4] = {};
    EXPECT_EQ(resolver.QueryA("scanner.test", small, sizeof small), OS_STS_FAIL);
    EXPECT_EQ(resolver.QueryA(nullptr, small, sizeof small), OS_STS_FAIL);

    char address[64] = "stale";
    EXPECT_EQ(COsDnsResolver::DnsLookup("scanner.test", address, sizeof address), OS_STS_SUCCESS);
    EXPECT_STREQ(address, "127.0.0.9");
    EXPECT_EQ(COsDnsResolver::DnsLookup("", address, sizeof address), OS_STS_FAIL);
    EXPECT_STREQ(address, "");
}

TEST_F(ResolverTest, ScannersThatDiscoveryListedAnswerFirstWhenDiscoveryRuns)
{
    char path[512] = {};
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST), OS_STS_SUCCESS);
    vtxtest::WriteText(path, "<devicelist>\n"
                             "<device><usb></usb><mdnsname>Back office._scanner._tcp.local</mdnsname>"
                             "<ipv4>10.0.0.2</ipv4></device>\n"
                             "<device><ether></ether><mdnsname>Front desk._scanner._tcp.local</mdnsname>"
                             "<ipv4>10.0.0.1</ipv4></device>\n"
                             "<device><wifi></wifi><mdnsname>scanner.test</mdnsname><ipv4>10.0.0.3</ipv4></device>\n"
                             "</devicelist>\n");
    bool loaded = false;
    COsDnsResolver resolver(&loaded);
    // Without the discovery bit the list is not read.
    EXPECT_EQ(Query(resolver, "scanner.test", OS_STS_SUCCESS), "127.0.0.9");
    EXPECT_EQ(Query(resolver, "Front desk", OS_STS_FAIL), "");
    s_u32ForceMonitorMask = OS_MONITORMASK_DNS;
    for (const char* name : {"Front desk", "Front desk.local", "front DESK.LOCAL"})
        EXPECT_EQ(Query(resolver, name, OS_STS_SUCCESS), "10.0.0.1") << name;
    EXPECT_EQ(Query(resolver, "scanner.test", OS_STS_SUCCESS), "10.0.0.3");
    // A USB entry is never a network scanner's.
    EXPECT_EQ(Query(resolver, "Back office", OS_STS_FAIL), "");
}

// A responder whose answers carry an A record of two bytes, and one whose answer is longer than any buffer.
const char* const kLiar = R"(
import socket, struct, sys, threading
def rr(rtype, rdata):
    return b"\xc0\x0c" + struct.pack(">HHIH", rtype, 1, 60, len(rdata)) + rdata
def answer(query, tcp):
    at = 12
    labels = []
    while query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].decode())
        at += 1 + query[at]
    question = query[12:at + 5]
    name = ".".join(labels)
    if name.startswith("long") and not tcp:
        return query[:2] + struct.pack(">HHHHH", 0x8380, 1, 0, 0, 0) + question
    answers, extra = [], []
    if name.startswith("short"):
        answers = [rr(1, b"\x01\x02"), rr(1, bytes([10, 9, 8, 7]))]
    elif name.startswith("long"):
        answers = [rr(1, bytes([10, 9, 8, 6]))]
        extra = [rr(16, (b"\xff" + b"x" * 255) * 18)]
    return (query[:2] + struct.pack(">HHHHH", 0x8180, 1, len(answers), 0, len(extra)) + question +
            b"".join(answers) + b"".join(extra))
# Bound before the TCP port listens, which the test waits for: no query may arrive before it.
udp_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp_server.bind((sys.argv[1], 53))
def udp():
    server = udp_server
    while True:
        query, peer = server.recvfrom(4096)
        server.sendto(answer(query, False), peer)
def tcp():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((sys.argv[1], 53))
    server.listen(4)
    while True:
        connection = server.accept()[0]
        try:
            length = struct.unpack(">H", connection.recv(2))[0]
            query = b""
            while len(query) < length:
                query += connection.recv(length - len(query))
            reply = answer(query, True)
            connection.sendall(struct.pack(">H", len(reply)) + reply)
        except Exception:
            pass
        connection.close()
threading.Thread(target=udp, daemon=True).start()
tcp()
)";

TEST(ResolverLiar, LengthsFromTheAnswerAreNotTrusted)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_TRUE(vtxtest::UseNameServer("127.0.0.2"));
    vtxtest::Peer liar;
    ASSERT_TRUE(liar.Start(vtxtest::PythonArgs("dns_liar", kLiar, {"127.0.0.2"}), "/tmp/dns_liar.log"));
    ASSERT_TRUE(liar.WaitTcp("127.0.0.2", 53));
    bool loaded = false;
    COsDnsResolver resolver(&loaded);
    // The record of two bytes is skipped, the whole one after it counts.
    EXPECT_EQ(Query(resolver, "short.test", OS_STS_SUCCESS), "10.9.8.7");
    // An answer longer than the buffer is parsed only as far as the buffer holds: it does not parse.
    EXPECT_EQ(Query(resolver, "long.test", OS_STS_FAIL), "");
    liar.Stop();
    OsServicesStop();
}

// A responder that refuses class ANY for "refuse.test", says NXDOMAIN for "nx.test" and never answers
// "silent.test"; it prints each question's name and class.
const char* const kRefuser = R"(
import socket, struct, sys, threading
udp_server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp_server.bind((sys.argv[1], 53))
def udp():
    while True:
        query, peer = udp_server.recvfrom(4096)
        at = 12
        labels = []
        while query[at]:
            labels.append(query[at + 1:at + 1 + query[at]].decode())
            at += 1 + query[at]
        question = query[12:at + 5]
        name = ".".join(labels)
        qclass = struct.unpack(">H", query[at + 3:at + 5])[0]
        print(name, qclass, flush=True)
        if name == "silent.test":
            continue
        if name == "nx.test":
            reply = query[:2] + struct.pack(">HHHHH", 0x8183, 1, 0, 0, 0) + question
        elif qclass == 255:
            reply = query[:2] + struct.pack(">HHHHH", 0x8185, 1, 0, 0, 0) + question
        else:
            record = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([10, 1, 2, 3])
            reply = query[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0) + question + record
        udp_server.sendto(reply, peer)
threading.Thread(target=udp, daemon=True).start()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], 53))
server.listen(4)
while True:
    server.accept()[0].close()
)";

TEST(ResolverRefusal, OnlyARefusalOfClassAnyIsAskedAgainWithClassIn)
{
    OsServicesStart(nullptr, false, nullptr);
    ASSERT_TRUE(vtxtest::UseNameServer("127.0.0.3"));
    vtxtest::Peer refuser;
    ASSERT_TRUE(refuser.Start(vtxtest::PythonArgs("dns_refuser", kRefuser, {"127.0.0.3"}), "/tmp/dns_refuser.log"));
    ASSERT_TRUE(refuser.WaitTcp("127.0.0.3", 53));
    bool loaded = false;
    COsDnsResolver resolver(&loaded);
    EXPECT_EQ(Query(resolver, "refuse.test", OS_STS_SUCCESS), "10.1.2.3");
    EXPECT_EQ(Query(resolver, "nx.test", OS_STS_FAIL), "");
    // A time-out is no refusal: asking again would only double the wait.
    EXPECT_EQ(Query(resolver, "silent.test", OS_STS_FAIL), "");
    refuser.Stop();
    EXPECT_EQ(vtxtest::ReadText("/tmp/dns_refuser.log"),
              "refuse.test 255\nrefuse.test 1\nnx.test 255\nsilent.test 255\n");
    OsServicesStop();
}

} // namespace
