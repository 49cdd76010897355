// Discovery through the real avahi-browse against the real avahi daemon, on veth links in the sandbox.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "os_coscfg.h"
#include "os_costhread.h"
#include "os_cosdnsmonitor_fixture.h"
#include "os_test_avahi.h"

namespace {

using vtxdnstest::Count;
using vtxdnstest::Eventually;
using vtxdnstest::MonitorTest;
using vtxdnstest::Reports;

// Announces scanners through a real avahi daemon and checks what COsDnsMonitor makes of the
// browser's output: the reports to its callback, its cached list and the list file. Publish and
// Withdraw change what the daemon announces, the monitor's browser notices, and the callback
// collects each arrival and departure in Reports. All of this happens in other processes and
// threads, so the tests wait for a state to appear. The file may lag behind a report, which is why
// it is polled separately.
const std::vector<std::string> kScannerTxt = {"vid=1209", "pid=1", "lockportin=5001", "sn=4711", "mdl=Alpha"};

// Reads the file anew at each call, so a caller that polls sees the monitor's latest rewrite.
std::string NetList()
{
    char path[512] = {};
    EXPECT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST), OS_STS_SUCCESS);
    return vtxtest::ReadText(path);
}

// Counts the scanners in the monitor's cache. The snapshot belongs to the caller and has to be
// unlocked and then deleted.
size_t Listed(COsDnsMonitor& a_monitor)
{
    COsDeviceList* const snapshot = a_monitor.CacheGetSnapshot();
    // An empty cache is given as a null pointer, not as an empty list.
    if (snapshot == nullptr)
        return 0;
    size_t count = 0;
    // Fetching the first record takes the list's lock, which stays held while the loop walks on
    // and is released after it.
    for (OsUsbFind* r = snapshot->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true); r != nullptr;
         r = snapshot->LinkGetNext(r))
        ++count;
    snapshot->LinkUnlock();
    delete snapshot;
    return count;
}

class AvahiMonitorTest : public MonitorTest
{
protected:
    bool Start(COsDnsMonitor& a_monitor)
    {
        return a_monitor.MonitorStart("_scanner._tcp.local", &Reports::Callback, &m_reports);
    }
    // Belongs to the fixture and so outlives the monitor, a local of each test: a late callback
    // still has somewhere to write.
    Reports m_reports;
};

