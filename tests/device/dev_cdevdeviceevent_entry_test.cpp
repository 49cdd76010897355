// The device-event entries: the first task, the close rules, replies of tasks that build none, renumbering, the
// masked log and the configuration dump.
#include "dev_cdevdeviceevent_fixture.h"

#include <filesystem>

#include "os_coslog.h"
#include "os_cosxml.h"

namespace {

using namespace vtxeventtest;

class DevEventEntry : public DeviceEventTest
{
};

TEST_F(DevEventEntry, FirstTasksThatCreateNoObject)
{
    EXPECT_EQ(Status(Event("<interfaceclose/>")), "success");
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
    EXPECT_EQ(Status(Event("<monitorbegin/>")), "fail");
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
    EXPECT_EQ(Status(DeviceEvent(nullptr)), "fail");
}

TEST_F(DevEventEntry, CommandsWithoutTransportAndRepliesOfTasksThatBuildNone)
{
    ASSERT_EQ(Status(Event(kOpen)), "success");
    ASSERT_NE(DevGetDeviceEvent(), nullptr);
    const struct
    {
        const char* szBody;
        const char* szStatus;
    } kCases[] = {
        {"<monitorbegin/>", "fail"},
        {"<registerend/>", "fail"},
        {"<configurenicsget/>", "fail"},
        {"<configureget><configurewire>wifi</configurewire></configureget>", "fail"},
        {"<userchanged><username>someone</username></userchanged>", "success"},
        {"<nosuchcommand/>", "fail"},
        {"<setocpbuttons><securitypin>1</securitypin></setocpbuttons", "fail"},
        {"<userchanged><username>x</username></userchanged>", "success"},
    };
    for (const auto& row : kCases) {
        EXPECT_EQ(Status(Event(row.szBody)), row.szStatus) << row.szBody;
        EXPECT_NE(DevGetDeviceEvent(), nullptr) << row.szBody;
    }
}

TEST_F(DevEventEntry, OnlyTheCommandTagsCloseTheObject)
{
    ASSERT_EQ(Status(Event(kOpen)), "success");
    // A user name or a label holding the words is no command.
    EXPECT_EQ(Status(Event("<userchanged><username>interfaceclose</username></userchanged>")), "success");
    ASSERT_NE(DevGetDeviceEvent(), nullptr);
    EXPECT_EQ(Status(Event("<userchanged><username>interfaceopen</username></userchanged>")), "success");
    ASSERT_NE(DevGetDeviceEvent(), nullptr);
    EXPECT_EQ(Status(Event("<interfaceclose/>")), "success");
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
}

TEST_F(DevEventEntry, TheLoggedTaskMasksAddressesAndThePin)
{
    ASSERT_EQ(Status(Event(kOpen)), "success");
    EXPECT_EQ(Status(Event("<userchanged><username>u</username><ipv4><![CDATA[10.9.8.7]]></ipv4>"
                           "<securitypin>86429753</securitypin></userchanged>")),
              "success");
    const std::string log = LogText();
    EXPECT_NE(log.find("<DRV2DEV>"), std::string::npos);
    EXPECT_EQ(log.find("10.9.8.7"), std::string::npos);
    EXPECT_EQ(log.find("86429753"), std::string::npos);
}

TEST_F(DevEventEntry, ReplyIdsGrowAndAnswerTheRequest)
{
    uint64_t first = 0;
    uint64_t second = 0;
    uint64_t reply = 0;
    std::string text = Event(kOpen);
    ASSERT_EQ(COsXml::GetTaskPropertyId(text.c_str(), &first), 1);
    text = Event("<userchanged/>");
    ASSERT_EQ(COsXml::GetTaskPropertyId(text.c_str(), &second), 1);
    EXPECT_EQ(second, first + 1);
    const std::string closing = DeviceEvent(Task("<interfaceclose/>", 77).c_str());
    ASSERT_EQ(COsXml::GetTaskPropertyId(closing.c_str(), &second), 1);
    ASSERT_EQ(COsXml::GetTaskPropertyReply(closing.c_str(), &reply), 1);
    EXPECT_EQ(second, first + 2);
    EXPECT_EQ(reply, 77u);
    EXPECT_EQ(Status(closing), "success");
}

} // namespace

namespace {

using namespace vtxeventtest;

TEST_F(DeviceEventTest, RegisterRoleWithoutTheServiceIsDisabledAndConfigureRoleOpens)
{
    // No scanner service runs in the sandbox.
    EXPECT_EQ(Status(Event("<interfaceopen><registercallback><callbackname>pnp</callbackname></registercallback>"
                           "</interfaceopen>")),
              "disabled");
    ASSERT_NE(DevGetDeviceEvent(), nullptr);
    EXPECT_EQ(Status(Event("<registerbegin/>")), "fail") << "no transport was made";
    EXPECT_EQ(Status(Event("<interfaceclose/>")), "success");
    EXPECT_EQ(Status(Event("<interfaceopen><configure/></interfaceopen>")), "success");
    EXPECT_EQ(Status(Event("<interfaceopen><configure/></interfaceopen>")), "fail") << "a second open";
    EXPECT_EQ(DevGetDeviceEvent(), nullptr);
}

} // namespace

namespace {

using namespace vtxeventtest;

// The configuration dumps in the log folder, removed when asked.
bool Dumped(bool a_blRemove)
{
    bool found = false;
    const std::filesystem::path folder = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_LOGDIRECTORY);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with("vtxoscfg")) {
            found = true;
            if (a_blRemove)
                std::filesystem::remove(entry.path(), error);
        }
    }
    return found;
}

// Without debug logging each entry's interfaceopen writes the configuration out, since the log does not show it.
TEST_F(DeviceEventTest, InterfaceopenDumpsTheConfigurationWhenNotDebugging)
{
    const struct
    {
        const char* (*entry)(const char*);
        const char* szName;
    } kEntries[] = {
        {DeviceEvent, "DeviceEvent"}, {DeviceEventHttp, "DeviceEventHttp"}, {DeviceEventLegacy, "DeviceEventLegacy"}};
    for (const auto& row : kEntries) {
        Dumped(true);
        g_poslog->SetDebugLevel(9);
        EXPECT_EQ(Status(row.entry(Task("<interfaceopen/>", 1).c_str())), "success") << row.szName;
        EXPECT_FALSE(Dumped(false)) << row.szName << ": dumped while debugging";
        EXPECT_EQ(Status(row.entry(Task("<interfaceclose/>", 2).c_str())), "success") << row.szName;
        g_poslog->SetDebugLevel(0);
        EXPECT_EQ(Status(row.entry(Task("<interfaceopen/>", 3).c_str())), "success") << row.szName;
        EXPECT_TRUE(Dumped(false)) << row.szName;
        EXPECT_EQ(Status(row.entry(Task("<interfaceclose/>", 4).c_str())), "success") << row.szName;
    }
    g_poslog->SetDebugLevel(9);
}

} // namespace
