// The reconnection thread: it starts monitoring when the .buttons file is there, restarts it when the scanner
// drops off, ends it when the file goes, and stops with its cache.
#include <unistd.h>

#include "os_cosmonitorcache_fixture.h"

namespace {

using namespace vtxcachetest;

// Drives the cache's reconnection thread against a scripted device event library and judges it by
// the commands that library logged. The library is installed and the buttons file written before
// the cache is made, so the thread finds both as soon as it runs. Because the thread works in the
// background, the tests wait for Count to reach a number instead of sleeping for a fixed time.
const std::string kButtons =
    "<ocpbuttons>\n\t\t<button>\n\t\t\t<buttonnumber>1</buttonnumber>\n\t\t\t<program>/bin/true"
    "</program>\n\t\t\t<owner>any</owner>\n\t\t</button>\n</ocpbuttons>\n";

size_t Count(const std::string& command)
{
    size_t count = 0;
    for (const std::string& c : vtxtest::DeviceEventCommands(kModel))
        count += c == command ? 1 : 0;
    return count;
}

class MonitorCacheReconnection : public MonitorCacheTest
{
};

TEST_F(MonitorCacheReconnection, StartsWithTheButtonsFileRestartsWhenOfflineAndEndsWhenTheFileGoes)
{
    const std::string library = vtxtest::InstallDeviceEvent(kModel, false);
    vtxtest::WriteTextFile(m_buttons, kButtons);
    COsMonitorCache& cache = Make(Entry("usb"));
    cache.ReconnectionStart();
    // A complete start of monitoring registers two callbacks: 2 means one start, 4 a start and a
    // restart. Events are fired only after this, when there is a callback to receive them.
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("registercallback") == 2; }));

    // Online news changes nothing; offline news restarts monitoring.
    ASSERT_TRUE(vtxtest::DeviceEventFire(kModel, "connectionchange", "<deviceonline>true</deviceonline>", nullptr));
    // With n requests logged so far, commands[n] is the first one that the offline news causes.
    const size_t before = vtxtest::DeviceEventRequests(kModel).size();
    ASSERT_TRUE(vtxtest::DeviceEventFire(kModel, "connectionchange", "<deviceonline>false</deviceonline>", nullptr));
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("registercallback") == 4; }));
    const auto commands = vtxtest::DeviceEventCommands(kModel);
    EXPECT_EQ(commands[before], "interfaceclose");
    EXPECT_EQ(commands[before + 1], "unloaded");
    EXPECT_EQ(commands[before + 2], "interfaceopen");

    // Without the file monitoring ends at the next poll, and the copy unloads.
    ::unlink(m_buttons.c_str());
    // The restart gave the first unload, the missing file gives the second. The longer limit
    // leaves time for the next poll.
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("unloaded") == 2; }, 30000));
    EXPECT_FALSE(vtxtest::IsLoaded(library));
    EXPECT_TRUE(cache.ReconnectionStop());
    // A second stop finds no running thread and says so.
    EXPECT_FALSE(cache.ReconnectionStop());
}

TEST_F(MonitorCacheReconnection, AFailedRegistrationIsRetried)
{
    ASSERT_FALSE(vtxtest::InstallDeviceEvent(kModel, false).empty());
    vtxtest::DeviceEventScript(kModel, "registercallback fail\n");
    vtxtest::WriteTextFile(m_buttons, kButtons);
    COsMonitorCache& cache = Make(Entry("usb"));
    cache.ReconnectionStart();
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("unloaded") == 1; }));
    EXPECT_EQ(Count("registercallback"), 1u);
    vtxtest::DeviceEventScript(kModel, "");
    // One failed registration plus the two of a complete start make 3.
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("registercallback") == 3; }, 30000));
    // That single unload belongs to the failed attempt; after the retry the library stays loaded.
    EXPECT_EQ(Count("unloaded"), 1u);
}

TEST_F(MonitorCacheReconnection, DestroyingTheCacheStopsTheThreadAndUnloadsTheLibrary)
{
    const std::string library = vtxtest::InstallDeviceEvent(kModel, true);
    vtxtest::WriteTextFile(m_buttons, kButtons);
    COsMonitorCacheMgr manager;
    COsMonitorCache* cache = manager.New(true, true, Entry("ether").c_str(), "false", "", "", nullptr, nullptr);
    ASSERT_NE(cache, nullptr);
    // ReconnectionStart is not called here: New with these arguments brings monitoring up by
    // itself. Without the wait, Delete could come before there is anything to end.
    ASSERT_TRUE(vtxtest::WaitUntil([] { return Count("monitorbegin") == 1; }));
    EXPECT_TRUE(vtxtest::IsLoaded(library));
    manager.Delete(&cache);
    EXPECT_FALSE(vtxtest::IsLoaded(library));
    // Monitoring has to end and the interface close before the library is unloaded.
    EXPECT_EQ(vtxtest::DeviceEventCommands(kModel),
              (std::vector<std::string>{"interfaceopen", "monitorbegin", "monitorend", "interfaceclose", "unloaded"}));
}

} // namespace
