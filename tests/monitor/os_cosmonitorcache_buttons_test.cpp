// Button monitoring through a model's real library copy: the task sequence of each road, the end that closes
// and unloads it, the tasks' fields and retries, and what the log shows of them.
#include <algorithm>
#include <atomic>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "os_cosfile.h"
#include "os_cosusb.h"
#include "os_cosxmltask.h"
#include "os_cosmonitorcache_fixture.h"

namespace {

using namespace vtxcachetest;
using List = std::vector<std::string>;

const std::string kButtons =
    "<ocpbuttons>\n\t\t<button>\n\t\t\t<buttonnumber>1</buttonnumber>\n\t\t\t<program>/bin/true"
    "</program>\n\t\t\t<owner>any</owner>\n\t\t</button>\n</ocpbuttons>\n";

class MonitorCacheButtons : public MonitorCacheTest
{
};

TEST_F(MonitorCacheButtons, HttpRoadOpensBeginsTellsTheUserAndTheEndClosesAndUnloads)
{
    const std::string library = vtxtest::InstallDeviceEvent(kModel, true);
    ASSERT_FALSE(library.empty());
    // An entry longer than a fixed task buffer reaches the library whole.
    const std::string serial(3000, 'S');
    COsMonitorCache& cache = Make(Entry("ether", serial), "true", "bob");
    int delay = 5;
    ASSERT_TRUE(cache.InitializeButtonMonitoring(&delay));
    EXPECT_EQ(delay, -1);
    EXPECT_TRUE(vtxtest::IsLoaded(library));
    EXPECT_EQ(Commands(), (List{"interfaceopen", "monitorbegin", "userchanged"}));
    const auto requests = vtxtest::DeviceEventRequests(kModel);
    EXPECT_EQ(requests[0].rfind("DeviceEventHttp\n", 0), 0u);
    EXPECT_NE(requests[1].find("<device>\n\n\t\t<ether>\n\t\t</ether>\n\t\t<wire>ether</wire>"), std::string::npos);
    EXPECT_NE(requests[1].find("<folder>vtx_alpha</folder>\n\t\t        </device>\n\t    </devicelist>"),
              std::string::npos);
    EXPECT_NE(requests[2].find("<username><![CDATA[bob]]></username>"), std::string::npos);
    const std::string list =
        vtxtest::ReadText(vtxtest::ModelPath(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_USERLIST, ""));
    EXPECT_EQ(list, "true\n7\nbob");

    // The record of another scanner leaves it alone; its own end closes, unloads, and happens once.
    OsUsbFind other{};
    other.lVid = 0x1209;
    other.lPid = 0x0002;
    EXPECT_FALSE(cache.CleanupButtonMonitoring(&other));
    EXPECT_TRUE(vtxtest::IsLoaded(library));
    EXPECT_TRUE(cache.CleanupButtonMonitoring(nullptr));
    EXPECT_TRUE(cache.CleanupButtonMonitoring(nullptr));
    EXPECT_FALSE(vtxtest::IsLoaded(library));
    EXPECT_EQ(Commands(),
              (List{"interfaceopen", "monitorbegin", "userchanged", "monitorend", "interfaceclose", "unloaded"}));
    // Without a library a task gets the canned failure.
    char task[] = "<task bytes='00000000000000000000' id='00000000000000000000'>\n\t<x>\n\t</x>\n</task>";
    EXPECT_STREQ(cache.DeviceEntry(task, sizeof task, 5, 0), COsXmlTask::ReportStatusFail());
}

TEST_F(MonitorCacheButtons, LegacyRoadPushesTheButtonsRegistersBothCallbacksAndMarksMonitoring)
{
    ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, false).empty());
    vtxtest::WriteTextFile(m_buttons, kButtons);
    COsMonitorCache& cache = Make(Entry("usb"), "false", "carol");
    int delay = -1;
    ASSERT_TRUE(cache.InitializeButtonMonitoring(&delay));
    EXPECT_EQ(delay, 0);
    // The button-file watch's first call pushes again, bracketed by the lock tasks; the text is unchanged.
    EXPECT_EQ(Commands(), (List{"interfaceopen", "monitorbegin", "setocpbuttons", "resourcelock", "resourceunlock",
                                "registercallback", "registercallback"}));
    const auto requests = vtxtest::DeviceEventRequests(kModel);
    EXPECT_EQ(requests[0].rfind("DeviceEventLegacy\n", 0), 0u);
    EXPECT_NE(requests[5].find("<callbackname>buttonevent</callbackname>"), std::string::npos);
    EXPECT_NE(requests[6].find("<callbackname>connectionchange</callbackname>"), std::string::npos);
    const std::string marker = vtxtest::ReadText(m_events);
    EXPECT_NE(marker.find("\"username\":\"carol\",\"EventSeqNum\":\"skip\",\"Event\":\"monitoring\"}"),
              std::string::npos);
    // userchanged goes to the library on the HTTP road only.
    cache.MonitorUserChanged("true", "1", "dave");
    EXPECT_EQ(Commands().size(), 7u);
    EXPECT_TRUE(cache.CleanupButtonMonitoring(nullptr));
    EXPECT_EQ(Commands().back(), "unloaded");
    EXPECT_EQ(Commands()[7], "interfaceclose");
}