TEST_F(AvahiMonitorTest, AScannerWithABlankSeenOnTwoLinksArrivesOnceAndDepartsOnce)
{
    vtxtest::TestAvahi avahi(2);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    // The installed model that the scanner's ids name; its group is what makes the record a listed one.
    COsDeviceList config;
    OsUsbFind model{};
    model.eosusbwire = OS_USBWIRE_ETHER;
    model.lVid = 0x1209;
    model.lPid = 1;
    std::strcpy(model.szGroup, "vantrel");
    std::strcpy(model.szModelName, "vtx_alpha");
    ASSERT_TRUE(config.LinkCreate(&model));
    COsDnsMonitor monitor(&config, nullptr);
    ASSERT_TRUE(Start(monitor));
    const int front = avahi.Publish("Front desk", 80, kScannerTxt);
    ASSERT_GT(front, 0);
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Front desk", OS_USBMONITORACTION_ADDED) == 1; }));
    OsUsbFind arrival = m_reports.Records().front();
    EXPECT_STREQ(arrival.szMdnsName, "Front desk._scanner._tcp.local");
    // Either link may be the first to resolve the instance, so both addresses are right.
    EXPECT_TRUE(std::string(arrival.szIpv4) == vtxtest::TestAvahi::PeerAddress(0) ||
                std::string(arrival.szIpv4) == vtxtest::TestAvahi::PeerAddress(1))
        << arrival.szIpv4;
    EXPECT_EQ(arrival.lVid, 0x1209);
    EXPECT_EQ(arrival.lPid, 1);
    EXPECT_STREQ(arrival.szSerialNumber, "4711");
    EXPECT_STREQ(arrival.szModelName, "vtx_alpha");
    // The browser's output carries no time to live, so an arrival gets this constant and a
    // departure 0.
    EXPECT_EQ(arrival.u32Ttl, OS_DNSMONITOR_TTL);
    EXPECT_TRUE(Eventually([] { return NetList().find("Front desk._scanner._tcp.local") != std::string::npos; }))
        << NetList();

    ASSERT_TRUE(avahi.Withdraw(front));
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Front desk", OS_USBMONITORACTION_REMOVED) == 1; }));
    const OsUsbFind departure = m_reports.Records().back();
    EXPECT_EQ(departure.u32Ttl, 0u);
    EXPECT_EQ(monitor.CacheGetSnapshot(), nullptr);
    EXPECT_TRUE(Eventually([] { return NetList().find("Front desk") == std::string::npos; })) << NetList();
    // Stops the monitor before the final count, so that no report is added while the records are
    // compared.
    monitor.MonitorStop();
    // Both links saw the instance come and go: still one report each way.
    const std::vector<OsUsbFind> all = m_reports.Records();
    EXPECT_EQ(Count(all, "Front desk", OS_USBMONITORACTION_ADDED), 1u);
    EXPECT_EQ(Count(all, "Front desk", OS_USBMONITORACTION_REMOVED), 1u);
    // The total also rules out reports under another name, such as one with the blank still
    // escaped.
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(AvahiMonitorTest, AScannerThatOneOfItsTwoLinksLosesStays)
{
    vtxtest::TestAvahi avahi(2);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    COsDnsMonitor monitor(nullptr, nullptr);
    ASSERT_TRUE(Start(monitor));
    const int front = avahi.Publish("Front desk", 80, kScannerTxt);
    ASSERT_GT(front, 0);
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Front desk", OS_USBMONITORACTION_ADDED) == 1; }));
    // The daemon's end of the second link goes down: the browser withdraws the instance there only. A scanner
    // announced afterwards marks when the browser has told of that.
    ASSERT_EQ(std::system(("ip -n vtxavahi link set " + vtxtest::TestAvahi::Interface(1) + "p down").c_str()), 0);
    ASSERT_GT(avahi.Publish("Marker", 80, {"vid=1209", "pid=2", "lockportin=5001"}), 0);
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Marker", OS_USBMONITORACTION_ADDED) == 1; }));
    // The marker's arrival proves that the browser works on; a loss on one link alone must not
    // have been reported.
    EXPECT_EQ(Count(m_reports.Records(), "Front desk", OS_USBMONITORACTION_REMOVED), 0u);
    // The front desk and the marker. The cache holds them although no installed model is
    // configured, which only the list file asks for.
    EXPECT_EQ(Listed(monitor), 2u);
    // The first link was the last one to carry the instance, so now the removal is due.
    ASSERT_TRUE(avahi.Withdraw(front));
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Front desk", OS_USBMONITORACTION_REMOVED) == 1; }));
    const std::vector<OsUsbFind> all = m_reports.Records();
    EXPECT_EQ(Count(all, "Front desk", OS_USBMONITORACTION_ADDED), 1u);
    EXPECT_EQ(Count(all, "Front desk", OS_USBMONITORACTION_REMOVED), 1u);
}

TEST_F(AvahiMonitorTest, AWithdrawalTakesThatScannerAndNoOtherWithTheSameIds)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    COsDnsMonitor monitor(nullptr, nullptr);
    ASSERT_TRUE(Start(monitor));
    // Same ids, no serial numbers: only the name tells them apart.
    const std::vector<std::string> txt = {"vid=1209", "pid=2", "lockportin=5001"};
    const int first = avahi.Publish("Beta one", 80, txt);
    ASSERT_GT(avahi.Publish("Beta two", 81, txt), 0);
    // Both have to be known before one is withdrawn, or the test could not tell a wrong removal
    // from a late arrival.
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) {
        return Count(r, "Beta one", OS_USBMONITORACTION_ADDED) == 1 &&
               Count(r, "Beta two", OS_USBMONITORACTION_ADDED) == 1;
    }));
    ASSERT_TRUE(avahi.Withdraw(first));
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Beta one", OS_USBMONITORACTION_REMOVED) == 1; }));
    COsDeviceList* const snapshot = monitor.CacheGetSnapshot();
    ASSERT_NE(snapshot, nullptr);
    OsUsbFind* const left = snapshot->LinkGetFirstAndLock(__func__, __FILE__, __LINE__, true);
    ASSERT_NE(left, nullptr);
    EXPECT_STREQ(left->szHostName, "Beta two");
    // Exactly one record is left, and the check above shows that it is the right one.
    EXPECT_EQ(snapshot->LinkGetNext(left), nullptr);
    snapshot->LinkUnlock();
    delete snapshot;
}

