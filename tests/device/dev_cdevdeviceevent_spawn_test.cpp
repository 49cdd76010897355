// Starting a pressed button's program: the event record, arguments, debounce, bad button data and interrupt data.
#include "dev_cdevdeviceevent_fixture.h"

#include <sys/stat.h>

#include "device/dev_cdevdeviceevent_spawn.h"
#include "os_cosusb.h"
#include "runtime/os_costhread_owner.h"

namespace {

using namespace vtxeventtest;

class DevEventSpawn : public DeviceEventTest
{
protected:
    void SetUp() override
    {
        DeviceEventTest::SetUp();
        DevEventSpawnResetForTest();
        // The buttons file is root's: its programs run as the desktop user.
        OsDesktopUserSet("true", "root");
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0", false);
        static int counter = 0;
        m_dir = "/tmp/spawn" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        mkdir(m_dir.c_str(), 0777);
        m_program = m_dir + "/program.sh";
        // Writes its arguments, one a line, to its own output file.
        WriteText(m_program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + m_dir + "/out.tmp && mv " + m_dir +
                                 "/out.tmp " + m_dir + "/out\n");
        chmod(m_program.c_str(), 0755);
        m_buttons = Path(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_BUTTONS);
        m_events = Path(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_EVENTS);
        std::remove(m_events.c_str());
    }

    void WriteButtons(const std::string& items)
    {
        WriteText(m_buttons, "\t<ocpbuttons>\n" + items + "\t</ocpbuttons>");
    }

    std::string Item(int number, const std::string& program, const std::string& arguments,
                     const std::string& owner = "/opt/app \"x\"")
    {
        return "\t\t<button>\n\t\t\t<buttonnumber>" + std::to_string(number) +
               "</buttonnumber>\n\t\t\t<owner><![CDATA[" + owner + "]]></owner>\n\t\t\t<program><![CDATA[" + program +
               "]]></program>\n" + arguments + "\t\t</button>\n";
    }

    std::string Out() const { return ReadText(m_dir + "/out"); }
    bool Started() const { return access((m_dir + "/out").c_str(), F_OK) == 0; }

    std::string m_dir;
    std::string m_program;
    std::string m_buttons;
    std::string m_events;
};

TEST_F(DevEventSpawn, APressWritesTheRecordAndStartsTheProgramWithItsArguments)
{
    WriteButtons(Item(1, "/bin/true", "") +
                 Item(3, m_program, "\t\t\t<argument><![CDATA[-x]]></argument>\n\t\t\t<argument>two</argument>\n"));
    Spawn(3, nullptr);
    ASSERT_TRUE(WaitFor([this] { return Started(); }));
    EXPECT_EQ(Out(), "-x\ntwo\n");
    const std::string record = ReadText(m_events);
    EXPECT_NE(record.find("\"owner\":\"/opt/app \\\"x\\\"\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"program\":\"" + m_program + "\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"Source\":\"ADF\",\"Event\":\"3\""), std::string::npos) << record;
    const size_t at = record.find("\"EventSeqNum\":\"");
    ASSERT_NE(at, std::string::npos);
    const int first = std::atoi(record.c_str() + at + 15);
    Spawn(1, nullptr);
    const std::string next = ReadText(m_events);
    EXPECT_EQ(std::atoi(next.c_str() + next.find("\"EventSeqNum\":\"") + 15), first + 1);
}

TEST_F(DevEventSpawn, NothingStartsForBadOrMissingButtons)
{
    WriteButtons(Item(2, m_program, "\t\t\t<argument><![CDATA[-x</argument>\n") + Item(4, m_dir + "/missing", ""));
    Spawn(2, nullptr);
    Spawn(4, nullptr);
    Spawn(9, nullptr);
    EXPECT_FALSE(Started());
    EXPECT_NE(access(m_events.c_str(), F_OK), 0) << "a record without a start";
}

TEST_F(DevEventSpawn, PressesWithinTheDebounceTimeStartOnlyTheFirst)
{
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "60", false);
    WriteButtons(Item(1, m_program, "\t\t\t<argument>first</argument>\n") +
                 Item(2, m_program, "\t\t\t<argument>second</argument>\n"));
    Spawn(1, nullptr);
    ASSERT_TRUE(WaitFor([this] { return Started(); }));
    Spawn(2, nullptr);
    EXPECT_EQ(ReadText(m_events).find("\"Event\":\"2\""), std::string::npos);
    EXPECT_EQ(Out(), "first\n");
}

TEST_F(DevEventSpawn, InterruptDataLaunchesByItsFourthByteOnlyWhenItArrived)
{
    WriteButtons(Item(3, m_program, "\t\t\t<argument>three</argument>\n"));
    uint8_t data[8] = {0, 0, 0, 3, 0, 0, 0, 0};
    OsUsbCallback record{};
    EXPECT_EQ(InterruptIoctlStatusCallback(nullptr), 1);
    EXPECT_EQ(InterruptIoctlStatusCallback(&record), 1) << "no data";
    record.osusbinterrupt.pvData = data;
    record.osusbinterrupt.u64Transferred = 3;
    EXPECT_EQ(InterruptIoctlStatusCallback(&record), 0);
    EXPECT_NE(access(m_events.c_str(), F_OK), 0) << "three bytes hold no button";
    record.osusbinterrupt.u64Transferred = 8;
    EXPECT_EQ(InterruptIoctlStatusCallback(&record), 0);
    ASSERT_TRUE(WaitFor([this] { return Started(); }));
    EXPECT_EQ(Out(), "three\n");
}

} // namespace
