// Starting a button's program: its arguments as the item lists them, the debounce, badly formed items, and the
// process id the HTTP transport is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "monitor/os_cosmonitorcache.h"
#include "network/rest/os_cosusbhttp_impl.h"
#include "os_coscfg.h"
#include "os_coscfg_tags.h"
#include "os_services.h"
#include "runtime/os_costhread_owner.h"

namespace {

// Feeds button items to COsMonitorCache::Spawn and checks what really ran, using a shell script
// that records its process id and arguments. Item names that script, WaitForRecord polls for its
// output, and suspendedPid in the transport shows what Spawn reported. The services have to be
// started before Debounce can write to g_poscfg. The folder carries the test's process id, so test
// processes running at the same time do not read each other's records.
class MonitorCacheSpawn : public testing::Test
{
protected:
    void SetUp() override
    {
        OsServicesStart(nullptr, false, nullptr);
        m_folder = "/tmp/spawn" + std::to_string(getpid());
        mkdir(m_folder.c_str(), 0777);
        m_program = m_folder + "/record.sh";
        // The script writes to a .part file and renames it at the end, so a record that can be
        // opened is already whole.
        m_record = m_folder + "/record.txt";
        // The program writes its process id, then one argument a line.
        std::ofstream(m_program) << "#!/bin/sh\n{ echo \"pid $$\"; for a in \"$@\"; do echo \"[$a]\"; done; } > "
                                 << m_record << ".part\nmv " << m_record << ".part " << m_record << "\n";
        chmod(m_program.c_str(), 0755);
        // With no debounce time, a start in one test cannot swallow the start in the next.
        Debounce("0");
        // The buttons file the items come from is root's: its programs run as the desktop user.
        m_namer = OsNamerOf(m_program.c_str());
        OsDesktopUserSet("true", "root");
    }
    void TearDown() override { OsServicesStop(); }

    static void Debounce(const char* seconds)
    {
        g_poscfg->Set(OS_CFG_SECTION_DSIDENTITY, OS_CFG_TAG_FORCEBUTTONDEBOUNCETIME, seconds, false);
    }

    // What the program recorded, once it has run; empty after the wait.
    std::string WaitForRecord(int ms = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(m_record);
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    std::string Item(const std::string& arguments) const
    {
        return "<buttonnumber>1</buttonnumber><program>" + m_program + "</program>" + arguments;
    }

    std::string m_folder;
    std::string m_program;
    std::string m_record;
    OsNamer m_namer;
};

TEST_F(MonitorCacheSpawn, StartsTheProgramWithSixteenArgumentsAndReportsItsProcessId)
{
    std::string arguments = "<argument><![CDATA[two words]]></argument>";
    // Gives 17 arguments with the one above, one more than Spawn passes on; a17 must be missing
    // from the record.
    for (int i = 2; i <= 17; ++i)
        arguments += "<argument>a" + std::to_string(i) + "</argument>";
    COsUsbHttp transport(9, m_folder.c_str(), nullptr, false, nullptr, 0, false);
    ASSERT_TRUE(COsMonitorCache::Spawn(Item(arguments).c_str(), 522, &transport, m_namer));
    const std::string record = WaitForRecord();
    std::string expected = "[two words]\n";
    for (int i = 2; i <= 16; ++i)
        expected += "[a" + std::to_string(i) + "]\n";
    ASSERT_NE(record.find('\n'), std::string::npos) << record;
    EXPECT_EQ(record.substr(record.find('\n') + 1), expected);
    // The first line reads "pid 4321": the number begins at offset 4, and with the line end at 8
    // its length is 8 - 4 = 4.
    const uint64_t pid = std::stoull(record.substr(4, record.find('\n') - 4));
    EXPECT_EQ(transport.GetImpl()->usb.suspendedPid.load(), pid);
}

TEST_F(MonitorCacheSpawn, BadItemsAndFailedStartsStartNothing)
{
    COsUsbHttp transport(9, m_folder.c_str(), nullptr, false, nullptr, 0, false);
    auto& pid = transport.GetImpl()->usb.suspendedPid;
    // The argument element is never closed here, and in the next item the CDATA section is not.
    // Either makes Spawn refuse the item before it starts the program.
    EXPECT_FALSE(COsMonitorCache::Spawn(Item("<argument>open").c_str(), 0, &transport, m_namer));
    EXPECT_FALSE(COsMonitorCache::Spawn(Item("<argument><![CDATA[x</argument>").c_str(), 0, &transport, m_namer));
    EXPECT_EQ(pid.load(), OS_USBHTTP_PID_UNKNOWN); // nothing was started, so nothing to report
    // This item is well formed but its program does not exist, so a start is attempted and its
    // failure reported. The same item must also fail cleanly without a transport to tell.
    EXPECT_FALSE(COsMonitorCache::Spawn("<program>/nowhere/program</program>", 0, &transport, m_namer));
    EXPECT_EQ(pid.load(), OS_USBHTTP_PID_FAILED);
    EXPECT_FALSE(COsMonitorCache::Spawn("<program>/nowhere/program</program>", 0, nullptr, m_namer));
    // A short wait is enough, since no record is expected.
    EXPECT_TRUE(WaitForRecord(200).empty());
}

TEST_F(MonitorCacheSpawn, StartsWithinTheDebounceTimeAreDropped)
{
    Debounce("60");
    ASSERT_TRUE(COsMonitorCache::Spawn(Item("<argument>first</argument>").c_str(), 0, nullptr, m_namer));
    ASSERT_NE(WaitForRecord().find("[first]"), std::string::npos);
    // With the first record removed, any file found later can only come from a second run.
    unlink(m_record.c_str());
    COsUsbHttp transport(9, m_folder.c_str(), nullptr, false, nullptr, 0, false);
    // A dropped start still returns true: it counts as handled, not as an error. Only the missing
    // record and the untouched process id show that nothing ran.
    EXPECT_TRUE(COsMonitorCache::Spawn(Item("<argument>second</argument>").c_str(), 0, &transport, m_namer));
    EXPECT_TRUE(WaitForRecord(500).empty());
    EXPECT_EQ(transport.GetImpl()->usb.suspendedPid.load(), OS_USBHTTP_PID_UNKNOWN);
}

} // namespace
