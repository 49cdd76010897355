// The legacy road with a stand-in driver host: its start, the task sequence of the first button update, a press
// that starts the button's program, and the end of monitoring.
#include "dev_cdevdeviceevent_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <sstream>
#include <vector>

#include "device/dev_cdevdeviceevent_spawn.h"
#include "device/dev_cdevdeviceeventlegacy.h"
#include "os_cosusbfind.h"
#include "runtime/os_base_object.h"
#include "runtime/os_costhread_owner.h"

namespace {

using namespace vtxeventtest;

constexpr const char* kFolder = "vtx_legacy";

class DevLegacyHost : public DeviceEventTest
{
protected:
    void SetUp() override
    {
        DeviceEventTest::SetUp();
        DevEventSpawnResetForTest();
        // The buttons files are root's: their programs run as the desktop user.
        OsDesktopUserSet("true", "root");
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, "0", false);
        const std::string host = FolderPath(OS_PATH_READABLE_FILE_XMODELDIRX_DUZERIZAROZE);
        const std::string library = FolderPath(OS_PATH_READABLE_FILE_XMODELDIRX_DRIVERDLL);
        ASSERT_FALSE(host.empty());
        for (const std::string& path : {host, library})
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(vtxtest::BuildDir() + "/tests/legacyhost", host,
                                   std::filesystem::copy_options::overwrite_existing);
        WriteText(library, "not loaded by the stand-in");
        m_dir = "/tmp/legacy" + std::to_string(getpid());
        mkdir(m_dir.c_str(), 0777);
        const std::string program = m_dir + "/program.sh";
        WriteText(program,
                  "#!/bin/sh\necho \"$1\" > " + m_dir + "/out.tmp && mv " + m_dir + "/out.tmp " + m_dir + "/out\n");
        chmod(program.c_str(), 0755);
        const std::string buttons = FolderPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS);
        std::filesystem::create_directories(std::filesystem::path(buttons).parent_path());
        WriteText(buttons,
                  "\t<ocpbuttons>\n\t\t<securitypin>86429753</securitypin>\n\t\t<button>\n\t\t\t<buttonnumber>3"
                  "</buttonnumber>\n\t\t\t<text><![CDATA[Scan]]></text>\n\t\t\t<owner><![CDATA[any]]></owner>\n"
                  "\t\t\t<program><![CDATA[" +
                      program +
                      "]]></program>\n\t\t\t<argument><![CDATA[pressed]]></argument>\n\t\t</button>\n"
                      "\t</ocpbuttons>");
        m_base = "/tmp/legacyhost_" + std::to_string(getpid());
        std::remove((m_base + ".log").c_str());
    }

    static std::string FolderPath(EOSPATH id)
    {
        char path[512] = "";
        COsCfg::GetPath(path, sizeof path, id, "XMODELDIRX", kFolder);
        return path;
    }

    // The commands the host received, in order.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> commands;
        std::istringstream log(ReadText(m_base + ".log"));
        std::string line;
        while (std::getline(log, line)) {
            if (line.rfind("task ", 0) != 0)
                continue;
            std::string next;
            std::getline(log, next);
            const size_t open = next.find('<');
            const size_t close = next.find('>');
            if (open != std::string::npos && close != std::string::npos)
                commands.push_back(next.substr(open + 1, close - open - 1));
        }
        return commands;
    }

    // Monitoring ended with the closing tasks, answered by the host.
    void ExpectClosedLast() const
    {
        const std::vector<std::string> commands = Commands();
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2], "sessionend");
        EXPECT_EQ(commands.back(), "interfaceclose");
    }

    std::string m_dir;
    std::string m_base;
};

