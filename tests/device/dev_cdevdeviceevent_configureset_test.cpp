// configureset through the exported entry: it needs the configure role's transport, and without a running scanner
// service it is answered "notavailable" whatever it holds.
#include "dev_cdevdeviceevent_fixture.h"

namespace {

using vtxeventtest::DeviceEventTest;
using vtxeventtest::Status;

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

} // namespace