TEST_F(MonitorCacheButtons, FailedStartsEndInIdleAndSayWhetherToRetry)
{
    struct Case
    {
        bool http;
        std::string entry;
        std::string script;
        bool done;
        int delay;
        List commands;
    } cases[] = {
        {false,
         Entry("usb"),
         "registercallback fail\n",
         false,
         0,
         {"interfaceopen", "monitorbegin", "resourcelock", "resourceunlock", "registercallback", "interfaceclose",
          "unloaded"}},
        {false,
         Entry("usb"),
         "monitorbegin fail\n",
         false,
         0,
         {"interfaceopen", "monitorbegin", "interfaceclose", "unloaded"}},
        {false, Entry("ether"), "", true, -1, {}},
        {true, Entry("ether", "SN1", "0001", "vtx_m40xxwn"), "", true, -1, {}},
        {true, Entry("ether"), "interfaceopen fail\n", true, -1, {"interfaceopen", "interfaceclose", "unloaded"}},
        {true,
         Entry("ether"),
         "monitorbegin NULL\n",
         true,
         -1,
         {"interfaceopen", "monitorbegin", "monitorend", "interfaceclose", "unloaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry + c.script);
        const std::string library = vtxtest::InstallDeviceEvent(kModel, c.http);
        vtxtest::DeviceEventScript(kModel, c.script);
        COsMonitorCache& cache = Make(c.entry);
        int delay = 9;
        EXPECT_EQ(cache.InitializeButtonMonitoring(&delay), c.done);
        EXPECT_EQ(delay, c.delay);
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_FALSE(vtxtest::IsLoaded(library));
        m_cache.reset();
    }
}

TEST_F(MonitorCacheButtons, TasksCarryTheirLengthAndIdAndBusyRepliesAreRetried)
{
    ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, true).empty());
    COsMonitorCache& cache = Make(Entry("ether"));
    int delay = 0;
    ASSERT_TRUE(cache.InitializeButtonMonitoring(&delay));
    vtxtest::DeviceEventScript(kModel, "probe busy\nthrown THROW\nnothing NULL\n");
    const size_t before = Commands().size();

    std::string task = "<task bytes='00000000000000000000' id='00000000000000000000' reply='00000000000000000000'>\n"
                       "\t<probe>\n\t</probe>\n</task>";
    EXPECT_STREQ(cache.DeviceEntry(task.data(), task.size() + 1, 0, 0), COsXmlTask::ReportStatusFail());
    EXPECT_EQ(Commands().size(), before);

    const char* const reply = cache.DeviceEntry(task.data(), task.size() + 1, 5, 1);
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(std::string(reply).find("<status>busy</status>"), std::string::npos);
    const auto requests = vtxtest::DeviceEventRequests(kModel);
    ASSERT_EQ(requests.size(), before + 5);
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "bytes='%020zu'", task.size());
    for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i], requests[before]);
        EXPECT_NE(requests[i].find(bytes), std::string::npos);
    }
    EXPECT_EQ(requests[before].find("id='00000000000000000000'"), std::string::npos);

    for (const char* element : {"thrown", "nothing"}) {
        std::string failing = "<task bytes='00000000000000000000' id='00000000000000000000'>\n\t<" +
                              std::string(element) + ">\n\t</" + element + ">\n</task>";
        EXPECT_STREQ(cache.DeviceEntry(failing.data(), failing.size() + 1, 5, 0), COsXmlTask::ReportStatusFail());
    }
}