TEST_F(AvahiMonitorTest, AKilledBrowserComesBackAndTheFoundScannersStay)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    COsDnsMonitor monitor(nullptr, nullptr);
    ASSERT_TRUE(Start(monitor));
    ASSERT_GT(avahi.Publish("Front desk", 80, kScannerTxt), 0);
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Front desk", OS_USBMONITORACTION_ADDED) == 1; }));

    COsThread* const child = monitor.GetState()->posthreadChild;
    ASSERT_NE(child, nullptr);
    // Taken before the kill, as the only means to tell the new browser from the old one.
    const uint64_t browser = child->SpawnGetProcessId();
    ASSERT_NE(browser, 0u);
    // The browser is the library's child in this test's sandbox: ended by its own id.
    ASSERT_EQ(::kill(pid_t(browser), SIGKILL), 0);
    // The id may be 0 between the two browsers, so a change alone is not enough: it has to be a
    // new id that is not 0.
    ASSERT_TRUE(Eventually([&] {
        const uint64_t now = child->SpawnGetProcessId();
        return now != 0 && now != browser;
    }));
    // Losing the browser is not a departure of the scanners it had found.
    EXPECT_EQ(Listed(monitor), 1u);
    // The new browser works: the next scanner is found, the first is not reported again.
    ASSERT_GT(avahi.Publish("Back office", 80, {"vid=1209", "pid=2", "lockportin=5001", "sn=99"}), 0);
    // Only a scanner published after the kill can show that the new browser's output is being
    // read.
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Back office", OS_USBMONITORACTION_ADDED) == 1; }));
    EXPECT_EQ(Count(m_reports.Records(), "Front desk", OS_USBMONITORACTION_ADDED), 1u);
    EXPECT_EQ(Listed(monitor), 2u);
}