TEST_F(DevLegacyHost, MonitoringStartsUpdatesButtonsStartsAPressAndEnds)
{
    CDevDeviceEventLegacy* object = OS_NEW(CDevDeviceEventLegacy);
    ASSERT_EQ(object->Init(""), 0);
    OsUsbFind find{};
    std::snprintf(find.szFolder, sizeof find.szFolder, "%s", kFolder);
    ASSERT_TRUE(object->QesLegacyMonitorBegin(find));
    const std::vector<std::string> start = {"interfaceopen", "sessionbegin", "setocpbuttons", "resourceunlock",
                                            "resourceunlock"};
    EXPECT_EQ(Commands(), start) << ReadText(m_base + ".log");
    const std::string log = ReadText(m_base + ".log");
    EXPECT_NE(log.find("<securitypin>86429753</securitypin>"), std::string::npos) << "the driver gets the PIN";
    EXPECT_EQ(log.find("<program>"), std::string::npos);
    EXPECT_EQ(LogText().find("86429753"), std::string::npos) << "the PIN reached our log";

    // A later update is locked and unlocked once.
    const std::string buttons = FolderPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS);
    WriteText(buttons, ReadText(buttons) + "\n");
    ASSERT_TRUE(WaitFor([this] { return Commands().size() >= 8; })) << ReadText(m_base + ".log");
    const std::vector<std::string> all = Commands();
    const std::vector<std::string> update(all.begin() + 5, all.begin() + 8);
    EXPECT_EQ(update, (std::vector<std::string>{"resourcelock", "setocpbuttons", "resourceunlock"}));

    WriteText(m_base + ".press", "\t\t<eventitem><event>devicebutton</event><value>3</value><folder>" +
                                     std::string(kFolder) + "</folder></eventitem>\n");
    ASSERT_TRUE(WaitFor([this] { return access((m_dir + "/out").c_str(), F_OK) == 0; }));
    EXPECT_EQ(ReadText(m_dir + "/out"), "pressed\n");

    OS_DELETE(object);
    // The host is stopped once the closing tasks are answered.
    ASSERT_TRUE(WaitFor([this] { return ReadText(m_base + ".log").find("<interfaceclose>") != std::string::npos; }));
    ExpectClosedLast();
}

} // namespace

namespace {

using namespace vtxeventtest;

TEST_F(DevLegacyHost, AHostThatFailsFailsTheStartAndAMissingOneIsSkipped)
{
    CDevDeviceEventLegacy* object = OS_NEW(CDevDeviceEventLegacy);
    ASSERT_EQ(object->Init(""), 0);
    OsUsbFind find{};
    std::snprintf(find.szFolder, sizeof find.szFolder, "%s", kFolder);
    const std::string host = FolderPath(OS_PATH_READABLE_FILE_XMODELDIRX_DUZERIZAROZE);
    // A host that ends at once: the accept ends with it, and the start is reported failed.
    std::filesystem::copy_file("/bin/true", host, std::filesystem::copy_options::overwrite_existing);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(object->QesLegacyMonitorBegin(find));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    OS_DELETE(object);
    object = OS_NEW(CDevDeviceEventLegacy);
    ASSERT_EQ(object->Init(""), 0);
    std::filesystem::remove(host);
    EXPECT_TRUE(object->QesLegacyMonitorBegin(find)) << "no host installed is no failure";
    OS_DELETE(object);
}

} // namespace

namespace {

using namespace vtxeventtest;

class DevLegacyHostFaults : public DevLegacyHost
{
protected:
    void SetUp() override
    {
        DevLegacyHost::SetUp();
        std::remove((m_dir + "/out").c_str());
    }
    void TearDown() override
    {
        for (const char* control : {".split", ".hang", ".die"})
            std::remove((m_base + control).c_str());
        OS_DELETE(m_object);
        DevLegacyHost::TearDown();
    }

    // A monitoring start for the folder of the test's .buttons file.
    bool Begin()
    {
        if (m_object == nullptr)
            m_object = OS_NEW(CDevDeviceEventLegacy);
        if (m_object == nullptr || m_object->Init("") != 0)
            return false;
        OsUsbFind find{};
        std::snprintf(find.szFolder, sizeof find.szFolder, "%s", kFolder);
        return m_object->QesLegacyMonitorBegin(find);
    }

