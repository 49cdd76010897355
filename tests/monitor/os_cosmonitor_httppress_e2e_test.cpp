// Button presses on the HTTP road, with the stand-in scanner service, the simulated network scanner and the
// application's client as separate processes. The service finds the scanner at its static address and monitors
// its buttons through the model's own copy of this library, whose long poll gets the press; that gives one event
// record, one program start and one "button" callback in the client. A tool that pairs the
// scanner through the exported entry and the running service, and assigns the button, gets the same.
#include "os_cosmonitor_fixture.h"

#include <signal.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "os_test_deviceevent.h"
#include "os_test_echoport.h"
#include "os_test_netscanner_rest.h"
#include "os_test_sanitizer.h"

namespace {

// The desktop user the stand-in service reports: an account, since the buttons' programs run as that user.
constexpr const char* kDesktopUser = "root";

using vtxmonitor::FilterText;
using vtxmonitor::Occurrences;

constexpr const char* kAddress = "127.0.0.31";
constexpr const char* kModel = "vtx_beta";
constexpr const char* kSerial = "NS000001"; // the simulated scanner's own
constexpr const char* kProgram = "/tmp/httppress.sh";
constexpr const char* kStarts = "/tmp/httppress.count";

// A configuration tool as a foreign caller: it loads the library and sends each task file through DeviceEvent,
// appending every reply to the output file. A preloaded sanitizer run time is for this process only: the
// programs that the library runs (ps) would hang with it.
const char* const kTool = R"PY(
import ctypes, os, sys
os.environ.pop("LD_PRELOAD", None)
library = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_LOCAL)
library.DeviceEvent.restype = ctypes.c_char_p
library.DeviceEvent.argtypes = [ctypes.c_char_p]
with open(sys.argv[2], "w") as out:
    for number, path in enumerate(sys.argv[3:], 1):
        body = open(path).read()
        task = "<task bytes='00000000000000000000' id='%020d' reply='00000000000000000000'>\n%s\n</task>" % (number, body)
        reply = library.DeviceEvent(task.encode())
        out.write((reply or b"(null)").decode() + "\n----\n")
        out.flush()
)PY";