TEST_F(AvahiMonitorTest, AfterTheDaemonRestartsAScannerThatLeftMeanwhileIsGone)
{
    vtxtest::TestAvahi avahi(1);
    ASSERT_TRUE(avahi.Ok()) << avahi.Log();
    // Installed models for both scanners' ids: only such scanners are written to the list file.
    COsDeviceList config;
    // Pid 1 matches the front desk and pid 2 the back office. Without a model for each, the waits
    // on the list file below would never end well.
    for (const int32_t pid : {1, 2}) {
        OsUsbFind model{};
        model.eosusbwire = OS_USBWIRE_ETHER;
        model.lVid = 0x1209;
        model.lPid = pid;
        std::strcpy(model.szGroup, "vantrel");
        std::strcpy(model.szModelName, pid == 1 ? "vtx_alpha" : "vtx_beta");
        ASSERT_TRUE(config.LinkCreate(&model));
    }
    COsDnsMonitor monitor(&config, nullptr);
    ASSERT_TRUE(Start(monitor));
    ASSERT_GT(avahi.Publish("Front desk", 80, kScannerTxt), 0);
    ASSERT_GT(avahi.Publish("Back office", 80, {"vid=1209", "pid=2", "lockportin=5001", "sn=99"}), 0);
    ASSERT_TRUE(Eventually([] { return NetList().find("Back office") != std::string::npos; })) << NetList();
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) {
        return Count(r, "Front desk", OS_USBMONITORACTION_ADDED) == 1 &&
               Count(r, "Back office", OS_USBMONITORACTION_ADDED) == 1;
    }));
    // The daemon goes without goodbyes; when it is back only the front desk announces itself again.
    avahi.Kill();
    ASSERT_TRUE(avahi.Restart()) << avahi.Log();
    ASSERT_GT(avahi.Publish("Front desk", 80, kScannerTxt), 0);
    // No goodbye was sent, so the removal has to come from the new browser's full list, in which
    // the back office is missing.
    ASSERT_TRUE(m_reports.WaitFor([](auto& r) { return Count(r, "Back office", OS_USBMONITORACTION_REMOVED) == 1; }));
    // The front desk is listed in the end, whether or not the new browser heard it before it had told all.
    EXPECT_TRUE(Eventually([&] { return Listed(monitor) == 1; }));
    // Both conditions are checked on one reading of the file; two separate readings could straddle
    // a rewrite.
    EXPECT_TRUE(Eventually([] {
        const std::string list = NetList();
        return list.find("Back office") == std::string::npos && list.find("Front desk") != std::string::npos;
    })) << NetList();
}

TEST_F(AvahiMonitorTest, WithoutTheBrowserTheStartFailsAtOnce)
{
    COsDnsMonitor monitor(nullptr, nullptr);
    // Has to be set before the start, which launches the browser from this path.
    std::strcpy(monitor.GetState()->szBrowserPath, "/nonexistent/avahi-browse");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(Start(monitor));
    // Not the reader's 70 s stop time-out: nothing is left waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    // An id of 0 means that no browser process is running.
    EXPECT_EQ(monitor.GetState()->posthreadChild->SpawnGetProcessId(), 0u);
    // Stopping after a failed start is allowed and must return.
    monitor.MonitorStop();
}

TEST_F(AvahiMonitorTest, StartAndStopTakeWhatTheyAreGiven)
{
    COsDnsMonitor monitor(nullptr, nullptr);
    // A null pointer, an empty string, a list of nothing but commas and a text of 256 characters
    // all leave no usable service, so the start is refused.
    EXPECT_FALSE(monitor.MonitorStart(nullptr, &Reports::Callback, &m_reports));
    EXPECT_FALSE(monitor.MonitorStart("", &Reports::Callback, &m_reports));
    EXPECT_FALSE(monitor.MonitorStart(",,,", &Reports::Callback, &m_reports));
    EXPECT_FALSE(monitor.MonitorStart(std::string(256, 'x').c_str(), &Reports::Callback, &m_reports));
    EXPECT_TRUE(monitor.ForceUseDnsSd());
    // Adapters cannot be chosen with this kind of discovery: there is no list to get, and setting
    // or reverting one reports failure.
    EXPECT_EQ(monitor.NicsGet(), nullptr);
    EXPECT_FALSE(monitor.NicsSet("a", "b"));
    EXPECT_FALSE(monitor.NicsRevert("a", "b"));
    // No start has succeeded, so both stops have nothing to end; neither may hang or crash.
    monitor.MonitorStop();
    monitor.MonitorStop();

    // Empties the service list so that the adds below count from zero.
    monitor.ServiceClear();
    // The longest name that fits: 31 characters and the terminating zero fill 32 bytes.
    const std::string longest(31, 's');
    EXPECT_FALSE(monitor.ServiceAdd(std::string(32, 's').c_str())) << "32 characters do not fit";
    // Fills all eight places. The same name is accepted each time, so duplicates are not merged
    // and each uses up a place.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(monitor.ServiceAdd(longest.c_str())) << i;
    // The name itself is short enough; it is refused because the list is full.
    EXPECT_FALSE(monitor.ServiceAdd("_ninth._tcp"));
}

} // namespace
