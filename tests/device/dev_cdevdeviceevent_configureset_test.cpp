// configureset through the exported entry: it needs the configure role's transport, and without a running scanner
// service it is answered "notavailable" whatever it holds.
#include "dev_cdevdeviceevent_fixture.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

using vtxeventtest::DeviceEventTest;
using vtxeventtest::ReadText;
using vtxeventtest::Status;
using vtxeventtest::WaitFor;
using vtxeventtest::WriteText;

constexpr char kUsbDevice[] = "<configureset><devicelist><device><folder>vtx_alpha</folder><usb><vid>0x1209</vid>"
                              "<pid>0x0001</pid></usb></device></devicelist></configureset>";

TEST_F(DeviceEventTest, ConfiguresetNeedsTheTransportAndARunningService)
{
    ASSERT_EQ(Status(Event(vtxeventtest::kOpen)), "success");
    EXPECT_EQ(Status(Event(kUsbDevice)), "fail") << "no transport before the configure role";
    EXPECT_EQ(Status(Event("<interfaceclose/>")), "success");

    EXPECT_EQ(Status(Event("<interfaceopen><configure/></interfaceopen>")), "success");
    for (const std::string& body :
         {std::string(kUsbDevice), std::string("<configureset></configureset>"),
          "<configureset><pairingid>7f000005</pairingid>" + std::string(9000, ' ') + "</configureset>"})
        EXPECT_EQ(Status(Event(body)), "notavailable") << body.substr(0, 60);
    EXPECT_NE(DevGetDeviceEvent(), nullptr);
}

// A set-up whose content is only the white space of its layout is the empty one: it removes the model's filter
// files and no other model's.
TEST_F(DeviceEventTest, AWhiteSpaceSetUpUnconfiguresTheModel)
{
    // A test tool stands in for the service, and a process of the service's name runs.
    ASSERT_EQ(::setenv("VTX_LEXTSTASQESCANNERSERVICE", "1", 1), 0);
    const std::string program = Path(OS_PATH_READABLE_FILE_QESCANNERSERVICEEXE);
    const std::string filters = Path(OS_PATH_WRITEABLE_FOLDER_QESCANNERSERVICE_FILTERS);
    ASSERT_EQ(
        std::system(("mkdir -p \"$(dirname " + program + ")\" " + filters + " && cp /bin/sleep " + program).c_str()),
        0);
    const pid_t service = fork();
    if (service == 0) {
        execl(program.c_str(), program.c_str(), "1000", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(WaitFor([&] {
        std::string first = ReadText("/proc/" + std::to_string(service) + "/cmdline");
        return first.substr(0, first.find('\0')) == program;
    }));
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_MODELDIRECTORYREAL, "vtx_alpha", false);
    for (const char* name : {"vtx_alpha.filter", "vtx_alpha.buttons", "vtx_beta.filter"})
        WriteText(filters + "/" + name, "<devicelist></devicelist>");

    EXPECT_EQ(Status(Event("<interfaceopen><configure/></interfaceopen>")), "success");
    EXPECT_EQ(Status(Event("<configureset>\n\t \r\n</configureset>")), "success");
    for (const char* name : {"vtx_alpha.filter", "vtx_alpha.buttons"})
        EXPECT_NE(::access((filters + "/" + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(::access((filters + "/vtx_beta.filter").c_str(), F_OK), 0);
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
}

} // namespace