class HttpPress : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        setenv("VTX_FORCEPROBE", "1", 1);
        // The stand-in service reports root as the desktop user: the root-owned buttons files' programs run so.
        setenv("VTX_TEST_QESDESKTOPUSER", kDesktopUser, 1);
        MonitorTest::SetUp();
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, kModel, false);
        vtxmonitor::InstallModel(kModel, vtxmonitor::NetworkConfig(), false);
        // The model's driver and its monitoring copy are this library itself; its configuration names HTTP
        // events, so the service takes the HTTP road.
        m_library = vtxtest::BuildDir() + "/device.so";
        ASSERT_EQ(::access(m_library.c_str(), R_OK), 0) << "build the device target";
        for (EOSPATH id : {OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL})
            ASSERT_TRUE(vtxtest::Sh("cp " + m_library + " " + vtxmonitor::PathOf(id, kModel)));
        m_service = vtxmonitor::PathOf(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
        ASSERT_TRUE(vtxtest::Sh("mkdir -p \"$(dirname " + m_service + ")\" && cp " + vtxtest::BuildDir() +
                                "/tests/qescannerservice " + m_service));
        m_events = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_EVENTS, kModel);
        m_buttons = vtxmonitor::PathOf(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_XMODELDIRX_BUTTONS, kModel);
        vtxtest::WriteText(kProgram, std::string("#!/bin/sh\nid -un >> ") + kStarts + "\n");
        ASSERT_TRUE(vtxtest::Sh(std::string("chmod 755 ") + kProgram + " && rm -f " + kStarts +
                                " /tmp/qesstate.txt && mkdir -p \"$(dirname " + m_buttons + ")\""));

        ASSERT_TRUE(m_rest.Start(kAddress));
        // The scanner's lock-out port: the static-address poller checks that it echoes.
        ASSERT_TRUE(vtxtest::StartLockEcho(m_echo, kAddress));
    }
    void TearDown() override
    {
        if (m_client != nullptr)
            m_client->MonitorStop();
        m_client.reset();
        m_serviceProcess.Stop();
        m_rest.Stop();
        m_echo.Stop();
        MonitorTest::TearDown();
        unsetenv("VTX_FORCEPROBE");
        unsetenv("VTX_TEST_QESDESKTOPUSER");
    }

    // The service polls static addresses only; a press reaches clients as it would from a real service.
    void StartService()
    {
        ASSERT_TRUE(m_serviceProcess.Start({"/usr/bin/env", "VTX_MONITORMASK=12", "VTX_LEXTSTASQESCANNERSERVICE=1",
                                            "VTX_TEST_QESSTATE=/tmp/qesstate.txt", m_service}));
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return vtxmonitor::Exists(List("online")); }, 30000));
    }
    // The service as the installation runs it: it loads the model's monitoring copy and calls its DeviceEvent.
    void StartLibraryService()
    {
        ASSERT_TRUE(vtxtest::Sh("cp " + vtxtest::BuildDir() + "/tests/qeslibraryhost " + m_service));
        ASSERT_TRUE(
            m_serviceProcess.Start({"/usr/bin/env", "VTX_MONITORMASK=12", "VTX_LEXTSTASQESCANNERSERVICE=1",
                                    "VTX_TEST_QESSTATE=/tmp/qesstate.txt", m_service,
                                    vtxmonitor::PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEEVENTDLL, kModel)}));
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return vtxmonitor::Exists(List("online")); }, 30000))
            << vtxtest::ReadText("/tmp/qesstate.txt");
    }
    void StartClient()
    {
        m_client =
            std::make_unique<COsMonitor>(OS_USBMONITORMODE_REGISTERCALLBACK, nullptr, "test",
                                         vtxmonitor::Callbacks::Record, &m_callbacks, false, nullptr, 0, true, false);
        ASSERT_TRUE(m_client->MonitorStart(false));
    }
    // The service's copy registers with the scanner and holds a long poll for this user.
    void WaitForLongPoll()
    {
        ASSERT_TRUE(m_rest.WaitRequests("GET", "api/scanner/event", 1, 90000)) << Diagnosis();
        const vtxtest::RestRequest poll = m_rest.Requests("GET", "api/scanner/event").front();
        EXPECT_TRUE(poll.HasKey("LP"));
        ASSERT_FALSE(m_rest.Requests("POST", "api/scanner/event").empty());
    }
    // One press gives one record for the logged-in user, one start and one callback.
    void PressAndCount(int button)
    {
        ASSERT_TRUE(m_rest.PushEvent(button));
        ASSERT_TRUE(vtxtest::WaitUntil(
            [&] { return vtxtest::ReadText(m_events).find("\"EventSeqNum\":\"1\"") != std::string::npos; }, 30000))
            << Diagnosis();
        const std::string record = vtxtest::ReadText(m_events);
        EXPECT_NE(record.find("\"Event\":\"" + std::to_string(button) + "\""), std::string::npos) << record;
        EXPECT_NE(record.find(std::string("\"program\":\"") + kProgram + "\""), std::string::npos) << record;
        EXPECT_NE(record.find(std::string("\"username\":\"") + kDesktopUser + "\""), std::string::npos) << record;
        ASSERT_TRUE(vtxtest::WaitUntil([] { return !vtxtest::ReadText(kStarts).empty(); }, 30000)) << Diagnosis();
        ASSERT_TRUE(vtxtest::WaitUntil([&] { return m_callbacks.Count("<event>button</event>") >= 1; }, 30000))
            << m_callbacks.All();
        // A second start or callback of the same press would show within this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // One start. Whose it is needs real root: here only the service's own user id is mapped.
        EXPECT_EQ(Occurrences(vtxtest::ReadText(kStarts), "\n"), 1u) << vtxtest::ReadText(kStarts);
        EXPECT_EQ(m_callbacks.Count("<event>button</event>"), 1u) << m_callbacks.All();
        const std::string callback = m_callbacks.First("<event>button</event>");
        EXPECT_NE(callback.find(std::string("<username><![CDATA[") + kDesktopUser + "]]></username>"),
                  std::string::npos)
            << callback;
        EXPECT_EQ(Occurrences(vtxtest::ReadText(m_events), "\"EventSeqNum\""), 1u);
    }

    std::string Diagnosis()
    {
        std::string requests;
        for (const vtxtest::RestRequest& request : m_rest.Requests())
            requests += request.method + " " + request.target + "\n";
        return "service: " + vtxtest::ReadText("/tmp/qesstate.txt") + "scanner:\n" + requests +
               "events: " + vtxtest::ReadText(m_events) + "\nlist: " + vtxtest::ReadText(List("net.list"));
    }

    std::string m_library;
    std::string m_service;
    std::string m_events;
    std::string m_buttons;
    vtxtest::NetScannerRest m_rest;
    vtxtest::Peer m_echo;
    vtxtest::Peer m_serviceProcess;
    std::unique_ptr<COsMonitor> m_client;
    vtxmonitor::Callbacks m_callbacks;
};

