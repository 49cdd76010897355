// The legacy driver host's protocol and entry: the button settings task, framing, the host's argument, the check
// of who connected, and the entry's answers.
#include "dev_cdevdeviceevent_fixture.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>

#include "device/dev_cdevdeviceeventlegacy.h"
#include "os_cosmem.h"
#include "os_cosusb.h"
#include "runtime/os_base_object.h"

#include <atomic>
#include <thread>

namespace {

using namespace vtxeventtest;

// Overlapping matches count too, because each search resumes one character past the start of the
// last match: "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(DevLegacyProtocol, ButtonTaskOfThirtyButtonsIsWhole)
{
    // The input is a settings block in the service's own form, with the PIN ahead of the buttons.
    // Each button holds elements that must not reach the task, among them two arguments, so that
    // removing just the first of a repeated element would show.
    std::string file = "\t<ocpbuttons>\n\t\t<securitypin>1234</securitypin>\n";
    for (int i = 1; i <= 30; ++i)
        file +=
            "\t\t<button>\n\t\t\t<buttonnumber>" + std::to_string(i) +
            "</buttonnumber>\n\t\t\t<text><![CDATA[Scan]]></text>\n\t\t\t<papersource>adf</papersource>\n"
            "\t\t\t<owner><![CDATA[any]]></owner>\n\t\t\t<program><![CDATA[/bin/true]]></program>\n"
            "\t\t\t<argument><![CDATA[-x]]></argument>\n\t\t\t<argument><![CDATA[two]]></argument>\n\t\t</button>\n";
    file += "\t</ocpbuttons>";
    const std::string task = DevLegacyButtonTask(file, "en_usa");
    // Opening and closing tags are counted apart, so a task cut off inside the thirtieth button
    // fails on the second count even if the first still holds.
    EXPECT_EQ(Count(task, "<ocpbuttonitem>"), 30u);
    EXPECT_EQ(Count(task, "</ocpbuttonitem>"), 30u);
    for (const char* gone : {"<button>", "buttonnumber", "<owner>", "<program>", "<argument>", "<ocpbuttons>"})
        EXPECT_EQ(task.find(gone), std::string::npos) << gone;
    // The language passed as the second parameter is written in front of the PIN, although the
    // input block has no language element.
    EXPECT_NE(task.find("<setocpbuttons>\n\t\t<language>en_usa</language>\n\t\t<securitypin>1234</securitypin>"),
              std::string::npos)
        << task;
    // In the input the owner, the program and both arguments follow papersource. With them
    // removed, papersource must be directly followed by the item's closing tag, with no blank
    // lines left between.
    EXPECT_NE(task.find("\t\t\t<papersource>adf</papersource>\n\t\t</ocpbuttonitem>"), std::string::npos) << task;
    EXPECT_TRUE(task.ends_with("\t</setocpbuttons>\n</task>"));
}

TEST(DevLegacyProtocol, FramingFillsLengthAndIdInPlace)
{
    std::string task = DevLegacyTask("\n\t<resourcelock>\n\t</resourcelock>");
    // The length is taken before framing and is the number expected in bytes. That holds because
    // framing overwrites the zero digits with numbers of the same width, so the task neither grows
    // nor shrinks.
    const size_t length = task.size();
    ASSERT_TRUE(DevLegacyFrame(task, 7));
    EXPECT_EQ(task.size(), length);
    char expected[128];
    // Both numbers are padded to 20 digits, so id 7 is written as nineteen zeros and a 7. The
    // reply attribute keeps its zeros.
    std::snprintf(expected, sizeof expected, "<task bytes='%020zu' id='%020d' reply='00000000000000000000'>", length,
                  7);
    EXPECT_TRUE(task.starts_with(expected)) << task;
    EXPECT_FALSE(DevLegacyFrame(task, 8)) << "no placeholders left";
}

TEST(DevLegacyProtocol, HostArgumentCarriesTheEncodedArguments)
{
    const std::string argument = DevLegacyHostArgument("/opt/lib/driver.so", "127.0.0.1", "40123");
    ASSERT_TRUE(argument.starts_with("xmlb64:"));
    std::string decoded(4096, '\0');
    int count = 0;
    // The first 7 characters are the prefix "xmlb64:" and are not part of the base64 text, so
    // decoding starts after them and the length is reduced by the same 7.
    ASSERT_EQ(COsMem::ConvertFromBase64(decoded.data(), int(decoded.size()), &count, argument.data() + 7,
                                        int(argument.size() - 7)),
              OS_STS_SUCCESS);
    // The buffer was created with 4096 zero bytes. Without cutting it to the decoded count, the
    // comparison below would also see the unused tail and fail.
    decoded.resize(size_t(count));
    char pid[32];
    // The process id travels in lower-case hexadecimal without a prefix, unlike the port, which is
    // passed on as the text it was given: process 255 would appear as ff.
    std::snprintf(pid, sizeof pid, "%llx", static_cast<unsigned long long>(getpid()));
    EXPECT_EQ(decoded, std::string("<args><dll><![CDATA[/opt/lib/driver.so]]></dll><entry>DriverEntry</entry><addr>"
                                   "<![CDATA[127.0.0.1]]></addr><port>40123</port><pid>") +
                           pid + "</pid></args>");
    // A library path of 4000 characters gives an empty string and not a shortened argument, so a
    // caller can tell the failure by testing for empty.
    EXPECT_TRUE(DevLegacyHostArgument(std::string(4000, 'l'), "127.0.0.1", "1").empty()) << "does not fit";
}

TEST(DevLegacyProtocol, PeerCheckFindsTheConnectingProcessUser)
{
    // A descriptor that is invalid, or is open but no socket, must be refused and not taken as a
    // match.
    EXPECT_FALSE(DevLegacyPeerIsOurs(-1));
    const int file = open("/dev/null", O_RDONLY);
    EXPECT_FALSE(DevLegacyPeerIsOurs(file));
    close(file);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both ends of the pair were made by this process, so the peer's user is the test's own user.
    EXPECT_TRUE(DevLegacyPeerIsOurs(pair[0]));
    close(pair[0]);
    close(pair[1]);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialiser, so the system picks a free one at bind. The
    // getsockname call below reads it back into the same structure, which connect then uses.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both sides: the system completes the connection into the listener's
    // backlog, so connect returns before accept is called.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    // For TCP the check is made on the accepted end, whose peer is the client socket that this
    // same process still holds open.
    EXPECT_TRUE(DevLegacyPeerIsOurs(accepted));
    close(accepted);
    close(client);
    close(listener);
}

// Runs tasks through the legacy entry and makes sure that its object does not outlive a test. The
// object is reached through a global getter, so one left open would still be there when the next
// test in the process starts.
class DevEventLegacy : public DeviceEventTest
{
protected:
    void TearDown() override
    {
        // Some tests end with the interface open, as the masking test does. It is closed before
        // the base class takes down its part, and nothing is sent if the object is already gone.
        if (DevGetDeviceEventLegacy() != nullptr)
            DeviceEventLegacy(Task("<interfaceclose/>", 999).c_str());
        DeviceEventTest::TearDown();
    }
    std::string Legacy(const std::string& body) { return DeviceEventLegacy(Task(body, ++m_id).c_str()); }
};

TEST_F(DevEventLegacy, EntryAnswersAndTheConnectionOfDeviceControl)
{
    // Ending a monitor with no interface open succeeds, and it must not create the object as a
    // side effect.
    EXPECT_EQ(Status(Legacy("<monitorend/>")), "success");
    EXPECT_EQ(DevGetDeviceEventLegacy(), nullptr);
    ASSERT_EQ(Status(Legacy("<interfaceopen/>")), "success");
    // The service's monitor sends commands that this object has no handler for, as it writes them.
    for (const char* body : {"\t<registercallback>\n\t\t<callbackname>buttonevent</callbackname>\n\t\t<functionptr>"
                             "0x7f0012345678</functionptr>\n\t\t<userargumentptr>0x7f00aaaa0000</userargumentptr>\n"
                             "\t</registercallback>",
                             "\t<resourcelock>\n\t</resourcelock>",
                             "\t<setocpbuttons>\n\t\t<securitypin>1234</securitypin>\n\t</setocpbuttons>",
                             "\t<resourceunlock>\n\t</resourceunlock>", "<userchanged/>"})
        EXPECT_EQ(Status(Legacy(body)), "success") << body;
    EXPECT_EQ(Status(Legacy("<resourcelock>")), "fail") << "not well-formed";
    // No model configuration here.
    EXPECT_EQ(Status(Legacy("<monitorbegin/>")), "fail");
    // The failed monitorbegin must leave no connection behind, or the DeviceControl call below
    // would have something to use.
    EXPECT_EQ(CDevDeviceEventLegacy::GetPosusb(), nullptr);
    EXPECT_EQ(DeviceControl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, nullptr, 0, nullptr), OS_STS_FAIL)
        << "no device and no legacy connection";
    EXPECT_EQ(Status(Legacy("<interfaceclose/>")), "success");
    EXPECT_EQ(DevGetDeviceEventLegacy(), nullptr);
}

