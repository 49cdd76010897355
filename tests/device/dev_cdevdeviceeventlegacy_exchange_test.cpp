// One exchange with the driver host: a reply in pieces, a reply with more after its end, a host that dies, and
// the PIN kept out of the log.
#include "dev_cdevdeviceevent_fixture.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <cstring>
#include <thread>

#include "device/dev_cdevdeviceeventlegacy.h"
#include "os_cossocket.h"
#include "runtime/os_base_object.h"

namespace {

using namespace vtxeventtest;

// The driver host's side: a plain TCP client that reads one task and answers as told.
class HostPeer
{
public:
    bool Connect(const char* address, const char* port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(uint16_t(std::atoi(port)));
        inet_pton(AF_INET, address, &peer.sin_addr);
        return connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    // The next task, read up to its end.
    std::string ReadTask()
    {
        std::string task;
        char buffer[4096];
        while (task.find("</task>") == std::string::npos) {
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            task.append(buffer, size_t(got));
        }
        return task;
    }
    void Send(const std::string& text) { send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    ~HostPeer() { Close(); }

private:
    int m_fd = -1;
};

class DevLegacyExchange : public DeviceEventTest
{
protected:
    void SetUp() override
    {
        DeviceEventTest::SetUp();
        m_object = OS_NEW(CDevDeviceEventLegacy);
        ASSERT_NE(m_object, nullptr);
        auto* channel = OS_NEW(COsSocket);
        ASSERT_EQ(channel->Create("DriverButtons", OS_SOCKETTYPE_NONE), OS_STS_SUCCESS);
        char address[256] = "";
        char port[1024] = "";
        ASSERT_EQ(channel->GetAddress(address, sizeof address, port, sizeof port), OS_STS_SUCCESS);
        ASSERT_EQ(channel->Listen(1), OS_STS_SUCCESS);
        ASSERT_TRUE(m_host.Connect(address, port));
        ASSERT_EQ(channel->Accept(5000), OS_STS_SUCCESS);
        m_object->SetChannelForTest(channel);
    }
    void TearDown() override
    {
        m_host.Close();
        OS_DELETE(m_object);
        DeviceEventTest::TearDown();
    }

    static std::string Reply(const std::string& status)
    {
        return "<task bytes='00000000000000000000' id='00000000000000000001' reply='00000000000000000001'>\n"
               "\t<reportstatus>\n\t\t<status>" +
               status + "</status>\n\t</reportstatus>\n</task>";
    }

    CDevDeviceEventLegacy* m_object = nullptr;
    HostPeer m_host;
};

TEST_F(DevLegacyExchange, RepliesInPiecesOrWithMoreAfterTheirEndStayInStep)
{
    char reply[256];
    std::thread host([this] {
        const std::string first = m_host.ReadTask();
        const std::string whole = Reply("success");
        m_host.Send(whole.substr(0, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_host.Send(whole.substr(20));
        m_host.ReadTask();
        // More than the reply buffer holds, and a stray tail after the end.
        m_host.Send(Reply("busy" + std::string(400, ' ')) + "<junk/>");
        m_host.ReadTask();
        m_host.Send(Reply("done"));
    });
    EXPECT_EQ(m_object->SendCommandReceiveReply(DevLegacyTask("\n\t<resourcelock>\n\t</resourcelock>").c_str(), reply,
                                                sizeof reply),
              OS_STS_SUCCESS);
    EXPECT_EQ(std::string(reply), Reply("success"));
    EXPECT_EQ(m_object->SendCommandReceiveReply(DevLegacyTask("\n\t<get>\n\t</get>").c_str(), reply, sizeof reply),
              OS_STS_SUCCESS);
    EXPECT_EQ(std::strlen(reply), sizeof reply - 1) << "kept what fits, terminated";
    EXPECT_NE(std::string(reply).find("<status>busy"), std::string::npos);
    EXPECT_EQ(m_object->SendCommandReceiveReply(DevLegacyTask("\n\t<x>\n\t</x>").c_str(), reply, sizeof reply),
              OS_STS_SUCCESS);
    EXPECT_NE(std::string(reply).find("<status>done</status>"), std::string::npos) << reply;
    host.join();
}

// An end interrupts the call that runs; the next task through the entry, even a malformed end, ends that.
TEST_F(DevLegacyExchange, AnInterruptLastsOnlyUntilTheNextTask)
{
    char reply[256];
    m_object->InterruptWait(true);
    EXPECT_EQ(m_object->SendCommandReceiveReply(DevLegacyTask("\n\t<get>\n\t</get>").c_str(), reply, sizeof reply),
              OS_STS_CANCEL);
    const char* answer = nullptr;
    (void)m_object->DeviceEventLegacy("<task><monitorend></task>", &answer);
    std::thread host([this] {
        m_host.ReadTask();
        m_host.Send(Reply("success"));
    });
    EXPECT_EQ(m_object->SendCommandReceiveReply(DevLegacyTask("\n\t<get>\n\t</get>").c_str(), reply, sizeof reply),
              OS_STS_SUCCESS);
    EXPECT_EQ(std::string(reply), Reply("success"));
    host.join();
}

TEST_F(DevLegacyExchange, TheHostGetsThePinAndTheLogDoesNot)
{
    char reply[256];
    std::string seen;
    std::thread host([&] {
        seen = m_host.ReadTask();
        m_host.Send(Reply("success"));
    });
    EXPECT_EQ(
        m_object->SendCommandReceiveReply(
            DevLegacyTask("\n\t<setocpbuttons>\n\t\t<securitypin>86429753</securitypin>\n\t</setocpbuttons>").c_str(),
            reply, sizeof reply),
        OS_STS_SUCCESS);
    host.join();
    EXPECT_NE(seen.find("<securitypin>86429753</securitypin>"), std::string::npos);
    EXPECT_EQ(seen.find("@bbbb"), std::string::npos) << "framed";
    EXPECT_EQ(LogText().find("86429753"), std::string::npos);
    EXPECT_NE(LogText().find("<QES2DRV>"), std::string::npos);
}

TEST_F(DevLegacyExchange, AHostThatDiesEndsTheExchange)
{
    char reply[256];
    std::thread host([this] {
        m_host.ReadTask();
        m_host.Send("<task bytes='0'>\n\t<repor");
        m_host.Close();
    });
    EXPECT_NE(m_object->SendCommandReceiveReply(DevLegacyTask("\n\t<x>\n\t</x>").c_str(), reply, sizeof reply),
              OS_STS_SUCCESS);
    EXPECT_EQ(std::string(reply), "<task bytes='0'>\n\t<repor");
    host.join();
}

} // namespace