TEST_F(HttpPress, APressOnTheLongPollGivesOneRecordOneStartAndOneCallback)
{
    vtxtest::WriteText(Filter("vtx_beta.filter"),
                       FilterText(kModel, "staticip", "0x0002", kSerial,
                                  (std::string("\t\t\t<ipdns>") + kAddress + "</ipdns>\n").c_str()));
    vtxtest::WriteText(m_buttons, std::string("<ocpbuttons><securitypin>8642</securitypin><button><buttonnumber>3"
                                              "</buttonnumber><text>Scan</text><program>") +
                                      kProgram + "</program><owner>any</owner></button></ocpbuttons>");
    StartService();
    StartClient();
    WaitForLongPoll();
    PressAndCount(3);
}

// The service monitors a scanner of the very model whose monitoring copy it runs in: button monitoring takes up
// that copy rather than waiting for it to be unloaded.
TEST_F(HttpPress, AServiceRunningInTheModelsMonitoringCopyGetsThePress)
{
    vtxtest::WriteText(Filter("vtx_beta.filter"),
                       FilterText(kModel, "staticip", "0x0002", kSerial,
                                  (std::string("\t\t\t<ipdns>") + kAddress + "</ipdns>\n").c_str()));
    vtxtest::WriteText(m_buttons, std::string("<ocpbuttons><securitypin>8642</securitypin><button><buttonnumber>3"
                                              "</buttonnumber><text>Scan</text><program>") +
                                      kProgram + "</program><owner>any</owner></button></ocpbuttons>");
    StartLibraryService();
    // The online file shows while monitorbegin still runs: its answer and the next task's come after.
    EXPECT_TRUE(vtxtest::WaitUntil(
        [] {
            return vtxtest::ReadText("/tmp/qesstate.txt")
                       .find("interfaceopen success\nmonitorbegin success\nuserchanged success") != std::string::npos;
        },
        30000))
        << vtxtest::ReadText("/tmp/qesstate.txt");
    StartClient();
    WaitForLongPoll();
    PressAndCount(3);
    // The service's own end: the watch stops and the copy closes.
    ASSERT_EQ(::kill(m_serviceProcess.Pid(), SIGTERM), 0);
    EXPECT_TRUE(vtxtest::WaitUntil(
        [] { return vtxtest::ReadText("/tmp/qesstate.txt").find("closed") != std::string::npos; }, 30000))
        << vtxtest::ReadText("/tmp/qesstate.txt");
    EXPECT_NE(vtxtest::ReadText("/tmp/qesstate.txt").find("monitorend success\ninterfaceclose success"),
              std::string::npos)
        << vtxtest::ReadText("/tmp/qesstate.txt");
}