// This entry's log masks the PIN alone: its tasks carry no filter-file lists.
TEST_F(DevEventLegacy, TheLoggedTaskMasksOnlyThePin)
{
    ASSERT_EQ(Status(Legacy("<interfaceopen/>")), "success");
    EXPECT_EQ(Status(Legacy("<setocpbuttons><ipv4><![CDATA[10.9.8.7]]></ipv4><securitypin>86429753</securitypin>"
                            "</setocpbuttons>")),
              "success");
    const std::string log = LogText();
    // This shows that the task was logged at all. Without it, the missing PIN below would also
    // pass on an empty log.
    EXPECT_NE(log.find("<DRV2DEV>"), std::string::npos);
    EXPECT_NE(log.find("10.9.8.7"), std::string::npos);
    EXPECT_EQ(log.find("86429753"), std::string::npos);
}

// DeviceControl takes the monitor's connection from another thread while monitorend deletes it.
TEST_F(DevEventLegacy, DeviceControlAgainstMonitorend)
{
    ASSERT_EQ(Status(Legacy("<interfaceopen/>")), "success");
    for (int round = 0; round < 50; ++round) {
        // A new object is needed in each round because monitorend deletes the one it is given. The
        // test therefore never frees it.
        COsUsb* const posusb = OS_NEW(COsUsb);
        ASSERT_NE(posusb, nullptr);
        DevGetDeviceEventLegacy()->SetPosusbForTest(posusb);
        ASSERT_EQ(CDevDeviceEventLegacy::GetPosusb(), posusb);
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        // The results are ignored, since a call may fall before or after the deletion. What counts
        // is that no call uses the connection once it is gone.
        std::thread control([&] {
            while (!stop.load()) {
                unsigned char out[8];
                unsigned int returned = 0;
                (void)DeviceControl(OS_USBIOCTL_CANCELIOINTERRUPT, nullptr, 0, out, sizeof out, &returned);
                ++calls;
            }
        });
        // Waiting for three finished calls makes sure that the thread is already in its loop when
        // monitorend starts.
        while (calls.load() < 3)
            std::this_thread::yield();
        EXPECT_EQ(Status(Legacy("<monitorend/>")), "success");
        // The thread is stopped after monitorend has returned, so calls run across the whole
        // deletion. It must be joined within the round, because it refers to this round's stop and
        // calls.
        stop = true;
        control.join();
        EXPECT_EQ(CDevDeviceEventLegacy::GetPosusb(), nullptr);
    }
}

} // namespace
