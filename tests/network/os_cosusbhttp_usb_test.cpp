// The USB route on the host, without a scanner: starts that fail stay failed, a stopped route starts again,
// requests free their lock on every path, and frame dumps keep the PIN out and stay in their folder.
#include <dirent.h>

#include <string>
#include <vector>

#include "network/rest/os_cosusbhttp_frame.h"
#include "os_coscfg_paths.h"
#include "os_cossync.h"
#include "os_cosusbhttp_fixture.h"

namespace {

using vtxusbhttptest::ReadText;
using vtxusbhttptest::WriteText;

constexpr char kUsbList[] = "<devicelist><qescannerservice>true</qescannerservice><device><group>models</group>"
                            "<devicetype>adf</devicetype><folder>vtx_alpha</folder><usb><vid>0x1209</vid>"
                            "<pid>0x0001</pid><serialnumber>US1</serialnumber></usb></device></devicelist>";

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* const dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

class UsbHttpUsb : public vtxusbhttptest::UsbHttpTest
{
protected:
    std::string m_logs; // the store keeps the pointer of a value it is given
};

TEST_F(UsbHttpUsb, AFailedUsbOpenFailsTheStart)
{
    Make();
    // No scanner can be opened here: the monitor thread reports the failure and its end does not hide it.
    EXPECT_FALSE(m_http->MonitorStart(kUsbList, true, nullptr));
    EXPECT_FALSE(Impl().monitor.started.load());
}

TEST_F(UsbHttpUsb, AStoppedRouteMayStartAgain)
{
    Make();
    Impl().usb.usbClosed = true;
    EXPECT_EQ(m_http->UsbOpen(), OS_STS_OFFLINE); // without touching any device
    ASSERT_TRUE(m_http->MonitorStart("", false, nullptr));
    EXPECT_FALSE(Impl().usb.usbClosed.load());
    EXPECT_TRUE(m_http->MonitorStart("", false, nullptr)); // already started: nothing changes
    m_http->MonitorStop(true);
    m_http->MonitorStop(true);
    Impl().usb.usbClosed = true;
    Impl().usb.suspended = true;
    ASSERT_TRUE(m_http->MonitorStart("", false, nullptr));
    EXPECT_FALSE(Impl().usb.usbClosed.load());
    EXPECT_FALSE(Impl().usb.suspended.load());
}

TEST_F(UsbHttpUsb, RequestsReleaseTheirLockOnEveryPath)
{
    Make();
    COsUsbHttpImpl& impl = Impl();
    // Requests go out only while monitoring runs.
    EXPECT_EQ(impl.WriteReadUsb("GET", "x", nullptr, 0, nullptr, nullptr, 100, false, nullptr, false), OS_STS_FAIL);
    ASSERT_TRUE(m_http->MonitorStart("", false, nullptr));
    int status = -1;
    EXPECT_EQ(impl.WriteReadUsb("PUT", "x", nullptr, 0, nullptr, nullptr, 100, false, &status, false), OS_STS_FAIL);
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 3; ++i) // no transport: each fails, and none leaves the lock held
        EXPECT_EQ(impl.WriteReadUsb("GET", "api/x", nullptr, 0, nullptr, nullptr, 100, false, nullptr, false),
                  OS_STS_FAIL);
    EXPECT_EQ(COsSync::SpinLockNoWait(&impl.usb.usbRequestLock), OS_STS_SUCCESS);
    // A DELETE goes on without the lock after its tries; the holder keeps it.
    EXPECT_EQ(impl.WriteReadUsb("DELETE", "api/x", nullptr, 0, nullptr, nullptr, 100, true, nullptr, false),
              OS_STS_FAIL);
    EXPECT_NE(COsSync::SpinLockNoWait(&impl.usb.usbRequestLock), OS_STS_SUCCESS);
    COsSync::SpinUnlock(&impl.usb.usbRequestLock);
    // A late reply waiting in the queue does not answer the next request.
    const char late[] = "late";
    ASSERT_TRUE(impl.QueueAdd(impl.monitor.replyQueue, 200, late, 4, false));
    impl.WriteReadUsb("GET", "api/x", nullptr, 0, nullptr, nullptr, 100, false, nullptr, false);
    OsUsbHttpQueueItem item{};
    EXPECT_FALSE(COsUsbHttpImpl::QueueTake(impl.monitor.replyQueue, &item));
    m_http->DrainUsb(0); // only the monitor thread drains: nothing happens here
}