TEST_F(HttpPress, AToolPairsThroughTheRunningServiceAssignsAButtonAndItsPressStartsTheProgram)
{
    StartService();
    StartClient();
    // The tool's tasks: open the configure role, pair the scanner at its address, assign button 3, close.
    const std::string pairing = std::string("<configureset><devicelist><device><folder>") + kModel +
                                "</folder><group>models</group><devicetype>adf</devicetype><staticip><vid>0x1209"
                                "</vid><pid>0x0002</pid><serialnumber>" +
                                kSerial + "</serialnumber><ipdns>" + kAddress +
                                "</ipdns></staticip></device></devicelist></configureset>";
    const std::string assignment = std::string("<setocpbuttons><securitypin>8642</securitypin><button><buttonnumber>3"
                                               "</buttonnumber><text><![CDATA[Scan]]></text><papersource>adf"
                                               "</papersource><owner><![CDATA[any]]></owner><program><![CDATA[") +
                                   kProgram + "]]></program></button></setocpbuttons>";
    const std::vector<std::string> tasks = {"<interfaceopen><configure/></interfaceopen>", pairing, assignment,
                                            "<interfaceclose/>"};
    std::vector<std::string> tool = vtxtest::PythonArgs("tool", kTool, {});
    tool.insert(tool.begin(), {"/usr/bin/env", "VTX_DRVLETINFOB64=PGk+PG1vZGVsZGlyPnZ0eF9iZXRhPC9tb2RlbGRpcj48L2k+"});
    tool.push_back(vtxmonitor::PathOf(OS_PATH_READABLE_FILE_XMODELDIRX_DEVICEDLL, kModel));
    tool.push_back("/tmp/tool.replies");
    const std::vector<std::string> sanitizer = vtxtest::SanitizerEnvironment(m_library);
    tool.insert(tool.begin() + 1, sanitizer.begin(), sanitizer.end());
    for (size_t i = 0; i < tasks.size(); ++i) {
        const std::string path = "/tmp/tool.task" + std::to_string(i);
        vtxtest::WriteText(path, tasks[i]);
        tool.push_back(path);
    }
    vtxtest::Peer caller;
    ASSERT_TRUE(caller.Start(tool, "/tmp/tool.log"));
    // Pairing waits for the service to drop and take up the list, then for its pairing status.
    ASSERT_TRUE(
        vtxtest::WaitUntil([] { return Occurrences(vtxtest::ReadText("/tmp/tool.replies"), "----") == 4; }, 110000))
        << vtxtest::ReadText("/tmp/tool.replies") << vtxtest::ReadText("/tmp/tool.log") << Diagnosis();
    // Each task's own answer, in order.
    const std::string replies = vtxtest::ReadText("/tmp/tool.replies");
    std::vector<std::string> statuses;
    for (size_t at = replies.find("<status>"); at != std::string::npos; at = replies.find("<status>", at + 1))
        statuses.push_back(replies.substr(at + 8, replies.find("</status>", at) - at - 8));
    EXPECT_EQ(statuses, std::vector<std::string>(4, "success")) << replies;
    // The filter names the scanner, and the service lists it.
    EXPECT_NE(vtxtest::ReadText(Filter("vtx_beta.filter")).find(kAddress), std::string::npos);
    EXPECT_NE(vtxtest::ReadText(m_buttons).find(kProgram), std::string::npos) << vtxtest::ReadText(m_buttons);
    EXPECT_GE(Occurrences(vtxtest::ReadText("/tmp/qesstate.txt"), "open "), 2u) << "the service did not reload";

    WaitForLongPoll();
    PressAndCount(3);
}

} // namespace
