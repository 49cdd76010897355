// The static-address poller against a scanner on its own loopback address: a real HTTP server answers the
// settings request and echoes on the lock port.
#include "os_cosmonitor_fixture.h"

#include <chrono>

#include "monitor/os_cosmonitor_impl.h"
#include "os_costhread.h"
#include "os_test_wait.h"

namespace {

using vtxmonitor::FilterText;
using vtxtest::WaitFor;

// Serves /api/config/settings on port 80 and echoes what arrives on the lock-out port.
const char* const kScanner = R"(
import http.server, socketserver, sys, threading
address, lockport, serial = sys.argv[1], int(sys.argv[2]), sys.argv[3]
class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        data = self.request.recv(64)
        if data:
            self.request.sendall(data)
class Api(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/api/config/settings":
            self.send_error(404)
            return
        body = ('{"SystemStatus":{"Vid":"1209","Pid":"0001","SerialNum":"%s"}}' % serial).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
socketserver.TCPServer.allow_reuse_address = True
echo = socketserver.ThreadingTCPServer((address, lockport), Echo)
threading.Thread(target=echo.serve_forever, daemon=True).start()
api = http.server.ThreadingHTTPServer((address, 80), Api)
open("/tmp/scanner.ready", "w").write("up")
api.serve_forever()
)";

std::string CachedSerials(COsMonitor& monitor)
{
    std::string serials;
    COsDeviceList* const cache = monitor.GetCacheList();
    for (OsUsbFind* record = cache->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); record != nullptr;
         record = cache->LinkGetNext(record))
        serials += std::string(record->szSerialNumber) + "@" + record->szIpv4 + " ";
    cache->LinkUnlock();
    return serials;
}

class Staticip : public vtxmonitor::MonitorTest
{
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        vtxmonitor::InstallModel("vtx_alpha", vtxmonitor::NetworkConfig());
        setenv("VTX_MONITORMASK", "12", 1); // the poller alone
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETSTATICIPPROBE, "200", false);
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETSTATICIPRETRIES, "1", false);
    }
};

TEST_F(Staticip, AnEntryWithoutSerialNumberIsAnnouncedWithTheScannersOwnAndRemovedWhenItGoes)
{
    vtxtest::WriteText(Filter("vtx_alpha.filter"),
                       FilterText("vtx_alpha", "staticip", "0x0001", "",
                                  "\t\t\t<ipdns>127.0.0.9</ipdns>\n\t\t\t<lockportout>5000</lockportout>\n"));
    vtxtest::Peer scanner;
    ASSERT_TRUE(scanner.Start(vtxtest::PythonArgs("staticip_scanner", kScanner, {"127.0.0.9", "5000", "SN77"})));
    ASSERT_TRUE(vtxtest::Peer::WaitFile("/tmp/scanner.ready"));

    char reply[256] = {};
    COsMonitor monitor(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false, reply, sizeof reply, false,
                       false);
    ASSERT_EQ(monitor.GetMonitorMask(), 4u);
    ASSERT_TRUE(monitor.MonitorStart(false));
    // The first pass waits out a grace period at start; the event ends it.
    monitor.GetState()->watchers.posthreadStaticip->SetEvent(1);
    ASSERT_TRUE(WaitFor([&] { return CachedSerials(monitor) == "SN77@127.0.0.9 "; })) << CachedSerials(monitor);
    // Without discovery the poller writes net.list itself.
    ASSERT_TRUE(WaitFor([&] { return vtxtest::ReadText(List("net.list")).find("SN77") != std::string::npos; }));

    scanner.Stop();
    ASSERT_TRUE(WaitFor([&] { return CachedSerials(monitor).empty(); })) << CachedSerials(monitor);
    monitor.MonitorStop();
}

// A lock port beyond 65535 is no port: it is not taken modulo 65536 (70537 would reach the scanner on 5001), and
// the entry is pinged on the default port instead, where nothing answers.
TEST_F(Staticip, ALockPortBeyondTheLargestIsNotTakenModuloTheRange)
{
    vtxtest::WriteText(Filter("vtx_alpha.filter"),
                       FilterText("vtx_alpha", "staticip", "0x0001", "SN77",
                                  "\t\t\t<ipdns>127.0.0.9</ipdns>\n\t\t\t<lockportout>70537</lockportout>\n"));
    vtxtest::Peer scanner;
    ASSERT_TRUE(scanner.Start(vtxtest::PythonArgs("staticip_scanner", kScanner, {"127.0.0.9", "5001", "SN77"})));
    ASSERT_TRUE(vtxtest::Peer::WaitFile("/tmp/scanner.ready"));
    char reply[256] = {};
    COsMonitor monitor(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false, reply, sizeof reply, false,
                       false);
    ASSERT_TRUE(monitor.MonitorStart(false));
    monitor.GetState()->watchers.posthreadStaticip->SetEvent(1);
    // Several passes at this interval.
    EXPECT_FALSE(WaitFor([&] { return !CachedSerials(monitor).empty(); }, 8000)) << CachedSerials(monitor);
    monitor.MonitorStop();
}