TEST_F(UsbHttpUsb, FrameDumpsHideThePinAndStayInTheirFolder)
{
    Make();
    m_logs = Path("logs");
    const std::string& logs = m_logs;
    Set(OS_CFG_TAG_LOGDIRECTORY, logs.c_str());
    const auto frame = OsUsbHttpBuildFrame(OsUsbHttpMethod::Post, "http://usb/api/scanner/event",
                                           "{\"SecurityPin\":\"2468\",\"PCID\":\"p\"}", '9');
    const auto masked = OsUsbHttpMaskedFrame(frame);
    COsUsbHttp::UsbEventDump(true, "S1", masked.data(), masked.size());
    EXPECT_TRUE(Files(logs + "/usb").empty()); // dumps are off by default
    Set(OS_CFG_TAG_FORCEUSBEVENTDUMP, "1");
    COsUsbHttp::UsbEventDump(true, "S1", masked.data(), masked.size());
    COsUsbHttp::UsbEventDump(false, "../../escape", masked.data(), masked.size());
    const auto names = Files(logs + "/usb");
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        EXPECT_TRUE(name.ends_with("_S1_send.txt") || name.ends_with("_______escape_recv.txt")) << name;
        const std::string dumped = ReadText(logs + "/usb/" + name);
        EXPECT_EQ(dumped.find("2468"), std::string::npos);
        EXPECT_NE(dumped.find("\"SecurityPin\":\"(redacted)\",\"PCID\":\"p\""), std::string::npos) << dumped;
        EXPECT_EQ(dumped.substr(0, 8), std::string(frame.begin(), frame.begin() + 8));
    }
    EXPECT_EQ(Files(logs).size(), 1u); // only the usb folder
}

class UsbHttpUsbLogged : public UsbHttpUsb
{
protected:
    void SetUp() override
    {
        m_logging = true;
        UsbHttpUsb::SetUp();
    }
};

TEST_F(UsbHttpUsbLogged, RequestLinesHideThePinAndATooLongTargetIsRefused)
{
    Make();
    COsUsbHttpImpl& impl = Impl();
    ASSERT_TRUE(m_http->MonitorStart("", false, nullptr));
    OsUsbHttpCopy(impl.network.serverUrl, sizeof impl.network.serverUrl, "http://usb");
    const std::string body = "{\"SecurityPin\":\"975318642\",\"PCID\":\"p\"}";
    // No transport here: the request is built and logged, then fails for want of the pipe.
    EXPECT_EQ(impl.WriteReadUsb("POST", "api/scanner/event", body.c_str(), body.size(), nullptr, nullptr, 100, false,
                                nullptr, false),
              OS_STS_FAIL);
    const std::string path = "api/" + std::string(300, 'a');
    EXPECT_EQ(impl.WriteReadUsb("GET", path.c_str(), nullptr, 0, nullptr, nullptr, 100, false, nullptr, false),
              OS_STS_FAIL);
    m_http->MonitorStop(true);
    const std::string log = LogText();
    EXPECT_NE(log.find("event>>> req <POST>"), std::string::npos);
    EXPECT_NE(log.find("event>>> usb <POST http://usb/api/scanner/event HTTP/1.1"), std::string::npos);
    EXPECT_NE(log.find("\"SecurityPin\":\"(redacted)\""), std::string::npos);
    EXPECT_EQ(log.find("975318642"), std::string::npos); // a short PIN turns up in addresses
    // A cut target would ask the scanner for something else: nothing of it is built or sent.
    EXPECT_NE(log.find("event>>> url too long"), std::string::npos);
    EXPECT_EQ(log.find("event>>> usb <GET"), std::string::npos);
    EXPECT_EQ(COsSync::SpinLockNoWait(&impl.usb.usbRequestLock), OS_STS_SUCCESS);
}

} // namespace
