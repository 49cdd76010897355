// The event thread: every queued event becomes an events-file record and, in the scanner service, a started
// program; what the scanner sends cannot name the program, spoil the record or leave USB polling waiting.
#include <sys/stat.h>

#include <string>

#include "os_coslnk.h"
#include "os_costhread.h"
#include "os_cosusbhttp_fixture.h"
#include "runtime/os_costhread_owner.h"

namespace {

using vtxusbhttptest::ReadText;
using vtxusbhttptest::WaitUntil;
using vtxusbhttptest::WriteText;

class UsbHttpEvent : public vtxusbhttptest::UsbHttpTest
{
protected:
    void SetUp() override
    {
        UsbHttpTest::SetUp();
        Set(OS_CFG_TAG_APPLICATION, "qescannerservice");
        Set(OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0");
        m_program = Path("press.sh");
        m_runs = Path("runs.txt");
        WriteText(m_program, "#!/bin/sh\necho \"$1\" >> " + m_runs + "\n");
        chmod(m_program.c_str(), 0755);
        Make();
        WriteText(Impl().paths.buttonsPath, "<ocpbuttons><button><buttonnumber>1</buttonnumber><program>" + m_program +
                                                "</program><owner>any</owner><argument>one</argument></button>"
                                                "<button><buttonnumber>2</buttonnumber><program>" +
                                                m_program + "</program><argument>two</argument></button></ocpbuttons>");
        m_http->MonitorUserChanged("true", "1", "ann");
        // "ann" has no account here; the root-owned buttons file's programs run as the desktop user.
        OsDesktopUserSet("true", "root");
        // No list file names a scanner: only the event thread works.
        ASSERT_TRUE(m_http->MonitorStart("", false, nullptr));
    }

    void Queue(const std::string& event, bool wake = true)
    {
        ASSERT_TRUE(Impl().QueueAdd(Impl().monitor.eventQueue, 200, event.data(), event.size(), wake));
    }
    std::string Events() { return ReadText(Impl().paths.eventsPath); }
    size_t Runs() const
    {
        const std::string text = ReadText(m_runs);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    bool WaitEvents(const std::string& part)
    {
        return WaitUntil([&] { return Events().find(part) != std::string::npos; });
    }

    std::string m_program;
    std::string m_runs;
};

TEST_F(UsbHttpEvent, MergedWakeUpsStillHandleEveryEvent)
{
    Queue("{\"EventSeqNum\":\"1\",\"Event\":\"1\"}", false);
    Queue("{\"EventSeqNum\":\"2\",\"Event\":\"2\"}", false);
    Queue("{\"EventSeqNum\":\"3\",\"Event\":\"1\"}", false);
    Impl().monitor.eventThread->SetEvent(1);
    ASSERT_TRUE(WaitUntil([&] { return Runs() == 3; }));
    EXPECT_EQ(ReadText(m_runs), "one\ntwo\none\n");
    ASSERT_TRUE(WaitEvents("\"EventSeqNum\":\"3\""));
    const std::string record = Events();
    EXPECT_TRUE(record.starts_with("{\"timestamp\":\"")) << record;
    EXPECT_NE(record.find("\"username\":\"ann\",\"owner\":\"any\",\"program\":\"" + m_program +
                          "\",\"EventSeqNum\":\"3\",\"Event\":\"1\"}"),
              std::string::npos)
        << record;
}

TEST_F(UsbHttpEvent, ScannerCannotNameTheProgram)
{
    WriteText(Impl().paths.eventsPath, "earlier");
    Queue("{\"program\":\"/bin/sh\",\"Event\":\"1\"}");
    ASSERT_TRUE(WaitUntil([&] { return Runs() == 1; })); // the button's own program still starts
    Queue("{\"Event\":\"9\",\"x\":{\"program\":\"/bin/sh\"}}");
    Queue("{\"EventSeqNum\":\"5\",\"Event\":\"2\"}");
    ASSERT_TRUE(WaitEvents("\"EventSeqNum\":\"5\""));
    EXPECT_EQ(Events().find("/bin/sh"), std::string::npos);
}

TEST_F(UsbHttpEvent, AddedValuesAreEscapedAndNestedObjectsGetThem)
{
    m_http->MonitorUserChanged("true", "1", "a\"b{c");
    Queue("{\"EventSeqNum\":\"4\",\"Event\":\"7\",\"Detail\":{\"Sheets\":\"2\"}}");
    ASSERT_TRUE(WaitEvents("\"EventSeqNum\":\"4\""));
    const std::string record = Events();
    EXPECT_NE(record.find("\"username\":\"a\\\"b{c\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"Detail\":{\"timestamp\":"), std::string::npos) << record;
    EXPECT_EQ(record.find("owner"), std::string::npos) << record; // button 7 is in no item
}

TEST_F(UsbHttpEvent, AnEventThatStartsNothingLetsUsbPollingResume)
{
    auto& pid = Impl().usb.suspendedPid;
    Queue("{\"EventSeqNum\":\"skip\",\"Event\":\"monitoring\"}");
    ASSERT_TRUE(WaitEvents("monitoring"));
    EXPECT_EQ(pid.load(), OS_USBHTTP_PID_UNKNOWN); // the registration's record is no press
    Queue("{\"EventSeqNum\":\"6\",\"Event\":\"8\"}");
    ASSERT_TRUE(WaitUntil([&] { return pid.load() == OS_USBHTTP_PID_FAILED; }));
    // A started program's id is kept.
    pid = OS_USBHTTP_PID_UNKNOWN;
    Queue("{\"EventSeqNum\":\"7\",\"Event\":\"1\"}");
    ASSERT_TRUE(WaitUntil([&] { return pid.load() != OS_USBHTTP_PID_UNKNOWN; }));
    EXPECT_NE(pid.load(), OS_USBHTTP_PID_FAILED);
}

} // namespace