// A static scanner that turns up over the network too is the network's: the static one is withdrawn, and comes back
// only once the network one has gone.
TEST_F(Staticip, AScannerAlsoSeenOverTheNetworkLeavesItsStaticEntry)
{
    vtxtest::WriteText(Filter("vtx_alpha.filter"),
                       vtxmonitor::Together({FilterText("vtx_alpha", "staticip", "0x0001", "SN77",
                                                        "\t\t\t<ipdns>127.0.0.9</ipdns>\n\t\t\t<lockportout>5000"
                                                        "</lockportout>\n"),
                                             FilterText("vtx_alpha", "ether", "0x0001", "SN77")}));
    vtxtest::Peer scanner;
    ASSERT_TRUE(scanner.Start(vtxtest::PythonArgs("staticip_scanner", kScanner, {"127.0.0.9", "5000", "SN77"})));
    ASSERT_TRUE(vtxtest::Peer::WaitFile("/tmp/scanner.ready"));
    char reply[256] = {};
    COsMonitor monitor(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false, reply, sizeof reply, false,
                       false);
    ASSERT_TRUE(monitor.MonitorStart(false));
    monitor.GetState()->watchers.posthreadStaticip->SetEvent(1);
    ASSERT_TRUE(WaitFor([&] { return CachedSerials(monitor) == "SN77@127.0.0.9 "; })) << CachedSerials(monitor);

    OsUsbFind network{};
    network.eosusbwire = OS_USBWIRE_ETHER;
    network.lVid = 0x1209;
    network.lPid = 0x0001;
    network.bComplete = true;
    std::snprintf(network.szFolder, sizeof network.szFolder, "vtx_alpha");
    std::snprintf(network.szGroup, sizeof network.szGroup, "models");
    std::snprintf(network.szSerialNumber, sizeof network.szSerialNumber, "SN77");
    std::snprintf(network.szIpv4, sizeof network.szIpv4, "127.0.0.10");
    std::snprintf(network.szMdnsName, sizeof network.szMdnsName, "alpha.local");
    network.eosusbmonitoraction = OS_USBMONITORACTION_ADDED;
    monitor.CallbackDns(&network);
    ASSERT_TRUE(WaitFor([&] { return CachedSerials(monitor) == "SN77@127.0.0.10 "; })) << CachedSerials(monitor);
    // Not announced again on the passes that follow (five at this interval).
    EXPECT_FALSE(WaitFor([&] { return CachedSerials(monitor) != "SN77@127.0.0.10 "; }, 1000)) << CachedSerials(monitor);

    network.eosusbmonitoraction = OS_USBMONITORACTION_REMOVED;
    monitor.CallbackDns(&network);
    EXPECT_TRUE(WaitFor([&] { return CachedSerials(monitor) == "SN77@127.0.0.9 "; })) << CachedSerials(monitor);
    monitor.MonitorStop();
}

TEST_F(Staticip, ProbingOffMarksTheEntriesPresentAndAnnouncesNothing)
{
    g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCENETSTATICIPPROBE, "0", false);
    vtxtest::WriteText(Filter("vtx_alpha.filter"),
                       FilterText("vtx_alpha", "staticip", "0x0001", "", "\t\t\t<ipdns>127.0.0.9</ipdns>\n"));
    char reply[256] = {};
    COsMonitor monitor(OS_USBMONITORMODE_MONITOR, nullptr, nullptr, nullptr, nullptr, false, reply, sizeof reply, false,
                       false);
    ASSERT_TRUE(monitor.MonitorStart(false));
    monitor.GetState()->watchers.posthreadStaticip->SetEvent(1);
    COsDeviceList* const filters = monitor.GetFilterList();
    ASSERT_TRUE(WaitFor([&] {
        const OsUsbFind* entry = filters->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
        const bool present = entry != nullptr && entry->bStaticipOnline;
        filters->LinkUnlock();
        return present;
    }));
    EXPECT_TRUE(CachedSerials(monitor).empty());
    monitor.MonitorStop();
}

} // namespace
