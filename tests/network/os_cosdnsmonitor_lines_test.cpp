// The browser loop and the line reader with a browser that prints what the test wrote.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "os_coscfg.h"
#include "os_coscfg_paths.h"
#include "os_costhread.h"
#include "os_cosdnsmonitor_fixture.h"

namespace {

using vtxdnstest::Count;
using vtxdnstest::MonitorTest;
using vtxdnstest::Reports;

TEST_F(MonitorTest, ALineTooLongForTheQueueIsSkippedAndTheBrowserKeepsRunning)
{
    // The overlong resolution, with 1,000 filler characters in its TXT data, stands between the
    // announcement of Long and the lines of Scanner A. A report of Scanner A therefore shows that
    // reading went on behind the skipped line.
    const std::string browser = vtxdnstest::StandIn(
        "avahi-browse", "+;eth0;IPv4;Long;_scanner._tcp;local\n"
                        "!long 1023\n"
                        "=;eth0;IPv4;Long;_scanner._tcp;local;h.local;10.0.0.3;80;\"vid=1\" \"pid=2\" \"lockportin=1\" "
                        "\"x=" +
                            std::string(1000, 'y') +
                            "\"\n"
                            "+;eth0;IPv4;Scanner A;_scanner._tcp;local\n"
                            "=;eth0;IPv4;Scanner A;_scanner._tcp;local;h.local;10.0.0.2;80;\"vid=1\" \"pid=2\" "
                            "\"lockportin=1\"\n"
                            "!stay\n");
    // Declared before the monitor and so destroyed after it: the monitor holds its address as the
    // callback argument.
    Reports reports;
    COsDnsMonitor monitor(nullptr, nullptr);
    std::strcpy(monitor.GetState()->szBrowserPath, browser.c_str());
    ASSERT_TRUE(monitor.MonitorStart("_scanner._tcp.local", &Reports::Callback, &reports));
    ASSERT_TRUE(reports.WaitFor([](auto& r) { return Count(r, "Scanner A", OS_USBMONITORACTION_ADDED) == 1; }));
    // Stopped before the count, so that a late report cannot arrive between the checks.
    monitor.MonitorStop();
    EXPECT_EQ(reports.Records().size(), 1u) << "the long resolution is not reported";
    // The log gets one line per start, so a second start would show as a second line. The service
    // name given to MonitorStart appears in two parts: the domain local after -d, then the type
    // _scanner._tcp.
    EXPECT_EQ(vtxdnstest::Calls("avahi-browse"), "-v --resolve --parsable -d local _scanner._tcp\n")
        << "started once, with the browse arguments";
}

TEST_F(MonitorTest, ABrowserThatEndsIsStartedAgainAndItsScannersStay)
{
    // There is no "!stay" at the end, so the tool exits after its output and the monitor has to
    // start it again.
    const std::string browser = vtxdnstest::StandIn(
        "avahi-browse", "+;eth0;IPv4;Scanner A;_scanner._tcp;local\n"
                        "=;eth0;IPv4;Scanner A;_scanner._tcp;local;h.local;10.0.0.2;80;\"vid=1\" \"pid=2\" "
                        "\"lockportin=1\"\n");
    Reports reports;
    COsDnsMonitor monitor(nullptr, nullptr);
    std::strcpy(monitor.GetState()->szBrowserPath, browser.c_str());
    ASSERT_TRUE(monitor.MonitorStart("_scanner._tcp.local", &Reports::Callback, &reports));
    // A new start follows the end of the browser before it, so three logged calls mean that two
    // runs have ended. That gives a repeated announcement the chance to be reported twice.
    ASSERT_TRUE(vtxdnstest::Eventually([] {
        const std::string calls = vtxdnstest::Calls("avahi-browse");
        return std::count(calls.begin(), calls.end(), '\n') >= 3;
    }));
    monitor.MonitorStop();
    const std::vector<OsUsbFind> records = reports.Records();
    ASSERT_EQ(records.size(), 1u) << "announced again by every browser, reported once";
    EXPECT_EQ(records[0].eosusbmonitoraction, OS_USBMONITORACTION_ADDED);
}

TEST_F(MonitorTest, ABrowserStartedAgainTakesAwayTheScannersThatLeftMeanwhile)
{
    // Kept apart from Back so that the second browser can be given Front alone.
    const std::string front = "+;eth0;IPv4;Front;_scanner._tcp;local\n"
                              "=;eth0;IPv4;Front;_scanner._tcp;local;f.local;10.0.0.2;80;\"vid=1\" \"pid=2\" "
                              "\"lockportin=1\"\n";
    const std::string back = "+;eth0;IPv4;Back;_scanner._tcp;local\n"
                             "=;eth0;IPv4;Back;_scanner._tcp;local;b.local;10.0.0.3;80;\"vid=1\" \"pid=3\" "
                             "\"lockportin=1\"\n";
    const std::string browser = vtxdnstest::StandIn("avahi-browse", front + back + "!stay\n");
    Reports reports;
    COsDnsMonitor monitor(nullptr, nullptr);
    std::strcpy(monitor.GetState()->szBrowserPath, browser.c_str());
    ASSERT_TRUE(monitor.MonitorStart("_scanner._tcp.local", &Reports::Callback, &reports));
    // Both scanners have to be reported before the browser is ended; otherwise Back might never
    // have arrived and could not be taken away.
    ASSERT_TRUE(reports.WaitFor([](auto& r) {
        return vtxdnstest::Count(r, "Front", OS_USBMONITORACTION_ADDED) == 1 &&
               vtxdnstest::Count(r, "Back", OS_USBMONITORACTION_ADDED) == 1;
    }));
    // Back leaves while no browser runs; the next one tells only of Front.
    vtxtest::WriteText("/tmp/vtxtest-avahi-browse.txt", front + "!stay\n");
    // The shorter output was written before the kill, because the monitor may start the next
    // browser at once and that one must not tell of Back.
    COsThread* const child = monitor.GetState()->posthreadChild;
    const uint64_t first = child->SpawnGetProcessId();
    // Zero must not get as far as kill, which would then signal the test's whole process group.
    ASSERT_NE(first, 0u);
    // The browser is the library's child in this test's sandbox: ended by its own id.
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    // No "-" line is ever printed for Back. Its removal follows from its absence in what the new
    // browser prints.
    ASSERT_TRUE(
        reports.WaitFor([](auto& r) { return vtxdnstest::Count(r, "Back", OS_USBMONITORACTION_REMOVED) == 1; }));
    monitor.MonitorStop();
    const std::vector<OsUsbFind> records = reports.Records();
    EXPECT_EQ(vtxdnstest::Count(records, "Front", OS_USBMONITORACTION_ADDED), 1u);
    EXPECT_EQ(vtxdnstest::Count(records, "Front", OS_USBMONITORACTION_REMOVED), 0u) << "Front stayed";
    // Front added, Back added, Back removed; neither the second announcement of Front nor
    // MonitorStop adds a record.
    EXPECT_EQ(records.size(), 3u);
}

TEST_F(MonitorTest, ControlBytesOfATxtValueDoNotReachTheListFile)
{
    // The TXT values carry four control bytes: 0x01 and 0x1B in mdl, 0x7F and 0x02 in sn.
    const std::string browser = vtxdnstest::StandIn(
        "avahi-browse", "+;eth0;IPv4;Desk;_scanner._tcp;local\n"
                        "=;eth0;IPv4;Desk;_scanner._tcp;local;d.local;10.0.0.4;80;\"vid=1\" \"pid=2\" "
                        "\"lockportin=1\" \"mdl=Al\x01pha\x1b[31m\" \"sn=4\x7f\x02\"\n!stay\n");
    // An installed model the scanner's ids name: only such scanners are listed.
    COsDeviceList config;
    // The ids equal the "vid=1" and "pid=2" of the resolution above, which is how the scanner
    // finds this model.
    OsUsbFind model{};
    model.eosusbwire = OS_USBWIRE_ETHER;
    model.lVid = 1;
    model.lPid = 2;
    std::strcpy(model.szGroup, "vantrel");
    std::strcpy(model.szModelName, "vtx_alpha");
    ASSERT_TRUE(config.LinkCreate(&model));
    Reports reports;
    COsDnsMonitor monitor(&config, nullptr);
    std::strcpy(monitor.GetState()->szBrowserPath, browser.c_str());
    ASSERT_TRUE(monitor.MonitorStart("_scanner._tcp.local", &Reports::Callback, &reports));
    ASSERT_TRUE(reports.WaitFor([](auto& r) { return Count(r, "Desk", OS_USBMONITORACTION_ADDED) == 1; }));
    char path[512] = {};
    ASSERT_EQ(COsCfg::GetPath(path, sizeof path, OS_PATH_WRITEABLE_FILE_QESCANNERSERVICE_NETLIST), OS_STS_SUCCESS);
    // The callback and the writing of the file are separate steps, so the report of Desk does not
    // prove that the file holds it yet.
    ASSERT_TRUE(vtxdnstest::Eventually([&] { return vtxtest::ReadText(path).find("Desk") != std::string::npos; }))
        << vtxtest::ReadText(path);
    monitor.MonitorStop();
    const std::string list = vtxtest::ReadText(path);
    // Each control byte becomes one underscore and the printable rest of the escape sequence
    // stays: 0x01 before "pha" and 0x1B before "[31m".
    EXPECT_NE(list.find("Al_pha_[31m"), std::string::npos) << list;
    // A real reader takes the file.
    EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0) << list;
}

} // namespace
