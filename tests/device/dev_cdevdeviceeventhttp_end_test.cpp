// monitorend while the HTTP button monitor's monitorbegin still waits for a scanner that keeps answering "too many
// requests": the end stops that wait from outside the call, and both calls answer.
#include "dev_cdevdeviceevent_fixture.h"

#include <future>

#include "device/dev_cdevdeviceeventhttp.h"
#include "os_test_netscanner_rest.h"

namespace {

using namespace vtxeventtest;

constexpr const char* kAddress = "127.0.0.41";

class DevEventHttpEnd : public DeviceEventTest
{
protected:
    void TearDown() override
    {
        if (DevGetDeviceEventHttp() != nullptr)
            DeviceEventHttp(Task("<interfaceclose/>", 999).c_str());
        m_rest.Stop();
        DeviceEventTest::TearDown();
    }
    std::string Http(const std::string& body, int id) { return DeviceEventHttp(Task(body, id).c_str()); }

    vtxtest::NetScannerRest m_rest;
};

TEST_F(DevEventHttpEnd, MonitorendEndsARunningMonitorbegin)
{
    ASSERT_TRUE(m_rest.Start(kAddress));
    // The settings call is retried for as long as the scanner says 429, so the start never completes by itself.
    ASSERT_TRUE(
        m_rest.SetAnswer("GET", "api/config/settings", {429, "{\"Status\":\"Busy\"}", "application/json", 200}));
    const std::string list = Path(OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_MODELDIR_PNPLIST);
    ASSERT_FALSE(list.empty());
    WriteText(list, std::string("<devicelist><qescannerservice>true</qescannerservice><device><group>models</group>"
                                "<devicetype>adf</devicetype><folder>vtx_beta</folder><ether><vid>0x1209</vid>"
                                "<pid>0x0002</pid><serialnumber>NS000001</serialnumber><ipv4>") +
                        kAddress + "</ipv4><tls>off</tls></ether></device></devicelist>");
    ASSERT_EQ(Status(Http("<interfaceopen/>", 1)), "success");

    auto begin = std::async(std::launch::async, [this] { return Status(Http("<monitorbegin/>", 2)); });
    ASSERT_TRUE(m_rest.WaitRequests("GET", "api/config/settings", 2, 30000)) << "the start is not waiting";
    ASSERT_EQ(begin.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    auto end = std::async(std::launch::async, [this] { return Status(Http("<monitorend/>", 3)); });
    ASSERT_EQ(begin.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "monitorbegin still runs";
    ASSERT_EQ(end.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(end.get(), "success");
    const std::string answered = begin.get();
    EXPECT_TRUE(answered == "success" || answered == "fail") << answered;
    // The transport stays, and starts again.
    ASSERT_TRUE(m_rest.Forget("GET", "api/config/settings"));
    EXPECT_EQ(Status(Http("<monitorbegin/>", 4)), "success");
    EXPECT_EQ(Status(Http("<interfaceclose/>", 5)), "success");
    EXPECT_EQ(DevGetDeviceEventHttp(), nullptr);
}

} // namespace