TEST_F(MonitorCacheButtons, ALibraryAnotherCacheHoldsIsWaitedForAndStillUnloadsAfterwards)
{
    const std::string library = vtxtest::InstallDeviceEvent(kModel, true);
    COsMonitorCache first(false, Entry("ether").c_str(), "false", "", "", nullptr, nullptr);
    int delay = 0;
    ASSERT_TRUE(first.InitializeButtonMonitoring(&delay));
    COsMonitorCache& second = Make(Entry("usb"));
    bool done = false;
    std::thread starter([&] { done = second.InitializeButtonMonitoring(&delay); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(first.CleanupButtonMonitoring(nullptr));
    starter.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(vtxtest::IsLoaded(library));
    EXPECT_EQ(Commands(), (List{"interfaceopen", "monitorbegin", "monitorend", "interfaceclose", "unloaded",
                                "interfaceopen", "monitorbegin"}));
    EXPECT_TRUE(second.CleanupButtonMonitoring(nullptr));
    EXPECT_FALSE(vtxtest::IsLoaded(library));
}

TEST_F(MonitorCacheButtons, TheEndWaitsForCallsStillInTheLibraryBeforeItUnloads)
{
    const std::string library = vtxtest::InstallDeviceEvent(kModel, true);
    COsMonitorCache& cache = Make(Entry("ether"));
    int delay = 0;
    ASSERT_TRUE(cache.InitializeButtonMonitoring(&delay));
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop)
            cache.MonitorUserChanged("true", "1", "frank");
    });
    ASSERT_TRUE(vtxtest::WaitUntil([] { return vtxtest::DeviceEventRequests(kModel).size() > 20; }));
    EXPECT_TRUE(cache.CleanupButtonMonitoring(nullptr));
    EXPECT_FALSE(vtxtest::IsLoaded(library));
    stop = true;
    caller.join();
    const auto commands = vtxtest::DeviceEventCommands(kModel);
    EXPECT_EQ(commands.back(), "unloaded");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "interfaceclose"), 1);
}

TEST_F(MonitorCacheButtons, WhileTheConnectionToolRunsMonitoringWaitsForItsPairingMarkerAndThePanelIsLeftAlone)
{
    ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, false).empty());
    vtxtest::WriteTextFile(m_buttons, kButtons);
    ASSERT_TRUE(vtxtest::Sh("cp /bin/sleep /tmp/primerkit"));
    pid_t tool = 0;
    char name[] = "/tmp/primerkit";
    char seconds[] = "60";
    char* argv[] = {name, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&tool, name, nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(vtxtest::WaitUntil([] { return COsUsb::IsInstallerRunning(1, nullptr); }));

    COsMonitorCache& cache = Make(Entry("usb"));
    int delay = 0;
    EXPECT_FALSE(cache.InitializeButtonMonitoring(&delay));
    EXPECT_EQ(delay, 1000);
    EXPECT_TRUE(Commands().empty());

    const std::string marker = vtxtest::ModelPath(OS_PATH_WRITEABLE_FILE_XMODELDIRX_CONNECTION_PIFILTERSET, kModel);
    vtxtest::Sh("mkdir -p \"$(dirname " + marker + ")\"");
    vtxtest::WriteTextFile(marker, "");
    EXPECT_TRUE(cache.InitializeButtonMonitoring(&delay));
    EXPECT_EQ(Commands(), (List{"interfaceopen", "monitorbegin", "registercallback", "registercallback"}));
    EXPECT_FALSE(cache.UpdateOcp(true));
    EXPECT_EQ(Commands().size(), 4u);
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
}

class MonitorCacheButtonsLogged : public MonitorCacheButtons
{
protected:
    void SetUp() override
    {
        m_logging = true;
        MonitorCacheButtons::SetUp();
    }
    // The whole log: the services are stopped to flush it, and started again.
    std::string LogText()
    {
        const std::string path = g_poscfg->Get(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_VTX_LOG);
        m_cache.reset();
        OsServicesStop();
        const std::string text = vtxtest::ReadText(path);
        OsServicesStart(nullptr, false, nullptr);
        return text;
    }
};

TEST_F(MonitorCacheButtonsLogged, ThePanelPinReachesTheLibraryButNoLog)
{
    ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, false).empty());
    vtxtest::WriteTextFile(m_buttons, "<ocpbuttons>\n\t<securitypin>47110358</securitypin>\n" + kButtons.substr(13));
    COsMonitorCache& cache = Make(Entry("usb"));
    int delay = 0;
    ASSERT_TRUE(cache.InitializeButtonMonitoring(&delay));
    const auto requests = vtxtest::DeviceEventRequests(kModel);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_NE(requests[2].find("<securitypin>47110358</securitypin>"), std::string::npos);
    const std::string log = LogText();
    EXPECT_NE(log.find("<OSQES2DRV>"), std::string::npos);
    EXPECT_NE(log.find("<setocpbuttons>"), std::string::npos);
    EXPECT_NE(log.find("<securitypin>(redacted)</securitypin>"), std::string::npos);
    EXPECT_EQ(log.find("47110358"), std::string::npos); // a short PIN turns up in times and addresses
}

} // namespace