    // Ends monitoring as monitorend does, within a bound far below the exchanges' own time-out.
    void End()
    {
        const auto started = std::chrono::steady_clock::now();
        OS_DELETE(m_object);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }

    bool Press()
    {
        WriteText(m_base + ".press", "\t\t<eventitem><event>devicebutton</event><value>3</value><folder>" +
                                         std::string(kFolder) + "</folder></eventitem>\n");
        return WaitFor([this] { return access((m_dir + "/out").c_str(), F_OK) == 0; });
    }

    CDevDeviceEventLegacy* m_object = nullptr;
};

TEST_F(DevLegacyHostFaults, RepliesInTwoPiecesKeepTheExchangesInStep)
{
    WriteText(m_base + ".split", "");
    ASSERT_TRUE(Begin());
    EXPECT_EQ(Commands(), (std::vector<std::string>{"interfaceopen", "sessionbegin", "setocpbuttons", "resourceunlock",
                                                    "resourceunlock"}));
    // The event's name and the event list came in pieces too.
    EXPECT_TRUE(Press());
    End();
    EXPECT_EQ(Commands().back(), "interfaceclose");
}

TEST_F(DevLegacyHostFaults, WithoutAButtonFileTheFirstUpdateStillUnlocks)
{
    std::remove(FolderPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS).c_str());
    ASSERT_TRUE(Begin());
    EXPECT_EQ(Commands(),
              (std::vector<std::string>{"interfaceopen", "sessionbegin", "resourceunlock", "resourceunlock"}));
    End();
}

TEST_F(DevLegacyHostFaults, AHostThatDiesFailsTheStartOrLeavesTheEventThreadToEnd)
{
    WriteText(m_base + ".die", "sessionbegin");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Begin());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    End();

    std::remove((m_base + ".log").c_str());
    WriteText(m_base + ".die", "get");
    ASSERT_TRUE(Begin());
    WriteText(m_base + ".press", "\t\t<eventitem><event>devicebutton</event><value>3</value></eventitem>\n");
    ASSERT_TRUE(WaitFor([this] { return ReadText(m_base + ".log").find("died") != std::string::npos; }));
    End();
    EXPECT_NE(access((m_dir + "/out").c_str(), F_OK), 0) << "a press without its event list started the program";
}

TEST_F(DevLegacyHostFaults, AnEndInterruptsAStartThatWaitsForTheHost)
{
    WriteText(m_base + ".hang", "sessionbegin");
    m_object = OS_NEW(CDevDeviceEventLegacy);
    auto begin = std::async(std::launch::async, [this] { return Begin(); });
    ASSERT_TRUE(WaitFor([this] {
        const std::vector<std::string> commands = Commands();
        return !commands.empty() && commands.back() == "sessionbegin";
    }));
    // Debug logging gives each exchange 600 s: only the interruption ends this one.
    ASSERT_EQ(begin.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    m_object->InterruptWait(true);
    ASSERT_EQ(begin.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(begin.get());
    // The closing tasks are waited for again, and answered.
    End();
    ExpectClosedLast();
}

} // namespace

namespace {

using namespace vtxeventtest;

TEST_F(DevLegacyHost, TheOneShotSettingsPushRunsASessionOfItsOwn)
{
    CDevDeviceEventLegacy* object = OS_NEW(CDevDeviceEventLegacy);
    ASSERT_EQ(object->Init(""), 0);
    object->SetLegacyAdfOcpButtons(kFolder);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"interfaceopen", "sessionbegin", "setocpbuttons", "sessionend",
                                                    "interfaceclose"}));
    const std::string log = ReadText(m_base + ".log");
    EXPECT_NE(log.find("<callername>qescannerservice</callername>"), std::string::npos);
    EXPECT_NE(log.find("<securitypin>86429753</securitypin>"), std::string::npos) << "the driver gets the PIN";
    EXPECT_EQ(LogText().find("86429753"), std::string::npos) << "the PIN reached our log";
    OS_DELETE(object);
}

} // namespace
